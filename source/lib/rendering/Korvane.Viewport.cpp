#include "lib/rendering/Korvane.Viewport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/context/Korvane.Context.GLES.Windows.h"
#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Control.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/graphics/Filters.h"
#include "platform/objects/Application.h"
#include "platform/objects/Messages.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneViewport, "Korvane.Viewport", [](TClassBuilder<TKorvaneViewport>& B) {
  using V = TKorvaneViewport;
  B.template Implements<IViewport3D>();
  B.Property("DesignPosition", &V::DesignPosition, &V::SetDesignPosition);
  B.Property("DesignRotationAngle", &V::DesignRotationAngle, &V::SetDesignRotationAngle);
  B.Property("RendererType", &V::RendererType, &V::SetRendererType);
  B.Property("ManualRendering", &V::ManualRendering, &V::SetManualRendering);
  B.Property("UseFixedFrameRate", &V::UseFixedFrameRate, &V::SetUseFixedFrameRate);
  B.Property("FixedFrameRate", &V::FixedFrameRate, &V::SetFixedFrameRate);
  B.Property("FrustumCulling", &V::FrustumCulling, &V::SetFrustumCulling);
  B.Property("HighRes", &V::HighRes, &V::SetHighRes);
  B.Property("Fog", &V::GetFog, &V::SetFog);
  B.Property("FogDensity", &V::GetFogDensity, &V::SetFogDensity).Default(Single{0});
  B.Property("FogStart", &V::GetFogStart, &V::SetFogStart).Default(Single{0});
  B.Property("FogEnd", &V::GetFogEnd, &V::SetFogEnd).Default(Single{0});
  // Not stored: FogColor carries it through a form.
  B.Property("FogColorF", &V::GetFogColorF, &V::SetFogColorF);
  B.Property("FogColor", &V::GetFogColor, &V::SetFogColor);
  B.Property("OpaqueSaturation", &V::OpaqueSaturation, &V::SetOpaqueSaturation).Default(Single{0});
  B.Property("TranslucentSaturation", &V::TranslucentSaturation, &V::SetTranslucentSaturation).Default(Single{0});
  B.Property("CompositeSaturation", &V::CompositeSaturation, &V::SetCompositeSaturation).Default(Single{0});
  B.Property("EmissiveBlur", &V::GetEmissiveBlur, &V::SetEmissiveBlur);
  B.Property("GlobalIllumDetail", &V::GetGlobalIllumDetail, &V::SetGlobalIllumDetail);
  B.Property("GlobalIllumSoftness", &V::GetGlobalIllumSoftness, &V::SetGlobalIllumSoftness).Default(Single{0});
  B.Property("ShadowStrength", &V::GetShadowStrength, &V::SetShadowStrength).Default(Single{0});
  B.Property("ReflectionStrength", &V::GetReflectionStrength, &V::SetReflectionStrength).Default(Single{0});
  B.Property("FXAA", &V::GetFXAA, &V::SetFXAA);
  B.Property("Camera", &V::Camera, &V::SetCamera);
  // The stored default is the start value, so a viewport that keeps its
  // black background reads back black and a white one is written.
  B.Property("Color", &V::Color, &V::SetColor).Default(TAlphaColor{0xFF000000});
  B.Property("Multisample", &V::Multisample, &V::SetMultisample).Default(TMultisample::FourSamples);
  B.Property("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera).Default(true);
})

namespace {

constexpr NativeInt DesignTag = 0xFFFE;

struct TViewportRegistration {
  TViewportRegistration() { RegisterClasses({TKorvaneViewport::ClassInfo()}); }
  ~TViewportRegistration() { UnRegisterClasses({TKorvaneViewport::ClassInfo()}); }
} ViewportRegistration;

// Class tests of the list walks through the class chain: a dynamic_cast
// across the libraries compares type names, once per control and frame.
template <class T>
T* As(TObject* AObject) {
  return AObject && AObject->InheritsFrom(T::ClassInfo()) ? static_cast<T*>(AObject) : nullptr;
}

bool IsSkyBox(TControl3D* ACtrl) { return As<TKorvaneSkyBox>(ACtrl) != nullptr; }

// A sky box whose OnRender draws nothing more (a mesh's own handler without
// normal lines) may be drawn after the other opaque controls.
bool SkyBoxDrawsOnlyItself(TControl3D* ACtrl) {
  if (!ACtrl->OnRender) return true;
  auto* mesh = As<TKorvaneMesh>(ACtrl);
  return mesh && mesh->OnRenderDrawsNothing();
}

}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneRenderingHelper

bool TKorvaneRenderingHelper::AlwaysRendered(TControl3D* ACtrl) {
  return As<TLight>(ACtrl) || As<TDummy>(ACtrl) || As<TCamera>(ACtrl) || IsSkyBox(ACtrl);
}

namespace {
// The culling box of a control that is no framework control.
TBoundingBox PlatformControlBounds(TControl3D* ACtrl) {
  const TMatrix3D m = ACtrl->AbsoluteMatrix();
  const Single w = ACtrl->Width() / 2, h = ACtrl->Height() / 2, d = ACtrl->Depth() / 2;
  TPoint3D corners[8];
  int i = 0;
  for (Single x : {-w, w})
    for (Single y : {-h, h})
      for (Single z : {-d, d}) corners[i++] = TPoint3D{x, y, z} * m;
  return TBoundingBox::Create(corners);
}
}  // namespace

TBoundingBox TKorvaneRenderingHelper::ControlBounds(TControl3D* ACtrl) {
  if (auto* control = As<TKorvaneControl>(ACtrl)) return control->GetAbsoluteBoundingBox();
  return PlatformControlBounds(ACtrl);
}

bool TKorvaneRenderingHelper::Renderable(TControl3D* ACtrl, const TKorvaneFrustum& AFrustum,
                                         TComponentState AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
  if (!ACtrl) return false;
  const bool designing = AComponentState.Contains(csDesigning);
  const bool visible = ACheckVisibility ? ACtrl->Visible() : true;
  if (!visible && !(designing && !ACtrl->Locked())) return false;
  if (AlwaysRendered(ACtrl)) return true;
  TBoundingBox box;
  if (auto* control = As<TKorvaneControl>(ACtrl)) {
    box = control->GetAbsoluteBoundingBox();
    if (!designing && AFrustumCulling && control->FrustumCullingCheck() && !AFrustum.IsAABBInFrustum(box))
      return false;
  } else {
    box = PlatformControlBounds(ACtrl);
    if (!AFrustum.IsAABBInFrustum(box)) return false;
  }
  ASceneBounds = ASceneBounds.IsEmpty() ? box : ASceneBounds.Union(box);
  return true;
}

void TKorvaneRenderingHelper::UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState,
                                                TBoundingBox& ASceneBounds) {
  if (!ACtrl || AlwaysRendered(ACtrl)) return;
  if (!ACtrl->Visible() && !(AComponentState.Contains(csDesigning) && !ACtrl->Locked())) return;
  const TBoundingBox box = ControlBounds(ACtrl);
  ASceneBounds = ASceneBounds.IsEmpty() ? box : ASceneBounds.Union(box);
}

// ---------------------------------------------------------------------------
// construction and destruction

TKorvaneViewport::TKorvaneViewport(TComponent* AOwner) : TControl(AOwner) {
  RegisterContextOpenGLWindows();
  if (!AOwner) throw Exception("owner component not set");
}

