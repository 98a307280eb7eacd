// The demo's form on llvmpipe, each case in a process of its own with a
// manual clock: FormCreate's set-up, the timer's camera turn and caption,
// the fish on its path and facing along it, a rendered frame, and the
// missing assets and package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <unistd.h>

#include "demo/Unit1.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/materials/Korvane.Material.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/FreshProcess.h"
#include "tools/demoassets/DemoAssets.h"

using namespace Ondavar;
using Korvane::Platform::Testing::RunInFreshProcess;
using Korvane::ViewportFixtures::TUserNormalsReaders;

namespace {

constexpr float DemoPi = 3.14159265f;

// The demo's form made by CreateForm on a manual clock, at a size that keeps
// frames cheap; frames render only when asked (RenderManual).
std::shared_ptr<TManualClock> StartDemo(Integer AWidth = 160, Integer AHeight = 90, bool AFixedRate = false) {
  auto clock = std::make_shared<TManualClock>(1000000000);
  SetClock(clock);
  Application->Initialize();
  CreateForm(Form1);
  if (Form1) {
    Form1->KorvaneViewport1->SetUseFixedFrameRate(AFixedRate);
    Form1->KorvaneViewport1->SetManualRendering(true);
    Form1->SetClientSize(AWidth, AHeight);
  }
  return clock;
}

bool Near(const TPoint3D& A, const TPoint3D& B, float ATolerance) {
  return std::fabs(A.X - B.X) <= ATolerance && std::fabs(A.Y - B.Y) <= ATolerance &&
         std::fabs(A.Z - B.Z) <= ATolerance;
}

std::string Text(const TPoint3D& P) {
  return "(" + std::to_string(P.X) + ", " + std::to_string(P.Y) + ", " + std::to_string(P.Z) + ")";
}

// Share of pixels that are clearly blue (the navy globe seen through the
// dark-blue fog).
double BlueShare(TBitmap* ABitmap) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
  int blue = 0;
  for (Integer y = 0; y < ABitmap->Height(); ++y)
    for (Integer x = 0; x < ABitmap->Width(); ++x) {
      const TAlphaColor c = data.GetPixel(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      blue += b > 60 && b > r + 40 && b > g + 40;
    }
  ABitmap->Unmap(data);
  return double(blue) / (ABitmap->Width() * ABitmap->Height());
}

TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

struct TRgb {
  int R = 0, G = 0, B = 0;
};

TRgb RgbOf(TAlphaColor C) { return {int((C >> 16) & 0xFF), int((C >> 8) & 0xFF), int(C & 0xFF)}; }

std::string Text(const TRgb& C) {
  return "(" + std::to_string(C.R) + ", " + std::to_string(C.G) + ", " + std::to_string(C.B) + ")";
}

// The mean colour of the 3 x 3 pixels around AAt.
TRgb MeanAround(TBitmap* ABitmap, const TPointF& AAt) {
  TRgb sum;
  for (Integer dy = -1; dy <= 1; ++dy)
    for (Integer dx = -1; dx <= 1; ++dx) {
      const TRgb c = RgbOf(PixelAt(ABitmap, Integer(AAt.X) + dx, Integer(AAt.Y) + dy));
      sum = {sum.R + c.R, sum.G + c.G, sum.B + c.B};
    }
  return {sum.R / 9, sum.G / 9, sum.B / 9};
}

// The fish: red bright and well above its green and blue.
bool Orange(const TRgb& C) { return C.R >= 160 && C.R >= C.G + 50 && C.R >= C.B + 60; }

// How each rock and coral shows at its middle, near or half hidden by the
// fog (dark blue: no red or green): the rocks stone grey (red and green up,
// blue near them: neither the fog's navy nor yellow), the yellow coral with
// red and green well above its blue, the green one with green well above
// both. A part that falls back to a dark or navy colour fails.
bool Stone(const TRgb& C) { return std::min(C.R, C.G) >= 80 && std::abs(C.B - std::min(C.R, C.G)) <= 45; }
bool Yellow(const TRgb& C) { return std::min(C.R, C.G) >= 90 && C.B + 25 <= std::min(C.R, C.G); }
bool Green(const TRgb& C) { return C.G >= 90 && C.G >= C.R + 30 && C.G >= C.B + 15; }

struct TReefLook {
  const char* Part;
  bool (*Shows)(const TRgb&);
  const char* What;
};

const TReefLook ReefLooks[] = {
    {"RockA", Stone, "stone grey"}, {"RockB", Stone, "stone grey"}, {"CoralA", Yellow, "yellow"}, {"CoralB", Green, "green"}};

}  // namespace

