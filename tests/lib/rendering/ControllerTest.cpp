// The render-pass controller base as the materials and the context's pass
// records use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

// A pass material source that counts the changes of its passes.
class TCountingSource : public TKorvaneRenderPassMaterialSource {
 public:
  explicit TCountingSource(TKorvaneRenderPassController* AOwnerPass) : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  // Starts at 0 and only grows, so a test can tell a repeated notification from a single one.
  int Changes = 0;

 protected:
  // Any material will do, because the test using this source draws nothing.
  TMaterial* CreateMaterial() override { return TColorMaterial::Create(); }
  // Only counts; the inherited handler is not called.
  void DoPassesChanged(TObject*) override { ++Changes; }
};

// A different offset on each axis, so that swapped axes would show in the results.
TMatrix3D Shift() { return TMatrix3D::CreateTranslation({1, 2, 3}); }

}  // namespace

// Writes a pass to form text, then reads a changed one back and compares its properties.
TEST(ControllerTest, EnabledIsAlwaysStoredAndPassesReadBack) {
  TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(nullptr, "Mirror"));
  pass->SetName("Reflection1");
  pass->SetMethod(TRenderPassMethod::RectToFBO);
  pass->SetType(TRenderPassType::Post);
  pass->SetIterations(3);
  const std::string text = WriteComponentToText(pass.get());
  // Enabled has not been touched here, yet its value is written.
  EXPECT_NE(std::string::npos, text.find("Enabled = True")) << text;
  EXPECT_NE(std::string::npos, text.find("Method = RectToFBO")) << text;
  EXPECT_EQ(std::string::npos, text.find("RenderProc")) << text;  // default

  // Switched off for the second text, so that the copy's False must come from the text and not
  // from a new pass's starting value.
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
  // The cast brings the pass to the base class the record hands out, so that the two pointers can
  // be compared.
  ASSERT_EQ(static_cast<TCustomRenderPassController*>(pass.get()), record->PassController());
  EXPECT_TRUE(record->Enabled());
  // Set on the record but read from the pass first: the flag has to arrive at the controller, not
  // just in the record.
  record->SetEnabled(false);
  EXPECT_FALSE(pass->Enabled());
  EXPECT_FALSE(record->Enabled());
  EXPECT_EQ(1, record->GetIterations());

  // Without viewport the pass has nothing to show and renders at (0, 0).
  EXPECT_EQ(nullptr, pass->GetOutputTexture());
  // The 640 x 480 passed in has no effect as long as there is no viewport.
  const TSize size = pass->ComputeRenderingSize(nullptr, 640, 480);
  EXPECT_EQ(0, size.cx);
  EXPECT_EQ(0, size.cy);

  // A skip is first only a request. Counting the frame and then resetting leaves the pass not
  // skipped, and the reset does not take the count of 1 back.
  pass->SkipRendering();
  EXPECT_TRUE(pass->SkipRenderingRequested());
  pass->IncFrameCount();
  pass->ResetSkippedRendering();
  EXPECT_FALSE(pass->RenderingSkipped());
  EXPECT_EQ(1u, pass->FrameCount());
}

// The local subclasses fill in the matrices in their constructors, so the getter can be tested
// without rendering a frame.
TEST(ControllerTest, TextureMatrixWithAndWithoutBias) {
  struct TShadowPass : TKorvaneRenderPassVSMStoreDepth {
    TShadowPass() : TKorvaneRenderPassVSMStoreDepth(nullptr) { FTextureMatrix = Shift(); }
  };
  struct TRefractionPass : TKorvaneRenderPassRefraction {
    TRefractionPass() : TKorvaneRenderPassRefraction(nullptr) {
      // The two matrices differ, so the result shows which one the getter picks.
      FTextureMatrix = Shift();
      FRefractionTextureMatrix = TMatrix3D::CreateScaling({2, 2, 2});
    }
  };
  TObjectPtr<TShadowPass> shadow(FinishConstruction(new TShadowPass()));
  EXPECT_EQ(Shift(), shadow->GetTextureMatrix(nullptr, false));
  // The bias maps clip space -1..1 to texture space 0..1.
  const TPoint3D p = TPoint3D{-2, -3, -4} * shadow->GetTextureMatrix(nullptr, true);
  // The shift by (1, 2, 3) takes (-2, -3, -4) to (-1, -1, -1), the low corner of clip space, and
  // the bias takes -1 to 0.
  EXPECT_FLOAT_EQ(0.0f, p.X);
  EXPECT_FLOAT_EQ(0.0f, p.Y);
  EXPECT_FLOAT_EQ(0.0f, p.Z);
  const TPoint3D q = TPoint3D{0, -1, -2} * shadow->GetTextureMatrix(nullptr, true);
  // Here the shift gives (1, 1, 1), the high corner, which the bias leaves at 1.
  EXPECT_FLOAT_EQ(1.0f, q.X);
  EXPECT_FLOAT_EQ(1.0f, q.Y);
  EXPECT_FLOAT_EQ(1.0f, q.Z);

  TObjectPtr<TRefractionPass> refraction(FinishConstruction(new TRefractionPass()));
  // The refraction pass returns its own matrix, the scaling, and not the shift. The bias flag
  // makes no difference to it.
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), refraction->GetTextureMatrix(nullptr, false));
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), refraction->GetTextureMatrix(nullptr, true));
}