void TKorvaneViewport::Construct() {
  FConstructing = true;
  inherited::Construct();
  // Only a form with a native window hands it to the context; without one
  // the context renders headless.
  for (TComponent* c = Owner(); c; c = c->Owner()) {
    if (auto* form = dynamic_cast<TCustomForm*>(c)) {
      if (form->HandleAllocated()) {
        FHandedWindow = form->Handle();
        TCustomContextWindows::SetWindowHandle(FHandedWindow);
      }
      break;
    }
  }
  DesigningFlag = Designing() ? 1 : 0;
  FFog = TKorvaneFogSettings::Create(false, 2, 0.001f, 100, 500);
  SetAutoCapture(true);
  SetShowHint(true);
  SetSize(100, 100);

  FDesignPosition = TPosition3D::Create(TPoint3D{0, 0, 0});
  FDesignPosition->OnChange = TNotifyEvent(this, &TKorvaneViewport::DesignPositionChanged);
  FDesignRotationAngle = TPosition3D::Create(TPoint3D{0, 0, 0});
  FDesignRotationAngle->OnChange = TNotifyEvent(this, &TKorvaneViewport::DesignRotationChanged);
  FDesignRotationAngle->OnChangeX = TNotifyEvent(this, &TKorvaneViewport::DesignRotationXChanged);
  FDesignRotationAngle->OnChangeY = TNotifyEvent(this, &TKorvaneViewport::DesignRotationYChanged);
  FDesignRotationAngle->OnChangeZ = TNotifyEvent(this, &TKorvaneViewport::DesignRotationZChanged);

  auto* rig = TKorvaneSmoothCameraController::Create(this);
  FDesignCameraX = rig;
  FDesignCameraX->SetName("DesignCameraTarget");
  FDesignCameraX->SetTag(DesignTag);
  FDesignCameraX->SetStored(false);
  // A design aid, never what a click picks.
  FDesignCameraX->SetHitTest(false);
  FDesignCameraX->SetParent(this);
  FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
  FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
  FDesignCamera = TCamera::Create(FDesignCameraX);
  FDesignCamera->SetName("DesignCamera");
  FDesignCamera->SetTag(DesignTag);
  FDesignCamera->SetStored(false);
  FDesignCamera->SetParent(FDesignCameraX);
  // Behind and above the rig, looking at it (a camera on its own target
  // has no direction).
  FDesignCamera->Position()->SetPoint({0, -5, -20});
  FDesignCamera->SetTarget(FDesignCameraX);
  rig->SetCamera(FDesignCamera);
  rig->SetEnabled(false);
  FDesignCameraX->SetLocked(true);
  FDesignCamera->SetLocked(true);

  if (Designing()) {
    FDesignTimer = TTimer::Create(this);
    FDesignTimer->SetInterval(250);
    FDesignTimer->SetOnTimer(TNotifyEvent(this, &TKorvaneViewport::DesignTimerTick));
    FDesignTimer->SetEnabled(true);
  }

  FScaleChangedId = TMessageManager::DefaultManager()->SubscribeToMessage(
      TScaleChangedMessage::ClassInfo(), [this](TObject*, TMessageBase*) { ScaleChanged(); });
  SetAlign(TAlignLayout::Client);
  if (auto* parent = dynamic_cast<TFmxObject*>(Owner())) SetParent(parent);

  SetColor(0xFF000000);
  FUseFixedFrameRate = true;
  SetFixedFrameRate(60);
  FFixedInterval = TKorvaneTimer::Create();
  FFixedInterval->SetInterval(FFrameRateStep);
  FFixedInterval->SetOnTimer(TOnTimerEvent(this, &TKorvaneViewport::DoFixedIntervalTimer));

  FTimerService = TPlatformServices::Current()->RequirePlatformService<IFMXTimerService>("IFMXTimerService");
  Invalidate();
}

void TKorvaneViewport::AfterConstruction() {
  inherited::AfterConstruction();
  LinkDesignRig();
  FConstructing = false;
}

void TKorvaneViewport::BeforeDestruction() {
  // The passes listed or linked here drop their link while this viewport is
  // still whole.
  Destroying();
  const std::vector<TKorvaneRenderPassController*> passes = FRenderPasses;
  for (TKorvaneRenderPassController* pass : passes) UnlinkRenderPass(pass);
  inherited::BeforeDestruction();
}

TKorvaneViewport::~TKorvaneViewport() {
  if (FDesignCameraX) {
    FDesignCameraX->Free();  // and the design camera it owns
    FDesignCameraX = nullptr;
    FDesignCamera = nullptr;
  }
  if (FFixedInterval) {
    TKorvaneTimer* timer = FFixedInterval;
    FFixedInterval = nullptr;
    timer->SetOnTimer({});
    if (FInTick) {
      // Freed from inside its own tick: the timer thread waits for this
      // very call, so it is ended and freed once the tick has returned.
      timer->Terminate();
      TThread::ForceQueue(nullptr, [timer] { timer->Free(); });
    } else {
      timer->Free();
    }
  }
  FRenderPasses.clear();
  TMessageManager::DefaultManager()->Unsubscribe(TScaleChangedMessage::ClassInfo(), FScaleChangedId);
  if (FDesignTimer) FreeAndNil(FDesignTimer);
  DeleteChildren();
  FCurrentRenderer = nullptr;
  FreeAndNil(FRenderer);
  FreeAndNil(FBitmap);
  FreeAndNil(FScaledOutput);
  FLights.clear();
  ClearRenderingListSlots();
  FListChildrenVersion = ~uint64_t{0};
  FreeAndNil(FDesignPosition);
  FreeAndNil(FDesignRotationAngle);
  FTimerService.reset();
  if (FHandedWindow && TCustomContextWindows::WindowHandle() == FHandedWindow)
    TCustomContextWindows::SetWindowHandle(nullptr);
}

void TKorvaneViewport::Loaded() {
  inherited::Loaded();
  // Also with a frame bitmap: a renderer type read after the size made a
  // renderer that has not been sized and applied yet.
  Resize();
  if (FUseFixedFrameRate && !Designing() && FFixedInterval) FFixedInterval->SetActive(true);
}

// ---------------------------------------------------------------------------
// settings

void TKorvaneViewport::SetRendererType(TRendererType AValue) {
  FRendererType = AValue;
  CreateMainRenderer();
  // A viewport made in code has its size already; the resize step sizes and
  // applies the new renderer (and makes the frame bitmap the first time).
  // While loading, Loaded takes that step.
  if (!FConstructing && !ComponentState().Contains(csLoading)) Resize();
}

void TKorvaneViewport::SetUseFixedFrameRate(bool AValue) {
  FUseFixedFrameRate = AValue;
  if (!Designing() && !ComponentState().Contains(csLoading) && FFixedInterval) FFixedInterval->SetActive(AValue);
}

void TKorvaneViewport::SetFixedFrameRate(Integer AValue) {
  if (AValue < 1)
    throw EArgumentOutOfRangeException(Format("FixedFrameRate must be at least 1 (%d)", {AValue}));
  FFixedFrameRate = AValue;
  FFrameRateStep = 1000 / AValue;
  if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TKorvaneViewport::SetHighRes(bool AValue) {
  FHighRes = AValue;
  if (!FConstructing) Resize();
}

void TKorvaneViewport::SetFog(bool AValue) {
  FFog.Enabled = AValue;
  ApplyFogToContexts();
}
void TKorvaneViewport::SetFogMode(Byte AValue) {
  FFog.Mode = AValue;
  ApplyFogToContexts();
}
void TKorvaneViewport::SetFogDensity(Single AValue) {
  FFog.Density = AValue;
  ApplyFogToContexts();
}
void TKorvaneViewport::SetFogStart(Single AValue) {
  FFog.FogStart = AValue;
  ApplyFogToContexts();
}
void TKorvaneViewport::SetFogEnd(Single AValue) {
  FFog.FogEnd = AValue;
  ApplyFogToContexts();
}
TAlphaColor TKorvaneViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }
void TKorvaneViewport::SetFogColor(TAlphaColor AValue) { SetFogColorF(TAlphaColorF::Create(AValue)); }
void TKorvaneViewport::SetFogColorF(const TAlphaColorF& AValue) {
  FFog.Color = AValue;
  ApplyFogToContexts();
}

void TKorvaneViewport::SetSaturation(const TPoint3D& AValue) {
  FSaturation = AValue;
  ForwardCompositeSettings();
}
Single TKorvaneViewport::GetSaturationComponent(Integer AIndex) const {
  switch (AIndex) {
    case 0: return FSaturation.X;
    case 1: return FSaturation.Y;
    case 2: return FSaturation.Z;
    default: return 0;
  }
}
void TKorvaneViewport::SetSaturationComponent(Integer AIndex, Single AValue) {
  TPoint3D s = FSaturation;
  switch (AIndex) {
    case 0: s.X = AValue; break;
    case 1: s.Y = AValue; break;
    case 2: s.Z = AValue; break;
    default: return;
  }
  SetSaturation(s);
}
void TKorvaneViewport::SetEmissiveBlur(Integer AValue) {
  FEmissiveBlur = std::clamp(AValue, 0, 15);
  ForwardCompositeSettings();
}
void TKorvaneViewport::SetGlobalIllumDetail(Integer AValue) {
  FGlobalIllumDetail = AValue;
  ForwardCompositeSettings();
}
void TKorvaneViewport::SetGlobalIllumSoftness(Single AValue) {
  FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
  ForwardCompositeSettings();
}
void TKorvaneViewport::SetShadowStrength(Single AValue) {
  FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
  ForwardCompositeSettings();
}
void TKorvaneViewport::SetReflectionStrength(Single AValue) {
  FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
  ForwardCompositeSettings();
}
void TKorvaneViewport::SetFXAA(Integer AValue) {
  FXAASteps = std::clamp(AValue, 0, 8);
  ForwardCompositeSettings();
}

