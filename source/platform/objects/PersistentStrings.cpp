/*
 * Copies string lists and streams their lines as one list property. Assigning and reading both
 * fill a temporary list before clearing this one, so a failure while filling it keeps the old
 * lines.
 */
#include "platform/objects/PersistentStrings.h"

#include "platform/objects/Filer.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TStrings, "System.Classes")

void TStrings::Assign(TPersistent* ASource) {
  auto* other = dynamic_cast<TStrings*>(ASource);
  // Also taken for a null source, which the inherited Assign turns into EConvertError.
  if (!other) {
    inherited::Assign(ASource);
    return;
  }
  if (other == this) return;
  // Built aside first, so a sorted list that refuses a duplicate keeps its
  // old lines.
  TStringList copy;
  // These settings go in before the lines, so the copy is filled under this list's own rules, not
  // the source's.
  copy.SetSorted(Sorted());
  copy.SetDuplicates(Duplicates());
  copy.SetCaseSensitive(CaseSensitive());
  for (Integer i = 0; i < other->Count(); ++i) copy.AddObject(other->Strings(i), other->Objects(i));
  Clear();
  bool sorted = Sorted();
  SetSorted(false);
  for (Integer i = 0; i < copy.Count(); ++i) AddObject(copy.Strings(i), copy.Objects(i));
  SetSorted(sorted);
}

void TStrings::DefineProperties(TFiler* AFiler) {
  AFiler->DefineProperty(
      "Strings",
      [this](TReader* AReader) {
        TStringList lines;
        AReader->ReadListBegin();
        while (!AReader->EndOfList()) lines.Add(AReader->ReadString());
        AReader->ReadListEnd();
        Clear();
        for (Integer i = 0; i < lines.Count(); ++i) Add(lines.Strings(i));
      },
      [this](TWriter* AWriter) {
        AWriter->WriteListBegin();
        // Writes the text alone; the attached Objects are not stored.
        for (Integer i = 0; i < Count(); ++i) AWriter->WriteString(Strings(i));
        AWriter->WriteListEnd();
      },
      Count() > 0);
}

}  // namespace Korvane::Platform
