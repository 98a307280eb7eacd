/*
 * Tests the 3D context, its class manager, the shader registry and the material sources without a
 * GPU. TRecordingContext stands in for a real backend: its overrides write what reaches them into
 * lists, and the tests compare those lists with the expected order of steps. The tests that draw
 * first register this class as the default in TContextManager and take it out again on leaving.
 * Since the manager, the shader registry, the canvas lock and the global scene count are shared by
 * the whole process, tests either undo their changes or compare with a value read beforehand.
 */
#include "platform/graphics/Context3D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/graphics/Materials.h"
#include "platform/graphics/Shaders.h"

using namespace Korvane::Platform;

namespace {

using CS = TContextState;

// A context that records what reaches its overrides.
class TRecordingContext : public TContext3D {
  KORVANE_CLASS(TRecordingContext, TContext3D)
 public:
  using TContext3D::TContext3D;
  // Names of the steps in the order they ran. Tests clear it after construction when they want to
  // see just the steps of one operation.
  std::vector<std::string> Calls;
  // Kept apart from Calls, so that a state change during a draw or a scene does not disturb the
  // comparisons made on Calls.
  std::vector<CS> Applied;
  bool RefuseScene = false;
  // The data behind the "Vectors ..." entries of Calls, in the same order: as long as both lists
  // are cleared together, the n-th such entry belongs to Vectors[n].
  std::vector<std::vector<TVector3D>> Vectors;

 protected:
  void InitContext() override {
    // The base step runs first, so the entry stands for a finished InitContext and is missing if
    // the base raises.
    inherited::InitContext();
    Calls.push_back("InitContext");
  }
  void DoCreateBuffer() override { Calls.push_back("DoCreateBuffer"); }
  void DoFreeBuffer() override { Calls.push_back("DoFreeBuffer"); }
  bool DoBeginScene() override {
    Calls.push_back("DoBeginScene");
    return !RefuseScene;
  }
  void DoEndScene() override { Calls.push_back("DoEndScene"); }
  void DoSetContextState(CS AState) override { Applied.push_back(AState); }
  void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override {
    Calls.push_back("Vectors " + AName);
    Vectors.push_back(AData);
  }
  using TContext3D::DoSetShaderVariable;
  // Records the batch before it may raise, so a failing batch still counts as one that was
  // reached. The text holds the kind as a number, the vertex count and the index count.
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*, const TVertexDeclaration&, Integer,
                             Integer AVertexCount, Integer, Integer AIndexCount) override {
    Calls.push_back(Format("Batch %d %d %d", {static_cast<Integer>(AKind), AVertexCount, AIndexCount}));
    if (FailBatch) throw Exception("batch failed");
  }
  // Storing the length of Calls tells two things at once: the number of entries is how often a
  // draw ended, and each value is how much had been recorded by then.
  void DoDrawPrimitivesDone() noexcept override { Done.push_back(Calls.size()); }

 public:
  bool FailBatch = false;
  // The number of calls recorded when each draw ended.
  std::vector<size_t> Done;
};
KORVANE_IMPLEMENT_CLASS(TRecordingContext, "Tests.Context3D")

using TRecordingClass = TContextClassOf<TRecordingContext>;

TEST(Context3DTest, ConstructionReachesTheSubclassAndFreeingFreesTheBuffer) {
  std::vector<std::string> calls;
  {
    // The size and depth flag given here must come back unchanged from the getters below.
    TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 64, 32, TMultisample::None, true));
    // The overrides can be reached only after the C++ constructors have finished: during the base
    // constructor a virtual call would stay in the base, and Calls would not exist yet.
    EXPECT_EQ((std::vector<std::string>{"InitContext", "DoCreateBuffer"}), context->Calls);
    EXPECT_EQ(64, context->Width());
    EXPECT_EQ(32, context->Height());
    EXPECT_TRUE(context->DepthStencil());
    context->Calls.clear();
    context->Free();
    // Free has already destroyed the object, so the smart pointer must give it up or it would be
    // freed a second time.
    context.release();
  }
  TObjectPtr<TTexture> texture(TTexture::Create());
  texture->SetSize(20, 10);
  texture->SetTextureScale(2);
  TObjectPtr<TRecordingContext> fromTexture(TRecordingContext::Create(texture.get(), TMultisample::None, false));
  EXPECT_EQ(texture.get(), fromTexture->Texture());
  // The width is the texture's own 20. The scale of 2 is reported separately and neither doubles
  // nor halves it.
  EXPECT_EQ(20, fromTexture->Width());
  EXPECT_EQ(2.0f, fromTexture->Scale());
}

