/*
 * Converts between quaternions, rotation matrices and Euler angles, and interpolates between
 * quaternions. Euler input is wrapped, turned into radians and assigned to yaw, pitch and roll
 * through a table indexed by the rotation order; the way back extracts three angles and permutes
 * them with a table of the same shape. Conversions from quaternions to angles and back pass
 * through a 3x3 matrix.
 */
#include "lib/utils/Korvane.Utils.Quaternions.h"

#include <cmath>

#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {
// Guards the Slots tables, which have six rows, so it has to run before they are indexed.
void CheckOrder(Integer AOrder) {
  if (AOrder < 0 || AOrder > 5) throw Exception("unknown or spheric rotation is not supported");
}

TMatrix UpperBlock(const TMatrix3D& M) {
  return TMatrix::Create(M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33);
}
}  // namespace

TVector3D QuaternionIdentity() { return {0, 0, 0, 1}; }

Single QuaternionLength(const TVector3D& Q) { return std::sqrt(Q.X * Q.X + Q.Y * Q.Y + Q.Z * Q.Z + Q.W * Q.W); }

TVector3D QuaternionNormalize(const TVector3D& Q) {
  Single len = QuaternionLength(Q);
  // Written as a negated comparison so that a NaN length also gives the identity.
  if (!(len > 1e-30f)) return QuaternionIdentity();
  Single inv = 1 / len;
  return {Q.X * inv, Q.Y * inv, Q.Z * inv, Q.W * inv};
}

TVector3D QuaternionFromMatrix(const TMatrix3D& M) {
  Single trace = M.m11 + M.m22 + M.m33;
  TVector3D q;
  // The branches pick a large diagonal term so that the square root, and with it the divisor,
  // stays away from 0. For diag(1, -1, -1) the trace is -1, the X branch gets s = 4 and the result
  // is (1, 0, 0, 0).
  if (trace > 1e-40f) {
    Single s = 0.5f / std::sqrt(trace + 1);
    q = {(M.m32 - M.m23) * s, (M.m13 - M.m31) * s, (M.m21 - M.m12) * s, 0.25f / s};
  } else if (M.m11 > M.m22 && M.m11 > M.m33) {
    Single s = 2 * std::sqrt(1 + M.m11 - M.m22 - M.m33);
    q = {0.25f * s, (M.m12 + M.m21) / s, (M.m13 + M.m31) / s, (M.m32 - M.m23) / s};
  } else if (M.m22 > M.m33) {
    Single s = 2 * std::sqrt(1 + M.m22 - M.m11 - M.m33);
    q = {(M.m12 + M.m21) / s, 0.25f * s, (M.m23 + M.m32) / s, (M.m13 - M.m31) / s};
  } else {
    Single s = 2 * std::sqrt(1 + M.m33 - M.m11 - M.m22);
    q = {(M.m13 + M.m31) / s, (M.m23 + M.m32) / s, 0.25f * s, (M.m21 - M.m12) / s};
  }
  return QuaternionNormalize(q);
}

TQuaternionSlerp::TQuaternionSlerp(const TVector3D& AQ1, const TVector3D& AQ2) : Q1(AQ1), Q2(AQ2) {
  const Single c = Q1.X * Q2.X + Q1.Y * Q2.Y + Q1.Z * Q2.Z + Q1.W * Q2.W;
  Sign = c < 0 ? -1.0f : 1.0f;
  // Rounding can lift the dot product of unit quaternions just above 1, outside the domain of
  // ArcCos. Using its absolute value keeps the angle within 0 to 90 degrees.
  Angle = ArcCos(Min(std::fabs(c), 1.0f));
  Sine = static_cast<Single>(std::sin(Angle));
}

TVector3D TQuaternionSlerp::At(Single AT) const {
  Single w1, w2;
  // Near-equal rotations have a sine close to 0, so linear weights replace the division.
  if (Sine > 0.001f) {
    w1 = static_cast<Single>(Sign * std::sin((1 - AT) * Angle) / Sine);
    w2 = static_cast<Single>(std::sin(AT * Angle) / Sine);
  } else {
    w1 = Sign * (1 - AT);
    w2 = AT;
  }
  return Q1 * w1 + Q2 * w2;
}

