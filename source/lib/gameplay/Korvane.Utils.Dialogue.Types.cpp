/*
 * Converts the dialogue enums to and from the words used in files, copies a variables map, and
 * sets an object's property by name. Each enum value doubles as the index of its word in a table,
 * so the tables must keep the order of the enums in the header. Reading goes through one shared
 * search, and a word or value outside the table falls back to a fixed kind instead of raising.
 */
#include "lib/gameplay/Korvane.Utils.Dialogue.Types.h"

#include <array>

#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueVariables, "Korvane.Utils.Dialogue.Types")

namespace {

constexpr std::array<const char*, 5> kItemKinds = {"none", "question", "answer", "flow", "reference"};
constexpr std::array<const char*, 10> kEventKinds = {"text",     "image",    "audio",  "video", "animation",
                                                     "method",   "property", "redirect", "timer", "misc"};
// Triggers have two tables because reading compares lower-case text while writing keeps the mixed
// case; both must list the same words in the same order.
constexpr std::array<const char*, 4> kTriggersRead = {"undefined", "onbegin", "onend", "ontimeout"};
constexpr std::array<const char*, 4> kTriggersWritten = {"undefined", "onBegin", "onEnd", "onTimeout"};

template <size_t N>
int IndexOfWord(const std::array<const char*, N>& AWords, const std::string& AText, size_t AFirst) {
  // Only AText is lowered, so the table words must be lower case already. "OnEnd" becomes "onend"
  // and gives index 2, which the caller casts to OnEnd.
  const std::string lower = LowerCase(AText);
  for (size_t i = AFirst; i < N; ++i)
    if (lower == AWords[i]) return static_cast<int>(i);
  return -1;
}

}  // namespace

TKorvaneDialogueItemKind ItemKindFromText(const std::string& AText) {
  const int i = IndexOfWord(kItemKinds, AText, 1);
  return i < 0 ? TKorvaneDialogueItemKind::None : static_cast<TKorvaneDialogueItemKind>(i);
}

std::string ItemKindToText(TKorvaneDialogueItemKind AKind) {
  const auto i = static_cast<size_t>(AKind);
  return i < kItemKinds.size() ? kItemKinds[i] : kItemKinds[0];
}

TKorvaneDialogueEventKind EventKindFromText(const std::string& AText) {
  // The search starts at 0 here, because the first event word is a real kind and not a placeholder
  // as in the other two tables.
  const int i = IndexOfWord(kEventKinds, AText, 0);
  return i < 0 ? TKorvaneDialogueEventKind::Misc : static_cast<TKorvaneDialogueEventKind>(i);
}

std::string EventKindToText(TKorvaneDialogueEventKind AKind) {
  const auto i = static_cast<size_t>(AKind);
  return i < kEventKinds.size() ? kEventKinds[i] : "misc";
}

TKorvaneDialogueEventTrigger EventTriggerFromText(const std::string& AText) {
  const int i = IndexOfWord(kTriggersRead, AText, 1);
  return i < 0 ? TKorvaneDialogueEventTrigger::Undefined : static_cast<TKorvaneDialogueEventTrigger>(i);
}

std::string EventTriggerToText(TKorvaneDialogueEventTrigger ATrigger) {
  const auto i = static_cast<size_t>(ATrigger);
  return i < kTriggersWritten.size() ? kTriggersWritten[i] : kTriggersWritten[0];
}

void TKorvaneDialogueVariables::Assign(const TKorvaneDialogueVariables* ASource) {
  // Assigning a map to itself has to stop here, since Clear would empty the source before it is
  // copied.
  if (!ASource || ASource == this) return;
  // A handler of the map's notifications may free it.
  const TLifeWatch life = Life();
  Clear();
  for (const auto& pair : *ASource) {
    if (!life.Alive()) return;
    AddOrSetValue(pair.Key, pair.Value);
  }
}

void SetObjectProperty(TObject* AObject, const std::string& AName, const TValue& AValue) {
  if (!AObject) return;
  const TPropInfo* info = AObject->ClassType()->FindProperty(AName);
  if (!info) return;
  info->SetValue(AObject, AValue);
}

}  // namespace Korvane
