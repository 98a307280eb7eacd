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

namespace {

#if defined(KORVANE_TEST_TSAN)
// Two threads write one variable; a relaxed flag puts the writes one after
// the other in time but orders nothing for the sanitizer. Its report does
// not end the child, which then ends well.
const char* const KReport = "WARNING: ThreadSanitizer: data race";
int GShared = 0;
std::string ReportingChild() {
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
#elif defined(KORVANE_TEST_ASAN)
// Reads freed memory; the sanitizer's death, after its report, ends the
// child with code 0 (a child whose own way out hides the report).
const char* const KReport = "ERROR: AddressSanitizer: heap-use-after-free";
std::string ReportingChild() {
  __sanitizer_set_death_callback([] { std::_Exit(0); });
  int* freed = new int(1);
  delete freed;
  const volatile int* read = freed;
  static_cast<void>(*read);
  return "";
}
#endif

}  // namespace

TEST(FreshProcessTest, AScenarioFailsOnItsChildsSanitizerReport) {
#if defined(KORVANE_TEST_TSAN) || defined(KORVANE_TEST_ASAN)
  EXPECT_NONFATAL_FAILURE(Korvane::Platform::Testing::RunInFreshProcess(ReportingChild), KReport);
#else
  GTEST_SKIP() << "built without a sanitizer";
#endif
}
