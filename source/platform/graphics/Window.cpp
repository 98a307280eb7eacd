#include "platform/graphics/Window.h"
#include "platform/objects/Application.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>


namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TWindowHandle, "Korvane.Platform.Window")

namespace {

std::mutex WindowsLock;
std::vector<TWindowHandle*> OpenWindows;

// Xlib reports protocol errors through a process-wide handler that exits by
// default; errors are only logged off by returning 0 here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
}

Display* Dpy(void* ADisplay) { return static_cast<Display*>(ADisplay); }

// Every window uses one connection to the X server, opened with the first
// window and kept for the life of the process, so that all windows share one
// GL display.
Display* SharedConnection() {
  static Display* connection = nullptr;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (!connection) connection = XOpenDisplay(nullptr);
  return connection;
}

}  // namespace

bool TWindowHandle::DisplayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

TWindowHandle::TWindowHandle(const std::string& ACaption, Integer AClientWidth, Integer AClientHeight)
    : FCaption(ACaption), FClientWidth(std::max(AClientWidth, 1)), FClientHeight(std::max(AClientHeight, 1)) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) throw EWindowError("Cannot create a window: no display (DISPLAY is not set)");
  InstallErrorHandler();
  Display* display = SharedConnection();
  if (!display) throw EWindowError(Format("Cannot create a window: display \"%s\" cannot be opened", {name}));
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(FClientWidth),
                                static_cast<unsigned>(FClientHeight), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  if (!window) {
    throw EWindowError("Cannot create a window: the X server refused it");
  }
  Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteAtom, 1);
  FDisplay = display;
  FWindow = window;
  FDeleteAtom = deleteAtom;
  SetCaption(ACaption);
  XFlush(display);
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
  if (FWindow) {
    XDestroyWindow(Dpy(FDisplay), FWindow);
    XFlush(Dpy(FDisplay));
  }
}

void TWindowHandle::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  if (!FWindow) return;
  Display* display = Dpy(FDisplay);
  XStoreName(display, FWindow, FCaption.c_str());
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  XChangeProperty(display, FWindow, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(FCaption.data()), static_cast<int>(FCaption.size()));
  XFlush(display);
}

void TWindowHandle::SetClientSize(Integer AWidth, Integer AHeight) {
  if (!FWindow) return;
  XResizeWindow(Dpy(FDisplay), FWindow, static_cast<unsigned>(std::max(AWidth, 1)),
                static_cast<unsigned>(std::max(AHeight, 1)));
  XFlush(Dpy(FDisplay));
}

void TWindowHandle::Show() {
  if (!FWindow || FVisible) return;
  Display* display = Dpy(FDisplay);
  XMapWindow(display, FWindow);
  XFlush(display);
  // Wait for the map so that the first frame drawn reaches the screen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, FWindow, MapNotify, &event)) {
      FVisible = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FVisible = true;
}

void TWindowHandle::Hide() {
  if (!FWindow || !FVisible) return;
  XUnmapWindow(Dpy(FDisplay), FWindow);
  XFlush(Dpy(FDisplay));
  FVisible = false;
}

void TWindowHandle::Close() {
  if (!FWindow) return;
  if (OnClose) OnClose(this);
  XDestroyWindow(Dpy(FDisplay), FWindow);
  XFlush(Dpy(FDisplay));
  FWindow = 0;
  FVisible = false;
}

void TWindowHandle::Invalidate() {
  if (!FWindow) return;
  XClearArea(Dpy(FDisplay), FWindow, 0, 0, 0, 0, True);
  XFlush(Dpy(FDisplay));
}

namespace {
Bool ForWindow(Display*, XEvent* AEvent, XPointer AWindow) {
  return AEvent->xany.window == *reinterpret_cast<Window*>(AWindow) ? True : False;
}
}  // namespace

Integer TWindowHandle::ProcessEvents() {
  Integer handled = 0;
  XEvent event;
  while (FWindow) {
    Window window = FWindow;
    if (!XCheckIfEvent(Dpy(FDisplay), &event, ForWindow, reinterpret_cast<XPointer>(&window))) break;
    HandleEvent(&event);
    ++handled;
  }
  return handled;
}

void TWindowHandle::HandleEvent(void* AEvent) {
  const XEvent& event = *static_cast<XEvent*>(AEvent);
  if (event.xany.window != FWindow) return;
  switch (event.type) {
    case Expose:
      // Several exposures of parts of the window: paint once, after the last.
      if (event.xexpose.count == 0 && OnPaint) OnPaint(this);
      break;
    case ConfigureNotify:
      if (event.xconfigure.width != FClientWidth || event.xconfigure.height != FClientHeight) {
        FClientWidth = event.xconfigure.width;
        FClientHeight = event.xconfigure.height;
        if (OnResize) OnResize(this, FClientWidth, FClientHeight);
      }
      break;
    case MapNotify:
      FVisible = true;
      break;
    case UnmapNotify:
      FVisible = false;
      break;
    case ClientMessage:
      if (static_cast<unsigned long>(event.xclient.data.l[0]) == FDeleteAtom) {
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
  Display* display;
  {
    std::lock_guard<std::mutex> lock(WindowsLock);
    if (OpenWindows.empty()) return 0;
    display = Dpy(OpenWindows.front()->NativeDisplay());
  }
  Integer handled = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    TWindowHandle* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(WindowsLock);
      for (TWindowHandle* window : OpenWindows)
        if (window->NativeWindow() == event.xany.window) target = window;
    }
    if (target) {
      target->HandleEvent(&event);
      ++handled;
    }
  }
  return handled;
}

}  // namespace Korvane::Platform
