/*
 * Indents a JSON object by a round trip through text: the object is serialised compactly, read
 * back as tokens, and those tokens are replayed into a writer set to indented formatting.
 */
#include "lib/formats/kvn/Korvane.JSON.h"

#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {
std::string ObjectText(const TJSONObject* AObject) {
  std::string text = AObject->ToJSON();
  Assert(!text.empty(), "JSON object without text");
  return text;
}
}  // namespace

TJsonStreamReader::TJsonStreamReader(const TJSONObject* AObject) : TJsonTextReader(ObjectText(AObject)) {}

std::string BeautifyJSON(const TJSONObject* AObject) {
  TJsonStreamReader reader(AObject);
  TJsonStringWriter writer;
  writer.Formatting = TJsonFormatting::Indented;
  writer.WriteToken(&reader);
  return writer.ToString();
}

}  // namespace Korvane
