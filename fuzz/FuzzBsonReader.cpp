// The BSON reader on arbitrary bytes, building a JSON tree (number blocks
// read as arrays): it must never crash, a tree it builds must write as BSON
// and read back to the same tree, its packed number arrays must read as
// their numbers (also when the blocks are viewed where they lie), and the
// tree written with number blocks must read back to a tree that writes the
// same bytes again. Read while they arrive (inflated by a thread), from a
// file (in its view) and from a stream that can neither seek nor tell its
// size (read as the document's length says), the bytes give the same tree
// or fail as well.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane;

namespace {
std::unique_ptr<TJSONValue> Read(TBsonReader& AReader, bool AViews = false) {
  AReader.SetReadNumberBlocks(true);
  TJsonObjectWriter writer;
  writer.SetViewNumberBlocks(AViews);
  writer.WriteToken(&AReader);
  return writer.Top() == 0 ? writer.Extract() : nullptr;
}

std::unique_ptr<TJSONValue> Read(TStream* AStream, bool AViews = false) {
  TBsonReader reader(AStream);
  return Read(reader, AViews);
}

enum class TRoad { Memory, Arriving, File, Unsized };

// The tree's text (or "!" when reading fails) of the bytes read from
// memory, of their zlib stream read while a thread inflates it, of a file
// holding them, or of a stream giving them that cannot seek.
std::string Outcome(const TBytes& AData, TRoad ARoad) {
  try {
    std::unique_ptr<TJSONValue> tree;
    if (ARoad == TRoad::Arriving) {
      const TBytes packed = ZCompress(AData, zcFastest);
      TZInflatingBlock body(packed, AData.size() + 64, 15);
      TBsonReader reader(&body);
      tree = Read(reader);
    } else if (ARoad == TRoad::File) {
      TFileStream in(FuzzSupport::InputFile(AData.data(), AData.size(), ".bson"), fmOpenRead);
      tree = Read(&in);
    } else if (ARoad == TRoad::Unsized) {
      FuzzSupport::TPieceStream in(AData.data(), AData.size(), 65536, false);
      tree = Read(&in);
    } else {
      TBytesStream in(AData);
      tree = Read(&in);
    }
    return tree ? tree->ToJSON() : "!";
  } catch (const Exception&) {
    return "!";
  }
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
  // Read as it arrives, from a file or from a stream that cannot seek,
  // the bytes give what they give from memory.
  const TBytes input(data, data + size);
  const std::string outcome = Outcome(input, TRoad::Memory);
  for (const TRoad road : {TRoad::Arriving, TRoad::File, TRoad::Unsized})
    if (Outcome(input, road) != outcome) std::abort();
  TBytesStream in(input);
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
