/*
 * Converts 128-bit identifiers between their braced text form and the record, makes random ones,
 * and hashes them. All parsing goes through one internal function that reports failure by its
 * result; the raising entry points turn that into EConvertError, while the Try form passes it on.
 * Nothing here keeps state between calls, and the text written by ToString is accepted back by the
 * parser.
 */
#include "platform/rtl/Guid.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/native/Os.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

namespace {

// Fills ABuffer from the system's entropy source; std::random_device (which
// also reads the system's entropy) only if that is unavailable.
void FillRandom(uint8_t* ABuffer, size_t ASize) {
  if (Native::RandomBytes(ABuffer, ASize)) return;
  std::random_device device;
  for (size_t done = 0; done < ASize; ++done) ABuffer[done] = static_cast<uint8_t>(device());
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Reads ACount hex digits at APos of AText into AValue; false on a non-hex one.
bool ReadHex(std::string_view AText, size_t APos, size_t ACount, uint32_t& AValue) {
  // The caller must ensure that APos + ACount lies within AText. Up to eight digits fit in AValue;
  // on failure it holds a partial value.
  AValue = 0;
  for (size_t i = 0; i < ACount; ++i) {
    int v = HexValue(AText[APos + i]);
    if (v < 0) return false;
    AValue = (AValue << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

// The length test comes first, so every fixed index after it is in bounds. Fields are gathered in
// a local record and copied out only at the end, which leaves AGuid untouched on failure.
bool Parse(std::string_view AText, TGUID& AGuid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  // 0         1         2         3
  // 01234567890123456789012345678901234567
  if (AText.size() != 38 || AText[0] != '{' || AText[37] != '}' || AText[9] != '-' ||
      AText[14] != '-' || AText[19] != '-' || AText[24] != '-')
    return false;
  TGUID g;
  uint32_t v;
  if (!ReadHex(AText, 1, 8, v)) return false;
  g.D1 = v;
  if (!ReadHex(AText, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(AText, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  for (size_t i = 0; i < 8; ++i) {
    // Skips the dash at 24: bytes 0 and 1 are read at 20 and 22, bytes 2 to 7 at 25 to 35.
    size_t pos = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!ReadHex(AText, pos, 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  AGuid = g;
  return true;
}

}  // namespace

TGUID TGUID::NewGuid() {
  uint8_t bytes[16];
  FillRandom(bytes, sizeof(bytes));
  TGUID g;
  std::memcpy(&g.D1, bytes, 4);
  std::memcpy(&g.D2, bytes + 4, 2);
  std::memcpy(&g.D3, bytes + 6, 2);
  std::memcpy(g.D4, bytes + 8, 8);
  // The top four bits become the version, so 0xABCD turns into 0x4BCD. A generated value is
  // therefore never the empty GUID.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);  // version 4
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

TGUID TGUID::Create(std::string_view AText) { return StringToGUID(AText); }

bool TGUID::IsEmpty() const { return *this == TGUID(); }

std::string TGUID::ToString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(38);
  auto put = [&s](uint32_t AValue, int ADigits) {
    // Highest digit first, with leading zeros kept: 0x0F with two digits gives "0F".
    for (int shift = (ADigits - 1) * 4; shift >= 0; shift -= 4) s += kHex[(AValue >> shift) & 0xF];
  };
  s += '{';
  put(D1, 8);
  s += '-';
  put(D2, 4);
  s += '-';
  put(D3, 4);
  s += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += '-';
    put(D4[i], 2);
  }
  s += '}';
  return s;
}

std::string GUIDToString(const TGUID& AGuid) { return AGuid.ToString(); }

TGUID StringToGUID(std::string_view AText) {
  TGUID g;
  if (!Parse(AText, g)) throw EConvertError(Format("'%s' is not a valid GUID value", {AText}));
  return g;
}

bool TryStringToGUID(std::string_view AText, TGUID& AGuid) { return Parse(AText, AGuid); }

}  // namespace Korvane::Platform

size_t std::hash<Korvane::Platform::TGUID>::operator()(
    const Korvane::Platform::TGUID& AGuid) const noexcept {
  // FNV-1a over the fields' bytes, then a final mix so that every bit of the
  // identifier reaches the bucket index.
  uint64_t h = 0xCBF29CE484222325ull;
  // Takes bytes from the value by shifting, lowest first, so the result does not depend on the
  // host's byte order.
  auto mix = [&h](uint64_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) {
      h ^= (AValue >> (8 * i)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  };
  mix(AGuid.D1, 4);
  mix(AGuid.D2, 2);
  mix(AGuid.D3, 2);
  for (uint8_t b : AGuid.D4) mix(b, 1);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}
