// A skinned mesh of an animated model drawn on llvmpipe from the frames its
// animation cached, not from its own (bind-pose) vertex data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "SkeletonFixture.h"
#include "lib/animation/Korvane.Animation.Caching.h"
#include "lib/animation/Korvane.Animation.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

constexpr TAlphaColor Background = 0xFF000000;
constexpr TAlphaColor Green = 0xFF00FF00;

// Positions go straight to clip space, without any matrix, so a vertex's x alone decides its
// column: on a target 8 pixels wide, x = -0.25 lies at (-0.25 + 1) * 4 = 3 and x = 0.25 at 5.
const char* const VertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";
const char* const PixelCode = R"(#version 430
uniform vec4 u_Tint;
out vec4 o_Color;
void main() { o_Color = u_Tint; }
)";

class TTintSource : public TMaterialSource {
 public:
  explicit TTintSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  // The cast holds because CreateMaterial below makes nothing but a TTintMaterial.
  TTintMaterial* Tint() const { return static_cast<TTintMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override {
    // The statics register each shader at the first call; later sources, such as the one of the
    // loop's second pass, reuse them.
    static TContextShader* vs = RegisterGLSL("CacheDraw.Tint.fvs", TContextShaderKind::VertexShader, VertexCode);
    static TContextShader* ps = RegisterGLSL("CacheDraw.Tint.fps", TContextShaderKind::PixelShader, PixelCode);
    return FinishConstruction(new TTintMaterial(vs, ps));
  }
};

// Stands in for a viewport: it hands the model a context it does not own. It has no camera, which
// the shaders here do not need.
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

// Reads the fifth pixel row (index 4), one digit per column, '1' where the pixel is exactly Green.
// The image must have at least five rows; the quad spans the full height, so one row is enough.
std::string Columns(const std::vector<TAlphaColor>& APixels, Integer AWidth) {
  std::string result;
  for (Integer x = 0; x < AWidth; ++x) result += APixels[static_cast<size_t>(AWidth * 4 + x)] == Green ? '1' : '0';
  return result;
}

// One second moving the knee 1 along x.
TAnimationDef* AddSlide(Korvane::Test::TSkeletonDefs& ADefs) {
  TAnimationDef* def = ADefs.Model->AddEmptyAnimation("slide");
  auto* stage = TAnimationStageDef::Create(def);
  stage->SetId("slide-knee");
  stage->SetReference(ADefs.Knee);
  auto* track = TTransformationInterpolatorDef::Create(stage);
  track->SetDuration(1);
  track->AddKey(0, ADefs.KneeMatrix(), TInterpolationType::Linear);
  track->AddKey(1, TMatrix3D::CreateTranslation({1, 2, 0}), TInterpolationType::Linear);
  stage->AddInterpolator(track);
  def->AddStage(stage);
  return def;
}

TEST(AnimationCacheDrawGLTest, AnAnimatedModelDrawsTheCachedFrame) {
  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  // Built step by step and cached by a player, or built by the model's
  // LoadFromDefinition and cached by the definitions (the loaders' road).
  for (const bool throughModel : {false, true}) {
    SCOPED_TRACE(throughModel ? "through LoadFromDefinition" : "step by step");
    // A narrow quad over the whole height, every vertex on the knee.
    Korvane::Test::TSkeletonDefs defs;
    TMeshDef* quad = Korvane::Test::TriangleMeshDef(
        defs.Model.get(),
        {{-0.25f, -1, 0}, {0.25f, -1, 0}, {0.25f, 1, 0}, {-0.25f, -1, 0}, {0.25f, 1, 0}, {-0.25f, 1, 0}});
    quad->SetId("quad");
    quad->SetFaceOrientation(TFaceOrientation::TwoFace);
    defs.Model->AddChild(quad);
    TControllerDef* controller = defs.AddController(quad);
    TJointRefDef* root = controller->Skin()->LinkJoint(defs.Hip);
    controller->Skin()->Skeletons().Add(root);
    TJointRefDef* knee = controller->Skin()->LinkJoint(defs.Knee);
    // All six vertices hang on the knee with weight 1, so skinning shifts the quad as a whole by
    // the knee's own movement and keeps its width.
    knee->Indices() = {0, 1, 2, 3, 4, 5};
    knee->Weights() = {1, 1, 1, 1, 1, 1};

    TObjectPtr<THost> host(FinishConstruction(new THost(nullptr, T.Context)));
    TKorvaneModel* model = TKorvaneModel::Create(host.get());
    model->SetParent(host.get());
    TAnimationDef* def = nullptr;
    TKorvaneAnimation* slide = nullptr;
    if (throughModel) {
      // The animation must be among the definitions before LoadFromDefinition runs, since that
      // call builds the model's animation from them. The other branch adds it afterwards and loads
      // it by hand.
      def = AddSlide(defs);
      // Standalone keeps the model from freeing the definition it is built from; defs still owns
      // it and it is used again below.
      defs.Model->SetIsStandalone(true);
      model->LoadFromDefinition(defs.Model.get());
      ASSERT_NE(nullptr, model->GetFirstArmature());
      slide = model->AnimationManager()->GetAnimation("slide");
      ASSERT_NE(nullptr, slide);
    } else {
      model->Def = defs.Model.get();
      model->LoadChildrenFromDefinition(defs.Model.get());
      auto* rig = TKorvaneArmature::Create(model);
      rig->SetParent(model);
      rig->LoadFromDefinition(defs.Armature);
      def = AddSlide(defs);
      TKorvaneAnimationManager* manager = model->AnimationManager();
      slide = TKorvaneAnimation::CreateEx(manager);
      slide->SetParent(model);
      manager->AddAnimation("slide", slide);
      slide->LoadFromAnimationDef(def);
    }
    auto* mesh = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("quad"));
    ASSERT_NE(nullptr, mesh);
    auto* source = new TTintSource(model);
    FinishConstruction(source);
    source->Tint()->Tint = Green;
    mesh->SetMaterialSource(source);

    // Cached, positions only.
    if (throughModel) {
      defs.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, model);
    } else {
      // The player is gone at the end of this block, so the drawing below has to find its frames
      // through the definition.
      TAnimationCaching player(defs.Model.get(), {TAnimationCachingFlag::VertexPosition}, model);
      def->Cache(&player);
    }
    // Runs what caching may have queued for the main thread before the state is checked and the
    // mesh is drawn.
    CheckSynchronize();
    ASSERT_EQ(TAnimationBufferingState::Ready, def->BufferingState());

