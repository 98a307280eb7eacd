/*
 * Turns a tree of components into indented text, made of object ... end blocks and Name = value
 * lines, and builds or fills a tree from that text. The writer emits a component's properties,
 * then its extra properties, then its children, and checks one size limit for each line. The
 * reader pulls tokens one at a time and descends recursively, setting plain values at once but
 * queuing references, events and nil. These are resolved after the last token, before Loaded is
 * called on the components, innermost first. A failure while reading frees what the reading
 * created. One DefineProperties override serves both directions through the callbacks it
 * registers.
 */
#include "platform/objects/Filer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/rtl/Kept.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

// ---------------------------------------------------------------------------
// Value text shared by the writer and the reader.

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// Plain ASCII ranges, so the result does not depend on a locale. A byte of a multi-byte UTF-8
// letter ends an identifier, and at the start of a token Next refuses it as an invalid character.
bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || IsDigit(C); }

// Each character's value as a hexadecimal digit, -1 for none.
constexpr auto HexDigits = [] {
  // The table is signed so that -1 can mark a byte that is no digit. Callers test for a negative
  // value, and can test two digits at once by or-ing them.
  std::array<int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c)
    digits[static_cast<size_t>(c)] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                                : -1);
  return digits;
}();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise index before the
// start of the table.
int HexValue(char C) { return HexDigits[static_cast<uint8_t>(C)]; }

// The eight bytes of sixteen hex digits at AText into AOut; false, with
// AOut's eight bytes undefined, when any of the sixteen is no digit.
bool DecodeSixteenDigits(const char* AText, uint8_t* AOut) {
#if defined(__SSE2__)
  // Unsigned x < n as a signed compare of both with the top bit flipped.
  const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
  // Reads sixteen bytes whatever they hold, so the caller must know that many are readable. No
  // alignment is needed.
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText));
  // Byte-wise and wrapping: '7' gives 7, while a byte below '0' wraps to a large unsigned value
  // and so fails the test for less than 10.
  const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  // Setting bit 0x20 folds 'A'..'F' onto 'a'..'f'. 'C' is 0x43, becomes 0x63, and less 'a' leaves
  // 2; the 10 is added further down.
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // With the top bit flipped, 7 becomes 0x87 (-121), which is below 0x8A (-118), so it counts as a
  // digit. The character ':' gives 10, becomes 0x8A itself and does not.
  const __m128i isDigit = _mm_cmplt_epi8(_mm_xor_si128(digit, top), _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  const __m128i isLetter = _mm_cmplt_epi8(_mm_xor_si128(letter, top), _mm_set1_epi8(static_cast<char>(0x80 + 6)));
  // One mask bit for each of the sixteen bytes; a single byte that is neither digit nor letter
  // clears its bit and fails the whole group.
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
  const __m128i nibbles = _mm_or_si128(_mm_and_si128(digit, isDigit),
                                       _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
  // Each pair of digits, a 16-bit lane (the first digit low), into its byte.
  const __m128i bytes = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00F0)),
                                     _mm_srli_epi16(nibbles, 8));
  // The digits "4F" form the lane 0x0F04: shifted left and masked it gives 0x40, shifted right
  // 0x0F, together 0x4F. No lane exceeds 0xFF, so the saturating pack changes nothing, and the low
  // eight bytes are the result.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut), _mm_packus_epi16(bytes, bytes));
  return true;
#else
  (void)AText;
  (void)AOut;
  // Without SSE2 this refuses every group, and ScanBinary then decodes the same text pair by pair
  // with the same result.
  return false;
#endif
}

// UInt64 shares its kind with signed types, so the name tells them apart. Writer and reader must
// both ask here: the ordinal -1 of such a type is written as 18446744073709551615, which a signed
// parse would refuse.
bool IsUInt64Type(const TTypeInfo* AType) { return AType->Name == "UInt64"; }

// Quoted, with '' for a quote and control characters as #<code> between
// quoted runs: 'a'#13#10'b'.
std::string QuotedFormString(std::string_view AValue) {
  // The flag tells whether a quoted run is open. The value it's followed by a line feed becomes
  // 'it''s'#10. A digit after a control character opens a new quoted run, so #13 followed by the
  // text 5 gives #13'5' and cannot be read as #135. Bytes from 128 up are copied, which keeps
  // UTF-8 intact.
  std::string result;
  bool quoted = false;
  for (char c : AValue) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) {
      if (quoted) result += '\'';
      quoted = false;
      result += '#';
      result += std::to_string(code);
    } else {
      if (!quoted) result += '\'';
      quoted = true;
      if (c == '\'') result += '\'';
      result += c;
    }
  }
  if (quoted) result += '\'';
  // An empty value opens no run, yet it needs a token of its own for the reader to find a value
  // after the '='.
  return result.empty() ? "''" : result;
}

// The shortest text that reads back to the same value (for a float when
// ASingle), always with '.' as the decimal point.
std::string FloatText(double AValue, bool ASingle) {
  // These words are the ones ParseFloatValue takes back; a negative infinity is scanned as a
  // number because of its sign.
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  char buffer[64];
  // The narrowing to float picks the shorter text: the float nearest 0.1 is written as 0.1,
  // whereas its double value would need 0.10000000149011612. A whole number such as 3.0 comes out
  // as 3, which the reader scans as an integer and ParseFloatValue accepts.
  std::to_chars_result r = ASingle
                               ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(AValue))
                               : std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return std::string(buffer, r.ptr);
}

// Code 9 gives #9 and code 65 gives 'A'. Other codes are encoded as UTF-8 first, and a quote gets
// doubled by QuotedFormString.
std::string CharText(int64_t ACode) {
  if (ACode < 32 || ACode == 127) return "#" + std::to_string(ACode);
  std::string s;
  AppendUTF8(s, static_cast<char32_t>(ACode));
  return QuotedFormString(s);
}

// Text of a value of an ordinal, float or string property.
std::optional<std::string> ScalarText(const TTypeInfo* AType, const TValue& AValue) {
  switch (AType->Kind) {
    case tkInteger:
    case tkInt64:
      if (IsUInt64Type(AType)) return std::to_string(static_cast<uint64_t>(AValue.AsOrdinal()));
      return IntToStr(static_cast<Int64>(AValue.AsOrdinal()));
    case tkChar:
      return CharText(AValue.AsOrdinal());
    case tkEnumeration:
      return AType->EnumName(AValue.AsOrdinal());
    case tkSet: {
      // Bit i stands for the element with ordinal i, so the value 5 lists elements 0 and 2. A
      // length above 1 means something already follows the bracket and a separator is due; the
      // empty set stays "[]".
      auto bits = static_cast<uint64_t>(AValue.AsOrdinal());
      std::string s = "[";
      for (int i = 0; i < 64; ++i) {
        if (!(bits >> i & 1)) continue;
        if (s.size() > 1) s += ", ";
        // Without an element type the ordinal itself is written, a form ConvertValue accepts for
        // such a set.
        s += AType->ElementType ? AType->ElementType->EnumName(i) : std::to_string(i);
      }
      return s + "]";
    }
    case tkFloat:
      return FloatText(AValue.AsExtended(), AType->FloatType == ftSingle);
    case tkUString:
      return QuotedFormString(AValue.AsString());
    default:
      // No text for this kind: WriteProperty then writes no line for the property.
      return std::nullopt;
  }
}

// Succeeds only when the number covers the whole text and fits T, so 12x and an overflowing value
// both fail. The '+' is dropped first because from_chars does not take one. On trailing characters
// AValue has already been changed, so callers must not use it after false.
template <class T>
bool ParseWhole(std::string_view AText, T& AValue) {
  if (!AText.empty() && AText[0] == '+') AText.remove_prefix(1);
  if (AText.empty()) return false;
  auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
}

// ---------------------------------------------------------------------------
// Tokens.

enum class TTokenKind { EndOfText, Symbol, Ident, String, Integer, Float, Binary };

// The parser holds a single token and fills it again on each Next. A reference to it therefore
// shows the new token after Next, and whatever is needed from the old one must be moved or copied
// out before.
struct TToken {
  TTokenKind Kind = TTokenKind::EndOfText;
  char Symbol = 0;
  std::string Text;  // identifier, string value or number
  TBytes Bytes;      // binary value
  int Line = 1;
};

// For errors whose line is not the current token's: the scanners pass the line where the scan
// stands, ReadInteger one it saved earlier.
[[noreturn]] void ReadErrorAt(std::string_view AMessage, int ALine) {
  throw EReadError(Format("%s (line %d)", {AMessage, ALine}));
}

// A scanner with one token of look-ahead. It views the text without owning it, so the text must
// stay in place as long as the parser is used. After construction or Reset the token is EndOfText
// until Next is called for the first time.
class TParser {
 public:
  explicit TParser(std::string_view AText) : FText(AText) { Reset(); }

  void Reset() {
    // A UTF-8 byte order mark is stepped over here, since its first byte could not start a token.
    FPos = FText.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    FLine = 1;
    FToken = TToken();
  }

  // Returned for change on purpose: readers move Text or Bytes out of it instead of copying, and
  // then call Next.
  TToken& Token() { return FToken; }
  int Line() const { return FToken.Line; }
  // Where the scan stands in the text.
  size_t Position() const { return FPos; }
  [[noreturn]] void Fail(std::string_view AMessage) const { ReadErrorAt(AMessage, FToken.Line); }

