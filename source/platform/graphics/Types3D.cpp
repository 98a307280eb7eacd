/*
 * Fits and places rectangles and boxes, builds, multiplies and inverts matrices, and converts
 * rotations between matrix and quaternion form. Each function works on its arguments alone and
 * keeps no state between calls; results come back by value, apart from the ratio and destination
 * references that the fitting and box intersection code fills. The view builders differ in how
 * they choose the z axis and the up vector, then share one helper that turns the axes into a
 * matrix, which EyePosition can later undo. Degenerate input such as a zero axis, a singular
 * matrix or an area without size mostly ends in an early return with a neutral value instead of a
 * division by zero.
 */
#include "platform/graphics/Types3D.h"

#include <cmath>
#include <algorithm>

namespace Korvane::Platform {

// ---------------------------------------------------------------------------
// TRectF

TRectF TRectF::FitInto(const TRectF& ADesignatedArea, Single& ARatio) const {
  Single aw = ADesignatedArea.Width(), ah = ADesignatedArea.Height();
  // The negated comparisons also send NaN sizes down this path, which a plain aw <= 0 would let
  // through to the divisions.
  if (!(aw > 0) || !(ah > 0)) {
    ARatio = 1;
    return *this;
  }
  Single rw = Width() / aw, rh = Height() / ah;
  // The larger ratio belongs to the tighter side, so dividing by it makes both sides fit. A 200 x
  // 100 rectangle in a 100 x 100 area has ratios 2 and 1; dividing by 2 gives 100 x 50, centred
  // with 25 free above and below.
  ARatio = rw > rh ? rw : rh;
  // One positive side is enough to go on: 10 x 0 in a 5 x 5 area has ratio 2 and becomes 5 x 0.
  // Without a positive ratio the division below would have no usable divisor.
  if (!(ARatio > 0)) {
    ARatio = 0;
    return *this;
  }
  Single w = Width() / ARatio, h = Height() / ARatio;
  TPointF c = ADesignatedArea.CenterPoint();
  return {c.X - w / 2, c.Y - h / 2, c.X - w / 2 + w, c.Y - h / 2 + h};
}

TRectF TRectF::PlaceInto(const TRectF& ADesignatedArea, THorzRectAlign AHorzAlign,
                         TVertRectAlign AVertAlign) const {
  TRectF r = *this;
  // Only the size of r matters from here on, since the alignments set the position anew. A
  // rectangle that fits is never enlarged.
  if (Width() > ADesignatedArea.Width() || Height() > ADesignatedArea.Height()) r = FitInto(ADesignatedArea);
  Single w = r.Width(), h = r.Height();
  Single x, y;
  switch (AHorzAlign) {
    case THorzRectAlign::Left: x = ADesignatedArea.Left; break;
    case THorzRectAlign::Right: x = ADesignatedArea.Right - w; break;
    default: x = ADesignatedArea.Left + (ADesignatedArea.Width() - w) / 2; break;
  }
  switch (AVertAlign) {
    case TVertRectAlign::Top: y = ADesignatedArea.Top; break;
    case TVertRectAlign::Bottom: y = ADesignatedArea.Bottom - h; break;
    default: y = ADesignatedArea.Top + (ADesignatedArea.Height() - h) / 2; break;
  }
  return {x, y, x + w, y + h};
}

// ---------------------------------------------------------------------------
// TMatrix

TMatrix TMatrix::CreateRotation(Single AAngle) {
  // With row vectors the first row is the image of the X axis, so a quarter turn takes (1, 0) to
  // (0, 1).
  Single s = std::sin(AAngle), c = std::cos(AAngle);
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

TMatrix operator*(const TMatrix& A, const TMatrix& B) {
  TMatrix r;
  r.m11 = A.m11 * B.m11 + A.m12 * B.m21 + A.m13 * B.m31;
  r.m12 = A.m11 * B.m12 + A.m12 * B.m22 + A.m13 * B.m32;
  r.m13 = A.m11 * B.m13 + A.m12 * B.m23 + A.m13 * B.m33;
  r.m21 = A.m21 * B.m11 + A.m22 * B.m21 + A.m23 * B.m31;
  r.m22 = A.m21 * B.m12 + A.m22 * B.m22 + A.m23 * B.m32;
  r.m23 = A.m21 * B.m13 + A.m22 * B.m23 + A.m23 * B.m33;
  r.m31 = A.m31 * B.m11 + A.m32 * B.m21 + A.m33 * B.m31;
  r.m32 = A.m31 * B.m12 + A.m32 * B.m22 + A.m33 * B.m32;
  r.m33 = A.m31 * B.m13 + A.m32 * B.m23 + A.m33 * B.m33;
  return r;
}

// ---------------------------------------------------------------------------
// TMatrix3D

TMatrix3D TMatrix3D::Create(Single A11, Single A12, Single A13, Single A14, Single A21, Single A22, Single A23,
                            Single A24, Single A31, Single A32, Single A33, Single A34, Single A41, Single A42,
                            Single A43, Single A44) {
  TMatrix3D r;
  const Single v[16] = {A11, A12, A13, A14, A21, A22, A23, A24, A31, A32, A33, A34, A41, A42, A43, A44};
  // Index 6, for example, is A23 and lands in M[1][2], which is m23.
  for (int i = 0; i < 16; ++i) r.M[i / 4][i % 4] = v[i];
  return r;
}

TMatrix3D TMatrix3D::Create(std::span<const Single> AValues) {
  TMatrix3D r = Identity();
  size_t n = std::min<size_t>(AValues.size(), 16);
  // Row and column are swapped compared with the overload above: value 3 goes to M[3][0], which is
  // m41, so a translation written in the last column of a column-vector matrix ends up in the
  // translation row. Values after the sixteenth are ignored.
  for (size_t i = 0; i < n; ++i) r.M[i % 4][i / 4] = AValues[i];
  return r;
}

TMatrix3D TMatrix3D::Identity() {
  TMatrix3D r;
  // The default initialiser of M has already zeroed all entries, so only the diagonal is written.
  // The other builders that start from a plain TMatrix3D rely on this too.
  r.M[0][0] = r.M[1][1] = r.M[2][2] = r.M[3][3] = 1;
  return r;
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& AScale) {
  TMatrix3D r;
  r.M[0][0] = AScale.X;
  r.M[1][1] = AScale.Y;
  r.M[2][2] = AScale.Z;
  r.M[3][3] = 1;
  return r;
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& ATranslation) {
  TMatrix3D r = Identity();
  r.M[3][0] = ATranslation.X;
  r.M[3][1] = ATranslation.Y;
  r.M[3][2] = ATranslation.Z;
  return r;
}

TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& AAxis, Single AAngle) {
  TPoint3D a = AAxis.Normalize();
  // Normalize leaves a zero axis at zero. The formulas below would then put cos(AAngle) on the
  // diagonal, which scales instead of rotating.
  if (a.X == 0 && a.Y == 0 && a.Z == 0) return Identity();
  Single s = std::sin(AAngle), c = std::cos(AAngle), t = 1 - c;
  TMatrix3D r = Identity();
  // The axis-angle rotation formula laid out for row vectors. A quarter turn about Z has c = 0, s
  // = 1 and t = 1, so m12 = 1 and m21 = -1, and (1, 0, 0) moves to (0, 1, 0).
  r.M[0][0] = a.X * a.X * t + c;
  r.M[0][1] = a.X * a.Y * t + a.Z * s;
  r.M[0][2] = a.X * a.Z * t - a.Y * s;
  r.M[1][0] = a.X * a.Y * t - a.Z * s;
  r.M[1][1] = a.Y * a.Y * t + c;
  r.M[1][2] = a.Y * a.Z * t + a.X * s;
  r.M[2][0] = a.X * a.Z * t + a.Y * s;
  r.M[2][1] = a.Y * a.Z * t - a.X * s;
  r.M[2][2] = a.Z * a.Z * t + c;
  return r;
}

TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(Single AYaw, Single APitch, Single ARoll) {
  Single sY = std::sin(AYaw), cY = std::cos(AYaw);
  Single sP = std::sin(APitch), cP = std::cos(APitch);
  Single sR = std::sin(ARoll), cR = std::cos(ARoll);
  TMatrix3D r = Identity();
  // These entries are the product roll * pitch * yaw, so a point is first rolled about Y, then
  // pitched about X, then yawed about Z. Roll and pitch turn the same way as CreateRotation about
  // those axes; yaw turns the opposite way, as m12 = -sin(AYaw) shows when the other angles are 0.
  r.m11 = cR * cY + sP * sR * sY;
  r.m12 = cY * sP * sR - cR * sY;
  r.m13 = -cP * sR;
  r.m21 = cP * sY;
  r.m22 = cP * cY;
  r.m23 = sP;
  r.m31 = cY * sR - cR * sP * sY;
  r.m32 = -cR * cY * sP - sR * sY;
  r.m33 = cP * cR;
  return r;
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(Single AFOV, Single AAspect, Single ANearZ, Single AFarZ,
                                            bool AHorizontalFOV) {
  Single xScale, yScale;
  // AAspect is width divided by height. With a 90 degree angle and aspect 2, the vertical reading
  // gives scales 0.5 and 1, the horizontal one 1 and 2.
  if (AHorizontalFOV) {
    xScale = 1 / std::tan(AFOV / 2);
    yScale = xScale * AAspect;
  } else {
    yScale = 1 / std::tan(AFOV / 2);
    xScale = yScale / AAspect;
  }
  TMatrix3D r;
  r.m11 = xScale;
  r.m22 = yScale;
  // Together with m34 = -1, which makes w = -z, this maps the depth range after the division by w.
  // For near 1 and far 3, m33 = -2 and m43 = -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3
  // = 1. Near and far must differ, or the divisor is 0.
  r.m33 = (AFarZ + ANearZ) / (ANearZ - AFarZ);
  r.m34 = -1;
  r.m43 = 2 * AFarZ * ANearZ / (ANearZ - AFarZ);
  return r;
}

TMatrix3D TMatrix3D::CreateOrthoRH(Single AWidth, Single AHeight, Single AZNear, Single AZFar) {
  TMatrix3D r = Identity();
  r.m11 = 2 / AWidth;
  r.m22 = 2 / AHeight;
  // Depth stays linear because w remains 1. For near 1 and far 3, m33 = -1 and m43 = -2, so z = -1
  // maps to -1 and z = -3 to 1. Width and height must not be 0, and near and far must differ.
  r.m33 = 2 / (AZNear - AZFar);
  r.m43 = (AZFar + AZNear) / (AZNear - AZFar);
  return r;
}

namespace {
// Z must already be a unit vector. ACeiling needs neither unit length nor a right angle to Z, but
// must not be parallel to it: the cross product would be zero, Normalize would keep it zero, and
// the matrix would lose its x and y axes.
TMatrix3D ViewFromAxes(const TPoint3D& ASource, const TPoint3D& Z, const TPoint3D& ACeiling) {
  TPoint3D x = ACeiling.CrossProduct(Z).Normalize();
  // Z and x are perpendicular unit vectors, so y has length 1 without normalising.
  TPoint3D y = Z.CrossProduct(x);
  TMatrix3D r = TMatrix3D::Identity();
  r.m11 = x.X, r.m21 = x.Y, r.m31 = x.Z;
  r.m12 = y.X, r.m22 = y.Y, r.m32 = y.Z;
  r.m13 = Z.X, r.m23 = Z.Y, r.m33 = Z.Z;
  // The negative dot products move ASource to the origin of the view. An eye at (0, 0, 5) with Z =
  // (0, 0, 1) gets m43 = -5.
  r.m41 = -x.DotProduct(ASource);
  r.m42 = -y.DotProduct(ASource);
  r.m43 = -Z.DotProduct(ASource);
  return r;
}
}  // namespace

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
  // The axis runs from the target back to the eye, because the view looks along its own -z.
  return ViewFromAxes(ASource, (ASource - ATarget).Normalize(), ACeiling);
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection,
                                       const TPoint3D& ACeiling) {
  // ADirection becomes the +z axis, so the view looks against it. Passing ASource - ATarget gives
  // the same matrix as CreateLookAtRH.
  return ViewFromAxes(ASource, ADirection.Normalize(), ACeiling);
}

TMatrix3D TMatrix3D::CreateLookAtDirSafeRH(const TPoint3D& ASource, const TPoint3D& ADirection,
                                           const TPoint3D& ACeiling) {
  TPoint3D z = ADirection.Normalize();
  // After Normalize the length is about 1, or else 0 or NaN, so 0.5 separates the usable
  // directions from the rest. The negated test catches NaN as well.
  if (!(z.Length() > 0.5f)) z = TPoint3D{0, 0, 1};
  TPoint3D up = ACeiling.Normalize();
  // A dot product above 0.99 means that up lies within about 8 degrees of the z axis or its
  // opposite, where the cross product in ViewFromAxes gets too short to give a steady x axis.
  if (!(up.Length() > 0.5f) || std::fabs(z.DotProduct(up)) > 0.99f) {
    const Single ax = std::fabs(z.X), ay = std::fabs(z.Y), az = std::fabs(z.Z);
    // Picks the coordinate axis on which z has its smallest component. For a unit vector that
    // component is at most about 0.577, so the new up stays well away from parallel. With z = (0,
    // 0, 1), X and Y tie at 0 and X is taken.
    if (ax <= ay && ax <= az)
      up = TPoint3D{1, 0, 0};
    else if (ay <= az)
      up = TPoint3D{0, 1, 0};
    else
      up = TPoint3D{0, 0, 1};
  }
  return ViewFromAxes(ASource, z, up);
}

TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B) {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.M[i][j] = A.M[i][0] * B.M[0][j] + A.M[i][1] * B.M[1][j] + A.M[i][2] * B.M[2][j] + A.M[i][3] * B.M[3][j];
  return r;
}

