/*
 * Implements the base of a 3D scene tree and the camera, light, dummy, proxy and mesh controls
 * derived from it. A changed position, scale, rotation or rotation centre leads to MatrixChanged,
 * which rebuilds the local matrix and marks the absolute matrices of the subtree stale; they are
 * recomputed through the parents when next read. Drawing runs down the tree from RenderInternal,
 * opaque children first. Picking runs down through ObjectAtPoint, which carries the nearest
 * distance and the projection of the pass in two globals the caller has to set first. A new parent
 * passes its viewport down the subtree, and lights join or leave that viewport on the way.
 */
#include "platform/scene3d/Controls3D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/rtl/Kept.h"
#include "platform/rtl/Math.h"

namespace Korvane::Platform {

// The matrices derived from the state, the rendering list, the focus and the
// viewport are bookkeeping; a copy rebuilds them.
void TControl3D::KorvaneDescribeFields(TClassBuilder<TControl3D>& B) {
  using C = TControl3D;
  // The quaternion, the saved angles and the current angles belong together: the next rotation is
  // applied as the difference from FSavedRotationAngle, so carrying one without the others would
  // turn the control by a wrong amount.
  B.Field("FQuaternion", &C::FQuaternion)
      .Field("FSavedRotationAngle", &C::FSavedRotationAngle)
      .Field("FPosition", &C::FPosition)
      .Field("FScale", &C::FScale)
      .Field("FRotationAngle", &C::FRotationAngle)
      .Field("FRotationCenter", &C::FRotationCenter)
      .Field("FWidth", &C::FWidth)
      .Field("FHeight", &C::FHeight)
      .Field("FDepth", &C::FDepth)
      .Field("FOpacity", &C::FOpacity)
      .Field("FVisible", &C::FVisible)
      .Field("FOpaque", &C::FOpaque)
      .Field("FHitTest", &C::FHitTest)
      .Field("FTwoSide", &C::FTwoSide)
      .Field("FZWrite", &C::FZWrite)
      .Field("FLocked", &C::FLocked)
      .Field("FVisibleContextMenu", &C::FVisibleContextMenu)
      .Field("FProjection", &C::FProjection)
      .Field("FCursor", &C::FCursor)
      .Field("FDragMode", &C::FDragMode)
      .Field("FOnRender", &C::OnRender)
      .Field("FOnClick", &C::OnClick)
      .Field("FOnDblClick", &C::OnDblClick)
      .Field("FOnMouseEnter", &C::OnMouseEnter)
      .Field("FOnMouseLeave", &C::OnMouseLeave)
      .Field("FOnMouseDown", &C::OnMouseDown)
      .Field("FOnMouseUp", &C::OnMouseUp)
      .Field("FOnMouseMove", &C::OnMouseMove)
      .Field("FOnMouseWheel", &C::OnMouseWheel)
      .Field("FOnKeyDown", &C::OnKeyDown)
      .Field("FOnKeyUp", &C::OnKeyUp)
      .Field("FOnDragEnter", &C::OnDragEnter)
      .Field("FOnDragLeave", &C::OnDragLeave)
      .Field("FOnDragEnd", &C::OnDragEnd)
      .Field("FOnDragOver", &C::OnDragOver)
      .Field("FOnDragDrop", &C::OnDragDrop);
}

void TCamera::KorvaneDescribeFields(TClassBuilder<TCamera>& B) {
  // FTarget is listed with SetTarget because that setter pairs the pointer with a free
  // notification; a bare pointer would dangle once the target is freed.
  B.Field("FAngleOfView", &TCamera::FAngleOfView).Field("FTarget", &TCamera::FTarget, &TCamera::SetTarget);
}

void TLight::KorvaneDescribeFields(TClassBuilder<TLight>& B) {
  B.Field("FLightType", &TLight::FLightType)
      .Field("FColor", &TLight::FColor)
      .Field("FSpotCutOff", &TLight::FSpotCutOff)
      .Field("FSpotExponent", &TLight::FSpotExponent)
      .Field("FEnabled", &TLight::FEnabled);
}

void TProxyObject::KorvaneDescribeFields(TClassBuilder<TProxyObject>& B) {
  // The source is listed with its setter for the sake of the free notification, which Notification
  // relies on to clear the pointer.
  B.Field("FSourceObject", &TProxyObject::FSourceObject, &TProxyObject::SetSourceObject);
}

void TCustomMesh::KorvaneDescribeFields(TClassBuilder<TCustomMesh>& B) {
  B.Field("FData", &TCustomMesh::FData)
      .Field("FMaterialSource", &TCustomMesh::FMaterialSource, &TCustomMesh::SetMaterialSource);
}

// X, Y and Z are stored when they differ from the default value; Point and
// Vector (what key animations write) are the same coordinates taken whole.
KORVANE_IMPLEMENT_CLASS(TPosition3D, "Korvane.Platform.Controls3D", [](TClassBuilder<TPosition3D>& B) {
  // The comparison is with the default each object was constructed with, not with zero. A Scale is
  // created with (1, 1, 1), so an X of 1 is left out there, while a Position with X of 1 stores
  // it.
  B.Property("X", &TPosition3D::X, &TPosition3D::SetX).Stored([](const TPosition3D* P) {
    return P->X() != P->DefaultValue().X;
  });
  B.Property("Y", &TPosition3D::Y, &TPosition3D::SetY).Stored([](const TPosition3D* P) {
    return P->Y() != P->DefaultValue().Y;
  });
  B.Property("Z", &TPosition3D::Z, &TPosition3D::SetZ).Stored([](const TPosition3D* P) {
    return P->Z() != P->DefaultValue().Z;
  });
  B.Property("Point", &TPosition3D::Point, &TPosition3D::SetPoint).Stored(false);
  B.Property("Vector", &TPosition3D::Vector, &TPosition3D::SetVector).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TControl3D, "Korvane.Platform.Controls3D", [](TClassBuilder<TControl3D>& B) {
  B.Property("Position", &TControl3D::Position, &TControl3D::SetPosition);
  B.Property("Scale", &TControl3D::Scale, &TControl3D::SetScale);
  B.Property("RotationAngle", &TControl3D::RotationAngle, &TControl3D::SetRotationAngle);
  B.Property("RotationCenter", &TControl3D::RotationCenter, &TControl3D::SetRotationCenter);
  B.Property("Opaque", &TControl3D::Opaque, &TControl3D::SetOpaque).Default(false);
  B.Property("Width", &TControl3D::Width, &TControl3D::SetWidth).Default(Single{1});
  B.Property("Height", &TControl3D::Height, &TControl3D::SetHeight).Default(Single{1});
  B.Property("Depth", &TControl3D::Depth, &TControl3D::SetDepth).Default(Single{1});
  B.Property("Opacity", &TControl3D::Opacity, &TControl3D::SetOpacity).Default(Single{1});
  B.Property("Visible", &TControl3D::Visible, &TControl3D::SetVisible).Default(true);
  B.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest).Default(true);
  B.Property("TwoSide", &TControl3D::TwoSide, &TControl3D::SetTwoSide).Default(false);
  B.Property("ZWrite", &TControl3D::ZWrite, &TControl3D::SetZWrite).Default(true);
  B.Property("Locked", &TControl3D::Locked, &TControl3D::SetLocked).Default(false);
  B.Property("Projection", &TControl3D::Projection, &TControl3D::SetProjection).Default(TProjection::Camera);
  B.Property("Cursor", &TControl3D::Cursor, &TControl3D::SetCursor).Default(crDefault);
  B.Property("DragMode", &TControl3D::DragMode, &TControl3D::SetDragMode).Default(TDragMode::dmManual);
  B.Property("VisibleContextMenu", &TControl3D::VisibleContextMenu, &TControl3D::SetVisibleContextMenu)
      .Default(true);
  // The events, stored as the names of the root's published methods.
  B.Property("OnDragEnter", &TControl3D::OnDragEnter, &TControl3D::OnDragEnter);
  B.Property("OnDragLeave", &TControl3D::OnDragLeave, &TControl3D::OnDragLeave);
  B.Property("OnDragOver", &TControl3D::OnDragOver, &TControl3D::OnDragOver);
  B.Property("OnDragDrop", &TControl3D::OnDragDrop, &TControl3D::OnDragDrop);
  B.Property("OnDragEnd", &TControl3D::OnDragEnd, &TControl3D::OnDragEnd);
  B.Property("OnClick", &TControl3D::OnClick, &TControl3D::OnClick);
  B.Property("OnDblClick", &TControl3D::OnDblClick, &TControl3D::OnDblClick);
  B.Property("OnMouseDown", &TControl3D::OnMouseDown, &TControl3D::OnMouseDown);
  B.Property("OnMouseMove", &TControl3D::OnMouseMove, &TControl3D::OnMouseMove);
  B.Property("OnMouseUp", &TControl3D::OnMouseUp, &TControl3D::OnMouseUp);
  B.Property("OnMouseWheel", &TControl3D::OnMouseWheel, &TControl3D::OnMouseWheel);
  B.Property("OnMouseEnter", &TControl3D::OnMouseEnter, &TControl3D::OnMouseEnter);
  B.Property("OnMouseLeave", &TControl3D::OnMouseLeave, &TControl3D::OnMouseLeave);
  B.Property("OnKeyDown", &TControl3D::OnKeyDown, &TControl3D::OnKeyDown);
  B.Property("OnKeyUp", &TControl3D::OnKeyUp, &TControl3D::OnKeyUp);
  B.Property("OnRender", &TControl3D::OnRender, &TControl3D::OnRender);
})
KORVANE_IMPLEMENT_CLASS(TCamera, "Korvane.Platform.Controls3D", [](TClassBuilder<TCamera>& B) {
  B.Property("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView).Default(Single{45});
  B.Property("Target", &TCamera::Target, &TCamera::SetTarget);
})
KORVANE_IMPLEMENT_CLASS(TLight, "Korvane.Platform.Controls3D", [](TClassBuilder<TLight>& B) {
  B.Property("Color", &TLight::Color, &TLight::SetColor).Default(TAlphaColor{0xFFFFFFFF});
  B.Property("LightType", &TLight::LightType, &TLight::SetLightType).Default(TLightType::Directional);
  B.Property("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff).Default(Single{180});
  B.Property("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent).Default(Single{0});
  B.Property("Enabled", &TLight::Enabled, &TLight::SetEnabled).Default(true);
})
KORVANE_IMPLEMENT_CLASS(TDummy, "Korvane.Platform.Controls3D")
KORVANE_IMPLEMENT_CLASS(TProxyObject, "Korvane.Platform.Controls3D")
KORVANE_IMPLEMENT_CLASS(TCustomMesh, "Korvane.Platform.Controls3D")

// Cameras, lights, dummies and proxies are read from stored forms in any program, as the framework's
// own classes are.
namespace {
// A static object, so the classes are registered during static initialisation and unregistered
// when the program's statics are destroyed. The two lists have to name the same classes.
struct TControls3DRegistration {
  TControls3DRegistration() { RegisterClasses({TCamera::ClassInfo(), TLight::ClassInfo(), TDummy::ClassInfo(), TProxyObject::ClassInfo()}); }
  ~TControls3DRegistration() { UnRegisterClasses({TCamera::ClassInfo(), TLight::ClassInfo(), TDummy::ClassInfo(), TProxyObject::ClassInfo()}); }
} Controls3DRegistration;
}  // namespace

// Distance of the nearest hit so far in the running pick. ObjectAtPoint accepts a hit only when it
// is strictly nearer, so at the initial 0 nothing can be hit; a caller has to raise it before each
// pick.
Single GlobalDistance = 0;
// Projection of the running pick. Controls with another projection do not test themselves, though
// their children are still visited.
TProjection GlobalProjection = TProjection::Camera;

namespace {
// Degrees reduced into [0, 360).
Single WrapDegrees(Single A) {
  // fmod keeps the sign of its first operand, so -90 stays -90 and becomes 270 on the next line,
  // while 450 gives 90.
  Single r = std::fmod(A, Single{360});
  if (r < 0) r += 360;
  // A tiny negative remainder plus 360 can round to exactly 360 in Single, which lies outside the
  // range, so it is folded to 0.
  return r >= 360 ? 0 : r;
}
// Compares per coordinate, not by distance, and a difference equal to the epsilon does not count.
// A NaN coordinate fails its comparison and so does not count as differing either.
bool DiffersFrom(const TPoint3D& P, const TPoint3D& Q, Single AEpsilon) {
  return std::fabs(P.X - Q.X) > AEpsilon || std::fabs(P.Y - Q.Y) > AEpsilon || std::fabs(P.Z - Q.Z) > AEpsilon;
}
const TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
Single Component(const TPoint3D& P, int AAxis) { return AAxis == 0 ? P.X : AAxis == 1 ? P.Y : P.Z; }
// The conditional yields a reference to the member, so the assignment writes into P itself. An
// axis other than 0 or 1 means Z.
void SetComponent(TPoint3D& P, int AAxis, Single AValue) { (AAxis == 0 ? P.X : AAxis == 1 ? P.Y : P.Z) = AValue; }
}  // namespace

// ---------------------------------------------------------------------------
// TPosition3D

TPosition3D::TPosition3D(const TPoint3D& ADefaultValue)
    : FDefaultValue(ADefaultValue), FX(ADefaultValue.X), FY(ADefaultValue.Y), FZ(ADefaultValue.Z) {}

// Fallback for the axis setters too: an axis without its own handler reports through OnChange.
void TPosition3D::DoChange() {
  if (OnChange) OnChange(this);
}

// Changes the three coordinates under one notification, so a handler sees the finished point. The
// per-axis events are not raised here, which is why the rotation needs a handler for whole points
// beside those for single axes.
void TPosition3D::SetPoint(const TPoint3D& AValue) {
  if (FX == AValue.X && FY == AValue.Y && FZ == AValue.Z) return;
  FX = AValue.X;
  FY = AValue.Y;
  FZ = AValue.Z;
  DoChange();
}

void TPosition3D::SetX(Single AValue) {
  if (FX == AValue) return;
  FX = AValue;
  // The axis event replaces the general one; a single write never raises both.
  if (OnChangeX) OnChangeX(this); else DoChange();
}

void TPosition3D::SetY(Single AValue) {
  if (FY == AValue) return;
  FY = AValue;
  if (OnChangeY) OnChangeY(this); else DoChange();
}

void TPosition3D::SetZ(Single AValue) {
  if (FZ == AValue) return;
  FZ = AValue;
  if (OnChangeZ) OnChangeZ(this); else DoChange();
}

// Writes without raising an event. TControl3D uses it to store wrapped or reset angles, which are
// not a new rotation.
void TPosition3D::SetPointNoChange(const TPoint3D& AValue) {
  FX = AValue.X;
  FY = AValue.Y;
  FZ = AValue.Z;
}

// Copies the coordinates through SetPoint, so equal values stay silent and a real change raises
// OnChange once. The default value is not copied, and other source types go to the inherited
// Assign.
void TPosition3D::Assign(TPersistent* ASource) {
  if (auto* p = dynamic_cast<TPosition3D*>(ASource)) {
    SetPoint(p->Point());
    return;
  }
  inherited::Assign(ASource);
}

// ---------------------------------------------------------------------------
// Ray casts

Integer RayCastSphereIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& ASphereCenter,
                               Single ASphereRadius, TPoint3D& AIntersection1, TPoint3D& AIntersection2) {
  // With a unit direction the quadratic's leading coefficient is 1, leaving t = -b ± sqrt(b² - c),
  // and t is a true distance. From (0, 0, -5) along +Z at a unit sphere in the origin, b = -5, c =
  // 24 and disc = 1, so t is 4 and 6 and the points lie at Z -1 and 1.
  const TPoint3D dir = ARayDir.Normalize();
  const TPoint3D oc = ARayPos - ASphereCenter;
  const Single b = oc.DotProduct(dir);
  const Single c = oc.DotProduct(oc) - ASphereRadius * ASphereRadius;
  const Single disc = b * b - c;
  // Written as negated comparisons so that NaN is rejected as well. The second test catches a
  // direction of zero length.
  if (!(disc >= 0) || !(dir.DotProduct(dir) > 0)) return 0;
  const Single root = std::sqrt(disc);
  Single t1 = -b - root, t2 = -b + root;
  // The larger root is negative, so the whole sphere lies behind the ray.
  if (t2 < 0) return 0;
  // One root on each side of the start means the ray begins inside; the exit point is then given
  // in both results.
  if (t1 < 0) {
    AIntersection1 = AIntersection2 = ARayPos + dir * t2;
    return 1;
  }
  AIntersection1 = ARayPos + dir * t1;
  AIntersection2 = ARayPos + dir * t2;
  // A tangent ray has two equal roots: both points are filled in, but it counts as one hit.
  return disc == 0 ? 1 : 2;
}

// Clips the ray against the three pairs of faces and keeps the span of t common to them. From (0,
// 0, -5) along +Z at a centred 2 x 2 x 2 box, X and Y are parallel and within 1, and Z gives t 4
// to 6, so the result is 2 with points at Z -1 and 1. The direction need not be a unit vector,
// since t is measured in its lengths.
Integer RayCastCuboidIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& ACuboidCenter,
                               Single AWidth, Single AHeight, Single ADepth, TPoint3D& AIntersection1,
                               TPoint3D& AIntersection2) {
  const Single half[3] = {AWidth / 2, AHeight / 2, ADepth / 2};
  // Starting tNear at 0 drops what lies behind the start: a box wholly behind gives a negative
  // tFar and fails the span test below.
  Single tNear = 0, tFar = std::numeric_limits<Single>::max();
  bool inside = true;
  for (int a = 0; a < 3; ++a) {
    const Single o = Component(ARayPos, a) - Component(ACuboidCenter, a);
    const Single d = Component(ARayDir, a);
    if (std::fabs(o) > half[a]) inside = false;
    // A ray parallel to this pair of faces would divide by zero. It either runs between them,
    // putting no limit on t, or misses the box.
    if (d == 0) {
      if (!(std::fabs(o) <= half[a])) return 0;
      continue;
    }
    Single t0 = (-half[a] - o) / d, t1 = (half[a] - o) / d;
    // With a negative direction the ray meets the far face first, so the two values are put in
    // order.
    if (t0 > t1) std::swap(t0, t1);
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
    if (!(tNear <= tFar)) return 0;
  }
  // tFar is still untouched when the three components were zero, even if the start lies in the
  // box.
  if (tFar == std::numeric_limits<Single>::max()) return 0;  // no direction
  // From inside there is no entry point ahead, so both results are the point where the ray leaves.
  if (inside) {
    AIntersection1 = AIntersection2 = ARayPos + ARayDir * tFar;
    return 1;
  }
  AIntersection1 = ARayPos + ARayDir * tNear;
  AIntersection2 = ARayPos + ARayDir * tFar;
  return 2;
}

bool RayCastPlaneIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection) {
  // Zero when the ray runs parallel to the plane, including a ray lying in it, which is reported
  // as no hit.
  const Single denom = APlaneNormal.DotProduct(ARayDir);
  if (denom == 0 || !std::isfinite(denom)) return false;
  const Single t = APlaneNormal.DotProduct(APlanePoint - ARayPos) / denom;
  // A start lying on the plane gives t = 0 and is a hit; the strict variant below refuses it. NaN
  // fails the comparison too.
  if (!(t >= 0)) return false;
  AIntersection = ARayPos + ARayDir * t;
  return true;
}

bool RayCastPlaneIntersectStrict(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                                 const TPoint3D& APlaneNormal, TPoint3D& AIntersection, Single AEpsilon) {
  const Single denom = APlaneNormal.DotProduct(ARayDir);
  const Single scale = APlaneNormal.Length() * ARayDir.Length();
  // Scaling by both lengths makes the tolerance one on the cosine between ray and normal,
  // independent of how long the vectors are. With an epsilon of 0.01, a normal of length 2 and a
  // ray of length 5, the product has to exceed 0.1. A zero vector gives 0 > 0 and is refused.
  if (!std::isfinite(denom) || !std::isfinite(scale) || !(std::fabs(denom) > AEpsilon * scale)) return false;
  const Single t = APlaneNormal.DotProduct(APlanePoint - ARayPos) / denom;
  if (!std::isfinite(t) || !(t > 0)) return false;
  AIntersection = ARayPos + ARayDir * t;
  return true;
}

// ---------------------------------------------------------------------------
// TControl3D

TControl3D::TControl3D(TComponent* AOwner) : TFmxObject(AOwner) {
  FPosition = TPosition3D::Create(TPoint3D{0, 0, 0});
  // Position, scale and rotation centre only feed the matrix, so they share one handler. The
  // rotation has its own handlers, because its changes must first be accumulated into the
  // quaternion.
  FPosition->OnChange = TNotifyEvent(this, &TControl3D::MatrixChanged);
  FScale = TPosition3D::Create(TPoint3D{1, 1, 1});
  FScale->OnChange = TNotifyEvent(this, &TControl3D::MatrixChanged);
  FRotationCenter = TPosition3D::Create(TPoint3D{0, 0, 0});
  FRotationCenter->OnChange = TNotifyEvent(this, &TControl3D::MatrixChanged);
  FRotationAngle = TPosition3D::Create(TPoint3D{0, 0, 0});
  FRotationAngle->OnChange = TNotifyEvent(this, &TControl3D::RotationChanged);
  FRotationAngle->OnChangeX = TNotifyEvent(this, &TControl3D::RotationXChanged);
  FRotationAngle->OnChangeY = TNotifyEvent(this, &TControl3D::RotationYChanged);
  FRotationAngle->OnChangeZ = TNotifyEvent(this, &TControl3D::RotationZChanged);
}

TControl3D::~TControl3D() {
  delete FRenderingList;
  FreeAndNil(FPosition);
  FreeAndNil(FScale);
  FreeAndNil(FRotationAngle);
  FreeAndNil(FRotationCenter);
}

// Turns a new angle on one axis into a further rotation by the difference from the last one, so
// the result depends on the order in which angles were set. Going from 350 to 10 gives -340, which
// wraps to a turn of 20 degrees.
void TControl3D::RotationAxisChanged(int AAxis) {
  const TPoint3D angles = FRotationAngle->Point();
  const Single d = WrapDegrees(Component(angles, AAxis) - Component(FSavedRotationAngle, AAxis));
  // A difference of whole turns does not alter the orientation, so neither the matrix nor the
  // saved angle is touched.
  if (d == 0) return;
  FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[AAxis], DegToRad(d));
  MatrixChanged(FRotationAngle);
  // Saved after MatrixChanged, which may have zeroed the saved angles. The value is kept
  // unwrapped: after writing -90 it holds -90 while the property reads 270, and the next
  // difference comes out the same because it is wrapped as well.
  SetComponent(FSavedRotationAngle, AAxis, Component(angles, AAxis));
  TPoint3D wrapped = angles;
  SetComponent(wrapped, AAxis, WrapDegrees(Component(angles, AAxis)));
  FRotationAngle->SetPointNoChange(wrapped);
}

