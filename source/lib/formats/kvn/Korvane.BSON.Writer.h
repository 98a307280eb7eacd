// Writes a JSON object tree as BSON. Numbers become doubles (0x01), except
// integer text of 2^53 or more (such as 64-bit meta tags, which a double
// may not hold exactly), which is written as int64 (0x12) so that it reads
// back unchanged; a number that holds a double (read from BSON) is a double
// again.
#pragma once

#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Json.h"

namespace Korvane {

class TKorvaneBSONWriter : public TBsonWriter {
 public:
  explicit TKorvaneBSONWriter(TStream* AStream);

  // Off by default, and never on where the framework writes files: the
  // KVN writers store arrays element by element. With true (for tools and
  // tests that make files in the layout earlier versions wrote), a
  // non-empty array of numbers is written as one number block
  // (TBsonNumberBlock) rather than element by element: as 32-bit unsigned
  // integers when every number is one, else as 32-bit floats when every
  // number is a float or that float's 15-digit text (so definitions write
  // their float data: the block holds the floats themselves, the same
  // floats to every reader of floats), else as doubles. Arrays holding
  // anything else, or numbers that the element form writes as int64, keep
  // that form. A reader with number blocks on reads the block as the array
  // of its numbers.
  void SetNumberBlocks(bool AValue) { FNumberBlocks = AValue; }

  void WriteJsonObject(const TJSONObject* AValue);
  void WriteJsonArray(const TJSONArray* AValue);
  // Objects, null, arrays, numbers, Booleans and strings; any other class
  // raises Exception "unexpected json value type "<class>" found".
  void WriteJsonValue(const TJSONValue* AValue);
  // Only the payload of a scalar; objects and arrays raise.
  void WriteRawJsonValue(const TJSONValue* AValue);

 private:
  bool WriteNumberBlock(const TJSONArray* AValue);

  TFormatSettings FFormat;
  bool FNumberBlocks = false;
};

}  // namespace Korvane