TEST(ControllerTest, InputPassComesFromTheShaderAndIsClearedWhenFreed) {
  TObjectPtr<TKorvaneRenderPassVSMBlur> blur(TKorvaneRenderPassVSMBlur::Create(nullptr, "Blur"));
  // Without a shader there is nothing to take the input pass from.
  EXPECT_EQ(nullptr, blur->GetInputPass());
  TObjectPtr<TCountingSource> source(FinishConstruction(new TCountingSource(blur.get())));
  blur->SetShader(source.get());
  auto* depth = TKorvaneRenderPassVSMStoreDepth::Create(nullptr, "Depth");
  source->SetInputPass(depth);
  // Setting the same pass again is no change, so the count stays at 1.
  source->SetInputPass(depth);
  EXPECT_EQ(1, source->Changes);
  EXPECT_EQ(depth, blur->GetInputPass());
  // Freeing the pass must clear the source's reference and count as the second change.
  depth->Free();
  EXPECT_EQ(nullptr, blur->GetInputPass());
  EXPECT_EQ(2, source->Changes);
  // Detached before the locals go: source is declared after blur, so it is destroyed first, while
  // blur still exists.
  blur->SetShader(nullptr);
}

namespace {

// A texture a pass material of class M is given, with its setter and getter.
struct TTextureRole {
  // Shown in the trace of a failing check, to tell the table's rows apart.
  std::string Name;
  std::function<TMaterial*()> Make;
  // Takes the base class, so that roles of different material classes fit in one table.
  std::function<void(TMaterial*, TTexture*)> Set;
  std::function<TTexture*(TMaterial*)> Get;
};

// M has to be named by the caller, as it can't be deduced from a member pointer passed for a
// std::function. The casts back to M are unchecked, so a role's Set and Get may only be given a
// material from its own Make.
template <class M>
TTextureRole Role(const std::string& AName, std::function<void(M*, TTexture*)> ASet,
                  std::function<TTexture*(M*)> AGet) {
  return {AName, [] { return static_cast<TMaterial*>(M::Create(nullptr)); },
          [ASet](TMaterial* AMaterial, TTexture* ATexture) { ASet(static_cast<M*>(AMaterial), ATexture); },
          [AGet](TMaterial* AMaterial) { return AGet(static_cast<M*>(AMaterial)); }};
}

}  // namespace

// The textures a pass material is given, by its renderer or by the program,
// read as none once freed (a material alone has no pass to take its input
// from instead).
TEST(ControllerTest, PassMaterialTexturesReadAsNoneOnceFreed) {
  using C = TDeferredCompositeMaterial;
  using G = TGlobalIllumMaterial;
  using F = TFXAAMaterial;
  // GetInputTexture takes an argument, so the FXAA row wraps it in a lambda where the others pass
  // a member pointer.
  const std::vector<TTextureRole> roles = {
      Role<C>("composite albedo", &C::SetAlbedoTexture, &C::AlbedoTexture),
      Role<C>("composite translucent albedo", &C::SetTranslucentAlbedoTexture, &C::TranslucentAlbedoTexture),
      Role<C>("composite alpha", &C::SetAlphaTexture, &C::AlphaTexture),
      Role<C>("composite position", &C::SetPositionTexture, &C::PositionTexture),
      Role<C>("composite normals", &C::SetNormalsTexture, &C::NormalsTexture),
      Role<C>("composite emissive", &C::SetEmissiveTexture, &C::EmissiveTexture),
      Role<G>("illumination position", &G::SetPositionTexture, &G::PositionTexture),
      Role<G>("illumination normals", &G::SetNormalsTexture, &G::NormalsTexture),
      Role<F>("FXAA input", &F::SetInputTexture, [](F* AMaterial) { return AMaterial->GetInputTexture(nullptr); }),
  };
  for (const TTextureRole& r : roles) {
    SCOPED_TRACE(r.Name);
    TObjectPtr<TMaterial> material(r.Make());
    TTexture* texture = TTexture::Create();
    r.Set(material.get(), texture);
    // Checked before the texture is freed; otherwise a setter that did nothing would pass the
    // check for none below.
    ASSERT_EQ(texture, r.Get(material.get()));
    // The test frees the texture itself while the material is still alive, which is the case under
    // test.
    texture->Free();
    EXPECT_EQ(nullptr, r.Get(material.get()));
  }
}

