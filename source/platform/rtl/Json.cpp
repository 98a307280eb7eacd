#include "platform/rtl/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumberForms.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at the start of AText, or 0 when there is none:
// "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
size_t ScanNumber(const char* p, const char* end) {
  const char* start = p;
  if (p < end && *p == '-') ++p;
  if (p == end) return 0;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && IsDigit(*p)) ++p;
  } else {
    return 0;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !IsDigit(*p)) return 0;
    while (p < end && IsDigit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !IsDigit(*p)) return 0;
    while (p < end && IsDigit(*p)) ++p;
  }
  return static_cast<size_t>(p - start);
}

// Whether the eight bytes of AWord (in memory order) are all digits, and
// their value as a decimal number of eight digits.
bool EightDigits(uint64_t AWord) {
  return (AWord & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
         ((AWord + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull;
}

uint64_t EightDigitsValue(uint64_t AWord) {
  // Pairs, then fours, then all eight, each step a multiply.
  AWord -= 0x3030303030303030ull;
  AWord = AWord * 10 + (AWord >> 8);
  AWord = ((AWord & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
           ((AWord >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
          32;
  return AWord;
}

// The common number of packed arrays read at once: integer text of up to
// 15 digits, or fixed-point text ("-0.4904", "12.5") of up to 15
// significant digits whose last digit is not 0, as the shortest text of its
// double always reads (below). Returns the text's length with its double in
// ADouble, or 0 for any other text (which is then read the long way).
//
// A decimal of up to 15 significant digits is the only one of so few
// digits that gives its double (doubles are finer than 15 digits), so the
// shortest text of that double has exactly its digits; that text is written
// in fixed point where that is not longer than the scientific form. The
// double itself is the quotient of two doubles held exactly (the digits
// below 2^53, a power of ten up to 10^22), which one division rounds
// correctly.
size_t ShortestFixedNumber(const char* p, const char* end, double& ADouble) {
  static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* start = p;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || !IsDigit(*p)) return 0;
  uint64_t digits = 0;
  int significant = 0;  // digits from the first one that is not 0
  int intDigits = 0;
  if (*p == '0') {
    ++p;
    if (p < end && IsDigit(*p)) return 0;  // a leading zero: not JSON
  } else {
    while (p < end && IsDigit(*p)) {
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
      if (++significant > 15) return 0;
    }
    intDigits = significant;
  }
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) {
      // Eight digits at a time where all of them count and fit.
      if (significant > 0 && significant <= 7 && fraction <= 14 && end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);  // the hosts we build for are little-endian
        if (EightDigits(word)) {
          digits = digits * 100000000 + EightDigitsValue(word);
          significant += 8;
          fraction += 8;
          p += 8;
          continue;
        }
      }
      const auto d = static_cast<uint64_t>(*p++ - '0');
      digits = digits * 10 + d;
      if (significant > 0 || d != 0) ++significant;
      if (significant > 15 || ++fraction > 22) return 0;
    }
    if (fraction == 0 || p[-1] == '0') return 0;  // no digits, or a trailing 0
  }
  if (p < end && (*p == 'e' || *p == 'E' || *p == '.')) return 0;
  const auto length = static_cast<size_t>(p - start);
  if (fraction > 0) {
    // The scientific form: the digits, a point after the first of several,
    // and an exponent of at least two digits.
    const int exponent = intDigits > 0 ? intDigits - 1 : -(fraction - significant + 1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const size_t scientific = (negative ? 1 : 0) + static_cast<size_t>(significant) + (significant > 1 ? 1 : 0) + 2 +
                              (magnitude >= 100 ? 3 : 2);
    if (length > scientific) return 0;
  }
  const double value = static_cast<double>(digits) / Powers[fraction];
  ADouble = negative ? -value : value;
  return length;
}

bool IsNumberText(std::string_view AText) {
  return !AText.empty() && ScanNumber(AText.data(), AText.data() + AText.size()) == AText.size();
}

// Bytes the writer cannot copy as they are: controls, '"', '\\', '/' and
// everything outside ASCII.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/';
  return t;
}();

void AppendEscape(std::string& AOut, unsigned ACode) {
  char buf[6] = {'\\', 'u', kHexDigits[(ACode >> 12) & 15], kHexDigits[(ACode >> 8) & 15],
                 kHexDigits[(ACode >> 4) & 15], kHexDigits[ACode & 15]};
  AOut.append(buf, 6);
}

// Appends AText quoted and escaped. Text that is not valid UTF-8 is written
// with U+FFFD for each bad byte, so the output is always valid ASCII JSON.
void AppendQuoted(std::string& AOut, std::string_view AText) {
  AOut += '"';
  const size_t n = AText.size();
  size_t i = 0, run = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (!kNeedsEscape[c]) {
      ++i;
      continue;
    }
    AOut.append(AText.data() + run, i - run);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': AOut += "\\\""; break;
        case '\\': AOut += "\\\\"; break;
        case '/': AOut += "\\/"; break;
        case '\b': AOut += "\\b"; break;
        case '\t': AOut += "\\t"; break;
        case '\n': AOut += "\\n"; break;
        case '\f': AOut += "\\f"; break;
        case '\r': AOut += "\\r"; break;
        default: AppendEscape(AOut, c);
      }
    } else {
      char32_t cp = DecodeUTF8(AText, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendEscape(AOut, 0xD800 + (cp >> 10));
        AppendEscape(AOut, 0xDC00 + (cp & 0x3FF));
      } else {
        AppendEscape(AOut, cp);
      }
    }
    run = i;
  }
  AOut.append(AText.data() + run, n - run);
  AOut += '"';
}