  bool IsSymbol(char AChar) const {
    return FToken.Kind == TTokenKind::Symbol && FToken.Symbol == AChar;
  }
  // Keywords are ordinary identifiers judged by their place in the grammar; the scanner reserves
  // no word.
  bool IsKeyword(std::string_view AWord) const {
    return FToken.Kind == TTokenKind::Ident && SameText(FToken.Text, AWord);
  }
  void ExpectSymbol(char AChar) {
    if (!IsSymbol(AChar)) Fail(Format("'%s' expected", {std::string(1, AChar)}));
    Next();
  }
  void ExpectKeyword(std::string_view AWord) {
    if (!IsKeyword(AWord)) Fail(Format("'%s' expected", {AWord}));
    Next();
  }
  // The text is moved out before Next, which clears it.
  std::string ExpectIdent() {
    if (FToken.Kind != TTokenKind::Ident) Fail("Identifier expected");
    std::string text = std::move(FToken.Text);
    Next();
    return text;
  }

  // Replaces the token with the next one. Its line is taken before scanning, so a binary value
  // spread over many lines is reported by Fail at its opening brace, while an error found inside a
  // scan names the line reached. At the end of the text it keeps giving EndOfText, which the loops
  // of the reader must test for.
  void Next() {
    SkipBlanks();
    FToken.Kind = TTokenKind::EndOfText;
    FToken.Symbol = 0;
    FToken.Text.clear();
    FToken.Bytes.clear();
    FToken.Line = FLine;
    if (FPos >= FText.size()) return;
    char c = FText[FPos];
    // A sign starts a number only when a digit or a letter follows, the letter being for -INF. At
    // the end of the text the zero stands in, so a lone sign is refused as an invalid character.
    char next = FPos + 1 < FText.size() ? FText[FPos + 1] : '\0';
    if (IsIdentStart(c))
      ScanIdent();
    else if (IsDigit(c) || ((c == '-' || c == '+') && (IsDigit(next) || IsIdentStart(next))))
      ScanNumber();
    else if (c == '\'' || c == '#')
      ScanString();
    else if (c == '{')
      ScanBinary();
    else if (c != '\0' && std::strchr("=:[],<>()", c)) {
      // The test for '\0' above is needed because strchr also finds the terminator of its string,
      // and a zero byte would pass as a symbol.
      FToken.Kind = TTokenKind::Symbol;
      FToken.Symbol = c;
      ++FPos;
    } else {
      ReadErrorAt(Format("Invalid character (code %d)", {static_cast<int>(static_cast<unsigned char>(c))}),
                  FLine);
    }
  }

 private:
  bool AtLineBreak() const {
    return FPos < FText.size() && (FText[FPos] == '\r' || FText[FPos] == '\n');
  }
  // Steps over one line break (CR LF, LF or CR).
  void SkipLineBreak() {
    // CR LF is passed as a pair so that it counts as one line. The caller must have checked
    // AtLineBreak, as the current character is read without a bound check.
    if (FText[FPos] == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n') ++FPos;
    ++FPos;
    ++FLine;
  }
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == ' ' || c == '\t')
        ++FPos;
      else if (AtLineBreak())
        SkipLineBreak();
      else
        break;
    }
  }

  // A dotted path is one token: Font.Color comes back whole and ReadProperty splits it. A dot is
  // taken only when an identifier start follows, so for "Font." the dot stays behind and the next
  // Next refuses it.
  void ScanIdent() {
    size_t start = FPos;
    for (;;) {
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
      if (FPos + 1 < FText.size() && FText[FPos] == '.' && IsIdentStart(FText[FPos + 1])) {
        ++FPos;
        continue;
      }
      break;
    }
    // The limit applies to the whole path, dots included.
    if (FPos - start > MaxFormIdentLength) ReadErrorAt("Identifier too long", FLine);
    FToken.Kind = TTokenKind::Ident;
    FToken.Text.assign(FText.substr(start, FPos - start));
  }

  // Checks the shape and keeps the text; the conversion waits until the property's type is known.
  // 12 is an integer, 1.5 and 2e3 are floats, and 12ab and 1.2.3 are refused. A fraction or
  // exponent without digits is an error too.
  void ScanNumber() {
    size_t start = FPos;
    bool isFloat = false;
    if (FText[FPos] == '-' || FText[FPos] == '+') ++FPos;
    // Reading this character is in range: Next comes here with a digit, or with a sign that has a
    // digit or letter after it.
    if (IsIdentStart(FText[FPos])) {  // -INF
      size_t word = FPos;
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
      if (!SameText(FText.substr(word, FPos - word), "INF")) ReadErrorAt("Invalid number", FLine);
      isFloat = true;
    } else {
      auto digits = [this] {
        size_t from = FPos;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
        return FPos > from;
      };
      digits();
      if (FPos < FText.size() && FText[FPos] == '.') {
        ++FPos;
        if (!digits()) ReadErrorAt("Invalid number", FLine);
        isFloat = true;
      }
      if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
        ++FPos;
        if (FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
        if (!digits()) ReadErrorAt("Invalid number", FLine);
        isFloat = true;
      }
    }
    if (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.'))
      ReadErrorAt("Invalid number", FLine);
    if (FPos - start > 64) ReadErrorAt("Invalid number", FLine);
    FToken.Kind = isFloat ? TTokenKind::Float : TTokenKind::Integer;
    FToken.Text.assign(FText.substr(start, FPos - start));
  }

  // The limit is tested before the append, and it counts bytes of UTF-8, not characters.
  void AppendToString(std::string_view APiece) {
    if (FToken.Text.size() + APiece.size() > MaxFormStringLength)
      ReadErrorAt("String too long", FLine);
    FToken.Text.append(APiece);
  }

  // Quoted runs and # codes that touch each other join into one value, so 'a'#13#10'b' is four
  // characters. A blank or anything else ends the token, and two strings separated by a blank are
  // two tokens.
  void ScanString() {
    FToken.Kind = TTokenKind::String;
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == '\'') {
        ++FPos;
        for (;;) {
          // Text up to the next quote is appended in one piece. A line break stops the run as
          // well, and since no quote stands there the string is reported as unterminated.
          size_t run = FPos;
          while (FPos < FText.size() && FText[FPos] != '\'' && FText[FPos] != '\r' &&
                 FText[FPos] != '\n')
            ++FPos;
          AppendToString(FText.substr(run, FPos - run));
          if (FPos >= FText.size() || FText[FPos] != '\'') ReadErrorAt("Unterminated string", FLine);
          // A doubled quote is a quote in the value. For 'it''s' the runs are it and s, with one
          // quote added between them; the last quote has no second one and closes the run.
          if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
            AppendToString("'");
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
      } else if (c == '#') {
        ++FPos;
        size_t from = FPos;
        uint32_t code = 0;
        // At most eight digits are taken, so the code is 99999999 at most and cannot overflow 32
        // bits.
        while (FPos < FText.size() && IsDigit(FText[FPos]) && FPos - from < 8)
          code = code * 10 + static_cast<uint32_t>(FText[FPos++] - '0');
        // Refused are a # without digits, a ninth digit, a code past the last Unicode character,
        // and the surrogate range, which has no valid UTF-8 form.
        if (FPos == from || (FPos < FText.size() && IsDigit(FText[FPos])) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
          ReadErrorAt("Invalid string constant", FLine);
        // One byte suffices here, and the explicit length keeps #0 in the value. Larger codes are
        // encoded, so #233 adds two bytes.
        if (code < 0x80) {
          char single = static_cast<char>(code);
          AppendToString(std::string_view(&single, 1));
        } else {
          std::string encoded;
          AppendUTF8(encoded, code);
          AppendToString(encoded);
        }
      } else {
        break;
      }
    }
  }

  // Collects the bytes between the braces, with blanks and line breaks permitted between digits,
  // even within a pair. Two paths alternate: a fast one for unbroken runs of pairs, and below it
  // one that takes a single character, handles separators and the closing brace, and then lets the
  // fast one resume.
  void ScanBinary() {
    ++FPos;  // {
    FToken.Kind = TTokenKind::Binary;
    // Room for what the text up to the closing brace can hold, so that a
    // large value is not moved again and again as it grows.
    const char* close = static_cast<const char*>(std::memchr(FText.data() + FPos, '}', FText.size() - FPos));
    const size_t span = close ? static_cast<size_t>(close - (FText.data() + FPos)) : FText.size() - FPos;
    // Two digits make a byte, so half the span is enough. The limit caps it, so an overlong value
    // does not reserve more than could be accepted.
    const size_t room = std::min(span / 2, MaxFormBinarySize);
    FToken.Bytes.reserve(room);
    AdviseLargeRoom(FToken.Bytes.data(), room);
    // The first digit of a pair still waiting for its second, or -1. The fast path runs only with
    // none waiting, as it would otherwise pair the digits wrongly.
    int high = -1;
    for (;;) {
      if (high < 0) {
        // Runs of digit pairs (lines of them, as writers put them) in one go,
        // through a local chunk: the bytes' vector and the bound are not
        // looked at again for every byte.
        const char* p = FText.data() + FPos;
        // Points at the final character: a pair needs p and the one after it, and sixteen digits
        // need 15 characters beyond p.
        const char* const last = FText.data() + FText.size() - 1;  // a pair starts before it
        const size_t bound = MaxFormBinarySize;
        uint8_t chunk[4096];
        size_t held = 0, size = FToken.Bytes.size();
        for (;;) {
          // Keeps eight bytes free in the chunk, which is what the sixteen-digit decoder writes at
          // once and more than the one byte of a pair needs.
          if (held + 8 > sizeof chunk) {
            FToken.Bytes.insert(FToken.Bytes.end(), chunk, chunk + held);
            size += held;
            held = 0;
          }
          // Sixteen digits at once where the bound leaves room for them.
          if (last - p >= 15 && size + held + 8 <= bound && DecodeSixteenDigits(p, chunk + held)) {
            // The eight bytes count only now. After a failed decode the chunk beyond held may be
            // overwritten, which does no harm because held has not moved.
            held += 8;
            p += 16;
            continue;
          }
          if (p >= last) break;
          // Either value being -1 makes the combined value negative, so one test covers both. For
          // "4F" the byte is 4 << 4 | 15, that is 0x4F.
          const int first = HexValue(p[0]), second = HexValue(p[1]);
          if ((first | second) < 0) break;
          if (size + held >= bound) ReadErrorAt("Binary value too large", FLine);
          chunk[held++] = static_cast<uint8_t>(first << 4 | second);
          p += 2;
        }
        FToken.Bytes.insert(FToken.Bytes.end(), chunk, chunk + held);
        // The position moves to the first character the run could not use, and the slower path
        // decides whether it is a separator, the brace, half a pair or an error.
        FPos = static_cast<size_t>(p - FText.data());
      }
      if (FPos >= FText.size()) ReadErrorAt("Unterminated binary value", FLine);
      char c = FText[FPos];
      if (c == '}') {
        ++FPos;
        break;
      }
      if (c == ' ' || c == '\t') {
        ++FPos;
        continue;
      }
      if (AtLineBreak()) {
        SkipLineBreak();
        continue;
      }
      int nibble = HexValue(c);
      if (nibble < 0) ReadErrorAt("Invalid binary value", FLine);
      ++FPos;
      if (high < 0) {
        // A digit whose partner is not next to it, as when a line break splits the pair. It waits
        // here while the separators are skipped.
        high = nibble;
        continue;
      }
      if (FToken.Bytes.size() >= MaxFormBinarySize) ReadErrorAt("Binary value too large", FLine);
      FToken.Bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
    // An odd number of digits leaves half a byte, which is refused, not padded.
    if (high >= 0) ReadErrorAt("Invalid binary value", FLine);
    // The text of a large value is read no more when the text is read once.
    if (FGiveBack && FPos - FGivenBack >= LargeBlockSize) {
      // The range handed over has been decoded into Bytes already, and nothing may read it
      // afterwards. Moving FGivenBack on keeps the same range from being handed over twice;
      // stretches shorter than LargeBlockSize wait until more text has been passed.
      DiscardLargeRoom(const_cast<char*>(FText.data()) + FGivenBack, FPos - FGivenBack);
      FGivenBack = FPos;
    }
  }

 public:
  // Set for text that is read once, front to back, and then freed: the text
  // of large binary values is given back as they are read.
  void SetGiveBack(bool AValue) { FGiveBack = AValue; }

 private:
  std::string_view FText;
  bool FGiveBack = false;
  size_t FGivenBack = 0;  // the text before this may be given back
  size_t FPos = 0;
  // The line of the scan position, which runs ahead of FToken.Line once a token spans lines.
  int FLine = 1;
  TToken FToken;
};

// A property value as read, before it is converted to the property's type.
struct TFormValue {
  // When IsSet is true the value is in Elements, and Kind and Text stay at their defaults.
  // Otherwise Elements is empty.
  TTokenKind Kind = TTokenKind::EndOfText;
  std::string Text;
  bool IsSet = false;
  std::vector<std::pair<TTokenKind, std::string>> Elements;  // of a set
};

// Takes integer and float tokens and the words INF and NAN. INF may carry a sign, which makes its
// token a float; NAN is accepted without one. AResult is left alone on failure, and a number out
// of range, such as 1e999, fails instead of becoming infinity.
bool ParseFloatValue(const TFormValue& AValue, bool ASingle, double& AResult) {
  if (AValue.IsSet) return false;
  std::string_view text = AValue.Text;
  if (AValue.Kind == TTokenKind::Ident || AValue.Kind == TTokenKind::Float) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view word = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    if (SameText(word, "INF")) {
      AResult = negative ? -HUGE_VAL : HUGE_VAL;
      return true;
    }
    if (AValue.Kind == TTokenKind::Ident) {
      if (!SameText(text, "NAN")) return false;
      AResult = std::nan("");
      return true;
    }
  } else if (AValue.Kind != TTokenKind::Integer) {
    return false;
  }
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  // Parsed as a float directly: going through double would round twice and could end on a
  // neighbouring value.
  if (ASingle) {
    float f = 0;
    auto r = std::from_chars(text.data(), end, f);
    if (r.ec != std::errc() || r.ptr != end) return false;
    AResult = f;
  } else {
    double d = 0;
    auto r = std::from_chars(text.data(), end, d);
    if (r.ec != std::errc() || r.ptr != end) return false;
    AResult = d;
  }
  return true;
}

