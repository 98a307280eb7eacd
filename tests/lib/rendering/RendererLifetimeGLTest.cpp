// Renderers and render passes along the roads users take, on llvmpipe:
// settings changed between frames, renderers switched at run time, resizes,
// and objects a pass exposes or relies on freed behind it. Memory faults
// among these show under the address checker.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Bokeh.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Group.h"
#include "platform/graphics/Shaders.h"
#include "platform/objects/Filer.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

// The cast gives null both for a null renderer and for one of another class. Only the reflection
// case in ARendererHearsOfItsPassesFreedAndNamesTheMissingOne asserts on that; users of
// TFullScene::Renderer dereference the result at once, so their viewport must run a composite
// renderer.
TCompositeRenderer* CompositeOf(TRenderer* ARenderer) { return dynamic_cast<TCompositeRenderer*>(ARenderer); }

// Takes a new screenshot on each call and holds it only while one pixel is read, so the returned
// colour does not depend on the bitmap's life.
TAlphaColor FramePixel(TKorvaneViewport* AViewport, Integer AX, Integer AY) {
  TObjectPtr<TBitmap> shot(AViewport->MakeScreenshot());
  return PixelOf(shot.get(), AX, AY);
}

// The message of the exception a frame raises, empty when it raises none.
std::string FrameFailure(TKorvaneViewport* AViewport) {
  // Only Exception and its descendants are turned into text; anything else leaves the helper and
  // fails the test in gtest. Tests compare the result with "", which prints the message itself on
  // a mismatch.
  try {
    AViewport->RenderManual();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// A lit scene with global illumination at detail 1 and the emissive blur on:
// the main renderer runs all six of its passes.
struct TFullScene : TLitScene {
  TFullScene() : TLitScene(16, 16) {
    Viewport->SetGlobalIllumDetail(1);
    Viewport->SetEmissiveBlur(1);
  }
  // Asks the viewport on every call instead of keeping a pointer, so a test that changes a setting
  // or resizes in between works on the renderer the viewport has at that moment.
  TCompositeRenderer* Renderer() const { return CompositeOf(Viewport->MainPassRenderer()); }
};

// Live GL objects and the framework's shaders and programs.
struct TGLCounts {
  // The initialisers run when an object is made, so declaring a TGLCounts, or writing TGLCounts{},
  // is what takes the snapshot. The counts come from static functions and are not tied to one
  // scene, so two snapshots compare well only while the same scenes are alive at both.
  Integer Textures = TKorvaneContext::TextureCount();
  Integer FrameBuffers = TKorvaneContext::FrameBufferCount();
  Integer Programs = TKorvaneContext::ProgramCount();
  Integer Shaders = TShaderManager::ShaderCount();
};

// Asks for equality, so an object freed too many fails just as a leaked one does. EXPECT rather
// than ASSERT lets all four counts be reported together.
void ExpectSameCounts(const TGLCounts& ABefore, const TGLCounts& AAfter) {
  EXPECT_EQ(ABefore.Textures, AAfter.Textures);
  EXPECT_EQ(ABefore.FrameBuffers, AAfter.FrameBuffers);
  EXPECT_EQ(ABefore.Programs, AAfter.Programs);
  EXPECT_EQ(ABefore.Shaders, AAfter.Shaders);
}

}  // namespace

// Each case draws a frame, changes one setting and draws again, so the change meets passes that
// have already rendered. The tail of the test then checks the opposite: settings that must not
// rebuild the voxel renderer.
TEST(RendererLifetimeGLTest, EveryCompositeSettingBetweenTwoGlobalIllumFramesLeavesTheNextFrameRendering) {
  struct {
    const char* Name;
    std::function<void(TFullScene&)> Change;
  } cases[] = {
      {"FXAA", [](TFullScene& s) { s.Viewport->SetFXAA(2); }},
      {"EmissiveBlur", [](TFullScene& s) { s.Viewport->SetEmissiveBlur(2); }},
      {"GlobalIllumDetail", [](TFullScene& s) { s.Viewport->SetGlobalIllumDetail(2); }},
      {"GlobalIllumSoftness", [](TFullScene& s) { s.Viewport->SetGlobalIllumSoftness(0); }},
      {"ShadowStrength", [](TFullScene& s) { s.Viewport->SetShadowStrength(2); }},
      {"ReflectionStrength", [](TFullScene& s) { s.Viewport->SetReflectionStrength(3); }},
      {"Saturation", [](TFullScene& s) { s.Viewport->SetSaturation({1, 1.5f, 1}); }},
      {"VoxelSize by hand",
       [](TFullScene& s) {
         // Adding to the present size, whatever the first frame left there, makes sure the new
         // value differs and the setter has something to change.
         auto* voxelize = dynamic_cast<TKorvaneRenderPassVoxelize*>(s.Renderer()->VoxelizeCtrl());
         voxelize->SetVoxelSize(voxelize->VoxelSize() + 32);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case gets a scene of its own, so a setting from one case cannot hide or cause a
    // failure in the next.
    TFullScene scene;
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    c.Change(scene);
    // The first frame after the change takes up the setting; the second runs on whatever that
    // first one left behind.
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    // A frame can raise nothing and still come out black. The centre pixel of the 16 by 16 view
    // must therefore keep a clear share of red.
    EXPECT_GT(Red(FramePixel(scene.Viewport, 8, 8)), 100);
  }
  // A setting that leaves the voxel size as it is rebuilds nothing.
  TFullScene scene;
  scene.Viewport->RenderManual();
  // The address is kept after a frame has run and compared after the setters alone, with no frame
  // between. Detail 1 is the value TFullScene already set, so that call asks for no change.
  TRenderer* voxels = scene.Renderer()->VoxelizeCtrl()->Renderer();
  scene.Viewport->SetFXAA(3);
  scene.Viewport->SetGlobalIllumDetail(1);
  EXPECT_EQ(voxels, scene.Renderer()->VoxelizeCtrl()->Renderer());
}

// The renderer type is changed on a pass the main renderer made for itself, while the viewport
// keeps its own type. Each pass is therefore made to differ from its surroundings at least once.
TEST(RendererLifetimeGLTest, ARendererTypeSwitchedOnAnInternalPassLeavesTheNextFrameRendering) {
  using TGetter = std::function<TKorvaneRenderPassController*(TCompositeRenderer*)>;
  struct {
    const char* Name;
    TGetter Pass;
  } cases[] = {
      {"voxelize", [](TCompositeRenderer* r) { return r->VoxelizeCtrl(); }},
      {"global illumination", [](TCompositeRenderer* r) { return r->GlobalIllumCtrl(); }},
      {"global illumination blur", [](TCompositeRenderer* r) { return r->GlobalIllumBlurCtrl(); }},
      {"emissive blur", [](TCompositeRenderer* r) { return r->EmissiveBlurCtrl(); }},
      {"FXAA", [](TCompositeRenderer* r) { return r->FXAACtrl(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFullScene scene;
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    // Going through both types means at least one step is a real switch, whichever type the pass
    // started with.
    for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
      // The getter runs again for each type, so no pass pointer is carried over the frame drawn in
      // between.
      c.Pass(scene.Renderer())->SetRendererType(type);
      EXPECT_EQ("", FrameFailure(scene.Viewport));
    }
    EXPECT_GT(Red(FramePixel(scene.Viewport, 8, 8)), 100);
  }
}

TEST(RendererLifetimeGLTest, AViewportRendererSwitchedAtRunTimeRendersTheNextFrame) {
  // The start type is given outright because the loop below counts on it: from legacy, the order
  // forward, legacy, forward makes each of the three steps a real switch, in both directions.
  TLitScene scene(16, 16, false, TRendererType::LegacyRenderer);
  scene.Viewport->SetGlobalIllumDetail(1);
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  for (TRendererType type : {TRendererType::ForwardRenderer, TRendererType::LegacyRenderer,
                             TRendererType::ForwardRenderer}) {
    // The scoped enum has no stream output of its own, so its number goes into the trace.
    SCOPED_TRACE(static_cast<int>(type));
    scene.Viewport->SetRendererType(type);
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    EXPECT_GT(Red(FramePixel(scene.Viewport, 8, 8)), 100);
  }
}

// Here the renderer type arrives while the form is being read, before any frame and with the
// viewport's other properties still coming in, rather than through a setter on a finished
// viewport.
TEST(RendererLifetimeGLTest, AViewportWhoseFormTextSetsTheRendererTypeRendersAtOnce) {
  for (const char* type : {"ForwardRenderer", "LegacyRenderer"}) {
    SCOPED_TRACE(type);
    const std::string text = std::string("object Form1: TForm\n"
                                         "  object KorvaneViewport1: TKorvaneViewport\n"
                                         "    Width = 16\n"
                                         "    Height = 16\n"
                                         "    RendererType = ") +
                             type +
                             "\n"
                             "    UseFixedFrameRate = False\n"
                             "  end\n"
                             "end\n";
    TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
    form->SetClientSize(16, 16);
    ReadComponentFromText(text, form.get());
    // FindComponent returns the base class, and the cast gives null both when the name was not
    // read and when the class is wrong. The assertion below stops the test before the pointer is
    // used.
    auto* viewport = dynamic_cast<TKorvaneViewport*>(form->FindComponent("KorvaneViewport1"));
    ASSERT_NE(nullptr, viewport);
    EXPECT_EQ("", FrameFailure(viewport));
    // The form text puts no objects into the viewport, so the expected pixel is exact: opaque
    // black, not a threshold as in the lit scenes.
    EXPECT_EQ(0xFF000000u, FramePixel(viewport, 4, 4));
  }
}

namespace {

// The passes users place that own a renderer, each made on AScene's form.
struct TPassKind {
  const char* Name;
  // Callers still link the returned pass to the viewport themselves. Some entries have already
  // linked a helper object, and for bokeh the pass itself, so linking to the same viewport twice
  // has to be harmless.
  std::function<TKorvaneRenderPassController*(TLitScene&)> Make;
};

// Built on the first call and shared from then on. That works because the functions capture
// nothing and get the scene as an argument, so one table serves scenes that come and go.
const std::vector<TPassKind>& PassKinds() {
  static const std::vector<TPassKind> kinds = {
      {"reflection", [](TLitScene& s) { return TKorvaneRenderPassReflection::Create(s.Form, "Reflection"); }},
      {"refraction", [](TLitScene& s) { return TKorvaneRenderPassRefraction::Create(s.Form, "Refraction"); }},
      {"environment", [](TLitScene& s) { return TKorvaneRenderPassEnvironment::Create(s.Form, "Environment"); }},
      {"depth", [](TLitScene& s) { return TKorvaneRenderPassCustomDepth::Create(s.Form, "Depth"); }},
      {"shadow map",
       [](TLitScene& s) {
         auto* pass = TKorvaneRenderPassSMStoreDepth::Create(s.Form, "SM");
         pass->SetLight(s.Light);
         return pass;
       }},
      {"variance shadow map",
       [](TLitScene& s) {
         auto* pass = TKorvaneRenderPassVSMStoreDepth::Create(s.Form, "VSM");
         pass->SetLight(s.Light);
         return pass;
       }},
      {"user blur", [](TLitScene& s) { return TKorvaneRenderPassBlur::Create(s.Form, "Blur"); }},
      {"variance blur",
       [](TLitScene& s) {
         // The blur needs a depth pass to read from, so one is made, lit and linked here first.
         // Its name differs from the "VSM" of the entry above because the resize test makes all
         // kinds on one form, where component names must be unique.
         auto* depth = TKorvaneRenderPassVSMStoreDepth::Create(s.Form, "VSMForBlur");
         depth->SetLight(s.Light);
         depth->SetViewport(s.Viewport);
         auto* blur = TKorvaneRenderPassVSMBlur::Create(s.Form, "VSMBlur");
         blur->SetVSMStoreDepth(depth);
         return blur;
       }},
      {"bokeh",
       [](TLitScene& s) {
         auto* bokeh = TKorvaneBokeh::Create(s.Form);
         bokeh->SetViewport(s.Viewport);
         // The form owns the bokeh object, but the table deals in passes, so its main pass stands
         // for it. The resize test reaches the object behind a pass through Owner().
         return bokeh->MainPass();
       }},
  };
  return kinds;
}

}  // namespace

TEST(RendererLifetimeGLTest, ARendererTypeSwitchedOnAPassLeavesItRenderingAtItsSize) {
  for (const char* name : {"reflection", "refraction", "environment"}) {
    SCOPED_TRACE(name);
    TLitScene scene(16, 16);
    TKorvaneRenderPassController* pass = nullptr;
    // The kinds are found by name. A name that no longer matches leaves the pointer null and fails
    // the assertion below, instead of quietly testing nothing.
    for (const TPassKind& kind : PassKinds())
      if (std::string(kind.Name) == name) pass = kind.Make(scene);
    ASSERT_NE(nullptr, pass);
    pass->SetViewport(scene.Viewport);
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    // Kept by value, as the switch may replace the renderer it was read from.
    const TPoint size = pass->Renderer()->Size();
    for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
      pass->SetRendererType(type);
      // Set on each round, so the frame does not depend on whether the pass was still enabled
      // after the one before.
      pass->SetEnabled(true);
      EXPECT_EQ("", FrameFailure(scene.Viewport));
      ASSERT_NE(nullptr, pass->Renderer());
      EXPECT_EQ(size, pass->Renderer()->Size());
      EXPECT_NE(nullptr, pass->GetOutputTexture());
    }
  }
}

// All pass kinds live on one viewport at once. Counts of GL objects and of owned components are
// taken after a settled frame, then compared after resizes and after relinking, so whatever a
// rebuild fails to release shows as a difference.
TEST(RendererLifetimeGLTest, TenResizesWithEveryPassKindLeaveTheGLObjectsAndPassesAsTheyWere) {
  TLitScene scene(24, 24);
  scene.Viewport->SetGlobalIllumDetail(1);
  scene.Viewport->SetEmissiveBlur(1);
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  // Taken after a frame with global illumination and emissive blur, so objects the main renderer
  // makes on first use are already in the count and the later rise comes from the added passes.
  const TGLCounts withoutPasses;
  std::vector<TComponent*> owners;
  for (const TPassKind& kind : PassKinds()) {
    TKorvaneRenderPassController* pass = kind.Make(scene);
    pass->SetViewport(scene.Viewport);
    owners.push_back(pass);
    // A pass owned by something other than the form has that owner watched too, since parts could
    // pile up there instead of on the pass.
    if (pass->Owner() != scene.Form) owners.push_back(pass->Owner());
  }
  // Captures by reference and reads the counts anew on each call. The viewport comes first and the
  // owners follow in a fixed order, so two results can be compared as whole vectors.
  const auto components = [&] {
    std::vector<int> counts{scene.Viewport->ComponentCount()};
    for (TComponent* owner : owners) counts.push_back(owner->ComponentCount());
    return counts;
  };
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  const TGLCounts before;
  // The passes' renderers hold textures and frame buffers of their own.
  EXPECT_GT(before.Textures, withoutPasses.Textures);
  EXPECT_GT(before.FrameBuffers, withoutPasses.FrameBuffers);
  const std::vector<int> componentsBefore = components();
  for (int i = 1; i <= 10; ++i) {
    // The width runs 25, 24, 25 and so on: i = 1 gives 25, i = 10 gives 24. Each step is a real
    // change of size, and the last one returns to the starting size, so the counts are compared
    // like with like.
    scene.Form->SetClientSize(24 + i % 2, 24);
    ASSERT_EQ("", FrameFailure(scene.Viewport));
  }
  ExpectSameCounts(before, TGLCounts{});
  EXPECT_EQ(componentsBefore, components());
  // Unlinking and linking again leaves nothing behind either.
  for (TKorvaneRenderPassController* pass : std::vector<TKorvaneRenderPassController*>(
           scene.Viewport->RenderPasses().begin(), scene.Viewport->RenderPasses().end()))
    if (!pass->IsInternal()) {
      // The loop walks a copy of the pass list, so a pass leaving and rejoining the viewport
      // cannot upset the iteration. Internal passes are left out because they belong to the
      // renderer, not to the user.
      pass->SetViewport(nullptr);
      pass->SetViewport(scene.Viewport);
    }
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  ExpectSameCounts(before, TGLCounts{});
  EXPECT_EQ(componentsBefore, components());
}

TEST(RendererLifetimeGLTest, AUserBlurWithoutInputBlursTheLiveTargetAfterAResize) {
  TLitScene scene(16, 16);
  auto* blur = TKorvaneRenderPassBlur::Create(scene.Form, "Blur");
  blur->SetViewport(scene.Viewport);
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  // From 16 the form first grows to 20 and then shrinks to 12, so a target kept from an earlier
  // size is wrong in either direction.
  for (Integer size : {20, 12}) {
    scene.Form->SetClientSize(size, size);
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    EXPECT_EQ(size, blur->GetOutputTexture()->Width());
    // The first iteration read the target its context has now.
    ASSERT_NE(nullptr, blur->Renderer());
    // Compares the texture objects themselves. An input still pointing at a texture from before
    // the resize would fail here even if the frame raised nothing.
    EXPECT_EQ(blur->Renderer()->SharedContext()->Texture(), blur->BlurMaterial()->InputTexture());
  }
}

// A pass is freed directly, behind the renderer that uses it. The renderer must then answer null
// for it, bear further settings, and fail the next frame with a message naming that pass rather
// than use freed memory.
TEST(RendererLifetimeGLTest, ARendererHearsOfItsPassesFreedAndNamesTheMissingOne) {
  using TGetter = std::function<TKorvaneRenderPassController*(TCompositeRenderer*)>;
  struct {
    const char* Name;
    TGetter Pass;
    const char* Message;
  } cases[] = {
      {"composite", [](TCompositeRenderer* r) { return r->DeferredCompositeCtrl(); },
       "renderer do not contain composite render-pass"},
      {"FXAA", [](TCompositeRenderer* r) { return r->FXAACtrl(); }, "renderer do not contain fxaa render-pass"},
      {"emissive blur", [](TCompositeRenderer* r) { return r->EmissiveBlurCtrl(); },
       "renderer do not contain emissive blur render-pass"},
      {"voxelize", [](TCompositeRenderer* r) { return r->VoxelizeCtrl(); },
       "renderer do not contain global illumination voxelize render-pass"},
      {"global illumination", [](TCompositeRenderer* r) { return r->GlobalIllumCtrl(); },
       "renderer do not contain global illumination render-pass"},
      {"global illumination blur", [](TCompositeRenderer* r) { return r->GlobalIllumBlurCtrl(); },
       "renderer do not contain global illumination blurring render-pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFullScene scene;
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    c.Pass(scene.Renderer())->Free();
    EXPECT_EQ(nullptr, c.Pass(scene.Renderer()));
    // These setters run while one pass is missing, so each has to cope with a pass that is no
    // longer there. Nothing is drawn until all three are through.
    scene.Viewport->SetGlobalIllumDetail(2);
    scene.Viewport->SetEmissiveBlur(2);
    scene.Viewport->SetFXAA(2);
    // The whole text is compared, so a renderer that complains about a different pass than the
    // freed one fails too.
    EXPECT_EQ(c.Message, FrameFailure(scene.Viewport));
    // A resize makes the passes anew.
    scene.Form->SetClientSize(18, 18);
    EXPECT_EQ("", FrameFailure(scene.Viewport));
  }
  // The renderer of a pass hears of it through the pass that owns it.
  TLitScene scene(16, 16);
  auto* pass = TKorvaneRenderPassReflection::Create(scene.Form, "Reflection");
  pass->SetViewport(scene.Viewport);
  ASSERT_EQ("", FrameFailure(scene.Viewport));
  TCompositeRenderer* renderer = CompositeOf(pass->Renderer());
  ASSERT_NE(nullptr, renderer);
  // The freed pass belongs to the reflection's own renderer; the viewport's main renderer keeps
  // its FXAA pass. The message expected below must therefore come from the nested renderer and
  // travel out through the viewport's frame.
  renderer->FXAACtrl()->Free();
  EXPECT_EQ(nullptr, renderer->FXAACtrl());
  EXPECT_EQ("renderer do not contain fxaa render-pass", FrameFailure(scene.Viewport));
}

// Each block frees something a pass hands out through a getter, after a frame has used it, and
// then goes on using the pass.
TEST(RendererLifetimeGLTest, ObjectsAPassExposesMayBeFreed) {
  {
    SCOPED_TRACE("reflection camera");
    TLitScene scene(16, 16);
    auto* pass = TKorvaneRenderPassReflection::Create(scene.Form, "Reflection");
    pass->SetViewport(scene.Viewport);
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    pass->PassCamera()->Free();
    EXPECT_EQ("", FrameFailure(scene.Viewport));
    // Losing the pass's camera must not disturb the viewport, which still has to hold the scene's
    // own camera.
    EXPECT_EQ(scene.Camera, scene.Viewport->Camera());
  }
  {
    SCOPED_TRACE("environment light");
    TLitScene scene(16, 16);
    auto* pass = TKorvaneRenderPassEnvironment::Create(scene.Form, "Environment");
    pass->SetViewport(scene.Viewport);
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    pass->EmbeddedLight()->Free();
    EXPECT_EQ(nullptr, pass->EmbeddedLight());
    // Called with the light already gone, so both this call and the frame after it must manage
    // without an embedded light.
    pass->InvalidateEnvironment();
    EXPECT_EQ("", FrameFailure(scene.Viewport));
  }
  for (bool depth : {true, false}) {
    SCOPED_TRACE(depth ? "bokeh depth pass" : "bokeh main pass");
    TLitScene scene(16, 16);
    auto* bokeh = TKorvaneBokeh::Create(scene.Form);
    bokeh->SetViewport(scene.Viewport);
    ASSERT_EQ("", FrameFailure(scene.Viewport));
    if (depth)
      bokeh->DepthPass()->Free();
    else
      bokeh->MainPass()->Free();
    // The cast gives both branches of the conditional one pointer type.
    EXPECT_EQ(nullptr, depth ? static_cast<TKorvaneRenderPassController*>(bokeh->DepthPass()) : bokeh->MainPass());
    // With one pass gone, the object is renamed, given new values and linked again, and the form
    // is written out as text. The text is thrown away; what counts is that none of these steps
    // reaches the freed pass.
    bokeh->SetName("Renamed");
    bokeh->SetFocalDepth(3);
    bokeh->SetBlurRings(2);
    bokeh->SetViewport(scene.Viewport);
    (void)WriteComponentToText(scene.Form);
    if (!depth) {
      // SetViewport was given a viewport just above, yet without the main pass the object has to
      // report none.
      EXPECT_EQ(nullptr, bokeh->Viewport());
      EXPECT_EQ("", FrameFailure(scene.Viewport));
    }
  }
}

// Two linked objects share an owner that is neither a form nor visual. Making them in either order
// changes their places among the owner's components, so each gets to be the one freed while the
// other still exists.
TEST(RendererLifetimeGLTest, AViewportAndADepthOfFieldUnderAPlainRootAreFreedInEitherOrder) {
  for (bool viewportFirst : {true, false}) {
    SCOPED_TRACE(viewportFirst ? "viewport made first" : "depth of field made first");
    TComponent* root = TComponent::Create(nullptr);
    TKorvaneViewport* viewport = nullptr;
    TKorvaneBokeh* bokeh = nullptr;
    if (viewportFirst) viewport = TKorvaneViewport::Create(root);
    bokeh = TKorvaneBokeh::Create(root);
    if (!viewportFirst) viewport = TKorvaneViewport::Create(root);
    bokeh->SetViewport(viewport);
    ASSERT_EQ(viewport, bokeh->Viewport());
    // No expectation follows: the root frees both objects, and the case holds if that ends without
    // touching freed memory.
    root->Free();
  }
}

namespace {

// A shadow-map pass of either kind, on a scene whose light a group owns.
struct TLightKind {
  const char* Name;
  std::function<TKorvaneRenderPassController*(TLitScene&)> Make;
  // Light and SetLight are called through each pass's own class, so the table carries an accessor
  // for each. They use static_cast, which checks nothing: give them only a pass made by Make of
  // the same entry.
  std::function<TLight*(TKorvaneRenderPassController*)> Light;
  std::function<void(TKorvaneRenderPassController*, TLight*)> SetLight;
};

std::vector<TLightKind> LightKinds() {
  return {
      {"plain",
       [](TLitScene& s) -> TKorvaneRenderPassController* { return TKorvaneRenderPassSMStoreDepth::Create(s.Form, "SM"); },
       [](TKorvaneRenderPassController* p) { return static_cast<TKorvaneRenderPassSMStoreDepth*>(p)->Light(); },
       [](TKorvaneRenderPassController* p, TLight* l) { static_cast<TKorvaneRenderPassSMStoreDepth*>(p)->SetLight(l); }},
      {"variance",
       [](TLitScene& s) -> TKorvaneRenderPassController* {
         return TKorvaneRenderPassVSMStoreDepth::Create(s.Form, "VSM");
       },
       [](TKorvaneRenderPassController* p) { return static_cast<TKorvaneRenderPassVSMStoreDepth*>(p)->Light(); },
       [](TKorvaneRenderPassController* p, TLight* l) {
         static_cast<TKorvaneRenderPassVSMStoreDepth*>(p)->SetLight(l);
       }},
  };
}

}  // namespace

// A pass can be tied to one light in several ways: as its light, through an entry in its lists, or
// through a group it allows. Each case undoes one tie and then frees the light, which the pass
// must still hear of through the ties that remain.
TEST(RendererLifetimeGLTest, AShadowMapPassHearsOfItsLightFreedWhateverItsListsDid) {
  struct {
    const char* Name;
    // Takes the light through the lists; true when the pass still links it.
    std::function<bool(TKorvaneRenderPassController*, const TLightKind&, TLight*)> Steps;
  } cases[] = {
      {"allowed through its group, then cleared",
       [](TKorvaneRenderPassController* p, const TLightKind&, TLight* l) {
         // The list names the group that owns the light, not the light itself. Clearing it must
         // leave the pass linked to the light.
         p->AllowControl(dynamic_cast<TControl3D*>(l->Owner()));
         p->AllowedControls()->Clear();
         return true;
       }},
      {"ignored, then removed",
       [](TKorvaneRenderPassController* p, const TLightKind&, TLight* l) {
         p->IgnoreControl(l);
         // Taking the light off the list must end only that tie. If it also ended the notice the
         // pass needs as user of the light, the pointer would outlive the light.
         p->IgnoredControls()->Remove(l);
         return true;
       }},
      {"ignored, then unlinked",
       [](TKorvaneRenderPassController* p, const TLightKind& k, TLight* l) {
         p->IgnoreControl(l);
         // The reverse of the case before: the light is unlinked while the ignore list still names
         // it, so the list alone has to hear of the free.
         k.SetLight(p, nullptr);
         return false;
       }},
  };
  for (const TLightKind& kind : LightKinds())
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.Name) + ": " + c.Name);
      TLitScene scene(16, 16);
      auto* group = TKorvaneGroup::Create(scene.Form);
      group->SetParent(scene.Viewport);
      // Owned by the group and not the form, so that freeing the group frees the light without the
      // test touching it.
      auto* light = TLight::Create(group);
      light->SetParent(group);
      TKorvaneRenderPassController* pass = kind.Make(scene);
      pass->SetViewport(scene.Viewport);
      kind.SetLight(pass, light);
      ASSERT_EQ("", FrameFailure(scene.Viewport));
      const bool linked = c.Steps(pass, kind, light);
      // Checked before the free; otherwise a step that wrongly dropped the link would make the
      // null expected below pass for the wrong reason.
      EXPECT_EQ(linked, kind.Light(pass) == light);
      group->Free();
      EXPECT_EQ(nullptr, kind.Light(pass));
      EXPECT_EQ("", FrameFailure(scene.Viewport));
      // Entries may stay in the list after the free, but none may still point at a control. This
      // matters most for the case that ignores and then unlinks the light.
      for (int i = 0; i < pass->IgnoredControls()->Count(); ++i)
        EXPECT_EQ(nullptr, pass->IgnoredControls()->Item(i)->Control());
      // Writing the form visits the pass with its light and lists once more after the free.
      // Finding "object" shows real text came out, and the whole text is printed if it did not.
      const std::string text = WriteComponentToText(scene.Form);
      EXPECT_NE(std::string::npos, text.find("object")) << text;
    }
}
