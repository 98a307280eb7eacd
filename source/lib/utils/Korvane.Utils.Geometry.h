// Geometry records for picking, intersection and bounds: rays and hits,
// edges, axis-aligned and oriented boxes, segments, planes, triangles with
// separating-axis tests, and the triangle octree for ray casts.
//
// A ray parameter of -1 means no hit in every operation that returns one.
// Optional hit records are pointers that may be nil.
//
// TPlane's Distance is read two ways: the constructors from points or from a
// normal and a point, ToVector3D and SignedDistance use N . x + Distance = 0;
// Contains, ClosestPoint, the IntersectsWith tests and the ray casts use
// N . x = Distance, as does the triangle's plane (TTriangle.ToPlane).
#pragma once

#include <array>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/utils/Korvane.Utils.Matrices.h"
#include "platform/graphics/MeshData.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

struct TRaycastData {
  TPoint3D Start;
  TPoint3D Dir;  // unit length where the caller normalises it
  Single T = 0;  // end time
  Single Toi = 0;  // time of impact
  TPoint3D Normal;

  // Start, Dir and T; Toi and Normal stay as they are.
  void _Set(const TPoint3D& StartPoint, const TPoint3D& Direction, Single EndPointTime);
  // Start + Dir * Toi.
  TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult {
  Single T = 0;
  TPoint3D Normal;
  bool Hit = false;
  TPoint3D Point;
};
using PRaycastResult = TRaycastResult*;

struct TEdge {
  TPoint3D Start, Stop;
};

using TCornerArray = std::array<TPoint3D, 8>;

// True when abs(a - b) <= 1e-8 * Max(1, Max(abs(a), abs(b))).
bool CompareFloat(Single a, Single b);

struct TAABB {
  TPoint3D Min, Max;

  // A box of that size centred on the origin.
  static TAABB Create(Single X, Single Y, Single Z);
  // Min = AOrigin + AOffset, Max = AOrigin + ASize + AOffset.
  static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
  static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }
  // Min = (Left, Top, Near), Max = (Right, Bottom, Far).
  static TAABB FromBoundingBox(const TBoundingBox& ABox);

  // The box of both (component-wise minimum and maximum).
  TAABB Combine(const TAABB& B) const;
  // abs(Max - Min).
  TPoint3D GetSize() const;
  TPoint3D GetExtent() const { return GetSize() / 2; }
  // Min + GetExtent: the centre.
  TPoint3D GetPosition() const { return Min + GetExtent(); }
  // Corners 0..7: (Min.X, Min.Y, Min.Z), (Max.X, Min.Y, Min.Z),
  // (Min.X, Max.Y, Min.Z), (Max.X, Max.Y, Min.Z), then the same with Max.Z.
  void GetCorners(TCornerArray& APoints) const;
  // Six planes (N.X, N.Y, N.Z, Distance) in the N . x + Distance = 0
  // reading: Z = Min.Z, Z = Max.Z, Y = Min.Y, Y = Max.Y, X = Max.X, X = Min.X.
  void GetPlanes(std::vector<TVector3D>& APlanes) const;
  // Moves Min and Max by APos (the orientation is not used).
  void Transform(const TPoint3D& APos, const TMat3& ARot);
  // Min - (f, f, f), Max + (f, f, f).
  TAABB Inflate(Single AFactor) const;
  // Nearest (farthest) of the centre and the eight corners to APos; the
  // first found wins ties, the centre first, then corners 0..7.
  void GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, Single& ADistance) const;
  void GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, Single& ADistance) const;
  // Bounds included.
  bool Contains(const TPoint3D& APoint) const;
  bool Contains(const TAABB& AOther) const;
  // 2 * (dx*dy + dx*dz + dy*dz) with signed dx = Max.X - Min.X and so on.
  Single SurfaceArea() const;
  // Slab test: the entry parameter, the exit parameter when the ray starts
  // inside, -1 when the box is missed or behind the ray. Touching counts: a
  // ray through an edge or a corner, or running in a face plane within the
  // face, hits. Never NaN or infinite: NaN input, a ray without direction
  // and parameters beyond the float range give -1.
  Single Raycast(const TRaycastData& ARay) const;
  // The same; ARes gets T, and on a hit Normal = ARay.Normal, Hit and Point.
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  // Min, with each component taken from Max where ANormal's is >= 0.
  TPoint3D GetVertexP(const TPoint3D& ANormal) const;
  // Max, with each component taken from Min where ANormal's is >= 0.
  TPoint3D GetVertexN(const TPoint3D& ANormal) const;
};

