// Building a PBR material source with 2048 x 2048 images in its nine user
// slots (colour, normal, displacement, parallax height, metalness,
// roughness, ambient occlusion, emission, specular) against the lower bound
// of making the same nine GPU textures from the image once each. The
// source's cost beyond that bound is the copying of its pool and the
// rebuilding of its shader texts after every slot change; a slot whose
// image did not change keeps its texture, so each image is uploaded once.
#include <benchmark/benchmark.h>

#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/OpenGL.h"

using namespace Korvane;

namespace {

constexpr int kSize = 2048;
constexpr int kSlots = 9;

struct TSetup {
  TObjectPtr<TTexture> Target{TTexture::Create()};
  TObjectPtr<TContext3D> Holder;
  TObjectPtr<TBitmap> Image;
  TSetup() {
    Target->SetSize(4, 4);
    Target->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Target.get(), TMultisample::None, false));
    Image.reset(TBitmap::Create(kSize, kSize));
    TBitmapData data;
    if (Image->Map(TMapAccess::Write, data)) {
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) data.SetPixel(x, y, 0xFF000000u | static_cast<TAlphaColor>(x * 31 + y * 17));
      Image->Unmap(data);
    }
  }
  static TSetup& Get() {
    static TSetup* setup = new TSetup();
    return *setup;
  }
};

void BM_BuildPBRSourceWith2048Images(benchmark::State& AState) {
  TSetup& s = TSetup::Get();
  for (auto _ : AState) {
    TObjectPtr<TKorvanePBRMaterialSource> source(TKorvanePBRMaterialSource::Create(nullptr));
    int filled = 0;
    for (int i = 0; i < source->Bitmaps()->Count(); ++i) {
      TKorvaneBitmapPoolEntry* entry = source->Bitmaps()->Items(i);
      if (entry->IsDynamic()) continue;
      entry->Bitmap()->Assign(s.Image.get());
      ++filled;
    }
    if (filled != kSlots) AState.SkipWithError("unexpected slot count");
    glFinish();
  }
  AState.SetItemsProcessed(AState.iterations() * kSlots);
}
BENCHMARK(BM_BuildPBRSourceWith2048Images)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lower bound: the nine slots' textures, each made once from its slot's
// bitmap (the same image under the slot's formats and settings).
void BM_UploadNineSlotTexturesOnce(benchmark::State& AState) {
  TSetup& s = TSetup::Get();
  TObjectPtr<TKorvanePBRMaterialSource> source(TKorvanePBRMaterialSource::Create(nullptr));
  std::vector<TBitmap*> bitmaps;
  for (int i = 0; i < source->Bitmaps()->Count(); ++i) {
    TKorvaneBitmapPoolEntry* entry = source->Bitmaps()->Items(i);
    if (entry->IsDynamic()) continue;
    entry->Bitmap()->Assign(s.Image.get());
    bitmaps.push_back(entry->Bitmap());
  }
  if (bitmaps.size() != kSlots) AState.SkipWithError("unexpected slot count");
  const TContextClass* contextClass = TContextManager::DefaultContextClass();
  for (auto _ : AState) {
    std::vector<TObjectPtr<TTexture>> textures;
    for (TBitmap* bitmap : bitmaps) textures.emplace_back(contextClass->DoBitmapToTexture(bitmap));
    glFinish();
  }
  AState.SetItemsProcessed(AState.iterations() * kSlots);
}
BENCHMARK(BM_UploadNineSlotTexturesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