TEST(Context3DTest, SceneBracketCountsNestedScenesAndRunsTheStepsOnce) {
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 8, 8, TMultisample::None, false));
  context->Calls.clear();
  // The count is static and shared by all contexts, so the test measures the change from here
  // instead of expecting zero.
  const Integer before = TContext3D::GlobalBeginSceneCount();
  EXPECT_TRUE(context->BeginScene());
  // A nested begin succeeds without a second DoBeginScene. The context's own count goes to 2,
  // while the global count rises by just one, for the outermost scene.
  EXPECT_TRUE(context->BeginScene());
  EXPECT_EQ(2, context->BeginSceneCount());
  EXPECT_EQ(before + 1, TContext3D::GlobalBeginSceneCount());
  context->EndScene();
  context->EndScene();
  context->EndScene();  // unbalanced: nothing
  EXPECT_EQ((std::vector<std::string>{"DoBeginScene", "DoEndScene"}), context->Calls);
  EXPECT_EQ(before, TContext3D::GlobalBeginSceneCount());
  // A refused scene leaves the count at 0, so a caller that gets false has no scene to end.
  context->RefuseScene = true;
  EXPECT_FALSE(context->BeginScene());
  EXPECT_EQ(0, context->BeginSceneCount());
}

TEST(Context3DTest, ContextStatesAreRecordedInOrderAndExcludeTheirPartners) {
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 8, 8, TMultisample::None, false));
  // Holds two pairs that exclude each other, depth test on and off, front face and back face, with
  // the later member of each pair meant to win.
  const std::vector<CS> order{CS::csZTestOn, CS::csAlphaBlendOn, CS::csFrontFace, CS::csZTestOff, CS::cs2DScene,
                              CS::csBackFace};
  for (CS s : order) context->SetContextState(s);
  EXPECT_EQ(order, context->Applied);
  // Of the six states four remain: csZTestOff has displaced csZTestOn, and csBackFace has
  // displaced csFrontFace.
  EXPECT_EQ((TContextStates{CS::csZTestOff, CS::csAlphaBlendOn, CS::cs2DScene, CS::csBackFace}),
            context->CurrentStates());
  // Each state at the place it was last set.
  EXPECT_EQ((std::vector<CS>{CS::csZTestOn, CS::csAlphaBlendOn, CS::csFrontFace, CS::csZTestOff, CS::cs2DScene,
                             CS::csBackFace}),
            context->StateHistory());
  // Setting a state again moves its entry instead of adding one: csZTestOn goes from the first
  // place to the last and the history stays at six. Displaced states such as csFrontFace remain in
  // it.
  context->SetContextState(CS::csZTestOn);
  EXPECT_EQ(CS::csZTestOn, context->StateHistory().back());
  EXPECT_EQ(6u, context->StateHistory().size());

  context->PushContextStates();
  // csAllFace displaces csBackFace, which gives the pop something to bring back.
  context->SetContextState(CS::csAllFace);
  // Cleared after the change, so that Applied holds just what the pop applies: all four saved
  // states, although only the face state differed.
  context->Applied.clear();
  context->PopContextStates();
  EXPECT_TRUE(context->CurrentStates().Contains(CS::csBackFace));
  EXPECT_FALSE(context->CurrentStates().Contains(CS::csAllFace));
  // Restoring applies the saved states in their fixed order.
  EXPECT_EQ((std::vector<CS>{CS::cs2DScene, CS::csZTestOn, CS::csAlphaBlendOn, CS::csBackFace}), context->Applied);
}