// Form text sets Iterations before BlurType (table order) or after it (by
// hand); either way the stored count survives the type's reset.
TEST(ControllerTest, StoredBlurIterationsSurviveTheReadOrder) {
  TObjectPtr<TKorvaneRenderPassVSMBlur> blur(TKorvaneRenderPassVSMBlur::Create(nullptr, "Blur"));
  blur->SetBlurType(TPassBlurType::FastBlur);
  // Set after the type, because choosing a blur type resets the count: FastBlur alone gives 2, as
  // the third case below shows.
  blur->SetIterations(4);
  TObjectPtr<TComponent> read(ReadComponentFromText(WriteComponentToText(blur.get()), nullptr));
  auto* copy = dynamic_cast<TKorvaneRenderPassVSMBlur*>(read.get());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(TPassBlurType::FastBlur, copy->BlurType());
  EXPECT_EQ(4, copy->Iterations());

  struct TCase {
    const char* Text;
    Integer Iterations;
  };
  // The same two properties in both orders, then the type alone to show its own count, then a type
  // that overrides the stored count.
  const TCase cases[] = {
      {"object TKorvaneRenderPassVSMBlur\r\n  Iterations = 4\r\n  BlurType = FastBlur\r\nend\r\n", 4},
      {"object TKorvaneRenderPassVSMBlur\r\n  BlurType = FastBlur\r\n  Iterations = 4\r\nend\r\n", 4},
      {"object TKorvaneRenderPassVSMBlur\r\n  BlurType = FastBlur\r\nend\r\n", 2},
      // A radial blur keeps one iteration whatever the text says.
      {"object TKorvaneRenderPassVSMBlur\r\n  Iterations = 4\r\n  BlurType = RadialBlur\r\nend\r\n", 1},
  };
  for (const TCase& c : cases) {
    TObjectPtr<TComponent> pass(ReadComponentFromText(c.Text, nullptr));
    EXPECT_EQ(c.Iterations, dynamic_cast<TKorvaneRenderPassController*>(pass.get())->Iterations()) << c.Text;
  }
}

// Every iteration is a full-screen draw: hostile text must not stall a
// frame, and must not fail the whole form either.
TEST(ControllerTest, BlurIterationsAreClampedWithALogLine) {
  // Must exist before the text is read, since the clamping is logged during the read.
  TLogCapture log;
  TObjectPtr<TComponent> read(ReadComponentFromText(
      "object Blur1: TKorvaneRenderPassVSMBlur\r\n  Iterations = 1000000\r\n  BlurType = GaussianBlur\r\nend\r\n",
      nullptr));
  auto* blur = dynamic_cast<TKorvaneRenderPassVSMBlur*>(read.get());
  ASSERT_NE(nullptr, blur);
  // The count is cut to the limit and the component is still created, with no exception from the
  // reader.
  EXPECT_EQ(MaxBlurIterations, blur->Iterations());
  // Taken before the calls further down, which go over the limit again, so only the lines from
  // reading are counted.
  const std::vector<std::string> lines = log.Lines();
  // One line is expected although both Iterations and BlurType are read. The 16 is spelled out in
  // the searched text, so it has to follow MaxBlurIterations.
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& L) { return L.find("clamped to 16") != std::string::npos; }))
      << ::testing::PrintToString(lines);

  // One above the limit is cut back to it, and the limit itself is accepted.
  blur->SetIterations(MaxBlurIterations + 1);
  EXPECT_EQ(MaxBlurIterations, blur->Iterations());
  blur->SetIterations(MaxBlurIterations);
  EXPECT_EQ(MaxBlurIterations, blur->Iterations());
  // The limit works upwards only: -1 is kept as it is.
  blur->SetIterations(-1);  // none
  EXPECT_EQ(-1, blur->Iterations());
}

