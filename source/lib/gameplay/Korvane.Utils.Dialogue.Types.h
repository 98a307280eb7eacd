// Shared types of the dialogue system: the item, event and trigger kinds
// with their text forms, the parameter and variable maps, and the helper
// that sets a published property by name.
#pragma once

#include <cstdint>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Utils.Parameters.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Object.h"
#include "platform/objects/Value.h"
#include "platform/rtl/Kept.h"

namespace Korvane {

enum class TKorvaneDialogueItemKind : uint8_t { None, Question, Answer, Flow, Reference };
KORVANE_ENUM(TKorvaneDialogueItemKind, "None", "Question", "Answer", "Flow", "Reference")

enum class TKorvaneDialogueEventKind : uint8_t {
  Text,
  Image,
  Audio,
  Video,
  Animation,
  Method,
  ObjProperty,
  Redirect,
  Timer,
  Misc
};
KORVANE_ENUM(TKorvaneDialogueEventKind, "Text", "Image", "Audio", "Video", "Animation", "Method", "ObjProperty",
             "Redirect", "Timer", "Misc")

enum class TKorvaneDialogueEventTrigger : uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };
KORVANE_ENUM(TKorvaneDialogueEventTrigger, "Undefined", "OnBegin", "OnEnd", "OnTimeout")

// Text forms: reading ignores letter case; unknown words give None, Misc and
// Undefined.
TKorvaneDialogueItemKind ItemKindFromText(const std::string& AText);
std::string ItemKindToText(TKorvaneDialogueItemKind AKind);
TKorvaneDialogueEventKind EventKindFromText(const std::string& AText);
std::string EventKindToText(TKorvaneDialogueEventKind AKind);
TKorvaneDialogueEventTrigger EventTriggerFromText(const std::string& AText);
std::string EventTriggerToText(TKorvaneDialogueEventTrigger ATrigger);

using TKorvaneDialogueParameters = TKorvaneParametersMap;

// Name to object; the objects are not owned. Each is kept with its life,
// taken when it is given (before the handlers hear of it): one freed while
// it is held reads as no object.
class TKorvaneDialogueVariables : public TObject, public TDictionary<std::string, TKept<TObject>> {
  KORVANE_CLASS(TKorvaneDialogueVariables, TObject)
 public:
  // The object's life (the dictionary's own ends with it).
  using TObject::Life;
  TKorvaneDialogueVariables() = default;
  // Nothing for a null source; otherwise clears the map and copies ASource
  // (a name whose object was freed is copied as no object).
  void Assign(const TKorvaneDialogueVariables* ASource);
};

// Sets AObject's published property AName to AValue. Nothing when the class
// has no such property; a read-only property or a value of the wrong type
// raises.
void SetObjectProperty(TObject* AObject, const std::string& AName, const TValue& AValue);

}  // namespace Korvane
