// The 2D and 3D value types: points, rectangles, vectors, quaternions,
// matrices, bounding boxes, sizes and planes.
//
// Conventions: points are row vectors multiplied on the left of a matrix,
// so a translation sits in m41, m42, m43 and the product A * B applies A
// first. Matrices are stored row by row. Quaternions are X, Y, Z (ImagPart)
// and W (RealPart). Angles are in radians unless a name says otherwise.
// Equality of points and vectors allows 1e-4 per component.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "platform/rtl/Math.h"
#include "platform/objects/TypeInfo.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// Tolerance of the equality of points and vectors.
inline constexpr Single VectorEpsilon = 1e-4f;

// ---------------------------------------------------------------------------
// 2D

struct TPoint {
  Integer X = 0, Y = 0;

  static constexpr TPoint Create(Integer AX, Integer AY) { return {AX, AY}; }
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
  friend constexpr TPoint operator+(TPoint A, TPoint B) { return {A.X + B.X, A.Y + B.Y}; }
  friend constexpr TPoint operator-(TPoint A, TPoint B) { return {A.X - B.X, A.Y - B.Y}; }
};

struct TSize {
  Integer cx = 0, cy = 0;

  static constexpr TSize Create(Integer AWidth, Integer AHeight) { return {AWidth, AHeight}; }
  constexpr Integer Width() const { return cx; }
  constexpr Integer Height() const { return cy; }
  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

// An integer rectangle: Right and Bottom lie just outside it.
struct TRect {
  Integer Left = 0, Top = 0, Right = 0, Bottom = 0;
  static constexpr TRect Create(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) {
    return {ALeft, ATop, ARight, ABottom};
  }
  constexpr Integer Width() const { return Right - Left; }
  constexpr Integer Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // The common part of both (an empty rectangle at 0 when they do not meet).
  static constexpr TRect Intersect(const TRect& A, const TRect& B) {
    TRect r{A.Left > B.Left ? A.Left : B.Left, A.Top > B.Top ? A.Top : B.Top,
            A.Right < B.Right ? A.Right : B.Right, A.Bottom < B.Bottom ? A.Bottom : B.Bottom};
    return r.IsEmpty() ? TRect{} : r;
  }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

struct TPointF {
  Single X = 0, Y = 0;

  static constexpr TPointF Create(Single AX, Single AY) { return {AX, AY}; }
  static constexpr TPointF Zero() { return {0, 0}; }

  friend constexpr TPointF operator+(TPointF A, TPointF B) { return {A.X + B.X, A.Y + B.Y}; }
  friend constexpr TPointF operator-(TPointF A, TPointF B) { return {A.X - B.X, A.Y - B.Y}; }
  friend constexpr TPointF operator-(TPointF A) { return {-A.X, -A.Y}; }
  friend constexpr TPointF operator*(TPointF A, Single F) { return {A.X * F, A.Y * F}; }
  friend constexpr TPointF operator*(Single F, TPointF A) { return {A.X * F, A.Y * F}; }
  friend constexpr TPointF operator/(TPointF A, Single F) { return {A.X / F, A.Y / F}; }
  // Equal when both components differ by at most 1e-4.
  friend bool operator==(TPointF A, TPointF B) {
    return SameValue(A.X, B.X, VectorEpsilon) && SameValue(A.Y, B.Y, VectorEpsilon);
  }

  Single Length() const { return std::sqrt(X * X + Y * Y); }
  Single Distance(TPointF AOther) const { return (*this - AOther).Length(); }
  Single DotProduct(TPointF AOther) const { return X * AOther.X + Y * AOther.Y; }
};

enum class THorzRectAlign { Center, Left, Right };
enum class TVertRectAlign { Center, Top, Bottom };

struct TRectF {
  Single Left = 0, Top = 0, Right = 0, Bottom = 0;

  static constexpr TRectF Create(Single ALeft, Single ATop, Single ARight, Single ABottom) {
    return {ALeft, ATop, ARight, ABottom};
  }
  static constexpr TRectF Create(TPointF AOrigin, Single AWidth, Single AHeight) {
    return {AOrigin.X, AOrigin.Y, AOrigin.X + AWidth, AOrigin.Y + AHeight};
  }
  static constexpr TRectF Empty() { return {}; }

