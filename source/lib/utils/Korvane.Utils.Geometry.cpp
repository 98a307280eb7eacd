#include "lib/utils/Korvane.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Vectors.h"

namespace Korvane {

namespace {

// Min and Max of the platform (A < B ? A : B), usable inside the records
// whose fields are named Min and Max.
inline Single MinF(Single A, Single B) { return A < B ? A : B; }
inline Single MaxF(Single A, Single B) { return A > B ? A : B; }

struct TInterval {
  Single Lo, Hi;
};

// Two projections overlap when max1 >= min2 and max2 >= min1 (touching
// counts).
inline bool Overlap(const TInterval& P, const TInterval& Q) { return P.Hi >= Q.Lo && Q.Hi >= P.Lo; }

inline TInterval Project(const TPoint3D* APoints, int ACount, const TPoint3D& AAxis) {
  Single d = APoints[0].DotProduct(AAxis);
  TInterval r{d, d};
  for (int i = 1; i < ACount; ++i) {
    d = APoints[i].DotProduct(AAxis);
    r.Lo = MinF(r.Lo, d);
    r.Hi = MaxF(r.Hi, d);
  }
  return r;
}

inline TInterval ProjectTriangle(const TTriangle& T, const TPoint3D& AAxis) {
  const TPoint3D p[3] = {T.A, T.B, T.C};
  return Project(p, 3, AAxis);
}

// Projection of the eight corners of an axis-aligned box with the lower
// corner ALo and the upper corner AHi on an axis. Rounding is monotonic, so
// the smallest (largest) rounded dot product over the eight corners is the
// one of the corner that takes, per component, the coordinate giving the
// smaller (larger) product: two dot products give the exact interval of
// the eight.
inline TInterval ProjectBox(const TPoint3D& ALo, const TPoint3D& AHi, const TPoint3D& AAxis) {
  TPoint3D lo{AAxis.X >= 0 ? ALo.X : AHi.X, AAxis.Y >= 0 ? ALo.Y : AHi.Y, AAxis.Z >= 0 ? ALo.Z : AHi.Z};
  TPoint3D hi{AAxis.X >= 0 ? AHi.X : ALo.X, AAxis.Y >= 0 ? AHi.Y : ALo.Y, AAxis.Z >= 0 ? AHi.Z : ALo.Z};
  return {lo.DotProduct(AAxis), hi.DotProduct(AAxis)};
}

inline TPoint3D ProjectOnto(const TPoint3D& a, const TPoint3D& b) { return b * (a.DotProduct(b) / b.DotProduct(b)); }

// The separating-axis test of a triangle and an axis-aligned box: the three
// unit axes (cheapest, and the most likely to separate), the normal, then
// the nine products of the unit axes with the edges.
bool TriangleIntersectsBox(const TTriangle& T, const TPoint3D& ALo, const TPoint3D& AHi) {
  // On a unit axis every projection is the coordinate itself.
  if (!Overlap({MinF(MinF(T.A.X, T.B.X), T.C.X), MaxF(MaxF(T.A.X, T.B.X), T.C.X)}, {ALo.X, AHi.X})) return false;
  if (!Overlap({MinF(MinF(T.A.Y, T.B.Y), T.C.Y), MaxF(MaxF(T.A.Y, T.B.Y), T.C.Y)}, {ALo.Y, AHi.Y})) return false;
  if (!Overlap({MinF(MinF(T.A.Z, T.B.Z), T.C.Z), MaxF(MaxF(T.A.Z, T.B.Z), T.C.Z)}, {ALo.Z, AHi.Z})) return false;
  const TPoint3D f[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
  TPoint3D n = f[0].CrossProduct(f[1]);
  if (!Overlap(ProjectTriangle(T, n), ProjectBox(ALo, AHi, n))) return false;
  static constexpr TPoint3D Units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const TPoint3D& u : Units)
    for (const TPoint3D& e : f) {
      TPoint3D axis = u.CrossProduct(e);
      if (!Overlap(ProjectTriangle(T, axis), ProjectBox(ALo, AHi, axis))) return false;
    }
  return true;
}

TRaycastData MakeRay(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData r;
  r.Start = AStart;
  r.Dir = ADir;
  return r;
}

}  // namespace

bool CompareFloat(Single a, Single b) {
  Double da = a, db = b;
  return std::fabs(da - db) <= 1e-8 * Max(1.0, Max(std::fabs(da), std::fabs(db)));
}

// ---------------------------------------------------------------------------
// TRaycastData

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, Single EndPointTime) {
  Start = StartPoint;
  Dir = Direction;
  T = EndPointTime;
}

// ---------------------------------------------------------------------------
// TAABB

