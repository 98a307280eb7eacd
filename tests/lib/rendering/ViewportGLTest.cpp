// The viewport and its renderers on a real GPU context (Mesa's llvmpipe):
// a form with a viewport, camera, light and cube renders headless and in a
// window. A frame is read back from the renderer's composite texture into
// the frame bitmap with glReadPixels (the context's CopyToBitmap); the tests
// check it through MakeScreenshot, and the window test with XGetImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "lib/context/Korvane.Context.GLES.Windows.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/FreshProcess.h"
#include "platform/graphics/GLContext.h"
#include "platform/XServer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

using Korvane::Platform::Testing::RunInFreshProcess;

TAlphaColor ScreenshotPixel(TKorvaneViewport* AViewport, Integer AX, Integer AY) {
  TObjectPtr<TBitmap> shot(AViewport->MakeScreenshot());
  return PixelOf(shot.get(), AX, AY);
}

// The window of a shown 64 x 48 scene, read back from the server.
struct TShownWindow {
  explicit TShownWindow(TCustomForm* AForm) : Window(AForm->Handle()) {}
  bool Read() { return Window && Window->GetPixels(0, 0, 64, 48, Pixels.data()); }
  // A round trip to the server, then the events it brought.
  bool Deliver() {
    if (!Read()) return false;
    Application->ProcessMessages();
    return true;
  }
  // The lit cube's red in the middle of the last picture read.
  bool CentreIsRed() const {
    const TAlphaColor centre = Pixels[24 * 64 + 32];
    return Red(centre) > 230 && Green(centre) < 20;
  }

  TWindowHandle* Window;
  std::vector<TAlphaColor> Pixels = std::vector<TAlphaColor>(64 * 48);
};

TEST(ViewportGLTest, HeadlessFormRendersALitCubeThroughTheLegacyRenderer) {
  TLitScene scene(64, 48, false, TRendererType::LegacyRenderer);
  TKorvaneViewport* vp = scene.Viewport;
  ASSERT_NE(nullptr, dynamic_cast<TLegacyRenderer*>(vp->MainPassRenderer()));
  EXPECT_EQ((TPoint{64, 48}), vp->MainPassRenderer()->Size());
  vp->RenderManual();
  const TAlphaColor centre = ScreenshotPixel(vp, 32, 24);
  EXPECT_GT(Red(centre), 230) << std::hex << centre;
  EXPECT_LT(Green(centre), 20) << std::hex << centre;
  EXPECT_EQ(0xFF000000u, ScreenshotPixel(vp, 1, 1));
  // The light reaches the material only through the frame's light hand-over.
  scene.Light->SetEnabled(false);
  vp->RenderManual();
  const TAlphaColor unlit = ScreenshotPixel(vp, 32, 24);
  EXPECT_GT(Red(unlit), 40);
  EXPECT_LT(Red(unlit), 60);
  // The background is the viewport's colour.
  vp->SetColor(0xFF0000FF);
  vp->RenderManual();
  EXPECT_EQ(0xFF0000FFu, ScreenshotPixel(vp, 1, 1));
}

TEST(ViewportGLTest, ViewportWithoutFormHasAHeadlessContextButDrawsNoFrame) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneViewport* vp = TKorvaneViewport::Create(owner.get());
  vp->SetRendererType(TRendererType::LegacyRenderer);
  ASSERT_NE(nullptr, vp->Context());
  EXPECT_EQ(100, vp->Context()->Width());
  // No canvas scene without a form: a frame does nothing, and says so once.
  TLogCapture log;
  vp->RenderFrame();
  vp->RenderFrame();
  EXPECT_EQ(std::vector<std::string>{"viewport TKorvaneViewport draws no frame: it is on no form, whose canvas frames "
                                     "are drawn on"},
            log.Lines());
}

TEST(ViewportGLTest, RealWindowShowsTheFrameAfterTheSwap) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    TLitScene scene(64, 48, true);
    SCENARIO_CHECK(scene.Form->HandleAllocated());
    // The form's window made the process's GL context.
    SCENARIO_CHECK(TCustomContextWindows::WindowHandle() == scene.Form->Handle());
    scene.Viewport->RenderManual();
    Application->ProcessMessages();
    TShownWindow shown(scene.Form);
    SCENARIO_CHECK(shown.Read());
    SCENARIO_CHECK(shown.CentreIsRed());
    SCENARIO_CHECK((shown.Pixels[64 + 1] & 0x00FFFFFF) == 0);
    scene.Form->Free();
    scene.Form = TCustomForm::CreateNew<TForm>(nullptr);  // freed by the scene
    // Freeing the form dropped its window from the context.
    SCENARIO_CHECK(TCustomContextWindows::WindowHandle() == nullptr);
    return "";
  });
}

TEST(ViewportGLTest, AFrameDrawnAtOnceIsNotPaintedAgainByTheForm) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    TLitScene scene(64, 48, true);
    TShownWindow shown(scene.Form);
    SCENARIO_CHECK(shown.Window != nullptr);
    SCENARIO_CHECK(shown.Deliver());
    SCENARIO_CHECK(shown.Deliver());
    const Integer painted = scene.Form->PaintCount();
    // Drawing at once asks the form for a paint, then draws the frame onto
    // the canvas and shows it: the form does not paint it a second time.
    scene.Viewport->RenderManual();
    SCENARIO_CHECK(!shown.Window->PaintRequested());
    SCENARIO_CHECK(shown.Deliver());
    SCENARIO_CHECK(scene.Form->PaintCount() == painted);
    SCENARIO_CHECK(shown.CentreIsRed());
    // A change without a frame drawn at once still paints the form.
    scene.Viewport->BeginUpdate();
    scene.Viewport->EndUpdate();
    SCENARIO_CHECK(shown.Deliver());
    SCENARIO_CHECK(scene.Form->PaintCount() == painted + 1);
    return "";
  });
}

// A frame drawn at once reaches the window in one put of its pixels, the
// finished picture; 2D drawing pending before it is shown first.
TEST(ViewportGLTest, AFrameDrawnAtOnceIsPutOnTheWindowOnce) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    TLitScene scene(64, 48, true);
    TShownWindow shown(scene.Form);
    TWindowHandle* window = shown.Window;
    SCENARIO_CHECK(window != nullptr);
    SCENARIO_CHECK(shown.Deliver());
    Integer puts = window->PutCount();
    scene.Viewport->RenderManual();
    if (window->PutCount() != puts + 1) return std::to_string(window->PutCount() - puts) + " puts for one frame";
    SCENARIO_CHECK(shown.Read());
    SCENARIO_CHECK(shown.CentreIsRed());
    // Drawing pending on the canvas is shown before the frame is drawn.
    TCanvas* canvas = scene.Form->Canvas();
    SCENARIO_CHECK(canvas->BeginScene());
    canvas->Clear(claWhite);
    puts = window->PutCount();
    scene.Viewport->RenderManual();
    SCENARIO_CHECK(window->PutCount() == puts + 1);
    canvas->EndScene();
    SCENARIO_CHECK(window->PutCount() == puts + 2);
    return "";
  });
}

