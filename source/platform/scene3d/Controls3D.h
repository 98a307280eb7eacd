// The 3D scene side of the platform: positions, the 3D control with its local
// and absolute matrices, rendering and picking, the viewport interface through
// which controls reach their context, and the simple controls (camera, light,
// dummy, proxy, mesh).
//
// A control's local matrix is Scale, then the rotation (about RotationCenter),
// then the translation of Position, with row vectors as everywhere
// (Types3D.h); the absolute matrix is the local one times the parent's
// absolute matrix. Rotations accumulate: changing one angle of RotationAngle
// multiplies the stored quaternion by the rotation of the difference, so the
// angles describe the steps taken, not a fixed Euler order.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Context3D.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/MeshData.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/FmxObject.h"
#include "platform/objects/Persistent.h"
#include "platform/objects/UITypes.h"
#include "platform/rtl/Events.h"

namespace Korvane {
struct TControl3DHelper;
}

namespace Korvane::Platform {

class TControl3D;
class TCamera;
class TLight;

// A point with change events. Setting a value that differs runs the event of
// that coordinate (OnChangeX/Y/Z) when it has one, else OnChange; setting the
// whole point runs OnChange.
class TPosition3D : public TPersistent {
  KORVANE_CLASS(TPosition3D, TPersistent)
 public:
  explicit TPosition3D(const TPoint3D& ADefaultValue = {});

  TPoint3D Point() const { return {FX, FY, FZ}; }
  void SetPoint(const TPoint3D& AValue);
  // The point with W = 1; setting it takes X, Y and Z.
  TVector3D Vector() const { return {FX, FY, FZ, 1}; }
  void SetVector(const TVector3D& AValue) { SetPoint({AValue.X, AValue.Y, AValue.Z}); }
  Single X() const { return FX; }
  Single Y() const { return FY; }
  Single Z() const { return FZ; }
  void SetX(Single AValue);
  void SetY(Single AValue);
  void SetZ(Single AValue);
  // Sets the point without running any event.
  void SetPointNoChange(const TPoint3D& AValue);

  const TPoint3D& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const TPoint3D& AValue) { FDefaultValue = AValue; }
  bool IsDefault() const { return Point() == FDefaultValue; }

  void Assign(TPersistent* ASource) override;

  TEvent<void(TObject*)> OnChange;
  TEvent<void(TObject*)> OnChangeX;
  TEvent<void(TObject*)> OnChangeY;
  TEvent<void(TObject*)> OnChangeZ;

 private:
  void DoChange();
  TPoint3D FDefaultValue;
  Single FX = 0, FY = 0, FZ = 0;
};

// What hosts a tree of 3D controls: the context they draw on, the current
// camera, repainting, and the conversion of form points into the host's own.
class IViewport3D {
  KORVANE_INTERFACE(IViewport3D, "{3B1E7C52-9A4D-4F0E-B6C8-2D5E8F1A7C39}")
 public:
  virtual TObject* GetObject() = 0;
  virtual TContext3D* GetContext() = 0;
  virtual TCamera* GetCurrentCamera() = 0;
  virtual void NeedRender() = 0;
  virtual TPointF ScreenToLocal(const TPointF& APoint) = 0;
  // What a full host adds; a host that only draws keeps these answers.
  virtual TPointF LocalToScreen(const TPointF& APoint) { return APoint; }
  virtual bool GetUsingDesignCamera() { return false; }
  virtual TCamera* GetCamera() { return GetCurrentCamera(); }
  virtual void SetCameraFromHost(TCamera* ACamera) {}
  virtual Single GetViewportScale() { return 1; }
  // The lights under the host: a light registers itself when it comes
  // under a host and unregisters when it leaves or is freed.
  virtual Integer GetLightCount() { return 0; }
  virtual TLight* GetLight(Integer AIndex) { return nullptr; }
  virtual void AddLight(TLight* ALight) {}
  virtual void RemoveLight(TLight* ALight) {}
  // A 3D control below the host leaves it: it or an ancestor was removed
  // from its parent, or it is being freed. Told for every control of the
  // subtree; the host must not hand it out afterwards.
  virtual void ControlRemoved(TControl3D* AControl) {}
};

