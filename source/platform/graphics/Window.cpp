/*
 * Builds window objects on one shared X11 connection and keeps the live ones in a lock-guarded
 * list. Native events come in by two roads, a pass over one window's events or over the whole
 * connection, and both end in HandleEvent, which updates the cached state before it runs the
 * caller's handler. Resizes and repaints go out as requests and take effect when their event comes
 * back, so they need one of the two passes to run. A handler may free the window it was called
 * for.
 */
#include "platform/graphics/Window.h"
#include "platform/objects/Application.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/native/X11.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TWindowHandle, "Korvane.Platform.Window")

namespace {

// Guards OpenWindows. The mutex is not recursive and both the constructor and the destructor take
// it, so it must not be held while a handler runs: one that opens or frees a window would
// deadlock.
std::mutex WindowsLock;
std::vector<TWindowHandle*> OpenWindows;

TShiftState ShiftOf(unsigned AState) {
  TShiftState shift;
  if (AState & Native::X11StateShift) shift.Include(ssShift);
  if (AState & Native::X11StateControl) shift.Include(ssCtrl);
  if (AState & Native::X11StateAlt) shift.Include(ssAlt);
  if (AState & Native::X11StateLeft) shift.Include(ssLeft);
  if (AState & Native::X11StateMiddle) shift.Include(ssMiddle);
  if (AState & Native::X11StateRight) shift.Include(ssRight);
  return shift;
}

// The inverse of ShiftOf for the six flags both know; other members of the set are dropped.
unsigned StateOf(TShiftState AShift) {
  unsigned state = 0;
  if (AShift.Contains(ssShift)) state |= Native::X11StateShift;
  if (AShift.Contains(ssCtrl)) state |= Native::X11StateControl;
  if (AShift.Contains(ssAlt)) state |= Native::X11StateAlt;
  if (AShift.Contains(ssLeft)) state |= Native::X11StateLeft;
  if (AShift.Contains(ssMiddle)) state |= Native::X11StateMiddle;
  if (AShift.Contains(ssRight)) state |= Native::X11StateRight;
  return state;
}

int X11ButtonOf(TMouseButton AButton) {
  switch (AButton) {
    case TMouseButton::mbLeft: return 1;
    case TMouseButton::mbMiddle: return 2;
    case TMouseButton::mbRight: return 3;
  }
  return 1;
}

}  // namespace

bool TWindowHandle::DisplayAvailable() { return Native::X11DisplayAvailable(); }

// A size of 0 x -5 becomes 1 x 1, as X refuses windows without area. The throws below come before
// the object enters OpenWindows, because a constructor that throws gets no destructor call to take
// it out again.
TWindowHandle::TWindowHandle(const std::string& ACaption, Integer AClientWidth, Integer AClientHeight)
    : FCaption(ACaption), FClientWidth(std::max(AClientWidth, 1)), FClientHeight(std::max(AClientHeight, 1)) {
  const std::string name = Native::X11DisplayName();
  if (name.empty()) throw EWindowError("Cannot create a window: no display (DISPLAY is not set)");
  Native::TX11Display display = Native::X11SharedConnection();
  if (!display) throw EWindowError(Format("Cannot create a window: display \"%s\" cannot be opened", {name}));
  unsigned long deleteAtom = 0;
  Native::TX11Window window = Native::X11CreateWindow(display, FClientWidth, FClientHeight, deleteAtom);
  if (!window) {
    throw EWindowError("Cannot create a window: the X server refused it");
  }
  FDisplay = display;
  FWindow = window;
  FDeleteAtom = deleteAtom;
  // FCaption is set already; this call sends it to the server and needs FWindow assigned first, or
  // SetCaption would return early.
  SetCaption(ACaption);
  // The application loop delivers window events once a window exists.
  Detail::SetWindowEventHooks({&ProcessWindowEvents, &OpenWindowCount});
  std::lock_guard<std::mutex> lock(WindowsLock);
  OpenWindows.push_back(this);
}

