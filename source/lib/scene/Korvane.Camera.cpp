/*
 * Provides a scene camera fed by a definition, and a controller that turns mouse movement into
 * smooth camera motion. The camera uses a definition it is given or makes its own, and draws a
 * body, lens and sight line while designing. The controller is the object the camera is parented
 * to and aimed at. Its hooks on the viewport's mouse events only add to impulse vectors; a timer
 * tick then spends part of each impulse on moving the rig or the camera. Event handlers may free
 * any of these objects in the middle of an operation, so lifetimes are checked again after each
 * call that can run one.
 */
#include "lib/scene/Korvane.Camera.h"

#include <cmath>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.SelfDefinition.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneCamera, "Korvane.Camera", [](TClassBuilder<TKorvaneCamera>& B) {
  B.Implements<IDuplicatable>();
  B.Property("FOV", &TKorvaneCamera::FOV, &TKorvaneCamera::SetFOV);
  B.Property("NearPlane", &TKorvaneCamera::NearPlane, &TKorvaneCamera::SetNearPlane);
  B.Property("FarPlane", &TKorvaneCamera::FarPlane, &TKorvaneCamera::SetFarPlane);
})

namespace {
// The static instance registers both classes while the module loads and unregisters them when it
// unloads. The two lists must stay the same, so a class added to one belongs in the other too.
struct TCameraRegistration {
  TCameraRegistration() { RegisterClasses({TKorvaneCamera::ClassInfo(), TKorvaneSmoothCameraController::ClassInfo()}); }
  ~TCameraRegistration() {
    UnRegisterClasses({TKorvaneCamera::ClassInfo(), TKorvaneSmoothCameraController::ClassInfo()});
  }
} CameraRegistration;

// The helper objects of a viewport carry this tag and show no shape.
constexpr NativeInt ViewportHelperTag = 0xFFFE;

}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneCamera

TKorvaneCamera::TKorvaneCamera(TComponent* AOwner) : TCamera(AOwner) {}

// Only stores the definition. Its values reach the camera through LoadFromDefinition, which has to
// run after AfterConstruction, because that resets both planes.
TKorvaneCamera::TKorvaneCamera(TComponent* AOwner, TCameraDef* ADef) : TCamera(AOwner), FDef(ADef) {}

// A camera built without a definition gets one of its own here. FDefIsStandalone records whether
// the destructor has to free it.
void TKorvaneCamera::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FDef) {
    FSelfDef = MakeSelfDefinition<TCameraDef>(Owner(), &TModelDef::Cameras, FDefIsStandalone);
    FDef = FSelfDef;
  }
  // These defaults also apply to a camera that was constructed with a definition, until
  // LoadFromDefinition replaces them.
  FNearPlane = 1;
  FFarPlane = 10000;
}

TKorvaneCamera::~TKorvaneCamera() {
  FDef = nullptr;
  // Only a standalone definition is freed here; otherwise the pointer is just dropped.
  if (FDefIsStandalone) FreeAndNil(FSelfDef);
  FSelfDef = nullptr;
}

// Clears FDef only when it points at the camera's own definition, so one set from outside
// survives. It must be cleared before the free, while the two pointers can still be compared.
void TKorvaneCamera::DropSelfDef() {
  if (FDef == FSelfDef) FDef = nullptr;
  FreeSelfDefinition(FSelfDef, FDefIsStandalone, &TModelDef::Cameras);
  FDefIsStandalone = false;
}

TMatrix3D TKorvaneCamera::PerspectiveMatrix() const { throw Exception(""); }

// The flag is raised before the inherited call, so code run by that call already finds it set.
void TKorvaneCamera::MatrixChanged(TObject* ASender) {
  FUpdateNeeded = true;
  inherited::MatrixChanged(ASender);
}

// Null detaches the definition and leaves the name, target, planes and transform as they are.
// Otherwise the values are copied once, so later changes to the definition need another call.
void TKorvaneCamera::LoadFromDefinition(TCameraDef* ADef) {
  FDef = ADef;
  if (!ADef) return;
  // A name that is already set is kept.
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  TComponent* target = ADef->Target().empty() ? nullptr : FindGlobalComponent(ADef->Target());
  // An empty name, an unknown name or a component that is not a 3D control all end in a null
  // target, which also clears an earlier one.
  SetTarget(dynamic_cast<TControl3D*>(target));
  SetFOV(ADef->FOV());
  FNearPlane = ADef->NearPlane();
  FFarPlane = ADef->FarPlane();
  TControl3DHelper::ApplyLocalMatrix(this, ADef->Transform(), true, true, true, true);
}

