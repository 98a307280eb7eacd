// Filters rendering on a real GPU context (Mesa's llvmpipe through EGL).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ImageTestData.h"
#include "platform/graphics/Context3D.h"
#include "platform/graphics/ContextOpenGL.h"
#include "platform/graphics/Filters.h"
#include "platform/graphics/Texture.h"

using namespace Korvane::Platform;

namespace {

// Written as 0xAARRGGBB with full alpha, so an exact comparison with one of these checks the alpha
// channel as well as the colour.
constexpr TAlphaColor Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF;

// Maps the bitmap for one read and unmaps it before returning, so the caller can render or map
// again at once. A failed Map is reported with EXPECT, not ASSERT, because gtest's ASSERT macros
// need a function that returns void.
TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// Each channel within ATolerance.
::testing::AssertionResult Near(TAlphaColor AExpected, TAlphaColor AActual, int ATolerance = 1) {
  // The shifts 0, 8, 16 and 24 pick blue, green, red and alpha. With the default tolerance 0x7F
  // matches 0x80, which absorbs the rounding when a shader's float is stored in 8 bits.
  for (int shift = 0; shift < 32; shift += 8) {
    const int e = static_cast<int>((AExpected >> shift) & 0xFF), a = static_cast<int>((AActual >> shift) & 0xFF);
    if (std::abs(e - a) > ATolerance)
      return ::testing::AssertionFailure() << std::hex << "expected 0x" << AExpected << ", got 0x" << AActual;
  }
  return ::testing::AssertionSuccess();
}

// GLSL wants #version ahead of every declaration, so the uniforms are inserted after it. Version
// 130 still accepts gl_FragColor and texture2D, which the bodies use. Each uniform and each
// statement must bring its own semicolon.
std::string Fragment(const std::string& AUniforms, const std::string& ABody) {
  return "#version 130\nin vec2 TEX0;\n" + AUniforms + "void main() {\n" + ABody + "}\n";
}

// The shaders declare this variable as _Input: the name given here has no underscore, the uniform
// in the source has one. The same holds for the other variables below.
const TContextShaderVariable InputVar =
    TContextShaderVariable::Create("Input", TContextShaderVariableKind::Texture, 0, 0);

// Copies its input in every pass; with AHalve its output is half the input.
class TCopyFilter : public TFilter {
  KORVANE_CLASS(TCopyFilter, TFilter)
 public:
  // The defaults give one pass, an output as large as the input, and sampling without smoothing.
  // These members must be set before Construct runs, as it reads them.
  TCopyFilter(Integer APasses = 1, bool AHalve = false, bool ASmooth = false)
      : FPasses(APasses), FHalve(AHalve), FSmooth(ASmooth) {}
  static TFilterRec FilterAttr() { return {"Copy", "Copies its input.", {}}; }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TCopyFilter>(); }
  // Zero counts as set and asks for an empty output; only a negative number leaves the width
  // alone. CalcSize reads it, so a test can change it between two renders of one filter.
  Integer FOutputWidth = -1;  // when set, the output width

 protected:
  void Construct() override {
    inherited::Construct();
    FAntiAlise = FSmooth;
    FPassCount = FPasses;
    // One shader for each pass, all with the same source, so the list is as long as FPassCount.
    FShaders.assign(static_cast<size_t>(FPasses),
                    FilterShader("Test.Copy.fps", Fragment("uniform sampler2D _Input;\n",
                                                           "  gl_FragColor = texture2D(_Input, TEX0);\n"),
                                 {InputVar}));
  }
  // Halving is integer division: 200 x 100 becomes 100 x 50. FOutputWidth is applied last and so
  // wins over the halved width, while the height stays as computed.
  void CalcSize(Integer& AWidth, Integer& AHeight) override {
    if (FHalve) {
      AWidth /= 2;
      AHeight /= 2;
    }
    if (FOutputWidth >= 0) AWidth = FOutputWidth;
  }

 private:
  Integer FPasses;
  bool FHalve, FSmooth;
};
KORVANE_IMPLEMENT_CLASS(TCopyFilter, "Korvane.Test.Filters")

