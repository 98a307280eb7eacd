// Reads KVN files into model definitions; registered under ".kvn" in the
// loader registry when the program starts.
//
// The header (32 bytes) is read from the stream's current position and the
// body from there to the end of the stream, so a KVN inside a larger stream
// loads. Only the header's format and its Zipped bit are used. A zipped body
// is one zlib or gzip stream (detected), inflated up to MaxBodySize bytes; a
// larger body is refused. From a stream that cannot tell its size, the
// body's first bytes are looked at before the rest is read (a BSON body's
// length field, which also bounds what is read, the zlib or gzip header of
// a zipped one, the start of JSON text), so that a stream of anything else
// is refused at once. A damaged file raises and leaves nothing behind.
//
// The model operations build the scene model from the definition and then,
// when the options carry caching flags and the definition has a current
// animation that is not cached yet, cache every animation not cached yet.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Types.h"
#include "platform/rtl/Json.h"

namespace Korvane {

class TKorvaneLoaderKVN : public TKorvaneLoader {
  KORVANE_CLASS(TKorvaneLoaderKVN, TKorvaneLoader)
 public:
  // Largest body a load inflates or reads (1 GiB; tests lower it).
  static inline int64_t MaxBodySize = int64_t{1} << 30;

  using TKorvaneLoader::LoadExistingModelFromStream;
  using TKorvaneLoader::LoadModelDefFromStream;
  using TKorvaneLoader::LoadModelFromStream;
  // A new definition (the caller owns it) with the id "KVNModel<n>" (n
  // counts the models read in the process) unless the body names one, and
  // the options' path as its file name unless the body names one.
  // Failures: Exception "invalid KVN header" (fewer than 32 bytes), "invalid
  // KVN format set", "failed to read bson data", "failed to read json
  // data", "KVN body larger than <n> bytes"; the BSON reader's, zlib's and
  // the definition readers' errors pass through.
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) override;

  TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream, const TKorvaneLoadOptions& AOptions) override;
  void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                   const TKorvaneLoadOptions& AOptions) override;

  // The model's JSON object from a KVN stream (header and body).
  static std::unique_ptr<TJSONObject> ReadJSON(TStream* AStream);
};

}  // namespace Korvane