// Works in two stages: any TCamera supplies position, rotation, target and angle of view, and a
// TKorvaneCamera also supplies its planes. The definition is not copied; DoDuplicate does that.
void TKorvaneCamera::AssignFrom(TPersistent* ASrc) {
  if (auto* camera = dynamic_cast<TCamera*>(ASrc)) {
    SetAbsolutePosition(camera->AbsolutePosition());
    ResetRotationAngle();
    RotationAngle()->SetPoint(camera->RotationAngle()->Point());
    SetTarget(camera->Target());
    SetAngleOfView(camera->AngleOfView());
  }
  if (auto* camera = dynamic_cast<TKorvaneCamera*>(ASrc)) {
    FNearPlane = camera->FNearPlane;
    FFarPlane = camera->FFarPlane;
    // The planes are written straight to their fields, so the update flag has to be raised by
    // hand.
    FUpdateNeeded = true;
  }
}

// The duplicate gives up its own definition first and then points at the same definition object as
// the source, so the two share it rather than hold copies.
void TKorvaneCamera::DoDuplicate(TComponent* ASource, TKorvaneDuplicator*) {
  auto* source = dynamic_cast<TKorvaneCamera*>(ASource);
  if (!source) return;
  DropSelfDef();
  FDef = source->FDef;
  FNearPlane = source->FNearPlane;
  FFarPlane = source->FFarPlane;
}

void TKorvaneCamera::Render() {
  if (Tag() == ViewportHelperTag) return;
  TContext3D* context = Context();
  if (!context || !context->ContextClass()->Valid() || !ComponentState().Contains(csDesigning)) return;
  constexpr TAlphaColor BodyColor = 0xFF60A799;
  constexpr TAlphaColor LensColor = 0xFF9C60A7;
  // A pass's OnApplyMaterial, told at each draw, may free this camera or
  // the context: the drawing ends there.
  const TLives drawing(this, context);
  // Two watches are needed: drawing covers the camera and the context together, drawn the context
  // alone. If a draw frees only the camera, the context lives on and must still get its matrix
  // back.
  const TLifeWatch drawn = context->Life();
  if (Target()) {
    const TMatrix3D saved = context->CurrentMatrix();
    const TPoint3D p = AbsolutePosition();
    // Position and direction are kept in locals because the later draws may come after the target
    // has gone.
    const TPoint3D d = (Target()->AbsolutePosition() - p).Normalize();
    try {
      // Inverting the look-at view matrix gives the rotation that turns the model's Z axis onto
      // the line to the target. It is multiplied ahead of the saved matrix, so it applies in the
      // camera's local space.
      const TMatrix3D r = TMatrix3D::CreateLookAtDirRH({0, 0, 0}, d, {0, -1, 0}).Inverse();
      context->SetMatrix(r * saved);
      context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, BodyColor);
      if (drawing.Alive()) context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, LensColor);
      // The sight line runs between absolute points, so the camera's own matrix must not be
      // applied to it.
      if (drawn.Alive()) context->SetMatrix(TMatrix3D::Identity());
      if (drawing.Alive()) context->DrawLine(p, p + d * 1000, 1, LensColor);
    } catch (...) {
      if (drawn.Alive()) context->SetMatrix(saved);
      throw;
    }
    if (drawn.Alive()) context->SetMatrix(saved);
    return;
  }
  // Without a target the shape follows the camera's own axes. The matrix is not changed on this
  // path, so there is nothing to restore.
  context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, BodyColor);
  if (drawing.Alive()) context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, LensColor);
  if (drawing.Alive()) context->DrawLine({0, 0, 0}, {0, 0, 1000}, 1, LensColor);
}


// ---------------------------------------------------------------------------
// TKorvaneSmoothCameraController

using TController = TKorvaneSmoothCameraController;

