// The design-time shapes of the camera and the camera rig on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

constexpr TAlphaColor Background = 0xFF000000;

class THost : public TFmxObject, public IViewport3D {
 public:
  THost(TComponent* AOwner, TContext3D* AContext) : TFmxObject(AOwner), FContext(AContext) {}
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TContext3D* FContext;
};

// The pixels that are not the background after drawing AControl alone.
size_t Drawn(TTextureContext& T, TControl3D* AControl) {
  EXPECT_TRUE(T.Context->BeginSceneRendering());
  T.Context->Clear(Background);
  // A view from five units away, so the shapes around the origin show.
  T.Context->SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D{0, 0, -5}));
  AControl->RenderInternal();
  const std::vector<TAlphaColor> pixels = Pixels(T.Context);
  T.Context->EndSceneRendering();
  return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), [](TAlphaColor C) { return C != Background; }));
}

TEST(CameraDrawGLTest, ShapesShowAtDesignTimeOnlyAndNotForViewportHelpers) {
  TTextureContext T{16, 16};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<THost> host(FinishConstruction(new THost(nullptr, T.Context)));
  auto* camera = TKorvaneCamera::Create(host.get());
  camera->SetParent(host.get());
  auto* rig = TKorvaneSmoothCameraController::Create(host.get());
  rig->SetParent(host.get());
  rig->SetEnabled(false);
  rig->SetWidth(4);
  rig->SetHeight(4);
  rig->SetDepth(4);

  EXPECT_EQ(Drawn(T, camera), 0u);  // at run time a camera shows nothing
  EXPECT_EQ(Drawn(T, rig), 0u);
  rig->SetShowController(true);
  EXPECT_GT(Drawn(T, rig), 0u);
  rig->SetShowController(false);

  host->SetDesigning(true);
  EXPECT_GT(Drawn(T, camera), 0u);
  EXPECT_GT(Drawn(T, rig), 0u);
  camera->SetTag(0xFFFE);
  EXPECT_EQ(Drawn(T, camera), 0u);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
