// The shadow-map pass on llvmpipe, linked to a viewport and a default
// material: the map keeps its own 1024 x 1024 whatever the viewport's size.
#include <gtest/gtest.h>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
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

  // The floor under the cube, rendered with the cube and without it.
  void ExpectShadowUnderTheOccluder() {
    const TPoint3D under{0, 0.9f, -0.3f};
    for (int i = 0; i < 2; ++i) Viewport->RenderManual();
    const int shadowed = Brightness(under);
    Occluder->SetVisible(false);
    for (int i = 0; i < 2; ++i) Viewport->RenderManual();
    const int lit = Brightness(under);
    Occluder->SetVisible(true);
    EXPECT_GT(lit, 30);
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