KORVANE_IMPLEMENT_CLASS(TKorvaneSmoothCameraController, "Korvane.Camera", [](TClassBuilder<TController>& B) {
  B.Property("Types", &TController::Types, &TController::SetTypes).Stored(true);
  B.Property("ImpulseLimitRotate", &TController::ImpulseLimitRotate, &TController::SetImpulseLimitRotate);
  B.Property("ImpulseLimitUpAndDown", &TController::ImpulseLimitUpAndDown, &TController::SetImpulseLimitUpAndDown);
  B.Property("ImpulseLimitZoom", &TController::ImpulseLimitZoom, &TController::SetImpulseLimitZoom);
  B.Property("IntensityRotate", &TController::IntensityRotate, &TController::SetIntensityRotate);
  B.Property("IntensityUpAndDown", &TController::IntensityUpAndDown, &TController::SetIntensityUpAndDown);
  B.Property("IntensityZoom", &TController::IntensityZoom, &TController::SetIntensityZoom);
  B.Property("DampingRotate", &TController::DampingRotate, &TController::SetDampingRotate);
  B.Property("DampingUpAndDown", &TController::DampingUpAndDown, &TController::SetDampingUpAndDown);
  B.Property("DampingZoom", &TController::DampingZoom, &TController::SetDampingZoom);
  B.Property("LimitRotationMin", &TController::LimitRotationMin, &TController::SetLimitRotationMin);
  B.Property("LimitRotationMax", &TController::LimitRotationMax, &TController::SetLimitRotationMax);
  B.Property("LimitUpAndDownMin", &TController::LimitUpAndDownMin, &TController::SetLimitUpAndDownMin);
  B.Property("LimitUpAndDownMax", &TController::LimitUpAndDownMax, &TController::SetLimitUpAndDownMax);
  B.Property("LimitZoomMin", &TController::LimitZoomMin, &TController::SetLimitZoomMin);
  B.Property("LimitZoomMax", &TController::LimitZoomMax, &TController::SetLimitZoomMax);
  B.Property("ShiftImpulseLimit", &TController::ShiftImpulseLimit, &TController::SetShiftImpulseLimit);
  B.Property("ShiftDamping", &TController::ShiftDamping, &TController::SetShiftDamping);
  B.Property("ShiftIntensity", &TController::ShiftIntensity, &TController::SetShiftIntensity);
  B.Property("Camera", &TController::Camera, [](TController* C, TCamera* V) { C->SetCamera(V); });
  B.Property("Viewport", &TController::Viewport, [](TController* C, TControl* V) { C->SetViewport(V); });
  B.Property("ShowController", &TController::ShowController, &TController::SetShowController);
  B.Property("Interval", &TController::Interval, [](TController* C, Integer V) { C->SetInterval(V); });
  B.Property("Enabled", &TController::Enabled, [](TController* C, bool V) { C->SetEnabled(V); });
  B.Property("OnBeforeModify", &TController::OnBeforeModify, &TController::OnBeforeModify);
  B.Property("OnAfterModify", &TController::OnAfterModify, &TController::OnAfterModify);
})

TKorvaneSmoothCameraController::TKorvaneSmoothCameraController(TComponent* AOwner) : TDummy(AOwner) {
  // DoOnTimer skips a movement whose type is missing from this set, but mouse input still adds to
  // its impulse. The stored impulse takes effect, cut to its limit, once the type is put back.
  FTypes = {TKorvaneSmoothCameraControlType::scctRotateY, TKorvaneSmoothCameraControlType::scctMoveY,
            TKorvaneSmoothCameraControlType::scctZoom,    TKorvaneSmoothCameraControlType::scctShiftX,
            TKorvaneSmoothCameraControlType::scctShiftY,  TKorvaneSmoothCameraControlType::scctShiftZ};
  // The handlers are kept as members so that UnhookViewportEvents can compare them with what the
  // viewport holds.
  FOnInternalMouseDown = TMouseEvent(this, &TController::InternalMouseDown);
  FOnInternalMouseUp = TMouseEvent(this, &TController::InternalMouseUp);
  FOnInternalMouseMove = TMouseMoveEvent(this, &TController::InternalMouseMove);
  FOnInternalMouseWheel = TMouseWheelEvent(this, &TController::InternalMouseWheel);
}

// The timer exists only from here on; before that the interval reads as 0, Enabled reads as false
// and their setters do nothing. An interval of 33 ms gives about 30 ticks a second.
void TKorvaneSmoothCameraController::Construct() {
  inherited::Construct();
  FTimer = TTimer::Create(this);
  FTimer->SetOnTimer(TNotifyEvent(this, &TController::DoOnTimer));
  FTimer->SetInterval(33);
  FTimer->SetEnabled(true);
  FStopWatch = TStopwatch::StartNew();
}

