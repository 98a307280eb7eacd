/*
 * Turns camera values, given directly or recovered from a projection matrix, into a frustum and
 * tests shapes against it. The Create and Calculate variants all end in the Calculate that takes
 * explicit camera values, which sets the corners first and derives the planes from them. The
 * containment tests read only FPlanes, while ToBoundingBox and ToGeometry read only FCorners, so a
 * change to the camera fields takes effect only through another Calculate. The comparisons are
 * written as !(x > limit) so that a NaN distance rejects the shape.
 */
#include "lib/utils/Korvane.Context.Frustum.h"

#include <cmath>

#include "lib/utils/Korvane.Utils.Math.h"

namespace Korvane {

namespace {

// A true distance only while the plane's normal has unit length; otherwise it is scaled by that
// length, and only its sign can be used.
inline Single PlaneDistance(const TVector3D& APlane, const TPoint3D& P) {
  return APlane.X * P.X + APlane.Y * P.Y + APlane.Z * P.Z + APlane.W;
}

// The order of the points picks the side the normal faces: swapping two of them flips the plane. W
// is -N . P1, which makes the distance zero at P1.
TVector3D PlaneFrom(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3) {
  TPoint3D n = (P2 - P1).CrossProduct(P3 - P1).Normalize();
  return {n.X, n.Y, n.Z, -n.DotProduct(P1)};
}

// The largest value of N . corner + W over the eight corners of the box
// [ALo, AHi]: rounding is monotonic, so it is the value at the corner that
// takes, per component, the coordinate giving the larger product. A plane
// that rejects this corner rejects all eight.
inline Single MaxCornerDistance(const TVector3D& APlane, const TPoint3D& ALo, const TPoint3D& AHi) {
  TPoint3D p{APlane.X >= 0 ? AHi.X : ALo.X, APlane.Y >= 0 ? AHi.Y : ALo.Y, APlane.Z >= 0 ? AHi.Z : ALo.Z};
  return PlaneDistance(APlane, p);
}

inline Single Lower(Single A, Single B) { return A < B ? A : B; }
inline Single Upper(Single A, Single B) { return A > B ? A : B; }

struct TCamera {
  Single FOV, Ratio, Near, Far;
};

// Inverts a perspective matrix. With m33 = -2 and m43 = -3, Near is -6 / -6 = 1 and Far is -3 * 1
// / -1 = 3. Far is computed from Near, so Near must come first.
TCamera CameraFromProjection(const TMatrix3D& P) {
  TCamera c;
  // ArcTan gives half the angle in radians, so 360 / Pi both doubles it and converts to degrees:
  // m22 = 1 gives 45 degrees doubled, 90.
  c.FOV = static_cast<Single>(ArcTan(1 / P.m22) * 360 / Pi);
  c.Ratio = P.m22 / P.m11;
  c.Near = P.m43 * 2 / (P.m33 * 2 - 2);
  c.Far = (P.m33 - 1) * c.Near / (P.m33 + 1);
  return c;
}

}  // namespace

TKorvaneFrustum TKorvaneFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
  TPoint3D position, direction, up, right;
  GetCameraVectors(AViewMatrix, position, direction, up, right);
  TKorvaneFrustum f;
  f.Calculate(AProjMatrix, ACamPos, direction, up, right);
  return f;
}

TKorvaneFrustum TKorvaneFrustum::Create(Single AFOV, Single AAspectRatio, Single ANearDist, Single AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight) {
  TKorvaneFrustum f;
  f.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
  return f;
}

TKorvaneFrustum TKorvaneFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
  TKorvaneFrustum f;
  f.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
  return f;
}

// The axes must be unit vectors at right angles, as they are scaled directly by distances and half
// sizes. ARight must be ACameraDir x AUp: with mirrored axes all six normals would point outside.
void TKorvaneFrustum::Calculate(Single AFOV, Single AAspectRatio, Single ANearDist, Single AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
  FFOV = AFOV;
  FRatio = AAspectRatio;
  FNearD = ANearDist;
  FFarD = AFarDist;
  FPos = ACameraPos;
  FDir = ACameraDir;
  FUp = AUp;
  FRight = ARight;
  // Half the height at distance 1. For 90 degrees k is 1, so with near 1, far 10 and ratio 2 the
  // near rectangle is 2 by 4 and the far one 20 by 40, height first.
  auto k = static_cast<Single>(std::tan(DegToRad(AFOV) / 2));
  FNearH = ANearDist * 2 * k;
  FNearW = FNearH * FRatio;
  FFarH = AFarDist * 2 * k;
  FFarW = FFarH * FRatio;
  TPoint3D nc = FPos + FDir * FNearD, fc = FPos + FDir * FFarD;
  auto rectangle = [&](const TPoint3D& c, Single H, Single W, int AFirst) {
    TPoint3D up = FUp * (H / 2), right = FRight * (W / 2);
    FCorners[static_cast<size_t>(AFirst)] = c + up - right;
    FCorners[static_cast<size_t>(AFirst + 1)] = c + up + right;
    FCorners[static_cast<size_t>(AFirst + 2)] = c - up - right;
    FCorners[static_cast<size_t>(AFirst + 3)] = c - up + right;
  };
  rectangle(fc, FFarH, FFarW, 0);
  rectangle(nc, FNearH, FNearW, 4);
  const TFrustumCorners& c = FCorners;
  // Each triple is wound so that its cross product points into the volume; keep the order when
  // changing corners.
  FPlanes[0] = PlaneFrom(c[5], c[4], c[0]);  // top
  FPlanes[1] = PlaneFrom(c[6], c[7], c[3]);  // bottom
  FPlanes[2] = PlaneFrom(c[4], c[6], c[2]);  // left
  FPlanes[3] = PlaneFrom(c[7], c[5], c[3]);  // right
  FPlanes[4] = PlaneFrom(c[4], c[5], c[7]);  // near
  FPlanes[5] = PlaneFrom(c[1], c[0], c[2]);  // far
}