bool operator==(const TMatrix3D& A, const TMatrix3D& B) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!SameValue(A.M[i][j], B.M[i][j], VectorEpsilon)) return false;
  return true;
}

namespace {
// Cofactors of a 4x4 matrix in double precision: the 2x2 minors of the
// upper and lower row pairs.
struct TCofactors {
  // s holds the minors of rows 0 and 1, c those of rows 2 and 3. In both, indices 0 to 5 stand for
  // the column pairs 01, 02, 03, 12, 13 and 23; Determinant and Inverse depend on this order.
  double s[6], c[6];
  explicit TCofactors(const TMatrix3D& M) {
    auto a = [&](int i, int j) { return static_cast<double>(M.M[i][j]); };
    s[0] = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
    s[1] = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
    s[2] = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
    s[3] = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
    s[4] = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
    s[5] = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
    c[5] = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
    c[4] = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
    c[3] = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
    c[2] = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
    c[1] = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
    c[0] = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  }
  double Determinant() const {
    // Each upper minor is multiplied by the lower minor of the two remaining columns, hence
    // indices that add up to 5. Scaling by (2, 3, 4) leaves only s[0] * c[5] = 6 * 4 = 24.
    return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
  }
};
}  // namespace

Single TMatrix3D::Determinant() const { return static_cast<Single>(TCofactors(*this).Determinant()); }