TEST(Context3DTest, StateFromAnotherContextIsTakenOverAndApplied) {
  TObjectPtr<TRecordingContext> main(TRecordingContext::Create(nullptr, 200, 100, TMultisample::None, false));
  TObjectPtr<TRecordingContext> pass(TRecordingContext::Create(nullptr, 64, 64, TMultisample::None, false));
  main->SetContextState(CS::csZTestOff);
  main->SetContextState(CS::csAlphaBlendOn);
  // Displaces the csZTestOff set first. Of the three states set here, two are therefore left to
  // hand over: csAlphaBlendOn, then csZTestOn.
  main->SetContextState(CS::csZTestOn);
  main->SetMatrix(TMatrix3D::CreateTranslation({1, 2, 3}));
  main->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  main->SetCameraAngleOfView(60);
  main->Lights().push_back(TLightDescription::Create(true, claRed, TLightType::Point, 180, 0, {1, 2, 3}, {0, 0, 1}));
  pass->SetContextState(CS::csBackFace);
  // Drops the entry for csBackFace, which the pass set itself, so that Applied shows just what
  // comes from the other context.
  pass->Applied.clear();
  pass->SetStateFromContext(main.get());
  EXPECT_EQ(main->CurrentStates() + TContextStates{CS::csBackFace}, pass->CurrentStates())
      << "states the source never set stay";
  EXPECT_EQ((std::vector<CS>{CS::csAlphaBlendOn, CS::csZTestOn}), pass->Applied) << "in the source's order";
  EXPECT_EQ(main->CurrentMatrix(), pass->CurrentMatrix());
  EXPECT_EQ(main->CurrentCameraMatrix(), pass->CurrentCameraMatrix());
  EXPECT_EQ(main->CurrentCameraInvMatrix(), pass->CurrentCameraInvMatrix());
  EXPECT_EQ(60, pass->CameraAngleOfView());
  ASSERT_EQ(1u, pass->Lights().size());
  EXPECT_EQ(claRed, pass->Lights()[0].Color);
  EXPECT_EQ(64, pass->Width()) << "the size stays its own";
  // Neither a null source nor the context itself may make the call fail. The test asks no more
  // than that both calls return.
  pass->SetStateFromContext(nullptr);
  pass->SetStateFromContext(pass.get());
}

TEST(Context3DTest, MatricesFollowTheRowVectorConvention) {
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 200, 100, TMultisample::None, false));
  const TMatrix3D model = TMatrix3D::CreateTranslation({1, 2, 3});
  const TMatrix3D camera = TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
  context->SetMatrix(model);
  context->SetCameraMatrix(camera);
  // A row vector stands on the left of the matrix, so the factors are written in the order they
  // take effect: model, then camera, then projection.
  EXPECT_EQ(model * camera * context->CurrentProjectionMatrix(), context->CurrentModelViewProjectionMatrix());
  EXPECT_EQ(TMatrix3D::Identity(), camera * context->CurrentCameraInvMatrix());
  // In the 2D scene state pixels map to clip space.
  context->SetMatrix(TMatrix3D::Identity());
  context->SetContextState(CS::cs2DScene);
  // For a 200 by 100 context x becomes 2 * 200 / 200 - 1 = 1 and y becomes 1 - 2 * 100 / 100 = -1.
  // The sign of y turns because pixels count downwards and clip space upwards.
  const TVector3D corner = TVector3D{200, 100, 0, 1} * context->CurrentModelViewProjectionMatrix();
  EXPECT_EQ((TVector3D{1, -1, 0, 1}), corner);
  const TVector3D origin = TVector3D{0, 0, 0, 1} * context->CurrentModelViewProjectionMatrix();
  EXPECT_EQ((TVector3D{-1, 1, 0, 1}), origin);
}

TEST(Context3DTest, PickAndScreenProjectionsAgree) {
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 320, 240, TMultisample::None, false));
  // The eye sits at z = 10 and looks down the z axis at the origin, with y up.
  context->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  // The world origin is seen in the middle of the screen.
  const TPoint3D centre = context->WorldToScreen(TProjection::Camera, {0, 0, 0});
  // Half of 320 by 240 is (160, 120).
  EXPECT_NEAR(160, centre.X, 1e-3);
  EXPECT_NEAR(120, centre.Y, 1e-3);
  // A point up and to the right lands in the upper right quarter and back.
  const TPoint3D p{1, 1, 0};
  const TPoint3D screen = context->WorldToScreen(TProjection::Camera, p);
  EXPECT_GT(screen.X, 160);
  // Screen y grows downwards, so a point above the centre has a y below 120.
  EXPECT_LT(screen.Y, 120);
  // The whole point goes back in, including the Z that WorldToScreen gave: x and y alone would
  // describe a ray and not one point.
  EXPECT_EQ(p, context->ScreenToWorld(TProjection::Camera, screen));
  // The pick ray starts at the eye and passes through that point.
  TVector3D pos, dir;
  context->Pick(screen.X, screen.Y, TProjection::Camera, pos, dir);
  EXPECT_EQ((TVector3D{0, 0, 10, 1}), pos);
  // From the eye to p is (1, 1, -10), of length about 10.1, so the expected direction is about
  // (0.1, 0.1, -0.99). The comparison also requires that Pick returns a direction of length one.
  const TPoint3D toPoint = (p - TPoint3D{0, 0, 10}).Normalize();
  EXPECT_EQ(toPoint, (TPoint3D{dir.X, dir.Y, dir.Z}));
}

