/*
 * Converts text to and from URL form byte by byte; since Encode escapes a literal plus or percent
 * sign, Decode can undo its output without ambiguity.
 */
#include "platform/rtl/NetEncoding.h"

#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

const TURLEncoding TNetEncoding::URL{};

namespace {

bool IsUnreserved(unsigned char C) {
  if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')) return true;
  switch (C) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case '-': case '.': case '@':
    case '_':
      return true;
    default:
      return false;
  }
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

}  // namespace

std::string TURLEncoding::Encode(std::string_view AText) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size());
  for (char ch : AText) {
    // Unsigned, so that the shift below gives an index from 0 to 15 even for bytes of 0x80 and
    // above.
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // A slash, 0x2F, becomes %2F.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string TURLEncoding::Decode(std::string_view AText) const {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Too few characters left count as bad digits, so a text ending in %4 raises the error
      // instead of being read past its end.
      int hi = i + 1 < AText.size() ? HexValue(AText[i + 1]) : -1;
      int lo = i + 2 < AText.size() ? HexValue(AText[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        throw EConvertError(Format("Invalid URL escape sequence '%s' at offset %d",
                                   {AText.substr(i, 3), static_cast<long long>(i)}));
      // %2F gives 2 and 15, hence 0x2F.
      out += static_cast<char>((hi << 4) | lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace Korvane::Platform
