// UTF-8, UTF-16 and code page 437 conversions. Strings are UTF-8 throughout;
// these helpers serve the places that count UTF-16 code units or read and
// write other encodings. Malformed input never fails: each bad sequence
// becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Korvane::Platform {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes the code point at APos and advances APos past it. A malformed or
// overlong sequence, a surrogate or a value above U+10FFFF yields U+FFFD and
// advances by one byte. APos must be < AText.size().
char32_t DecodeUTF8(std::string_view AText, size_t& APos);
// Appends the UTF-8 form of ACodePoint (U+FFFD for surrogates and values
// above U+10FFFF).
void AppendUTF8(std::string& AOut, char32_t ACodePoint);
bool IsValidUTF8(std::string_view AText);

std::u16string UTF8ToUTF16(std::string_view AText);
std::string UTF16ToUTF8(std::u16string_view AText);
// The same conversions appending to AOut (runs of ASCII are copied without
// decoding). A lone surrogate becomes U+FFFD in UTF-8.
void AppendUTF8AsUTF16(std::u16string& AOut, std::string_view AText);
void AppendUTF16AsUTF8(std::string& AOut, std::u16string_view AText);
// Number of UTF-16 code units of AText.
size_t UTF16Length(std::string_view AText);

// Code page 437 (the zip format's default for names) to and from UTF-8.
// Characters without a code page 437 form become AReplacement.
std::string CP437ToUTF8(std::string_view ABytes);
std::string UTF8ToCP437(std::string_view AText, char AReplacement = '?');

// Text of a file that may predate UTF-8: ABytes as they are when they are
// valid UTF-8, otherwise each byte as the ISO 8859-1 character of its value.
// Either way distinct byte strings give distinct texts.
std::string UTF8OrLatin1(std::string_view ABytes);

}  // namespace Korvane::Platform