TAABB TAABB::Create(Single X, Single Y, Single Z) {
  TPoint3D half = TPoint3D{X, Y, Z} / 2;
  return {-half, half};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset) {
  return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
  return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

TAABB TAABB::Combine(const TAABB& B) const { return {Point3DMin(Min, B.Min), Point3DMax(Max, B.Max)}; }

TPoint3D TAABB::GetSize() const { return Point3DAbs(Max - Min); }

void TAABB::GetCorners(TCornerArray& APoints) const {
  APoints[0] = {Min.X, Min.Y, Min.Z};
  APoints[1] = {Max.X, Min.Y, Min.Z};
  APoints[2] = {Min.X, Max.Y, Min.Z};
  APoints[3] = {Max.X, Max.Y, Min.Z};
  APoints[4] = {Min.X, Min.Y, Max.Z};
  APoints[5] = {Max.X, Min.Y, Max.Z};
  APoints[6] = {Min.X, Max.Y, Max.Z};
  APoints[7] = {Max.X, Max.Y, Max.Z};
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const {
  TCornerArray c;
  GetCorners(c);
  APlanes = {TPlane::Create(c[3], c[1], c[0]).ToVector3D(), TPlane::Create(c[7], c[5], c[4]).ToVector3D(),
             TPlane::Create(c[1], c[0], c[4]).ToVector3D(), TPlane::Create(c[3], c[2], c[6]).ToVector3D(),
             TPlane::Create(c[3], c[1], c[5]).ToVector3D(), TPlane::Create(c[2], c[0], c[4]).ToVector3D()};
}

void TAABB::Transform(const TPoint3D& APos, const TMat3&) {
  Min += APos;
  Max += APos;
}

TAABB TAABB::Inflate(Single AFactor) const {
  TPoint3D f{AFactor, AFactor, AFactor};
  return {Min - f, Max + f};
}

void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, Single& ADistance) const {
  APt = GetPosition();
  ADistance = APos.Distance(APt);
  TCornerArray c;
  GetCorners(c);
  for (const TPoint3D& p : c) {
    Single d = APos.Distance(p);
    if (d < ADistance) APt = p, ADistance = d;
  }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, Single& ADistance) const {
  APt = GetPosition();
  ADistance = APos.Distance(APt);
  TCornerArray c;
  GetCorners(c);
  for (const TPoint3D& p : c) {
    Single d = APos.Distance(p);
    if (d > ADistance) APt = p, ADistance = d;
  }
}

bool TAABB::Contains(const TPoint3D& P) const {
  return P.X >= Min.X && P.X <= Max.X && P.Y >= Min.Y && P.Y <= Max.Y && P.Z >= Min.Z && P.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& O) const {
  return O.Min.X >= Min.X && O.Min.Y >= Min.Y && O.Min.Z >= Min.Z && O.Max.X <= Max.X && O.Max.Y <= Max.Y &&
         O.Max.Z <= Max.Z;
}

Single TAABB::SurfaceArea() const {
  Single dx = Max.X - Min.X, dy = Max.Y - Min.Y, dz = Max.Z - Min.Z;
  return 2 * (dx * dy + dx * dz + dy * dz);
}

Single TAABB::Raycast(const TRaycastData& ARay) const {
  const Single s[3] = {ARay.Start.X, ARay.Start.Y, ARay.Start.Z};
  const Single d[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
  const Single lo[3] = {Min.X, Min.Y, Min.Z};
  const Single hi[3] = {Max.X, Max.Y, Max.Z};
  Single tmin = -std::numeric_limits<Single>::infinity(), tmax = std::numeric_limits<Single>::infinity();
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0) {
      // Parallel to the slab: inside it or in one of its planes (touching
      // counts) the slab does not limit the ray; outside it the ray misses.
      // Dividing would give 0 / 0 in a face plane.
      if (!(s[i] >= lo[i] && s[i] <= hi[i])) return -1;
      continue;
    }
    Single t1 = (lo[i] - s[i]) / d[i], t2 = (hi[i] - s[i]) / d[i];
    if (std::isnan(t1) || std::isnan(t2)) return -1;  // NaN in the ray or the box
    tmin = MaxF(tmin, MinF(t1, t2));
    tmax = MinF(tmax, MaxF(t1, t2));
  }
  if (tmax < 0 || tmax < tmin) return -1;  // behind the ray, or missed
  Single t = tmin < 0 ? tmax : tmin;
  // A ray without direction that starts in the box never leaves it, and an
  // entry beyond the float range is no hit either: no infinite parameter.
  return t <= std::numeric_limits<Single>::max() ? t : -1;
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  Single t = Raycast(ARay);
  ARes.T = t;
  if (t < 0) {
    ARes.Normal = {};
    ARes.Hit = false;
    ARes.Point = {};
    return false;
  }
  ARes.Normal = ARay.Normal;
  ARes.Hit = true;
  ARes.Point = ARay.Start + ARay.Dir * t;
  return true;
}

TPoint3D TAABB::GetVertexP(const TPoint3D& N) const {
  return {N.X >= 0 ? Max.X : Min.X, N.Y >= 0 ? Max.Y : Min.Y, N.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& N) const {
  return {N.X >= 0 ? Min.X : Max.X, N.Y >= 0 ? Min.Y : Max.Y, N.Z >= 0 ? Min.Z : Max.Z};
}

// ---------------------------------------------------------------------------
// TOBB

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation) {
  return {APosition, ASize, AOrientation};
}

TOBB TOBB::Create(Single AWidth, Single AHeight, Single ADepth) {
  return {{}, TPoint3D{AWidth, AHeight, ADepth} / 2, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1)};
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition) {
  return {APosition, ASize, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1)};
}

