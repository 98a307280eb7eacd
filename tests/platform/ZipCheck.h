// Independent checks of zip archives for tests: the `unzip` command tests an
// archive, Python's zipfile lists it with every entry's bytes, and the `zip`
// command makes archives from files. The tools are test-only dependencies
// (scripts/deps.sh installs them).
#pragma once

#include <gtest/gtest.h>

#include "platform/TempFolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ZipCheck {

namespace fs = std::filesystem;

using TestFiles::TTempFolder;

inline std::string Quote(const std::string& AText) {
  std::string result = "'";
  for (char c : AText) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

// Runs a shell command; its standard output and exit code.
inline std::pair<int, std::string> Run(const std::string& ACommand) {
  std::string output;
  FILE* pipe = ::popen(ACommand.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline void WriteFile(const std::string& APath, const std::vector<uint8_t>& AData) {
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(AData.data()),
                                               static_cast<std::streamsize>(AData.size()));
}
inline void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary).write(AData.data(), static_cast<std::streamsize>(AData.size()));
}
inline std::vector<uint8_t> ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TEntry {
  std::string Name;
  std::string Data;
  bool operator==(const TEntry&) const = default;
};

inline std::string Unhex(const std::string& AHex) {
  std::string result;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) result += static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16));
  return result;
}

// The entries of the archive file as Python's zipfile reads them (names as
// UTF-8, data checked against the CRCs), after `unzip -t` passed it. Adds a
// test failure and returns nothing when either tool rejects the archive.
inline std::vector<TEntry> IndependentRead(const std::string& AArchivePath) {
  std::vector<TEntry> entries;
  const auto [testCode, testOutput] = Run("unzip -tqq " + Quote(AArchivePath) + " 2>&1");
  // unzip tells an archive without entries apart with a warning.
  const bool empty = testCode == 1 && testOutput.find("zipfile is empty") != std::string::npos;
  if (testCode != 0 && !empty) {
    ADD_FAILURE() << "unzip -t rejects the archive (" << testCode << "): " << testOutput;
    return entries;
  }
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "if bad is not None: sys.exit('bad entry ' + bad)\n"
      "for i in z.infolist():\n"
      "    print(i.filename.encode('utf-8').hex(), z.read(i).hex())\n";
  const std::string scriptPath = AArchivePath + ".py";
  WriteFile(scriptPath, script);
  const auto [code, output] = Run("python3 " + Quote(scriptPath) + " " + Quote(AArchivePath) + " 2>&1");
  std::remove(scriptPath.c_str());
  if (code != 0) {
    ADD_FAILURE() << "Python's zipfile rejects the archive: " << output;
    return entries;
  }
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t end = output.find('\n', pos);
    const std::string line = output.substr(pos, end - pos);
    pos = end == std::string::npos ? output.size() : end + 1;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    entries.push_back({Unhex(line.substr(0, space)), Unhex(line.substr(space + 1))});
  }
  return entries;
}

inline std::vector<TEntry> IndependentRead(const std::vector<uint8_t>& AArchive) {
  TTempFolder folder;
  const std::string path = folder / "check.zip";
  WriteFile(path, AArchive);
  return IndependentRead(path);
}

// For archives of large entries: whether `unzip -t` and Python's zipfile
// both inflate every entry to its CRC, without listing the bytes.
inline bool IndependentTest(const std::vector<uint8_t>& AArchive) {
  TTempFolder folder;
  const std::string path = folder / "check.zip";
  WriteFile(path, AArchive);
  const auto [testCode, testOutput] = Run("unzip -tqq " + Quote(path) + " 2>&1");
  if (testCode != 0) {
    ADD_FAILURE() << "unzip -t rejects the archive (" << testCode << "): " << testOutput;
    return false;
  }
  const auto [code, output] = Run("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                                  Quote(path) + " 2>&1");
  if (code != 0) ADD_FAILURE() << "Python's zipfile rejects the archive: " << output;
  return code == 0;
}

}  // namespace ZipCheck