// Handles angles written as a whole point. The turns are applied in the order X, Y, Z, each by its
// own difference, and the matrix is rebuilt once at the end.
void TControl3D::RotationChanged(TObject*) {
  const TPoint3D angles = FRotationAngle->Point();
  TPoint3D wrapped = angles;
  bool changed = false;
  for (int a = 0; a < 3; ++a) {
    const Single d = WrapDegrees(Component(angles, a) - Component(FSavedRotationAngle, a));
    if (d == 0) continue;
    FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[a], DegToRad(d));
    SetComponent(wrapped, a, WrapDegrees(Component(angles, a)));
    changed = true;
  }
  if (!changed) return;
  // Both the saved and the wrapped angles must be in place before MatrixChanged, which reads the
  // current angles and may reset the saved ones to zero.
  FSavedRotationAngle = angles;
  FRotationAngle->SetPointNoChange(wrapped);
  MatrixChanged(FRotationAngle);
}

// Sets the quaternion and both sets of angles together; clearing the angles alone would leave the
// accumulated rotation for the next change to build on.
void TControl3D::ResetRotationAngle() {
  FQuaternion = TQuaternion3D::Identity();
  FRotationAngle->SetPointNoChange({0, 0, 0});
  FSavedRotationAngle = {0, 0, 0};
  MatrixChanged(FRotationAngle);
}

