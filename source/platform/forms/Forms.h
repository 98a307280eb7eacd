// Forms and 2D controls: TControl (a visual object placed on a form or in
// another control, painting itself on the form's canvas and receiving the
// mouse) and TCustomForm / TForm (the top-level window that hosts them).
//
// A form has a native window (Window.h) when an X server can be reached and
// the window is asked for (Handle, Show); otherwise it is headless and paints
// into a bitmap of its client size (Canvas()->Bitmap()). Painting follows a
// request (Invalidate, a control's Repaint): the window's exposure, or, when
// headless, a call queued for the main thread; PaintNow paints at once.
// Input arrives from the window's events, or from the form's MouseDown ...
// KeyUp called directly; the control under the point (ObjectAtPoint) gets
// it in its own coordinates, a control with AutoCapture keeps the mouse from
// its MouseDown to its MouseUp.
//
// Form text: a form class may register its stored form
// (RegisterFormResource); constructing a form of that class reads it into
// the new form, then OnCreate runs. CreateForm makes a form owned by the
// application and sets the caller's reference before OnCreate; the first
// form made so is the main form, and closing it ends Application->Run.
#pragma once

#include <functional>
#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Window.h"
#include "platform/objects/Application.h"
#include "platform/objects/FmxObject.h"
#include "platform/objects/Persistent.h"
#include "platform/objects/Threads.h"

namespace Korvane::Platform {

class TControl;
class TCustomForm;

enum class TAlignLayout {
  None, Top, Left, Right, Bottom, MostTop, MostBottom, MostLeft, MostRight, Client, Contents, Center,
  VertCenter, HorzCenter, Horizontal, Vertical, Scale, Fit, FitLeft, FitRight
};
KORVANE_ENUM(TAlignLayout, "None", "Top", "Left", "Right", "Bottom", "MostTop", "MostBottom", "MostLeft",
             "MostRight", "Client", "Contents", "Center", "VertCenter", "HorzCenter", "Horizontal", "Vertical",
             "Scale", "Fit", "FitLeft", "FitRight")

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

enum class TFmxFormBorderStyle { None, Single, Sizeable, ToolWindow, SizeToolWin };
KORVANE_ENUM(TFmxFormBorderStyle, "None", "Single", "Sizeable", "ToolWindow", "SizeToolWin")
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum class TFormPosition {
  Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter, DesktopCenter, MainFormCenter, OwnerFormCenter
};
KORVANE_ENUM(TFormPosition, "Designed", "Default", "DefaultPosOnly", "DefaultSizeOnly", "ScreenCenter",
             "DesktopCenter", "MainFormCenter", "OwnerFormCenter")

// What ended a modal form (ShowModal's result); a button's ModalResult.
using TModalResult = Integer;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7, mrClose = 8;

using TMouseEvent = TEvent<void(TObject* Sender, TMouseButton Button, TShiftState Shift, Single X, Single Y)>;
using TMouseMoveEvent = TEvent<void(TObject* Sender, TShiftState Shift, Single X, Single Y)>;
using TMouseWheelEvent = TEvent<void(TObject* Sender, TShiftState Shift, Integer WheelDelta, bool& Handled)>;
using TKeyEvent = TEvent<void(TObject* Sender, Word& Key, char16_t& KeyChar, TShiftState Shift)>;
using TOnPaintEvent = TEvent<void(TObject* Sender, TCanvas* Canvas, const TRectF& ARect)>;
using TCloseEvent = TEvent<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TEvent<void(TObject* Sender, bool& CanClose)>;

// What the root of a control tree (a form) offers the controls in it.
class IScene {
  KORVANE_INTERFACE(IScene, "{16A3F7D0-7B4C-4C1E-9D0A-5B8E2F3A6C71}")
 public:
  virtual TFmxObject* GetObject() = 0;
  virtual TCanvas* GetCanvas() = 0;
  // Pixels per logical unit of the scene.
  virtual Single GetSceneScale() = 0;
  // Asks for a paint of the rectangle (in the scene's coordinates).
  virtual void AddUpdateRect(const TRectF& ARect) = 0;
};

// A control's position, stored as "Position.X" / "Position.Y".
class TPosition : public TPersistent {
  KORVANE_CLASS(TPosition, TPersistent)
 public:
  TPosition() = default;
  Single X() const { return FPoint.X; }
  Single Y() const { return FPoint.Y; }
  void SetX(Single AValue) { SetPoint({AValue, FPoint.Y}); }
  void SetY(Single AValue) { SetPoint({FPoint.X, AValue}); }
  const TPointF& Point() const { return FPoint; }
  void SetPoint(const TPointF& AValue);
  void Assign(TPersistent* ASource) override;
  TNotifyEvent OnChange;