// While the fixed frame rate's timer runs, each tick draws the whole
// viewport and shows it: the scene's changes ask the form for no paint of
// their own (it would show the last frame once more). Without the timer
// they ask again, and so does the viewport leaving the form.
TEST(ViewportGLTest, WhileTheFrameTimerRunsTheScenesChangesAskTheFormForNoPaint) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    TLitScene scene(64, 48, true);
    TShownWindow shown(scene.Form);
    TWindowHandle* window = shown.Window;
    SCENARIO_CHECK(window != nullptr);
    const auto changes = [&](bool AAskForPaint) -> std::string {
      const std::pair<const char*, std::function<void()>> cases[] = {
          {"an update of the viewport", [&] { scene.Viewport->BeginUpdate(); scene.Viewport->EndUpdate(); }},
          {"a control moved", [&] { scene.Cube->Position()->SetX(scene.Cube->Position()->X() + 0.01f); }},
          {"the viewport invalidated", [&] { scene.Viewport->Invalidate(); }},
      };
      for (const auto& [name, change] : cases) {
        SCENARIO_CHECK(shown.Deliver());
        SCENARIO_CHECK(!window->PaintRequested());
        change();
        if (window->PaintRequested() != AAskForPaint)
          return std::string(name) + (AAskForPaint ? " asked for no paint" : " asked for a paint");
      }
      return "";
    };
    scene.Viewport->SetUseFixedFrameRate(true);
    // The first ticks have drawn and shown frames.
    for (int i = 0; i < 20 && scene.Viewport->FPS() == 0; ++i) {
      SCENARIO_CHECK(shown.Deliver());
      TThread::Sleep(100);
    }
    SCENARIO_CHECK(scene.Viewport->FPS() > 0);
    std::string fault = changes(false);
    if (!fault.empty()) return "with the timer: " + fault;
    SCENARIO_CHECK(shown.Deliver());
    scene.Viewport->SetVisible(false);
    SCENARIO_CHECK(window->PaintRequested());
    scene.Viewport->SetVisible(true);
    scene.Viewport->SetUseFixedFrameRate(false);
    fault = changes(true);
    if (!fault.empty()) return "without the timer: " + fault;
    return "";
  });
}

TEST(ViewportGLTest, ResizeRebuildsTargetsOnlyForANewSizeOrScale) {
  TLitScene scene(40, 30);
  TRenderer* renderer = scene.Viewport->MainPassRenderer();
  TContext3D* context = renderer->SharedContext();
  renderer->Resize(TPoint{40, 30}, 1);
  EXPECT_EQ(context, renderer->SharedContext());
  renderer->Resize(TPoint{20, 30}, 1);
  EXPECT_NE(nullptr, renderer->SharedContext());
  EXPECT_EQ(20, renderer->SharedContext()->Width());
  EXPECT_EQ(20, renderer->CompositeTexture()->Width());
  // A renderer of an owner without a rendering area waits for its size.
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TObjectPtr<TRenderer> plain(TLegacyRenderer::Create("plain", owner.get(), TRendererFlags{},
                                                      TOnRendererCreateCompositeTexture{}));
  EXPECT_EQ((TPoint{64, 64}), plain->Size());
  EXPECT_EQ(1.0f, plain->Scale());
  EXPECT_EQ(nullptr, plain->SharedContext());
  EXPECT_FALSE(plain->BeginOpaqueRendering());
  plain->Resize(TPoint{8, 8}, 1);
  EXPECT_NE(nullptr, plain->SharedContext());
}

// The frame bitmap is the final image (FXAA's, not the composite texture)
// with its rows turned over, byte for byte: read straight into the bitmap
// by the driver, it is what reading the texture and turning it by hand
// gives.
TEST(ViewportGLTest, TheFrameBitmapIsTheFinalImageTurnedOver) {
  TLitScene scene(40, 30);
  scene.Cube->RotationAngle()->SetPoint({20, 35, 0});
  scene.Viewport->SetFXAA(1);
  scene.Viewport->RenderManual();
  TRenderer* renderer = scene.Viewport->MainPassRenderer();
  auto* final = dynamic_cast<TKorvaneTexture*>(renderer->GetFinalImage());
  ASSERT_NE(nullptr, final);
  ASSERT_NE(renderer->CompositeTexture()->KorvaneTexture(), final) << "read through the final texture";
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(final->RequestTextureData(bytes, size, 0));
  ASSERT_EQ(40 * 30 * 4, size);
  TBitmap* bitmap = scene.Viewport->FrameBitmap();
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  int differing = 0, coloured = 0;
  for (Integer y = 0; y < 30; ++y) {
    const Byte* row = static_cast<const Byte*>(data.GetScanline(y));
    const Byte* texels = bytes.data() + static_cast<size_t>(29 - y) * 40 * 4;
    differing += std::memcmp(row, texels, 40 * 4) != 0;
    for (Integer x = 0; x < 40; ++x) coloured += data.GetPixel(x, y) != data.GetPixel(0, 0);
  }
  bitmap->Unmap(data);
  EXPECT_EQ(0, differing);
  EXPECT_GT(coloured, 40 * 30 / 10) << "the cube shows";
}

TEST(ViewportGLTest, IllegalResizeKeepsTheTargets) {
  TLitScene scene(40, 30);
  TKorvaneViewport* vp = scene.Viewport;
  TContext3D* context = vp->Context();
  TBitmap* bitmap = vp->FrameBitmap();
  TLogCapture log;
  vp->SetAlign(TAlignLayout::None);
  vp->SetWidth(0.4f);
  EXPECT_EQ(std::vector<std::string>{"ERROR: Illegal viewport resize(0, 30)"}, log.Lines());
  EXPECT_EQ(context, vp->Context());
  EXPECT_EQ(bitmap, vp->FrameBitmap());
}

// A form whose scene has 1.5 pixels a unit.
class THiDpiForm : public TForm {
 public:
  explicit THiDpiForm(TComponent* AOwner) : TForm(AOwner) {}
  Single GetSceneScale() override { return 1.5f; }
};

TEST(ViewportGLTest, HighResRendersAtTheScenesScale) {
  TObjectPtr<THiDpiForm> form(TCustomForm::CreateNew<THiDpiForm>(nullptr));
  TKorvaneViewport* vp = TKorvaneViewport::Create(form.get());
  vp->SetAlign(TAlignLayout::None);
  vp->SetSize(100, 100);
  vp->SetRendererType(TRendererType::LegacyRenderer);
  EXPECT_EQ(100, vp->Context()->Width());
  vp->SetHighRes(true);
  EXPECT_EQ(1.5f, vp->ViewportScale());
  EXPECT_EQ(150, vp->Context()->Width());
  EXPECT_EQ(150, vp->FrameBitmap()->Width());
  EXPECT_EQ(1.5f, vp->FrameBitmap()->BitmapScale());
}

TEST(ViewportGLTest, MeasuredFrameRateFollowsTheRenderTime) {
  auto clock = std::make_shared<TManualClock>(1000000000);
  SetClock(clock);
  {
    TLitScene scene(16, 16);
    // Every frame takes 20 ms of the clock.
    scene.Cube->OnRender = TRenderEvent([clock](TObject*, TContext3D*) { clock->Advance(20000000); });
    TKorvaneViewport* vp = scene.Viewport;
    EXPECT_EQ(0.0, vp->FPS());
    vp->RenderManual();
    vp->RenderManual();
    EXPECT_EQ(0.0, vp->FPS());  // 0.04 s gathered
    vp->RenderManual();
    EXPECT_NEAR(50.0, vp->FPS(), 1e-6);
  }
  SetClock(nullptr);
}

TEST(ViewportGLTest, AFailingFrameIsLoggedAndTheNextOneRenders) {
  TLitScene scene(16, 16);
  int calls = 0;
  scene.Cube->OnRender = TRenderEvent([&calls](TObject*, TContext3D*) {
    if (++calls == 1) throw Exception("broken mesh");
  });
  TLogCapture log;
  scene.Viewport->DoFixedIntervalTimer(nullptr);
  EXPECT_FALSE(scene.Viewport->Drawing());
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(std::string::npos, log.Lines().back().find("broken mesh"));
  // Without the fixed frame rate the tick's repaint renders once more.
  const int afterFirst = calls;
  scene.Viewport->DoFixedIntervalTimer(nullptr);
  EXPECT_GT(calls, afterFirst);
  EXPECT_GT(Red(ScreenshotPixel(scene.Viewport, 8, 8)), 200);
}