TMatrix3D TMatrix3D::Inverse() const {
  TCofactors k(*this);
  // Uses the double value, not the Single from TMatrix3D::Determinant. Scaling by 1e-16 on three
  // axes has determinant 1e-48, which becomes 0 as a Single but can still be inverted here.
  double det = k.Determinant();
  if (det == 0 || !std::isfinite(det)) return Identity();
  double inv = 1 / det;
  const double* s = k.s;
  const double* c = k.c;
  auto a = [&](int i, int j) { return static_cast<double>(M[i][j]); };
  double r[4][4];
  // r receives the adjugate, with the cofactors already transposed; the division by the
  // determinant follows in the final loop. The first two columns combine upper-row entries with c,
  // the last two combine lower-row entries with s.
  r[0][0] = (a(1, 1) * c[5] - a(1, 2) * c[4] + a(1, 3) * c[3]);
  r[0][1] = (-a(0, 1) * c[5] + a(0, 2) * c[4] - a(0, 3) * c[3]);
  r[0][2] = (a(3, 1) * s[5] - a(3, 2) * s[4] + a(3, 3) * s[3]);
  r[0][3] = (-a(2, 1) * s[5] + a(2, 2) * s[4] - a(2, 3) * s[3]);
  r[1][0] = (-a(1, 0) * c[5] + a(1, 2) * c[2] - a(1, 3) * c[1]);
  r[1][1] = (a(0, 0) * c[5] - a(0, 2) * c[2] + a(0, 3) * c[1]);
  r[1][2] = (-a(3, 0) * s[5] + a(3, 2) * s[2] - a(3, 3) * s[1]);
  r[1][3] = (a(2, 0) * s[5] - a(2, 2) * s[2] + a(2, 3) * s[1]);
  r[2][0] = (a(1, 0) * c[4] - a(1, 1) * c[2] + a(1, 3) * c[0]);
  r[2][1] = (-a(0, 0) * c[4] + a(0, 1) * c[2] - a(0, 3) * c[0]);
  r[2][2] = (a(3, 0) * s[4] - a(3, 1) * s[2] + a(3, 3) * s[0]);
  r[2][3] = (-a(2, 0) * s[4] + a(2, 1) * s[2] - a(2, 3) * s[0]);
  r[3][0] = (-a(1, 0) * c[3] + a(1, 1) * c[1] - a(1, 2) * c[0]);
  r[3][1] = (a(0, 0) * c[3] - a(0, 1) * c[1] + a(0, 2) * c[0]);
  r[3][2] = (-a(3, 0) * s[3] + a(3, 1) * s[1] - a(3, 2) * s[0]);
  r[3][3] = (a(2, 0) * s[3] - a(2, 1) * s[1] + a(2, 2) * s[0]);
  TMatrix3D result;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) result.M[i][j] = static_cast<Single>(r[i][j] * inv);
  return result;
}