 private:
  TPointF FPoint;
};

// Four distances, stored as "Left", "Top", "Right", "Bottom" (a control's
// Margins: the room the layout keeps free around it).
class TBounds : public TPersistent {
  KORVANE_CLASS(TBounds, TPersistent)
 public:
  TBounds() = default;
  Single Left() const { return FRect.Left; }
  Single Top() const { return FRect.Top; }
  Single Right() const { return FRect.Right; }
  Single Bottom() const { return FRect.Bottom; }
  void SetLeft(Single AValue) { SetRect({AValue, FRect.Top, FRect.Right, FRect.Bottom}); }
  void SetTop(Single AValue) { SetRect({FRect.Left, AValue, FRect.Right, FRect.Bottom}); }
  void SetRight(Single AValue) { SetRect({FRect.Left, FRect.Top, AValue, FRect.Bottom}); }
  void SetBottom(Single AValue) { SetRect({FRect.Left, FRect.Top, FRect.Right, AValue}); }
  // The four at once (Left, Top, Right, Bottom).
  const TRectF& Rect() const { return FRect; }
  void SetRect(const TRectF& AValue);
  void Assign(TPersistent* ASource) override;
  TNotifyEvent OnChange;

 private:
  TRectF FRect;
};

class TControl : public TFmxObject {
  KORVANE_CLASS(TControl, TFmxObject)
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // Geometry, in logical units relative to the parent control (or form).
  TPosition* Position() const { return FPosition; }
  Single Width() const { return FWidth; }
  Single Height() const { return FHeight; }
  void SetWidth(Single AValue) { SetBounds(FPosition->X(), FPosition->Y(), AValue, FHeight); }
  void SetHeight(Single AValue) { SetBounds(FPosition->X(), FPosition->Y(), FWidth, AValue); }
  void SetSize(Single AWidth, Single AHeight) { SetBounds(FPosition->X(), FPosition->Y(), AWidth, AHeight); }
  // Negative sizes count as 0. A changed size runs Resize and realigns the
  // children; any change repaints.
  virtual void SetBounds(Single AX, Single AY, Single AWidth, Single AHeight);
  TAlignLayout Align() const { return FAlign; }
  void SetAlign(TAlignLayout AValue);
  // Kept free around the control when it is aligned; a change realigns.
  TBounds* Margins() const { return FMargins; }

  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  // Visible, and every parent control visible too.
  bool ParentedVisible() const;
  Single Opacity() const { return FOpacity; }
  // Clamped to 0..1.
  void SetOpacity(Single AValue);
  // Opacity times the parent controls' opacities.
  Single AbsoluteOpacity() const;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  bool AutoCapture() const { return FAutoCapture; }
  void SetAutoCapture(bool AValue) { FAutoCapture = AValue; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool AValue) { FShowHint = AValue; }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& AValue) { FHint = AValue; }

  // (0, 0, Width, Height).
  TRectF LocalRect() const { return TRectF::Create(0, 0, FWidth, FHeight); }
  // The local rectangle in the scene's (form client) coordinates.
  TRectF AbsoluteRect() const;
  // Local to scene coordinates (translations of the control and its parents).
  TMatrix AbsoluteMatrix() const;
  TPointF LocalToAbsolute(const TPointF& APoint) const;
  TPointF AbsoluteToLocal(const TPointF& APoint) const;
  // The rectangle a repaint of this control covers, in scene coordinates.
  virtual TRectF UpdateRect() const { return AbsoluteRect(); }
  // What painting is clipped to, in local coordinates.
  TRectF ClipRect() const { return LocalRect(); }

  TControl* ParentControl() const;
  // The root's scene (the form), nullptr outside a form.
  IScene* Scene() const;
  // The canvas the control paints on: the one PaintTo gave while it paints
  // through it, else the scene's.
  TCanvas* Canvas() const;

  // Asks for a repaint of ARect (local) / of the whole control. Nothing
  // while updating, invisible or outside a scene.
  void InvalidateRect(const TRectF& ARect);
  void Repaint();
  // Paints the control and its children at once onto ACanvas, its local
  // rectangle mapped onto ARect (inside a scene of that canvas).
  void PaintTo(TCanvas* ACanvas, const TRectF& ARect);
  // Paints this control and its visible children with ABase as the parent's
  // local-to-canvas matrix (the form's painting runs through it).
  void PaintTree(TCanvas* ACanvas, const TMatrix& ABase);

  // The topmost visible, hit-testing control under APoint (scene
  // coordinates): children first, the last child on top; nullptr when none.
  virtual TControl* ObjectAtPoint(const TPointF& APoint);
  // The control that takes a drop at APoint (scene coordinates).
  virtual TControl* FindTarget(const TPointF& APoint) { return ObjectAtPoint(APoint); }
  // Whether the control counts as hit when it is under the point; the base
  // answers AHitTest (its HitTest).
  virtual bool CheckHitTest(bool AHitTest) const { return AHitTest; }
  bool PointInObject(const TPointF& APoint) const;

  // Input, in local coordinates; each calls its event.
  virtual void MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  virtual void MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  virtual void MouseMove(TShiftState AShift, Single AX, Single AY);
  virtual void MouseWheel(TShiftState AShift, Integer AWheelDelta, bool& AHandled);
  virtual void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift);
  virtual void KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift);
  // A press and release of the left button over the control (the form
  // calls it); calls OnClick when enabled.
  virtual void Click();

  void EndUpdate() override;
  // The bitmap effects draw from; released so that effects are drawn anew.
  TBitmap* EffectBitmap() const { return FEffectBitmap; }
  void UpdateEffects();

  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TKeyEvent OnKeyDown, OnKeyUp;
  TOnPaintEvent OnPaint;
  TNotifyEvent OnResize;
  TNotifyEvent OnClick;

  // The form the control sits on, nullptr outside one.
  TCustomForm* ParentForm() const;

  // Lays out the children by their Align in the local rectangle.
  void Realign();
  // Realigns the parent control or form (after a change of this control's
  // place in the layout).
  void RealignParent();

 protected:
  void Construct() override;
  // Draws the control in local coordinates on Canvas(); the base draws
  // nothing.
  virtual void Paint() {}
  // After a change of size; the base calls OnResize.
  virtual void Resize();
  void DoAddObject(TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  void ParentChanged() override;
  void Loaded() override;
  TBitmap* FEffectBitmap = nullptr;  // owned

 private:
  void PositionChanged(TObject* ASender);
  void MarginsChanged(TObject* ASender);
  TPosition* FPosition = nullptr;  // owned
  TBounds* FMargins = nullptr;     // owned
  Single FWidth = 0, FHeight = 0;
  TAlignLayout FAlign = TAlignLayout::None;
  bool FVisible = true, FEnabled = true, FHitTest = true, FAutoCapture = false, FShowHint = false;
  Single FOpacity = 1;
  std::string FHint;
  TCanvas* FTempCanvas = nullptr;
  bool FRealigning = false;
};

// Lays out the controls among AParent's children by their Align within
// ARect, each inside its margins: first MostTop and MostBottom, then
// MostLeft and MostRight, then Top and Bottom, Left and Right, each group in
// the order of the children (the first of a side nearest the edge), then
// Client, Contents and Center in what is left. False when a child's
// OnResize freed AParent (the layout stops there).
bool AlignControls(TFmxObject* AParent, const TRectF& ARect);

