/*
 * Builds, inverts and converts 3x3 matrices stored as three row vectors. The factories fill a
 * local matrix through the setters, and the inverse uses them in turn to return its result.
 * Vectors are combined with the rows as weights, so a row is the image of a coordinate axis, and
 * the rotation setter lays out its signs to match.
 */
#include "lib/utils/Korvane.Utils.Matrices.h"

#include <cmath>

#include "platform/rtl/Exceptions.h"

namespace Korvane {

TMat3 TMat3::Create(Integer) { return TMat3(); }

TMat3 TMat3::Create(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i) {
  TMat3 r;
  r._Set(a, b, c, d, e, f, g, h, i);
  return r;
}

TMat3 TMat3::Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) {
  TMat3 r;
  r.SetRows(_x, _y, _z);
  return r;
}

void TMat3::_Set(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i) {
  ex = {a, b, c};
  ey = {d, e, f};
  ez = {g, h, i};
}

// A quarter turn about Z has s = 1, c = 0, t = 1, so ex becomes (0, 1, 0) and ey (-1, 0, 0): the X
// axis turns to Y.
void TMat3::_Set(const TPoint3D& axis, Single angle) {
  Single s = std::sin(angle), c = std::cos(angle), t = 1 - c;
  Single x = axis.X, y = axis.Y, z = axis.Z;
  ex = {x * x * t + c, x * y * t + z * s, z * x * t - y * s};
  ey = {x * y * t - z * s, y * y * t + c, y * z * t + x * s};
  ez = {z * x * t + y * s, y * z * t - x * s, z * z * t + c};
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) {
  ex = x;
  ey = y;
  ez = z;
}

TPoint3D& TMat3::GetRow(Integer AIndex) {
  // Reuses the const lookup so that the index check exists once; the cast is allowed because this
  // object is not const.
  return const_cast<TPoint3D&>(static_cast<const TMat3*>(this)->GetRow(AIndex));
}

const TPoint3D& TMat3::GetRow(Integer AIndex) const {
  Assert(AIndex >= 0 && AIndex <= 2, "TMat3 row index out of range");
  return AIndex == 0 ? ex : AIndex == 1 ? ey : ez;
}

TMat3 TMat3::Inverse() const {
  TPoint3D r0 = ey.CrossProduct(ez), r1 = ez.CrossProduct(ex), r2 = ex.CrossProduct(ey);
  Single det = ez.DotProduct(r2);
  Single k = 1 / det;
  // Testing k as well catches a determinant so small that its reciprocal overflows, and a NaN
  // determinant.
  if (det == 0 || !std::isfinite(k)) return Create(1, 0, 0, 0, 1, 0, 0, 0, 1);
  // The cross products are the columns of the inverse, so its rows gather their X, Y and Z parts.
  return Create(TPoint3D{r0.X, r1.X, r2.X} * k, TPoint3D{r0.Y, r1.Y, r2.Y} * k, TPoint3D{r0.Z, r1.Z, r2.Z} * k);
}

TMatrix TMat3::ToMatrix() const { return TMatrix::Create(ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z); }

TMatrix3D TMat3::ToMatrix3D() const {
  TMatrix3D r = TMatrix3D::Identity();
  r.m11 = ex.X, r.m12 = ex.Y, r.m13 = ex.Z;
  r.m21 = ey.X, r.m22 = ey.Y, r.m23 = ey.Z;
  r.m31 = ez.X, r.m32 = ez.Y, r.m33 = ez.Z;
  return r;
}

}  // namespace Korvane