TEST(DemoGLTest, FormCreateLoadsTheModelsAndStartsEverything) {
  RunInFreshProcess([] {
    TLogCapture log;
    StartDemo();
    SCENARIO_CHECK(Form1 != nullptr);
    SCENARIO_CHECK(Form1->Caption() == "Korvane3D - Ondavar");
    SCENARIO_CHECK(Form1->Timer1->Enabled());
    SCENARIO_CHECK(!Form1->KorvaneBokeh1->DepthPass()->Enabled());
    SCENARIO_CHECK(!Form1->KorvaneBokeh1->MainPass()->Enabled());
    SCENARIO_CHECK(Form1->KorvaneBokeh1->Viewport() == Form1->KorvaneViewport1);
    SCENARIO_CHECK(Form1->KorvaneBokeh1->BlurRings() == 3);
    SCENARIO_CHECK(Form1->ReefModel->Def != nullptr);
    SCENARIO_CHECK(Form1->FishModel->Def != nullptr);
    SCENARIO_CHECK(Form1->FishModel->AnimationManager()->Current() != nullptr);
    SCENARIO_CHECK(Form1->FishModel->AnimationManager()->Current()->IsRunning());
    SCENARIO_CHECK(Form1->KorvanePath3DAnimation1->Running());
    SCENARIO_CHECK(Near(Form1->FishModel->Scale()->Point(), {0.04f, 0.04f, 0.04f}, 1e-6f));
    SCENARIO_CHECK(Form1->FishModel->RotationAngle()->X() == 90);
    SCENARIO_CHECK(Form1->KorvaneParticleEmitter1->ParticleVelocity().RangeX.Negative);
    SCENARIO_CHECK(!Form1->KorvaneParticleEmitter1->ParticleVelocity().RangeY.Negative);
    SCENARIO_CHECK(Form1->KorvaneParticleEmitter1->ParticleLifeTime().Max == 10);
    // Nothing failed on the way (the context's own lines may be there).
    for (const std::string& line : log.Lines())
      if (line.find("Error") != std::string::npos || line.find("Exception") != std::string::npos ||
          line.find("<ERROR>") != std::string::npos || line.find("failed") != std::string::npos)
        return "logged: " + line;
    Form1->Free();
    return std::string();
  });
}

TEST(DemoGLTest, TheCaptionShowsTheFrameRate) {
  RunInFreshProcess([] {
    StartDemo(160, 90, true);
    Application->Pump(200, 4);
    const std::regex caption(R"(Korvane3D - Ondavar \[[0-9,]+\.[0-9]{2} FPS\])");
    SCENARIO_CHECK(std::regex_match(Form1->Caption(), caption));
    Form1->Free();
    return std::string();
  });
}

