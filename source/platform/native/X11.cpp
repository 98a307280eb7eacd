#include "platform/native/X11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Korvane::Native {

namespace {

// Xlib reports protocol errors through a process-wide handler that exits by
// default; errors are only logged off by returning 0 here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Display* Dpy(TX11Display ADisplay) { return static_cast<Display*>(ADisplay); }

void Convert(const XEvent& AFrom, TX11Event& ATo) {
  ATo = TX11Event{};
  ATo.Window = AFrom.xany.window;
  switch (AFrom.type) {
    case Expose:
      ATo.Kind = TX11EventKind::Exposed;
      ATo.ExposeCount = AFrom.xexpose.count;
      break;
    case ConfigureNotify:
      ATo.Kind = TX11EventKind::Configure;
      ATo.Width = AFrom.xconfigure.width;
      ATo.Height = AFrom.xconfigure.height;
      break;
    case MapNotify: ATo.Kind = TX11EventKind::Mapped; break;
    case UnmapNotify: ATo.Kind = TX11EventKind::Unmapped; break;
    case ClientMessage:
      ATo.Kind = TX11EventKind::Message;
      ATo.Data0 = static_cast<unsigned long>(AFrom.xclient.data.l[0]);
      break;
    default: break;
  }
}

Bool ForWindow(Display*, XEvent* AEvent, XPointer AWindow) {
  return AEvent->xany.window == *reinterpret_cast<Window*>(AWindow) ? True : False;
}

}  // namespace

std::string X11DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name ? std::string(name) : std::string();
}

bool X11DisplayAvailable() {
  if (X11DisplayName().empty()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

TX11Display X11SharedConnection() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
  static Display* connection = nullptr;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (!connection) connection = XOpenDisplay(nullptr);
  return connection;
}

TX11Window X11CreateWindow(TX11Display ADisplay, int AWidth, int AHeight, unsigned long& ADeleteAtom) {
  Display* display = Dpy(ADisplay);
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(AWidth),
                                static_cast<unsigned>(AHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);
  if (!window) return 0;
  Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteAtom, 1);
  ADeleteAtom = deleteAtom;
  return window;
}

void X11DestroyWindow(TX11Display ADisplay, TX11Window AWindow) {
  XDestroyWindow(Dpy(ADisplay), AWindow);
  XFlush(Dpy(ADisplay));
}

void X11SetCaption(TX11Display ADisplay, TX11Window AWindow, const std::string& ACaption) {
  Display* display = Dpy(ADisplay);
  XStoreName(display, AWindow, ACaption.c_str());
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  XChangeProperty(display, AWindow, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(ACaption.data()), static_cast<int>(ACaption.size()));
  XFlush(display);
}

void X11ResizeWindow(TX11Display ADisplay, TX11Window AWindow, int AWidth, int AHeight) {
  XResizeWindow(Dpy(ADisplay), AWindow, static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight));
  XFlush(Dpy(ADisplay));
}

bool X11MapWindow(TX11Display ADisplay, TX11Window AWindow, int ATimeoutMs) {
  Display* display = Dpy(ADisplay);
  XMapWindow(display, AWindow);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, AWindow, MapNotify, &event)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void X11UnmapWindow(TX11Display ADisplay, TX11Window AWindow) {
  XUnmapWindow(Dpy(ADisplay), AWindow);
  XFlush(Dpy(ADisplay));
}

void X11Invalidate(TX11Display ADisplay, TX11Window AWindow) {
  XClearArea(Dpy(ADisplay), AWindow, 0, 0, 0, 0, True);
  XFlush(Dpy(ADisplay));
}

bool X11NextWindowEvent(TX11Display ADisplay, TX11Window AWindow, TX11Event& AEvent) {
  XEvent event;
  Window window = AWindow;
  if (!XCheckIfEvent(Dpy(ADisplay), &event, ForWindow, reinterpret_cast<XPointer>(&window))) return false;
  Convert(event, AEvent);
  return true;
}

int X11Pending(TX11Display ADisplay) { return XPending(Dpy(ADisplay)); }

void X11NextEvent(TX11Display ADisplay, TX11Event& AEvent) {
  XEvent event;
  XNextEvent(Dpy(ADisplay), &event);
  Convert(event, AEvent);
}

}  // namespace Korvane::Native
