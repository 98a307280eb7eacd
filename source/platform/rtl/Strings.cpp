/*
 * Converts numbers and booleans to and from text, formats floats by picture strings, and trims,
 * maps, compares, searches, splits and quotes text. The raising and defaulting parsers are thin
 * wrappers over the TryStrTo functions, which report failure by their result. FormatFloat picks a
 * section of the picture; FormatSection walks it twice, first to count the placeholders and then
 * to write the digits into them. The plain case functions fold only ASCII letters, which keeps
 * lengths and positions; the Ansi case functions decode UTF-8 and may change the length.
 */
#include "platform/rtl/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

// Bytes above 0x7F pass through unchanged, so folding neither breaks a UTF-8 sequence nor changes
// a length.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
// Control characters count as blank too. Without the cast, UTF-8 bytes would be negative where
// char is signed and would be trimmed away.
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool EqualsText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && UpperAscii(A[i]) != UpperAscii(B[i])) return false;
  return true;
}

// Parses integer text into a magnitude and a sign. AMaxDecimal is the largest
// decimal magnitude for a positive result (a negative one may be one more);
// hexadecimal magnitudes may reach AMaxHex.
bool ParseInteger(std::string_view s, uint64_t AMaxDecimal, uint64_t AMaxHex, uint64_t& AMag,
                  bool& ANegative) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  ANegative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) ANegative = s[i++] == '-';
  bool hex = false;
  // Hexadecimal is introduced by $, x or 0x, after the sign: -$10 is -16.
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (n - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing after the sign or prefix, as in an empty text, - or $, is no number.
  if (i >= n) return false;
  uint64_t mag = 0;
  if (hex) {
    for (; i < n; ++i) {
      int d = HexDigitValue(s[i]);
      // Tested before the shift so that no bit is lost: with AMaxHex 0xFFFFFFFF, mag may be at
      // most 0x0FFFFFFF when another digit arrives.
      if (d < 0 || mag > (AMaxHex >> 4)) return false;
      mag = mag << 4 | static_cast<uint64_t>(d);
    }
    if (mag > AMaxHex) return false;
  } else {
    const uint64_t limit = AMaxDecimal + (ANegative ? 1 : 0);
    for (; i < n; ++i) {
      if (!IsDecimalDigit(s[i])) return false;
      uint64_t d = static_cast<uint64_t>(s[i] - '0');
      // Checks mag * 10 + d <= limit without overflowing. For limit 2147483647 and mag 214748364,
      // the digit 7 gives a bound of 214748364 and passes; 8 gives 214748363 and fails.
      if (mag > (limit - d) / 10) return false;
      mag = mag * 10 + d;
    }
  }
  AMag = mag;
  return true;
}

[[noreturn]] void InvalidInteger(std::string_view AText) {
  throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
}

}  // namespace

// ---------------------------------------------------------------------------
// Integers.

std::string IntToStr(Integer AValue) {
  // Room for -2147483648, eleven characters. to_chars writes no terminator, so the result ends at
  // r.ptr.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  return std::string(buf, r.ptr);
}

std::string IntToStr(Int64 AValue) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  return std::string(buf, r.ptr);
}

std::string IntToHex(Integer AValue, int ADigits) {
  return Format("%.*x", {std::clamp(ADigits, 0, 32), AValue});
}

std::string IntToHex(Int64 AValue, int ADigits) {
  return Format("%.*x", {std::clamp(ADigits, 0, 32), AValue});
}

bool TryStrToInt(std::string_view AText, Integer& AValue) {
  uint64_t mag;
  bool negative;
  if (!ParseInteger(AText, INT32_MAX, UINT32_MAX, mag, negative)) return false;
  uint32_t v = static_cast<uint32_t>(mag);
  // Negated as unsigned, because 2147483648 has no positive Integer; it wraps to -2147483648.
  // Hexadecimal uses all 32 bits, so $FFFFFFFF gives -1.
  AValue = static_cast<Integer>(negative ? 0u - v : v);
  return true;
}

