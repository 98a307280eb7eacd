// Render passes run by the framework's context on llvmpipe, with recording
// controllers standing in for the render pipeline's.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "DrawGLFixtures.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.Rendering.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

using TLog = std::vector<std::string>;

// A material source with a fixed tint. The fixtures header has a class of the same name, but
// inside this unnamed namespace the one declared here is found first. It draws with the colour
// program, so the result is the vertex colour times ATint, and each source has its own material
// whose counters show whether a pass used it.
class TTintSource : public TMaterialSource {
 public:
  explicit TTintSource(TAlphaColor ATint) : TMaterialSource(nullptr), FTint(ATint) {}
  TTintMaterial* Tint() const { return static_cast<TTintMaterial*>(FMaterial); }

 protected:
  TMaterial* CreateMaterial() override {
    const TColorShaders& shaders = TColorShaders::Get();
    auto* material = FinishConstruction(new TTintMaterial(shaders.VS, shaders.PS));
    material->Tint = FTint;
    return material;
  }

 private:
  TAlphaColor FTint;
};

// Writes every call the context makes into the log, prefixed with its name.
class TRecordingController : public TComponent, public TCustomRenderPassController {
 public:
  TRecordingController(std::string AName, TLog& ALog) : TComponent(nullptr), Name(AName), Log(ALog) {}

  std::string Name;
  // A reference to the test's log, shared with the other controllers and TRecorder, so the entries
  // show the order of calls across all of them. The log has to outlive the controller.
  TLog& Log;
  bool IsEnabled = true;
  Integer IterationCount = 0;
  TRenderPassRenderingProc Proc = TRenderPassRenderingProc::DefaultRendering;
  TRenderPassMethod PassMethod = TRenderPassMethod::RenderListToFBO;
  bool Skip = false;
  Int64 Frames = 0;
  TMaterialSource* Shader = nullptr;
  std::set<TKorvanePrimitivesKind> Unsupported;
  // Unlike the 8 x 8 context in both directions, so the size logged when an iteration begins shows
  // whether the pass's own size is in force, and width and height cannot be swapped unnoticed.
  TSize RenderSize{2, 3};
  bool FailSize = false;
  // A marker and not a texture. It is compared in RenderToContext and must not be dereferenced.
  TTexture* Output = reinterpret_cast<TTexture*>(0x10);

  bool Enabled() const override { return IsEnabled; }
  void SetEnabled(bool AValue) override { IsEnabled = AValue; }
  Integer Iterations() const override { return IterationCount; }
  TRenderPassRenderingProc RenderProc() const override { return Proc; }
  TRenderPassMethod Method() const override { return PassMethod; }
  bool SkipRenderingRequested() const override { return Skip; }
  void IncFrameCount() override { ++Frames; }
  void ResetSkippedRendering() override {
    // The request is dropped as soon as it is honoured, so the frame after it renders again.
    Skip = false;
    Log.push_back(Name + ":skipped");
  }
  void BeginRenderPassRendering(TContext3D*, TAlphaColor AFill, Single ADepth, Cardinal AStencil) override {
    char text[64];
    // The fill colour is written in hex, then the depth and the stencil value, which gives entries
    // such as "A:open ff0000ff 1 0".
    std::snprintf(text, sizeof text, ":open %x %g %u", AFill, static_cast<double>(ADepth), AStencil);
    Log.push_back(Name + text);
  }
  void EndRenderPassRendering(TContext3D*) override { Log.push_back(Name + ":close"); }
  TSize ComputeRenderingSize(TContext3D*, Integer AWidth, Integer AHeight) override {
    Log.push_back(Name + Format(":size %d %d", {AWidth, AHeight}));
    // Thrown after the call has been logged and, in a pass, after the rendering was opened, so a
    // test can tell how far the begin got.
    if (FailSize) throw Exception("no size");
    return RenderSize;
  }
  TMaterialSource* GetShader() override { return Shader; }
  bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) override { return !Unsupported.contains(AKind); }
  TTexture* GetOutputTexture() override { return Output; }
  void RenderToContext(TContext3D*, TTexture* ATexture, const TRectF& ARect, const TPointF&) override {
    char text[64];
    // The first number is 1 when the context hands over the very texture GetOutputTexture
    // returned; the other two are the right and bottom edges of the target rectangle.
    std::snprintf(text, sizeof text, ":rect %d %g %g", ATexture == Output ? 1 : 0, static_cast<double>(ARect.Right),
                  static_cast<double>(ARect.Bottom));
    Log.push_back(Name + text);
  }
};

// Iteration events and the rendering procedures, recorded.
struct TRecorder {
  TLog& Log;
  TKorvaneContext* Context;
  void Begin(TContext3D*, Integer ACount, TRenderPass* APass) {
    // Read while the event runs, so the entry holds the size in force during the iteration.
    // Elements 2 and 3 are the width and height, 2x3 for a pass with the default RenderSize.
    const TKorvaneContextSize size = Context->GetContextSize();
    Log.push_back(APass->Id + Format(":begin %d (%dx%d, current %d)",
                                     {ACount, size[2], size[3], Context->CurrentPass() == APass ? 1 : 0}));
  }
  void End(TContext3D*, Integer ACount, TRenderPass* APass) { Log.push_back(APass->Id + Format(":end %d", {ACount})); }
  void Default(PRenderContext) { Log.push_back("default list"); }
  void List(PRenderContext) { Log.push_back("list"); }
};

struct TPassTest : testing::Test {
  TTextureContext T{8, 8};
  TKorvaneContextOpenGLES& C = *T.Context;
  TLog Log;
  // Recorder refers to Log, and Render below holds its address for both list procedures, so the
  // members have to stay in this order and the fixture must not be moved.
  TRecorder Recorder{Log, T.Context};
  // The fixture owns the controllers. The passes only point to them, so the pointer AddPass hands
  // out stays valid until the test ends, even after its pass was removed.
  std::vector<TObjectPtr<TRecordingController>> Controllers;
  TRenderContext Render = TRenderContext::Create(T.Context, nullptr, TRenderListProc(&Recorder, &TRecorder::Default),
                                                 TRenderListProc(&Recorder, &TRecorder::List));

  // A pass registered under AId with a recording controller.
  TRenderPass* AddPass(const std::string& AId, TRenderPassType AType, TRecordingController** AController = nullptr) {
    Controllers.emplace_back(FinishConstruction(new TRecordingController(AId, Log)));
    TRenderPass* pass = TRenderPass::Create(&C, Controllers.back().get());
    pass->Id = AId;
    // A new pass starts enabled, with the controller's defaults: the default list, drawn into the
    // frame buffer object, and an iteration count of 0. Tests change these through AController
    // after the call.
    pass->_Type = AType;
    pass->OnBeginRendering = TOnRenderingPass(&Recorder, &TRecorder::Begin);
    pass->OnEndRendering = TOnRenderingPass(&Recorder, &TRecorder::End);
    C.RenderPasses()->Add(AId, pass);
    if (AController) *AController = Controllers.back().get();
    return pass;
  }

  void TearDown() override {
    // TearDown runs before the members are destroyed, so the passes are gone before the
    // controllers they point to.
    C.RenderPasses()->Clear();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
  }
};

TEST_F(TPassTest, ProcessingRunsTheEnabledPassesOfItsTypeWithTheirIterations) {
  EXPECT_FALSE(C.PreProcessing(&Render)) << "no passes";
  TRecordingController *pre1, *pre2, *post, *off;
  AddPass("A", TRenderPassType::Pre, &pre1);
  AddPass("M", TRenderPassType::Intermediate);
  AddPass("B", TRenderPassType::Pre, &pre2);
  AddPass("P", TRenderPassType::Post, &post);
  AddPass("X", TRenderPassType::Pre, &off);
  off->IsEnabled = false;
  // A count of 3 gives iterations 0, 1 and 2 between one open and one close. Pass A keeps the
  // default count of 0 and still runs once, as iteration 0.
  pre2->IterationCount = 3;
  pre2->Proc = TRenderPassRenderingProc::ListRendering;
  post->PassMethod = TRenderPassMethod::RectToFBO;
  const TKorvaneContextSize viewport = C.GetContextSize();

  EXPECT_FALSE(C.PreProcessing(nullptr));
  EXPECT_TRUE(C.PreProcessing(&Render));
  // A finishes completely before B starts, in the order they were added. M and P are of other
  // types and X is disabled, so none of them appears. Each pass opens, asks for its size with the
  // context's 8 by 8, and then iterates at its own 2 by 3.
  EXPECT_EQ((TLog{"A:open ff0000ff 1 0", "A:size 8 8", "A:begin 0 (2x3, current 1)", "default list", "A:end 0",
                  "A:close",
                  "B:open ff0000ff 1 0", "B:size 8 8", "B:begin 0 (2x3, current 1)", "list", "B:end 0",
                  "B:begin 1 (2x3, current 1)", "list", "B:end 1", "B:begin 2 (2x3, current 1)", "list", "B:end 2",
                  "B:close"}),
            Log);
  EXPECT_EQ(viewport, C.GetContextSize());
  EXPECT_EQ(nullptr, C.CurrentPass());
  // The two earlier calls, one without passes and one without a render context, did not count a
  // frame.
  EXPECT_EQ(1, pre1->Frames);
  EXPECT_EQ(0, off->Frames) << "a disabled pass is not even counted";

  Log.clear();
  EXPECT_TRUE(C.PostProcessing(&Render));
  // With RectToFBO the output texture is drawn as one rectangle in place of a list. The rectangle
  // has the context's 8 by 8, not the pass's 2 by 3.
  EXPECT_EQ((TLog{"P:open ff0000ff 1 0", "P:size 8 8", "P:begin 0 (2x3, current 1)", "P:rect 1 8 8", "P:end 0",
                  "P:close"}),
            Log);
  Log.clear();
  // The call reports true for the intermediate type, yet M is not rendered: its log stays empty.
  // Intermediate passes take part in single draws instead, as a later test shows.
  EXPECT_TRUE(C.ExecuteProcessingPasses(TRenderPassType::Intermediate, &Render));
  EXPECT_TRUE(Log.empty());
}

