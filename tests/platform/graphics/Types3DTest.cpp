/*
 * Checks points, vectors, matrices, quaternions, boxes, rectangles and sizes against values worked
 * out by hand and against each other. Points are row vectors standing left of the matrix, so a
 * product applies its left factor first and the translation sits in the fourth row; the expected
 * numbers rest on that convention. Random matrices and quaternions are also inverted or converted
 * and brought back, from fixed seeds so that a failure can be repeated. An EXPECT_EQ on points
 * uses their own tolerant equality, whose limits the first test pins.
 */
#include "platform/graphics/Types3D.h"

#include <gtest/gtest.h>

#include "Expect3D.h"

#include <cmath>
#include <random>

using namespace Korvane::Platform;

namespace {

using namespace Korvane::Test;

// Fills the entries independently from [-2, 2), so a result may be almost singular; a caller that
// inverts it has to filter by determinant.
TMatrix3D RandomMatrix(std::mt19937& ARng) {
  std::uniform_real_distribution<float> d(-2, 2);
  TMatrix3D m;
  for (auto& row : m.M)
    for (float& v : row) v = d(ARng);
  return m;
}

// Four normally distributed components, once normalised, favour no direction, so the rotations are
// spread evenly. The braces also fix the order of the draws from left to right.
TQuaternion3D RandomUnitQuaternion(std::mt19937& ARng) {
  std::normal_distribution<float> d;
  return TQuaternion3D{{d(ARng), d(ARng), d(ARng)}, d(ARng)}.Normalize();
}

TEST(Types3DTest, PointArithmeticAndEqualityWithinTolerance) {
  TPoint3D a{1, 2, 3}, b{4, 5, 6};
  EXPECT_EQ(32.0f, a.DotProduct(b));
  EXPECT_EQ((TPoint3D{-3, 6, -3}), a.CrossProduct(b));
  EXPECT_EQ((TPoint3D{5, 7, 9}), a + b);
  EXPECT_FLOAT_EQ(std::sqrt(27.0f), a.Distance(b));
  // A zero vector has no direction: it must come back as zero, not as a division by its length.
  EXPECT_EQ((TPoint3D{0, 0, 0}), TPoint3D{}.Normalize());
  ExpectPoint({0, 0.6f, 0.8f}, TPoint3D{0, 3, 4}.Normalize());
  // A ray going down onto the floor bounces up.
  EXPECT_EQ((TPoint3D{1, 1, 0}), (TPoint3D{1, -1, 0}.Reflect({0, 1, 0})));
  // The tolerance lies between these two cases: a difference of 0.00009 still counts as equal,
  // 0.0002 no longer does.
  EXPECT_TRUE((TPoint3D{1, 1, 1} == TPoint3D{1.00009f, 0.99991f, 1}));
  EXPECT_FALSE((TPoint3D{1, 1, 1} == TPoint3D{1.0002f, 1, 1}));
  EXPECT_TRUE((TPointF{1, 2} == TPointF{1.00005f, 2}));
}

// With W = 2 the point (2, 4, 6) is halved to (1, 2, 3), and W = -2 flips the signs as well. At
// 0.0001 and nearer to zero, on either side, the coordinates come back undivided.
TEST(Types3DTest, VectorToPointDividesByWUnlessItIsNearZero) {
  struct Case {
    float W;
    TPoint3D Expected;
  } cases[] = {{2, {1, 2, 3}}, {1, {2, 4, 6}}, {0.0001f, {2, 4, 6}}, {-0.0001f, {2, 4, 6}}, {0, {2, 4, 6}},
               {-2, {-1, -2, -3}}};
  for (const Case& c : cases) ExpectPoint(c.Expected, TVector3D{2, 4, 6, c.W}.ToPoint3D());
}

TEST(Types3DTest, ProductAppliesTheLeftMatrixFirst) {
  TMatrix3D scale = TMatrix3D::CreateScaling({2, 2, 2});
  TMatrix3D move = TMatrix3D::CreateTranslation({1, 0, 0});
  // Scaling first gives 1 * 2 + 1 = 3; moving first gives (1 + 1) * 2 = 4.
  ExpectPoint({3, 0, 0}, TPoint3D{1, 0, 0} * (scale * move));
  ExpectPoint({4, 0, 0}, TPoint3D{1, 0, 0} * (move * scale));
  EXPECT_EQ(1.0f, (move * scale).m44);
  // The move of 1 is itself doubled by the scaling that follows it.
  EXPECT_EQ(2.0f, (move * scale).m41);
  // W = 0 cancels the fourth row, which holds the translation.
  TVector3D v = TVector3D{1, 0, 0, 0} * move;  // a direction ignores the translation
  EXPECT_EQ(1.0f, v.X);
}

TEST(Types3DTest, InverseDeterminantAndTranspose) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    TMatrix3D m = RandomMatrix(rng);
    // Near a zero determinant the inverse magnifies float rounding, and the product could miss the
    // identity by more than 1e-3.
    if (std::fabs(m.Determinant()) < 0.1f) continue;
    ExpectMatrix(TMatrix3D::Identity(), m * m.Inverse(), 1e-3f);
    // Transposing just moves entries, so twice must restore them with no tolerance.
    ExpectMatrix(m, m.Transpose().Transpose(), 0);
  }
  EXPECT_FLOAT_EQ(24.0f, TMatrix3D::CreateScaling({2, 3, 4}).Determinant());
  // The zero Y scale makes the determinant 0; such a matrix has no inverse and the identity is
  // returned.
  TMatrix3D singular = TMatrix3D::CreateScaling({1, 0, 1});
  ExpectMatrix(TMatrix3D::Identity(), singular.Inverse(), 0);
  // Small scales are not singular.
  TMatrix3D tiny = TMatrix3D::CreateScaling({0.001f, 0.001f, 0.001f});
  // The determinant here is about 1e-9, so a coarse cut-off on its size would wrongly yield the
  // identity.
  ExpectMatrix(TMatrix3D::CreateScaling({1000, 1000, 1000}), tiny.Inverse(), 0.01f);
  TMatrix3D t = TMatrix3D::CreateTranslation({1, 2, 3}).Transpose();
  EXPECT_EQ(3.0f, t.m34);
}

