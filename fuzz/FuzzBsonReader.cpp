// The BSON reader on arbitrary bytes, building a JSON tree (number blocks
// read as arrays): it must never crash, a tree it builds must write as BSON
// and read back to the same tree, its packed number arrays must read as
// their numbers (also when the blocks are viewed where they lie), and the
// tree written with number blocks must read back to a tree that writes the
// same bytes again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"

using namespace Korvane;

namespace {
std::unique_ptr<TJSONValue> Read(TStream* AStream, bool AViews = false) {
  TBsonReader reader(AStream);
  reader.SetReadNumberBlocks(true);
  TJsonObjectWriter writer;
  writer.SetViewNumberBlocks(AViews);
  writer.WriteToken(&reader);
  return writer.Top() == 0 ? writer.Extract() : nullptr;
}

TBytes Write(const TJSONObject* AObject, bool ANumberBlocks) {
  TBytesStream out;
  {
    TKorvaneBSONWriter writer(&out);
    writer.SetNumberBlocks(ANumberBlocks);
    writer.WriteJsonObject(AObject);
  }
  return out.Bytes();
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
  // Number blocks viewed in the input read as the copied ones.
  in.SetPosition(0);
  std::unique_ptr<TJSONValue> viewed = Read(&in, true);
  if (!viewed || viewed->ToJSON() != text) std::abort();
  FuzzSupport::CheckPackedArrays(viewed.get());
  TBytesStream elements(Write(object, false));
  std::unique_ptr<TJSONValue> again = Read(&elements);
  if (!again || again->ToJSON() != text) std::abort();

  const TBytes blocks = Write(object, true);
  TBytesStream blocksIn(blocks);
  std::unique_ptr<TJSONValue> fromBlocks = Read(&blocksIn);
  auto* blocksObject = dynamic_cast<TJSONObject*>(fromBlocks.get());
  if (!blocksObject || Write(blocksObject, true) != blocks) std::abort();
  return 0;
}
