// The composite renderer's passes on llvmpipe: blurs, FXAA and the frame of
// the forward renderer, against CPU ports of their formulas on tiny targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/graphics/Shaders.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

struct TRGBA {
  int R, G, B, A;
};

// An RGBA8 texture of AW x AH with the colours AColor gives.
TObjectPtr<TKorvaneTextureBitmap> MakeTexture(Integer AW, Integer AH,
                                              const std::function<TAlphaColor(Integer, Integer)>& AColor) {
  TObjectPtr<TKorvaneTextureBitmap> bitmap(CreateKorvaneTextureBitmap(AW, AH));
  bitmap->BeginSetup();
  bitmap->MinFilter = TTextureFilter::Linear;
  bitmap->MagFilter = TTextureFilter::Linear;
  bitmap->SetComponents(TPixelFormatEx::RGBA8);
  bitmap->SetFormat(TPixelFormatEx::BGRA);
  bitmap->SetDataType(dtUnsignedByte);
  bitmap->EndSetup();
  TBitmapData data;
  if (bitmap->Map(TMapAccess::Write, data)) {
    for (Integer y = 0; y < AH; ++y)
      for (Integer x = 0; x < AW; ++x) data.SetPixel(x, y, AColor(x, y));
    bitmap->Unmap(data);
  }
  return bitmap;
}

// Level 0 of a BGRA8 texture read back, row by row from the texture's first
// row.
std::vector<TRGBA> ReadBack(TTexture* ATexture) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  std::vector<TRGBA> pixels;
  TBytes bytes;
  Int64 size = 0;
  if (!texture || !texture->RequestTextureData(bytes, size, 0)) return pixels;
  for (Int64 i = 0; i + 3 < size; i += 4) pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]});
  return pixels;
}

bool SamePixels(const std::vector<TRGBA>& A, const std::vector<TRGBA>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].R != B[i].R || A[i].G != B[i].G || A[i].B != B[i].B || A[i].A != B[i].A) return false;
  return true;
}

// Runs APass once on the viewport's main context.
void RunPass(TKorvaneViewport* AViewport, TKorvaneRenderPassController* APass) {
  auto* context = dynamic_cast<TKorvaneContext*>(AViewport->MainPassRenderer()->SharedContext());
  ASSERT_NE(nullptr, context);
  TObjectPtr<TRenderPass> instance(APass->CreateRenderPassInstance(context));
  ASSERT_NE(nullptr, instance.get());
  TRenderContext render = TRenderContext::Create(context, AViewport, TRenderListProc{}, TRenderListProc{});
  ASSERT_TRUE(context->BeginSceneRendering());
  context->ExecuteRenderPass(instance.get(), &render);
  context->EndSceneRendering();
}

double ToneMap(double c) {
  c = std::clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  return std::pow(c, 1 / 2.2);
}

struct TPassesTest : testing::Test {
  TLitScene Scene{16, 16};
  TKorvaneViewport* Viewport = Scene.Viewport;

  // A pass of its own size, ASize x ASize.
  template <class T>
  T* Pass(Integer ASize = 16) {
    T* pass = T::Create(Scene.Form, "P");
    pass->SetOverwriteViewportSize(true);
    pass->SetViewportSizeAndScaleWithoutResize(Viewport, {ASize, ASize}, 1);
    pass->CreateRenderer();
    return pass;
  }
};

TEST_F(TPassesTest, SeparableBlursKeepUniformImagesAndCentredPeaks) {
  for (TPassBlurType type : {TPassBlurType::FastBlur, TPassBlurType::GaussianBlur}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto* pass = Pass<TKorvaneRenderPassEmissiveBlur>();
    pass->SetBlurType(type);
    EXPECT_EQ(2, pass->Iterations());
    pass->SetBlurAmount(1);
    auto grey = MakeTexture(16, 16, [](Integer, Integer) { return TAlphaColor{0xFF808080}; });
    pass->SetEmissiveTexture(grey->KorvaneTexture());
    RunPass(Viewport, pass);
    for (const TRGBA& p : ReadBack(pass->GetFinalOutputTexture())) {
      EXPECT_NEAR(0x80, p.R, 1);
      EXPECT_NEAR(0x80, p.G, 1);
    }
    pass->Free();
    // One bright texel away from the borders (no tap reaches them): the
    // blurred spot keeps its centre.
    pass = Pass<TKorvaneRenderPassEmissiveBlur>(40);
    pass->SetBlurType(type);
    pass->SetBlurAmount(1);
    auto spot = MakeTexture(40, 40, [](Integer x, Integer y) {
      return x == 20 && y == 20 ? TAlphaColor{0xFFFFFFFF} : TAlphaColor{0xFF000000};
    });
    pass->SetEmissiveTexture(spot->KorvaneTexture());
    RunPass(Viewport, pass);
    const std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
    ASSERT_EQ(1600u, out.size());
    // The centroid (the bitmap's row 20 may be the texture's row 19: their
    // rows run in opposite directions).
    double sum = 0, sx = 0, sy = 0;
    for (int i = 0; i < 1600; ++i) {
      sum += out[i].R;
      sx += out[i].R * (i % 40);
      sy += out[i].R * (i / 40);
    }
    ASSERT_GT(sum, 0);
    EXPECT_NEAR(20.0, sx / sum, 0.05);
    const double cy = sy / sum;
    EXPECT_TRUE(std::abs(cy - 20.0) < 0.05 || std::abs(cy - 19.0) < 0.05) << cy;
    pass->Free();
  }
}

TEST_F(TPassesTest, RadialBlurAtAmountZeroScalesByTheSampleCountBeforeToneMapping) {
  auto* pass = Pass<TKorvaneRenderPassEmissiveBlur>();
  EXPECT_EQ(TPassBlurType::RadialBlur, pass->BlurType());
  pass->SetIterations(4);
  EXPECT_EQ(1, pass->Iterations());
  pass->SetBlurAmount(20);
  EXPECT_EQ(15.0f, pass->BlurAmount());
  pass->SetBlurAmount(0);
  auto input = MakeTexture(16, 16, [](Integer, Integer) { return TAlphaColor{0xFF404040}; });
  pass->SetEmissiveTexture(input->KorvaneTexture());
  RunPass(Viewport, pass);
  const int expected = static_cast<int>(std::lround(ToneMap(0x40 / 255.0 * 257.0 / 241.0) * 255));
  for (const TRGBA& p : ReadBack(pass->GetFinalOutputTexture())) EXPECT_NEAR(expected, p.R, 2);
}

// The radial blur's formula on the CPU: the centre and 32 x 8 bilinear
// samples (clamped at the edges) at the blur's radius in texels, divided by
// 241 and tone mapped; AIn holds the texture's rows as read back.
std::vector<TRGBA> RadialBlurReference(const std::vector<TRGBA>& AIn, int AW, int AH, double ARadius) {
  const auto texel = [&](int x, int y) { return AIn[std::clamp(y, 0, AH - 1) * AW + std::clamp(x, 0, AW - 1)]; };
  const auto sample = [&](double x, double y, double* ASum) {
    const double x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
    const int i = static_cast<int>(x0), j = static_cast<int>(y0);
    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const TRGBA t[4] = {texel(i, j), texel(i + 1, j), texel(i, j + 1), texel(i + 1, j + 1)};
    for (int k = 0; k < 4; ++k) {
      ASum[0] += w[k] * t[k].R;
      ASum[1] += w[k] * t[k].G;
      ASum[2] += w[k] * t[k].B;
      ASum[3] += w[k] * t[k].A;
    }
  };
  std::vector<TRGBA> out;
  for (int y = 0; y < AH; ++y)
    for (int x = 0; x < AW; ++x) {
      double sum[4] = {0, 0, 0, 0};
      sample(x, y, sum);
      for (int i = 0; i < 32; ++i) {
        const double d = i * (6.28318530718 / 32);
        for (int r = 1; r <= 8; ++r) sample(x + std::cos(d) * ARadius * r / 8, y + std::sin(d) * ARadius * r / 8, sum);
      }
      const auto channel = [&](double v) { return static_cast<int>(std::lround(ToneMap(v / 255 / 241) * 255)); };
      out.push_back({channel(sum[0]), channel(sum[1]), channel(sum[2]),
                     static_cast<int>(std::lround(std::min(1.0, sum[3] / 255 / 241) * 255))});
    }
  return out;
}