TKorvaneSmoothCameraController::~TKorvaneSmoothCameraController() {
  // Must run while FViewport is still set, or the viewport would keep handlers that point to a
  // destroyed controller.
  UnhookViewportEvents();
  if (FViewport) FViewport->RemoveFreeNotification(this);
  FViewport = nullptr;
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = nullptr;
  if (FTimer) {
    FTimer->SetEnabled(false);
    FreeAndNil(FTimer);
  }
}

// Makes the camera a child of the rig and aims it at the rig, so turning the rig carries the
// camera around it. Passing null only lets go of the old camera, which keeps its parent and
// target.
void TKorvaneSmoothCameraController::SetCamera(TCamera* AValue) {
  if (FCamera == AValue) return;
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = AValue;
  if (!FCamera) return;
  FCamera->FreeNotification(this);
  FCamera->SetParent(this);
  FCamera->SetTarget(this);
  const TPoint3D p = FCamera->Position()->Point();
  // A camera sitting on its target has no direction to look in, so one at the origin is moved
  // back. Any other position is kept.
  if (std::fabs(p.X) < 1e-7f && std::fabs(p.Y) < 1e-7f && std::fabs(p.Z) < 1e-7f)
    FCamera->Position()->SetPoint({0, -10, -25});
}

void TKorvaneSmoothCameraController::SetViewport(TControl* AValue) {
  // A control that is not a TKorvaneViewport is ignored without an error, and the current viewport
  // stays.
  if (AValue && !dynamic_cast<TKorvaneViewport*>(AValue)) return;
  if (AValue == FViewport) return;
  if (FViewport) {
    // The old viewport gets its handlers back before FViewport changes, because unhooking works on
    // that field.
    UnhookViewportEvents();
    FViewport->RemoveFreeNotification(this);
  }
  FViewport = AValue;
  if (FViewport) {
    FViewport->FreeNotification(this);
    HookViewportEvents();
  }
}

void TKorvaneSmoothCameraController::HookViewportEvents() {
  if (!FViewport) {
    FOnStoredMouseDown = {};
    FOnStoredMouseUp = {};
    FOnStoredMouseMove = {};
    FOnStoredMouseWheel = {};
    return;
  }
  // The viewport's handlers must be saved before they are replaced; the internal handlers pass
  // each event on to them.
  FOnStoredMouseDown = FViewport->OnMouseDown;
  FOnStoredMouseUp = FViewport->OnMouseUp;
  FOnStoredMouseMove = FViewport->OnMouseMove;
  FOnStoredMouseWheel = FViewport->OnMouseWheel;
  FViewport->OnMouseDown = FOnInternalMouseDown;
  FViewport->OnMouseUp = FOnInternalMouseUp;
  FViewport->OnMouseMove = FOnInternalMouseMove;
  FViewport->OnMouseWheel = FOnInternalMouseWheel;
}

// Restores an event only where the controller's handler is still installed, so a handler that
// someone else has set since then is not overwritten.
void TKorvaneSmoothCameraController::UnhookViewportEvents() {
  if (FViewport) {
    if (FViewport->OnMouseDown == FOnInternalMouseDown) FViewport->OnMouseDown = FOnStoredMouseDown;
    if (FViewport->OnMouseUp == FOnInternalMouseUp) FViewport->OnMouseUp = FOnStoredMouseUp;
    if (FViewport->OnMouseMove == FOnInternalMouseMove) FViewport->OnMouseMove = FOnStoredMouseMove;
    if (FViewport->OnMouseWheel == FOnInternalMouseWheel) FViewport->OnMouseWheel = FOnStoredMouseWheel;
  }
  FOnStoredMouseDown = {};
  FOnStoredMouseUp = {};
  FOnStoredMouseMove = {};
  FOnStoredMouseWheel = {};
}

Integer TKorvaneSmoothCameraController::GetInterval() const {
  return FTimer ? static_cast<Integer>(FTimer->Interval()) : 0;
}

void TKorvaneSmoothCameraController::SetInterval(Integer AValue) {
  // Negative values become 0, since the cast to an unsigned type would turn them into a huge
  // interval.
  if (FTimer) FTimer->SetInterval(AValue < 0 ? 0 : static_cast<Cardinal>(AValue));
}