// The pick shared by every control: the nearest distance found so far and
// the projection being picked. The host sets both before a pick.
extern Single GlobalDistance;
extern TProjection GlobalProjection;

// Ray casts against simple shapes. The counts are the number of points where
// the ray (a half-line from ARayPos along ARayDir) meets the surface; I1 is
// the nearer one.
Integer RayCastSphereIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& ASphereCenter,
                               Single ASphereRadius, TPoint3D& AIntersection1, TPoint3D& AIntersection2);
// An axis-aligned cuboid of the given size around ACuboidCenter; a ray
// starting inside meets it once.
Integer RayCastCuboidIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& ACuboidCenter,
                               Single AWidth, Single AHeight, Single ADepth, TPoint3D& AIntersection1,
                               TPoint3D& AIntersection2);
bool RayCastPlaneIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection);
// The same, strictly: the ray meets the plane ahead of its origin (t > 0) and
// is not nearly parallel to it (|R . n| above AEpsilon times |R| |n|).
bool RayCastPlaneIntersectStrict(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                                 const TPoint3D& APlaneNormal, TPoint3D& AIntersection, Single AEpsilon = 1e-6f);

using TRenderEvent = TEvent<void(TObject*, TContext3D*)>;
using TNotifyEvent = TEvent<void(TObject*)>;
using TMouseEvent3D = TEvent<void(TObject*, TMouseButton, TShiftState, Single, Single, const TVector3D&,
                                  const TVector3D&)>;
using TMouseMoveEvent3D = TEvent<void(TObject*, TShiftState, Single, Single, const TVector3D&, const TVector3D&)>;
using TMouseWheelEvent = TEvent<void(TObject*, TShiftState, Integer, bool&)>;
using TKeyEvent = TEvent<void(TObject*, Word&, char16_t&, TShiftState)>;
using TDragEnterEvent = TEvent<void(TObject*, const TDragObject&, const TPointF&)>;
using TDragOverEvent = TEvent<void(TObject*, const TDragObject&, const TPointF&, TDragOperation&)>;
using TDragDropEvent = TEvent<void(TObject*, const TDragObject&, const TPointF&)>;

class TControl3D : public TFmxObject {
  KORVANE_CLASS(TControl3D, TFmxObject)
  KORVANE_FIELDS(TControl3D)
  friend struct ::Korvane::TControl3DHelper;
  friend class TProxyObject;

 public:
  explicit TControl3D(TComponent* AOwner);
  ~TControl3D() override;