void TKorvaneViewport::ForwardCompositeSettings() {
  auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer);
  if (!renderer) return;
  renderer->SetSaturation(FSaturation);
  renderer->SetEmissiveBlur(FEmissiveBlur);
  renderer->SetGlobalIllumDetail(FGlobalIllumDetail);
  renderer->SetGlobalIllumSoftness(FGlobalIllumSoftness);
  renderer->SetShadowStrength(FShadowStrength);
  renderer->SetReflectionStrength(FReflectionStrength);
  renderer->SetFXAA(FXAASteps);
}

void TKorvaneViewport::SetCamera(TCamera* AValue) {
  if (AValue == FCamera) return;
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = AValue == FDesignCamera ? nullptr : AValue;
  if (FCamera) FCamera->FreeNotification(this);
  if (!Context() || FUsingDesignCamera || Designing()) return;
  Repaint();
  UpdateEffects();
}

void TKorvaneViewport::SetColor(TAlphaColor AValue) {
  FFill = AValue;
  if (FRenderer) FRenderer->SetColor(TAlphaColorF::Create(AValue));
  Repaint();
}

void TKorvaneViewport::SetUsingDesignCamera(bool AValue) {
  if (AValue == FUsingDesignCamera) return;
  FUsingDesignCamera = AValue;
  LinkDesignRig();
  // Without the design camera its rig rests.
  if (!AValue)
    if (auto* rig = dynamic_cast<TKorvaneSmoothCameraController*>(FDesignCameraX)) rig->SetEnabled(false);
  if (Context()) {
    Repaint();
    UpdateEffects();
  }
}

void TKorvaneViewport::LinkDesignRig() {
  auto* rig = dynamic_cast<TKorvaneSmoothCameraController*>(FDesignCameraX);
  if (!rig) return;
  rig->SetViewport(FUsingDesignCamera ? this : nullptr);
  rig->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// public state

TContext3D* TKorvaneViewport::Context() const {
  TRenderer* renderer = CurrentRenderer();
  return renderer ? renderer->SharedContext() : nullptr;
}

TCamera* TKorvaneViewport::CurrentCamera() const {
  if (!FCamera || FUsingDesignCamera || Designing()) return FDesignCamera;
  return FCamera;
}

Double TKorvaneViewport::GetFPS() const {
  if (!Context()) return 0;
  if (!FUseFixedFrameRate || !FFixedInterval) return FFPS;
  return FFixedInterval->FPS();
}

Single TKorvaneViewport::ViewportScale() const {
  if (FHighRes)
    if (IScene* scene = Scene()) return scene->GetSceneScale();
  return 1.0f;
}

bool TKorvaneViewport::Smooth() const {
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  return context && !context->SmoothTargets().IsEmpty() && context->GetBlendingByIndex(0).Enabled;
}

void TKorvaneViewport::SetSmooth(bool AValue) {
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context) return;
  context->SetSmoothMode(AValue ? TSmoothSetting::Create() : TSmoothSetting{});
}

void TKorvaneViewport::SetEditMode(bool AValue) {
  SwapEditModeSettings();
  FEditMode = AValue;
  FDesignCameraX->SetLocked(!FEditMode);
  FDesignCamera->SetLocked(!FEditMode);
  LinkDesignRig();
  Invalidate();
}

void TKorvaneViewport::SwapEditModeSettings() {
  if (FEditMode) {
    SetUsingDesignCamera(FStoredUsingDesignCamera);
    FFrustumCulling = FStoredFrustumCulling;
  } else {
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    SetUsingDesignCamera(true);
    FFrustumCulling = false;
  }
}

void TKorvaneViewport::ToggleEditMode() { SetEditMode(!FEditMode); }

void TKorvaneViewport::ResetDesignCamera() {
  if (!FEditMode) return;
  BeginUpdate();
  try {
    FDesignCameraX->SetAbsolutePosition({0, 0, 0});
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle()->SetPoint({0, 0, 0});
    FDesignCamera->ResetRotationAngle();
    FDesignCamera->RotationAngle()->SetPoint({0, 0, 0});
    FDesignCamera->Position()->SetPoint({0, -5, -20});
  } catch (...) {
    EndUpdate();
    Invalidate();
    throw;
  }
  EndUpdate();
  Invalidate();
}

void TKorvaneViewport::DesignPositionChanged(TObject*) {
  if (FDesignCameraX) FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
}

void TKorvaneViewport::DesignRotationChanged(TObject*) {
  if (!FDesignCameraX) return;
  FDesignCameraX->ResetRotationAngle();
  FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
}

void TKorvaneViewport::DesignRotationAxisChanged(Integer AAxis) {
  if (!FDesignCameraX) return;
  const TPoint3D p = FDesignRotationAngle->Point();
  TPosition3D* r = FDesignCameraX->RotationAngle();
  if (AAxis == 0) r->SetX(p.X);
  else if (AAxis == 1) r->SetY(p.Y);
  else r->SetZ(p.Z);
}

void TKorvaneViewport::DesignTimerTick(TObject*) {
  if (ParentedVisible()) Invalidate();
}

TLight* TKorvaneViewport::GetLight(Integer AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FLights.size())) return nullptr;
  return FLights[static_cast<size_t>(AIndex)];
}

void TKorvaneViewport::AddLight(TLight* ALight) { FLights.push_back(ALight); }

void TKorvaneViewport::RemoveLight(TLight* ALight) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  std::erase(FLights, ALight);
}

void TKorvaneViewport::NeedRender() {
  if (!FrameTimerShowsChanges()) {
    Repaint();
    UpdateEffects();
  } else if (EffectBitmap()) {
    UpdateEffects();
  }
}

bool TKorvaneViewport::FrameTimerShowsChanges() const {
  return FUseFixedFrameRate && !Designing() && FFixedInterval && FFixedInterval->Active();
}

// ---------------------------------------------------------------------------
// renderer, resizing, painting

