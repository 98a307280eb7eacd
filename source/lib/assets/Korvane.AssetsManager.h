// Assets: items of an asset package with an id, the file they came from and
// its extension. This module holds the base asset and the texture asset as
// far as definitions use them standalone: their JSON descriptor, import by
// name, from a file, a stream or a decoded bitmap, and decoding through the
// platform bitmap. Packages, groups and archives complete these classes.
//
// A decoded texture is limited by the texture limits of the loader at work on
// the thread (TKorvaneLoader's per-thread record).
#pragma once

#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/objects/Persistent.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneAssetsGroup;

enum class TAssetImportFlag { StrictFileName, Cached };
using TAssetImportFlags = TSet<TAssetImportFlag>;

// One asset. Without a group it belongs to no package.
class TKorvaneAsset : public TPersistent {
  KORVANE_CLASS(TKorvaneAsset, TPersistent)
 public:
  // Stores the group (may be nil) and makes a new id.
  explicit TKorvaneAsset(TKorvaneAssetsGroup* AGroup = nullptr);

  TKorvaneAssetsGroup* Group() const { return FGroup; }
  const TGUID& Id() const { return FId; }
  void SetId(const TGUID& AValue) { FId = AValue; }
  const std::string& Filename() const { return FFilename; }
  const std::string& Extension() const { return FExtension; }
  void SetExtension(const std::string& AValue) { FExtension = AValue; }
  bool Cached() const { return FCached; }
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }

  // Opens the file for reading and imports it with ImportFromStream; file
  // errors propagate.
  virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
  virtual void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) = 0;
  // The object's size plus two bytes per character of Filename.
  virtual Int64 GetSize();
  // "Type", "Id" (braced GUID), "Version" "1.3", "Filename" (URL-encoded),
  // "Extension".
  virtual std::unique_ptr<TJSONObject> ToJSON();
  // "Id" must be present (else Exception "failed to load asset - id not
  // set") and GUID text (EConvertError); "Filename" (URL-decoded) and
  // "Extension" when present.
  virtual void FromJSON(const TJSONObject* AValue);

 protected:
  TKorvaneAssetsGroup* FGroup;
  TGUID FId;
  std::string FFilename;
  std::string FExtension;
  bool FCached = false;
  bool FIsStandalone = false;
  Integer FReadingFromArchive = 0;
};

// A texture: a source file decoded on first use, or a bitmap handed over.
class TKorvaneTextureAsset : public TKorvaneAsset {
  KORVANE_CLASS(TKorvaneTextureAsset, TKorvaneAsset)
 public:
  explicit TKorvaneTextureAsset(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneAsset(AGroup) {}
  ~TKorvaneTextureAsset() override;

  const std::string& OriginalFilename() const { return FOriginalFilename; }
  // The decoded bitmap (see GetBitmap); never nil.
  TBitmap* Bitmap() { return GetBitmap(); }
  // Flips applied to the decoded bitmap by texture definitions: recorded
  // with the asset, so that definitions sharing it agree.
  TTextureFlippings AppliedFlips() const { return FAppliedFlips; }
  void SetAppliedFlips(TTextureFlippings AValue) { FAppliedFlips = AValue; }

  // The cached bitmap when there is one; otherwise decoded from the source
  // file (by its extension, then the bare file name in the current folder),
  // limited by the loading thread's texture limits and kept. When nothing
  // can be decoded the result is an empty bitmap owned by the asset (two
  // log lines tell why), never nil. An extension that is missing, malformed
  // or not decodable raises EKorvaneAssetsException.
  virtual TBitmap* GetBitmap();
  // Raises EKorvaneAssetsException "AssetsManager.TextureAsset - filename
  // empty" for an empty name; records OriginalFilename, Filename and (outside
  // a group, when none is set) the extension; decodes AStream only with the
  // Cached flag.
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  // Takes over ABitmap as the cached bitmap: Cached and IsStandalone.
  virtual void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap);

  // The base descriptor plus "OriginalFilename" (URL-encoded).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(const TJSONObject* AValue) override;

 protected:
  std::string FOriginalFilename;
  TBitmap* FCachedBitmap = nullptr;
  TTextureFlippings FAppliedFlips;
};

KORVANE_DECLARE_EXCEPTION(EKorvaneAssetsException, EAbort);

}  // namespace Korvane
