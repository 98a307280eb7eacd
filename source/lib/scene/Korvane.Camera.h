// The framework's camera (near and far planes, the camera definition it is
// built from, the viewport's update flag, its design-time shape) and the
// smooth camera controller: a rig that turns mouse input into impulses that
// decay on a timer of its own.
#pragma once

#include "lib/scene/Korvane.Control.h"
#include "platform/forms/Forms.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"

namespace Korvane {

class TCameraDef;

class TKorvaneCamera : public TCamera, public IDuplicatable {
  KORVANE_CLASS(TKorvaneCamera, TCamera)
 public:
  explicit TKorvaneCamera(TComponent* AOwner);
  // A camera about to be loaded from ADef: it makes no definition of its
  // own, so building a model does not grow the model's camera list.
  TKorvaneCamera(TComponent* AOwner, TCameraDef* ADef);
  ~TKorvaneCamera() override;
  void AfterConstruction() override;

  Single FOV() const { return AngleOfView(); }
  void SetFOV(Single AValue) { SetAngleOfView(AValue); }
  Single NearPlane() const { return FNearPlane; }
  void SetNearPlane(Single AValue) { FNearPlane = AValue; }
  Single FarPlane() const { return FFarPlane; }
  void SetFarPlane(Single AValue) { FFarPlane = AValue; }
  TCameraDef* Def() const { return FDef; }
  // Set by every matrix change and by AssignFrom; never cleared here.
  bool UpdateNeeded() const { return FUpdateNeeded; }
  // Not computed: reading it raises the general exception.
  TMatrix3D PerspectiveMatrix() const;

  // Position, rotation, target and angle of view of a platform camera; the
  // planes too from a framework camera.
  void AssignFrom(TPersistent* ASrc);
  virtual void LoadFromDefinition(TCameraDef* ADef);
  // Run by the viewport after an update while UpdateNeeded is set.
  virtual void Update() {}
  // A copy shares its source's definition and drops the one it made.
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Render() override;
  void MatrixChanged(TObject* ASender) override;

 private:
  void DropSelfDef();

  TCameraDef* FDef = nullptr;
  TCameraDef* FSelfDef = nullptr;
  bool FDefIsStandalone = false;
  bool FUpdateNeeded = false;
  Single FNearPlane = 1;
  Single FFarPlane = 10000;
};

enum class TKorvaneSmoothCameraControlType { scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ };
KORVANE_ENUM(TKorvaneSmoothCameraControlType, "scctRotateY", "scctMoveY", "scctZoom", "scctShiftX", "scctShiftY",
             "scctShiftZ")
using TKorvaneSmoothCameraControlTypes = TSet<TKorvaneSmoothCameraControlType>;
using TOnCameraControllerEvent = TEvent<void(TObject*, TKorvaneSmoothCameraControlType, Single&)>;

// A dummy that parents a camera: rotation turns the rig about its Y axis,
// up/down and zoom move the camera inside it, shifting moves the rig along
// the camera's axes. Impulses decay logarithmically on every tick.
class TKorvaneSmoothCameraController : public TDummy {
  KORVANE_CLASS(TKorvaneSmoothCameraController, TDummy)
 public:
  explicit TKorvaneSmoothCameraController(TComponent* AOwner);
  ~TKorvaneSmoothCameraController() override;

  TKorvaneSmoothCameraControlTypes Types() const { return FTypes; }
  void SetTypes(TKorvaneSmoothCameraControlTypes AValue) { FTypes = AValue; }
  Single ImpulseLimitRotate() const { return FImpulseLimit.X; }
  void SetImpulseLimitRotate(Single AValue) { FImpulseLimit.X = AValue; }
  Single ImpulseLimitUpAndDown() const { return FImpulseLimit.Y; }
  void SetImpulseLimitUpAndDown(Single AValue) { FImpulseLimit.Y = AValue; }
  Single ImpulseLimitZoom() const { return FImpulseLimit.Z; }
  void SetImpulseLimitZoom(Single AValue) { FImpulseLimit.Z = AValue; }
  Single IntensityRotate() const { return FIntensity.X; }
  void SetIntensityRotate(Single AValue) { FIntensity.X = AValue; }
  Single IntensityUpAndDown() const { return FIntensity.Y; }
  void SetIntensityUpAndDown(Single AValue) { FIntensity.Y = AValue; }
  Single IntensityZoom() const { return FIntensity.Z; }
  void SetIntensityZoom(Single AValue) { FIntensity.Z = AValue; }
  Single DampingRotate() const { return FDamping.X; }
  void SetDampingRotate(Single AValue) { FDamping.X = AValue; }
  Single DampingUpAndDown() const { return FDamping.Y; }
  void SetDampingUpAndDown(Single AValue) { FDamping.Y = AValue; }
  Single DampingZoom() const { return FDamping.Z; }
  void SetDampingZoom(Single AValue) { FDamping.Z = AValue; }
  Single LimitRotationMin() const { return FLimitX.X; }
  void SetLimitRotationMin(Single AValue) { FLimitX.X = AValue; }
  Single LimitRotationMax() const { return FLimitX.Y; }
  void SetLimitRotationMax(Single AValue) { FLimitX.Y = AValue; }
  Single LimitUpAndDownMin() const { return FLimitY.X; }
  void SetLimitUpAndDownMin(Single AValue) { FLimitY.X = AValue; }
  Single LimitUpAndDownMax() const { return FLimitY.Y; }
  void SetLimitUpAndDownMax(Single AValue) { FLimitY.Y = AValue; }
  Single LimitZoomMin() const { return FLimitZ.X; }
  void SetLimitZoomMin(Single AValue) { FLimitZ.X = AValue; }
  Single LimitZoomMax() const { return FLimitZ.Y; }
  void SetLimitZoomMax(Single AValue) { FLimitZ.Y = AValue; }
  Single ShiftImpulseLimit() const { return FShiftImpulseLimit; }
  void SetShiftImpulseLimit(Single AValue) { FShiftImpulseLimit = AValue; }
  Single ShiftDamping() const { return FShiftDamping; }
  void SetShiftDamping(Single AValue) { FShiftDamping = AValue; }
  Single ShiftIntensity() const { return FShiftIntensity; }
  void SetShiftIntensity(Single AValue) { FShiftIntensity = AValue; }
  bool ShowController() const { return FShowController; }
  void SetShowController(bool AValue) { FShowController = AValue; }

