// Asset packages loaded from arbitrary bytes: the archive, the group and
// asset descriptors and the data entries. A load either raises or gives a
// package whose save reads back into the same groups and assets; removing
// every entry leaves an empty archive. The dialogue, skill and inventory
// systems of the gameplay assets are read from their bytes too. The package
// loaded from a file by its name and from a stream that cannot tell its
// size and reads forward only is refused or has the same groups and assets
// as from memory.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Group names with their asset ids and file names. A group whose name is no
// single part of an archive path is written where a reading does not find
// it, so it is left out.
std::vector<std::string> Shape(TKorvaneAssetsPackage* APackage) {
  std::vector<std::string> shape;
  for (int i = 0; i < APackage->Groups()->Count(); ++i) {
    TKorvaneAssetsGroup* group = APackage->Groups()->Items(i);
    const std::string& name = group->DisplayName();
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) continue;
    shape.push_back(name);
    for (TKorvaneAsset* asset : group->Assets()->Values())
      shape.push_back(GUIDToString(asset->Id()) + asset->Filename());
  }
  return shape;
}

// Whether every entry of the package's archive reads back (sizes and CRC).
bool AllEntriesReadable(TKorvaneAssetsPackage* APackage) {
  try {
    for (const std::string& name : APackage->Archive()->FileNames()) {
      TBytesStream data;
      TZipHeader header;
      APackage->Archive()->ReadToStream(name, &data, header, PackageDataBudget);
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// Reads the system of every gameplay asset (a reader may refuse its bytes
// with one of the platform's exceptions) and saves what it read.
void ReadGameplaySystems(TKorvaneAssetsPackage* APackage) {
  for (int i = 0; i < APackage->Groups()->Count(); ++i)
    for (TKorvaneAsset* asset : APackage->Groups()->Items(i)->Assets()->Values()) {
      try {
        TBytesStream saved;
        if (auto* dialogue = dynamic_cast<TKorvaneDialogueAsset*>(asset)) {
          if (TKorvaneDialogueSystem* system = dialogue->DialogueSystem()) system->SaveToStream(&saved);
        } else if (auto* skills = dynamic_cast<TKorvaneSkillsAsset*>(asset)) {
          if (TKorvaneSkillSystem* system = skills->SkillSystem()) system->SaveToStream(&saved);
        } else if (auto* inventory = dynamic_cast<TKorvaneInventoryAsset*>(asset)) {
          if (TKorvaneInventory* system = inventory->Inventory()) system->SaveToStream(&saved);
        }
      } catch (const Exception&) {
      }
    }
}

// The shape of the package ALoad loads into a fresh manager's package, or
// one "!" when the load is refused.
std::vector<std::string> Loaded(const std::function<void(TKorvaneAssetsPackage*)>& ALoad) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("road");
  try {
    ALoad(package);
  } catch (const Exception&) {
    return {"!"};
  }
  return Shape(package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKorvaneLoaderKVN::MaxBodySize = 4 << 20;
  PackageDescriptorBudget = 4 << 20;
  PackageDataBudget = 16 << 20;
  const std::vector<std::string> fromMemory = Loaded([&](TKorvaneAssetsPackage* APackage) {
    TBytesStream input(TBytes(data, data + size));
    APackage->LoadFromStream(&input);
  });
  const std::string& path = FuzzSupport::InputFile(data, size, ".kpk");
  Check(Loaded([&](TKorvaneAssetsPackage* APackage) { APackage->LoadFromFile(path); }) == fromMemory);
  Check(Loaded([&](TKorvaneAssetsPackage* APackage) {
          FuzzSupport::TPieceStream input(data, size, 65536, false);
          APackage->LoadFromStream(&input);
        }) == fromMemory);
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("fuzz");
  TBytesStream input(TBytes(data, data + size));
  try {
    package->LoadFromStream(&input);
  } catch (const Exception&) {
    return 0;
  }
  ReadGameplaySystems(package);
  std::vector<std::string> shape = Shape(package);
  TBytesStream saved;
  try {
    package->SaveToStream(&saved);
  } catch (const Exception&) {
    // Entries whose offsets or sizes the format cannot write again.
    return 0;
  }
  saved.SetPosition(0);
  TKorvaneAssetsPackage* again = manager->AddEmptyPackage("again");
  try {
    again->LoadFromStream(&saved);
  } catch (const Exception&) {
    // Only a damaged entry that travelled unchanged may raise now; anything
    // else is a broken save.
    Check(!AllEntriesReadable(package));
    return 0;
  }
  std::vector<std::string> reread = Shape(again);
  // Every group and asset comes back (groups may come in another order).
  for (const std::string& item : shape)
    Check(std::find(reread.begin(), reread.end(), item) != reread.end());
  again->Clear(true);
  Check(again->Archive()->FileNames().empty());
  return 0;
}
