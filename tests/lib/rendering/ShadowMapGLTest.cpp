// The shadow-map passes on llvmpipe, linked to a viewport and a default
// material: the maps keep their own 1024 x 1024 whatever the viewport's
// size, and the plain and the blurred variance maps shade the floor under
// an occluder.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"
#include "lib/rendering/ViewportGLFixtures.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

// A grey floor (the top at y = 0.9) and a cube floating above its centre,
// close to a directional light shining straight down (+y): near the light
// the depths of cube and floor differ by more than the material's bias.
struct TShadowScene : TLitScene {
  TKorvaneDefaultMaterialSource* Source = nullptr;
  TKorvaneMesh* Occluder = nullptr;

  TShadowScene() : TLitScene(64, 48) {
    Cube->SetVisible(false);
    Light->SetLightType(TLightType::Directional);
    Light->Position()->SetPoint({0, -5, 0});
    Light->RotationAngle()->SetX(-90);
    Camera->Position()->SetPoint({0, -10, -8});
    Source = TKorvaneDefaultMaterialSource::Create(Form);
    Source->SetColor(0xFF808080);
    Source->SetUseLighting(true);
    Source->SetShadows(true);
    TKorvaneMesh* floor = AddCube({0, 1, 0}, 1);
    floor->Scale()->SetPoint({8, 0.2f, 8});
    floor->SetMaterialSource(Source);
    Occluder = AddCube({0, -3, 0}, 1);
    Occluder->SetMaterialSource(Source);
  }

  // A variance depth pass of the light and its blur, the blur being the
  // material's shadow map.
  std::pair<TKorvaneRenderPassVSMStoreDepth*, TKorvaneRenderPassVSMBlur*> AddVarianceChain() {
    auto* depth = TKorvaneRenderPassVSMStoreDepth::Create(Form, "VSMStoreDepth");
    depth->SetViewport(Viewport);
    depth->SetLight(Light);
    auto* blur = TKorvaneRenderPassVSMBlur::Create(Form, "VSMBlur");
    blur->SetViewport(Viewport);
    blur->SetVSMStoreDepth(depth);
    Source->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
    Source->SetMainShadowMapPass(blur);
    return {depth, blur};
  }

  // The frame's brightness (R + G + B) where the camera sees APoint.
  int Brightness(const TPoint3D& APoint) {
    const TMatrix3D projection =
        TMatrix3D::CreatePerspectiveFovRH(DegToRad(Camera->AngleOfView()), 64.0f / 48, 1, 1000);
    const TVector3D clip = TVector3D{APoint.X, APoint.Y, APoint.Z, 1} * (Camera->CameraMatrix() * projection);
    const Integer x = static_cast<Integer>((clip.X / clip.W + 1) / 2 * 64);
    const Integer y = static_cast<Integer>((1 - clip.Y / clip.W) / 2 * 48);
    TObjectPtr<TBitmap> shot(Viewport->MakeScreenshot());
    const TAlphaColor c = PixelOf(shot.get(), x, y);
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
  }

  // The floor under the cube, rendered with the cube and without it; the
  // latter as bright as a frame drawn without shadows.
  void ExpectShadowUnderTheOccluder() {
    const TPoint3D under{0, 0.9f, -0.3f};
    for (int i = 0; i < 2; ++i) Viewport->RenderManual();
    const int shadowed = Brightness(under);
    Occluder->SetVisible(false);
    for (int i = 0; i < 2; ++i) Viewport->RenderManual();
    const int lit = Brightness(under);
    Source->SetShadows(false);
    Viewport->RenderManual();
    const int unshadowed = Brightness(under);
    Source->SetShadows(true);
    Occluder->SetVisible(true);
    EXPECT_GT(lit, 30);
    EXPECT_NEAR(unshadowed, lit, 6);
    EXPECT_LT(shadowed, lit * 4 / 5) << "lit " << lit << ", shadowed " << shadowed;
  }
};

}  // namespace

TEST(ShadowMapGLTest, TheMapKeepsItsSizeWhenLinkedToASmallerViewport) {
  TShadowScene scene;
  auto* pass = TKorvaneRenderPassSMStoreDepth::Create(scene.Form, "ShadowMap");
  pass->SetViewport(scene.Viewport);
  pass->SetLight(scene.Light);
  scene.Source->SetMainShadowMapPass(pass);
  scene.Viewport->RenderManual();
  EXPECT_EQ((TPoint{1024, 1024}), pass->ViewportSize());
  EXPECT_EQ(1024, pass->GetOutputTexture()->Width());
  EXPECT_EQ(1024, pass->GetOutputTexture()->Height());
  // A resize of the viewport leaves it too.
  scene.Form->SetClientSize(80, 60);
  scene.Viewport->RenderManual();
  EXPECT_EQ(1024, pass->GetOutputTexture()->Width());
}