bool TKorvaneSmoothCameraController::GetEnabled() const { return FTimer && FTimer->Enabled(); }

void TKorvaneSmoothCameraController::SetEnabled(bool AValue) {
  if (!FTimer || FTimer->Enabled() == AValue) return;
  FTimer->SetEnabled(AValue);
  // Without the restart, the whole pause would count as elapsed time and the first tick would make
  // one large step.
  if (AValue) FStopWatch.Restart();
}

// Y is subtracted, so a drag of 5 right and 3 down adds 5 to Impulse.X and takes 3 from Impulse.Y.
// Nothing moves until the next tick.
void TKorvaneSmoothCameraController::AddImpulse(const TPointF& AOfs) {
  Impulse.X += AOfs.X;
  Impulse.Y -= AOfs.Y;
}
void TKorvaneSmoothCameraController::AddXImpulse(Single AAngle) { Impulse.X += AAngle; }
void TKorvaneSmoothCameraController::AddYImpulse(Single AAngle) { Impulse.Y -= AAngle; }
void TKorvaneSmoothCameraController::Zoom(Single AStrength) { Impulse.Z += AStrength; }
void TKorvaneSmoothCameraController::Shift(const TPoint3D& AOfs) {
  ShiftImpulse.X += AOfs.X;
  ShiftImpulse.Y += AOfs.Y;
  ShiftImpulse.Z += AOfs.Z;
}

// Clears the pointer to a component that is being removed. The null checks on FCamera in DoOnTimer
// rely on this to notice a camera freed by a handler.
void TKorvaneSmoothCameraController::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FTimer) {
    FTimer = nullptr;
  } else if (AComponent == FCamera) {
    FCamera = nullptr;
  } else if (AComponent == FViewport) {
    // The viewport is going: its handlers go with it.
    FOnStoredMouseDown = {};
    FOnStoredMouseUp = {};
    FOnStoredMouseMove = {};
    FOnStoredMouseWheel = {};
    FViewport = nullptr;
  }
}

// Spends part of one impulse and returns the moved value in AResult. False means that a handler
// has freed the controller, and the caller must return without touching any member.
bool TKorvaneSmoothCameraController::ApplyImpulse(TKorvaneSmoothCameraControlType AType, Single& AImpulse,
                                                  Single AValue, Single ALimit, Single ADamping, Single AFactor,
                                                  Single AMin, Single AMax, bool AWrap, Single& AResult) {
  Single value = AValue;
  AResult = value;
  // A handler that frees the controller ends the change: AImpulse (the
  // controller's) is not touched then.
  if (!Fire(OnBeforeModify, this, this, AType, value)) return false;
  const Single s = AImpulse > 0 ? 1.0f : (AImpulse < 0 ? -1.0f : 0.0f);
  // The sign is taken first so that the cut to the limit keeps the direction.
  if (std::fabs(static_cast<double>(AImpulse)) > static_cast<double>(ALimit)) AImpulse = s * ALimit;
  // The loss grows with the logarithm of the impulse, and the step is the square root of that
  // loss. With impulse 80, limit 50 and damping 2, the impulse is cut to 50, loses about 7.82 and
  // keeps 42.18; the step is about 2.80, so a value of 10 with factor 1 becomes 12.80.
  const Single delta = static_cast<Single>(static_cast<double>(s) * std::log(std::fabs(static_cast<double>(AImpulse))) *
                                           static_cast<double>(ADamping));
  AImpulse = static_cast<Single>(static_cast<double>(AImpulse) - static_cast<double>(delta));
  const Single step = static_cast<Single>(std::sqrt(std::fabs(static_cast<double>(delta))));
  Single r = static_cast<Single>(static_cast<double>(value) +
                                 static_cast<double>(s) * static_cast<double>(AFactor) * static_cast<double>(step));
  // Brings an angle into one turn before the limits are applied: 725 loses two full turns and
  // becomes 5, while -30 has none to lose and becomes 330.
  if (AWrap) {
    const Single turns = r * (1.0f / 360.0f);
    const double t = std::trunc(static_cast<double>(turns));
    r = static_cast<Single>(static_cast<double>(r) - t * 360.0);
    if (r < 0) r += 360;
  }
  if (r < AMin) {
    r = AMin;
  } else if (r > AMax) {
    r = AMax;
  }
  const bool living = Fire(OnAfterModify, this, this, AType, r);
  // AResult refers to a local of DoOnTimer, so it can be written even after the handler has freed
  // the controller.
  AResult = r;
  return living;
}

