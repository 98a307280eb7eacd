// Writes a JSON object tree as BSON. Numbers become doubles (0x01), except
// integer text that a double cannot hold exactly (magnitude of 2^53 or
// more, such as 64-bit meta tags), which is written as int64 (0x12) so
// that it reads back unchanged.
#pragma once

#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Json.h"

namespace Korvane {

class TKorvaneBSONWriter : public TBsonWriter {
 public:
  explicit TKorvaneBSONWriter(TStream* AStream);

  void WriteJsonObject(const TJSONObject* AValue);
  void WriteJsonArray(const TJSONArray* AValue);
  // Objects, null, arrays, numbers, Booleans and strings; any other class
  // raises Exception "unexpected json value type "<class>" found".
  void WriteJsonValue(const TJSONValue* AValue);
  // Only the payload of a scalar; objects and arrays raise.
  void WriteRawJsonValue(const TJSONValue* AValue);

 private:
  TFormatSettings FFormat;
};

}  // namespace Korvane
