// A form holding many meshes: building the scene, drawing its first frame
// and freeing the form, each step timed on its own for 10,000 and 100,000
// meshes. The time of a step should grow with the count, not its square.
//
// Every mesh is owned by the form, a child of the viewport, shares one
// colour material source (also owned by the form) and has a cube of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/graphics/Materials.h"

using namespace Korvane;

namespace {

TMeshDef* CubeDef() {
  TMeshDef* def = TMeshDef::Create();
  def->SetId("cube");
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(8);
  for (int i = 0; i < 8; ++i) {
    const TPoint3D p{(i & 1) ? 0.1f : -0.1f, (i & 2) ? 0.1f : -0.1f, (i & 4) ? 0.1f : -0.1f};
    def->VertexSource()->SetVertices(i, p);
    def->VertexSource()->SetNormals(i, p);
  }
  def->CreateIndexSource(TIndexFormat::UInt32);
  const std::vector<UInt32> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                       2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  def->AddIndices(indices, 0, 36, 0);
  return def;
}

enum TStep { stBuild, stFrame, stFree };

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point AFrom) { return std::chrono::duration<double>(TClock::now() - AFrom).count(); }

void BM_FormScale(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  const auto step = static_cast<TStep>(AState.range(1));
  for (auto _ : AState) {
    auto start = TClock::now();
    TCustomForm* form = TCustomForm::CreateNew<TForm>(nullptr);
    form->SetClientSize(320, 240);
    auto* viewport = TKorvaneViewport::Create(form);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    auto* camera = TCamera::Create(form);
    camera->SetParent(viewport);
    camera->Position()->SetPoint({0, 0, -60});
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    TLight::Create(form)->SetParent(viewport);
    auto* source = TColorMaterialSource::Create(form);
    for (int i = 0; i < count; ++i) {
      TKorvaneMesh* mesh = TKorvaneMesh::Create(form);
      mesh->SetParent(viewport);
      mesh->LoadFromDefinition(CubeDef());
      mesh->SetMaterialSource(source);
      mesh->Position()->SetPoint({static_cast<Single>(i % 100) - 50, static_cast<Single>(i / 100 % 100) - 50,
                                  static_cast<Single>(i / 10000)});
    }
    double seconds = Seconds(start);

    start = TClock::now();
    TCanvas* canvas = viewport->Canvas();
    canvas->BeginScene();
    viewport->RenderFrame();
    canvas->EndScene();
    if (step == stFrame) seconds = Seconds(start);

    start = TClock::now();
    form->Free();
    if (step == stFree) seconds = Seconds(start);
    AState.SetIterationTime(seconds);
  }
  static const char* const names[] = {"build", "first frame", "free"};
  AState.SetLabel(names[step]);
}
BENCHMARK(BM_FormScale)
    ->ArgsProduct({{10000, 30000, 100000}, {stBuild, stFrame, stFree}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
