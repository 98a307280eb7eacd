/*
 * Hands the two static memory questions to the registered manager object through one atomic
 * pointer, which never holds null.
 */
#include "lib/context/Korvane.Context.Memory.h"

#include <atomic>

#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {
const TKorvaneMemoryManager kBase;
// Initialised with a constant address, so a module object in another source file can register
// during start-up without being overwritten later.
std::atomic<const TKorvaneMemoryManager*> GClass{&kBase};
}  // namespace

Integer TKorvaneMemoryManager::GetPlatformTotalMemory() const {
  AbstractError("TKorvaneMemoryManager", "GetPlatformTotalMemory");
}

Integer TKorvaneMemoryManager::GetPlatformCurrentMemory() const {
  AbstractError("TKorvaneMemoryManager", "GetPlatformCurrentMemory");
}

Integer TKorvaneMemoryManager::GetTotalMemory() { return GClass.load()->GetPlatformTotalMemory(); }

Integer TKorvaneMemoryManager::GetCurrentMemory() { return GClass.load()->GetPlatformCurrentMemory(); }

void SetMemoryManagerClass(const TKorvaneMemoryManager* AClass) { GClass = AClass ? AClass : &kBase; }

const TKorvaneMemoryManager* MemoryManagerClass() { return GClass.load(); }

}  // namespace Korvane
