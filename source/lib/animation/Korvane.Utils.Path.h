// 3D paths and the animation that moves a control along one.
//
// TKorvanePath3DData is an ordered list of points tagged MoveTo, LineTo,
// CurveTo (three in a row: two controls and the end of a cubic Bezier) or
// Close (carrying the figure's start). It is built with turtle commands,
// shape builders in the plane Z = 0 or an SVG-like text (`Data`) whose
// points have three coordinates, and can be flattened, measured, bounded,
// transformed and streamed with forms (the binary property "Path").
//
// TKorvanePath3DAnimation moves its parent 3D control along the flattened
// path, by straight segments or on a Catmull-Rom spline (TKorvaneSpline3D),
// and can turn it to face along the way.
#pragma once

#include <string>
#include <vector>

#include "platform/animation/Animation.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Persistent.h"
#include "platform/rtl/Events.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

using namespace Korvane::Platform;

enum class TKorvanePathPoint3DKind : Byte { MoveTo, LineTo, CurveTo, Close };

// In memory the point is aligned; streamed, an entry takes 13 bytes (the
// kind byte, then X, Y and Z).
struct TKorvanePathPoint3D {
  TKorvanePathPoint3DKind Kind = TKorvanePathPoint3DKind::MoveTo;
  TPoint3D Point;

  static TKorvanePathPoint3D Create(TKorvanePathPoint3DKind AKind, const TPoint3D& APoint) { return {AKind, APoint}; }
  // Kinds equal and points equal within 1e-4 per component.
  friend bool operator==(const TKorvanePathPoint3D& A, const TKorvanePathPoint3D& B) {
    return A.Kind == B.Kind && A.Point == B.Point;
  }
};

using TKorvanePolygon3D = std::vector<TPoint3D>;

// Separates the figures of a polygon made from a path.
inline constexpr TPoint3D ClosePolygon3D{16777215.0f, 16777215.0f, 16777215.0f};

class TKorvanePath3DData : public TInterfacedPersistent {
  KORVANE_CLASS(TKorvanePath3DData, TInterfacedPersistent)
 public:
  // The circle constant of the ellipse's Bezier quarters.
  static constexpr Single CurveKappa = 0.5522847498f;
  // Curves are sampled with at most this many points when flattened.
  static constexpr Integer MaxCurveSamples = 4096;
  // Flattening makes at most this many points from a path's curves and
  // other entries together: beyond it every curve gets proportionally fewer
  // samples (one too few for two becomes a straight line), so a huge path
  // comes out coarser, never refused. Entries that are no curve's stay as
  // they are.
  static constexpr Integer MaxFlattenedPoints = 1 << 20;
  // "Path" data holding more points than this is refused.
  static constexpr Cardinal MaxStreamedPoints = 1u << 24;

  TKorvanePath3DData() = default;
  ~TKorvanePath3DData() override = default;

  void Assign(TPersistent* ASource) override;
  void DefineProperties(TFiler* AFiler) override;

  // Building: each appends its points, then DoChanged(true).
  void MoveTo(const TPoint3D& APoint);
  void MoveToRel(const TPoint3D& APoint);
  void LineTo(const TPoint3D& APoint);
  void LineToRel(const TPoint3D& APoint);
  void HLineTo(Single AX);
  void HLineToRel(Single AX);
  void VLineTo(Single AY);
  void VLineToRel(Single AY);
  void CurveTo(const TPoint3D& AControlPoint1, const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint);
  void CurveToRel(const TPoint3D& AControlPoint1, const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint);
  void SmoothCurveTo(const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint);
  void SmoothCurveToRel(const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint);
  void QuadCurveTo(const TPoint3D& AControlPoint, const TPoint3D& AEndPoint);
  void ClosePath();
  void AddPath(const TKorvanePath3DData* APath);

  // Shape builders (Z = 0).
  void AddEllipse(const TRectF& ARect);
  void AddRectangle(const TRectF& ARect, Single AXRadius, Single AYRadius, const TCorners& ACorners,
                    TCornerType ACornerType = TCornerType::Round);
  void AddArc(const TPoint3D& ACenter, const TPoint3D& ARadius, Single AStartAngle, Single ASweepAngle);

  void Clear();
  bool IsEmpty() const { return FPathData.empty(); }
  Integer Count() const { return static_cast<Integer>(FPathData.size()); }
  // Raises EArgumentOutOfRangeException outside 0..Count-1.
  const TKorvanePathPoint3D& GetPoint(Integer AIndex) const;
  const TKorvanePathPoint3D& Points(Integer AIndex) const { return GetPoint(AIndex); }
  // The last entry's point, (0, 0, 0) for an empty path.
  TPoint3D LastPoint() const;

