// The environment pass on llvmpipe: its map sizes, the six captures of a
// static map and where they stand, its target, its embedded light, and the
// orientation of the faces it draws.
#include <gtest/gtest.h>

#include <vector>

#include "Expect3D.h"
#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/ViewportGLFixtures.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;
using Korvane::Test::ExpectPoint;

TEST(EnvironmentGLTest, MapSizesAreSquarePowersOfTwo) {
  TObjectPtr<TKorvaneRenderPassEnvironment> pass(TKorvaneRenderPassEnvironment::Create(nullptr, "Env"));
  EXPECT_EQ(128, pass->MapSize());
  struct Case {
    Integer Value, Expected;
  } sizes[] = {{100, 128}, {128, 128}, {129, 256}, {0, 1}, {-5, 1}};
  for (const Case& c : sizes) {
    pass->SetMapSize(c.Value);
    EXPECT_EQ(c.Expected, pass->MapSize()) << c.Value;
    EXPECT_EQ((TPoint{c.Expected, c.Expected}), pass->ViewportSize());
  }
  pass->SetViewportSize({100, 300});
  EXPECT_EQ((TPoint{512, 512}), pass->ViewportSize());
  pass->SetViewportWidth(64);
  EXPECT_EQ((TPoint{64, 64}), pass->ViewportSize());
  pass->SetViewportHeight(0);
  EXPECT_EQ((TPoint{1, 1}), pass->ViewportSize());
  EXPECT_FALSE(pass->IsDynamic());
  EXPECT_EQ(6, pass->Iterations());
  EXPECT_EQ(90.0f, pass->Camera()->AngleOfView());
}

TEST(EnvironmentGLTest, StaticCaptureTakesSixFacesAroundTheTargetThenSwitchesOff) {
  TLitScene scene(32, 32);
  auto* target = scene.AddCube({10, 0, 0}, 1);
  auto* pass = TKorvaneRenderPassEnvironment::Create(scene.Form, "Env");
  pass->SetMapSize(16);
  pass->SetViewport(scene.Viewport);
  pass->SetTarget(target);
  pass->SetPosition({0, 1, 0});
  pass->SetCenterOffsets(1, 2, 3, 4, 5, 6);
  std::vector<TPoint3D> centres;
  std::vector<size_t> lights;
  size_t sceneLights = 0;
  pass->OnEndSetup = [&](TObject*, TContext3D*, Integer, TRenderPass*) {
    centres.push_back(pass->Camera()->AbsolutePosition());
  };
  // The lights the capture draws with, read where the scene's cube, grown
  // around everything, is drawn in every face.
  scene.Cube->Scale()->SetPoint({60, 60, 60});
  scene.Cube->OnRender = [&](TObject*, TContext3D* AContext) {
    if (AContext == pass->Renderer()->SharedContext())
      lights.push_back(dynamic_cast<TKorvaneContext*>(AContext)->ShaderLights().size());
  };
  scene.Viewport->RenderManual();
  sceneLights = dynamic_cast<TKorvaneContext*>(pass->Renderer()->SharedContext())->ShaderLights().size();
  const TPoint3D expected[6] = {{10, 1, -1}, {10, 1, 2}, {7, 1, 0}, {14, 1, 0}, {10, -4, 0}, {10, 7, 0}};
  ASSERT_EQ(6u, centres.size());
  ASSERT_EQ(6u, lights.size());
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectPoint(expected[i], centres[i], 1e-4f);
    // The embedded light joins the scene's for the capture only.
    EXPECT_EQ(sceneLights + 1, lights[i]);
  }
  ExpectPoint({0, 1, 0}, pass->Position(), 1e-4f);
  EXPECT_FALSE(pass->Enabled());
  EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
  // Switched off, the next frame captures nothing; Position turns it on.
  scene.Viewport->RenderManual();
  EXPECT_EQ(6u, centres.size());
  pass->SetPosition({0, 1, 0});
  EXPECT_TRUE(pass->Enabled());
  scene.Viewport->RenderManual();
  EXPECT_EQ(12u, centres.size());

  // Without the embedded light the scene's lights alone.
  pass->SetUseEmbeddedLight(false);
  pass->InvalidateEnvironment();
  scene.Viewport->RenderManual();
  ASSERT_EQ(18u, lights.size());
  EXPECT_EQ(sceneLights, lights[17]);
}

TEST(EnvironmentGLTest, ReplacingTheTargetMovesItOutOfTheIgnoredControls) {
  TLitScene scene(16, 16);
  auto* a = scene.AddCube({1, 0, 0}, 1);
  auto* b = scene.AddCube({2, 0, 0}, 1);
  auto* pass = TKorvaneRenderPassEnvironment::Create(scene.Form, "Env");
  pass->SetTarget(a);
  EXPECT_TRUE(pass->IsControlIgnored(a));
  pass->SetTarget(b);
  EXPECT_EQ(b, pass->Target());
  EXPECT_FALSE(pass->IgnoredControls()->Contains(a));
  EXPECT_TRUE(pass->IgnoredControls()->Contains(b));
  EXPECT_EQ(1, pass->IgnoredControls()->Count());
  // Freeing the target clears it.
  b->Free();
  EXPECT_EQ(nullptr, pass->Target());
  EXPECT_FALSE(pass->IsControlIgnored(a));
  pass->SetTarget(nullptr);
  EXPECT_EQ(nullptr, pass->Target());
}