TWindowHandle::~TWindowHandle() {
  {
    std::lock_guard<std::mutex> lock(WindowsLock);
    OpenWindows.erase(std::remove(OpenWindows.begin(), OpenWindows.end(), this), OpenWindows.end());
  }
  if (FWindow) Native::X11DestroyWindow(FDisplay, FWindow);
}

void TWindowHandle::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  if (!FWindow) return;
  Native::X11SetCaption(FDisplay, FWindow, FCaption);
}

// Leaves FClientWidth and FClientHeight alone: HandleEvent compares them with the Configure event,
// and setting them here would make the new size look unchanged and suppress OnResize.
void TWindowHandle::SetClientSize(Integer AWidth, Integer AHeight) {
  if (!FWindow) return;
  Native::X11ResizeWindow(FDisplay, FWindow, std::max(AWidth, 1), std::max(AHeight, 1));
}

void TWindowHandle::Show() {
  if (!FWindow || FVisible) return;
  // Wait for the map so that the first frame drawn reaches the screen.
  Native::X11MapWindow(FDisplay, FWindow, 1000);
  FVisible = true;
}

void TWindowHandle::Hide() {
  if (!FWindow || !FVisible) return;
  Native::X11UnmapWindow(FDisplay, FWindow);
  FVisible = false;
}

void TWindowHandle::SetStyle(bool AResizable, bool ATool, bool AClose, bool AMinimize, bool AMaximize) {
  if (!FWindow) return;
  Native::X11SetWindowStyle(FDisplay, FWindow, FClientWidth, FClientHeight, AResizable, ATool, AClose, AMinimize,
                            AMaximize);
}

void TWindowHandle::SetPosition(Integer AX, Integer AY) {
  if (FWindow) Native::X11MoveWindow(FDisplay, FWindow, AX, AY);
}

TPoint TWindowHandle::Position() const {
  int x = 0, y = 0;
  if (!FWindow || !Native::X11WindowPosition(FDisplay, FWindow, x, y)) return TPoint{0, 0};
  return TPoint{x, y};
}

void TWindowHandle::BringToFront() {
  if (FWindow) Native::X11RaiseWindow(FDisplay, FWindow);
}

TSize TWindowHandle::ScreenSize() {
  // The shared connection itself: no probing connection of its own.
  Native::TX11Display display = Native::X11DisplayName().empty() ? nullptr : Native::X11SharedConnection();
  if (!display) return TSize{0, 0};
  int w = 0, h = 0;
  Native::X11ScreenSize(display, w, h);
  return TSize{w, h};
}

void TWindowHandle::Close() {
  if (!FWindow) return;
  // A handler that frees the window has destroyed the native one with it.
  if (!Fire(OnClose, this, this)) return;
  Native::X11DestroyWindow(FDisplay, FWindow);
  // Zero makes Closed true, ends the loop in ProcessEvents and keeps the destructor from
  // destroying the window twice. The object stays in OpenWindows until it is freed.
  FWindow = 0;
  FVisible = false;
}

// Two flags share the work: FPaintRequested says a paint is wanted, FPaintRequestSent that a
// message is under way. Three calls in a row send one message and give one paint. Invalidate,
// Validate, Invalidate also sends one, since the message still under way finds the wish renewed
// when it arrives.
void TWindowHandle::Invalidate() {
  if (!FWindow || !FVisible) return;
  FPaintRequested = true;
  if (FPaintRequestSent) return;
  FPaintRequestSent = true;
  Native::X11Invalidate(FDisplay, FWindow);
}

Integer TWindowHandle::ProcessEvents() {
  Integer handled = 0;
  Native::TX11Event event;
  // A handler may free the window.
  const TLifeWatch life = Life();
  while (FWindow) {
    if (!Native::X11NextWindowEvent(FDisplay, FWindow, event)) break;
    HandleEvent(&event);
    ++handled;
    // Has to come before the loop condition, which reads FWindow and so needs the object alive.
    if (!life.Alive()) break;
  }
  return handled;
}