TEST(DemoGLTest, EachTickTurnsTheCameraAQuarterDegreeAboutThePivot) {
  RunInFreshProcess([] {
    StartDemo();
    TDummy* pivot = Form1->Dummy1;
    TCamera* camera = Form1->KorvaneViewport1->Camera();
    SCENARIO_CHECK(camera != nullptr && camera->Parent() == pivot);
    const TPoint3D centre = pivot->AbsolutePosition();
    const TPoint3D start = camera->AbsolutePosition() - centre;
    struct TCase {
      float PresetAngle;
      int Ticks;
      float ReadAngle;
    } cases[] = {{0, 1, 0.25f}, {0, 40, 10}, {350, 48, 2}, {359.9f, 1, 0.15f}};
    int sense = -1;
    for (const TCase& c : cases) {
      pivot->RotationAngle()->SetY(c.PresetAngle);
      Application->Pump(16LL * c.Ticks, 16);
      if (std::fabs(pivot->RotationAngle()->Y() - c.ReadAngle) > 1e-3f)
        return "angle " + std::to_string(pivot->RotationAngle()->Y()) + " after " + std::to_string(c.Ticks) +
               " ticks from " + std::to_string(c.PresetAngle);
      // The start offset turned about the pivot's Y axis by the angle.
      const float a = c.ReadAngle * DemoPi / 180;
      const TPoint3D rotations[2] = {
          {start.X * std::cos(a) + start.Z * std::sin(a), start.Y, -start.X * std::sin(a) + start.Z * std::cos(a)},
          {start.X * std::cos(a) - start.Z * std::sin(a), start.Y, start.X * std::sin(a) + start.Z * std::cos(a)}};
      const TPoint3D now = camera->AbsolutePosition() - centre;
      // One of the two senses, the same for every case.
      if (sense < 0) sense = Near(now, rotations[0], 1e-3f) ? 0 : 1;
      if (!Near(now, rotations[sense], 1e-3f))
        return "camera at " + Text(now) + ", expected " + Text(rotations[sense]);
    }
    Form1->Free();
    return std::string();
  });
}

TEST(DemoGLTest, TheFishSwimsTheRectangleHeadFirstAlongEverySide) {
  RunInFreshProcess([] {
    StartDemo();
    // Each of the four sides takes a quarter of the 30 s; on every side the
    // head points along the path. At the corner the heading is not pinned:
    // the last tick may fall on either side of it.
    struct TCase {
      Int64 Milliseconds;  // from the start
      TPoint3D Position;
      bool CheckHeading;
      TPoint3D Heading;  // the path's direction there
    } cases[] = {{3750, {0, -5, 1}, true, {0, 0, 1}},
                 {11250, {-2.5f, -5, 5}, true, {-1, 0, 0}},
                 {15000, {-5, -5, 5}, false, {0, 0, -1}},
                 {18750, {-5, -5, 1}, true, {0, 0, -1}},
                 {26250, {-2.5f, -5, -3}, true, {1, 0, 0}}};
    Int64 now = 0;
    for (const TCase& c : cases) {
      Application->Pump(c.Milliseconds - now, 5);
      now = c.Milliseconds;
      TKorvaneModel* fish = Form1->FishModel;
      if (!Near(fish->Position()->Point(), c.Position, 0.05f))
        return "at " + std::to_string(now) + " ms the fish stands at " + Text(fish->Position()->Point());
      if (!c.CheckHeading) continue;
      // The head, authored at +Z, points along the path.
      const TMatrix3D m = fish->AbsoluteMatrix();
      TPoint3D head{m.m31, m.m32, m.m33};
      head = head.Normalize();
      if (!Near(head, c.Heading, 0.02f))
        return "at " + std::to_string(now) + " ms the head points to " + Text(head) + ", not " + Text(c.Heading);
    }
    Form1->Free();
    return std::string();
  });
}