    ASSERT_TRUE(T.Context->BeginSceneRendering());
    // Not playing: the mesh draws its own data, the bind pose.
    T.Context->Clear(Background);
    mesh->RenderInternal();
    // The unmoved quad spans pixels 3 to 5, which covers the centres 3.5 and 4.5: columns 3 and 4.
    EXPECT_EQ("00011000", Columns(Pixels(T.Context), 8));
    // Playing frame 28 (the pose at 29/59 s, the knee 0.49 to the right).
    slide->Start();
    // Pins the frame, so that the picture does not depend on how much time has passed since Start.
    // The quad now runs from about 0.24 to 0.74, pixels 4.97 to 6.97, and covers the centres 5.5
    // and 6.5.
    slide->SetFixedCacheFrame(28);
    // Without clearing, columns 3 and 4 would stay green from the draw before and the row would
    // read 00011110.
    T.Context->Clear(Background);
    mesh->RenderInternal();
    EXPECT_EQ("00000110", Columns(Pixels(T.Context), 8));
    // Frame 0 is one frame time in: hardly moved.
    slide->SetFixedCacheFrame(0);
    T.Context->Clear(Background);
    mesh->RenderInternal();
    EXPECT_EQ("00011000", Columns(Pixels(T.Context), 8));
    T.Context->EndSceneRendering();
    slide->Stop();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    // The mesh's own vertices were never skinned by the caching.
    EXPECT_EQ(-0.25f, mesh->MeshData()->VertexBuffer()->Vertices(0).X);
  }
}

}  // namespace
