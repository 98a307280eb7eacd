#include "lib/formats/kvn/Korvane.BSON.Writer.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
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
// that a double cannot hold exactly. Text beyond every range fails.
uint8_t NumberKind(const TJSONNumber* ANumber, double& D, int64_t& I64) {
  D = ANumber->AsDouble();
  if (!std::isfinite(D)) throw Exception("failed to read number value");
  if (std::fabs(D) >= ExactIntegers && ANumber->Value().find_first_of(".eE") == std::string::npos &&
      ANumber->TryAsInt64(I64))
    return 0x12;
  return 0x01;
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
