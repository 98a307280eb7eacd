// String helpers and number conversions of the run-time library.
//
// Strings are UTF-8. Positions and lengths here count bytes: Pos returns a
// 1-based byte position, Copy takes a 1-based byte index. Case-insensitive
// comparisons fold ASCII letters only, except AnsiLowerCase/AnsiUpperCase.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// ---------------------------------------------------------------------------
// Integers.

std::string IntToStr(Integer AValue);
std::string IntToStr(Int64 AValue);
// Upper-case hexadecimal, at least ADigits digits (at most 32 are honoured).
// Negative values show their two's complement of the argument's width.
std::string IntToHex(Integer AValue, int ADigits);
std::string IntToHex(Int64 AValue, int ADigits);

// Integer text: leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may follow
// the digits. Decimal values must fit the result type; hexadecimal ones may
// use all its bits and wrap to negative ("$FFFFFFFF" is -1 for Integer).
// On failure the Try functions return false and leave AValue unchanged; the
// others raise EConvertError "'<text>' is not a valid integer value".
bool TryStrToInt(std::string_view AText, Integer& AValue);
bool TryStrToInt64(std::string_view AText, Int64& AValue);
Integer StrToInt(std::string_view AText);
Int64 StrToInt64(std::string_view AText);
Integer StrToIntDef(std::string_view AText, Integer ADefault);

// ---------------------------------------------------------------------------
// Floats.

// Float text: optional spaces, an optional sign, digits with at most one
// decimal separator (the settings' one; digits on at least one side), an
// optional exponent "E" or "e" with optional sign and digits, optional
// spaces. "INF" and "NAN" (any case, optional sign) give infinity and NaN.
// Thousand separators are not accepted. Values beyond the double range fail;
// values too small for it give zero. Independent of the C locale.
// StrToFloat raises EConvertError "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view AText, double& AValue,
                   const TFormatSettings& ASettings = FormatSettings);
double StrToFloat(std::string_view AText, const TFormatSettings& ASettings = FormatSettings);
double StrToFloatDef(std::string_view AText, double ADefault,
                     const TFormatSettings& ASettings = FormatSettings);

// Formats AValue by a picture: "0" (digit or zero) and "#" (digit or
// nothing) placeholders, "." the decimal point (written as the settings'
// separator, left out when no decimals remain), "," anywhere turns on
// thousand grouping, "E+", "E-", "e+", "e-" followed by zeros for the
// exponent and its minimum digit count, '...' and "..." literal text; other
// characters are copied. Up to three sections "positive;negative;zero": an
// empty or missing negative section means the positive one with a leading
// "-", an empty or missing zero section the positive one. A value whose
// printed digits round to all zeros takes the zero section, or the positive
// one without a sign, so -0.4 with "0" gives "0". An empty positive section,
// or more than 18 integer digits in a non-scientific picture, gives the
// general format with 15 digits. Shows at most 15 significant digits (then
// zeros), rounded half away from zero. NaN and infinities give "NAN", "INF"
// and "-INF".
std::string FormatFloat(std::string_view AFormat, double AValue,
                        const TFormatSettings& ASettings = FormatSettings);

// ---------------------------------------------------------------------------
// Booleans.

// "True"/"False" with AUseBoolStrs, else "-1"/"0".
std::string BoolToStr(bool AValue, bool AUseBoolStrs = false);
// "True"/"False" in any case, or a number (integer as for StrToInt, or a
// float; zero is false, anything else true, NaN is rejected). StrToBool
// raises EConvertError "'<text>' is not a valid boolean value".
bool TryStrToBool(std::string_view AText, bool& AValue);
bool StrToBool(std::string_view AText);

// ---------------------------------------------------------------------------
// Trimming, case and comparison.

// Remove the characters up to ' ' (blanks and control characters).
std::string Trim(std::string_view AText);
std::string TrimLeft(std::string_view AText);
std::string TrimRight(std::string_view AText);

// ASCII letters only; other bytes are unchanged.
std::string LowerCase(std::string_view AText);
std::string UpperCase(std::string_view AText);
// Case mapping of ASCII, Latin-1 Supplement (U+00C0-U+00FF, U+00B5),
// Latin Extended-A (U+0100-U+017F), Greek (U+0386-U+03CE) and Cyrillic
// (U+0400-U+04FF) by the simple one-to-one mappings; other characters and
// malformed bytes are copied unchanged.
std::string AnsiLowerCase(std::string_view AText);
std::string AnsiUpperCase(std::string_view AText);

// Byte-wise comparison: < 0, 0 or > 0.
int CompareStr(std::string_view A, std::string_view B);
// Like CompareStr with ASCII letters compared as upper case.
int CompareText(std::string_view A, std::string_view B);
bool SameText(std::string_view A, std::string_view B);

