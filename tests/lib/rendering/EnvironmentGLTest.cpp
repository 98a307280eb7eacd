// The environment pass on llvmpipe: its map sizes, the six captures of a
// static map and where they stand, its target, its embedded light, and the
// orientation of the faces it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace {

// Whether each channel is on: a colour class that survives lighting and the
// tone mapping of the composite.
int ColourClass(Byte AR, Byte AG, Byte AB) { return (AR > 25 ? 4 : 0) | (AG > 25 ? 2 : 0) | (AB > 25 ? 1 : 0); }

// Where GL's cube-map convention looks up the direction ADir on face
// AFace (+X, -X, +Y, -Y, +Z, -Z): s and t in 0..1.
void FaceTexel(int AFace, const TPoint3D& ADir, double& AS, double& AT) {
  double sc = 0, tc = 0, ma = 1;
  switch (AFace) {
    case 0: sc = -ADir.Z, tc = -ADir.Y, ma = ADir.X; break;
    case 1: sc = ADir.Z, tc = -ADir.Y, ma = ADir.X; break;
    case 2: sc = ADir.X, tc = ADir.Z, ma = ADir.Y; break;
    case 3: sc = ADir.X, tc = -ADir.Z, ma = ADir.Y; break;
    case 4: sc = ADir.X, tc = -ADir.Y, ma = ADir.Z; break;
    default: sc = -ADir.X, tc = -ADir.Y, ma = ADir.Z; break;
  }
  AS = (sc / std::fabs(ma) + 1) / 2;
  AT = (tc / std::fabs(ma) + 1) / 2;
}

}  // namespace

TEST(EnvironmentGLTest, EachFaceShowsItsDirectionTheWayCubeMapLookUpsReadIt) {
  TLitScene scene(32, 32);
  scene.Cube->SetVisible(false);
  constexpr Integer Size = 32;
  // A cube of its own colour on each axis and, beside it, a white marker
  // along each of the two other axes.
  const TPoint3D axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  const auto source = [&](TAlphaColor AColour) {
    auto* s = FinishConstruction(new TLitSource(scene.Form));
    s->Lit()->Color = AColour;
    return s;
  };
  TLitSource* white = source(0xFFFFFFFF);
  std::vector<std::vector<TPoint3D>> markers(6);
  for (int f = 0; f < 6; ++f) {
    scene.AddCube(axes[f] * 3, 2)->SetMaterialSource(source(colours[f]));
    for (const TPoint3D& other : axes) {
      if (other.X < 0 || other.Y < 0 || other.Z < 0 || std::fabs(other.DotProduct(axes[f])) > 0.5f) continue;
      const TPoint3D at = axes[f] * 3 + other * 2.2f;
      scene.AddCube(at, 0.8f)->SetMaterialSource(white);
      markers[f].push_back(at);
    }
  }
  auto* pass = TKorvaneRenderPassEnvironment::Create(scene.Form, "Env");
  pass->SetMapSize(Size);
  pass->SetUseEmbeddedLight(false);
  pass->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();
  ASSERT_FALSE(pass->Enabled());
  TTexture* cube = pass->GetOutputTexture();
  ASSERT_NE(nullptr, cube);
  ASSERT_EQ(Size, cube->Width());
  glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(cube->Handle()));
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    std::vector<Byte> texels(Size * Size * 4);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    const auto classAt = [&](double AS, double AT) {
      const Integer x = std::clamp(static_cast<Integer>(AS * Size), 0, Size - 1);
      const Integer y = std::clamp(static_cast<Integer>(AT * Size), 0, Size - 1);
      const size_t i = (static_cast<size_t>(y) * Size + x) * 4;
      return ColourClass(texels[i + 2], texels[i + 1], texels[i]);
    };
    const TAlphaColor c = colours[f];
    EXPECT_EQ(ColourClass((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF), classAt(0.5, 0.5));
    ASSERT_EQ(2u, markers[f].size());
    for (const TPoint3D& marker : markers[f]) {
      double s = 0, t = 0;
      FaceTexel(f, marker, s, t);
      EXPECT_EQ(7, classAt(s, t)) << "marker at " << marker.X << ", " << marker.Y << ", " << marker.Z;
    }
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}