// Runs one step of the motion: the shift first, then rotation, height and zoom. The decay in
// ApplyImpulse happens once per tick and does not depend on elapsed time, so a different interval
// also changes how long a movement glides.
void TKorvaneSmoothCameraController::DoOnTimer(TObject*) {
  // FIsUpdating keeps out a nested tick, which could arrive if a handler lets the timer fire
  // again.
  if (!FCamera || FIsUpdating) return;
  using T = TKorvaneSmoothCameraControlType;
  // The modify handlers, and those of the rig's and the camera's positions,
  // may free the controller, its camera or its viewport: each is asked
  // after every handler before it is touched.
  const TLifeWatch life = Life();
  // The local keeps the viewport whose update was begun, since a handler may change FViewport, and
  // EndUpdate must go to the same object.
  TControl* viewport = FViewport;
  const TLifeWatch viewportLife = viewport ? viewport->Life() : TLifeWatch();
  if (viewport) viewport->BeginUpdate();
  BeginUpdate();
  FIsUpdating = true;
  // Runs on each way out, early returns and exceptions included, and closes the updates in the
  // reverse of their opening order.
  const TFinally close([&] {
    if (life.Alive()) {
      FIsUpdating = false;
      EndUpdate();
    }
    if (viewport && viewportLife.Alive()) viewport->EndUpdate();
  });

  // Elapsed seconds scale the intensities, so 33 ms gives 0.033. The watch restarts before any
  // handler runs, so the time handlers take counts towards the next tick.
  const Single dt = static_cast<Single>(static_cast<double>(FStopWatch.ElapsedMilliseconds()) / 1000.0);
  FStopWatch.Restart();

  // Shift along the camera's own axes.
  Single shift[3] = {0, 0, 0};
  Single* impulses[3] = {&ShiftImpulse.X, &ShiftImpulse.Y, &ShiftImpulse.Z};
  const T shiftTypes[3] = {T::scctShiftX, T::scctShiftY, T::scctShiftZ};
  for (int i = 0; i < 3; ++i) {
    if (!FTypes.Contains(shiftTypes[i])) continue;
    // An impulse below this bound is left in place and adds to later input. With damping of zero
    // or more, the bound also keeps a zero impulse away from the logarithm in ApplyImpulse.
    if (std::fabs(*impulses[i]) < FShiftDamping + 0.01f) continue;
    // The value starts at 0, so the range of -1000 to 1000 limits the step of this tick, not the
    // position.
    if (!ApplyImpulse(shiftTypes[i], *impulses[i], 0, FShiftImpulseLimit, FShiftDamping, FShiftIntensity * dt, -1000,
                      1000, false, shift[i]))
      return;
  }
  if (!FCamera) return;  // freed by a handler
  if (shift[0] != 0 || shift[1] != 0 || shift[2] != 0) {
    const TVector3D left = FCamera->AbsoluteLeft();
    const TVector3D dir = FCamera->AbsoluteDirection();
    const TVector3D up = FCamera->AbsoluteUp();
    const TPoint3D offset{left.X * shift[0] + dir.X * shift[2] + up.X * shift[1],
                          left.Y * shift[0] + dir.Y * shift[2] + up.Y * shift[1],
                          left.Z * shift[0] + dir.Z * shift[2] + up.Z * shift[1]};
    // The rig is moved, not the camera, which follows as its child; the distance between them
    // stays the same.
    Position()->SetPoint(Position()->Point() + offset);
    if (!life.Alive() || !FCamera) return;
  }

  Single value = 0;
  // Rotation stops at twice its damping, earlier than the other movements. It turns the rig, while
  // the next two blocks move the camera inside it.
  if (FTypes.Contains(T::scctRotateY) && std::fabs(Impulse.X) >= 2 * FDamping.X + 0.01f) {
    if (!ApplyImpulse(T::scctRotateY, Impulse.X, RotationAngle()->Y(), FImpulseLimit.X, FDamping.X,
                      FIntensity.X * dt, FLimitX.X, FLimitX.Y, true, value))
      return;
    RotationAngle()->SetY(value);
    if (!life.Alive() || !FCamera) return;
  }
  if (FTypes.Contains(T::scctMoveY) && std::fabs(Impulse.Y) >= FDamping.Y + 0.01f) {
    // The limits apply to the camera's position relative to the rig. A true result only says that
    // the controller lives, so the camera has to be checked separately.
    if (!ApplyImpulse(T::scctMoveY, Impulse.Y, FCamera->Position()->Y(), FImpulseLimit.Y, FDamping.Y,
                      FIntensity.Y * dt, FLimitY.X, FLimitY.Y, false, value) ||
        !FCamera)
      return;
    FCamera->Position()->SetY(value);
    if (!life.Alive() || !FCamera) return;
  }
  if (FTypes.Contains(T::scctZoom) && std::fabs(Impulse.Z) >= FDamping.Z + 0.01f) {
    if (!ApplyImpulse(T::scctZoom, Impulse.Z, FCamera->Position()->Z(), FImpulseLimit.Z, FDamping.Z,
                      FIntensity.Z * dt, FLimitZ.X, FLimitZ.Y, false, value) ||
        !FCamera)
      return;
    FCamera->Position()->SetZ(value);
  }
}

