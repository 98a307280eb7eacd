// Image decoding: a 4096 x 4096 photo-like picture (smooth gradients with a
// little noise) saved as PNG and as JPEG by the platform's encoders, then
// loaded into a bitmap again and again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

namespace {

constexpr Integer kSide = 4096;

// Both encodings are made on the first call, whichever is asked for, and kept. The call is an
// argument of DecodeLoop, so encoding ends before timing starts. Any extension other than ".png"
// returns the JPEG.
const TBytes& EncodedPicture(const std::string& AExtension) {
  static const auto encode = [](const std::string& AExt) {
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(kSide, kSide));
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    uint32_t noise = 12345;
    for (Integer y = 0; y < kSide; ++y) {
      auto* row = static_cast<Byte*>(data.GetScanline(y));
      for (Integer x = 0; x < kSide; ++x) {
        noise = noise * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so the noise runs from -8 to 7.
        const int n = static_cast<int>(noise >> 28) - 8;
        // The largest sum, 4095 + 4095 = 8190, shifted by 5 gives 255, so the gradient spans one
        // byte. The cast keeps the low eight bits once noise is added: 255 + 7 becomes 6.
        row[x * 4 + 0] = static_cast<Byte>(((x + y) >> 5) + n);
        row[x * 4 + 1] = static_cast<Byte>((y >> 4) + n);
        row[x * 4 + 2] = static_cast<Byte>((x >> 4) - n);
        row[x * 4 + 3] = 255;
      }
    }
    // Pixels are written through the mapping, so it is closed before the bitmap is saved.
    bitmap->Unmap(data);
    TBytesStream stream;
    bitmap->SaveToStream(&stream, AExt, 90);
    return stream.Bytes();
  };
  static const TBytes png = encode(".png");
  static const TBytes jpg = encode(".jpg");
  return AExtension == ".png" ? png : jpg;
}

void DecodeLoop(benchmark::State& AState, const TBytes& AFile) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  for (auto _ : AState) {
    // Each load needs a new stream positioned at the start, while the bitmap is reused; making the
    // stream is timed too.
    TBytesStream stream(AFile);
    bitmap->LoadFromStream(&stream);
    benchmark::DoNotOptimize(bitmap->Width());
  }
  AState.SetItemsProcessed(AState.iterations() * int64_t{kSide} * kSide);
  AState.counters["file_bytes"] = static_cast<double>(AFile.size());
}

void BM_DecodePng4096(benchmark::State& AState) { DecodeLoop(AState, EncodedPicture(".png")); }
BENCHMARK(BM_DecodePng4096)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg4096(benchmark::State& AState) { DecodeLoop(AState, EncodedPicture(".jpg")); }
BENCHMARK(BM_DecodeJpeg4096)->Unit(benchmark::kMillisecond);

}  // namespace