TMatrix3D TMatrix3D::Transpose() const {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.M[i][j] = M[j][i];
  return r;
}

TPoint3D TMatrix3D::EyePosition() const {
  // The translation row is -(E * R) for the eye E and the rotation R, so
  // E = -(translation * R^T).
  return {-(m11 * m41 + m12 * m42 + m13 * m43), -(m21 * m41 + m22 * m42 + m23 * m43),
          -(m31 * m41 + m32 * m42 + m33 * m43)};
}

// ---------------------------------------------------------------------------
// TQuaternion3D

TQuaternion3D TQuaternion3D::Create(const TPoint3D& AAxis, Single AAngle) {
  TPoint3D a = AAxis.Normalize();
  if (a.X == 0 && a.Y == 0 && a.Z == 0) return Identity();
  // Half the angle is used because ToMatrix3D multiplies the components in pairs. A quarter turn
  // about Z gives z = w = 0.7071, so m12 = 2zw = 1, as in CreateRotation.
  Single s = std::sin(AAngle / 2);
  return {a * s, std::cos(AAngle / 2)};
}

TQuaternion3D TQuaternion3D::Create(const TMatrix3D& M) {
  // Inverts ToMatrix3D: m23 - m32 = 4xw, m31 - m13 = 4yw, m12 - m21 = 4zw,
  // m12 + m21 = 4xy, m31 + m13 = 4xz, m23 + m32 = 4yz; the largest of
  // w, x, y, z is taken from the diagonal to divide by.
  Single trace = M.m11 + M.m22 + M.m33;
  TQuaternion3D q;
  // For a rotation matrix trace + 1 = 4ww, so a positive trace means w above 0.5 and a divisor
  // above 2. Otherwise the largest diagonal entry marks the largest of x, y and z, which is then
  // at least 0.5. A half turn about X has diagonal 1, -1, -1 and trace -1: the second branch gets
  // s = 4, x = 1 and w = 0, where dividing by 4w would fail.
  if (trace > 0) {
    Single s = std::sqrt(trace + 1) * 2;  // 4w
    q.RealPart = s / 4;
    q.ImagPart = {(M.m23 - M.m32) / s, (M.m31 - M.m13) / s, (M.m12 - M.m21) / s};
  } else if (M.m11 > M.m22 && M.m11 > M.m33) {
    Single s = std::sqrt(1 + M.m11 - M.m22 - M.m33) * 2;  // 4x
    q.RealPart = (M.m23 - M.m32) / s;
    q.ImagPart = {s / 4, (M.m12 + M.m21) / s, (M.m31 + M.m13) / s};
  } else if (M.m22 > M.m33) {
    Single s = std::sqrt(1 + M.m22 - M.m11 - M.m33) * 2;  // 4y
    q.RealPart = (M.m31 - M.m13) / s;
    q.ImagPart = {(M.m12 + M.m21) / s, s / 4, (M.m23 + M.m32) / s};
  } else {
    Single s = std::sqrt(1 + M.m33 - M.m11 - M.m22) * 2;  // 4z
    q.RealPart = (M.m12 - M.m21) / s;
    q.ImagPart = {(M.m31 + M.m13) / s, (M.m23 + M.m32) / s, s / 4};
  }
  // Takes out rounding errors and small departures of the matrix from a pure rotation.
  return q.Normalize();
}