// Decides which way a number beyond the double range went: true when its
// magnitude is too large, false when too small. AText is a valid number.
bool Overflows(std::string_view AText) {
  size_t i = AText[0] == '-' ? 1 : 0;
  // Decimal exponent of the first significant digit, before the exponent part.
  int64_t lead = 0;
  bool found = false;
  int64_t intDigits = 0;
  for (; i < AText.size() && IsDigit(AText[i]); ++i) {
    if (AText[i] != '0' && !found) found = true;
    if (found) ++intDigits;
  }
  if (found) {
    lead = intDigits - 1;
  } else if (i < AText.size() && AText[i] == '.') {
    ++i;
    int64_t zeros = 0;
    for (; i < AText.size() && AText[i] == '0'; ++i) ++zeros;
    if (i < AText.size() && IsDigit(AText[i])) found = true;
    lead = -(zeros + 1);
  }
  if (!found) return false;  // zero never overflows
  while (i < AText.size() && AText[i] != 'e' && AText[i] != 'E') ++i;
  int64_t exp = 0;
  if (i < AText.size()) {
    ++i;
    bool negative = false;
    if (AText[i] == '+' || AText[i] == '-') negative = AText[i++] == '-';
    for (; i < AText.size(); ++i) {
      if (exp < 1000000000) exp = exp * 10 + (AText[i] - '0');
    }
    if (negative) exp = -exp;
  }
  return lead + exp > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TJSONValue.

std::string TJSONValue::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

TBytes TJSONValue::ToBytes() const {
  std::string s = ToJSON();
  return TBytes(s.begin(), s.end());
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, std::string& AOut) {
  auto* s = dynamic_cast<const TJSONString*>(AValue);
  if (!s) return false;
  AOut = s->Value();
  return true;
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, int32_t& AOut) {
  auto* n = dynamic_cast<const TJSONNumber*>(AValue);
  int64_t v = 0;
  if (!n || !n->TryAsInt64(v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  AOut = static_cast<int32_t>(v);
  return true;
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, int64_t& AOut) {
  auto* n = dynamic_cast<const TJSONNumber*>(AValue);
  return n && n->TryAsInt64(AOut);
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, double& AOut) {
  auto* n = dynamic_cast<const TJSONNumber*>(AValue);
  if (!n) return false;
  AOut = n->AsDouble();
  return true;
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, bool& AOut) {
  auto* b = dynamic_cast<const TJSONBool*>(AValue);
  if (!b) return false;
  AOut = b->AsBoolean();
  return true;
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, const TJSONObject*& AOut) {
  auto* o = dynamic_cast<const TJSONObject*>(AValue);
  if (!o) return false;
  AOut = o;
  return true;
}

bool TJSONValue::ReadAs(const TJSONValue* AValue, const TJSONArray*& AOut) {
  auto* a = dynamic_cast<const TJSONArray*>(AValue);
  if (!a) return false;
  AOut = a;
  return true;
}

bool TJSONValue::ReadAs(TJSONValue* AValue, TJSONObject*& AOut) {
  auto* o = dynamic_cast<TJSONObject*>(AValue);
  if (!o) return false;
  AOut = o;
  return true;
}

bool TJSONValue::ReadAs(TJSONValue* AValue, TJSONArray*& AOut) {
  auto* a = dynamic_cast<TJSONArray*>(AValue);
  if (!a) return false;
  AOut = a;
  return true;
}

// ---------------------------------------------------------------------------
// Strings, numbers and the constants.

std::unique_ptr<TJSONValue> TJSONString::Clone() const {
  return std::make_unique<TJSONString>(std::string_view(FValue));
}

void TJSONString::AppendJSON(std::string& AOut) const { AppendQuoted(AOut, FValue); }

TJSONNumber::TJSONNumber(int32_t AValue) : TJSONString(std::to_string(AValue)) {}

TJSONNumber::TJSONNumber(int64_t AValue) : TJSONString(std::to_string(AValue)) {}

TJSONNumber::TJSONNumber(double AValue) {
  if (!std::isfinite(AValue))
    throw EArgumentException::CreateFmt("%s has no JSON number form",
                                        {FloatToStr(AValue, TFormatSettings::Invariant())});
  FValue = FloatToStr(AValue, TFormatSettings::Invariant());
}

TJSONNumber::TJSONNumber(std::string_view AText) : TJSONString(AText) {
  if (!IsNumberText(AText))
    throw EConvertError::CreateFmt("'%s' is not a valid JSON number", {AText});
}

namespace {

// The integral value of the number text AText (see TJSONNumber::TryAsInt64).
bool TextAsInt64(std::string_view AText, int64_t& AValue) {
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  if (AText.find_first_of(".eE") == std::string_view::npos) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || ptr != end) return false;
    AValue = v;
    return true;
  }
  // A fraction or an exponent: decided on the decimal digits, so that only
  // whole values are taken ("2.50e1" is 25, "1e-400" is not 0).
  std::string digits;
  int64_t point = 0;  // digits before the decimal point
  size_t i = AText[0] == '-' ? 1 : 0;
  digits.reserve(AText.size());
  for (; i < AText.size() && IsDigit(AText[i]); ++i, ++point) digits += AText[i];
  if (i < AText.size() && AText[i] == '.')
    for (++i; i < AText.size() && IsDigit(AText[i]); ++i) digits += AText[i];
  if (i < AText.size()) {  // the exponent
    ++i;
    bool negative = false;
    if (AText[i] == '+' || AText[i] == '-') negative = AText[i++] == '-';
    int64_t exp = 0;
    for (; i < AText.size(); ++i)
      if (exp < 1000000000) exp = exp * 10 + (AText[i] - '0');
    point += negative ? -exp : exp;
  }
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead, --point;
  digits.erase(0, lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) {
    AValue = 0;
    return true;
  }
  if (point < static_cast<int64_t>(digits.size())) return false;  // a fraction remains
  if (point > 19) return false;                                    // beyond Int64
  digits.append(static_cast<size_t>(point) - digits.size(), '0');
  if (AText[0] == '-') digits.insert(digits.begin(), '-');
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  AValue = v;
  return true;
}

constexpr double Exact = 9007199254740992.0;  // 2^53

// The text of AppendShortestFloat in ABuf; returns its length.
size_t ShortestFloat(char (&ABuf)[32], double AValue) {
  if (AValue == 0) {
    const bool negative = std::signbit(AValue);
    std::memcpy(ABuf, "-0", 2);
    if (!negative) ABuf[0] = '0';
    return negative ? 2 : 1;
  }
  std::to_chars_result r;
  if (AValue == std::trunc(AValue) && std::fabs(AValue) < Exact)
    r = std::to_chars(ABuf, ABuf + sizeof ABuf, static_cast<int64_t>(AValue));
  else
    r = std::to_chars(ABuf, ABuf + sizeof ABuf, AValue);
  return static_cast<size_t>(r.ptr - ABuf);
}

}  // namespace

void JsonDetail::AppendShortestFloat(std::string& AOut, double AValue) {
  char buf[32];
  AOut.append(buf, ShortestFloat(buf, AValue));
}

std::unique_ptr<TJSONNumber> TJSONNumber::Shortest(double AValue) {
  if (!std::isfinite(AValue))
    throw EArgumentException::CreateFmt("%s has no JSON number form",
                                        {FloatToStr(AValue, TFormatSettings::Invariant())});
  return std::unique_ptr<TJSONNumber>(new TJSONNumber(AValue, TVerbatim{}));
}

std::string TJSONNumber::Value() const {
  if (!HoldsDouble()) return FValue;
  std::string text;
  JsonDetail::AppendShortestFloat(text, FDouble);
  return text;
}

bool TJSONNumber::TryAsInt64(int64_t& AValue) const {
  if (!HoldsDouble()) return TextAsInt64(FValue, AValue);
  // The text of a double below 2^53 is integer text exactly when the double
  // is integral; larger ones are decided on their text, as read from a file.
  if (std::fabs(FDouble) < Exact) {
    if (FDouble != std::trunc(FDouble)) return false;
    AValue = static_cast<int64_t>(FDouble);
    return true;
  }
  return TextAsInt64(Value(), AValue);
}

int64_t TJSONNumber::AsInt64() const {
  int64_t v = 0;
  if (!TryAsInt64(v)) throw EConvertError::CreateFmt("'%s' is not a valid integer value", {Value()});
  return v;
}

int32_t TJSONNumber::AsInt() const {
  int64_t v = 0;
  if (!TryAsInt64(v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    throw EConvertError::CreateFmt("'%s' is not a valid integer value", {Value()});
  return static_cast<int32_t>(v);
}

double TJSONNumber::AsDouble() const {
  if (HoldsDouble()) return FDouble;
  const char* begin = FValue.data();
  const char* end = begin + FValue.size();
  double v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec == std::errc::result_out_of_range) {
    bool negative = !FValue.empty() && FValue[0] == '-';
    v = Overflows(FValue) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
  }
  if (ec != std::errc()) return 0.0;  // unreachable: the text is always a number
  return v;
}

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const {
  if (HoldsDouble()) return std::unique_ptr<TJSONValue>(new TJSONNumber(FDouble, TVerbatim{}));
  return std::unique_ptr<TJSONValue>(new TJSONNumber(std::string(FValue), TVerbatim{}));
}

void TJSONNumber::AppendJSON(std::string& AOut) const {
  if (HoldsDouble())
    JsonDetail::AppendShortestFloat(AOut, FDouble);
  else
    AOut += FValue;
}

std::unique_ptr<TJSONValue> TJSONBool::Clone() const { return std::make_unique<TJSONBool>(FValue); }

void TJSONBool::AppendJSON(std::string& AOut) const { AOut += FValue ? "true" : "false"; }

std::unique_ptr<TJSONValue> TJSONTrue::Clone() const { return std::make_unique<TJSONTrue>(); }

std::unique_ptr<TJSONValue> TJSONFalse::Clone() const { return std::make_unique<TJSONFalse>(); }

std::unique_ptr<TJSONValue> TJSONNull::Clone() const { return std::make_unique<TJSONNull>(); }

void TJSONNull::AppendJSON(std::string& AOut) const { AOut += "null"; }

// ---------------------------------------------------------------------------
// TJSONArray.

namespace {

[[noreturn]] void IndexOutOfRange(int AIndex, size_t ACount) {
  throw EArgumentOutOfRangeException::CreateFmt("Index %d out of range (count %d)",
                                                {AIndex, static_cast<int64_t>(ACount)});
}

// An array's own copy of ABlock's bytes in AStore (the reader's room they
// fill, taken over, or a copy at their size), ABlock then reading them
// there.
void KeepBlock(TJsonNumberBlock& ABlock, TLargeBlock& AStore) {
  if (ABlock.TakesRoom()) {
    AStore = std::move(*ABlock.Room);
  } else {
    AStore = TLargeBlock(ABlock.Bytes());
    if (ABlock.Count > 0) std::memcpy(AStore.Data(), ABlock.Data, ABlock.Bytes());
  }
  ABlock.Data = static_cast<const uint8_t*>(AStore.Data());
  ABlock.Scratch = false;
  ABlock.Room = nullptr;
}

}  // namespace

TJSONArray::TJSONArray(std::vector<double>&& ANumbers)
    : TJSONArray(TJsonNumberStore(ANumbers.begin(), ANumbers.end())) {}

TJSONArray::TJSONArray(TJsonNumberStore&& ANumbers) : FNumbers(std::move(ANumbers)), FPacked(true) {
  // A scan without branches over the exponents first (it vectorises); the
  // value to report is looked for only when there is one.
  uint64_t special = 0;
  for (double d : FNumbers) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    special |= static_cast<uint64_t>((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull);
  }
  if (special)
    for (double d : FNumbers)
      if (!std::isfinite(d))
        throw EArgumentException::CreateFmt("%s has no JSON number form",
                                            {FloatToStr(d, TFormatSettings::Invariant())});
}

TJSONArray::TJSONArray(const TJsonNumberBlock& ABlock, bool AView) : FPacked(true), FHasBlock(true), FBlock(ABlock) {
  // Only floats can be NaN or infinite: their exponent bits all set. The
  // scan has no branches (it vectorises).
  const auto anyExponentFull = [&ABlock]<class TBits>(TBits AExponent) {
    TBits any = 0;
    for (size_t i = 0; i < ABlock.Count; ++i) {
      TBits bits;
      std::memcpy(&bits, ABlock.Data + i * sizeof bits, sizeof bits);
      any |= static_cast<TBits>((bits & AExponent) == AExponent);
    }
    return any != 0;
  };
  const bool special = ABlock.Kind == TJsonNumberKind::Float32   ? anyExponentFull(uint32_t{0x7F800000u})
                       : ABlock.Kind == TJsonNumberKind::Float64 ? anyExponentFull(uint64_t{0x7FF0000000000000ull})
                                                                 : false;
  if (special)
    for (size_t i = 0; i < ABlock.Count; ++i)
      if (!std::isfinite(ABlock.At(i)))
        throw EArgumentException::CreateFmt("%s has no JSON number form",
                                            {FloatToStr(ABlock.At(i), TFormatSettings::Invariant())});
  if (!AView) KeepBlock(FBlock, FBlockCopy);
}

void TJSONArray::MakeNumbers() const {
  FNumbers.resize(FBlock.Count);
  for (size_t i = 0; i < FBlock.Count; ++i) FNumbers[i] = FBlock.At(i);
}

void TJSONArray::MakeNodes() const {
  const TJsonNumberStore& numbers = Numbers();
  FElements.reserve(numbers.size());
  auto text = FTexts.begin();
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (text != FTexts.end() && text->first == i) {
      FElements.emplace_back(new TJSONNumber(std::string(text->second), TJSONNumber::TVerbatim{}));
      ++text;
    } else {
      FElements.emplace_back(new TJSONNumber(numbers[i], TJSONNumber::TVerbatim{}));
    }
  }
}

void TJSONArray::Unpack() {
  if (!FPacked) return;
  Elements();
  FPacked = false;
  FNumbers = {};
  FTexts = {};
  FHasBlock = false;
  FBlock = {};
  FBlockCopy = {};
}

TJSONValue* TJSONArray::Items(int AIndex) {
  const auto& elements = Elements();
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= elements.size()) IndexOutOfRange(AIndex, elements.size());
  return elements[static_cast<size_t>(AIndex)].get();
}

