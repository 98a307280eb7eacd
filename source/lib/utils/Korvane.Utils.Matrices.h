// TMat3: 3x3 matrix of orientations, three rows ex, ey, ez (the axes of an
// oriented box). No invariant: nothing forces it to be orthonormal.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

struct TMat3 {
  TPoint3D ex, ey, ez;

  TMat3() = default;
  // Copy of the platform matrix's rows (implicit conversion).
  TMat3(const TMatrix& AMatrix)
      : ex{AMatrix.m11, AMatrix.m12, AMatrix.m13},
        ey{AMatrix.m21, AMatrix.m22, AMatrix.m23},
        ez{AMatrix.m31, AMatrix.m32, AMatrix.m33} {}

  // The zero matrix (the argument is not used).
  static TMat3 Create(Integer ADummy);
  static TMat3 Create(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i);
  static TMat3 Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z);
  static TMat3 Create(const TMatrix& AMatrix) { return TMat3(AMatrix); }

  void _Set(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i);
  // Rotation by angle radians about a unit axis (not normalised here).
  void _Set(const TPoint3D& axis, Single angle);
  void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);
  // Row 0, 1 or 2; any other index fails an assertion (EAssertionFailed).
  TPoint3D& GetRow(Integer AIndex);
  const TPoint3D& GetRow(Integer AIndex) const;
  TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
  TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
  TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

  // The inverse from the cross products of the rows divided by the
  // determinant; the identity for a singular matrix (determinant 0 or a
  // reciprocal that is not finite).
  TMat3 Inverse() const;
  TMatrix ToMatrix() const;
  // The 4x4 identity whose upper-left block is the matrix.
  TMatrix3D ToMatrix3D() const;
  operator TMatrix() const { return ToMatrix(); }

  // rhs.X * ex + rhs.Y * ey + rhs.Z * ez, for either operand order.
  friend TPoint3D operator*(const TMat3& M, const TPoint3D& rhs) { return M.ex * rhs.X + M.ey * rhs.Y + M.ez * rhs.Z; }
  friend TPoint3D operator*(const TPoint3D& rhs, const TMat3& M) { return M * rhs; }
  // Rows (this * rhs.ex, this * rhs.ey, this * rhs.ez).
  friend TMat3 operator*(const TMat3& M, const TMat3& rhs) { return Create(M * rhs.ex, M * rhs.ey, M * rhs.ez); }
  friend TMat3 operator*(const TMat3& M, Single f) { return Create(M.ex * f, M.ey * f, M.ez * f); }
  friend TMat3 operator+(const TMat3& M, const TMat3& rhs) { return Create(M.ex + rhs.ex, M.ey + rhs.ey, M.ez + rhs.ez); }
  friend TMat3 operator-(const TMat3& M, const TMat3& rhs) { return Create(M.ex - rhs.ex, M.ey - rhs.ey, M.ez - rhs.ez); }
};

}  // namespace Korvane
