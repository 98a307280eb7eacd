// Globally unique identifiers: the TGUID record, its text form and random
// (version 4) generation.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Korvane::Platform {

// A 128-bit identifier in the layout D1-D2-D3-D4[0..1]-D4[2..7]. Compares
// field by field (D1 first, D4 bytes last), so it orders deterministically
// and can key ordered and hashed containers.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  // A random version 4 GUID (RFC 4122 variant) from the kernel's random
  // source. Safe to call from any thread.
  static TGUID NewGuid();
  // The all-zero GUID.
  static TGUID Empty() { return TGUID(); }
  // Parses the text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (exactly 38
  // characters, braces required, hex digits in either case). Anything else
  // raises EConvertError "'<text>' is not a valid GUID value".
  static TGUID Create(std::string_view AText);

  bool IsEmpty() const;
  // The text form with upper-case hex digits and braces.
  std::string ToString() const;

  friend bool operator==(const TGUID&, const TGUID&) = default;
  friend auto operator<=>(const TGUID&, const TGUID&) = default;
};

std::string GUIDToString(const TGUID& AGuid);
// Same rules as TGUID::Create.
TGUID StringToGUID(std::string_view AText);
// Same rules as TGUID::Create; returns false (AGuid unchanged) instead of raising.
bool TryStringToGUID(std::string_view AText, TGUID& AGuid);

}  // namespace Korvane::Platform

template <>
struct std::hash<Korvane::Platform::TGUID> {
  size_t operator()(const Korvane::Platform::TGUID& AGuid) const noexcept;
};
