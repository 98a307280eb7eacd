// TEncoding: text encodings between bytes and text. Text on this side is
// UTF-8 (std::string) or, for readers that index UTF-16 code units, UTF-16
// (std::u16string).
//
// The four encodings are shared instances that live for the whole program;
// callers never free them. This system's default (8-bit "ANSI") code page is
// UTF-8, so Default() is the UTF-8 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TEncoding {
 public:
  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;
  virtual ~TEncoding() = default;

  static TEncoding* UTF8();
  // UTF-16, little-endian.
  static TEncoding* Unicode();
  // UTF-16, big-endian.
  static TEncoding* BigEndianUnicode();
  static TEncoding* Default();

  // The byte-order mark: EF BB BF, FF FE or FE FF.
  virtual TBytes GetPreamble() const = 0;
  // The most bytes ACharCount UTF-16 code units can take (one more character
  // is counted for a code unit that a previous call left incomplete).
  virtual int GetMaxByteCount(int ACharCount) const = 0;
  // The longest byte sequence of one character.
  virtual int MaxCharBytes() const = 0;

  // Decoding. Malformed sequences never fail: each becomes U+FFFD (bytes of
  // an incomplete character at the end included).
  std::string GetString(const TBytes& ABytes) const { return GetString(ABytes.data(), ABytes.size()); }
  std::string GetString(const uint8_t* ABytes, size_t ACount) const;
  std::u16string GetChars(const uint8_t* ABytes, size_t ACount) const {
    std::u16string out;
    AppendChars(ABytes, ACount, out);
    return out;
  }
  // Decodes and appends to AOut.
  virtual void AppendChars(const uint8_t* ABytes, size_t ACount, std::u16string& AOut) const = 0;
  // How many bytes at the end of ABytes begin a character that is not
  // complete yet (a reader keeps them for its next block).
  virtual size_t IncompleteTail(const uint8_t* ABytes, size_t ACount) const = 0;

  // Encoding, without a preamble.
  TBytes GetBytes(std::string_view AText) const;
  virtual TBytes GetBytes(std::u16string_view AText) const = 0;

  // The encoding announced by a byte-order mark at the start of ABuffer
  // (checked UTF-8, UTF-16 LE, UTF-16 BE), and the mark's length; nullptr
  // and 0 without a mark.
  static TEncoding* FromPreamble(const uint8_t* ABuffer, size_t ACount, size_t& APreambleLength);

 protected:
  TEncoding() = default;
};

}  // namespace Korvane::Platform
