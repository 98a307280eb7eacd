/*
 * Checks the math helpers on floats, points, angles and matrices against values worked out by
 * hand. Each test stands alone and shares no state with the others. Most of the cases sit on
 * boundaries: a value equal to the tolerance, the upper end of a range, reversed limits, an exact
 * power. The matrix tests go both ways, building a matrix from known parts, taking it apart and
 * comparing the parts or their product.
 */
#include <gtest/gtest.h>

#include "Expect3D.h"

#include <cmath>
#include <limits>

#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Vectors.h"

using namespace Korvane;

namespace {

using namespace Korvane::Test;

TEST(UtilsMathTest, NearZeroTests) {
  EXPECT_TRUE(IsNearZero(9.9e-8f));
  EXPECT_FALSE(IsNearZero(1e-7f));  // strict
  // A strict comparison with epsilon 0 would reject even 0, so this case needs an equality test of
  // its own.
  EXPECT_TRUE(IsNearZero(0.0f, 0.0f));
  EXPECT_FALSE(IsNearZero(1e-30f, 0.0f));  // epsilon 0 is an exact comparison
  EXPECT_TRUE(IsNearZero(-0.4f, 0.5f));
  EXPECT_TRUE(IsPoint3DNearZero({1e-3f, -1e-3f, 0}, 1e-2f));
  EXPECT_FALSE(IsPoint3DNearZero({0, 0, 0.02f}, 1e-2f));
  // The flag decides whether W counts: the same vector with W = 1 passes without it and fails with
  // it.
  EXPECT_TRUE(IsVector3DNearZero({0, 0, 0, 1}, false));
  EXPECT_FALSE(IsVector3DNearZero({0, 0, 0, 1}, true));
  TMatrix3D m;
  m.m34 = 1e-4f;
  EXPECT_TRUE(IsMatrix3DZero(m));  // inclusive
  m.m34 = 1.1e-4f;
  EXPECT_FALSE(IsMatrix3DZero(m));
  EXPECT_FALSE(IsMatrix3DZero(TMatrix3D::Identity()));
}

TEST(UtilsMathTest, ClampsDifferWhenMinExceedsMax) {
  // The two clamps agree while Min <= Max. With 2, 5, 3 ClampInt stops at the minimum and gives 5,
  // whereas ClampValue's result is still capped by the maximum and gives 3.
  struct Case {
    int Value, Min, Max, ClampIntResult, ClampValueResult;
  } cases[] = {
      {4, 1, 9, 4, 4}, {0, 1, 9, 1, 1}, {10, 1, 9, 9, 9},
      {4, 5, 3, 5, 3},  // Min > Max: the minimum is tested first by ClampInt
      {2, 5, 3, 5, 3}, {6, 5, 3, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ClampIntResult, ClampInt(c.Value, c.Min, c.Max));
    EXPECT_EQ(c.ClampValueResult, ClampValue(c.Value, c.Min, c.Max));
    EXPECT_EQ(static_cast<float>(c.ClampIntResult),
              ClampSingle(static_cast<float>(c.Value), static_cast<float>(c.Min), static_cast<float>(c.Max)));
    EXPECT_EQ(static_cast<float>(c.ClampValueResult),
              ClampValue(static_cast<float>(c.Value), static_cast<float>(c.Min), static_cast<float>(c.Max)));
  }
}

TEST(UtilsMathTest, InterpolationAndLengths) {
  EXPECT_EQ(2.5f, Lerp(0.25f, 2, 4) - 0);
  ExpectPoint({1, 2, 3}, LerpPoint3D(0.5f, {0, 0, 0}, {2, 4, 6}));
  EXPECT_EQ(14.0f, Point3DLengthSquared({1, 2, 3}));
  // W stays out of the sum: 1 + 4 + 9 = 14, whatever the 100 says.
  EXPECT_EQ(14.0f, Vector3DLengthSquared({1, 2, 3, 100}));
  EXPECT_EQ(Point3DLengthSq({1, 2, 3}), Point3DLengthSquared({1, 2, 3}));
}

TEST(UtilsMathTest, AnglesWrapAndNormalise) {
  // Whole turns are removed until the angle lies in -180 to 180, so 190 - 360 = -170. Both ends
  // are kept as they are: 180 and -180 are not folded into one.
  struct Case {
    float Angle, Normalized;
  } normalize[] = {{190, -170}, {-190, 170}, {540, 180}, {-720, 0}, {180, 180}, {-180, -180}, {45, 45}};
  for (const Case& c : normalize) EXPECT_FLOAT_EQ(c.Normalized, NormalizeAngle(c.Angle)) << c.Angle;
  // The range is half open: High itself wraps to Low, and 725 - 2 * 360 = 5.
  struct Wrap {
    float Value, Low, High, Result;
  } wrap[] = {{-90, 0, 360, 270}, {360, 0, 360, 0}, {725, 0, 360, 5}, {0.5f, -1, 1, 0.5f}, {1, -1, 1, -1}};
  for (const Wrap& w : wrap) EXPECT_FLOAT_EQ(w.Result, WrapValue(w.Value, w.Low, w.High)) << w.Value;
}

TEST(UtilsMathTest, NextPowerOf) {
  // The result is the smallest power of Base not below Value. Exact powers must stay put, 27 as
  // 27, while 28 goes on to 81.
  struct Case {
    int Value, Base, Result;
  } cases[] = {{1000, 2, 1024}, {1024, 2, 1024}, {128, 2, 128}, {100, 2, 128}, {1, 2, 1}, {27, 3, 27}, {28, 3, 81}};
  for (const Case& c : cases) EXPECT_EQ(c.Result, NextPowerOf(c.Value, c.Base)) << c.Value;
}

TEST(UtilsMathTest, MatrixDecomposition) {
  TQuaternion3D rotation = TQuaternion3D::Create({1, 2, 3}, 0.8f);
  // Scaling comes first and translation last; in another order the offset would itself be rotated
  // or scaled and not read back as 5, 6, 7.
  TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 4}) * rotation.ToMatrix3D() * TMatrix3D::CreateTranslation({5, 6, 7});
  ExpectPoint({5, 6, 7}, GetMatrixTranslation(m));
  ExpectPoint({2, 3, 4}, GetMatrixScale(m), 1e-5f);
  TQuaternion3D q = GetMatrixRotation(m);
  // q and -q describe the same rotation, so the expected quaternion is brought to the sign of the
  // extracted one before comparing.
  float sign = q.RealPart * rotation.RealPart < 0 ? -1.0f : 1.0f;
  ExpectPoint(rotation.ImagPart * sign, q.ImagPart, 1e-4f);
  EXPECT_NEAR(rotation.RealPart * sign, q.RealPart, 1e-4f);
  // Row lengths run over all four entries of the row.
  TMatrix3D w = TMatrix3D::Identity();
  // The first row becomes (1, 0, 0, 1), whose length is the square root of 2.
  w.m14 = 1;
  EXPECT_FLOAT_EQ(std::sqrt(2.0f), GetMatrixScale(w).X);
  TMatrix3D block = MatrixToMatrix3D(TMatrix::Create(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(6.0f, block.m23);
  EXPECT_EQ(0.0f, block.m43);
  EXPECT_EQ(1.0f, block.m44);
}

TEST(UtilsMathTest, MirroringMatricesKeepTheirMirrorInTheScale) {
  // Scale times rotation rebuilds each matrix, mirrors included; a mirror
  // on any axis shows as a negative X scale.
  const TMatrix3D rotation = TQuaternion3D::Create({1, 2, 3}, 0.8f).ToMatrix3D();
  // Row lengths lose signs, so only an odd number of mirrors can be seen, as a negative
  // determinant. In the last case two mirrors cancel into a half turn, and the scale comes back
  // all positive.
  const struct {
    TPoint3D Scaling;
    TPoint3D Scale;
  } cases[] = {{{-2, 3, 4}, {-2, 3, 4}}, {{2, 3, -4}, {-2, 3, 4}}, {{-2, -3, -4}, {-2, 3, 4}}, {{2, -3, -4}, {2, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Scaling.X << " " << c.Scaling.Y << " " << c.Scaling.Z);
    const TMatrix3D m = TMatrix3D::CreateScaling(c.Scaling) * rotation;
    ExpectPoint(c.Scale, GetMatrixScale(m), 1e-5f);
    // The product is compared, not the rotation, because moving the mirror to X changes the
    // rotation: for (2, 3, -4) it takes up an extra half turn about Y.
    const TMatrix3D rebuilt = TMatrix3D::CreateScaling(GetMatrixScale(m)) * GetMatrixRotation(m).ToMatrix3D();
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.M[i][j], rebuilt.M[i][j], 1e-4f) << i << "," << j;
  }
}

TEST(UtilsMathTest, CameraVectorsUseMinusYAsUp) {
  TPoint3D right, up;
  // Right is direction x hint, and up is then right x direction; swapping the operands would flip
  // the signs.
  GetRightAndUpVectors({0, 0, 1}, {0, -1, 0}, right, up);
  ExpectPoint({1, 0, 0}, right);
  ExpectPoint({0, -1, 0}, up);
  // A direction parallel to the hint falls back to the X axis for the cross product.
  GetRightAndUpVectors({0, -3, 0}, {0, -1, 0}, right, up);
  ExpectPoint({0, 0, 1}, right);  // (0, -1, 0) x (1, 0, 0)
  ExpectPoint({1, 0, 0}, up);      // right x direction

  TPoint3D eye{1, 2, 3};
  // The direction handed in is -Z, yet the camera vectors read back below give +Z.
  TMatrix3D view = TMatrix3D::CreateLookAtDirRH(eye, {0, 0, -1}, {0, -1, 0});
  TPoint3D position, direction;
  // Up comes before right here, the reverse of GetRightAndUpVectors; both are TPoint3D, so the
  // compiler would not notice a swap.
  GetCameraVectors(view, position, direction, up, right);
  ExpectPoint(eye, position, 1e-5f);
  ExpectPoint({0, 0, 1}, direction);
  ExpectPoint({0, 0, 1}, GetViewDirection(view));
  ExpectPoint({1, 0, 0}, right);
  ExpectPoint({0, -1, 0}, up);
}

TEST(UtilsMathTest, PointFunctions) {
  EXPECT_EQ((TPoint3D{-1, 2, -3}), Point3DMin({-1, 5, 0}, {4, 2, -3}));
  EXPECT_EQ((TPoint3D{4, 5, 0}), Point3DMax({-1, 5, 0}, {4, 2, -3}));
  EXPECT_EQ((TPoint3D{1, 2, 3}), Point3DAbs({-1, 2, -3}));
  // The direction runs from the first point to the second at unit length: (0, 4, 0) becomes (0, 1,
  // 0).
  ExpectPoint({0, 1, 0}, Point3DDirection({1, 1, 1}, {1, 5, 1}));
  EXPECT_EQ((TPoint3D{0, 0, 1}), Point3DCross({1, 0, 0}, {0, 1, 0}));
  EXPECT_EQ(5.0f, Point3DLength({3, 4, 0}));
}

}  // namespace
