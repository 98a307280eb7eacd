// The viewport: the 2D control that hosts a 3D scene on a form.
//
// Its 3D children form the scene. It owns the main renderer (whose offscreen
// context is the scene's GPU context), the frame timer, the flattened
// rendering list, the light list, the view frustum, the fog and composite
// settings, a design camera with its rig, and the bitmap every frame is
// copied into and painted from. It hosts its 3D children through the
// platform's IViewport3D.
//
// A frame (RenderFrame) runs inside a scene of the control's canvas: the
// lights and fog go to the context, the rendering list is rebuilt (sky boxes
// first), the Pre passes run, the current renderer draws the opaque list,
// then the translucent one, then composites, the Post passes run, and the
// frame's output (FrameOutput: the composite's final image or the last post
// pass drawing over it) is read back into the frame bitmap. Painting draws that bitmap. With the fixed frame rate the
// frame timer's ticks render and paint; otherwise every paint renders.
//
// The renderer is made by RendererType or by the first resize step. A
// viewport made in code is sized while it is constructed, when that step
// is skipped: its first paint or tick takes it. A viewport that cannot draw
// a frame (no renderer, no canvas scene) says so once in the user's log.
//
// Stored references to other components (Camera, the render passes)
// register free notifications, so nothing dangles. Everything runs on the
// main thread; the lock guards a frame, the rendering list and the
// render-pass list and is re-entrant.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/Korvane.Utils.Timer.h"
#include "lib/utils/Korvane.Context.Frustum.h"
#include "platform/forms/Forms.h"
#include "platform/objects/PlatformServices.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Kept.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

class TKorvaneContext;
class TKorvaneRenderPassController;
class TKorvaneSkyBox;

// Decides whether a 3D control is drawn and widens the scene bounds.
struct TKorvaneRenderingHelper {
  // Lights, dummies, cameras and sky boxes always; framework controls
  // against the frustum when culling is on (not at design time); other 3D
  // controls against the frustum always. An invisible control only at
  // design time and when not locked. An accepted box widens ASceneBounds.
  static bool Renderable(TControl3D* ACtrl, const TKorvaneFrustum& AFrustum, TComponentState AComponentState,
                         TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility);
  // Like Renderable, with the box ABox in place of the frustum.
  static bool RenderableInBox(TControl3D* ACtrl, const TBoundingBox& ABox, TComponentState AComponentState,
                              TBoundingBox& ASceneBounds);
  static void UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState, TBoundingBox& ASceneBounds);
  // The box a control is culled by: a framework control's absolute box,
  // else the control's size around its origin through its absolute matrix.
  static TBoundingBox ControlBounds(TControl3D* ACtrl);
  // Lights, dummies (and derived classes), cameras and sky boxes.
  static bool AlwaysRendered(TControl3D* ACtrl);
};

class TKorvaneViewport : public TControl, public IViewport3D {
  KORVANE_CLASS(TKorvaneViewport, TControl)
 public:
  // Raises "owner component not set" without an owner. The window of the
  // nearest form among the owners goes to the GPU context when it has one;
  // without one the context renders headless. Frames are drawn on the
  // canvas of the viewport's form: on no form the viewport has a context
  // but draws no frame.
  explicit TKorvaneViewport(TComponent* AOwner);
  ~TKorvaneViewport() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // ---- published settings ----
  TPosition3D* DesignPosition() const { return FDesignPosition; }
  void SetDesignPosition(TPosition3D* AValue) { FDesignPosition->Assign(AValue); }
  TPosition3D* DesignRotationAngle() const { return FDesignRotationAngle; }
  void SetDesignRotationAngle(TPosition3D* AValue) { FDesignRotationAngle->Assign(AValue); }
  TRendererType RendererType() const { return FRendererType; }
  void SetRendererType(TRendererType AValue);
  bool ManualRendering() const { return FManualRendering; }
  void SetManualRendering(bool AValue) { FManualRendering = AValue; }
  // On (the default), frames are drawn by the frame timer, which the
  // program's loop (Application->Run) runs; off, every paint draws one, so
  // a program without a loop draws with RenderManual.
  bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
  virtual void SetUseFixedFrameRate(bool AValue);
  Integer FixedFrameRate() const { return FFixedFrameRate; }
  // Values below 1 are refused (EArgumentOutOfRangeException); the timer's
  // interval becomes 1000 div the value.
  void SetFixedFrameRate(Integer AValue);
  Integer FrameRateStep() const { return FFrameRateStep; }
  bool FrustumCulling() const { return FFrustumCulling; }
  void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
  bool HighRes() const { return FHighRes; }
  void SetHighRes(bool AValue);

