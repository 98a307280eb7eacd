// Writes and reads the framework's own files of the loading figures' models,
// for whole-process runs (under /usr/bin/time) next to tools/ModelLoad on
// the COLLADA file of the same model (bench/ownformats.sh pairs them):
//
//   OwnFormatsTool write LAYOUT DIR  writes DIR/LAYOUT.dae (the COLLADA text
//       of the model) and, from the definition the COLLADA reader makes of
//       it, through the framework's own writers: DIR/LAYOUT-bson.kvn,
//       LAYOUT-zipped.kvn (BSON zipped), LAYOUT-json.kvn (JSON compact),
//       LAYOUT-indented.kvn (JSON indented), LAYOUT.zip (an asset package
//       holding the model), LAYOUT.form (a form whose scene model holds
//       the model in its stored data, "BinaryData") and LAYOUT.stored (the
//       bytes of that stored data alone).
//       LAYOUT: uvsphere (258,048 triangles: a sphere of meridians and
//       parallels, flat shaded, the three materials in turn per quad, so
//       that every material's vertex group has its own index map over the
//       whole vertex range, 1 to 3 vertices a control point; the mesh's map
//       4 a point and 64 at the poles), sphere (the subdivided surface,
//       materials in patches) or grid (the 250k-triangle grid).
//   OwnFormatsTool read-package FILE...  loads each asset package whole
//       (LoadPackageFromFile) and takes its model assets' definitions
//   OwnFormatsTool read-form FILE...     reads each form, whose scene model
//       rebuilds itself from its stored data
//   OwnFormatsTool read-stored FILE...   gives each file's bytes to a scene
//       model as its stored data, from which it rebuilds itself (what
//       reading a form does, without the form text)
//   OwnFormatsTool read-scene FILE...    loads each model file (COLLADA or
//       KVN) into a scene model: the scene work a form's stored data also
//       takes (its mesh data, tangents, materials), beside the file's reading
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ColladaGrid.h"
#include "ModelSummary.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

std::string Document(const std::string& ALayout) {
  if (ALayout == "uvsphere")
    return ColladaGrid::QuadPolylistDocument(QuadGrid::MakeUVSphere(QuadGrid::UVSphereSegments, QuadGrid::UVSphereRings));
  if (ALayout == "sphere") return ColladaGrid::SpherePolylistDocument();
  if (ALayout == "grid") return ColladaGrid::GridDocument(ColladaGrid::Side250k);
  return {};
}

void SaveKVN(TModelDef* AModel, TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions, const std::string& AFile) {
  TObjectPtr<TKorvaneKVNExporter> writer(TKorvaneKVNExporter::Create());
  writer->SetFormat(AFormat);
  writer->SetOptions(AOptions);
  TFileStream out(AFile, fmCreate);
  writer->SaveToStream(AModel, &out);
}

int Write(const std::string& ALayout, const std::string& ADir) {
  const std::string text = Document(ALayout);
  if (text.empty()) {
    std::fprintf(stderr, "unknown layout %s\n", ALayout.c_str());
    return 2;
  }
  const std::string base = IncludeTrailingPathDelimiter(ADir) + ALayout;
  const std::string dae = base + ".dae";
  TFile::WriteAllBytes(dae, TBytes(text.begin(), text.end()));
  TObjectPtr<TModelDef> model(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, dae));
  SaveKVN(model.get(), TKorvaneKVNFormat::BSONFormat, {}, base + "-bson.kvn");
  SaveKVN(model.get(), TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}, base + "-zipped.kvn");
  SaveKVN(model.get(), TKorvaneKVNFormat::JSONFormat, {}, base + "-json.kvn");
  SaveKVN(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Beautified}, base + "-indented.kvn");
  {
    // The package stores the model asset's definition as compact JSON.
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    auto* asset = static_cast<TKorvaneModelAsset*>(package->GetGroup(0)->AddEmptyAsset(ALayout + ".dae", false));
    asset->SetModel(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, dae));
    package->SaveToFile(base + ".zip");
  }
  {
    // A scene model loaded from a file outside any package stores what it
    // loaded in the form.
    TObjectPtr<TKorvaneModel> scene(TKorvaneModel::Create(nullptr));
    scene->SetName("Model");
    scene->SetSource(dae);
    if (!scene->ModelDef() || !scene->GetBinaryData()) {
      std::fprintf(stderr, "%s: no stored model data\n", dae.c_str());
      return 1;
    }
    TFile::WriteAllBytes(base + ".stored", scene->GetBinaryData()->Bytes());
    const std::string form = WriteComponentToText(scene.get());
    TFile::WriteAllBytes(base + ".form", TBytes(form.begin(), form.end()));
  }
  return 0;
}

