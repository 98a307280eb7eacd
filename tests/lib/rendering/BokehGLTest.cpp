// Depth of field on llvmpipe: the bokeh pass over the red cube of the lit
// scene, the cube's face in focus and the background behind it blurred.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Bokeh.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

TObjectPtr<TBitmap> Frame(TLitScene& AScene) {
  AScene.Viewport->RenderManual();
  return TObjectPtr<TBitmap>(AScene.Viewport->MakeScreenshot());
}

int CountDiffering(TBitmap* A, TBitmap* B) {
  int n = 0;
  for (Integer y = 0; y < A->Height(); ++y)
    for (Integer x = 0; x < A->Width(); ++x) n += PixelOf(A, x, y) != PixelOf(B, x, y);
  return n;
}

// The pass's own context, where it saves and restores the blend settings.
TKorvaneContext* PassContext(TKorvaneRenderPassController* APass) {
  return dynamic_cast<TKorvaneContext*>(APass->Renderer() ? APass->Renderer()->SharedContext() : nullptr);
}

}  // namespace

TEST(BokehGLTest, SettingsClampAndStartValues) {
  TObjectPtr<TKorvaneBokeh> bokeh(TKorvaneBokeh::Create(nullptr));
  EXPECT_EQ(0.5f, bokeh->FocalDepth());
  EXPECT_EQ(75.0f, bokeh->FocalLength());
  EXPECT_EQ((TPointF{1, 100}), bokeh->FrustumNearFar());
  EXPECT_TRUE(bokeh->AutoFocus());
  EXPECT_EQ(TRenderPassType::Post, bokeh->MainPass()->_Type());
  EXPECT_EQ(TRenderPassType::Pre, bokeh->DepthPass()->_Type());
  bokeh->SetBlurSamples(0);
  EXPECT_EQ(1, bokeh->BlurSamples());
  bokeh->SetBlurRings(40);
  EXPECT_EQ(16, bokeh->BlurRings());
  EXPECT_EQ(nullptr, bokeh->Viewport());
}

TEST(BokehGLTest, InFocusPixelsAreCopiedUnchangedAndTheBackgroundEdgeIsBlurred) {
  TLitScene scene(64, 48);
  scene.Viewport->SetFXAA(0);
  TObjectPtr<TBitmap> plain = Frame(scene);
  auto* bokeh = TKorvaneBokeh::Create(scene.Viewport);
  ASSERT_EQ(scene.Viewport, bokeh->Viewport());
  EXPECT_EQ(bokeh->DepthPass(), bokeh->MainPass()->GetInputPass());
  TObjectPtr<TBitmap> blurred = Frame(scene);
  // The camera sees the face z = -1 head on: one depth all over it, the one
  // auto focus reads at the centre, so its blur is 0 wherever the smoothing
  // taps stay on the face.
  const Integer cx = 32, cy = 24;
  ASSERT_GT(Red(PixelOf(plain.get(), cx, cy)), 40);
  for (Integer dy = -4; dy <= 4; ++dy)
    for (Integer dx = -4; dx <= 4; ++dx)
      EXPECT_EQ(PixelOf(plain.get(), cx + dx, cy + dy), PixelOf(blurred.get(), cx + dx, cy + dy))
          << dx << "," << dy;
  // The background (nearer than the face once made linear) is blurred in
  // full: next to the face's outline it takes up some of the face's red.
  int reddened = 0;
  for (Integer y = 0; y < 48; ++y)
    for (Integer x = 0; x < 64; ++x)
      if (Red(PixelOf(plain.get(), x, y)) == Red(PixelOf(plain.get(), 0, 0)) &&
          Red(PixelOf(blurred.get(), x, y)) > Red(PixelOf(plain.get(), x, y)) + 8)
        ++reddened;
  EXPECT_GT(reddened, 20);
  // Far from the face the uniform background stays as it was.
  EXPECT_EQ(PixelOf(plain.get(), 1, 1), PixelOf(blurred.get(), 1, 1));
}

TEST(BokehGLTest, BlendSettingsAfterThePassEqualThoseBefore) {
  TLitScene scene(32, 32);
  scene.Viewport->SetFXAA(0);
  auto* bokeh = TKorvaneBokeh::Create(scene.Viewport);
  bokeh->SetVignette(0);
  TKorvaneRenderPassBokeh* pass = bokeh->MainPass();
  TKorvaneContext* context = PassContext(pass);
  ASSERT_NE(nullptr, context);
  TBlendSettings wanted = context->GetBlendings();
  wanted[0] = TBlendSetting::Create(true, befAdd, bfSrcAlpha, bfOneMinusSrcAlpha, bfOne, bfZero);
  wanted[3] = TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne);
  for (TKorvaneBokehType type : {btDefault, btGlow}) {
    SCOPED_TRACE(static_cast<int>(type));
    context->SetBlendings(wanted);
    // The context keeps only the slots the driver has; the rest read disabled.
    const TBlendSettings before = context->GetBlendings();
    ASSERT_TRUE(before[0].Enabled);
    pass->SetBokehType(type);
    scene.Viewport->RenderManual();
    const TBlendSettings after = context->GetBlendings();
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(before[i].Enabled, after[i].Enabled) << i;
      EXPECT_EQ(before[i].ColorSource, after[i].ColorSource) << i;
      EXPECT_EQ(before[i].ColorDest, after[i].ColorDest) << i;
      EXPECT_EQ(before[i].AlphaDest, after[i].AlphaDest) << i;
    }
  }
}

