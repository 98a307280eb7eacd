// Hot paths of the streams: many small writes into a memory stream,
// binary reads of many small values, and inflating zlib streams into a
// fixed block and into a block read while it arrives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane::Platform;

namespace {

// 1,048,576 values of four bytes each, so one pass of the three benchmarks below moves 4 MiB.
constexpr int kValues = 1 << 20;

void BM_MemoryStreamWrite4(benchmark::State& AState) {
  for (auto _ : AState) {
    // A new stream for every iteration, so the timing includes growing its memory from empty.
    TMemoryStream s;
    for (int32_t i = 0; i < kValues; ++i) s.WriteBuffer(&i, 4);
    benchmark::DoNotOptimize(s.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kValues * 4);
}
BENCHMARK(BM_MemoryStreamWrite4);

void BM_BinaryWriterWriteInt32(benchmark::State& AState) {
  for (auto _ : AState) {
    TMemoryStream s;
    // Same values and stream type as the raw writes above, so the difference between the two
    // results is the cost of going through the writer.
    TBinaryWriter w(&s);
    for (int32_t i = 0; i < kValues; ++i) w.Write(i);
    benchmark::DoNotOptimize(s.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kValues * 4);
}
BENCHMARK(BM_BinaryWriterWriteInt32);

void BM_BinaryReaderReadInt32(benchmark::State& AState) {
  TMemoryStream s;
  {
    TBinaryWriter w(&s);
    for (int32_t i = 0; i < kValues; ++i) w.Write(i);
  }
  for (auto _ : AState) {
    // The stream stands at its end after the writes and again after each pass, so without this
    // rewind there would be nothing left to read.
    s.SetPosition(0);
    TBinaryReader r(&s);
    // The values add up to 549,755,289,600, which would overflow 32 bits.
    int64_t sum = 0;
    for (int i = 0; i < kValues; ++i) sum += r.ReadInt32();
    benchmark::DoNotOptimize(sum);
  }
  AState.SetBytesProcessed(AState.iterations() * kValues * 4);
}
BENCHMARK(BM_BinaryReaderReadInt32);

// 16 MiB of one kind: the floats of a surface (compressing little), the
// text of numbers, or indices (compressing well).
const TBytes& InflateSample(int64_t AKind) {
  // Each kind is built on first use and kept for the whole run, an empty entry meaning not built
  // yet. AKind indexes the array unchecked and must be 0 to 2.
  static TBytes samples[3];
  TBytes& data = samples[AKind];
  if (!data.empty()) return data;
  constexpr size_t size = size_t{16} << 20;
  if (AKind == 0) {
    std::vector<float> f(size / 4);
    // Whole triples only: 4,194,304 floats leave one over, and that last one stays 0.
    for (size_t i = 0; i + 2 < f.size(); i += 3) {
      const auto t = static_cast<float>(i) * 0.0003f;
      f[i] = std::sin(t) * 10;
      f[i + 1] = std::cos(t * 1.3f) * 10;
      f[i + 2] = static_cast<float>(i % 1000) * 0.01f;
    }
    data.assign(reinterpret_cast<const uint8_t*>(f.data()), reinterpret_cast<const uint8_t*>(f.data()) + size);
  } else if (AKind == 1) {
    std::string text;
    char number[32];
    for (size_t i = 0; text.size() < size; ++i) {
      std::snprintf(number, sizeof number, "%.6g,", std::sin(static_cast<double>(i) * 0.01) * 100);
      text += number;
    }
    // The loop stops at or just past the size, so the last number may be cut to give exactly 16
    // MiB.
    data.assign(text.begin(), text.begin() + size);
  } else {
    std::vector<uint32_t> u(size / 4);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint32_t>(i / 6 + i % 3 * 7 + (i * 2654435761u >> 30));
    data.assign(reinterpret_cast<const uint8_t*>(u.data()), reinterpret_cast<const uint8_t*>(u.data()) + size);
  }
  return data;
}

// Indexed by the same AKind, so the order must match the branches of InflateSample.
const char* const InflateSampleNames[] = {"floats", "numbers text", "indices"};

// The sample compressed as the framework writes streams (default level,
// pieces of ZPieceSize ended by full flushes).
TBytes Compressed(const TBytes& AData) {
  TBytesStream out;
  {
    // The inner block destroys the compressor before the output is read; nothing else here ends
    // the zlib stream.
    TZCompressionStream z(&out, zcDefault);
    z.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
  }
  return out.Bytes();
}

void BM_ZDecompressInto(benchmark::State& AState) {
  const TBytes& data = InflateSample(AState.range(0));
  const TBytes packed = Compressed(data);
  // Sized for the inflated data and allocated once, outside the timed loop.
  TBytes block(data.size());
  for (auto _ : AState)
    benchmark::DoNotOptimize(ZDecompressInto(packed, block.data(), static_cast<int64_t>(block.size())));
  AState.SetLabel(InflateSampleNames[AState.range(0)]);
  // Throughput counts inflated bytes, not packed ones.
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ZDecompressInto)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Into the caller's memory, by the block's thread.
void BM_InflatingBlockIntoMemory(benchmark::State& AState) {
  const TBytes& data = InflateSample(AState.range(0));
  const TBytes packed = Compressed(data);
  TBytes block(data.size());
  for (auto _ : AState) {
    // Destroyed at the end of each iteration, before the next one writes into the same block.
    TZInflatingBlock inflating(packed, block.data(), block.size());
    benchmark::DoNotOptimize(inflating.Finish());
  }
  AState.SetLabel(InflateSampleNames[AState.range(0)]);
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(data.size()));
}
// Wall time, because the default CPU time covers the calling thread and would miss the inflating
// done on the block's own thread.
BENCHMARK(BM_InflatingBlockIntoMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
