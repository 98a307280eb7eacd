/*
 * Drives X11 windows through an Xlib loaded at run time: it creates, styles, maps and closes them,
 * translates their events, and puts and reads pixels. Window calls take a display handle such as
 * the one X11SharedConnection opens once and keeps; waiting for a window by caption and asking one
 * to close use a short-lived connection instead. Events go from Xlib's queue through Convert into
 * TX11Event, and X11SendInputEvent goes the other way. X11PutImage tries shared memory first and
 * falls back to the socket; the shared images live in one lock-guarded map keyed by window until a
 * resize or X11DestroyWindow frees them.
 */
#include "platform/native/X11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XShm.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/native/Library.h"

// Xlib, opened when the shared connection is first asked for (Debian 12's
// soname): a program that never opens a window does not load it. Without
// it there is no connection, and every other call here needs one. Below the
// table each function's name stands for its entry.
#define KORVANE_X11_FUNCTIONS(X) \
  X(XAllocSizeHints) \
  X(XChangeProperty) \
  X(XCheckIfEvent) \
  X(XCheckTypedWindowEvent) \
  X(XCloseDisplay) \
  X(XCreateImage) \
  X(XCreateWindow) \
  X(XDestroyWindow) \
  X(XFetchName) \
  X(XFlush) \
  X(XFree) \
  X(XGetImage) \
  X(XGetWMProtocols) \
  X(XGetWindowAttributes) \
  X(XInternAtom) \
  X(XKeysymToKeycode) \
  X(XLookupKeysym) \
  X(XLookupString) \
  X(XMapWindow) \
  X(XMoveWindow) \
  X(XNextEvent) \
  X(XOpenDisplay) \
  X(XPending) \
  X(XPutImage) \
  X(XQueryTree) \
  X(XRaiseWindow) \
  X(XResizeWindow) \
  X(XSelectInput) \
  X(XSendEvent) \
  X(XSetErrorHandler) \
  X(XSetWMNormalHints) \
  X(XSetWMProtocols) \
  X(XStoreName) \
  X(XSync) \
  X(XTranslateCoordinates) \
  X(XUnmapWindow)
namespace {
// A function called here needs both an entry in the list above and a define below; without the
// define its name means Xlib's own declaration, which must then be resolved at link time.
// DefaultScreen, ConnectionNumber, XDestroyImage and XGetPixel are macros over Xlib's structures
// and need no entry.
KORVANE_LIBRARY_TABLE(TX11Library, "libX11.so.6", KORVANE_X11_FUNCTIONS)
}  // namespace
// clang-format off
#define XAllocSizeHints (TX11Library::Get().XAllocSizeHints)
#define XChangeProperty (TX11Library::Get().XChangeProperty)
#define XCheckIfEvent (TX11Library::Get().XCheckIfEvent)
#define XCheckTypedWindowEvent (TX11Library::Get().XCheckTypedWindowEvent)
#define XCloseDisplay (TX11Library::Get().XCloseDisplay)
#define XCreateImage (TX11Library::Get().XCreateImage)
#define XCreateWindow (TX11Library::Get().XCreateWindow)
#define XDestroyWindow (TX11Library::Get().XDestroyWindow)
#define XFetchName (TX11Library::Get().XFetchName)
#define XFlush (TX11Library::Get().XFlush)
#define XFree (TX11Library::Get().XFree)
#define XGetImage (TX11Library::Get().XGetImage)
#define XGetWMProtocols (TX11Library::Get().XGetWMProtocols)
#define XGetWindowAttributes (TX11Library::Get().XGetWindowAttributes)
#define XInternAtom (TX11Library::Get().XInternAtom)
#define XKeysymToKeycode (TX11Library::Get().XKeysymToKeycode)
#define XLookupKeysym (TX11Library::Get().XLookupKeysym)
#define XLookupString (TX11Library::Get().XLookupString)
#define XMapWindow (TX11Library::Get().XMapWindow)
#define XMoveWindow (TX11Library::Get().XMoveWindow)
#define XNextEvent (TX11Library::Get().XNextEvent)
#define XOpenDisplay (TX11Library::Get().XOpenDisplay)
#define XPending (TX11Library::Get().XPending)
#define XPutImage (TX11Library::Get().XPutImage)
#define XQueryTree (TX11Library::Get().XQueryTree)
#define XRaiseWindow (TX11Library::Get().XRaiseWindow)
#define XResizeWindow (TX11Library::Get().XResizeWindow)
#define XSelectInput (TX11Library::Get().XSelectInput)
#define XSendEvent (TX11Library::Get().XSendEvent)
#define XSetErrorHandler (TX11Library::Get().XSetErrorHandler)
#define XSetWMNormalHints (TX11Library::Get().XSetWMNormalHints)
#define XSetWMProtocols (TX11Library::Get().XSetWMProtocols)
#define XStoreName (TX11Library::Get().XStoreName)
#define XSync (TX11Library::Get().XSync)
#define XTranslateCoordinates (TX11Library::Get().XTranslateCoordinates)
#define XUnmapWindow (TX11Library::Get().XUnmapWindow)
// clang-format on

