// A locale of numbers made for a test with localedef (only its LC_NUMERIC
// category, in a folder of its own that LOCPATH names). Without localedef
// or its character maps (Debian's "locales" package) nothing is made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace Korvane::Platform::Testing {

// Sets (or, with nullptr, removes) an environment variable and puts it back
// as it was when destroyed.
class TScopedVariable {
 public:
  TScopedVariable(const char* AName, const char* AValue) : FName(AName) {
    if (const char* v = std::getenv(AName)) FSaved = v, FWasSet = true;
    if (AValue) ::setenv(AName, AValue, 1);
    else ::unsetenv(AName);
  }
  ~TScopedVariable() {
    if (FWasSet) ::setenv(FName.c_str(), FSaved.c_str(), 1);
    else ::unsetenv(FName.c_str());
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  std::string FName, FSaved;
  bool FWasSet = false;
};

class TTestNumberLocale {
 public:
  // A locale named AName writing ADecimal and AThousands.
  TTestNumberLocale(const std::string& AName, const std::string& ADecimal, const std::string& AThousands)
      : FFolder(std::filesystem::temp_directory_path() / ("korvane-locale-" + std::to_string(::getpid()) + "-" + AName)) {
    std::filesystem::create_directories(FFolder);
    const std::filesystem::path source = FFolder / "source";
    std::ofstream(source) << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \"" << ADecimal
                          << "\"\nthousands_sep \"" << AThousands << "\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    // localedef warns about the categories left out and says so in its
    // status; what counts is the category written.
    const std::string command = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                                (FFolder / AName).string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    FReady = std::filesystem::exists(FFolder / AName / "LC_NUMERIC");
  }
  ~TTestNumberLocale() {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TTestNumberLocale(const TTestNumberLocale&) = delete;
  TTestNumberLocale& operator=(const TTestNumberLocale&) = delete;

  bool Ready() const { return FReady; }
  // The folder to name in LOCPATH.
  std::string Folder() const { return FFolder.string(); }

 private:
  std::filesystem::path FFolder;
  bool FReady = false;
};

}  // namespace Korvane::Platform::Testing
