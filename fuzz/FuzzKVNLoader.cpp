// The KVN loader on arbitrary bytes through the loader registry: it must
// never crash or leak; a damaged file raises. Read from memory, from a file
// (in its view) and from a stream that can neither seek nor tell its size,
// the bytes give the same definition or fail on every road; memory and the
// file fail alike.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"

using namespace Korvane;

namespace {

// The definition's text (its numbered id and fresh GUIDs left out), or the
// error with "!" before it.
std::string Load(TStream* AStream) {
  try {
    std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
        AStream, TKorvaneLoadOptions::Create("fuzz.kvn", nullptr, nullptr)));
    std::string text = FuzzSupport::WithoutGuids(def->ToJSON()->ToJSON());
    for (size_t at = 0; (at = text.find("KVNModel", at)) != std::string::npos;) {
      at += 8;
      size_t end = at;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      text.erase(at, end - at);
    }
    return text;
  } catch (const Exception& E) {
    return "!" + E.Message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKorvaneLoaderKVN::MaxBodySize = 16 << 20;
  TBytesStream memory(TBytes(data, data + size));
  const std::string fromMemory = Load(&memory);
  TFileStream file(FuzzSupport::InputFile(data, size, ".kvn"), fmOpenRead);
  if (Load(&file) != fromMemory) std::abort();
  FuzzSupport::TPieceStream unsized(data, size, 65536, false);
  const std::string fromUnsized = Load(&unsized);
  if (fromUnsized[0] == '!' ? fromMemory[0] != '!' : fromUnsized != fromMemory) std::abort();
  return 0;
}
