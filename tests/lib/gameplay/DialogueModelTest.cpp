#include <gtest/gtest.h>

#include <string>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"

using namespace Korvane;

namespace {

using TSystemPtr = TObjectPtr<TKorvaneDialogueSystem>;

TSystemPtr NewSystem() { return TSystemPtr(TKorvaneDialogueSystem::Create(nullptr)); }

TEST(DialogueModelTest, DefaultsOfNewObjects) {
  TSystemPtr system = NewSystem();
  EXPECT_EQ(0, system->Language());
  EXPECT_EQ(0u, system->Id().rfind("TKorvaneDialogueSystem_", 0));
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueItem* item = dialogue->Items()->Add();
  EXPECT_EQ(TKorvaneDialogueItemKind::Flow, item->Kind());
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(0, item->DisplayTime());
  const std::string prefix = "TKorvaneDialogueItem_";
  ASSERT_EQ(0u, item->Ident().rfind(prefix, 0)) << item->Ident();
  const int number = std::stoi(item->Ident().substr(prefix.size()));
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 9999);
  TKorvaneDialogueItemEvent* event = item->Events()->Add();
  EXPECT_EQ(TKorvaneDialogueEventKind::Misc, event->Kind());
  EXPECT_EQ(TKorvaneDialogueEventTrigger::OnBegin, event->Trigger());
}

TEST(DialogueModelTest, ItemsBelongOnlyInItemCollections) {
  TSystemPtr system = NewSystem();
  try {
    TKorvaneDialogueItem::Create(system->Dialogues());
    FAIL() << "an item was created in the dialogue collection";
  } catch (const Exception& e) {
    EXPECT_EQ("invalid collection type - TKorvaneDialogueCustomCollection expected, but TKorvaneDialogueCollection found",
              e.Message());
  }
  EXPECT_EQ(0, system->Dialogues()->Count());
}

TEST(DialogueModelTest, FindItemSearchesDepthFirstInPreOrder) {
  TSystemPtr system = NewSystem();
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueItem* a = dialogue->Items()->Add();
  TKorvaneDialogueItem* grandchild = a->Items()->Add()->Items()->Add();
  grandchild->SetIdent("x");
  TKorvaneDialogueItem* later = dialogue->Items()->Add();
  later->SetIdent("x");
  EXPECT_EQ(grandchild, dialogue->FindItem("x"));
  EXPECT_EQ(nullptr, dialogue->FindItem("X"));
  EXPECT_EQ(1, dialogue->FindItemIndex("x"));
}

TEST(DialogueModelTest, CurrentTextFallsBackToStarThenEnUs) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Expected;
  } cases[] = {
      {"star before en-us", {{"en-us", "hello"}, {"*", "any"}}, "any"},
      {"en-us only", {{"en-us", "hello"}}, "hello"},
      {"own language", {{"en-us", "hello"}, {"*", "any"}, {"en-uk", "hullo"}}, "hullo"},
      {"neither", {{"de-de", "hallo"}}, ""},
  };
  TSystemPtr system = NewSystem();
  system->SetLanguage(1);
  TKorvaneDialogueItem* item = system->Dialogues()->Add()->Items()->Add();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    item->Text()->Clear();
    for (const auto& [k, v] : c.Entries) item->Text()->Add(k, v);
    EXPECT_EQ(c.Expected, item->GetCurrentText());
  }
}

TEST(DialogueModelTest, DisplayNameFallsBackToCharacterThenClassName) {
  TSystemPtr system = NewSystem();
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueCharacter* anna = dialogue->Characters()->Add();
  anna->SetName("Anna");
  TKorvaneDialogueItem* item = dialogue->Items()->Add();
  EXPECT_EQ("TKorvaneDialogueItem", item->DisplayName());
  item->SetCharacter("Anna");
  EXPECT_EQ(anna, item->CharacterRef());
  EXPECT_EQ("Anna", item->DisplayName());
  item->SetDisplayName("Narrator");
  EXPECT_EQ("Narrator", item->DisplayName());
}

TEST(DialogueModelTest, FreeingACharacterClearsItInNestedItems) {
  TSystemPtr system = NewSystem();
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueCharacter* bob = dialogue->Characters()->Add();
  TKorvaneDialogueItem* top = dialogue->Items()->Add();
  TKorvaneDialogueItem* nested = top->Items()->Add()->Items()->Add();
  top->SetCharacterRef(bob);
  nested->SetCharacter(bob->Ident());
  ASSERT_EQ(bob, nested->CharacterRef());
  bob->Free();
  for (TKorvaneDialogueItem* item : {top, nested}) {
    EXPECT_EQ(nullptr, item->CachedCharacterRef());
    EXPECT_EQ("", item->Character());
  }
  // Dialogues with characters and items go without error.
  dialogue->Characters()->Add();
  system->ClearDialogues();
  EXPECT_EQ(0, system->Dialogues()->Count());
}

TEST(DialogueModelTest, CloneIsAnIndependentDeepCopy) {
  TSystemPtr system = NewSystem();
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  dialogue->SetIdent("d");
  TKorvaneDialogueCharacter* anna = dialogue->Characters()->Add();
  anna->SetName("Anna");
  TKorvaneDialogueItem* item = dialogue->Items()->Add()->Items()->Add();
  item->SetIdent("deep");
  item->Text()->Add("en-us", "source");
  item->SetCharacter("Anna");
  item->AddParameter("n", TValue::From(Integer(3)));
  TKorvaneDialogueItemEvent* event = item->Events()->Add();
  event->Data()->Add("en-us", "say");
  bool called = false;
  system->OnStopDialogue = [&](TKorvaneDialogue*) { called = true; };

  TSystemPtr copy(system->Clone(nullptr));
  TKorvaneDialogueItem* copied = copy->FindDialogue("d")->FindItem("deep");
  ASSERT_NE(nullptr, copied);
  ASSERT_NE(item, copied);
  copied->Text()->AddOrSetValue("en-us", "copy");
  copied->Events()->Items(0)->Data()->AddOrSetValue("en-us", "other");
  EXPECT_EQ("source", item->GetCurrentText());
  EXPECT_EQ("say", event->GetCurrentData());
  EXPECT_EQ(3, copied->GetParameter("n").AsInteger());
  // The copy's character is its own.
  EXPECT_NE(anna, copied->CharacterRef());
  EXPECT_EQ("Anna", copied->CharacterRef()->Name());
  copy->FindDialogue("d")->Stop();
  EXPECT_FALSE(called);
  copy->FindDialogue("d")->Start();
  copy->FindDialogue("d")->Stop();
  EXPECT_TRUE(called);
}

}  // namespace
