/*
 * Converts between bytes and text for UTF-8 and for UTF-16 in either byte order. Two stateless
 * classes do the work behind shared instances, and the TEncoding methods at the end choose among
 * them or go through UTF-16 as the common form. The UTF-8 instance is recognised by its address,
 * which lets text that is already UTF-8 skip that round trip.
 */
#include "platform/rtl/Encoding.h"

#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

class TUTF8Encoding final : public TEncoding {
 public:
  TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
  // Three bytes per UTF-16 unit is enough: a single unit needs at most three, and a surrogate pair
  // needs four for its two units.
  int GetMaxByteCount(int ACharCount) const override { return (ACharCount + 1) * 3; }
  int MaxCharBytes() const override { return 4; }

  void AppendChars(const uint8_t* ABytes, size_t ACount, std::u16string& AOut) const override {
    AppendUTF8AsUTF16(AOut, std::string_view(reinterpret_cast<const char*>(ABytes), ACount));
  }

  size_t IncompleteTail(const uint8_t* ABytes, size_t ACount) const override {
    // Look back over at most three continuation bytes for a lead byte whose
    // sequence runs past the end.
    for (size_t back = 1; back <= 4 && back <= ACount; ++back) {
      const uint8_t c = ABytes[ACount - back];
      if ((c & 0xC0) == 0x80) continue;  // continuation byte
      // The lead byte announces the length of its sequence, and the tail is incomplete if fewer
      // bytes are present. For E2 82 the lead is found at back 2 with length 3, so 2 is returned;
      // with AC added, back is 3 and the result is 0. Bytes that are no multi-byte lead count as
      // length 1 and hold nothing back.
      size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      return len > back ? back : 0;
    }
    return 0;
  }

  TBytes GetBytes(std::u16string_view AText) const override {
    std::string s;
    AppendUTF16AsUTF8(s, AText);
    return TBytes(s.begin(), s.end());
  }
};

class TUTF16Encoding final : public TEncoding {
 public:
  explicit TUTF16Encoding(bool ABigEndian) : FBigEndian(ABigEndian) {}

  TBytes GetPreamble() const override {
    return FBigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE};
  }
  int GetMaxByteCount(int ACharCount) const override { return (ACharCount + 1) * 2; }
  int MaxCharBytes() const override { return 4; }

  void AppendChars(const uint8_t* ABytes, size_t ACount, std::u16string& AOut) const override {
    const size_t units = ACount / 2;
    const size_t at = AOut.size();
    // Makes room for one more unit when the count is odd; a last byte without its partner becomes
    // a replacement character.
    AOut.resize(at + units + (ACount & 1));
    // Taken after the resize, which may move the buffer.
    char16_t* out = AOut.data() + at;
    for (size_t i = 0; i < units; ++i) {
      const uint8_t a = ABytes[2 * i], b = ABytes[2 * i + 1];
      out[i] = static_cast<char16_t>(FBigEndian ? (a << 8) | b : (b << 8) | a);
    }
    if (ACount & 1) out[units] = static_cast<char16_t>(ReplacementChar);
  }

  // An odd byte, or a leading surrogate waiting for its partner.
  size_t IncompleteTail(const uint8_t* ABytes, size_t ACount) const override {
    if (ACount & 1) return 1;
    if (ACount < 2) return 0;
    const uint8_t a = ABytes[ACount - 2], b = ABytes[ACount - 1];
    // The unit is assembled in the encoding's own byte order: 3D D8 is 0xD83D in little-endian, a
    // leading surrogate, so both bytes are held back.
    const char16_t last = static_cast<char16_t>(FBigEndian ? (a << 8) | b : (b << 8) | a);
    return last >= 0xD800 && last <= 0xDBFF ? 2 : 0;
  }

  TBytes GetBytes(std::u16string_view AText) const override {
    TBytes out(AText.size() * 2);
    for (size_t i = 0; i < AText.size(); ++i) {
      const uint8_t hi = static_cast<uint8_t>(AText[i] >> 8), lo = static_cast<uint8_t>(AText[i]);
      out[2 * i] = FBigEndian ? hi : lo;
      out[2 * i + 1] = FBigEndian ? lo : hi;
    }
    return out;
  }

 private:
  bool FBigEndian;
};

}  // namespace

// The instance is created on first use and shared, so callers must not delete it. GetString and
// GetBytes compare against this address.
TEncoding* TEncoding::UTF8() {
  static TUTF8Encoding instance;
  return &instance;
}
TEncoding* TEncoding::Unicode() {
  static TUTF16Encoding instance(false);
  return &instance;
}
TEncoding* TEncoding::BigEndianUnicode() {
  static TUTF16Encoding instance(true);
  return &instance;
}
TEncoding* TEncoding::Default() { return UTF8(); }

std::string TEncoding::GetString(const uint8_t* ABytes, size_t ACount) const {
  if (this == UTF8()) {
    // Already UTF-8: only malformed sequences need replacing.
    std::string_view text(reinterpret_cast<const char*>(ABytes), ACount);
    if (IsValidUTF8(text)) return std::string(text);
  }
  // Other encodings, and UTF-8 with malformed parts, are decoded to UTF-16 and written back as
  // UTF-8.
  std::u16string chars;
  AppendChars(ABytes, ACount, chars);
  return UTF16ToUTF8(chars);
}

TBytes TEncoding::GetBytes(std::string_view AText) const {
  // The text is UTF-8 already, so its bytes are copied as they are.
  if (this == UTF8()) return TBytes(AText.begin(), AText.end());
  return GetBytes(UTF8ToUTF16(AText));
}

TEncoding* TEncoding::FromPreamble(const uint8_t* ABuffer, size_t ACount, size_t& APreambleLength) {
  // Set first so that the length is 0 when no preamble matches and nullptr is returned. Each test
  // checks ACount before it reads, so short or empty buffers are accepted.
  APreambleLength = 0;
  if (ACount >= 3 && ABuffer[0] == 0xEF && ABuffer[1] == 0xBB && ABuffer[2] == 0xBF) {
    APreambleLength = 3;
    return UTF8();
  }
  if (ACount >= 2 && ABuffer[0] == 0xFF && ABuffer[1] == 0xFE) {
    APreambleLength = 2;
    return Unicode();
  }
  if (ACount >= 2 && ABuffer[0] == 0xFE && ABuffer[1] == 0xFF) {
    APreambleLength = 2;
    return BigEndianUnicode();
  }
  return nullptr;
}

}  // namespace Korvane::Platform