  virtual bool GetFog() const { return FFog.Enabled; }
  virtual void SetFog(bool AValue);
  virtual Byte GetFogMode() const { return FFog.Mode; }
  virtual void SetFogMode(Byte AValue);
  virtual Single GetFogDensity() const { return FFog.Density; }
  virtual void SetFogDensity(Single AValue);
  virtual Single GetFogStart() const { return FFog.FogStart; }
  virtual void SetFogStart(Single AValue);
  virtual Single GetFogEnd() const { return FFog.FogEnd; }
  virtual void SetFogEnd(Single AValue);
  virtual TAlphaColor GetFogColor() const;
  virtual void SetFogColor(TAlphaColor AValue);
  virtual TAlphaColorF GetFogColorF() const { return FFog.Color; }
  virtual void SetFogColorF(const TAlphaColorF& AValue);
  const TKorvaneFogSettings& FogSettings() const { return FFog; }

  virtual TPoint3D GetSaturation() const { return FSaturation; }
  virtual void SetSaturation(const TPoint3D& AValue);
  // 0 opaque, 1 translucent, 2 composite.
  virtual Single GetSaturationComponent(Integer AIndex) const;
  virtual void SetSaturationComponent(Integer AIndex, Single AValue);
  Single OpaqueSaturation() const { return GetSaturationComponent(0); }
  void SetOpaqueSaturation(Single AValue) { SetSaturationComponent(0, AValue); }
  Single TranslucentSaturation() const { return GetSaturationComponent(1); }
  void SetTranslucentSaturation(Single AValue) { SetSaturationComponent(1, AValue); }
  Single CompositeSaturation() const { return GetSaturationComponent(2); }
  void SetCompositeSaturation(Single AValue) { SetSaturationComponent(2, AValue); }
  virtual Integer GetEmissiveBlur() const { return FEmissiveBlur; }
  virtual void SetEmissiveBlur(Integer AValue);
  virtual Integer GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
  virtual void SetGlobalIllumDetail(Integer AValue);
  virtual Single GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  virtual void SetGlobalIllumSoftness(Single AValue);
  virtual Single GetShadowStrength() const { return FShadowStrength; }
  virtual void SetShadowStrength(Single AValue);
  virtual Single GetReflectionStrength() const { return FReflectionStrength; }
  virtual void SetReflectionStrength(Single AValue);
  virtual Integer GetFXAA() const { return FXAASteps; }
  virtual void SetFXAA(Integer AValue);

  // The camera the scene is seen through (a TKorvaneCamera among the
  // viewport's 3D children); it is used once UsingDesignCamera is off.
  TCamera* Camera() const { return FCamera; }
  void SetCamera(TCamera* AValue);
  TAlphaColor Color() const { return FFill; }
  void SetColor(TAlphaColor AValue);
  TMultisample Multisample() const { return FMultisample; }
  void SetMultisample(TMultisample) {}
  bool UsingDesignCamera() const { return FUsingDesignCamera; }
  void SetUsingDesignCamera(bool AValue);

  // ---- public state ----
  // The current renderer's context, nullptr without one.
  TContext3D* Context() const;
  // The design camera without Camera, with UsingDesignCamera or at design
  // time; otherwise Camera.
  TCamera* CurrentCamera() const;
  Double FPS() const { return GetFPS(); }
  Double GetFPS() const;
  // With HighRes and a scene, the scene's scale; otherwise 1.
  Single ViewportScale() const;
  bool Smooth() const;
  void SetSmooth(bool AValue);
  TBoundingBox SceneBounds{0, 0, 0, 128, 128, 128};
  const TKorvaneFrustum& CurrentFrustum() const { return FFrustum; }
  // The current camera's frustum for the frame being drawn (its matrix and
  // the projection the main pass draws with), built before the Pre passes.
  const TKorvaneFrustum& CameraFrustum() const { return FCameraFrustum; }
  bool LockRendering = false;
  bool EditMode() const { return FEditMode; }
  void SetEditMode(bool AValue);
  // The main renderer when none is set.
  TRenderer* CurrentRenderer() const { return FCurrentRenderer ? FCurrentRenderer : FRenderer; }
  void SetCurrentRenderer(TRenderer* AValue);
  TRenderer* MainPassRenderer() const { return FRenderer; }
  // The frame's image so far while the Post passes run: the main renderer's
  // final image (FXAA's when it ran), then the output of each post pass that
  // reads it and draws anew (depth of field). Outside the Post passes the
  // main renderer's final image.
  TTexture* FrameOutput() const;
  void SetFrameOutput(TTexture* ATexture) { FFrameOutput = ATexture; }
  // The last frame's picture (the viewport owns it): SaveToFile writes it.
  TBitmap* FrameBitmap() const { return FBitmap; }
  TKorvaneTimer* FrameTimer() const { return FFixedInterval; }
  bool Drawing() const { return FDrawing; }
  // The list as the last build and the changes since left it.
  const std::vector<TControl3D*>& RenderingList();
  const std::vector<TLight*>& Lights() const { return FLights; }
  const std::vector<TKorvaneRenderPassController*>& RenderPasses() const { return FRenderPasses; }
  TCamera* GetDesignCamera() const { return FDesignCamera; }
  TDummy* GetDesignCameraController() const { return FDesignCameraX; }

