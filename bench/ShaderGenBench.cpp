// Regenerating the stage texts after a switch change, with the largest
// switch set a material produces: the vertex stage alone and both stages as
// a material regenerates them. Target: far below one frame (16 ms).
#include <benchmark/benchmark.h>

#include "lib/materials/Korvane.Material.FragmentShader.h"

using namespace Korvane;

namespace {

const char* const LargestSet[] = {"CLIPPINGPLANE", "LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO",
                                  "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE",
                                  "USE_TEXTURE", "USE_TEXTURE0", "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3",
                                  "NORMALMAP", "BUMP", "POM", "POM_DISCARD", "DISPLACEMENT", "SHADOW",
                                  "SHADOWMAPPING", "REFLECTION", "REFRACTION", "ENVIRONMENT", "USE_VERTEXCOLOR",
                                  "USE_ALPHACUTOFF", "USE_COLORCLIP", "USE_SPECULAR", "SPECULARMAP"};

template <class T>
std::unique_ptr<T> LargestBuilder() {
  auto b = TKorvaneNodeBuilder::Create<T>(nullptr);
  for (const char* d : LargestSet) b->AddDefine(d);
  return b;
}

void AddTexture(TKorvaneNodeBuilder* ABuilder, const char* AName) {
  ABuilder->Globals()->Uniforms()->Textures()->AddNew<TKorvaneGLSLTextureUniformNode>()->SetId(AName);
}

}  // namespace

static void BM_VertexTextLargestSet(benchmark::State& AState) {
  auto b = LargestBuilder<TKorvaneGLSLVertexShader>();
  AddTexture(b.get(), "DisplacementMapTexture");
  size_t bytes = 0;
  for (auto _ : AState) {
    // A switch change, then the whole text again.
    b->RemoveDefine("SHADOW");
    b->AddDefine("SHADOW");
    std::string text = b->ToString();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  AState.counters["bytes"] = static_cast<double>(bytes);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * bytes));
}
BENCHMARK(BM_VertexTextLargestSet);

static void BM_BothStagesLargestSet(benchmark::State& AState) {
  auto v = LargestBuilder<TKorvaneGLSLVertexShader>();
  auto f = LargestBuilder<TKorvaneGLSLFragmentShader>();
  AddTexture(v.get(), "DisplacementMapTexture");
  for (const char* n : {"Texture0", "NormalMapTexture", "SpecularMapTexture", "POMTexture", "MetalnessTexture",
                        "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "ShadowMapTexture0",
                        "ReflectionTexture", "RefractionTexture", "EnvironmentTexture"})
    AddTexture(f.get(), n);
  size_t bytes = 0;
  for (auto _ : AState) {
    // A switch setter changes both builders, then both texts are read.
    for (TKorvaneNodeBuilder* b :
         {static_cast<TKorvaneNodeBuilder*>(v.get()), static_cast<TKorvaneNodeBuilder*>(f.get())}) {
      b->RemoveDefine("SHADOW");
      b->AddDefine("SHADOW");
    }
    std::string vs = v->ToString();
    std::string fs = f->ToString();
    bytes = vs.size() + fs.size();
    benchmark::DoNotOptimize(vs.data());
    benchmark::DoNotOptimize(fs.data());
  }
  AState.counters["bytes"] = static_cast<double>(bytes);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * bytes));
}
BENCHMARK(BM_BothStagesLargestSet);

// A material's two builders as a new material makes them: created, both
// texts written once, freed (no context: the extension defines stay out).
static void BM_CreateBothStages(benchmark::State& AState) {
  size_t bytes = 0;
  for (auto _ : AState) {
    auto v = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr);
    auto f = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr);
    v->AddDefine("CLIPPINGPLANE");
    f->AddDefine("CLIPPINGPLANE");
    std::string vs = v->ToString();
    std::string fs = f->ToString();
    bytes = vs.size() + fs.size();
    benchmark::DoNotOptimize(vs.data());
    benchmark::DoNotOptimize(fs.data());
  }
  AState.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CreateBothStages)->Unit(benchmark::kMicrosecond);
