// Loading a generated inventory (10,000 templates, 1,000 manufacturers with
// three ingredients each, 10,000 collectables) next to parsing the same
// bytes into an XML tree alone; building the level-2 image list of 1,000
// visual items next to loading and resizing the same PNG files directly.
// Loads whose files name their entries by id or name at 3,000 and 30,000
// entries: a dialogue whose items name its characters, an inventory whose
// templates name its groups, skills with levelling processes; each should
// take about ten times as long at ten times the size. Skill trees 4,000 and
// 16,000 deep made and loaded: four times as long at four times the depth.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

const std::string& InventoryText() {
  static std::string text;
  if (!text.empty()) return text;
  TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
  for (int i = 0; i < 10000; ++i) {
    auto* t = inv->AddItemTemplate("t" + std::to_string(i));
    t->Name()->AddOrSetValue("en-us", "Template " + std::to_string(i));
    t->SetMaxQuantity(0);
  }
  for (int i = 0; i < 1000; ++i) {
    auto* m = inv->AddManufacturer("m" + std::to_string(i));
    for (int k = 0; k < 3; ++k) m->AddIngredient("t" + std::to_string((i * 7 + k * 1013) % 10000), k + 1);
    m->AddResultItem("t" + std::to_string((i * 13) % 10000), 1);
  }
  for (int i = 0; i < 10000; ++i) {
    auto* c = static_cast<TKorvaneInventoryCollectable*>(inv->CollectedItems()->Add());
    c->SetTemplate(static_cast<TKorvaneInventoryItemTemplate*>(inv->ItemTemplates()->Items((i * 31) % 10000)));
    c->SetId(c->Template()->Id());
  }
  TStringStream stream("");
  inv->SaveToStream(&stream);
  text = stream.DataString();
  return text;
}