TEST(ViewportGLTest, ATickDuringAFrameRendersNothing) {
  TLitScene scene(16, 16);
  int calls = 0;
  scene.Cube->OnRender = TRenderEvent([&](TObject*, TContext3D*) {
    ++calls;
    scene.Viewport->DoFixedIntervalTimer(nullptr);
  });
  scene.Viewport->RenderManual();
  EXPECT_EQ(1, calls);
}

TEST(ViewportGLTest, LockedRenderingDrawsTheLastFrame) {
  TLitScene scene(16, 16);
  scene.Viewport->RenderManual();
  scene.Viewport->SetColor(0xFF00FF00);
  scene.Viewport->LockRendering = true;
  scene.Viewport->RenderManual();
  EXPECT_EQ(0xFF000000u, ScreenshotPixel(scene.Viewport, 0, 0));
}

// A frame buffer name made while a real GL error (GL_INVALID_ENUM) is left
// behind: the failure of the buffers a context makes at their first use.
// Counted from when it is installed, the call that fails is FailingGenCall.
PFNGLGENFRAMEBUFFERSPROC GRealGenFramebuffers = nullptr;
int GGenCalls = 0;
int GFailingGenCall = 0;
void FailingGenFramebuffers(GLsizei ACount, GLuint* ANames) {
  GRealGenFramebuffers(ACount, ANames);
  if (++GGenCalls == GFailingGenCall) glEnable(0xFFFF);
}

// The main context makes its default frame buffer, then its translucent one
// at the first frame; the translucent one fails. That frame raises the
// failure, and the next one makes the buffers again and attaches to them
// what the renderer attaches (its G-buffer targets, and the default
// buffer's depth to the translucent one) before drawing: an opaque and a
// translucent cube are drawn without a failure.
TEST(ViewportGLTest, BuffersFailingAtTheFirstFrameAreMadeAndAttachedByTheNext) {
  TLitScene scene(16, 16);
  TKorvaneViewport* vp = scene.Viewport;
  scene.AddCube({0, 0, -1}, 1)->SetOpaque(false);
  auto* context = dynamic_cast<TKorvaneContext*>(vp->MainPassRenderer()->SharedContext());
  ASSERT_NE(nullptr, context);
  ASSERT_TRUE(context->BuffersPending());
  GRealGenFramebuffers = Platform::GL.glGenFramebuffers;
  GGenCalls = 0;
  GFailingGenCall = 2;
  Platform::GL.glGenFramebuffers = &FailingGenFramebuffers;
  std::string message;
  try {
    vp->RenderManual();
  } catch (const EContext3DException& E) {
    message = E.Message();
  }
  Platform::GL.glGenFramebuffers = GRealGenFramebuffers;
  EXPECT_EQ("error: cannot create render buffers TContextOpenGLWindows", message);
  EXPECT_FALSE(vp->Drawing());
  TLogCapture log;
  EXPECT_NO_THROW(vp->RenderManual());
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());
  EXPECT_GT(Red(ScreenshotPixel(vp, 8, 8)), 200);
  EXPECT_EQ(0xFF000000u, ScreenshotPixel(vp, 0, 0));
  ASSERT_NE(nullptr, context->DefaultFrameBuf());
  ASSERT_NE(nullptr, context->TranslucentBuf());
  EXPECT_NE(0u, context->DefaultFrameBuf()->DepthBuf());
  const auto getAttachment = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
      Platform::GLGetProcAddress("glGetFramebufferAttachmentParameteriv"));
  ASSERT_NE(nullptr, getAttachment);
  GLint depth = 0;
  context->TranslucentBuf()->Bind(context);
  getAttachment(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
  context->TranslucentBuf()->Unbind(context);
  EXPECT_EQ(static_cast<GLint>(context->DefaultFrameBuf()->DepthBuf()), depth);
}

// A program's viewport: made in code on a form, which parents it (aligned
// to the client area by its construction), no renderer chosen, the form
// shown. The first paint takes the resize step its construction skipped:
// the renderer is made, the frame timer started, and frames are drawn.
TEST(ViewportGLTest, AViewportMadeInCodeMakesItsRendererAndDrawsTheScene) {
  for (const bool fixedRate : {false, true}) {
    SCOPED_TRACE(fixedRate ? "frames from the frame timer" : "frames on demand");
    TLitScene scene(40, 30, false, std::nullopt);
    TKorvaneViewport* vp = scene.Viewport;
    EXPECT_EQ(scene.Form, vp->Parent());
    EXPECT_EQ(TAlignLayout::Client, vp->Align());
    vp->SetUseFixedFrameRate(fixedRate);
    scene.Form->Show();
    TLogCapture log;
    // A paint; with the fixed frame rate it starts the frame timer, whose
    // tick draws the frame.
    vp->RenderManual();
    if (fixedRate) {
      EXPECT_TRUE(vp->FrameTimer()->Active());
      vp->DoFixedIntervalTimer(nullptr);
    }
    ASSERT_NE(nullptr, dynamic_cast<TForwardRenderer*>(vp->MainPassRenderer()));
    EXPECT_EQ((TPoint{40, 30}), vp->MainPassRenderer()->Size());
    ASSERT_NE(nullptr, vp->FrameBitmap());
    EXPECT_EQ(40, vp->FrameBitmap()->Width());
    EXPECT_GT(Red(PixelOf(vp->FrameBitmap(), 20, 15)), 200);
    EXPECT_EQ(0xFF000000u, PixelOf(vp->FrameBitmap(), 1, 1));
    for (const std::string& line : log.Lines()) EXPECT_EQ(std::string::npos, line.find("frame")) << line;
  }
}

// A viewport too small for a renderer paints nothing and tells the user,
// once; grown, it draws, and a later failure to draw is told again.
TEST(ViewportGLTest, AViewportThatCannotDrawSaysSoOnce) {
  TLitScene scene(40, 30, false, std::nullopt);
  TKorvaneViewport* vp = scene.Viewport;
  vp->SetAlign(TAlignLayout::None);
  vp->SetSize(40, 0);
  TLogCapture log;
  vp->RenderManual();
  vp->RenderManual();
  EXPECT_EQ(nullptr, vp->MainPassRenderer());
  const std::string tooSmall = "viewport TKorvaneViewport draws no frame: it has no renderer: its size is 40 x 0 pixels";
  EXPECT_EQ(std::vector<std::string>{tooSmall}, log.Lines());
  log.Clear();
  vp->SetHeight(30);
  vp->RenderManual();
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());
  EXPECT_GT(Red(PixelOf(vp->FrameBitmap(), 20, 15)), 200);
  vp->RenderFrame();  // outside a scene of the form's canvas
  vp->RenderFrame();
  EXPECT_EQ(std::vector<std::string>{"viewport TKorvaneViewport draws no frame: no scene of its form's canvas is open "
                                     "(RenderManual opens one)"},
            log.Lines());
}

// ---- picking ----

