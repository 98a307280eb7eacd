#include "lib/formats/kvn/Korvane.BSON.Writer.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>
#include <typeinfo>

namespace Korvane {

namespace {
constexpr double ExactIntegers = 9007199254740992.0;  // 2^53
}

TKorvaneBSONWriter::TKorvaneBSONWriter(TStream* AStream)
    : TBsonWriter(AStream), FFormat(TFormatSettings::Invariant()) {}

void TKorvaneBSONWriter::WriteJsonObject(const TJSONObject* AValue) {
  WriteStartObject();
  try {
    for (const TJSONPair* p : *AValue) {
      WritePropertyName(p->JsonString()->Value());
      WriteJsonValue(p->JsonValue());
    }
  } catch (...) {
    try {
      WriteEndObject();
    } catch (...) {  // the first failure is the one to report
    }
    throw;
  }
  WriteEndObject();
}

void TKorvaneBSONWriter::WriteJsonArray(const TJSONArray* AValue) {
  if (FNumberBlocks && WriteNumberBlock(AValue)) return;
  WriteStartArray();
  try {
    for (const TJSONValue* v : *AValue) WriteJsonValue(v);
  } catch (...) {
    try {
      WriteEndArray();
    } catch (...) {
    }
    throw;
  }
  WriteEndArray();
}

namespace {

// The number's BSON form: 0x01 with D, or 0x12 with I64 for integer text
// that a double may not hold exactly (2^53 or more). A number that holds a
// double (read from BSON or a number block) is a double again, whatever
// text it prints as, so what is read writes the same bytes again. Text
// beyond every range fails.
uint8_t NumberKind(const TJSONNumber* ANumber, double& D, int64_t& I64) {
  D = ANumber->AsDouble();
  if (!std::isfinite(D)) throw Exception("failed to read number value");
  if (!ANumber->HoldsDouble() && std::fabs(D) >= ExactIntegers &&
      ANumber->Value().find_first_of(".eE") == std::string::npos && ANumber->TryAsInt64(I64))
    return 0x12;
  return 0x01;
}

// Whether every value is a number that the element form writes as a
// double (not as int64): ANumbers then holds them (a packed array's are
// taken as they are, each judged by the node it stands for).
bool NumbersOf(const TJSONArray* AValue, std::vector<double>& ANumbers, std::span<const double>& AResult) {
  double d = 0;
  int64_t i64 = 0;
  if (AValue->Packed()) {  // doubles each
    AResult = AValue->PackedNumbers();
    return true;
  }
  ANumbers.reserve(static_cast<size_t>(AValue->Count()));
  for (const TJSONValue* v : *AValue) {
    auto* n = dynamic_cast<const TJSONNumber*>(v);
    if (!n || NumberKind(n, d, i64) != 0x01) return false;
    ANumbers.push_back(d);
  }
  AResult = ANumbers;
  return true;
}

std::string ClassNameOf(const TJSONValue* AValue) {
  if (!AValue) return "nil";
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*AValue).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(*AValue).name();
  std::free(name);
  const size_t colon = result.rfind("::");
  return colon == std::string::npos ? result : result.substr(colon + 2);
}

}  // namespace

bool TKorvaneBSONWriter::WriteNumberBlock(const TJSONArray* AValue) {
  if (AValue->Count() == 0) return false;
  std::vector<double> numbers;
  std::span<const double> values;
  if (!NumbersOf(AValue, numbers, values)) return false;
  const auto isInteger = [](double d) {
    return d >= 0 && d <= 4294967295.0 && d == std::trunc(d) && !std::signbit(d);
  };
  bool integers = true, singles = true;
  for (double d : values) {
    integers = integers && isInteger(d);
    singles = singles && BsonStandsForSingle(d);
    if (!integers && !singles) break;
  }
  // Floats that stand for the numbers and are all whole read back as
  // integers: stored so, a second write of what was read writes the same.
  bool wholeFloats = false;
  if (!integers && singles)
    integers = wholeFloats = std::all_of(values.begin(), values.end(),
                                         [&](double d) { return isInteger(static_cast<float>(d)); });
  const TBsonNumberBlock kind = integers ? TBsonNumberBlock::UInt32
                                : singles ? TBsonNumberBlock::Float32
                                          : TBsonNumberBlock::Float64;
  const size_t width = kind == TBsonNumberBlock::Float64 ? 8 : 4;
  TBytes bytes(values.size() * width);
  uint8_t* out = bytes.data();
  switch (kind) {
    case TBsonNumberBlock::UInt32:
      for (size_t i = 0; i < values.size(); ++i) {
        const auto v = static_cast<uint32_t>(wholeFloats ? static_cast<float>(values[i]) : values[i]);
        std::memcpy(out + i * 4, &v, 4);  // the hosts we build for are little-endian
      }
      break;
    case TBsonNumberBlock::Float32:
      for (size_t i = 0; i < values.size(); ++i) {
        const auto v = static_cast<float>(values[i]);
        std::memcpy(out + i * 4, &v, 4);
      }
      break;
    case TBsonNumberBlock::Float64: std::memcpy(out, values.data(), values.size() * 8); break;
  }
  WriteValue(bytes, static_cast<TJsonBinaryType>(kind));
  return true;
}

void TKorvaneBSONWriter::WriteJsonValue(const TJSONValue* AValue) {
  if (auto* o = dynamic_cast<const TJSONObject*>(AValue)) {
    WriteJsonObject(o);
  } else if (dynamic_cast<const TJSONNull*>(AValue)) {
    WriteNull();
  } else if (auto* a = dynamic_cast<const TJSONArray*>(AValue)) {
    WriteJsonArray(a);
  } else if (auto* n = dynamic_cast<const TJSONNumber*>(AValue)) {
    double d = 0;
    int64_t i64 = 0;
    if (NumberKind(n, d, i64) == 0x01)
      WriteValue(d);
    else
      WriteValue(i64);
  } else if (auto* b = dynamic_cast<const TJSONBool*>(AValue)) {
    WriteValue(b->AsBoolean());
  } else if (auto* s = dynamic_cast<const TJSONString*>(AValue)) {
    WriteValue(s->Value());
  } else {
    throw Exception(Format("unexpected json value type \"%s\" found",
                           {ClassNameOf(AValue)}));
  }
}

void TKorvaneBSONWriter::WriteRawJsonValue(const TJSONValue* AValue) {
  if (auto* n = dynamic_cast<const TJSONNumber*>(AValue)) {
    double d = 0;
    int64_t i64 = 0;
    if (NumberKind(n, d, i64) == 0x01)
      FWriter->Write(d);
    else
      FWriter->Write(i64);
    AddSize(8);
  } else if (dynamic_cast<const TJSONTrue*>(AValue) || dynamic_cast<const TJSONFalse*>(AValue)) {
    FWriter->Write(uint8_t{static_cast<const TJSONBool*>(AValue)->AsBoolean() ? uint8_t{1} : uint8_t{0}});
    AddSize(1);
  } else if (auto* s = dynamic_cast<const TJSONString*>(AValue)) {
    AddSize(WriteStringPayload(s->Value()));
  } else if (dynamic_cast<const TJSONNull*>(AValue)) {
  } else if (dynamic_cast<const TJSONObject*>(AValue)) {
    throw Exception("raw bson for json-object not supported");
  } else if (dynamic_cast<const TJSONArray*>(AValue)) {
    throw Exception("raw bson for json-array not supported");
  } else {
    throw Exception(Format("unexpected json value type \"%s\" found",
                           {ClassNameOf(AValue)}));
  }
}

}  // namespace Korvane