  TPosition3D* Position() const { return FPosition; }
  void SetPosition(TPosition3D* AValue) { FPosition->Assign(AValue); }
  TPosition3D* Scale() const { return FScale; }
  void SetScale(TPosition3D* AValue) { FScale->Assign(AValue); }
  TPosition3D* RotationAngle() const { return FRotationAngle; }
  void SetRotationAngle(TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
  TPosition3D* RotationCenter() const { return FRotationCenter; }
  void SetRotationCenter(TPosition3D* AValue) { FRotationCenter->Assign(AValue); }
  // Starts the rotation afresh: identity quaternion, angles (0, 0, 0).
  virtual void ResetRotationAngle();

  Single Width() const { return FWidth; }
  Single Height() const { return FHeight; }
  Single Depth() const { return FDepth; }
  virtual void SetWidth(Single AValue);
  virtual void SetHeight(Single AValue);
  virtual void SetDepth(Single AValue);

  const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
  // Local matrix times the parent control's absolute matrix, computed when
  // needed after RecalcAbsolute.
  TMatrix3D AbsoluteMatrix() const;
  TMatrix3D InvAbsoluteMatrix() const;
  // Marks the absolute matrices of this control and every control below it
  // for recalculation.
  void RecalcAbsolute();
  TPoint3D AbsolutePosition() const;
  // Moves the control so that its absolute position becomes AValue.
  void SetAbsolutePosition(const TPoint3D& AValue);
  // The rows of the absolute matrix: the control's z, x and y axes.
  TVector3D AbsoluteDirection() const;
  TVector3D AbsoluteLeft() const;
  TVector3D AbsoluteUp() const;
  TPoint3D LocalToAbsolute3D(const TPoint3D& APoint) const { return APoint * AbsoluteMatrix(); }
  TPoint3D AbsoluteToLocal3D(const TPoint3D& APoint) const { return APoint * InvAbsoluteMatrix(); }
  TPoint3D AbsoluteToLocalDirection(const TPoint3D& ADirection) const;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool AValue);
  Single Opacity() const { return FOpacity; }
  void SetOpacity(Single AValue);
  // Opacity times the parent control's absolute opacity.
  Single AbsoluteOpacity() const;
  bool Opaque() const { return FOpaque; }
  void SetOpaque(bool AValue);
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  bool TwoSide() const { return FTwoSide; }
  void SetTwoSide(bool AValue);
  bool ZWrite() const { return FZWrite; }
  void SetZWrite(bool AValue);
  bool Locked() const { return FLocked; }
  void SetLocked(bool AValue) { FLocked = AValue; }
  TProjection Projection() const { return FProjection; }
  virtual void SetProjection(TProjection AValue);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor AValue) { FCursor = AValue; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode AValue) { FDragMode = AValue; }
  bool VisibleContextMenu() const { return FVisibleContextMenu; }
  void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }
  bool IsFocused() const { return FIsFocused; }
  // Set by the host when the control gains or loses the focus.
  void SetIsFocused(bool AValue) { FIsFocused = AValue; }

  // The hosting viewport (found when the control joins a parent), its
  // context, and a repaint request to it.
  IViewport3D* Viewport() const { return FViewport; }
  // Hands the control and every 3D control below it to AViewport (the host
  // calls it for the controls it takes and drops).
  virtual void SetNewViewport(IViewport3D* AViewport);
  TContext3D* Context() const { return FViewport ? FViewport->GetContext() : nullptr; }
  virtual void Repaint();

  // The drawing sequence: the matrix, depth, face and blending states, then
  // Render, OnRender and RenderChildren. Skips an invisible control unless
  // it is designed and not locked.
  void RenderInternal();
  // The children in drawing order (opaque first); nullptr until the first
  // rebuild.
  const std::vector<TControl3D*>* RenderingList() const { return FRenderingList; }

  // Picking. The ray is in the control's own coordinates; the base hits the
  // box of its size around the origin.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection);
  // The nearest control under the form point AP among this one and its
  // children, for the projection GlobalProjection; nullptr when none.
  virtual TControl3D* ObjectAtPoint(const TPointF& AP);
  // Visible, or invisible while its form is designed: what ObjectAtPoint
  // asks of the control and of each child.
  bool PickableAtDesign() const;
  bool CheckHitTest(bool AHitTest) const { return AHitTest || ComponentState().Contains(csDesigning); }

  // Input, run by the host.
  virtual void MouseDown3D(TMouseButton AButton, TShiftState AShift, Single AX, Single AY, const TVector3D& ARayPos,
                           const TVector3D& ARayDir);
  virtual void MouseMove3D(TShiftState AShift, Single AX, Single AY, const TVector3D& ARayPos,
                           const TVector3D& ARayDir);
  virtual void MouseUp3D(TMouseButton AButton, TShiftState AShift, Single AX, Single AY, const TVector3D& ARayPos,
                         const TVector3D& ARayDir);
  virtual void MouseWheel3D(TShiftState AShift, Integer AWheelDelta, bool& AHandled);
  virtual void Click();
  virtual void DblClick();
  virtual void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift);
  virtual void KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift);

  TRenderEvent OnRender;
  TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
  TMouseEvent3D OnMouseDown, OnMouseUp;
  TMouseMoveEvent3D OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TKeyEvent OnKeyDown, OnKeyUp;
  TDragEnterEvent OnDragEnter;
  TNotifyEvent OnDragLeave, OnDragEnd;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;

 protected:
  void ParentChanged() override;
  // A child that leaves (freed, or moved elsewhere) leaves the rendering
  // list too.
  void DoRemoveObject(TFmxObject* AObject) override;
  // Runs after Position, Scale, RotationCenter or a rotation changed: the
  // local matrix from them, then RecalcAbsolute, the rendering list and a
  // repaint.
  virtual void MatrixChanged(TObject* ASender);
  // Runs after Width, Height or Depth changed.
  virtual void Resize3D() {}
  virtual void Render() {}
  // Draws the controls of the rendering list.
  virtual void RenderChildren();
  virtual void RebuildRenderingList();

  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  // The angles when the quaternion was last updated.
  TPoint3D FSavedRotationAngle;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  std::vector<TControl3D*>* FRenderingList = nullptr;

 private:
  void RotationChanged(TObject* ASender);
  void RotationAxisChanged(int AAxis);
  void RotationXChanged(TObject*) { RotationAxisChanged(0); }
  void RotationYChanged(TObject*) { RotationAxisChanged(1); }
  void RotationZChanged(TObject*) { RotationAxisChanged(2); }
  IViewport3D* FindViewport() const;

  TPosition3D* FPosition = nullptr;
  TPosition3D* FScale = nullptr;
  TPosition3D* FRotationAngle = nullptr;
  TPosition3D* FRotationCenter = nullptr;
  mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
  mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
  mutable bool FRecalcAbsolute = true;
  mutable bool FRecalcInvAbsolute = true;
  Single FWidth = 1, FHeight = 1, FDepth = 1;
  Single FOpacity = 1;
  bool FVisible = true;
  bool FOpaque = false;
  bool FHitTest = true;
  bool FTwoSide = false;
  bool FZWrite = true;
  bool FLocked = false;
  bool FVisibleContextMenu = true;
  bool FIsFocused = false;
  TProjection FProjection = TProjection::Camera;
  TCursor FCursor = crDefault;
  TDragMode FDragMode = TDragMode::dmManual;
  IViewport3D* FViewport = nullptr;
};