TEST(Context3DTest, DrawingAppliesTheMaterialAndEndsInTheBatch) {
  // The recording class as the default: shaders are not compiled on a GPU.
  static const TRecordingClass descriptor;
  TContextManager::RegisterContext(&descriptor, true);
  // Unregisters in a destructor, because a failed ASSERT returns from the test early and the
  // recording class would otherwise stay the default for later tests. Declared before the context,
  // it runs after the context has been destroyed.
  struct TUnregister {
    ~TUnregister() { TContextManager::UnregisterContext(&descriptor); }
  } unregister;
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 8, 8, TMultisample::None, false));
  context->Calls.clear();
  context->DrawCube({0, 0, 0}, {2, 2, 2}, 0.5f, 0xFF0000FF);
  // The colour material uploads its matrix, then its colour, then draws
  // the twelve edges.
  ASSERT_EQ(3u, context->Calls.size());
  EXPECT_EQ("Vectors MVPMatrix", context->Calls[0]);
  EXPECT_EQ("Vectors Color", context->Calls[1]);
  // A cube has 8 corners, and its 12 edges take two indices each, which makes 24.
  EXPECT_EQ("Batch 1 8 24", context->Calls[2]);
  // Vectors[1] belongs to the "Color" upload. 0xFF0000FF is opaque blue in ARGB order, so the
  // shader gets red 0, green 0, blue 1 and alpha 1 * 0.5.
  EXPECT_EQ((TVector3D{0, 0, 1, 0.5f}), context->Vectors[1][0]) << "opacity scales alpha";
  // The matrix goes as the four rows of its transpose.
  context->Vectors.clear();
  TMatrix3D m = TMatrix3D::CreateTranslation({5, 6, 7});
  context->SetShaderVariable("M", m);
  ASSERT_EQ(4u, context->Vectors[0].size());
  // With row vectors a translation sits in the bottom row. Transposed it becomes the last column,
  // so 5, 6 and 7 end up as the fourth component of the first three rows.
  EXPECT_EQ((TVector3D{1, 0, 0, 5}), context->Vectors[0][0]);
  EXPECT_EQ((TVector3D{0, 0, 1, 7}), context->Vectors[0][2]);
}

// A material that fails where it is told to.
class TFailingMaterial : public TMaterial {
 public:
  bool FailApply = false;
  bool FailReset = false;

 protected:
  void DoApply(TContext3D*) override {
    // Raising here stops the draw before any batch, which is why that case expects 0 recorded
    // batches.
    if (FailApply) throw Exception("apply failed");
  }
  void DoReset(TContext3D*) override {
    if (FailReset) throw Exception("reset failed");
  }
};

