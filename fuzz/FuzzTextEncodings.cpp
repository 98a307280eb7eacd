// Text encodings on arbitrary bytes: code page 437 both ways (zip entry
// names), UTF-8 to UTF-16 and back. Conversions never fail; what they
// produce is well-formed, and what is well-formed comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Unicode.h"

using namespace Korvane::Platform;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

size_t CodePoints(std::string_view AText) {
  size_t count = 0;
  for (size_t pos = 0; pos < AText.size(); ++count) DecodeUTF8(AText, pos);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);

  // Every code page 437 byte has its own character.
  const std::string utf8 = CP437ToUTF8(bytes);
  Check(IsValidUTF8(utf8));
  Check(UTF8ToCP437(utf8) == bytes);

  // Any text: one byte per code point, and the result settles after one round.
  const std::string cp437 = UTF8ToCP437(bytes, '_');
  Check(cp437.size() == CodePoints(bytes));
  Check(UTF8ToCP437(CP437ToUTF8(cp437)) == cp437);

  // UTF-16: lengths agree; well-formed UTF-8 comes back unchanged, anything
  // else comes back well-formed.
  const std::u16string utf16 = UTF8ToUTF16(bytes);
  Check(utf16.size() == UTF16Length(bytes));
  const std::string back = UTF16ToUTF8(utf16);
  Check(IsValidUTF8(back));
  if (IsValidUTF8(bytes)) Check(back == bytes);

  // The bytes as UTF-16 code units, unpaired surrogates included.
  std::u16string units(ASize / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(AData[2 * i] | (AData[2 * i + 1] << 8));
  const std::string fromUnits = UTF16ToUTF8(units);
  Check(IsValidUTF8(fromUnits));
  Check(UTF16Length(fromUnits) <= units.size());
  return 0;
}
