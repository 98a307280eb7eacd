/*
 * Turns numbers and argument lists into text under a set of locale settings. Floating-point output
 * goes through one decimal form: snprintf supplies 17 digits, these are rounded to the digits
 * wanted, and small text builders lay them out as fixed, scientific, general or currency text.
 * Format reads its pattern from left to right, takes arguments through a running index and hands
 * floating-point values to FloatToStrF. The overloads without a settings argument read the shared
 * FormatSettings at each call, so a change to it shows in later output.
 */
#include "platform/rtl/Format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/native/Os.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

TFormatSettings FormatSettings = TFormatSettings::Create("en-US");

TFormatSettings TFormatSettings::Create(std::string_view ALocaleName) {
  TFormatSettings S;
  // The member defaults of TFormatSettings serve as en-US, so changing a default changes this
  // locale too; the branches below set only what they override.
  if (ALocaleName == "en-US") return S;
  if (ALocaleName.empty()) {
    S.CurrencyString = "\xC2\xA4";  // the generic currency sign
    S.ThousandSeparator = ',';
    S.ShortDateFormat = "MM/dd/yyyy";
    S.LongDateFormat = "dddd, dd MMMMM yyyy HH:mm:ss";
    S.ShortTimeFormat = "HH:mm";
    S.LongTimeFormat = "HH:mm:ss";
    return S;
  }
  if (ALocaleName == "de-DE") {
    S.CurrencyString = "\xE2\x82\xAC";  // euro sign
    // CurrencyText reads 3 as number, space, sign and 8 as the same with a leading minus, so with
    // two decimals -1234.5 becomes "-1.234,50 €".
    S.CurrencyFormat = 3;
    S.NegCurrFormat = 8;
    S.ThousandSeparator = '.';
    S.DecimalSeparator = ',';
    S.DateSeparator = '.';
    S.ListSeparator = ';';
    S.ShortDateFormat = "dd.MM.yyyy";
    S.LongDateFormat = "dddd, d. MMMM yyyy";
    S.ShortTimeFormat = "HH:mm";
    S.LongTimeFormat = "HH:mm:ss";
    S.TimeAMString = "";
    S.TimePMString = "";
    return S;
  }
  throw EArgumentException(Format("unknown locale name \"%s\"", {ALocaleName}));
}

TFormatSettings TFormatSettings::Create() {
  TFormatSettings S;
  std::string decimal, thousands;
  if (!Native::NumberSeparators(decimal, thousands)) return S;
  // The separator fields hold one char, so only a single ASCII byte can be taken over; any other
  // decimal sign falls back to a point.
  S.DecimalSeparator = decimal.size() == 1 && static_cast<unsigned char>(decimal[0]) < 0x80 ? decimal[0] : '.';
  // A zero char tells FixedText not to group. A separator of several bytes, such as a no-break
  // space in UTF-8, becomes an ordinary space.
  if (thousands.empty()) S.ThousandSeparator = '\0';
  else S.ThousandSeparator = thousands.size() == 1 && static_cast<unsigned char>(thousands[0]) < 0x80 ? thousands[0] : ' ';
  // A locale whose grouping sign is its decimal sign groups nothing here.
  if (S.ThousandSeparator == S.DecimalSeparator) S.ThousandSeparator = '\0';
  return S;
}

const TFormatSettings& TFormatSettings::Invariant() {
  static const TFormatSettings S = Create("");
  return S;
}

// ---------------------------------------------------------------------------
// Decimal digits of a double.

