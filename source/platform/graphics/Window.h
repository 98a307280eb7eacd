// The native window: a top-level X11 window with a caption and a client
// area, which the 3D context draws into through a window device context
// (GLContext.h).
//
// Windows need an X server (the DISPLAY variable); DisplayAvailable tells
// whether one can be reached. Without one the system runs headless: 3D
// contexts render off screen and no window is made.
//
// Events are delivered by ProcessEvents (one window) or
// ProcessWindowEvents (every window; the application loop calls it):
// exposure becomes OnPaint, a changed client size OnResize, the close
// button OnCloseQuery (which may refuse) and then Close. Input reaches the
// window's mouse, wheel and key events in client pixels: the three buttons,
// the wheel (one notch is a delta of 120, positive away from the user) and
// keys as virtual key codes with the character they type.
#pragma once

#include <string>

#include "platform/graphics/Types3D.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Object.h"
#include "platform/objects/UITypes.h"

namespace Korvane::Platform {

KORVANE_DECLARE_EXCEPTION(EWindowError, Exception);


// Virtual key codes of the keys that have no character of their own.
inline constexpr Word vkBack = 0x08, vkTab = 0x09, vkReturn = 0x0D, vkShift = 0x10, vkControl = 0x11,
                      vkMenu = 0x12, vkEscape = 0x1B, vkSpace = 0x20, vkPrior = 0x21, vkNext = 0x22, vkEnd = 0x23,
                      vkHome = 0x24, vkLeft = 0x25, vkUp = 0x26, vkRight = 0x27, vkDown = 0x28, vkInsert = 0x2D,
                      vkDelete = 0x2E, vkF1 = 0x70;

class TWindowHandle;
using TWindowMouseEvent =
    TEvent<void(TWindowHandle* ASender, TMouseButton AButton, TShiftState AShift, Single AX, Single AY)>;
using TWindowMouseMoveEvent = TEvent<void(TWindowHandle* ASender, TShiftState AShift, Single AX, Single AY)>;
using TWindowMouseWheelEvent =
    TEvent<void(TWindowHandle* ASender, TShiftState AShift, Integer AWheelDelta, Single AX, Single AY)>;
// AKey: the virtual key (0 when it has none); AKeyChar: the character typed
// (0 for none).
using TWindowKeyEvent = TEvent<void(TWindowHandle* ASender, Word AKey, char16_t AKeyChar, TShiftState AShift)>;
using TWindowNotifyEvent = TEvent<void(TWindowHandle* ASender)>;
using TWindowResizeEvent = TEvent<void(TWindowHandle* ASender, Integer AClientWidth, Integer AClientHeight)>;
using TWindowCloseQueryEvent = TEvent<void(TWindowHandle* ASender, bool& ACanClose)>;

class TWindowHandle : public TObject {
  KORVANE_CLASS(TWindowHandle, TObject)
 public:
  // A hidden window with the given caption and client size (at least 1 x 1).
  // Raises EWindowError when no X server can be reached.
  TWindowHandle(const std::string& ACaption, Integer AClientWidth, Integer AClientHeight);
  ~TWindowHandle() override;

  // Whether an X server can be reached (DISPLAY set and the display opens).
  static bool DisplayAvailable();

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue);
  Integer ClientWidth() const { return FClientWidth; }
  Integer ClientHeight() const { return FClientHeight; }
  // Asks for a new client size; OnResize follows when the server applies it.
  void SetClientSize(Integer AWidth, Integer AHeight);
  bool Visible() const { return FVisible; }
  // Maps the window and waits (up to a second) until the server shows it.
  void Show();
  void Hide();
  // Destroys the native window (OnClose runs first); the object stays and
  // reports Closed.
  void Close();
  bool Closed() const { return FWindow == 0; }
  // Asks for a paint (OnPaint) of the whole client area, once however often
  // it is asked before the paint; nothing while the window is hidden (it
  // paints when shown). Validate drops a request still pending: what it
  // asked for is on the screen already. The server's exposures always
  // paint.
  void Invalidate();
  void Validate() { FPaintRequested = false; }
  bool PaintRequested() const { return FPaintRequested; }
  // The frame the window manager gives the window (see X11SetWindowStyle):
  // a window that is not resizable keeps its current client size.
  void SetStyle(bool AResizable, bool ATool, bool AClose, bool AMinimize, bool AMaximize);
  // The window's top left on the screen (0, 0 when closed or refused).
  void SetPosition(Integer AX, Integer AY);
  TPoint Position() const;
  // Raises the window above the others.
  void BringToFront();
  // The size of the screen; (0, 0) when no X server can be reached.
  static TSize ScreenSize();

  // Handles this window's pending events; returns the number handled.
  Integer ProcessEvents();

  TWindowNotifyEvent OnPaint;
  TWindowResizeEvent OnResize;
  TWindowCloseQueryEvent OnCloseQuery;
  TWindowNotifyEvent OnClose;
  TWindowMouseEvent OnMouseDown;
  TWindowMouseEvent OnMouseUp;
  TWindowMouseMoveEvent OnMouseMove;
  TWindowMouseWheelEvent OnMouseWheel;
  TWindowKeyEvent OnKeyDown;
  TWindowKeyEvent OnKeyUp;

  // Shows AWidth x AHeight BGRA pixels (rows APitch bytes apart, top first)
  // at the top left of the client area; false when the window is closed or
  // the screen cannot take them.
  bool PutPixels(const void* ABits, Integer AWidth, Integer AHeight, Integer APitch);
  // How many times pixels were put on the screen.
  Integer PutCount() const { return FPutCount; }
  // The client area's pixels of the rectangle as BGRA into ABits (AWidth * 4
  // bytes a row, alpha 255); false when the window is closed or the server
  // refuses.
  bool GetPixels(Integer AX, Integer AY, Integer AWidth, Integer AHeight, void* ABits);
  // Sends input to the window through the server, as a user's would arrive
  // (tests and automation). False when the window is closed or the key has
  // no key code.
  bool SendMouse(bool ADown, TMouseButton AButton, TShiftState AShift, Integer AX, Integer AY);
  bool SendMouseMove(TShiftState AShift, Integer AX, Integer AY);
  bool SendWheel(Integer ANotches, TShiftState AShift, Integer AX, Integer AY);
  bool SendKey(bool ADown, Word AKey, TShiftState AShift);

  // The native X11 display (Display*) and window id.
  void* NativeDisplay() const { return FDisplay; }
  unsigned long NativeWindow() const { return FWindow; }

 private:
  friend Integer ProcessWindowEvents();
  void HandleEvent(void* AEvent);
  std::string FCaption;
  Integer FClientWidth = 0;
  Integer FClientHeight = 0;
  bool FVisible = false;
  bool FPaintRequested = false;
  Integer FPutCount = 0;
  // A request on its way through the server (one at a time).
  bool FPaintRequestSent = false;
  void* FDisplay = nullptr;
  unsigned long FWindow = 0;
  unsigned long FDeleteAtom = 0;
};

// Handles the pending events of every open window; returns the number
// handled. The application loop calls it with its other work.
Integer ProcessWindowEvents();
// The number of windows not yet freed.
Integer OpenWindowCount();

}  // namespace Korvane::Platform
