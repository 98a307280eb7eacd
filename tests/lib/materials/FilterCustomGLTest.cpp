// The framework's filters rendering on a real GPU context, over a 200 x 100
// image of four coloured quadrants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "lib/materials/Korvane.Filter.Custom.h"
#include "platform/ImageTestData.h"
#include "platform/graphics/Context3D.h"

using namespace Korvane;

namespace {

// Alpha is the top byte, followed by red, green and blue. SetUp lays these four out as quadrants
// of 100 x 50 pixels: red top left, green top right, blue bottom left, white bottom right.
constexpr TAlphaColor Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF;
// Neither colour occurs in the quadrant image, so a pixel showing one of them points to another
// bitmap as its source.
constexpr TAlphaColor Magenta = 0xFFFF00FF, Cyan = 0xFF00FFFF;

// Maps and unmaps on each call, so that no mapping is still open when a filter draws next.
TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

int Channel(TAlphaColor AColor, int AShift) { return static_cast<int>((AColor >> AShift) & 0xFF); }

::testing::AssertionResult Near(TAlphaColor AExpected, TAlphaColor AActual, int ATolerance = 1) {
  // Channels, alpha included, are compared one by one: a single step in red is already 0x10000 in
  // the whole value.
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(Channel(AExpected, shift) - Channel(AActual, shift)) > ATolerance)
      return ::testing::AssertionFailure() << std::hex << "expected 0x" << AExpected << ", got 0x" << AActual;
  return ::testing::AssertionSuccess();
}

class FilterCustomGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing GPU context is
    // reported here and not from inside a filter.
    ASSERT_TRUE(TContextManager::DefaultContextClass()->Valid());
    Image.reset(ImageTestData::MakeQuadrants(200, 100, Red, Green, Blue, White));
  }
  template <class T>
  TObjectPtr<T> Make() {
    // Tests that need another input call SetInputBitmap again. Image belongs to the fixture and
    // therefore outlives the filters, which are local to a test body.
    TObjectPtr<T> filter(T::Create());
    filter->SetInputBitmap(Image.get());
    return filter;
  }
  // Every pixel of AOutput within ATolerance of the image's.
  void ExpectImage(TBitmap* AOutput, int ATolerance) {
    // ASSERT leaves only this helper, not the calling test, but it keeps the loop from reading
    // outside an output of the wrong size.
    ASSERT_EQ(200, AOutput->Width());
    ASSERT_EQ(100, AOutput->Height());
    // Counts the differing pixels, as bad++ is reached only after Near has failed. Only the first
    // five are reported, which keeps a wholly wrong output from printing 20000 messages.
    int bad = 0;
    for (Integer y = 0; y < 100; ++y)
      for (Integer x = 0; x < 200; ++x)
        if (!Near(PixelAt(Image.get(), x, y), PixelAt(AOutput, x, y), ATolerance) && bad++ < 5)
          ADD_FAILURE() << "at " << x << ", " << y << ": " << Near(PixelAt(Image.get(), x, y), PixelAt(AOutput, x, y), ATolerance).message();
  }
  TObjectPtr<TBitmap> Image;
};

TEST_F(FilterCustomGLTest, IdentityAffineAndPerspectiveReproduceTheImage) {
  auto affine = Make<TKorvaneAffineFilter>();
  ExpectImage(affine->Apply(), 1);
  // With rotation 0 and scale 1 the centre must not matter, even far from the middle.
  affine->SetValueAsPoint("Center", {13, 77});
  ExpectImage(affine->Apply(), 1);

  auto perspective = Make<TKorvanePerspectiveFilter>();
  // The declared defaults describe a larger quadrilateral, so three corners are moved to the
  // image's own; TopLeft already defaults to (0, 0).
  perspective->SetValueAsPoint("TopRight", {200, 0});
  perspective->SetValueAsPoint("BottomRight", {200, 100});
  perspective->SetValueAsPoint("BottomLeft", {0, 100});
  ExpectImage(perspective->Apply(), 1);
}

