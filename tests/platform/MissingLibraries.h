// Libraries made missing for new processes of the test program (those of
// RunInFreshProcess): each named library is found first as a file that is
// another library (zlib), without the functions its table looks for, so
// that the table is not loaded, as on a system without the library. In
// force while the object lives: the search path it sets is read by a
// process when it starts.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/TempFolder.h"

namespace Korvane::Platform::Testing {

class TMissingLibraries {
 public:
  explicit TMissingLibraries(std::initializer_list<const char*> ANames) : FFolder("korvane-missing") {
    if (const char* old = getenv("LD_LIBRARY_PATH")) FOld = old;
    Dl_info info{};
    void* zlib = dlsym(RTLD_DEFAULT, "zlibVersion");
    if (!zlib || !dladdr(zlib, &info) || !info.dli_fname) return;
    for (const char* name : ANames) std::filesystem::copy_file(info.dli_fname, FFolder.Path() / name);
    const std::string path = FFolder.Path().string() + (FOld ? ":" + *FOld : std::string());
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  }
  ~TMissingLibraries() {
    if (FOld)
      setenv("LD_LIBRARY_PATH", FOld->c_str(), 1);
    else
      unsetenv("LD_LIBRARY_PATH");
  }
  TMissingLibraries(const TMissingLibraries&) = delete;
  TMissingLibraries& operator=(const TMissingLibraries&) = delete;

 private:
  TestFiles::TTempFolder FFolder;
  std::optional<std::string> FOld;
};

}  // namespace Korvane::Platform::Testing