// AValue as a value of AType; nothing when it does not fit.
std::optional<TValue> ConvertValue(const TTypeInfo* AType, const TFormValue& AValue) {
  const bool scalar = !AValue.IsSet;
  switch (AType->Kind) {
    case tkInteger:
    case tkInt64: {
      if (!scalar || AValue.Kind != TTokenKind::Integer) return std::nullopt;
      // Handled before the signed range test, since values above the largest int64 are valid here.
      // A minus sign makes the unsigned parse fail.
      if (IsUInt64Type(AType)) {
        uint64_t u = 0;
        if (!ParseWhole(AValue.Text, u)) return std::nullopt;
        return TValue::From<uint64_t>(u);
      }
      int64_t i = 0;
      // A value outside the type's range is refused, not cut down: 300 does not become 44 in a
      // type whose largest value is 255.
      if (!ParseWhole(AValue.Text, i) || i < AType->MinValue || i > AType->MaxValue)
        return std::nullopt;
      return TValue::From<int64_t>(i);
    }
    case tkChar: {
      if (!scalar || AValue.Kind != TTokenKind::String || AValue.Text.empty()) return std::nullopt;
      size_t pos = 0;
      // The text must be exactly one character. 'ab' decodes its first character and leaves pos at
      // 1 of 2, so it is refused.
      char32_t code = DecodeUTF8(AValue.Text, pos);
      if (pos != AValue.Text.size() || static_cast<int64_t>(code) > AType->MaxValue)
        return std::nullopt;
      return TValue::FromOrdinal(AType, static_cast<int64_t>(code));
    }
    case tkEnumeration: {
      if (!scalar) return std::nullopt;
      // Negative means no match. An ordinal number is accepted only for an enumeration without
      // names, and it is set back to -1 when it is out of range, because ParseWhole may have
      // changed it.
      int64_t ordinal = -1;
      if (AValue.Kind == TTokenKind::Ident)
        ordinal = AType->EnumValue(AValue.Text);
      else if (AValue.Kind == TTokenKind::Integer && !AType->EnumNames &&
               (!ParseWhole(AValue.Text, ordinal) || ordinal < AType->MinValue ||
                ordinal > AType->MaxValue))
        ordinal = -1;
      if (ordinal < 0) return std::nullopt;
      return TValue::FromOrdinal(AType, ordinal);
    }
    case tkSet: {
      if (!AValue.IsSet) return std::nullopt;
      const TTypeInfo* element = AType->ElementType;
      uint64_t bits = 0;
      for (const auto& [kind, text] : AValue.Elements) {
        int64_t ordinal = -1;
        if (kind == TTokenKind::Ident && element)
          ordinal = element->EnumValue(text);
        else if (kind == TTokenKind::Integer && (!element || !element->EnumNames) &&
                 !ParseWhole(text, ordinal))
          ordinal = -1;
        // The set is held in 64 bits, so a larger ordinal could not be shifted into place; the
        // element type may narrow the range further.
        if (ordinal < 0 || ordinal > 63 || (element && ordinal > element->MaxValue))
          return std::nullopt;
        // The elements 0 and 2 give 1 | 4 = 5. Repeating an element changes nothing.
        bits |= uint64_t{1} << ordinal;
      }
      return TValue::FromOrdinal(AType, static_cast<int64_t>(bits));
    }
    case tkFloat: {
      double d = 0;
      bool single = AType->FloatType == ftSingle;
      if (!ParseFloatValue(AValue, single, d)) return std::nullopt;
      return single ? TValue::From<float>(static_cast<float>(d)) : TValue::From<double>(d);
    }
    case tkUString:
      if (!scalar || AValue.Kind != TTokenKind::String) return std::nullopt;
      return TValue::From<std::string>(AValue.Text);
    default:
      return std::nullopt;
  }
}

// "Name.Prop" of an instance for messages; never raises.
std::string Context(const TPersistent* AInstance, std::string_view AProp) {
  std::string path;
  try {
    // An error while building the path is dropped, because this text is made while another error
    // is being reported.
    if (AInstance) path = AInstance->GetNamePath();
  } catch (...) {
  }
  // A path Form1.Edit1 with the property Text gives Form1.Edit1.Text. Without an instance the
  // second argument stands alone, which callers use to name a class or a component that has no
  // path yet.
  if (!AProp.empty()) path = path.empty() ? std::string(AProp) : path + "." + std::string(AProp);
  return path;
}

// Runs AAction; an exception of another kind than the filer's own gets the
// object, the property and the line added to its message.
template <class F>
auto Guarded(int ALine, const TPersistent* AInstance, std::string_view AProp, F&& AAction)
    -> decltype(AAction()) {
  // The handler for EFilerError must come first, as C++ takes the first that matches; it leaves
  // those messages as they are. Other exceptions are changed in place and rethrown, so the caller
  // still sees their original type. Anything not derived from Exception passes through unchanged.
  try {
    return AAction();
  } catch (EFilerError&) {
    throw;
  } catch (Exception& E) {
    std::string what = Context(AInstance, AProp);
    E.SetMessage(what.empty() ? Format("%s (line %d)", {E.Message(), ALine})
                              : Format("Error reading %s: %s (line %d)", {what, E.Message(), ALine}));
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TWriter

void TWriter::Line(int AIndent, std::string_view AText) {
  // The length counts two spaces per indent level and the line break. The inner minimum keeps the
  // subtraction from wrapping below zero, and the test runs before anything is appended, so no
  // partial line is left.
  const size_t length = static_cast<size_t>(AIndent) * 2 + AText.size() + std::strlen(sLineBreak);
  if (length > MaxFormTextSize - std::min(FText.size(), MaxFormTextSize))
    throw EWriteError(Format("Form text too large: more than %d bytes", {static_cast<Int64>(MaxFormTextSize)}));
  FText.append(static_cast<size_t>(AIndent) * 2, ' ');
  FText.append(AText);
  FText.append(sLineBreak);
}

// The root must be known before the first property is written: references and event names are
// expressed relative to it.
void TWriter::WriteRootComponent(TComponent* ARoot) {
  FRoot = ARoot;
  WriteComponent(ARoot, 0);
}

// The order of the parts is part of the format. ReadBody takes properties until the first child
// and then accepts only children, so a property written after a child could not be read back.
void TWriter::WriteComponent(TComponent* AComponent, int ADepth) {
  if (ADepth >= MaxFormNesting) throw EWriteError("Nesting too deep");
  std::string header = "object ";
  // An unnamed component gets "object Class" without a colon, which ReadHeader recognises by the
  // missing ':'.
  if (!AComponent->Name().empty()) header += AComponent->Name() + ": ";
  header += AComponent->ClassName();
  Line(ADepth, header);
  WriteProperties(AComponent, "", ADepth + 1, ADepth);
  // Each child reported by GetChildren is written recursively one level deeper, between this
  // component's properties and its "end".
  AComponent->GetChildren([this, ADepth](TComponent* AChild) { WriteComponent(AChild, ADepth + 1); },
                          FRoot);
  Line(ADepth, "end");
}

// Shared by components, collection items and sub-objects. For a sub-object the prefix carries the
// path, such as "Font.", and the indent stays that of its owner; the depth grows all the same, so
// objects that refer back to each other end in an error and not in endless recursion.
void TWriter::WriteProperties(TPersistent* AInstance, const std::string& APrefix, int AIndent,
                              int ADepth) {
  if (ADepth >= MaxFormNesting) throw EWriteError("Nesting too deep");
  for (const TPropInfo* p : AInstance->ClassType()->Properties())
    if (p->IsStored(AInstance)) WriteProperty(AInstance, p, APrefix, AIndent, ADepth);
  // Extra properties come after the published ones, with the same prefix.
  std::string savedPath = std::exchange(FPropPath, APrefix);
  // DefineProperties takes just the writer, so the place to write to travels in these fields. They
  // are put back afterwards, also on an exception, because a collection written inside an extra
  // property comes through here again.
  int savedIndent = std::exchange(FIndent, AIndent);
  int savedDepth = std::exchange(FDepth, ADepth);
  try {
    AInstance->DefineProperties(this);
  } catch (...) {
    FPropPath = savedPath;
    FIndent = savedIndent;
    FDepth = savedDepth;
    throw;
  }
  FPropPath = savedPath;
  FIndent = savedIndent;
  FDepth = savedDepth;
}

void TWriter::WriteProperty(TPersistent* AInstance, const TPropInfo* AProp,
                            const std::string& APrefix, int AIndent, int ADepth) {
  const TTypeInfo* type = AProp->PropType;
  switch (type->Kind) {
    case tkClass:
      // Dispatched before the test for writable: a read-only property may still hold a sub-object
      // or collection whose content has to be written.
      WriteObjectProperty(AInstance, AProp, APrefix, AIndent, ADepth);
      return;
    case tkMethod: {
      if (!AProp->IsWritable()) return;
      // An event is stored as the name of a method of the root's class. A handler for which no
      // such method is found gets no line.
      const TMethodInfo* method =
          FRoot->ClassType()->FindMethodFor(AProp->GetValue(AInstance), FRoot);
      if (method) Line(AIndent, APrefix + AProp->Name + " = " + method->Name);
      return;
    }
    case tkRecord:
    case tkDynArray:
    case tkUnknown:
      return;
    default:
      break;
  }
  // A value still at its starting state is left out; the reader then simply leaves the property
  // alone.
  if (!AProp->IsWritable() || AProp->IsStartValue(AInstance)) return;
  if (auto text = ScalarText(type, AProp->GetValue(AInstance)))
    Line(AIndent, APrefix + AProp->Name + " = " + *text);
}

void TWriter::WriteObjectProperty(TPersistent* AInstance, const TPropInfo* AProp,
                                  const std::string& APrefix, int AIndent, int ADepth) {
  TObject* object = AProp->GetValue(AInstance).AsObject();
  std::string name = APrefix + AProp->Name;
  if (!object) {
    // nil is worth a line only where the default is an object, as otherwise the absent line
    // already means the same.
    if (AProp->IsWritable() && AProp->Default.Kind() == tkClass && AProp->Default.AsObject())
      Line(AIndent, name + " = nil");
    return;
  }
  if (auto* collection = dynamic_cast<TCollection*>(object)) {
    if (collection->Count() == 0) return;
    Line(AIndent, name + " = <");
    WriteCollectionItems(collection, AIndent, ADepth);
    return;
  }
  if (auto* component = dynamic_cast<TComponent*>(object)) {
    // A component counts as part of its holder only if it is marked as a sub-component and owned
    // by this very instance. It is then written property by property below; another component is
    // written as a reference by name.
    bool subComponent = component->ComponentStyle().Contains(csSubComponent) &&
                        static_cast<TPersistent*>(component->Owner()) == AInstance;
    if (!subComponent) {
      if (!AProp->IsWritable() || AProp->IsDefault(AInstance)) return;
      std::string reference = ComponentReference(component);
      // An empty reference means the component cannot be named in the text, and the property is
      // passed over without an error.
      if (!reference.empty()) Line(AIndent, name + " = " + reference);
      return;
    }
  }
  if (auto* persistent = dynamic_cast<TPersistent*>(object))
    WriteProperties(persistent, name + ".", AIndent, ADepth + 1);
}

// Gives the three forms FindReference resolves: "Owner" for the root, a bare name for what the
// root owns, and Form2.Button1 for a component of another named owner. Only one level of owner is
// expressed, so a component without a name, or with an unnamed foreign owner, gives an empty text.
std::string TWriter::ComponentReference(TComponent* AComponent) const {
  if (AComponent == FRoot) return "Owner";
  if (AComponent->Name().empty()) return "";
  TComponent* owner = AComponent->Owner();
  if (owner == FRoot) return AComponent->Name();
  if (owner && !owner->Name().empty()) return owner->Name() + "." + AComponent->Name();
  return "";
}

// Single meeting point of the value writers. Outside a list the text becomes a finished value, and
// DefineProperty checks that there is just one. Inside a list it goes on a line of its own in the
// innermost list: with FIndent 1 and one open list it is indented by (1 + 1) * 2 = 4 spaces.
void TWriter::WriteValue(std::string AText) {
  if (!FWritingValue) throw EWriteError("No property value is being written");
  if (FLists.empty()) {
    FValues.push_back(std::move(AText));
    return;
  }
  std::string& list = FLists.back();
  list.append(sLineBreak);
  list.append((static_cast<size_t>(FIndent) + FLists.size()) * 2, ' ');
  list.append(AText);
}

void TWriter::WriteListBegin() {
  if (!FWritingValue) throw EWriteError("No property value is being written");
  if (FLists.size() >= MaxFormNesting) throw EWriteError("Nesting too deep");
  // The stack holds the text of each open list, innermost last, starting with its bracket.
  FLists.emplace_back("(");
}

void TWriter::WriteListEnd() {
  if (FLists.empty()) throw EWriteError("No list is being written");
  std::string list = std::move(FLists.back());
  // Popped before WriteValue, so the finished list lands in the enclosing list as an element, or
  // becomes the value itself when it was the outermost.
  FLists.pop_back();
  list += ')';
  WriteValue(std::move(list));
}

// Needs at least one item, which both callers check: the closing '>' is attached to the last
// item's "end", so an empty collection would stay open.
void TWriter::WriteCollectionItems(TCollection* ACollection, int AIndent, int ADepth) {
  for (int i = 0; i < ACollection->Count(); ++i) {
    Line(AIndent + 1, "item");
    WriteProperties(ACollection->Items(i), "", AIndent + 2, ADepth + 1);
    Line(AIndent + 1, i + 1 < ACollection->Count() ? "end" : "end>");
  }
}

void TWriter::WriteCollection(TCollection* AValue) {
  if (!FWritingValue) throw EWriteError("No property value is being written");
  if (!AValue || AValue->Count() == 0) {
    WriteValue("<>");
    return;
  }
  // The items are written as lines of their own after the property's line;
  // the value is their text, less the line break that ends it.
  if (!FLists.empty()) throw EWriteError("A collection cannot be written inside a list");
  // The items are written with Line like everything else, so the main text is set aside and they
  // collect in an empty FText. The pending values are put away too, because an extra property of
  // an item clears FValues and FLists; that is also why no list may be open here.
  std::string saved = std::exchange(FText, std::string());
  std::vector<std::string> values = std::move(FValues);
  FValues.clear();
  const int indent = FIndent;
  const std::string path = FPropPath;
  try {
    // Off while the items are written, so a value written outside an item's own extra property is
    // refused instead of slipping into this one.
    FWritingValue = false;
    WriteCollectionItems(AValue, indent, FDepth);
  } catch (...) {
    FText = std::move(saved);
    FValues = std::move(values);
    FWritingValue = true;
    FIndent = indent;
    FPropPath = path;
    throw;
  }
  FWritingValue = true;
  FIndent = indent;
  FPropPath = path;
  std::string items = std::exchange(FText, std::move(saved));
  FValues = std::move(values);
  // The last line break is cut off because DefineProperty passes the value to Line, which adds
  // one.
  if (items.size() >= std::string_view(sLineBreak).size()) items.resize(items.size() - std::string_view(sLineBreak).size());
  WriteValue("<" + std::string(sLineBreak) + items);
}

void TWriter::WriteString(std::string_view AValue) { WriteValue(QuotedFormString(AValue)); }
void TWriter::WriteInteger(Int64 AValue) { WriteValue(IntToStr(AValue)); }
void TWriter::WriteFloat(double AValue) { WriteValue(FloatText(AValue, false)); }
void TWriter::WriteBoolean(bool AValue) { WriteValue(AValue ? "True" : "False"); }
// Written without quotes or checks: the caller must pass text that the scanner reads as a single
// identifier.
void TWriter::WriteIdent(std::string_view AValue) { WriteValue(std::string(AValue)); }

void TWriter::DefineProperty(const std::string& AName, TReaderProc AReadData,
                             TWriterProc AWriteData, bool AHasData) {
  // When writing, the read callback goes unused. Without data or a write callback the property
  // leaves no trace in the text.
  if (!AHasData || !AWriteData) return;
  FValues.clear();
  FLists.clear();
  // Opens the state in which the Write methods accept values. AWriteData must produce exactly one
  // value, with a list or a collection counting as one; none at all omits the property, and more
  // than one is an error.
  FWritingValue = true;
  try {
    AWriteData(this);
  } catch (...) {
    FWritingValue = false;
    FValues.clear();
    FLists.clear();
    throw;
  }
  FWritingValue = false;
  std::vector<std::string> values = std::move(FValues);
  FValues.clear();
  if (!FLists.empty()) {
    FLists.clear();
    throw EWriteError(Format("Property %s has an unterminated list", {AName}));
  }
  if (values.empty()) return;
  if (values.size() > 1)
    throw EWriteError(Format("Property %s has more than one value", {AName}));
  Line(FIndent, FPropPath + AName + " = " + values[0]);
}

void TWriter::DefineBinaryProperty(const std::string& AName, TStreamProc AReadData,
                                   TStreamProc AWriteData, bool AHasData) {
  if (!AHasData || !AWriteData) return;
  // The callback writes raw bytes to memory first, as the size must be known for the limit and for
  // choosing between one line and several.
  TMemoryStream stream;
  AWriteData(&stream);
  static const char* const digits = "0123456789ABCDEF";
  auto size = static_cast<size_t>(stream.Size());
  if (size > MaxFormBinarySize)
    throw EWriteError(Format("Binary value of property %s too large: %d bytes, at most %d",
                             {AName, static_cast<Int64>(size), static_cast<Int64>(MaxFormBinarySize)}));
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High digit first, as ScanBinary expects: 0x4F becomes "4F".
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 15];
  }
  std::string head = FPropPath + AName + " = {";
  // Up to 64 digits on the property's line; longer data in lines of 64.
  if (hex.size() <= 64) {
    Line(FIndent, head + hex + "}");
    return;
  }
  Line(FIndent, head);
  // 32 bytes still fit the property's line. 33 bytes make 66 digits, written as a line of 64 and
  // one of 2, with the closing brace directly after the last digit.
  for (size_t i = 0; i < hex.size(); i += 64) {
    std::string chunk = hex.substr(i, 64);
    if (i + 64 >= hex.size()) chunk += '}';
    Line(FIndent + 1, chunk);
  }
}

// ---------------------------------------------------------------------------
// TReader

struct TReader::TImpl {
  enum class TFixupKind { Reference, Event, Nil };
  // A reference, event or nil resolved once the whole text is read. A
  // property set before it may free its instance (a component read, its
  // sub-object or item), which Life then tells.
  struct TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    std::string Name;
    int Line;
    TFixupKind Kind;
    // Index into Scopes of the collection reading this was recorded in; 0 is the one outside any
    // collection.
    size_t Scope;
    TLifeWatch Life;
  };
  // One reading of a collection's items. A later reading of the same
  // collection frees those items, so the fix-ups recorded within the
  // earlier reading (and readings nested in it) are dropped.
  struct TScope {
    size_t Parent;
    bool Dead;
  };
  // A reference set by ResolveFixups, undone when the reading fails after it
  // and frees the component it points at.
  struct TSetReference {
    TPersistent* Instance;
    const TPropInfo* Prop;
    TComponent* Component;
    TLifeWatch Life;  // of Instance
  };

  TImpl(TReader* AReader, std::string AText)
      : Reader(AReader), Text(std::move(AText)), Parser(Text) {}

  TReader* Reader;
  std::string Text;
  // Must stay declared after Text: members are initialised in order of declaration, and the
  // parser's view is taken from the member, not from the constructor's argument.
  TParser Parser;  // views Text
  TComponent* Root = nullptr;
  std::vector<TComponent*> Created;      // by this reading, in order
  // Kept in step with Created, index by index, so that a component freed elsewhere can be
  // recognised without touching it.
  std::vector<TLifeWatch> CreatedLives;  // of each of Created
  TLifeWatch RootLife;
  // Innermost first; a Loaded override or a property set by a fix-up may
  // free any of them.
  std::vector<TKept<TComponent>> LoadedOrder;
  std::vector<TFixup> Fixups;
  std::vector<TSetReference> SetReferences;
  std::vector<TScope> Scopes;
  // The latest scope of each collection, looked up when the same collection is read again.
  std::unordered_map<const TCollection*, size_t> CollectionScopes;
  std::vector<const TCollection*> ReadingCollections;
  size_t ActiveScope = 0;
  // While DefineProperties is asked about an unknown property.
  std::string DefineName;
  bool DefineMatched = false;
  int DefineDepth = 0;
  // While a read proc may read the value.
  bool ValueOpen = false;
  bool ValueTaken = false;
  // Lists opened by the read proc and not yet closed.
  int ListDepth = 0;

  // Reports an error that reading can continue after. It returns only when the handler accepted
  // the error and the root and the components read so far are still alive; otherwise it throws.
  // The caller must then bring the parser past the value, if that has not happened yet.
  void Recover(const std::string& AMessage, int ALine) {
    std::string message = Format("%s (line %d)", {AMessage, ALine});
    const bool handled = Reader->Error(message);
    // The handler may have freed the root or a component read: the reading
    // stops without touching them.
    if (Root && !RootLife.Alive()) throw EReadError(message + ": the root was freed");
    for (const TLifeWatch& life : CreatedLives)
      if (!life.Alive()) throw EReadError(message + ": a component read was freed");
    if (!handled) throw EReadError(message);
  }

  static void SetReading(TComponent* AComponent, bool AOn) {
    SetComponentState(AComponent, csLoading, AOn);
    SetComponentState(AComponent, csReading, AOn);
  }

  TComponent* ReadRoot(TComponent* ARoot, TComponent* AOwner);
  std::pair<std::string, std::string> ReadHeader();
  TClass ComponentClass(const std::string& AName, int ALine);
  void ReadBody(TComponent* AComponent, int ADepth);
  void ReadChild(TComponent* AParent, int ADepth);
  void ReadProperty(TPersistent* AInstance, int ADepth);
  bool ReadDefinedProperty(TPersistent* AInstance, const std::string& AName, int ADepth);
  void ReadPropValue(TPersistent* AInstance, const TPropInfo* AProp, const std::string& AName,
                     int ALine, int ADepth);
  void ReadCollection(TPersistent* AInstance, const TPropInfo* AProp, int ALine, int ADepth);
  void ReadCollectionValue(TCollection* ACollection, TPersistent* AInstance, const std::string& AName,
                           int ALine, int ADepth);
  TFormValue ReadValue();
  void SkipValue(int ADepth);
  void SkipCollection(int ADepth);
  void SkipList(int ADepth);
  void ResolveFixups();
  void ClearReferencesToCreated();
  TComponent* FindReference(const std::string& AName) const;
  TToken& TakeValue();
};

TReader::TReader(std::string AText) : FImpl(std::make_unique<TImpl>(this, std::move(AText))) {}

TReader::~TReader() = default;

TComponent* TReader::Root() const { return FImpl->Root; }
int TReader::Line() const { return FImpl->Parser.Line(); }

void TReader::SetComponentState(TComponent* AComponent, TComponentStateItem AItem, bool AOn) {
  AComponent->SetComponentStateItem(AItem, AOn);
}

// Starts as unhandled, so the reading stops unless OnError says otherwise.
bool TReader::Error(const std::string& AMessage) {
  bool handled = false;
  OnError(this, AMessage, handled);
  return handled;
}

TComponent* TReader::ReadRootComponent(TComponent* ARoot, TComponent* AOwner) {
  return FImpl->ReadRoot(ARoot, AOwner);
}