bool TryStrToInt64(std::string_view AText, Int64& AValue) {
  uint64_t mag;
  bool negative;
  if (!ParseInteger(AText, INT64_MAX, UINT64_MAX, mag, negative)) return false;
  AValue = static_cast<Int64>(negative ? 0 - mag : mag);
  return true;
}

Integer StrToInt(std::string_view AText) {
  Integer v;
  if (!TryStrToInt(AText, v)) InvalidInteger(AText);
  return v;
}

Int64 StrToInt64(std::string_view AText) {
  Int64 v;
  if (!TryStrToInt64(AText, v)) InvalidInteger(AText);
  return v;
}

Integer StrToIntDef(std::string_view AText, Integer ADefault) {
  Integer v;
  return TryStrToInt(AText, v) ? v : ADefault;
}

// ---------------------------------------------------------------------------
// Floats.

bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] == ' ') ++b;
  while (e > b && AText[e - 1] == ' ') --e;
  std::string_view s = AText.substr(b, e - b);
  size_t i = 0;
  const size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t body = i;  // from_chars takes no leading '+'

  std::string_view word = s.substr(i);
  if (EqualsText(word, "INF")) {
    AValue = negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsText(word, "NAN")) {
    AValue = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  // Validate, noting where the separator is and the decimal magnitude of the
  // value (the exponent of its leading digit) to tell overflow from underflow.
  int64_t magnitude = 0;
  bool significant = false;
  size_t digits = 0, separator = std::string_view::npos;
  // Leading zeros are not counted. 12.5 ends with magnitude 2 and 0.001 with -2: the value is
  // 0.125 or 0.1 times ten to that power.
  for (; i < n && IsDecimalDigit(s[i]); ++i, ++digits) {
    if (s[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < n && s[i] == ASettings.DecimalSeparator) {
    separator = i++;
    for (; i < n && IsDecimalDigit(s[i]); ++i, ++digits) {
      if (significant) continue;
      if (s[i] != '0')
        significant = true;
      else
        --magnitude;
    }
  }
  // One digit on either side of the separator is enough: with '.' as separator, .5 and 5. pass, a
  // lone point does not.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    if (i >= n) return false;
    int64_t exponent = 0;
    for (; i < n; ++i) {
      if (!IsDecimalDigit(s[i])) return false;
      // Stops growing after nine significant digits, which is far beyond a double's range yet
      // cannot overflow, however long the exponent is.
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
    }
    magnitude += expNegative ? -exponent : exponent;
  }
  if (i != n) return false;

  // from_chars wants '.' as the separator: copy when the settings differ.
  std::string_view text = s.substr(body);
  std::string copy;
  if (separator != std::string_view::npos && ASettings.DecimalSeparator != '.') {
    copy.assign(text);
    // separator counts from the start of s, while copy begins after the sign, hence the shift by
    // body.
    copy[separator - body] = '.';
    text = copy;
  }
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return false;
  // from_chars reports overflow and underflow with the same code. 1E400 has magnitude 401 and is
  // refused; 1E-400 has -399 and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    if (significant && magnitude > 0) return false;  // beyond the double range
    v = 0;                                           // too small: zero
  } else if (r.ec != std::errc()) {
    return false;
  }
  AValue = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view AText, const TFormatSettings& ASettings) {
  double v;
  if (!TryStrToFloat(AText, v, ASettings))
    throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view AText, double ADefault, const TFormatSettings& ASettings) {
  double v;
  return TryStrToFloat(AText, v, ASettings) ? v : ADefault;
}

// ---------------------------------------------------------------------------
// FormatFloat.