void TKorvaneViewport::CreateMainRenderer() {
  if (FCurrentRenderer == FRenderer) FCurrentRenderer = nullptr;
  FreeAndNil(FRenderer);
  const std::string id = Format("Viewport@%d", {static_cast<Int64>(reinterpret_cast<intptr_t>(this))});
  switch (FRendererType) {
    case TRendererType::ForwardRenderer:
      FRenderer = TForwardRenderer::Create(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
      break;
    case TRendererType::LegacyRenderer:
      FRenderer = TLegacyRenderer::Create(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
      break;
    default: throw Exception("unsupported renderer type set");
  }
  FRenderer->SetColor(TAlphaColorF::Create(FFill));
  ApplyFogToRenderer();
  ApplyLightsToRenderer();
  ForwardCompositeSettings();
  SetCurrentRenderer(FRenderer);
}

void TKorvaneViewport::SetCurrentRenderer(TRenderer* AValue) {
  if (AValue == FCurrentRenderer) return;
  FCurrentRenderer = AValue;
  if (AValue && AValue == FRenderer) {
    ApplyLightsToRenderer();
  } else if (AValue && FRenderer && AValue->SharedContext() && FRenderer->SharedContext() &&
             AValue->SharedContext() != FRenderer->SharedContext()) {
    AValue->SharedContext()->SetStateFromContext(FRenderer->SharedContext());
  }
  ApplyFogToContexts();
}

bool TKorvaneViewport::PixelSize(Integer& AWidth, Integer& AHeight) const {
  const Single s = ViewportScale();
  AWidth = static_cast<Integer>(Round(static_cast<Double>(Width()) * s));
  AHeight = static_cast<Integer>(Round(static_cast<Double>(Height()) * s));
  return AWidth >= 1 && AHeight >= 1;
}

void TKorvaneViewport::Resize() {
  // OnResize may free the viewport.
  if (!Fire([&] { inherited::Resize(); }, this)) return;
  if (FConstructing || ComponentState().Contains(csDestroying)) return;
  const Single s = ViewportScale();
  Integer w = 0, h = 0;
  if (!PixelSize(w, h)) {
    Log::d("ERROR: Illegal viewport resize(%d, %d)", {w, h});
    return;
  }
  SetCurrentRenderer(nullptr);
  if (!FRenderer) CreateMainRenderer();
  // The renderer's OnCreateCompositeTexture may free the viewport; one that
  // switches the renderer type leaves the new renderer sized.
  if (!Fire([&] { FRenderer->Resize(TPoint{w, h}, s); }, this)) return;
  ApplyLightsToRenderer();
  ApplyFogSettings(FRenderer->SharedContext());
  FRenderer->Apply();

  TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
  try {
    bitmap->BeginSetup();
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(dtUnsignedByte);
    bitmap->SetSize(w, h);
    bitmap->SetBitmapScale(s);
    bitmap->EndSetup();
  } catch (...) {
    bitmap->Free();
    throw;
  }
  FreeAndNil(FBitmap);
  FBitmap = bitmap;
  UpdateRenderPassesOnResize();
  ResetEffectContext();
  Invalidate();
}

void TKorvaneViewport::TakeSkippedResize() {
  if (FRenderer || FConstructing || ComponentState().Contains(csDestroying) ||
      ComponentState().Contains(csLoading))
    return;
  for (TComponent* owner = Owner(); owner; owner = owner->Owner())
    if (owner->ComponentState().Contains(csReading)) return;
  Integer w = 0, h = 0;
  if (PixelSize(w, h)) Resize();
}

std::string TKorvaneViewport::NoRendererReason() const {
  Integer w = 0, h = 0;
  if (!PixelSize(w, h)) return Format("it has no renderer: its size is %d x %d pixels", {w, h});
  return "it has no renderer";
}

void TKorvaneViewport::ReportNoFrame(const std::string& AReason) {
  if (FNoFrameReported) return;
  FNoFrameReported = true;
  Log::w("viewport %s draws no frame: %s", {Name().empty() ? std::string(ClassName()) : Name(), AReason});
}

void TKorvaneViewport::ScaleChanged() { Resize(); }
void TKorvaneViewport::ForceUpdateEffects() { Resize(); }

void TKorvaneViewport::ResetEffectContext() {
  FreeAndNil(FEffectBitmap);
  TFilterManager::SetCurrentContextIndex(0);
  TFilterManager::SetContextCount(0);
  TRenderer* renderer = CurrentRenderer();
  if (renderer && renderer->CompositeTexture())
    TFilterManager::ResizeContext(renderer->CompositeTexture()->Width(), renderer->CompositeTexture()->Height());
  else
    TFilterManager::ResizeContext(0, 0);
}

void TKorvaneViewport::Invalidate() {
  if (!FrameTimerShowsChanges()) Repaint();
}

void TKorvaneViewport::BeginUpdate() { inherited::BeginUpdate(); }

void TKorvaneViewport::EndUpdate() {
  // The control's own end of the update only asks for the paint that
  // Invalidate asks for.
  TFmxObject::EndUpdate();
  if (auto* camera = dynamic_cast<TKorvaneCamera*>(FCamera); camera && camera->UpdateNeeded()) camera->Update();
  Invalidate();
}

void TKorvaneViewport::EndUpdateWithoutInvalidate() { TFmxObject::EndUpdate(); }

void TKorvaneViewport::Lock() { FLock->lock(); }
void TKorvaneViewport::Unlock() { FLock->unlock(); }

void TKorvaneViewport::DrawFrameBitmap() {
  TCanvas* canvas = Canvas();
  if (!canvas || !FBitmap || FBitmap->IsEmpty()) return;
  canvas->DrawBitmap(FBitmap, TRectF::Create(0, 0, static_cast<Single>(FBitmap->Width()),
                                             static_cast<Single>(FBitmap->Height())),
                     LocalRect(), AbsoluteOpacity(), true);
}

void TKorvaneViewport::Paint() {
  if (!ParentedVisible() || FDrawing) return;
  TakeSkippedResize();
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context || !FRenderer || !FRenderer->SharedContext()) {
    ReportNoFrame(NoRendererReason());
    return;
  }
  if (FUseFixedFrameRate && !Designing()) {
    if (FFixedInterval && !FFixedInterval->Active()) FFixedInterval->SetActive(true);
    if (FFixedInterval && FFixedInterval->Active()) {
      DrawFrameBitmap();
      if (FEditMode) PaintDesignInfo();
      return;
    }
  }
  TCanvas* canvas = Canvas();
  if (Designing()) {
    if (canvas) {
      const TStrokeBrush saved = canvas->Stroke();
      canvas->Stroke().Dash = TStrokeDash::Dash;
      canvas->Stroke().Color = 0xA0909090;
      canvas->Stroke().Thickness = 1;
      const TRectF r = TRectF::Create(0.5f, 0.5f, Width() - 0.5f, Height() - 0.5f);
      canvas->DrawRect(r, 0, 0, AllCorners, AbsoluteOpacity());
      canvas->Stroke() = saved;
    }
  } else if (FManualRendering && !FDoManualRender) {
    return;
  }
  if (FDrawing || LockRendering) return;
  FDrawing = true;
  const TLifeWatch life = Life();
  try {
    RenderFrame();
  } catch (...) {
    if (life.Alive()) FDrawing = false;
    throw;
  }
  if (!life.Alive()) return;
  FDrawing = false;
  DrawFrameBitmap();
  if (FEditMode) PaintDesignInfo();
}

void TKorvaneViewport::PaintDesignInfo() {
  TCanvas* canvas = Canvas();
  if (!canvas) return;
  const TCanvasSaveState saved = canvas->SaveState();
  canvas->Stroke().Color = 0xFFFFFF00;
  canvas->Stroke().Thickness = 3;
  canvas->Stroke().Dash = TStrokeDash::Solid;
  const TRectF r = TRectF::Create(1.5f, 1.5f, Width() - 1.5f, Height() - 1.5f);
  canvas->DrawRect(r, 0, 0, AllCorners, AbsoluteOpacity());
  const TPoint3D p = FDesignCamera->AbsolutePosition();
  const TPoint3D a = FDesignCameraX->RotationAngle()->Point();
  canvas->Fill().Color = 0xFFFFFF00;
  canvas->FillText(LocalRect(),
                   Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", {p.X, p.Y, p.Z, a.X, a.Y, a.Z}), true, 0.5f,
                   {}, TTextAlign::Leading, TTextAlign::Center);
  canvas->RestoreState(saved);
}

bool TKorvaneViewport::CheckHitTest(bool AHitTest) const { return !FEditMode && inherited::CheckHitTest(AHitTest); }

// With a fixed frame rate the whole control is drawn each frame; otherwise
// the platform decides what needs drawing.
TRectF TKorvaneViewport::UpdateRect() const { return FUseFixedFrameRate ? AbsoluteRect() : inherited::UpdateRect(); }

TBitmap* TKorvaneViewport::MakeScreenshot() {
  // Drawing takes the viewport's lock inside a scene, which holds the
  // process-wide canvas lock: the copy takes the two in the same order, so
  // a copy made on another thread while a frame is drawn never waits for
  // the frame while the frame waits for it.
  TCanvas::Lock();
  const TFinally canvasUnlock([] { TCanvas::Unlock(); });
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  IScene* scene = Scene();
  const Single s = scene ? scene->GetSceneScale() : 1.0f;
  const Single side = static_cast<Single>(TCanvas::MaxAllowedBitmapSize());
  const TRectF r = TRectF::Create(0, 0, Width() * s, Height() * s).PlaceInto(TRectF::Create(0, 0, side, side));
  TBitmap* result = TBitmap::Create(static_cast<Integer>(Round(r.Width())), static_cast<Integer>(Round(r.Height())));
  try {
    result->SetBitmapScale(s);
    result->Clear(0);
    TCanvas* canvas = result->Canvas();
    if (FBitmap && !FBitmap->IsEmpty() && canvas->BeginScene()) {
      try {
        const TRectF area = TRectF::Create(0, 0, result->Width() / s, result->Height() / s);
        canvas->DrawBitmap(FBitmap, TRectF::Create(0, 0, static_cast<Single>(FBitmap->Width()),
                                                   static_cast<Single>(FBitmap->Height())),
                           area, 1, false);
      } catch (...) {
        canvas->EndScene();
        throw;
      }
      canvas->EndScene();
    }
  } catch (...) {
    result->Free();
    throw;
  }
  return result;
}

// ---------------------------------------------------------------------------
// children and notifications

void TKorvaneViewport::DoAddObject(TFmxObject* AObject) {
  const uint64_t before = ChildrenVersion();
  inherited::DoAddObject(AObject);
  if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
    control->SetNewViewport(this);
    std::lock_guard<std::recursive_mutex> lock(*FLock);
    // A list made from the children before grows by the one appended, as
    // rebuilding it would give: a scene of many controls builds in linear
    // time.
    if (FListChildrenVersion == before && ChildrenVersion() == before + 1 && UpdateCount() == 0 &&
        Children().back() == AObject) {
      AddToRenderingList(control);
      FListChildrenVersion = ChildrenVersion();
    } else {
      RebuildRenderingList();
    }
    if (Designing())
      if (auto* camera = dynamic_cast<TCamera*>(control); camera && camera->Tag() != DesignTag) SetCamera(camera);
  }
}

