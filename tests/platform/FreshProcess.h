// Scenarios that change a process for good (the application terminated, the
// shared GL context destroyed) run in a new process of the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace Korvane::Platform::Testing {

// Runs AScenario in a new process of this program; it returns "" when all
// went well, else what failed.
inline void RunInFreshProcess(const std::function<std::string()>& AScenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = AScenario();
        if (!failure.empty()) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        std::fflush(stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace Korvane::Platform::Testing

// Inside a scenario: returns the failed condition with its line.
#define SCENARIO_CHECK(Condition) \
  if (!(Condition)) return std::string(#Condition " (line ") + std::to_string(__LINE__) + ")"