namespace {

// The 17 significant digits of |AValue| (correctly rounded) and its decimal
// exponent, so that |AValue| = 0.Digits * 10^Exponent. AValue is finite, non-zero.
void SeventeenDigits(double AValue, char (&ADigits)[18], int& AExponent) {
  // One digit before the point and 16 after it make the 17. The longest result, with a three-digit
  // exponent, needs 23 chars and the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.16e", std::fabs(AValue));
  // buf: d.dddddddddddddddde[+-]xx
  int n = 0;
  const char* p = buf;
  // Copying only digits skips the decimal sign, whichever one the C locale makes snprintf write.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') ADigits[n++] = *p;
  ADigits[n] = '\0';
  // The printed exponent belongs to d.ddd, while the stored one belongs to 0.dddd, hence the 1:
  // 1234.5 prints with e+03 and is stored as "12345..." with exponent 4.
  AExponent = std::atoi(p + 1) + 1;
}

TFloatRec Special(double AValue) {
  TFloatRec R;
  if (std::isnan(AValue))
    R.Special = TFloatRec::NaN;
  else
    R.Special = AValue > 0 ? TFloatRec::PosInf : TFloatRec::NegInf;
  R.Negative = !std::isnan(AValue) && AValue < 0;
  return R;
}

// Rounds the digit string to ACount digits, half away from zero, and strips
// trailing zeros. ACount may be 0 (only a carry can survive) or negative.
void RoundDigits(TFloatRec& R, const char* ADigits, int ACount) {
  int len = static_cast<int>(std::strlen(ADigits));
  if (ACount < 0) {
    R.Digits.clear();
    return;
  }
  if (ACount >= len) {
    R.Digits.assign(ADigits, len);
  } else {
    R.Digits.assign(ADigits, ACount);
    // Only the first dropped digit decides. Cutting "996" to two digits turns both nines to zeros,
    // and the carry then puts a 1 in front and raises the exponent; stripping the zeros leaves
    // "1".
    if (ADigits[ACount] >= '5') {
      int i = ACount - 1;
      while (i >= 0 && R.Digits[i] == '9') R.Digits[i--] = '0';
      if (i < 0) {
        R.Digits.insert(R.Digits.begin(), '1');
        ++R.Exponent;
      } else {
        ++R.Digits[i];
      }
    }
  }
  while (!R.Digits.empty() && R.Digits.back() == '0') R.Digits.pop_back();
}

// Starts the decimal form of AValue: true when the value is finite and not
// zero, with ADigits, the exponent and the sign filled in.
bool StartDecimal(double AValue, TFloatRec& R, char (&ADigits)[18]) {
  if (!std::isfinite(AValue)) {
    R = Special(AValue);
    return false;
  }
  // Zero, minus zero included, leaves R without digits or a sign; the text builders treat an empty
  // digit string as zero.
  if (AValue == 0) return false;
  SeventeenDigits(AValue, ADigits, R.Exponent);
  R.Negative = AValue < 0;
  return true;
}

}  // namespace

TFloatRec FloatToDecimal(double AValue, int APrecision) {
  TFloatRec R;
  char digits[18];
  if (!StartDecimal(AValue, R, digits)) return R;
  if (APrecision < 1) APrecision = 1;
  // No more than 17 digits exist to round, though FloatToStrF lets a precision of 18 through.
  if (APrecision > 17) APrecision = 17;
  RoundDigits(R, digits, APrecision);
  if (R.Digits.empty()) R.Exponent = 0;
  return R;
}

TFloatRec FloatToDecimalFixed(double AValue, int ADecimals) {
  TFloatRec R;
  char digits[18];
  if (!StartDecimal(AValue, R, digits)) return R;
  // The exponent counts the integer digits, so this is how many digits survive in all. For
  // 1234.567 with 2 decimals it is 4 + 2 = 6, giving "123457". It turns negative when the value
  // lies wholly below the last decimal, and RoundDigits then keeps nothing.
  int count = R.Exponent + ADecimals;
  if (count > 17) count = 17;
  if (count == 0) {
    // Only the first digit decides: 0.5 rounds up to one unit.
    R.Digits.clear();
    // With 2 decimals, 0.006 has exponent -2 and a count of 0; its 6 rounds up to "1" with
    // exponent -1, which is 0.01. With 0.004 nothing is left.
    if (digits[0] >= '5') {
      R.Digits = "1";
      ++R.Exponent;
    }
  } else {
    RoundDigits(R, digits, count);
  }
  // A value rounded away to zero loses its sign, so -0.001 with 2 decimals reads "0.00" and not
  // "-0.00".
  if (R.Digits.empty()) {
    R.Exponent = 0;
    R.Negative = false;
  }
  return R;
}

