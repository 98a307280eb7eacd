#include "platform/rtl/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Korvane::Platform {

namespace {

void WriteToStderr(const std::string& ALine) {
  std::string line = ALine + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LogMessage(const std::string& AText) { Log::w("[Message] " + AText); }

// Read at each debug line the default sink receives, so that a program may
// set it while it runs.
bool DebugLogWanted() {
  const char* value = std::getenv(DebugLogVariable);
  return value && *value && std::strcmp(value, "0") != 0;
}

// A replaceable hook. Deliveries are serialized (lines never interleave);
// the lock is recursive so that a hook may log, and each delivery calls a
// copy of the hook so that a hook may replace itself. The default hook
// receives debug lines only when they are asked for.
class THook {
 public:
  using TFunction = void (*)(const std::string&);
  explicit THook(TFunction ADefault) : FDefault(ADefault), FHook(ADefault) {}

  TLogSink Set(TLogSink AHook) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TLogSink previous = std::move(FHook);
    // The default comes back empty or as the sink an earlier Set returned.
    const TFunction* function = AHook ? AHook.target<TFunction>() : nullptr;
    FIsDefault = !AHook || (function && *function == FDefault);
    FHook = AHook ? std::move(AHook) : TLogSink(FDefault);
    return previous;
  }

  void Deliver(const std::string& AText, bool ADebug = false) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (ADebug && FIsDefault && !DebugLogWanted()) return;
    TLogSink hook = FHook;
    hook(AText);
  }

 private:
  std::recursive_mutex FLock;
  TFunction FDefault;
  TLogSink FHook;
  bool FIsDefault = true;
};

THook& LogHook() {
  static THook hook(WriteToStderr);
  return hook;
}

THook& MessageHook() {
  static THook hook(LogMessage);
  return hook;
}

}  // namespace

void Log::d(std::string_view AText) { LogHook().Deliver(std::string(AText), true); }

void Log::d(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
  LogHook().Deliver(Format(AFormat, AArgs), true);
}

void Log::w(std::string_view AText) { LogHook().Deliver(std::string(AText)); }

void Log::w(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) { LogHook().Deliver(Format(AFormat, AArgs)); }

TLogSink SetLogSink(TLogSink ASink) { return LogHook().Set(std::move(ASink)); }

void ShowMessage(std::string_view AText) { MessageHook().Deliver(std::string(AText)); }

void ShowMessageFmt(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
  MessageHook().Deliver(Format(AFormat, AArgs));
}

TLogSink SetMessageHook(TLogSink AHook) { return MessageHook().Set(std::move(AHook)); }

TLogCapture::TLogCapture() {
  FPrevious = SetLogSink([this](const std::string& ALine) {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.push_back(ALine);
  });
}

TLogCapture::~TLogCapture() { SetLogSink(std::move(FPrevious)); }

std::vector<std::string> TLogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLines;
}

void TLogCapture::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FLines.clear();
}

TMessageBoxCapture::TMessageBoxCapture() {
  FPrevious = SetMessageHook([this](const std::string& AText) {
    std::lock_guard<std::mutex> guard(FLock);
    FMessages.push_back(AText);
  });
}

TMessageBoxCapture::~TMessageBoxCapture() { SetMessageHook(std::move(FPrevious)); }

std::vector<std::string> TMessageBoxCapture::Messages() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMessages;
}

void TMessageBoxCapture::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FMessages.clear();
}

}  // namespace Korvane::Platform
