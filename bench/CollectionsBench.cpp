// Tearing down large collections: Clear and freeing the collection, which
// free the items last first. Linear in the number of items.
#include <benchmark/benchmark.h>

#include "platform/objects/Collections.h"

using namespace Korvane::Platform;

namespace {

// The caller owns the result and must free it. The additions are bracketed by BeginUpdate and
// EndUpdate as one update.
TCollection* Filled(int ACount) {
  TCollection* c = TCollection::Create(TCollectionItem::ClassInfo());
  c->BeginUpdate();
  for (int i = 0; i < ACount; ++i) c->Add();
  c->EndUpdate();
  return c;
}

// Only Clear is timed: filling the collection and freeing the emptied object happen while the
// clock is paused.
void BM_CollectionClear(benchmark::State& AState) {
  const auto count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    TCollection* c = Filled(count);
    AState.ResumeTiming();
    c->Clear();
    AState.PauseTiming();
    c->Free();
    AState.ResumeTiming();
  }
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_CollectionClear)->Arg(25000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Free takes the collection with it, so each iteration fills a new one outside the timing. Here
// the items are still present when Free starts, unlike in the Clear benchmark.
void BM_CollectionFree(benchmark::State& AState) {
  const auto count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    TCollection* c = Filled(count);
    AState.ResumeTiming();
    c->Free();
  }
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_CollectionFree)->Arg(25000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