// Writes its Float, Point and Color values as a colour: (P.x, P.y, F, C.g).
class TValueProbeFilter : public TFilter {
  KORVANE_CLASS(TValueProbeFilter, TFilter)
 public:
  TValueProbeFilter() = default;
  static TFilterRec FilterAttr() {
    // The names F, P and C are the link between a value and its shader variable, so they must be
    // spelled the same in Construct. The range of P is no limit on writes: a test below sets x to
    // 200 and expects 200 to arrive.
    return {"Probe",
            "Shows its values.",
            {TFilterValueRec::CreateFloat("F", "", 0.5f, 0, 1),
             TFilterValueRec::CreatePoint("P", "", {50, 25}, {0, 0}, {100, 100}),
             TFilterValueRec::CreateColor("C", "", 0xFF00FF00)}};
  }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TValueProbeFilter>(); }

 protected:
  void Construct() override {
    inherited::Construct();
    // The sample multiplied by 0.0 adds nothing to the colour. It keeps _Input in use, since a
    // GLSL compiler may drop a uniform that the shader doesn't read.
    FShaders = {FilterShader("Test.Probe.fps",
                             Fragment("uniform sampler2D _Input;\nuniform float _F;\nuniform vec2 _P;\nuniform vec4 _C;\n",
                                      "  gl_FragColor = vec4(_P.x, _P.y, _F, _C.g) + 0.0 * texture2D(_Input, TEX0);\n"),
                             {InputVar, TContextShaderVariable::Create("F", TContextShaderVariableKind::Float, 0, 0),
                              TContextShaderVariable::Create("P", TContextShaderVariableKind::Float2, 0, 0),
                              TContextShaderVariable::Create("C", TContextShaderVariableKind::Vector, 0, 1)})};
  }
};
KORVANE_IMPLEMENT_CLASS(TValueProbeFilter, "Korvane.Test.Filters")

// Pass 0 writes (2, -1, 0.5, 1); pass 1 shows, left of the middle, its
// input halved, and right of it the filter's input ("Original") in the top
// half and the "Overlay" bitmap in the bottom half.
class TPassesFilter : public TFilter {
  KORVANE_CLASS(TPassesFilter, TFilter)
 public:
  TPassesFilter() = default;
  static TFilterRec FilterAttr() { return {"Passes", "", {TFilterValueRec::CreateBitmap("Overlay", "")}}; }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TPassesFilter>(); }

 protected:
  void Construct() override {
    inherited::Construct();
    // Must agree with the two shaders listed next, one for each pass.
    FPassCount = 2;
    // Input, Original and Overlay take the texture indices 0, 1 and 2, so pass 1 can read all
    // three at once. Texture y grows upwards here: row 5 of 20 samples at 1 - 5.5 / 20 = 0.725,
    // which is why TEX0.y > 0.5 selects the top half.
    FShaders = {
        FilterShader("Test.Passes0.fps", Fragment("uniform sampler2D _Input;\n",
                                                  "  gl_FragColor = vec4(2.0, -1.0, 0.5, 1.0) + 0.0 * texture2D(_Input, TEX0);\n"),
                     {InputVar}),
        FilterShader("Test.Passes1.fps",
                     Fragment("uniform sampler2D _Input;\nuniform sampler2D _Original;\nuniform sampler2D _Overlay;\n",
                              "  if (TEX0.x < 0.5) gl_FragColor = texture2D(_Input, TEX0) * 0.5;\n"
                              "  else if (TEX0.y > 0.5) gl_FragColor = texture2D(_Original, TEX0);\n"
                              "  else gl_FragColor = texture2D(_Overlay, TEX0);\n"),
                     {InputVar, TContextShaderVariable::Create("Original", TContextShaderVariableKind::Texture, 1, 0),
                      TContextShaderVariable::Create("Overlay", TContextShaderVariableKind::Texture, 2, 0)})};
  }
};
KORVANE_IMPLEMENT_CLASS(TPassesFilter, "Korvane.Test.Filters")

void RequireGPU() {
  // Without a valid context this is a failure, not a skip, and the message carries the context's
  // own error text.
  ASSERT_TRUE(TContextManager::DefaultContextClass()->Valid()) << TContextOpenGL::SharedContextError();
}

void ExpectQuadrants(TBitmap* ABitmap, Integer AWidth, Integer AHeight) {
  // The sizes are asserted first because the sample positions are computed from them; on a
  // mismatch the helper returns before it reads a pixel.
  ASSERT_EQ(AWidth, ABitmap->Width());
  ASSERT_EQ(AHeight, ABitmap->Height());
  const Integer w = AWidth, h = AHeight;
  // Each quadrant is read at its outer corner and at the pixel touching the centre. For 200 x 100
  // red is read at (0, 0) and (99, 49), white at (199, 99) and (100, 50). A flip, or a shift by
  // one pixel across a seam, therefore changes a colour.
  for (auto [x, y, c] : {std::tuple{0, 0, Red}, {w / 2 - 1, h / 2 - 1, Red}, {w - 1, 0, Green}, {w / 2, h / 2 - 1, Green},
                         {0, h - 1, Blue}, {w / 2 - 1, h / 2, Blue}, {w - 1, h - 1, White}, {w / 2, h / 2, White}})
    EXPECT_EQ(c, PixelAt(ABitmap, x, y)) << x << ", " << y;
}

