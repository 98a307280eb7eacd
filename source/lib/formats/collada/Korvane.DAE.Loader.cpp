#include "lib/formats/collada/Korvane.DAE.Loader.h"

#include <cstring>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Zip.h"
#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "platform/objects/TypeInfo.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoaderDAE, "Korvane.DAE.Loader")

namespace {

// The entry holding the archive's document (see the header).
Integer DocumentEntry(const TKorvaneZipFile& AZip, const std::string& AName) {
  const Integer exact = AZip.IndexOf(".dae");
  if (exact >= 0) return exact;
  std::vector<Integer> found;
  for (Integer i = 0; i < AZip.FileCount(); ++i) {
    const std::string name = AZip.FileName(i);
    if (name.find_first_of("/\\") != std::string::npos || name.size() < 4) continue;
    if (SameText(name.substr(name.size() - 4), ".dae")) found.push_back(i);
  }
  if (found.size() == 1) return found[0];
  if (found.empty())
    throw EZipException(Format("zip archive \"%s\" holds no COLLADA document (.dae)", {AName}));
  std::string names;
  for (const Integer i : found) names += (names.empty() ? "" : ", ") + AZip.FileName(i);
  throw EZipException(Format("zip archive \"%s\" holds several COLLADA documents: %s", {AName, names}));
}

}  // namespace

TStream* TKorvaneLoaderDAE::DocumentStream(TStream* AStream, const std::string& AName,
                                           std::unique_ptr<TStream>& AHolder, int64_t AMaxSize) {
  // The document starts where the stream starts. One that cannot go back
  // there (a pipe, a stream that reads forward only) is read from where it
  // stands, which must be its start where it tells its position; its first
  // bytes are read ahead to tell an archive.
  bool seekable = true;
  try {
    AStream->SetPosition(0);
  } catch (const EStreamError&) {
    seekable = false;
    int64_t position = 0;
    try {
      position = AStream->Position();
    } catch (const EStreamError&) {
    }
    if (position != 0)
      throw EStreamError(Format("COLLADA stream \"%s\" cannot go back to its start (it is at byte %d)",
                                {AName, position}));
  }
  TBytes head(4);
  head.resize(static_cast<size_t>(ReadAhead(AStream, head.data(), 4)));
  const bool zipped = head.size() == 4 && std::memcmp(head.data(), "PK\x03\x04", 4) == 0;
  // (A stream that goes to its start only while it stands there, as a
  // decompression stream does, is taken as one that cannot seek.)
  if (seekable) {
    try {
      AStream->SetPosition(0);
    } catch (const EStreamError&) {
      seekable = false;
    }
  }
  if (!zipped) {
    if (seekable) return AStream;
    AHolder = std::make_unique<TReadAheadStream>(AStream, std::move(head));
    return AHolder.get();
  }
  // An archive is read where it can seek and tell its size: from any
  // other stream, it is read into memory first, within what its document
  // may take.
  TStream* archiveStream = AStream;
  std::unique_ptr<TBytesStream> archiveCopy;
  if (!seekable || KnownRest(AStream) < 0) {
    TReadAheadStream whole(AStream, seekable ? TBytes() : std::move(head));
    TBytes bytes;
    if (!ReadRest(&whole, AMaxSize, bytes))
      throw EZipException(Format("zip archive \"%s\" read from a stream that cannot seek is larger than %d bytes",
                                 {AName, AMaxSize}));
    archiveCopy = std::make_unique<TBytesStream>(std::move(bytes));
    archiveStream = archiveCopy.get();
  }
  TKorvaneZipFile zip;
  zip.Open(archiveStream, zmRead);
  auto document = std::make_unique<TMemoryStream>();
  zip.Extract(DocumentEntry(zip, AName), document.get(), AMaxSize);
  zip.Close();
  document->SetPosition(0);
  AHolder = std::move(document);
  return AHolder.get();
}