TEST_F(TPassesTest, RadialBlurMatchesItsSampleSumOnTheCPU) {
  // Bright texels of different colours, two of them at the edges (the
  // samples beyond clamp) and two beside the borders of 8 x 8 tiles, on a
  // dim gradient or on black (where whole tiles blur to black).
  constexpr int W = 40, H = 36;
  const auto spots = [](Integer x, Integer y, TAlphaColor AElse) {
    if (x == 5 && y == 6) return TAlphaColor{0xFFFFFFFF};
    if (x == 0 && y == 12) return TAlphaColor{0xFFFF2000};
    if (x == 17 && y == 35) return TAlphaColor{0xFF20C0FF};
    if (x == 31 && y == 24) return TAlphaColor{0xFF80FF40};
    if (x == 24 && y == 16) return TAlphaColor{0xFF0000FF};
    return AElse;
  };
  const auto gradient = [&](Integer x, Integer y) {
    return spots(x, y, TAlphaColor{0xFF000000 | static_cast<Cardinal>(x * 2) << 8 | static_cast<Cardinal>(y * 3)});
  };
  const auto black = [&](Integer x, Integer y) { return spots(x, y, TAlphaColor{0xFF000000}); };
  // Amounts whose kernel is small (the blur draws it as a convolution) and
  // large; a wrapping input draws through the sample loop.
  const struct {
    Single Amount;
    TKorvaneTextureWrap Wrap;
    bool Black;
  } cases[] = {{0.5f, TKorvaneTextureWrap::ClampToEdge, false}, {1, TKorvaneTextureWrap::ClampToEdge, false},
               {2, TKorvaneTextureWrap::ClampToEdge, false},    {3, TKorvaneTextureWrap::ClampToEdge, false},
               {1, TKorvaneTextureWrap::Repeated, false},       {0.5f, TKorvaneTextureWrap::ClampToEdge, true},
               {1, TKorvaneTextureWrap::ClampToEdge, true},     {2, TKorvaneTextureWrap::ClampToEdge, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << c.Amount << " wrap " << static_cast<int>(c.Wrap) << " black "
                                    << c.Black);
    auto* pass = TKorvaneRenderPassEmissiveBlur::Create(Scene.Form, "Radial");
    pass->SetOverwriteViewportSize(true);
    pass->SetViewportSizeAndScaleWithoutResize(Viewport, {W, H}, 1);
    pass->CreateRenderer();
    pass->SetBlurAmount(c.Amount);
    auto input = MakeTexture(W, H, c.Black ? std::function<TAlphaColor(Integer, Integer)>(black)
                                           : std::function<TAlphaColor(Integer, Integer)>(gradient));
    input->WrapS = input->WrapT = c.Wrap;
    pass->SetEmissiveTexture(input->KorvaneTexture());
    RunPass(Viewport, pass);
    const std::vector<TRGBA> in = ReadBack(input->KorvaneTexture());
    const std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
    ASSERT_EQ(static_cast<size_t>(W * H), out.size());
    ASSERT_EQ(out.size(), in.size());
    const std::vector<TRGBA> expected = RadialBlurReference(in, W, H, c.Amount * 4);
    if (c.Wrap != TKorvaneTextureWrap::ClampToEdge) {
      // Away from the edges wrapping and clamping sample the same texels.
      for (int y = 6; y < H - 6; ++y)
        for (int x = 6; x < W - 6; ++x) ASSERT_NEAR(expected[y * W + x].R, out[y * W + x].R, 2) << x << "," << y;
    } else {
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(expected[i].R, out[i].R, 2) << i % W << "," << i / W;
        ASSERT_NEAR(expected[i].G, out[i].G, 2) << i % W << "," << i / W;
        ASSERT_NEAR(expected[i].B, out[i].B, 2) << i % W << "," << i / W;
        ASSERT_EQ(expected[i].A, out[i].A) << i % W << "," << i / W;
      }
    }
    pass->Free();
  }
}

TEST_F(TPassesTest, ABlurOfItsOwnSizeWritesItsWholeTarget) {
  auto* pass = TKorvaneRenderPassEmissiveBlur::Create(Scene.Form, "Own");
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSizeAndScaleWithoutResize(Viewport, {96, 80}, 1);
  pass->CreateRenderer();
  pass->SetBlurType(TPassBlurType::FastBlur);
  auto input = MakeTexture(96, 80, [](Integer, Integer) { return TAlphaColor{0xFF808080}; });
  pass->SetEmissiveTexture(input->KorvaneTexture());
  RunPass(Viewport, pass);
  const std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
  ASSERT_EQ(96u * 80u, out.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(0x80, out[i].R, 1) << i % 96 << "," << i / 96;
}

// 16 x 16, white above the diagonal, black on and below it.
auto DiagonalEdge() {
  return MakeTexture(16, 16, [](Integer x, Integer y) {
    return x > y ? TAlphaColor{0xFFFFFFFF} : TAlphaColor{0xFF000000};
  });
}

TEST_F(TPassesTest, FXAASmoothsADiagonalEdgeAndKeepsAHorizontalOneFinite) {
  auto* pass = Pass<TKorvaneRenderPassFXAA>();
  auto diagonal = DiagonalEdge();
  pass->SetCompositeInputTexture(diagonal->KorvaneTexture());
  RunPass(Viewport, pass);
  std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
  ASSERT_EQ(256u, out.size());
  int between = 0;
  for (const TRGBA& p : out) between += p.R > 10 && p.R < 245 ? 1 : 0;
  EXPECT_GT(between, 4) << "the staircase gets intermediate shades";
  // Far from the edge the picture is unchanged.
  EXPECT_EQ(255, out[0 * 16 + 15].R + out[15 * 16 + 0].R);
  // A horizontal edge: the direction stays finite (no black NaN pixels in
  // the white half, no white ones in the black half).
  auto horizontal = MakeTexture(16, 16, [](Integer, Integer y) {
    return y < 8 ? TAlphaColor{0xFFFFFFFF} : TAlphaColor{0xFF000000};
  });
  pass->SetCompositeInputTexture(horizontal->KorvaneTexture());
  pass->SetIterations(3);
  RunPass(Viewport, pass);
  out = ReadBack(pass->GetFinalOutputTexture());
  ASSERT_EQ(256u, out.size());
  for (int y = 0; y < 16; ++y) {
    const int a = out[y * 16 + 3].R, b = out[y * 16 + 12].R;
    EXPECT_EQ(a, b) << "row " << y;
  }
  EXPECT_EQ(255, out[0].R + out[15 * 16].R);
}

// An input texture the program gave the pass and then freed is read no
// more: the next run takes the pass's own input again, as with none given.
TEST_F(TPassesTest, FXAAForgetsAnInputTextureTheProgramFreed) {
  auto* pass = Pass<TKorvaneRenderPassFXAA>();
  auto input = DiagonalEdge();
  pass->SetCompositeInputTexture(input->KorvaneTexture());
  RunPass(Viewport, pass);
  ASSERT_EQ(256u, ReadBack(pass->GetFinalOutputTexture()).size());
  input.reset();
  RunPass(Viewport, pass);
  EXPECT_EQ(256u, ReadBack(pass->GetFinalOutputTexture()).size());
}

// A pixel whose diagonal neighbours give no edge direction comes back as it
// is: a one-texel checkerboard (away from the border every diagonal
// neighbour has the centre's colour) and flat areas beside a step.
TEST_F(TPassesTest, FXAAGivesPixelsWithoutAnEdgeDirectionBackUnchanged) {
  auto* pass = Pass<TKorvaneRenderPassFXAA>();
  auto checker = MakeTexture(16, 16, [](Integer x, Integer y) {
    return (x + y) % 2 ? TAlphaColor{0xFFE0301C} : TAlphaColor{0xFF1C6090};
  });
  auto step = MakeTexture(16, 16, [](Integer x, Integer) {
    return x < 8 ? TAlphaColor{0xFF405060} : TAlphaColor{0xFFC0A080};
  });
  for (TKorvaneTextureBitmap* input : {checker.get(), step.get()}) {
    pass->SetCompositeInputTexture(input->KorvaneTexture());
    RunPass(Viewport, pass);
    const std::vector<TRGBA> in = ReadBack(input->KorvaneTexture());
    const std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const Integer x = static_cast<Integer>(i % 16), y = static_cast<Integer>(i / 16);
      if (input == step.get() && (x == 7 || x == 8)) continue;  // beside the step
      // The border's clamped neighbours repeat it: an edge direction.
      if (input == checker.get() && (x == 0 || y == 0 || x == 15 || y == 15)) continue;
      ASSERT_EQ(in[i].R, out[i].R) << i;
      ASSERT_EQ(in[i].G, out[i].G) << i;
      ASSERT_EQ(in[i].B, out[i].B) << i;
    }
  }
}