// Takes the position from the view matrix too, unlike the Create that receives ACamPos.
void TKorvaneFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
  TPoint3D position, direction, up, right;
  GetCameraVectors(AViewMatrix, position, direction, up, right);
  Calculate(AProjMatrix, position, direction, up, right);
}

void TKorvaneFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
  TCamera c = CameraFromProjection(AProjMatrix);
  Calculate(c.FOV, c.Ratio, c.Near, c.Far, ACameraPos, ACameraDir, AUp, ARight);
}

// W is divided along with the normal, so the plane stays where it is: (0, 0, 2, 6) becomes (0, 0,
// 1, 3). The normal must not be zero.
void TKorvaneFrustum::NormalizePlane(TKorvaneFrustumType& AFrustum, Integer ASide) {
  TVector3D& p = AFrustum[static_cast<size_t>(ASide)];
  Single len = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
  p = {p.X / len, p.Y / len, p.Z / len, p.W / len};
}

bool TKorvaneFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
  for (const TVector3D& plane : FPlanes)
    if (!(PlaneDistance(plane, APoint) > 0)) return false;
  return true;
}

// Planes are tried in index order, so a point both above the top plane and behind the near one
// reports the top.
bool TKorvaneFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
  APlane = {0, 0, 0, 0};
  for (const TVector3D& plane : FPlanes)
    if (!(PlaneDistance(plane, APoint) > 0)) {
      APlane = plane;
      return false;
    }
  return true;
}

bool TKorvaneFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const {
  // Every plane is tested: a box that straddles one plane may still lie
  // wholly outside another.
  TPoint3D lo{Lower(ABox.Left, ABox.Right), Lower(ABox.Top, ABox.Bottom), Lower(ABox.Near, ABox.Far)};
  // MaxCornerDistance needs ordered bounds, so the sides are sorted per axis in case the box is
  // flipped.
  TPoint3D hi{Upper(ABox.Left, ABox.Right), Upper(ABox.Top, ABox.Bottom), Upper(ABox.Near, ABox.Far)};
  for (const TVector3D& plane : FPlanes)
    if (!(MaxCornerDistance(plane, lo, hi) > 0)) return false;
  return true;
}

// Relies on unit normals to compare with ARadius. A centre 1.5 outside a plane with radius 2
// passes, since -1.5 > -2. A sphere near an edge or corner can pass without touching the volume,
// because each plane is judged alone.
bool TKorvaneFrustum::IsSphereInFrustum(const TPoint3D& ACenter, Single ARadius) const {
  for (const TVector3D& plane : FPlanes)
    if (!(PlaneDistance(plane, ACenter) > -ARadius)) return false;
  return true;
}

bool TKorvaneFrustum::IsCubeInFrustum(const TPoint3D& ACenter, Single ASize) const {
  TPoint3D a = ACenter - TPoint3D{ASize, ASize, ASize}, b = ACenter + TPoint3D{ASize, ASize, ASize};
  // Sorting makes a negative ASize describe the same cube: centre 5 and size -2 give 7 and 3, then
  // lo 3 and hi 7.
  TPoint3D lo{Lower(a.X, b.X), Lower(a.Y, b.Y), Lower(a.Z, b.Z)};
  TPoint3D hi{Upper(a.X, b.X), Upper(a.Y, b.Y), Upper(a.Z, b.Z)};
  for (const TVector3D& plane : FPlanes)
    if (!(MaxCornerDistance(plane, lo, hi) > 0)) return false;
  return true;
}

TBoundingBox TKorvaneFrustum::ToBoundingBox() const { return TBoundingBox::Create(FCorners); }

void TKorvaneFrustum::ToGeometry(TVertexBuffer*& AVertexBuffer, TIndexBuffer*& AIndexBuffer) const {
  // Reorders the corners to run around each rectangle, near first, so that neighbouring vertices
  // share an edge; Lines indexes these new positions, not FCorners.
  static constexpr int Positions[8] = {4, 5, 7, 6, 0, 1, 3, 2};
  // Four edges for each of the six faces, so each of the twelve edges appears twice.
  static constexpr int Lines[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                    0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
  if (!AVertexBuffer) AVertexBuffer = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, 8);
  if (!AIndexBuffer) AIndexBuffer = TIndexBuffer::Create(48, TIndexFormat::UInt16);
  // A longer buffer keeps its length; only its first 8 vertices or 48 indices are written.
  if (AVertexBuffer->Length() < 8) AVertexBuffer->SetLength(8);
  if (AIndexBuffer->Length() < 48) AIndexBuffer->SetLength(48);
  for (Integer i = 0; i < 8; ++i) AVertexBuffer->SetVertices(i, FCorners[static_cast<size_t>(Positions[i])]);
  for (Integer i = 0; i < 48; ++i) AIndexBuffer->SetIndices(i, Lines[i]);
}

}  // namespace Korvane