// The samples sit on both sides of the colour boundaries (columns 89 and 90, rows 29 and 30) and
// are compared exactly, so a shift by one pixel or blending with a neighbour fails.
TEST_F(FilterCustomGLTest, CropKeepsTheRectangleUpright) {
  auto crop = Make<TKorvaneCropFilter>();
  crop->SetValueAsPoint("LeftTop", {10, 20});
  crop->SetValueAsPoint("RightBottom", {110, 70});
  TBitmap* output = crop->Apply();
  ASSERT_EQ(100, output->Width());
  ASSERT_EQ(50, output->Height());
  // The image's middle (100, 50) lies at (90, 30) of the crop.
  for (auto [x, y, c] : {std::tuple{0, 0, Red}, {89, 29, Red}, {90, 0, Green}, {99, 29, Green}, {0, 30, Blue},
                         {89, 49, Blue}, {90, 30, White}, {99, 49, White}})
    EXPECT_EQ(c, PixelAt(output, x, y)) << x << ", " << y;
}

// The turn takes input (x, y) to (100 - y, x): the middle of the red quadrant, (50, 25), lands on
// (75, 50), and that of the green one, (150, 25), on (75, 150).
TEST_F(FilterCustomGLTest, QuarterTurnShowsEveryQuadrantTurnedClockwise) {
  auto affine = Make<TKorvaneAffineFilter>();
  affine->SetValueAsFloat("Rotation", 90);
  TBitmap* output = affine->Apply();
  ASSERT_EQ(100, output->Width());
  ASSERT_EQ(200, output->Height());
  for (auto [x, y, c] : {std::tuple{75, 50, Red}, {75, 150, Green}, {25, 50, Blue}, {25, 150, White},
                         {98, 2, Red}, {2, 197, White}})
    EXPECT_EQ(c, PixelAt(output, x, y)) << x << ", " << y;
}

TEST_F(FilterCustomGLTest, PerspectiveTrapezoidIsNarrowAtTheTop) {
  auto perspective = Make<TKorvanePerspectiveFilter>();
  // The left edge runs from (50, 0) to (0, 50), so it lies near x = 49 in row 1 and near x = 2 in
  // row 48. That puts (3, 1) outside and (5, 48) inside; the right edge mirrors it.
  perspective->SetValueAsPoint("TopLeft", {50, 0});
  perspective->SetValueAsPoint("TopRight", {150, 0});
  perspective->SetValueAsPoint("BottomRight", {200, 50});
  perspective->SetValueAsPoint("BottomLeft", {0, 50});
  TBitmap* output = perspective->Apply();
  ASSERT_EQ(200, output->Width());
  ASSERT_EQ(50, output->Height());
  // Outside the trapezoid: transparent; the input's top along the narrow
  // top edge, its bottom along the wide bottom edge.
  EXPECT_EQ(0u, PixelAt(output, 3, 1));
  EXPECT_EQ(0u, PixelAt(output, 196, 1));
  for (auto [x, y, c] : {std::tuple{80, 1, Red}, {120, 1, Green}, {5, 48, Blue}, {194, 48, White}})
    EXPECT_TRUE(Near(c, PixelAt(output, x, y), 2)) << x << ", " << y;
}

