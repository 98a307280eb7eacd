#include "platform/graphics/Window.h"
#include "platform/objects/Application.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/native/X11.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TWindowHandle, "Korvane.Platform.Window")

namespace {

std::mutex WindowsLock;
std::vector<TWindowHandle*> OpenWindows;

}  // namespace

bool TWindowHandle::DisplayAvailable() { return Native::X11DisplayAvailable(); }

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

void TWindowHandle::Close() {
  if (!FWindow) return;
  if (OnClose) OnClose(this);
  Native::X11DestroyWindow(FDisplay, FWindow);
  FWindow = 0;
  FVisible = false;
}

void TWindowHandle::Invalidate() {
  if (!FWindow) return;
  Native::X11Invalidate(FDisplay, FWindow);
}

Integer TWindowHandle::ProcessEvents() {
  Integer handled = 0;
  Native::TX11Event event;
  while (FWindow) {
    if (!Native::X11NextWindowEvent(FDisplay, FWindow, event)) break;
    HandleEvent(&event);
    ++handled;
  }
  return handled;
}

void TWindowHandle::HandleEvent(void* AEvent) {
  const Native::TX11Event& event = *static_cast<Native::TX11Event*>(AEvent);
  if (event.Window != FWindow) return;
  switch (event.Kind) {
    case Native::TX11EventKind::Exposed:
      // Several exposures of parts of the window: paint once, after the last.
      if (event.ExposeCount == 0 && OnPaint) OnPaint(this);
      break;
    case Native::TX11EventKind::Configure:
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
    case Native::TX11EventKind::Message:
      if (event.Data0 == FDeleteAtom) {
        bool canClose = true;
        if (OnCloseQuery) OnCloseQuery(this, canClose);
        if (canClose) Close();
      }
      break;
    default:
      break;
  }
}

Integer OpenWindowCount() {
  std::lock_guard<std::mutex> lock(WindowsLock);
  return static_cast<Integer>(OpenWindows.size());
}

Integer ProcessWindowEvents() {
  Native::TX11Display display;
  {
    std::lock_guard<std::mutex> lock(WindowsLock);
    if (OpenWindows.empty()) return 0;
    display = OpenWindows.front()->NativeDisplay();
  }
  Integer handled = 0;
  while (Native::X11Pending(display) > 0) {
    Native::TX11Event event;
    Native::X11NextEvent(display, event);
    TWindowHandle* target = nullptr;
    {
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
