// Text formatting with the run-time library's semantics: Format with an
// argument list, the locale records, and floating-point text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Korvane::Platform {

// One argument of Format: an integer, a float, a string, a character, a
// Boolean or a pointer. Built implicitly from the C++ value.
class TVarRec {
 public:
  enum class TKind { Integer, Int64, UInt64, Extended, String, Char, Boolean, Pointer };

  TVarRec(int V) : FKind(TKind::Integer), FInt(V) {}
  TVarRec(short V) : FKind(TKind::Integer), FInt(V) {}
  TVarRec(signed char V) : FKind(TKind::Integer), FInt(V) {}
  TVarRec(long V) : FKind(TKind::Int64), FInt(V) {}
  TVarRec(long long V) : FKind(TKind::Int64), FInt(V) {}
  TVarRec(unsigned char V) : FKind(TKind::Integer), FInt(V) {}
  TVarRec(unsigned short V) : FKind(TKind::Integer), FInt(V) {}
  TVarRec(unsigned V) : FKind(TKind::Int64), FInt(V) {}
  TVarRec(unsigned long V) : FKind(TKind::UInt64), FUInt(V) {}
  TVarRec(unsigned long long V) : FKind(TKind::UInt64), FUInt(V) {}
  TVarRec(float V) : FKind(TKind::Extended), FFloat(V) {}
  TVarRec(double V) : FKind(TKind::Extended), FFloat(V) {}
  TVarRec(long double V) : FKind(TKind::Extended), FFloat(static_cast<double>(V)) {}
  TVarRec(bool V) : FKind(TKind::Boolean), FInt(V ? 1 : 0) {}
  TVarRec(char V) : FKind(TKind::Char), FInt(static_cast<unsigned char>(V)) {}
  TVarRec(const char* V) : FKind(TKind::String), FStr(V ? std::string_view(V) : std::string_view()) {}
  TVarRec(std::string_view V) : FKind(TKind::String), FStr(V) {}
  TVarRec(const std::string& V) : FKind(TKind::String), FStr(V) {}
  TVarRec(const void* V) : FKind(TKind::Pointer), FPtr(V) {}
  TVarRec(std::nullptr_t) : FKind(TKind::Pointer), FPtr(nullptr) {}
  template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  TVarRec(E V) : TVarRec(static_cast<std::underlying_type_t<E>>(V)) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt64() const { return FInt; }
  uint64_t AsUInt64() const { return FUInt; }
  double AsDouble() const { return FFloat; }
  std::string_view AsString() const { return FStr; }
  const void* AsPointer() const { return FPtr; }

 private:
  TKind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    const void* FPtr;
  };
  std::string_view FStr;
};

// Locale-dependent settings of number, currency and date text. Separators
// are single ASCII characters; '\0' as ThousandSeparator means no grouping.
struct TFormatSettings {
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;     // 0 "($1)" ... 15 "(1 $)"
  uint8_t CurrencyDecimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";

  // Settings of a locale by name: "en-US", "de-DE", or "" for the invariant
  // settings. Other names raise EArgumentException.
  static TFormatSettings Create(std::string_view ALocaleName);
  // The user's settings: "en-US" with the decimal and thousands separators
  // of the process's locale for numbers (from the environment: LC_ALL,
  // LC_NUMERIC, LANG). A separator that is not one ASCII character is
  // taken as a blank (thousands) or a point (decimal); no grouping where the
  // locale groups none. Without a usable locale, "en-US" as it is.
  static TFormatSettings Create();
  // Invariant settings: decimal point, no thousand grouping.
  static const TFormatSettings& Invariant();
};

// The process's settings, used where no settings are passed. They start as
// "en-US"; the framework reads the user's locale only where it is asked to
// (TFormatSettings::Create()).
extern TFormatSettings FormatSettings;

// Formats AArgs into AFormat. Specifiers: "%" [index ":"] ["-"] [width]
// ["." precision] type, with types d u e f g n m p s x (either case), "*"
// taking width or precision from the arguments and "%%" a percent sign.
// Extra arguments are ignored; a missing or mismatched one raises
// EConvertError.
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs);
std::string Format(std::string_view AFormat, std::initializer_list<TVarRec> AArgs,
                   const TFormatSettings& ASettings);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Floating-point text. General format with 15 significant digits for
// FloatToStr; NaN and infinities give "NAN", "INF" and "-INF".
std::string FloatToStr(double AValue);
std::string FloatToStr(double AValue, const TFormatSettings& ASettings);
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits);
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& ASettings);

// Rounds half to even ("banker's rounding"). NaN and values outside the
// Int64 range give INT64_MIN, as the processor's conversion does.
int64_t Round(double AValue);
// Drops the fraction; NaN and out-of-range values give INT64_MIN.
int64_t Trunc(double AValue);

// Decimal digits of a float, rounded half away from zero to APrecision
// significant digits (at most 17): Value = 0.Digits * 10^Exponent.
struct TFloatRec {
  int Exponent = 0;
  bool Negative = false;
  std::string Digits;  // no trailing zeros; empty for zero
  enum TSpecial { Finite, NaN, PosInf, NegInf } Special = Finite;
};
TFloatRec FloatToDecimal(double AValue, int APrecision);
// Like FloatToDecimal but rounded to ADecimals digits after the decimal point.
TFloatRec FloatToDecimalFixed(double AValue, int ADecimals);

}  // namespace Korvane::Platform