TVector3D QuaternionSlerp(Single AT, const TVector3D& Q1, const TVector3D& Q2) {
  return TQuaternionSlerp(Q1, Q2).At(AT);
}

TQuaternion3D QuaternionLookAt(const TPoint3D& ASource, const TPoint3D& ADirection) {
  return TQuaternion3D::Create(TMatrix3D::CreateLookAtDirRH(ASource, ADirection, {1, 1, 1}));
}

TQuaternion3D MatrixToQuaternion(const TMatrix& M) { return TQuaternion3D::Create(MatrixToMatrix3D(M)); }

TMatrix EulerAnglesToMatrix(const TPoint3D& AAngles, Integer AOrder) {
  CheckOrder(AOrder);
  Single x = DegToRad(WrapValue(AAngles.X, 0, 360));
  Single y = DegToRad(WrapValue(AAngles.Y, 0, 360));
  Single z = DegToRad(WrapValue(AAngles.Z, 0, 360));
  // Yaw, pitch and roll by order.
  static constexpr int Slots[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  const Single v[3] = {x, y, z};
  // Order 2 selects {2, 0, 1}: yaw takes Z, pitch X and roll Y.
  const int* s = Slots[AOrder];
  return UpperBlock(TMatrix3D::CreateRotationYawPitchRoll(v[s[0]], v[s[1]], v[s[2]]));
}

TQuaternion3D EulerAnglesToQuaternion(const TPoint3D& AAngles, Integer AOrder) {
  return MatrixToQuaternion(EulerAnglesToMatrix(AAngles, AOrder));
}

TPoint3D MatrixToEulerAngles(const TMatrix& M, Integer AOrder) {
  CheckOrder(AOrder);
  const Double m11 = M.m11, m12 = M.m12, m13 = M.m13, m21 = M.m21, m23 = M.m23, m31 = M.m31, m33 = M.m33;
  Double r[3];
  // At m13 = -1 or 1 the cosine below would be 0, so the third angle is fixed at 0 and the second
  // carries the whole remaining turn. The entries come from Single, whose steps near 1 are far
  // wider than 1e-40, so this is in effect an equality test.
  if (std::fabs(-1 - m13) < 1e-40) {
    r[0] = Pi / 2, r[1] = ArcTan2(m21, m31), r[2] = 0;
  } else if (std::fabs(1 - m13) < 1e-40) {
    r[0] = -Pi / 2, r[1] = ArcTan2(-m21, -m31), r[2] = 0;
  } else {
    Double t[2], u[2], v[2], len[2];
    t[0] = -ArcSin(m13);
    // Two angles share the same sine; both are worked out. Dividing by c, negative for the second
    // one, gives ArcTan2 the right quadrant.
    t[1] = Pi - t[0];
    for (int k = 0; k < 2; ++k) {
      Double c = std::cos(t[k]);
      u[k] = ArcTan2(m23 / c, m33 / c);
      v[k] = ArcTan2(m12 / c, m11 / c);
      len[k] = t[k] * t[k] + u[k] * u[k] + v[k] * v[k];
    }
    // Takes the solution with the smaller sum of squared angles; a tie goes to the second.
    int k = len[1] > len[0] ? 0 : 1;
    r[0] = t[k], r[1] = u[k], r[2] = v[k];
  }
  // Output component by order: indices into r.
  static constexpr int Slots[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  const int* s = Slots[AOrder];
  // The second solution's first angle can reach 270 degrees, which NormalizeAngle turns into -90.
  auto deg = [&](int i) { return NormalizeAngle(static_cast<Single>(RadToDeg(r[i]))); };
  return {deg(s[0]), deg(s[1]), deg(s[2])};
}

TPoint3D QuaternionToEulerAngles(const TQuaternion3D& Q, Integer AOrder) {
  CheckOrder(AOrder);
  return MatrixToEulerAngles(UpperBlock(Q.ToMatrix3D()), AOrder);
}

}  // namespace Korvane