TModelDef* TKorvaneLoaderDAE::LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) {
  // A definition stored in the options' asset package is reused unread.
  TPackageLoad load(AOptions);
  if (TModelDef* stored = load.Stored()) return stored;
  std::unique_ptr<TStream> holder;
  TStream* document = ReadingFile(AOptions.FileInfo.PathOrUID,
                                  [&] { return DocumentStream(AStream, AOptions.FileInfo.PathOrUID, holder); });
  TDAEModel* definition = TDAEModel::Create(nullptr, load.Package());
  try {
    definition->ApplyBitmapCache(AOptions.BitmapCache);
    // The asset exists before reading: the textures the document names are
    // imported below it.
    definition->SetAsset(load.AddAsset());
    definition->LoadFromStream(document, AOptions.FileInfo.PathOrUID, AOptions);
    load.Store(definition);
    if (!AOptions.AdditionalAnimations.empty()) {
      for (const std::string& file : AOptions.AdditionalAnimations) {
        try {
          LoadAnimationDefFromFile(definition, file);
        } catch (const std::exception&) {
          Log::d("failed to load animation from file implicitly:\r\n" + file);
        }
      }
      // The stored copy takes the added animations.
      load.Store(definition);
    }
  } catch (...) {
    load.Abandon(definition);
    throw;
  }
  return definition;
}

TKorvaneModel* TKorvaneLoaderDAE::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                      const TKorvaneLoadOptions& AOptions) {
  TKorvaneModel* model = TKorvaneLoader::LoadModelFromStream(AOwner, AStream, AOptions);
  CacheBuiltModel(model, AOptions);
  return model;
}

void TKorvaneLoaderDAE::LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                    const TKorvaneLoadOptions& AOptions) {
  TKorvaneLoader::LoadExistingModelFromStream(AModel, AStream, AOptions);
  CacheBuiltModel(AModel, AOptions);
}

TAnimationDef* TKorvaneLoaderDAE::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) {
  if (!AModel) return nullptr;
  std::unique_ptr<TStream> holder;
  TStream* document =
      ReadingFile(AFileName, [&] { return DocumentStream(AStream, AFileName, holder); });
  auto* model = dynamic_cast<TDAEModel*>(AModel);
  if (!model)
    throw Exception(Format(
        "TKorvaneLoaderDAE.LoadAnimationDefFromStream() failed - %s is not compatible with TDAEModel\r\n\r\n"
        "WARNING #1: In case you are working with an embedded model,\r\n"
        "you need to setup a model file with all animations before embedding into your project!\r\n\r\n"
        "WARNING #2: It is not allowed to apply a DAE animation file onto another fileformat!",
        {std::string(AModel->ClassName())}));
  return model->AddAnimationFromStream(document, AFileName);
}

namespace {

// Registers the loader and the reader's enumeration aliases while the
// program runs.
struct TDAEModuleRegistration {
  TKorvaneLoaderDAE* Loader;
  TDAEModuleRegistration() : Loader(TKorvaneLoaderDAE::Create()) {
    TKorvaneLoader::AddLoader(".dae", Loader);
    AddEnumElementAliases(TypeInfo<TDAEExporter>(), {"de3DStudioMax", "deMaya", "deUnknown"});
    AddEnumElementAliases(TypeInfo<TQzPhongMapMode>(),
                          {"pmEmission", "pmAmbient", "pmDiffuse", "pmSpecular", "pmShininess", "pmReflective",
                           "pmReflectivity", "pmTransparent", "mpTransparency"});
    AddEnumElementAliases(TypeInfo<TSourceMode>(), {"smVertex", "smNormal", "", "", "smTexCoord"});
  }
  ~TDAEModuleRegistration() {
    RemoveEnumElementAliases(TypeInfo<TSourceMode>());
    RemoveEnumElementAliases(TypeInfo<TQzPhongMapMode>());
    RemoveEnumElementAliases(TypeInfo<TDAEExporter>());
    TKorvaneLoader::RemoveLoader(".dae");
    Loader->Free();
  }
} DAEModuleRegistration;

}  // namespace

}  // namespace Korvane