// The shared-memory image extension (libXext), opened with the first image
// put: pixels then reach a local server through memory both share instead
// of being copied through the connection's socket.
#define KORVANE_XSHM_FUNCTIONS(X) \
  X(XShmAttach) \
  X(XShmCreateImage) \
  X(XShmDetach) \
  X(XShmPutImage) \
  X(XShmQueryExtension)
namespace {
// These entries are called through TXShmLibrary::Get() by name, without defines.
// SharedImagesUsable checks Loaded before the first of them is called.
KORVANE_LIBRARY_TABLE(TXShmLibrary, "libXext.so.6", KORVANE_XSHM_FUNCTIONS)
}  // namespace

namespace Korvane::Native {

namespace {

// Xlib reports protocol errors through a process-wide handler that exits by
// default; errors are only logged off by returning 0 here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The public handle is an untyped pointer, so callers need no Xlib header; this gives it its type
// back without any check.
Display* Dpy(TX11Display ADisplay) { return static_cast<Display*>(ADisplay); }

// Translates X's modifier and button bits into the X11State flags. Bits without a counterpart,
// such as Caps Lock or buttons 4 and 5, are dropped. In a button event X reports the state just
// before it, so a left press arrives without X11StateLeft and its release with it.
unsigned ConvertState(unsigned AState) {
  unsigned result = 0;
  if (AState & ShiftMask) result |= X11StateShift;
  if (AState & ControlMask) result |= X11StateControl;
  if (AState & Mod1Mask) result |= X11StateAlt;
  if (AState & Button1Mask) result |= X11StateLeft;
  if (AState & Button2Mask) result |= X11StateMiddle;
  if (AState & Button3Mask) result |= X11StateRight;
  return result;
}

// The inverse of ConvertState over the same six bits; a flag added to one must be added to the
// other, or sent events lose it on the way back.
unsigned StateToX(unsigned AState) {
  unsigned result = 0;
  if (AState & X11StateShift) result |= ShiftMask;
  if (AState & X11StateControl) result |= ControlMask;
  if (AState & X11StateAlt) result |= Mod1Mask;
  if (AState & X11StateLeft) result |= Button1Mask;
  if (AState & X11StateMiddle) result |= Button2Mask;
  if (AState & X11StateRight) result |= Button3Mask;
  return result;
}

// Key symbols and the virtual key codes that stand for them.
struct TKeyMap {
  KeySym Sym;
  unsigned Key;
};
// Searched from the front in both directions, so where two symbols share a code the first one wins
// on the way back: 0x0D gives XK_Return, not XK_KP_Enter, and 0x10 gives the left Shift.
constexpr TKeyMap KeyMap[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09},       {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D}, {XK_Shift_L, 0x10},
    {XK_Shift_R, 0x10},   {XK_Control_L, 0x11}, {XK_Control_R, 0x11}, {XK_Alt_L, 0x12},    {XK_Alt_R, 0x12},
    {XK_Pause, 0x13},     {XK_Escape, 0x1B},    {XK_space, 0x20},     {XK_Prior, 0x21},    {XK_Next, 0x22},
    {XK_End, 0x23},       {XK_Home, 0x24},      {XK_Left, 0x25},      {XK_Up, 0x26},       {XK_Right, 0x27},
    {XK_Down, 0x28},      {XK_Insert, 0x2D},    {XK_Delete, 0x2E},
};

// Letters, digits and F1 to F12 are runs of consecutive symbols and are computed; the rest come
// from KeyMap. Both cases of a letter give the capital's code: XK_a and XK_A give 0x41. XK_F5 lies
// 4 after XK_F1 and gives 0x74. 0 means the key has no code here.
unsigned VirtualKeyOf(KeySym ASym) {
  if (ASym >= XK_a && ASym <= XK_z) return static_cast<unsigned>('A' + (ASym - XK_a));
  if (ASym >= XK_A && ASym <= XK_Z) return static_cast<unsigned>('A' + (ASym - XK_A));
  if (ASym >= XK_0 && ASym <= XK_9) return static_cast<unsigned>('0' + (ASym - XK_0));
  if (ASym >= XK_F1 && ASym <= XK_F12) return static_cast<unsigned>(0x70 + (ASym - XK_F1));
  for (const TKeyMap& entry : KeyMap)
    if (entry.Sym == ASym) return entry.Key;
  return 0;
}

// Letters give the lower-case symbol, which is what the key carries without modifiers; a capital
// comes from the shift bit in the event's state. 0x74 gives XK_F1 + 4, which is XK_F5. NoSymbol
// when nothing matches.
KeySym KeySymOf(unsigned AKey) {
  if (AKey >= 'A' && AKey <= 'Z') return XK_a + (AKey - 'A');
  if (AKey >= '0' && AKey <= '9') return XK_0 + (AKey - '0');
  if (AKey >= 0x70 && AKey <= 0x7B) return XK_F1 + (AKey - 0x70);
  for (const TKeyMap& entry : KeyMap)
    if (entry.Key == AKey) return entry.Sym;
  return NoSymbol;
}

// The message a window sends itself to ask for a paint. Atoms belong to the
// server, and every connection of the process talks to the same one.
Atom PaintRequestAtom(Display* ADisplay) {
  // Two threads may both find None and intern the name. The server gives both the same atom, so
  // storing it twice does no harm and no lock is needed.
  static std::atomic<Atom> atom{None};
  Atom result = atom.load();
  if (result == None) {
    result = XInternAtom(ADisplay, "_KORVANE_PAINT_REQUEST", False);
    atom.store(result);
  }
  return result;
}

// Fills ATo from scratch, so fields that do not belong to the event's kind keep their defaults,
// and an event type not listed below leaves the default kind with just the window set.
void Convert(XEvent& AFrom, TX11Event& ATo) {
  ATo = TX11Event{};
  ATo.Window = AFrom.xany.window;
  switch (AFrom.type) {
    case Expose:
      ATo.Kind = TX11EventKind::Exposed;
      // The number of Expose events still to follow for the same exposure; a receiver that
      // repaints the whole window can wait for 0.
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
      // The window's own paint requests travel as client messages too, so they are told apart by
      // their type before anything else is passed on as a message.
      if (AFrom.xclient.message_type == PaintRequestAtom(AFrom.xclient.display)) {
        ATo.Kind = TX11EventKind::PaintRequest;
        break;
      }
      ATo.Kind = TX11EventKind::Message;
      // For a close request this is the WM_DELETE_WINDOW atom, to be compared with the one
      // X11CreateWindow handed out.
      ATo.Data0 = static_cast<unsigned long>(AFrom.xclient.data.l[0]);
      break;
    case ButtonPress:
    case ButtonRelease:
      ATo.Kind = AFrom.type == ButtonPress ? TX11EventKind::ButtonDown : TX11EventKind::ButtonUp;
      ATo.X = AFrom.xbutton.x;
      ATo.Y = AFrom.xbutton.y;
      ATo.State = ConvertState(AFrom.xbutton.state);
      ATo.Button = static_cast<int>(AFrom.xbutton.button);
      break;
    case MotionNotify:
      ATo.Kind = TX11EventKind::PointerMotion;
      ATo.X = AFrom.xmotion.x;
      ATo.Y = AFrom.xmotion.y;
      ATo.State = ConvertState(AFrom.xmotion.state);
      break;
    case KeyPress:
    case KeyRelease: {
      ATo.Kind = AFrom.type == KeyPress ? TX11EventKind::KeyDown : TX11EventKind::KeyUp;
      ATo.X = AFrom.xkey.x;
      ATo.Y = AFrom.xkey.y;
      ATo.State = ConvertState(AFrom.xkey.state);
      char text[32];
      KeySym sym = NoSymbol;
      // The text is not null-terminated; its length is the return value alone. The symbol put in
      // sym takes the modifiers into account.
      const int length = XLookupString(&AFrom.xkey, text, sizeof(text), &sym, nullptr);
      // The symbol without modifiers names the key; the looked-up text is
      // what it types (Latin-1 from XLookupString, kept to ASCII here).
      ATo.VirtualKey = VirtualKeyOf(XLookupKeysym(&AFrom.xkey, 0));
      // Some layouts have a known symbol only with a modifier. Where the plain key gives an
      // ampersand and Shift gives 1, the first lookup finds 0, and with Shift held this one finds
      // '1' (0x31).
      if (ATo.VirtualKey == 0) ATo.VirtualKey = VirtualKeyOf(sym);
      // Text comes with the press, not the release. Control characters are left out: Ctrl+A looks
      // up as 0x01 and Backspace as 0x08, so these arrive as a virtual key with empty text.
      if (AFrom.type == KeyPress)
        for (int i = 0; i < length; ++i)
          if (static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) < 0x7F)
            ATo.Text += text[i];
      break;
    }
    default: break;
  }
}

// Predicate for XCheckIfEvent, with a pointer to the wanted window id as its argument. Xlib runs
// it while it holds its queue, so it must not call Xlib itself.
Bool ForWindow(Display*, XEvent* AEvent, XPointer AWindow) {
  return AEvent->xany.window == *reinterpret_cast<Window*>(AWindow) ? True : False;
}

}  // namespace

// An unset DISPLAY and an empty one both give an empty string, which X11DisplayAvailable takes as
// no display.
std::string X11DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name ? std::string(name) : std::string();
}


namespace {

// The handler belongs to the whole process, so it is set once, before a connection is opened.
// Requests on a window that has vanished then fail quietly instead of ending the process.
void IgnoreXErrors() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
}

// A connection of its own, for what a window manager would do.
Display* OpenOwnConnection() {
  if (!TX11Library::Get().Loaded) return nullptr;
  IgnoreXErrors();
  return XOpenDisplay(nullptr);
}

}  // namespace

// Opens the connection on the first call and gives the same one from then on; nothing here closes
// it. A failed attempt leaves the pointer null, so the next call tries again.
TX11Display X11SharedConnection() {
  if (!TX11Library::Get().Loaded) return nullptr;
  IgnoreXErrors();
  static Display* connection = nullptr;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (!connection) connection = XOpenDisplay(nullptr);
  return connection;
}

// Asked through the shared connection rather than a connection opened and
// closed again: when that closing drops a server's last client, the server
// resets, and a window opened during the reset finds no display.
bool X11DisplayAvailable() {
  if (X11DisplayName().empty()) return false;
  return X11SharedConnection() != nullptr;
}

namespace {
// Declared ahead because X11DestroyWindow needs it, while the shared images are defined further
// down.
void ReleaseSharedImage(Display* ADisplay, Window AWindow);
}  // namespace

// Creates the window unmapped, at the root's origin; X11MapWindow shows it. The event mask decides
// which events Convert ever sees: a new case there for another kind of event may need its mask
// here. Returns 0, with ADeleteAtom untouched, when no window is made.
TX11Window X11CreateWindow(TX11Display ADisplay, int AWidth, int AHeight, unsigned long& ADeleteAtom) {
  Display* display = Dpy(ADisplay);
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | KeyPressMask | KeyReleaseMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(AWidth),
                                static_cast<unsigned>(AHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);
  if (!window) return 0;
  Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // By listing this protocol the window gets a message when the user closes it; without it a
  // window manager may cut the whole connection, which all windows of the process share.
  XSetWMProtocols(display, window, &deleteAtom, 1);
  ADeleteAtom = deleteAtom;
  return window;
}

void X11DestroyWindow(TX11Display ADisplay, TX11Window AWindow) {
  // The image goes first, while the window's id still means this window; otherwise its memory
  // would stay attached and its entry would stay in the map under a dead id.
  ReleaseSharedImage(Dpy(ADisplay), AWindow);
  XDestroyWindow(Dpy(ADisplay), AWindow);
  XFlush(Dpy(ADisplay));
}

void X11SetCaption(TX11Display ADisplay, TX11Window AWindow, const std::string& ACaption) {
  Display* display = Dpy(ADisplay);
  // Sets the older WM_NAME property, which FindTopLevelWindow reads. The _NET_WM_NAME property
  // below carries the same bytes marked as UTF-8, which current window managers prefer.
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

void X11SetWindowStyle(TX11Display ADisplay, TX11Window AWindow, int AWidth, int AHeight, bool AResizable, bool ATool,
                       bool AClose, bool AMinimize, bool AMaximize) {
  Display* display = Dpy(ADisplay);
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    // X has no flag for a fixed size: equal minimum and maximum sizes say it. For a resizable
    // window the hints go out with no flags set, which lifts limits an earlier call had set.
    if (!AResizable) {
      hints->flags = PMinSize | PMaxSize;
      hints->min_width = hints->max_width = AWidth;
      hints->min_height = hints->max_height = AHeight;
    }
    XSetWMNormalHints(display, AWindow, hints);
    XFree(hints);
  }
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom kind = XInternAtom(display, ATool ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL", False);
  // Format 32 means an array of long to Xlib, even where long has 64 bits. An Atom is an unsigned
  // long, so its address can be passed as it is.
  XChangeProperty(display, AWindow, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&kind), 1);
  // Motif hints: flags (functions), functions, decorations, input mode, status.
  enum : unsigned long { FuncResize = 2, FuncMove = 4, FuncMinimize = 8, FuncMaximize = 16, FuncClose = 32 };
  // The leading 1 says that just the functions field counts, so the zero decorations do not ask
  // for a bare window. Moving stays allowed. A fixed window with minimize and close gives 4 + 8 +
  // 32 = 44; with everything allowed it is 62.
  unsigned long motif[5] = {1, FuncMove, 0, 0, 0};
  if (AResizable) motif[1] |= FuncResize;
  if (AMinimize) motif[1] |= FuncMinimize;
  if (AMaximize) motif[1] |= FuncMaximize;
  if (AClose) motif[1] |= FuncClose;
  Atom motifAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, AWindow, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  XFlush(display);
}

void X11MoveWindow(TX11Display ADisplay, TX11Window AWindow, int AX, int AY) {
  XMoveWindow(Dpy(ADisplay), AWindow, AX, AY);
  XFlush(Dpy(ADisplay));
}

bool X11WindowPosition(TX11Display ADisplay, TX11Window AWindow, int& AX, int& AY) {
  Display* display = Dpy(ADisplay);
  Window child = 0;
  // Asks where the window's own corner (0, 0) lies in root coordinates, so a frame the window
  // manager put around it does not shift the result. This waits for the server's answer.
  return XTranslateCoordinates(display, AWindow, DefaultRootWindow(display), 0, 0, &AX, &AY, &child) != 0;
}

void X11ScreenSize(TX11Display ADisplay, int& AWidth, int& AHeight) {
  Display* display = Dpy(ADisplay);
  AWidth = DisplayWidth(display, DefaultScreen(display));
  AHeight = DisplayHeight(display, DefaultScreen(display));
}

void X11RaiseWindow(TX11Display ADisplay, TX11Window AWindow) {
  XRaiseWindow(Dpy(ADisplay), AWindow);
  XFlush(Dpy(ADisplay));
}

// Maps the window and polls every 2 ms until the server reports it mapped. False means the time
// passed, not that mapping failed: the window may still appear later. With a timeout of 0 the
// window is mapped but not waited for.
bool X11MapWindow(TX11Display ADisplay, TX11Window AWindow, int ATimeoutMs) {
  Display* display = Dpy(ADisplay);
  XMapWindow(display, AWindow);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    // Takes the MapNotify out of the queue, so the event loop will not see it as Mapped; other
    // events stay queued in their order.
    if (XCheckTypedWindowEvent(display, AWindow, MapNotify, &event)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

namespace {

// A viewable child of the root window whose caption starts with ACaption,
// or 0.
Window FindTopLevelWindow(Display* ADisplay, const std::string& ACaption) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(ADisplay, DefaultRootWindow(ADisplay), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    // A window can vanish between the listing and this call. The request then fails, which the
    // ignoring error handler lets pass, and the window is skipped.
    if (!XGetWindowAttributes(ADisplay, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(ADisplay, children[i], &name) && name) {
      // Compares bytes from the start: "Edit" matches a window named "Editor". An empty caption
      // matches the first viewable window that has a name.
      if (std::string(name).starts_with(ACaption)) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Returns the window's id, or 0 when the time passed or no connection could be made. The windows
// are looked through once even with a timeout of 0, so one already on screen is found.
TX11Window X11WaitForTopLevelWindow(const std::string& ACaption, int ATimeoutMs) {
  Display* display = OpenOwnConnection();
  if (!display) return 0;
  // Watch the root's children first, then look: no window is missed between.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Waits until the server has taken the selection, so that a window mapped after the first look
  // is sure to send an event.
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  Window found = FindTopLevelWindow(display, ACaption);
  while (!found) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Asked before polling because Xlib may already have read events from the socket; the socket
    // would then stay silent while events wait in the queue.
    if (XPending(display) == 0) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      // A timeout and an interrupted poll both land here; the check at the loop's top tells which
      // it was and shortens the next wait.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // A window may be named after it is mapped: its name changes are
      // watched from then on.
      if (event.type == MapNotify) XSelectInput(display, event.xmap.window, PropertyChangeMask);
      // The whole list is read again rather than the event's window alone, so one check of
      // viewability and caption serves both a new window and a renamed one.
      if (event.type == MapNotify || event.type == PropertyNotify) found = FindTopLevelWindow(display, ACaption);
    }
  }
  XCloseDisplay(display);
  return found;
}

// Asks another client's window to close as a window manager would. Returns whether the window
// takes part in the protocol; true does not say that it has closed, as its program may refuse.
// Without the protocol nothing is sent.
bool X11RequestClose(TX11Window AWindow) {
  Display* display = OpenOwnConnection();
  if (!display) return false;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom* atoms = nullptr;
  int count = 0;
  bool takesPart = false;
  if (XGetWMProtocols(display, AWindow, &atoms, &count)) {
    for (int i = 0; i < count; ++i) takesPart |= atoms[i] == deleteAtom;
    XFree(atoms);
  }
  if (takesPart) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = AWindow;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteAtom);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever it
    // selected. Closing the connection below also sends what is still buffered.
    XSendEvent(display, AWindow, False, NoEventMask, &event);
  }
  XCloseDisplay(display);
  return takesPart;
}

void X11UnmapWindow(TX11Display ADisplay, TX11Window AWindow) {
  XUnmapWindow(Dpy(ADisplay), AWindow);
  XFlush(Dpy(ADisplay));
}

// Sends the window a message that comes back through the event queue as PaintRequest, so painting
// happens in the event loop rather than inside this call. Requests are not merged here: two calls
// queue two events.
void X11Invalidate(TX11Display ADisplay, TX11Window AWindow) {
  Display* display = Dpy(ADisplay);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = AWindow;
  event.xclient.message_type = PaintRequestAtom(display);
  event.xclient.format = 32;
  XSendEvent(display, AWindow, False, NoEventMask, &event);
  XFlush(display);
}

// Takes the first queued event of this window and leaves those of other windows in place; false at
// once when there is none.
bool X11NextWindowEvent(TX11Display ADisplay, TX11Window AWindow, TX11Event& AEvent) {
  XEvent event;
  Window window = AWindow;
  // The id is passed by address, since ForWindow gets just one pointer; the local copy outlives
  // the call.
  if (!XCheckIfEvent(Dpy(ADisplay), &event, ForWindow, reinterpret_cast<XPointer>(&window))) return false;
  Convert(event, AEvent);
  return true;
}

// Counts the queued events without waiting, after sending buffered requests and reading what has
// arrived.
int X11Pending(TX11Display ADisplay) { return XPending(Dpy(ADisplay)); }

// Waits when the queue is empty; a caller that must not block asks X11Pending first.
void X11NextEvent(TX11Display ADisplay, TX11Event& AEvent) {
  XEvent event;
  XNextEvent(Dpy(ADisplay), &event);
  Convert(event, AEvent);
}

// The reverse of Convert for buttons, pointer motion and keys. Other kinds are refused with false,
// and so is a key the current keyboard mapping does not have. AEvent.Text is not sent: the
// receiver works it out from the key code and the state.
bool X11SendInputEvent(TX11Display ADisplay, TX11Window AWindow, const TX11Event& AEvent) {
  Display* display = Dpy(ADisplay);
  XEvent event{};
  long mask = 0;
  switch (AEvent.Kind) {
    case TX11EventKind::ButtonDown:
    case TX11EventKind::ButtonUp:
      event.type = AEvent.Kind == TX11EventKind::ButtonDown ? ButtonPress : ButtonRelease;
      mask = AEvent.Kind == TX11EventKind::ButtonDown ? ButtonPressMask : ButtonReleaseMask;
      event.xbutton.button = static_cast<unsigned>(AEvent.Button);
      event.xbutton.x = AEvent.X;
      event.xbutton.y = AEvent.Y;
      event.xbutton.state = StateToX(AEvent.State);
      event.xbutton.same_screen = True;
      break;
    case TX11EventKind::PointerMotion:
      event.type = MotionNotify;
      mask = PointerMotionMask;
      event.xmotion.x = AEvent.X;
      event.xmotion.y = AEvent.Y;
      event.xmotion.state = StateToX(AEvent.State);
      event.xmotion.same_screen = True;
      break;
    case TX11EventKind::KeyDown:
    case TX11EventKind::KeyUp: {
      const KeySym sym = KeySymOf(AEvent.VirtualKey);
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
      // X key codes start at 8, so 0 means that no key on this keyboard gives the symbol.
      if (code == 0) return false;
      event.type = AEvent.Kind == TX11EventKind::KeyDown ? KeyPress : KeyRelease;
      mask = AEvent.Kind == TX11EventKind::KeyDown ? KeyPressMask : KeyReleaseMask;
      event.xkey.keycode = code;
      event.xkey.x = AEvent.X;
      event.xkey.y = AEvent.Y;
      event.xkey.state = StateToX(AEvent.State);
      event.xkey.same_screen = True;
      break;
    }
    default:
      return false;
  }
  event.xany.display = display;
  event.xany.window = AWindow;
  // The remaining members of the three event structures share one layout.
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.time = CurrentTime;
  // The status tells whether the event could be put into the protocol's form, not whether a window
  // took it. True lets it pass to the window's ancestors when no client selected it there.
  const Status sent = XSendEvent(display, AWindow, True, mask, &event);
  XFlush(display);
  return sent != 0;
}

namespace {
// Both put paths hand over the caller's bytes unconverted, which is right just for 24-bit screens
// with these masks: the pixel 0x112233, lowest byte first, lies in memory as 33 22 11, that is
// blue, green, red.
bool ScreenTakesBGRA(Display* ADisplay) {
  const int screen = DefaultScreen(ADisplay);
  Visual* visual = DefaultVisual(ADisplay, screen);
  return DefaultDepth(ADisplay, screen) == 24 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF;
}
}  // namespace

namespace {

// A window's image in memory shared with the server, kept from one put to
// the next while the size stays.
struct TSharedImage {
  XShmSegmentInfo Segment{};
  XImage* Image = nullptr;
  // The server may still be reading the last put: the next one waits for
  // it before writing the memory again.
  bool InFlight = false;
};

// Lock guards both maps and GSharedImagesAllowed. SharedImageFor returns a pointer into Windows,
// valid while the lock is held; map entries do not move when others are added.
struct TSharedImages {
  std::mutex Lock;
  std::map<Window, TSharedImage> Windows;
  // Displays where the extension is missing or refused (a remote server,
  // no shared memory in this process): puts go through the socket there.
  std::map<Display*, bool> Usable;
};

TSharedImages& SharedImages() {
  static TSharedImages* images = new TSharedImages;  // outlives every window
  return *images;
}

// When this is switched off, images already made stay in the map, unused, until their windows go
// or it is switched on again and they are put to use.
bool GSharedImagesAllowed = true;

// Set while an attach is checked: errors then mark it failed instead of
// being ignored.
bool GAttachFailed = false;
int RecordAttachError(Display*, XErrorEvent*) {
  GAttachFailed = true;
  return 0;
}

void FreeSharedImage(Display* ADisplay, TSharedImage& AImage) {
  if (!AImage.Image) return;
  // The server lets go of the segment before the memory goes.
  TXShmLibrary::Get().XShmDetach(ADisplay, &AImage.Segment);
  // Waits until the server has handled the detach and the puts before it, so it no longer reads
  // the memory.
  XSync(ADisplay, False);
  // The pixels are in the segment, not on the heap, so the image must not take them with it; shmdt
  // below lets them go.
  AImage.Image->data = nullptr;
  XDestroyImage(AImage.Image);
  AImage.Image = nullptr;
  shmdt(AImage.Segment.shmaddr);
  AImage.Segment = {};
  AImage.InFlight = false;
}

// The caller holds the lock. The extension is asked for once per display and the answer kept;
// SharedImageFor later turns it to false when memory or the attach fails, so later puts do not try
// again.
bool SharedImagesUsable(Display* ADisplay, TSharedImages& AImages) {
  if (!GSharedImagesAllowed) return false;
  auto found = AImages.Usable.find(ADisplay);
  if (found != AImages.Usable.end()) return found->second;
  const TXShmLibrary& shm = TXShmLibrary::Get();
  const bool usable = shm.Loaded && shm.XShmQueryExtension(ADisplay);
  AImages.Usable[ADisplay] = usable;
  return usable;
}

// The window's shared image of AWidth x AHeight, made on first need;
// nullptr when none can be had (the put then takes the socket).
TSharedImage* SharedImageFor(Display* ADisplay, Window AWindow, int AWidth, int AHeight) {
  TSharedImages& images = SharedImages();
  if (!SharedImagesUsable(ADisplay, images)) return nullptr;
  TSharedImage& entry = images.Windows[AWindow];
  if (entry.Image && entry.Image->width == AWidth && entry.Image->height == AHeight) return &entry;
  // Reached with a new size or a fresh entry; for a fresh one this does nothing.
  FreeSharedImage(ADisplay, entry);
  const TXShmLibrary& shm = TXShmLibrary::Get();
  const int screen = DefaultScreen(ADisplay);
  XImage* image = shm.XShmCreateImage(ADisplay, DefaultVisual(ADisplay, screen), 24, ZPixmap, nullptr, &entry.Segment,
                                      static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight));
  if (!image) return nullptr;
  // The copy writes 4 bytes a pixel, so another layout cannot be used. From the erase on, the
  // reference entry is dead and must not be touched.
  if (image->bits_per_pixel != 32 || image->bytes_per_line < AWidth * 4) {
    XDestroyImage(image);
    images.Windows.erase(AWindow);
    return nullptr;
  }
  // Taken from the image's own line length, which may include padding: 100 x 50 pixels at 400
  // bytes a line need 20000 bytes.
  const size_t size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(AHeight);
  entry.Segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  void* memory = entry.Segment.shmid >= 0 ? shmat(entry.Segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (memory == reinterpret_cast<void*>(-1)) {
    if (entry.Segment.shmid >= 0) shmctl(entry.Segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    images.Windows.erase(AWindow);
    images.Usable[ADisplay] = false;
    return nullptr;
  }
  entry.Segment.shmaddr = image->data = static_cast<char*>(memory);
  // The server attaches the segment read only: it fetches pixels from it and never writes back.
  entry.Segment.readOnly = True;
  // A server on another machine refuses the attach: that is only known once
  // it has answered.
  GAttachFailed = false;
  // Has the errors of earlier requests reported while the usual handler is still set, so none of
  // them is taken for a failed attach.
  XSync(ADisplay, False);
  // The attach is a request without a reply, so its failure shows up as an error alone. The second
  // XSync brings that error in before the old handler returns.
  auto previous = XSetErrorHandler(RecordAttachError);
  const Bool attached = shm.XShmAttach(ADisplay, &entry.Segment);
  XSync(ADisplay, False);
  XSetErrorHandler(previous);
  // Gone from the system's list now; the memory lives while attached.
  shmctl(entry.Segment.shmid, IPC_RMID, nullptr);
  if (!attached || GAttachFailed) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(memory);
    images.Windows.erase(AWindow);
    images.Usable[ADisplay] = false;
    return nullptr;
  }
  entry.Image = image;
  image->byte_order = LSBFirst;
  return &entry;
}

void ReleaseSharedImage(Display* ADisplay, Window AWindow) {
  TSharedImages& images = SharedImages();
  std::lock_guard<std::mutex> guard(images.Lock);
  auto found = images.Windows.find(AWindow);
  if (found == images.Windows.end()) return;
  FreeSharedImage(ADisplay, found->second);
  images.Windows.erase(found);
}

// Copies the pixels into the window's segment and has the server draw from there. False, with
// nothing drawn, when no shared image can be had. The lock is held throughout, so two puts never
// write one segment at once.
bool PutSharedImage(Display* ADisplay, Window AWindow, const void* ABits, int AWidth, int AHeight, int APitch) {
  TSharedImages& images = SharedImages();
  std::lock_guard<std::mutex> guard(images.Lock);
  TSharedImage* shared = SharedImageFor(ADisplay, AWindow, AWidth, AHeight);
  if (!shared) return false;
  // A round trip is enough: the server handles requests in order, so once it answers, the previous
  // put has been read. Without it the new frame could show up in the old one.
  if (shared->InFlight) XSync(ADisplay, False);
  XImage* image = shared->Image;
  const size_t line = static_cast<size_t>(AWidth) * 4;
  auto* out = reinterpret_cast<unsigned char*>(image->data);
  const auto* in = static_cast<const unsigned char*>(ABits);
  // With no padding on either side the whole picture is one copy. At 100 pixels a line has 400
  // bytes; a pitch of 512 takes the loop instead, which skips the 112 extra bytes of each source
  // line.
  if (static_cast<size_t>(image->bytes_per_line) == line && static_cast<size_t>(APitch) == line) {
    std::memcpy(out, in, line * static_cast<size_t>(AHeight));
  } else {
    for (int y = 0; y < AHeight; ++y)
      std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line),
                  in + static_cast<size_t>(y) * static_cast<size_t>(APitch), line);
  }
  const int screen = DefaultScreen(ADisplay);
  // The last argument asks for no completion event, which is why InFlight and XSync keep track of
  // the reading instead.
  TXShmLibrary::Get().XShmPutImage(ADisplay, AWindow, DefaultGC(ADisplay, screen), image, 0, 0, 0, 0,
                                   static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), False);
  XFlush(ADisplay);
  shared->InFlight = true;
  return true;
}

}  // namespace