namespace {

// The layout of one section of a FormatFloat picture.
struct TPicture {
  int64_t IntPlaces = 0;   // placeholders before the decimal point
  int64_t MinInt = 0;      // of them, from the first '0' on
  int64_t FracPlaces = 0;  // placeholders after the decimal point
  int64_t MinFrac = 0;     // up to the last '0' among them
  bool Thousands = false;
  bool Scientific = false;
};

// Visits the parts of a section in order: AOnLiteral gets the literal text,
// the other callbacks the markup.
template <class FLiteral, class FInt, class FPoint, class FFrac, class FExp, class FComma>
void WalkSection(std::string_view ASection, FLiteral AOnLiteral, FInt AOnIntPlace, FPoint AOnPoint,
                 FFrac AOnFracPlace, FExp AOnExponent, FComma AOnComma) {
  bool point = false, scientific = false;
  const size_t n = ASection.size();
  for (size_t i = 0; i < n; ++i) {
    char c = ASection[i];
    if (c == '\'' || c == '"') {
      size_t close = ASection.find(c, i + 1);
      // A quote that is never closed makes the rest of the section literal.
      if (close == std::string_view::npos) close = n;
      AOnLiteral(ASection.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '0' || c == '#') {
      if (scientific) continue;  // placeholders past the exponent show nothing
      if (point)
        AOnFracPlace(c);
      else
        AOnIntPlace(c);
    } else if (c == '.') {
      if (!point && !scientific) AOnPoint();
      point = true;
    } else if (c == ',') {
      AOnComma();
    } else if ((c == 'E' || c == 'e') && !scientific && i + 1 < n &&
               (ASection[i + 1] == '+' || ASection[i + 1] == '-')) {
      // An E without a sign after it, or a second exponent, falls through to the literal text
      // below.
      scientific = true;
      char sign = ASection[++i];
      int64_t zeros = 0;
      while (i + 1 < n && ASection[i + 1] == '0') ++zeros, ++i;
      AOnExponent(c, sign, zeros);
    } else {
      AOnLiteral(ASection.substr(i, 1));
    }
  }
}

// For #,##0.0# this gives IntPlaces 4, MinInt 1, FracPlaces 2, MinFrac 1 and Thousands set: the
// first 0 before the point makes itself and every later integer place mandatory.
TPicture ScanSection(std::string_view ASection) {
  TPicture P;
  int64_t firstZero = -1;
  WalkSection(
      ASection, [](std::string_view) {},
      [&](char c) {
        if (c == '0' && firstZero < 0) firstZero = P.IntPlaces;
        ++P.IntPlaces;
      },
      [] {},
      [&](char c) {
        ++P.FracPlaces;
        if (c == '0') P.MinFrac = P.FracPlaces;
      },
      [&](char, char, int64_t) { P.Scientific = true; }, [&] { P.Thousands = true; });
  P.MinInt = firstZero < 0 ? 0 : P.IntPlaces - firstZero;
  return P;
}

// Formats the magnitude AValue (>= 0, finite) by one section. Returns false
// when the value needs the general format instead; AIsZero tells whether
// every printed digit is zero.
bool FormatSection(std::string_view ASection, double AValue, const TFormatSettings& S,
                   std::string& AOut, bool& AIsZero) {
  const TPicture P = ScanSection(ASection);
  const int64_t fracShown = P.FracPlaces;
  std::string intDigits, fracDigits;
  int64_t exponent = 0;
  auto digitAt = [](const TFloatRec& R, int64_t i) {
    // Digits beyond the stored ones, or before the first, read as zero: this supplies the zero
    // after the point in 0.05.
    return i >= 0 && i < static_cast<int64_t>(R.Digits.size()) ? R.Digits[i] : '0';
  };
  if (P.Scientific) {
    int64_t precision = std::clamp<int64_t>(P.IntPlaces + fracShown, 1, 15);
    TFloatRec R = FloatToDecimal(AValue, static_cast<int>(precision));
    AIsZero = R.Digits.empty();
    if (!AIsZero) {
      // With one integer place, 1234.5 has R.Exponent 4, so the exponent shown is 3 and 0.00E+00
      // gives 1.23E+03.
      exponent = R.Exponent - P.IntPlaces;
      for (int64_t i = 0; i < P.IntPlaces; ++i) intDigits += digitAt(R, i);
    }
    for (int64_t i = 0; i < fracShown; ++i) fracDigits += digitAt(R, P.IntPlaces + i);
  } else {
    // At most 15 significant digits, as FloatToStr shows: more would print
    // the binary representation's noise. (Fewer than 15 digits to show means
    // fracShown < 15 + 324, so it fits an int.)
    TFloatRec R = FloatToDecimal(AValue, 15);
    // 1234.567 with two places has 4 + 2 = 6 digits to show, so it is rounded afresh from AValue
    // at the second decimal; with 15 or more the first rounding stands.
    if (R.Exponent + fracShown < 15) R = FloatToDecimalFixed(AValue, static_cast<int>(fracShown));
    if (R.Exponent > 18) return false;
    AIsZero = R.Digits.empty();
    for (int64_t i = 0; i < R.Exponent; ++i) intDigits += digitAt(R, i);
    for (int64_t i = 0; i < fracShown; ++i) fracDigits += digitAt(R, R.Exponent + i);
  }
  if (static_cast<int64_t>(intDigits.size()) < P.MinInt)
    intDigits.insert(0, static_cast<size_t>(P.MinInt) - intDigits.size(), '0');
  // Trailing zeros go unless a 0 in the picture holds them: 1.5 in 0.0## gives 1.5, and 2 gives
  // 2.0.
  while (static_cast<int64_t>(fracDigits.size()) > P.MinFrac && fracDigits.back() == '0')
    fracDigits.pop_back();

  const char thousands = P.Thousands ? S.ThousandSeparator : '\0';
  const size_t total = intDigits.size();
  size_t next = 0;  // next integer digit to write
  int64_t placesLeft = P.IntPlaces;
  size_t fracNext = 0;
  auto writeIntDigits = [&](size_t AUpTo) {
    for (; next < AUpTo; ++next) {
      AOut += intDigits[next];
      // A separator follows a digit when a multiple of three digits remains: in 1234567 after the
      // 1 (six left) and after the 4 (three left).
      size_t remaining = total - next - 1;
      if (thousands != '\0' && remaining > 0 && remaining % 3 == 0) AOut += thousands;
    }
  };
  WalkSection(
      ASection, [&](std::string_view ALiteral) { AOut.append(ALiteral); },
      [&](char) {
        // This placeholder takes every digit beyond those the later ones hold.
        --placesLeft;
        // 12345 in 00-00: the first place must leave three digits for the others, so it writes 12,
        // and the result is 123-45.
        size_t keep =
            static_cast<size_t>(std::min<int64_t>(placesLeft, static_cast<int64_t>(total)));
        if (total - next > keep) writeIntDigits(total - keep);
      },
      [&] {
        writeIntDigits(total);  // a picture without integer places still shows them
        // When every decimal was trimmed the separator goes too: 3 in 0.## gives 3.
        if (!fracDigits.empty()) AOut += S.DecimalSeparator;
      },
      [&](char) {
        if (fracNext < fracDigits.size()) AOut += fracDigits[fracNext++];
      },
      [&](char AE, char ASign, int64_t AZeros) {
        AOut += AE;
        // A negative exponent shows its sign in any case; a plus appears only for E+.
        if (exponent < 0)
          AOut += '-';
        else if (ASign == '+')
          AOut += '+';
        std::string d = std::to_string(exponent < 0 ? -exponent : exponent);
        // Zeros fill the exponent up to the width the picture asks for, four at most: exponent 3
        // with E+00 becomes E+03.
        int64_t pad = std::min<int64_t>(AZeros, 4) - static_cast<int64_t>(d.size());
        if (pad > 0) AOut.append(static_cast<size_t>(pad), '0');
        AOut += d;
      },
      [] {});
  return true;
}

}  // namespace

std::string FormatFloat(std::string_view AFormat, double AValue, const TFormatSettings& ASettings) {
  if (!std::isfinite(AValue)) return FloatToStr(AValue, ASettings);
  // Up to three sections, split at ';' outside quotes.
  std::string_view sections[3];
  int count = 0;
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the last section.
  // Anything after a third section is ignored.
  for (size_t i = 0; i <= AFormat.size() && count < 3; ++i) {
    if (i == AFormat.size() || AFormat[i] == ';') {
      sections[count++] = AFormat.substr(start, i - start);
      start = i + 1;
    } else if (AFormat[i] == '\'' || AFormat[i] == '"') {
      size_t close = AFormat.find(AFormat[i], i + 1);
      // An unclosed quote moves i to the last character; the next step then closes the section at
      // the end.
      i = close == std::string_view::npos ? AFormat.size() - 1 : close;
    }
  }
  const std::string_view positive = sections[0], negative = sections[1], zero = sections[2];
  auto general = [&] { return FloatToStrF(AValue, ffGeneral, 15, 0, ASettings); };

  std::string_view section = positive;
  bool minus = false;
  if (AValue == 0) {
    if (!zero.empty()) section = zero;
  } else if (AValue < 0) {
    // A negative section writes its own sign: -2.5 in 0.0;(0.0) gives (2.5). Without one the
    // positive section is used behind a minus.
    if (!negative.empty())
      section = negative;
    else
      minus = true;
  }
  if (section.empty()) return general();
  std::string out;
  if (minus) out += '-';
  bool isZero = false;
  if (!FormatSection(section, std::fabs(AValue), ASettings, out, isZero)) return general();
  if (isZero && AValue != 0) {
    // Rounded away to nothing: shown as zero, without a sign.
    section = zero.empty() ? positive : zero;
    // -0.004 in 0.00 has written -0.00 by now; clearing removes the sign and digits, and the
    // second pass gives 0.00.
    out.clear();
    if (!FormatSection(section, 0.0, ASettings, out, isZero)) return general();
  }
  return out;
}

// ---------------------------------------------------------------------------
// Booleans.

std::string BoolToStr(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? "True" : "False";
  // TryStrToBool reads these back, since it takes any nonzero integer as true.
  return AValue ? "-1" : "0";
}

bool TryStrToBool(std::string_view AText, bool& AValue) {
  if (EqualsText(AText, "True")) {
    AValue = true;
    return true;
  }
  if (EqualsText(AText, "False")) {
    AValue = false;
    return true;
  }
  Int64 i;
  if (TryStrToInt64(AText, i)) {
    AValue = i != 0;
    return true;
  }
  double d;
  // NaN compares unequal to zero and would otherwise count as true.
  if (TryStrToFloat(AText, d) && !std::isnan(d)) {
    AValue = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view AText) {
  bool v;
  if (!TryStrToBool(AText, v))
    throw EConvertError("'" + std::string(AText) + "' is not a valid boolean value");
  return v;
}

// ---------------------------------------------------------------------------
// Trimming, case and comparison.

std::string Trim(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && IsBlank(AText[b])) ++b;
  while (e > b && IsBlank(AText[e - 1])) --e;
  return std::string(AText.substr(b, e - b));
}

std::string TrimLeft(std::string_view AText) {
  size_t b = 0;
  while (b < AText.size() && IsBlank(AText[b])) ++b;
  return std::string(AText.substr(b));
}

std::string TrimRight(std::string_view AText) {
  size_t e = AText.size();
  while (e > 0 && IsBlank(AText[e - 1])) --e;
  return std::string(AText.substr(0, e));
}

std::string LowerCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = LowerAscii(c);
  return s;
}

