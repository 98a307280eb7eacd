#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform/native/Os.h"

using namespace Korvane;

namespace {

struct TSeen {
  uint64_t Thread = 0;
  size_t StackSize = 0;
};

void RecordThread(void* ASeen) {
  auto* seen = static_cast<TSeen*>(ASeen);
  seen->Thread = Native::CurrentThreadId();
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  pthread_attr_getstacksize(&attr, &seen->StackSize);
  pthread_attr_destroy(&attr);
}

}  // namespace

// The procedure runs on a thread of its own, whose stack has the size asked
// for, and the call returns once it is done.
TEST(NativeThreadTest, RunsOnAThreadWithTheStackAskedFor) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer enlarges every thread's stack";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the thread sanitizer enlarges every thread's stack";
#endif
#endif
  for (size_t size : {size_t{256} << 10, size_t{1} << 20}) {
    TSeen seen;
    int error = -1;
    ASSERT_TRUE(Native::RunOnThreadWithStack(size, &RecordThread, &seen, error)) << error;
    EXPECT_EQ(0, error);
    EXPECT_NE(0u, seen.Thread);
    EXPECT_NE(Native::CurrentThreadId(), seen.Thread);
    EXPECT_EQ(size, seen.StackSize);
  }
}

// An exception the procedure raises on its thread reaches the caller, as it
// is, once the thread has ended; the process goes on.
TEST(NativeThreadTest, AnExceptionOfTheProcedureReachesTheCaller) {
  TSeen seen;
  int error = -1;
  const auto raise = [](void* ASeen) {
    RecordThread(ASeen);
    throw std::runtime_error("raised on the thread");
  };
  try {
    Native::RunOnThreadWithStack(size_t{256} << 10, raise, &seen, error);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("raised on the thread", e.what());
  }
  EXPECT_NE(0u, seen.Thread);
  EXPECT_NE(Native::CurrentThreadId(), seen.Thread);
}
