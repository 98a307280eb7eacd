// The texture formats on a real GPU (Mesa's llvmpipe): every row of the
// format table gives an internal format, a transfer format and a data type
// that together make a texture.
#include <gtest/gtest.h>

#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/graphics/OpenGL.h"

using namespace Korvane;

namespace {

TEST(TexturingGLTest, EveryPixelFormatRowMakesATexture) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  while (glGetError() != GL_NO_ERROR) {
  }
  for (int i = 1; i < PixelFormatExCount; ++i) {
    const auto comp = static_cast<TPixelFormatEx>(i);
    SCOPED_TRACE(TPixelFormatExHelper::ToString(comp));
    const TPixelFormatEx transfer =
        TPixelFormatExHelper::CompatibleFormat(comp, TPixelFormatExHelper::GetCorrespondingFormat(comp));
    const auto internal = static_cast<GLint>(TPixelFormatExHelper::ToInternalValue(comp));
    const auto format = static_cast<GLenum>(TPixelFormatExHelper::ToValue(transfer));
    const auto type = static_cast<GLenum>(
        TKorvaneTextureDataTypeHelper::ToValue(TPixelFormatExHelper::GetCorrespondingDataType(comp), transfer));
    glTexImage2D(GL_TEXTURE_2D, 0, internal, 4, 4, 0, format, type, nullptr);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(4, width);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
}

}  // namespace
