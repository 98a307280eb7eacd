// Asset packages of 1,000 files and 100 MB: saving and loading a package
// file against the zip command writing the same files (default level, like
// the package's deflate). Packages of many small entries (16,384 and the
// zip format's 65,535): loading one from memory and clearing it with its
// archive entries. Importing 500 to 4,000 files one by one into a package
// file and into a package in memory (the time should grow with the count,
// not its square). Clearing the model group of a package of 500 models with
// its archive entries next to loading the same package.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Zip.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

constexpr int AssetCount = 1000;
constexpr size_t AssetSize = 100 * 1000;

// Text-like data that deflate shrinks to about a third, different per file.
std::string FileData(int AIndex) {
  std::string data(AssetSize, '\0');
  uint32_t x = 2166136261u ^ static_cast<uint32_t>(AIndex);
  for (size_t i = 0; i < data.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = (i % 7 < 4) ? static_cast<char>('a' + (i / 7 + AIndex) % 26) : static_cast<char>('a' + (x >> 27));
  }
  return data;
}

struct TFixture {
  fs::path Folder;
  TFixture() {
    std::string pattern = (fs::temp_directory_path() / "korvane-assets-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) Folder = pattern;
    fs::create_directories(Folder / "files");
    for (int i = 0; i < AssetCount; ++i)
      std::ofstream(Folder / "files" / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << FileData(i);
  }
  ~TFixture() { fs::remove_all(Folder); }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// A package file holding the 1,000 files in its MISC group.
std::string MakePackage(TKorvaneAssetsManager* AManager, const std::string& AName) {
  const std::string file = (Fixture().Folder / AName).string();
  fs::remove(file);
  TKorvaneAssetsPackage* package = AManager->AddEmptyPackage(AName);
  package->SetFilename(file);
  for (int i = 0; i < AssetCount; ++i)
    package->AddAssetFromFile((Fixture().Folder / "files" / ("file" + std::to_string(i) + ".txt")).string());
  return file;
}

void BM_ZipCommand(benchmark::State& AState) {
  const std::string target = (Fixture().Folder / "command.zip").string();
  for (auto _ : AState) {
    fs::remove(target);
    const std::string command = "cd '" + (Fixture().Folder / "files").string() + "' && zip -q -r '" + target + "' .";
    if (std::system(command.c_str()) != 0) AState.SkipWithError("zip failed");
  }
  AState.SetBytesProcessed(AState.iterations() * AssetCount * static_cast<int64_t>(AssetSize));
}
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every asset rewritten into its own package file.
void BM_PackageSave(benchmark::State& AState) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  const std::string file = MakePackage(manager.get(), "save.zip");
  TKorvaneAssetsPackage* package = manager->GetPackage("save.zip");
  for (auto _ : AState) package->SaveToFile(file);
  AState.SetBytesProcessed(AState.iterations() * AssetCount * static_cast<int64_t>(AssetSize));
}
BENCHMARK(BM_PackageSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// The package file read into a new package.
void BM_PackageLoad(benchmark::State& AState) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  const std::string file = MakePackage(manager.get(), "load.zip");
  manager->ClearPackages();
  for (auto _ : AState) {
    TObjectPtr<TKorvaneAssetsManager> reader(TKorvaneAssetsManager::Create(nullptr));
    benchmark::DoNotOptimize(reader->LoadPackageFromFile(file));
  }
  AState.SetBytesProcessed(AState.iterations() * AssetCount * static_cast<int64_t>(AssetSize));
}
BENCHMARK(BM_PackageLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// A package archive of exactly AEntries entries: the descriptors of a
// package with one small stream asset, that asset repeated under new ids,
// and plain entries to make up the count.
TBytes ManyEntryPackage(int AEntries) {
  const std::string file = (Fixture().Folder / "small.txt").string();
  std::ofstream(file, std::ios::binary) << "small";
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("template");
  TKorvaneAsset* asset = package->AddAssetFromFile(file);
  const std::string id = GUIDToString(asset->Id());
  TMemoryStream saved;
  package->SaveToStream(&saved);
  saved.SetPosition(0);
  TZipFile source;
  source.Open(&saved, zmRead);
  std::vector<std::pair<std::string, TBytes>> common, perAsset;
  for (int i = 0; i < source.FileCount(); ++i) {
    TBytes data;
    source.Read(i, data, int64_t{1} << 20);
    const std::string name = source.FileName(i);
    (name.find(id) == std::string::npos ? common : perAsset).emplace_back(name, std::move(data));
  }
  source.Close();
  const auto replaced = [](std::string AText, const std::string& AFrom, const std::string& ATo) {
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
      AText.replace(at, AFrom.size(), ATo);
    return AText;
  };
  TBytesStream out;
  TZipFile zip;
  zip.Open(&out, zmWrite);
  int count = 0;
  for (const auto& [name, data] : common) {
    zip.Add(data, name);
    ++count;
  }
  while (count + static_cast<int>(perAsset.size()) <= AEntries) {
    const std::string fresh = GUIDToString(TGUID::NewGuid());
    for (const auto& [name, data] : perAsset) {
      const std::string text = replaced(std::string(data.begin(), data.end()), id, fresh);
      zip.Add(TBytes(text.begin(), text.end()), replaced(name, id, fresh));
      ++count;
    }
  }
  for (int i = 0; count < AEntries; ++i, ++count) zip.Add(TBytes{'x'}, "EXTRA/" + std::to_string(i) + ".txt");
  zip.Close();
  return out.Bytes();
}

// The package a builder makes for a count, made once per count.
template <TBytes (*ABuild)(int)>
const TBytes& Cached(int ACount) {
  static std::map<int, TBytes> cache;
  auto it = cache.find(ACount);
  if (it == cache.end()) it = cache.emplace(ACount, ABuild(ACount)).first;
  return it->second;
}

const TBytes& ManyEntries(int AEntries) { return Cached<ManyEntryPackage>(AEntries); }

// Loading AArchive into a fresh package each iteration; only the load is timed.
void LoadEachIteration(benchmark::State& AState, const TBytes& AArchive) {
  for (auto _ : AState) {
    AState.PauseTiming();
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("loaded");
    TBytesStream stream(AArchive);
    AState.ResumeTiming();
    package->LoadFromStream(&stream);
    AState.PauseTiming();
    manager.reset();
    AState.ResumeTiming();
  }
}

void BM_ManyEntriesLoad(benchmark::State& AState) {
  LoadEachIteration(AState, ManyEntries(static_cast<int>(AState.range(0))));
}
BENCHMARK(BM_ManyEntriesLoad)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ManyEntriesClear(benchmark::State& AState) {
  const TBytes& archive = ManyEntries(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    AState.PauseTiming();
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("many");
    TBytesStream stream(archive);
    package->LoadFromStream(&stream);
    AState.ResumeTiming();
    package->Clear(true);
    AState.PauseTiming();
    manager.reset();
    AState.ResumeTiming();
  }
}
BENCHMARK(BM_ManyEntriesClear)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond)->Iterations(2);

// Small text files for the one-by-one imports (10 kB each, deflating to
// about a third), written once.
constexpr int ImportFileCount = 4000;
constexpr size_t ImportFileSize = 10 * 1000;

const std::vector<std::string>& ImportFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> names;
    fs::create_directories(Fixture().Folder / "imports");
    for (int i = 0; i < ImportFileCount; ++i) {
      names.push_back((Fixture().Folder / "imports" / ("note" + std::to_string(i) + ".txt")).string());
      std::ofstream(names.back(), std::ios::binary) << FileData(i).substr(0, ImportFileSize);
    }
    return names;
  }();
  return files;
}

