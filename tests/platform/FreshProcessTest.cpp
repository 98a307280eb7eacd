#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/FreshProcess.h"

#if defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define KORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_TEST_TSAN 1
#elif __has_feature(address_sanitizer)
#define KORVANE_TEST_ASAN 1
#endif
#endif

#if defined(KORVANE_TEST_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(KORVANE_TEST_TSAN)
#include <pthread.h>
#endif

namespace {

// A child that ends well by its own account but whose sanitizer reports.
struct TReportingChild {
  const char* Name;
  const char* Report;  // what the sanitizer's report says
  std::string (*Child)();
};

#if defined(KORVANE_TEST_TSAN)
// Two threads write one variable; a relaxed flag puts the writes one after
// the other in time but orders nothing for the sanitizer. Its report does
// not end the child, which then ends well.
int GShared = 0;
std::string RacingChild() {
  std::atomic<bool> written{false};
  std::thread writer([&written] {
    GShared = 1;
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  GShared = 2;
  writer.join();
  return "";
}

// Leaves a thread that ended without being joined; reported at exit.
std::string ThreadLeakingChild() {
  static std::atomic<bool> ended{false};
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr,
          [](void*) -> void* {
            ended.store(true);
            return nullptr;
          },
          nullptr) != 0)
    return "no thread";
  while (!ended.load()) std::this_thread::yield();
  return "";
}

const TReportingChild KChildren[] = {
    {"data race", "WARNING: ThreadSanitizer: data race", RacingChild},
    {"thread leak", "WARNING: ThreadSanitizer: thread leak", ThreadLeakingChild},
};
#elif defined(KORVANE_TEST_ASAN)
// Reads freed memory; the sanitizer's death, after its report, ends the
// child with code 0 (a child whose own way out hides the report).
std::string UseAfterFreeChild() {
  __sanitizer_set_death_callback([] { std::_Exit(0); });
  int* freed = new int(1);
  delete freed;
  const volatile int* read = freed;
  static_cast<void>(*read);
  return "";
}

// Drops 4,000 bytes; reported at exit.
char* volatile GDropped = nullptr;
std::string LeakingChild() {
  GDropped = new char[4000];
  GDropped = nullptr;
  return "";
}

const TReportingChild KChildren[] = {
    {"use after free", "ERROR: AddressSanitizer: heap-use-after-free", UseAfterFreeChild},
    {"leak", "ERROR: LeakSanitizer: detected memory leaks", LeakingChild},
};
#endif

}  // namespace

TEST(FreshProcessTest, AScenarioFailsOnItsChildsSanitizerReport) {
#if defined(KORVANE_TEST_TSAN) || defined(KORVANE_TEST_ASAN)
  for (const TReportingChild& child : KChildren) {
    SCOPED_TRACE(child.Name);
    EXPECT_NONFATAL_FAILURE(Korvane::Platform::Testing::RunInFreshProcess(child.Child), child.Report);
  }
#else
  GTEST_SKIP() << "built without a sanitizer";
#endif
}
