// Diagnostics: the debug log and the message box.
//
// Log lines and messages go to replaceable hooks. A line is either a debug
// line (Log::d: driver strings, registrations, file headers, what a reader
// noticed on the way) or a line for the user (Log::w: failures and warnings
// about the user's data). An installed sink receives both. Without one,
// lines for the user are written to stderr, and debug lines only when the
// environment variable KORVANE_DEBUG_LOG is set to something other than ""
// or "0". A message becomes the line for the user "[Message] <text>" (there
// are no modal dialogs here). Tests capture both with TLogCapture and
// TMessageBoxCapture.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Format.h"

namespace Korvane::Platform {

// Receives one line (without a line break) or one message.
using TLogSink = std::function<void(const std::string&)>;

class Log {
 public:
  // Logs AText as one debug line, as it is.
  static void d(std::string_view AText);
  // Logs Format(AFormat, AArgs) as one debug line.
  static void d(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
  // Logs AText as one line for the user, as it is.
  static void w(std::string_view AText);
  // Logs Format(AFormat, AArgs) as one line for the user.
  static void w(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
};

// The environment variable that sends debug lines to stderr.
inline constexpr const char* DebugLogVariable = "KORVANE_DEBUG_LOG";

// Installs ASink for log lines and returns the sink it replaces; an empty
// sink reinstalls the default one (stderr, debug lines only when asked). Lines are delivered one at a
// time from any thread; a sink may itself log, but must not show messages
// (the default message hook logs, so that could deadlock).
TLogSink SetLogSink(TLogSink ASink);

// Shows a message to the user: hands it to the message hook.
void ShowMessage(std::string_view AText);
void ShowMessageFmt(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
// Installs AHook for messages and returns the hook it replaces; an empty hook
// reinstalls the default one (the log line "[Message] <text>").
TLogSink SetMessageHook(TLogSink AHook);

// Collects the log lines written during its lifetime instead of passing them
// on, and reinstalls the previous sink when destroyed. Thread-safe.
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  TLogSink FPrevious;
};

// Collects the messages shown during its lifetime instead of passing them
// on, and reinstalls the previous hook when destroyed. Thread-safe.
class TMessageBoxCapture {
 public:
  TMessageBoxCapture();
  ~TMessageBoxCapture();
  TMessageBoxCapture(const TMessageBoxCapture&) = delete;
  TMessageBoxCapture& operator=(const TMessageBoxCapture&) = delete;

  std::vector<std::string> Messages() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FMessages;
  TLogSink FPrevious;
};

}  // namespace Korvane::Platform
