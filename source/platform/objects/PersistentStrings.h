// TStrings: a string list that is a persistent object, so that a published
// property of this type is assigned like any other persistent value and is
// stored with forms as the list of its lines.
#pragma once

#include "platform/objects/Persistent.h"
#include "platform/rtl/StringList.h"

namespace Korvane::Platform {

// All list operations are TStringList's. Form text stores the lines as the
// extra property "Strings", a list of strings ("Lines.Strings = ('a' 'b')"),
// written only when there is a line; reading replaces the lines.
class TStrings : public TPersistent, public TStringList {
  KORVANE_CLASS(TStrings, TPersistent)
 public:
  TStrings() = default;

  // From another TStrings: its strings and object pointers replace these
  // (the sorting, case and text settings stay); anything else as TPersistent.
  void Assign(TPersistent* ASource) override;
  void DefineProperties(TFiler* AFiler) override;
};

}  // namespace Korvane::Platform