TEST(FilterGLTest, PassesKeepTheImageUpright) {
  RequireGPU();
  TObjectPtr<TBitmap> image(ImageTestData::MakeQuadrants(200, 100, Red, Green, Blue, White));
  // Odd and even counts are both needed: if each pass turned the image upside down, two passes
  // would cancel out and only one or three would show it.
  for (Integer passes : {1, 2, 3}) {
    SCOPED_TRACE(passes);
    TObjectPtr<TCopyFilter> filter(TCopyFilter::Create(passes));
    filter->SetInputBitmap(image.get());
    ExpectQuadrants(filter->Apply(), 200, 100);
    EXPECT_EQ((TSize{200, 100}), filter->OutputSize());
  }
}

TEST(FilterGLTest, ValuesReachTheirUniforms) {
  RequireGPU();
  // The y value expected below is derived for a flipped render target, so the test states that
  // condition before relying on it.
  ASSERT_TRUE(TContextManager::DefaultContextClass()->Style().Contains(TContextStyle::RenderTargetFlipped));
  // Only the size matters, as it scales P; the shader multiplies the pixels by zero.
  TObjectPtr<TBitmap> image(TBitmap::Create(200, 100));
  TObjectPtr<TValueProbeFilter> filter(TValueProbeFilter::Create());
  filter->SetInputBitmap(image.get());
  // P (50, 25) on 200 x 100: x / 200 and, the render target being flipped,
  // (100 - 25) / 100.
  EXPECT_TRUE(Near(AlphaColorFromRGBA(64, 191, 128, 255), PixelAt(filter->Apply(), 10, 10)));
  // The same filter is applied again, so changed values must lead to a new drawing. P gives 200 /
  // 200 = 1 and (100 - 0) / 100 = 1, F gives 0.25 * 255 = 64 rounded, and the green of C is 0x80 =
  // 128.
  filter->SetValueAsFloat("F", 0.25f);
  filter->SetValueAsPoint("P", {200, 0});
  filter->SetValueAsColor("C", 0xFF008000);
  EXPECT_TRUE(Near(AlphaColorFromRGBA(255, 255, 64, 128), PixelAt(filter->Apply(), 10, 10)));
}

TEST(FilterGLTest, PassesReadThePreviousPassTheOriginalAndBitmapValues) {
  RequireGPU();
  TObjectPtr<TBitmap> image(TBitmap::Create(40, 20));
  image->Clear(Green);
  TObjectPtr<TBitmap> overlay(TBitmap::Create(40, 20));
  overlay->Clear(Blue);
  TObjectPtr<TPassesFilter> filter(TPassesFilter::Create());
  filter->SetInputBitmap(image.get());
  filter->SetValueAsBitmap("Overlay", overlay.get());
  TBitmap* output = filter->Apply();
  // Pass 0's (2, -1, 0.5, 1) was clamped by its RGBA8 target before pass 1
  // halved it.
  EXPECT_TRUE(Near(AlphaColorFromRGBA(128, 0, 64, 128), PixelAt(output, 5, 5)));
  // Row 15 is in the bottom half, but the shader tests x before y, so the left side shows pass 0
  // over its full height. Without the clamp red would be 2 * 0.5 = 1, which reads as 255 and not
  // 128.
  EXPECT_TRUE(Near(AlphaColorFromRGBA(128, 0, 64, 128), PixelAt(output, 5, 15)));
  // Column 35 samples at 35.5 / 40 = 0.89, right of the middle. These pixels are plain copies, so
  // they are compared exactly.
  EXPECT_EQ(Green, PixelAt(output, 35, 5));
  EXPECT_EQ(Blue, PixelAt(output, 35, 15));
}

