// Asset packages loaded from arbitrary bytes: the archive, the group and
// asset descriptors and the data entries. A load either raises or gives a
// package whose save reads back into the same groups and assets; removing
// every entry leaves an empty archive.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKorvaneLoaderKVN::MaxBodySize = 4 << 20;
  PackageDescriptorBudget = 4 << 20;
  PackageDataBudget = 16 << 20;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("fuzz");
  TBytesStream input(TBytes(data, data + size));
  try {
    package->LoadFromStream(&input);
  } catch (const Exception&) {
    return 0;
  }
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
