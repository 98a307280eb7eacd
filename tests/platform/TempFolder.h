// A folder of its own under the temporary folder for a test's files, removed
// with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace TestFiles {

class TTempFolder {
 public:
  explicit TTempFolder(const std::string& APrefix = "korvane-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string operator/(const std::string& AName) const { return (FPath / AName).string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace TestFiles