TEST(ViewportGLTest, ObjectAtPointTakesTheNearerObject) {
  TLitScene scene(64, 48);
  TKorvaneMesh* front = scene.AddCube({0, 0, -1}, 0.5f);
  TKorvaneViewport* vp = scene.Viewport;
  vp->RenderManual();
  EXPECT_EQ(front, vp->ObjectAtPoint3D({32, 24}));
  EXPECT_EQ(vp, vp->ObjectAtPoint({32, 24}));
  EXPECT_EQ(nullptr, vp->ObjectAtPoint3D({1, 1}));
  // A screen-projected control under the point wins over nearer ones.
  TKorvaneMesh* overlay = scene.AddCube({32, 24, 0}, 10);
  overlay->SetProjection(TProjection::Screen);
  EXPECT_EQ(overlay, vp->ObjectAtPoint3D({32, 24}));
  // At run time an invisible child answers neither search.
  overlay->SetVisible(false);
  EXPECT_EQ(front, vp->ObjectAtPoint3D({32, 24}));
  EXPECT_EQ(front, vp->FindTarget3D({32, 24}));
  EXPECT_FALSE(overlay->PickableAtDesign());
  // At design time it can still be picked; the drop target search ignores
  // it.
  scene.Form->SetDesigning(true);
  EXPECT_TRUE(overlay->PickableAtDesign());
  EXPECT_NE(overlay, vp->FindTarget3D({32, 24}));
  scene.Form->SetDesigning(false);
}

TEST(ViewportGLTest, RayCastPicksTheFirstListenerOfTheList) {
  TLitScene scene(64, 48);
  TKorvaneViewport* vp = scene.Viewport;
  TKorvaneMesh* second = scene.AddCube({0, 0, -1}, 0.5f);
  vp->RenderManual();
  // Without mouse handlers nothing is picked, even under the point.
  EXPECT_EQ(nullptr, vp->RayCastIntersect({32, 24}));
  int moves = 0;
  auto listen = TMouseMoveEvent3D([&moves](TObject*, TShiftState, Single, Single, const TVector3D&,
                                           const TVector3D&) { ++moves; });
  scene.Cube->OnMouseMove = listen;
  second->OnMouseMove = listen;
  EXPECT_EQ(scene.Cube, vp->RayCastIntersect({32, 24}));
  EXPECT_EQ(1, moves);
  // Outside the last frustum nothing is picked.
  scene.Cube->Position()->SetPoint({0, 0, -500});
  second->Position()->SetPoint({0, 0, -500});
  EXPECT_EQ(nullptr, vp->RayCastIntersect({32, 24}));
}

TEST(ViewportGLTest, ScreenAndWorldConvertThroughTheCamera) {
  TLitScene scene(64, 48);
  TKorvaneViewport* vp = scene.Viewport;
  vp->RenderManual();
  const TPointF centre = vp->WorldToScreen({0, 0, 0});
  EXPECT_NEAR(32, centre.X, 0.5);
  EXPECT_NEAR(24, centre.Y, 0.5);
  // The screen centre lies on the camera's axis (the camera looks along z
  // at the origin).
  const TPoint3D onAxis = vp->ScreenToWorld({32, 24});
  EXPECT_NEAR(0, onAxis.X, 1e-3);
  EXPECT_NEAR(0, onAxis.Y, 1e-3);
  // A point right of the origin shows right of the centre, and back.
  const TPointF right = vp->WorldToScreen({1, 0, 0});
  EXPECT_NEAR(24, right.Y, 0.5);
  EXPECT_GT(std::abs(right.X - 32), 2);
  // Without an assigned camera the current one (the same) serves.
  vp->SetCamera(nullptr);
  const TPointF again = vp->WorldToScreen({0, 0, 0});
  EXPECT_NEAR(32, again.X, 0.5);
  EXPECT_NEAR(24, again.Y, 0.5);
  const TPoint3D back = vp->ScreenToWorld({32, 24});
  EXPECT_NEAR(onAxis.X, back.X, 1e-4);
  EXPECT_NEAR(onAxis.Y, back.Y, 1e-4);
  EXPECT_NEAR(onAxis.Z, back.Z, 1e-4);
}

TEST(ViewportGLTest, PicksTakeFormPointsWhereverTheViewportSits) {
  TLitScene scene(200, 150);
  TKorvaneViewport* vp = scene.Viewport;
  vp->SetAlign(TAlignLayout::None);
  vp->SetBounds(100, 50, 64, 48);
  vp->RenderManual();
  scene.Cube->OnMouseMove = TMouseMoveEvent3D(
      [](TObject*, TShiftState, Single, Single, const TVector3D&, const TVector3D&) {});
  // The viewport's centre is the form point (132, 74).
  EXPECT_EQ(scene.Cube, vp->ObjectAtPoint3D({132, 74}));
  EXPECT_EQ(scene.Cube, vp->RayCastIntersect({132, 74}));
  // (32, 24) is left of and above the viewport.
  EXPECT_EQ(nullptr, vp->ObjectAtPoint3D({32, 24}));
  EXPECT_EQ(nullptr, vp->RayCastIntersect({32, 24}));
}

TEST(ViewportGLTest, NestedControlsLeavingTheSceneLeaveTheRenderingList) {
  TLitScene scene(64, 48);
  TKorvaneViewport* vp = scene.Viewport;
  auto contains = [vp](TControl3D* AControl) {
    const std::vector<TControl3D*>& list = vp->RenderingList();
    return std::find(list.begin(), list.end(), AControl) != list.end();
  };
  TDummy* group = TDummy::Create(scene.Form);
  group->SetParent(vp);
  TDummy* inner = TDummy::Create(scene.Form);
  inner->SetParent(group);
  TKorvaneMesh* freed = scene.AddCube({0, 0, -1}, 0.5f, inner);
  TKorvaneMesh* moved = scene.AddCube({0, 0, -1}, 0.5f, inner);
  TKorvaneMesh* deep = scene.AddCube({0, 0, -1}, 0.5f, inner);
  for (TKorvaneMesh* m : {freed, moved, deep})
    m->OnMouseMove = TMouseMoveEvent3D([](TObject*, TShiftState, Single, Single, const TVector3D&,
                                          const TVector3D&) {});
  vp->RenderManual();
  ASSERT_TRUE(contains(freed) && contains(moved) && contains(deep) && contains(inner));

  // Freed two levels down, between frames.
  freed->Free();
  EXPECT_FALSE(contains(freed));
  // Taken out of the scene by its parent.
  moved->SetParent(nullptr);
  EXPECT_FALSE(contains(moved));
  EXPECT_TRUE(contains(deep));
  // Its parent removed from the group: the whole subtree leaves.
  inner->SetParent(nullptr);
  EXPECT_FALSE(contains(inner));
  EXPECT_FALSE(contains(deep));
  // The pick walks only what is left (freed entries fail under ASan).
  EXPECT_EQ(nullptr, vp->RayCastIntersect({32, 24}));
  moved->Free();
  inner->Free();
  vp->RenderManual();
  EXPECT_FALSE(contains(deep));
}

// Controls that note when they draw.
std::vector<std::string> GDrawOrder;
class TNotedSkyBox : public TKorvaneSkyBox {
  KORVANE_CLASS(TNotedSkyBox, TKorvaneSkyBox)
 public:
  explicit TNotedSkyBox(TComponent* AOwner) : TKorvaneSkyBox(AOwner) {}
  void Render() override {
    GDrawOrder.push_back("sky");
    inherited::Render();
  }
};
KORVANE_IMPLEMENT_CLASS(TNotedSkyBox, "ViewportGLTest")
class TNotedMesh : public TKorvaneMesh {
  KORVANE_CLASS(TNotedMesh, TKorvaneMesh)
 public:
  explicit TNotedMesh(TComponent* AOwner) : TKorvaneMesh(AOwner) {}
  void Render() override {
    GDrawOrder.push_back("cube");
    inherited::Render();
  }
};
KORVANE_IMPLEMENT_CLASS(TNotedMesh, "ViewportGLTest")