void TKorvaneViewport::DoRemoveObject(TFmxObject* AObject) {
  const uint64_t before = ChildrenVersion();
  std::unique_lock<std::recursive_mutex> lock(*FLock);
  const bool fromChildren = FListChildrenVersion == before;
  lock.unlock();
  inherited::DoRemoveObject(AObject);
  if (auto* control = As<TControl3D>(AObject)) {
    control->SetNewViewport(nullptr);
    if (!ComponentState().Contains(csDestroying)) {
      lock.lock();
      // A list made from the children before, less the one that left (its
      // viewport dropped it and its subtree), is what rebuilding it would
      // give: children leaving in any order cost no walk of the list.
      if (fromChildren && ChildrenVersion() == before + 1 && UpdateCount() == 0 && ChildrenCount() > 0) {
        FListChildrenVersion = ChildrenVersion();
      } else {
        RebuildRenderingList();
      }
      lock.unlock();
      Repaint();
    }
  }
}

void TKorvaneViewport::AddToRenderingList(TControl3D* AControl) {
  if (IsSkyBox(AControl)) {
    FRenderingList.insert(FRenderingList.begin(), AControl);
    FListIndexValid = false;  // every position moved
    FListIndex.clear();
    return;
  }
  FRenderingList.push_back(AControl);
  if (FListIndexValid) FListIndex[AControl] = FRenderingList.size() - 1;
}

void TKorvaneViewport::ClearRenderingListSlots() {
  FRenderingList.clear();
  FListHoles = 0;
  if (FListIndexValid || !FListIndex.empty()) {
    FListIndex.clear();
    FListIndexValid = false;
  }
}

void TKorvaneViewport::CompactRenderingList() {
  if (FListHoles == 0) return;
  std::erase(FRenderingList, nullptr);
  FListHoles = 0;
  FListIndex.clear();
  FListIndexValid = false;
}

const std::vector<TControl3D*>& TKorvaneViewport::RenderingList() {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  CompactRenderingList();
  return FRenderingList;
}

void TKorvaneViewport::EraseFromRenderingList(TControl3D* AControl) {
  if (!AControl || FRenderingList.empty()) return;
  // A control is in the list once. The last one (a scene's controls mostly
  // go last one first) leaves at once.
  if (FRenderingList.back() == AControl) {
    FRenderingList.pop_back();
    if (FListIndexValid) FListIndex.erase(AControl);
    while (!FRenderingList.empty() && !FRenderingList.back()) {
      FRenderingList.pop_back();
      --FListHoles;
    }
    FListChildrenVersion = ~uint64_t{0};
    return;
  }
  if (!FListIndexValid) {
    FListIndex.clear();
    FListIndex.reserve(FRenderingList.size());
    for (size_t i = 0; i < FRenderingList.size(); ++i)
      if (FRenderingList[i]) FListIndex.emplace(FRenderingList[i], i);
    FListIndexValid = true;
  }
  const auto it = FListIndex.find(AControl);
  if (it == FListIndex.end()) return;
  FRenderingList[it->second] = nullptr;
  FListIndex.erase(it);
  ++FListHoles;
  FListChildrenVersion = ~uint64_t{0};
  if (FListHoles > FRenderingList.size() / 2) CompactRenderingList();
}

void TKorvaneViewport::ControlRemoved(TControl3D* AControl) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  EraseFromRenderingList(AControl);
}

void TKorvaneViewport::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FCamera) FCamera = nullptr;
  if (AComponent == FMouseTarget) FMouseTarget = nullptr;
  if (auto* control = As<TControl3D>(AComponent)) {
    // A control freed between two frames leaves the list at once.
    std::lock_guard<std::recursive_mutex> lock(*FLock);
    EraseFromRenderingList(control);
  }
  if (TKorvaneRenderPassController* pass = PassControllerOf(AComponent))
    CleanupRenderPasses(pass);
  else
    ForgetFreedRenderPass(AComponent);
  // The main renderer's passes are the viewport's components.
  if (auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer)) renderer->PassFreed(AComponent);
}

// ---------------------------------------------------------------------------
// the frame

void TKorvaneViewport::DoFixedIntervalTimer(TObject*) {
  if (ComponentState().Contains(csDestroying) || !ParentedVisible()) return;
  // Messages and the frame's handlers may free this viewport, or its form
  // with the canvas.
  const TLifeWatch life = Life();
  FInTick = true;
  try {
    Application->ProcessMessages();
  } catch (...) {
    if (life.Alive()) FInTick = false;
    throw;
  }
  if (!life.Alive()) return;
  FInTick = false;
  if (ComponentState().Contains(csDestroying) || !ParentedVisible()) return;
  TCanvas* canvas = Canvas();
  if (!canvas || !canvas->BeginScene()) return;
  const TLifeWatch canvasLife = canvas->Life();
  try {
    TakeSkippedResize();
    if (!FDrawing) {
      FDrawing = true;
      try {
        RenderFrame();
      } catch (const Exception& E) {
        // One failing frame is reported; the next tick renders again.
        Log::w("viewport frame failed: %s", {E.Message()});
      } catch (const std::exception& E) {
        Log::w("viewport frame failed: %s", {std::string(E.what())});
      }
      if (life.Alive()) {
        FDrawing = false;
        RepaintViewport();
      }
    }
  } catch (...) {
    if (life.Alive()) FDrawing = false;
    if (canvasLife.Alive()) canvas->EndScene();
    throw;
  }
  if (canvasLife.Alive()) canvas->EndScene();
}

void TKorvaneViewport::RepaintViewport() {
  TCanvas* canvas = Canvas();
  if (!canvas) return;
  TRectF area = UpdateRect();
  if (!dynamic_cast<TCustomForm*>(Parent())) {
    const TRectF clip = ClipRect();
    area = TRectF::Create(LocalToAbsolute(clip.TopLeft()), clip.Width(), clip.Height());
  }
  const TCanvasSaveState saved = canvas->SaveState();
  // The frame's handlers may free this viewport, or its form with the canvas.
  const TLifeWatch life = Life(), canvasLife = canvas->Life();
  try {
    canvas->SetMatrix(TMatrix::Identity());
    canvas->IntersectClipRect(area);
    PaintTo(canvas, AbsoluteRect());
  } catch (...) {
    if (canvasLife.Alive()) canvas->RestoreState(saved);
    throw;
  }
  if (canvasLife.Alive()) canvas->RestoreState(saved);
  if (!life.Alive()) return;
  // The area goes to the screen with this scene: the form need not paint
  // it again for the requests this frame made.
  if (TCustomForm* form = ParentForm()) form->ValidateRect(area);
}