struct TOBB {
  TPoint3D Position;  // centre
  TPoint3D Size;      // half extents along the three axes
  TMat3 Orientation;  // axes as rows

  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation);
  // A box at the origin with the identity orientation and half extents
  // (AWidth, AHeight, ADepth) / 2.
  static TOBB Create(Single AWidth, Single AHeight, Single ADepth);
  // A box with the identity orientation.
  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition);

  // Row AIndex (0..2) of the orientation.
  PPoint3D GetAxis(Integer AIndex) { return &Orientation.GetRow(AIndex); }
  const TPoint3D& Axis(Integer AIndex) const { return Orientation.GetRow(AIndex); }
  // False when the point lies beyond Size along some axis (bounds included).
  bool Contains(const TPoint3D& APoint) const;
  // Corners Position +- A0 * Size.X +- A1 * Size.Y +- A2 * Size.Z with the
  // signs + + +, - + +, + - +, + + -, - - -, + - -, - + -, - - +.
  void GetCorners(std::vector<TPoint3D>& AVertices) const;
  // Twelve edges between the corners.
  std::vector<TEdge> GetEdges() const;
  TAABB GetAABB() const;
  // A new mesh (the caller owns it) with the corners as vertices 0..7 and
  // the indices 0..7.
  TMeshData* ToMeshData() const;
  TPoint3D ClosestPoint(const TPoint3D& APoint) const;
  Single Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }
  // Slab test in the box's axes, with the axis-aligned box's rule for rays
  // in a face plane (a direction within CompareFloat of parallel counts as
  // parallel); on a hit AResult (when given) gets the hit with the unit
  // normal pointing from the hit point toward the centre.
  Single Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
};

struct TTriangle;
using PTriangle = TTriangle*;

struct TLine {
  TPoint3D Start, Stop;

  static TLine Create(Integer ADummy);
  static TLine Create(const TPoint3D& A, const TPoint3D& B) { return {A, B}; }
  static TLine Create(const TEdge& AEdge) { return {AEdge.Start, AEdge.Stop}; }

  Single Length() const { return (Start - Stop).Length(); }
  Single LengthSq() const;
  // Normalize(Stop - Start), or Normalize(Start - Stop) when AInverse.
  TPoint3D GetDirection(bool AInverse = false) const;
  // The nearest point of the segment; Start for a segment of zero length.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool Contains(const TPoint3D& p) const;
  bool SphereLinetest(const TPoint3D& APos, Single ARadius) const;
  // Segment tests: a ray from Start along the unit direction hits at t >= 0
  // with LengthSq >= t * t.
  bool AABBLinetest(const TAABB& AABB) const;
  bool OBBLinetest(const TOBB& OBB) const { return OBBLinetest(OBB, nullptr); }
  bool OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const;
  bool TriangleLinetest(const TTriangle* triangle) const;
};

struct TPlane {
  TPoint3D Normal;
  Single Distance = 0;