// range(0) files imported one by one with AddAssetFromFile into a new
// package: its archive is a file (range(1) = 1) or in memory (0).
void BM_ImportOneByOne(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  const bool onDisk = AState.range(1) != 0;
  const std::vector<std::string>& files = ImportFiles();
  const std::string file = (Fixture().Folder / "imported.zip").string();
  for (auto _ : AState) {
    AState.PauseTiming();
    fs::remove(file);
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("imports");
    if (onDisk) package->SetFilename(file);
    AState.ResumeTiming();
    for (int i = 0; i < count; ++i) package->AddAssetFromFile(files[static_cast<size_t>(i)]);
    AState.PauseTiming();
    manager.reset();
    AState.ResumeTiming();
  }
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_ImportOneByOne)
    ->ArgsProduct({{500, 1000, 2000, 4000}, {0, 1}})
    ->ArgNames({"assets", "file"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

// A package of AModels small models (one triangle each) in its MODEL group,
// saved to bytes; every model asset brings its ten sub-group descriptors.
TBytes ModelPackage(int AModels) {
  const char* const json =
      R"({"Type":"Korvane.DefTypes.TModelDef","Id":"m","Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"tri",)"
      R"("VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},)"
      R"("IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2]}]})";
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(std::string_view(json));
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
  // One archive write for the whole package: the models are added empty,
  // given their definitions while the archive is held, then saved.
  TKorvaneAssetsGroup* models = package->GetGroup(0);
  package->Archive()->BeginBatch();
  for (int i = 0; i < AModels; ++i) {
    TObjectPtr<TModelDef> copy(new TModelDef());
    copy->FromJSON(dynamic_cast<TJSONObject*>(value.get()));
    auto* asset = static_cast<TKorvaneModelAsset*>(models->AddEmptyAsset("m" + std::to_string(i) + ".kvn", false));
    asset->SetModel(copy.release());
  }
  package->Archive()->EndBatch();
  TBytesStream saved;
  package->SaveToStream(&saved);
  return saved.Bytes();
}

const TBytes& Models(int AModels) { return Cached<ModelPackage>(AModels); }

// Loading the package of range(0) models from memory.
void BM_ModelPackageLoad(benchmark::State& AState) {
  LoadEachIteration(AState, Models(static_cast<int>(AState.range(0))));
}
BENCHMARK(BM_ModelPackageLoad)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// The same package loaded, then its MODEL group cleared with Clear(true).
void BM_ModelGroupClear(benchmark::State& AState) {
  const TBytes& archive = Models(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    AState.PauseTiming();
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    TBytesStream stream(archive);
    package->LoadFromStream(&stream);
    AState.ResumeTiming();
    package->GetGroup(0)->Clear(true);
    AState.PauseTiming();
    manager.reset();
    AState.ResumeTiming();
  }
}
BENCHMARK(BM_ModelGroupClear)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace
