#include "lib/assets/Korvane.AssetsManager.h"

#include <algorithm>
#include <cmath>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/Korvane.Imaging.Import.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneTextureAsset, "Korvane.AssetsManager")

namespace {

const char* const AssetVersion = "1.3";

// The bare file name after the last "/" or "\" (files from other systems).
std::string BareFileName(const std::string& AName) {
  const size_t p = AName.find_last_of("/\\");
  return p == std::string::npos ? AName : AName.substr(p + 1);
}

std::string FileExtension(const std::string& AName) {
  const std::string bare = BareFileName(AName);
  const size_t dot = bare.rfind('.');
  return dot == std::string::npos ? std::string() : bare.substr(dot);
}

}  // namespace

// ===========================================================================
// TKorvaneAsset

TKorvaneAsset::TKorvaneAsset(TKorvaneAssetsGroup* AGroup) : FGroup(AGroup), FId(TGUID::NewGuid()) {}

void TKorvaneAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
  TFileStream stream(AFilename, fmOpenRead);
  ImportFromStream(AFilename, &stream, AFlags);
}

Int64 TKorvaneAsset::GetSize() { return static_cast<Int64>(InstanceSize()) + StringByteSize(FFilename); }

std::unique_ptr<TJSONObject> TKorvaneAsset::ToJSON() {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Type", QualifiedClassName());
  o->AddPair("Id", GUIDToString(FId));
  o->AddPair("Version", AssetVersion);
  o->AddPair("Filename", TNetEncoding::URL.Encode(FFilename));
  o->AddPair("Extension", FExtension);
  return o;
}

void TKorvaneAsset::FromJSON(const TJSONObject* AValue) {
  const TJSONValue* id = AValue ? AValue->GetValue("Id") : nullptr;
  if (!id) throw Exception("failed to load asset - id not set");
  FId = StringToGUID(id->Value());
  if (const TJSONValue* name = AValue->GetValue("Filename")) FFilename = TNetEncoding::URL.Decode(name->Value());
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
  if (info.Loader && (info.Options.TextureLimits.X != 0 || info.Options.TextureLimits.Y != 0))
    TKorvaneLoader::LimitTextureSize(ABitmap, info.Options.TextureLimits);
}

void DecodeTexture(const std::string& AExtension, TStream* AStream, TBitmap* ABitmap) {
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
  if (FExtension.empty()) FExtension = FileExtension(FFilename);
  if (FExtension.empty())
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset exception - missing file extension `%s`",
                                             {FExtension});
  if (FExtension[0] != '.' || FExtension.size() < 2)
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset exception - invalid file extension `%s`",
                                             {FExtension});
  if (FCachedBitmap && !FCachedBitmap->IsEmpty()) return FCachedBitmap;
  // Archives of packages come with the packages; the source file otherwise.
  std::string file = FOriginalFilename;
  if (!FileExists(file)) {
    Log::d("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, FFilename, GUIDToString(FId)});
    file = BareFileName(FOriginalFilename);
    if (file.empty() || !FileExists(file)) {
      Log::d("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, FFilename, GUIDToString(FId)});
      // Users rely on a bitmap: an empty one that the next call retries.
      if (!FCachedBitmap) FCachedBitmap = TBitmap::Create();
      return FCachedBitmap;
    }
  }
  FExtension = LowerCase(FExtension);
  static const char* const Decodable[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png",
                                          ".tif", ".tiff", ".dds", ".tga"};
  if (std::find_if(std::begin(Decodable), std::end(Decodable), [&](const char* E) { return FExtension == E; }) ==
      std::end(Decodable))
    throw EKorvaneAssetsException::CreateFmt("AssetsManager.TextureAsset - unsupported file format \"%s\"",
                                             {FExtension});
  TBitmap* bitmap = TBitmap::Create();
  try {
    TFileStream stream(file, fmOpenRead);
    DecodeTexture(FExtension, &stream, bitmap);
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
  FOriginalFilename = AFilename;
  FFilename = BareFileName(AFilename);
  if (!FGroup && FExtension.empty()) FExtension = FileExtension(AFilename);
  if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
    TBitmap* bitmap = TBitmap::Create();
    try {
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
}

void TKorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) {
  if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
  FOriginalFilename = AFilename;
  FFilename = BareFileName(AFilename);
  FExtension = FileExtension(AFilename);
  FCached = true;
  FIsStandalone = true;
  if (FCachedBitmap && FCachedBitmap != ABitmap) FCachedBitmap->Free();
  FCachedBitmap = ABitmap;
}

std::unique_ptr<TJSONObject> TKorvaneTextureAsset::ToJSON() {
  std::unique_ptr<TJSONObject> o = TKorvaneAsset::ToJSON();
  o->AddPair("OriginalFilename", TNetEncoding::URL.Encode(FOriginalFilename));
  return o;
}

void TKorvaneTextureAsset::FromJSON(const TJSONObject* AValue) {
  TKorvaneAsset::FromJSON(AValue);
  if (const TJSONValue* name = AValue->GetValue("OriginalFilename"))
    FOriginalFilename = TNetEncoding::URL.Decode(name->Value());
}

}  // namespace Korvane