// An input of the pass's own size is read at its texel centres: the filter
// reading the centre and its diagonal neighbours as texels, and leaving out
// the blends where there is no edge direction, gives the sampled filter's
// picture bit for bit (noise beside flat areas, an even and an odd size).
TEST_F(TPassesTest, FXAAReadingTexelsGivesTheSampledFiltersPicture) {
  for (Integer size : {16, 37}) {
    SCOPED_TRACE(size);
    auto* pass = Pass<TKorvaneRenderPassFXAA>(size);
    UInt32 seed = 12345;
    auto noise = MakeTexture(size, size, [&](Integer x, Integer y) {
      seed = seed * 1664525u + 1013904223u;
      if (x < size / 3) return TAlphaColor{0xFF204060};       // flat
      if (y < size / 3) return TAlphaColor{x % 5 == 0 ? 0xFFF0F0F0u : 0xFF101010u};  // steps
      return TAlphaColor{0xFF000000u | (seed >> 8)};
    });
    pass->SetCompositeInputTexture(noise->KorvaneTexture());
    PassWorkSkipping = false;
    RunPass(Viewport, pass);
    const std::vector<TRGBA> sampled = ReadBack(pass->GetFinalOutputTexture());
    PassWorkSkipping = true;
    RunPass(Viewport, pass);
    const std::vector<TRGBA> fetched = ReadBack(pass->GetFinalOutputTexture());
    ASSERT_EQ(static_cast<size_t>(size * size), sampled.size());
    EXPECT_TRUE(SamePixels(sampled, fetched));
    int smoothed = 0;
    const std::vector<TRGBA> in = ReadBack(noise->KorvaneTexture());
    for (size_t i = 0; i < in.size(); ++i) smoothed += in[i].R != fetched[i].R;
    EXPECT_GT(smoothed, size) << "the filter changes the noise";
    pass->Free();
  }
}

// Reading texels, the pass draws in two steps (the mark, then the filter
// where the stencil does not hold the mark's value). Frame after frame, with
// inputs whose edges move (a pixel with an edge in one frame and none in the
// next, and the other way round) and with two iterations, each frame is the
// whole filter's picture bit for bit: no mark of an earlier frame or
// iteration holds the filter off a pixel, and none of its pixels stays
// unwritten; also where the marks' values start again (after 255 marks).
TEST_F(TPassesTest, FXAAInTwoStepsGivesTheWholeFiltersPictureFrameAfterFrame) {
  constexpr Integer size = 37;
  auto* pass = Pass<TKorvaneRenderPassFXAA>(size);
  const auto noise = [](UInt32 ASeed) {
    return MakeTexture(size, size, [seed = ASeed](Integer x, Integer y) mutable {
      seed = seed * 1664525u + 1013904223u;
      if ((x / 6 + y / 6) % 3 == 0) return TAlphaColor{0xFF204060};  // flat patches
      return TAlphaColor{0xFF000000u | (seed >> 8)};
    });
  };
  std::vector<TObjectPtr<TKorvaneTextureBitmap>> inputs;
  inputs.push_back(MakeTexture(size, size, [](Integer, Integer) { return TAlphaColor{0xFF808080}; }));
  inputs.push_back(noise(12345));
  inputs.push_back(MakeTexture(size, size, [](Integer x, Integer y) {
    return x > y ? TAlphaColor{0xFFFFFFFF} : TAlphaColor{0xFF000000};
  }));
  inputs.push_back(noise(777));
  inputs.push_back(MakeTexture(size, size, [](Integer, Integer) { return TAlphaColor{0xFF808080}; }));
  for (Integer iterations : {1, 2}) {
    SCOPED_TRACE(iterations);
    pass->SetIterations(iterations);
    std::vector<std::vector<TRGBA>> whole;
    PassWorkSkipping = false;
    for (const auto& input : inputs) {
      pass->SetCompositeInputTexture(input->KorvaneTexture());
      RunPass(Viewport, pass);
      whole.push_back(ReadBack(pass->GetFinalOutputTexture()));
    }
    PassWorkSkipping = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(i);
      pass->SetCompositeInputTexture(inputs[i]->KorvaneTexture());
      ASSERT_TRUE(pass->FXAAMaterial()->DrawsInSteps(pass->Renderer()->SharedContext()));
      RunPass(Viewport, pass);
      const std::vector<TRGBA> stepped = ReadBack(pass->GetFinalOutputTexture());
      ASSERT_EQ(static_cast<size_t>(size * size), stepped.size());
      EXPECT_TRUE(SamePixels(whole[i], stepped));
    }
    // Every pixel marked once (the flat input), then the two noises in turn
    // for more frames than there are mark values: the old marks must not
    // hold the filter off the pixels that are edges in both when the values
    // start again.
    pass->SetCompositeInputTexture(inputs[0]->KorvaneTexture());
    RunPass(Viewport, pass);
    for (int frame = 0; frame < 300 / iterations; ++frame) {
      const size_t i = frame % 2 == 0 ? 1 : 3;
      pass->SetCompositeInputTexture(inputs[i]->KorvaneTexture());
      RunPass(Viewport, pass);
      ASSERT_TRUE(SamePixels(whole[i], ReadBack(pass->GetFinalOutputTexture()))) << "frame " << frame;
    }
  }
  const std::vector<TRGBA> in = ReadBack(inputs[1]->KorvaneTexture());
  pass->SetIterations(1);
  pass->SetCompositeInputTexture(inputs[1]->KorvaneTexture());
  RunPass(Viewport, pass);
  const std::vector<TRGBA> out = ReadBack(pass->GetFinalOutputTexture());
  int smoothed = 0;
  for (size_t i = 0; i < in.size(); ++i) smoothed += in[i].R != out[i].R;
  EXPECT_GT(smoothed, size) << "the filter changes the noise";
  EXPECT_EQ(TFXAAStep::Whole, pass->FXAAMaterial()->Step()) << "the steps end with the pass";
}

TEST_F(TPassesTest, CompositeClampsItsEmissiveBlur) {
  auto* pass = TKorvaneRenderPassDeferredComposite::Create(Scene.Form, "C");
  ASSERT_NE(nullptr, pass->CompositeMaterial());
  pass->SetEmissiveBlur(20);
  EXPECT_EQ(15, pass->EmissiveBlur());
  pass->SetEmissiveBlur(-3);
  EXPECT_EQ(0, pass->EmissiveBlur());
  pass->Free();
}

// A pass whose output is a given texture.
class TGivenOutputPass : public TKorvaneRenderPassController {
 public:
  TGivenOutputPass(TComponent* AOwner, TTexture* ATexture) : TKorvaneRenderPassController(AOwner), FTexture(ATexture) {}
  TTexture* GetOutputTexture() override { return FTexture; }

 private:
  TTexture* FTexture;
};