Single TQuaternion3D::Length() const {
  return std::sqrt(ImagPart.X * ImagPart.X + ImagPart.Y * ImagPart.Y + ImagPart.Z * ImagPart.Z +
                   RealPart * RealPart);
}

TQuaternion3D TQuaternion3D::Normalize() const {
  Single len = Length();
  if (len == 0) return *this;
  return {ImagPart / len, RealPart / len};
}

TMatrix3D TQuaternion3D::ToMatrix3D() const {
  // The formulas below hold only for unit length. A zero quaternion stays zero here and so
  // produces the identity matrix.
  TQuaternion3D q = Normalize();
  Single x = q.ImagPart.X, y = q.ImagPart.Y, z = q.ImagPart.Z, w = q.RealPart;
  TMatrix3D r = TMatrix3D::Identity();
  r.m11 = 1 - 2 * (y * y + z * z);
  r.m12 = 2 * (x * y + z * w);
  r.m13 = 2 * (x * z - y * w);
  r.m21 = 2 * (x * y - z * w);
  r.m22 = 1 - 2 * (x * x + z * z);
  r.m23 = 2 * (y * z + x * w);
  r.m31 = 2 * (x * z + y * w);
  r.m32 = 2 * (y * z - x * w);
  r.m33 = 1 - 2 * (x * x + y * y);
  return r;
}