// Rebuilds the local matrix in the order scale, rotation about the centre, translation. Points are
// row vectors here, so the leftmost factor acts first. Factors within the tolerance of their
// neutral value are left out.
void TControl3D::MatrixChanged(TObject*) {
  TMatrix3D m = TMatrix3D::Identity();
  if (DiffersFrom(FScale->Point(), {1, 1, 1}, 0.0001f)) m = TMatrix3D::CreateScaling(FScale->Point());
  // Angles back at zero mean no rotation, whatever path led there. Writing X 90, Y 90, X 0, Y 0
  // multiplies four turns that do not cancel out, so the quaternion is reset instead of used.
  if (!DiffersFrom(FRotationAngle->Point(), {0, 0, 0}, 0.0001f)) {
    FSavedRotationAngle = {0, 0, 0};
    FQuaternion = TQuaternion3D::Identity();
  } else if (DiffersFrom(FRotationCenter->Point(), {0, 0, 0}, 0.001f)) {
    const TPoint3D c = FRotationCenter->Point();
    // Moves the centre to the origin, rotates there and moves it back, so the centre keeps its
    // place.
    m = m * TMatrix3D::CreateTranslation(-c) * FQuaternion.ToMatrix3D() * TMatrix3D::CreateTranslation(c);
  } else {
    m = m * FQuaternion.ToMatrix3D();
  }
  if (DiffersFrom(FPosition->Point(), {0, 0, 0}, 0.001f)) m = m * TMatrix3D::CreateTranslation(FPosition->Point());
  FLocalMatrix = m;
  // Has to follow the new local matrix, since the next read of the absolute matrix multiplies it
  // with the parent's.
  RecalcAbsolute();
  RebuildRenderingList();
  Repaint();
}