// At several moments of the fish's round and the camera's turn (so from
// several sides and distances through the fog), the picture is mostly the
// navy globe, the fish shows orange where it stands whenever it is on the
// screen, and each rock and coral in its own colour at its middle.
TEST(DemoGLTest, AFrameShowsTheGlobeAndTheModelsWhereTheyStand) {
  RunInFreshProcess([] {
    StartDemo(320, 180);
    TKorvaneViewport* viewport = Form1->KorvaneViewport1;
    // The fish shows orange at its place (its reddest pixel there): bright
    // against the fog, not a dark or navy shape, nor the yellow coral's
    // colour.
    auto fishShows = [&](TBitmap* AFrame, const TPointF& AFish) -> std::string {
      TRgb reddest;
      for (Integer dy = -2; dy <= 2; ++dy)
        for (Integer dx = -4; dx <= 4; ++dx) {
          const TRgb c = RgbOf(PixelAt(AFrame, Integer(AFish.X) + dx, Integer(AFish.Y) + dy));
          if (c.R > reddest.R) reddest = c;
        }
      if (!Orange(reddest)) return "the fish shows " + Text(reddest) + ", not orange";
      return std::string();
    };
    // The rocks and corals face the camera and its light. Without the fish
    // and the particles nothing else is drawn over their middles on the
    // screen; a part wound against its normals, or in a dark colour, shows
    // there as a black-blue silhouette.
    auto reefShows = [&]() -> std::string {
      Form1->FishModel->SetVisible(false);
      Form1->KorvaneParticleEmitter1->SetVisible(false);
      viewport->RenderManual();
      TObjectPtr<TBitmap> reef(viewport->MakeScreenshot());
      Form1->FishModel->SetVisible(true);
      Form1->KorvaneParticleEmitter1->SetVisible(true);
      int onScreen = 0;
      for (const DemoAssets::ReefPart& part : DemoAssets::ReefParts()) {
        if (part.Name == "Floor") continue;
        const TReefLook* look = nullptr;
        for (const TReefLook& l : ReefLooks)
          if (part.Name == l.Part) look = &l;
        if (!look) return part.Name + " has no look to check";
        TPoint3D centre{0, 0, 0};
        const size_t points = part.Shape.Points.size() / 3;
        for (size_t i = 0; i < points; ++i)
          centre = centre + TPoint3D{float(part.Shape.Points[3 * i]), float(part.Shape.Points[3 * i + 1]),
                                     float(part.Shape.Points[3 * i + 2])};
        centre = TPoint3D{centre.X / points, centre.Y / points, centre.Z / points};
        const TPointF at = viewport->WorldToScreen(Form1->ReefModel->LocalToAbsolute3D(centre));
        if (at.X < 1 || at.X >= 319 || at.Y < 1 || at.Y >= 179) continue;
        ++onScreen;
        const TRgb c = MeanAround(reef.get(), at);
        if (!look->Shows(c))
          return part.Name + " shows " + Text(c) + ", not " + look->What + ", at (" + std::to_string(int(at.X)) + ", " +
                 std::to_string(int(at.Y)) + ")";
      }
      if (onScreen < 2) return std::to_string(onScreen) + " reef parts on the screen";
      return std::string();
    };
    Int64 now = 0;
    for (const Int64 moment : {3750, 11250, 18750, 26250}) {
      Application->Pump(moment - now, 5);
      now = moment;
      viewport->RenderManual();
      TObjectPtr<TBitmap> frame(viewport->MakeScreenshot());
      SCENARIO_CHECK(frame->Width() == 320 && frame->Height() == 180);
      if (moment == 3750) frame->SaveToFile(KORVANE_DEMO_SHOT);
      SCENARIO_CHECK(BlueShare(frame.get()) > 0.3);
      const TPointF fish = viewport->WorldToScreen(Form1->FishModel->AbsolutePosition());
      const bool fishInView = fish.X > 4 && fish.X < 316 && fish.Y > 4 && fish.Y < 176;
      if (moment == 3750) SCENARIO_CHECK(fishInView);
      const std::string at = "at " + std::to_string(moment) + " ms: ";
      if (fishInView) {
        const std::string fault = fishShows(frame.get(), fish);
        if (!fault.empty()) return at + fault;
      }
      const std::string fault = reefShows();
      if (!fault.empty()) return at + fault;
      if (moment != 3750) continue;
      // The same moment without the reef and the fish.
      Form1->ReefModel->SetVisible(false);
      Form1->FishModel->SetVisible(false);
      viewport->RenderManual();
      TObjectPtr<TBitmap> empty(viewport->MakeScreenshot());
      int changed = 0;
      for (Integer dy = -4; dy <= 4; ++dy)
        for (Integer dx = -4; dx <= 4; ++dx) {
          const Integer x = static_cast<Integer>(fish.X) + dx, y = static_cast<Integer>(fish.Y) + dy;
          changed += PixelAt(frame.get(), x, y) != PixelAt(empty.get(), x, y);
        }
      SCENARIO_CHECK(changed > 10);
      Form1->ReefModel->SetVisible(true);
      Form1->FishModel->SetVisible(true);
    }
    Form1->Free();
    return std::string();
  });
}

