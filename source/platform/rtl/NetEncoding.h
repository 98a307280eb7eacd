// URL encoding of text (the application/x-www-form-urlencoded form).
#pragma once

#include <string>
#include <string_view>

namespace Korvane::Platform {

// Encodes and decodes text in URL form. Use it through TNetEncoding::URL.
class TURLEncoding {
 public:
  // Keeps A-Z, a-z, 0-9 and ! $ ' ( ) * - . @ _ unchanged, turns a space into
  // "+" and every other byte of the UTF-8 text into "%XX" (upper-case hex),
  // so "é" becomes "%C3%A9".
  std::string Encode(std::string_view AText) const;
  // Turns "+" into a space and "%XX" (hex digits in either case) into the
  // byte XX; all other characters pass through. A "%" not followed by two hex
  // digits raises EConvertError. The decoded bytes are returned as they are:
  // a result that is not valid UTF-8 is not repaired (check with IsValidUTF8
  // where that matters).
  std::string Decode(std::string_view AText) const;
};

struct TNetEncoding {
  static const TURLEncoding URL;
};

}  // namespace Korvane::Platform
