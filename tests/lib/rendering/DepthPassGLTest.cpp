// The depth pass on llvmpipe: the values it stores against a CPU projection
// of the cube's front face.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

// The single channel of a half-float (or float) texture, row by row from the
// texture's first row.
std::vector<float> ReadDepths(TTexture* ATexture) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  std::vector<float> values;
  TBytes bytes;
  Int64 size = 0;
  if (!texture || !texture->RequestTextureData(bytes, size, 0)) return values;
  const Integer bpp = texture->TransferBytesPerPixel();
  for (Int64 i = 0; i + bpp <= size && i + bpp <= static_cast<Int64>(bytes.size()); i += bpp) {
    if (bpp == 2) {
      values.push_back(HalfToFloat(static_cast<Word>(bytes[i] | (bytes[i + 1] << 8))));
    } else if (bpp == 4) {
      float f;
      std::memcpy(&f, &bytes[i], 4);
      values.push_back(f);
    }
  }
  return values;
}

float DepthAt(TKorvaneRenderPassCustomDepth* APass, Integer AX, Integer AY) {
  const std::vector<float> values = ReadDepths(APass->GetOutputTexture());
  const Integer width = APass->GetOutputTexture()->Width();
  const size_t index = static_cast<size_t>(AY) * width + AX;
  return index < values.size() ? values[index] : -1000.0f;
}

}  // namespace

TEST(DepthPassGLTest, StoresWhatEachMethodAsksAgainstACpuProjection) {
  TLitScene scene(32, 32);
  auto* pass = TKorvaneRenderPassCustomDepth::Create(scene.Form, "Depth");
  pass->SetViewport(scene.Viewport);
  EXPECT_EQ(dmDefault, pass->DepthMethod());
  // The camera at (0, 0, -5) sees the 2-unit cube's face z = -1 head on, so
  // every pixel of the face has the same depth.
  const TVector3D face{0, 0, -1, 1};
  struct Case {
    TDepthMethod Method;
    const char* Name;
  } cases[] = {{dmDefault, "window depth"}, {dmMVPPosZ, "clip z"}, {dmModelViewPosZ, "view z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    pass->SetDepthMethod(c.Method);
    EXPECT_EQ(c.Method, pass->DepthMethod());
    scene.Viewport->RenderManual();
    const TVector3D clip = face * pass->TextureMatrix();
    float expected = 0;
    switch (c.Method) {
      case dmDefault: expected = (clip.Z / clip.W + 1) / 2; break;
      case dmMVPPosZ: expected = clip.Z; break;
      case dmModelViewPosZ: expected = (face * scene.Camera->CameraMatrix()).Z; break;
    }
    if (c.Method == dmModelViewPosZ) {
      EXPECT_NEAR(-4.0f, expected, 1e-4);
    }
    EXPECT_NEAR(expected, DepthAt(pass, 16, 16), std::fabs(expected) * 2e-3 + 1e-3);
    // Nothing covers the corner: it keeps the clear colour's red, 0, while
    // the depth buffer cleared to 1 let the face through.
    EXPECT_EQ(0.0f, DepthAt(pass, 0, 0));
  }
  EXPECT_EQ(1.0f, pass->DefaultDepth());
}

TEST(DepthPassGLTest, FreeingOneDepthPassLeavesTheOtherDrawing) {
  TLitScene scene(32, 32);
  auto* first = TKorvaneRenderPassCustomDepth::Create(scene.Form, "DepthA");
  auto* second = TKorvaneRenderPassCustomDepth::Create(scene.Form, "DepthB");
  for (auto* pass : {first, second}) {
    pass->SetViewport(scene.Viewport);
    pass->SetDepthMethod(dmModelViewPosZ);
  }
  scene.Viewport->RenderManual();
  EXPECT_NEAR(-4.0f, DepthAt(second, 16, 16), 1e-2);
  first->Free();
  scene.Viewport->RenderManual();
  EXPECT_NEAR(-4.0f, DepthAt(second, 16, 16), 1e-2);
  EXPECT_EQ(0.0f, DepthAt(second, 0, 0));
}

TEST(DepthPassGLTest, MapSizeGovernsOnlyWithOverwrittenSizeAndStaysPositive) {
  TLitScene scene(32, 32);
  auto* pass = TKorvaneRenderPassCustomDepth::Create(scene.Form, "Depth");
  pass->SetViewport(scene.Viewport);
  pass->SetMapSize({0, -3});
  EXPECT_EQ((TPoint{1, 1}), pass->MapSize());
  // Without an overwritten size the pass renders at the viewport's.
  pass->SetMapSize({8, 8});
  scene.Viewport->RenderManual();
  EXPECT_EQ(32, pass->GetOutputTexture()->Width());
  EXPECT_EQ(32, pass->GetOutputTexture()->Height());
  EXPECT_GT(DepthAt(pass, 16, 16), 0.0f) << "the cube drawn over the whole map";
  pass->SetOverwriteViewportSize(true);
  pass->SetMapSize({16, 8});
  scene.Viewport->RenderManual();
  EXPECT_EQ(16, pass->GetOutputTexture()->Width());
  EXPECT_EQ(8, pass->GetOutputTexture()->Height());
}