// The demo's frame leaves out the work whose result cannot show (the
// emissive blur and its composite outside the particles' tiles, the sky
// box's shading (the targets start at its one colour), the composite's and
// FXAA's sampling, FXAA's blends) and stays the same picture, pixel for
// pixel, at several moments; a user's pass reading the normals sees those
// of a frame drawing every target. A few frames first: a frame right after
// a pump still shows the particles' previous step.
TEST(DemoGLTest, AFrameWithoutTheSkippedWorkIsTheSamePicture) {
  RunInFreshProcess([] {
    StartDemo(320, 180);
    TKorvaneViewport* viewport = Form1->KorvaneViewport1;
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    SCENARIO_CHECK(renderer != nullptr);
    TUserNormalsReaders user(Form1, viewport);
    int emissiveFrames = 0;
    for (int moment = 0; moment < 4; ++moment) {
      Application->Pump(1250, 5);
      user.Pass->SetEnabled(true);
      TBytes seen[2];
      for (bool skipping : {true, false}) {
        PassWorkSkipping = skipping;
        for (int i = 0; i < 3; ++i) viewport->RenderManual();
        seen[skipping ? 0 : 1] = user.Seen();
      }
      TObjectPtr<TBitmap> whole(viewport->MakeScreenshot());
      if (seen[0] != seen[1] || seen[1].empty())
        return "moment " + std::to_string(moment) + ": the user's pass saw other normals";
      // Switched off, nothing reads the positions and normals.
      user.Pass->SetEnabled(false);
      PassWorkSkipping = true;
      viewport->RenderManual();
      TObjectPtr<TBitmap> skipping(viewport->MakeScreenshot());
      SCENARIO_CHECK(renderer->EmissiveAreaOnly());
      // The blank sky, fogged before its faces, gave the targets its colour.
      SCENARIO_CHECK(renderer->BackgroundFilled());
      const TRect area = renderer->EmissiveArea();
      SCENARIO_CHECK(area.Width() * area.Height() < 320 * 180);
      emissiveFrames += !area.IsEmpty();
      SCENARIO_CHECK(area.IsEmpty() || renderer->EmissiveTilesOnly());
      // The bubbles' pixels were marked: only they read the translucent colour.
      SCENARIO_CHECK(renderer->TranslucentMarkedOnly());
      TBitmapData a, b;
      SCENARIO_CHECK(whole->Map(TMapAccess::Read, a));
      SCENARIO_CHECK(skipping->Map(TMapAccess::Read, b));
      int differing = 0;
      for (Integer y = 0; y < 180; ++y)
        for (Integer x = 0; x < 320; ++x) differing += a.GetPixel(x, y) != b.GetPixel(x, y);
      whole->Unmap(a);
      skipping->Unmap(b);
      if (differing > 0) return "moment " + std::to_string(moment) + ": " + std::to_string(differing) + " pixels differ";
    }
    SCENARIO_CHECK(emissiveFrames > 0);
    Form1->Free();
    return std::string();
  });
}

// The demo's materials draw with the fragment text of each draw's variant
// (the lights, fog and pass they find) and the frame is the picture of the
// general texts, pixel for pixel, at several moments.
TEST(DemoGLTest, AFrameOfShaderVariantsIsThePictureOfTheGeneralTexts) {
  RunInFreshProcess([] {
    StartDemo(320, 180);
    TKorvaneViewport* viewport = Form1->KorvaneViewport1;
    auto* source = dynamic_cast<TMaterialSource*>(Form1->FindComponent("KorvaneLambertMaterialSource1"));
    auto* floor = source ? dynamic_cast<TKorvaneDefaultMaterial*>(source->Material()) : nullptr;
    SCENARIO_CHECK(floor != nullptr);
    for (int moment = 0; moment < 3; ++moment) {
      Application->Pump(1250, 5);
      MaterialShaderVariants = false;
      for (int i = 0; i < 3; ++i) viewport->RenderManual();
      SCENARIO_CHECK(floor->AppliedPixelShader() == floor->PixelShader());
      TObjectPtr<TBitmap> general(viewport->MakeScreenshot());
      MaterialShaderVariants = true;
      viewport->RenderManual();
      SCENARIO_CHECK(floor->AppliedPixelShader() != floor->PixelShader());
      TObjectPtr<TBitmap> variants(viewport->MakeScreenshot());
      TBitmapData a, b;
      SCENARIO_CHECK(general->Map(TMapAccess::Read, a));
      SCENARIO_CHECK(variants->Map(TMapAccess::Read, b));
      int differing = 0;
      for (Integer y = 0; y < 180; ++y)
        for (Integer x = 0; x < 320; ++x) differing += a.GetPixel(x, y) != b.GetPixel(x, y);
      general->Unmap(a);
      variants->Unmap(b);
      if (differing > 0)
        return "moment " + std::to_string(moment) + ": " + std::to_string(differing) + " pixels differ";
    }
    Form1->Free();
    return std::string();
  });
}