TEST(Types3DTest, RotationTurnsCounterClockwiseAboutTheAxis) {
  float quarter = static_cast<float>(Pi / 2);
  ExpectPoint({0, 1, 0}, TPoint3D{1, 0, 0} * TMatrix3D::CreateRotation({0, 0, 1}, quarter));
  ExpectPoint({0, 0, 1}, TPoint3D{0, 1, 0} * TMatrix3D::CreateRotation({1, 0, 0}, quarter));
  ExpectPoint({0, 0, 1}, TPoint3D{0, 1, 0} * TMatrix3D::CreateRotation({5, 0, 0}, quarter));  // axis normalised
  // A zero axis cannot be normalised; the result is the identity whatever the angle.
  ExpectMatrix(TMatrix3D::Identity(), TMatrix3D::CreateRotation({0, 0, 0}, 1));
  // The matrix and the quaternion must agree on the sense of the angle and both normalise the
  // axis, which is not of unit length here.
  ExpectMatrix(TMatrix3D::CreateRotation({1, 2, 3}, 0.7f), TQuaternion3D::Create({1, 2, 3}, 0.7f).ToMatrix3D());
}

// The entries written out equal a roll about Y, then a pitch about X, then a yaw about Z, the yaw
// turning by -y. Three different angles, one negative, make a swapped angle or a wrong sign show
// up.
TEST(Types3DTest, YawPitchRollEntries) {
  float y = 0.3f, p = -0.4f, r = 1.1f;
  TMatrix3D m = TMatrix3D::CreateRotationYawPitchRoll(y, p, r);
  float sY = std::sin(y), cY = std::cos(y), sP = std::sin(p), cP = std::cos(p), sR = std::sin(r), cR = std::cos(r);
  TMatrix3D e = TMatrix3D::Create(cR * cY + sP * sR * sY, cY * sP * sR - cR * sY, -cP * sR, 0,  //
                                  cP * sY, cP * cY, sP, 0,                                       //
                                  cY * sR - cR * sP * sY, -cR * cY * sP - sR * sY, cP * cR, 0,   //
                                  0, 0, 0, 1);
  ExpectMatrix(e, m);
}

