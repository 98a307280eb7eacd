// Loading a generated inventory (10,000 templates, 1,000 manufacturers with
// three ingredients each, 10,000 collectables) next to parsing the same
// bytes into an XML tree alone; building the level-2 image list of 1,000
// visual items next to loading and resizing the same PNG files directly.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

const std::string& InventoryText() {
  static std::string text;
  if (!text.empty()) return text;
  TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
  for (int i = 0; i < 10000; ++i) {
    auto* t = inv->AddItemTemplate("t" + std::to_string(i));
    t->Name()->AddOrSetValue("en-us", "Template " + std::to_string(i));
    t->SetMaxQuantity(0);
  }
  for (int i = 0; i < 1000; ++i) {
    auto* m = inv->AddManufacturer("m" + std::to_string(i));
    for (int k = 0; k < 3; ++k) m->AddIngredient("t" + std::to_string((i * 7 + k * 1013) % 10000), k + 1);
    m->AddResultItem("t" + std::to_string((i * 13) % 10000), 1);
  }
  for (int i = 0; i < 10000; ++i) {
    auto* c = static_cast<TKorvaneInventoryCollectable*>(inv->CollectedItems()->Add());
    c->SetTemplate(static_cast<TKorvaneInventoryItemTemplate*>(inv->ItemTemplates()->Items((i * 31) % 10000)));
    c->SetId(c->Template()->Id());
  }
  TStringStream stream("");
  inv->SaveToStream(&stream);
  text = stream.DataString();
  return text;
}

void BM_InventoryLoad(benchmark::State& AState) {
  const std::string& text = InventoryText();
  for (auto _ : AState) {
    TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
    TStringStream stream(text);
    inv->LoadFromStream(&stream);
    benchmark::DoNotOptimize(inv->CollectedItems()->Count());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_InventoryLoad)->Unit(benchmark::kMillisecond);

void BM_InventoryXmlParseOnly(benchmark::State& AState) {
  const std::string& text = InventoryText();
  for (auto _ : AState) {
    TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
    TStringStream stream(text);
    doc->loadFromStream(&stream);
    benchmark::DoNotOptimize(doc->root());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_InventoryXmlParseOnly)->Unit(benchmark::kMillisecond);

// 1,000 small PNGs in a temporary folder, made once.
const std::filesystem::path& ImageFolder() {
  static std::filesystem::path dir;
  if (!dir.empty()) return dir;
  char templ[] = "/tmp/korvane-gameplay-bench-XXXXXX";
  if (!mkdtemp(templ)) std::abort();
  dir = templ;
  for (int i = 0; i < 1000; ++i) {
    TObjectPtr<TBitmap> b(TBitmap::Create(48, 48));
    b->Clear(TAlphaColor(0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8)));
    b->SaveToFile((dir / ("i" + std::to_string(i) + ".png")).string());
  }
  return dir;
}

void BM_ImageListLevel2(benchmark::State& AState) {
  const auto& dir = ImageFolder();
  TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
  for (int i = 0; i < 1000; ++i) {
    const std::string path = (dir / ("i" + std::to_string(i) + ".png")).string();
    inv->AddVisualItem(-1, "v" + std::to_string(i), path, path, path, "");
  }
  for (auto _ : AState) {
    inv->SetImageListModified(2);
    benchmark::DoNotOptimize(inv->GetImageList(2));
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_ImageListLevel2)->Unit(benchmark::kMillisecond);

void BM_BitmapLoadAndResize(benchmark::State& AState) {
  const auto& dir = ImageFolder();
  for (auto _ : AState) {
    for (int i = 0; i < 1000; ++i) {
      TObjectPtr<TBitmap> b(TBitmap::Create());
      b->LoadFromFile((dir / ("i" + std::to_string(i) + ".png")).string());
      b->Resize(128, 128);
      benchmark::DoNotOptimize(b->Width());
    }
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_BitmapLoadAndResize)->Unit(benchmark::kMillisecond);

}  // namespace
