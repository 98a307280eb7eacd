// The reflection and refraction passes on llvmpipe: what their captures
// show of objects on either side of the plane, where the reflection's
// texture matrix puts a point, the clip plane they draw with, and the
// viewport's camera after a capture, and captures of these passes and the
// environment pass frame after frame.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

struct TRGBA {
  int R, G, B, A;
};

// Level 0 of a BGRA8 texture, row by row from the texture's first row.
std::vector<TRGBA> ReadBack(TTexture* ATexture) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  std::vector<TRGBA> pixels;
  TBytes bytes;
  Int64 size = 0;
  if (!texture || !texture->RequestTextureData(bytes, size, 0)) return pixels;
  for (Int64 i = 0; i + 3 < size && i + 3 < static_cast<Int64>(bytes.size()); i += 4)
    pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]});
  return pixels;
}

bool IsRed(const TRGBA& A) { return A.R > 80 && A.G < 40 && A.B < 40; }
bool IsGreen(const TRGBA& A) { return A.G > 80 && A.R < 40 && A.B < 40; }

// The centre of the pixels APredicate accepts; false when there are none.
template <class TPredicate>
bool Centroid(const std::vector<TRGBA>& APixels, Integer AWidth, TPredicate APredicate, double& AX, double& AY) {
  double sx = 0, sy = 0;
  int n = 0;
  for (size_t i = 0; i < APixels.size(); ++i)
    if (APredicate(APixels[i])) {
      sx += static_cast<double>(i % AWidth) + 0.5;
      sy += static_cast<double>(i / AWidth) + 0.5;
      ++n;
    }
  if (n == 0) return false;
  AX = sx / n;
  AY = sy / n;
  return true;
}

// A scene of the default material: unlit cubes of one colour each.
struct TCaptureScene : TLitScene {
  TCaptureScene() : TLitScene(64, 64) { Cube->SetVisible(false); }

  TKorvaneMesh* Colored(const TPoint3D& APosition, Single ASize, TAlphaColor AColor) {
    auto* source = TKorvaneDefaultMaterialSource::Create(Form);
    source->SetUseLighting(false);
    source->SetColor(AColor);
    source->SetEmissive(AColor);
    TKorvaneMesh* mesh = AddCube(APosition, ASize);
    mesh->SetMaterialSource(source);
    return mesh;
  }

  // The camera at AEye looking at the origin.
  void Look(const TPoint3D& AEye) { Camera->Position()->SetPoint(AEye); }
};

}  // namespace

TEST(ReflectionGLTest, CaptureShowsWhatIsAboveTheMirrorWhereTheTextureMatrixPutsIt) {
  TCaptureScene scene;
  // Above the default mirror (-y is up) and off centre; under it, between
  // the mirrored eye and the mirror, a cube the clipping must leave out.
  scene.Colored({1.5f, -1, 1}, 1, 0xFFFF0000);
  scene.Colored({0, 3, -3}, 1.5f, 0xFF00FF00);
  scene.Look({0, -10, -10});
  auto* pass = TKorvaneRenderPassReflection::Create(scene.Form, "Mirror");
  pass->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();

  // The capture's angle spans the 10-unit mirror from 10 sqrt 2 away, in
  // degrees.
  EXPECT_NEAR(38.9424, pass->AngleOfView(), 1e-2);
  EXPECT_EQ(scene.Camera, pass->Camera());
  EXPECT_EQ(scene.Camera, scene.Viewport->Camera());
  const std::vector<TRGBA> pixels = ReadBack(pass->GetOutputTexture());
  ASSERT_EQ(64u * 64u, pixels.size());
  double x = 0, y = 0;
  EXPECT_FALSE(Centroid(pixels, 64, IsGreen, x, y)) << "the cube under the mirror was not clipped";
  ASSERT_TRUE(Centroid(pixels, 64, IsRed, x, y));
  // The cube's centre through the texture matrix (with bias) lands on it.
  const TVector3D p = TVector3D{1.5f, -1, 1, 1} * pass->GetTextureMatrix(nullptr, true);
  ASSERT_GT(p.W, 0);
  EXPECT_NEAR(x, p.X / p.W * 64, 2.5);
  EXPECT_NEAR(y, p.Y / p.W * 64, 2.5);
  // A mirror-plane point lands where the capture drew the same point.
  const TVector3D onPlane = TVector3D{1.5f, 0, 1, 1} * pass->GetTextureMatrix(nullptr, false);
  const TVector3D seen = TVector3D{1.5f, 0, 1, 1} * (pass->ViewMatrix() * pass->ProjMatrix());
  EXPECT_NEAR(seen.X / seen.W, onPlane.X / onPlane.W, 1e-4);
  EXPECT_NEAR(seen.Y / seen.W, onPlane.Y / onPlane.W, 1e-4);
}