  static TPlane CreateEmpty(Integer ADummy);
  static TPlane Create(const TPoint3D& ANormal, Single ADistance) { return {ANormal, ADistance}; }
  // Normal = Normalize(ANormal), Distance = -(APoint . Normal).
  static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);
  // Normal = Normalize((P2 - P1) x (P3 - P1)), Distance = -(P1 . Normal).
  static TPlane Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3);
  static TPlane Create(const TVector3D& AVector) { return {{AVector.X, AVector.Y, AVector.Z}, AVector.W}; }

  TVector3D ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }
  // Normal . APoint + Distance.
  Single SignedDistance(const TPoint3D& APoint) const;
  // abs(p . Normal - Distance) < 1e-8.
  bool Contains(const TPoint3D& p) const;
  // p - Normal * (Normal . p - Distance).
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool IntersectsWith(const TOBB& AOBB) const;
  bool IntersectsWith(const TAABB& AAABB) const;
  // True unless the normals are parallel.
  bool IntersectsWith(const TPlane& APlane) const;
  // Rays running along or away from the normal never hit.
  Single Raycast(const TRaycastData& ray) const;
  bool Raycast(const TRaycastData& ray, PRaycastResult AResult) const;
};

// The axis-aligned box of the eight corners of ABox transformed by AMatrix,
// normalised.
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix);

// TransformBoundingBox remembering its last inputs and answer: a control
// asked for its box every frame, unmoved and unchanged, gets the same box
// back without the corners being transformed again. The inputs are compared
// bit for bit, so the answer is always the one TransformBoundingBox gives.
class TTransformedBoxMemo {
 public:
  TBoundingBox Get(const TBoundingBox& ABox, const TMatrix3D& AMatrix);

 private:
  bool FValid = false;
  TBoundingBox FBox;
  TMatrix3D FMatrix;
  TBoundingBox FResult;
};

// A triangle; the winding A, B, C defines the front side: the normal is
// Normalize((B - A) x (C - A)) and ray casts hit only from that side.
struct TTriangle {
  TPoint3D A, B, C;

  static TTriangle Create(Integer ADummy);
  static TTriangle Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3) {
    return {APoint1, APoint2, APoint3};
  }

  // Corner 0, 1 or 2 (other indices give C), and value 0..8 of the nine
  // coordinates in the order A.X, A.Y, A.Z, B.X, ...
  TPoint3D& Points(Integer AIndex) { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
  const TPoint3D& Points(Integer AIndex) const { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
  Single Values(Integer AIndex) const;

  // Whether p, taken to lie in the triangle's plane, is inside (edges
  // included).
  bool Contains(const TPoint3D& p) const;
  // Normal = Normalize((B - A) x (C - A)), Distance = Normal . A.
  TPlane ToPlane() const;
  TAABB ToAABB() const;
  // Edge 0 = A to B, 1 = B to C, 2 = C to A, reversed when AInverse; any
  // other index gives a zero line.
  TLine GetLine(Integer AIndex, bool AInverse = false) const;
  TPoint3D Center() const { return (A + B + C) / 3; }
  // Closest point: the point of the plane when the triangle contains it,
  // otherwise the nearest of the closest points of the three edges.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  // Closest point by parameter regions.
  TPoint3D ClosestPoint2(const TPoint3D& pSource) const;
  // Every corner transformed by ARot.ToMatrix3D times the translation of
  // APos (turned first, then moved).
  void Transform(const TPoint3D& APos, const TMat3& ARot);
  void Transform(const TMatrix3D& AMat);

  // Separating-axis tests; touching counts as intersecting.
  bool IntersectsWith(const TAABB& AABB) const;
  bool IntersectsWith(const TOBB& OBB) const;
  // The two normals and the nine edge products; for triangles with parallel
  // normals (coplanar or in parallel planes) also the six in-plane edge
  // normals, so that coplanar triangles apart from each other are separated.
  bool IntersectsWith(const TTriangle& ATriangle) const;
  // The same with the axes of SatCrossEdge; an axis of squared length 0
  // (CompareFloat) passes.
  bool IntersectsWithRobust(const TTriangle& ATriangle) const;
  // Axis perpendicular to the edges A-B and C-D; for parallel edges one
  // perpendicular to A-B in the plane of A, B and C; (0, 0, 0) when that
  // degenerates too.
  static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);
  TPoint3D Barycentric(const TPoint3D& p) const;
  Single Raycast(const TRaycastData& ARay) const;
  bool Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
  // Crossings of this triangle's edges through the box and of the box's
  // edges through this triangle's plane (at most 15).
  bool Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const;
  // Crossings of the other triangle's edges through this one.
  bool Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const;
};