// A sky box is drawn after the other opaque controls (its pixels behind
// them then fail the depth test unshaded) when it draws nothing but itself:
// with the mesh's own OnRender handler too, not with normal lines or a
// handler of the user's, nor without the work skipping; the picture is the
// same either way.
TEST(ViewportGLTest, ASkyBoxDrawingOnlyItselfIsDrawnAfterTheOtherOpaqueControls) {
  TLitScene scene(64, 48);
  scene.Cube->SetVisible(false);
  auto* cube = TNotedMesh::Create(scene.Form);
  cube->SetParent(scene.Viewport);
  cube->LoadFromDefinition(CubeDef(2));
  cube->SetMaterialSource(scene.Material);
  cube->SetOpaque(true);
  auto* sky = TNotedSkyBox::Create(scene.Form);
  sky->SetParent(scene.Viewport);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  // Subdivided faces: not a sky that starts the targets at its colour
  // (which draws first, into the depth alone).
  sky->SetSubdivisionsWidth(2);
  TObjectPtr<TBitmap> deferred;
  struct TCase {
    const char* Name;
    bool Normals, UserHandler, Skipping;
    const char* First;
  } cases[] = {
      {"own handler", false, false, true, "cube"},
      {"normal lines", true, false, true, "sky"},
      {"user handler", false, true, true, "sky"},
      {"no work skipping", false, false, false, "sky"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRenderEvent own = sky->OnRender;
    sky->ShowNormals = c.Normals;
    if (c.UserHandler) sky->OnRender = TRenderEvent([](TObject*, TContext3D*) {});
    PassWorkSkipping = c.Skipping;
    GDrawOrder.clear();
    scene.Viewport->RenderManual();
    PassWorkSkipping = true;
    sky->OnRender = own;
    sky->ShowNormals = false;
    ASSERT_EQ(2u, GDrawOrder.size());
    EXPECT_EQ(c.First, GDrawOrder[0]);
    if (!c.Normals && !c.UserHandler) {
      TObjectPtr<TBitmap> shot(scene.Viewport->MakeScreenshot());
      if (!deferred) {
        deferred.reset(shot.release());
        EXPECT_NE(PixelOf(deferred.get(), 32, 24), PixelOf(deferred.get(), 1, 1)) << "the cube shows";
      } else {
        for (Integer y = 0; y < 48; ++y)
          for (Integer x = 0; x < 64; ++x) ASSERT_EQ(PixelOf(deferred.get(), x, y), PixelOf(shot.get(), x, y));
      }
    }
  }
}

// A control drawn without writing depth (an overlay) in front of an opaque
// sky: the work skipping leaves the picture as it is, whether the sky is
// shaded or starts the targets at its colour.
TEST(ViewportGLTest, AControlWritingNoDepthStaysInFrontOfTheSkyWithWorkSkipping) {
  TLitScene scene(64, 48);
  scene.Cube->SetZWrite(false);
  auto* sky = TKorvaneSkyBox::Create(scene.Form);
  sky->SetParent(scene.Viewport);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  sky->SetDiffuse(0xFF336699);
  struct TCase {
    const char* Name;
    Integer Subdivisions;
  } cases[] = {{"a shaded sky", 2}, {"a sky starting the targets", 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sky->SetSubdivisionsWidth(c.Subdivisions);
    PassWorkSkipping = false;
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> whole(scene.Viewport->MakeScreenshot());
    PassWorkSkipping = true;
    std::vector<TObjectPtr<TBitmap>> frames;
    for (int frame = 0; frame < 2; ++frame) {
      scene.Viewport->RenderManual();
      frames.emplace_back(scene.Viewport->MakeScreenshot());
    }
    EXPECT_EQ(TAlphaColor{0xFF336699}, PixelOf(whole.get(), 1, 1));
    EXPECT_NE(PixelOf(whole.get(), 1, 1), PixelOf(whole.get(), 32, 24)) << "the cube shows";
    for (const TObjectPtr<TBitmap>& frame : frames) {
      int differing = 0;
      for (Integer y = 0; y < 48; ++y)
        for (Integer x = 0; x < 64; ++x) differing += PixelOf(whole.get(), x, y) != PixelOf(frame.get(), x, y);
      EXPECT_EQ(0, differing);
    }
  }
}

// A sky box that gives every pixel one colour (blank, its fog off or
// complete before its faces, seen from inside, all of it within the far
// plane, one quad a face) is not shaded: the targets start at its colour
// and it draws first into the depth alone. Each case changes one setting
// between two frames: the picture is the one of the full work, pixel for
// pixel, and the targets start at the sky's colour only where the sky is
// one colour over the whole picture.
TEST(ViewportGLTest, ASkyOfOneColourOverTheWholePictureStartsTheTargetsInsteadOfBeingShaded) {
  TLitScene scene(64, 48);
  scene.Viewport->SetColor(0xFF204060);
  auto* sky = TKorvaneSkyBox::Create(scene.Form);
  sky->SetParent(scene.Viewport);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  sky->SetDiffuse(0xFF336699);
  auto* renderer = scene.Viewport->MainPassRenderer();
  ASSERT_NE(nullptr, renderer);
  struct TCase {
    const char* Name;
    std::function<void()> Change, Undo;
    bool Filled;
  } cases[] = {
      {"fog off", [] {}, [] {}, true},
      {"linear fog complete before the faces",
       [&] {
         scene.Viewport->SetFog(true);
         scene.Viewport->SetFogMode(2);
         scene.Viewport->SetFogStart(1);
         scene.Viewport->SetFogEnd(20);
         scene.Viewport->SetFogColor(0xFF00008B);
       },
       [&] { scene.Viewport->SetFog(false); }, true},
      {"the box two-sided, not mirrored",
       [&] {
         sky->Scale()->SetPoint({1, 1, 1});
         sky->MeshDef()->SetFaceOrientation(TFaceOrientation::TwoFace);
       },
       [&] {
         sky->Scale()->SetPoint({1, -1, 1});
         sky->MeshDef()->SetFaceOrientation(TFaceOrientation::FrontFace);
       },
       true},
      {"linear fog ending beyond the nearest face",
       [&] {
         scene.Viewport->SetFog(true);
         scene.Viewport->SetFogMode(2);
         scene.Viewport->SetFogStart(1);
         scene.Viewport->SetFogEnd(400);
       },
       [&] { scene.Viewport->SetFog(false); }, false},
      {"exponential fog",
       [&] {
         scene.Viewport->SetFog(true);
         scene.Viewport->SetFogMode(4);
         scene.Viewport->SetFogDensity(0.5f);
       },
       [&] {
         scene.Viewport->SetFog(false);
         scene.Viewport->SetFogMode(2);
       },
       false},
      {"a procedural sky", [&] { sky->SetMode(TKorvaneSkyBoxMode::ProceduralSkyBox); },
       [&] { sky->SetMode(TKorvaneSkyBoxMode::Blank); }, false},
      {"the box not mirrored: its inside culled", [&] { sky->Scale()->SetPoint({1, 1, 1}); },
       [&] { sky->Scale()->SetPoint({1, -1, 1}); }, false},
      {"the camera outside the box", [&] { scene.Camera->Position()->SetPoint({0, 0, -400}); },
       [&] { scene.Camera->Position()->SetPoint({0, 0, -5}); }, false},
      {"corners beyond the far plane",
       [&] {
         sky->SetWidth(30000);
         sky->SetHeight(30000);
         sky->SetDepth(30000);
       },
       [&] {
         sky->SetWidth(500);
         sky->SetHeight(500);
         sky->SetDepth(500);
       },
       false},
      {"subdivided faces", [&] { sky->SetSubdivisionsWidth(2); }, [&] { sky->SetSubdivisionsWidth(1); }, false},
      {"a colour between 8-bit steps",
       [&] { sky->SkyMaterialSource()->SetDiffuse({0.2f, 0.4f + 0.5f / 255, 0.6f, 1}); },
       [&] { sky->SetDiffuse(0xFF336699); }, false},
      {"a second sky box",
       [&] {
         auto* other = TKorvaneSkyBox::Create(scene.Form);
         other->SetName("OtherSky");
         other->SetParent(scene.Viewport);
         other->SetMode(TKorvaneSkyBoxMode::Blank);
       },
       [&] { scene.Form->FindComponent("OtherSky")->Free(); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    PassWorkSkipping = false;
    // A frame first: the first after a setting changed makes what it needs
    // (a pass switched on).
    scene.Viewport->RenderManual();
    scene.Viewport->RenderManual();
    EXPECT_FALSE(renderer->BackgroundFilled());
    TObjectPtr<TBitmap> whole(scene.Viewport->MakeScreenshot());
    PassWorkSkipping = true;
    scene.Viewport->RenderManual();
    const bool filled = renderer->BackgroundFilled();
    TObjectPtr<TBitmap> skipping(scene.Viewport->MakeScreenshot());
    c.Undo();
    EXPECT_EQ(c.Filled, filled);
    int differing = 0;
    for (Integer y = 0; y < 48; ++y)
      for (Integer x = 0; x < 64; ++x) differing += PixelOf(whole.get(), x, y) != PixelOf(skipping.get(), x, y);
    EXPECT_EQ(0, differing);
  }
  // The sky's own colour where nothing else is, the cube in front of it.
  scene.Viewport->RenderManual();
  EXPECT_TRUE(renderer->BackgroundFilled());
  TObjectPtr<TBitmap> shot(scene.Viewport->MakeScreenshot());
  EXPECT_EQ(TAlphaColor{0xFF336699}, PixelOf(shot.get(), 1, 1));
  EXPECT_NE(PixelOf(shot.get(), 32, 24), PixelOf(shot.get(), 1, 1));
}

// ---- input ----

TEST(ViewportGLTest, MouseReachesThe3DControlUnderThePoint) {
  TLitScene scene(64, 48);
  scene.Viewport->RenderManual();
  int downs = 0, ups = 0;
  scene.Cube->OnMouseDown = TMouseEvent3D([&downs](TObject*, TMouseButton, TShiftState, Single, Single,
                                                   const TVector3D&, const TVector3D&) { ++downs; });
  scene.Cube->OnMouseUp = TMouseEvent3D([&ups](TObject*, TMouseButton, TShiftState, Single, Single,
                                               const TVector3D&, const TVector3D&) { ++ups; });
  EXPECT_EQ(scene.Viewport, scene.Form->ObjectAtPoint({32, 24}));
  EXPECT_EQ(scene.Cube, scene.Viewport->ObjectAtPoint3D({32, 24}, false));
  scene.Form->MouseDown(TMouseButton::mbLeft, {}, 32, 24);
  scene.Form->MouseUp(TMouseButton::mbLeft, {}, 32, 24);
  EXPECT_EQ(1, downs);
  EXPECT_EQ(1, ups);
  scene.Form->MouseDown(TMouseButton::mbLeft, {}, 1, 1);
  EXPECT_EQ(1, downs);
}

// A handler of the viewport's own mouse events may free the viewport or the
// form it sits on: the viewport then picks nothing in its freed scene.
// A frame drawn on the frame timer's tick: a control's OnRender that frees
// the viewport or its form ends the frame there (the viewport's timer, freed
// inside its own tick, goes once the tick has returned).
TEST(ViewportGLTest, AFrameTimerTickWhoseHandlerFreesTheViewportOrItsFormEndsThere) {
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const bool freeForm : {false, true}) {
      SCOPED_TRACE(std::string(freeForm ? "free the form, " : "free the viewport, ") + HandlerKindName(kind));
      TLitScene scene(64, 48);
      TKorvaneViewport* viewport = scene.Viewport;
      const TLifeWatch life = viewport->Life();
      THandlerHost<TRenderEvent> render;
      scene.Cube->OnRender = render.Event(kind);
      render.Arm([&] {
        if (freeForm)
          std::exchange(scene.Form, nullptr)->Free();
        else
          viewport->Free();
      });
      viewport->SetUseFixedFrameRate(true);
      for (int i = 0; i < 500 && !render.Ran(); ++i) CheckSynchronize(10);
      EXPECT_TRUE(render.Ran());
      EXPECT_FALSE(life.Alive());
      CheckSynchronize(10);
      if (!scene.Form) scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
    }
  }
}

TEST(ViewportGLTest, AMouseHandlerMayFreeTheViewportOrItsForm) {
  const char* events[] = {"OnMouseDown", "OnMouseUp", "OnMouseMove", "OnMouseWheel"};
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const bool freeForm : {false, true}) {
      for (int event = 0; event < 4; ++event) {
        SCOPED_TRACE(std::string(events[event]) + (freeForm ? ": free the form, " : ": free the viewport, ") +
                     HandlerKindName(kind));
        TLitScene scene(64, 48);
        scene.Viewport->RenderManual();
        TKorvaneViewport* viewport = scene.Viewport;
        const TLifeWatch life = viewport->Life();
        const auto action = [&] {
          if (freeForm)
            std::exchange(scene.Form, nullptr)->Free();
          else
            viewport->Free();
        };
        THandlerHost<TMouseEvent> button;
        THandlerHost<TMouseMoveEvent> move;
        THandlerHost<Korvane::Platform::TMouseWheelEvent> wheel;
        bool ran = false;
        switch (event) {
          case 0:
            viewport->OnMouseDown = button.Event(kind);
            button.Arm(action);
            viewport->MouseDown(TMouseButton::mbLeft, {}, 32, 24);
            ran = button.Ran();
            break;
          case 1:
            viewport->MouseDown(TMouseButton::mbLeft, {}, 32, 24);
            viewport->OnMouseUp = button.Event(kind);
            button.Arm(action);
            viewport->MouseUp(TMouseButton::mbLeft, {}, 32, 24);
            ran = button.Ran();
            break;
          case 2:
            viewport->OnMouseMove = move.Event(kind);
            move.Arm(action);
            viewport->MouseMove({}, 32, 24);
            ran = move.Ran();
            break;
          default: {
            viewport->MouseDown(TMouseButton::mbLeft, {}, 32, 24);  // the cube becomes the wheel's target
            viewport->OnMouseWheel = wheel.Event(kind);
            wheel.Arm(action);
            bool handled = false;
            viewport->MouseWheel({}, 120, handled);
            ran = wheel.Ran();
          }
        }
        EXPECT_TRUE(ran);
        EXPECT_FALSE(life.Alive());
        if (!scene.Form) scene.Form = TCustomForm::CreateNew<TForm>(nullptr);  // for the scene's own clean-up
      }
    }
  }
}

