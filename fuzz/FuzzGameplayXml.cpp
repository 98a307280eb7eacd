// The readers of the gameplay systems on arbitrary bytes: the first byte
// picks the reader (dialogues, skills, inventories) and whether the file
// comes from memory, from a stream that cannot tell its size and reads
// forward only, or from a file by its name; the rest is the file. A
// reader may refuse the input only with one of the platform's exceptions;
// whatever it accepts must save as text that reads back and saves again to
// the same text. What an inventory loaded is also looked up, limited and
// described, which must not crash. Once saved, what was loaded also runs
// under a manual clock: every dialogue starts with its first item and skips
// a few times, and an inventory upgrades its first item and manufactures
// what it holds (a run's refusals raise the platform's exceptions only).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

[[noreturn]] void Fail(const char* AReason, const std::string& AText) {
  std::fprintf(stderr, "%s\n%s\n", AReason, AText.c_str());
  std::abort();
}

// Runs the queries of an inventory over everything it loaded.
void Exercise(TKorvaneInventory* AInventory) {
  for (int i = 0; i < AInventory->ItemTemplates()->Count(); ++i) {
    auto* t = static_cast<TKorvaneInventoryItemTemplate*>(AInventory->ItemTemplates()->Items(i));
    AInventory->IsCollectable(t, 1);
    t->GetCurrentName();
  }
  for (int i = 0; i < AInventory->Manufacturers()->Count(); ++i) {
    auto* m = static_cast<TKorvaneInventoryManufacturer*>(AInventory->Manufacturers()->Items(i));
    m->GetDescriptionString();
    m->Verify(AInventory->CollectedItems()->ToArray());
  }
  for (int i = 0; i < AInventory->CollectedItems()->Count(); ++i) {
    TKorvaneInventoryCollectable* c = AInventory->CollectedItems()->Items(i);
    c->GetCurrentName();
    c->IsUpgradable();
  }
}

template <class S>
void Exercise(S*) {}

// Each step may refuse (an item reference that names nothing, say).
template <class F>
void Try(F AStep) {
  try {
    AStep();
  } catch (const Exception&) {
  }
}

void Run(TKorvaneDialogueSystem* ASystem) {
  for (int i = 0; i < ASystem->Dialogues()->Count(); ++i) {
    TKorvaneDialogue* dialogue = ASystem->Dialogues()->Items(i);
    Try([&] { dialogue->Start(); });
    if (dialogue->Items()->Count() == 0) continue;
    Try([&] { dialogue->StartItem(dialogue->Items()->Items(0)); });
    for (int k = 0; k < 3; ++k) {
      Try([&] { dialogue->Skip(k == 0); });
      Try([&] { Application->Pump(1000, 250); });
    }
    Try([&] { dialogue->Stop(); });
  }
}

void Run(TKorvaneInventory* AInventory) {
  TKorvaneInventoryCollectables items = AInventory->CollectedItems()->ToArray();
  if (!items.empty()) Try([&] { AInventory->Upgrade(items[0]); });
  Try([&] { AInventory->Manufacture(AInventory->CollectedItems()->ToArray()); });
  Try([&] { Application->Pump(1000, 100); });
}

void Run(TKorvaneSkillSystem*) {}

// Where a reader takes its text from.
enum TRoad { rdMemory, rdUnsized, rdFile, rdCount };

// Loads AText into a new system and returns its saved text; refusals raise.
template <class S>
std::string LoadAndSave(const std::string& AText, TRoad ARoad) {
  TObjectPtr<S> system(S::Create(nullptr));
  const auto* bytes = reinterpret_cast<const uint8_t*>(AText.data());
  if (ARoad == rdUnsized) {
    FuzzSupport::TPieceStream in(bytes, AText.size(), 4096, false);
    system->LoadFromStream(&in);
  } else if (ARoad == rdFile) {
    system->LoadFromFile(FuzzSupport::InputFile(bytes, AText.size(), ".xml"));
  } else {
    TStringStream in(AText);
    system->LoadFromStream(&in);
  }
  Exercise(system.get());
  TStringStream out;
  system->SaveToStream(&out);
  Run(system.get());
  return out.DataString();
}

struct TGameplayReader {
  const char* Name;
  std::string (*Run)(const std::string& AText, TRoad ARoad);
};

// New readers join at the end, so the seeds of the others keep their byte.
const TGameplayReader kReaders[] = {
    {"dialogues", &LoadAndSave<TKorvaneDialogueSystem>},
    {"skills", &LoadAndSave<TKorvaneSkillSystem>},
    {"inventories", &LoadAndSave<TKorvaneInventory>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Loaded levelling processes keep their progress only while time stands.
  static const bool clock = (SetClock(std::make_shared<TManualClock>(1'000'000'000)), true);
  (void)clock;
  // Run-time refusals are logged; the lines are of no use here.
  static const bool quiet = (SetLogSink([](const std::string&) {}), true);
  (void)quiet;
  if (size == 0) return 0;
  constexpr size_t count = sizeof(kReaders) / sizeof(kReaders[0]);
  const TGameplayReader& reader = kReaders[data[0] % count];
  const auto road = static_cast<TRoad>(data[0] / count % rdCount);
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string saved;
  try {
    saved = reader.Run(input, road);
  } catch (const Exception&) {
    return 0;
  }
  std::string again;
  try {
    again = reader.Run(saved, rdMemory);
  } catch (const Exception& e) {
    Fail(reader.Name, std::string("saved text does not read back: ") + e.what() + "\n" + saved);
  }
  if (again != saved) Fail(reader.Name, "saved text changes when read back:\n" + saved + "\n----\n" + again);
  return 0;
}
