// The framework's filters without a GPU: their declared values, the
// registry after the module started, the filter matrices, output sizes and
// the swipe's fold geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/materials/Korvane.Filter.Custom.h"

using namespace Korvane;

namespace {

// Each filter's output-size step, callable from the tests.
template <class T>
class TSizeProbe : public T {
 public:
  TSizeProbe() = default;
  // CalcSize takes both sides by reference and turns the input's size into the output's. It also
  // computes the matrices and the fold, so a test has to call Size before it reads Matrix,
  // InvMatrix or the swipe's points.
  TSize Size(Integer AWidth, Integer AHeight) {
    this->CalcSize(AWidth, AHeight);
    return TSize::Create(AWidth, AHeight);
  }
};

template <class T>
TObjectPtr<TSizeProbe<T>> Probe() {
  // The filter's own factory is told to build the probe type, so the object really is a TSizeProbe
  // and not a T cast to one. The template keyword is required because Create depends on T.
  return TObjectPtr<TSizeProbe<T>>(T::template Create<TSizeProbe<T>>());
}

::testing::AssertionResult Near(TPointF AExpected, TPointF AActual, Single ATolerance = 1e-4f) {
  // The tolerance is absolute and holds for each coordinate separately. A NaN fails, because
  // comparing it with anything gives false.
  if (std::abs(AExpected.X - AActual.X) <= ATolerance && std::abs(AExpected.Y - AActual.Y) <= ATolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected (" << AExpected.X << ", " << AExpected.Y << "), got ("
                                       << AActual.X << ", " << AActual.Y << ")";
}

TEST(FilterCustomTest, FilterAttrDeclaresNamesDescriptionsAndValues) {
  struct TValue {
    const char* Name;
    TFilterValueType Type;
    const char* Desc;
    TFilterValue Default, Min, Max;
  };
  // Each helper fills one field and leaves the others zero or null, so the loop below can compare
  // all four fields whatever the type of the value.
  auto f = [](Single V) { return TFilterValue{V, {}, 0, nullptr}; };
  auto p = [](Single X, Single Y) { return TFilterValue{0, {X, Y}, 0, nullptr}; };
  auto c = [](TAlphaColor C) { return TFilterValue{0, {}, C, nullptr}; };
  const TFilterValue none{};
  const TFilterValue pMin = p(0, 0), pMax = p(65535, 65535);
  const struct {
    const TFilterClass* Class;
    const char* Name;
    const char* Desc;
    std::vector<TValue> Values;
  } cases[] = {
      {FilterClassOf<TKorvaneAffineFilter>(), "AffineTransform", "Applies an affine transform to an image.",
       {{"Center", TFilterValueType::Point, "The center point of the rotation.", p(150, 150), pMin, pMax},
        {"Rotation", TFilterValueType::Float, "Rotation angle in degrees.", f(0), f(-180), f(180)},
        {"Scale", TFilterValueType::Float, "Scale value as floating.", f(1), f(0.05f), f(4)}}},
      {FilterClassOf<TKorvanePerspectiveFilter>(), "PerspectiveTransform",
       "Applies an perspective transform to an image.",
       {{"TopLeft", TFilterValueType::Point, "Top left point of result transformation.", p(0, 0), pMin, pMax},
        {"TopRight", TFilterValueType::Point, "Top right point of result transformation.", p(300, 0), pMin, pMax},
        {"BottomRight", TFilterValueType::Point, "Bottom right point of result transformation.", p(350, 300), pMin,
         pMax},
        {"BottomLeft", TFilterValueType::Point, "Bottom left point of result transformation.", p(0, 300), pMin,
         pMax}}},
      {FilterClassOf<TKorvaneCropFilter>(), "Crop",
       "The size and shape of the cropped image depend on the rectangle you specify.",
       {{"LeftTop", TFilterValueType::Point, "Left-top corner of cropping rect", p(0, 0), pMin, pMax},
        {"RightBottom", TFilterValueType::Point, "Right-bottom corner of cropping rect", p(150, 150), pMin, pMax}}},
      {FilterClassOf<TKorvaneGaussianBlurFilter>(), "GaussianBlur", "An effect that GaussianBlurs.",
       {{"BlurAmount", TFilterValueType::Float, "The GaussianBlur factor.", f(1), f(0.01f), f(10)}}},
      {FilterClassOf<TKorvaneGlowFilter>(), "GlowFilter", "An effect that add glow.",
       {{"BlurAmount", TFilterValueType::Float, "The blur factor.", f(0.7f), f(0.01f), f(10)},
        {"Color", TFilterValueType::Color, "The glow color.", c(0xFFFFD700), c(0), c(0)}}},
      {FilterClassOf<TKorvaneInnerGlowFilter>(), "InnerGlowFilter", "An effect that add glow.",
       {{"BlurAmount", TFilterValueType::Float, "The blur factor.", f(0.7f), f(0.01f), f(10)},
        {"Color", TFilterValueType::Color, "The glow color.", c(0xFFFFD700), c(0), c(0)}}},
      {FilterClassOf<TKorvaneReflectionFilter>(), "ReflectionFilter", "An reflection effect.",
       {{"Opacity", TFilterValueType::Float, "The opacity of result image.", f(1), f(0), f(1)},
        {"Length", TFilterValueType::Float, "The length of reflection.", f(0.5f), f(0), f(1)}}},
      {FilterClassOf<TKorvaneSwipeFilter>(), "SwipeTransition", "A swipe transition effect.",
       {{"MousePoint", TFilterValueType::Point, "The point of coursor", p(5, 5), pMin, pMax},
        {"CornerPoint", TFilterValueType::Point, "The point of corner", p(0, 0), pMin, pMax},
        {"Deep", TFilterValueType::Float, "The deep of fold", f(50), f(0), f(100)},
        {"Target", TFilterValueType::Bitmap, "Target desription", none, none, none},
        {"Back", TFilterValueType::Bitmap, "Back page texture", none, none, none}}},
  };
  for (const auto& expected : cases) {
    const TFilterRec rec = expected.Class->FilterAttr();
    SCOPED_TRACE(rec.Name);
    EXPECT_EQ(expected.Name, rec.Name);
    EXPECT_EQ(expected.Desc, rec.Desc);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(expected.Values.size(), rec.Values.size());
    for (size_t i = 0; i < rec.Values.size(); ++i) {
      const TValue& e = expected.Values[i];
      const TFilterValueRec& v = rec.Values[i];
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(e.Name, v.Name);
      EXPECT_EQ(e.Type, v.ValueType);
      EXPECT_EQ(e.Desc, v.Desc);
      // A single loop covers default, minimum and maximum. For colours and bitmaps the limits are
      // expected to be all zero, so a limit declared there by mistake is noticed.
      for (auto [want, got] : {std::pair{e.Default, v.Value}, {e.Min, v.Min}, {e.Max, v.Max}}) {
        EXPECT_FLOAT_EQ(want.Float, got.Float);
        EXPECT_EQ(want.Point, got.Point);
        EXPECT_EQ(want.Color, got.Color);
        EXPECT_EQ(nullptr, got.Bitmap);
      }
    }
    // A filter starts with the declared values.
    TObjectPtr<TFilter> filter(expected.Class->CreateFilter());
    EXPECT_EQ(rec.Values.size(), filter->Values().size());
  }
}

TEST(FilterCustomTest, ModuleStartRegisteredExactlyTheEightFilters) {
  // Vectors are compared element by element, so the order of the categories, and of the classes
  // within each, is fixed here as well as their membership.
  EXPECT_EQ((std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}), TFilterManager::FilterCategories());
  EXPECT_EQ((std::vector<const TFilterClass*>{FilterClassOf<TKorvaneAffineFilter>(),
                                              FilterClassOf<TKorvanePerspectiveFilter>(),
                                              FilterClassOf<TKorvaneCropFilter>()}),
            TFilterManager::FilterClassesByCategory("Geometry"));
  EXPECT_EQ((std::vector<const TFilterClass*>{FilterClassOf<TKorvaneGaussianBlurFilter>()}),
            TFilterManager::FilterClassesByCategory("Blur"));
  EXPECT_EQ((std::vector<const TFilterClass*>{FilterClassOf<TKorvaneGlowFilter>(),
                                              FilterClassOf<TKorvaneInnerGlowFilter>(),
                                              FilterClassOf<TKorvaneReflectionFilter>()}),
            TFilterManager::FilterClassesByCategory("Style"));
  EXPECT_EQ((std::vector<const TFilterClass*>{FilterClassOf<TKorvaneSwipeFilter>()}),
            TFilterManager::FilterClassesByCategory("Transition"));
  EXPECT_EQ(8, TFilterManager::FilterClassCount());
  EXPECT_EQ(FilterClassOf<TKorvaneSwipeFilter>(), TFilterManager::FilterClassByName("SwipeTransition"));
  // Registering one of them again is refused; doing it all over again
  // leaves the same registry.
  EXPECT_THROW(TFilterManager::RegisterFilter("Blur", FilterClassOf<TKorvaneCropFilter>()), EListError);
  // The count must stay at eight and not become sixteen. As registering a class twice throws, the
  // old entries cannot simply be left in place while the same ones are added again.
  ReregisterFilters();
  EXPECT_EQ(8, TFilterManager::FilterClassCount());
  EXPECT_EQ(FilterClassOf<TKorvaneCropFilter>(), TFilterManager::FilterClassByName("Crop"));
}

// Takes the fields row by row, m11 to m33. The tests below rely on x' = x m11 + y m21 + m13 and y'
// = x m12 + y m22 + m23: the linear part is read by columns, the translation sits in the third
// column and the projective terms are m31 and m32.
TAffineMatrix M(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i) {
  return {a, b, c, d, e, f, g, h, i};
}

TEST(FilterCustomTest, MatrixProductComposesPointMaps) {
  // Translations and scales: translating first and scaling after differs
  // from the other order.
  TAffineMatrix translate, scale;
  // A default-constructed matrix is the identity, so only the fields that differ need setting.
  translate.m13 = 0.5f;
  translate.m23 = -1;
  scale.m11 = 2;
  scale.m22 = 3;
  // The first factor is applied first. Translating (1, 2) gives (1.5, 1), and scaling that gives
  // (3, 3); in the other order scaling gives (2, 6) and translating gives (2.5, 5).
  EXPECT_TRUE(Near({3, 3}, MatrixTransform(MatrixProduct(translate, scale), {1, 2})));
  EXPECT_TRUE(Near({2.5f, 5}, MatrixTransform(MatrixProduct(scale, translate), {1, 2})));
  // A projective map followed by an affine one (the output-size step's
  // use), and affine maps in either order.
  const TAffineMatrix projective = M(1.2f, 0.1f, 0.2f, -0.3f, 0.9f, 0.1f, 0.25f, -0.4f, 1);
  const TAffineMatrix affine = M(0.5f, -1, 0.3f, 2, 0.7f, -0.2f, 0, 0, 1);
  for (TPointF p : {TPointF{0, 0}, TPointF{1, 0}, TPointF{0.3f, 0.8f}, TPointF{1, 1}}) {
    EXPECT_TRUE(Near(MatrixTransform(affine, MatrixTransform(projective, p)),
                     MatrixTransform(MatrixProduct(projective, affine), p)));
    EXPECT_TRUE(Near(MatrixTransform(scale, MatrixTransform(affine, p)),
                     MatrixTransform(MatrixProduct(affine, scale), p)));
    EXPECT_TRUE(Near(MatrixTransform(affine, MatrixTransform(translate, p)),
                     MatrixTransform(MatrixProduct(translate, affine), p)));
  }
}

TEST(FilterCustomTest, RotationTransformAndDeterminant) {
  // The first row is the image of (1, 0) and the second that of (0, 1). With y pointing down this
  // turn is clockwise. The angle is rounded to Single, so the zeros are only approximate and Near
  // is needed.
  const TAffineMatrix r = MatrixRotation(static_cast<Single>(M_PI / 2));
  EXPECT_TRUE(Near({0, 1}, {r.m11, r.m12}));
  EXPECT_TRUE(Near({-1, 0}, {r.m21, r.m22}));
  EXPECT_TRUE(Near({0, 1}, MatrixTransform(r, {1, 0})));
  EXPECT_TRUE(Near({-2, 0}, MatrixTransform(r, {0, 2})));
  // w = x m31 + y m32 + 1 divides unless it is exactly 0 or 1.
  const TAffineMatrix p = M(1, 0, 0, 0, 1, 0, 1, 0, 1);
  EXPECT_TRUE(Near({2.0f / 3, 3.0f / 3}, MatrixTransform(p, {2, 3})));
  EXPECT_TRUE(Near({-1, 5}, MatrixTransform(p, {-1, 5}))) << "w = 0";
  EXPECT_TRUE(Near({0, 7}, MatrixTransform(p, {0, 7}))) << "w = 1";

  EXPECT_FLOAT_EQ(1, MatrixDeterminant(r));
  EXPECT_FLOAT_EQ(-2, MatrixDeterminant(M(0, 1, 0, 2, 0, 0, 0, 0, 1)));
  // The whole matrix counts, not just its upper left part: 2 * (1 * 1 - 0 * 3) + 1 * (1 * 3 - 1 *
  // 0) = 5, where the 2 x 2 part alone would give 2.
  EXPECT_FLOAT_EQ(5, MatrixDeterminant(M(2, 0, 1, 1, 1, 0, 0, 3, 1)));
}

TEST(FilterCustomTest, InversionUndoesThePointMapAndSingularGivesIdentity) {
  for (const TAffineMatrix& m : {M(2, 0.5f, 0.3f, -1, 1.5f, -0.2f, 0, 0, 1),
                                 M(1.2f, 0.1f, 0.2f, -0.3f, 0.9f, 0.1f, 0.25f, -0.4f, 1)}) {
    // InvertMatrix overwrites its argument, so it works on a copy and m stays available for the
    // forward map.
    TAffineMatrix inverse = m;
    InvertMatrix(inverse);
    for (TPointF p : {TPointF{0, 0}, TPointF{1, 0}, TPointF{0.4f, 0.7f}}) {
      // The inverse's own divide by its m33 (the filters' shaders divide by
      // the whole third row).
      const TPointF forward = MatrixTransform(m, p);
      // Written out by hand because MatrixTransform takes the last term of its divisor as 1,
      // whereas the inverse of a projective map generally has another m33.
      const Single x = forward.X * inverse.m11 + forward.Y * inverse.m21 + inverse.m13;
      const Single y = forward.X * inverse.m12 + forward.Y * inverse.m22 + inverse.m23;
      const Single z = forward.X * inverse.m31 + forward.Y * inverse.m32 + inverse.m33;
      EXPECT_TRUE(Near(p, {x / z, y / z}));
    }
  }
  // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and there is no
  // inverse. The caller gets the identity in place of a division by zero.
  TAffineMatrix singular = M(1, 2, 0, 2, 4, 0, 0, 0, 1);
  InvertMatrix(singular);
  EXPECT_TRUE(Near({1, 0}, {singular.m11, singular.m12}));
  EXPECT_TRUE(Near({0, 1}, {singular.m21, singular.m22}));
  EXPECT_TRUE(Near({0, 0}, {singular.m13, singular.m23}));
}

// The output is the bounding box of the scaled and turned input: 90 degrees swap the sides, and a
// 100 x 100 square at 45 degrees needs 100 * sqrt(2) = 141.4, rounded to 141. Rows that differ
// only in Center show that the centre does not affect the size.
TEST(FilterCustomTest, AffineOutputSizes) {
  const struct {
    Single Rotation, Scale;
    TPointF Center;
    TSize Input, Output;
  } cases[] = {
      {0, 1, {150, 150}, {200, 100}, {200, 100}}, {0, 1, {7, 3}, {200, 100}, {200, 100}},
      {90, 1, {150, 150}, {200, 100}, {100, 200}}, {90, 1, {100, 50}, {200, 100}, {100, 200}},
      {0, 2, {150, 150}, {200, 100}, {400, 200}}, {180, 1, {0, 0}, {64, 32}, {64, 32}},
      {45, 1, {50, 50}, {100, 100}, {141, 141}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rotation << " degrees, scale " << c.Scale);
    auto filter = Probe<TKorvaneAffineFilter>();
    filter->SetValueAsFloat("Rotation", c.Rotation);
    filter->SetValueAsFloat("Scale", c.Scale);
    filter->SetValueAsPoint("Center", c.Center);
    EXPECT_EQ(c.Output, filter->Size(c.Input.cx, c.Input.cy));
    // The input's corners land on the output's corners (or, turned, on its
    // edges), never outside it by more than the rounding of its sides.
    for (TPointF corner : {TPointF{0, 0}, TPointF{1, 0}, TPointF{0, 1}, TPointF{1, 1}}) {
      // Matrix works on coordinates from 0 to 1 on both sides. At 45 degrees the box is 0.42
      // pixels wider than its rounded side of 141, an excess of about 0.003 in all, which the
      // margin of 0.005 covers.
      const TPointF q = MatrixTransform(filter->Matrix(), corner);
      EXPECT_GE(q.X, -0.005f);
      EXPECT_LE(q.X, 1.005f);
      EXPECT_GE(q.Y, -0.005f);
      EXPECT_LE(q.Y, 1.005f);
    }
  }
}

TEST(FilterCustomTest, QuarterTurnMapsCornersClockwise) {
  auto filter = Probe<TKorvaneAffineFilter>();
  filter->SetValueAsFloat("Rotation", 90);
  // Has to come first, as it computes both matrices read below. The size goes from 200 x 100 to
  // 100 x 200, so the unit square of the result has other proportions than that of the input.
  ASSERT_EQ((TSize{100, 200}), filter->Size(200, 100));
  EXPECT_TRUE(Near({1, 0}, MatrixTransform(filter->Matrix(), {0, 0})));
  EXPECT_TRUE(Near({1, 1}, MatrixTransform(filter->Matrix(), {1, 0})));
  EXPECT_TRUE(Near({0, 1}, MatrixTransform(filter->Matrix(), {1, 1})));
  EXPECT_TRUE(Near({0, 0}, MatrixTransform(filter->Matrix(), {0, 1})));
  // The inverse the shader uses brings the output's corners back.
  EXPECT_TRUE(Near({0, 0}, MatrixTransform(filter->InvMatrix(), {1, 0})));
  // The output's bottom left is where the input's bottom right went, so the inverse has to return
  // (1, 1).
  EXPECT_TRUE(Near({1, 1}, MatrixTransform(filter->InvMatrix(), {0, 1})));
}

TEST(FilterCustomTest, PerspectiveOutputSizeAndCorners) {
  auto filter = Probe<TKorvanePerspectiveFilter>();
  // The input's own corners keep its size and map to themselves.
  filter->SetValueAsPoint("TopRight", {200, 0});
  filter->SetValueAsPoint("BottomRight", {200, 100});
  filter->SetValueAsPoint("BottomLeft", {0, 100});
  EXPECT_EQ((TSize{200, 100}), filter->Size(200, 100));
  for (TPointF corner : {TPointF{0, 0}, TPointF{1, 0}, TPointF{0, 1}, TPointF{1, 1}})
    EXPECT_TRUE(Near(corner, MatrixTransform(filter->Matrix(), corner)));

  // A trapezoid narrow at the top.
  filter->SetValueAsPoint("TopLeft", {50, 0});
  filter->SetValueAsPoint("TopRight", {150, 0});
  filter->SetValueAsPoint("BottomRight", {200, 50});
  filter->SetValueAsPoint("BottomLeft", {0, 50});
  EXPECT_EQ((TSize{200, 50}), filter->Size(200, 100));
  EXPECT_TRUE(Near({0.25f, 0}, MatrixTransform(filter->Matrix(), {0, 0})));
  EXPECT_TRUE(Near({0.75f, 0}, MatrixTransform(filter->Matrix(), {1, 0})));
  EXPECT_TRUE(Near({1, 1}, MatrixTransform(filter->Matrix(), {1, 1})));
  EXPECT_TRUE(Near({0, 1}, MatrixTransform(filter->Matrix(), {0, 1})));

  // A degenerate quadrilateral (all corners on one line) is empty.
  for (const char* name : {"TopLeft", "TopRight", "BottomRight", "BottomLeft"})
    filter->SetValueAsPoint(name, {10, 10});
  // Four corners on the single point (10, 10) span no area, so both sides are 0 whatever the size
  // of the input.
  EXPECT_EQ((TSize{0, 0}), filter->Size(200, 100));
}

TEST(FilterCustomTest, CropOutputSize) {
  const struct {
    TPointF LeftTop, RightBottom;
    TSize Output;
  } cases[] = {{{10, 20}, {110, 70}, {100, 50}},
               {{0, 0}, {150, 150}, {150, 150}},
               {{0, 0}, {10.5f, 11.5f}, {10, 12}},
               {{50, 20}, {10, 70}, {0, 50}},
               {{10, 70}, {110, 20}, {100, 0}}};
  for (const auto& c : cases) {
    auto filter = Probe<TKorvaneCropFilter>();
    filter->SetValueAsPoint("LeftTop", c.LeftTop);
    filter->SetValueAsPoint("RightBottom", c.RightBottom);
    EXPECT_EQ(c.Output, filter->Size(200, 100)) << c.LeftTop.X << ", " << c.LeftTop.Y;
  }
}

// For corner (0, 0) and mouse (100, 50) in 200 x 100, A1 is (0, 0) and A is (0.5, 0.5). The fold
// passes through (0.25, 0.25) with slope -4, so y = -4x + 1.25. It meets A1's vertical edge at y =
// 1.25, outside the image, and its horizontal edge at x = 0.3125.
TEST(FilterCustomTest, SwipeSnapsTheCornerAndFoldsThroughTheMiddle) {
  const struct {
    TPointF Corner, Mouse, A1, A;
  } cases[] = {
      {{0, 0}, {100, 50}, {0, 0}, {0.5f, 0.5f}},
      {{200, 100}, {100, 50}, {1, 1}, {0.5f, 0.5f}},
      {{180, 10}, {60, 30}, {1, 0}, {0.3f, 0.3f}},
      // A mouse exactly on the left edge counts as x = 0.1.
      {{200, 100}, {0, 30}, {1, 1}, {0.1f / 200, 0.3f}},
  };
  for (const auto& c : cases) {
    auto filter = Probe<TKorvaneSwipeFilter>();
    filter->SetValueAsPoint("CornerPoint", c.Corner);
    filter->SetValueAsPoint("MousePoint", c.Mouse);
    EXPECT_EQ((TSize{200, 100}), filter->Size(200, 100));
    // The corner moves to the nearest corner of the image, in fractions of its sides: (180, 10)
    // becomes (1, 0).
    EXPECT_TRUE(Near(c.A1, filter->A1Point()));
    EXPECT_TRUE(Near(c.A, filter->APoint()));
    // K is width over height, 200 / 100. Length is the default Deep of 50 pixels as a fraction of
    // the width.
    EXPECT_FLOAT_EQ(2, filter->K());
    EXPECT_FLOAT_EQ(50.0f / 200, filter->Length());
    // B lies on A1's vertical edge and C on its horizontal edge, both on the
    // fold line, which passes through the middle of A and A1 and is
    // perpendicular to them (in pixels).
    EXPECT_FLOAT_EQ(filter->A1Point().X, filter->BPoint().X);
    EXPECT_FLOAT_EQ(filter->A1Point().Y, filter->CPoint().Y);
    // X holds the slope and Y the intercept of the line, both in fractions of the sides.
    const TPointF line = filter->LineAB();
    const TPointF middle = (filter->APoint() + filter->A1Point()) / 2;
    EXPECT_NEAR(middle.Y, line.X * middle.X + line.Y, 1e-4f);
    EXPECT_NEAR(filter->BPoint().Y, line.X * filter->BPoint().X + line.Y, 1e-4f);
    EXPECT_NEAR(filter->CPoint().Y, line.X * filter->CPoint().X + line.Y, 1e-4f);
    // Right angles survive only in pixels, so d is scaled back by the sides. A step (1, line.X)
    // along the fold is (200, 100 * line.X) in pixels; its product with d, divided by 200, is the
    // sum checked next and must be 0.
    const TPointF d{(filter->APoint().X - filter->A1Point().X) * 200, (filter->APoint().Y - filter->A1Point().Y) * 100};
    EXPECT_NEAR(0, d.X + line.X * 100 / 200 * d.Y, 1e-2f);
    EXPECT_FLOAT_EQ(line.X, filter->LineAB1().X) << "the second line is parallel";
  }
}

TEST(FilterCustomTest, SwipeKeepsTheLastFoldWhenTheFoldLineIsParallelToAnEdge) {
  // At a side of 2^24 pixels the 0.1 that moves a mouse off the edge is lost
  // to rounding, so the mouse shares a coordinate with the corner.
  const Integer huge = 1 << 24;
  // One filter is used throughout, because each step checks what the steps before it left in the
  // fields.
  auto filter = Probe<TKorvaneSwipeFilter>();
  // Compares for equality and without a tolerance: fields that were left alone must keep their
  // earlier values unchanged.
  auto expectFields = [&](TPointF AA, TPointF ALine, Single AK) {
    EXPECT_EQ(AA, filter->APoint());
    EXPECT_EQ(ALine, filter->LineAB());
    EXPECT_EQ(ALine.X, filter->LineAB1().X);
    EXPECT_EQ(AK, filter->K());
  };
  // d.Y = 0 before any fold: every field stays 0 (the shader then shows the
  // input unchanged).
  filter->SetValueAsPoint("CornerPoint", {200, static_cast<Single>(huge)});
  filter->SetValueAsPoint("MousePoint", {60, static_cast<Single>(huge)});
  // The output still has the input's size, even though no fold could be computed.
  EXPECT_EQ((TSize{200, huge}), filter->Size(200, huge));
  expectFields({0, 0}, {0, 0}, 0);
  for (TPointF p : {filter->A1Point(), filter->BPoint(), filter->CPoint()}) EXPECT_EQ((TPointF{0, 0}), p);
  EXPECT_EQ(0, filter->Length());

  // An ordinary fold, set up so that the steps after it have values other than zero to preserve.
  filter->SetValueAsPoint("CornerPoint", {0, 0});
  filter->SetValueAsPoint("MousePoint", {100, 50});
  filter->Size(200, 100);
  const TPointF a = filter->APoint(), line = filter->LineAB();
  // With a zero line the checks below could not tell a kept fold from one that was reset.
  ASSERT_NE((TPointF{0, 0}), line);
  // d.Y = 0 again, then s = 0 (a vertical move): the fold stays.
  filter->SetValueAsPoint("CornerPoint", {200, static_cast<Single>(huge)});
  filter->SetValueAsPoint("MousePoint", {60, static_cast<Single>(huge)});
  filter->Size(200, huge);
  // K is still 2, the ratio of the 200 x 100 fold, and not 200 / 2^24. The whole set of fields is
  // left as it was, not only the line.
  expectFields(a, line, 2);
  // Corner and mouse now share x, so the fold would be horizontal. With slope 0 it never crosses
  // A1's horizontal edge at a single point, and solving for C would divide by zero.
  filter->SetValueAsPoint("CornerPoint", {static_cast<Single>(huge), 100});
  filter->SetValueAsPoint("MousePoint", {static_cast<Single>(huge), 30});
  filter->Size(huge, 100);
  expectFields(a, line, 2);
  // An empty input changes nothing either.
  filter->SetValueAsPoint("CornerPoint", {0, 0});
  filter->SetValueAsPoint("MousePoint", {60, 30});
  // The size passes through unchanged, including its zero side. The corner and mouse set here
  // would give a valid fold in a normal image, so only the empty side can be the reason for
  // keeping the old one.
  EXPECT_EQ((TSize{0, 100}), filter->Size(0, 100));
  expectFields(a, line, 2);
}

TEST(FilterCustomTest, SwipeMouseOutsideTheImageReflectsTheCorner) {
  auto filter = Probe<TKorvaneSwipeFilter>();
  filter->SetValueAsPoint("CornerPoint", {200, 100});
  // The middle between corner and mouse is ((200 - 300) / 2, (100 + 40) / 2) = (-50, 70), to the
  // left of the image.
  filter->SetValueAsPoint("MousePoint", {-300, 40});
  filter->Size(200, 100);
  // The middle (-50, 70) lies left of the image: the corner moves one width
  // to the right, and the fold keeps its direction through the middle.
  EXPECT_TRUE(Near({2, 1}, filter->A1Point()));
  const TPointF line = filter->LineAB();
  // Uses the points as they are after Size, so the corner here is the moved one at (2, 1), which
  // is 400 pixels across, and not the (200, 100) that was set.
  const TPointF middle = (filter->APoint() + filter->A1Point()) / 2;
  EXPECT_NEAR(middle.Y, line.X * middle.X + line.Y, 1e-4f);
  // K stays 0 in a filter that has not folded yet, so a value other than 0 shows that this fold
  // was computed and stored and not skipped.
  EXPECT_NE(0, filter->K());
}

}  // namespace