TEST(ReflectionGLTest, AnEyeBehindTheMirrorTakesTheFrameViewFlippedAndTheClipPlaneFollowsTheNormal) {
  TCaptureScene scene;
  scene.Look({0, 10, -10});
  auto* pass = TKorvaneRenderPassReflection::Create(scene.Form, "Mirror");
  pass->SetViewport(scene.Viewport);
  // Written directly, as a form reader writes "MirrorNormal.Y": normalised
  // where it is used.
  pass->MirrorNormal()->SetY(-4);
  TPlaneF plane{};
  bool active = false;
  scene.Cube->SetVisible(true);
  scene.Cube->OnRender = [&](TObject*, TContext3D* AContext) {
    auto* context = dynamic_cast<TKorvaneContext*>(AContext);
    if (!context || context != pass->Renderer()->SharedContext()) return;
    active = context->IsClippingPlaneActive(0);
    plane = context->GetClippingPlane(0)->Plane;
  };
  scene.Viewport->RenderManual();
  EXPECT_TRUE(active);
  EXPECT_EQ(0.0f, plane.Normal.X);
  EXPECT_EQ(-1.0f, plane.Normal.Y);
  EXPECT_EQ(0.0f, plane.Normal.Z);
  EXPECT_EQ(0.0f, plane.D);
  // The eye sees the mirror's back: the frame camera's view upside down,
  // the pass camera where the copy of the camera put it.
  EXPECT_EQ(scene.Camera->CameraMatrix() * TMatrix3D::CreateScaling(TPoint3D{1, -1, 1}), pass->ViewMatrix());
  EXPECT_EQ(scene.Camera->AngleOfView(), pass->AngleOfView());
  const TPoint3D after = pass->PassCamera()->AbsolutePosition();
  EXPECT_NEAR(10, after.Y, 1e-4);
  EXPECT_NEAR(-10, after.Z, 1e-4);
}

TEST(ReflectionGLTest, ACaptureThatRaisesLeavesTheViewportCameraAsItWas) {
  TCaptureScene scene;
  scene.Look({0, -10, -10});
  auto* pass = TKorvaneRenderPassReflection::Create(scene.Form, "Mirror");
  pass->SetViewport(scene.Viewport);
  pass->SetCamera(scene.Camera);
  scene.Viewport->SetCamera(nullptr);
  scene.Cube->SetVisible(true);
  scene.Cube->OnRender = [&](TObject*, TContext3D* AContext) {
    if (AContext == pass->Renderer()->SharedContext()) throw Exception("drawing failed");
  };
  EXPECT_THROW(scene.Viewport->RenderManual(), Exception);
  EXPECT_EQ(nullptr, scene.Viewport->Camera());
  // A capture that succeeds gives a viewport without camera none either.
  scene.Cube->OnRender = nullptr;
  scene.Viewport->RenderManual();
  EXPECT_EQ(nullptr, scene.Viewport->Camera());
  // Freeing the mirrored camera clears the pass's link.
  scene.Camera->Free();
  scene.Camera = nullptr;
  EXPECT_EQ(nullptr, pass->Camera());
}