// The cubes appear while designing, or at run time when ShowController is set.
void TKorvaneSmoothCameraController::Render() {
  if (!FShowController && !ComponentState().Contains(csDesigning)) return;
  TContext3D* context = Context();
  if (!context || !context->ContextClass()->Valid()) return;
  // A pass's OnApplyMaterial, told at each draw, may free the rig or the
  // context: the drawing ends there.
  const TPoint3D size{Width(), Height(), Depth()};
  const TLives drawing(this, context);
  try {
    // A white cube an eighth of the rig's size sits inside a red one of a quarter.
    context->DrawCube({0, 0, 0}, size / 8, 1, 0xFFFFFFFF);
    if (drawing.Alive()) context->DrawCube({0, 0, 0}, size / 4, 1, 0xFFFF0000);
  } catch (...) {
    // Drawing the rig is a help only.
  }
}

// Mouse input of the viewport: each handler ends with the viewport's own.

void TKorvaneSmoothCameraController::InternalMouseDown(TObject* ASender, TMouseButton AButton, TShiftState AShift,
                                                       Single AX, Single AY) {
  FMouseMove = true;
  FLastMousePos = {AX, AY};
  if (FOnStoredMouseDown) FOnStoredMouseDown(ASender, AButton, AShift, AX, AY);
}

void TKorvaneSmoothCameraController::InternalMouseUp(TObject* ASender, TMouseButton AButton, TShiftState AShift,
                                                     Single AX, Single AY) {
  FMouseMove = false;
  if (FOnStoredMouseUp) FOnStoredMouseUp(ASender, AButton, AShift, AX, AY);
}

void TKorvaneSmoothCameraController::InternalMouseMove(TObject* ASender, TShiftState AShift, Single AX, Single AY) {
  // Moves count only between a press and a release seen by this controller.
  if (FMouseMove) {
    const TPointF delta{AX - FLastMousePos.X, AY - FLastMousePos.Y};
    // With both buttons held, the left one wins and the drag turns the rig.
    if (AShift.Contains(ssLeft)) {
      AddImpulse(delta);
    } else if (AShift.Contains(ssRight)) {
      if (AShift.Contains(ssShift))
        Shift({delta.X, delta.Y, 0});
      else
        Shift({delta.X, 0, -delta.Y});
    }
    // Updated even when no branch applied, so a later drag does not start with a jump.
    FLastMousePos = {AX, AY};
  }
  if (FOnStoredMouseMove) FOnStoredMouseMove(ASender, AShift, AX, AY);
}

void TKorvaneSmoothCameraController::InternalMouseWheel(TObject* ASender, TShiftState AShift, Integer AWheelDelta,
                                                        bool& AHandled) {
  // A delta of 120 adds 18 to the zoom impulse, or 240 with Shift held. A positive impulse raises
  // the camera's Z, which brings it closer to the rig from the default of -25.
  Zoom(static_cast<Single>(AWheelDelta) * (AShift.Contains(ssShift) ? 2.0f : 0.15f));
  // Set before the stored handler is called, so that handler can still change it.
  AHandled = true;
  if (FOnStoredMouseWheel) FOnStoredMouseWheel(ASender, AShift, AWheelDelta, AHandled);
}

}  // namespace Korvane