// ---------------------------------------------------------------------------
// TBoundingBox

TBoundingBox TBoundingBox::Create(const TPoint3D& AP1, const TPoint3D& AP2) {
  return TBoundingBox{AP1.X, AP1.Y, AP1.Z, AP2.X, AP2.Y, AP2.Z}.Normalize();
}

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> APoints) {
  if (APoints.empty()) return Empty();
  // Starts from the first point, not from the empty box, whose zero bounds would pull the origin
  // in: points at 2 and 3 would give 0 to 3 instead of 2 to 3.
  TBoundingBox r{APoints[0].X, APoints[0].Y, APoints[0].Z, APoints[0].X, APoints[0].Y, APoints[0].Z};
  for (const TPoint3D& p : APoints.subspan(1)) {
    r.Left = Min(r.Left, p.X), r.Right = Max(r.Right, p.X);
    r.Top = Min(r.Top, p.Y), r.Bottom = Max(r.Bottom, p.Y);
    r.Near = Min(r.Near, p.Z), r.Far = Max(r.Far, p.Z);
  }
  return r;
}

TBoundingBox TBoundingBox::Normalize() const {
  TBoundingBox r = *this;
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  if (r.Near > r.Far) std::swap(r.Near, r.Far);
  return r;
}

// Empty() is not neutral here. Its bounds count as the point 0, so joining it with a box from 2 to
// 3 gives 0 to 3.
TBoundingBox TBoundingBox::Union(const TBoundingBox& B) const {
  return {Min(Left, B.Left), Min(Top, B.Top), Min(Near, B.Near),
          Max(Right, B.Right), Max(Bottom, B.Bottom), Max(Far, B.Far)};
}