TEST(ReflectionGLTest, RefractionCaptureLeavesOutWhatIsAboveTheSurface) {
  TCaptureScene scene;
  scene.Colored({0, -1.5f, 0}, 1, 0xFFFF0000);
  scene.Colored({0, 1.5f, 0}, 1, 0xFF00FF00);
  scene.Look({0, 0, -8});
  auto* pass = TKorvaneRenderPassRefraction::Create(scene.Form, "Water");
  pass->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();
  std::vector<TRGBA> pixels = ReadBack(pass->GetOutputTexture());
  double x = 0, y = 0;
  EXPECT_TRUE(Centroid(pixels, 64, IsGreen, x, y));
  EXPECT_FALSE(Centroid(pixels, 64, IsRed, x, y)) << "the cube above the surface was drawn";
  // The texture matrix is the capture's view x projection, bias or not.
  EXPECT_EQ(pass->ViewMatrix() * pass->ProjMatrix(), pass->GetTextureMatrix(nullptr, true));
  EXPECT_EQ(pass->GetTextureMatrix(nullptr, false), pass->GetTextureMatrix(nullptr, true));

  // Without clipping both are drawn.
  pass->SetClippingEnabled(false);
  scene.Viewport->RenderManual();
  pixels = ReadBack(pass->GetOutputTexture());
  EXPECT_TRUE(Centroid(pixels, 64, IsGreen, x, y));
  EXPECT_TRUE(Centroid(pixels, 64, IsRed, x, y));
}

TEST(ReflectionGLTest, RefractionClipPlaneCarriesTheCutOffAndANormalisedNormal) {
  TCaptureScene scene;
  auto* pass = TKorvaneRenderPassRefraction::Create(scene.Form, "Water");
  pass->SetViewport(scene.Viewport);
  pass->SurfacePosition()->SetPoint({0, 2, 0});
  // Written directly, bypassing the normalising setter.
  pass->SurfaceNormal()->SetY(3);
  pass->SetSurfaceCutOff(0.5f);
  TPlaneF plane{};
  bool active = false;
  pass->OnEndSetup = [&](TObject*, TContext3D* AContext, Integer, TRenderPass*) {
    auto* context = dynamic_cast<TKorvaneContext*>(AContext);
    active = context->IsClippingPlaneActive(0);
    plane = context->GetClippingPlane(0)->Plane;
  };
  scene.Viewport->RenderManual();
  EXPECT_TRUE(active);
  EXPECT_EQ((TVector3D{0, 1, 0, -1.5f}), plane.AsVector3D());
  EXPECT_FALSE(dynamic_cast<TKorvaneContext*>(pass->Renderer()->SharedContext())->IsClippingPlaneActive(0));

  // A zero normal switches clipping off.
  pass->SurfaceNormal()->SetY(0);
  scene.Viewport->RenderManual();
  EXPECT_FALSE(active);
}

TEST(ReflectionGLTest, SettersCopyAndNormaliseAndTheStartValuesHold) {
  TObjectPtr<TKorvaneRenderPassRefraction> refraction(TKorvaneRenderPassRefraction::Create(nullptr, "R"));
  EXPECT_TRUE(refraction->ClippingEnabled());
  EXPECT_EQ((TPoint3D{0, 1, 0}), refraction->SurfaceNormal()->Point());
  TObjectPtr<TPosition3D> value(TPosition3D::Create(TPoint3D{0, 5, 0}));
  refraction->SetSurfaceNormal(value.get());
  EXPECT_EQ((TPoint3D{0, 1, 0}), refraction->SurfaceNormal()->Point());
  refraction->SetSurfacePosition(value.get());
  EXPECT_EQ((TPoint3D{0, 5, 0}), refraction->SurfacePosition()->Point());
  EXPECT_NE(value.get(), refraction->SurfacePosition());

  TObjectPtr<TKorvaneRenderPassReflection> reflection(TKorvaneRenderPassReflection::Create(nullptr, "M"));
  EXPECT_EQ((TPoint3D{0, -1, 0}), reflection->MirrorNormal()->Point());
  EXPECT_EQ(10.0f, reflection->MirrorSize());
  EXPECT_NE(nullptr, reflection->PassCamera());
  reflection->SetMirrorNormal(value.get());
  EXPECT_EQ((TPoint3D{0, 1, 0}), reflection->MirrorNormal()->Point());
  EXPECT_EQ(nullptr, reflection->GetOutputTexture());
}

