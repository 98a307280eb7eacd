// Small text helpers shared by the parts of the COLLADA reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Korvane::DAEDetail {

// AText without one leading "#".
inline std::string WithoutHash(std::string_view AText) {
  if (!AText.empty() && AText.front() == '#') AText.remove_prefix(1);
  return std::string(AText);
}

// Trimmed, with carriage returns, line feeds and tabs made spaces.
std::string NormalizeText(std::string_view AText);

// Split at every single space; empty names between two spaces are kept.
std::vector<std::string> SplitAtSpaces(const std::string& AText);

}  // namespace Korvane::DAEDetail