bool TBoundingBox::IntersectsWith(const TBoundingBox& B) const {
  // Strict comparisons make boxes from 0 to 1 and from 1 to 2 return false, while Intersect
  // returns true for them with a flat part at 1.
  return Left < B.Right && B.Left < Right && Top < B.Bottom && B.Top < Bottom && Near < B.Far && B.Near < Far;
}

bool TBoundingBox::Intersect(TBoundingBox& ADest, const TBoundingBox& A, const TBoundingBox& B) {
  // Computed in full before ADest is written, so ADest may be the same object as A or B.
  const TBoundingBox r{std::max(A.Left, B.Left),    std::max(A.Top, B.Top),       std::max(A.Near, B.Near),
                       std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom), std::min(A.Far, B.Far)};
  const auto isNaN = [](const TBoundingBox& X) {
    return std::isnan(X.Left) || std::isnan(X.Top) || std::isnan(X.Near) || std::isnan(X.Right) ||
           std::isnan(X.Bottom) || std::isnan(X.Far);
  };
  // The inputs need their own NaN test because std::max and std::min return their first argument
  // when the comparison fails, so a NaN in B would vanish from r.
  if (isNaN(A) || isNaN(B) || !(r.Left <= r.Right && r.Top <= r.Bottom && r.Near <= r.Far)) {
    ADest = Empty();
    return false;
  }
  ADest = r;
  return true;
}

TBoundingBox TBoundingBox::FitInto(const TBoundingBox& ADesignatedArea, Single& ARatio) const {
  Single aw = ADesignatedArea.Width(), ah = ADesignatedArea.Height(), ad = ADesignatedArea.Depth();
  if (!(aw > 0) || !(ah > 0) || !(ad > 0)) {
    ARatio = 1;
    return *this;
  }
  // The tightest of the three axes decides. A 4 x 2 x 2 box in a 2 x 2 x 2 area has ratio 2 and
  // becomes 2 x 1 x 1.
  ARatio = Max(Max(Width() / aw, Height() / ah), Depth() / ad);
  if (!(ARatio > 0)) {
    ARatio = 0;
    return *this;
  }
  // Half the scaled size, measured from the centre of the area to each side.
  TPoint3D half = TPoint3D{Width(), Height(), Depth()} / ARatio / 2;
  TPoint3D c = ADesignatedArea.CenterPoint();
  return {c.X - half.X, c.Y - half.Y, c.Z - half.Z, c.X + half.X, c.Y + half.Y, c.Z + half.Z};
}

}  // namespace Korvane::Platform