// A pass's capture depends only on its own renderer: frame after frame of an
// unchanged scene it is the first frame's, byte for byte, while the main
// renderer's composite saturation and global illumination change between
// the frames (the main composite and the pass's draw with the same shader
// texts, and the main one switches texts within a frame).
TEST(ReflectionGLTest, APassCapturesTheSamePictureFrameAfterFrameWhateverTheMainRendererDoes) {
  struct TCase {
    const char* Name;
    TPoint3D Eye, CubeAt;
    std::function<TKorvaneRenderPassController*(TComponent*)> Make;
  } cases[] = {
      {"reflection", {0, -10, -10}, {0.5f, -1, 0.5f},
       [](TComponent* AOwner) { return TKorvaneRenderPassReflection::Create(AOwner, "Mirror"); }},
      {"refraction", {0, 0, -8}, {0.5f, 1.5f, 0},
       [](TComponent* AOwner) { return TKorvaneRenderPassRefraction::Create(AOwner, "Water"); }},
      {"environment", {0, 0, -8}, {2, 0.5f, 0},
       [](TComponent* AOwner) {
         auto* pass = TKorvaneRenderPassEnvironment::Create(AOwner, "Env");
         pass->SetMapSize(16);
         pass->SetIsDynamic(true);
         return pass;
       }},
  };
  const struct {
    TPoint3D Saturation;
    Integer GlobalIllum;
  } frames[] = {{{0, 0, 0}, 0}, {{0, 0, 0}, 0}, {{0, 0, 0}, 0},   {{0, 0, 3}, 0},
                {{0, 0, 3}, 1}, {{2, 1, 0}, 1}, {{0, 0, 0}, 0}, {{0, 0, 0}, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLitScene scene(48, 48);
    scene.Viewport->SetColor(0xFF203040);
    // One turned cube under a default material.
    scene.Cube->Position()->SetPoint(c.CubeAt);
    scene.Cube->Scale()->SetPoint({0.6f, 0.6f, 0.6f});
    scene.Cube->RotationAngle()->SetPoint({20, 0, -30});
    scene.Cube->SetMaterialSource(TKorvaneDefaultMaterialSource::Create(scene.Form));
    scene.Camera->Position()->SetPoint(c.Eye);
    TKorvaneRenderPassController* pass = c.Make(scene.Form);
    pass->SetViewport(scene.Viewport);
    TBytes first;
    for (size_t f = 0; f < std::size(frames); ++f) {
      SCOPED_TRACE(f);
      scene.Viewport->SetSaturation(frames[f].Saturation);
      scene.Viewport->SetGlobalIllumDetail(frames[f].GlobalIllum);
      scene.Viewport->RenderManual();
      const TBytes capture = TextureBytes(pass->GetOutputTexture());
      ASSERT_FALSE(capture.empty());
      if (f == 0) {
        first = capture;
        // The cube shows in the capture: not every texel is the first one.
        size_t other = 0;
        for (size_t i = 4; i < capture.size(); i += 4)
          other += capture[i] != capture[0] || capture[i + 1] != capture[1] || capture[i + 2] != capture[2];
        EXPECT_GT(other, 0u) << "the capture shows the cube";
        continue;
      }
      size_t differing = 0;
      for (size_t i = 0; i < capture.size(); ++i) differing += capture[i] != first[i];
      EXPECT_EQ(0u, differing);
    }
  }
}
