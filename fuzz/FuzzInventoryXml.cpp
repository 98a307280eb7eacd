// The inventory reader on arbitrary bytes: it must never crash and fail only
// with the system's exceptions. Whatever it loads must save as text that
// loads again and saves to the same text; the look-ups, limits and
// descriptions of what was read must run without crashing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

[[noreturn]] void Fail(const char* AReason, const std::string& AText) {
  std::fprintf(stderr, "%s\n%s\n", AReason, AText.c_str());
  std::abort();
}

std::string Save(TKorvaneInventory* AInventory) {
  TStringStream stream("");
  AInventory->SaveToStream(&stream);
  return stream.DataString();
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  try {
    TStringStream stream(std::string(reinterpret_cast<const char*>(AData), ASize));
    inventory->LoadFromStream(&stream);
  } catch (const Exception&) {
    return 0;
  }
  Exercise(inventory.get());
  const std::string first = Save(inventory.get());
  TObjectPtr<TKorvaneInventory> again(TKorvaneInventory::Create(nullptr));
  try {
    TStringStream stream(first);
    again->LoadFromStream(&stream);
  } catch (const Exception& e) {
    Fail(e.what(), first);
  }
  if (Save(again.get()) != first) Fail("saved text changed after reloading", first);
  return 0;
}
