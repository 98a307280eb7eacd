/*
 * Pins the quaternion helpers to hand-worked values and to the platform's own matrix and
 * quaternion types. The vector form keeps the imaginary part in X, Y, Z and the real part in W,
 * and the tests move between it, TQuaternion3D and matrices. A quaternion and its negative are the
 * same rotation, so some checks fix the sign, some align it first and others compare the absolute
 * real part. Euler angles are in degrees, with an order from 0 to 5 choosing which angle feeds
 * which rotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/rtl/Exceptions.h"

using namespace Korvane;

namespace {

// Compares component by component, so a quaternion and its negative count as different here. A
// test that accepts either sign has to align them before calling.
void ExpectVector(const TVector3D& AExpected, const TVector3D& AActual, float ATol = 1e-4f) {
  EXPECT_NEAR(AExpected.X, AActual.X, ATol);
  EXPECT_NEAR(AExpected.Y, AActual.Y, ATol);
  EXPECT_NEAR(AExpected.Z, AActual.Z, ATol);
  EXPECT_NEAR(AExpected.W, AActual.W, ATol);
}

TVector3D Neg(const TVector3D& V) { return V * -1; }

TEST(QuaternionsTest, NormalizeAndLength) {
  ExpectVector({0, 0, 0, 1}, QuaternionNormalize({0, 0, 0, 0}));
  // A tiny length is handled like zero: plain division would turn this input into {1, 0, 0, 0}, a
  // half turn about X, instead of the identity.
  ExpectVector({0, 0, 0, 1}, QuaternionNormalize({1e-31f, 0, 0, 0}));
  // The length is 5, so 3 / 5 = 0.6 and 4 / 5 = 0.8.
  ExpectVector({0, 0.6f, 0, 0.8f}, QuaternionNormalize({0, 3, 0, 4}));
  EXPECT_FLOAT_EQ(5, QuaternionLength({0, 3, 0, 4}));
  ExpectVector({0, 0, 0, 1}, QuaternionIdentity());
}

TEST(QuaternionsTest, FromMatrixBranches) {
  ExpectVector({0, 0, 0, 1}, QuaternionFromMatrix(TMatrix3D::Identity()));
  // The three scalings are half turns about X, Y and Z. Their trace is -1, so the real part is 0
  // and cannot be used as a divisor; the axis has to come from the largest diagonal element, a
  // different one each time.
  ExpectVector({1, 0, 0, 0}, QuaternionFromMatrix(TMatrix3D::CreateScaling({1, -1, -1})));
  ExpectVector({0, 1, 0, 0}, QuaternionFromMatrix(TMatrix3D::CreateScaling({-1, 1, -1})));
  ExpectVector({0, 0, 1, 0}, QuaternionFromMatrix(TMatrix3D::CreateScaling({-1, -1, 1})));
  // The framework's decomposition is the conjugate of the platform's
  // quaternion of the same (row-vector) matrix: callers transpose back.
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  for (int i = 0; i < 100; ++i) {
    TQuaternion3D q = TQuaternion3D{{d(rng), d(rng), d(rng)}, d(rng)}.Normalize();
    TVector3D framework = QuaternionFromMatrix(q.ToMatrix3D());
    TVector3D conjugate{-q.ImagPart.X, -q.ImagPart.Y, -q.ImagPart.Z, q.RealPart};
    // Both signs stand for the same rotation, so the expected value is flipped to the side the
    // decomposition chose. The two should agree up to sign, which lets the W and X products alone
    // show the direction.
    if (framework.W * conjugate.W + framework.X * conjugate.X < 0) conjugate = Neg(conjugate);
    ExpectVector(conjugate, framework, 2e-4f);
  }
}

TEST(QuaternionsTest, Slerp) {
  TVector3D id{0, 0, 0, 1}, quarterZ{0, 0, 0.7071068f, 0.7071068f};
  // quarterZ turns 90 degrees about Z, so halfway is 45 degrees: sin 22.5 = 0.3826834 and cos 22.5
  // = 0.9238795.
  ExpectVector({0, 0, 0.3826834f, 0.9238795f}, QuaternionSlerp(0.5f, id, quarterZ));
  ExpectVector(id, QuaternionSlerp(0, id, quarterZ));
  ExpectVector(quarterZ, QuaternionSlerp(1, id, quarterZ));
  // A negative dot product gives its sign to the first quaternion's weight.
  ExpectVector(Neg(id), QuaternionSlerp(0, id, Neg(quarterZ)));
  // The second quaternion keeps its own sign, so the path runs from -id to -quarterZ.
  ExpectVector(Neg(quarterZ), QuaternionSlerp(1, id, Neg(quarterZ)));
  // Opposite quaternions take the linear branch and stay the same rotation.
  TVector3D q{0.5f, 0.5f, 0.5f, 0.5f};
  // The weights are -(1 - t) for q and t for -q. At t = 0.3 that is -0.7q - 0.3q = -q, and the sum
  // is the same for each t.
  for (float t : {0.0f, 0.3f, 0.7f, 1.0f}) ExpectVector(Neg(q), QuaternionSlerp(t, q, Neg(q)));
}

TEST(QuaternionsTest, APreparedSlerpServesEveryTime) {
  TVector3D id{0, 0, 0, 1}, quarterZ{0, 0, 0.7071068f, 0.7071068f};
  const TQuaternionSlerp shortest(id, quarterZ), negated(id, Neg(quarterZ));
  // Evaluated again and again, out of order: nothing depends on an earlier T.
  const struct {
    float T;
    TVector3D Shortest, Negated;
  } cases[] = {
      {0.5f, {0, 0, 0.3826834f, 0.9238795f}, {0, 0, -0.3826834f, -0.9238795f}},
      {1, quarterZ, Neg(quarterZ)},
      {0, id, Neg(id)},
      {0.5f, {0, 0, 0.3826834f, 0.9238795f}, {0, 0, -0.3826834f, -0.9238795f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.T);
    ExpectVector(c.Shortest, shortest.At(c.T));
    ExpectVector(c.Negated, negated.At(c.T));
  }
}

TEST(QuaternionsTest, EulerAnglesOfZeroGiveTheIdentityForEveryOrder) {
  for (Integer order = 0; order <= 5; ++order) {
    TMatrix m = EulerAnglesToMatrix({0, 0, 0}, order);
    EXPECT_EQ(TMatrix::Identity(), m) << order;
    // Whole turns wrap to zero, but the real part may come out as 1 or -1.
    TQuaternion3D q = EulerAnglesToQuaternion({360, -360, 720}, order);
    EXPECT_NEAR(1, std::fabs(q.RealPart), 1e-6) << order;
  }
}

TEST(QuaternionsTest, OrderAssignsTheAnglesToYawPitchAndRoll) {
  TPoint3D angles{10, 20, 30};
  auto rad = [](float ADegrees) { return DegToRad(ADegrees); };
  float x = rad(10), y = rad(20), z = rad(30);
  // Indexed by order: order 1 takes yaw from Y, pitch from X and roll from Z, while order 3 takes
  // them from Z, Y and X. Three different angles make a swapped pair visible.
  const float yaw[6] = {x, y, z, z, y, x}, pitch[6] = {y, x, x, y, z, z}, roll[6] = {z, z, y, x, x, y};
  for (Integer order = 0; order <= 5; ++order) {
    TMatrix3D e = TMatrix3D::CreateRotationYawPitchRoll(yaw[order], pitch[order], roll[order]);
    TMatrix m = EulerAnglesToMatrix(angles, order);
    EXPECT_NEAR(e.m12, m.m12, 1e-6) << order;
    EXPECT_NEAR(e.m31, m.m31, 1e-6) << order;
    EXPECT_NEAR(e.m23, m.m23, 1e-6) << order;
  }
  // Angles are wrapped into [0, 360) first.
  EXPECT_EQ(EulerAnglesToMatrix({-90, 0, 0}, 0), EulerAnglesToMatrix({270, 0, 0}, 0));
}

TEST(QuaternionsTest, UnknownOrderRaises) {
  std::function<void(Integer)> calls[] = {
      [](Integer o) { EulerAnglesToMatrix({}, o); },
      [](Integer o) { EulerAnglesToQuaternion({}, o); },
      [](Integer o) { MatrixToEulerAngles(TMatrix::Identity(), o); },
      [](Integer o) { QuaternionToEulerAngles(TQuaternion3D::Identity(), o); },
  };
  for (auto& call : calls)
    for (Integer order : {6, -1, 255}) {
      // The failure line is reached only when the call returns normally. It doesn't end the test,
      // so the remaining orders and functions still run.
      try {
        call(order);
        ADD_FAILURE() << order;
      } catch (const Exception& E) {
        EXPECT_EQ("unknown or spheric rotation is not supported", E.Message());
      }
    }
}

TEST(QuaternionsTest, MatrixToEulerAnglesLockBranchAndAxisRotations) {
  // Here m13 is -1, so -asin m13 is 90 degrees, while m11, m12, m23 and m33 are all 0 and give
  // atan2 no direction. The other two angles are expected to be 0.
  TMatrix lock = TMatrix::Create(0, 0, -1, 0, 1, 0, 1, 0, 0);
  EXPECT_EQ((TPoint3D{90, 0, 0}), MatrixToEulerAngles(lock, 0));
  EXPECT_EQ((TPoint3D{0, 90, 0}), MatrixToEulerAngles(lock, 1));
  // Rotations of 30 degrees about X, Y and Z through the platform matrix:
  // the decomposition yields (pitch-like, u, v) = (-asin m13, atan2 m23/m33, atan2 m12/m11).
  struct Case {
    // Order 0 puts the asin angle in X and u in Y, order 1 the other way round, and v is Z in
    // both. A turn about X is therefore {0, 30, 0} in order 0 and {30, 0, 0} in order 1.
    TPoint3D Axis, Order0, Order1;
  } cases[] = {{{1, 0, 0}, {0, 30, 0}, {30, 0, 0}}, {{0, 1, 0}, {30, 0, 0}, {0, 30, 0}}, {{0, 0, 1}, {0, 0, 30}, {0, 0, 30}}};
  for (const Case& c : cases) {
    TQuaternion3D q = TQuaternion3D::Create(c.Axis, DegToRad(30.0f));
    EXPECT_EQ(c.Order0, QuaternionToEulerAngles(q, 0));
    EXPECT_EQ(c.Order1, QuaternionToEulerAngles(q, 1));
  }
  TPoint3D big = QuaternionToEulerAngles(TQuaternion3D::Create({1, 1, 0}, 3), 3);
  for (float v : {big.X, big.Y, big.Z}) {
    EXPECT_LE(v, 180);
    EXPECT_GE(v, -180);
  }
}

TEST(QuaternionsTest, ConversionsAndLookAt) {
  // Deliberately not of unit length: the conversions must carry the components over without
  // normalizing.
  TVector3D v{1, 2, 3, 4};
  TQuaternion3D q = Vector3DToQuaternion(v);
  EXPECT_EQ((TPoint3D{1, 2, 3}), q.ImagPart);
  EXPECT_EQ(4, q.RealPart);
  EXPECT_EQ(v, QuaternionToVector3D(q));
  EXPECT_EQ(q, QuaternionToQuaternion3D(v));
  TQuaternion3D look = QuaternionLookAt({0, 0, 0}, {0, 0, 1});
  EXPECT_NEAR(1, look.Length(), 1e-5);
  TQuaternion3D rot = MatrixToQuaternion(TMatrix::CreateRotation(0.5f));
  // A quaternion holds the cosine of half the angle, hence 0.25 for a turn of 0.5 radians.
  EXPECT_NEAR(std::cos(0.25f), std::fabs(rot.RealPart), 1e-5);
}

}  // namespace