  constexpr Single Width() const { return Right - Left; }
  constexpr Single Height() const { return Bottom - Top; }
  void SetWidth(Single AValue) { Right = Left + AValue; }
  void SetHeight(Single AValue) { Bottom = Top + AValue; }
  constexpr TPointF TopLeft() const { return {Left, Top}; }
  constexpr TPointF CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
  // True when the rectangle has no area (width or height at most 0).
  constexpr bool IsEmpty() const { return !(Right > Left) || !(Bottom > Top); }
  void Offset(Single ADX, Single ADY) {
    Left += ADX, Right += ADX;
    Top += ADY, Bottom += ADY;
  }
  friend bool operator==(const TRectF& A, const TRectF& B) {
    return A.TopLeft() == B.TopLeft() && TPointF{A.Right, A.Bottom} == TPointF{B.Right, B.Bottom};
  }

  // The rectangle scaled by 1 / ARatio, keeping its proportions, to the
  // largest size that fits ADesignatedArea, centred in it. ARatio is the
  // larger of Width / area width and Height / area height. An area without
  // size gives the rectangle itself with ratio 1; a rectangle without size
  // gives itself with ratio 0.
  TRectF FitInto(const TRectF& ADesignatedArea, Single& ARatio) const;
  TRectF FitInto(const TRectF& ADesignatedArea) const {
    Single ratio;
    return FitInto(ADesignatedArea, ratio);
  }
  // The rectangle placed into ADesignatedArea by the alignments: its own size
  // when it fits, otherwise scaled down (FitInto) until it does.
  TRectF PlaceInto(const TRectF& ADesignatedArea, THorzRectAlign AHorzAlign = THorzRectAlign::Center,
                   TVertRectAlign AVertAlign = TVertRectAlign::Center) const;
};

// ---------------------------------------------------------------------------
// 3D

struct TMatrix3D;

struct TPoint3D {
  Single X = 0, Y = 0, Z = 0;

  static constexpr TPoint3D Create(Single AX, Single AY, Single AZ) { return {AX, AY, AZ}; }
  static constexpr TPoint3D Zero() { return {0, 0, 0}; }

  friend constexpr TPoint3D operator+(const TPoint3D& A, const TPoint3D& B) {
    return {A.X + B.X, A.Y + B.Y, A.Z + B.Z};
  }
  friend constexpr TPoint3D operator-(const TPoint3D& A, const TPoint3D& B) {
    return {A.X - B.X, A.Y - B.Y, A.Z - B.Z};
  }
  friend constexpr TPoint3D operator-(const TPoint3D& A) { return {-A.X, -A.Y, -A.Z}; }
  friend constexpr TPoint3D operator*(const TPoint3D& A, Single F) { return {A.X * F, A.Y * F, A.Z * F}; }
  friend constexpr TPoint3D operator*(Single F, const TPoint3D& A) { return {A.X * F, A.Y * F, A.Z * F}; }
  // Component-wise product.
  friend constexpr TPoint3D operator*(const TPoint3D& A, const TPoint3D& B) {
    return {A.X * B.X, A.Y * B.Y, A.Z * B.Z};
  }
  friend constexpr TPoint3D operator/(const TPoint3D& A, Single F) { return {A.X / F, A.Y / F, A.Z / F}; }
  TPoint3D& operator+=(const TPoint3D& B) { return *this = *this + B; }
  TPoint3D& operator-=(const TPoint3D& B) { return *this = *this - B; }
  TPoint3D& operator*=(Single F) { return *this = *this * F; }
  // Equal when every component differs by at most 1e-4.
  friend bool operator==(const TPoint3D& A, const TPoint3D& B) {
    return SameValue(A.X, B.X, VectorEpsilon) && SameValue(A.Y, B.Y, VectorEpsilon) &&
           SameValue(A.Z, B.Z, VectorEpsilon);
  }

