// A guard for tests that involve threads: aborts the test program when the
// test is still running after a minute, so a deadlock fails instead of
// hanging the build.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class TWatchdog {
 public:
  TWatchdog()
      : FThread([this] {
          std::unique_lock lock(FLock);
          if (!FDismissed.wait_for(lock, std::chrono::seconds(60), [this] { return FDone; })) {
            std::fprintf(stderr, "The test is blocked (deadlock?)\n");
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard guard(FLock);
      FDone = true;
    }
    FDismissed.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::mutex FLock;
  std::condition_variable FDismissed;
  bool FDone = false;
  std::thread FThread;  // last: starts once the fields above exist
};