TEST(Types3DTest, PerspectiveAndOrthographicProjectionsMapNearAndFarToMinusOneAndOne) {
  // The near plane is 1 and the far plane 100, both in front of a viewer looking along -Z, hence
  // the negative Z values below.
  TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(Pi / 4), 16.0f / 9, 1, 100);
  auto clip = [&](const TPoint3D& APoint) {
    TVector3D v = TVector3D::Create(APoint) * p;
    return v.ToPoint3D();
  };
  EXPECT_NEAR(-1, clip({0, 0, -1}).Z, 1e-5);
  EXPECT_NEAR(1, clip({0, 0, -100}).Z, 1e-4);
  // The field of view is vertical: m22 is the cotangent of half of Pi / 4, and m11 is that divided
  // by the 16 : 9 aspect.
  EXPECT_FLOAT_EQ(1 / std::tan(static_cast<float>(Pi / 8)), p.m22);
  EXPECT_FLOAT_EQ(p.m22 * 9 / 16, p.m11);
  // This entry puts -Z into W, so the division by W shrinks distant points.
  EXPECT_EQ(-1.0f, p.m34);
  TMatrix3D o = TMatrix3D::CreateOrthoRH(4, 2, 0.1f, 10);
  // A view 4 wide and 2 high reaches 2 and 1 from its centre, so these are opposite corners of the
  // visible box.
  ExpectPoint({1, 1, -1}, TPoint3D{2, 1, -0.1f} * o);
  ExpectPoint({-1, -1, 1}, TPoint3D{-2, -1, -10} * o);
}

TEST(Types3DTest, LookAtPutsTheEyeAtTheOriginLookingAlongMinusZ) {
  TPoint3D eye{3, 4, 5}, target{-1, 2, 0};
  TMatrix3D v = TMatrix3D::CreateLookAtRH(eye, target, {0, -1, 0});
  ExpectPoint({0, 0, 0}, eye * v);
  TPoint3D t = target * v;
  EXPECT_NEAR(0, t.X, 1e-5);
  EXPECT_NEAR(0, t.Y, 1e-5);
  // The target lies straight ahead at the distance sqrt(16 + 4 + 25), about 6.71, on the negative
  // Z axis.
  EXPECT_NEAR(-(target - eye).Length(), t.Z, 1e-5);
  ExpectPoint(eye, v.EyePosition(), 1e-4f);
  // The direction form takes z = normalize(direction): it looks along -direction.
  TMatrix3D d = TMatrix3D::CreateLookAtDirRH(eye, eye - target, {0, -1, 0});
  ExpectMatrix(v, d);
}

TEST(Types3DTest, CreateFromSixteenValuesRunsColumnByColumn) {
  // The index runs down a column first: values[3] lands in row 4 of column 1, which is m41, while
  // values[12] is m14.
  const Single values[16] = {1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9, 0, 0, 0, 1};
  TMatrix3D m = TMatrix3D::Create(values);
  EXPECT_EQ(7.0f, m.m41);
  EXPECT_EQ(8.0f, m.m42);
  EXPECT_EQ(9.0f, m.m43);
  EXPECT_EQ(0.0f, m.m14);
  ExpectPoint({7, 8, 9}, TPoint3D{0, 0, 0} * m);
}

