// The JSON text reader on arbitrary bytes: it must never crash; what it
// reads must beautify into text that reads back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/formats/kvn/Korvane.JSON.h"

using namespace Korvane;

namespace {
std::unique_ptr<TJSONValue> Tree(const std::string& AText) {
  TJsonTextReader reader(AText);
  TJsonObjectWriter writer;
  writer.WriteToken(&reader);
  return writer.Top() == 0 ? writer.Extract() : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string pretty;
  try {
    TJsonTextReader reader(input);
    TJsonStringWriter writer;
    writer.Formatting = TJsonFormatting::Indented;
    writer.WriteToken(&reader);
    pretty = writer.ToString();
  } catch (const Exception&) {
    return 0;
  }
  std::unique_ptr<TJSONValue> a = Tree(input);
  std::unique_ptr<TJSONValue> b = Tree(pretty);
  if (!a != !b) std::abort();
  if (a && a->ToJSON() != b->ToJSON()) std::abort();
  return 0;
}
