// The computed shapes drawn from their static definitions on llvmpipe: the
// mesh data is empty, so every pixel comes from the definition's buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Cube.h"
#include "lib/scene/Korvane.Sphere.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

constexpr TAlphaColor Background = 0xFF000000;

std::string Row(const std::vector<TAlphaColor>& APixels, Integer AWidth, Integer AY, TAlphaColor AColor) {
  std::string result;
  for (Integer x = 0; x < AWidth; ++x)
    result += APixels[static_cast<size_t>(AY * AWidth + x)] == AColor ? '1' : '0';
  return result;
}

TEST(CubeSphereDrawGLTest, ShapesDrawFromTheirStaticDefinitions) {
  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<TDrawHost> host(FinishConstruction(new TDrawHost(nullptr, T.Context)));
  auto* source = new TTintSource(host.get());
  FinishConstruction(source);
  source->Tint()->Tint = 0xFF00FF00;

  // The unit cube spans clip space -0.5 .. 0.5: the middle four columns;
  // the large one has 32-bit indices, which a 16-bit draw would wrap.
  TKorvaneCube* small = TKorvaneCube::Create(host.get());
  TKorvaneCube* large = TKorvaneCube::Create(host.get());
  large->SetSubdivisionsWidth(53);
  large->SetSubdivisionsHeight(53);
  large->SetSubdivisionsDepth(53);
  TKorvaneSphere* sphere = TKorvaneSphere::Create(host.get());
  for (TKorvaneMesh* shape : std::vector<TKorvaneMesh*>{small, large, sphere}) {
    shape->SetParent(host.get());
    shape->SetMaterialSource(source);
    shape->SetVisible(false);
  }
  ASSERT_EQ(large->MeshDef()->IndexSource()->Format(), TIndexFormat::UInt32);
  for (TKorvaneMesh* shape : std::vector<TKorvaneMesh*>{small, large, sphere}) {
    ASSERT_EQ(shape->GetMeshData()->VertexBuffer()->Length(), 0);
    shape->SetVisible(true);
    ASSERT_TRUE(T.Context->BeginSceneRendering());
    T.Context->Clear(Background);
    shape->RenderInternal();
    const std::vector<TAlphaColor> pixels = Pixels(T.Context);
    T.Context->EndSceneRendering();
    EXPECT_EQ("00000000", Row(pixels, 8, 0, 0xFF00FF00)) << shape->ClassName();
    EXPECT_EQ("00111100", Row(pixels, 8, 3, 0xFF00FF00)) << shape->ClassName();
    EXPECT_EQ("00111100", Row(pixels, 8, 4, 0xFF00FF00)) << shape->ClassName();
    shape->SetVisible(false);
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