TEST_F(FilterCustomGLTest, GaussianBlurKeepsUniformColourAndStaysCentred) {
  TObjectPtr<TBitmap> uniform(TBitmap::Create(64, 32));
  // The corners are checked as well: this holds only if the weights add up to one and samples
  // beyond the edge do not count as transparent, which would darken the border.
  uniform->Clear(0xFF336699);
  auto blur = Make<TKorvaneGaussianBlurFilter>();
  blur->SetInputBitmap(uniform.get());
  blur->SetValueAsFloat("BlurAmount", 3);
  TBitmap* output = blur->Apply();
  for (auto [x, y] : {std::pair{0, 0}, {63, 31}, {30, 15}, {5, 28}})
    EXPECT_TRUE(Near(0xFF336699, PixelAt(output, x, y))) << x << ", " << y;

  // A bright cross through (20, 20): far from its middle each arm is
  // blurred across itself only, symmetric about it.
  TObjectPtr<TBitmap> cross(TBitmap::Create(41, 41));
  TBitmapData data;
  ASSERT_TRUE(cross->Map(TMapAccess::Write, data));
  // Row 3 and column 37, sampled below, are each 17 texels from the other arm, beyond the reach of
  // nine. There 255 * 0.0389 = 9.9 gives 0x0A and 255 * 0.0637 = 16.2 gives 0x10.
  for (Integer i = 0; i < 41; ++i) {
    data.SetPixel(20, i, White);
    data.SetPixel(i, 20, White);
  }
  cross->Unmap(data);
  blur->SetInputBitmap(cross.get());
  blur->SetValueAsFloat("BlurAmount", 1);
  output = blur->Apply();
  // Across an arm: 255 times the weights, the middle one 0.0389, the next
  // 0.0637, the outermost (nine texels away) 0.0389 again.
  EXPECT_TRUE(Near(0x0A0A0A0A, PixelAt(output, 20, 3)));
  EXPECT_TRUE(Near(0x10101010, PixelAt(output, 21, 3)));
  EXPECT_TRUE(Near(0x0A0A0A0A, PixelAt(output, 29, 3)));
  EXPECT_EQ(0u, PixelAt(output, 30, 3)) << "ten texels away";
  for (int d = 1; d <= 10; ++d) {
    EXPECT_EQ(PixelAt(output, 20 - d, 3), PixelAt(output, 20 + d, 3)) << d;
    EXPECT_EQ(PixelAt(output, 37, 20 - d), PixelAt(output, 37, 20 + d)) << d;
  }
  // BlurAmount 2: taps two texels apart, so odd distances get nothing.
  blur->SetValueAsFloat("BlurAmount", 2);
  // The reach is now 9 * 2 = 18 texels, hence column 38 for the outermost tap. The other arm, 17
  // away from row 3, is within reach but at an odd distance, so it still adds nothing.
  output = blur->Apply();
  EXPECT_EQ(0u, PixelAt(output, 21, 3));
  EXPECT_TRUE(Near(0x10101010, PixelAt(output, 22, 3)));
  EXPECT_EQ(PixelAt(output, 18, 3), PixelAt(output, 22, 3));
  EXPECT_TRUE(Near(0x0A0A0A0A, PixelAt(output, 38, 3)));
}

TEST_F(FilterCustomGLTest, ReflectionFadesTheTurnedImageOverItsLength) {
  // The default length of 0.5 covers 50 of the 100 rows. The centre of row 0 lies 0.5 / 50 = 1 %
  // down, and 0.99 * 255 gives 0xFC; row 25 lies 51 % down, and 0.49 * 255 gives 0x7D. Alpha fades
  // along with the colour.
  auto reflection = Make<TKorvaneReflectionFilter>();
  TBitmap* output = reflection->Apply();
  ASSERT_EQ(200, output->Width());
  // The top row shows the image's bottom row (blue, white) at 99 %.
  EXPECT_TRUE(Near(0xFC0000FC, PixelAt(output, 10, 0), 2));
  EXPECT_TRUE(Near(0xFCFCFCFC, PixelAt(output, 190, 0), 2));
  // Half way down the length, half strength; below the length nothing.
  EXPECT_TRUE(Near(0x7D00007D, PixelAt(output, 10, 25), 3));
  for (auto [x, y] : {std::pair{10, 50}, {190, 50}, {100, 75}, {0, 99}}) EXPECT_EQ(0u, PixelAt(output, x, y));
}

