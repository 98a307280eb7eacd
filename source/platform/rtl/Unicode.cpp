/*
 * Converts text between UTF-8, UTF-16, code page 437 and ISO 8859-1. DecodeUTF8 and AppendUTF8 are
 * the core: the conversion loops decode one code point at a byte position that the decoder
 * advances, or encode one onto the end of a string. Bad input is reported in the result itself, as
 * ReplacementChar with a step of one byte, so a caller that must tell it from a real U+FFFD
 * compares positions. The functions share no mutable state, only the constant code page table.
 */
#include "platform/rtl/Unicode.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Korvane::Platform {

// The lead byte gives the sequence length and the smallest value that length may encode; each
// continuation byte then shifts in six bits. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
char32_t DecodeUTF8(std::string_view AText, size_t& APos) {
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  unsigned char c = s[APos];
  if (c < 0x80) {
    ++APos;
    return c;
  }
  int extra;
  char32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++APos;
    return ReplacementChar;
  }
  // The lead byte is part of n - APos, so an equal count is already one byte short. This bound
  // keeps the reads below inside the text.
  if (n - APos <= static_cast<size_t>(extra)) {
    ++APos;
    return ReplacementChar;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char t = s[APos + i];
    if ((t & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
      // 41 42 gives U+FFFD, then A and B.
      ++APos;
      return ReplacementChar;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  // The test against min catches overlong forms: C0 80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++APos;
    return ReplacementChar;
  }
  APos += extra + 1;
  return cp;
}

void AppendUTF8(std::string& AOut, char32_t cp) {
  // Replaced before the length is chosen, so that the replacement gets its own three-byte form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = ReplacementChar;
  if (cp < 0x80) {
    AOut += static_cast<char>(cp);
  } else if (cp < 0x800) {
    AOut += static_cast<char>(0xC0 | (cp >> 6));
    AOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    AOut += static_cast<char>(0xE0 | (cp >> 12));
    AOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    AOut += static_cast<char>(0xF0 | (cp >> 18));
    AOut += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUTF8(std::string_view AText) {
  size_t pos = 0;
  // Runs of ASCII, eight bytes at a time.
  while (AText.size() - pos >= 8) {
    uint64_t word;
    std::memcpy(&word, AText.data() + pos, 8);
    // The mask tests the top bit of all eight bytes, so byte order does not matter. On a hit pos
    // stays put, and the loop below decodes everything from this word on.
    if (word & 0x8080808080808080ull) break;
    pos += 8;
  }
  while (pos < AText.size()) {
    size_t start = pos;
    char32_t cp = DecodeUTF8(AText, pos);
    // A real U+FFFD takes three bytes; a replacement for bad input takes one.
    if (cp == ReplacementChar && pos - start == 1) return false;
  }
  return true;
}

std::u16string UTF8ToUTF16(std::string_view AText) {
  std::u16string out;
  AppendUTF8AsUTF16(out, AText);
  return out;
}

std::string UTF16ToUTF8(std::u16string_view AText) {
  std::string out;
  AppendUTF16AsUTF8(out, AText);
  return out;
}

void AppendUTF8AsUTF16(std::u16string& AOut, std::string_view AText) {
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  size_t at = AOut.size();
  // At most one code unit per byte.
  AOut.resize(at + n);
  // Taken after the resize, which may move the storage; the string keeps its size until the final
  // trim.
  char16_t* out = AOut.data();
  size_t pos = 0;
  while (pos < n) {
    // Eight ASCII bytes at a time.
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) out[at + k] = s[pos + k];
      at += 8, pos += 8;
    }
    // The ASCII loop may have used up the text, and s[pos] would then lie past its end.
    if (pos >= n) break;
    if (s[pos] < 0x80) {
      out[at++] = s[pos++];
      continue;
    }
    char32_t cp = DecodeUTF8(AText, pos);
    if (cp >= 0x10000) {  // four bytes in, two units out
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out[at++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[at++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[at++] = static_cast<char16_t>(cp);
    }
  }
  AOut.resize(at);
}

void AppendUTF16AsUTF8(std::string& AOut, std::u16string_view AText) {
  const size_t n = AText.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && AText[run] < 0x80) ++run;
    if (run > i) {
      const size_t at = AOut.size();
      AOut.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) AOut[at + (k - i)] = static_cast<char>(AText[k]);
      i = run;
      // Text ending in ASCII stops here, before AText[n] is read.
      if (i == n) break;
    }
    char32_t u = AText[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      // Steps over the high surrogate; the increment at the loop's end steps over the low one.
      ++i;
    }
    AppendUTF8(AOut, u);  // a lone surrogate becomes U+FFFD
    ++i;
  }
}

// A malformed byte counts as one unit, matching what AppendUTF8AsUTF16 writes for it.
size_t UTF16Length(std::string_view AText) {
  size_t units = 0, pos = 0;
  while (pos < AText.size()) units += DecodeUTF8(AText, pos) >= 0x10000 ? 2 : 1;
  return units;
}

namespace {

// Code points of the bytes 0x80 to 0xFF in code page 437.
constexpr std::array<char16_t, 128> kCP437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::string CP437ToUTF8(std::string_view ABytes) {
  std::string out;
  // Only a starting size: a byte from 0x80 up takes two or three bytes in UTF-8.
  out.reserve(ABytes.size());
  for (unsigned char c : ABytes) AppendUTF8(out, c < 0x80 ? c : kCP437High[c - 0x80]);
  return out;
}

std::string UTF8OrLatin1(std::string_view ABytes) {
  // The choice covers the whole input: a single bad sequence turns even its well-formed ones into
  // separate characters, so C3 A9 FF becomes three.
  if (IsValidUTF8(ABytes)) return std::string(ABytes);
  std::string out;
  out.reserve(ABytes.size() + ABytes.size() / 2);
  for (unsigned char c : ABytes) AppendUTF8(out, c);
  return out;
}

std::string UTF8ToCP437(std::string_view AText, char AReplacement) {
  std::string out;
  out.reserve(AText.size());
  size_t pos = 0;
  while (pos < AText.size()) {
    char32_t cp = DecodeUTF8(AText, pos);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = AReplacement;
    // The table index plus 0x80 is the byte: U+00E9 stands at index 2 and gives 0x82. U+FFFD is
    // not in the table, so each malformed byte also becomes AReplacement.
    for (size_t i = 0; i < kCP437High.size(); ++i)
      if (kCP437High[i] == cp) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    out += mapped;
  }
  return out;
}

}  // namespace Korvane::Platform
