// The table of a thread's OnTerminate, run on every class of thread: on
// each road that ends the thread (it runs to its end, it is asked to stop,
// its owner goes), a handler (a member function and a lambda), run on the
// main thread while the thread waits, frees the thread, frees the owner
// that holds it, or raises. Freed, the thread and what owned it are gone
// once, nothing touches them afterwards (the sanitizer watches); raised
// through, the error is reported to the application (OnTerminate runs in
// no caller's call) and the thread ends as it would have. A program lists
// the classes it runs with TTabledClasses("TThread", ...) and calls Run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlers.h"
#include "platform/objects/Application.h"
#include "platform/objects/Threads.h"

namespace ThreadTable {

using namespace Korvane::Platform;

// A thread of the class as its owner holds it.
struct TScene {
  TThread* Thread = nullptr;
  // Frees the owner that holds the thread (and frees it); none for a
  // thread of nobody.
  std::function<void()> FreeOwner;
  // Frees what is left once the case ran (the owner, or the thread when it
  // lives and has nobody); told whether the thread lives.
  std::function<void(bool AThreadLives)> Done;
  // The thread frees itself once it ended.
  bool FreesItself = false;
};

// A road to the end of the thread: Run starts and ends it so that
// OnTerminate is told (the table serves the main thread's queue after it).
struct TRoad {
  std::string Name;
  std::function<void(TScene&)> Run;
};

struct TSubject {
  std::string ClassName;
  std::function<TScene()> Make;
  std::vector<TRoad> Roads;
};

enum class TAnswer { FreeThread, FreeOwner, Raise };

// Serves the main thread's queue until ADone holds (at most two seconds).
inline bool ServeUntil(const std::function<bool()>& ADone) {
  for (int i = 0; i < 2000 && !ADone(); ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ADone();
}

inline void Run(const TSubject& ASubject) {
  for (const TRoad& road : ASubject.Roads)
    for (TAnswer answer : {TAnswer::FreeThread, TAnswer::FreeOwner, TAnswer::Raise})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        static const char* const answers[] = {", frees the thread, ", ", frees the owner, ", ", raises, "};
        SCOPED_TRACE(ASubject.ClassName + ", " + road.Name + answers[static_cast<int>(answer)] +
                     HandlerKindName(kind));
        TScene scene = ASubject.Make();
        if (answer == TAnswer::FreeOwner && !scene.FreeOwner) {
          scene.Done(true);
          continue;
        }
        ASSERT_NE(nullptr, scene.Thread);
        ASSERT_EQ(ASubject.ClassName, scene.Thread->ClassName());
        const TLifeWatch thread = scene.Thread->Life();
        THandlerHost<TNotifyEvent> host;
        scene.Thread->SetOnTerminate(host.Event(kind));
        // Counts the errors reported.
        THandlerHost<TExceptionEvent> failure;
        Application->SetOnException(failure.Event(kind));
        switch (answer) {
          case TAnswer::FreeThread: host.Arm([&] { scene.Thread->Free(); }); break;
          case TAnswer::FreeOwner: host.Arm([&] { scene.FreeOwner(); }); break;
          case TAnswer::Raise: host.Arm(RaiseHandler()); break;
        }
        road.Run(scene);
        EXPECT_TRUE(ServeUntil([&] { return host.Ran(); }));
        Application->SetOnException(nullptr);
        EXPECT_EQ(answer == TAnswer::Raise ? 1 : 0, failure.Calls());
        if (answer == TAnswer::Raise) {
          // Left to itself, a thread that frees itself goes.
          if (scene.FreesItself) {
            EXPECT_TRUE(ServeUntil([&] { return !thread.Alive(); }));
          }
        } else {
          EXPECT_FALSE(thread.Alive());
        }
        scene.Done(thread.Alive());
        EXPECT_FALSE(thread.Alive());
      }
}

}  // namespace ThreadTable