// What a definition holds, as tools/ModelLoad prints it.
void Print(const char* AFile, TModelDef* ADef, double AMs) {
  std::printf("%s: %s, %.1f ms\n", AFile, ModelSummary(ADef).c_str(), AMs);
}

double Since(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart).count();
}

// The scene model's definition as Print gives it, 0; or "no model", 1.
int Report(const char* AFile, TModelDef* ADef, std::chrono::steady_clock::time_point AStart) {
  if (!ADef) {
    std::printf("%s: no model\n", AFile);
    return 1;
  }
  Print(AFile, ADef, Since(AStart));
  return 0;
}

int ReadPackage(const char* AFile) {
  const auto start = std::chrono::steady_clock::now();
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->LoadPackageFromFile(AFile);
  int models = 0;
  for (int g = 0; g < package->Groups()->Count(); ++g)
    for (const auto& pair : *package->Groups()->Items(g)->Assets())
      if (auto* asset = dynamic_cast<TKorvaneModelAsset*>(pair.Value))
        if (TModelDef* def = asset->Model()) {
          Print(AFile, def, Since(start));
          ++models;
        }
  if (!models) std::printf("%s: no model\n", AFile);
  return models ? 0 : 1;
}

int ReadForm(const char* AFile) {
  const auto start = std::chrono::steady_clock::now();
  TFileStream in(AFile, fmOpenRead);
  TObjectPtr<TComponent> read(ReadComponentFromStream(&in, nullptr));
  auto* scene = dynamic_cast<TKorvaneModel*>(read.get());
  return Report(AFile, scene ? scene->ModelDef() : nullptr, start);
}

int ReadStored(const char* AFile) {
  const auto start = std::chrono::steady_clock::now();
  TFileStream in(AFile, fmOpenRead);
  TObjectPtr<TKorvaneModel> scene(TKorvaneModel::Create(nullptr));
  // As a form is read: the source first, which loads nothing while the
  // model is being read, then the stored data, from which it is rebuilt.
  scene->SetReadingState(true);
  scene->SetSource(std::string(AFile) + ".kvn");
  scene->SetReadingState(false);
  scene->SetBinaryData(&in);
  return Report(AFile, scene->ModelDef(), start);
}

int ReadScene(const char* AFile) {
  const auto start = std::chrono::steady_clock::now();
  TObjectPtr<TKorvaneModel> scene(TKorvaneModel::Create(nullptr));
  scene->LoadFromFile(nullptr, AFile, TAnimationCachingFlags{});
  return Report(AFile, scene->ModelDef(), start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc >= 2 ? argv[1] : "";
  try {
    if (what == "write" && argc == 4) return Write(argv[2], argv[3]);
    if ((what == "read-package" || what == "read-form" || what == "read-stored" || what == "read-scene") &&
        argc >= 3) {
      int (*read)(const char*) = what == "read-package" ? ReadPackage
                                 : what == "read-form"  ? ReadForm
                                 : what == "read-stored" ? ReadStored
                                                         : ReadScene;
      int failures = 0;
      for (int i = 2; i < argc; ++i) failures += read(argv[i]);
      return failures ? 1 : 0;
    }
  } catch (const Exception& E) {
    std::printf("%s: %s\n", E.ClassName(), E.Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: %s write uvsphere|sphere|grid DIR | read-package FILE... | read-form FILE... | read-stored FILE... | read-scene FILE...\n", argv[0]);
  return 2;
}
