/*
 * Assigns by double dispatch, the destination's Assign handing over to the source's AssignTo, and
 * builds dotted name paths by recursing through the owners.
 */
#include "platform/objects/Persistent.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TPersistent, "System.Classes")
KORVANE_IMPLEMENT_CLASS(TInterfacedPersistent, "System.Classes")

void TPersistent::Assign(TPersistent* ASource) {
  if (ASource != nullptr)
    ASource->AssignTo(this);
  else
    AssignError(nullptr);
}

// Raised on ADest, so the message names this object as source and ADest as target.
void TPersistent::AssignTo(TPersistent* ADest) { ADest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* ASource) const {
  throw EConvertError(Format("Cannot assign a %s to a %s",
                             {ASource ? ASource->ClassName() : std::string("nil"), ClassName()}));
}

std::string TPersistent::GetNamePath() const {
  // Owner path, a dot, then this class name, as far as owners are known.
  std::string path = ClassName();
  if (TPersistent* owner = GetOwner()) {
    std::string ownerPath = owner->GetNamePath();
    // An owner whose override returns an empty path adds no leading dot.
    if (!ownerPath.empty()) path = ownerPath + "." + path;
  }
  return path;
}

}  // namespace Korvane::Platform