void X11SetSharedMemoryImages(bool AAllowed) {
  TSharedImages& images = SharedImages();
  std::lock_guard<std::mutex> guard(images.Lock);
  GSharedImagesAllowed = AAllowed;
}

// Tells whether the window holds a shared image that puts may use now; false before its first put,
// as the image is made then.
bool X11UsesSharedMemoryImages(TX11Display ADisplay, TX11Window AWindow) {
  TSharedImages& images = SharedImages();
  std::lock_guard<std::mutex> guard(images.Lock);
  auto found = images.Windows.find(AWindow);
  return GSharedImagesAllowed && found != images.Windows.end() && found->second.Image &&
         images.Usable[Dpy(ADisplay)];
}

// Draws at the window's top left corner and returns false when nothing was drawn. ABits is free
// for reuse on return, since both ways have copied or sent the pixels by then. The pitch must
// cover a whole line, so negative pitches for bottom-up pictures are refused too.
bool X11PutImage(TX11Display ADisplay, TX11Window AWindow, const void* ABits, int AWidth, int AHeight, int APitch) {
  Display* display = Dpy(ADisplay);
  if (!ABits || AWidth <= 0 || AHeight <= 0 || APitch < AWidth * 4 || !ScreenTakesBGRA(display)) return false;
  if (PutSharedImage(display, AWindow, ABits, AWidth, AHeight, APitch)) return true;
  const int screen = DefaultScreen(display);
  // The image only borrows the pixels; its data pointer is cleared before
  // it is destroyed so that Xlib does not free them.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               static_cast<char*>(const_cast<void*>(ABits)), static_cast<unsigned>(AWidth),
                               static_cast<unsigned>(AHeight), 32, APitch);
  if (!image) return false;
  image->byte_order = LSBFirst;
  XPutImage(display, AWindow, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(AWidth),
            static_cast<unsigned>(AHeight));
  image->data = nullptr;
  XDestroyImage(image);
  XFlush(display);
  return true;
}