// ---------------------------------------------------------------------------
// Triangle octree

struct TBVHGeometry;
struct TBVHNode;
using PBVHGeometry = TBVHGeometry*;
using PBVHNode = TBVHNode*;

struct TBVHNode {
  PBVHGeometry Geometry = nullptr;
  TAABB Bounds;
  std::vector<TBVHNode> Children;  // none or eight
  Integer NumTriangles = 0;
  std::vector<Integer> Triangles;  // indices into Geometry->Triangles

  static TBVHNode Create(PBVHGeometry AGeometry);

  // Nearest hit in the subtree (depth first, children 0..7; a hit replaces
  // the one found so far only when strictly nearer to the ray's start).
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  // Whether Bounds overlap A (touching counts).
  bool IntersectsWith(const TAABB& A) const;
  // The same, returning the deepest overlapping node of the first
  // overlapping path.
  bool IntersectsWith(const TAABB& A, PBVHNode& ANode);
};

// Precomputed per-triangle values of the one-sided triangle ray cast: the
// same numbers TTriangle.Raycast computes, so results are identical.
struct TTriangleRayData {
  TPoint3D N;        // the plane's normal
  Single D = 0;      // and distance
  TPoint3D UnitN;    // Normalize(N), the hit's normal
  TPoint3D A, B, C;  // corners
  TPoint3D V0, V1, V2;  // barycentric direction vectors
  Single E0 = 0, E1 = 0, E2 = 0;  // and their divisors
};

// A triangle soup with an optional octree. Owns its root node (freed by
// FreeBVHAccelerator, or when the geometry is destroyed); movable, not
// copyable.
struct TBVHGeometry {
  PBVHNode Accelerator = nullptr;
  Integer NumTriangles = 0;
  std::vector<TTriangle> Triangles;

  TBVHGeometry() = default;
  TBVHGeometry(const TBVHGeometry&) = delete;
  TBVHGeometry& operator=(const TBVHGeometry&) = delete;
  TBVHGeometry(TBVHGeometry&& AOther) noexcept;
  TBVHGeometry& operator=(TBVHGeometry&& AOther) noexcept;
  ~TBVHGeometry();

  // The empty geometry (the argument is not used).
  static TBVHGeometry Create(Integer ADummy);
  // One triangle per three indices (surplus indices ignored), corners in
  // reverse index order (C, B, A = vertices of indices 3i, 3i+1, 3i+2),
  // positions transformed by ALocal. Triangles with an index outside the
  // vertex buffer are left out. Missing buffers or fewer than three indices
  // give the empty geometry.
  static TBVHGeometry Create(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                             const TMatrix3D& ALocal);

  // A new mesh (the caller owns it) with the corners A, B, C of every
  // triangle as vertices and the indices 0 .. 3 * NumTriangles - 1.
  TMeshData* ToMeshData() const;
  // Nearest hit through the octree; without one ARes is cleared and the
  // result is false.
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  // Whether some triangle intersects the box: breadth first through the
  // octree, or every triangle in order without one.
  bool IntersectsWith(const TAABB& A) const;
  bool IntersectsWith(const TAABB& A, PBVHNode& ANode) const;

  // Per-triangle ray-cast values, filled by BuildBVHAccelerator.
  const std::vector<TTriangleRayData>& RayData() const { return FRayData; }

 private:
  friend void BuildBVHAccelerator(PBVHGeometry AGeometry);
  void Adopt(TBVHGeometry& AOther) noexcept;
  std::vector<TTriangleRayData> FRayData;
};

// Builds the octree (depth 4) when there is none and there are triangles.
void BuildBVHAccelerator(PBVHGeometry AGeometry);
// Frees a whole octree and clears the pointer.
void FreeBVHAccelerator(PBVHNode& ANode);

}  // namespace Korvane
