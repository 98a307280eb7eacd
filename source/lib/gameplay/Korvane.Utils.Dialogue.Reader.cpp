/*
 * Parses an XML document and turns its "dialogues" element into dialogues with characters, nested
 * items, events and parameters, added to a dialogue system. The load methods end up in
 * AddFromStream, which keeps the target system in a field for the length of one read, so an
 * instance handles one read at a time. Within a dialogue the characters are read and indexed
 * before the items, because items refer to them by id or name. Elements that are not expected go
 * to QvXmlSkipped and reading goes on.
 */
#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Points.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueReader, "Korvane.Utils.Dialogue.Reader")

namespace {

// Tells a missing attribute (false) from one that is present but empty (true). AValue is cleared
// when the attribute is missing, so a variable reused for several attributes never keeps the text
// of the one before.
bool DialogueAttr(const TQv_XmlElement* ANode, const char* AName, std::string& AValue) {
  TQv_XmlAttribute* a = ANode->findAttribute(AName);
  if (!a) {
    AValue.clear();
    return false;
  }
  AValue = a->getRawValue();
  return true;
}

std::string AttrOrEmpty(const TQv_XmlElement* ANode, const char* AName) {
  std::string value;
  DialogueAttr(ANode, AName, value);
  return value;
}

}  // namespace

TKorvaneDialogueSystem* TKorvaneDialogueReader::LoadFromStream(TStream* AStream) {
  TKorvaneDialogueSystem* system = TKorvaneDialogueSystem::Create(nullptr);
  try {
    AddFromStream(AStream, system);
  } catch (...) {
    // The system has no owner that would free it, and the caller never receives the pointer when
    // reading fails.
    system->Free();
    throw;
  }
  return system;
}

TKorvaneDialogueSystem* TKorvaneDialogueReader::LoadFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  return QvXmlReadingFile(AFileName, [&] { return LoadFromStream(&stream); });
}

void TKorvaneDialogueReader::AddFromFile(const std::string& AFileName, TKorvaneDialogueSystem* ASystem) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  QvXmlReadingFile(AFileName, [&] { AddFromStream(&stream, ASystem); });
}

void TKorvaneDialogueReader::AddFromStream(TStream* AStream, TKorvaneDialogueSystem* ASystem) {
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  FSystem = ASystem;
  FDocument = document.get();
  // Declared after the document, so it runs before the document is freed, on a normal return as
  // well as on an exception; the fields never point to a freed document.
  const TFinally reset([this] {
    FSystem = nullptr;
    FDocument = nullptr;
  });
  document->loadFromStream(AStream);

  auto* root = dynamic_cast<TQv_XmlElement*>(document->root());
  // The list may be wrapped in an "xml" root element. When nothing is found inside, root stays the
  // "xml" element and the name check below raises.
  if (root && root->name() == "xml") {
    if (TQv_XmlElement* found = root->find(std::string("dialogues"))) root = found;
  }
  if (!root || root->name() != "dialogues")
    throw EKorvaneDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
  FSystem->SetId(AttrOrEmpty(root, "id"));
  FSystem->SetLanguage(LanguageIndexOf(AttrOrEmpty(root, "default-lang")));
  // An empty "dialogues" element is an empty system.
  if (!root->nodes()) return;
  for (TQv_XmlElement* child : *root->nodes())
    if (child->name() == "dialogue")
      ReadDialogue(child);
    else
      QvXmlSkipped(child);
}

void TKorvaneDialogueReader::ReadCommon(TQv_XmlElement* ANode, TKorvaneDialogueCustomItem* AItem) {
  std::string value;
  AItem->SetIdent(AttrOrEmpty(ANode, "id"));
  // A missing or empty attribute leaves the item's own setting. Otherwise only "true", in any
  // case, enables it: "TRUE" does, "1" and "yes" disable it.
  if (DialogueAttr(ANode, "enabled", value) && !value.empty()) AItem->SetEnabled(LowerCase(value) == "true");
  if (DialogueAttr(ANode, "position", value) && !value.empty()) AItem->SetPosition(PointFromText(value));
}