// ---------------------------------------------------------------------------
// Float text.

namespace {

std::string SpecialText(const TFloatRec& R) {
  switch (R.Special) {
    case TFloatRec::NaN: return "NAN";
    case TFloatRec::PosInf: return "INF";
    default: return "-INF";
  }
}

// Digit i of the mantissa (0 beyond the stored digits).
char DigitAt(const TFloatRec& R, int i) {
  // Restores the trailing zeros RoundDigits stripped, and the zeros after the point for a negative
  // i: 0.05 has exponent -1, so its decimals are asked for at -1 and 0, giving '0' and '5'.
  return i >= 0 && i < static_cast<int>(R.Digits.size()) ? R.Digits[i] : '0';
}

std::string ExponentText(int AExponent, int AMinDigits, bool APlusSign) {
  std::string s;
  if (AExponent < 0)
    s = "-";
  else if (APlusSign)
    s = "+";
  std::string d = std::to_string(AExponent < 0 ? -AExponent : AExponent);
  // The cap limits only the padding; a longer exponent is never cut.
  if (AMinDigits > 4) AMinDigits = 4;
  while (static_cast<int>(d.size()) < AMinDigits) d.insert(d.begin(), '0');
  return s + d;
}

// Integer and fraction digits of a fixed-point number with ADecimals digits
// after the point; AThousands inserts the separator every three digits.
std::string FixedText(const TFloatRec& R, int ADecimals, char AThousands, char ADecimal) {
  std::string intPart;
  if (R.Exponent <= 0) {
    intPart = "0";
  } else {
    for (int i = 0; i < R.Exponent; ++i) intPart += DigitAt(R, i);
  }
  if (AThousands != '\0' && intPart.size() > 3) {
    std::string grouped;
    int n = static_cast<int>(intPart.size());
    for (int i = 0; i < n; ++i) {
      // A separator goes where the digits still to come are a multiple of three: with seven digits
      // that is before indexes 1 and 4, as in 1,234,567.
      if (i > 0 && (n - i) % 3 == 0) grouped += AThousands;
      grouped += intPart[i];
    }
    intPart = std::move(grouped);
  }
  std::string s = intPart;
  if (ADecimals > 0) {
    s += ADecimal;
    for (int i = 0; i < ADecimals; ++i) s += DigitAt(R, R.Exponent + i);
  }
  return s;
}

std::string ScientificText(const TFloatRec& R, int AMantissaDigits, bool AStripZeros,
                           int AExpDigits, bool APlusSign, char ADecimal) {
  std::string s;
  s += R.Digits.empty() ? '0' : R.Digits[0];
  std::string frac;
  for (int i = 1; i < AMantissaDigits; ++i) frac += DigitAt(R, i);
  if (AStripZeros)
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) {
    s += ADecimal;
    s += frac;
  }
  s += 'E';
  // One is taken off because the mantissa shows a digit before the point. 1234.5, stored with
  // exponent 4, becomes "1.23450000000000E+003" with 15 mantissa digits, 3 exponent digits and the
  // plus sign.
  s += ExponentText(R.Digits.empty() ? 0 : R.Exponent - 1, AExpDigits, APlusSign);
  return s;
}

