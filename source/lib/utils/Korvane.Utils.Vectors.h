// Small functions on points (3D vectors).
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/rtl/Math.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

inline Single Point3DDot(const TPoint3D& A, const TPoint3D& B) { return A.DotProduct(B); }
// A x B.
inline TPoint3D Point3DCross(const TPoint3D& A, const TPoint3D& B) { return A.CrossProduct(B); }
inline Single Point3DLength(const TPoint3D& P) { return P.Length(); }
// X*X + Y*Y + Z*Z.
inline Single Point3DLengthSq(const TPoint3D& P) { return P.X * P.X + P.Y * P.Y + P.Z * P.Z; }
// The unit vector; a zero vector stays zero.
inline TPoint3D Point3DNormalize(const TPoint3D& P) { return P.Normalize(); }
// Normalize(B - A).
inline TPoint3D Point3DDirection(const TPoint3D& A, const TPoint3D& B) { return (B - A).Normalize(); }
inline TPoint3D Point3DAbs(const TPoint3D& P) { return {std::fabs(P.X), std::fabs(P.Y), std::fabs(P.Z)}; }
// Component-wise minimum and maximum (Min and Max of the platform).
inline TPoint3D Point3DMin(const TPoint3D& A, const TPoint3D& B) {
  return {Platform::Min(A.X, B.X), Platform::Min(A.Y, B.Y), Platform::Min(A.Z, B.Z)};
}
inline TPoint3D Point3DMax(const TPoint3D& A, const TPoint3D& B) {
  return {Platform::Max(A.X, B.X), Platform::Max(A.Y, B.Y), Platform::Max(A.Z, B.Z)};
}

}  // namespace Korvane