// Recomputed only when marked stale, which recurses up through the parents as far as they are
// stale too. A parent that is not a TControl3D ends the chain, and the local matrix is then the
// absolute one.
TMatrix3D TControl3D::AbsoluteMatrix() const {
  if (FRecalcAbsolute) {
    auto* parent = dynamic_cast<TControl3D*>(Parent());
    FAbsoluteMatrix = parent ? FLocalMatrix * parent->AbsoluteMatrix() : FLocalMatrix;
    FRecalcAbsolute = false;
    FRecalcInvAbsolute = true;
  }
  return FAbsoluteMatrix;
}

TMatrix3D TControl3D::InvAbsoluteMatrix() const {
  // Read before the flag is tested, because recomputing the absolute matrix is what marks the
  // inverse stale.
  const TMatrix3D absolute = AbsoluteMatrix();
  if (FRecalcInvAbsolute) {
    FInvAbsoluteMatrix = absolute.Inverse();
    FRecalcInvAbsolute = false;
  }
  return FInvAbsoluteMatrix;
}

// Marks the whole subtree, since each child's absolute matrix contains this one. The descent does
// not stop at a child already marked, and it does not pass through children that are not
// TControl3D.
void TControl3D::RecalcAbsolute() {
  FRecalcAbsolute = true;
  FRecalcInvAbsolute = true;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcAbsolute();
}

