// The image library's hot paths: pixel conversion, block decompression (next
// to libsquish when it is installed), resampling, and whole DDS and TGA
// files decoded into a platform bitmap next to a plain copy of the output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.Import.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Streams.h"

#ifdef KORVANE_HAVE_SQUISH
#include <squish.h>
#endif

using namespace Korvane;

namespace {

// Measures conversion, block decoding, resizing and whole-file loading of images built in memory.
// Sources are prepared before the timed loops, and the large block images and encoded files are
// kept in statics, since the benchmark library may call a function several times while settling on
// an iteration count. Conversion and resizing change an image in place, so each pass works on a
// fresh clone and its time includes the copy and its release. Rates are based on wall-clock time.
constexpr Integer Side = 4096;
// 4096 x 4096 x 4 is 67108864 bytes. The 64-bit type matters once this is multiplied by the
// iteration count: 32 passes already reach 2^31.
constexpr int64_t OutputBytes = int64_t(Side) * Side * 4;

// Frees the pixels at scope end. Keep it in place and hand out Data by reference, because a copied
// Owned would free the same Bits twice.
struct Owned {
  TImageData Data;
  ~Owned() { FreeImage(Data); }
};

void FillRandom(TImageData& AImage, uint32_t ASeed) {
  std::mt19937 rng(ASeed);
  auto* p = static_cast<uint32_t*>(AImage.Bits);
  for (Integer i = 0; i < AImage.Size / 4; ++i) p[i] = rng();
}

// Any format but ifDXT1 lands in the dxt5 slot, which keeps the format of its first call, so pass
// just ifDXT1 or ifDXT5.
const TImageData& BlockImage(TImageFormat AFormat) {
  static Owned dxt1, dxt5;
  Owned& o = AFormat == ifDXT1 ? dxt1 : dxt5;
  if (!o.Data.Bits) {
    NewImage(Side, Side, AFormat, o.Data);
    // Every bit pattern is a valid DXT block, and random endpoints come in both orders, so the
    // four-colour and three-colour modes of DXT1 both occur.
    FillRandom(o.Data, 11);
  }
  return o.Data;
}

TBytes DDSFile(TImageFormat AFormat) {
  TDDSFileFormat dds;
  TBytesStream stream;
  dds.SaveToStream(&stream, {BlockImage(AFormat)});
  return stream.Bytes();
}

// A 24-bit picture with flat runs and gradients, run-length encoded and
// stored bottom-up like most TGA files.
TBytes TGAFile() {
  Owned img;
  NewImage(Side, Side, ifR8G8B8, img.Data);
  auto* p = static_cast<Byte*>(img.Data.Bits);
  for (Integer y = 0; y < Side; ++y)
    for (Integer x = 0; x < Side; ++x, p += 3) {
      // x / 16 ends at 255, just filling a byte, while the third channel climbs to 639 and wraps.
      // At x = 100, y = 32 the pixel is 6, 2, 12. Along a row the third channel changes about
      // every 9 pixels, which leaves the encoder short runs to pack.
      p[0] = Byte(x / 16);
      p[1] = Byte(y / 16);
      p[2] = Byte((x * 7 + y * 3) / 64);
    }
  TTargaFileFormat tga;
  tga.SetUseRLE(true);
  TBytesStream stream;
  tga.SaveToStream(&stream, {img.Data});
  TBytes bytes = stream.Bytes();
  // Byte 17 is the image descriptor of the TGA header, whose bit 5 marks a top-left origin. The
  // encoded rows stay as saved; just the order in which they are read changes.
  bytes[17] = 0;  // bottom-up: rows are turned while loading
  return bytes;
}

void BM_ConvertR8G8B8ToA8R8G8B8(benchmark::State& state) {
  Owned src;
  NewImage(2048, 2048, ifR8G8B8, src.Data);
  for (auto _ : state) {
    Owned img;
    CloneImage(src.Data, img.Data);
    ConvertImage(img.Data, ifA8R8G8B8);
    benchmark::DoNotOptimize(img.Data.Bits);
  }
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4);
}
BENCHMARK(BM_ConvertR8G8B8ToA8R8G8B8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertA8R8G8B8ToR5G6B5(benchmark::State& state) {
  Owned src;
  NewImage(1024, 1024, ifA8R8G8B8, src.Data);
  FillRandom(src.Data, 3);
  for (auto _ : state) {
    Owned img;
    CloneImage(src.Data, img.Data);
    ConvertImage(img.Data, ifR5G6B5);
    benchmark::DoNotOptimize(img.Data.Bits);
  }
  // Counts the 4-byte source pixels; the R5G6B5 result is half that size.
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
}
BENCHMARK(BM_ConvertA8R8G8B8ToR5G6B5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeBlocks(benchmark::State& state) {
  const TImageFormat format = TImageFormat(state.range(0));
  const TImageData& blocks = BlockImage(format);
  std::vector<Byte> out(static_cast<size_t>(OutputBytes));
  for (auto _ : state) {
    DecodeBlocks(blocks, out.data(), format);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * OutputBytes);
  state.SetLabel(GetFormatName(format));
}
BENCHMARK(BM_DecodeBlocks)->Arg(ifDXT1)->Arg(ifDXT5)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KORVANE_HAVE_SQUISH
// Debian's libsquish decodes with OpenMP threads; run with OMP_NUM_THREADS=1
// to compare one thread with one thread (times are wall-clock).
void BM_SquishDecompress(benchmark::State& state) {
  const TImageFormat format = TImageFormat(state.range(0));
  const TImageData& blocks = BlockImage(format);
  std::vector<squish::u8> out(static_cast<size_t>(OutputBytes));
  const int flags = format == ifDXT1 ? squish::kDxt1 : squish::kDxt5;
  for (auto _ : state) {
    squish::DecompressImage(out.data(), Side, Side, blocks.Bits, flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * OutputBytes);
  state.SetLabel(GetFormatName(format));
}
BENCHMARK(BM_SquishDecompress)->Arg(ifDXT1)->Arg(ifDXT5)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_ResizeBilinear(benchmark::State& state) {
  Owned src;
  NewImage(1024, 1024, ifA8R8G8B8, src.Data);
  FillRandom(src.Data, 5);
  for (auto _ : state) {
    Owned img;
    CloneImage(src.Data, img.Data);
    ResizeImage(img.Data, 512, 512, rfBilinear);
    benchmark::DoNotOptimize(img.Data.Bits);
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
}
BENCHMARK(BM_ResizeBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline of the whole-file decodes: a fresh output block of the same
// size filled by memcpy.
void BM_MemcpyOutput(benchmark::State& state) {
  std::vector<Byte> source(static_cast<size_t>(OutputBytes), 7);
  for (auto _ : state) {
    // new Byte[] leaves the block uninitialised, where a vector would write it once before the
    // copy. The time covers the allocation and a single write of the memory.
    std::unique_ptr<Byte[]> out(new Byte[size_t(OutputBytes)]);
    std::memcpy(out.get(), source.data(), size_t(OutputBytes));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * OutputBytes);
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeFileToBitmap(benchmark::State& state, const TBytes& AFile, const char* AExtension) {
  for (auto _ : state) {
    TBytesStream stream(AFile);
    TObjectPtr<TBitmap> bitmap(TBitmap::Create());
    if (!LoadBitmapFromStream(AExtension, &stream, bitmap.get())) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(bitmap.get());
  }
  state.SetBytesProcessed(state.iterations() * OutputBytes);
}

void BM_DecodeDDSToBitmap(benchmark::State& state) {
  // Both files are made on the first call, whichever format it asks for.
  static const TBytes dxt1 = DDSFile(ifDXT1), dxt5 = DDSFile(ifDXT5);
  DecodeFileToBitmap(state, state.range(0) == ifDXT1 ? dxt1 : dxt5, ".dds");
  state.SetLabel(GetFormatName(TImageFormat(state.range(0))));
}
BENCHMARK(BM_DecodeDDSToBitmap)->Arg(ifDXT1)->Arg(ifDXT5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeTGAToBitmap(benchmark::State& state) {
  static const TBytes file = TGAFile();
  DecodeFileToBitmap(state, file, ".tga");
  state.SetLabel("24-bit RLE, bottom-up");
}
BENCHMARK(BM_DecodeTGAToBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
