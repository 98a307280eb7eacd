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
// lit by a directional light shining straight down (+y).
struct TShadowScene : TLitScene {
  TKorvaneDefaultMaterialSource* Source = nullptr;

  TShadowScene() : TLitScene(64, 48) {
    Cube->SetVisible(false);
    Light->SetLightType(TLightType::Directional);
    Light->Position()->SetPoint({0, -8, 0});
    Light->RotationAngle()->SetX(-90);
    Camera->Position()->SetPoint({0, -10, -4});
    Source = TKorvaneDefaultMaterialSource::Create(Form);
    Source->SetUseLighting(true);
    Source->SetShadows(true);
    TKorvaneMesh* floor = AddCube({0, 1, 0}, 1);
    floor->Scale()->SetPoint({8, 0.2f, 8});
    floor->SetMaterialSource(Source);
    AddCube({0, -1, 0}, 1)->SetMaterialSource(Source);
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
