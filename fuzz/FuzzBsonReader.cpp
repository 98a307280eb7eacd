// The BSON reader on arbitrary bytes, building a JSON tree: it must never
// crash, a tree it builds must write as BSON and read back to the same tree,
// and its packed number arrays must read as their numbers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"

using namespace Korvane;

namespace {
std::unique_ptr<TJSONValue> Read(TStream* AStream) {
  TBsonReader reader(AStream);
  TJsonObjectWriter writer;
  writer.WriteToken(&reader);
  return writer.Top() == 0 ? writer.Extract() : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream in(TBytes(data, data + size));
  std::unique_ptr<TJSONValue> tree;
  try {
    tree = Read(&in);
  } catch (const Exception&) {
    return 0;
  }
  auto* object = dynamic_cast<TJSONObject*>(tree.get());
  if (!object) return 0;
  const std::string text = object->ToJSON();
  FuzzSupport::CheckPackedArrays(object);
  TMemoryStream out;
  {
    TKorvaneBSONWriter writer(&out);
    writer.WriteJsonObject(object);
  }
  out.SetPosition(0);
  std::unique_ptr<TJSONValue> again = Read(&out);
  if (!again || again->ToJSON() != text) std::abort();
  return 0;
}