std::string UpperCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = UpperAscii(c);
  return s;
}

namespace {

// Maps one code point to one: Latin-1, Latin Extended-A, basic Greek and Cyrillic. Anything
// outside these ranges comes back unchanged.
char32_t LowerOf(char32_t c) {
  if (c < 0x100) {
    // 0xD7, the multiplication sign, sits among the capitals but has no lower case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
  }
  if (c < 0x180) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // Setting the low bit maps a capital to its partner and leaves a small letter alone: 0x100 and
    // 0x101 both give 0x101.
    if (c <= 0x137 || (c >= 0x14A && c <= 0x177)) return c | 1;    // capitals are even
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))  // capitals are odd
      return c & 1 ? c + 1 : c;
    return c;
  }
  if (c >= 0x386 && c <= 0x3AB) {
    // 0x3A2 is unassigned; adding 32 would make it 0x3C2, the final sigma.
    if (c >= 0x391) return c == 0x3A2 ? c : c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    return c;
  }
  if (c >= 0x400 && c <= 0x4FF) {
    if (c < 0x410) return c + 80;
    if (c < 0x430) return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return c | 1;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return c & 1 ? c + 1 : c;
  }
  return c;
}

char32_t UpperOf(char32_t c) {
  if (c < 0x100) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    return c;
  }
  if (c < 0x180) {
    // Not reversible: the dotless i and the long s become ASCII letters, which LowerOf maps to i
    // and s.
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if (c <= 0x137 || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};  // capitals are even
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : c - 1;  // odd
    return c;
  }
  if (c >= 0x3AC && c <= 0x3CE) {
    // Final sigma shares its capital with the ordinary sigma; subtracting 32 would give the
    // unassigned 0x3A2.
    if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : c - 32;
    if (c == 0x3AC) return 0x386;
    if (c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c >= 0x3CD) return c - 63;
    return c;
  }
  if (c >= 0x430 && c <= 0x4FF) {
    if (c < 0x450) return c - 32;
    if (c < 0x460) return c - 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0)
      return c & ~char32_t{1};
    if (c == 0x4CF) return 0x4C0;
    if (c >= 0x4C1 && c <= 0x4CE) return c & 1 ? c : c - 1;
  }
  return c;
}