class TCustomForm : public TFmxObject, public IScene {
  KORVANE_CLASS(TCustomForm, TFmxObject)
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Writing the form itself: its child controls, then every component it
  // owns that has no parent (timers, managers and other non-visual ones).
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override;

  // A form of class T without reading its stored form.
  template <class T>
  static T* CreateNew(TComponent* AOwner) {
    TSkipFormResource skip;
    return T::template Create<T>(AOwner);
  }

  const std::string& Caption() const { return FCaption; }
  // Also the window's title.
  void SetCaption(const std::string& AValue);
  Integer ClientWidth() const { return FClientWidth; }
  Integer ClientHeight() const { return FClientHeight; }
  void SetClientWidth(Integer AValue) { SetClientSize(AValue, FClientHeight); }
  void SetClientHeight(Integer AValue) { SetClientSize(FClientWidth, AValue); }
  // At least 1 x 1; the window follows, the controls are realigned.
  void SetClientSize(Integer AWidth, Integer AHeight);
  Integer Left() const { return FLeft; }
  Integer Top() const { return FTop; }
  void SetLeft(Integer AValue) { FLeft = AValue; }
  void SetTop(Integer AValue) { FTop = AValue; }
  // The background the form paints first.
  TAlphaColor Fill() const { return FFill; }
  void SetFill(TAlphaColor AValue);