// Members published for forms and the object inspector; those the form
// keeps elsewhere or cannot keep are not stored.
TEST(ControllerTest, PublishedMembersOfThePasses) {
  struct TCase {
    TClass Class;
    const char* Name;
    // What IsStored should answer, that is, whether the form text may contain the member.
    bool Stored;
  };
  const TCase cases[] = {
      {TKorvaneRenderPassController::ClassInfo(), "OnBeginSetup", true},
      {TKorvaneRenderPassController::ClassInfo(), "OnEndSetup", true},
      {TKorvaneRenderPassController::ClassInfo(), "OnBeginRender", true},
      {TKorvaneRenderPassController::ClassInfo(), "OnEndRender", true},
      {TKorvaneRenderPassController::ClassInfo(), "OutputTexture", false},
      {TKorvaneRenderPassEnvironment::ClassInfo(), "Position", false},
  };
  // IsStored needs an instance, and this one serves the rows of both classes, as the environment
  // pass is also a controller.
  TObjectPtr<TKorvaneRenderPassEnvironment> environment(TKorvaneRenderPassEnvironment::Create(nullptr, "Env"));
  for (const TCase& c : cases) {
    const TPropInfo* prop = c.Class->FindProperty(c.Name);
    // Stops here if the name is not published, since the next line goes through the pointer.
    ASSERT_NE(nullptr, prop) << c.Name;
    EXPECT_EQ(c.Stored, prop->IsStored(environment.get())) << c.Name;
  }
  EXPECT_FALSE(TKorvaneRenderPassController::ClassInfo()->FindProperty("OutputTexture")->IsWritable());
  // Position reads and writes the capture point.
  const TPropInfo* position = TKorvaneRenderPassEnvironment::ClassInfo()->FindProperty("Position");
  // Written through the property, then read through both the getter and the property, so that both
  // must reach the same value.
  position->SetValue(environment.get(), TValue::From(TPoint3D{1, 2, 3}));
  EXPECT_EQ((TPoint3D{1, 2, 3}), environment->Position());
  EXPECT_EQ((TPoint3D{1, 2, 3}), position->GetValue(environment.get()).AsType<TPoint3D>());
}

namespace {

// The rectangles outside a set cover every other pixel once and none of the
// set's: none, one inside, ones at the edges, touching and stacked ones, one
// reaching past the image.
TEST(RectsOutsideTest, CoverEveryOtherPixelExactlyOnce) {
  constexpr Integer W = 40, H = 24;
  // Right and bottom are exclusive: (8, 8, 16, 16) covers the pixels 8 to 15 both ways.
  const auto rect = [](Integer l, Integer t, Integer r, Integer b) { return TRect::Create(l, t, r, b); };
  const struct {
    const char* Name;
    std::vector<TRect> Rects;
    // An upper bound on the number of rectangles returned, not the exact number. One rectangle
    // inside needs 4: a band above, one on either side and a band below.
    size_t MostRest;
  } cases[] = {
      {"none", {}, 1},
      {"one inside", {rect(8, 8, 16, 16)}, 4},
      {"at the corners", {rect(0, 0, 8, 8), rect(32, 16, 40, 24)}, 4},
      {"touching and stacked", {rect(8, 0, 16, 8), rect(16, 0, 24, 8), rect(8, 8, 24, 16)}, 4},
      {"past the image", {rect(32, 16, 48, 32)}, 2},
      {"everything", {rect(0, 0, 40, 24)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TRect> rest = RectsOutside(c.Rects, W, H);
    // In the stacked case the rows 0 to 7 and 8 to 15 both leave x 0 to 7 and 24 to 39 free.
    // Joined, they give 2 rectangles, and 3 with the band below; unjoined it would be 5, over the
    // limit of 4.
    EXPECT_LE(rest.size(), c.MostRest) << "bands of the same spans are joined";
    for (Integer y = 0; y < H; ++y)
      for (Integer x = 0; x < W; ++x) {
        // The same half-open test serves the given rectangles and the returned ones, so pixels on
        // shared edges count once.
        const auto holds = [&](const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
        const bool inside = std::any_of(c.Rects.begin(), c.Rects.end(), holds);
        const auto covering = std::count_if(rest.begin(), rest.end(), holds);
        // A count of 0 outside the set means a gap and 2 an overlap. Being an ASSERT, it ends the
        // test at the first wrong pixel instead of reporting up to 960 of them.
        ASSERT_EQ(inside ? 0 : 1, covering) << x << "," << y;
      }
  }
}

}  // namespace
