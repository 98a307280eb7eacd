// The KVN loader on arbitrary bytes through the loader registry: it must
// never crash or leak; a damaged file raises.
#include <cstdint>
#include <memory>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKorvaneLoaderKVN::MaxBodySize = 16 << 20;
  TBytesStream in(TBytes(data, data + size));
  try {
    std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
        &in, TKorvaneLoadOptions::Create("fuzz.kvn", nullptr, nullptr)));
    (void)def->ToJSON();
  } catch (const Exception&) {
  }
  return 0;
}
