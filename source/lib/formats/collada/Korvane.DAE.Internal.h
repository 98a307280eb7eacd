// Small text helpers shared by the parts of the COLLADA reader.
#pragma once

#include <array>
#include <cstdint>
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

// A x B, or INT64_MAX when that does not fit: counts multiplied by strides
// are compared with what the text holds, never wrapped.
inline int64_t TimesCapped(int64_t A, int64_t B) {
  int64_t product;
  return __builtin_mul_overflow(A, B, &product) ? INT64_MAX : product;
}

}  // namespace Korvane::DAEDetail