void TKorvaneViewport::RenderFrame() {
  if (!Context()) {
    Log::d("rendering aborted - context not assigned");
    ReportNoFrame(NoRendererReason());
    return;
  }
  if (LockRendering) return;
  // The frame's handlers (a control's OnRender, the passes' events) may free
  // this viewport or its form: the frame ends where they return.
  const TLifeWatch life = Life();
  const std::shared_ptr<std::recursive_mutex> frameLock = FLock;
  std::lock_guard<std::recursive_mutex> lock(*frameLock);
  TCanvas* canvas = Canvas();
  if (!canvas) {
    ReportNoFrame("it is on no form, whose canvas frames are drawn on");
    return;
  }
  if (canvas->BeginSceneCount() <= 0) {
    ReportNoFrame("no scene of its form's canvas is open (RenderManual opens one)");
    return;
  }
  // The 2D drawing pending on the canvas goes first. Nothing pending, there
  // is nothing to show: a window's canvas would only put the picture already
  // on the screen there once more.
  if (canvas->HasPendingDrawing()) canvas->Flush();
  // The frame's context is named explicitly: the main renderer's, which also
  // holds the pass dictionary, whatever renderer a pass left current.
  auto* context = dynamic_cast<TKorvaneContext*>(FRenderer ? FRenderer->SharedContext() : nullptr);
  if (context && (!context->RenderPasses() || context->RenderPasses()->Count() == 0)) UpdateRenderPasses();
  if (!context) return;
  // A handler may also free the frame's context with its passes (a new
  // renderer type, a resize): the frame ends there, and the next one draws
  // in the new context, with no output of the old one and the main
  // renderer current.
  const TLives drawing(this, context);
  const TFinally contextGone([&] {
    if (!life.Alive() || drawing.Alive()) return;
    FFrameOutput = nullptr;
    SetCurrentRenderer(FRenderer);
  });
  const TBlendSetting blending = context->GetGlobalBlending();
  try {
    const Double t0 = FTimerService->GetTick();
    SetCurrentRenderer(FRenderer);
    ApplyLightSettings(context);
    context->ResetRenderPasses();
    TRenderContext renderContext =
        TRenderContext::Create(context, this, TRenderListProc(this, &TKorvaneViewport::RenderScene),
                               TRenderListProc(this, &TKorvaneViewport::RenderRenderList));
    BuildRenderingList();
    TCamera* camera = CurrentCamera();
    const TMatrix3D cameraMatrix = camera ? camera->CameraMatrix() : TMatrix3D::Identity();
    const Single angle = camera ? camera->AngleOfView() : 45.0f;
    context->OriginalCameraMatrix = cameraMatrix;
    // The main pass sets the same angle; the Pre passes (shadow maps) test
    // against this frustum rather than the last list walk's.
    context->SetCameraAngleOfView(angle);
    FCameraFrustum = TKorvaneFrustum::Create(context->CurrentProjectionMatrix(), cameraMatrix, cameraMatrix.EyePosition());
    context->PreProcessing(&renderContext);
    if (!drawing.Alive()) return;
    SetCurrentRenderer(FRenderer);
    FRenderer->BeginMainRenderPass(cameraMatrix, angle);
    try {
      RenderScene(&renderContext);
    } catch (...) {
      if (drawing.Alive()) FRenderer->EndMainRenderPass();
      throw;
    }
    if (!drawing.Alive()) return;
    FRenderer->EndMainRenderPass();
    FFrameOutput = FRenderer->GetFinalImage();
    context->PostProcessing(&renderContext);
    if (!drawing.Alive()) return;
    SetCurrentRenderer(FRenderer);
    FRenderTime += FTimerService->GetTick() - t0;
    FRenderCycles += 1;
  } catch (...) {
    if (!drawing.Alive()) throw;
    FFrameOutput = nullptr;
    SetCurrentRenderer(FRenderer);
    context->SetGlobalBlending(blending);
    throw;
  }
  context->SetGlobalBlending(blending);
  TTexture* final = FrameOutput();
  FFrameOutput = nullptr;
  FNoFrameReported = false;
  if (FRenderTime >= 0.05) {
    FFPS = 1000.0 / ((FRenderTime / FRenderCycles) * 1000.0);
    FRenderTime = 0;
    FRenderCycles = 0;
  }
  if (FBitmap && FBitmap->Width() == context->Width() && FBitmap->Height() == context->Height()) {
    if (!final || !FRenderer->CompositeTexture() || final == FRenderer->CompositeTexture()->KorvaneTexture() ||
        !ShowFrameOutput(final))
      context->CopyToBitmap(FBitmap, TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height()));
  }
}

bool TKorvaneViewport::ShowFrameOutput(TTexture* AOutput) {
  const Integer w = FBitmap->Width(), h = FBitmap->Height();
  auto* texture = dynamic_cast<TKorvaneTexture*>(AOutput);
  const auto note = [this](const std::string& AWhy) {
    if (AWhy == FFrameOutputNote) return;
    FFrameOutputNote = AWhy;
    if (!AWhy.empty()) Log::w("viewport %s %s", {Name().empty() ? std::string(ClassName()) : Name(), AWhy});
  };
  if (!texture || texture->TransferBytesPerPixel() != 4) {
    note("shows the composite: the final picture a pass left is not one of 8-bit colours");
    return false;
  }
  const Integer tw = texture->Width(), th = texture->Height();
  if (tw == w && th == h) {
    if (!CopyTextureToBitmap(texture, FBitmap, FReadBytes)) {
      note("shows the composite: the final picture a pass left could not be read");
      return false;
    }
    note("");
    return true;
  }
  // A pass drawing at a size of its own (or one it kept from another
  // viewport) leaves a picture of that size: it is scaled to the frame's.
  if (tw < 1 || th < 1) {
    note("shows the composite: the final picture a pass left is empty");
    return false;
  }
  if (!FScaledOutput || FScaledOutput->Width() != tw || FScaledOutput->Height() != th) {
    FreeAndNil(FScaledOutput);
    FScaledOutput = TBitmap::Create(tw, th);
  }
  if (!CopyTextureToBitmap(texture, FScaledOutput, FReadBytes)) {
    note("shows the composite: the final picture a pass left could not be read");
    return false;
  }
  FBitmap->AssignResized(FScaledOutput, w, h);
  note(Format("shows the final picture a pass left, %d x %d pixels, scaled to its frame of %d x %d pixels",
              {tw, th, w, h}));
  return true;
}

TTexture* TKorvaneViewport::FrameOutput() const {
  if (FFrameOutput) return FFrameOutput;
  return FRenderer ? FRenderer->GetFinalImage() : nullptr;
}

bool TKorvaneViewport::CopyTextureToBitmap(TTexture* ATexture, TBitmap* ABitmap, TBytes& AScratch) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  if (!texture || texture->TransferBytesPerPixel() != 4) return false;
  // Where the driver turns the rows over, they go straight into the bitmap.
  if (texture->Width() == ABitmap->Width() && texture->Height() == ABitmap->Height()) {
    TBitmapData data;
    if (!ABitmap->Map(TMapAccess::Write, data)) return false;
    bool read = false;
    try {
      read = texture->RequestRowsTopDown(data.Data, data.Pitch, ABitmap->Height());
    } catch (...) {
      ABitmap->Unmap(data);
      throw;
    }
    ABitmap->Unmap(data);
    if (read) return true;
  }
  TBytes& bytes = AScratch;
  Int64 size = 0;
  if (!texture->RequestTextureData(bytes, size, 0)) return false;
  const Integer w = ABitmap->Width(), h = ABitmap->Height();
  const size_t line = static_cast<size_t>(w) * 4;
  // The picture must be exactly the bitmap's size (rows bottom up).
  if (texture->Width() != w || texture->Height() != h || size < 0 ||
      static_cast<size_t>(size) != line * static_cast<size_t>(h) || bytes.size() < line * static_cast<size_t>(h))
    return false;
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Write, data)) return false;
  auto* dest = static_cast<Byte*>(data.Data);
  for (Integer y = 0; y < h; ++y)
    std::memcpy(dest + static_cast<ptrdiff_t>(h - 1 - y) * data.Pitch, bytes.data() + line * static_cast<size_t>(y),
                line);
  ABitmap->Unmap(data);
  return true;
}