TEST(Types3DTest, QuaternionAndMatrixRoundTrips) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    TQuaternion3D q = RandomUnitQuaternion(rng);
    TQuaternion3D back = TQuaternion3D::Create(q.ToMatrix3D());
    // q and -q are the same rotation, so the way back may return either. The sign of their
    // four-component dot product tells which, and q is flipped to match.
    float sign = back.RealPart * q.RealPart + back.ImagPart.DotProduct(q.ImagPart) < 0 ? -1.0f : 1.0f;
    ExpectPoint(q.ImagPart * sign, back.ImagPart, 1e-4f);
    EXPECT_NEAR(q.RealPart * sign, back.RealPart, 1e-4f);
    ExpectMatrix(q.ToMatrix3D(), back.ToMatrix3D(), 1e-4f);
  }
  // Each branch of the conversion: rotations by pi about X, Y and Z.
  for (TPoint3D axis : {TPoint3D{1, 0, 0}, TPoint3D{0, 1, 0}, TPoint3D{0, 0, 1}}) {
    // A half turn has a real part of 0, so the conversion cannot divide by it and has to start
    // from an imaginary component. The sign of the result is again free.
    TQuaternion3D q = TQuaternion3D::Create(TMatrix3D::CreateRotation(axis, static_cast<float>(Pi)));
    ExpectPoint(axis, q.ImagPart.X + q.ImagPart.Y + q.ImagPart.Z < 0 ? -q.ImagPart : q.ImagPart, 1e-4f);
  }
  EXPECT_EQ(TQuaternion3D::Identity(), TQuaternion3D::Create({0, 0, 0}, 1));
  // A quaternion that is not of unit length is normalised first.
  TQuaternion3D q = TQuaternion3D::Create({0, 0, 1}, 0.5f);
  // Used without normalising, the factor 3 would enter the matrix entries squared.
  TQuaternion3D scaled{q.ImagPart * 3, q.RealPart * 3};
  ExpectMatrix(q.ToMatrix3D(), scaled.ToMatrix3D());
}

TEST(Types3DTest, BoundingBoxOperations) {
  const TPoint3D points[] = {{1, -2, 3}, {-1, 4, 0}, {0, 0, 5}};
  // The box takes the least and the greatest of each coordinate separately, so its corners need
  // not be among the points.
  TBoundingBox b = TBoundingBox::Create(points);
  EXPECT_EQ(TBoundingBox::Create(-1, -2, 0, 1, 4, 5), b);
  EXPECT_EQ(TBoundingBox::Empty(), TBoundingBox::Create(std::span<const TPoint3D>()));
  EXPECT_TRUE(TBoundingBox::Empty().IsEmpty());
  EXPECT_EQ(2.0f, b.Width());
  EXPECT_EQ(6.0f, b.Height());
  EXPECT_EQ(5.0f, b.Depth());
  EXPECT_EQ((TPoint3D{0, 1, 2.5f}), b.CenterPoint());
  EXPECT_EQ(TBoundingBox::Create(-1, -2, 0, 1, 4, 5), TBoundingBox::Create(1, 4, 5, -1, -2, 0).Normalize());
  EXPECT_EQ(TBoundingBox::Create(-1, -2, 0, 3, 4, 5), b.Union(TBoundingBox::Create(2, 0, 1, 3, 1, 2)));
  EXPECT_TRUE(b.IntersectsWith(TBoundingBox::Create(0, 0, 0, 9, 9, 9)));
  // IntersectsWith counts a shared face as no overlap, unlike Intersect in the next test, which
  // accepts it.
  EXPECT_FALSE(b.IntersectsWith(TBoundingBox::Create(1, 0, 0, 9, 9, 9)));  // touching faces
  Single ratio;
  // The tightest axis decides: 4 / 2 = 2 divides all three sizes, giving 2 x 1 x 1, centred in the
  // target.
  TBoundingBox fit = TBoundingBox::Create(0, 0, 0, 4, 2, 2).FitInto(TBoundingBox::Create(0, 0, 0, 2, 2, 2), ratio);
  EXPECT_EQ(2.0f, ratio);
  EXPECT_EQ(TBoundingBox::Create(0, 0.5f, 0.5f, 2, 1.5f, 1.5f), fit);
}