TPoint3D TControl3D::AbsolutePosition() const {
  const TMatrix3D m = AbsoluteMatrix();
  // With row vectors the translation is in the fourth row.
  return {m.m41, m.m42, m.m43};
}

// FPosition is relative to the parent, so a point in scene coordinates is first taken into the
// parent's space. SetPoint then triggers the matrix update.
void TControl3D::SetAbsolutePosition(const TPoint3D& AValue) {
  if (auto* parent = dynamic_cast<TControl3D*>(Parent()))
    FPosition->SetPoint(parent->AbsoluteToLocal3D(AValue));
  else
    FPosition->SetPoint(AValue);
}

// The third row is the control's local Z axis in scene coordinates. It carries the scale of the
// chain, so it is not a unit vector in general; LightDescription normalises it for that reason.
TVector3D TControl3D::AbsoluteDirection() const {
  const TMatrix3D m = AbsoluteMatrix();
  return {m.m31, m.m32, m.m33, 0};
}
TVector3D TControl3D::AbsoluteLeft() const {
  const TMatrix3D m = AbsoluteMatrix();
  return {m.m11, m.m12, m.m13, 0};
}
TVector3D TControl3D::AbsoluteUp() const {
  const TMatrix3D m = AbsoluteMatrix();
  return {m.m21, m.m22, m.m23, 0};
}

// Applies the inverse without its fourth row, because a direction must not be moved by the
// translation. The result is not normalised, so a ray keeps the same parameter t in local and
// scene space.
TPoint3D TControl3D::AbsoluteToLocalDirection(const TPoint3D& ADirection) const {
  const TMatrix3D inv = InvAbsoluteMatrix();
  return {ADirection.X * inv.m11 + ADirection.Y * inv.m21 + ADirection.Z * inv.m31,
          ADirection.X * inv.m12 + ADirection.Y * inv.m22 + ADirection.Z * inv.m32,
          ADirection.X * inv.m13 + ADirection.Y * inv.m23 + ADirection.Z * inv.m33};
}

void TControl3D::SetWidth(Single AValue) {
  if (FWidth == AValue) return;
  FWidth = AValue;
  Resize3D();
  Repaint();
}
void TControl3D::SetHeight(Single AValue) {
  if (FHeight == AValue) return;
  FHeight = AValue;
  Resize3D();
  Repaint();
}
void TControl3D::SetDepth(Single AValue) {
  if (FDepth == AValue) return;
  FDepth = AValue;
  Resize3D();
  Repaint();
}

// A hidden control stays in the parent's rendering list; it is RenderInternal that skips it.
void TControl3D::SetVisible(bool AValue) {
  if (FVisible == AValue) return;
  FVisible = AValue;
  if (auto* parent = dynamic_cast<TControl3D*>(Parent())) parent->RebuildRenderingList();
  Repaint();
}

void TControl3D::SetOpacity(Single AValue) {
  // Clamped before the comparison, so writing 1.5 to a control already at 1 changes nothing and
  // asks for no redraw.
  AValue = std::clamp(AValue, Single{0}, Single{1});
  if (FOpacity == AValue) return;
  FOpacity = AValue;
  Repaint();
}

