// Hot paths of the streams: many small writes into a memory stream and
// binary reads of many small values.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

namespace {

constexpr int kValues = 1 << 20;

void BM_MemoryStreamWrite4(benchmark::State& AState) {
  for (auto _ : AState) {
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
    s.SetPosition(0);
    TBinaryReader r(&s);
    int64_t sum = 0;
    for (int i = 0; i < kValues; ++i) sum += r.ReadInt32();
    benchmark::DoNotOptimize(sum);
  }
  AState.SetBytesProcessed(AState.iterations() * kValues * 4);
}
BENCHMARK(BM_BinaryReaderReadInt32);

}  // namespace