TEST_F(TPassTest, ASkipRequestSkipsOneFrame) {
  TRecordingController* controller;
  AddPass("S", TRenderPassType::Pre, &controller);
  controller->Skip = true;
  C.PreProcessing(&Render);
  EXPECT_EQ((TLog{"S:skipped"}), Log);
  Log.clear();
  C.PreProcessing(&Render);
  // The six entries are open, size, begin, list, end and close, a full frame. The skipped frame is
  // counted all the same, which is why Frames is 2.
  EXPECT_EQ(6u, Log.size());
  EXPECT_EQ(2, controller->Frames);
}

TEST_F(TPassTest, FailuresLeaveNothingOpen) {
  TRecordingController* controller;
  TRenderPass* pass = AddPass("F", TRenderPassType::Pre, &controller);
  const TKorvaneContextSize viewport = C.GetContextSize();
  // A failing iteration still ends the scene.
  pass->OnEndRendering = TOnRenderingPass([](TContext3D*, Integer, TRenderPass*) { throw Exception("iteration"); });
  // The exception reaches the caller, but only after the controller was closed, the old viewport
  // size restored and the current pass cleared.
  EXPECT_THROW(C.PreProcessing(&Render), Exception);
  EXPECT_EQ("F:close", Log.back());
  EXPECT_EQ(viewport, C.GetContextSize());
  EXPECT_EQ(nullptr, C.CurrentPass());
  // A pass disabled while it renders still closes what it opened.
  Log.clear();
  pass->OnEndRendering = TOnRenderingPass([](TContext3D*, Integer, TRenderPass* APass) { APass->SetEnabled(false); });
  EXPECT_TRUE(C.PreProcessing(&Render));
  EXPECT_EQ("F:close", Log.back());
  EXPECT_EQ(viewport, C.GetContextSize());
  EXPECT_EQ(nullptr, C.CurrentPass());
  // Disabling the pass went through to the controller's flag, so it has to be enabled again or the
  // next part would not render at all.
  controller->IsEnabled = true;
  // A begin that fails after the controller opened its rendering closes it.
  Log.clear();
  controller->FailSize = true;
  try {
    C.PreProcessing(&Render);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("no size", E.Message());
  }
  // Open and size are logged, then the size call throws and close follows. There is no begin
  // entry, so the handler still set in OnEndRendering is not reached.
  EXPECT_EQ((TLog{"F:open ff0000ff 1 0", "F:size 8 8", "F:close"}), Log);
  EXPECT_EQ(viewport, C.GetContextSize());
  EXPECT_EQ(nullptr, C.CurrentPass());
  // Without a context the pass cannot begin.
  TObjectPtr<TRenderPass> orphan(TRenderPass::Create(nullptr, controller));
  try {
    // The controller is a working one, so the missing context is the only reason for BeginScene to
    // raise.
    orphan->BeginScene();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("Cannot begin with rendering scene: TRenderPass", E.Message());
  }
}

