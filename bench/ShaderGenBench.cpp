// Regenerating a stage's text after a switch change: the vertex builder with
// the largest switch set a material produces. Target: far below one frame.
#include <benchmark/benchmark.h>

#include "lib/materials/Korvane.Material.VertexShader.h"

using namespace Korvane;

static void BM_VertexTextLargestSet(benchmark::State& AState) {
  auto b = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr);
  for (const char* d : {"CLIPPINGPLANE", "LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC",
                        "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE", "USE_TEXTURE", "USE_TEXTURE0",
                        "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3", "NORMALMAP", "POM", "POM_DISCARD",
                        "DISPLACEMENT", "SHADOW", "SHADOWMAPPING", "REFLECTION", "REFRACTION", "ENVIRONMENT",
                        "USE_VERTEXCOLOR", "USE_ALPHACUTOFF", "USE_COLORCLIP", "USE_SPECULAR", "SPECULARMAP"})
    b->AddDefine(d);
  auto* tex = b->Globals()->Uniforms()->Textures()->AddNew<TKorvaneGLSLTextureUniformNode>();
  tex->SetId("DisplacementMapTexture");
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
