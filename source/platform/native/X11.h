// The X11 window system as plain functions over opaque handles: the one
// shared connection, top-level windows and their events. Only this module
// includes Xlib's headers; the graphics layer's window (graphics/Window.h)
// is built on it.
#pragma once

#include <string>

namespace Korvane::Native {

// A connection (Display*) and a window id.
using TX11Display = void*;
using TX11Window = unsigned long;

// Whether an X server can be reached: DISPLAY set and the display opens.
bool X11DisplayAvailable();
// The value of DISPLAY ("" when unset).
std::string X11DisplayName();
// The one connection that every window uses, opened on first call and kept
// for the life of the process (so all windows share one GL display);
// nullptr when the display cannot be opened. Protocol errors are ignored
// instead of ending the process.
TX11Display X11SharedConnection();

// A top-level window with a black background that reports exposure,
// structure changes and the window manager's close button; 0 on failure.
// ADeleteAtom receives the close protocol's atom.
TX11Window X11CreateWindow(TX11Display ADisplay, int AWidth, int AHeight, unsigned long& ADeleteAtom);
void X11DestroyWindow(TX11Display ADisplay, TX11Window AWindow);
// The caption, as the legacy name and as UTF-8 _NET_WM_NAME.
void X11SetCaption(TX11Display ADisplay, TX11Window AWindow, const std::string& ACaption);
void X11ResizeWindow(TX11Display ADisplay, TX11Window AWindow, int AWidth, int AHeight);
// Maps the window and waits up to ATimeoutMs for the server to report it
// mapped; false when the wait ran out.
bool X11MapWindow(TX11Display ADisplay, TX11Window AWindow, int ATimeoutMs);
void X11UnmapWindow(TX11Display ADisplay, TX11Window AWindow);
// Asks for a paint of the whole window: a PaintRequest event comes back
// through the server, after everything sent before it. What the window
// shows stays until then.
void X11Invalidate(TX11Display ADisplay, TX11Window AWindow);
// How the window manager treats the window: AResizable false fixes the
// size at AWidth x AHeight (minimum and maximum size hints); ATool marks it a
// utility window; AClose, AMinimize and AMaximize are the functions the
// frame offers (Motif hints).
void X11SetWindowStyle(TX11Display ADisplay, TX11Window AWindow, int AWidth, int AHeight, bool AResizable, bool ATool,
                       bool AClose, bool AMinimize, bool AMaximize);
// Moves the window's top left to (AX, AY) on the screen.
void X11MoveWindow(TX11Display ADisplay, TX11Window AWindow, int AX, int AY);
// The window's top left on the screen; false when the server refuses.
bool X11WindowPosition(TX11Display ADisplay, TX11Window AWindow, int& AX, int& AY);
// The size of the default screen in pixels.
void X11ScreenSize(TX11Display ADisplay, int& AWidth, int& AHeight);
// Raises the window above its siblings and asks for the input focus.
void X11RaiseWindow(TX11Display ADisplay, TX11Window AWindow);

// The events windows handle, with what they carry.
enum class TX11EventKind {
  Other, Exposed, PaintRequest, Configure, Mapped, Unmapped, Message,
  ButtonDown, ButtonUp, PointerMotion, KeyDown, KeyUp
};
// Modifier and button state of input events (TX11Event::State).
enum : unsigned {
  X11StateShift = 1u << 0,
  X11StateControl = 1u << 1,
  X11StateAlt = 1u << 2,
  X11StateLeft = 1u << 3,
  X11StateMiddle = 1u << 4,
  X11StateRight = 1u << 5,
};
struct TX11Event {
  TX11EventKind Kind = TX11EventKind::Other;
  TX11Window Window = 0;
  int ExposeCount = 0;         // Exposed: exposures still to come
  int Width = 0, Height = 0;   // Configure: the new size
  unsigned long Data0 = 0;     // Message (a client message): its first data word
  int X = 0, Y = 0;            // input events: the pointer in client pixels
  unsigned State = 0;          // input events: X11State... bits held before the event
  int Button = 0;              // ButtonDown/Up: 1 left, 2 middle, 3 right, 4/5 wheel up/down
  unsigned VirtualKey = 0;     // KeyDown/Up: the key as a virtual key code (0 when unknown)
  std::string Text;            // KeyDown: the characters the key types (UTF-8)
};
// Takes the next pending event of the window, if any (does not wait).
bool X11NextWindowEvent(TX11Display ADisplay, TX11Window AWindow, TX11Event& AEvent);
// The number of pending events of the connection, and the next one.
int X11Pending(TX11Display ADisplay);
void X11NextEvent(TX11Display ADisplay, TX11Event& AEvent);
// Sends AEvent's input (button, motion or key, with its position, state,
// button or virtual key) to the window as the server would deliver it;
// false for other kinds or a key without a key code.
bool X11SendInputEvent(TX11Display ADisplay, TX11Window AWindow, const TX11Event& AEvent);

// What a window manager does with any program's windows, each through a
// connection of its own (the shared one's events stay untouched):
// Waits up to ATimeoutMs for a top-level window whose caption starts with
// ACaption to be mapped on DISPLAY (one mapped already counts); 0 when none
// came.
TX11Window X11WaitForTopLevelWindow(const std::string& ACaption, int ATimeoutMs);
// Asks the window to close through its close protocol (WM_DELETE_WINDOW),
// as the window manager's close button does; false when the window does
// not take part in the protocol or the display cannot be opened.
bool X11RequestClose(TX11Window AWindow);

// Puts AWidth x AHeight BGRA pixels (rows APitch bytes apart, top first) at
// the top left of the window. False when the screen does not take 32-bit
// pixels of 24-bit colour.
bool X11PutImage(TX11Display ADisplay, TX11Window AWindow, const void* ABits, int AWidth, int AHeight, int APitch);
// A local server takes the pixels through memory it shares with this
// process (kept per window while the size stays); elsewhere, or when
// AAllowed is false (for comparing the two), they go through the
// connection. X11UsesSharedMemoryImages tells which road the window's last
// put took.
void X11SetSharedMemoryImages(bool AAllowed);
bool X11UsesSharedMemoryImages(TX11Display ADisplay, TX11Window AWindow);
// Reads the pixels of the window's rectangle as BGRA (alpha 255) into
// ABits (AWidth * 4 bytes a row); false when the server refuses.
bool X11GetImage(TX11Display ADisplay, TX11Window AWindow, int AX, int AY, int AWidth, int AHeight, void* ABits);

}  // namespace Korvane::Native
