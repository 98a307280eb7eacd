/*
 * Supplies the shared identity, descriptor and file import of assets, and the texture asset that
 * turns a picture file into one bitmap kept in memory and, as PNG, in the package's archive. An
 * import records the names first and, with the Cached flag, decodes the stream at once; otherwise
 * decoding waits until GetBitmap is called. GetBitmap tries the cached bitmap, then the archive
 * entry, then the source file. SaveToArchive takes its pixels from GetBitmap, so saving may itself
 * trigger decoding. FCachedBitmap is the state these methods share, and a newly decoded bitmap
 * replaces it only after decoding has succeeded.
 */
#include "lib/assets/Korvane.AssetsManager.h"

#include <algorithm>
#include <cmath>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/formats/Korvane.Imaging.Import.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneTextureAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneModelAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneStreamAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAudioAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneVideoAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneMiscAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneScriptAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvanePrefabAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillsAsset, "Korvane.AssetsManager")

using namespace AssetsDetail;


// ===========================================================================
// TKorvaneAsset

TKorvaneAsset::TKorvaneAsset(TKorvaneAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(TKorvaneAssetsGroupCollection::Create(this)), FId(TGUID::NewGuid()) {}

// The stream closes when this returns, so an ImportFromStream override must copy or decode what it
// needs before then and must not keep the pointer.
void TKorvaneAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
  TFileStream stream(AFilename, fmOpenRead);
  ImportFromStream(AFilename, &stream, AFlags);
}

// TKorvaneTextureAsset does not override this, so the pixels of a decoded bitmap are not part of
// its size.
Int64 TKorvaneAsset::GetSize() { return static_cast<Int64>(InstanceSize()) + StringByteSize(FFilename); }

std::unique_ptr<TJSONObject> TKorvaneAsset::ToJSON() {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Type", QualifiedClassName());
  o->AddPair("Id", GUIDToString(FId));
  o->AddPair("Version", AssetVersion);
  o->AddPair("Filename", DescriptorEncode(FFilename));
  o->AddPair("Extension", FExtension);
  return o;
}

void TKorvaneAsset::FromJSON(const TJSONObject* AValue) {
  // A null object counts as one without an id and raises, so an override that calls this first may
  // use AValue afterwards without its own null check. The other two fields keep their present
  // values when absent.
  const TJSONValue* id = AValue ? AValue->GetValue("Id") : nullptr;
  if (!id) throw Exception("failed to load asset - id not set");
  FId = StringToGUID(id->Value());
  if (const TJSONValue* name = AValue->GetValue("Filename")) FFilename = DescriptorDecode(name->Value());
  if (const TJSONValue* ext = AValue->GetValue("Extension")) FExtension = ext->Value();
}

// ===========================================================================
// TKorvaneTextureAsset

namespace {

// Decodes a texture file into ABitmap: DDS and TGA through the image library
// (the first image: the largest mip level, the first cube face), every other
// format through the platform bitmap's codecs.
// The texture limits of the loader at work on this thread, when one is set
// and its limits are not (0, 0).
void LimitByLoader(TBitmap* ABitmap) {
  const TKorvaneLoaderThreadInfo info = TKorvaneLoader::GetCurrentLoaderThreadInfo();
  // One non-zero side is enough: limits of (1024, 0) are applied, (0, 0) leaves the bitmap at full
  // size.
  if (info.Loader && (info.Options.TextureLimits.X != 0 || info.Options.TextureLimits.Y != 0))
    TKorvaneLoader::LimitTextureSize(ABitmap, info.Options.TextureLimits);
}

void DecodeTexture(const std::string& AExtension, TStream* AStream, TBitmap* ABitmap) {
  // Lower-cased because the comparisons below are exact; ".DDS" would otherwise go to the platform
  // codecs.
  const std::string ext = LowerCase(AExtension);
  if (ext == ".dds" || ext == ".tga") {
    // A file the library holds no image of (an unknown pixel format, a cube
    // map without faces) is refused rather than left as an empty texture.
    if (!LoadBitmapFromStream(ext, AStream, ABitmap))
      throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset - unsupported file format \"%s\"",
                                               {ext});
    return;
  }
  ABitmap->LoadFromStream(AStream);
}

}  // namespace