  constexpr Single DotProduct(const TPoint3D& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
  constexpr TPoint3D CrossProduct(const TPoint3D& B) const {
    return {Y * B.Z - Z * B.Y, Z * B.X - X * B.Z, X * B.Y - Y * B.X};
  }
  Single Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
  // The unit vector of the same direction; a zero vector stays zero.
  TPoint3D Normalize() const {
    Single len = Length();
    if (len == 0) return *this;
    return {X / len, Y / len, Z / len};
  }
  Single Distance(const TPoint3D& B) const { return (B - *this).Length(); }
  // The mirror image of the vector at the plane with the unit normal ANormal.
  TPoint3D Reflect(const TPoint3D& ANormal) const { return *this - ANormal * (2 * DotProduct(ANormal)); }
};
using PPoint3D = TPoint3D*;

struct TVector3D {
  Single X = 0, Y = 0, Z = 0, W = 0;

  static constexpr TVector3D Create(Single AX, Single AY, Single AZ, Single AW = 1) { return {AX, AY, AZ, AW}; }
  static constexpr TVector3D Create(const TPoint3D& APoint, Single AW = 1) {
    return {APoint.X, APoint.Y, APoint.Z, AW};
  }

  friend constexpr TVector3D operator+(const TVector3D& A, const TVector3D& B) {
    return {A.X + B.X, A.Y + B.Y, A.Z + B.Z, A.W + B.W};
  }
  friend constexpr TVector3D operator-(const TVector3D& A, const TVector3D& B) {
    return {A.X - B.X, A.Y - B.Y, A.Z - B.Z, A.W - B.W};
  }
  friend constexpr TVector3D operator*(const TVector3D& A, Single F) {
    return {A.X * F, A.Y * F, A.Z * F, A.W * F};
  }
  friend bool operator==(const TVector3D& A, const TVector3D& B) {
    return SameValue(A.X, B.X, VectorEpsilon) && SameValue(A.Y, B.Y, VectorEpsilon) &&
           SameValue(A.Z, B.Z, VectorEpsilon) && SameValue(A.W, B.W, VectorEpsilon);
  }

  // (X, Y, Z) divided by W, or as they are when abs(W) <= 0.0001.
  TPoint3D ToPoint3D() const {
    if (std::fabs(W) <= 0.0001f) return {X, Y, Z};
    return {X / W, Y / W, Z / W};
  }
  // Dot product, length and normalisation over X, Y and Z; W is kept.
  constexpr Single DotProduct(const TVector3D& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
  Single Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
  TVector3D Normalize() const {
    Single len = Length();
    if (len == 0) return *this;
    return {X / len, Y / len, Z / len, W};
  }
};

// 3x3 matrix of 2D transforms, row by row (points are row vectors).
struct TMatrix {
  Single m11 = 0, m12 = 0, m13 = 0;
  Single m21 = 0, m22 = 0, m23 = 0;
  Single m31 = 0, m32 = 0, m33 = 0;

  static constexpr TMatrix Create(Single A11, Single A12, Single A13, Single A21, Single A22, Single A23,
                                  Single A31, Single A32, Single A33) {
    return {A11, A12, A13, A21, A22, A23, A31, A32, A33};
  }
  static constexpr TMatrix Identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
  // Rotation of the plane by AAngle radians.
  static TMatrix CreateRotation(Single AAngle);
  static constexpr TMatrix CreateScaling(Single AScaleX, Single AScaleY) {
    return {AScaleX, 0, 0, 0, AScaleY, 0, 0, 0, 1};
  }
  static constexpr TMatrix CreateTranslation(Single ADeltaX, Single ADeltaY) {
    return {1, 0, 0, 0, 1, 0, ADeltaX, ADeltaY, 1};
  }
  friend TMatrix operator*(const TMatrix& A, const TMatrix& B);
  friend bool operator==(const TMatrix&, const TMatrix&) = default;
};

// A point moved by a 2D transform: X and Y as a row vector (x, y, 1) times
// AMatrix; Z is kept.
inline TPoint3D operator*(const TPoint3D& P, const TMatrix& M) {
  return {P.X * M.m11 + P.Y * M.m21 + M.m31, P.X * M.m12 + P.Y * M.m22 + M.m32, P.Z};
}

// 4x4 matrix, row by row; the entries are named m11..m44 and also reachable
// as M[row][column] (0-based).
struct TMatrix3D {
  union {
    struct {
      Single m11, m12, m13, m14;
      Single m21, m22, m23, m24;
      Single m31, m32, m33, m34;
      Single m41, m42, m43, m44;
    };
    Single M[4][4] = {};
  };

