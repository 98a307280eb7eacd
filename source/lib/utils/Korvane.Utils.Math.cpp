/*
 * Turns scalars, points and 4x4 matrices into tested, clamped, wrapped or decomposed values, with
 * results depending on the arguments alone. The matrix part treats rows as axes: scale is read
 * from row lengths, and rotation is what remains once that scale is divided out. Camera axes come
 * from a view matrix in two steps, direction first, then right and up by cross products with a
 * hint. The epsilon tests near the top also decide when those cross products have collapsed and a
 * fallback axis is needed.
 */
#include "lib/utils/Korvane.Utils.Math.h"

#include <cmath>

#include "lib/utils/Korvane.Utils.Vectors.h"

namespace Korvane {

bool IsNearZero(Single AValue) { return std::fabs(AValue) < NearZeroEpsilon; }

bool IsNearZero(Single AValue, Single AEpsilon) {
  // A zero epsilon needs its own branch: no absolute value is below 0, so the general test would
  // reject even an exact 0.
  if (AEpsilon == 0) return AValue == 0;
  return std::fabs(AValue) < AEpsilon;
}

bool IsPoint3DNearZero(const TPoint3D& P, Single AEpsilon) {
  return IsNearZero(P.X, AEpsilon) && IsNearZero(P.Y, AEpsilon) && IsNearZero(P.Z, AEpsilon);
}

bool IsVector3DNearZero(const TVector3D& V, bool AWithW) {
  if (!(IsNearZero(V.X) && IsNearZero(V.Y) && IsNearZero(V.Z))) return false;
  return !AWithW || IsNearZero(V.W);
}

bool IsMatrix3DZero(const TMatrix3D& M) {
  for (const auto& row : M.M)
    for (Single v : row)
      if (!SameValue(v, 0.0f)) return false;
  return true;
}

Integer ClampInt(Integer AValue, Integer AMin, Integer AMax) {
  if (AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

Single ClampSingle(Single AValue, Single AMin, Single AMax) {
  // NaN fails both comparisons and is returned unchanged.
  if (AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

Integer ClampValue(Integer AValue, Integer AMin, Integer AMax) { return Min(Max(AValue, AMin), AMax); }

Single ClampValue(Single AValue, Single AMin, Single AMax) { return Min(Max(AValue, AMin), AMax); }

TPoint3D LerpPoint3D(Single AT, const TPoint3D& AFrom, const TPoint3D& ATo) {
  return {Lerp(AT, AFrom.X, ATo.X), Lerp(AT, AFrom.Y, ATo.Y), Lerp(AT, AFrom.Z, ATo.Z)};
}

Single WrapValue(Single AValue, Single ALow, Single AHigh) {
  Single d = AValue - ALow;
  Single p = AHigh - ALow;
  // Floor of the quotient as a float: the same as the integer floor for
  // every quotient an Integer holds, and NaN stays NaN.
  Single q = std::floor(d / p);
  // Wrapping -30 into [0, 360): d = -30, p = 360, q = floor(-0.083) = -1, giving -30 + 360 = 330.
  // ALow and AHigh must differ, since p is the divisor.
  return d - q * p + ALow;
}

Single NormalizeAngle(Single AAngle) {
  constexpr Single OneOver360 = 0.0027777778f;
  Single r = AAngle - Int(AAngle * OneOver360) * 360;
  // 630 loses one whole turn to become 270, then this step makes it -90. Exactly 180 and -180 both
  // stay as they are.
  if (r > 180)
    r -= 360;
  else if (r < -180)
    r += 360;
  return r;
}

Integer NextPowerOf(Integer AValue, Integer ABase) {
  auto base = static_cast<Single>(ABase);
  // For AValue 100 and ABase 2 the exponent is about 6.64, rounded up to 7, giving 128. The
  // logarithm needs AValue above 0 and ABase above 1.
  auto exponent = static_cast<Single>(LogN(base, static_cast<Single>(AValue)));
  return Ceil(Power(base, Ceil(exponent)));
}

TMatrix3D MatrixToMatrix3D(const TMatrix& M) {
  TMatrix3D r = TMatrix3D::Identity();
  r.m11 = M.m11, r.m12 = M.m12, r.m13 = M.m13;
  r.m21 = M.m21, r.m22 = M.m22, r.m23 = M.m23;
  r.m31 = M.m31, r.m32 = M.m32, r.m33 = M.m33;
  return r;
}

TPoint3D GetMatrixTranslation(const TMatrix3D& M) { return {M.m41, M.m42, M.m43}; }

TPoint3D GetMatrixScale(const TMatrix3D& M) {
  auto len = [](const Single* R) { return std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2] + R[3] * R[3]); };
  const TPoint3D lengths{len(M.M[0]), len(M.M[1]), len(M.M[2])};
  // A mirroring matrix (negative determinant of its 3x3 block) keeps its
  // mirror in the scale, on X, so that what is left is a rotation.
  const Double det =
      static_cast<Double>(M.m11) * (static_cast<Double>(M.m22) * M.m33 - static_cast<Double>(M.m23) * M.m32) -
      static_cast<Double>(M.m12) * (static_cast<Double>(M.m21) * M.m33 - static_cast<Double>(M.m23) * M.m31) +
      static_cast<Double>(M.m13) * (static_cast<Double>(M.m21) * M.m32 - static_cast<Double>(M.m22) * M.m31);
  // Example: diag(2, 3, -4) has determinant -24, so the scale is (-2, 3, 4) and dividing it out
  // leaves diag(-1, 1, -1), a half turn about Y.
  return det < 0 ? TPoint3D{-lengths.X, lengths.Y, lengths.Z} : lengths;
}

TQuaternion3D GetMatrixRotation(const TMatrix3D& M) {
  // The inverse scale stands on the left because scale is measured along rows: row 1 is divided by
  // X, row 2 by Y, row 3 by Z. No row may have length 0, or there is no inverse.
  TMatrix3D unscale = TMatrix3D::CreateScaling(GetMatrixScale(M)).Inverse();
  return TQuaternion3D::Create(unscale * M);
}

TPoint3D GetViewDirection(const TMatrix3D& AView) { return {-AView.m13, -AView.m23, -AView.m33}; }

void GetCameraVectors(const TMatrix3D& AView, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                      TPoint3D& ARight) {
  APosition = AView.EyePosition();
  ADirection = -Point3DNormalize({AView.m13, AView.m23, AView.m33});
  // Right comes before up in this call, the reverse of the parameter list above. Both are
  // TPoint3D, so the compiler would not notice a swap.
  GetRightAndUpVectors(ADirection, {0, -1, 0}, ARight, AUp);
}

void GetRightAndUpVectors(const TPoint3D& ADirection, const TPoint3D& AHint, TPoint3D& ARight, TPoint3D& AUp) {
  TPoint3D n = Point3DNormalize(ADirection);
  ARight = Point3DNormalize(Point3DCross(n, AHint));
  // A direction parallel to the hint gives a zero product, which normalising leaves at zero. For
  // direction (0, 1, 0) and hint (0, -1, 0) the fallback gives right (0, 0, -1) and then up (1, 0,
  // 0).
  if (IsPoint3DNearZero(ARight, 1e-7f)) ARight = Point3DNormalize(Point3DCross(n, {1, 0, 0}));
  AUp = Point3DNormalize(Point3DCross(ARight, n));
  if (IsPoint3DNearZero(AUp, 1e-7f)) AUp = Point3DNormalize(Point3DCross(ARight, {0, 0, -1}));
}

}  // namespace Korvane
