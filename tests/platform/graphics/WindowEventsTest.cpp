// Each event of a native window whose handler (a member function or a
// lambda) frees the window: the delivery stops at once and nothing touches
// the window again (the sanitizer watches). Needs an X server (Xvfb when
// none is reachable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/XServer.h"
#include "platform/graphics/Window.h"
#include "platform/native/X11.h"
#include "platform/objects/Application.h"

using namespace Korvane::Platform;

namespace {

const TTabledEvents kWindowEvents{"TWindowHandle.OnCloseQuery", "TWindowHandle.OnClose",    "TWindowHandle.OnPaint",
                                  "TWindowHandle.OnResize",     "TWindowHandle.OnMouseDown", "TWindowHandle.OnMouseUp",
                                  "TWindowHandle.OnMouseMove",  "TWindowHandle.OnMouseWheel", "TWindowHandle.OnKeyDown",
                                  "TWindowHandle.OnKeyUp"};

// One event to test, with E as the type of its handler. Hook stores the handler in the window's
// member for that event, so a single runner can serve events of different names and signatures.
template <class E>
struct TWindowCase {
  const char* Name;
  std::function<void(TWindowHandle*, const E&)> Hook;
  // Makes the event come (twice or more: the delivery would go on).
  std::function<void(TWindowHandle*)> Cause;
};

// Delivers AWindow's events (through the window itself, or the application
// loop) until the handler ran or two seconds pass.
template <class E>
void RunWindowCases(const std::vector<TWindowCase<E>>& ACases) {
  for (const auto& c : ACases)
    for (bool loop : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        // A failure names the case, the way of delivery and the kind of handler, since the same
        // lines run for each combination.
        SCOPED_TRACE(std::string(c.Name) + (loop ? ", application loop, " : ", window, ") + HandlerKindName(kind));
        // Each combination needs a window of its own, because a handler that runs frees it.
        TWindowHandle* window = TWindowHandle::Create("events", 64, 48);
        window->Show();
        // The host has to outlive the window, whose handler leads back to it; it lives until the
        // end of this round, after the window is gone.
        THandlerHost<E> host;
        c.Hook(window, host.Event(kind));
        // The capture is by reference and the pointer is cleared, so the loop below can see that
        // the handler has freed the window.
        host.Arm([&] { FreeAndNil(window); });
        // Causes go on using the window after their first send, so nothing may be delivered before
        // the loop below runs.
        c.Cause(window);
        // 400 rounds of 5000 microseconds make the two seconds.
        for (int i = 0; i < 400 && window; ++i) {
          if (loop) Application->ProcessMessages();
          else window->ProcessEvents();
          // The delivery just made may have freed the window; then there is nothing left to wait
          // for.
          if (window) usleep(5000);
        }
        EXPECT_TRUE(host.Ran());
        // Reached with a window when the handler never ran: the expectation above has failed, and
        // the window is freed before the next round.
        if (window) window->Free();
      }
}

TEST(WindowEventsTest, AHandlerThatFreesTheWindowEndsTheDelivery) {
  // The server is a local declared first, so it stays up until the cases have run and their
  // windows are gone.
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  // The handler type is spelled out because it cannot be deduced from a braced list of lambdas.
  RunWindowCases<TWindowNotifyEvent>(
      {{"paint", [](TWindowHandle* W, const TWindowNotifyEvent& E) { W->OnPaint = E; },
        [](TWindowHandle* W) {
          W->Invalidate();
          // This move is queued behind the paint, so events are still waiting when the handler
          // frees the window.
          W->SendMouseMove({}, 1, 1);
        }}});
  RunWindowCases<TWindowResizeEvent>({{"resize", [](TWindowHandle* W, const TWindowResizeEvent& E) { W->OnResize = E; },
                                       [](TWindowHandle* W) {
                                         // The size must differ from the 64 x 48 the window was
                                         // made with, or there would be no resize to report.
                                         W->SetClientSize(80, 60);
                                         W->SendMouseMove({}, 1, 1);
                                       }}});
  RunWindowCases<TWindowMouseEvent>(
      {{"mouse down", [](TWindowHandle* W, const TWindowMouseEvent& E) { W->OnMouseDown = E; },
        [](TWindowHandle* W) {
          W->SendMouse(true, TMouseButton::mbLeft, {}, 5, 5);
          // No handler is set for the release; it is there to be pending when the press frees the
          // window.
          W->SendMouse(false, TMouseButton::mbLeft, {}, 5, 5);
        }},
       {"mouse up", [](TWindowHandle* W, const TWindowMouseEvent& E) { W->OnMouseUp = E; },
        [](TWindowHandle* W) {
          // The release is sent without a press before it, so OnMouseUp is the first button event
          // to come.
          W->SendMouse(false, TMouseButton::mbLeft, {}, 5, 5);
          W->SendMouseMove({}, 1, 1);
        }}});
  RunWindowCases<TWindowMouseMoveEvent>(
      {{"mouse move", [](TWindowHandle* W, const TWindowMouseMoveEvent& E) { W->OnMouseMove = E; },
        [](TWindowHandle* W) {
          W->SendMouseMove({}, 1, 1);
          W->SendMouseMove({}, 2, 2);
        }}});
  RunWindowCases<TWindowMouseWheelEvent>(
      {{"wheel", [](TWindowHandle* W, const TWindowMouseWheelEvent& E) { W->OnMouseWheel = E; },
        [](TWindowHandle* W) { W->SendWheel(2, {}, 5, 5); }}});
  RunWindowCases<TWindowKeyEvent>({{"key down", [](TWindowHandle* W, const TWindowKeyEvent& E) { W->OnKeyDown = E; },
                                    [](TWindowHandle* W) {
                                      W->SendKey(true, 'A', {});
                                      W->SendKey(false, 'A', {});
                                    }},
                                   {"key up", [](TWindowHandle* W, const TWindowKeyEvent& E) { W->OnKeyUp = E; },
                                    [](TWindowHandle* W) {
                                      // As with the mouse button, the release comes without a
                                      // press.
                                      W->SendKey(false, 'A', {});
                                      W->SendMouseMove({}, 1, 1);
                                    }}});
}

// The close button asks OnCloseQuery, then closes (OnClose): a handler of
// either that frees the window ends it.
TEST(WindowEventsTest, AWindowFreedWhenItsCloseButtonIsPressedIsNotTouchedAgain) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  const auto pressClose = [](TWindowHandle* W) {
    // A failed ASSERT leaves just this lambda; the runner then waits in vain and also reports that
    // the handler did not run.
    ASSERT_TRUE(Korvane::Native::X11RequestClose(W->NativeWindow()));
    W->SendMouseMove({}, 1, 1);
  };
  RunWindowCases<TWindowCloseQueryEvent>(
      {{"close query", [](TWindowHandle* W, const TWindowCloseQueryEvent& E) { W->OnCloseQuery = E; }, pressClose}});
  // OnCloseQuery has no handler here, so the close must go ahead unasked and reach OnClose.
  RunWindowCases<TWindowNotifyEvent>(
      {{"close", [](TWindowHandle* W, const TWindowNotifyEvent& E) { W->OnClose = E; }, pressClose}});
}

// Calls Close directly instead of delivering an event, so the window is freed while its own Close
// is still on the call stack and has to return without using the object.
TEST(WindowEventsTest, AWindowFreedByItsCloseHandlerIsNotClosedAgain) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    TWindowHandle* window = TWindowHandle::Create("events", 64, 48);
    THandlerHost<TWindowNotifyEvent> host;
    window->OnClose = host.Event(kind);
    // A plain Free is enough: after Close the pointer is not read again, just the host.
    host.Arm([&] { window->Free(); });
    window->Close();
    EXPECT_TRUE(host.Ran());
  }
}

}  // namespace
