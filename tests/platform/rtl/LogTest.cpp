#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

using Lines = std::vector<std::string>;

TEST(LogTest, CapturesFormattedLines) {
  TLogCapture capture;
  Log::d("plain 100% text");  // no formatting without arguments
  Log::d("%s has %d vertices (%.1f%%)", {"mesh", 42, 12.5});
  Log::d("%1:s-%0:s", {"a", "b"});
  EXPECT_EQ((Lines{"plain 100% text", "mesh has 42 vertices (12.5%)", "b-a"}), capture.Lines());
  capture.Clear();
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_THROW(Log::d("%d", {"not a number"}), EConvertError);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(LogTest, CapturesNestAndRestore) {
  TLogCapture outer;
  Log::d("one");
  {
    TLogCapture inner;
    Log::d("two");
    EXPECT_EQ(Lines{"two"}, inner.Lines());
  }
  Log::d("three");
  EXPECT_EQ((Lines{"one", "three"}), outer.Lines());
}

TEST(LogTest, SinksAreReplaceable) {
  Lines seen;
  TLogSink previous = SetLogSink([&seen](const std::string& ALine) { seen.push_back(ALine); });
  Log::d("to the sink");
  // A sink may log itself (the line goes to whatever sink is then installed).
  SetLogSink([&seen](const std::string& ALine) {
    seen.push_back(ALine);
    if (ALine == "outer") Log::d("inner");
  });
  Log::d("outer");
  SetLogSink(previous);
  EXPECT_EQ((Lines{"to the sink", "outer", "inner"}), seen);

  // The default sink writes the line with a line break to stderr.
  SetLogSink(nullptr);
  ::testing::internal::CaptureStderr();
  Log::w("to stderr %d", {7});
  EXPECT_EQ("to stderr 7\n", ::testing::internal::GetCapturedStderr());
}

// Restores the debug log variable as it was.
class TDebugLogVariable {
 public:
  TDebugLogVariable() {
    if (const char* v = std::getenv(DebugLogVariable)) FSaved = v, FWasSet = true;
  }
  ~TDebugLogVariable() {
    if (FWasSet) ::setenv(DebugLogVariable, FSaved.c_str(), 1);
    else ::unsetenv(DebugLogVariable);
  }
  void Set(const char* AValue) {
    if (AValue) ::setenv(DebugLogVariable, AValue, 1);
    else ::unsetenv(DebugLogVariable);
  }

 private:
  std::string FSaved;
  bool FWasSet = false;
};

TEST(LogTest, TheDefaultSinkWritesDebugLinesOnlyWhenAsked) {
  TDebugLogVariable variable;
  // An installed sink receives both kinds whatever the variable says; the
  // default comes back with its filter when the capture ends.
  struct TCase {
    const char* Value;
    bool Debug;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const TCase& c : cases) {
    variable.Set(c.Value);
    {
      TLogCapture capture;
      Log::d("debug %d", {1});
      Log::w("for the user");
      EXPECT_EQ((Lines{"debug 1", "for the user"}), capture.Lines());
    }
    ::testing::internal::CaptureStderr();
    Log::d("debug %d", {2});
    Log::w("for the user %d", {3});
    ShowMessage("shown");
    const std::string written = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        std::string(c.Debug ? "debug 2\n" : "") + "for the user 3\n[Message] shown\n";
    EXPECT_EQ(expected, written) << (c.Value ? c.Value : "(unset)");
  }
  // A sink handed back by SetLogSink counts as the default again.
  variable.Set(nullptr);
  TLogSink previous = SetLogSink([](const std::string&) {});
  SetLogSink(previous);
  ::testing::internal::CaptureStderr();
  Log::d("debug");
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
  TLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) Log::d("thread %d line %d", {t, i});
    });
  for (auto& t : threads) t.join();
  const Lines lines = capture.Lines();
  ASSERT_EQ(1000u, lines.size());
  int next[4] = {0, 0, 0, 0};
  for (const auto& line : lines) {
    int t = line[7] - '0';
    ASSERT_TRUE(t >= 0 && t < 4) << line;
    EXPECT_EQ(Format("thread %d line %d", {t, next[t]++}), line);  // in order per thread
  }
}

TEST(LogTest, MessagesGoToTheHook) {
  {
    TMessageBoxCapture messages;
    TLogCapture log;
    ShowMessage("Saved.");
    ShowMessageFmt("%d files not found", {3});
    EXPECT_EQ((Lines{"Saved.", "3 files not found"}), messages.Messages());
    EXPECT_TRUE(log.Lines().empty());
  }
  // Without a capture, a message becomes a log line.
  TLogCapture log;
  ShowMessage("Hello");
  ShowMessageFmt("%s!", {"Bye"});
  EXPECT_EQ((Lines{"[Message] Hello", "[Message] Bye!"}), log.Lines());
}

}  // namespace