TEST(BokehGLTest, GlowBlendsOverTheBlackClearedTargetAndDefaultCopies) {
  TLitScene scene(32, 32);
  scene.Viewport->SetFXAA(0);
  auto* bokeh = TKorvaneBokeh::Create(scene.Viewport);
  bokeh->SetVignette(0);
  TObjectPtr<TBitmap> copied = Frame(scene);
  bokeh->MainPass()->SetBokehType(btGlow);
  TObjectPtr<TBitmap> glowing = Frame(scene);
  // In focus the pass writes the colour c itself; glow blends it as
  // c (1 - c) + black x c.
  const double c = Red(PixelOf(copied.get(), 16, 16)) / 255.0;
  ASSERT_GT(c, 0.15);
  EXPECT_NEAR(c * (1 - c) * 255, Red(PixelOf(glowing.get(), 16, 16)), 3);
}

TEST(BokehGLTest, WithFXAAOnTheShownFrameIsBlurredAndAntiAliased) {
  TLitScene scene(64, 48);
  // A turned cube gives aliased edges for FXAA.
  scene.Cube->RotationAngle()->SetZ(30);
  scene.Viewport->SetFXAA(1);
  TObjectPtr<TBitmap> smoothOnly = Frame(scene);
  auto* bokeh = TKorvaneBokeh::Create(scene.Viewport);
  bokeh->SetVignette(0);
  TObjectPtr<TBitmap> both = Frame(scene);
  scene.Viewport->SetFXAA(0);
  TObjectPtr<TBitmap> blurOnly = Frame(scene);
  // The bokeh's image is what is shown, and it was drawn from FXAA's.
  EXPECT_GT(CountDiffering(smoothOnly.get(), both.get()), 20) << "the shown frame lacks the blur";
  EXPECT_GT(CountDiffering(blurOnly.get(), both.get()), 5) << "the blur read the image before FXAA";
  const Integer cx = 32, cy = 24;
  EXPECT_EQ(PixelOf(smoothOnly.get(), cx, cy), PixelOf(both.get(), cx, cy));
}

TEST(BokehGLTest, APassWithoutInputRaisesAtItsFirstFrame) {
  TLitScene scene(16, 16);
  auto* pass = TKorvaneRenderPassBokeh::Create(scene.Form, "LoneBokeh");
  pass->SetViewport(scene.Viewport);
  std::string message;
  try {
    scene.Viewport->RenderManual();
  } catch (const Exception& E) {
    message = E.Message();
  }
  EXPECT_NE(std::string::npos, message.find("bokeh material shader - input pass not assigned")) << message;
}

TEST(BokehGLTest, TwoComponentsOnOneViewportRegisterApartAndNoPassTakesAnotherOnesEntry) {
  TLitScene scene(16, 16);
  auto* a = TKorvaneBokeh::Create(scene.Form);
  a->SetName("BokehA");
  auto* b = TKorvaneBokeh::Create(scene.Form);
  b->SetName("BokehB");
  a->SetViewport(scene.Viewport);
  b->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();
  auto* context = dynamic_cast<TKorvaneContext*>(scene.Viewport->MainPassRenderer()->SharedContext());
  ASSERT_NE(nullptr, context);
  const auto owner = [&](const std::string& AId) -> TObject* {
    TRenderPass* entry = nullptr;
    return context->RenderPasses()->TryGetValue(AId, entry) && entry ? entry->Controller() : nullptr;
  };
  EXPECT_EQ(a->DepthPass(), owner("CustomDepthBokehA"));
  EXPECT_EQ(a->MainPass(), owner("BokehBokehA"));
  EXPECT_EQ(b->DepthPass(), owner("CustomDepthBokehB"));
  EXPECT_EQ(b->MainPass(), owner("BokehBokehB"));
  // A pass that asks for an Id in use logs and stays unregistered; freeing
  // it leaves the other's entry alone.
  TLogCapture log;
  auto* intruder = TKorvaneRenderPassBokeh::Create(scene.Form, "BokehBokehA");
  intruder->SetViewport(scene.Viewport);
  EXPECT_EQ(a->MainPass(), owner("BokehBokehA"));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(std::string::npos, log.Lines().back().find("BokehBokehA"));
  intruder->Free();
  EXPECT_EQ(a->MainPass(), owner("BokehBokehA"));
  // Renaming moves the entries.
  b->SetName("BokehC");
  EXPECT_EQ(nullptr, owner("BokehBokehB"));
  EXPECT_EQ(b->MainPass(), owner("BokehBokehC"));
}