// The viewport's lock, seen from outside: its life shows whether whoever
// holds it keeps it past the viewport.
struct TFrameLockPeek : TKorvaneViewport {
  using TKorvaneViewport::FrameLock;
};

std::weak_ptr<std::recursive_mutex> FrameLockOf(TKorvaneViewport* AViewport) {
  return (AViewport->*&TFrameLockPeek::FrameLock)();
}

// A pick fires the picked control's OnMouseMove inside the viewport's lock:
// a handler that frees the viewport or its form leaves the lock alive until
// the pick gave it back, and nothing is picked.
TEST(ViewportGLTest, APickWhoseHandlerFreesTheViewportOrItsFormGivesBackALiveLock) {
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const bool freeForm : {false, true}) {
      SCOPED_TRACE(std::string(freeForm ? "free the form, " : "free the viewport, ") + HandlerKindName(kind));
      TLitScene scene(64, 48);
      TKorvaneViewport* viewport = scene.Viewport;
      viewport->RenderManual();
      const TLifeWatch life = viewport->Life();
      const std::weak_ptr<std::recursive_mutex> lock = FrameLockOf(viewport);
      bool lockLivedInHandler = false;
      THandlerHost<TMouseMoveEvent3D> move;
      scene.Cube->OnMouseMove = move.Event(kind);
      move.Arm([&] {
        if (freeForm)
          std::exchange(scene.Form, nullptr)->Free();
        else
          viewport->Free();
        lockLivedInHandler = !lock.expired();
      });
      EXPECT_EQ(nullptr, viewport->RayCastIntersect({32, 24}));
      EXPECT_TRUE(move.Ran());
      EXPECT_FALSE(life.Alive());
      EXPECT_TRUE(lockLivedInHandler);
      EXPECT_TRUE(lock.expired());
      if (!scene.Form) scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
    }
  }
}

}  // namespace

