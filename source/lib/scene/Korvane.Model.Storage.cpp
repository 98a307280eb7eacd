// The model's link to an asset package and the model data a form stores with
// it ("TextureCache", "BinaryData").
#include <limits>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Object.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Log.h"

namespace Korvane {

namespace {

// Copies ASource from its position to its end into ADest at its position,
// in chunks of TKorvaneModel::BinaryDataChunkSize. A memory stream takes
// the size the source says it has at once, rather than growing (and moving
// all it holds) again and again as the chunks arrive; it ends where the
// copy ends, whatever the source gave.
void CopyWhole(TStream* ASource, TStream* ADest) {
  auto* memory = dynamic_cast<TMemoryStream*>(ADest);
  const int64_t start = ADest->Position(), size = ADest->Size();
  const int64_t left = ASource->Size() - ASource->Position();
  const bool sized = memory && left > 0 && left <= std::numeric_limits<int64_t>::max() - start && start + left > size;
  if (sized) {
    memory->SetSize(start + left);
    memory->SetPosition(start);
  }
  std::vector<uint8_t> block(static_cast<size_t>(TKorvaneModel::BinaryDataChunkSize));
  for (;;) {
    const int64_t n = ASource->Read(block.data(), static_cast<int64_t>(block.size()));
    if (n <= 0) break;
    ADest->WriteBuffer(block.data(), n);
  }
  if (sized) memory->SetSize(std::max(size, memory->Position()));
}

// A cache whose entries own copies of ASource's bitmaps. The model keeps
// bitmaps of its own: the texture assets of a definition go with it, and a
// loader takes over the bitmaps of the cache it is given.
TKorvaneBitmapCache* OwnedCopy(const TKorvaneBitmapCache* ASource, TPersistent* AOwner) {
  TKorvaneBitmapCache* copy = TKorvaneBitmapCache::Create(AOwner);
  try {
    for (int i = 0; i < ASource->Count(); ++i) {
      TKorvaneBitmapCacheEntry* from = ASource->Items(i);
      TKorvaneBitmapCacheEntry* entry = copy->AddEntry();
      entry->SetFilename(from->Filename());
      if (from->Bitmap()) entry->SetBitmap(from->Bitmap());
    }
  } catch (...) {
    copy->Free();
    throw;
  }
  return copy;
}

void Empty(TBytesStream* AStream) {
  AStream->SetSize(0);
  AStream->SetPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Asset link

TKorvaneAssetsPackage* TKorvaneModel::GetPackage() {
  if (auto* def = ModelDef())
    if (auto* package = dynamic_cast<TKorvaneAssetsPackage*>(def->Package())) FPackage = package;
  if (FPackage || !FAssetsManager || FPackageName.empty()) return FPackage;
  FPackage = FAssetsManager->GetPackage(FPackageName);
  return FPackage;
}

void TKorvaneModel::SetAssetsManager(TKorvaneAssetsManager* AValue) {
  if (FAssetsManager && !AValue) {
    FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = nullptr;
    FPackageName.clear();
    FPackage = nullptr;
    Clear();
    return;
  }
  if (AValue != FAssetsManager) {
    FPackage = nullptr;
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
  }
  FAssetsManager = AValue;
  if (FAssetsManager) FAssetsManager->FreeNotification(this);
  TKorvaneAssetsPackage* package = GetPackage();
  if (FAssetsManager && package && !FSource.empty())
    SetSource(FSource);
  else if (!package)
    Clear();
}

void TKorvaneModel::SetPackageName(const std::string& AValue) {
  // Read from a form or copied: the Source that follows does the loading.
  if (ComponentState().Contains(csReading)) {
    FPackage = nullptr;
    FPackageName = AValue;
    return;
  }
  if (!FPackageName.empty() && AValue.empty()) {
    FPackage = nullptr;
    FPackageName = AValue;
    Clear();
    return;
  }
  FPackage = nullptr;
  FPackageName = AValue;
  TKorvaneAssetsPackage* package = GetPackage();
  if (FAssetsManager && package && !FSource.empty())
    SetSource(FSource);
  else if (!package)
    Clear();
}

void TKorvaneModel::SetSource(const std::string& AValue) {
  // Read from a form or copied by the duplicator: the rest of the state
  // (stored data, the copied definition) follows; nothing to load or clear.
  if (ComponentState().Contains(csReading) && FPackageName.empty()) {
    FSource = AValue;
    return;
  }
  Clear();
  if (AValue != FSource) ClearBinaryData();
  FSource = AValue;

  if (!FPackageName.empty()) {
    TKorvaneAssetsPackage* package = FAssetsManager && !FSource.empty() ? GetPackage() : nullptr;
    if (!package) return;
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FSource, TAnimationCachingFlags{}, package, nullptr);
    options.FileInfo.StrictFilename = true;
    options.FileInfo.Ext = ".kvn";
    options.Asset = TKorvaneLoader::FindExistingAssetInPackage(options);
    if (!options.Asset && IsDesigning()) options = TLoadOptionsForm::Execute(options);
    LoadFromFile(options);
    return;
  }

  if (FBinaryData && FBinaryData->Size() > 0) {
    LoadFromBinaryData();
    return;
  }
  if (ComponentState().Contains(csReading) || FSource.empty()) return;
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FSource, TAnimationCachingFlags{}, nullptr, nullptr);
  options.FileInfo.StrictFilename = true;
  if (IsDesigning()) options = TLoadOptionsForm::Execute(options);
  TProgressForm::Open("Loading model ...", [this, &options](TProgressForm*) {
    try {
      LoadFromFile(options);
    } catch (const Exception& E) {
      ShowMessage(std::string("Failed to load model data: ") + E.what());
    }
  });
  StoreLoadedDefinition();
}

void TKorvaneModel::StoreLoadedDefinition() {
  if (!ModelDef()) return;
  try {
    UpdateBinaryData();
  } catch (const Exception& E) {
    ShowMessage(std::string("Failed to store model data in binary storage: ") + E.what());
  }
}

// ---------------------------------------------------------------------------
// Stored model data

void TKorvaneModel::SetBinaryData(TStream* AStream) {
  if (!FBinaryData) FBinaryData = std::make_unique<TBytesStream>();
  Empty(FBinaryData.get());
  if (!AStream || AStream->Size() <= 0) return;
  const int64_t position = AStream->Position();
  try {
    AStream->SetPosition(0);
    CopyWhole(AStream, FBinaryData.get());
  } catch (...) {
    AStream->SetPosition(position);
    throw;
  }
  AStream->SetPosition(position);
  FBinaryData->SetPosition(0);
  if (!FSource.empty()) LoadFromBinaryData();
}

void TKorvaneModel::LoadFromBinaryData() {
  Clear();
  if (!FBinaryData || FBinaryData->Size() <= 0) return;
  FBinaryData->SetPosition(0);
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FSource, ".kvn", nullptr, nullptr);
  // The loader's texture assets take over the bitmaps they are given: they
  // get copies, the texture cache stays whole for the next load and form.
  TObjectPtr<TKorvaneBitmapCache> bitmaps(FTextureCache ? OwnedCopy(FTextureCache, nullptr) : nullptr);
  options.BitmapCache = bitmaps.get();
  LoadFromStream(FBinaryData.get(), options);
}