TEST(Types3DTest, BoundingBoxIntersection) {
  const TBoundingBox a = TBoundingBox::Create(-1, -2, 0, 1, 4, 5);
  struct TCase {
    TBoundingBox Other;
    bool Overlap;
    TBoundingBox Expected;
  };
  const TCase cases[] = {
      {TBoundingBox::Create(0, 0, 1, 9, 9, 9), true, TBoundingBox::Create(0, 0, 1, 1, 4, 5)},
      {TBoundingBox::Create(-5, -5, -5, 5, 5, 5), true, a},
      // Touching faces give the flat common part.
      {TBoundingBox::Create(1, 0, 0, 9, 9, 9), true, TBoundingBox::Create(1, 0, 0, 1, 4, 5)},
      // Apart on one axis only: nothing in common.
      {TBoundingBox::Create(-1, -2, 6, 1, 4, 9), false, TBoundingBox::Empty()},
      {TBoundingBox::Create(2, 5, 6, 3, 6, 7), false, TBoundingBox::Empty()},
      {TBoundingBox::Create(NAN, 0, 0, 1, 1, 1), false, TBoundingBox::Empty()},
  };
  for (const TCase& c : cases) {
    // The result starts as a box that matches no case, so a call that reports no overlap must
    // still overwrite it with the empty box.
    TBoundingBox r = TBoundingBox::Create(7, 7, 7, 8, 8, 8);
    EXPECT_EQ(c.Overlap, TBoundingBox::Intersect(r, a, c.Other));
    EXPECT_EQ(c.Expected, r);
    TBoundingBox swapped;
    // The order of the two boxes must not matter, also with a NaN coordinate.
    EXPECT_EQ(c.Overlap, TBoundingBox::Intersect(swapped, c.Other, a));
    EXPECT_EQ(c.Expected, swapped);
  }
}

TEST(Types3DTest, RectanglePlaceIntoKeepsSmallRectanglesAndShrinksLargeOnes) {
  TRectF area = TRectF::Create(0, 0, 100, 100);
  // A rectangle that fits keeps its size and is centred: (100 - 20) / 2 = 40 and (100 - 10) / 2 =
  // 45.
  EXPECT_EQ(TRectF::Create(40, 45, 60, 55), TRectF::Create(0, 0, 20, 10).PlaceInto(area));
  // 400 / 100 = 4 is the larger ratio, so the size becomes 100 x 50, centred at 25 from the top.
  EXPECT_EQ(TRectF::Create(0, 25, 100, 75), TRectF::Create(0, 0, 400, 200).PlaceInto(area));
  EXPECT_EQ(TRectF::Create(80, 0, 100, 10),
            TRectF::Create(0, 0, 20, 10).PlaceInto(area, THorzRectAlign::Right, TVertRectAlign::Top));
  Single ratio;
  // An empty target would mean a division by zero; the rectangle stays as it is, with ratio 1.
  EXPECT_EQ(TRectF::Create(0, 0, 400, 200), TRectF::Create(0, 0, 400, 200).FitInto(TRectF(), ratio));
  EXPECT_EQ(1.0f, ratio);
}

TEST(Types3DTest, Size3DViewsAndConversions) {
  TSize3D s = TSize3D::Create(1, 2, 3);
  // Z() returns a reference, so the write must reach Depth itself.
  s.Z() = 7;
  EXPECT_EQ(7, s.Depth);
  EXPECT_EQ(2, s.Data(1));
  EXPECT_EQ((TVector3D{1, 2, 7, 0}), s.ToVector3D());
  EXPECT_EQ(TSize3D::Create(4, 4, 4), TSize3D::Create(4));
}

TEST(Types3DTest, RecordsHaveTypeInformation) {
  EXPECT_EQ("TMatrix3D", TypeInfo<TMatrix3D>()->Name);
  EXPECT_EQ(tkRecord, TypeInfo<TBoundingBox>()->Kind);
}

}  // namespace

TEST(Types3DTest, PointTimes2DMatrixRotatesThenTranslatesAndKeepsZ) {
  // A quarter turn followed by a move to (10, 20): (1, 0) goes to (0, 1) first.
  TMatrix m = TMatrix::CreateRotation(static_cast<Single>(M_PI / 2)) * TMatrix::CreateTranslation(10, 20);
  TPoint3D p = TPoint3D{1, 0, 7} * m;
  EXPECT_NEAR(p.X, 10, 1e-5);
  EXPECT_NEAR(p.Y, 21, 1e-5);
  EXPECT_EQ(p.Z, 7);
  // The third column is 99 throughout to show that it is ignored: X is 2 + 9 + 5 = 16 and Y is 4 +
  // 12 + 6 = 22.
  TPoint3D q = TPoint3D{2, 3, -1} * TMatrix::Create(1, 2, 99, 3, 4, 99, 5, 6, 99);
  EXPECT_EQ(q.X, 2 * 1 + 3 * 3 + 5);
  EXPECT_EQ(q.Y, 2 * 2 + 3 * 4 + 6);
  EXPECT_EQ(q.Z, -1);
}