// ---- render passes ----

namespace {

TKorvaneContext* MainContext(TKorvaneViewport* AViewport) {
  return dynamic_cast<TKorvaneContext*>(AViewport->MainPassRenderer()->SharedContext());
}

TRenderPass* Entry(TKorvaneViewport* AViewport, const std::string& AId) {
  TRenderPass* entry = nullptr;
  TKorvaneContext* context = MainContext(AViewport);
  if (context && context->RenderPasses()) context->RenderPasses()->TryGetValue(AId, entry);
  return entry;
}

// The passes a user placed; the main renderer's own (its voxelize pass)
// are listed too.
std::vector<TKorvaneRenderPassController*> UserPasses(TKorvaneViewport* AViewport) {
  std::vector<TKorvaneRenderPassController*> passes;
  for (TKorvaneRenderPassController* pass : AViewport->RenderPasses())
    if (!pass->IsInternal()) passes.push_back(pass);
  return passes;
}

std::vector<TAlphaColor> RendererPixels(TRenderer* ARenderer) {
  TContext3D* context = ARenderer->SharedContext();
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(context->Width(), context->Height()));
  context->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, context->Width(), context->Height()));
  std::vector<TAlphaColor> pixels;
  for (Integer y = 0; y < context->Height(); ++y)
    for (Integer x = 0; x < context->Width(); ++x) pixels.push_back(PixelOf(bitmap.get(), x, y));
  return pixels;
}

}  // namespace

TEST(RenderPassControllerGLTest, EntryFollowsIdAndTheLiveRendererContext) {
  TLitScene scene(32, 32);
  TKorvaneViewport* vp = scene.Viewport;
  auto* pass = TKorvaneRenderPassController::Create(scene.Form, "A");
  pass->SetViewport(vp);
  ASSERT_EQ(std::vector<TKorvaneRenderPassController*>{pass}, UserPasses(vp));
  TRenderPass* entry = Entry(vp, "A");
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(pass->Renderer()->SharedContext(), entry->Context());
  EXPECT_EQ((TPoint{32, 32}), pass->ViewportSize());
  // A new Id drops the old and the new entry and registers again.
  pass->SetId("B");
  EXPECT_EQ(nullptr, Entry(vp, "A"));
  ASSERT_NE(nullptr, Entry(vp, "B"));
  // Every rebuilt renderer gets a fresh entry on the live context: resize,
  // a new map size, a new renderer type.
  scene.Form->SetClientSize(40, 24);
  EXPECT_EQ((TPoint{40, 24}), pass->ViewportSize());
  ASSERT_NE(nullptr, Entry(vp, "B"));
  EXPECT_EQ(pass->Renderer()->SharedContext(), Entry(vp, "B")->Context());
  pass->SetViewportSize({16, 16});
  EXPECT_EQ(pass->Renderer()->SharedContext(), Entry(vp, "B")->Context());
  pass->SetRendererType(TRendererType::LegacyRenderer);
  EXPECT_EQ(pass->Renderer()->SharedContext(), Entry(vp, "B")->Context());
  // Unlinking drops the entry and the listing.
  pass->SetViewport(nullptr);
  EXPECT_EQ(nullptr, Entry(vp, "B"));
  EXPECT_TRUE(UserPasses(vp).empty());
  pass->Free();
}

TEST(RenderPassControllerGLTest, PassDrawsIntoItsOwnTargetAndRestoresTheViewport) {
  TLitScene scene(32, 32);
  TKorvaneViewport* vp = scene.Viewport;
  auto* pass = TKorvaneRenderPassController::Create(scene.Form, "Mirror");
  pass->SetType(TRenderPassType::Post);
  pass->SetViewport(vp);
  TRenderer* during = nullptr;
  pass->OnBeginRender = TRenderPassEvent([&](TObject*, TContext3D*, Integer, TRenderPass*) {
    during = vp->CurrentRenderer();
  });
  pass->SetOverwriteColor(true);
  pass->SetBackgroundColor(0xFF00FF00);
  vp->RenderManual();
  EXPECT_EQ(pass->Renderer(), during);
  EXPECT_EQ(vp->MainPassRenderer(), vp->CurrentRenderer());
  EXPECT_EQ(vp->MainPassRenderer(), pass->PreviousRenderer());
  // The pass drew the cube over its own background; the frame is the main
  // renderer's image.
  const std::vector<TAlphaColor> own = RendererPixels(pass->Renderer());
  EXPECT_GT(Red(own[16 * 32 + 16]), 200);
  EXPECT_EQ(0xFF00FF00u, own[0]);
  EXPECT_EQ(0xFF000000u, ScreenshotPixel(vp, 0, 0));
  EXPECT_GT(Red(ScreenshotPixel(vp, 16, 16)), 200);
  // A control the pass ignores is not drawn by it, but still by the frame.
  pass->IgnoreControl(scene.Cube);
  vp->RenderManual();
  EXPECT_EQ(0xFF00FF00u, RendererPixels(pass->Renderer())[16 * 32 + 16]);
  EXPECT_GT(Red(ScreenshotPixel(vp, 16, 16)), 200);
  EXPECT_NE(nullptr, pass->GetOutputTexture());
}

TEST(RenderPassControllerGLTest, IterationsAndSkippedScenes) {
  TLitScene scene(16, 16);
  auto* pass = TKorvaneRenderPassController::Create(scene.Form, "Count");
  pass->SetViewport(scene.Viewport);
  int iterations = 0;
  pass->OnBeginRender = TRenderPassEvent([&](TObject*, TContext3D*, Integer, TRenderPass*) { ++iterations; });
  const struct {
    Integer Iterations, Expected;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {-1, 0}};
  for (const auto& c : cases) {
    pass->SetIterations(c.Iterations);
    iterations = 0;
    scene.Viewport->RenderManual();
    EXPECT_EQ(c.Expected, iterations) << c.Iterations;
  }
  pass->SetIterations(1);
  const UInt64 frames = pass->FrameCount();
  pass->SkipRendering();
  iterations = 0;
  scene.Viewport->RenderManual();
  EXPECT_EQ(0, iterations);
  EXPECT_EQ(frames + 1, pass->FrameCount());
  scene.Viewport->RenderManual();
  EXPECT_EQ(1, iterations);
}