TEST(BokehGLTest, AnotherViewportTakesBothPassesAndFreeingItUnlinks) {
  TLitScene first(16, 16);
  auto second = std::make_unique<TLitScene>(16, 16);
  TObjectPtr<TKorvaneBokeh> bokeh(TKorvaneBokeh::Create(nullptr));
  bokeh->SetViewport(first.Viewport);
  bokeh->SetViewport(second->Viewport);
  EXPECT_EQ(second->Viewport, bokeh->DepthPass()->Viewport());
  EXPECT_EQ(second->Viewport, bokeh->MainPass()->Viewport());
  EXPECT_EQ(bokeh->DepthPass(), bokeh->MainPass()->GetInputPass());
  const auto& firstPasses = first.Viewport->RenderPasses();
  EXPECT_EQ(firstPasses.end(), std::find(firstPasses.begin(), firstPasses.end(), bokeh->MainPass()));
  second.reset();
  EXPECT_EQ(nullptr, bokeh->Viewport());
  EXPECT_EQ(nullptr, bokeh->DepthPass()->Viewport());
}

TEST(BokehGLTest, FrustumNearFarSurvivesFormTextOnPassAndComponent) {
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetName("Form1");
  auto* bokeh = TKorvaneBokeh::Create(form.get());
  bokeh->SetName("KorvaneBokeh1");
  bokeh->SetFrustumNearFar({0.5f, 250});
  bokeh->SetBlurRings(3);
  auto* pass = TKorvaneRenderPassBokeh::Create(form.get(), "Loose");
  pass->SetName("Pass1");
  pass->SetFrustumNearFar({2, 40});
  const std::string text = WriteComponentToText(form.get());
  EXPECT_NE(std::string::npos, text.find("FrustumNearFarPoint = '(0.5,250)'")) << text;
  EXPECT_EQ(std::string::npos, text.find("CustomDepthKorvaneBokeh1")) << "the owned passes are not written";

  TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
  ReadComponentFromText(text, copy.get());
  auto* b = dynamic_cast<TKorvaneBokeh*>(copy->FindComponent("KorvaneBokeh1"));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ((TPointF{0.5f, 250}), b->FrustumNearFar());
  EXPECT_EQ(3, b->BlurRings());
  EXPECT_EQ("BokehKorvaneBokeh1", b->MainPass()->Id());
  auto* p = dynamic_cast<TKorvaneRenderPassBokeh*>(copy->FindComponent("Pass1"));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ((TPointF{2, 40}), p->FrustumNearFar());
}

// The blurred image of a size other than the frame's (the component moved
// to a viewport of another size keeps the passes' size; a pass may be given
// a size of its own) is scaled into every frame, and the log says so once.
TEST(BokehGLTest, AnImageOfAnotherSizeReachesEveryFrameScaledAndTheLogSaysSoOnce) {
  struct TCase {
    const char* Name;
    bool Move;
  } cases[] = {{"moved to a smaller viewport", true}, {"a size of its own", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLitScene first(64, 48);
    TLitScene scene(32, 24);
    scene.Viewport->SetFXAA(0);
    scene.Viewport->SetColor(0xFF204060);
    auto* bokeh = TKorvaneBokeh::Create(scene.Form);
    bokeh->SetVignette(0);
    if (c.Move) {
      bokeh->SetViewport(first.Viewport);
      bokeh->SetViewport(scene.Viewport);
    } else {
      bokeh->SetViewport(scene.Viewport);
      bokeh->MainPass()->SetOverwriteViewportSize(true);
      bokeh->MainPass()->SetViewportSize({64, 48});
    }
    ASSERT_EQ(64, bokeh->MainPass()->GetOutputTexture()->Width());
    TLogCapture log;
    // From the first frame on, each shows the scene as it is then.
    const TAlphaColor backgrounds[] = {0xFF204060, 0xFFFFFFFF, 0xFF102030};
    for (TAlphaColor background : backgrounds) {
      scene.Viewport->SetColor(background);
      TObjectPtr<TBitmap> frame = Frame(scene);
      EXPECT_EQ(background, PixelOf(frame.get(), 1, 1));
      const TAlphaColor middle = PixelOf(frame.get(), 16, 12);
      EXPECT_GT(Red(middle), Green(middle) + 40) << "the red cube in the middle";
    }
    int said = 0;
    for (const std::string& line : log.Lines()) said += line.find("scaled") != std::string::npos;
    EXPECT_EQ(1, said);
  }
}