// State is stored before a handler is called, and no member is read after one unless Fire has
// reported the window alive.
void TWindowHandle::HandleEvent(void* AEvent) {
  const Native::TX11Event& event = *static_cast<Native::TX11Event*>(AEvent);
  if (event.Window != FWindow) return;
  switch (event.Kind) {
    case Native::TX11EventKind::Exposed:
      // Several exposures of parts of the window: paint once, after the last.
      if (event.ExposeCount == 0) {
        // This paint covers a pending Invalidate too; its message, still under way, will find the
        // flag cleared and not paint again.
        FPaintRequested = false;
        if (OnPaint) OnPaint(this);
      }
      break;
    case Native::TX11EventKind::PaintRequest:
      // Both flags are cleared before OnPaint, so an Invalidate made inside the handler sends a
      // fresh message instead of being lost.
      FPaintRequestSent = false;
      if (FPaintRequested) {
        FPaintRequested = false;
        if (OnPaint) OnPaint(this);
      }
      break;
    case Native::TX11EventKind::Configure:
      // Configure events also report moves; comparing sizes keeps those from raising OnResize.
      if (event.Width != FClientWidth || event.Height != FClientHeight) {
        FClientWidth = event.Width;
        FClientHeight = event.Height;
        if (OnResize) OnResize(this, FClientWidth, FClientHeight);
      }
      break;
    case Native::TX11EventKind::Mapped:
      FVisible = true;
      break;
    case Native::TX11EventKind::Unmapped:
      FVisible = false;
      break;
    case Native::TX11EventKind::ButtonDown:
    case Native::TX11EventKind::ButtonUp: {
      const bool down = event.Kind == Native::TX11EventKind::ButtonDown;
      const TShiftState shift = ShiftOf(event.State);
      const Single x = static_cast<Single>(event.X), y = static_cast<Single>(event.Y);
      // X reports the wheel as buttons 4 and 5. Three notches up give three calls with 120, not
      // one with 360.
      if (event.Button == 4 || event.Button == 5) {
        // The wheel: one press per notch, no matching release.
        if (down && OnMouseWheel) OnMouseWheel(this, shift, event.Button == 4 ? 120 : -120, x, y);
        break;
      }
      TMouseButton button;
      switch (event.Button) {
        case 1: button = TMouseButton::mbLeft; break;
        case 2: button = TMouseButton::mbMiddle; break;
        case 3: button = TMouseButton::mbRight; break;
        default: return;  // further buttons (horizontal wheel, side buttons) are not reported
      }
      TWindowMouseEvent& handler = down ? OnMouseDown : OnMouseUp;
      if (handler) handler(this, button, shift, x, y);
      break;
    }
    case Native::TX11EventKind::PointerMotion:
      if (OnMouseMove) OnMouseMove(this, ShiftOf(event.State), static_cast<Single>(event.X), static_cast<Single>(event.Y));
      break;
    case Native::TX11EventKind::KeyDown:
    case Native::TX11EventKind::KeyUp: {
      const bool down = event.Kind == Native::TX11EventKind::KeyDown;
      const char16_t keyChar = event.Text.empty() ? u'\0' : static_cast<char16_t>(event.Text[0]);
      TWindowKeyEvent& handler = down ? OnKeyDown : OnKeyUp;
      if (handler) handler(this, static_cast<Word>(event.VirtualKey), keyChar, ShiftOf(event.State));
      break;
    }
    case Native::TX11EventKind::Message:
      // A close request carries the delete atom obtained with the window; messages with other
      // atoms are ignored.
      if (event.Data0 == FDeleteAtom) {
        bool canClose = true;
        if (Fire(OnCloseQuery, this, this, canClose) && canClose) Close();
      }
      break;
    default:
      break;
  }
}