void BM_InventoryLoad(benchmark::State& AState) {
  const std::string& text = InventoryText();
  for (auto _ : AState) {
    TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
    TStringStream stream(text);
    inv->LoadFromStream(&stream);
    benchmark::DoNotOptimize(inv->CollectedItems()->Count());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_InventoryLoad)->Unit(benchmark::kMillisecond);

void BM_InventoryXmlParseOnly(benchmark::State& AState) {
  const std::string& text = InventoryText();
  for (auto _ : AState) {
    TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
    TStringStream stream(text);
    doc->loadFromStream(&stream);
    benchmark::DoNotOptimize(doc->root());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_InventoryXmlParseOnly)->Unit(benchmark::kMillisecond);

// The saved text of a system made by AMake(ACount), made once per count.
template <class F>
const std::string& SavedText(std::map<int, std::string>& ACache, int ACount, F AMake) {
  std::string& text = ACache[ACount];
  if (text.empty()) text = AMake(ACount);
  return text;
}

// N characters and N items, item i naming character (i * 7919) mod N by id
// or by name in turn.
std::string DialogueText(int ACount) {
  TObjectPtr<TKorvaneDialogueSystem> system(TKorvaneDialogueSystem::Create(nullptr));
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  dialogue->SetIdent("d");
  for (int i = 0; i < ACount; ++i) {
    TKorvaneDialogueCharacter* c = dialogue->Characters()->Add();
    c->SetIdent("c" + std::to_string(i));
    c->SetName("Character " + std::to_string(i));
  }
  for (int i = 0; i < ACount; ++i) {
    TKorvaneDialogueItem* item = dialogue->Items()->Add();
    item->SetIdent("i" + std::to_string(i));
    const int c = static_cast<int>((int64_t{i} * 7919) % ACount);
    item->SetCharacter(i % 2 ? "c" + std::to_string(c) : "Character " + std::to_string(c));
    item->Text()->AddOrSetValue("en-us", "Line " + std::to_string(i));
  }
  TStringStream stream("");
  system->SaveToStream(&stream);
  return stream.DataString();
}

void BM_DialogueLoad(benchmark::State& AState) {
  static std::map<int, std::string> cache;
  const std::string& text = SavedText(cache, static_cast<int>(AState.range(0)), DialogueText);
  for (auto _ : AState) {
    TObjectPtr<TKorvaneDialogueSystem> system(TKorvaneDialogueSystem::Create(nullptr));
    TStringStream stream(text);
    system->LoadFromStream(&stream);
    benchmark::DoNotOptimize(system->Dialogues()->Count());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_DialogueLoad)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// N groups and N templates, template i in group (i * 7919) mod N.
std::string InventoryGroupsText(int ACount) {
  TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
  std::vector<TKorvaneInventoryGroup*> groups;
  for (int i = 0; i < ACount; ++i) groups.push_back(inv->AddGroup("g" + std::to_string(i)));
  for (int i = 0; i < ACount; ++i) {
    auto* t = inv->AddItemTemplate("t" + std::to_string(i));
    t->SetGroup(groups[static_cast<size_t>((int64_t{i} * 7919) % ACount)]);
  }
  TStringStream stream("");
  inv->SaveToStream(&stream);
  return stream.DataString();
}

void BM_InventoryGroupsLoad(benchmark::State& AState) {
  static std::map<int, std::string> cache;
  const std::string& text = SavedText(cache, static_cast<int>(AState.range(0)), InventoryGroupsText);
  for (auto _ : AState) {
    TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
    TStringStream stream(text);
    inv->LoadFromStream(&stream);
    benchmark::DoNotOptimize(inv->ItemTemplates()->Count());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_InventoryGroupsLoad)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// N / 10 skills in one group and N levelling processes, process i of skill
// (i * 7919) mod (N / 10).
std::string SkillProcessesText(int ACount) {
  TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkillGroup* group = system->AddGroup();
  std::vector<TKorvaneSkill*> skills;
  const int skillCount = std::max(1, ACount / 10);
  for (int i = 0; i < skillCount; ++i) skills.push_back(group->AddSkill());
  for (int i = 0; i < ACount; ++i) {
    TKorvaneSkill* skill = skills[static_cast<size_t>((int64_t{i} * 7919) % skillCount)];
    system->Leveling()->AddProcess(TKorvaneSkillProcess::Create(skill, nullptr, 1000000, 2, 0.0f));
  }
  TStringStream stream("");
  system->SaveToStream(&stream);
  return stream.DataString();
}

void BM_SkillProcessesLoad(benchmark::State& AState) {
  static std::map<int, std::string> cache;
  const std::string& text = SavedText(cache, static_cast<int>(AState.range(0)), SkillProcessesText);
  for (auto _ : AState) {
    TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
    TStringStream stream(text);
    system->LoadFromStream(&stream);
    benchmark::DoNotOptimize(system->Leveling());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_SkillProcessesLoad)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// A chain of N skills, each the follow-up of the one before.
void AddSkillChain(TKorvaneSkillSystem* ASystem, int ADepth) {
  TKorvaneSkillGroup* parent = ASystem->AddGroup();
  for (int i = 0; i < ADepth; ++i) parent = parent->AddSkill();
}

std::string SkillChainText(int ADepth) {
  TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
  AddSkillChain(system.get(), ADepth);
  TStringStream stream("");
  system->SaveToStream(&stream);
  return stream.DataString();
}

// Making a skill tree N deep (the system is made and freed untimed).
void BM_SkillChainCreate(benchmark::State& AState) {
  const int depth = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
    AState.ResumeTiming();
    AddSkillChain(system.get(), depth);
    benchmark::DoNotOptimize(system->Groups()->Count());
    AState.PauseTiming();
    system.reset();
    AState.ResumeTiming();
  }
  AState.SetItemsProcessed(AState.iterations() * depth);
}
BENCHMARK(BM_SkillChainCreate)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_SkillChainLoad(benchmark::State& AState) {
  static std::map<int, std::string> cache;
  const std::string& text = SavedText(cache, static_cast<int>(AState.range(0)), SkillChainText);
  for (auto _ : AState) {
    TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
    TStringStream stream(text);
    system->LoadFromStream(&stream);
    benchmark::DoNotOptimize(system->Groups()->Count());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_SkillChainLoad)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// 1,000 small PNGs in a temporary folder, made once.
const std::filesystem::path& ImageFolder() {
  static std::filesystem::path dir;
  if (!dir.empty()) return dir;
  char templ[] = "/tmp/korvane-gameplay-bench-XXXXXX";
  if (!mkdtemp(templ)) std::abort();
  dir = templ;
  for (int i = 0; i < 1000; ++i) {
    TObjectPtr<TBitmap> b(TBitmap::Create(48, 48));
    b->Clear(TAlphaColor(0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8)));
    b->SaveToFile((dir / ("i" + std::to_string(i) + ".png")).string());
  }
  return dir;
}

void BM_ImageListLevel2(benchmark::State& AState) {
  const auto& dir = ImageFolder();
  TObjectPtr<TKorvaneInventory> inv(TKorvaneInventory::Create(nullptr));
  for (int i = 0; i < 1000; ++i) {
    const std::string path = (dir / ("i" + std::to_string(i) + ".png")).string();
    inv->AddVisualItem(-1, "v" + std::to_string(i), path, path, path, "");
  }
  for (auto _ : AState) {
    inv->SetImageListModified(2);
    benchmark::DoNotOptimize(inv->GetImageList(2));
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_ImageListLevel2)->Unit(benchmark::kMillisecond);

void BM_BitmapLoadAndResize(benchmark::State& AState) {
  const auto& dir = ImageFolder();
  for (auto _ : AState) {
    for (int i = 0; i < 1000; ++i) {
      TObjectPtr<TBitmap> b(TBitmap::Create());
      b->LoadFromFile((dir / ("i" + std::to_string(i) + ".png")).string());
      b->Resize(128, 128);
      benchmark::DoNotOptimize(b->Width());
    }
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_BitmapLoadAndResize)->Unit(benchmark::kMillisecond);

}  // namespace