const TJSONValue* TJSONArray::Items(int AIndex) const {
  return const_cast<TJSONArray*>(this)->Items(AIndex);
}

TJSONArray* TJSONArray::Add(std::unique_ptr<TJSONValue> AValue) {
  if (!AValue) throw EArgumentNilException("Cannot add a nil value to a JSON array");
  Unpack();
  FElements.push_back(std::move(AValue));
  return this;
}

TJSONArray* TJSONArray::Add(TJSONValue* AValue) { return Add(std::unique_ptr<TJSONValue>(AValue)); }
TJSONArray* TJSONArray::Add(std::string_view AValue) {
  return Add(std::make_unique<TJSONString>(AValue));
}
TJSONArray* TJSONArray::Add(const char* AValue) {
  return Add(std::make_unique<TJSONString>(AValue));
}
TJSONArray* TJSONArray::Add(int32_t AValue) { return Add(std::make_unique<TJSONNumber>(AValue)); }
TJSONArray* TJSONArray::Add(int64_t AValue) { return Add(std::make_unique<TJSONNumber>(AValue)); }
TJSONArray* TJSONArray::Add(double AValue) { return Add(std::make_unique<TJSONNumber>(AValue)); }
TJSONArray* TJSONArray::Add(bool AValue) {
  return AValue ? Add(std::make_unique<TJSONTrue>()) : Add(std::make_unique<TJSONFalse>());
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int AIndex) {
  Unpack();
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FElements.size())
    IndexOutOfRange(AIndex, FElements.size());
  auto it = FElements.begin() + AIndex;
  std::unique_ptr<TJSONValue> v = std::move(*it);
  FElements.erase(it);
  return v;
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
  if (FPacked && FHasBlock) return std::make_unique<TJSONArray>(FBlock, false);
  if (FPacked) {
    auto copy = std::make_unique<TJSONArray>(TJsonNumberStore(FNumbers));
    copy->FTexts = FTexts;
    return copy;
  }
  auto copy = std::make_unique<TJSONArray>();
  copy->FElements.reserve(FElements.size());
  for (const auto& e : FElements) copy->FElements.push_back(e->Clone());
  return copy;
}