// Runs one complete reading: header, body, fix-ups, then Loaded. With ARoot null the root is
// created from the class named in the text; with a root passed in, that class name is read but not
// compared. The state is cleared first, so nothing of an earlier reading leaks in.
TComponent* TReader::TImpl::ReadRoot(TComponent* ARoot, TComponent* AOwner) {
  Parser.Reset();
  Root = nullptr;
  RootLife = {};
  Created.clear();
  CreatedLives.clear();
  LoadedOrder.clear();
  Fixups.clear();
  SetReferences.clear();
  // Scope 0 stands for everything outside a collection and is never marked dead.
  Scopes.assign(1, TScope{0, false});
  CollectionScopes.clear();
  ReadingCollections.clear();
  ActiveScope = 0;
  if (Text.size() > MaxFormTextSize) throw EReadError("Form text too large");

  TComponent* root = ARoot;
  bool createdRoot = false;
  try {
    Parser.Next();
    int line = Parser.Line();
    Parser.ExpectKeyword("object");
    std::string name, className;
    std::tie(name, className) = ReadHeader();
    if (!root) {
      TClass cls = ComponentClass(className, line);
      root = Guarded(line, nullptr, className, [&] {
        return static_cast<TComponent*>(cls->CreateInstance(AOwner));
      });
      // Set after the constructor has returned, so a failed construction leaves nothing to free.
      createdRoot = true;
    }
    // Known before the body is read, since children are created with the root as their owner.
    Root = root;
    RootLife = root->Life();
    SetReading(root, true);
    if (!name.empty()) Guarded(line, root, "Name", [&] { root->SetName(name); });
    ReadBody(root, 1);
    if (Parser.Token().Kind != TTokenKind::EndOfText) Parser.Fail("End of text expected");
    // Comes before Loaded so that those overrides find references and events already in place.
    ResolveFixups();
    // What a fix-up or a Loaded override freed is passed by; with the root
    // went every component read.
    for (const TKept<TComponent>& c : LoadedOrder)
      if (TComponent* component = c) SetComponentState(component, csReading, false);
    // A loop of its own: csReading has been cleared on every surviving component before the first
    // Loaded runs, so an override that reaches another component does not find it still reading.
    for (const TKept<TComponent>& c : LoadedOrder) {
      if (!RootLife.Alive()) break;
      if (TComponent* component = c) component->Loaded();
    }
  } catch (...) {
    // What a handler freed meanwhile is not touched: the root took its
    // components and the references set on them with it.
    const bool rootLives = !Root || RootLife.Alive();
    // Has to precede the freeing below, while the components that the references point at can
    // still be compared.
    if (rootLives) ClearReferencesToCreated();
    // Backwards, so a child goes before the parent that was created earlier. Life is asked each
    // time because freeing one component may take others with it.
    for (size_t i = Created.size(); i-- > 0;)
      if (CreatedLives[i].Alive()) Created[i]->Free();
    Created.clear();
    CreatedLives.clear();
    LoadedOrder.clear();
    Fixups.clear();
    SetReferences.clear();
    if (root && rootLives) {
      // A root passed in belongs to the caller and survives, with its loading states switched off;
      // properties already set on it keep their new values.
      if (createdRoot)
        root->Free();
      else
        SetReading(root, false);
    }
    Root = nullptr;
    RootLife = {};
    throw;
  }
  const bool rootLives = RootLife.Alive();
  Created.clear();
  CreatedLives.clear();
  RootLife = {};
  LoadedOrder.clear();
  Fixups.clear();
  SetReferences.clear();
  // A Loaded override may have freed the root, and the caller then gets null instead of a dangling
  // pointer.
  return rootLives ? root : nullptr;
}

// Returns name and class. The colon decides: "Edit1: TEdit" has both, whereas a single identifier
// is the class and the name stays empty.
std::pair<std::string, std::string> TReader::TImpl::ReadHeader() {
  std::string first = Parser.ExpectIdent();
  if (!Parser.IsSymbol(':')) return {"", first};
  Parser.Next();
  return {first, Parser.ExpectIdent()};
}

TClass TReader::TImpl::ComponentClass(const std::string& AName, int ALine) {
  TClass cls = GetClass(AName);
  // The test for TComponent is what permits the callers' static_cast of the created instance. This
  // error does not go through Recover, so OnError cannot pass over an unknown class.
  if (!cls || !cls->InheritsFrom(TComponent::ClassInfo()))
    throw EClassNotFound(Format("Class %s not found (line %d)", {AName, ALine}));
  return cls;
}

void TReader::TImpl::ReadBody(TComponent* AComponent, int ADepth) {
  while (!Parser.IsKeyword("end") && !Parser.IsKeyword("object")) ReadProperty(AComponent, ADepth);
  while (Parser.IsKeyword("object")) ReadChild(AComponent, ADepth + 1);
  Parser.ExpectKeyword("end");
  // Recorded after the children have been read, which puts inner components ahead of those around
  // them for the Loaded calls.
  LoadedOrder.push_back(AComponent);
}

void TReader::TImpl::ReadChild(TComponent* AParent, int ADepth) {
  if (ADepth > MaxFormNesting) Parser.Fail("Nesting too deep");
  int line = Parser.Line();
  Parser.Next();  // object
  std::string name, className;
  std::tie(name, className) = ReadHeader();
  TClass cls = ComponentClass(className, line);
  auto* component = Guarded(line, nullptr, className, [&] {
    return static_cast<TComponent*>(cls->CreateInstance(Root));
  });
  // Noted at once: if a later step fails, such as setting the name or the parent, the clean-up in
  // ReadRoot will find and free it.
  Created.push_back(component);
  CreatedLives.push_back(component->Life());
  // Every component of a form belongs to its root, whatever its constructor did.
  if (component->Owner() != Root)
    Guarded(line, nullptr, className, [&] { Root->InsertComponent(component); });
  SetReading(component, true);
  // Reported under the name from the text, as the component does not bear it yet.
  if (!name.empty()) Guarded(line, nullptr, name, [&] { component->SetName(name); });
  // The parent is set before the properties are read, so their setters run on a component already
  // in its place.
  Guarded(line, component, "", [&] { component->SetParentComponent(AParent); });
  ReadBody(component, ADepth);
}

void TReader::TImpl::ReadProperty(TPersistent* AInstance, int ADepth) {
  TToken& token = Parser.Token();
  // The loops that call this stop at "end", so running out of text has to be an error here or they
  // would not finish.
  if (token.Kind == TTokenKind::EndOfText) Parser.Fail("'end' expected");
  if (token.Kind != TTokenKind::Ident) Parser.Fail("Identifier expected");
  // Saved now, because the token is reused by the calls that follow.
  int line = token.Line;
  std::string name = Parser.ExpectIdent();
  Parser.ExpectSymbol('=');

  // A dotted name walks into the objects held by class-kind properties.
  TPersistent* target = AInstance;
  // For Font.Color the dot is at 4: the part is Font, start becomes 5, and the loop ends with the
  // target on the font object and Color left as the last name.
  size_t start = 0;
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
    std::string_view part(name.data() + start, dot - start);
    start = dot + 1;
    const TPropInfo* p = target->ClassType()->FindProperty(part);
    if (!p) {
      Recover(Format("Property %s does not exist", {name}), line);
      SkipValue(ADepth);
      return;
    }
    TPersistent* next = nullptr;
    if (p->PropType->Kind == tkClass)
      next = dynamic_cast<TPersistent*>(
          Guarded(line, target, p->Name, [&] { return p->GetValue(target).AsObject(); }));
    if (!next) {
      Recover(Format("Invalid property path %s", {name}), line);
      SkipValue(ADepth);
      return;
    }
    target = next;
  }
  std::string last = name.substr(start);
  const TPropInfo* p = target->ClassType()->FindProperty(last);
  if (!p) {
    // Published properties come first, extra ones second. If neither knows the name, the value is
    // still unread and must be skipped to keep the parser in step.
    if (ReadDefinedProperty(target, last, ADepth)) return;
    Recover(Format("Property %s does not exist", {name}), line);
    SkipValue(ADepth);
    return;
  }
  ReadPropValue(target, p, name, line, ADepth);
}

bool TReader::TImpl::ReadDefinedProperty(TPersistent* AInstance, const std::string& AName,
                                         int ADepth) {
  int line = Parser.Line();
  // A non-empty name turns the reader's DefineProperty calls into a search. The instance declares
  // its extra properties, and the one whose name matches reads the value on the spot.
  DefineName = AName;
  DefineMatched = false;
  DefineDepth = ADepth;
  try {
    Guarded(line, AInstance, AName, [&] { AInstance->DefineProperties(Reader); });
  } catch (...) {
    DefineName.clear();
    ValueOpen = false;
    throw;
  }
  DefineName.clear();
  // False also means that the value has not been consumed, so the caller may still skip it.
  return DefineMatched;
}

void TReader::TImpl::ReadPropValue(TPersistent* AInstance, const TPropInfo* AProp,
                                   const std::string& AName, int ALine, int ADepth) {
  TTypeKind kind = AProp->PropType->Kind;
  // Lists belong to extra properties, which read them through their own callback; a published
  // property has no use for one.
  if (Parser.IsSymbol('(')) {
    Recover("Invalid property value", ALine);
    SkipValue(ADepth);
    return;
  }
  if (Parser.IsSymbol('<')) {
    if (kind == tkClass) {
      ReadCollection(AInstance, AProp, ALine, ADepth);
    } else {
      Recover("Invalid property value", ALine);
      SkipValue(ADepth);
    }
    return;
  }
  // From here on the value has been consumed, so the error branches below need no SkipValue.
  TFormValue value = ReadValue();
  bool isIdent = !value.IsSet && value.Kind == TTokenKind::Ident;
  if (!AProp->IsWritable()) {
    Recover(Format("Property %s is read-only", {AName}), ALine);
    return;
  }
  if (kind == tkClass) {
    TClass cls = AProp->PropType->ClassType();
    if (isIdent && SameText(value.Text, "nil")) {
      // Queued like a reference and not set at once, so that several lines for the same property
      // take effect in the order of the text.
      Fixups.push_back({AInstance, AProp, "", ALine, TFixupKind::Nil, ActiveScope, AInstance->Life()});
    } else if (isIdent && cls && cls->InheritsFrom(TComponent::ClassInfo())) {
      // The named component may come later in the text, so the name is only looked up at the end.
      // Class properties that cannot hold a component are refused already.
      Fixups.push_back({AInstance, AProp, value.Text, ALine, TFixupKind::Reference, ActiveScope, AInstance->Life()});
    } else {
      Recover("Invalid property value", ALine);
    }
    return;
  }
  if (kind == tkMethod) {
    if (isIdent)
      Fixups.push_back({AInstance, AProp, value.Text, ALine, TFixupKind::Event, ActiveScope, AInstance->Life()});
    else
      Recover("Invalid property value", ALine);
    return;
  }
  std::optional<TValue> converted = ConvertValue(AProp->PropType, value);
  if (!converted) {
    Recover("Invalid property value", ALine);
    return;
  }
  // Plain values are set immediately, hence in the order of the text, and an exception in a setter
  // gets the property and line added.
  Guarded(ALine, AInstance, AProp->Name, [&] { AProp->SetValue(AInstance, *converted); });
}