// Reads a rectangle of the window into ABits, which must hold AWidth * AHeight * 4 bytes without
// padding between lines. A window that is not viewable or a rectangle reaching outside it makes
// the server refuse, which gives false.
bool X11GetImage(TX11Display ADisplay, TX11Window AWindow, int AX, int AY, int AWidth, int AHeight, void* ABits) {
  Display* display = Dpy(ADisplay);
  if (!ABits || AWidth <= 0 || AHeight <= 0) return false;
  XSync(display, False);
  XImage* image = XGetImage(display, AWindow, AX, AY, static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  auto* out = static_cast<unsigned char*>(ABits);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // For a width of 10, the pixel at x = 2, y = 1 starts at byte (10 + 2) * 4 = 48. The value
      // 0x112233 is stored there as 33 22 11 FF.
      unsigned char* p = out + (static_cast<size_t>(y) * AWidth + x) * 4;
      p[0] = static_cast<unsigned char>(pixel & 0xFF);
      p[1] = static_cast<unsigned char>((pixel >> 8) & 0xFF);
      p[2] = static_cast<unsigned char>((pixel >> 16) & 0xFF);
      // The screen has no alpha to give, so the pixel is marked opaque.
      p[3] = 0xFF;
    }
  XDestroyImage(image);
  return true;
}

}  // namespace Korvane::Native

// The names stand for the library again in what follows (unity builds).
// clang-format off
#undef XAllocSizeHints
#undef XChangeProperty
#undef XCheckIfEvent
#undef XCheckTypedWindowEvent
#undef XCreateImage
#undef XCreateWindow
#undef XDestroyWindow
#undef XFlush
#undef XFree
#undef XGetImage
#undef XInternAtom
#undef XKeysymToKeycode
#undef XLookupKeysym
#undef XLookupString
#undef XMapWindow
#undef XMoveWindow
#undef XNextEvent
#undef XOpenDisplay
#undef XPending
#undef XPutImage
#undef XRaiseWindow
#undef XResizeWindow
#undef XSendEvent
#undef XSetErrorHandler
#undef XSetWMNormalHints
#undef XSetWMProtocols
#undef XStoreName
#undef XSync
#undef XTranslateCoordinates
#undef XUnmapWindow
// clang-format on