// Opacities multiply up the tree: 0.5 inside a parent of 0.5 is drawn at 0.25.
Single TControl3D::AbsoluteOpacity() const {
  auto* parent = dynamic_cast<TControl3D*>(Parent());
  return parent ? FOpacity * parent->AbsoluteOpacity() : FOpacity;
}

void TControl3D::SetOpaque(bool AValue) {
  if (FOpaque == AValue) return;
  FOpaque = AValue;
  // The parent's list is sorted by this flag, so it has to be rebuilt for the control to change
  // groups.
  if (auto* parent = dynamic_cast<TControl3D*>(Parent())) parent->RebuildRenderingList();
  Repaint();
}

void TControl3D::SetTwoSide(bool AValue) {
  if (FTwoSide == AValue) return;
  FTwoSide = AValue;
  Repaint();
}

void TControl3D::SetZWrite(bool AValue) {
  if (FZWrite == AValue) return;
  FZWrite = AValue;
  Repaint();
}

void TControl3D::SetProjection(TProjection AValue) {
  if (FProjection == AValue) return;
  FProjection = AValue;
  Repaint();
}

void TControl3D::Repaint() {
  // A control being destroyed asks for no redraw, so setters may still be called from destructors.
  if (FViewport && !ComponentState().Contains(csDestroying)) FViewport->NeedRender();
}

// A parent control lends the viewport it already has; otherwise the parent may itself be the
// viewport. Any other parent gives null.
IViewport3D* TControl3D::FindViewport() const {
  TFmxObject* parent = Parent();
  if (!parent) return nullptr;
  if (auto* p = dynamic_cast<TControl3D*>(parent)) return p->FViewport;
  return dynamic_cast<IViewport3D*>(parent);
}

// The old viewport is told before the pointer is replaced, so it can drop references to this
// control. The call on the children is made even when the viewport is unchanged, and reaches
// overrides such as TLight's.
void TControl3D::SetNewViewport(IViewport3D* AViewport) {
  if (FViewport && FViewport != AViewport) FViewport->ControlRemoved(this);
  FViewport = AViewport;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child)) c->SetNewViewport(AViewport);
}

void TControl3D::ParentChanged() {
  inherited::ParentChanged();
  // The viewport is settled first, so that the later steps already work with the one the new
  // parent belongs to.
  SetNewViewport(FindViewport());
  RecalcAbsolute();
  if (auto* parent = dynamic_cast<TControl3D*>(Parent())) parent->RebuildRenderingList();
}

void TControl3D::DoRemoveObject(TFmxObject* AObject) {
  inherited::DoRemoveObject(AObject);
  // The list holds plain pointers, so a removed child must leave it at once or the next draw would
  // reach it.
  if (FRenderingList) std::erase(*FRenderingList, AObject);
}

// Two passes put opaque children ahead of blended ones, each group in child order, so blending
// finds the opaque surfaces behind it already drawn. Children A blended, B opaque, C opaque give
// B, C, A. During destruction the children are left alone.
void TControl3D::RebuildRenderingList() {
  if (ComponentState().Contains(csDestroying)) return;
  if (!FRenderingList) FRenderingList = new std::vector<TControl3D*>;
  FRenderingList->clear();
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child); c && c->FOpaque) FRenderingList->push_back(c);
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child); c && !c->FOpaque) FRenderingList->push_back(c);
}

void TControl3D::RenderInternal() {
  const bool designing = ComponentState().Contains(csDesigning);
  // In the designer a hidden control is still drawn unless it is locked. Returning here also
  // leaves out the whole subtree.
  if (!FVisible && !(designing && !FLocked)) return;
  TContext3D* context = Context();
  if (!context) return;
  // The context is shared by the controls of the scene, so the matrix and the states are set anew
  // for each one before it draws.
  context->SetMatrix(AbsoluteMatrix());
  context->SetContextState(FZWrite ? TContextState::csZWriteOn : TContextState::csZWriteOff);
  context->SetContextState(FProjection == TProjection::Camera ? TContextState::csZTestOn
                                                              : TContextState::csZTestOff);
  context->SetContextState(FTwoSide ? TContextState::csAllFace : TContextState::csFrontFace);
  context->SetContextState(FOpaque ? TContextState::csAlphaBlendOff : TContextState::csAlphaBlendOn);
  // Drawing may fire events of other controls (a proxy draws its source),
  // and a render pass's events, which may free the context drawn in.
  const TLifeWatch contextLife = context->Life();
  // The context is checked before OnRender because that event is handed the pointer fetched above.
  if (!Fire([&] { Render(); }, this) || !contextLife.Alive()) return;
  if (!Fire(OnRender, this, this, context)) return;
  RenderChildren();
}

void TControl3D::RenderChildren() {
  if (ChildrenCount() == 0) return;
  // The list is built on demand, for a control that has children but no list yet.
  if (!FRenderingList) RebuildRenderingList();
  // A copy, each child kept: drawing (OnRender) may change the children,
  // free some of them, or free this control.
  const TLifeWatch life = Life();
  for (const TKept<TControl3D>& kept : KeepAll(*FRenderingList)) {
    TControl3D* c = kept;
    // An entry whose control was freed by an earlier sibling's drawing reads as null and is passed
    // over.
    if (!c) continue;
    c->RenderInternal();
    // Drawing the child may have freed this control, and then none of its members may be used.
    if (!life.Alive()) return;
  }
}

// The ray is in local coordinates, where the box is centred on the origin. A ray starting inside
// reports the exit point. Derived classes replace this test with their own shape.
bool TControl3D::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
  TPoint3D far;
  return RayCastCuboidIntersect(ARayPos, ARayDir, {0, 0, 0}, FWidth, FHeight, FDepth, AIntersection, far) > 0;
}

bool TControl3D::PickableAtDesign() const {
  // While a form is designed an invisible control can still be picked.
  return FVisible || ComponentState().Contains(csDesigning);
}

