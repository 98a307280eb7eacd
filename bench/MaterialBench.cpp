// The default material's costs on llvmpipe: registering, compiling and
// linking its shaders (one material = one program, since every material
// registers its shaders under its own names), and the per-draw apply that
// refills the 6,480-byte shader data block and uploads it, for 100 and
// 1,000 materials applied in turn.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/materials/Korvane.Material.h"
#include "platform/graphics/Materials.h"

using namespace Korvane;

namespace {

class TBenchSource : public TMaterialSource {
 public:
  TBenchSource() : TMaterialSource(nullptr) {}
  TKorvaneDefaultMaterial* Default() const { return static_cast<TKorvaneDefaultMaterial*>(FMaterial); }

 protected:
  TMaterial* CreateMaterial() override { return TKorvaneDefaultMaterial::Create(this); }
};

struct TSetup {
  TObjectPtr<TTexture> Texture{TTexture::Create()};
  TObjectPtr<TContext3D> Holder;
  TKorvaneContextOpenGLES* Context = nullptr;
  TSetup() {
    Texture->SetSize(1, 1);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, false));
    Context = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
    if (Context)
      for (int i = 0; i < 4; ++i) {
        TKorvaneShaderLight light{};
        light.Enabled = 1;
        light.Intensity = 1;
        Context->AddLight(light);
      }
  }
};

TSetup& Setup() {
  static TSetup* setup = new TSetup();
  return *setup;
}

// A lit, specular material, as scene meshes use.
std::unique_ptr<TBenchSource, TObjectDeleter> NewSource() {
  std::unique_ptr<TBenchSource, TObjectDeleter> source(FinishConstruction(new TBenchSource()));
  source->Default()->SetUseLighting(true);
  source->Default()->SetUseSpecular(true);
  return source;
}

void BM_CompileAndLink(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  s.Context->BeginSceneRendering();
  for (auto _ : AState) {
    AState.PauseTiming();
    auto source = NewSource();
    AState.ResumeTiming();
    source->Default()->Apply(s.Context);  // registers, compiles, links, uploads
    AState.PauseTiming();
    if (!TKorvaneContext::GetCurrentProgram()) AState.SkipWithError("no program");
    source.reset();
    AState.ResumeTiming();
  }
  s.Context->EndSceneRendering();
}
BENCHMARK(BM_CompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ApplyAndUpload(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  const auto count = static_cast<size_t>(AState.range(0));
  // Made and compiled once for all runs of the benchmark, outside the timing.
  // (Kept to the end of the process, like the GPU context they were made on.)
  static auto& sources = *new std::vector<std::unique_ptr<TBenchSource, TObjectDeleter>>();
  s.Context->BeginSceneRendering();
  while (sources.size() < count) {
    sources.push_back(NewSource());
    sources.back()->Default()->Apply(s.Context);
  }
  for (auto _ : AState) {
    for (size_t i = 0; i < count; ++i) sources[i]->Default()->Apply(s.Context);
  }
  s.Context->EndSceneRendering();
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * count));
}
BENCHMARK(BM_ApplyAndUpload)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