  // ---- operations ----
  void CreateMainRenderer();
  virtual void ApplyFogToContexts();
  virtual void ApplyFogToRenderer();
  virtual void ApplyLightsToRenderer();
  virtual void BuildRenderingList();
  virtual void RenderScene(PRenderContext ARenderContext);
  virtual void RenderFrame();
  virtual void ResetEffectContext();
  virtual void ToggleEditMode();
  virtual void ResetDesignCamera();
  virtual void ScaleChanged();
  virtual void EndUpdateWithoutInvalidate();
  virtual void Lock();
  virtual void Unlock();
  // Asks the form to paint the control, unless the frame timer is running:
  // its next tick draws the whole control and puts it on the screen, so a
  // paint before it would only show the last frame once more. The scene's
  // changes (NeedRender) ask the same way.
  virtual void Invalidate();
  virtual void ForceUpdateEffects();
  // Draws a frame now, in or without a window (offscreen: no display is
  // needed); with the fixed frame rate on, the first one only starts the
  // frame timer.
  virtual void RenderManual();
  virtual void RebuildRenderingList();
  virtual void AddRenderPass(TKorvaneRenderPassController* AController);
  virtual void RemoveRenderPass(TKorvaneRenderPassController* AController);
  virtual void UpdateRenderPassesOnResize();
  virtual void UpdateRenderPasses();
  virtual void CleanupRenderPasses(TKorvaneRenderPassController* AController);
  // Takes a pass that drops its link out of the list without calling it.
  void ForgetRenderPass(TKorvaneRenderPassController* AController);
  // Takes a pass being freed out of the list, found by address: freed under
  // another owner it may be a component only by the time the viewport
  // hears of it.
  void ForgetFreedRenderPass(TComponent* AComponent);
  // A renderer about to be freed stops being the current renderer and any
  // listed pass's previous renderer.
  void ForgetRenderer(TRenderer* ARenderer);
  // With the assigned camera (the current one when none is assigned).
  virtual TPoint3D ScreenToWorld(const TPointF& APoint2D);
  virtual TPointF WorldToScreen(const TPoint3D& APoint3D);
  // The first control of the rendering list under the form point P that
  // listens to the mouse (its OnMouseMove runs once), nullptr when none.
  virtual TControl3D* RayCastIntersect(const TPointF& AP);
  virtual void ApplyFogSettings(TContext3D* AContext);
  virtual void ApplyLightSettings(TContext3D* AContext);
  // The frame timer's tick handler.
  void DoFixedIntervalTimer(TObject* ASender);
  // The fixed frame rate's timer runs: its ticks draw and show every frame.
  bool FrameTimerShowsChanges() const;
  void RenderRenderList(PRenderContext ARenderContext);
  void RenderRenderListByMode(bool AOpaque);
  // A new bitmap with the last frame; the caller owns it.
  TBitmap* MakeScreenshot();

  // Picking: the nearest 3D child under P (screen-projected controls
  // first), nullptr when none. The 2D search answers the viewport itself
  // when a 3D child is hit, so the mouse reaches it through the viewport.
  TControl3D* ObjectAtPoint3D(const TPointF& AP, bool AIncludeInvisibleAtDesign = true);
  TControl3D* FindTarget3D(const TPointF& AP) { return ObjectAtPoint3D(AP, false); }
  TControl* ObjectAtPoint(const TPointF& APoint) override;
  TControl* FindTarget(const TPointF& APoint) override;
  bool CheckHitTest(bool AHitTest) const override;
  TRectF UpdateRect() const override;

  void BeginUpdate() override;
  void EndUpdate() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // IViewport3D.
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return Context(); }
  TCamera* GetCurrentCamera() override { return CurrentCamera(); }
  void NeedRender() override;
  TPointF ScreenToLocal(const TPointF& APoint) override { return AbsoluteToLocal(APoint); }
  TPointF LocalToScreen(const TPointF& APoint) override { return LocalToAbsolute(APoint); }
  // A control leaving the scene at any depth leaves the rendering list.
  void ControlRemoved(TControl3D* AControl) override;
  bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
  TCamera* GetCamera() override { return FCamera; }
  void SetCameraFromHost(TCamera* AValue) override { SetCamera(AValue); }
  Single GetViewportScale() override { return ViewportScale(); }
  Integer GetLightCount() override { return static_cast<Integer>(FLights.size()); }
  TLight* GetLight(Integer AIndex) override;
  void AddLight(TLight* ALight) override;
  void RemoveLight(TLight* ALight) override;

  // Input: the 3D control under the point receives it.
  void MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) override;
  void MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) override;
  void MouseMove(TShiftState AShift, Single AX, Single AY) override;
  void MouseWheel(TShiftState AShift, Integer AWheelDelta, bool& AHandled) override;

 protected:
  void Construct() override;
  void Loaded() override;
  void Paint() override;
  void Resize() override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  virtual void PaintDesignInfo();
  void DrawFrameBitmap();
  // The lock a frame, a pick and the lists share; whoever holds it keeps it
  // alive past the viewport.
  const std::shared_ptr<std::recursive_mutex>& FrameLock() const { return FLock; }

 private:
  void DesignPositionChanged(TObject* ASender);
  void DesignRotationChanged(TObject* ASender);
  void DesignRotationAxisChanged(Integer AAxis);
  void DesignRotationXChanged(TObject*) { DesignRotationAxisChanged(0); }
  void DesignRotationYChanged(TObject*) { DesignRotationAxisChanged(1); }
  void DesignRotationZChanged(TObject*) { DesignRotationAxisChanged(2); }
  void DesignTimerTick(TObject* ASender);
  void SwapEditModeSettings();
  void LinkDesignRig();
  void RepaintViewport();
  // The pixel size of the targets: Width and Height at ViewportScale,
  // rounded. False when under a pixel either way.
  bool PixelSize(Integer& AWidth, Integer& AHeight) const;
  // The resize step skipped while the viewport was constructed: taken when
  // there is no renderer yet, once construction has ended, unless a form is
  // being read (Loaded takes it then) or the size is under a pixel.
  void TakeSkippedResize();
  // Why no frame is drawn, once in the user's log until a frame is drawn.
  void ReportNoFrame(const std::string& AReason);
  std::string NoRendererReason() const;
  void ForwardCompositeSettings();
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  void CollectList(TFmxObject* AObject);
  void RenderList(bool AByMode, bool AOpaque);
  // Whether every opaque control of the list but the sky boxes (and
  // AExcept, and those APass ignores) writes its depth: only then may the
  // skies be drawn after them.
  bool OpaqueControlsWriteDepth(TRenderPass* APass, TControl3D* AExcept);
  // The frame's only sky box when it fills the picture with one colour
  // (TKorvaneSkyBox::FillsViewWithOneColour) in ARenderer's context: the
  // renderer is asked to start its targets at the sky's values, and the
  // sky then draws first into the depth alone. Every other frame asks for
  // nothing.
  TKorvaneSkyBox* RequestBackgroundFill(TRenderer* ARenderer);
  // The ray through P in the control's projection and whether it hits the
  // control.
  static bool FindChildAtRay(TContext3D* AContext, TControl3D* AControl, const TPointF& AP, TVector3D& ARayPos,
                             TVector3D& ARayDir);
  // A framework light's extended record, when ALight is one.
  static bool ApplyFrameworkLight(TKorvaneContext* AContext, TLight* ALight);
  // The render-pass side (Korvane.Viewport.Passes.cpp).
  static TKorvaneRenderPassController* PassControllerOf(TComponent* AComponent);
  static bool IsIgnoredByPass(TRenderPass* APass, TControl3D* AControl);
  // The culling box of the pass's controller, when it has one.
  static bool PassCullingBox(TRenderPass* APass, TBoundingBox& ABox);
  void UnlinkRenderPass(TKorvaneRenderPassController* APass);
  // The 3D control and its ray under the point, for mouse input.
  TControl3D* Pick3D(const TPointF& ALocal, TVector3D& ARayPos, TVector3D& ARayDir);

  bool FConstructing = false;
  bool FNoFrameReported = false;
  bool FInTick = false;
  TBitmap* FBitmap = nullptr;  // owned
  bool FEditMode = false;
  bool FStoredUsingDesignCamera = true;
  bool FStoredFrustumCulling = true;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRenderer* FRenderer = nullptr;  // owned
  TRenderer* FCurrentRenderer = nullptr;
  // Set only while the Post passes run; a handler may free the pass whose
  // picture it is.
  TKept<TTexture> FFrameOutput;
  TBytes FReadBytes;                 // the final image's bytes, kept between frames
  TCamera* FCamera = nullptr;
  TCamera* FDesignCamera = nullptr;   // owned by the rig
  TDummy* FDesignCameraX = nullptr;   // owned: the smooth camera controller
  TTimer* FDesignTimer = nullptr;     // owned
  TPosition3D* FDesignPosition = nullptr;       // owned
  TPosition3D* FDesignRotationAngle = nullptr;  // owned
  TPoint3D FSavedDesignRotation;
  TAlphaColor FFill = 0xFF000000;
  TMultisample FMultisample = TMultisample::TwoSamples;
  bool FUsingDesignCamera = true;
  bool FDrawing = false;
  void EraseFromRenderingList(TControl3D* AControl);
  // Appends or puts in front, keeping the position index when it is kept.
  void AddToRenderingList(TControl3D* AControl);
  void ClearRenderingListSlots();
  // Closes the slots of controls that left the list.
  void CompactRenderingList();
  // Controls leave the list lazily: a control found through the position
  // index leaves a null slot, and the slots are closed up (order kept)
  // before the list is walked or read, or when half of it is empty. The
  // index is made on the first removal that needs it and dropped when
  // positions shift.
  std::vector<TControl3D*> FRenderingList;
  std::unordered_map<TControl3D*, size_t> FListIndex;
  bool FListIndexValid = false;
  size_t FListHoles = 0;
  // The children version the list was last made from by
  // RebuildRenderingList; ~0 while it holds anything else.
  uint64_t FListChildrenVersion = ~uint64_t{0};
  Integer FScaleChangedId = 0;
  std::vector<TLight*> FLights;
  std::vector<TKorvaneRenderPassController*> FRenderPasses;
  std::shared_ptr<IFMXTimerService> FTimerService;
  Double FRenderTime = 0;
  Integer FRenderCycles = 0;
  Double FFPS = 0;
  bool FUseFixedFrameRate = true;
  Integer FFixedFrameRate = 60;
  // Owned; a handler of its OnTerminate may free it.
  TKept<TKorvaneTimer> FFixedInterval;
  Integer FFrameRateStep = 16;
  bool FManualRendering = false;
  bool FDoManualRender = false;
  bool FHighRes = false;
  // Shared with the frame that holds it: a handler may free the viewport
  // while its frame holds the lock, which the frame still gives back.
  std::shared_ptr<std::recursive_mutex> FLock = std::make_shared<std::recursive_mutex>();
  TKorvaneFrustum FFrustum;
  // The sky box whose colours the targets started with, while the opaque
  // phase that draws it into the depth alone runs.
  TKorvaneSkyBox* FFillingSky = nullptr;
  TKorvaneFrustum FCameraFrustum;
  bool FFrustumCulling = true;
  TKorvaneFogSettings FFog;
  TPoint3D FSaturation{0, 1.5f, 0};
  Integer FEmissiveBlur = 0;
  Integer FGlobalIllumDetail = 0;
  Single FGlobalIllumSoftness = 1.0f;
  Single FShadowStrength = 0.4f;
  Single FReflectionStrength = 0;
  Integer FXAASteps = 1;
  // Reads a 4-byte-per-pixel texture of the bitmap's size into it: straight
  // into its rows where the driver turns them over, else through AScratch,
  // which holds the texture's bytes; a kept one is reused frame after frame
  // (no fresh pages to fault in, nothing filled before the read). False,
  // the bitmap untouched, for another texture or one that cannot be read.
  static bool CopyTextureToBitmap(TTexture* ATexture, TBitmap* ABitmap, TBytes& AScratch);
  // Puts the frame's output, a texture other than the composite, into the
  // frame bitmap: as it is, or scaled from a size of its own. False where
  // it cannot be, and the composite is to be shown instead. Why it was
  // scaled or not shown goes to the user's log once, until it changes.
  bool ShowFrameOutput(TTexture* AOutput);
  TBitmap* FScaledOutput = nullptr;  // owned: an output of its own size, read back
  std::string FFrameOutputNote;      // the last said of the frame's output
  TKept<TWindowHandle> FHandedWindow;  // compared only, never used
  TControl3D* FMouseTarget = nullptr;      // the 3D control holding the mouse
};

// Parent search on every platform object: the nearest ancestor of AClass
// (the object itself never), and the nearest viewport ancestor.
TFmxObject* SearchUpwardsForComponent(TFmxObject* AObject, TClass AClass);
TKorvaneViewport* GetParentViewport(TFmxObject* AObject);

}  // namespace Korvane