// Looks along its z axis (or at Target) with y downwards on the screen.
class TCamera : public TControl3D {
  KORVANE_CLASS(TCamera, TControl3D)
  KORVANE_FIELDS(TCamera)
 public:
  explicit TCamera(TComponent* AOwner);
  Single AngleOfView() const { return FAngleOfView; }
  void SetAngleOfView(Single AValue);
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* AValue);
  // The view matrix: from the absolute position towards Target when set,
  // else along the absolute direction.
  TMatrix3D CameraMatrix() const;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  Single FAngleOfView = 45;
  TControl3D* FTarget = nullptr;
};

class TLight : public TControl3D {
  KORVANE_CLASS(TLight, TControl3D)
  KORVANE_FIELDS(TLight)
 public:
  explicit TLight(TComponent* AOwner);
  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType AValue);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);
  Single SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(Single AValue);
  Single SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(Single AValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // The light as the context takes it: position and direction absolute.
  TLightDescription LightDescription() const;
  // Also moves the light's registration from the old host to the new one.
  void SetNewViewport(IViewport3D* AViewport) override;
  void BeforeDestruction() override;

 private:
  TLightType FLightType = TLightType::Directional;
  TAlphaColor FColor = 0xFFFFFFFF;
  Single FSpotCutOff = 180;
  Single FSpotExponent = 0;
  bool FEnabled = true;
};

// A control that only groups others; at design time it shows its box.
class TDummy : public TControl3D {
  KORVANE_CLASS(TDummy, TControl3D)
 public:
  explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}

 protected:
  void Render() override;
};

// Draws another control (its source) in its own place.
class TProxyObject : public TControl3D {
  KORVANE_CLASS(TProxyObject, TControl3D)
  KORVANE_FIELDS(TProxyObject)
 public:
  explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}
  TControl3D* SourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* AValue);
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  void Render() override;

 private:
  TControl3D* FSourceObject = nullptr;
};

// A control drawing mesh data with a material source. The geometry is
// scaled by Width, Height and Depth.
class TCustomMesh : public TControl3D {
  KORVANE_CLASS(TCustomMesh, TControl3D)
  KORVANE_FIELDS(TCustomMesh)
 public:
  explicit TCustomMesh(TComponent* AOwner);
  ~TCustomMesh() override;
  TMeshData* Data() const { return FData; }
  TMaterialSource* MaterialSource() const { return FMaterialSource; }
  void SetMaterialSource(TMaterialSource* AValue);
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  void Render() override;
  // Only its material source matters to it, for which it asks.
  bool TakesOwnerNotifications() const override { return false; }
  TMeshData* FData = nullptr;

 private:
  TMaterialSource* FMaterialSource = nullptr;
};

}  // namespace Korvane::Platform
