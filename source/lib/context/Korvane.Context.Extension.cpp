/*
 * Looks up extension names in a list that is filled once, during construction, by the
 * LoadExtensions override of the registered class.
 */
#include "lib/context/Korvane.Context.Extension.h"

#include "platform/rtl/Exceptions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TExtensions, "Korvane.Context.Extension")

TExtensionsClass ExtensionsClass = &NewExtensions<TExtensions>;

void TExtensions::Construct() {
  inherited::Construct();
  // Must precede loading, so that the list is sorted by the same case-insensitive order Find uses.
  FExtensions.SetCaseSensitive(false);
  LoadExtensions();
}

void TExtensions::LoadExtensions() { AbstractError("TExtensions", "LoadExtensions"); }

bool TExtensions::GetExtension(std::string_view AName) const {
  Integer index = 0;
  return FExtensions.Find(AName, index);
}

}  // namespace Korvane