// Run only by the next test, from a copy of this program in a folder
// without assets.
TEST(DemoGLTest, DISABLED_WithoutAssetsBesideTheProgram) {
  TLogCapture log;
  StartDemo();
  ASSERT_NE(nullptr, Form1);
  const std::string reef = AssetsFolder() + "reef/reef-mod.dae";
  bool named = false;
  for (const std::string& line : log.Lines()) named |= line.find("EFOpenError") != std::string::npos &&
                                                       line.find(reef) != std::string::npos;
  EXPECT_TRUE(named) << reef;
  EXPECT_EQ("Korvane3D - Ondavar", Form1->Caption());
  EXPECT_FALSE(Form1->Timer1->Enabled());
  Application->Pump(500, 16);
  EXPECT_EQ("Korvane3D - Ondavar", Form1->Caption());
  Form1->Free();
}

TEST(DemoGLTest, WithoutAssetsTheOpenErrorIsReportedAndTheTimerStaysOff) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("ondavar-noassets-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path copy = folder / "DemoTestsGL";
  fs::copy_file(ExecutablePath(), copy, fs::copy_options::overwrite_existing);
  const std::string command = copy.string() +
                              " --gtest_also_run_disabled_tests"
                              " --gtest_filter=DemoGLTest.DISABLED_WithoutAssetsBesideTheProgram 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  fs::remove_all(folder);
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
}

TEST(DemoGLTest, WithoutThePackageNothingLoadsNothingIsLoggedAndTheTimerStaysOff) {
  RunInFreshProcess([] {
    // The stored form without its asset package.
    const std::string* stored = FindFormResource(TForm1::ClassInfo());
    SCENARIO_CHECK(stored != nullptr);
    std::string text = *stored;
    const size_t from = text.find("    Packages = <");
    SCENARIO_CHECK(from != std::string::npos);
    // The package item closes at the indentation of its list.
    const size_t to = text.find("\n      end>", from);
    SCENARIO_CHECK(to != std::string::npos);
    text.replace(from, to + 11 - from, "    Packages = <>");
    RegisterFormResource(TForm1::ClassInfo(), text);
    StartDemo();
    SCENARIO_CHECK(Form1 != nullptr);
    SCENARIO_CHECK(Form1->KorvaneAssetsManager1->GetPackage("InMemory") == nullptr);
    SCENARIO_CHECK(Form1->ReefModel->Def == nullptr);
    SCENARIO_CHECK(Form1->FishModel->Def == nullptr);
    SCENARIO_CHECK(!Form1->Timer1->Enabled());
    SCENARIO_CHECK(!Form1->KorvanePath3DAnimation1->Running());
    SCENARIO_CHECK(!Form1->KorvaneBokeh1->MainPass()->Enabled());
    // Once more, to hear what the handler itself says: nothing.
    {
      TLogCapture log;
      Form1->FormCreate(Form1);
      if (!log.Lines().empty()) return "logged: " + log.Lines().front();
    }
    SCENARIO_CHECK(!Form1->Timer1->Enabled());
    Application->Pump(200, 16);
    SCENARIO_CHECK(Form1->Caption() == "Korvane3D - Ondavar");
    Form1->Free();
    return std::string();
  });
}
