// The generated vertex stage on the real compiler (llvmpipe), for the switch
// sets a material produces; the rows the design keeps in older forms are
// expected rejections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/materials/Korvane.Material.VertexShader.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// Compiles AText as a vertex shader; returns "" or the compiler's log.
std::string CompileLog(const std::string& AText) {
  GLuint s = GL.glCreateShader(GL_VERTEX_SHADER);
  const char* text = AText.c_str();
  GL.glShaderSource(s, 1, &text, nullptr);
  GL.glCompileShader(s);
  GLint ok = 0;
  GL.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  std::string log;
  if (!ok) {
    char buf[8192] = {};
    GL.glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    log = buf[0] ? buf : "rejected";
  }
  GL.glDeleteShader(s);
  return log;
}

struct Row {
  std::vector<const char*> Defines;
  std::vector<const char*> Removed;
  const char* Rejection;  // part of the log of an expected rejection, else nullptr
};

TEST(VertexShaderGLTest, CompileMatrix) {
  TTextureContext t(1, 1);
  const std::vector<Row> rows = {
      {{}, {}, nullptr},
      {{"LIGHTING"}, {}, nullptr},
      {{"LIGHTING", "PHONG", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "BLINNPHONG", "USE_VERTEXCOLOR"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_AO"}, {}, nullptr},
      {{"USE_TEXTURE", "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"}, {}, nullptr},
      {{"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP"}, {}, nullptr},
      {{"LIGHTING", "POM", "POM_DISCARD", "USE_TEXTURE"}, {}, nullptr},
      {{"DISPLACEMENT"}, {}, nullptr},
      {{"SHADOW", "SHADOWMAPPING"}, {}, nullptr},
      {{"SHADOW", "VARIANCESHADOWMAPPING"}, {}, nullptr},
      {{"REFLECTION", "REFRACTION", "ENVIRONMENT"}, {}, nullptr},
      {{"USE_POINTSPRITE", "USE_TEXTURE_ATLAS", "USE_TEXTURE"}, {}, nullptr},
      {{"USE_ALPHACUTOFF", "USE_COLORCLIP", "DEFERRED"}, {}, nullptr},
      {{"USE_TEXTURE"}, {"VARYING_STRUCTS"}, nullptr},
      {{"USE_TEXTURE", "DEPRECATED"}, {"VARYING_STRUCTS", "INOUTVARS"}, "attribute"},
      {{"USE_TEXTURE", "PACKED_NORMAL"}, {}, "Common_UnpackNormal"},
  };
  for (const auto& row : rows) {
    auto b = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr);
    b->AddDefine("CLIPPINGPLANE");
    for (const char* d : row.Defines) b->AddDefine(d);
    for (const char* d : row.Removed) b->RemoveDefine(d);
    auto* tex = b->Globals()->Uniforms()->Textures()->AddNew<TKorvaneGLSLTextureUniformNode>();
    tex->SetId("DisplacementMapTexture");
    std::string label;
    for (const char* d : row.Defines) label += std::string(d) + " ";
    for (const char* d : row.Removed) label += std::string("-") + d + " ";
    const std::string log = CompileLog(b->ToString());
    if (row.Rejection) {
      EXPECT_NE(log.find(row.Rejection), std::string::npos) << label << log;
    } else {
      EXPECT_EQ(log, "") << label;
    }
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// Image uniforms end without a line end, so the block follows on the same
// line; both forms still compile, the unsigned one with its unsigned format.
TEST(VertexShaderGLTest, ImageUniformsCompile) {
  TTextureContext t(1, 1);
  for (bool isUnsigned : {false, true}) {
    auto b = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr);
    auto* image = b->Globals()->Uniforms()->Textures()->AddNew<TKorvaneGLSLTextureUniformNode>();
    image->TextureKind = TKorvaneTextureKind::ImageTexture3D;
    image->IsUnsigned = isUnsigned;
    image->SetId("Volume");
    const std::string text = b->ToString();
    const std::string line =
        std::string(isUnsigned ? "layout(rgba8ui) uniform uimage3D" : "layout(rgba8) uniform image3D") +
        " _Volume;layout (binding=0, std140) uniform ShaderData{\r\n";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(CompileLog(text), "") << isUnsigned;
  }
}

}  // namespace