bool TOBB::Contains(const TPoint3D& APoint) const {
  TPoint3D d = APoint - Position;
  const Single size[3] = {Size.X, Size.Y, Size.Z};
  for (int i = 0; i < 3; ++i) {
    Single p = d.DotProduct(Axis(i));
    if (p > size[i] || p < -size[i]) return false;
  }
  return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const {
  static constexpr Single Signs[8][3] = {{1, 1, 1},    {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                         {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  TPoint3D a0 = Orientation.ex * Size.X, a1 = Orientation.ey * Size.Y, a2 = Orientation.ez * Size.Z;
  AVertices.resize(8);
  for (int i = 0; i < 8; ++i)
    AVertices[static_cast<size_t>(i)] = Position + a0 * Signs[i][0] + a1 * Signs[i][1] + a2 * Signs[i][2];
}

std::vector<TEdge> TOBB::GetEdges() const {
  static constexpr int Pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                       {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
  std::vector<TPoint3D> c;
  GetCorners(c);
  std::vector<TEdge> result(12);
  for (size_t i = 0; i < 12; ++i) result[i] = {c[static_cast<size_t>(Pairs[i][0])], c[static_cast<size_t>(Pairs[i][1])]};
  return result;
}

TAABB TOBB::GetAABB() const {
  constexpr Single Big = 3.4028235e38f;
  TAABB r{{Big, Big, Big}, {-Big, -Big, -Big}};
  std::vector<TPoint3D> c;
  GetCorners(c);
  for (const TPoint3D& p : c) {
    r.Min = Point3DMin(r.Min, p);
    r.Max = Point3DMax(r.Max, p);
  }
  return r;
}

TMeshData* TOBB::ToMeshData() const {
  std::vector<TPoint3D> c;
  GetCorners(c);
  TMeshData* data = TMeshData::Create();
  data->VertexBuffer()->SetLength(8);
  data->IndexBuffer()->SetLength(8);
  for (Integer i = 0; i < 8; ++i) {
    data->VertexBuffer()->SetVertices(i, c[static_cast<size_t>(i)]);
    data->IndexBuffer()->SetIndices(i, i);
  }
  return data;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const {
  TPoint3D d = APoint - Position;
  TPoint3D r = Position;
  const Single size[3] = {Size.X, Size.Y, Size.Z};
  for (int i = 0; i < 3; ++i) r += Axis(i) * ClampSingle(d.DotProduct(Axis(i)), -size[i], size[i]);
  return r;
}

Single TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const {
  if (AResult) *AResult = {};
  TPoint3D p = Position - ARay.Start;
  const Single size[3] = {Size.X, Size.Y, Size.Z};
  Single tmin = -std::numeric_limits<Single>::infinity(), tmax = std::numeric_limits<Single>::infinity();
  for (int i = 0; i < 3; ++i) {
    Single f = Axis(i).DotProduct(ARay.Dir);
    Single e = Axis(i).DotProduct(p);
    if (CompareFloat(f, 0)) {
      // Parallel to the slab: the same rule as the axis-aligned box, inside
      // it or in one of its planes the slab does not limit the ray.
      if (!(-e - size[i] <= 0 && -e + size[i] >= 0)) return -1;
      continue;
    }
    Single t1 = (e + size[i]) / f, t2 = (e - size[i]) / f;
    if (std::isnan(t1) || std::isnan(t2)) return -1;
    tmin = MaxF(tmin, MinF(t1, t2));
    tmax = MinF(tmax, MaxF(t1, t2));
  }
  if (tmax < 0 || tmax < tmin) return -1;
  Single result = tmin < 0 ? tmax : tmin;
  if (!(result <= std::numeric_limits<Single>::max())) return -1;
  if (AResult) {
    AResult->T = result;
    AResult->Hit = true;
    AResult->Point = ARay.Start + ARay.Dir * result;
    AResult->Normal = (Position - AResult->Point).Normalize();
  }
  return result;
}

// ---------------------------------------------------------------------------
// TLine

TLine TLine::Create(Integer) { return {}; }

Single TLine::LengthSq() const { return Point3DLengthSq(Start - Stop); }

TPoint3D TLine::GetDirection(bool AInverse) const {
  return AInverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const {
  TPoint3D d = Stop - Start;
  Single dd = d.DotProduct(d);
  if (dd == 0) return Start;
  Single t = (p - Start).DotProduct(d) / dd;
  t = MinF(MaxF(t, 0), 1);
  return Start + d * t;
}

bool TLine::Contains(const TPoint3D& p) const { return Point3DLengthSq(p - ClosestPoint(p)) < 1e-8f; }

bool TLine::SphereLinetest(const TPoint3D& APos, Single ARadius) const {
  return Point3DLengthSq(APos - ClosestPoint(APos)) <= ARadius * ARadius;
}

bool TLine::AABBLinetest(const TAABB& AABB) const {
  Single t = AABB.Raycast(MakeRay(Start, GetDirection()));
  return t >= 0 && LengthSq() >= t * t;
}

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const {
  Single t = OBB.Raycast(MakeRay(Start, GetDirection()), AResult);
  return t >= 0 && LengthSq() >= t * t;
}

bool TLine::TriangleLinetest(const TTriangle* triangle) const {
  if (!triangle) return false;
  Single t = triangle->Raycast(MakeRay(Start, GetDirection()));
  return t >= 0 && LengthSq() >= t * t;
}

// ---------------------------------------------------------------------------
// TPlane

TPlane TPlane::CreateEmpty(Integer) { return {}; }

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint) {
  TPoint3D n = ANormal.Normalize();
  return {n, -APoint.DotProduct(n)};
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3) {
  TPoint3D n = (P2 - P1).CrossProduct(P3 - P1).Normalize();
  return {n, -P1.DotProduct(n)};
}

Single TPlane::SignedDistance(const TPoint3D& APoint) const { return Normal.DotProduct(APoint) + Distance; }

bool TPlane::Contains(const TPoint3D& p) const { return std::fabs(p.DotProduct(Normal) - Distance) < 1e-8f; }

TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const { return p - Normal * (Normal.DotProduct(p) - Distance); }

bool TPlane::IntersectsWith(const TOBB& AOBB) const {
  const Single size[3] = {AOBB.Size.X, AOBB.Size.Y, AOBB.Size.Z};
  Single r = 0;
  for (int i = 0; i < 3; ++i) r += size[i] * std::fabs(Normal.DotProduct(AOBB.Axis(i)));
  return std::fabs(Normal.DotProduct(AOBB.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const {
  TPoint3D c = AAABB.GetPosition(), e = AAABB.GetExtent();
  Single r = e.X * std::fabs(Normal.X) + e.Y * std::fabs(Normal.Y) + e.Z * std::fabs(Normal.Z);
  return std::fabs(Normal.DotProduct(c) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane& APlane) const {
  TPoint3D d = Normal.CrossProduct(APlane.Normal);
  return std::fabs(d.DotProduct(d)) >= 1e-8f;
}

Single TPlane::Raycast(const TRaycastData& ray) const {
  Single nd = ray.Dir.DotProduct(Normal);
  if (nd >= 0) return -1;
  Single t = (Distance - ray.Start.DotProduct(Normal)) / nd;
  return t >= 0 ? t : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult AResult) const {
  if (AResult) *AResult = {};
  Single t = Raycast(ray);
  if (!(t >= 0)) return false;
  if (AResult) {
    AResult->T = t;
    AResult->Hit = true;
    AResult->Point = ray.Start + ray.Dir * t;
    AResult->Normal = Normal.Normalize();
  }
  return true;
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
  const TPoint3D corners[8] = {
      TPoint3D{ABox.Left, ABox.Top, ABox.Near} * AMatrix,    TPoint3D{ABox.Right, ABox.Top, ABox.Near} * AMatrix,
      TPoint3D{ABox.Left, ABox.Bottom, ABox.Near} * AMatrix, TPoint3D{ABox.Right, ABox.Bottom, ABox.Near} * AMatrix,
      TPoint3D{ABox.Left, ABox.Top, ABox.Far} * AMatrix,     TPoint3D{ABox.Right, ABox.Top, ABox.Far} * AMatrix,
      TPoint3D{ABox.Left, ABox.Bottom, ABox.Far} * AMatrix,  TPoint3D{ABox.Right, ABox.Bottom, ABox.Far} * AMatrix};
  return TBoundingBox::Create(corners).Normalize();
}

TBoundingBox TTransformedBoxMemo::Get(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
  if (FValid && std::memcmp(&FBox, &ABox, sizeof(ABox)) == 0 && std::memcmp(&FMatrix, &AMatrix, sizeof(AMatrix)) == 0)
    return FResult;
  FResult = TransformBoundingBox(ABox, AMatrix);
  FBox = ABox;
  FMatrix = AMatrix;
  FValid = true;
  return FResult;
}

// ---------------------------------------------------------------------------
// TTriangle

TTriangle TTriangle::Create(Integer) { return {}; }

Single TTriangle::Values(Integer AIndex) const {
  const TPoint3D& p = Points(AIndex / 3);
  switch (AIndex % 3) {
    case 0: return p.X;
    case 1: return p.Y;
    default: return p.Z;
  }
}

bool TTriangle::Contains(const TPoint3D& p) const {
  TPoint3D a = A - p, b = B - p, c = C - p;
  TPoint3D u = b.CrossProduct(c), v = c.CrossProduct(a), w = a.CrossProduct(b);
  // u is zero for a point on the line through B and C; v and w then tell
  // whether it lies between them.
  return !(u.DotProduct(v) < 0 || u.DotProduct(w) < 0 || v.DotProduct(w) < 0);
}

TPlane TTriangle::ToPlane() const {
  TPoint3D n = (B - A).CrossProduct(C - A).Normalize();
  return {n, n.DotProduct(A)};
}

TAABB TTriangle::ToAABB() const { return {Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C)}; }

TLine TTriangle::GetLine(Integer AIndex, bool AInverse) const {
  TLine r;
  switch (AIndex) {
    case 0: r = {A, B}; break;
    case 1: r = {B, C}; break;
    case 2: r = {C, A}; break;
    default: return TLine::Create(0);
  }
  if (AInverse) std::swap(r.Start, r.Stop);
  return r;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const {
  TPoint3D q = ToPlane().ClosestPoint(p);
  if (Contains(q)) return q;
  TPoint3D c1 = TLine{A, B}.ClosestPoint(p), c2 = TLine{B, C}.ClosestPoint(p), c3 = TLine{C, A}.ClosestPoint(p);
  Single d1 = Point3DLengthSq(p - c1), d2 = Point3DLengthSq(p - c2), d3 = Point3DLengthSq(p - c3);
  // The nearest; equal distances go to the later edge (two edges that meet
  // at the nearest corner give the same point).
  TPoint3D best = c1;
  Single nearest = d1;
  if (d2 <= nearest) best = c2, nearest = d2;
  if (d3 <= nearest) best = c3;
  return best;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const {
  TPoint3D e0 = B - A, e1 = C - A, w0 = A - pSource;
  Single a = e0.DotProduct(e0), b = e0.DotProduct(e1), c = e1.DotProduct(e1);
  Single d = e0.DotProduct(w0), e = e1.DotProduct(w0);
  Single det = a * c - b * b;
  Single s = b * e - c * d, t = b * d - a * e;
  auto clamp01 = [](Single x) { return ClampSingle(x, 0, 1); };
  auto edgeBC = [&] { return clamp01((c + e - b - d) / (a - 2 * b + c)); };
  if (s + t < det) {
    if (s < 0) {
      if (t < 0 && d < 0) {
        s = clamp01(-d / a), t = 0;
      } else {
        s = 0, t = clamp01(-e / c);
      }
    } else if (t < 0) {
      s = clamp01(-d / a), t = 0;
    } else {
      s = s / det, t = t / det;
    }
  } else if (s < 0) {
    if (c + e > b + d) {
      s = edgeBC(), t = 1 - s;
    } else {
      s = 0, t = clamp01(-e / c);
    }
  } else if (t < 0) {
    if (a + d > b + e) {
      s = edgeBC(), t = 1 - s;
    } else {
      s = clamp01(-d / a), t = 0;
    }
  } else {
    s = edgeBC(), t = 1 - s;
  }
  return A + e0 * s + e1 * t;
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot) {
  Transform(ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos));
}

void TTriangle::Transform(const TMatrix3D& AMat) {
  A = A * AMat;
  B = B * AMat;
  C = C * AMat;
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const {
  return TriangleIntersectsBox(*this, Point3DMin(AABB.Min, AABB.Max), Point3DMax(AABB.Min, AABB.Max));
}

bool TTriangle::IntersectsWith(const TOBB& OBB) const {
  std::vector<TPoint3D> corners;
  OBB.GetCorners(corners);
  auto separates = [&](const TPoint3D& AAxis) {
    return !Overlap(ProjectTriangle(*this, AAxis), Project(corners.data(), 8, AAxis));
  };
  const TPoint3D f[3] = {B - A, C - B, A - C};
  for (int i = 0; i < 3; ++i)
    if (separates(OBB.Axis(i))) return false;
  if (separates(f[0].CrossProduct(f[1]))) return false;
  for (int i = 0; i < 3; ++i)
    for (const TPoint3D& e : f)
      if (separates(OBB.Axis(i).CrossProduct(e))) return false;
  return true;
}

namespace {
// Normals parallel (or one of them zero): the in-plane axes are needed.
bool NormalsParallel(const TPoint3D& N1, const TPoint3D& N2) {
  TPoint3D c = N1.CrossProduct(N2);
  Double cc = static_cast<Double>(c.X) * c.X + static_cast<Double>(c.Y) * c.Y + static_cast<Double>(c.Z) * c.Z;
  Double n1 = static_cast<Double>(N1.X) * N1.X + static_cast<Double>(N1.Y) * N1.Y + static_cast<Double>(N1.Z) * N1.Z;
  Double n2 = static_cast<Double>(N2.X) * N2.X + static_cast<Double>(N2.Y) * N2.Y + static_cast<Double>(N2.Z) * N2.Z;
  return cc <= 1e-12 * n1 * n2;
}
}  // namespace

bool TTriangle::IntersectsWith(const TTriangle& T) const {
  auto separates = [&](const TPoint3D& AAxis) {
    return !Overlap(ProjectTriangle(*this, AAxis), ProjectTriangle(T, AAxis));
  };
  const TPoint3D f[3] = {B - A, C - B, A - C};
  const TPoint3D g[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
  TPoint3D n1 = f[0].CrossProduct(f[1]), n2 = g[0].CrossProduct(g[1]);
  if (separates(n1) || separates(n2)) return false;
  for (const TPoint3D& gi : g)
    for (const TPoint3D& fj : f)
      if (separates(gi.CrossProduct(fj))) return false;
  if (NormalsParallel(n1, n2)) {
    for (const TPoint3D& fj : f)
      if (separates(n1.CrossProduct(fj))) return false;
    for (const TPoint3D& gi : g)
      if (separates(n2.CrossProduct(gi))) return false;
  }
  return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D) {
  TPoint3D ab = A - B, cd = C - D;
  TPoint3D r = ab.CrossProduct(cd);
  if (CompareFloat(r.DotProduct(r), 0)) {
    TPoint3D n = ab.CrossProduct(C - A);
    r = ab.CrossProduct(n);
    if (CompareFloat(r.DotProduct(r), 0)) return {};
  }
  return r;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& T) const {
  auto passes = [&](const TPoint3D& AAxis) {
    return Overlap(ProjectTriangle(*this, AAxis), ProjectTriangle(T, AAxis)) ||
           CompareFloat(AAxis.DotProduct(AAxis), 0);
  };
  TPoint3D n1 = SatCrossEdge(A, B, B, C), n2 = SatCrossEdge(T.A, T.B, T.B, T.C);
  if (!passes(n1) || !passes(n2)) return false;
  const TPoint3D mine[3][2] = {{A, B}, {B, C}, {C, A}};
  const TPoint3D other[3][2] = {{T.A, T.B}, {T.B, T.C}, {T.C, T.A}};
  for (const auto& pq : other)
    for (const auto& rs : mine)
      if (!passes(SatCrossEdge(pq[0], pq[1], rs[0], rs[1]))) return false;
  if (NormalsParallel(n1, n2)) {
    for (const auto& rs : mine)
      if (!passes(n1.CrossProduct(rs[1] - rs[0]))) return false;
    for (const auto& pq : other)
      if (!passes(n2.CrossProduct(pq[1] - pq[0]))) return false;
  }
  return true;
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const {
  TPoint3D ap = p - A, bp = p - B, cp = p - C;
  TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
  TPoint3D v = ab - ProjectOnto(ab, cb);
  Single x = 1 - v.DotProduct(ap) / v.DotProduct(ab);
  v = bc - ProjectOnto(bc, ac);
  Single y = 1 - v.DotProduct(bp) / v.DotProduct(bc);
  v = ca - ProjectOnto(ca, ab);
  Single z = 1 - v.DotProduct(cp) / v.DotProduct(ca);
  return {x, y, z};
}

namespace {
// All three in [0, 1]; NaN fails.
inline bool InsideBarycentric(const TPoint3D& b) {
  return b.X >= 0 && b.X <= 1 && b.Y >= 0 && b.Y <= 1 && b.Z >= 0 && b.Z <= 1;
}
}  // namespace

Single TTriangle::Raycast(const TRaycastData& ARay) const {
  Single t = ToPlane().Raycast(ARay);
  if (t < 0) return t;
  if (!InsideBarycentric(Barycentric(ARay.Start + ARay.Dir * t))) return -1;
  return t;
}

bool TTriangle::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const {
  if (AResult) *AResult = {};
  TRaycastResult plane;
  if (!ToPlane().Raycast(ARay, &plane)) return false;
  Single t = plane.T;
  if (!InsideBarycentric(Barycentric(ARay.Start + ARay.Dir * t))) return false;
  if (AResult) {
    AResult->T = t;
    AResult->Hit = true;
    AResult->Point = ARay.Start + ARay.Dir * t;
    AResult->Normal = plane.Normal;
  }
  return true;
}

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const {
  AResult.assign(15, TRaycastResult{});
  size_t count = 0;
  for (Integer i = 0; i < 3; ++i) {
    TLine line = ATriangle.GetLine(i, false);
    Single len = line.Length();
    TRaycastResult r;
    bool counts = Raycast(MakeRay(line.Start, line.GetDirection(false)), &r) && len >= r.T;
    if (!counts) counts = Raycast(MakeRay(line.Stop, line.GetDirection(true)), &r) && len >= r.T;
    if (counts) AResult[count++] = r;
  }
  AResult.resize(count);
  return count > 0;
}

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const {
  AResult.assign(15, TRaycastResult{});
  size_t count = 0;
  for (Integer i = 0; i < 3; ++i) {
    TLine line = GetLine(i, false);
    Single len = line.Length();
    TRaycastResult r;
    Single t = OBB.Raycast(MakeRay(line.Start, line.GetDirection(false)), &r);
    bool counts = t > 0 && r.Hit && len >= r.T;
    if (!counts) {
      t = OBB.Raycast(MakeRay(line.Stop, line.GetDirection(true)), &r);
      counts = t > 0 && r.Hit && len >= r.T;
    }
    if (counts) AResult[count++] = r;
  }
  TPlane plane = ToPlane();
  for (const TEdge& edge : OBB.GetEdges()) {
    TLine line = TLine::Create(edge);
    Single len = line.Length();
    TRaycastResult r;
    bool counts = plane.Raycast(MakeRay(line.Start, line.GetDirection(false)), &r) && len > r.T;
    if (!counts) counts = plane.Raycast(MakeRay(line.Stop, line.GetDirection(true)), &r) && len > r.T;
    if (counts && count < 15) AResult[count++] = r;
  }
  AResult.resize(count);
  return count > 0;
}

// ---------------------------------------------------------------------------
// Octree

namespace {

TTriangleRayData MakeRayData(const TTriangle& T) {
  TTriangleRayData d;
  TPlane plane = T.ToPlane();
  d.N = plane.Normal;
  d.D = plane.Distance;
  d.UnitN = plane.Normal.Normalize();
  d.A = T.A, d.B = T.B, d.C = T.C;
  TPoint3D ab = T.B - T.A, ac = T.C - T.A, bc = T.C - T.B, cb = T.B - T.C, ca = T.A - T.C;
  d.V0 = ab - ProjectOnto(ab, cb);
  d.E0 = d.V0.DotProduct(ab);
  d.V1 = bc - ProjectOnto(bc, ac);
  d.E1 = d.V1.DotProduct(bc);
  d.V2 = ca - ProjectOnto(ca, ab);
  d.E2 = d.V2.DotProduct(ca);
  return d;
}

// TTriangle.Raycast with result, from the precomputed values: the same
// operations on the same numbers, so the same answer to the last bit.
inline bool RaycastTriangle(const TTriangleRayData& d, const TRaycastData& ARay, TRaycastResult& ARes) {
  Single nd = ARay.Dir.DotProduct(d.N);
  if (nd >= 0) return false;
  Single t = (d.D - ARay.Start.DotProduct(d.N)) / nd;
  if (!(t >= 0)) return false;
  TPoint3D p = ARay.Start + ARay.Dir * t;
  TPoint3D b{1 - d.V0.DotProduct(p - d.A) / d.E0, 1 - d.V1.DotProduct(p - d.B) / d.E1,
             1 - d.V2.DotProduct(p - d.C) / d.E2};
  if (!InsideBarycentric(b)) return false;
  ARes.T = t;
  ARes.Normal = d.UnitN;
  ARes.Hit = true;
  ARes.Point = p;
  return true;
}

bool BoxesOverlap(const TAABB& P, const TAABB& Q) {
  return !(P.Min.X > Q.Max.X || Q.Min.X > P.Max.X || P.Min.Y > Q.Max.Y || Q.Min.Y > P.Max.Y ||
           P.Min.Z > Q.Max.Z || Q.Min.Z > P.Max.Z);
}

void SplitBVHNode(TBVHNode& ANode, PBVHGeometry AGeometry, Integer ADepth) {
  if (ADepth <= 1) return;
  if (!ANode.Children.empty() || ANode.NumTriangles == 0) return;
  static constexpr Single Signs[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                         {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
  // The children tile their parent exactly: the outer bounds are the
  // parent's own and the split value of each axis is computed once and shared
  // by both sides. (Centre +- half size rounds: for 0.1 .. 0.7 the upper
  // child would end at 0.699999928, and triangles in the parent's faces would
  // be listed nowhere.) A triangle in a splitting plane touches the children
  // on both sides and is listed in each.
  const TAABB& b = ANode.Bounds;
  TPoint3D c = b.GetPosition();
  // Within the bounds even where the size overflows.
  c = Point3DMin(Point3DMax(c, b.Min), b.Max);
  const std::vector<TTriangle>& triangles = AGeometry->Triangles;
  ANode.Children.resize(8);
  for (int k = 0; k < 8; ++k) {
    TBVHNode& child = ANode.Children[static_cast<size_t>(k)];
    child.Geometry = ANode.Geometry;
    child.Bounds.Min = {Signs[k][0] < 0 ? b.Min.X : c.X, Signs[k][1] < 0 ? b.Min.Y : c.Y,
                        Signs[k][2] < 0 ? b.Min.Z : c.Z};
    child.Bounds.Max = {Signs[k][0] < 0 ? c.X : b.Max.X, Signs[k][1] < 0 ? c.Y : b.Max.Y,
                        Signs[k][2] < 0 ? c.Z : b.Max.Z};
    for (Integer index : ANode.Triangles)
      if (TriangleIntersectsBox(triangles[static_cast<size_t>(index)], child.Bounds.Min, child.Bounds.Max))
        child.Triangles.push_back(index);
    child.Triangles.shrink_to_fit();
    child.NumTriangles = static_cast<Integer>(child.Triangles.size());
  }
  ANode.Triangles.clear();
  ANode.Triangles.shrink_to_fit();
  ANode.NumTriangles = 0;
  for (TBVHNode& child : ANode.Children) SplitBVHNode(child, AGeometry, ADepth - 1);
}

// A ray prepared for the node boxes of one cast: the inverse direction once
// instead of six divisions a node.
//
// The node test must never reject a box that holds a hit the triangle test
// reports: a node that misses it loses it. The triangle test rounds too; its
// hit point Start + Dir * t lies up to a few units in the last place of the
// coordinates away from the exact ray, so at large coordinates it can report
// a hit in a face plane that the exact ray passes just outside the triangle.
// The node test therefore accepts rays passing within rounding of the box:
// every box is widened by Margin, a few units in the last place of the
// largest coordinate of the start and of the top node's box, and the exit
// by the worst rounding of the three operations that give each parameter
// (1 + 2 * gamma(3)). Touching counts, as in TAABB.Raycast: a ray parallel
// to a slab gives +-inf outside or inside it; should its start lie exactly
// in a widened plane, 0 * inf = NaN fails both comparisons and does not
// limit the ray.
struct TOctreeRay {
  Single S[3], Inv[3];
  bool Neg[3];  // the direction's sign bit: the near plane of the slab is Max
  bool Valid;   // no NaN anywhere (such a ray hits no triangle)
  Single Margin;

  TOctreeRay(const TRaycastData& ARay, const TAABB& ATop) {
    const Single s[3] = {ARay.Start.X, ARay.Start.Y, ARay.Start.Z};
    const Single d[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
    Valid = true;
    Single m = MaxF(MaxF(MaxF(std::fabs(ATop.Min.X), std::fabs(ATop.Max.X)),
                         MaxF(std::fabs(ATop.Min.Y), std::fabs(ATop.Max.Y))),
                    MaxF(std::fabs(ATop.Min.Z), std::fabs(ATop.Max.Z)));
    for (int i = 0; i < 3; ++i) {
      S[i] = s[i];
      Inv[i] = 1 / d[i];
      Neg[i] = std::signbit(d[i]);
      Valid = Valid && !std::isnan(s[i]) && !std::isnan(d[i]);
      m = MaxF(m, std::fabs(s[i]));
    }
    // 8 units in the last place, and never 0, so that a start in a face
    // plane lies strictly inside the widened slab.
    Margin = m * 0x1p-21f + std::numeric_limits<Single>::denorm_min();
  }

  bool Touches(const TAABB& B) const {
    static constexpr Single Slack = 1 + 2 * (3 * 0x1p-24f / (1 - 3 * 0x1p-24f));
    const Single lo[3] = {B.Min.X - Margin, B.Min.Y - Margin, B.Min.Z - Margin};
    const Single hi[3] = {B.Max.X + Margin, B.Max.Y + Margin, B.Max.Z + Margin};
    Single tmin = 0, tmax = std::numeric_limits<Single>::infinity();
    for (int i = 0; i < 3; ++i) {
      Single t0 = ((Neg[i] ? hi[i] : lo[i]) - S[i]) * Inv[i];
      Single t1 = ((Neg[i] ? lo[i] : hi[i]) - S[i]) * Inv[i];
      if (t0 > tmin) tmin = t0;
      if (t1 < tmax) tmax = t1;
    }
    return tmax * Slack >= tmin;
  }
};

// Depth first, children 0..7, every triangle listed in a leaf the ray
// touches; a hit replaces ARes only when strictly nearer to the start than
// the nearest so far (so equal distances keep the earlier hit).
bool RaycastSubtree(const TBVHNode& ANode, const TRaycastData& ARay, const TOctreeRay& ARayBox, Single& ANearest,
                    TRaycastResult& ARes) {
  bool found = false;
  if (!ANode.Children.empty()) {
    for (const TBVHNode& child : ANode.Children)
      if (ARayBox.Touches(child.Bounds) && RaycastSubtree(child, ARay, ARayBox, ANearest, ARes)) found = true;
    return found;
  }
  if (!ANode.Geometry) return false;
  const std::vector<TTriangle>& triangles = ANode.Geometry->Triangles;
  const std::vector<TTriangleRayData>& cache = ANode.Geometry->RayData();
  bool cached = cache.size() == triangles.size();
  for (Integer index : ANode.Triangles) {
    if (index < 0 || static_cast<size_t>(index) >= triangles.size()) continue;
    TRaycastResult r;
    bool hit = cached ? RaycastTriangle(cache[static_cast<size_t>(index)], ARay, r)
                      : triangles[static_cast<size_t>(index)].Raycast(ARay, &r);
    if (!hit) continue;
    Single d = ARay.Start.Distance(r.Point);
    if (d < ANearest) {
      ANearest = d;
      ARes = r;
      found = true;
    }
  }
  return found;
}

void ClearBVHNode(TBVHNode& ANode) {
  for (TBVHNode& child : ANode.Children) ClearBVHNode(child);
  ANode.Children.clear();
  ANode.Triangles.clear();
  ANode.NumTriangles = 0;
}

void RepointGeometry(TBVHNode& ANode, PBVHGeometry AFrom, PBVHGeometry ATo) {
  if (ANode.Geometry == AFrom) ANode.Geometry = ATo;
  for (TBVHNode& child : ANode.Children) RepointGeometry(child, AFrom, ATo);
}

}  // namespace

TBVHNode TBVHNode::Create(PBVHGeometry AGeometry) {
  TBVHNode r;
  r.Geometry = AGeometry;
  return r;
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  // The record as the box test leaves it (entry, or the miss), Hit false
  // until a triangle is hit. The decision to descend is the conservative
  // one, so that a hit in a face of the box is never lost to rounding.
  bool box = Bounds.Raycast(ARay, ARes);
  ARes.Hit = false;
  TOctreeRay ray(ARay, Bounds);
  if (!ray.Valid || !(box || ray.Touches(Bounds))) return false;
  Single nearest = std::numeric_limits<Single>::infinity();
  return RaycastSubtree(*this, ARay, ray, nearest, ARes);
}

bool TBVHNode::IntersectsWith(const TAABB& A) const { return BoxesOverlap(Bounds, A); }

bool TBVHNode::IntersectsWith(const TAABB& A, PBVHNode& ANode) {
  ANode = nullptr;
  if (!IntersectsWith(A)) return false;
  for (TBVHNode& child : Children) {
    PBVHNode found;
    if (child.IntersectsWith(A, found)) {
      ANode = found;
      return true;
    }
  }
  ANode = this;
  return true;
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& AOther) noexcept { Adopt(AOther); }

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& AOther) noexcept {
  if (this != &AOther) {
    FreeBVHAccelerator(Accelerator);
    Adopt(AOther);
  }
  return *this;
}

void TBVHGeometry::Adopt(TBVHGeometry& AOther) noexcept {
  Accelerator = AOther.Accelerator;
  AOther.Accelerator = nullptr;
  NumTriangles = AOther.NumTriangles;
  AOther.NumTriangles = 0;
  Triangles = std::move(AOther.Triangles);
  FRayData = std::move(AOther.FRayData);
  if (Accelerator) RepointGeometry(*Accelerator, &AOther, this);
}

TBVHGeometry::~TBVHGeometry() { FreeBVHAccelerator(Accelerator); }

TBVHGeometry TBVHGeometry::Create(Integer) { return TBVHGeometry(); }

TBVHGeometry TBVHGeometry::Create(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                                  const TMatrix3D& ALocal) {
  TBVHGeometry r;
  if (!AVertexSource || !AIndexSource || AIndexSource->Length() < 3) return r;
  Integer count = AIndexSource->Length() / 3;
  Integer vertices = AVertexSource->Length();
  r.Triangles.reserve(static_cast<size_t>(count));
  for (Integer i = 0; i < count; ++i) {
    Integer i0 = AIndexSource->Indices(3 * i), i1 = AIndexSource->Indices(3 * i + 1),
            i2 = AIndexSource->Indices(3 * i + 2);
    // Indices come from files: a triangle reaching outside the vertex buffer
    // is left out.
    if (i0 < 0 || i0 >= vertices || i1 < 0 || i1 >= vertices || i2 < 0 || i2 >= vertices) continue;
    r.Triangles.push_back({AVertexSource->Vertices(i2) * ALocal, AVertexSource->Vertices(i1) * ALocal,
                           AVertexSource->Vertices(i0) * ALocal});
  }
  r.NumTriangles = static_cast<Integer>(r.Triangles.size());
  return r;
}

TMeshData* TBVHGeometry::ToMeshData() const {
  Integer n = Platform::Min(NumTriangles, static_cast<Integer>(Triangles.size()));
  Integer count = 3 * n;
  TMeshData* data = TMeshData::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0},
                                      count > 65536 ? TIndexFormat::UInt32 : TIndexFormat::UInt16);
  data->VertexBuffer()->SetLength(count);
  data->IndexBuffer()->SetLength(count);
  for (Integer i = 0; i < n; ++i) {
    const TTriangle& t = Triangles[static_cast<size_t>(i)];
    for (Integer k = 0; k < 3; ++k) {
      data->VertexBuffer()->SetVertices(3 * i + k, t.Points(k));
      data->IndexBuffer()->SetIndices(3 * i + k, 3 * i + k);
    }
  }
  return data;
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  if (!Accelerator) {
    ARes = {};
    return false;
  }
  return Accelerator->Raycast(ARay, ARes);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const {
  PBVHNode node;
  return IntersectsWith(A, node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, PBVHNode& ANode) const {
  ANode = nullptr;
  if (!Accelerator) {
    Integer n = Platform::Min(NumTriangles, static_cast<Integer>(Triangles.size()));
    for (Integer i = 0; i < n; ++i)
      if (Triangles[static_cast<size_t>(i)].IntersectsWith(A)) return true;
    return false;
  }
  std::deque<PBVHNode> queue{Accelerator};
  while (!queue.empty()) {
    PBVHNode node = queue.front();
    queue.pop_front();
    for (Integer index : node->Triangles) {
      if (index < 0 || static_cast<size_t>(index) >= Triangles.size()) continue;
      if (Triangles[static_cast<size_t>(index)].IntersectsWith(A)) {
        ANode = node;
        return true;
      }
    }
    for (size_t k = node->Children.size(); k-- > 0;)
      if (node->Children[k].IntersectsWith(A)) queue.push_back(&node->Children[k]);
  }
  return false;
}

void BuildBVHAccelerator(PBVHGeometry AGeometry) {
  if (!AGeometry || AGeometry->Accelerator) return;
  size_t n = std::min(static_cast<size_t>(Platform::Max(AGeometry->NumTriangles, 0)), AGeometry->Triangles.size());
  if (n == 0) return;
  const std::vector<TTriangle>& triangles = AGeometry->Triangles;
  AGeometry->FRayData.resize(triangles.size());
  for (size_t i = 0; i < triangles.size(); ++i) AGeometry->FRayData[i] = MakeRayData(triangles[i]);
  TPoint3D lo = triangles[0].A, hi = triangles[0].A;
  for (size_t i = 0; i < n; ++i)
    for (Integer k = 0; k < 3; ++k) {
      lo = Point3DMin(lo, triangles[i].Points(k));
      hi = Point3DMax(hi, triangles[i].Points(k));
    }
  auto* root = new TBVHNode(TBVHNode::Create(AGeometry));
  root->Bounds = {lo, hi};
  root->Triangles.resize(n);
  for (size_t i = 0; i < n; ++i) root->Triangles[i] = static_cast<Integer>(i);
  root->NumTriangles = static_cast<Integer>(n);
  AGeometry->Accelerator = root;
  SplitBVHNode(*root, AGeometry, 4);
}

void FreeBVHAccelerator(PBVHNode& ANode) {
  if (!ANode) return;
  ClearBVHNode(*ANode);
  delete ANode;
  ANode = nullptr;
}

}  // namespace Korvane
