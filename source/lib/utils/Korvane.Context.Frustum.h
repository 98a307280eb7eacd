// The view frustum: eight corners and six planes of a camera's viewing
// volume, with containment tests for points, boxes, spheres and cubes.
//
// Corners: 0 far top left, 1 far top right, 2 far bottom left, 3 far bottom
// right, 4..7 the same on the near rectangle (top along +FUp, right along
// +FRight). Planes: 0 top, 1 bottom, 2 left, 3 right, 4 near, 5 far; each
// (N.X, N.Y, N.Z, W) with a unit normal pointing inside, so p is on the inner
// side when N . p + W > 0 (a point on a plane is outside).
//
// A frustum whose planes are not finite (from a degenerate projection)
// rejects everything in all four tests.
#pragma once

#include <array>

#include "lib/KorvaneBase.h"
#include "platform/graphics/MeshData.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

using TFrustumCorners = std::array<TPoint3D, 8>;
using TKorvaneFrustumType = std::array<TVector3D, 6>;

struct TKorvaneFrustum {
  Single FFOV = 0;    // vertical field of view, degrees
  Single FRatio = 0;  // width / height
  Single FNearD = 0, FFarD = 0;
  TPoint3D FPos, FDir, FUp, FRight;
  Single FNearH = 0, FNearW = 0, FFarH = 0, FFarW = 0;
  TFrustumCorners FCorners{};
  TKorvaneFrustumType FPlanes{};

  // Axes from the view matrix (GetCameraVectors), position ACamPos, camera
  // values from the projection.
  static TKorvaneFrustum Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
  static TKorvaneFrustum Create(Single AFOV, Single AAspectRatio, Single ANearDist, Single AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight);
  static TKorvaneFrustum Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);

  // Fills every field from the camera values (AFOV in degrees).
  void Calculate(Single AFOV, Single AAspectRatio, Single ANearDist, Single AFarDist, const TPoint3D& ACameraPos,
                 const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
  // Camera values from a perspective projection with clip depth -1..1:
  // FOV = ArcTan(1 / m22) * 360 / pi, ratio = m22 / m11,
  // near = m43 / (m33 - 1), far = (m33 - 1) * near / (m33 + 1); position and
  // axes from the view matrix.
  void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
  void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                 const TPoint3D& AUp, const TPoint3D& ARight);

  // Divides all four components of plane ASide by the length of its normal.
  static void NormalizePlane(TKorvaneFrustumType& AFrustum, Integer ASide);
  void Normalize(Integer ASide) { NormalizePlane(FPlanes, ASide); }

  bool IsPointInFrustum(const TPoint3D& APoint) const;
  // APlane: (0, 0, 0, 0), or the first plane that rejects the point.
  bool IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const;
  // False when some plane has all eight corners of the box outside.
  bool IsAABBInFrustum(const TBoundingBox& ABox) const;
  // False when the centre lies ARadius or more outside some plane.
  bool IsSphereInFrustum(const TPoint3D& ACenter, Single ARadius) const;
  // The cube ACenter +- ASize (ASize is half the edge): false when some
  // plane has all eight corners outside.
  bool IsCubeInFrustum(const TPoint3D& ACenter, Single ASize) const;
  TBoundingBox ToBoundingBox() const;
  // The outline as 8 positions and 24 lines (48 16-bit indices). Missing
  // buffers are created (the caller owns them); buffers that are too small
  // are grown.
  void ToGeometry(TVertexBuffer*& AVertexBuffer, TIndexBuffer*& AIndexBuffer) const;
};

}  // namespace Korvane
