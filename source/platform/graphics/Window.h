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
// button OnCloseQuery (which may refuse) and then Close.
#pragma once

#include <string>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Object.h"

namespace Korvane::Platform {

KORVANE_DECLARE_EXCEPTION(EWindowError, Exception);

class TWindowHandle;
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
  // Asks for an exposure event (OnPaint) of the whole client area.
  void Invalidate();

  // Handles this window's pending events; returns the number handled.
  Integer ProcessEvents();

  TWindowNotifyEvent OnPaint;
  TWindowResizeEvent OnResize;
  TWindowCloseQueryEvent OnCloseQuery;
  TWindowNotifyEvent OnClose;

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