void TKorvaneDialogueReader::ReadDialogue(TQv_XmlElement* ANode) {
  TKorvaneDialogue* dialogue = FSystem->Dialogues()->Add();
  // Characters are looked up within their own dialogue only, so the entries of the previous
  // dialogue must go before this one is read.
  FCharacterIds.clear();
  FCharacterNames.clear();
  ReadCommon(ANode, dialogue);
  if (!ANode->nodes()) return;
  TQv_XmlElement* characters = nullptr;
  TQv_XmlElement* items = nullptr;
  // The two lists are only noted here and read after the loop. Items can then find their
  // characters even when "items" stands before "characters" in the file.
  for (TQv_XmlElement* child : *ANode->nodes()) {
    if (!characters && child->name() == "characters")
      characters = child;
    else if (!items && child->name() == "items")
      items = child;
    else
      QvXmlSkipped(child);  // also a second list of either
  }
  if (characters) ReadCharacters(characters, dialogue);
  if (items) ReadItems(items, dialogue);
}

void TKorvaneDialogueReader::ReadCharacters(TQv_XmlElement* ANode, TKorvaneDialogue* ADialogue) {
  if (!ANode->nodes()) return;
  for (TQv_XmlElement* child : *ANode->nodes()) {
    if (child->name() != "character") {
      QvXmlSkipped(child);
      continue;
    }
    TKorvaneDialogueCharacter* character = ADialogue->Characters()->Add();
    ReadCommon(child, character);
    std::string value;
    if (DialogueAttr(child, "name", value) && !value.empty()) character->SetName(Trim(value));
    if (!child->nodes()) continue;
    for (TQv_XmlElement* params : *child->nodes())
      if (params->name() == "params")
        ReadParams(params, character);
      else
        QvXmlSkipped(params);
  }
  // Indexing waits until the elements are read, since the keys are the ids and names set above.
  FCharacterIds.reserve(static_cast<size_t>(ADialogue->Characters()->Count()));
  FCharacterNames.reserve(static_cast<size_t>(ADialogue->Characters()->Count()));
  for (int i = 0; i < ADialogue->Characters()->Count(); ++i) IndexCharacter(ADialogue->Characters()->Items(i));
}

// emplace leaves an existing key alone, and the characters come in list order, so of two with the
// same id the earlier one is found.
void TKorvaneDialogueReader::IndexCharacter(TKorvaneDialogueCharacter* ACharacter) {
  FCharacterIds.emplace(ACharacter->Ident(), ACharacter);
  FCharacterNames.emplace(ACharacter->Name(), ACharacter);
}

// An id wins over a name: if "anna" is the id of one character and the name of another, the first
// is returned. Null when neither matches.
TKorvaneDialogueCharacter* TKorvaneDialogueReader::FindCharacter(const std::string& AText) const {
  if (const auto it = FCharacterIds.find(AText); it != FCharacterIds.end()) return it->second;
  if (const auto it = FCharacterNames.find(AText); it != FCharacterNames.end()) return it->second;
  return nullptr;
}