// Tests the children first and itself only if none of them was hit, so a child wins over its
// parent even when the parent's surface is nearer. An invisible child takes its subtree out of the
// pick, except in the designer. AP is a screen point.
TControl3D* TControl3D::ObjectAtPoint(const TPointF& AP) {
  TControl3D* result = nullptr;
  for (int i = ChildrenCount() - 1; i >= 0; --i) {
    auto* c = dynamic_cast<TControl3D*>(Children(i));
    if (!c || !c->PickableAtDesign()) continue;
    // A child returns a control only if it beat GlobalDistance, so a later hit is nearer than the
    // one it replaces.
    if (TControl3D* hit = c->ObjectAtPoint(AP)) result = hit;
  }
  TContext3D* context = Context();
  // The context is required before the viewport is used below.
  if (result || !context || !PickableAtDesign() || GlobalProjection != FProjection || !CheckHitTest(FHitTest))
    return result;
  const TPointF p = FViewport->ScreenToLocal(AP);
  TVector3D rayPos, rayDir;
  context->Pick(p.X, p.Y, FProjection, rayPos, rayDir);
  const TPoint3D worldPos{rayPos.X, rayPos.Y, rayPos.Z};
  // The ray is taken into local space, so that RayCastIntersect need not know about position,
  // rotation or scale.
  const TPoint3D localPos = AbsoluteToLocal3D(worldPos);
  const TPoint3D localDir = AbsoluteToLocalDirection({rayDir.X, rayDir.Y, rayDir.Z});
  TPoint3D hitLocal;
  if (!RayCastIntersect(localPos, localDir, hitLocal)) return result;
  // Distances are compared between different controls, so the hit goes back to scene coordinates;
  // local lengths would depend on each control's scale.
  const TPoint3D hit = LocalToAbsolute3D(hitLocal);
  Single distance;
  if (FProjection == TProjection::Screen) {
    distance = (hit - worldPos).Length();
  } else {
    // In camera projection depth is measured from the camera itself rather than from the start of
    // the ray. Without a current camera the control cannot be hit.
    TCamera* camera = FViewport->GetCurrentCamera();
    if (!camera) return result;
    distance = (hit - camera->AbsolutePosition()).Length();
  }
  if (distance < GlobalDistance) {
    GlobalDistance = distance;
    result = this;
  }
  return result;
}

// The mouse, click and key methods pass the event on when a handler is set and otherwise do
// nothing, leaving it to derived classes to add behaviour.
void TControl3D::MouseDown3D(TMouseButton AButton, TShiftState AShift, Single AX, Single AY,
                             const TVector3D& ARayPos, const TVector3D& ARayDir) {
  if (OnMouseDown) OnMouseDown(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
}
void TControl3D::MouseMove3D(TShiftState AShift, Single AX, Single AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir) {
  if (OnMouseMove) OnMouseMove(this, AShift, AX, AY, ARayPos, ARayDir);
}
void TControl3D::MouseUp3D(TMouseButton AButton, TShiftState AShift, Single AX, Single AY,
                           const TVector3D& ARayPos, const TVector3D& ARayDir) {
  if (OnMouseUp) OnMouseUp(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
}
// AHandled goes to the handler by reference and keeps the caller's value when there is none.
void TControl3D::MouseWheel3D(TShiftState AShift, Integer AWheelDelta, bool& AHandled) {
  if (OnMouseWheel) OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}
void TControl3D::Click() {
  if (OnClick) OnClick(this);
}
void TControl3D::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
// Key and character are references, so a handler can alter them for whoever called.
void TControl3D::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (OnKeyDown) OnKeyDown(this, AKey, AKeyChar, AShift);
}
void TControl3D::KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (OnKeyUp) OnKeyUp(this, AKey, AKeyChar, AShift);
}

// ---------------------------------------------------------------------------
// TCamera

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) { SetHitTest(false); }

void TCamera::SetAngleOfView(Single AValue) {
  if (FAngleOfView == AValue) return;
  FAngleOfView = AValue;
  Repaint();
}

// The notification on the old target is withdrawn before a new one is requested, so that only the
// current target reports its destruction here.
void TCamera::SetTarget(TControl3D* AValue) {
  if (FTarget == AValue) return;
  if (FTarget) FTarget->RemoveFreeNotification(this);
  FTarget = AValue;
  if (FTarget) FTarget->FreeNotification(this);
  Repaint();
}

// Builds the view from the absolute matrix, with the camera's negated Y axis as the ceiling. A
// target overrides the camera's own direction but not its position or ceiling.
TMatrix3D TCamera::CameraMatrix() const {
  const TVector3D up = AbsoluteUp();
  const TPoint3D ceiling{-up.X, -up.Y, -up.Z};
  if (FTarget) return TMatrix3D::CreateLookAtRH(AbsolutePosition(), FTarget->AbsolutePosition(), ceiling);
  const TVector3D dir = AbsoluteDirection();
  return TMatrix3D::CreateLookAtDirRH(AbsolutePosition(), {-dir.X, -dir.Y, -dir.Z}, ceiling);
}

void TCamera::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // The target is being freed, so it is forgotten without calling back into it; CameraMatrix then
  // follows the camera's own direction again.
  if (AOperation == opRemove && AComponent == FTarget) FTarget = nullptr;
}

// ---------------------------------------------------------------------------
// TLight

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) { SetHitTest(false); }

void TLight::SetNewViewport(IViewport3D* AViewport) {
  IViewport3D* old = Viewport();
  // The base method runs even for the same viewport, because it passes it on to the children. The
  // light is not registered again, as that could enter it twice.
  if (old == AViewport) {
    inherited::SetNewViewport(AViewport);
    return;
  }
  // Taken off the old viewport while that is still the current one, and added to the new one only
  // after the base has stored it.
  if (old) old->RemoveLight(this);
  inherited::SetNewViewport(AViewport);
  if (AViewport && !ComponentState().Contains(csDestroying)) AViewport->AddLight(this);
}

// Leaves the viewport before destruction begins, while the object is still a complete TLight. The
// base SetNewViewport is called directly, because the override would remove the light a second
// time.
void TLight::BeforeDestruction() {
  if (IViewport3D* host = Viewport()) host->RemoveLight(this);
  inherited::SetNewViewport(nullptr);
  inherited::BeforeDestruction();
}