TEST_F(TPassTest, TheCurrentPassAndTheIntermediatePassesDrawWithTheirMaterials) {
  const TColorShaders& shaders = TColorShaders::Get();
  TObjectPtr<TTintMaterial> own(FinishConstruction(new TTintMaterial(shaders.VS, shaders.PS)));
  TObjectPtr<TTintSource> passSource(FinishConstruction(new TTintSource(0xFFFF0000)));
  TObjectPtr<TTintSource> intermediateSource(FinishConstruction(new TTintSource(0xFF00FF00)));
  TRecordingController *current, *intermediate;
  TRenderPass* pass = AddPass("C", TRenderPassType::Pre, &current);
  TRenderPass* extra = AddPass("", TRenderPassType::Intermediate, &intermediate);
  current->Shader = passSource.get();
  // Triangles stay supported, so the same pass can be seen refusing one draw and taking the next.
  current->Unsupported = {TKorvanePrimitivesKind::Lines};
  intermediate->Shader = intermediateSource.get();
  std::vector<std::string> told;
  // Notes for each call whether the original material was null and whether the new one is the
  // pass's own; "1 1" means both.
  pass->OnApplyMaterial = TOnRenderPassApplyMaterial([&](TMaterial* AOriginal, TMaterial* ANew) {
    told.push_back(Format("%d %d", {AOriginal == nullptr ? 1 : 0, ANew == passSource->Material() ? 1 : 0}));
  });
  C.AddIntermediatePass(extra);
  C.AddIntermediatePass(extra);
  // Adding the same pass a second time changes nothing. Listed twice, it would draw twice and
  // raise the counts checked below.
  EXPECT_EQ(1, C.IntermediatePasses()->Count());

  struct TVertex {
    float X, Y, Z;
    uint32_t Color;
  };
  const TVertex quad[] = {{-1, -1, 0, 0xFFFFFFFF}, {1, -1, 0, 0xFFFFFFFF}, {1, 1, 0, 0xFFFFFFFF},
                          {-1, 1, 0, 0xFFFFFFFF}};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Color0, 12}};
  auto draw = [&](TPrimitivesKind AKind, TRenderPass* APass) {
    ASSERT_TRUE(C.BeginSceneRendering());
    // The intermediate pass draws the same quad at the same depth as the pass before it. With the
    // depth test off, whichever draws last decides the pixel.
    C.SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(0xFF000000);
    if (APass) C.BeginRenderPass(APass);
    C.DrawPrimitives(AKind, quad, indices, declaration, sizeof(TVertex), 4, 2, 6, own.get(), 1);
    if (APass) C.EndRenderPass();
    C.EndSceneRendering();
    EXPECT_EQ(0, GLInteger(GL_CURRENT_PROGRAM));
  };

  draw(TPrimitivesKind::Lines, pass);
  EXPECT_EQ(0, passSource->Tint()->Applied) << "the pass does not draw lines";
  EXPECT_EQ(0, intermediateSource->Tint()->Applied) << "nor does any intermediate pass";
  EXPECT_EQ(0xFF000000u, Pixels(&C)[0]);

  draw(TPrimitivesKind::Triangles, pass);
  // One application from each of the two draws: the draw's own material is applied even when the
  // pass then refuses the primitives, as with the lines above.
  EXPECT_EQ(2, own->Applied);
  EXPECT_EQ(1, passSource->Tint()->Applied);
  EXPECT_EQ(1, passSource->Tint()->ResetCount);
  EXPECT_EQ(1, intermediateSource->Tint()->Applied);
  EXPECT_EQ(1, intermediateSource->Tint()->ResetCount);
  EXPECT_EQ((std::vector<std::string>{"1 1"}), told);
  EXPECT_EQ(0xFF00FF00u, Pixels(&C)[0]) << "the intermediate pass drew last";

  // Removing the passes, the one without an Id too, frees them and the
  // context forgets them, also while one is current.
  C.BeginRenderPass(pass);
  // Begun on top of the first pass. Removing it makes the first one current again; removing that
  // one as well leaves none.
  C.BeginRenderPass(extra);
  C.RenderPasses()->Remove("");
  EXPECT_EQ(0, C.IntermediatePasses()->Count());
  EXPECT_EQ(pass, C.CurrentPass());
  C.RenderPasses()->Remove("C");
  EXPECT_EQ(nullptr, C.CurrentPass());
  // Ending a pass when none is current must do nothing. Both passes have been freed by now, so
  // pass and extra may not be used from here on.
  C.EndRenderPass();
  EXPECT_EQ(nullptr, C.CurrentPass());
  draw(TPrimitivesKind::Triangles, nullptr);
  EXPECT_EQ(0xFFFFFFFFu, Pixels(&C)[0]) << "drawn with its own material";
}

}  // namespace