void TJSONArray::AppendJSON(std::string& AOut) const {
  AOut += '[';
  if (FPacked) {
    const TJsonNumberStore& numbers = Numbers();
    auto text = FTexts.begin();
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i) AOut += ',';
      if (text != FTexts.end() && text->first == i)
        AOut += (text++)->second;
      else
        JsonDetail::AppendShortestFloat(AOut, numbers[i]);
    }
    AOut += ']';
    return;
  }
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (i) AOut += ',';
    FElements[i]->AppendJSON(AOut);
  }
  AOut += ']';
}

// ---------------------------------------------------------------------------
// TJSONPair and TJSONObject.

TJSONPair::TJSONPair(std::string_view AName, std::unique_ptr<TJSONValue> AValue)
    : FJsonString(AName), FJsonValue(std::move(AValue)) {
  if (!FJsonValue) throw EArgumentNilException("A JSON pair needs a value");
}

TJSONPair::TJSONPair(std::string&& AName, std::unique_ptr<TJSONValue> AValue)
    : FJsonString(std::move(AName)), FJsonValue(std::move(AValue)) {
  if (!FJsonValue) throw EArgumentNilException("A JSON pair needs a value");
}

void TJSONPair::AppendJSON(std::string& AOut) const {
  FJsonString.AppendJSON(AOut);
  AOut += ':';
  FJsonValue->AppendJSON(AOut);
}

