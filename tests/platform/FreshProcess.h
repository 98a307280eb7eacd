// Scenarios that change a process for good (the application terminated, the
// shared GL context destroyed) run in a new process of the test program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace Korvane::Platform::Testing {

// The line of AOutput where a sanitizer's report begins (address, leak,
// thread or undefined behaviour), or "" when there is none.
inline std::string SanitizerReport(const std::string& AOutput) {
  size_t first = std::string::npos;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                             "ERROR: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer", "runtime error:"})
    first = std::min(first, AOutput.find(marker));
  if (first == std::string::npos) return "";
  const size_t begin = AOutput.rfind('\n', first);
  const size_t start = begin == std::string::npos ? 0 : begin + 1;
  return AOutput.substr(start, AOutput.find('\n', first) - start);
}

// Matches a child's output that holds no sanitizer report.
class TNoSanitizerReport : public testing::MatcherInterface<const std::string&> {
 public:
  bool MatchAndExplain(const std::string& AOutput, testing::MatchResultListener* AListener) const override {
    const std::string report = SanitizerReport(AOutput);
    if (!report.empty()) *AListener << "the child's sanitizer reported: " << report;
    return report.empty();
  }
  void DescribeTo(std::ostream* AOut) const override { *AOut << "holds no sanitizer report"; }
};

// Runs AScenario in a new process of this program; it returns "" when all
// went well, else what failed. The child then ends as a program ends (exit),
// so that the sanitizers' checks at exit run too: leaks, and threads left
// unjoined. The scenario fails when the child's sanitizer reported anything,
// whatever way the child ended (a report need not end the child, and a death
// callback may give it another exit code): its output is searched for the
// report.
inline void RunInFreshProcess(const std::function<std::string()>& AScenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = AScenario();
        if (!failure.empty()) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        std::fflush(stderr);
        std::exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), testing::MakeMatcher(new TNoSanitizerReport));
}

}  // namespace Korvane::Platform::Testing

// Inside a scenario: returns the failed condition with its line.
#define SCENARIO_CHECK(Condition) \
  if (!(Condition)) return std::string(#Condition " (line ") + std::to_string(__LINE__) + ")"