void TLight::SetLightType(TLightType AValue) {
  if (FLightType == AValue) return;
  FLightType = AValue;
  Repaint();
}
void TLight::SetColor(TAlphaColor AValue) {
  if (FColor == AValue) return;
  FColor = AValue;
  Repaint();
}
void TLight::SetSpotCutOff(Single AValue) {
  if (FSpotCutOff == AValue) return;
  FSpotCutOff = AValue;
  Repaint();
}
void TLight::SetSpotExponent(Single AValue) {
  if (FSpotExponent == AValue) return;
  FSpotExponent = AValue;
  Repaint();
}
void TLight::SetEnabled(bool AValue) {
  if (FEnabled == AValue) return;
  FEnabled = AValue;
  Repaint();
}

TLightDescription TLight::LightDescription() const {
  // Position and direction come from the absolute matrix, so a light moves and turns with its
  // parents. The direction is normalised to take out their scale.
  const TVector3D dir = AbsoluteDirection();
  return TLightDescription::Create(FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, AbsolutePosition(),
                                   TPoint3D{dir.X, dir.Y, dir.Z}.Normalize());
}

// ---------------------------------------------------------------------------
// TDummy, TProxyObject, TCustomMesh

void TDummy::Render() {
  // Drawn only in the designer, where the box makes it possible to see it. At run time the control
  // shows nothing itself, but RenderInternal still draws its children.
  if (ComponentState().Contains(csDesigning) && Context())
    Context()->DrawCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), 0x8060A0FF);
}

void TProxyObject::SetSourceObject(TControl3D* AValue) {
  // A proxy showing itself would call its own Render without end.
  if (AValue == this || FSourceObject == AValue) return;
  if (FSourceObject) FSourceObject->RemoveFreeNotification(this);
  FSourceObject = AValue;
  if (FSourceObject) FSourceObject->FreeNotification(this);
  Repaint();
}

void TProxyObject::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FSourceObject) FSourceObject = nullptr;
}

void TProxyObject::Render() {
  if (!FSourceObject) return;
  // The source draws once in the proxy's place: its absolute matrices are
  // replaced for the draw and marked for recalculation afterwards.
  TControl3D* source = FSourceObject;
  // Written straight into the cache and marked fresh, so that AbsoluteMatrix returns the proxy's
  // place instead of computing the source's own. The inverse is marked stale to match.
  source->FAbsoluteMatrix = AbsoluteMatrix();
  source->FRecalcAbsolute = false;
  source->FRecalcInvAbsolute = true;
  // The source's OnRender may free the source: then nothing is restored.
  const TLifeWatch sourceLife = source->Life();
  const TFinally restore([&] {
    // Marks the children too, since any of their matrices computed during the draw were built on
    // the borrowed one. This runs on an exception as well, and after the drawing object below has
    // been destroyed.
    if (sourceLife.Alive()) source->RecalcAbsolute();
  });
  // The source is what draws now: a draw's handler that frees it ends the
  // draw, which reads its buffers.
  std::optional<TContext3D::TDrawing> drawing;
  if (TContext3D* context = Context()) drawing.emplace(context, source);
  if (source->FViewport) {
    source->RenderInternal();
  } else {
    IViewport3D* saved = source->FViewport;
    // A source outside a viewport borrows the proxy's for this draw. The field is written
    // directly, so no viewport is notified and the source's children are not changed.
    source->FViewport = Viewport();
    try {
      source->RenderInternal();
    } catch (...) {
      // The borrowed viewport must be taken back on failure too, or the source would keep pointing
      // to one it does not belong to.
      if (sourceLife.Alive()) source->FViewport = saved;
      throw;
    }
    if (sourceLife.Alive()) source->FViewport = saved;
  }
}

// The proxy's local ray is tested against the source's shape as it stands, which matches the
// drawing: the source's form in the proxy's place. Without a source the proxy's own box is used.
bool TProxyObject::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
  if (!FSourceObject) return inherited::RayCastIntersect(ARayPos, ARayDir, AIntersection);
  return FSourceObject->RayCastIntersect(ARayPos, ARayDir, AIntersection);
}

TCustomMesh::TCustomMesh(TComponent* AOwner) : TControl3D(AOwner) { FData = TMeshData::Create(); }

TCustomMesh::~TCustomMesh() {
  // Withdraws the free notification, so the material source does not later report to a mesh that
  // is gone. The material source is not owned and is not freed; the mesh data is.
  SetMaterialSource(nullptr);
  FreeAndNil(FData);
}

void TCustomMesh::SetMaterialSource(TMaterialSource* AValue) {
  if (FMaterialSource == AValue) return;
  if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
  FMaterialSource = AValue;
  if (FMaterialSource) FMaterialSource->FreeNotification(this);
  Repaint();
}

void TCustomMesh::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Clears the pointer before the next draw could pass a freed material source on.
  if (AOperation == opRemove && AComponent == FMaterialSource) FMaterialSource = nullptr;
}

void TCustomMesh::Render() {
  TContext3D* context = Context();
  if (!context) return;
  // Replaces the matrix set by RenderInternal: the size scales the geometry first, then the
  // absolute matrix places it. The size is not part of AbsoluteMatrix, so children are not
  // stretched by it.
  context->SetMatrix(TMatrix3D::CreateScaling({Width(), Height(), Depth()}) * AbsoluteMatrix());
  FData->Render(context, TMaterialSource::ValidMaterial(FMaterialSource), AbsoluteOpacity());
}

bool TCustomMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
  // The geometry is drawn scaled by the size, so the ray goes the other way.
  if (Width() == 0 || Height() == 0 || Depth() == 0) return false;
  const TPoint3D size{Width(), Height(), Depth()};
  // Position and direction are divided alike, so t is unchanged. With a width of 2, a ray starting
  // at X 4 starts at X 2 in the geometry, and a hit at X 0.5 there is returned as X 1. Sizes of
  // zero were refused above because of these divisions.
  const TPoint3D pos{ARayPos.X / size.X, ARayPos.Y / size.Y, ARayPos.Z / size.Z};
  const TPoint3D dir{ARayDir.X / size.X, ARayDir.Y / size.Y, ARayDir.Z / size.Z};
  TPoint3D hit;
  if (!FData->RayCastIntersect(pos, dir, hit)) return false;
  AIntersection = {hit.X * size.X, hit.Y * size.Y, hit.Z * size.Z};
  return true;
}

}  // namespace Korvane::Platform