TKorvaneSkyBox* TKorvaneViewport::RequestBackgroundFill(TRenderer* ARenderer) {
  ARenderer->SetBackgroundFill(false);
  // The frame's own phases only, not a pass drawing the scene again.
  if (!PassWorkSkipping || ARenderer != FRenderer || Designing()) return nullptr;
  TKorvaneContext* context = ARenderer->KorvaneContext();
  if (!context || context->CurrentPass()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  CompactRenderingList();
  // A second sky would draw over the first.
  TKorvaneSkyBox* sky = nullptr;
  for (TControl3D* control : FRenderingList) {
    if (!control || !IsSkyBox(control) || !control->Visible()) continue;
    if (sky) return nullptr;
    sky = As<TKorvaneSkyBox>(control);
  }
  // Drawn in the opaque phase with the depth test and writing, and nothing
  // drawn with it.
  if (!sky || !sky->Opaque() || !sky->ZWrite() || sky->Projection() != TProjection::Camera ||
      !SkyBoxDrawsOnlyItself(sky))
    return nullptr;
  for (TFmxObject* child : sky->Children())
    if (As<TControl3D>(child)) return nullptr;
  TAlphaColorF colour;
  if (!sky->FillsViewWithOneColour(context, colour)) return nullptr;
  ARenderer->SetBackgroundFill(true, colour);
  return sky;
}

void TKorvaneViewport::RenderScene(PRenderContext ARenderContext) {
  TRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  // A sky of one colour over the whole picture: the targets start at its
  // values, and the sky draws first, into the depth alone (the depth of
  // the frame stays as the sky drawn in full leaves it).
  TKorvaneSkyBox* fill = RequestBackgroundFill(renderer);
  // A control's OnRender may free this viewport, with its renderer; or the
  // renderer (a pass's, with the pass), or its context (a new renderer
  // type, a resize): the scene ends there.
  const TLifeWatch life = Life();
  TContext3D* const context = renderer->SharedContext();
  const TLives drawing(this, renderer, context);
  if (renderer->BeginOpaqueRendering()) {
    renderer->SetBackgroundFill(false);
    FFillingSky = fill && renderer->BackgroundFilled() ? fill : nullptr;
    try {
      RenderRenderListByMode(true);
    } catch (...) {
      if (life.Alive()) FFillingSky = nullptr;
      if (drawing.Alive() && renderer->SharedContext() == context) renderer->EndOpaqueRendering();
      throw;
    }
    if (life.Alive()) FFillingSky = nullptr;
    if (!drawing.Alive() || renderer->SharedContext() != context) return;
    renderer->EndOpaqueRendering();
  }
  renderer->SetBackgroundFill(false);
  if (renderer->BeginTranslucentRendering()) {
    try {
      RenderRenderListByMode(false);
    } catch (...) {
      if (drawing.Alive() && renderer->SharedContext() == context) renderer->EndTranslucentRendering();
      throw;
    }
    if (!drawing.Alive() || renderer->SharedContext() != context) return;
    renderer->EndTranslucentRendering();
  }
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer)) composite->Composite(ARenderContext);
}

void TKorvaneViewport::RenderManual() {
  FDoManualRender = true;
  // The frame's handlers may free this viewport, or its form with the canvas.
  const TLifeWatch life = Life();
  try {
    Invalidate();
    TCanvas* canvas = Canvas();
    if (canvas && canvas->BeginScene()) {
      const TLifeWatch canvasLife = canvas->Life();
      try {
        RepaintViewport();
      } catch (...) {
        if (canvasLife.Alive()) canvas->EndScene();
        throw;
      }
      if (canvasLife.Alive()) canvas->EndScene();
    }
  } catch (...) {
    if (life.Alive()) FDoManualRender = false;
    throw;
  }
  if (life.Alive()) FDoManualRender = false;
}

void TKorvaneViewport::CollectList(TFmxObject* AObject) {
  if (AObject->ChildrenCount() == 0 || UpdateCount() != 0) return;
  for (TFmxObject* child : AObject->Children()) {
    auto* control = As<TControl3D>(child);
    if (!control) continue;
    AddToRenderingList(control);
    TControl3DHelper::ClearRenderingList(control);
    if (control->Visible()) CollectList(control);
  }
}

void TKorvaneViewport::BuildRenderingList() {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  // Refilled in place: the list keeps its storage from frame to frame.
  ClearRenderingListSlots();
  FListChildrenVersion = ~uint64_t{0};
  CollectList(this);
}

void TKorvaneViewport::RebuildRenderingList() {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  if (ChildrenCount() == 0 || UpdateCount() != 0) return;
  ClearRenderingListSlots();
  for (TFmxObject* child : Children())
    if (auto* control = As<TControl3D>(child)) AddToRenderingList(control);
  FListChildrenVersion = ChildrenVersion();
}

void TKorvaneViewport::RenderRenderList(PRenderContext) { RenderList(false, true); }

void TKorvaneViewport::RenderRenderListByMode(bool AOpaque) { RenderList(true, AOpaque); }

bool TKorvaneViewport::OpaqueControlsWriteDepth(TRenderPass* APass, TControl3D* AExcept) {
  for (TControl3D* control : FRenderingList) {
    if (!control || control == AExcept || !control->Opaque() || IsSkyBox(control)) continue;
    if (APass && IsIgnoredByPass(APass, control)) continue;
    if (!control->ZWrite()) return false;
  }
  return true;
}

namespace {

// Draws AControl, telling AContext that it draws for as long as it does.
void RenderDrawn(TKorvaneContext* AContext, TControl3D* AControl) {
  if (!AContext) {
    AControl->RenderInternal();
    return;
  }
  const TContext3D::TDrawing drawing(AContext, AControl);
  AControl->RenderInternal();
}

}  // namespace

void TKorvaneViewport::RenderList(bool AByMode, bool AOpaque) {
  const std::shared_ptr<std::recursive_mutex> listLock = FLock;
  std::lock_guard<std::recursive_mutex> lock(*listLock);
  CompactRenderingList();
  if (FRenderingList.empty()) return;
  TContext3D* context = Context();
  auto* korvane = dynamic_cast<TKorvaneContext*>(context);
  TRenderPass* pass = nullptr;
  if (context) {
    const TMatrix3D view = context->CurrentCameraMatrix();
    FFrustum = TKorvaneFrustum::Create(context->CurrentProjectionMatrix(), view, view.EyePosition());
    if (korvane) {
      korvane->SetFrustum(FFrustum);
      pass = korvane->CurrentPass();
      korvane->SetSceneBoundary(SceneBounds);
    }
  }
  // A control's OnRender may free this viewport, the pass (its controller),
  // or the context drawn in with its passes (a new renderer type, a
  // resize): the walk ends there, and the next frame draws.
  const TLives drawing(this, context, pass);
  TBoundingBox scratch = TBoundingBox::Empty();
  // A pass with its own culling box keeps what meets the box instead of
  // what the camera sees.
  TBoundingBox cullingBox;
  const bool boxCulling = pass && PassCullingBox(pass, cullingBox);
  // The sky whose colours the targets already hold: its depth first.
  TControl3D* filled = AByMode && AOpaque && !pass && korvane ? std::exchange(FFillingSky, nullptr) : nullptr;
  // An opaque sky box that tests and writes depth like any other control
  // comes out the same drawn after them, as long as each of them writes its
  // depth (one that does not, an overlay, would be drawn over); drawn last,
  // its pixels behind the scene fail the depth test before they are shaded.
  const bool deferSkies = AByMode && AOpaque && PassWorkSkipping && OpaqueControlsWriteDepth(pass, filled);
  if (filled) {
    korvane->SetContextState(TContextState::csColorWriteOff);
    try {
      RenderDrawn(korvane, filled);
    } catch (...) {
      if (drawing.Alive()) korvane->SetContextState(TContextState::csColorWriteOn);
      throw;
    }
    if (!drawing.Alive()) return;
    korvane->SetContextState(TContextState::csColorWriteOn);
  }
  TControl3D* skies[4];
  size_t skyCount = 0;
  const size_t count = FRenderingList.size();
  for (size_t i = 0; i < count && i < FRenderingList.size(); ++i) {
    TControl3D* control = FRenderingList[i];
    if (!control || control == filled) continue;  // left the list during this walk, or drawn
    if (pass && IsIgnoredByPass(pass, control)) continue;
    if (AByMode && control->Opaque() != AOpaque) continue;
    const bool renderable =
        boxCulling ? TKorvaneRenderingHelper::RenderableInBox(control, cullingBox, ComponentState(), scratch)
                   : TKorvaneRenderingHelper::Renderable(control, FFrustum, ComponentState(), scratch,
                                                         FFrustumCulling, true);
    if (!renderable) continue;
    if (deferSkies && skyCount < std::size(skies) && IsSkyBox(control) && control->ZWrite() &&
        control->Projection() == TProjection::Camera && SkyBoxDrawsOnlyItself(control)) {
      skies[skyCount++] = control;
      continue;
    }
    RenderDrawn(korvane, control);
    if (!drawing.Alive()) return;
  }
  for (size_t i = 0; i < skyCount; ++i) {
    // Only one still listed (a draw may have taken it out of the scene).
    if (std::find(FRenderingList.begin(), FRenderingList.end(), skies[i]) != FRenderingList.end())
      RenderDrawn(korvane, skies[i]);
    if (!drawing.Alive()) return;
  }
}