TEST(FilterGLTest, InputFilterIsRenderedFirstAndGivesItsSize) {
  RequireGPU();
  TObjectPtr<TBitmap> image(ImageTestData::MakeQuadrants(200, 100, Red, Green, Blue, White));
  // One pass, halved and smoothed: 200 x 100 goes in and 100 x 50 comes out.
  TObjectPtr<TCopyFilter> half(TCopyFilter::Create(1, true, true));
  half->SetInputBitmap(image.get());
  TObjectPtr<TCopyFilter> copy(TCopyFilter::Create(2));
  copy->SetInputFilter(half.get());
  TBitmap* output = copy->Apply();
  // Read after Apply on purpose, since an input filter that has not rendered yet reports a size of
  // 0 x 0.
  EXPECT_EQ((TSize{100, 50}), half->OutputSize());
  EXPECT_EQ((TSize{100, 50}), copy->InputSize());
  // Linear sampling halves the image: away from the seams every quadrant
  // keeps its colour.
  ASSERT_EQ(100, output->Width());
  ASSERT_EQ(50, output->Height());
  // The seams of the halved image are at x = 50 and y = 25. These points lie at least 15 pixels
  // away, where blending across a seam can't reach them.
  for (auto [x, y, c] : {std::tuple{10, 10, Red}, {90, 10, Green}, {10, 40, Blue}, {90, 40, White}})
    EXPECT_EQ(c, PixelAt(output, x, y)) << x << ", " << y;
}

TEST(FilterGLTest, SamplingIsLinearOnlyWithAntiAliasing) {
  RequireGPU();
  TObjectPtr<TBitmap> image(TBitmap::Create(2, 1));
  TBitmapData data;
  ASSERT_TRUE(image->Map(TMapAccess::Write, data));
  data.SetPixel(0, 0, 0xFF000000);
  data.SetPixel(1, 0, White);
  image->Unmap(data);
  for (bool smooth : {false, true}) {
    TObjectPtr<TCopyFilter> filter(TCopyFilter::Create(1, false, smooth));
    // Stretches the width from 2 to 8 and leaves the height at 1, so each input pixel covers four
    // output pixels.
    filter->FOutputWidth = 8;
    filter->SetInputBitmap(image.get());
    TBitmap* output = filter->Apply();
    ASSERT_EQ(8, output->Width());
    // Output pixel 2 samples at x = 0.3125 of the input: black when nearest,
    // an eighth of the way to white when linear.
    const int red = static_cast<int>((PixelAt(output, 2, 0) >> 16) & 0xFF);
    // 0.3125 of two texels is 0.625, which is 0.125 past the centre of the black texel at 0.5.
    // Linear blending gives 0.125 * 255 = 32, and the tolerance allows for the precision of the
    // GPU's interpolation.
    if (smooth)
      EXPECT_NEAR(32, red, 2);
    else
      EXPECT_EQ(0, red);
  }
}

TEST(FilterGLTest, OutputSizeZeroDrawsNothingAndTooLargeRaisesFirst) {
  RequireGPU();
  TObjectPtr<TBitmap> image(TBitmap::Create(4, 4));
  TObjectPtr<TCopyFilter> filter(TCopyFilter::Create());
  filter->SetInputBitmap(image.get());
  filter->FOutputWidth = 0;
  EXPECT_EQ(nullptr, filter->Render());
  // Render answers an empty output with null, while Apply still returns a bitmap, an empty one, so
  // its result can be queried here without a null check.
  EXPECT_TRUE(filter->Apply()->IsEmpty());
  // Taken from the context, so the size is one too many whatever the GPU's limit is.
  filter->FOutputWidth = TContextManager::DefaultContextClass()->MaxTextureSize() + 1;
  EXPECT_THROW(filter->Render(), EFilterException);
  // The failed render leaves no output size behind.
  EXPECT_EQ((TSize{0, 0}), filter->OutputSize());
  // The filter renders again once the size is sound.
  filter->FOutputWidth = 4;
  EXPECT_FALSE(filter->Apply()->IsEmpty());
}

TEST(FilterGLTest, UnInitializeFreesTargetsThatTheNextRenderMakesAgain) {
  RequireGPU();
  TObjectPtr<TBitmap> image(ImageTestData::MakeQuadrants(20, 10, Red, Green, Blue, White));
  TObjectPtr<TCopyFilter> filter(TCopyFilter::Create(2));
  filter->SetInputBitmap(image.get());
  // Use this pointer only up to UnInitialize, which frees the render targets. A handle other than
  // 0 shows that a GL texture exists, as 0 names none.
  TTexture* before = filter->Render();
  ASSERT_NE(nullptr, before);
  EXPECT_NE(0u, before->Handle());
  // This acts on all filters at once, yet the living filter must stay usable and draw the whole
  // image again.
  TFilterManager::UnInitialize();
  ExpectQuadrants(filter->Apply(), 20, 10);
}

}  // namespace