namespace {

// A tint material whose Apply fails.
class TFailingTint : public TTintMaterial {
 public:
  using TTintMaterial::TTintMaterial;

 protected:
  // Does not call the base method, so no program is set up and the draw ends before its batch.
  void DoApply(TContext3D*) override { throw Exception("no program"); }
};

TEST_F(TPassTest, EveryRoadOutOfADrawConsumesTheDrawInputs) {
  const TColorShaders& shaders = TColorShaders::Get();
  TObjectPtr<TTintMaterial> own(FinishConstruction(new TTintMaterial(shaders.VS, shaders.PS)));
  TObjectPtr<TFailingTint> failing(FinishConstruction(new TFailingTint(shaders.VS, shaders.PS)));
  TRecordingController* controller;
  TRenderPass* pass = AddPass("P", TRenderPassType::Pre, &controller);
  // Makes the pass refuse the very primitives this test draws, the way out of a draw that raises
  // nothing.
  controller->Unsupported = {TKorvanePrimitivesKind::Triangles};

  struct TVertex {
    float X, Y, Z;
    uint32_t Color;
  };
  const TVertex quad[] = {{-1, -1, 0, 0xFFFFFFFF}, {1, -1, 0, 0xFFFFFFFF}, {1, 1, 0, 0xFFFFFFFF},
                          {-1, 1, 0, 0xFFFFFFFF}};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Color0, 12}};
  const TMatrix3D instances[2] = {TMatrix3D::Identity(), TMatrix3D::Identity()};
  struct TCase {
    // Names the case in failure messages, as both go through the same checks.
    const char* Name;
    bool Refused;  // drawn inside the pass that takes no triangles
    TMaterial* Material;
  };
  const TCase cases[] = {{"the material's Apply raises", false, failing.get()},
                         {"the pass refuses triangles", true, own.get()}};
  for (const TCase& c : cases) {
    ASSERT_TRUE(C.BeginSceneRendering());
    C.SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(0xFF000000);
    // Inputs of a draw that never reaches the batch; the mesh buffer goes
    // away right after, as a freed mesh's would.
    TObjectPtr<TMeshBufferObject> mesh(TMeshBufferObject::Create(nullptr));
    // All three inputs are set by hand before the draw. mesh is freed right after it, so a
    // CurrentCache that survived would point to freed memory in the next draw.
    C.CurrentCache = mesh.get();
    C.SetInstances(2, instances);
    C.CurrentLayeredMaterial = own.get();
    if (c.Refused) C.BeginRenderPass(pass);
    try {
      // Only the failing material raises; the refused draw simply returns. Both ways have to end
      // with the inputs consumed.
      C.DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, declaration, sizeof(TVertex), 4, 2, 6, c.Material, 1);
    } catch (const Exception&) {
    }
    if (c.Refused) C.EndRenderPass();
    mesh.reset();
    EXPECT_EQ(nullptr, C.CurrentCache) << c.Name;
    EXPECT_EQ(0, C.InstanceCount()) << c.Name;
    EXPECT_EQ(nullptr, C.CurrentLayeredMaterial) << c.Name;
    // The next, unrelated draw uses its own client blocks.
    C.DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, declaration, sizeof(TVertex), 4, 2, 6, own.get(), 1);
    C.EndSceneRendering();
    // The frame was cleared to black, and neither case's first draw reaches the batch. White
    // therefore shows that the second draw took its own vertices and used no leftover mesh,
    // instances or layers.
    EXPECT_EQ(0xFFFFFFFFu, Pixels(&C)[0]) << c.Name;
  }
}

}  // namespace

namespace {

TEST_F(TPassTest, PreAndPostProcessingPassesAreTheEnabledOnesOfTheirType) {
  TRecordingController* disabled;
  TRenderPass* pre1 = AddPass("A", TRenderPassType::Pre);
  TRenderPass* post = AddPass("B", TRenderPassType::Post);
  AddPass("C", TRenderPassType::Pre, &disabled);
  TRenderPass* pre2 = AddPass("D", TRenderPassType::Pre);
  AddPass("E", TRenderPassType::Intermediate);
  disabled->IsEnabled = false;
  // The passes come back in the order they were added. C has the right type but is disabled, and E
  // is intermediate, so it is in neither list.
  EXPECT_EQ((std::vector<TRenderPass*>{pre1, pre2}), C.RenderPasses()->GetPreProcessingPasses());
  EXPECT_EQ(std::vector<TRenderPass*>{post}, C.RenderPasses()->GetPostProcessingPasses());
}

}  // namespace