  // The box of every point that is not a Close (controls included); the
  // empty box for an empty path. Cached until the path changes.
  TBoundingBox GetBounds();
  Single GetLength();
  static Single GetLength(const TKorvanePolygon3D& APolygon);
  void Scale(Single AScaleX, Single AScaleY, Single AScaleZ);
  void Scale(const TPoint3D& AScale) { Scale(AScale.X, AScale.Y, AScale.Z); }
  void Translate(Single ADX, Single ADY, Single ADZ);
  void Translate(const TPoint3D& ADelta) { Translate(ADelta.X, ADelta.Y, ADelta.Z); }
  void ApplyMatrix(const TMatrix& AMatrix);
  void FitToBox(const TBoundingBox& ABox);
  void Flatten(Single AFlatness = 0.25f);
  // The flattened figures, separated by ClosePolygon3D; the result is the
  // size of the bounds.
  TPoint3D FlattenToPolygon(TKorvanePolygon3D& APolygon, Single AFlatness = 0.25f);
  // True when either path is empty, else when both hold equal entries.
  bool EqualsPath(const TKorvanePath3DData* APath) const;

  // The text form: "M", "L", "C" (three points), "Z " with points written
  // as X,Y,Z and a space, in plain decimal with 15 significant digits.
  std::string Data() const;
  // Raises EConvertError for a malformed number or a coordinate that is not
  // a finite single; the path keeps what was added before.
  void SetData(const std::string& AValue);

  const std::string& StyleLookup() const { return FStyleLookup; }
  void SetStyleLookup(const std::string& AValue);
  // Paths of style resources are not supported: always nil.
  TKorvanePath3DData* ResourcePath() const { return nullptr; }

  TNotifyEvent OnChanged;

  // The "Path" bytes: a 32-bit count, then 13 bytes a point.
  void ReadPath(TStream* AStream);
  void WritePath(TStream* AStream) const;

  virtual void DoChanged(bool AResetBounds = true);

 private:
  void Add(TKorvanePathPoint3DKind AKind, const TPoint3D& APoint) { FPathData.push_back({AKind, APoint}); }
  // The pieces of an arc after its opening point; with AOpen the first
  // mapped point is added as MoveTo (empty path) or LineTo.
  void DrawArcPieces(const TPoint3D& ACenter, const TPoint3D& ARadius, Single AStartAngle, Single ASweepAngle,
                     bool AOpen);
  void AddEllipticalArc(const TPoint3D& ARadius, Single AAngle, bool ALargeFlag, bool ASweepFlag,
                        const TPoint3D& AEnd);

  std::string FStyleLookup;
  TPoint3D FStartPoint;
  std::vector<TKorvanePathPoint3D> FPathData;
  bool FRecalcBounds = true;
  TBoundingBox FBounds;
};

enum class TKorvaneSpline3DType { Linear, KochanekBartels };
KORVANE_ENUM(TKorvaneSpline3DType, "Linear", "KochanekBartels")

// A cubic Hermite spline per axis through the points of a polygon, with the
// Kochanek-Bartels tangents for tension, continuity and bias 0.
class TKorvaneSpline3D {
 public:
  explicit TKorvaneSpline3D(const TKorvanePolygon3D& APolygon);
  // AT in 0..Count-1 (clamped); integer values give the points.
  void SplineXYZ(Single AT, Single& AX, Single& AY, Single& AZ) const;
  Integer Count() const { return static_cast<Integer>(FValuesX.size()); }

 private:
  struct TTangent {
    Single Out = 0, In = 0;
  };
  static void MakeTangents(const std::vector<Single>& AValues, std::vector<TTangent>& ATangents);
  static Single Evaluate(const std::vector<Single>& AValues, const std::vector<TTangent>& ATangents, Single AT);
  std::vector<TTangent> FTangentsX, FTangentsY, FTangentsZ;
  std::vector<Single> FValuesX, FValuesY, FValuesZ;
};

class TKorvanePath3DAnimation : public TAnimation {
  KORVANE_CLASS(TKorvanePath3DAnimation, TAnimation)
 public:
  // A position that moved by more than this in any component turns the
  // control (with Rotate on).
  static constexpr Single MovementEpsilon = 1e-4f;

  explicit TKorvanePath3DAnimation(TComponent* AOwner);
  ~TKorvanePath3DAnimation() override;

  TKorvanePath3DData* Path() const { return FPath; }
  // nil clears the path; anything else is copied.
  void SetPath(TKorvanePath3DData* AValue);
  bool Rotate() const { return FRotate; }
  void SetRotate(bool AValue) { FRotate = AValue; }
  TKorvaneSpline3DType SplineType() const { return FSplineType; }
  void SetSplineType(TKorvaneSpline3DType AValue) { FSplineType = AValue; }
  // The polygon fixed at the last Start (no close markers).
  const TKorvanePolygon3D& Polygon() const { return FPolygon; }

  void Start() override;

 protected:
  void Construct() override;
  void ProcessAnimation() override;
  void ParentChanged() override;

 private:
  TKorvanePath3DData* FPath = nullptr;
  TKorvanePolygon3D FPolygon;
  TControl3D* FObj = nullptr;
  TPoint3D FStart;
  bool FRotate = false;
  TKorvaneSpline3D* FSpline = nullptr;
  TKorvaneSpline3DType FSplineType = TKorvaneSpline3DType::Linear;
};

}  // namespace Korvane