  // How the window manager frames the window (Sizeable by default).
  TFmxFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFmxFormBorderStyle AValue);
  // The frame's buttons: biSystemMenu (close), biMinimize, biMaximize.
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons AValue);
  // Where the form goes when it is shown: ScreenCenter (and DesktopCenter)
  // centre it on the screen when there is one; the others keep Left/Top.
  TFormPosition Position() const { return FPosition; }
  void SetPosition(TFormPosition AValue) { FPosition = AValue; }

  bool Visible() const { return FVisible; }
  // Showing places the form by Position, then runs OnShow.
  void SetVisible(bool AValue);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Raises the form's window above the others (nothing headless).
  void BringToFront();
  // OnCloseQuery may refuse; then OnClose chooses the action (caHide by
  // default): hide, free (Release), or nothing. Closing the main form ends
  // the application's loop. A modal form is closed by its loop instead:
  // Close sets ModalResult to mrCancel.
  void Close();
  bool CloseQuery();

  // Shows the form and runs the application loop until ModalResult is set;
  // then OnCloseQuery and OnClose decide as for Close (a refusal, or
  // caNone, clears ModalResult and the loop goes on; caFree releases the
  // form), the form is hidden and the result returned. The loop ends with
  // mrCancel, without asking, when the application terminates or the form
  // is freed in it.
  // Main thread only (EThread); EInvalidOpException when the form is
  // modal already.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
  bool IsModal() const { return FModalFlag != nullptr; }
  // Frees the form from the main thread's queue (not inside its own event).
  void Release();

  // The native window, made on first request when an X server can be
  // reached; nullptr headless.
  TWindowHandle* Handle();
  bool HandleAllocated() const { return FWindow != nullptr; }
  // The form's canvas: over its window, or over its own bitmap of the
  // client size when it has none.
  TCanvas* Canvas();

  // Asks for a paint (window exposure, or a call queued when headless). A
  // queued paint that fails goes to Application->HandleException, whoever
  // runs the queue.
  void Invalidate();
  // Paints now: background, then the controls.
  void PaintNow();
  // AArea (client coordinates) was just painted onto the canvas, inside a
  // scene whose end shows it: a paint the window still has pending for
  // requests that all lie within AArea is dropped. (A control that draws
  // itself at once, such as a viewport at its frame rate, so does not make
  // the whole form paint and show a second time.)
  void ValidateRect(const TRectF& AArea);
  Integer PaintCount() const { return FPaintCount; }

  // Input in client coordinates, handed to the control under the point.
  void MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  void MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY);
  void MouseMove(TShiftState AShift, Single AX, Single AY);
  void MouseWheel(TShiftState AShift, Integer AWheelDelta, Single AX, Single AY);
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift);
  void KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift);
  TControl* Captured() const { return FCaptured; }
  TControl* Focused() const { return FFocused; }
  TControl* ObjectAtPoint(const TPointF& APoint);
  // Lays out the controls by their Align in the client area.
  void Realign();

  // IScene.
  TFmxObject* GetObject() override { return this; }
  TCanvas* GetCanvas() override { return Canvas(); }
  Single GetSceneScale() override { return 1; }
  void AddUpdateRect(const TRectF& ARect) override;

  TNotifyEvent OnCreate() const { return FOnCreate; }
  void SetOnCreate(const TNotifyEvent& AValue) { FOnCreate = AValue; }
  TNotifyEvent OnDestroy() const { return FOnDestroy; }
  void SetOnDestroy(const TNotifyEvent& AValue) { FOnDestroy = AValue; }
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnShow;
  TNotifyEvent OnResize;
  TKeyEvent OnKeyDown, OnKeyUp;

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void Loaded() override;

 protected:
  void DoAddObject(TFmxObject* AObject) override;
  // Runs OnCreate; an exception it raises goes to
  // Application->HandleException and the form lives on.
  virtual void DoCreate();

 private:
  struct TSkipFormResource {
    TSkipFormResource();
    ~TSkipFormResource();
    int FSaved;
  };
  void CreateWindow();
  void WindowResized(TWindowHandle* ASender, Integer AWidth, Integer AHeight);
  void ApplyWindowStyle();
  void PlaceByPosition();
  // After ModalResult was set in the modal loop: see ShowModal.
  void CloseModal();
  std::string FCaption;
  Integer FClientWidth = 640, FClientHeight = 480;
  Integer FLeft = 0, FTop = 0;
  TAlphaColor FFill = claWhite;
  bool FVisible = false;
  bool FReadResource = true;
  bool FPaintQueued = false;
  Integer FPaintCount = 0;
  // What the requests since the last paint cover (the window's pending
  // paint): their bounding rectangle.
  TRectF FUpdateRect;
  TWindowHandle* FWindow = nullptr;  // owned
  TCanvas* FCanvas = nullptr;        // owned
  TBitmap* FBuffer = nullptr;        // owned, headless only
  TControl* FCaptured = nullptr;
  TControl* FFocused = nullptr;
  TControl* FPressed = nullptr;  // got the left button's press, for Click
  TNotifyEvent FOnCreate, FOnDestroy;
  TFmxFormBorderStyle FBorderStyle = TFmxFormBorderStyle::Sizeable;
  TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
  TFormPosition FPosition = TFormPosition::DefaultPosOnly;
  TModalResult FModalResult = mrNone;
  bool* FModalFlag = nullptr;  // set while in ShowModal; told when the form is freed
};

class TForm : public TCustomForm {
  KORVANE_CLASS(TForm, TCustomForm)
 public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

// The stored form (form text) of a form class, read by its constructor.
void RegisterFormResource(TClass AFormClass, const std::string& AText);
void UnregisterFormResource(TClass AFormClass);
// The form of AFormClass itself (not inherited); nullptr when none.
const std::string* FindFormResource(TClass AFormClass);

// The first form made by CreateForm, until it is freed.
TCustomForm* MainForm();
// The form whose ShowModal runs innermost now; nullptr when none.
TCustomForm* ActiveModalForm();
// Makes a form of class T owned by the application; AReference is set
// before the stored form is read and OnCreate runs.
namespace Detail {
void CreateFormWith(const std::function<TCustomForm*()>& AMake, const std::function<void(TCustomForm*)>& ASet);
}  // namespace Detail
template <class T>
void CreateForm(T*& AReference) {
  Detail::CreateFormWith([] { return static_cast<TCustomForm*>(T::template Create<T>(static_cast<TComponent*>(Application.Get()))); },
                         [&AReference](TCustomForm* AForm) { AReference = static_cast<T*>(AForm); });
}

}  // namespace Korvane::Platform