std::unique_ptr<TJSONPair> TJSONPair::Clone() const {
  return std::make_unique<TJSONPair>(FJsonString.Value(), FJsonValue->Clone());
}

bool TJSONPackedMembers::Packable(std::string_view AName) {
  if (AName.empty() || AName.size() > 9 || (AName[0] == '0' && AName.size() > 1)) return false;
  return std::all_of(AName.begin(), AName.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TJSONObject::AddPackedMember(std::string_view AName, std::span<const double> ANumbers) {
  return AddPackedMember(AName, TJsonNumberBlock{reinterpret_cast<const uint8_t*>(ANumbers.data()), ANumbers.size(),
                                                 TJsonNumberKind::Float64});
}

bool TJSONObject::AddPackedMember(std::string_view AName, const TJsonNumberBlock& ABlock) {
  // Whole numbers are all finite.
  if (ABlock.Kind != TJsonNumberKind::UInt32)
    for (size_t i = 0; i < ABlock.Count; ++i)
      if (!std::isfinite(ABlock.At(i)))
        throw EArgumentException::CreateFmt("%s has no JSON number form",
                                            {FloatToStr(ABlock.At(i), TFormatSettings::Invariant())});
  // An object that was packed once and changed stays an ordinary one.
  if (!TakesPackedMember(AName)) return false;
  const size_t names = FPacked ? FPackedMembers->FNames.size() : 0;
  const size_t numbers = FPacked ? FPackedMembers->FNumbers.size() : 0;
  if (names + AName.size() > UINT32_MAX || ABlock.Count > UINT32_MAX - numbers) return false;
  if (!FPacked) {
    FPackedMembers = std::make_unique<TJSONPackedMembers>();
    FPacked = true;
  }
  TJSONPackedMembers& packed = *FPackedMembers;
  packed.FNames.insert(packed.FNames.end(), AName.begin(), AName.end());
  packed.FNameEnds.push_back(static_cast<uint32_t>(packed.FNames.size()));
  if (ABlock.Kind == TJsonNumberKind::Float64) {
    const size_t at = packed.FNumbers.size();
    packed.FNumbers.resize(at + ABlock.Count);
    if (ABlock.Count) std::memcpy(packed.FNumbers.data() + at, ABlock.Data, ABlock.Bytes());
  } else {
    const size_t at = packed.FNumbers.size();
    packed.FNumbers.resize(at + ABlock.Count);
    for (size_t i = 0; i < ABlock.Count; ++i) packed.FNumbers[at + i] = ABlock.At(i);
  }
  packed.FNumberEnds.push_back(static_cast<uint32_t>(packed.FNumbers.size()));
  return true;
}

void TJSONObject::MakePairs() const {
  const TJSONPackedMembers& packed = *FPackedMembers;
  FPairs.reserve(packed.Count());
  for (size_t i = 0; i < packed.Count(); ++i) {
    const std::span<const double> numbers = packed.Numbers(i);
    FPairs.push_back(std::make_unique<TJSONPair>(
        packed.Name(i), std::make_unique<TJSONArray>(TJsonNumberStore(numbers.begin(), numbers.end()))));
  }
}

void TJSONObject::Unpack() {
  if (!FPacked) return;
  PairList();
  FPacked = false;
  FUnpacked = true;
  FPackedMembers.reset();
}

TJSONPair* TJSONObject::Pairs(int AIndex) {
  const auto& pairs = PairList();
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= pairs.size()) IndexOutOfRange(AIndex, pairs.size());
  return pairs[static_cast<size_t>(AIndex)].get();
}

const TJSONPair* TJSONObject::Pairs(int AIndex) const {
  return const_cast<TJSONObject*>(this)->Pairs(AIndex);
}

TJSONObject* TJSONObject::AddPair(std::string_view AName, std::unique_ptr<TJSONValue> AValue) {
  if (!AValue) throw EArgumentNilException("Cannot add a nil value to a JSON object");
  Unpack();
  FPairs.push_back(std::make_unique<TJSONPair>(AName, std::move(AValue)));
  return this;
}

TJSONObject* TJSONObject::AddPair(std::string_view AName, TJSONValue* AValue) {
  return AddPair(AName, std::unique_ptr<TJSONValue>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, std::string_view AValue) {
  return AddPair(AName, std::make_unique<TJSONString>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, const char* AValue) {
  return AddPair(AName, std::make_unique<TJSONString>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, int32_t AValue) {
  return AddPair(AName, std::make_unique<TJSONNumber>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, int64_t AValue) {
  return AddPair(AName, std::make_unique<TJSONNumber>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, double AValue) {
  return AddPair(AName, std::make_unique<TJSONNumber>(AValue));
}
TJSONObject* TJSONObject::AddPair(std::string_view AName, bool AValue) {
  if (AValue) return AddPair(AName, std::make_unique<TJSONTrue>());
  return AddPair(AName, std::make_unique<TJSONFalse>());
}

TJSONPair* TJSONObject::Get(std::string_view AName) {
  for (const auto& p : PairList())
    if (p->JsonString()->FValue == AName) return p.get();
  return nullptr;
}

const TJSONPair* TJSONObject::Get(std::string_view AName) const {
  return const_cast<TJSONObject*>(this)->Get(AName);
}

TJSONValue* TJSONObject::GetValue(std::string_view AName) {
  TJSONPair* p = Get(AName);
  return p ? p->JsonValue() : nullptr;
}

const TJSONValue* TJSONObject::GetValue(std::string_view AName) const {
  const TJSONPair* p = Get(AName);
  return p ? p->JsonValue() : nullptr;
}

std::unique_ptr<TJSONPair> TJSONObject::RemovePair(std::string_view AName) {
  Unpack();
  for (auto it = FPairs.begin(); it != FPairs.end(); ++it)
    if ((*it)->JsonString()->FValue == AName) {
      std::unique_ptr<TJSONPair> p = std::move(*it);
      FPairs.erase(it);
      return p;
    }
  return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const {
  auto copy = std::make_unique<TJSONObject>();
  if (FPacked) {
    copy->FPackedMembers = std::make_unique<TJSONPackedMembers>(*FPackedMembers);
    copy->FPacked = true;
    return copy;
  }
  copy->FPairs.reserve(FPairs.size());
  for (const auto& p : FPairs) copy->FPairs.push_back(p->Clone());
  return copy;
}

void TJSONObject::AppendJSON(std::string& AOut) const {
  AOut += '{';
  const auto& pairs = PairList();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) AOut += ',';
    pairs[i]->AppendJSON(AOut);
  }
  AOut += '}';
}

// ---------------------------------------------------------------------------
// The parser. It keeps its own stack of open containers instead of
// recursing, so nesting costs heap, not machine stack, and is capped at
// MaxDepth.

namespace JsonDetail {

class TReader {
 public:
  TReader(const char* ABegin, const char* AEnd) : FBegin(ABegin), FPos(ABegin), FEnd(AEnd) {}
  // AConsumed is told every ConsumedStep bytes how many bytes from AOrigin
  // on are read.
  TReader(const char* AOrigin, const char* ABegin, const char* AEnd, const std::function<void(size_t)>* AConsumed,
          bool ANarrowFloats)
      : FBegin(ABegin),
        FPos(ABegin),
        FEnd(AEnd),
        FOrigin(AOrigin),
        FGiven(ABegin),
        FConsumed(AConsumed),
        FNarrowFloats(ANarrowFloats) {}
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;
  // The room the numbers were gathered in goes back to the system first:
  // kept for the next large blocks, it would hold memory while the tree is
  // used.
  ~TReader() {
    const size_t room = FNumbers.capacity() * sizeof(double);
    DiscardBlockBytes(FNumbers.data(), room, 0, room);
  }

  std::unique_ptr<TJSONValue> Run() {
    std::unique_ptr<TJSONValue> root;
    std::vector<TFrame> stack;
    stack.reserve(32);

    for (;;) {
      if (FConsumed && static_cast<size_t>(FPos - FGiven) >= ConsumedStep) {
        FGiven = FPos;
        (*FConsumed)(static_cast<size_t>(FPos - FOrigin));
      }
      // A value is expected here.
      SkipWhiteSpace();
      if (FPos == FEnd) return nullptr;
      std::unique_ptr<TJSONValue> value;
      TJSONArray* openedArray = nullptr;
      TJSONObject* openedObject = nullptr;
      switch (*FPos) {
        case '{': {
          ++FPos;
          auto o = std::make_unique<TJSONObject>();
          openedObject = o.get();
          value = std::move(o);
          break;
        }
        case '[': {
          ++FPos;
          auto a = std::make_unique<TJSONArray>();
          a->FPacked = true;  // until it takes anything but a number of shortest text
          openedArray = a.get();
          value = std::move(a);
          break;
        }
        case '"': {
          std::string s;
          if (!ReadString(s)) return nullptr;
          value = std::make_unique<TJSONString>(std::move(s));
          break;
        }
        case 't':
          if (!ReadWord("true")) return nullptr;
          value = std::make_unique<TJSONTrue>();
          break;
        case 'f':
          if (!ReadWord("false")) return nullptr;
          value = std::make_unique<TJSONFalse>();
          break;
        case 'n':
          if (!ReadWord("null")) return nullptr;
          value = std::make_unique<TJSONNull>();
          break;
        default: {
          // An array still packed takes a number whose text is the one
          // its double gives back.
          double packed;
          if (!stack.empty() && stack.back().Array && stack.back().Array->FPacked) {
            if (const size_t fixed = ShortestFixedNumber(FPos, FEnd, packed)) {
              FNumbers.push_back(packed);
              FPos += fixed;
              break;
            }
          }
          size_t len = ScanNumber(FPos, FEnd);
          if (len == 0) return nullptr;
          if (!stack.empty() && stack.back().Array && stack.back().Array->FPacked) {
            const std::string_view text(FPos, len);
            if (PackedNumber(text, packed)) {
              FNumbers.push_back(packed);
              FPos += len;
              break;
            }
            // A fraction in other scientific text keeps its text beside
            // its double.
            if (ScientificFraction(text, packed)) {
              FNumberTexts.emplace_back(FNumbers.size(), text);
              FNumbers.push_back(packed);
              FPos += len;
              break;
            }
          }
          value.reset(new TJSONNumber(std::string(FPos, len), TJSONNumber::TVerbatim{}));
          FPos += len;
        }
      }

      // Hand the value to its parent (or make it the root). An array that
      // may become a packed member of its object is held by its own frame
      // until it ends.
      std::unique_ptr<TJSONArray> pending;
      if (!value) {
        // taken by a packed array
      } else if (stack.empty()) {
        root = std::move(value);
      } else if (TFrame& top = stack.back(); top.Array) {
        // Any other value ends the packing: the numbers so far become nodes.
        if (top.Array->FPacked) {
          TakeNumbers(top.Array);
          top.Array->Unpack();
        }
        top.Array->FElements.push_back(std::move(value));
      } else if (openedArray && top.Object->TakesPackedMember(top.Name)) {
        pending.reset(static_cast<TJSONArray*>(value.release()));
      } else {
        top.Object->Unpack();
        top.Object->FPairs.push_back(
            std::make_unique<TJSONPair>(std::move(top.Name), std::move(value)));
      }

      if (openedArray || openedObject) {
        if (stack.size() >= static_cast<size_t>(TJSONObject::MaxDepth)) return nullptr;
        TFrame frame{openedArray, openedObject, {}, nullptr, nullptr};
        if (pending) {
          frame.Owner = stack.back().Object;
          frame.Name = std::move(stack.back().Name);
          frame.Pending = std::move(pending);
        }
        stack.push_back(std::move(frame));
        SkipWhiteSpace();
        if (FPos == FEnd) return nullptr;
        if (openedArray) {
          if (*FPos == ']') {
            ++FPos;
            Pop(stack);
          } else {
            continue;  // the first element
          }
        } else if (*FPos == '}') {
          ++FPos;
          stack.pop_back();
        } else {
          if (!ReadName(stack.back().Name)) return nullptr;
          continue;  // the first member's value
        }
      }

      // After a value: a separator, the end of containers, or the end.
      for (;;) {
        SkipWhiteSpace();
        if (stack.empty()) return FPos == FEnd ? std::move(root) : nullptr;
        if (FPos == FEnd) return nullptr;
        TFrame& top = stack.back();
        const char c = *FPos++;
        if (c == ',') {
          if (top.Object && !ReadName(top.Name)) return nullptr;
          break;  // the next value
        }
        if (c != (top.Array ? ']' : '}')) return nullptr;
        Pop(stack);
      }
    }
  }

 private:
  struct TFrame {
    TJSONArray* Array;
    TJSONObject* Object;
    // Of an object: the name of the member whose value comes next. Of an
    // array held by its frame: its member name in Owner.
    std::string Name;
    TJSONObject* Owner;
    std::unique_ptr<TJSONArray> Pending;
  };

  // Ends the innermost container: an array held by its frame joins its
  // object, as a packed member when it holds numbers only.
  void Pop(std::vector<TFrame>& AStack) {
    TFrame& frame = AStack.back();
    // A packed member takes the numbers gathered, which are gathered anew
    // in the same room.
    if (frame.Pending && frame.Pending->FPacked && FNumberTexts.empty() &&
        frame.Owner->AddPackedMember(frame.Name, FNumbers)) {
      FNumbers.clear();
      AStack.pop_back();
      return;
    }
    if (frame.Array && frame.Array->FPacked) TakeNumbers(frame.Array);
    // An array its object could not take as a packed member (not packed,
    // with texts of its own, or refused) joins it as a pair.
    if (frame.Pending) {
      TJSONObject* owner = frame.Owner;
      owner->Unpack();
      owner->FPairs.push_back(std::make_unique<TJSONPair>(std::move(frame.Name), std::move(frame.Pending)));
    }
    AStack.pop_back();
  }

  // With FNarrowFloats: the numbers gathered, narrowed in place to the
  // integers or floats that every one of them is or stands for, become
  // AArray's block of exactly their size; the room they were gathered in is
  // kept for the next array. False, with nothing done, when they are not
  // all such.
  bool NarrowNumbers(TJSONArray* AArray) {
    const std::span<const double> numbers(FNumbers.data(), FNumbers.size());
    TJsonNumberKind kind;
    if (AllNumbers(numbers, WholeUInt32))
      kind = TJsonNumberKind::UInt32;
    else if (AllNumbers(numbers, StandsForFloat))
      kind = TJsonNumberKind::Float32;
    else
      return false;
    if (kind == TJsonNumberKind::UInt32)
      NarrowInPlace<uint32_t>(FNumbers.data(), numbers.size());
    else
      NarrowInPlace<float>(FNumbers.data(), numbers.size());
    AArray->FBlock = {reinterpret_cast<const uint8_t*>(FNumbers.data()), numbers.size(), kind, true};
    KeepBlock(AArray->FBlock, AArray->FBlockCopy);
    AArray->FHasBlock = true;
    FNumbers.clear();
    FNumberTexts.clear();
    return true;
  }

  // True when the number text AText is the text TJSONNumber::Shortest
  // gives its double, which is then ADouble. Integer text of up to 15
  // digits always is.
  static bool PackedNumber(std::string_view AText, double& ADouble) {
    const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), ADouble);
    if (ec != std::errc() || ptr != AText.data() + AText.size()) return false;
    const size_t digits = AText.size() - (AText[0] == '-' ? 1 : 0);
    if (digits <= 15 && std::all_of(AText.begin(), AText.end(), [](char c) { return IsDigit(c) || c == '-'; }))
      return true;
    if (!std::isfinite(ADouble)) return false;
    char buf[32];
    return std::string_view(buf, ShortestFloat(buf, ADouble)) == AText;
  }

  // True when the number text AText has an exponent and a finite double
  // ADouble that is no whole number: whoever reads it as a number takes
  // that double, whoever reads it as a whole number fails on the text as on
  // the double.
  static bool ScientificFraction(std::string_view AText, double& ADouble) {
    if (AText.find_first_of("eE") == std::string_view::npos) return false;
    const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), ADouble);
    return ec == std::errc() && ptr == AText.data() + AText.size() && std::isfinite(ADouble) &&
           ADouble != std::trunc(ADouble);
  }

  void SkipWhiteSpace() {
    while (FPos != FEnd && (*FPos == ' ' || *FPos == '\n' || *FPos == '\r' || *FPos == '\t'))
      ++FPos;
  }

  bool ReadWord(std::string_view AWord) {
    if (static_cast<size_t>(FEnd - FPos) < AWord.size() ||
        std::string_view(FPos, AWord.size()) != AWord)
      return false;
    FPos += AWord.size();
    return true;
  }

  // A member name and its colon.
  bool ReadName(std::string& AName) {
    SkipWhiteSpace();
    if (FPos == FEnd || *FPos != '"') return false;
    AName.clear();
    if (!ReadString(AName)) return false;
    SkipWhiteSpace();
    if (FPos == FEnd || *FPos != ':') return false;
    ++FPos;
    return true;
  }

  bool ReadHex4(unsigned& AValue) {
    if (FEnd - FPos < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = FPos[i];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = (v << 4) | d;
    }
    FPos += 4;
    AValue = v;
    return true;
  }

  // A quoted string, FPos at its opening quote. Appends the characters to
  // AOut; runs of plain characters are copied in one piece.
  bool ReadString(std::string& AOut) {
    ++FPos;
    const char* run = FPos;
    for (;;) {
      if (FPos == FEnd) return false;
      const auto c = static_cast<unsigned char>(*FPos);
      if (c == '"') {
        AOut.append(run, FPos);
        ++FPos;
        return true;
      }
      if (c == '\\') {
        AOut.append(run, FPos);
        if (!ReadEscape(AOut)) return false;
        run = FPos;
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++FPos;
        continue;
      }
      // A multi-byte sequence: kept when valid, else each bad byte is U+FFFD.
      size_t at = static_cast<size_t>(FPos - FBegin);
      const size_t start = at;
      char32_t cp = DecodeUTF8(std::string_view(FBegin, static_cast<size_t>(FEnd - FBegin)), at);
      if (cp == ReplacementChar && at - start == 1) {
        AOut.append(run, FPos);
        AppendUTF8(AOut, ReplacementChar);
        FPos = FBegin + at;
        run = FPos;
      } else {
        FPos = FBegin + at;
      }
    }
  }

  // An escape, FPos at its backslash.
  bool ReadEscape(std::string& AOut) {
    ++FPos;
    if (FPos == FEnd) return false;
    switch (*FPos++) {
      case '"': AOut += '"'; return true;
      case '\\': AOut += '\\'; return true;
      case '/': AOut += '/'; return true;
      case 'b': AOut += '\b'; return true;
      case 'f': AOut += '\f'; return true;
      case 'n': AOut += '\n'; return true;
      case 'r': AOut += '\r'; return true;
      case 't': AOut += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned u;
    if (!ReadHex4(u)) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate pairs with an escaped low surrogate right after it;
      // alone it becomes U+FFFD and what follows is read on its own.
      const char* save = FPos;
      unsigned low;
      if (FEnd - FPos >= 6 && FPos[0] == '\\' && FPos[1] == 'u') {
        FPos += 2;
        if (ReadHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
          AppendUTF8(AOut, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
      }
      FPos = save;
      AppendUTF8(AOut, ReplacementChar);
      return true;
    }
    AppendUTF8(AOut, u);  // a lone low surrogate becomes U+FFFD here
    return true;
  }

  static constexpr size_t ConsumedStep = size_t{4} << 20;
  const char* FBegin;
  const char* FPos;
  const char* FEnd;
  const char* FOrigin = nullptr;
  const char* FGiven = nullptr;
  const std::function<void(size_t)>* FConsumed = nullptr;
  // Arrays all of whose numbers are whole numbers in [0, 2^32) are held in
  // a block of such integers, and arrays all of whose numbers stand for
  // floats in a block of those floats (for readers that take them as floats
  // anyway).
  bool FNarrowFloats = false;
  // The numbers of the innermost array while it is packed (only it takes
  // numbers: an array within it unpacks it), gathered here and handed to
  // the array at its end without a copy; the next array's gathering starts
  // with room for as many (arrays of a model come in like sizes).
  TJsonNumberStore FNumbers;

  // The texts kept beside FNumbers (see TJSONArray::FTexts).
  std::vector<std::pair<size_t, std::string>> FNumberTexts;

  void TakeNumbers(TJSONArray* AArray) {
    const size_t count = FNumbers.size();
    if (FNarrowFloats && count > 0 && NarrowNumbers(AArray)) return;
    AArray->FTexts = std::move(FNumberTexts);
    FNumberTexts.clear();
    AArray->FNumbers = std::move(FNumbers);
    FNumbers = TJsonNumberStore();
    FNumbers.reserve(count);
  }
};

}  // namespace JsonDetail

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(std::string_view AText, bool AAllowBOM) {
  if (AAllowBOM && AText.starts_with("\xEF\xBB\xBF")) AText.remove_prefix(3);
  return JsonDetail::TReader(AText.data(), AText.data() + AText.size()).Run();
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(const uint8_t* AData, size_t ALength, bool AAllowBOM,
                                                        const std::function<void(size_t)>& AConsumed,
                                                        bool ANarrowFloats) {
  if (AData == nullptr) return ParseJSONValue(AData, ALength, AAllowBOM);
  const auto* origin = reinterpret_cast<const char*>(AData);
  std::string_view text(origin, ALength);
  if (AAllowBOM && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return JsonDetail::TReader(origin, text.data(), text.data() + text.size(), &AConsumed, ANarrowFloats).Run();
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(const TBytes& AData, bool AAllowBOM) {
  return ParseJSONValue(AData.data(), AData.size(), AAllowBOM);
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(const uint8_t* AData, size_t ALength,
                                                        bool AAllowBOM) {
  if (AData == nullptr) {
    if (ALength != 0) return nullptr;
    return ParseJSONValue(std::string_view(), AAllowBOM);
  }
  return ParseJSONValue(std::string_view(reinterpret_cast<const char*>(AData), ALength), AAllowBOM);
}

}  // namespace Korvane::Platform