bool TWindowHandle::PutPixels(const void* ABits, Integer AWidth, Integer AHeight, Integer APitch) {
  if (!FWindow) return false;
  ++FPutCount;
  return Native::X11PutImage(FDisplay, FWindow, ABits, AWidth, AHeight, APitch);
}

bool TWindowHandle::GetPixels(Integer AX, Integer AY, Integer AWidth, Integer AHeight, void* ABits) {
  if (!FWindow) return false;
  return Native::X11GetImage(FDisplay, FWindow, AX, AY, AWidth, AHeight, ABits);
}

bool TWindowHandle::SendMouse(bool ADown, TMouseButton AButton, TShiftState AShift, Integer AX, Integer AY) {
  if (!FWindow) return false;
  Native::TX11Event event;
  event.Kind = ADown ? Native::TX11EventKind::ButtonDown : Native::TX11EventKind::ButtonUp;
  event.Button = X11ButtonOf(AButton);
  event.State = StateOf(AShift);
  event.X = AX;
  event.Y = AY;
  return Native::X11SendInputEvent(FDisplay, FWindow, event);
}

bool TWindowHandle::SendMouseMove(TShiftState AShift, Integer AX, Integer AY) {
  if (!FWindow) return false;
  Native::TX11Event event;
  event.Kind = Native::TX11EventKind::PointerMotion;
  event.State = StateOf(AShift);
  event.X = AX;
  event.Y = AY;
  return Native::X11SendInputEvent(FDisplay, FWindow, event);
}

// A value of -2 sends button 5 twice, which arrives as two OnMouseWheel calls of -120; 0 sends
// nothing and returns true. On a refusal the notches sent before it stay sent.
bool TWindowHandle::SendWheel(Integer ANotches, TShiftState AShift, Integer AX, Integer AY) {
  if (!FWindow) return false;
  Native::TX11Event event;
  event.Kind = Native::TX11EventKind::ButtonDown;
  event.Button = ANotches >= 0 ? 4 : 5;
  event.State = StateOf(AShift);
  event.X = AX;
  event.Y = AY;
  for (Integer i = 0; i < (ANotches >= 0 ? ANotches : -ANotches); ++i)
    if (!Native::X11SendInputEvent(FDisplay, FWindow, event)) return false;
  return true;
}

bool TWindowHandle::SendKey(bool ADown, Word AKey, TShiftState AShift) {
  if (!FWindow) return false;
  Native::TX11Event event;
  event.Kind = ADown ? Native::TX11EventKind::KeyDown : Native::TX11EventKind::KeyUp;
  event.VirtualKey = AKey;
  event.State = StateOf(AShift);
  return Native::X11SendInputEvent(FDisplay, FWindow, event);
}

// Counts closed windows too, until their objects are freed.
Integer OpenWindowCount() {
  std::lock_guard<std::mutex> lock(WindowsLock);
  return static_cast<Integer>(OpenWindows.size());
}

Integer ProcessWindowEvents() {
  Native::TX11Display display;
  {
    std::lock_guard<std::mutex> lock(WindowsLock);
    if (OpenWindows.empty()) return 0;
    // Any window would do: all are created on the shared connection, so its queue holds the events
    // of all of them.
    display = OpenWindows.front()->NativeDisplay();
  }
  Integer handled = 0;
  while (Native::X11Pending(display) > 0) {
    Native::TX11Event event;
    Native::X11NextEvent(display, event);
    TWindowHandle* target = nullptr;
    {
      // Looked up anew for every event, as the handler of the one before may have opened or freed
      // windows. The lock ends with this block, before HandleEvent runs handlers that may need it.
      std::lock_guard<std::mutex> lock(WindowsLock);
      for (TWindowHandle* window : OpenWindows)
        if (window->NativeWindow() == event.Window) target = window;
    }
    if (target) {
      target->HandleEvent(&event);
      ++handled;
    }
  }
  return handled;
}

}  // namespace Korvane::Platform