// ---------------------------------------------------------------------------
// lights and fog

void TKorvaneViewport::ApplyLightSettings(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) return;
  context->ClearLights();
  for (TLight* light : FLights) {
    if (!ApplyFrameworkLight(context, light)) context->AddLight(light->LightDescription());
  }
}

void TKorvaneViewport::ApplyLightsToRenderer() {
  if (FRenderer && FRenderer->SharedContext()) ApplyLightSettings(FRenderer->SharedContext());
}

void TKorvaneViewport::ApplyFogSettings(TContext3D* AContext) {
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) context->Fog = FFog;
}

void TKorvaneViewport::ApplyFogToContexts() {
  TContext3D* current = Context();
  ApplyFogSettings(current);
  if (FRenderer && FRenderer->SharedContext() && FRenderer->SharedContext() != current)
    ApplyFogSettings(FRenderer->SharedContext());
}

void TKorvaneViewport::ApplyFogToRenderer() {
  if (FRenderer) ApplyFogSettings(FRenderer->SharedContext());
}

// ---------------------------------------------------------------------------
// picking and conversions

TControl3D* TKorvaneViewport::ObjectAtPoint3D(const TPointF& AP, bool AIncludeInvisibleAtDesign) {
  TControl3D* result = nullptr;
  for (TProjection projection : {TProjection::Screen, TProjection::Camera}) {
    GlobalDistance = 65535;
    GlobalProjection = projection;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
      auto* control = dynamic_cast<TControl3D*>(Children(i));
      if (!control) continue;
      if (!control->Visible() && !(AIncludeInvisibleAtDesign && Designing())) continue;
      if (TControl3D* hit = control->ObjectAtPoint(AP)) result = hit;
    }
    if (result) return result;
  }
  return nullptr;
}

TControl* TKorvaneViewport::ObjectAtPoint(const TPointF& APoint) {
  if (!ParentedVisible()) return nullptr;
  if (PointInObject(APoint) && ObjectAtPoint3D(APoint)) return this;
  return inherited::ObjectAtPoint(APoint);
}

TControl* TKorvaneViewport::FindTarget(const TPointF& APoint) {
  if (!ParentedVisible()) return nullptr;
  if (PointInObject(APoint) && FindTarget3D(APoint)) return this;
  return inherited::FindTarget(APoint);
}

TControl3D* TKorvaneViewport::RayCastIntersect(const TPointF& AP) {
  TContext3D* context = Context();
  if (!context) return nullptr;
  const TBoundingBox frustumBox = FFrustum.ToBoundingBox();
  // The picked control's OnMouseMove may free this viewport or its form:
  // the pick holds the lock it shares with the viewport and gives it back.
  const std::shared_ptr<std::recursive_mutex> pickLock = FLock;
  std::lock_guard<std::recursive_mutex> lock(*pickLock);
  CompactRenderingList();
  const std::vector<TControl3D*> list = FRenderingList;
  // AP is a form point, as for ObjectAtPoint3D; the pick takes the
  // viewport's own.
  const TPointF local = ScreenToLocal(AP);
  for (TControl3D* control : list) {
    if (!control->Visible() && !(Designing() && !control->Locked())) continue;
    if (!control->HitTest() || (!control->OnMouseDown && !control->OnMouseUp && !control->OnMouseMove)) continue;
    if (!TKorvaneRenderingHelper::AlwaysRendered(control) &&
        !TKorvaneRenderingHelper::ControlBounds(control).IntersectsWith(frustumBox))
      continue;
    TVector3D rayPos, rayDir;
    if (!FindChildAtRay(context, control, local, rayPos, rayDir)) continue;
    if (!Fire(control->OnMouseMove, control, control, TShiftState{}, AP.X, AP.Y, rayPos, rayDir)) return nullptr;
    return control;
  }
  return nullptr;
}

bool TKorvaneViewport::FindChildAtRay(TContext3D* AContext, TControl3D* AControl, const TPointF& AP,
                                      TVector3D& ARayPos, TVector3D& ARayDir) {
  AContext->Pick(AP.X, AP.Y, AControl->Projection(), ARayPos, ARayDir);
  const TPoint3D localPos = AControl->AbsoluteToLocal3D({ARayPos.X, ARayPos.Y, ARayPos.Z});
  const TPoint3D localDir = AControl->AbsoluteToLocalDirection({ARayDir.X, ARayDir.Y, ARayDir.Z});
  TPoint3D hit;
  return AControl->RayCastIntersect(localPos, localDir, hit);
}

TPoint3D TKorvaneViewport::ScreenToWorld(const TPointF& APoint2D) {
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context) return {0, 0, 0};
  TCamera* camera = FCamera ? FCamera : CurrentCamera();
  return context->ScreenToWorld(APoint2D, camera ? camera->Projection() : TProjection::Camera);
}

TPointF TKorvaneViewport::WorldToScreen(const TPoint3D& APoint3D) {
  TContext3D* context = Context();
  if (!context) return {0, 0};
  TCamera* camera = FCamera ? FCamera : CurrentCamera();
  const TPoint3D p = context->WorldToScreen(camera ? camera->Projection() : TProjection::Camera, APoint3D);
  return {p.X, p.Y};
}

TControl3D* TKorvaneViewport::Pick3D(const TPointF& ALocal, TVector3D& ARayPos, TVector3D& ARayDir) {
  TContext3D* context = Context();
  if (!context) return nullptr;
  const TPointF p = LocalToAbsolute(ALocal);
  TControl3D* hit = FMouseTarget ? FMouseTarget : ObjectAtPoint3D(p, false);
  if (!hit) return nullptr;
  context->Pick(ALocal.X, ALocal.Y, hit->Projection(), ARayPos, ARayDir);
  return hit;
}

void TKorvaneViewport::MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  // A handler of the event may free the viewport.
  if (!Fire([&] { inherited::MouseDown(AButton, AShift, AX, AY); }, this)) return;
  TVector3D rayPos, rayDir;
  if (TControl3D* hit = Pick3D({AX, AY}, rayPos, rayDir)) {
    if (FMouseTarget != hit) {
      if (FMouseTarget) FMouseTarget->RemoveFreeNotification(this);
      FMouseTarget = hit;
      FMouseTarget->FreeNotification(this);
    }
    hit->MouseDown3D(AButton, AShift, AX, AY, rayPos, rayDir);
  }
}

void TKorvaneViewport::MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  // A handler of the event may free the viewport.
  if (!Fire([&] { inherited::MouseUp(AButton, AShift, AX, AY); }, this)) return;
  TVector3D rayPos, rayDir;
  TControl3D* hit = Pick3D({AX, AY}, rayPos, rayDir);
  if (FMouseTarget) {
    FMouseTarget->RemoveFreeNotification(this);
    FMouseTarget = nullptr;
  }
  if (hit) hit->MouseUp3D(AButton, AShift, AX, AY, rayPos, rayDir);
}

void TKorvaneViewport::MouseMove(TShiftState AShift, Single AX, Single AY) {
  // A handler of the event may free the viewport.
  if (!Fire([&] { inherited::MouseMove(AShift, AX, AY); }, this)) return;
  TVector3D rayPos, rayDir;
  if (TControl3D* hit = Pick3D({AX, AY}, rayPos, rayDir)) hit->MouseMove3D(AShift, AX, AY, rayPos, rayDir);
}

void TKorvaneViewport::MouseWheel(TShiftState AShift, Integer AWheelDelta, bool& AHandled) {
  // A handler of the event may free the viewport.
  if (!Fire([&] { inherited::MouseWheel(AShift, AWheelDelta, AHandled); }, this)) return;
  if (AHandled || !FMouseTarget) return;
  FMouseTarget->MouseWheel3D(AShift, AWheelDelta, AHandled);
}

// ---------------------------------------------------------------------------
// parent search

TFmxObject* SearchUpwardsForComponent(TFmxObject* AObject, TClass AClass) {
  if (!AObject) return nullptr;
  TFmxObject* p = AObject->Parent();
  while (p && !p->InheritsFrom(AClass)) p = p->Parent();
  return p;
}

TKorvaneViewport* GetParentViewport(TFmxObject* AObject) {
  return static_cast<TKorvaneViewport*>(SearchUpwardsForComponent(AObject, TKorvaneViewport::ClassInfo()));
}

}  // namespace Korvane