std::string MapCase(std::string_view AText, char32_t (*AMap)(char32_t)) {
  std::string out;
  out.reserve(AText.size());
  size_t i = 0;
  while (i < AText.size()) {
    unsigned char c = static_cast<unsigned char>(AText[i]);
    if (c < 0x80) {
      out += static_cast<char>(AMap(c));
      ++i;
      continue;
    }
    size_t start = i;
    // DecodeUTF8 moves i past what it read, so start to i are the bytes of this character.
    char32_t cp = DecodeUTF8(AText, i);
    char32_t mapped = AMap(cp);
    if (mapped == cp)
      out.append(AText.substr(start, i - start));  // malformed bytes stay as they are
    else
      AppendUTF8(out, mapped);
  }
  return out;
}

}  // namespace

std::string AnsiLowerCase(std::string_view AText) { return MapCase(AText, LowerOf); }
std::string AnsiUpperCase(std::string_view AText) { return MapCase(AText, UpperOf); }

int CompareStr(std::string_view A, std::string_view B) {
  int r = A.compare(B);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CompareText(std::string_view A, std::string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    // Folding to upper case decides where _ sorts: at 0x5F it comes after all ASCII letters. The
    // unsigned cast puts UTF-8 bytes after ASCII.
    auto a = static_cast<unsigned char>(UpperAscii(A[i]));
    auto b = static_cast<unsigned char>(UpperAscii(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

bool SameText(std::string_view A, std::string_view B) { return EqualsText(A, B); }

// ---------------------------------------------------------------------------
// Searching, copying, replacing.

Int64 Pos(std::string_view ASubStr, std::string_view AText, Int64 AOffset) {
  // Positions count from 1, so 0 can mean not found; an empty ASubStr is never found. Pos of b in
  // abcb from offset 3 is 4.
  if (ASubStr.empty() || AOffset < 1 || AOffset > static_cast<Int64>(AText.size())) return 0;
  size_t p = AText.find(ASubStr, static_cast<size_t>(AOffset - 1));
  return p == std::string_view::npos ? 0 : static_cast<Int64>(p) + 1;
}

std::string Copy(std::string_view AText, Int64 AIndex, Int64 ACount) {
  if (AIndex < 1) AIndex = 1;
  const auto size = static_cast<Int64>(AText.size());
  if (ACount <= 0 || AIndex > size) return {};
  // Limiting the count to what is left, without adding it to AIndex, lets a caller pass a huge
  // ACount: Copy of hello from 4 then gives lo.
  return std::string(AText.substr(static_cast<size_t>(AIndex - 1),
                                  static_cast<size_t>(std::min(ACount, size - AIndex + 1))));
}

bool StartsStr(std::string_view ASubText, std::string_view AText) {
  return AText.starts_with(ASubText);
}

bool EndsStr(std::string_view ASubText, std::string_view AText) {
  return AText.ends_with(ASubText);
}

bool StartsText(std::string_view ASubText, std::string_view AText) {
  return AText.size() >= ASubText.size() && EqualsText(AText.substr(0, ASubText.size()), ASubText);
}

bool EndsText(std::string_view ASubText, std::string_view AText) {
  // The size test comes first because the subtraction would wrap for a longer ASubText.
  return AText.size() >= ASubText.size() &&
         EqualsText(AText.substr(AText.size() - ASubText.size()), ASubText);
}

bool ContainsText(std::string_view AText, std::string_view ASubText) {
  // An empty ASubText is contained in any text, unlike in Pos, which then returns 0.
  return LowerCase(AText).find(LowerCase(ASubText)) != std::string::npos;
}

std::string StringReplace(std::string_view AText, std::string_view AOldPattern,
                          std::string_view ANewPattern, TReplaceFlags AFlags) {
  // With rfReplaceAll an empty pattern would match at every step without moving on, and the loop
  // would not end.
  if (AOldPattern.empty()) return std::string(AText);
  // Case folding keeps every byte in place, so positions in the folded copy
  // are positions in the text.
  std::string foldedText, foldedPattern;
  std::string_view haystack = AText, needle = AOldPattern;
  if (AFlags.Contains(rfIgnoreCase)) {
    foldedText = LowerCase(AText);
    foldedPattern = LowerCase(AOldPattern);
    haystack = foldedText;
    needle = foldedPattern;
  }
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t p = haystack.find(needle, from);
    if (p == std::string_view::npos) break;
    // Taken from AText, not the folded copy, so the text between matches keeps its case.
    out.append(AText.substr(from, p - from));
    out.append(ANewPattern);
    // The search resumes behind the match in the source, so inserted text is not searched again: a
    // replaced by aa in aba gives aabaa.
    from = p + needle.size();
    if (!AFlags.Contains(rfReplaceAll)) break;
  }
  out.append(AText.substr(from));
  return out;
}

std::vector<std::string> SplitString(std::string_view AText, std::string_view ADelimiters) {
  std::vector<std::string> parts;
  // Empty text gives no parts at all, while a single delimiter gives two empty ones.
  if (AText.empty()) return parts;
  size_t start = 0;
  for (;;) {
    // Each character of ADelimiters separates by itself, and neighbours yield an empty part:
    // "a,;b" split at ",;" gives a, an empty string and b.
    size_t p = AText.find_first_of(ADelimiters, start);
    if (p == std::string_view::npos) break;
    parts.emplace_back(AText.substr(start, p - start));
    start = p + 1;
  }
  parts.emplace_back(AText.substr(start));
  return parts;
}

std::string StringOfChar(char AChar, Int64 ACount) {
  return ACount > 0 ? std::string(static_cast<size_t>(ACount), AChar) : std::string();
}

std::string DupeString(std::string_view AText, Int64 ACount) {
  std::string out;
  if (ACount <= 0) return out;
  out.reserve(AText.size() * static_cast<size_t>(ACount));
  for (Int64 i = 0; i < ACount; ++i) out.append(AText);
  return out;
}

bool IsValidIdent(std::string_view AText) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (AText.empty() || !letter(AText[0])) return false;
  return std::all_of(AText.begin() + 1, AText.end(),
                     [&](char c) { return letter(c) || IsDecimalDigit(c); });
}

// ---------------------------------------------------------------------------
// Quoting.

std::string QuotedStr(std::string_view AText) { return AnsiQuotedStr(AText, '\''); }

std::string AnsiQuotedStr(std::string_view AText, char AQuote) {
  std::string out;
  out.reserve(AText.size() + 2);
  out += AQuote;
  for (char c : AText) {
    // With ' as the quote, it's becomes 'it''s'; AnsiExtractQuotedStr undoes the doubling.
    if (c == AQuote) out += AQuote;
    out += c;
  }
  out += AQuote;
  return out;
}

std::string AnsiExtractQuotedStr(std::string_view AText, size_t& APos, char AQuote,
                                 bool* ATerminated) {
  if (ATerminated) *ATerminated = false;
  std::string out;
  // Without an opening quote APos stays where it was, so a caller that loops must test for the
  // quote first, as TStringList::SetDelimited does.
  if (APos >= AText.size() || AText[APos] != AQuote) return out;
  size_t i = APos + 1;
  for (;;) {
    size_t q = AText.find(AQuote, i);
    if (q == std::string_view::npos) {
      // No closing quote: the rest of the text is the value, APos moves to the end and a given
      // ATerminated stays false.
      out.append(AText.substr(i));
      i = AText.size();
      break;
    }
    out.append(AText.substr(i, q - i));
    // A doubled quote is one inner quote and the string goes on. In 'it''s',x the value is it's
    // and APos stops at the comma, index 7.
    if (q + 1 < AText.size() && AText[q + 1] == AQuote) {
      out += AQuote;
      i = q + 2;
    } else {
      i = q + 1;
      if (ATerminated) *ATerminated = true;
      break;
    }
  }
  APos = i;
  return out;
}

std::string AnsiDequotedStr(std::string_view AText, char AQuote) {
  size_t pos = 0;
  bool terminated = false;
  std::string s = AnsiExtractQuotedStr(AText, pos, AQuote, &terminated);
  // Text after the closing quote is dropped; text that is not properly quoted comes back as it
  // was.
  return terminated ? s : std::string(AText);
}

// ---------------------------------------------------------------------------
// TStringBuilder.

TStringBuilder& TStringBuilder::Append(int AValue) { return Append(IntToStr(Integer{AValue})); }
TStringBuilder& TStringBuilder::Append(long AValue) {
  return Append(IntToStr(static_cast<Int64>(AValue)));
}
TStringBuilder& TStringBuilder::Append(long long AValue) {
  return Append(IntToStr(static_cast<Int64>(AValue)));
}
// Int64 holds any unsigned value of 32 bits, so 4294967295 does not turn negative.
TStringBuilder& TStringBuilder::Append(unsigned AValue) {
  return Append(IntToStr(static_cast<Int64>(AValue)));
}
// The value may exceed Int64, so it does not go through IntToStr.
TStringBuilder& TStringBuilder::Append(unsigned long AValue) {
  return Append(std::to_string(AValue));
}
TStringBuilder& TStringBuilder::Append(unsigned long long AValue) {
  return Append(std::to_string(AValue));
}
TStringBuilder& TStringBuilder::Append(double AValue) { return Append(FloatToStr(AValue)); }

TStringBuilder& TStringBuilder::Insert(Int64 AIndex, std::string_view AValue) {
  // AIndex equal to the length is allowed and appends.
  if (AIndex < 0 || AIndex > Length())
    throw EArgumentOutOfRangeException::CreateFmt("Insert index %d out of range", {AIndex});
  FData.insert(static_cast<size_t>(AIndex), AValue);
  return *this;
}

TStringBuilder& TStringBuilder::Remove(Int64 AStartIndex, Int64 ALength) {
  // ALength is known not to be negative before it is subtracted; adding it to AStartIndex instead
  // could overflow. With length 5, Remove(3, 2) passes and Remove(4, 2) raises.
  if (AStartIndex < 0 || ALength < 0 || AStartIndex > Length() - ALength)
    throw EArgumentOutOfRangeException::CreateFmt("Remove range %d, %d out of range",
                                                  {AStartIndex, ALength});
  FData.erase(static_cast<size_t>(AStartIndex), static_cast<size_t>(ALength));
  return *this;
}

}  // namespace Korvane::Platform