  // Entries row by row.
  static TMatrix3D Create(Single A11, Single A12, Single A13, Single A14, Single A21, Single A22, Single A23,
                          Single A24, Single A31, Single A32, Single A33, Single A34, Single A41, Single A42,
                          Single A43, Single A44);
  // Sixteen values column by column: values 0..3 are m11, m21, m31, m41,
  // values 4..7 are m12, m22, m32, m42, and so on (so the matrix of a
  // column-vector convention given row by row becomes its transpose). Fewer
  // than 16 values leave the rest of the identity.
  static TMatrix3D Create(std::span<const Single> AValues);
  static TMatrix3D Identity();
  static TMatrix3D CreateScaling(const TPoint3D& AScale);
  static TMatrix3D CreateTranslation(const TPoint3D& ATranslation);
  // Rotation by AAngle radians about AAxis (normalised here), counter-
  // clockwise when looking against the axis; a zero axis gives the identity.
  static TMatrix3D CreateRotation(const TPoint3D& AAxis, Single AAngle);
  // With sY, cY, sP, cP, sR, cR the sines and cosines of the three angles:
  // m11 = cR*cY + sP*sR*sY; m12 = cY*sP*sR - cR*sY; m13 = -cP*sR;
  // m21 = cP*sY; m22 = cP*cY; m23 = sP;
  // m31 = cY*sR - cR*sP*sY; m32 = -cR*cY*sP - sR*sY; m33 = cP*cR.
  static TMatrix3D CreateRotationYawPitchRoll(Single AYaw, Single APitch, Single ARoll);
  // Right-handed perspective projection with clip depth from -1 (near) to 1
  // (far): m11 = yScale / aspect (or the horizontal scale when AHorizontalFOV),
  // m22 = 1 / tan(fov / 2), m33 = (f + n) / (n - f), m34 = -1,
  // m43 = 2fn / (n - f), m44 = 0.
  static TMatrix3D CreatePerspectiveFovRH(Single AFOV, Single AAspect, Single ANearZ, Single AFarZ,
                                          bool AHorizontalFOV = false);
  // Right-handed orthographic projection of a AWidth x AHeight view centred
  // on the axis, clip depth -1 (near) to 1 (far).
  static TMatrix3D CreateOrthoRH(Single AWidth, Single AHeight, Single AZNear, Single AZFar);
  // View matrices: z = normalize(ASource - ATarget) (CreateLookAtRH) or
  // z = normalize(ADirection) (CreateLookAtDirRH); x = normalize(ACeiling x z);
  // y = z x x; x, y, z are the columns of the rotation and
  // -(x . ASource, y . ASource, z . ASource) the translation row. The view
  // looks along -z.
  static TMatrix3D CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling);
  static TMatrix3D CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection,
                                     const TPoint3D& ACeiling);

  friend TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B);
  // Entries equal within 1e-4.
  friend bool operator==(const TMatrix3D& A, const TMatrix3D& B);

  Single Determinant() const;
  // The inverse; the identity when the matrix is singular (determinant 0 or
  // not finite).
  TMatrix3D Inverse() const;
  TMatrix3D Transpose() const;
  // The camera position of a view matrix whose rotation part is orthonormal.
  TPoint3D EyePosition() const;
};

// A point transformed by a matrix: (X, Y, Z, 1) * M without division by w.
inline TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M) {
  return {P.X * M.m11 + P.Y * M.m21 + P.Z * M.m31 + M.m41, P.X * M.m12 + P.Y * M.m22 + P.Z * M.m32 + M.m42,
          P.X * M.m13 + P.Y * M.m23 + P.Z * M.m33 + M.m43};
}
inline TVector3D operator*(const TVector3D& V, const TMatrix3D& M) {
  return {V.X * M.m11 + V.Y * M.m21 + V.Z * M.m31 + V.W * M.m41,
          V.X * M.m12 + V.Y * M.m22 + V.Z * M.m32 + V.W * M.m42,
          V.X * M.m13 + V.Y * M.m23 + V.Z * M.m33 + V.W * M.m43,
          V.X * M.m14 + V.Y * M.m24 + V.Z * M.m34 + V.W * M.m44};
}