TEST_F(FilterCustomGLTest, GlowsFollowTheAlphaOfTheInput) {
  // Inner glow of an opaque image: nothing.
  auto inner = Make<TKorvaneInnerGlowFilter>();
  // The corners must stay empty too: the area beyond the image's edge does not count as
  // transparent, or the border would glow.
  TBitmap* output = inner->Apply();
  for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {199, 99}, {50, 80}}) EXPECT_EQ(0u, PixelAt(output, x, y));
  // Glow of a transparent image: nothing.
  TObjectPtr<TBitmap> clear(TBitmap::Create(100, 100));
  auto glow = Make<TKorvaneGlowFilter>();
  glow->SetInputBitmap(clear.get());
  output = glow->Apply();
  for (auto [x, y] : {std::pair{0, 0}, {50, 50}, {99, 99}}) EXPECT_EQ(0u, PixelAt(output, x, y));

  // An opaque square: gold around it within 10.5 * 0.7 texels, nothing
  // further; the inner glow stays inside the square, along its edge.
  TObjectPtr<TBitmap> square(TBitmap::Create(100, 100));
  TBitmapData data;
  ASSERT_TRUE(square->Map(TMapAccess::Write, data));
  // The square covers 40 to 59. With a reach of 7.35 texels, column 37 glows and column 20 does
  // not, while column 50 is about ten from either side and so out of reach for the inner glow.
  for (Integer y = 40; y < 60; ++y)
    for (Integer x = 40; x < 60; ++x) data.SetPixel(x, y, Blue);
  square->Unmap(data);
  glow->SetInputBitmap(square.get());
  output = glow->Apply();
  const TAlphaColor near = PixelAt(output, 37, 50);
  EXPECT_GT(Channel(near, 24), 0);
  EXPECT_EQ(Channel(near, 16), Channel(near, 24)) << "gold, premultiplied: red follows alpha";
  EXPECT_EQ(0, Channel(near, 0)) << "no blue in gold";
  EXPECT_EQ(0u, PixelAt(output, 20, 50));
  inner->SetInputBitmap(square.get());
  output = inner->Apply();
  EXPECT_GT(Channel(PixelAt(output, 40, 50), 24), 0);
  EXPECT_EQ(0u, PixelAt(output, 50, 50)) << "the middle is far from any transparent pixel";
  EXPECT_EQ(0u, PixelAt(output, 30, 50)) << "outside the square the original is transparent";
}

TEST_F(FilterCustomGLTest, SwipeShowsTheTargetUnderTheTurnedCorner) {
  TObjectPtr<TBitmap> target(TBitmap::Create(200, 100));
  target->Clear(Magenta);
  TObjectPtr<TBitmap> back(TBitmap::Create(200, 100));
  back->Clear(Cyan);
  auto swipe = Make<TKorvaneSwipeFilter>();
  swipe->SetValueAsBitmap("Target", target.get());
  swipe->SetValueAsBitmap("Back", back.get());
  // CornerPoint keeps its default (0, 0), so the top left corner is pulled to the image's middle.
  // That uncovers the target at (1, 1), and the far corner keeps the input's white.
  swipe->SetValueAsPoint("MousePoint", {100, 50});
  TBitmap* output = swipe->Apply();
  ASSERT_EQ(200, output->Width());
  EXPECT_EQ(Magenta, PixelAt(output, 1, 1));
  EXPECT_EQ(White, PixelAt(output, 198, 98));
  // Turned to the opposite corner, the other way round.
  swipe->SetValueAsPoint("CornerPoint", {200, 100});
  output = swipe->Apply();
  EXPECT_EQ(Magenta, PixelAt(output, 198, 98));
  EXPECT_EQ(Red, PixelAt(output, 1, 1));
}

TEST_F(FilterCustomGLTest, FreeingOneFilterLeavesTheSharedShadersToTheOther) {
  auto first = Make<TKorvaneAffineFilter>();
  auto second = Make<TKorvaneAffineFilter>();
  ASSERT_FALSE(first->Apply()->IsEmpty());
  // The second filter has not drawn yet, so its first Apply comes after the first filter, which
  // has already used the shaders, is gone.
  first.reset();
  second->SetValueAsFloat("Rotation", 90);
  TBitmap* output = second->Apply();
  ASSERT_EQ(100, output->Width());
  EXPECT_EQ(Red, PixelAt(output, 75, 50));
  // A new filter after the first one's end draws with the same shaders.
  auto third = Make<TKorvaneAffineFilter>();
  ExpectImage(third->Apply(), 1);
}

}  // namespace