void TKorvaneDialogueReader::ReadItems(TQv_XmlElement* ANode, TKorvaneDialogueParentItem* AParent) {
  // A list of items being worked through: its element, the item or dialogue that receives the
  // entries, and the index of the child to read next.
  struct TLevel {
    TQv_XmlElement* Node;
    TKorvaneDialogueParentItem* Parent;
    size_t Next;
  };
  std::vector<TLevel> levels{{ANode, AParent, 0}};
  while (!levels.empty()) {
    // This reference is valid only until levels changes; the push at the end of the loop body may
    // move the elements, so level is not used after it.
    TLevel& level = levels.back();
    if (!level.Node->nodes() || level.Next >= level.Node->nodes()->size()) {
      levels.pop_back();
      continue;
    }
    // Next moves on before nested lists are pushed, so that reading resumes at the following
    // sibling once they are done.
    TQv_XmlElement* child = (*level.Node->nodes())[level.Next++];
    if (child->name() != "item") {
      QvXmlSkipped(child);
      continue;
    }
    TKorvaneDialogueItem* item = level.Parent->Items()->Add();
    ReadCommon(child, item);
    std::string value;
    // The kind must be set before "ref" is looked at, which is read only for a Reference item.
    item->SetKind(ItemKindFromText(AttrOrEmpty(child, "kind")));
    if (DialogueAttr(child, "character", value) && !value.empty()) {
      const std::string character = Trim(value);
      // The text is handed over together with the lookup's result, which is null for an unknown
      // character.
      item->SetCharacterFound(character, FindCharacter(character));
    }
    if (DialogueAttr(child, "display-name", value) && !value.empty()) item->SetDisplayName(Trim(value));
    if (item->Kind() == TKorvaneDialogueItemKind::Reference && DialogueAttr(child, "ref", value) && !value.empty())
      item->SetReference(Trim(value));
    Integer number;
    // Text that is not a number leaves the display time as it was.
    if (DialogueAttr(child, "display-time", value) && !value.empty() && TryStrToInt(value, number))
      item->SetDisplayTime(number);
    if (!child->nodes()) continue;
    // Collected first and pushed in reverse, as the last level pushed is read first: lists A and B
    // go on as B, then A, so A's items are added before B's.
    std::vector<TQv_XmlElement*> nested;
    for (TQv_XmlElement* part : *child->nodes()) {
      if (part->name() == "text")
        item->Text()->FromXml(part);
      else if (part->name() == "params")
        ReadParams(part, item);
      else if (part->name() == "events")
        ReadEvents(part, item);
      else if (part->name() == "items")
        nested.push_back(part);
      else
        QvXmlSkipped(part);
    }
    // The nested items next, before the item's next sibling, in order.
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) levels.push_back({*it, item, 0});
  }
}

void TKorvaneDialogueReader::ReadEvents(TQv_XmlElement* ANode, TKorvaneDialogueItem* AItem) {
  if (!ANode->nodes()) return;
  for (TQv_XmlElement* child : *ANode->nodes()) {
    if (child->name() != "event") {
      QvXmlSkipped(child);
      continue;
    }
    TKorvaneDialogueItemEvent* event = AItem->Events()->Add();
    std::string value;
    event->SetIdent(AttrOrEmpty(child, "id"));
    if (DialogueAttr(child, "owner", value) && !value.empty()) event->SetOwnerEvent(value);
    event->SetKind(EventKindFromText(AttrOrEmpty(child, "kind")));
    ReadCommon(child, event);
    event->SetTrigger(EventTriggerFromText(AttrOrEmpty(child, "trigger")));
    event->SetScope(AttrOrEmpty(child, "scope"));
    Integer number;
    // As with the display time of items, a missing, empty or non-numeric value leaves the event's
    // own count.
    if (DialogueAttr(child, "iterations", value) && !value.empty() && TryStrToInt(value, number))
      event->SetIterations(number);
    if (!child->nodes()) continue;
    for (TQv_XmlElement* part : *child->nodes()) {
      if (part->name() == "data")
        event->Data()->FromXml(part);
      else if (part->name() == "params")
        ReadParams(part, event);
      else
        QvXmlSkipped(part);
    }
  }
}

// Shared by characters, items and events.
void TKorvaneDialogueReader::ReadParams(TQv_XmlElement* ANode, TKorvaneDialogueParameterizedItem* AItem) {
  if (!ANode->nodes()) return;
  for (TQv_XmlElement* child : *ANode->nodes()) {
    if (child->name() != "param") {
      QvXmlSkipped(child);
      continue;
    }
    // The writer's text of the empty value.
    TValue value = child->getRawValue() == "(empty)" ? TValue() : child->getValue();
    // A "param" without a "name" attribute is still added, with an empty name.
    AItem->AddParameter(AttrOrEmpty(child, "name"), value);
  }
}

}  // namespace Korvane