std::string GeneralText(double AValue, int APrecision, int ADigits, const TFormatSettings& S) {
  TFloatRec R = FloatToDecimal(AValue, APrecision);
  if (R.Special != TFloatRec::Finite) return SpecialText(R);
  if (R.Digits.empty()) return "0";
  std::string s = R.Negative ? "-" : "";
  // Fixed notation holds while the integer part fits the precision and at most three zeros follow
  // the point: 0.0001 (exponent -3) stays as it is, 0.00001 becomes "1E-5".
  if (R.Exponent > APrecision || R.Exponent < -3) {
    s += ScientificText(R, APrecision, true, ADigits, false, S.DecimalSeparator);
  } else {
    // The digits left after the integer part: "125" with exponent 2 gives one decimal, 12.5. For
    // 1200 it is 2 - 4, so none are written and DigitAt fills in the zeros.
    int decimals = static_cast<int>(R.Digits.size()) - R.Exponent;
    s += FixedText(R, decimals > 0 ? decimals : 0, '\0', S.DecimalSeparator);
  }
  return s;
}

// ANumber arrives without a sign, because the negative patterns place the minus or the parentheses
// themselves. Pattern numbers not listed fall to the default: sign before number, in parentheses
// when negative.
std::string CurrencyText(const std::string& ANumber, bool ANegative, const TFormatSettings& S) {
  const std::string& c = S.CurrencyString;
  if (!ANegative) {
    switch (S.CurrencyFormat) {
      case 1: return ANumber + c;
      case 2: return c + " " + ANumber;
      case 3: return ANumber + " " + c;
      default: return c + ANumber;
    }
  }
  const std::string& n = ANumber;
  switch (S.NegCurrFormat) {
    case 1: return "-" + c + n;
    case 2: return c + "-" + n;
    case 3: return c + n + "-";
    case 4: return "(" + n + c + ")";
    case 5: return "-" + n + c;
    case 6: return n + "-" + c;
    case 7: return n + c + "-";
    case 8: return "-" + n + " " + c;
    case 9: return "-" + c + " " + n;
    case 10: return n + " " + c + "-";
    case 11: return c + " " + n + "-";
    case 12: return c + " -" + n;
    case 13: return n + "- " + c;
    case 14: return "(" + c + " " + n + ")";
    case 15: return "(" + n + " " + c + ")";
    default: return "(" + c + n + ")";
  }
}

}  // namespace

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& S) {
  if (APrecision < 1) APrecision = 1;
  // For the fixed formats the precision is a limit on integer digits, so 18 has a use beyond the
  // 17 digits available: an 18-digit integer part is still written out, its last digit as 0.
  if (APrecision > 18) APrecision = 18;
  if (ADigits < 0) ADigits = 0;
  switch (AFormat) {
    case ffExponent: {
      TFloatRec R = FloatToDecimal(AValue, APrecision);
      if (R.Special != TFloatRec::Finite) return SpecialText(R);
      return (R.Negative ? "-" : "") +
             ScientificText(R, APrecision, false, ADigits, true, S.DecimalSeparator);
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      if (ADigits > 18) ADigits = 18;
      TFloatRec R = FloatToDecimalFixed(AValue, ADigits);
      if (R.Special != TFloatRec::Finite) return SpecialText(R);
      // More integer digits than the precision holds: general format instead.
      if (R.Exponent > APrecision) return GeneralText(AValue, APrecision, 0, S);
      char thousands = AFormat == ffFixed ? '\0' : S.ThousandSeparator;
      std::string n = FixedText(R, ADigits, thousands, S.DecimalSeparator);
      if (AFormat == ffCurrency) return CurrencyText(n, R.Negative, S);
      return (R.Negative ? "-" : "") + n;
    }
    default:
      return GeneralText(AValue, APrecision, ADigits, S);
  }
}

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits) {
  return FloatToStrF(AValue, AFormat, APrecision, ADigits, FormatSettings);
}

std::string FloatToStr(double AValue, const TFormatSettings& ASettings) {
  // Fifteen digits drop the noise of binary fractions: 0.1 + 0.2 reads "0.3". The text therefore
  // need not convert back to the same double.
  return GeneralText(AValue, 15, 0, ASettings);
}

std::string FloatToStr(double AValue) { return FloatToStr(AValue, FormatSettings); }

