// The render-pass controller base as the materials and the context's pass
// records use it.
#include <gtest/gtest.h>

#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "platform/objects/Filer.h"

using namespace Korvane;

namespace {

// A pass material source that counts the changes of its passes.
class TCountingSource : public TKorvaneRenderPassMaterialSource {
 public:
  explicit TCountingSource(TKorvaneRenderPassController* AOwnerPass) : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  int Changes = 0;

 protected:
  TMaterial* CreateMaterial() override { return TColorMaterial::Create(); }
  void DoPassesChanged(TObject*) override { ++Changes; }
};

TMatrix3D Shift() { return TMatrix3D::CreateTranslation({1, 2, 3}); }

}  // namespace

TEST(ControllerTest, EnabledIsAlwaysStoredAndPassesReadBack) {
  TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(nullptr, "Mirror"));
  pass->SetName("Reflection1");
  pass->SetMethod(TRenderPassMethod::RectToFBO);
  pass->SetType(TRenderPassType::Post);
  pass->SetIterations(3);
  const std::string text = WriteComponentToText(pass.get());
  EXPECT_NE(std::string::npos, text.find("Enabled = True")) << text;
  EXPECT_NE(std::string::npos, text.find("Method = RectToFBO")) << text;
  EXPECT_EQ(std::string::npos, text.find("RenderProc")) << text;  // default

  pass->SetEnabled(false);
  TObjectPtr<TComponent> read(ReadComponentFromText(WriteComponentToText(pass.get()), nullptr));
  auto* copy = dynamic_cast<TKorvaneRenderPassReflection*>(read.get());
  ASSERT_NE(nullptr, copy);
  EXPECT_FALSE(copy->Enabled());
  EXPECT_EQ("Mirror", copy->Id());
  EXPECT_EQ(TRenderPassType::Post, copy->_Type());
  EXPECT_EQ(TRenderPassMethod::RectToFBO, copy->Method());
  EXPECT_EQ(3, copy->Iterations());
}

TEST(ControllerTest, PassRecordReachesTheControllerThroughItsInterface) {
  TObjectPtr<TKorvaneRenderPassSMStoreDepth> pass(TKorvaneRenderPassSMStoreDepth::Create(nullptr, "Shadow"));
  TObjectPtr<TRenderPass> record(TRenderPass::Create(nullptr, pass.get()));
  ASSERT_EQ(static_cast<TCustomRenderPassController*>(pass.get()), record->PassController());
  EXPECT_TRUE(record->Enabled());
  record->SetEnabled(false);
  EXPECT_FALSE(pass->Enabled());
  EXPECT_FALSE(record->Enabled());
  EXPECT_EQ(1, record->GetIterations());

  // Without viewport the pass has nothing to show and renders at (0, 0).
  EXPECT_EQ(nullptr, pass->GetOutputTexture());
  const TSize size = pass->ComputeRenderingSize(nullptr, 640, 480);
  EXPECT_EQ(0, size.cx);
  EXPECT_EQ(0, size.cy);

  pass->SkipRendering();
  EXPECT_TRUE(pass->SkipRenderingRequested());
  pass->IncFrameCount();
  pass->ResetSkippedRendering();
  EXPECT_FALSE(pass->RenderingSkipped());
  EXPECT_EQ(1u, pass->FrameCount());
}

TEST(ControllerTest, TextureMatrixWithAndWithoutBias) {
  struct TShadowPass : TKorvaneRenderPassVSMStoreDepth {
    TShadowPass() : TKorvaneRenderPassVSMStoreDepth(nullptr) { FTextureMatrix = Shift(); }
  };
  struct TRefractionPass : TKorvaneRenderPassRefraction {
    TRefractionPass() : TKorvaneRenderPassRefraction(nullptr) {
      FTextureMatrix = Shift();
      FRefractionTextureMatrix = TMatrix3D::CreateScaling({2, 2, 2});
    }
  };
  TObjectPtr<TShadowPass> shadow(FinishConstruction(new TShadowPass()));
  EXPECT_EQ(Shift(), shadow->GetTextureMatrix(nullptr, false));
  // The bias maps clip space -1..1 to texture space 0..1.
  const TPoint3D p = TPoint3D{-2, -3, -4} * shadow->GetTextureMatrix(nullptr, true);
  EXPECT_FLOAT_EQ(0.0f, p.X);
  EXPECT_FLOAT_EQ(0.0f, p.Y);
  EXPECT_FLOAT_EQ(0.0f, p.Z);
  const TPoint3D q = TPoint3D{0, -1, -2} * shadow->GetTextureMatrix(nullptr, true);
  EXPECT_FLOAT_EQ(1.0f, q.X);
  EXPECT_FLOAT_EQ(1.0f, q.Y);
  EXPECT_FLOAT_EQ(1.0f, q.Z);

  TObjectPtr<TRefractionPass> refraction(FinishConstruction(new TRefractionPass()));
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), refraction->GetTextureMatrix(nullptr, false));
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), refraction->GetTextureMatrix(nullptr, true));
}

TEST(ControllerTest, InputPassComesFromTheShaderAndIsClearedWhenFreed) {
  TObjectPtr<TKorvaneRenderPassVSMBlur> blur(TKorvaneRenderPassVSMBlur::Create(nullptr, "Blur"));
  EXPECT_EQ(nullptr, blur->GetInputPass());
  TObjectPtr<TCountingSource> source(FinishConstruction(new TCountingSource(blur.get())));
  blur->SetShader(source.get());
  auto* depth = TKorvaneRenderPassVSMStoreDepth::Create(nullptr, "Depth");
  source->SetInputPass(depth);
  source->SetInputPass(depth);
  EXPECT_EQ(1, source->Changes);
  EXPECT_EQ(depth, blur->GetInputPass());
  depth->Free();
  EXPECT_EQ(nullptr, blur->GetInputPass());
  EXPECT_EQ(2, source->Changes);
  blur->SetShader(nullptr);
}