void TReader::TImpl::ReadCollection(TPersistent* AInstance, const TPropInfo* AProp, int ALine,
                                    int ADepth) {
  auto* collection = dynamic_cast<TCollection*>(
      Guarded(ALine, AInstance, AProp->Name, [&] { return AProp->GetValue(AInstance).AsObject(); }));
  ReadCollectionValue(collection, AInstance, AProp->Name, ALine, ADepth);
}

// Reads the items between '<' and '>', replacing what the collection held. Published collection
// properties and extra ones read through TReader::ReadCollection both end up here.
void TReader::TImpl::ReadCollectionValue(TCollection* collection, TPersistent* AInstance,
                                         const std::string& AName, int ALine, int ADepth) {
  // A collection reached again from one of its own items is not read twice.
  if (!collection || std::find(ReadingCollections.begin(), ReadingCollections.end(), collection) !=
                         ReadingCollections.end()) {
    Recover("Invalid property value", ALine);
    SkipValue(ADepth);
    return;
  }
  if (ADepth + 1 > MaxFormNesting) Parser.Fail("Nesting too deep");
  Parser.Next();  // <

  auto known = CollectionScopes.find(collection);
  // Done before Clear frees the old items, as queued fix-ups may still point into them.
  if (known != CollectionScopes.end()) Scopes[known->second].Dead = true;
  size_t scope = Scopes.size();
  Scopes.push_back({ActiveScope, false});
  CollectionScopes[collection] = scope;
  // Fix-ups recorded from now on belong to this reading, until finish restores the outer scope.
  size_t outerScope = std::exchange(ActiveScope, scope);
  ReadingCollections.push_back(collection);

  auto finish = [&] {
    ActiveScope = outerScope;
    ReadingCollections.pop_back();
  };
  // Paired with EndUpdate on both ways out, so a failed reading does not leave the collection in
  // the updating state.
  collection->BeginUpdate();
  try {
    Guarded(ALine, AInstance, AName, [&] { collection->Clear(); });
    while (Parser.IsKeyword("item")) {
      int itemLine = Parser.Line();
      Parser.Next();
      TCollectionItem* item =
          Guarded(itemLine, AInstance, AName, [&] { return collection->Add(); });
      while (!Parser.IsKeyword("end")) ReadProperty(item, ADepth + 1);
      Parser.Next();
    }
    Parser.ExpectSymbol('>');
  } catch (...) {
    // The scope and the stack of collections are put right first, since EndUpdate may raise in
    // turn.
    finish();
    collection->EndUpdate();
    throw;
  }
  finish();
  Guarded(ALine, AInstance, AName, [&] { collection->EndUpdate(); });
}

// Reads one simple value or a set and leaves the parser behind it. Lists and collections are dealt
// with by the callers. The token variable refers to the parser's only token, so inside the loop it
// shows each new element after Next.
TFormValue TReader::TImpl::ReadValue() {
  TToken& token = Parser.Token();
  TFormValue value;
  if (Parser.IsSymbol('[')) {
    value.IsSet = true;
    Parser.Next();
    if (!Parser.IsSymbol(']')) {
      for (;;) {
        if (token.Kind != TTokenKind::Ident && token.Kind != TTokenKind::Integer)
          Parser.Fail("Identifier expected");
        // A set has at most 64 elements; a few repetitions are tolerated.
        if (value.Elements.size() >= 256) Parser.Fail("Too many set elements");
        value.Elements.emplace_back(token.Kind, std::move(token.Text));
        Parser.Next();
        if (!Parser.IsSymbol(',')) break;
        Parser.Next();
      }
    }
    Parser.ExpectSymbol(']');
    return value;
  }
  switch (token.Kind) {
    case TTokenKind::Ident:
    case TTokenKind::String:
    case TTokenKind::Integer:
    case TTokenKind::Float:
    case TTokenKind::Binary:
      // Only kind and text are taken. A binary value thus arrives without its bytes, and
      // ConvertValue refuses that kind for every type.
      value.Kind = token.Kind;
      value.Text = std::move(token.Text);
      Parser.Next();
      return value;
    default:
      Parser.Fail("Property value expected");
  }
}

// Passes over a value without touching an instance, yet still checks its syntax and nesting, so a
// malformed value fails even when its property is unknown.
void TReader::TImpl::SkipValue(int ADepth) {
  if (Parser.IsSymbol('<'))
    SkipCollection(ADepth + 1);
  else if (Parser.IsSymbol('('))
    SkipList(ADepth + 1);
  else
    ReadValue();
}

void TReader::TImpl::SkipList(int ADepth) {
  if (ADepth > MaxFormNesting) Parser.Fail("Nesting too deep");
  Parser.Next();  // (
  while (!Parser.IsSymbol(')')) {
    // SkipValue would report the end of the text too; this names the missing bracket.
    if (Parser.Token().Kind == TTokenKind::EndOfText) Parser.Fail("')' expected");
    SkipValue(ADepth);
  }
  Parser.Next();
}

void TReader::TImpl::SkipCollection(int ADepth) {
  if (ADepth > MaxFormNesting) Parser.Fail("Nesting too deep");
  Parser.Next();  // <
  while (Parser.IsKeyword("item")) {
    Parser.Next();
    while (!Parser.IsKeyword("end")) {
      if (Parser.Token().Kind == TTokenKind::EndOfText) Parser.Fail("'end' expected");
      Parser.ExpectIdent();
      Parser.ExpectSymbol('=');
      SkipValue(ADepth);
    }
    Parser.Next();
  }
  Parser.ExpectSymbol('>');
}

TComponent* TReader::TImpl::FindReference(const std::string& AName) const {
  size_t dot = AName.find('.');
  if (dot == std::string::npos) {
    // A real component that happens to be called Owner wins over the special word.
    if (TComponent* c = Root->FindComponent(AName)) return c;
    return SameText(AName, "Owner") ? Root : nullptr;
  }
  std::string_view ownerName(AName.data(), dot);
  std::string_view name(AName.data() + dot + 1, AName.size() - dot - 1);
  // One qualifier is supported, matching what ComponentReference writes.
  if (name.find('.') != std::string_view::npos) return nullptr;
  // The root's own name is tried first, so a reference qualified with it does not depend on the
  // global lookup.
  TComponent* owner = SameText(ownerName, Root->Name()) ? Root : FindGlobalComponent(ownerName);
  return owner ? owner->FindComponent(name) : nullptr;
}

void TReader::TImpl::ResolveFixups() {
  // A scope lives while neither it nor an enclosing one was read again.
  std::vector<bool> alive(Scopes.size(), true);
  // A scope is appended after its parent, so the parent's answer is already known and one pass is
  // enough. If scope 1 contains 2 and its collection is read again as 3, then 1 is dead, 2 falls
  // with it and 3 lives.
  for (size_t s = 1; s < Scopes.size(); ++s)
    alive[s] = !Scopes[s].Dead && alive[Scopes[s].Parent];
  for (const TFixup& f : Fixups) {
    // A property set here may free the root, and what was read with it.
    if (!RootLife.Alive()) return;
    // The instance must not be touched before this test: a freed one leaves a stale pointer in the
    // entry.
    if (!alive[f.Scope] || !f.Life.Alive()) continue;
    TValue value;
    TComponent* reference = nullptr;
    switch (f.Kind) {
      case TFixupKind::Nil:
        value = TValue::From<TObject*>(nullptr);
        break;
      case TFixupKind::Reference: {
        TComponent* component = FindReference(f.Name);
        if (!component) {
          Recover(Format("Unresolved reference to %s", {f.Name}), f.Line);
          continue;
        }
        TClass cls = f.Prop->PropType->ClassType();
        // Checked here because the setter receives the component without regard to its class; a
        // mismatch is reported and the property keeps its value.
        if (!cls || !component->InheritsFrom(cls)) {
          Recover("Invalid property value", f.Line);
          continue;
        }
        value = TValue::From<TComponent*>(component);
        reference = component;
        break;
      }
      case TFixupKind::Event: {
        const TMethodInfo* method = Root->ClassType()->FindMethod(f.Name);
        // The event type has to match exactly, so a method with another signature is treated as
        // not found.
        if (!method || method->EventType != f.Prop->PropType->CppType) {
          Recover(Format("Method %s not found", {f.Name}), f.Line);
          continue;
        }
        value = method->MakeEvent(Root);
        break;
      }
    }
    Guarded(f.Line, f.Instance, f.Prop->Name, [&] { f.Prop->SetValue(f.Instance, value); });
    // Recorded after the setter has succeeded, for ClearReferencesToCreated to undo if a later
    // step fails.
    if (reference) SetReferences.push_back({f.Instance, f.Prop, reference, f.Life});
  }
}

void TReader::TImpl::ClearReferencesToCreated() {
  // The components this reading created are about to be freed: a property
  // that the resolution pointed at one of them (on the root, its
  // sub-objects or its collection items) and that still holds it goes back
  // to nil, so nothing that survives the failed reading keeps a dangling
  // pointer. The created components themselves go away anyway.
  if (SetReferences.empty()) return;
  std::unordered_set<const TObject*> created(Created.begin(), Created.end());
  for (auto it = SetReferences.rbegin(); it != SetReferences.rend(); ++it) {
    // Skipped are references to components that existed before, instances about to be freed
    // themselves, and instances already gone. The first two tests compare pointers without
    // following them.
    if (!created.contains(it->Component) || created.contains(it->Instance) || !it->Life.Alive()) continue;
    try {
      // A setter or handler may have put something else there since, and that is left alone.
      if (it->Prop->GetValue(it->Instance).AsObject() == it->Component)
        it->Prop->SetValue(it->Instance, TValue::From<TObject*>(nullptr));
    } catch (const Exception&) {
      // The reading's own error is the one reported.
    }
  }
}