int64_t Round(double AValue) {
  // Written as a negated range test so that NaN, for which every comparison is false, also takes
  // this branch. Casting a value outside the range would be undefined.
  if (!(AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  double r = std::nearbyint(AValue);  // the default rounding mode: half to even
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t Trunc(double AValue) {
  // The lower bound is the next double below -2^63, so -2^63 itself still converts. The cast drops
  // the fraction towards zero: -2.7 gives -2.
  if (!(AValue > -9223372036854777856.0 && AValue < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(AValue);
}

// ---------------------------------------------------------------------------
// Format.

namespace {

[[noreturn]] void InvalidFormat(std::string_view AFormat) {
  throw EConvertError(std::string("Format '") + std::string(AFormat) +
                      "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::string_view AFormat) {
  throw EConvertError(std::string("No argument for format '") + std::string(AFormat) + "'");
}

std::string PadDigits(std::string ADigits, int AMinDigits) {
  while (static_cast<int>(ADigits.size()) < AMinDigits) ADigits.insert(ADigits.begin(), '0');
  return ADigits;
}

std::string HexDigits(uint64_t V) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  // The loop runs at least once so that zero gives "0" and not an empty string.
  do {
    s.insert(s.begin(), hex[V & 15]);
    V >>= 4;
  } while (V);
  return s;
}

}  // namespace

std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
  return Format(AFormat, AArgs, FormatSettings);
}

std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs,
                   const TFormatSettings& S) {
  const TVarRec* args = AArgs.begin();
  const int count = static_cast<int>(AArgs.size());
  std::string out;
  out.reserve(AFormat.size() + 16 * AArgs.size());
  // The argument to take next, shared by "*" and the conversions. An explicit index moves it for
  // good: "%1:s %s" uses arguments 1 and 2, counted from 0.
  int next = 0;
  size_t i = 0;
  const size_t n = AFormat.size();

  auto readNumber = [&](int& AValue) -> bool {
    // A number or "*" (taken from the next argument); false when neither.
    if (i < n && AFormat[i] == '*') {
      ++i;
      if (next >= count) ArgumentMissing(AFormat);
      const TVarRec& a = args[next++];
      if (a.Kind() != TVarRec::TKind::Integer && a.Kind() != TVarRec::TKind::Int64)
        InvalidFormat(AFormat);
      AValue = static_cast<int>(a.AsInt64());
      return true;
    }
    if (i >= n || AFormat[i] < '0' || AFormat[i] > '9') return false;
    int64_t v = 0;
    while (i < n && AFormat[i] >= '0' && AFormat[i] <= '9') {
      v = v * 10 + (AFormat[i] - '0');
      // Checked at each digit, so a long run of digits raises before v can overflow or exceed an
      // int.
      if (v > 1000000) InvalidFormat(AFormat);
      ++i;
    }
    AValue = static_cast<int>(v);
    return true;
  };

  while (i < n) {
    size_t pct = AFormat.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(AFormat.substr(i));
      break;
    }
    out.append(AFormat.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) InvalidFormat(AFormat);
    if (AFormat[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"] ["-"] [width] ["." precision] type
    int width = -1, precision = -1, number = 0;
    bool left = false;
    // A leading number is an index or a width, and only the next character tells: "%2:8d" takes
    // argument 2 at width 8, "%8d" is just a width.
    if (readNumber(number)) {
      if (i < n && AFormat[i] == ':') {
        ++i;
        next = number;
        if (readNumber(number)) width = number;
      } else {
        width = number;
      }
    }
    // Reached without a width, as in "%-8s" or "%1:-8s", where the minus stopped readNumber. The
    // minus has to come before the width.
    if (width < 0) {
      if (i < n && AFormat[i] == '-') {
        left = true;
        ++i;
      }
      if (readNumber(number)) width = number;
    }
    if (i < n && AFormat[i] == '.') {
      ++i;
      // A point with no number after it means 0, so "%.f" prints no decimals; without a point the
      // precision stays -1 and each type applies its own default.
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= n) InvalidFormat(AFormat);
    char type = AFormat[i++];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    // Also catches an explicit index beyond the list, since next was set from it unchecked.
    if (next < 0 || next >= count) ArgumentMissing(AFormat);
    const TVarRec& a = args[next++];
    using K = TVarRec::TKind;
    const bool isInt = a.Kind() == K::Integer || a.Kind() == K::Int64 || a.Kind() == K::UInt64 ||
                       a.Kind() == K::Boolean;
    std::string text;
    switch (type) {
      case 'D':
      case 'U': {
        if (!isInt) InvalidFormat(AFormat);
        bool negative = false;
        uint64_t mag;
        if (a.Kind() == K::UInt64) {
          mag = a.AsUInt64();
        } else if (type == 'U' && a.AsInt64() < 0) {
          // Negative values read as the unsigned number of their own width.
          mag = a.Kind() == K::Integer ? static_cast<uint32_t>(a.AsInt64())
                                       : static_cast<uint64_t>(a.AsInt64());
        } else {
          int64_t v = a.AsInt64();
          negative = v < 0;
          // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude,
          // 9223372036854775808, has no signed form.
          mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        }
        // Zeros are added before the sign, so "%.5d" turns -42 into "-00042"; the precision counts
        // digits only.
        text = PadDigits(std::to_string(mag), precision);
        if (negative) text.insert(text.begin(), '-');
        break;
      }
      case 'X': {
        if (!isInt) InvalidFormat(AFormat);
        // A 32-bit argument is cut to its own width first, so an Integer of -1 prints FFFFFFFF and
        // not sixteen F's.
        uint64_t v = a.Kind() == K::Integer ? static_cast<uint32_t>(a.AsInt64())
                                            : static_cast<uint64_t>(a.AsInt64());
        text = PadDigits(HexDigits(v), precision);
        break;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        // Integers are not converted: passing one to a floating-point type raises EConvertError.
        if (a.Kind() != K::Extended) InvalidFormat(AFormat);
        double v = a.AsDouble();
        // A precision that is absent or above 18 is replaced by the default of the type: 15 digits
        // for E and G, the settings' CurrencyDecimals for M, 2 decimals for F and N.
        if (type == 'E')
          text = FloatToStrF(v, ffExponent, precision < 0 || precision > 18 ? 15 : precision, 3, S);
        else if (type == 'G')
          text = FloatToStrF(v, ffGeneral, precision < 0 || precision > 18 ? 15 : precision, 0, S);
        else if (type == 'M')
          text = FloatToStrF(v, ffCurrency, 18,
                             precision < 0 || precision > 18 ? S.CurrencyDecimals : precision, S);
        else
          text = FloatToStrF(v, type == 'F' ? ffFixed : ffNumber, 18,
                             precision < 0 || precision > 18 ? 2 : precision, S);
        break;
      }
      case 'P': {
        if (a.Kind() != K::Pointer) InvalidFormat(AFormat);
        text = PadDigits(HexDigits(reinterpret_cast<uintptr_t>(a.AsPointer())), 16);
        break;
      }
      case 'S': {
        if (a.Kind() == K::String)
          text = std::string(a.AsString());
        else if (a.Kind() == K::Char)
          text = std::string(1, static_cast<char>(a.AsInt64()));
        else if (a.Kind() == K::Boolean)
          text = a.AsInt64() ? "True" : "False";
        else
          InvalidFormat(AFormat);
        // For text the precision is the most bytes to keep: "%.3s" makes "abc" of "abcdef".
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
        break;
      }
      default:
        InvalidFormat(AFormat);
    }
    // The width is a minimum and never cuts. It counts bytes, so a euro sign in UTF-8 fills three
    // places; "%6.2f" with 3.14159 gives two spaces and "3.14".
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(width - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

}  // namespace Korvane::Platform