// ---------------------------------------------------------------------------
// Searching, copying, replacing.

// 1-based byte position of ASubStr in AText at or after AOffset, 0 when not
// found, when ASubStr is empty or AOffset lies outside 1..Length(AText).
Int64 Pos(std::string_view ASubStr, std::string_view AText, Int64 AOffset = 1);
// ACount bytes from the 1-based AIndex; an index below 1 counts as 1, the
// count is clamped to what remains; never raises.
std::string Copy(std::string_view AText, Int64 AIndex, Int64 ACount);

bool StartsStr(std::string_view ASubText, std::string_view AText);
bool EndsStr(std::string_view ASubText, std::string_view AText);
bool StartsText(std::string_view ASubText, std::string_view AText);
bool EndsText(std::string_view ASubText, std::string_view AText);
bool ContainsText(std::string_view AText, std::string_view ASubText);

enum TReplaceFlag { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = TSet<TReplaceFlag>;
// Replaces the first (or with rfReplaceAll every) occurrence of AOldPattern;
// rfIgnoreCase matches ASCII letters in either case. An empty pattern
// changes nothing.
std::string StringReplace(std::string_view AText, std::string_view AOldPattern,
                          std::string_view ANewPattern, TReplaceFlags AFlags);

// Splits at each byte that is one of ADelimiters; neighbouring delimiters
// give empty strings; an empty text gives no strings.
std::vector<std::string> SplitString(std::string_view AText, std::string_view ADelimiters);

std::string StringOfChar(char AChar, Int64 ACount);
std::string DupeString(std::string_view AText, Int64 ACount);

// An ASCII letter or '_' followed by letters, digits and '_'.
bool IsValidIdent(std::string_view AText);

// ---------------------------------------------------------------------------
// Quoting.

// AText in single quotes, inner quotes doubled.
std::string QuotedStr(std::string_view AText);
// AText in AQuote, inner AQuote characters doubled.
std::string AnsiQuotedStr(std::string_view AText, char AQuote);
// Reads the quoted text starting at APos (which must hold AQuote; else ""
// is returned and APos kept): doubled quotes become one, APos ends after
// the closing quote, or at the end of the text when there is none, which
// ATerminated (when given) reports.
std::string AnsiExtractQuotedStr(std::string_view AText, size_t& APos, char AQuote,
                                 bool* ATerminated = nullptr);
// The contents of a text quoted with AQuote; text that does not begin with
// AQuote or lacks the closing quote is returned unchanged. Anything after
// the closing quote is dropped.
std::string AnsiDequotedStr(std::string_view AText, char AQuote);

// ---------------------------------------------------------------------------

// Builds a string piece by piece. Indexes are 0-based byte offsets.
class TStringBuilder {
 public:
  TStringBuilder() = default;
  explicit TStringBuilder(std::string_view AValue) : FData(AValue) {}

  TStringBuilder& Append(std::string_view AValue) {
    FData.append(AValue);
    return *this;
  }
  TStringBuilder& Append(const char* AValue) {
    return Append(std::string_view(AValue ? AValue : ""));
  }
  TStringBuilder& Append(const std::string& AValue) { return Append(std::string_view(AValue)); }
  TStringBuilder& Append(char AValue) {
    FData += AValue;
    return *this;
  }
  TStringBuilder& Append(bool AValue) { return Append(AValue ? "True" : "False"); }
  TStringBuilder& Append(int AValue);
  TStringBuilder& Append(long AValue);
  TStringBuilder& Append(long long AValue);
  TStringBuilder& Append(unsigned AValue);
  TStringBuilder& Append(unsigned long AValue);
  TStringBuilder& Append(unsigned long long AValue);
  // FloatToStr with the process settings.
  TStringBuilder& Append(double AValue);
  TStringBuilder& AppendLine() { return Append(sLineBreak); }
  TStringBuilder& AppendLine(std::string_view AValue) { return Append(AValue).AppendLine(); }
  TStringBuilder& AppendFormat(std::string_view AFormat, std::initializer_list<TVarRec> AArgs) {
    return Append(Format(AFormat, AArgs));
  }
  // Raise EArgumentOutOfRangeException when the range lies outside the text.
  TStringBuilder& Insert(Int64 AIndex, std::string_view AValue);
  TStringBuilder& Remove(Int64 AStartIndex, Int64 ALength);
  TStringBuilder& Clear() {
    FData.clear();
    return *this;
  }

  Int64 Length() const { return static_cast<Int64>(FData.size()); }
  const std::string& ToString() const { return FData; }

 private:
  std::string FData;
};

}  // namespace Korvane::Platform