// Runs one draw per case, with a failure at a different step each time. In every case the draw
// must end exactly once, and the exception must still reach the caller.
TEST(Context3DTest, EveryRoadOutOfADrawEndsTheDrawOnce) {
  static const TRecordingClass descriptor;
  TContextManager::RegisterContext(&descriptor, true);
  struct TUnregister {
    ~TUnregister() { TContextManager::UnregisterContext(&descriptor); }
  } unregister;
  TObjectPtr<TRecordingContext> context(TRecordingContext::Create(nullptr, 8, 8, TMultisample::None, false));
  TObjectPtr<TFailingMaterial> material(FinishConstruction(new TFailingMaterial()));
  const float vertices[3] = {};
  const uint16_t indices[1] = {};
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  struct TCase {
    const char* Name;
    bool Apply, Batch, Reset, WithMaterial;
    size_t BatchCalls;  // batches recorded when the draw ended
  };
  // Only a failing apply keeps the batch from being reached. A failing batch counts as 1 because
  // the recorder notes it before raising, and a failing reset comes after the batch.
  const TCase cases[] = {{"drawn", false, false, false, true, 1},   {"no material", false, false, false, false, 1},
                         {"apply raises", true, false, false, true, 0}, {"batch raises", false, true, false, true, 1},
                         {"reset raises", false, false, true, true, 1}};
  for (const TCase& c : cases) {
    // Done stores the length of Calls, so both must start empty for the numbers of a case to be
    // its own. The failing material uploads nothing, which leaves batches as the only entries.
    context->Calls.clear();
    context->Done.clear();
    material->FailApply = c.Apply;
    material->FailReset = c.Reset;
    context->FailBatch = c.Batch;
    bool raised = false;
    try {
      // One vertex of 12 bytes, the three floats, and one index of 2 bytes, a uint16_t.
      context->DrawPrimitives(TPrimitivesKind::Points, vertices, indices, declaration, 12, 1, 2, 1,
                              c.WithMaterial ? material.get() : nullptr, 1);
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_EQ(c.Apply || c.Batch || c.Reset, raised) << c.Name;
    // The braces make a list with one element, not a list of that length. Comparing whole lists
    // therefore checks the number of endings and their moment together.
    EXPECT_EQ(std::vector<size_t>{c.BatchCalls}, context->Done) << c.Name;
  }
}

TEST(Context3DTest, ManagerFindsDescriptorsAlongTheClassChain) {
  static const TRecordingClass descriptor;
  const TContextClass* previous = TContextManager::DefaultContextClass();
  TContextManager::RegisterContext(&descriptor, false);
  EXPECT_EQ(&descriptor, TContextManager::FindContextClass(TRecordingContext::ClassInfo()));
  // A descriptor registered for a subclass does not answer for its base class.
  EXPECT_EQ(nullptr, TContextManager::FindContextClass(TContext3D::ClassInfo()));
  // The static type is the base class: the descriptor alone decides which class is built, and the
  // object leads back to that same descriptor.
  TObjectPtr<TContext3D> made(descriptor.CreateFromWindow(nullptr, 4, 4, TMultisample::None, false));
  EXPECT_EQ(TRecordingContext::ClassInfo(), made->ClassType());
  EXPECT_EQ(&descriptor, made->ContextClass());
  EXPECT_FALSE(made->ContextClass()->Valid());
  EXPECT_EQ(previous, TContextManager::DefaultContextClass()) << "registered without being the default";
  // Registering as the default, then unregistering, restores the previous one.
  TContextManager::RegisterContext(&descriptor, true);
  EXPECT_EQ(&descriptor, TContextManager::DefaultContextClass());
  TContextManager::UnregisterContext(&descriptor);
  EXPECT_EQ(previous, TContextManager::DefaultContextClass());
  // The descriptor was registered twice, first without and then with the default flag, yet one
  // unregister removes it completely.
  EXPECT_EQ(nullptr, TContextManager::FindContextClass(TRecordingContext::ClassInfo()));
}

TEST(Context3DTest, CanvasLockIsRecursive) {
  TCanvas::Lock();
  // The same thread already holds the lock, so a lock that is not recursive would refuse here.
  // Every successful Lock or TryLock needs its own Unlock, hence the two calls below.
  EXPECT_TRUE(TCanvas::TryLock());
  TCanvas::Unlock();
  TCanvas::Unlock();
}

TEST(ShaderManagerTest, AddVariablesKeepsTheDeclaredOnesInFront) {
  TContextShaderSource source = TContextShaderSource::Create(
      TContextShaderArch::GLSL, {}, {TContextShaderVariable::Create("A", TContextShaderVariableKind::Float, 0, 1)});
  source.AddVariables({TContextShaderVariable::Create("B", TContextShaderVariableKind::Vector, 0, 1),
                       TContextShaderVariable::Create("C", TContextShaderVariableKind::Matrix, 0, 4)});
  ASSERT_EQ(3u, source.Variables.size());
  EXPECT_EQ("A", source.Variables[0].Name);
  // New variables go behind the existing ones in the order given, so A, B, C.
  EXPECT_EQ("C", source.Variables[2].Name);
  EXPECT_EQ(4, source.Variables[2].Size);
}

TEST(ShaderManagerTest, RegisteringANameAgainReplacesTheShader) {
  const std::string code = "void main() {}";
  const TContextShaderSource source = TContextShaderSource::Create(
      TContextShaderArch::GLSL, TContextShaderCode(code.begin(), code.end()),
      {TContextShaderVariable::Create("Tex", TContextShaderVariableKind::Texture, 0, 0)});
  TContextShader* first = TShaderManager::RegisterShaderFromData("Test.Shader", TContextShaderKind::PixelShader,
                                                                 code, {source});
  EXPECT_EQ(first, TShaderManager::GetShader("Test.Shader"));
  EXPECT_EQ(TContextShaderKind::PixelShader, first->Kind());
  EXPECT_EQ(code, first->GetSourceByArch(TContextShaderArch::GLSL).CodeText());
  // Asking for an architecture the shader has no source for gives an undefined source instead of
  // raising.
  EXPECT_FALSE(first->GetSourceByArch(TContextShaderArch::Undefined).IsDefined());
  // Taken after the first registration: replacing the shader under the same name must leave the
  // number of shaders as it is.
  const Integer count = TShaderManager::ShaderCount();
  TContextShader* second = TShaderManager::RegisterShaderFromData("Test.Shader", TContextShaderKind::VertexShader,
                                                                  code, {source});
  EXPECT_EQ(second, TShaderManager::GetShader("Test.Shader"));
  EXPECT_EQ(TContextShaderKind::VertexShader, second->Kind());
  EXPECT_EQ(count, TShaderManager::ShaderCount());
  // The registry outlives the test, so the name is removed again.
  TShaderManager::UnregisterShader("Test.Shader");
  EXPECT_EQ(nullptr, TShaderManager::GetShader("Test.Shader"));
}

// A material source and a listener component for it.
class TTestMaterial : public TMaterial {
  KORVANE_CLASS(TTestMaterial, TMaterial)
 public:
  // Counts instead of setting a flag, so that a second initialization would be noticed as well.
  int Initialized = 0;

 protected:
  void DoInitialize() override { ++Initialized; }
};
KORVANE_IMPLEMENT_CLASS(TTestMaterial, "Tests.Context3D")

class TTestSource : public TMaterialSource {
  KORVANE_CLASS(TTestSource, TMaterialSource)
 public:
  using TMaterialSource::TMaterialSource;

 protected:
  TMaterial* CreateMaterial() override { return TTestMaterial::Create(); }
};
KORVANE_IMPLEMENT_CLASS(TTestSource, "Tests.Context3D")

class TListener : public TComponent, public IMaterialSourceListener {
  KORVANE_CLASS(TListener, TComponent)
 public:
  using TComponent::TComponent;
  int Told = 0;
  void MaterialSourceChanged(TMaterialSource*) override { ++Told; }
};
KORVANE_IMPLEMENT_CLASS(TListener, "Tests.Context3D")

TEST(MaterialSourceTest, ConstructionCreatesTheMaterialAndChangesReachListeners) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* source = TTestSource::Create(owner.get());
  // The cast succeeds only if construction reached the CreateMaterial override of TTestSource.
  auto* material = dynamic_cast<TTestMaterial*>(source->Material());
  ASSERT_NE(nullptr, material);
  EXPECT_EQ(1, material->Initialized);
  EXPECT_EQ(material, TMaterialSource::ValidMaterial(source));
  EXPECT_EQ(nullptr, TMaterialSource::ValidMaterial(nullptr));
  auto* listener = TListener::Create(nullptr);
  source->AddChangeNotifier(listener);
  // Adding the same listener again has no effect: one change below tells it once, not twice.
  source->AddChangeNotifier(listener);
  material->Change();
  EXPECT_EQ(1, listener->Told);
  listener->Free();  // unlinks itself
  EXPECT_TRUE(source->ChangeNotifiers().empty());
  // With no listener left the change must reach nobody. A link kept to the freed listener would be
  // called here after its end.
  material->Change();
}

TEST(MaterialSourceTest, ColorSourcePublishesItsColour) {
  TObjectPtr<TColorMaterialSource> source(TColorMaterialSource::Create(nullptr));
  source->SetColor(0xFF112233);
  EXPECT_EQ(0xFF112233u, static_cast<TColorMaterial*>(source->Material())->Color());
  const TPropInfo* prop = source->ClassType()->FindProperty("Color");
  ASSERT_NE(nullptr, prop);
  // The published property reads the value from the object, and the colour set above is not its
  // default.
  EXPECT_FALSE(prop->IsDefault(source.get()));
  // The same name under which the cube drawing test sees the matrix uploaded.
  EXPECT_EQ("MVPMatrix", source->Material()->GetMaterialProperty(TMaterialProperty::ModelViewProjection));
}

}  // namespace