struct TQuaternion3D {
  TPoint3D ImagPart;
  Single RealPart = 0;

  static constexpr TQuaternion3D Identity() { return {{0, 0, 0}, 1}; }
  // Rotation by AAngle radians about AAxis (normalised here); a zero axis
  // gives the identity.
  static TQuaternion3D Create(const TPoint3D& AAxis, Single AAngle);
  // The rotation of a matrix's upper-left 3x3 block: the exact inverse of
  // ToMatrix3D for rotation matrices (the result is normalised).
  static TQuaternion3D Create(const TMatrix3D& AMatrix);

  Single Length() const;
  // The unit quaternion; a zero quaternion stays zero.
  TQuaternion3D Normalize() const;
  // The rotation matrix of the quaternion, normalised first. For a unit
  // quaternion (x, y, z, w): m11 = 1 - 2(yy + zz), m12 = 2(xy + zw),
  // m13 = 2(xz - yw), m21 = 2(xy - zw), m22 = 1 - 2(xx + zz), m23 = 2(yz + xw),
  // m31 = 2(xz + yw), m32 = 2(yz - xw), m33 = 1 - 2(xx + yy).
  TMatrix3D ToMatrix3D() const;
  operator TMatrix3D() const { return ToMatrix3D(); }
  // The Hamilton product: as matrices, B's rotation comes first, then A's.
  friend TQuaternion3D operator*(const TQuaternion3D& A, const TQuaternion3D& B) {
    const TPoint3D& a = A.ImagPart;
    const TPoint3D& b = B.ImagPart;
    return {{A.RealPart * b.X + B.RealPart * a.X + a.Y * b.Z - a.Z * b.Y,
             A.RealPart * b.Y + B.RealPart * a.Y + a.Z * b.X - a.X * b.Z,
             A.RealPart * b.Z + B.RealPart * a.Z + a.X * b.Y - a.Y * b.X},
            A.RealPart * B.RealPart - a.DotProduct(b)};
  }
  friend bool operator==(const TQuaternion3D& A, const TQuaternion3D& B) {
    return A.ImagPart == B.ImagPart && SameValue(A.RealPart, B.RealPart, VectorEpsilon);
  }
};

// Axis-aligned box: X from Left to Right, Y from Top to Bottom, Z from Near
// to Far.
struct TBoundingBox {
  Single Left = 0, Top = 0, Near = 0, Right = 0, Bottom = 0, Far = 0;

  static constexpr TBoundingBox Create(Single ALeft, Single ATop, Single ANear, Single ARight, Single ABottom,
                                       Single AFar) {
    return {ALeft, ATop, ANear, ARight, ABottom, AFar};
  }
  // The box spanned by two corners (normalised).
  static TBoundingBox Create(const TPoint3D& AP1, const TPoint3D& AP2);
  // The smallest box holding every point; the empty box for no points.
  static TBoundingBox Create(std::span<const TPoint3D> APoints);
  // The box with all six bounds 0.
  static constexpr TBoundingBox Empty() { return {}; }