TEST_F(TPassesTest, CompositeMergesTheGBuffer) {
  Viewport->RenderManual();  // the composite texture is the draw target now
  auto* renderer = dynamic_cast<TCompositeRenderer*>(Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  TKorvaneRenderPassDeferredComposite* pass = renderer->DeferredCompositeCtrl();
  ASSERT_NE(nullptr, pass);
  auto uniform = [](TAlphaColor AColor) { return MakeTexture(16, 16, [AColor](Integer, Integer) { return AColor; }); };
  auto albedo = uniform(0xFFFF0000), accum = uniform(0x800000FF), alpha = uniform(0xFF808080),
       none = uniform(0x00000000), emissive = uniform(0xFF00FF00), shadow = uniform(0xFF000000);
  TObjectPtr<TGivenOutputPass> gi(FinishConstruction(new TGivenOutputPass(nullptr, shadow->KorvaneTexture())));
  struct TCase {
    const char* Name;
    TTexture* Translucent;
    Integer EmissiveBlur;
    bool GlobalIllum;
    int R, G, B;
  } cases[] = {
      {"opaque only", none->KorvaneTexture(), 0, false, 255, 0, 0},
      // Blue accumulated with weight 0.5 (twice as bright once divided),
      // coverage 0.5: half the red and all of the blue.
      {"translucent merge", accum->KorvaneTexture(), 0, false, 127, 0, 255},
      {"emissive blur 0 adds nothing", none->KorvaneTexture(), 0, false, 255, 0, 0},
      {"emissive added", none->KorvaneTexture(), 4, false, 255, 255, 0},
      // A global-illumination alpha of 1 scales down to the shadow limit.
      {"shadowed", none->KorvaneTexture(), 0, true, 26, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    pass->SetAlbedo(albedo->KorvaneTexture());
    pass->SetTranslucentAlbedo(c.Translucent);
    pass->SetAlpha(alpha->KorvaneTexture());
    pass->SetPosition(none->KorvaneTexture());
    pass->SetNormals(none->KorvaneTexture());
    pass->SetEmissive(emissive->KorvaneTexture());
    pass->SetEmissiveBlur(c.EmissiveBlur);
    pass->SetSaturation({0, 0, 0});
    pass->SetGlobalIllumPass(c.GlobalIllum ? gi.get() : nullptr);
    RunPass(Viewport, pass);
    const std::vector<TRGBA> out = ReadBack(renderer->CompositeTexture()->KorvaneTexture());
    ASSERT_EQ(256u, out.size());
    EXPECT_NEAR(c.R, out[136].R, 2);
    EXPECT_NEAR(c.G, out[136].G, 2);
    EXPECT_NEAR(c.B, out[136].B, 2);
    EXPECT_EQ(255, out[136].A);
  }
  EXPECT_EQ(1, pass->CompositeMaterial()->ShaderData().GlobalIllum);
  // Freeing the linked pass unlinks it.
  gi.reset();
  EXPECT_EQ(nullptr, pass->GlobalIllumPass());
}

// With the work skipping the composite fetches the G-buffer's texels (every
// input is of the target's size and read at its texel centres) and adds
// the emissive colour only within the area set: inside it the picture is
// the sampled composite's with emissive colour, outside it the one without,
// bit for bit (noise in every input, translucent weights zero in places),
// with each saturation step taken or left out.
TEST_F(TPassesTest, CompositeReadingTexelsGivesTheSampledPictureAndAddsEmissiveOnlyInItsArea) {
  Viewport->RenderManual();  // the composite texture is the draw target now
  auto* renderer = dynamic_cast<TCompositeRenderer*>(Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  TKorvaneRenderPassDeferredComposite* pass = renderer->DeferredCompositeCtrl();
  ASSERT_NE(nullptr, pass);
  TDeferredCompositeMaterial* material = pass->CompositeMaterial();
  ASSERT_NE(nullptr, material);
  UInt32 seed = 777;
  const auto noise = [&](bool AZeroWeights) {
    return MakeTexture(16, 16, [&, AZeroWeights](Integer x, Integer y) {
      seed = seed * 1664525u + 1013904223u;
      const UInt32 c = seed >> 8;
      return TAlphaColor{AZeroWeights && (x + y) % 3 == 0 ? c & 0xFFFFFFu : 0xFF000000u | c};
    });
  };
  auto albedo = noise(false), accum = noise(true), alpha = noise(false), emissive = noise(false);
  pass->SetAlbedo(albedo->KorvaneTexture());
  pass->SetTranslucentAlbedo(accum->KorvaneTexture());
  pass->SetAlpha(alpha->KorvaneTexture());
  pass->SetEmissive(emissive->KorvaneTexture());
  pass->SetGlobalIllumPass(nullptr);
  const auto draw = [&](bool ASkipping, Integer AEmissiveBlur) {
    PassWorkSkipping = ASkipping;
    pass->SetEmissiveBlur(AEmissiveBlur);
    RunPass(Viewport, pass);
    PassWorkSkipping = true;
    return ReadBack(renderer->CompositeTexture()->KorvaneTexture());
  };
  for (const TPoint3D& saturation : {TPoint3D{0.5f, 1.5f, 0.8f}, TPoint3D{0, 1.5f, 0}, TPoint3D{0.7f, 0, 0},
                                     TPoint3D{0, 0, 1.2f}, TPoint3D{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << saturation.X << " " << saturation.Y << " " << saturation.Z);
    pass->SetSaturation(saturation);
    const std::vector<TRGBA> withEmissive = draw(false, 1), without = draw(false, 0);
    EXPECT_TRUE(material->ReadsTexelCentres(renderer->SharedContext()));
    EXPECT_TRUE(SamePixels(withEmissive, draw(true, 1)));
    const TRect area = TRect::Create(3, 5, 11, 9);  // row 0 first
    material->SetEmissiveArea(area);
    const std::vector<TRGBA> inArea = draw(true, 1);
    material->ClearEmissiveArea();
    ASSERT_EQ(256u, inArea.size());
    ASSERT_FALSE(SamePixels(withEmissive, without));
    for (Integer y = 0; y < 16; ++y)
      for (Integer x = 0; x < 16; ++x) {
        const bool inside = x >= area.Left && x < area.Right && y >= area.Top && y < area.Bottom;
        const TRGBA& got = inArea[y * 16 + x];
        const TRGBA& want = (inside ? withEmissive : without)[y * 16 + x];
        ASSERT_TRUE(got.R == want.R && got.G == want.G && got.B == want.B && got.A == want.A) << x << "," << y;
      }
  }
}

TEST_F(TPassesTest, CompositeCopiesTheFirstEightEnabledLights) {
  auto* context = dynamic_cast<TKorvaneContext*>(Viewport->MainPassRenderer()->SharedContext());
  context->ClearLights();
  for (int i = 0; i < 12; ++i) {
    TLightDescription light{};
    light.Enabled = i != 1 && i != 4;
    light.LightType = TLightType::Point;
    light.Color = 0xFFFFFFFF;
    context->AddLight(light);
  }
  TKorvaneShaderLight lights[PassMaxLights]{};
  EXPECT_EQ(8, CopyEnabledShaderLights(context, lights));
  for (const TKorvaneShaderLight& light : lights) EXPECT_TRUE(light.IsEnabled());
  context->ClearLights();
}

// Fills level 0 of a BGRA8 texture with one colour behind the passes' back.
void Scribble(TTexture* ATexture, Cardinal ABGRA) {
  ASSERT_NE(nullptr, ATexture);
  const std::vector<Cardinal> pixels(static_cast<size_t>(ATexture->Width()) * ATexture->Height(), ABGRA);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ATexture->Width(), ATexture->Height(), GL_BGRA, GL_UNSIGNED_BYTE,
                  pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// The full-screen passes start drawing without clearing their target where
// they do not blend (their rectangle writes every pixel); where they blend,
// the target is cleared first. Either way whatever the target held before
// does not show.
TEST_F(TPassesTest, FullScreenPassesShowNothingOfTheirTargetsOldContents) {
  Viewport->RenderManual();  // the composite texture is the main context's target
  auto* renderer = dynamic_cast<TCompositeRenderer*>(Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  auto picture = MakeTexture(16, 16, [](Integer x, Integer y) {
    return x > y ? TAlphaColor{0xFF20C040} : x == y ? TAlphaColor{0xFF000000} : TAlphaColor{0xFF806000};
  });
  auto none = MakeTexture(16, 16, [](Integer, Integer) { return TAlphaColor{0x00000000}; });
  auto* fxaa = Pass<TKorvaneRenderPassFXAA>();
  fxaa->SetCompositeInputTexture(picture->KorvaneTexture());
  auto* blur = Pass<TKorvaneRenderPassEmissiveBlur>();
  blur->SetBlurAmount(1);
  blur->SetEmissiveTexture(picture->KorvaneTexture());
  TKorvaneRenderPassDeferredComposite* composite = renderer->DeferredCompositeCtrl();
  ASSERT_NE(nullptr, composite);
  composite->SetAlbedo(picture->KorvaneTexture());
  composite->SetTranslucentAlbedo(none->KorvaneTexture());
  composite->SetAlpha(none->KorvaneTexture());
  composite->SetPosition(none->KorvaneTexture());
  composite->SetNormals(none->KorvaneTexture());
  composite->SetEmissive(none->KorvaneTexture());
  composite->SetEmissiveBlur(0);
  composite->SetGlobalIllumPass(nullptr);
  const struct {
    const char* Name;
    TKorvaneRenderPassController* Pass;
    std::function<TTexture*()> Output;
  } cases[] = {
      {"FXAA", fxaa, [&] { return fxaa->GetFinalOutputTexture(); }},
      {"emissive blur", blur, [&] { return blur->GetFinalOutputTexture(); }},
      {"composite", composite, [&] { return renderer->CompositeTexture()->KorvaneTexture(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBlendSetting own = c.Pass->Blendings[0];
    ASSERT_FALSE(own.Enabled);
    RunPass(Viewport, c.Pass);
    const std::vector<TRGBA> clean = ReadBack(c.Output());
    ASSERT_EQ(256u, clean.size());
    Scribble(c.Output(), 0xFFFF00FF);
    RunPass(Viewport, c.Pass);
    EXPECT_TRUE(SamePixels(clean, ReadBack(c.Output()))) << "drawn over an old picture";
    // Added to what the target holds: only a cleared target gives the same.
    c.Pass->Blendings[0] = TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne);
    Scribble(c.Output(), 0xFFFF00FF);
    RunPass(Viewport, c.Pass);
    const std::vector<TRGBA> added = ReadBack(c.Output());
    c.Pass->Blendings[0] = own;
    ASSERT_EQ(256u, added.size());
    for (size_t i = 0; i < added.size(); ++i) {
      ASSERT_EQ(clean[i].R, added[i].R) << i;
      ASSERT_EQ(clean[i].G, added[i].G) << i;
      ASSERT_EQ(clean[i].B, added[i].B) << i;
    }
  }
}

// ---- the frame ----

TEST(ForwardFrameGLTest, FXAAChangesTheShownFrameAlsoAtHighResolution) {
  for (bool highRes : {false, true}) {
    SCOPED_TRACE(highRes);
    TLitScene scene(64, 48);
    if (highRes) scene.Viewport->SetHighRes(true);
    // A rotated cube gives aliased edges.
    scene.Cube->RotationAngle()->SetZ(30);
    scene.Viewport->SetFXAA(0);
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> plain(scene.Viewport->MakeScreenshot());
    scene.Viewport->SetFXAA(1);
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> smooth(scene.Viewport->MakeScreenshot());
    ASSERT_EQ(plain->Width(), smooth->Width());
    int changed = 0;
    for (Integer y = 0; y < plain->Height(); ++y)
      for (Integer x = 0; x < plain->Width(); ++x) changed += PixelOf(plain.get(), x, y) != PixelOf(smooth.get(), x, y);
    EXPECT_GT(changed, 10);
    // The inside of the cube stays as it was.
    const Integer cx = plain->Width() / 2, cy = plain->Height() / 2;
    EXPECT_EQ(PixelOf(plain.get(), cx, cy), PixelOf(smooth.get(), cx, cy));
    EXPECT_GT(Red(PixelOf(smooth.get(), cx, cy)), 200);
  }
}

// Level 0 of a texture read back as AChannels floats a pixel through
// AFormat.
std::vector<float> ReadFloats(TTexture* ATexture, GLenum AFormat, int AChannels) {
  std::vector<float> values;
  if (!ATexture || ATexture->Handle() == 0) return values;
  values.resize(static_cast<size_t>(ATexture->Width()) * ATexture->Height() * AChannels);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, AFormat, GL_FLOAT, values.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return values;
}

// A pass on the viewport that reads the G-buffer targets it is told to and
// draws nothing.
class TGBufferReader : public TKorvaneRenderPassController {
 public:
  using TKorvaneRenderPassController::TKorvaneRenderPassController;
  TRenderTargets Reads;
  TRenderTargets GBufferReads() const override { return Reads; }
};


// An opaque control drawn after the others of the opaque phase: it reads the
// forward renderer's G-buffer while the phase is still running (the
// translucent phase clears the alpha texture again).
class TGBufferProbe : public TControl3D {
 public:
  explicit TGBufferProbe(TComponent* AOwner) : TControl3D(AOwner) { SetOpaque(true); }
  TCompositeRenderer* Renderer = nullptr;
  std::vector<float> Albedo, Alpha, Position, Normals, Emissive;
  // The draw buffers 0 ... 4 of the opaque phase.
  std::vector<GLint> DrawBuffers;
  void Forget() {
    Albedo.clear();
    Alpha.clear();
    Position.clear();
    Normals.clear();
    Emissive.clear();
    DrawBuffers.clear();
  }

 protected:
  void Render() override {
    if (!Renderer || !Alpha.empty()) return;
    DrawBuffers.clear();
    for (GLenum i = 0; i < 5; ++i) {
      GLint buffer = GL_NONE;
      glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
      DrawBuffers.push_back(buffer);
    }
    const auto texture = [](TKorvaneTextureBitmap* ABitmap) { return ABitmap ? ABitmap->KorvaneTexture() : nullptr; };
    Albedo = ReadFloats(texture(Renderer->AlbedoTexture()), GL_RGBA, 4);
    // The alpha texture is R16F: its value is the red channel.
    Alpha = ReadFloats(texture(Renderer->AlphaTexture()), GL_RED, 1);
    Position = ReadFloats(texture(Renderer->PositionTexture()), GL_RGBA, 4);
    Normals = ReadFloats(texture(Renderer->NormalsTexture()), GL_RGB, 3);
    Emissive = ReadFloats(texture(Renderer->EmissiveTexture()), GL_RGB, 3);
  }
};

// A quad (a flat box) at z = 3 facing the camera, half as wide as the view
// there, grey with a green emissive colour, and a probe reading the
// viewport's main renderer's G-buffer.
struct TEmissiveQuad {
  TKorvaneDefaultMaterialSource* Material;
  TKorvaneMesh* Quad;
  TGBufferProbe* Probe;
};
TEmissiveQuad AddEmissiveQuadAndProbe(TLitScene& AScene) {
  auto* material = TKorvaneDefaultMaterialSource::Create(AScene.Form);
  material->SetColor(0xFF404040);
  material->SetEmissive(0xFF008000);
  TKorvaneMesh* quad = AScene.AddCube({0, 0, 3}, 2);
  quad->Scale()->SetZ(0.01f);
  quad->SetMaterialSource(material);
  auto* probe = FinishConstruction(new TGBufferProbe(AScene.Form));
  probe->SetParent(AScene.Viewport);
  probe->Renderer = dynamic_cast<TCompositeRenderer*>(AScene.Viewport->MainPassRenderer());
  return {material, quad, probe};
}

TEST(ForwardFrameGLTest, TheOpaquePhaseFillsTheGBuffer) {
  TLitScene scene(16, 16);
  scene.Cube->SetVisible(false);
  scene.Viewport->SetColor(0xFF400000);
  // A lit quad (a flat box) at z = 3 facing the camera, half as wide as the
  // view there, with an emissive colour; no ambient or specular colour, so
  // its albedo is (emissive + diffuse) x diffuse.
  const TEmissiveQuad added = AddEmissiveQuadAndProbe(scene);
  added.Material->SetAmbient(0xFF000000);
  added.Material->SetSpecular(0xFF000000);
  TGBufferProbe* probe = added.Probe;
  ASSERT_NE(nullptr, probe->Renderer);
  // A pass reading positions, normals and emissive colour: they are drawn.
  auto* reader = FinishConstruction(new TGBufferReader(scene.Form, "GBufferReader"));
  reader->Reads = {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
  reader->SetIterations(-1);
  reader->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();
  ASSERT_EQ(16u * 16, probe->Alpha.size());
  ASSERT_EQ(16u * 16 * 4, probe->Albedo.size());
  ASSERT_EQ(16u * 16 * 4, probe->Position.size());
  ASSERT_EQ(16u * 16 * 3, probe->Normals.size());
  ASSERT_EQ(16u * 16 * 3, probe->Emissive.size());
  const double d = 0x40 / 255.0, e = 0x80 / 255.0, tolerance = 0.01;
  struct {
    const char* Name;
    size_t Pixel;
    double Albedo[4], Alpha, Normal[3], Emissive[3];
  } cases[] = {
      // The quad.
      {"centre", 8 * 16 + 8, {d * d, (e + d) * d, d * d, 1}, 1, {0, 0, -1}, {0, e, 0}},
      // Cleared: albedo and alpha to the viewport's colour, the rest to 0.
      {"corner", 0, {d, 0, 0, 1}, d, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.Albedo[k], probe->Albedo[c.Pixel * 4 + k], tolerance) << k;
    EXPECT_NEAR(c.Alpha, probe->Alpha[c.Pixel], tolerance);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(c.Normal[k], probe->Normals[c.Pixel * 3 + k], tolerance) << k;
      EXPECT_NEAR(c.Emissive[k], probe->Emissive[c.Pixel * 3 + k], tolerance) << k;
    }
  }
  // World positions: the quad's front face at z = 2.99, half a pixel off
  // the view's centre (y points down); nothing in the corner.
  const float* centre = &probe->Position[(8 * 16 + 8) * 4];
  EXPECT_NEAR(2.99, centre[2], tolerance);
  EXPECT_GT(centre[0], 0);
  EXPECT_LT(centre[0], 0.5);
  EXPECT_NEAR(-centre[0], centre[1], tolerance);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0, probe->Position[k]) << k;
}

// With the work skipping the main renderer draws and clears positions,
// normals and emissive colour only in frames where a pass reads them: a
// pass of the viewport's, the emissive blur, global illumination. A pass of
// the base class may read them all; a blur reads its input. Each setting
// takes effect at the next frame; a target left out keeps what it held.
TEST(ForwardFrameGLTest, TheGBufferDrawsPositionsNormalsAndEmissiveColourOnlyForPassesReadingThem) {
  TLitScene scene(16, 16);
  scene.Cube->SetVisible(false);
  const TEmissiveQuad added = AddEmissiveQuadAndProbe(scene);
  TKorvaneMesh* quad = added.Quad;
  TGBufferProbe* probe = added.Probe;
  ASSERT_NE(nullptr, probe->Renderer);
  auto* reader = FinishConstruction(new TGBufferReader(scene.Form, "GBufferReader"));
  reader->SetIterations(-1);
  reader->SetEnabled(false);
  reader->SetViewport(scene.Viewport);
  TUserNormalsReaders users(scene.Form, scene.Viewport);
  const TRenderTargets none;
  const TRenderTarget c2 = TRenderTarget::Color_2, c3 = TRenderTarget::Color_3, c4 = TRenderTarget::Color_4;
  struct TCase {
    const char* Name;
    bool Reader;
    TRenderTargets Reads;
    Integer EmissiveBlur, GlobalIllum;
    bool Skipping;
    TRenderTargets Drawn;
    TKorvaneRenderPassController* User = nullptr;  // the one of the user's passes on
  } cases[] = {
      {"nothing reads them", false, none, 0, 0, true, none},
      {"a pass reading normals", true, {c3}, 0, 0, true, {c3}},
      {"a pass reading positions and emissive colour", true, {c2, c4}, 0, 0, true, {c2, c4}},
      {"that pass switched off", false, {c2, c4}, 0, 0, true, none},
      {"the emissive blur", false, none, 1, 0, true, {c4}},
      {"global illumination", false, none, 0, 1, true, {c2, c3}},
      {"no work skipping", false, none, 0, 0, false, {c2, c3, c4}},
      {"a pass of the base class", false, none, 0, 0, true, {c2, c3, c4}, users.Pass},
      {"a blur of the normals", false, none, 0, 0, true, {c3}, users.Blur},
      {"nothing reads them again", false, none, 0, 0, true, none},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    reader->Reads = c.Reads;
    reader->SetEnabled(c.Reader);
    users.Pass->SetEnabled(c.User == users.Pass);
    users.Blur->SetEnabled(c.User == users.Blur);
    scene.Viewport->SetEmissiveBlur(c.EmissiveBlur);
    scene.Viewport->SetGlobalIllumDetail(c.GlobalIllum);
    PassWorkSkipping = c.Skipping;
    probe->Forget();
    scene.Viewport->RenderManual();
    PassWorkSkipping = true;
    ASSERT_EQ(5u, probe->DrawBuffers.size());
    EXPECT_EQ(GL_COLOR_ATTACHMENT0, probe->DrawBuffers[0]);
    EXPECT_EQ(GL_COLOR_ATTACHMENT1, probe->DrawBuffers[1]);
    for (const TRenderTarget target : {c2, c3, c4}) {
      const Integer k = RenderTargetColorIndex(target);
      EXPECT_EQ(c.Drawn.Contains(target) ? static_cast<GLint>(GL_COLOR_ATTACHMENT0 + k) : GL_NONE,
                probe->DrawBuffers[static_cast<size_t>(k)])
          << k;
    }
  }
  // The targets drawn last hold the quad (normal -z, emissive green at the
  // centre); with the quad gone and nothing reading them they keep it,
  // neither cleared nor drawn, and a reader gets the cleared target at once.
  const size_t centre = 8 * 16 + 8;
  const double e = 0x80 / 255.0, tolerance = 0.01;
  reader->SetEnabled(true);
  reader->Reads = {c3, c4};
  probe->Forget();
  scene.Viewport->RenderManual();
  ASSERT_EQ(16u * 16 * 3, probe->Normals.size());
  EXPECT_NEAR(-1, probe->Normals[centre * 3 + 2], tolerance);
  EXPECT_NEAR(e, probe->Emissive[centre * 3 + 1], tolerance);
  quad->SetVisible(false);
  reader->SetEnabled(false);
  probe->Forget();
  scene.Viewport->RenderManual();
  ASSERT_EQ(16u * 16 * 3, probe->Normals.size());
  EXPECT_NEAR(-1, probe->Normals[centre * 3 + 2], tolerance) << "kept";
  EXPECT_NEAR(e, probe->Emissive[centre * 3 + 1], tolerance) << "kept";
  reader->SetEnabled(true);
  probe->Forget();
  scene.Viewport->RenderManual();
  ASSERT_EQ(16u * 16 * 3, probe->Normals.size());
  EXPECT_EQ(0, probe->Normals[centre * 3 + 2]) << "cleared";
  EXPECT_EQ(0, probe->Emissive[centre * 3 + 1]) << "cleared";
}

// A default material of AScene's form with a colour and an emissive colour.
TKorvaneDefaultMaterialSource* ColouredMaterial(TLitScene& AScene, TAlphaColor AColor, TAlphaColor AEmissive) {
  auto* source = TKorvaneDefaultMaterialSource::Create(AScene.Form);
  source->SetColor(AColor);
  source->SetEmissive(AEmissive);
  return source;
}

// The picture of a frame that leaves out the targets no pass reads is the
// picture of one drawing them all, pixel for pixel: opaque, translucent and
// emissive cubes in fog before a sky box, with and without the emissive
// blur and global illumination; so is what a user's pass reading the
// G-buffer sees. The first cube turns from case to case, and the frame
// leaving work out comes first: a target it left out holds another turn.
TEST(ForwardFrameGLTest, AFrameLeavingOutUnreadTargetsIsTheSamePicture) {
  TLitScene scene(64, 48);
  scene.Cube->SetVisible(false);
  const auto material = [&](TAlphaColor AColor, TAlphaColor AEmissive) {
    return ColouredMaterial(scene, AColor, AEmissive);
  };
  TKorvaneMesh* plain = scene.AddCube({0, 0, 0}, 1.5f);
  plain->RotationAngle()->SetZ(30);
  plain->SetMaterialSource(material(0xFF406080, 0xFF000000));
  scene.AddCube({-2.2f, -1.5f, 0}, 0.6f)->SetMaterialSource(material(0xFF808080, 0xFFFFC040));
  TKorvaneMesh* glass = scene.AddCube({0.8f, 0.6f, -1}, 1);
  glass->SetMaterialSource(material(0x8020C040, 0xFF000000));
  glass->SetOpaque(false);
  auto* sky = TKorvaneSkyBox::Create(scene.Form);
  sky->SetParent(scene.Viewport);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  scene.Viewport->SetFog(true);
  scene.Viewport->SetFogStart(1);
  scene.Viewport->SetFogEnd(12);
  scene.Viewport->SetFogColor(0xFF204060);
  TUserNormalsReaders users(scene.Form, scene.Viewport);
  const struct {
    const char* Name;
    Integer EmissiveBlur, GlobalIllum;
    TKorvaneRenderPassController* User;
  } cases[] = {{"plain", 0, 0, nullptr},
               {"emissive blur", 1, 0, nullptr},
               {"global illumination", 0, 1, nullptr},
               {"a user's pass reading the normals", 0, 0, users.Pass},
               {"a user's blur of the normals", 1, 0, users.Blur}};
  Single turn = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    scene.Viewport->SetEmissiveBlur(c.EmissiveBlur);
    scene.Viewport->SetGlobalIllumDetail(c.GlobalIllum);
    users.Pass->SetEnabled(c.User == users.Pass);
    users.Blur->SetEnabled(c.User == users.Blur);
    plain->RotationAngle()->SetZ(turn += 15);
    PassWorkSkipping = true;
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> skipping(scene.Viewport->MakeScreenshot());
    const TBytes seenSkipping = users.Seen();
    PassWorkSkipping = false;
    scene.Viewport->RenderManual();
    PassWorkSkipping = true;
    TObjectPtr<TBitmap> whole(scene.Viewport->MakeScreenshot());
    const TBytes seenWhole = users.Seen();
    int differing = 0;
    for (Integer y = 0; y < 48; ++y)
      for (Integer x = 0; x < 64; ++x) differing += PixelOf(skipping.get(), x, y) != PixelOf(whole.get(), x, y);
    EXPECT_EQ(0, differing);
    EXPECT_NE(PixelOf(whole.get(), 32, 24), PixelOf(whole.get(), 1, 1)) << "the scene shows";
    if (!c.User) continue;
    ASSERT_EQ(seenWhole.size(), seenSkipping.size());
    size_t seenDiffering = 0;
    for (size_t i = 0; i < seenWhole.size(); ++i) seenDiffering += seenWhole[i] != seenSkipping[i];
    EXPECT_EQ(0u, seenDiffering) << "of " << seenWhole.size() << " bytes";
    EXPECT_TRUE(std::any_of(seenWhole.begin(), seenWhole.end(), [](Byte AByte) { return AByte != 0; }))
        << "the user's pass sees the scene";
  }
}

// A user's blur given a texture the main renderer publishes (the normals)
// goes on blurring the renderer's current one: the renderer makes its
// targets anew on every resize and a new renderer comes with every
// renderer type set. Frame after frame, with the cube turning, the blur
// sees what a blur given the current texture sees; while a legacy
// renderer draws no normals it draws nothing, says so once, and the frames
// go on. A material's pool entry holding a published texture follows it
// alike.
TEST(ForwardFrameGLTest, AUsersBlurOfAPublishedTargetFollowsTheRendererAcrossResizesAndSwitches) {
  TLitScene scene(32, 24);
  const auto normals = [&]() -> TTexture* {
    auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
    return renderer && renderer->NormalsTexture() ? renderer->NormalsTexture()->KorvaneTexture() : nullptr;
  };
  auto* blur = TKorvaneRenderPassBlur::Create(scene.Form, "UserBlur");
  blur->BlurMaterial()->SetInputTexture(normals());
  blur->SetViewport(scene.Viewport);
  auto* material = TKorvaneDefaultMaterialSource::Create(scene.Form);
  ASSERT_NE(nullptr, material->DefaultMaterial()->Textures());
  TKorvaneTexturePoolEntry* entry = material->DefaultMaterial()->Textures()->Add();
  entry->SetName("UserNormals");
  entry->SetTexture(normals());
  const auto blurred = [&](TKorvaneRenderPassBlur* ABlur) {
    scene.Viewport->RenderManual();
    return TextureBytes(ABlur->GetFinalOutputTexture());
  };
  const auto check = [&] {
    EXPECT_EQ(normals(), entry->Texture());
    // Only one blur at a time reads the normals: the frame draws them for it.
    auto* fresh = TKorvaneRenderPassBlur::Create(scene.Form, "FreshBlur");
    fresh->BlurMaterial()->SetInputTexture(normals());
    fresh->SetViewport(scene.Viewport);
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(frame);
      scene.Cube->RotationAngle()->SetY(static_cast<Single>(20 + 25 * frame));
      fresh->SetEnabled(false);
      blur->SetEnabled(true);
      const TBytes seen = blurred(blur);
      blur->SetEnabled(false);
      fresh->SetEnabled(true);
      const TBytes wanted = blurred(fresh);
      ASSERT_FALSE(wanted.empty());
      EXPECT_TRUE(seen == wanted);
      EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(), [](Byte AByte) { return AByte != 0; }));
    }
    fresh->Free();
    blur->SetEnabled(true);
  };
  const struct {
    const char* Name;
    std::function<void()> Change;
  } cases[] = {
      {"as made", [] {}},
      {"resized", [&] { scene.Form->SetClientSize(40, 30); }},
      {"resized again", [&] { scene.Form->SetClientSize(36, 28); }},
      {"the same renderer type set again", [&] { scene.Viewport->SetRendererType(TRendererType::ForwardRenderer); }},
      {"legacy, then forward",
       [&] {
         TLogCapture log;
         scene.Viewport->SetRendererType(TRendererType::LegacyRenderer);
         EXPECT_EQ(nullptr, entry->Texture());
         for (int frame = 0; frame < 3; ++frame) EXPECT_NO_THROW(scene.Viewport->RenderManual());
         int said = 0;
         for (const std::string& line : log.Lines())
           said += line.find("UserBlur draws nothing") != std::string::npos;
         EXPECT_EQ(1, said);
         scene.Viewport->SetRendererType(TRendererType::ForwardRenderer);
       }},
      {"legacy resized, then forward",
       [&] {
         scene.Viewport->SetRendererType(TRendererType::LegacyRenderer);
         scene.Form->SetClientSize(30, 20);
         scene.Viewport->RenderManual();
         scene.Viewport->SetRendererType(TRendererType::ForwardRenderer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    check();
  }
}

// A blur reading a texture the program made and gave it: once the program
// frees it, between frames or from a control's OnRender in the middle of a
// frame, the blur lets go of it, and the frames after draw without touching it.
TEST(ForwardFrameGLTest, AUsersBlurOfATextureTheProgramFreedHoldsNone) {
  // What a blur given no texture shows.
  TBytes unset;
  {
    TLitScene scene(16, 16);
    auto* blur = TKorvaneRenderPassBlur::Create(scene.Form, "UserBlur");
    blur->SetViewport(scene.Viewport);
    scene.Viewport->RenderManual();
    scene.Viewport->RenderManual();
    unset = TextureBytes(blur->GetFinalOutputTexture());
  }
  ASSERT_FALSE(unset.empty());
  for (const bool inFrame : {false, true}) {
    SCOPED_TRACE(inFrame ? "freed from OnRender" : "freed between frames");
    TLitScene scene(16, 16);
    auto* blur = TKorvaneRenderPassBlur::Create(scene.Form, "UserBlur");
    TKorvaneTextureBitmap* given =
        MakeTexture(16, 16, [](Integer, Integer) { return TAlphaColor{0xFF00FF00}; }).release();
    blur->BlurMaterial()->SetInputTexture(given->KorvaneTexture());
    blur->SetViewport(scene.Viewport);
    scene.Viewport->RenderManual();
    EXPECT_FALSE(TextureBytes(blur->GetFinalOutputTexture()) == unset) << "the given texture is not blurred";
    if (inFrame) {
      scene.Cube->OnRender = [&](TObject*, TContext3D*) { FreeAndNil(given); };
    } else {
      FreeAndNil(given);
      EXPECT_EQ(nullptr, blur->BlurMaterial()->InputTexture());
    }
    scene.Viewport->RenderManual();
    EXPECT_EQ(nullptr, given);
    scene.Cube->OnRender = nullptr;
    scene.Viewport->RenderManual();  // draws without the texture that went
  }
}

TEST(ForwardFrameGLTest, ResizesLeaveNoShadersOrProgramsBehind) {
  TLitScene scene(32, 24);
  scene.Viewport->RenderManual();
  const Integer shaders = TShaderManager::ShaderCount();
  const Integer programs = TKorvaneContext::ProgramCount();
  for (int i = 0; i < 10; ++i) {
    scene.Form->SetClientSize(32 + i, 24 + i);
    scene.Viewport->RenderManual();
  }
  EXPECT_EQ(shaders, TShaderManager::ShaderCount());
  EXPECT_EQ(programs, TKorvaneContext::ProgramCount());
  auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  EXPECT_NE(nullptr, renderer->FXAACtrl());
  EXPECT_NE(nullptr, renderer->DeferredCompositeCtrl());
}

// The emissive blur draws only the tiles its mask finds something
// emissive in (their bounds), and the composite adds the emissive colour
// only there: one small emissive cube in a corner, then none. The picture
// is the one of the whole blur and composite, pixel for pixel, because the
// whole blur gives every pixel outside the area no colour.
TEST(ForwardFrameGLTest, TheEmissiveBlurDrawsOnlyWhereSomethingEmissiveIsWithTheSamePicture) {
  TLitScene scene(64, 48);
  scene.Cube->SetVisible(false);
  scene.Viewport->SetEmissiveBlur(1);
  const auto material = [&](TAlphaColor AEmissive) { return ColouredMaterial(scene, 0xFF406080, AEmissive); };
  TKorvaneMesh* plain = scene.AddCube({0, 0, 0}, 1.5f);
  plain->RotationAngle()->SetZ(30);
  plain->SetMaterialSource(material(0xFF000000));
  TKorvaneMesh* glowing = scene.AddCube({-2.2f, -1.5f, 0}, 0.4f);
  glowing->SetMaterialSource(material(0xFFFFC040));
  auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  for (bool emissive : {true, false}) {
    SCOPED_TRACE(emissive);
    glowing->SetVisible(emissive);
    PassWorkSkipping = true;
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> skipping(scene.Viewport->MakeScreenshot());
    ASSERT_TRUE(renderer->EmissiveAreaOnly());
    const TRect area = renderer->EmissiveArea();
    if (emissive) {
      EXPECT_FALSE(area.IsEmpty());
      EXPECT_LE(area.Width() * area.Height(), 64 * 48 / 4) << "a corner";
    } else {
      EXPECT_TRUE(area.IsEmpty());
    }
    PassWorkSkipping = false;
    scene.Viewport->RenderManual();
    EXPECT_FALSE(renderer->EmissiveAreaOnly());
    TObjectPtr<TBitmap> whole(scene.Viewport->MakeScreenshot());
    // The whole blur outside the area: no colour.
    const std::vector<TRGBA> blurred = ReadBack(renderer->EmissiveBlurCtrl()->GetFinalOutputTexture());
    ASSERT_EQ(64u * 48u, blurred.size());
    int outside = 0;
    for (Integer y = 0; y < 48; ++y)
      for (Integer x = 0; x < 64; ++x) {
        if (x >= area.Left && x < area.Right && y >= area.Top && y < area.Bottom) continue;
        const TRGBA& p = blurred[y * 64 + x];
        ++outside;
        ASSERT_EQ(0, p.R + p.G + p.B) << x << "," << y;
      }
    EXPECT_GT(outside, 64 * 48 / 2);
    PassWorkSkipping = true;
    int differing = 0;
    for (Integer y = 0; y < 48; ++y)
      for (Integer x = 0; x < 64; ++x) differing += PixelOf(skipping.get(), x, y) != PixelOf(whole.get(), x, y);
    EXPECT_EQ(0, differing);
    if (emissive) {
      // The glow shows: the picture differs from one without emissive colour.
      scene.Viewport->SetEmissiveBlur(0);
      scene.Viewport->RenderManual();
      TObjectPtr<TBitmap> dark(scene.Viewport->MakeScreenshot());
      scene.Viewport->SetEmissiveBlur(1);
      int glow = 0;
      for (Integer y = 0; y < 48; ++y)
        for (Integer x = 0; x < 64; ++x) glow += PixelOf(dark.get(), x, y) != PixelOf(whole.get(), x, y);
      EXPECT_GT(glow, 4);
    }
  }
}

// The emissive blur draws its kernel only over the tiles its mask marks
// and clears the rest of its target to what black blurs to, and the
// composite reads it only there: with glowing cubes in opposite corners
// the rectangles cover a small part of their bounds and every pixel the
// whole blur gives colour; the blurred image and the picture are the whole
// blur's pixel for pixel, also after a cube moved (its glow before is
// cleared away, outside the new bounds and then inside them).
TEST(ForwardFrameGLTest, TheEmissiveBlurDrawsOnlyTheMarkedTilesAndClearsTheRest) {
  constexpr Integer W = 128, H = 96;
  TLitScene scene(W, H);
  scene.Cube->SetVisible(false);
  scene.Viewport->SetEmissiveBlur(1);
  const auto material = [&](TAlphaColor AEmissive) { return ColouredMaterial(scene, 0xFF406080, AEmissive); };
  scene.AddCube({0, 0, 0}, 1.2f)->SetMaterialSource(material(0xFF000000));
  scene.AddCube({-2.2f, -1.5f, 0}, 0.3f)->SetMaterialSource(material(0xFFFFC040));
  TKorvaneMesh* moving = scene.AddCube({2.2f, 1.5f, 0}, 0.3f);
  moving->SetMaterialSource(material(0xFF40C0FF));
  auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  TKorvaneRenderPassEmissiveBlur* blur = renderer->EmissiveBlurCtrl();
  ASSERT_NE(nullptr, blur);
  for (const TPoint3D& at : {TPoint3D{2.2f, 1.5f, 0}, TPoint3D{1.0f, 1.5f, 0}, TPoint3D{2.2f, 1.2f, 0}}) {
    SCOPED_TRACE(at.X + at.Y);
    moving->Position()->SetPoint(at);
    PassWorkSkipping = true;
    scene.Viewport->RenderManual();
    TObjectPtr<TBitmap> skipping(scene.Viewport->MakeScreenshot());
    const std::vector<TRGBA> tiles = ReadBack(blur->GetFinalOutputTexture());
    const std::vector<TRect> rects = blur->DrawRects();
    const TRect area = renderer->EmissiveArea();
    ASSERT_TRUE(renderer->EmissiveAreaOnly());
    EXPECT_TRUE(renderer->EmissiveTilesOnly());
    PassWorkSkipping = false;
    scene.Viewport->RenderManual();
    PassWorkSkipping = true;
    TObjectPtr<TBitmap> whole(scene.Viewport->MakeScreenshot());
    const std::vector<TRGBA> blurred = ReadBack(blur->GetFinalOutputTexture());
    ASSERT_EQ(size_t{W * H}, blurred.size());
    EXPECT_TRUE(SamePixels(blurred, tiles));
    int differing = 0;
    for (Integer y = 0; y < H; ++y)
      for (Integer x = 0; x < W; ++x) differing += PixelOf(skipping.get(), x, y) != PixelOf(whole.get(), x, y);
    EXPECT_EQ(0, differing);
    // The rectangles: within the bounds, apart, a small part of them, and
    // holding every pixel with colour.
    ASSERT_GE(rects.size(), 2u);
    Integer covered = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
      const TRect& r = rects[i];
      EXPECT_TRUE(r.Left >= area.Left && r.Top >= area.Top && r.Right <= area.Right && r.Bottom <= area.Bottom);
      covered += r.Width() * r.Height();
      for (size_t j = 0; j < i; ++j) {
        const TRect& q = rects[j];
        EXPECT_FALSE(r.Left < q.Right && q.Left < r.Right && r.Top < q.Bottom && q.Top < r.Bottom) << i << " " << j;
      }
    }
    EXPECT_LT(covered * 3, area.Width() * area.Height());
    int glowing = 0;
    for (Integer y = 0; y < H; ++y)
      for (Integer x = 0; x < W; ++x) {
        const TRGBA& p = blurred[static_cast<size_t>(y * W + x)];
        if (p.R + p.G + p.B == 0) continue;
        ++glowing;
        EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [&](const TRect& r) {
          return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        })) << x << "," << y;
      }
    EXPECT_GT(glowing, 20) << "both cubes glow";
  }
}

}  // namespace