// ---------------------------------------------------------------------------
// Values of extra properties

void TReader::DefineProperty(const std::string& AName, TReaderProc AReadData,
                             TWriterProc AWriteData, bool AHasData) {
  TImpl& I = *FImpl;
  // Called for each extra property an instance declares, and passes by all but the one being
  // looked for. After a match the rest are ignored, as the value has been consumed.
  if (I.DefineMatched || I.DefineName.empty() || !AReadData || !SameText(AName, I.DefineName))
    return;
  I.DefineMatched = true;
  I.ValueOpen = true;
  I.ValueTaken = false;
  I.ListDepth = 0;
  try {
    AReadData(this);
  } catch (...) {
    I.ListDepth = 0;
    throw;
  }
  I.ValueOpen = false;
  if (I.ListDepth != 0) {
    I.ListDepth = 0;
    I.Parser.Fail("')' expected");
  }
  // A callback that read nothing leaves the value in place; skipping it puts the parser at the
  // next property.
  if (!I.ValueTaken) I.SkipValue(I.DefineDepth);
}

void TReader::DefineBinaryProperty(const std::string& AName, TStreamProc AReadData,
                                   TStreamProc AWriteData, bool AHasData) {
  TImpl& I = *FImpl;
  if (I.DefineMatched || I.DefineName.empty() || !AReadData || !SameText(AName, I.DefineName))
    return;
  I.DefineMatched = true;
  TToken& token = I.Parser.Token();
  if (token.Kind != TTokenKind::Binary) {
    I.Recover("Invalid property value", token.Line);
    I.SkipValue(I.DefineDepth);
    return;
  }
  // The stream takes the value's bytes over.
  TBytesStream stream(std::move(token.Bytes));
  token.Bytes = {};
  // Moves on before the callback runs, so the parser is past the value however much of the stream
  // the callback reads.
  I.Parser.Next();
  AReadData(&stream);
}

void TReader::ReadCollection(TCollection* AValue) {
  TImpl& I = *FImpl;
  // The collection must be the whole value: not inside a list, and not after another value was
  // taken.
  if (!I.ValueOpen || I.ValueTaken || I.ListDepth > 0 || !I.Parser.IsSymbol('<'))
    I.Parser.Fail("Invalid property value");
  I.ValueTaken = true;
  // The items' own extra properties use the same state as this one.
  const std::string name = I.DefineName;
  const bool matched = I.DefineMatched;
  const int depth = I.DefineDepth;
  const int line = I.Parser.Line();
  // Runs on return and on an exception alike. The value is marked as taken again, so
  // DefineProperty does not skip what follows it.
  const TFinally restore([&I, &name, matched, depth] {
    I.DefineName = name;
    I.DefineMatched = matched;
    I.DefineDepth = depth;
    I.ValueOpen = true;
    I.ValueTaken = true;
  });
  // Closed while the items are read, so that only an item's own extra property can open it again.
  I.ValueOpen = false;
  I.ReadCollectionValue(AValue, AValue, name, line, depth);
}

// Gatekeeper of the Read methods: a property has one value at the top level, while a list permits
// as many as it has elements. The token is returned but not consumed; the caller checks it and
// calls Next.
TToken& TReader::TImpl::TakeValue() {
  // Inside a list every element is a value of its own.
  if (ListDepth > 0) {
    if (Parser.IsSymbol(')')) Parser.Fail("Invalid property value");
    return Parser.Token();
  }
  if (!ValueOpen || ValueTaken) Parser.Fail("Invalid property value");
  ValueTaken = true;
  return Parser.Token();
}

void TReader::ReadListBegin() {
  TImpl& I = *FImpl;
  I.TakeValue();
  if (!I.Parser.IsSymbol('(')) I.Parser.Fail("Invalid property value");
  // The property's own depth counts towards the limit, so lists deep inside nested objects are
  // bounded as well.
  if (I.DefineDepth + I.ListDepth + 1 > MaxFormNesting) I.Parser.Fail("Nesting too deep");
  ++I.ListDepth;
  I.Parser.Next();
}

bool TReader::EndOfList() {
  TImpl& I = *FImpl;
  if (I.ListDepth == 0) I.Parser.Fail("Invalid property value");
  // The end of the text also counts, so a callback looping until EndOfList stops on a list that
  // was not closed; ReadListEnd then reports the missing bracket.
  return I.Parser.IsSymbol(')') || I.Parser.Token().Kind == TTokenKind::EndOfText;
}

void TReader::ReadListEnd() {
  TImpl& I = *FImpl;
  if (I.ListDepth == 0) I.Parser.Fail("Invalid property value");
  I.Parser.ExpectSymbol(')');
  --I.ListDepth;
}

std::string TReader::ReadString() {
  TToken& token = FImpl->TakeValue();
  if (token.Kind != TTokenKind::String) FImpl->Parser.Fail("Invalid property value");
  std::string value = std::move(token.Text);
  FImpl->Parser.Next();
  return value;
}

Int64 TReader::ReadInt64() {
  TToken& token = FImpl->TakeValue();
  int64_t value = 0;
  if (token.Kind != TTokenKind::Integer || !ParseWhole(token.Text, value))
    FImpl->Parser.Fail("Invalid property value");
  FImpl->Parser.Next();
  return value;
}

Integer TReader::ReadInteger() {
  // Taken beforehand, since ReadInt64 moves on to the next token, which may be on a later line.
  int line = Line();
  Int64 value = ReadInt64();
  if (value < INT32_MIN || value > INT32_MAX) ReadErrorAt("Invalid property value", line);
  return static_cast<Integer>(value);
}

double TReader::ReadFloat() {
  TToken& token = FImpl->TakeValue();
  TFormValue value;
  value.Kind = token.Kind;
  // Copied, not moved, and converted by the same routine as published float properties, so
  // integers, INF and NAN are accepted here too.
  value.Text = token.Text;
  double result = 0;
  if (!ParseFloatValue(value, false, result)) FImpl->Parser.Fail("Invalid property value");
  FImpl->Parser.Next();
  return result;
}

bool TReader::ReadBoolean() {
  TToken& token = FImpl->TakeValue();
  bool value = false;
  if (token.Kind == TTokenKind::Ident && SameText(token.Text, "True"))
    value = true;
  else if (!(token.Kind == TTokenKind::Ident && SameText(token.Text, "False")))
    FImpl->Parser.Fail("Invalid property value");
  FImpl->Parser.Next();
  return value;
}

std::string TReader::ReadIdent() {
  TToken& token = FImpl->TakeValue();
  if (token.Kind != TTokenKind::Ident) FImpl->Parser.Fail("Invalid property value");
  std::string value = std::move(token.Text);
  FImpl->Parser.Next();
  return value;
}

// ---------------------------------------------------------------------------

std::string WriteComponentToText(TComponent* ARoot) {
  TWriter writer;
  writer.WriteRootComponent(ARoot);
  return writer.Text();
}

void WriteComponentToStream(TStream* AStream, TComponent* ARoot) {
  std::string text = WriteComponentToText(ARoot);
  AStream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

TComponent* ReadComponentFromText(std::string_view AText, TComponent* ARoot, TComponent* AOwner) {
  // The reader gets a copy of its own, so the caller's text need not outlive the call and is not
  // altered.
  TReader reader{std::string(AText)};
  return reader.ReadRootComponent(ARoot, AOwner);
}

namespace {

// Raises what reading form text that starts with AHead raises at its first
// token, where AHead shows it whatever follows: the token (or what cannot
// start one) ends inside AHead, and it is not "object".
void CheckFormTextStart(std::string_view AHead) {
  TParser parser(AHead);
  try {
    parser.Next();
  } catch (const EReadError&) {
    // An error close to the end of the head may come from the cut itself, such as a string whose
    // closing quote follows later. It counts only if the scan stopped before the last byte;
    // otherwise the full reading decides.
    if (parser.Position() + 1 < AHead.size()) throw;
    return;
  }
  // The same margin applies to a token: one that reaches the end of the head could still go on in
  // the bytes that follow.
  if (parser.Position() + 1 < AHead.size() && !parser.IsKeyword("object")) parser.Fail("'object' expected");
}

}  // namespace

TComponent* ReadComponentFromStream(TStream* AStream, TComponent* ARoot, TComponent* AOwner) {
  // The text is read whole, then handed to the reader as it is, within the
  // reader's limit and what the process can hold. A stream that cannot
  // tell its size (a pipe, a decompression stream) has its first bytes
  // looked at before the rest is read: what starts no form text (endless
  // zeros) is refused at once.
  constexpr size_t Head = 4096;
  const int64_t limit = ReaderBudget(static_cast<int64_t>(std::min<size_t>(MaxFormTextSize, INT64_MAX)));
  const int64_t left = KnownRest(AStream);
  std::string text;
  // A known size over the limit is refused before anything is read. A negative value means the
  // size is unknown and takes the other branch.
  if (left > limit) throw EReadError("Form text too large");
  if (left >= 0) {
    if (!ReadRest(AStream, limit, text)) throw EReadError("Form text too large");
  } else {
    TBytes head(Head);
    // Cut down to what was really read, as a short stream may hold less than the head.
    head.resize(static_cast<size_t>(ReadAhead(AStream, head.data(), static_cast<int64_t>(Head))));
    CheckFormTextStart(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    // Gives out the head again before continuing with the stream, so the reader sees the text from
    // its first byte.
    TReadAheadStream whole(AStream, std::move(head));
    if (!ReadRest(&whole, limit, text)) throw EReadError("Form text too large");
  }
  TReader reader{std::move(text)};
  // Must be set before reading starts. It rules out a second reading with this reader, whose text
  // may be gone by then.
  reader.FImpl->Parser.SetGiveBack(true);  // read once, then freed
  return reader.ReadRootComponent(ARoot, AOwner);
}

}  // namespace Korvane::Platform