  TCamera* Camera() const { return FCamera; }
  virtual void SetCamera(TCamera* AValue);
  // Always a TKorvaneViewport or nil.
  TControl* Viewport() const { return FViewport; }
  // Anything but nil or a TKorvaneViewport is ignored.
  virtual void SetViewport(TControl* AValue);
  virtual Integer GetInterval() const;
  virtual void SetInterval(Integer AValue);
  virtual bool GetEnabled() const;
  // Changes the timer only when the value differs; enabling restarts the
  // stopwatch, so the first tick does not count the time spent disabled.
  virtual void SetEnabled(bool AValue);
  Integer Interval() const { return GetInterval(); }
  bool Enabled() const { return GetEnabled(); }

  // The pending impulses: rotation (X), up/down (Y), zoom (Z), and the shift
  // along the camera's left, up and view direction.
  TPoint3D Impulse;
  TPoint3D ShiftImpulse;
  TOnCameraControllerEvent OnBeforeModify;
  TOnCameraControllerEvent OnAfterModify;

  virtual void AddImpulse(const TPointF& AOfs);
  virtual void AddXImpulse(Single AAngle);
  virtual void AddYImpulse(Single AAngle);
  virtual void Zoom(Single AStrength);
  virtual void Shift(const TPoint3D& AOfs);

  // One tick: the timer's handler, also callable directly.
  virtual void DoOnTimer(TObject* ASender);
  TTimer* Timer() const { return FTimer; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  void Render() override;
  // Takes over the viewport's mouse handlers, and gives them back unless a
  // third party replaced the controller's meanwhile.
  virtual void HookViewportEvents();
  virtual void UnhookViewportEvents();
  void Construct() override;

 private:
  void InternalMouseDown(TObject* ASender, TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  void InternalMouseUp(TObject* ASender, TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  void InternalMouseMove(TObject* ASender, TShiftState AShift, Single AX, Single AY);
  void InternalMouseWheel(TObject* ASender, TShiftState AShift, Integer AWheelDelta, bool& AHandled);

  // The changed value in AResult; false when a handler freed the
  // controller.
  bool ApplyImpulse(TKorvaneSmoothCameraControlType AType, Single& AImpulse, Single AValue, Single ALimit,
                    Single ADamping, Single AFactor, Single AMin, Single AMax, bool AWrap, Single& AResult);

  TCamera* FCamera = nullptr;
  TControl* FViewport = nullptr;
  TTimer* FTimer = nullptr;
  TStopwatch FStopWatch;
  bool FShowController = false;
  TKorvaneSmoothCameraControlTypes FTypes;
  TPoint3D FImpulseLimit{75, 50, 50};
  TPoint3D FIntensity{15, 1, 1};
  TPoint3D FDamping{1.5f, 1.5f, 1};
  TPointF FLimitX{0, 360};
  TPointF FLimitY{-10, 10};
  TPointF FLimitZ{-100, -1};
  Single FShiftImpulseLimit = 65;
  Single FShiftDamping = 1.5f;
  Single FShiftIntensity = 0.5f;
  bool FIsUpdating = false;
  bool FMouseMove = false;
  TPointF FLastMousePos;
  TMouseEvent FOnInternalMouseUp, FOnInternalMouseDown;
  TMouseMoveEvent FOnInternalMouseMove;
  TMouseWheelEvent FOnInternalMouseWheel;
  TMouseEvent FOnStoredMouseUp, FOnStoredMouseDown;
  TMouseMoveEvent FOnStoredMouseMove;
  TMouseWheelEvent FOnStoredMouseWheel;
};

}  // namespace Korvane