TKorvaneTextureAsset::~TKorvaneTextureAsset() {
  if (FCachedBitmap) FCachedBitmap->Free();
  FCachedBitmap = nullptr;
}

TBitmap* TKorvaneTextureAsset::GetBitmap() {
  // Derived once from the recorded name and then kept, so a later change of FFilename does not
  // alter it.
  if (FExtension.empty()) FExtension = FileExtension(FFilename);
  if (FExtension.empty())
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset exception - missing file extension `%s`",
                                             {FExtension});
  // Refuses "png" (no dot) and "." (nothing after it). These checks run before the cache is looked
  // at, so they apply to a cached bitmap too.
  if (FExtension[0] != '.' || FExtension.size() < 2)
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset exception - invalid file extension `%s`",
                                             {FExtension});
  // The empty placeholder made further down does not count as cached, which is what lets a later
  // call try the archive and the file again.
  if (FCachedBitmap && !FCachedBitmap->IsEmpty()) return FCachedBitmap;
  // The PNG data in the package's archive first, the source file otherwise.
  if (TKorvaneAssetsPackage* package = FGroup ? FGroup->GetPackage() : nullptr) {
    TKorvaneArchiveReference* archive = package->Archive();
    if (archive && archive->FileExists(GetArchivePath() + "/" + BareFileName(FFilename))) {
      if (TBitmap* stored = LoadBitmapFromArchive(archive)) {
        if (FCachedBitmap) FCachedBitmap->Free();
        FCachedBitmap = stored;
        FCached = true;
        return FCachedBitmap;
      }
    }
  }
  std::string file = FOriginalFilename;
  if (!FileExists(file)) {
    Log::d("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, FFilename, GUIDToString(FId)});
    // Second try with the bare name, relative to the working folder: "/art/wood.png" becomes
    // "wood.png".
    file = BareFileName(FOriginalFilename);
    if (file.empty() || !FileExists(file)) {
      Log::w("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, FFilename, GUIDToString(FId)});
      // Users rely on a bitmap: an empty one that the next call retries.
      if (!FCachedBitmap) FCachedBitmap = CreateKorvaneTextureBitmap();
      return FCachedBitmap;
    }
  }
  // The table below holds lower-case names only. The lowered form is stored, so a descriptor
  // written later records it as well.
  FExtension = LowerCase(FExtension);
  static const char* const Decodable[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png",
                                          ".tif", ".tiff", ".dds", ".tga"};
  // Refuses an unlisted format before the file is opened. Bitmaps from the archive have returned
  // by now and never reach this check.
  if (std::find_if(std::begin(Decodable), std::end(Decodable), [&](const char* E) { return FExtension == E; }) ==
      std::end(Decodable))
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset - unsupported file format \"%s\"",
                                             {FExtension});
  // Texture bitmaps: the definitions set their wrap modes on them.
  TBitmap* bitmap = CreateKorvaneTextureBitmap();
  // The new bitmap is a raw pointer, so a failed open, decode or resize has to free it here.
  // FCachedBitmap is still untouched at that point.
  try {
    TFileStream stream(file, fmOpenRead);
    ReadingFile(file, [&] { DecodeTexture(FExtension, &stream, bitmap); });
    LimitByLoader(bitmap);
  } catch (...) {
    bitmap->Free();
    throw;
  }
  if (FCachedBitmap) FCachedBitmap->Free();
  FCachedBitmap = bitmap;
  FCached = true;
  return FCachedBitmap;
}

void TKorvaneTextureAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) {
  if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
  // A file is recorded by its full path: a name relative to the working
  // folder would name another file (or none) once that folder changes.
  FOriginalFilename = FileExists(AFilename) ? ExpandFileName(AFilename) : AFilename;
  FFilename = BareFileName(AFilename);
  if (!FGroup && FExtension.empty()) FExtension = FileExtension(AFilename);
  // Content handed over is decoded before the asset is written, so that
  // the package receives it.
  if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
    TBitmap* bitmap = CreateKorvaneTextureBitmap();
    try {
      // In a group the extension may still be unset here, so the one in the name chooses the
      // decoder.
      DecodeTexture(FExtension.empty() ? FileExtension(AFilename) : FExtension, AStream, bitmap);
      LimitByLoader(bitmap);
    } catch (...) {
      bitmap->Free();
      throw;
    }
    if (FCachedBitmap) FCachedBitmap->Free();
    FCachedBitmap = bitmap;
    FCached = true;
  }
  if (FGroup) {
    TKorvaneAssetsPackage* package = FGroup->GetPackage();
    TKorvaneArchiveReference* archive = package ? package->Archive() : nullptr;
    TArchiveBatch batch(archive);
    // An asset whose descriptor is already stored is not written again by an import. Without the
    // Cached flag, the save decodes the source file through GetBitmap, which relies on the names
    // recorded above.
    if (archive && !archive->FileExists(GetDescriptorPath(GetArchivePath())))
      SaveToArchive(archive, FGroup->GetArchivePath());
  }
}

// Unlike ImportFromStream, this keeps the name as given and writes nothing to an archive.
void TKorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) {
  if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
  FOriginalFilename = AFilename;
  FFilename = BareFileName(AFilename);
  FExtension = FileExtension(AFilename);
  FCached = true;
  FIsStandalone = true;
  // Passing in the bitmap already held must not free it, as it is stored again on the next line.
  if (FCachedBitmap && FCachedBitmap != ABitmap) FCachedBitmap->Free();
  FCachedBitmap = ABitmap;
}

TBitmap* TKorvaneTextureAsset::LoadBitmapFromArchive(TKorvaneArchiveReference* AArchive) {
  const std::string entry = GetArchivePath() + "/" + BareFileName(FFilename);
  if (!AArchive || !AArchive->FileExists(entry)) return nullptr;
  TMemoryStream data;
  TZipHeader header;
  AArchive->ReadToStream(entry, &data, header, PackageDataBudget);
  TBitmap* bitmap = CreateKorvaneTextureBitmap();
  try {
    // Entries keep the source file's name but hold PNG: "wood.tga" contains PNG data. The
    // extension therefore must not choose the decoder, and DecodeTexture is not used.
    bitmap->LoadFromStream(&data);
  } catch (...) {
    bitmap->Free();
    throw;
  }
  return bitmap;
}

void TKorvaneTextureAsset::SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  TArchiveBatch batch(AArchive);
  const std::string entry = GetArchivePath() + "/" + BareFileName(FFilename);
  // The data entry is written last, so its presence marks a finished save. A descriptor alone does
  // not stop a later save from adding the pixels.
  if (AArchive->FileExists(entry)) return;
  // The descriptor records the extension that decoding derives.
  if (FExtension.empty()) FExtension = FileExtension(FFilename);
  TKorvaneAsset::SaveToArchive(AArchive, AGroupPath);
  TBitmap* bitmap = GetBitmap();
  // With no source to decode, only the descriptor is stored.
  if (!bitmap || bitmap->IsEmpty()) return;
  TMemoryStream png;
  bitmap->SaveToStream(&png, ".png");
  ReplaceEntry(AArchive, entry, &png);
}

std::unique_ptr<TJSONObject> TKorvaneTextureAsset::ToJSON() {
  std::unique_ptr<TJSONObject> o = TKorvaneAsset::ToJSON();
  o->AddPair("OriginalFilename", DescriptorEncode(FOriginalFilename));
  return o;
}

void TKorvaneTextureAsset::FromJSON(const TJSONObject* AValue) {
  // Must run first: it raises on a null AValue, which the next line dereferences.
  TKorvaneAsset::FromJSON(AValue);
  if (const TJSONValue* name = AValue->GetValue("OriginalFilename"))
    FOriginalFilename = DescriptorDecode(name->Value());
}

}  // namespace Korvane
