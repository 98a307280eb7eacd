// Scalar helpers and matrix decomposition: near-zero tests, clamps,
// interpolation, angle wrapping, the next power of a base, and translation,
// scale, rotation and camera vectors of 4x4 matrices. Pure functions.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/rtl/Math.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

// The default epsilon of the near-zero tests.
inline constexpr Single NearZeroEpsilon = 1e-7f;

// abs(AValue) < 1e-7.
bool IsNearZero(Single AValue);
// AEpsilon = 0 means AValue = 0 exactly; otherwise abs(AValue) < AEpsilon.
bool IsNearZero(Single AValue, Single AEpsilon);
// IsNearZero with AEpsilon for X, Y and Z.
bool IsPoint3DNearZero(const TPoint3D& P, Single AEpsilon);
// IsNearZero (default epsilon) for X, Y, Z, and for W when AWithW.
bool IsVector3DNearZero(const TVector3D& V, bool AWithW);
// All sixteen entries within 1e-4 of zero, inclusive (SameValue with 0).
bool IsMatrix3DZero(const TMatrix3D& M);

// Below AMin gives AMin, otherwise above AMax gives AMax, otherwise AValue.
// The minimum is tested first: with AMin > AMax every value below AMin gives
// AMin and every other value AMax.
Integer ClampInt(Integer AValue, Integer AMin, Integer AMax);
Single ClampSingle(Single AValue, Single AMin, Single AMax);
// Min(Max(AValue, AMin), AMax): AMax whenever AMin > AMax.
Integer ClampValue(Integer AValue, Integer AMin, Integer AMax);
Single ClampValue(Single AValue, Single AMin, Single AMax);

// AFrom + AT * (ATo - AFrom).
inline Single Lerp(Single AT, Single AFrom, Single ATo) { return AFrom + AT * (ATo - AFrom); }
TPoint3D LerpPoint3D(Single AT, const TPoint3D& AFrom, const TPoint3D& ATo);
inline Single Point3DLengthSquared(const TPoint3D& P) { return P.X * P.X + P.Y * P.Y + P.Z * P.Z; }
inline Single Vector3DLengthSquared(const TVector3D& V) { return V.X * V.X + V.Y * V.Y + V.Z * V.Z; }

// AValue brought into [ALow, AHigh) by whole periods of AHigh - ALow.
Single WrapValue(Single AValue, Single ALow, Single AHigh);
// The angle (degrees) in [-180, 180].
Single NormalizeAngle(Single AAngle);
// The smallest power of ABase not below AValue.
Integer NextPowerOf(Integer AValue, Integer ABase);

// The 4x4 identity whose upper-left block is M.
TMatrix3D MatrixToMatrix3D(const TMatrix& M);
// (m41, m42, m43).
TPoint3D GetMatrixTranslation(const TMatrix3D& M);
// Lengths of rows 1, 2 and 3, each over all four entries; X negative when
// the 3x3 block mirrors (negative determinant).
TPoint3D GetMatrixScale(const TMatrix3D& M);
// The quaternion of M with its scale divided out.
TQuaternion3D GetMatrixRotation(const TMatrix3D& M);
// -(m13, m23, m33), not normalised.
TPoint3D GetViewDirection(const TMatrix3D& AView);
// Camera position and unit axes of a view matrix; up is derived with the
// hint (0, -1, 0), so the framework's up is the negative Y axis.
void GetCameraVectors(const TMatrix3D& AView, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                      TPoint3D& ARight);
// Unit right and up vectors for a viewing direction and an up hint, with
// fixed fallback axes (1, 0, 0) and (0, 0, -1) for degenerate products.
void GetRightAndUpVectors(const TPoint3D& ADirection, const TPoint3D& AHint, TPoint3D& ARight, TPoint3D& AUp);

}  // namespace Korvane