TEST(RenderPassControllerGLTest, RenderingSizeFromOverwriteAndScales) {
  TLitScene scene(32, 32);
  auto* pass = TKorvaneRenderPassController::Create(scene.Form, "Size");
  pass->SetViewport(scene.Viewport);
  pass->ResizeRenderer({8, 8}, 2);
  ASSERT_EQ(2.0f, pass->Renderer()->SharedContext()->Scale());
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSizeAndScaleWithoutResize(nullptr, {300, 200}, 1.5f);
  pass->SetScaleViewportSize(true);
  const TSize size = pass->ComputeRenderingSize(nullptr, 640, 480);
  EXPECT_EQ(900, size.cx);
  EXPECT_EQ(600, size.cy);
  pass->SetOverwriteViewportSize(false);
  pass->SetScaleViewportSize(false);
  const TSize plain = pass->ComputeRenderingSize(nullptr, 640, 480);
  EXPECT_EQ(1280, plain.cx);
  EXPECT_EQ(960, plain.cy);
  // A resize of the viewport keeps an explicit size, and its renderer keeps
  // rendering at that size; without OverwriteViewportSize the pass follows
  // the viewport.
  pass->SetOverwriteViewportSize(true);
  scene.Form->SetClientSize(20, 10);
  EXPECT_EQ((TPoint{300, 200}), pass->ViewportSize());
  EXPECT_EQ((TPoint{300, 200}), pass->Renderer()->Size());
  EXPECT_EQ(pass->Renderer()->SharedContext(), Entry(scene.Viewport, "Size")->Context());
  pass->SetOverwriteViewportSize(false);
  scene.Form->SetClientSize(24, 12);
  EXPECT_EQ((TPoint{24, 12}), pass->ViewportSize());
  EXPECT_EQ((TPoint{24, 12}), pass->Renderer()->Size());
}

TEST(RenderPassControllerGLTest, PassesOutlivingOrPrecedingTheirViewportLeaveNothingDangling) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneRenderPassController* outliving = nullptr;
  {
    TLitScene scene(16, 16);
    outliving = TKorvaneRenderPassController::Create(owner.get(), "Outliving");
    outliving->SetViewport(scene.Viewport);
    // Linked without being listed.
    auto* linked = TKorvaneRenderPassController::Create(owner.get(), "Linked");
    linked->SetViewportSizeAndScaleWithoutResize(scene.Viewport, {16, 16}, 1);
    // Owned by the viewport's form and freed with it, after the viewport.
    auto* owned = TKorvaneRenderPassController::Create(scene.Form, "Owned");
    owned->SetViewport(scene.Viewport);
    scene.Viewport->RenderManual();
    linked->Free();
  }
  EXPECT_EQ(nullptr, outliving->Viewport());
  EXPECT_EQ(nullptr, outliving->PreviousRenderer());
  outliving->SetId("Again");
}

TEST(RenderPassControllerGLTest, PrePassesSeeTheCurrentCamerasFrustumFromTheFirstFrame) {
  TLitScene scene(32, 32);
  TKorvaneViewport* vp = scene.Viewport;
  auto* pass = TKorvaneRenderPassController::Create(scene.Form, "Probe");
  pass->SetViewport(vp);
  // The camera stands at (0, 0, -5) looking at the origin.
  bool seen = false, originInside = false, behindInside = true, farAsideInside = true;
  pass->OnBeginRender = TRenderPassEvent([&](TObject*, TContext3D*, Integer, TRenderPass*) {
    if (seen) return;
    seen = true;
    const TKorvaneFrustum& f = vp->CameraFrustum();
    originInside = f.IsPointInFrustum({0, 0, 0});
    behindInside = f.IsPointInFrustum({0, 0, -10});
    farAsideInside = f.IsPointInFrustum({50, 0, 0});
  });
  vp->RenderManual();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(originInside);
  EXPECT_FALSE(behindInside);
  EXPECT_FALSE(farAsideInside);
  // Moving the camera moves the frustum before the next frame's passes.
  scene.Camera->Position()->SetPoint({0, 0, 5});
  seen = false;
  vp->RenderManual();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(originInside);
  EXPECT_TRUE(behindInside);
}

TEST(ViewportGLTest, FrameworkLightsHandOverTheirExtendedRecord) {
  TLitScene scene(16, 16);
  scene.Light->Free();
  auto* light = TKorvaneLight::Create(scene.Form);
  light->SetParent(scene.Viewport);
  scene.Viewport->RenderManual();
  auto* context = dynamic_cast<TKorvaneContext*>(scene.Viewport->Context());
  ASSERT_EQ(1u, context->ShaderLights().size());
  const TKorvaneShaderLight expected = light->LightDescriptionEx();
  EXPECT_EQ(0, std::memcmp(&context->ShaderLights()[0], &expected, sizeof(TKorvaneShaderLight)));
  // The design rig is the smooth camera controller, linked while the design
  // camera is used.
  auto* rig = dynamic_cast<TKorvaneSmoothCameraController*>(scene.Viewport->GetDesignCameraController());
  ASSERT_NE(nullptr, rig);
  EXPECT_EQ(nullptr, rig->Viewport());
  scene.Viewport->SetUsingDesignCamera(true);
  EXPECT_EQ(scene.Viewport, rig->Viewport());
  EXPECT_EQ(scene.Viewport->GetDesignCamera(), rig->Camera());
}

// ---- rectangle passes ----

namespace {

// A rectangle pass whose material fills its target with one colour.
class TFillPass : public TKorvaneRenderPassController {
 public:
  class TFillMaterial : public TKorvaneRenderPassMaterial {
   public:
    explicit TFillMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}
    ~TFillMaterial() override {
      TShaderManager::UnregisterShader("ViewportTest.Fill.fvs");
      TShaderManager::UnregisterShader("ViewportTest.Fill.fps");
    }

   protected:
    void DoInitialize() override {
      TKorvaneRenderPassMaterial::DoInitialize();
      const std::string vs = "#version 430\nin vec3 a_Position;\nuniform mat4 _ModelViewProjMatrix;\n"
                             "void main() { gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0); }\n";
      const std::string ps = "#version 430\nout vec4 o_FragColor;\n"
                             "void main() { o_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";
      FVertexShader = TShaderManager::RegisterShaderFromData(
          "ViewportTest.Fill.fvs", TContextShaderKind::VertexShader, vs,
          {TContextShaderSource::Create(
              TContextShaderArch::GLSL, TContextShaderCode(vs.begin(), vs.end()),
              {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
      FPixelShader = TShaderManager::RegisterShaderFromData(
          "ViewportTest.Fill.fps", TContextShaderKind::PixelShader, ps,
          {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ps.begin(), ps.end()), {})});
    }
    void DoApply(TContext3D* AContext) override {
      TKorvaneRenderPassMaterial::DoApply(AContext);
      if (auto* context = dynamic_cast<TKorvaneContext*>(AContext))
        context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                                   true);
    }
  };
  class TFillSource : public TKorvaneRenderPassMaterialSource {
   public:
    using TKorvaneRenderPassMaterialSource::TKorvaneRenderPassMaterialSource;

   protected:
    TMaterial* CreateMaterial() override { return FinishConstruction(new TFillMaterial(this)); }
    void DoPassesChanged(TObject*) override {}
  };

  TFillPass(TComponent* AOwner, const std::string& AId) : TKorvaneRenderPassController(AOwner, AId) {}
  ~TFillPass() override { FreeAndNil(FShader); }
  void AfterConstruction() override {
    TKorvaneRenderPassController::AfterConstruction();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FShader = FinishConstruction(new TFillSource(this));
  }
};

}  // namespace

TEST(RenderPassControllerGLTest, RectanglePassFillsItsWholeTargetAtItsOwnSize) {
  TLitScene scene(64, 48);
  auto* pass = FinishConstruction(new TFillPass(scene.Form, "Fill"));
  pass->SetViewport(scene.Viewport);
  // The pass's own size exceeds the viewport's: the rectangle still covers
  // all of it.
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSize({96, 80});
  scene.Viewport->RenderManual();
  ASSERT_EQ((TPoint{96, 80}), pass->Renderer()->Size());
  const std::vector<TAlphaColor> pixels = RendererPixels(pass->Renderer());
  ASSERT_EQ(96u * 80u, pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(0xFF0000FFu, pixels[i]) << "pixel " << i % 96 << "," << i / 96;
  // The frame is the main renderer's picture, the cube on black.
  EXPECT_GT(Red(ScreenshotPixel(scene.Viewport, 32, 24)), 200);
}