void TKorvaneModel::UpdateBinaryData() {
  TModelDef* def = ModelDef();
  if (!def) return;
  // The definition's cache refers to its assets' bitmaps, which go with
  // the definition; the model keeps copies.
  TObjectPtr<TKorvaneBitmapCache> references(TKorvaneBitmapCache::Create(nullptr));
  def->RequestBitmapCache(references.get());
  TKorvaneBitmapCache* cache = OwnedCopy(references.get(), this);
  if (FTextureCache) FTextureCache->Free();
  FTextureCache = cache;
  auto exporter = std::unique_ptr<TKorvaneKVNExporter, void (*)(TKorvaneKVNExporter*)>(
      TKorvaneKVNExporter::Create(), [](TKorvaneKVNExporter* E) { E->Free(); });
  if (!FBinaryData) FBinaryData = std::make_unique<TBytesStream>();
  Empty(FBinaryData.get());
  exporter->SetFormat(TKorvaneKVNFormat::BSONFormat);
  exporter->SetBeautified(false);
  exporter->SetZipped(true);
  exporter->SaveToStream(def, FBinaryData.get());
  FBinaryData->SetPosition(0);
}

// ---------------------------------------------------------------------------
// Form streaming

void TKorvaneModel::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineProperty(
      "TextureCache", [this](TReader* R) { ReadTextureCache(R); }, [this](TWriter* W) { WriteTextureCache(W); },
      FTextureCache != nullptr);
  AFiler->DefineBinaryProperty(
      "BinaryData", [this](TStream* S) { ReadBinaryData(S); }, [this](TStream* S) { WriteBinaryData(S); },
      FBinaryData != nullptr);
}

void TKorvaneModel::ReadTextureCache(TReader* AReader) {
  if (!FTextureCache) FTextureCache = TKorvaneBitmapCache::Create(this);
  AReader->ReadCollection(FTextureCache);
}

void TKorvaneModel::WriteTextureCache(TWriter* AWriter) { AWriter->WriteCollection(FTextureCache); }

void TKorvaneModel::ReadBinaryData(TStream* AStream) {
  if (!FBinaryData) FBinaryData = std::make_unique<TBytesStream>();
  Empty(FBinaryData.get());
  // The form reader's stream is made for this call alone: its bytes are
  // taken over rather than copied.
  if (auto* bytes = dynamic_cast<TBytesStream*>(AStream); bytes && bytes->Position() == 0)
    FBinaryData->TakeOver(*bytes);
  else if (AStream && AStream->Size() - AStream->Position() > 0)
    CopyWhole(AStream, FBinaryData.get());
  FBinaryData->SetPosition(0);
  LoadFromBinaryData();
}

void TKorvaneModel::WriteBinaryData(TStream* AStream) {
  FBinaryData->SetPosition(0);
  CopyWhole(FBinaryData.get(), AStream);
  FBinaryData->SetPosition(0);
}

}  // namespace Korvane