TEST(ShadowMapGLTest, ThePlainShadowMapDarkensTheFloorUnderTheCube) {
  TShadowScene scene;
  auto* pass = TKorvaneRenderPassSMStoreDepth::Create(scene.Form, "ShadowMap");
  pass->SetViewport(scene.Viewport);
  pass->SetLight(scene.Light);
  scene.Source->SetMainShadowMapPass(pass);
  scene.ExpectShadowUnderTheOccluder();
}

TEST(ShadowMapGLTest, SpotAndPointLightsDarkenTheFloorUnderTheCube) {
  // Both stand above the cube, the spot aimed straight down like the
  // directional light; the point light's map looks at the origin.
  for (TLightType type : {TLightType::Spot, TLightType::Point}) {
    SCOPED_TRACE(type == TLightType::Spot ? "spot" : "point");
    TShadowScene scene;
    scene.Light->SetLightType(type);
    auto* pass = TKorvaneRenderPassSMStoreDepth::Create(scene.Form, "ShadowMap");
    pass->SetViewport(scene.Viewport);
    pass->SetLight(scene.Light);
    scene.Source->SetMainShadowMapPass(pass);
    scene.ExpectShadowUnderTheOccluder();
  }
}

TEST(ShadowMapGLTest, TheBlurredVarianceMapDarkensTheFloorUnderTheCube) {
  TShadowScene scene;
  scene.AddVarianceChain();
  scene.ExpectShadowUnderTheOccluder();
}

namespace {

// The two moments of every texel of a variance map.
std::vector<float> ReadMoments(TTexture* ATexture) {
  std::vector<float> values;
  if (!ATexture || ATexture->Handle() == 0) return values;
  values.resize(static_cast<size_t>(ATexture->Width()) * ATexture->Height() * 2);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, values.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return values;
}

}  // namespace

TEST(ShadowMapGLTest, OnASmallViewportTheBlurWorksAcrossItsWholeMap) {
  // The scene's viewport is 64 x 48; the occluder covers the middle of the
  // map, its edges lie near texels 100 and 920 on both axes.
  TShadowScene scene;
  auto [depth, blur] = scene.AddVarianceChain();
  scene.Viewport->RenderManual();
  TTexture* input = depth->GetOutputTexture();
  TTexture* output = blur->GetOutputTexture();
  ASSERT_NE(nullptr, output);
  ASSERT_EQ(1024, output->Width());
  ASSERT_EQ(1024, output->Height());
  const std::vector<float> stored = ReadMoments(input);
  const std::vector<float> blurred = ReadMoments(output);
  ASSERT_EQ(size_t{1024 * 1024 * 2}, stored.size());
  ASSERT_EQ(stored.size(), blurred.size());
  const auto at = [](Integer AX, Integer AY) { return (static_cast<size_t>(AY) * 1024 + AX) * 2; };

  // Every block of the map, also those far beyond the viewport's 64 x 48,
  // holds texels the blur changed.
  struct TBlock {
    Integer X, Y;
  };
  for (const TBlock b : {TBlock{0, 0}, TBlock{896, 0}, TBlock{0, 896}, TBlock{896, 896}, TBlock{448, 896},
                         TBlock{896, 448}}) {
    int changed = 0;
    for (Integer y = b.Y; y < b.Y + 128; ++y)
      for (Integer x = b.X; x < b.X + 128; ++x) changed += std::fabs(blurred[at(x, y)] - stored[at(x, y)]) > 1e-3f;
    EXPECT_GT(changed, 100) << "block at " << b.X << ", " << b.Y;
  }

  // The moments stay linear values: the map holds depth and depth squared,
  // and the blur keeps the uniform middle of the occluder as it was.
  const size_t middle = at(512, 512);
  EXPECT_GT(stored[middle], 0.2f);
  EXPECT_LT(stored[middle], 0.9f);
  EXPECT_NEAR(stored[middle] * stored[middle], stored[middle + 1], 1e-4f);
  EXPECT_NEAR(stored[middle], blurred[middle], 1e-5f);
  EXPECT_NEAR(stored[middle + 1], blurred[middle + 1], 1e-5f);
}

TEST(ShadowMapGLTest, EveryBlurTypeKeepsTheMomentsOfAUniformRegion) {
  // A tone-mapped or brightened blur would shift the moments of the
  // occluder's uniform middle, and with them the shadow test.
  for (TPassBlurType type : {TPassBlurType::RadialBlur, TPassBlurType::FastBlur, TPassBlurType::GaussianBlur}) {
    SCOPED_TRACE(static_cast<int>(type));
    TShadowScene scene;
    auto [depth, blur] = scene.AddVarianceChain();
    blur->SetBlurType(type);
    scene.Viewport->RenderManual();
    const std::vector<float> stored = ReadMoments(depth->GetOutputTexture());
    const std::vector<float> blurred = ReadMoments(blur->GetOutputTexture());
    ASSERT_EQ(size_t{1024 * 1024 * 2}, blurred.size());
    const size_t middle = (512 * 1024 + 512) * 2;
    EXPECT_NEAR(stored[middle], blurred[middle], 1e-5f);
    EXPECT_NEAR(stored[middle + 1], blurred[middle + 1], 1e-5f);
  }
}
