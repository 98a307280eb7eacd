/*
 * Builds an XML document from a dialogue system and writes it to a stream or file. SaveToStream
 * creates the document, keeps it and the system in two fields for the length of the call, and
 * writes each dialogue with its characters and its tree of items. The helpers below it create
 * their elements through NewElement, which needs FDocument to be set, so they work only inside
 * SaveToStream. Optional attributes and empty lists are left out to keep the file short.
 */
#include "lib/gameplay/Korvane.Utils.Dialogue.Writer.h"

#include <memory>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Points.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueWriter, "Korvane.Utils.Dialogue.Writer")

TKorvaneDialogueWriter::TKorvaneDialogueWriter() = default;

TQv_XmlElement* TKorvaneDialogueWriter::NewElement(TQv_XmlElement* AParent, const std::string& AName) {
  return QvXmlElementClass(FDocument, AParent, std::string(), AName);
}

void TKorvaneDialogueWriter::SaveToFile(TKorvaneDialogueSystem* ASystem, const std::string& AFileName) {
  if (!ASystem) return;
  // Both ways of saving share SaveToStream, so a file and a stream get the same XML. A null system
  // returned above, before the file is touched.
  WriteFileReplacing(AFileName, [this, ASystem](TStream* AFile) { SaveToStream(ASystem, AFile); });
}

void TKorvaneDialogueWriter::SaveToStream(TKorvaneDialogueSystem* ASystem, TStream* AStream) {
  if (!ASystem || !AStream) return;
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  document->set_control_characters(false);
  FSystem = ASystem;
  FDocument = document.get();
  // Clears the borrowed pointers also when writing raises. It is declared after the document and
  // so runs before the document is destroyed, which means the fields never point to a dead one.
  const TFinally reset([this] {
    FSystem = nullptr;
    FDocument = nullptr;
  });

  // The XML declaration is itself an element: it has no parent, becomes the document's root, and
  // carries the "dialogues" element as its child.
  TQv_XmlElement* declaration = NewElement(nullptr, "xml");
  declaration->setKind(qvDocument);
  document->setRoot(declaration);
  declaration->setAttribute_raw("version", "1.0");
  declaration->setAttribute_raw("encoding", "UTF-8");
  declaration->setAttribute_raw("standalone", "yes");

  TQv_XmlElement* root = NewElement(declaration, "dialogues");
  root->setAttribute_raw("id", FSystem->Id());
  root->setAttribute_raw("default-lang", FSystem->LanguageName());

  TKorvaneDialogueCollection* dialogues = FSystem->Dialogues();
  for (int i = 0; i < dialogues->Count(); ++i) {
    TKorvaneDialogue* dialogue = dialogues->Items(i);
    TQv_XmlElement* node = NewElement(root, "dialogue");
    WriteCommon(node, dialogue);
    if (dialogue->Characters()->Count() > 0) {
      TQv_XmlElement* characters = NewElement(node, "characters");
      for (int c = 0; c < dialogue->Characters()->Count(); ++c) {
        TKorvaneDialogueCharacter* character = dialogue->Characters()->Items(c);
        TQv_XmlElement* child = NewElement(characters, "character");
        WriteCommon(child, character);
        child->setAttribute_raw("name", character->Name());
        WriteParams(child, character);
      }
    }
    if (dialogue->Items()->Count() > 0) {
      WriteItems(NewElement(node, "items"), dialogue->Items());
    }
  }
  document->saveToStream(AStream, true);
}

void TKorvaneDialogueWriter::WriteCommon(TQv_XmlElement* ANode, TKorvaneDialogueCustomItem* AItem) {
  ANode->setAttribute_raw("id", AItem->Ident());
  ANode->setAttribute_raw("position", PointToText(AItem->Position()));
  // Written only when the entry is disabled; a missing attribute stands for enabled.
  if (!AItem->Enabled()) ANode->setAttribute_raw("enabled", "false");
}