  // True when width, height or depth is at most 0.
  constexpr bool IsEmpty() const { return !(Right > Left) || !(Bottom > Top) || !(Far > Near); }
  // True when width, height or depth is at most AEpsilon (or NaN).
  constexpr bool IsEmpty(Single AEpsilon) const {
    return !(Right - Left > AEpsilon) || !(Bottom - Top > AEpsilon) || !(Far - Near > AEpsilon);
  }
  constexpr Single Width() const { return Right - Left; }
  constexpr Single Height() const { return Bottom - Top; }
  constexpr Single Depth() const { return Far - Near; }
  constexpr TPoint3D CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2, (Near + Far) / 2}; }
  // The bounds swapped where needed so that Left <= Right, Top <= Bottom
  // and Near <= Far.
  TBoundingBox Normalize() const;
  // The smallest box holding both boxes (bounds taken as they are).
  TBoundingBox Union(const TBoundingBox& AOther) const;
  // True when the boxes share inner points (touching faces do not count).
  bool IntersectsWith(const TBoundingBox& AOther) const;
  // The common part of two normalised boxes: the larger of the lower and
  // the smaller of the upper bounds on each axis. Boxes that only touch
  // give the touching (flat) part; boxes that share nothing on some axis
  // give the empty box (all bounds 0) and false.
  static bool Intersect(TBoundingBox& ADest, const TBoundingBox& A, const TBoundingBox& B);
  // As TRectF.FitInto in three dimensions: scaled by 1 / ARatio to fit into
  // ADesignatedArea, keeping proportions, centred in it.
  TBoundingBox FitInto(const TBoundingBox& ADesignatedArea, Single& ARatio) const;
  TBoundingBox FitInto(const TBoundingBox& ADesignatedArea) const {
    Single ratio;
    return FitInto(ADesignatedArea, ratio);
  }
  friend bool operator==(const TBoundingBox& A, const TBoundingBox& B) {
    return TPoint3D{A.Left, A.Top, A.Near} == TPoint3D{B.Left, B.Top, B.Near} &&
           TPoint3D{A.Right, A.Bottom, A.Far} == TPoint3D{B.Right, B.Bottom, B.Far};
  }
};

// Three integers Width, Height and Depth, also read as X, Y, Z or Data(0..2).
struct TSize3D {
  Integer Width = 0, Height = 0, Depth = 0;

  static constexpr TSize3D Create(Integer AX, Integer AY, Integer AZ) { return {AX, AY, AZ}; }
  static constexpr TSize3D Create(Integer AVal) { return {AVal, AVal, AVal}; }
  Integer& X() { return Width; }
  Integer& Y() { return Height; }
  Integer& Z() { return Depth; }
  constexpr Integer X() const { return Width; }
  constexpr Integer Y() const { return Height; }
  constexpr Integer Z() const { return Depth; }
  // Component 0, 1 or 2; other indices give Depth.
  Integer& Data(Integer AIndex) { return AIndex == 0 ? Width : AIndex == 1 ? Height : Depth; }
  constexpr Integer Data(Integer AIndex) const { return AIndex == 0 ? Width : AIndex == 1 ? Height : Depth; }
  TPoint3D ToPoint3D() const {
    return {static_cast<Single>(Width), static_cast<Single>(Height), static_cast<Single>(Depth)};
  }
  TVector3D ToVector3D() const {
    return {static_cast<Single>(Width), static_cast<Single>(Height), static_cast<Single>(Depth), 0};
  }
  friend constexpr bool operator==(const TSize3D&, const TSize3D&) = default;
};

// A plane by its normal and distance.
// A plane Normal . p + D = 0. The four Singles (normal x, y, z, then D) are
// also its values and a vector.
struct TPlaneF {
  TPoint3D Normal;
  Single D = 0;

  static constexpr TPlaneF Create(const TPoint3D& ANormal, Single ADistance) { return {ANormal, ADistance}; }
  static constexpr TPlaneF Create(Double ANX, Double ANY, Double ANZ, Double ADistance) {
    return {{static_cast<Single>(ANX), static_cast<Single>(ANY), static_cast<Single>(ANZ)},
            static_cast<Single>(ADistance)};
  }
  constexpr Single Distance() const { return D; }
  constexpr TVector3D AsVector3D() const { return {Normal.X, Normal.Y, Normal.Z, D}; }
  // The address of the first of the four Singles.
  const Single* GetPointer() const { return &Normal.X; }
  Single* GetPointer() { return &Normal.X; }
  friend bool operator==(const TPlaneF& A, const TPlaneF& B) {
    return A.Normal == B.Normal && SameValue(A.D, B.D, VectorEpsilon);
  }
};
static_assert(sizeof(TPlaneF) == 16);

KORVANE_RECORD(TPoint)
KORVANE_RECORD(TPointF)
KORVANE_RECORD(TRectF)
KORVANE_RECORD(TPoint3D)
KORVANE_RECORD(TVector3D)
KORVANE_RECORD(TQuaternion3D)
KORVANE_RECORD(TMatrix)
KORVANE_RECORD(TMatrix3D)
KORVANE_RECORD(TBoundingBox)

}  // namespace Korvane::Platform
