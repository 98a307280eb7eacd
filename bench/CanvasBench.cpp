// The 2D canvas on the paths a viewport's paint takes: its frame bitmap
// drawn over the control (same size, opaque, opacity 1), next to a plain
// row copy of the same pixels; and a scaled draw of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/graphics/Canvas.h"

using namespace Korvane::Platform;

namespace {

// Returns a new bitmap that the caller must own; the benchmarks wrap it in a TObjectPtr at once.
// The colour's top byte, FF, makes it opaque.
TBitmap* Frame(Integer AWidth, Integer AHeight) {
  TBitmap* frame = TBitmap::Create(AWidth, AHeight);
  frame->Clear(0xFF204080);
  return frame;
}

void BM_CanvasDrawFrame(benchmark::State& state) {
  const Integer w = static_cast<Integer>(state.range(0)), h = static_cast<Integer>(state.range(1));
  TObjectPtr<TBitmap> frame(Frame(w, h));
  TObjectPtr<TBitmap> target(TBitmap::Create(w, h));
  TCanvas* canvas = target->Canvas();
  for (auto _ : state) {
    // The scene is opened and closed in every iteration, so its cost counts as part of the draw.
    canvas->BeginScene();
    canvas->DrawBitmap(frame.get(), TRectF::Create(0, 0, w, h), TRectF::Create(0, 0, w, h), 1, true);
    canvas->EndScene();
  }
  // Four bytes per pixel: 1280 x 720 gives 3,686,400 bytes per iteration, counted as in the row
  // copy so that the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}
BENCHMARK(BM_CanvasDrawFrame)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMicrosecond);

void BM_RowCopyFrame(benchmark::State& state) {
  const Integer w = static_cast<Integer>(state.range(0)), h = static_cast<Integer>(state.range(1));
  // dest takes its size from source, which therefore has to be declared first.
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4, 0x40), dest(source.size());
  for (auto _ : state) {
    for (Integer y = 0; y < h; ++y)
      std::memcpy(dest.data() + static_cast<size_t>(y) * w * 4, source.data() + static_cast<size_t>(y) * w * 4,
                  static_cast<size_t>(w) * 4);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}
BENCHMARK(BM_RowCopyFrame)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMicrosecond);

// Doubles the frame in both directions, from 640 x 360 to 1280 x 720. The argument sets the last
// parameter of DrawBitmap: 1 passes true, as the unscaled draw does, and 0 passes false.
void BM_CanvasDrawFrameScaled(benchmark::State& state) {
  TObjectPtr<TBitmap> frame(Frame(640, 360));
  TObjectPtr<TBitmap> target(TBitmap::Create(1280, 720));
  TCanvas* canvas = target->Canvas();
  const bool highSpeed = state.range(0) != 0;
  for (auto _ : state) {
    canvas->BeginScene();
    canvas->DrawBitmap(frame.get(), TRectF::Create(0, 0, 640, 360), TRectF::Create(0, 0, 1280, 720), 1, highSpeed);
    canvas->EndScene();
  }
}
BENCHMARK(BM_CanvasDrawFrameScaled)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