void TKorvaneDialogueWriter::WriteParams(TQv_XmlElement* AParent, TKorvaneDialogueParameterizedItem* AItem) {
  // An empty list gives no "params" element at all.
  if (AItem->Parameters()->Count() == 0) return;
  TQv_XmlElement* params = NewElement(AParent, "params");
  for (const auto& pair : *AItem->Parameters()) {
    TQv_XmlElement* param = NewElement(params, "param");
    param->setAttribute_raw("name", pair.Key);
    param->setValue(pair.Value);
  }
}

void TKorvaneDialogueWriter::WriteItems(TQv_XmlElement* AItems, TKorvaneDialogueItemCollection* ACollection) {
  struct TLevel {
    TQv_XmlElement* Node;
    TKorvaneDialogueItemCollection* Items;
    int Next;
  };
  // An explicit stack takes the place of recursion. For item A with child A1 and sibling B, A is
  // written and its level pushed, A1 is written, that level is popped, and the walk goes on at B
  // because Next was already advanced.
  std::vector<TLevel> levels{{AItems, ACollection, 0}};
  while (!levels.empty()) {
    TLevel& level = levels.back();
    if (level.Next >= level.Items->Count()) {
      levels.pop_back();
      continue;
    }
    // Next has to move on before the push below: push_back may relocate the vector, after which
    // the reference level is no longer valid.
    TKorvaneDialogueItem* item = level.Items->Items(level.Next++);
    TQv_XmlElement* node = WriteItem(level.Node, item);
    if (item->Items()->Count() > 0) levels.push_back({NewElement(node, "items"), item->Items(), 0});
  }
}

TQv_XmlElement* TKorvaneDialogueWriter::WriteItem(TQv_XmlElement* AParent, TKorvaneDialogueItem* AItem) {
  TQv_XmlElement* node = NewElement(AParent, "item");
  node->setAttribute_raw("id", AItem->Ident());
  node->setAttribute_raw("kind", ItemKindToText(AItem->Kind()));
  node->setAttribute_raw("position", PointToText(AItem->Position()));
  if (!AItem->Enabled()) node->setAttribute_raw("enabled", "false");
  // The stored display name is written, and only if there is one, so an item without its own name
  // stays without one in the file.
  if (!AItem->StoredDisplayName().empty()) node->setAttribute_raw("display-name", AItem->StoredDisplayName());
  if (!AItem->Character().empty()) node->setAttribute_raw("character", AItem->Character());
  // Only items of kind Reference write their target; one left over on another kind is dropped from
  // the file.
  if (AItem->Kind() == TKorvaneDialogueItemKind::Reference) node->setAttribute_raw("ref", AItem->Reference());
  if (AItem->DisplayTime() > 0) node->setAttribute_raw("display-time", std::to_string(AItem->DisplayTime()));

  WriteParams(node, AItem);
  if (AItem->Text()->Count() > 0) AItem->Text()->ToXml("text", true, node);
  if (AItem->Events()->Count() > 0) {
    TQv_XmlElement* events = NewElement(node, "events");
    for (int i = 0; i < AItem->Events()->Count(); ++i) {
      TKorvaneDialogueItemEvent* event = AItem->Events()->Items(i);
      TQv_XmlElement* child = NewElement(events, "event");
      child->setAttribute_raw("id", event->Ident());
      if (!event->OwnerEvent().empty()) child->setAttribute_raw("owner", event->OwnerEvent());
      child->setAttribute_raw("kind", EventKindToText(event->Kind()));
      child->setAttribute_raw("position", PointToText(event->Position()));
      if (!event->Enabled()) child->setAttribute_raw("enabled", "false");
      child->setAttribute_raw("trigger", EventTriggerToText(event->Trigger()));
      if (!event->Scope().empty()) child->setAttribute_raw("scope", event->Scope());
      // An iteration count of 0 or less is not written, just as a display time of 0 or less is
      // not.
      if (event->Iterations() > 0) child->setAttribute_raw("iterations", std::to_string(event->Iterations()));
      WriteParams(child, event);
      if (event->Data()->Count() > 0) event->Data()->ToXml("data", true, child);
    }
  }
  return node;
}

}  // namespace Korvane
