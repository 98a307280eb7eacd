/*
 * Checks the dialogue object tree: a system holds dialogues, and a dialogue holds characters and
 * nested items that carry texts, events and parameters. Every test builds its own system through
 * NewSystem, so the tests share no state and can run in any order. The later tests judge whole
 * trees rather than single fields: Save turns a system into its stream text, Describe turns a
 * branch into a readable string, and CopyInto makes a separate copy to compare with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

using TSystemPtr = TObjectPtr<TKorvaneDialogueSystem>;

TSystemPtr NewSystem() { return TSystemPtr(TKorvaneDialogueSystem::Create(nullptr)); }

TEST(DialogueModelTest, DefaultsOfNewObjects) {
  TSystemPtr system = NewSystem();
  EXPECT_EQ(0, system->Language());
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with this prefix".
  EXPECT_EQ(0u, system->Id().rfind("TKorvaneDialogueSystem_", 0));
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueItem* item = dialogue->Items()->Add();
  EXPECT_EQ(TKorvaneDialogueItemKind::Flow, item->Kind());
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(0, item->DisplayTime());
  const std::string prefix = "TKorvaneDialogueItem_";
  // Must be an ASSERT: with another prefix, the substr and stoi below would cut at the wrong place
  // or throw. An ident ending in "_42" gives 42.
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
    // FAIL records the failure and returns from the test without throwing, so the catch below
    // cannot swallow it.
    FAIL() << "an item was created in the dialogue collection";
  } catch (const Exception& e) {
    EXPECT_EQ("invalid collection type - TKorvaneDialogueCustomCollection expected, but TKorvaneDialogueCollection found",
              e.Message());
  }
  // The rejected item must not stay behind in the collection it was refused by.
  EXPECT_EQ(0, system->Dialogues()->Count());
}

TEST(DialogueModelTest, FindItemSearchesDepthFirstInPreOrder) {
  TSystemPtr system = NewSystem();
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  TKorvaneDialogueItem* a = dialogue->Items()->Add();
  // Two levels below a, so pre-order visits a, its child, this grandchild and only then later. A
  // breadth-first search would reach later first and fail the test.
  TKorvaneDialogueItem* grandchild = a->Items()->Add()->Items()->Add();
  grandchild->SetIdent("x");
  TKorvaneDialogueItem* later = dialogue->Items()->Add();
  later->SetIdent("x");
  EXPECT_EQ(grandchild, dialogue->FindItem("x"));
  // Idents are compared with regard to case.
  EXPECT_EQ(nullptr, dialogue->FindItem("X"));
  // The index counts the dialogue's direct items only: a is 0 and later is 1. The nested "x" that
  // FindItem returns plays no part here.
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
  // Language 1 selects "en-uk", as the "own language" case shows. The other cases have no such
  // entry and so exercise the fallback.
  system->SetLanguage(1);
  TKorvaneDialogueItem* item = system->Dialogues()->Add()->Items()->Add();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // One item serves all cases. Without the clearing, the "*" entry of the first case would still
    // be there in the second and give "any" instead of "hello".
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
  // The link is made by ident here, while other tests make it by name; SetCharacter takes either.
  nested->SetCharacter(bob->Ident());
  ASSERT_EQ(bob, nested->CharacterRef());
  bob->Free();
  // The two items sit at different depths, directly under the dialogue and two levels further
  // down, so clearing only the top level would not pass.
  for (TKorvaneDialogueItem* item : {top, nested}) {
    EXPECT_EQ(nullptr, item->CachedCharacterRef());
    EXPECT_EQ("", item->Character());
  }
  // Dialogues with characters and items go without error.
  dialogue->Characters()->Add();
  system->ClearDialogues();
  EXPECT_EQ(0, system->Dialogues()->Count());
}

std::string Save(TKorvaneDialogueSystem* ASystem) {
  TStringStream stream;
  ASystem->SaveToStream(&stream);
  return stream.DataString();
}

// An item or dialogue and everything below it, as text.
std::string Describe(TKorvaneDialogueParentItem* AItem) {
  std::string text = "(" + AItem->Ident();
  // The cast gives null for a dialogue, which then shows just its ident and its items.
  if (auto* item = dynamic_cast<TKorvaneDialogueItem*>(AItem)) {
    for (const auto& pair : *item->Text()) text += " " + pair.Key + "='" + pair.Value + "'";
    for (int i = 0; i < item->Events()->Count(); ++i) text += " event " + item->Events()->Items(i)->Ident();
  }
  for (int i = 0; i < AItem->Items()->Count(); ++i) text += " " + Describe(AItem->Items()->Items(i));
  return text + ")";
}

// A copy of AItem made in ASystem, in a dialogue of its own.
TKorvaneDialogueParentItem* CopyInto(TKorvaneDialogueSystem* ASystem, TKorvaneDialogueParentItem* AItem) {
  if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(AItem))
    return static_cast<TKorvaneDialogueParentItem*>(dialogue->Clone(ASystem->Dialogues()));
  // An item cannot live in the dialogue collection, so a new dialogue is added to hold the copy.
  return static_cast<TKorvaneDialogueParentItem*>(AItem->Clone(ASystem->Dialogues()->Add()->Items()));
}

TEST(DialogueModelTest, ATreeCopiedIntoItselfCopiesWhatTheSourceHeld) {
  // Item copies the whole object with Assign; Items replaces just the list of children with
  // SetItems.
  enum class TCopy { Item, Items };
  struct TCase {
    const char* Name;
    int Dest;    // a level of the chain: 0 the dialogue, 1.. its items
    int Source;  // the same
    TCopy How;
  };
  // Source and destination overlap in both directions. With 3 from 1, the destination lies inside
  // the source, so a copy reading the live source could meet its own additions. With 1 from 3, the
  // source lies inside the destination, so dropping the old children first would destroy what is
  // still to be copied.
  const TCase cases[] = {
      {"an item from its grandparent", 3, 1, TCopy::Item},
      {"an item from the dialogue", 2, 0, TCopy::Item},
      {"an item from a grandchild", 1, 3, TCopy::Item},
      {"the dialogue from an item deep inside", 0, 3, TCopy::Item},
      {"items from the items above", 3, 1, TCopy::Items},
      {"items from the items below", 1, 3, TCopy::Items},
      {"the dialogue's items from the items below", 0, 2, TCopy::Items},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSystemPtr system = NewSystem();
    // A chain of four items under a dialogue, each with a sibling, a text
    // and an event of its own (texts in languages of their own: a copy
    // adds the source's entries).
    TKorvaneDialogue* dialogue = system->Dialogues()->Add();
    dialogue->SetIdent("d");
    // chain[0] is the dialogue and chain[n] is item n, which lets Dest and Source serve directly
    // as indexes.
    std::vector<TKorvaneDialogueParentItem*> chain{dialogue};
    for (int i = 1; i <= 4; ++i) {
      TKorvaneDialogueItem* item = chain.back()->Items()->Add();
      item->SetIdent("i" + std::to_string(i));
      item->Text()->Add("l" + std::to_string(i), "line " + std::to_string(i));
      item->Events()->Add()->SetIdent("e" + std::to_string(i));
      // The sibling goes in before push_back, while chain.back() is still the parent; afterwards
      // it would land one level too deep.
      chain.back()->Items()->Add()->SetIdent("s" + std::to_string(i));
      chain.push_back(item);
    }
    TKorvaneDialogueParentItem* dest = chain[static_cast<size_t>(c.Dest)];
    TKorvaneDialogueParentItem* source = chain[static_cast<size_t>(c.Source)];
    // What the copy must give, made between copies in another system.
    TSystemPtr elsewhere = NewSystem();
    // Both copies are taken before dest changes. They lie in separate dialogues, so the same
    // operation between them has no overlap and yields the reference result.
    TKorvaneDialogueParentItem* expected = CopyInto(elsewhere.get(), dest);
    TKorvaneDialogueParentItem* from = CopyInto(elsewhere.get(), source);
    if (c.How == TCopy::Item) {
      expected->Assign(from);
      dest->Assign(source);
    } else {
      expected->SetItems(from->Items());
      dest->SetItems(source->Items());
    }
    EXPECT_EQ(Describe(expected), Describe(dest));
    // The tree still saves and loads as it stands.
    const std::string saved = Save(system.get());
    TSystemPtr loaded = NewSystem();
    TStringStream stream(saved);
    loaded->LoadFromStream(&stream);
    EXPECT_EQ(saved, Save(loaded.get()));
    // Stops here on a wrong count, because the next line reads element 0.
    ASSERT_EQ(1, loaded->Dialogues()->Count());
    EXPECT_EQ(Describe(dialogue), Describe(loaded->Dialogues()->Items(0)));
  }
}

TEST(DialogueModelTest, AnObjectAssignedToItselfStaysAsItIs) {
  TSystemPtr system = NewSystem();
  system->SetId("s");
  system->Variables()->Add("v", nullptr);
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  dialogue->SetIdent("d");
  TKorvaneDialogueCharacter* anna = dialogue->Characters()->Add();
  anna->SetName("Anna");
  anna->AddParameter("age", TValue::From(Integer(30)));
  TKorvaneDialogueItem* item = dialogue->Items()->Add();
  item->SetIdent("i");
  item->Text()->Add("en-us", "hello");
  item->AddParameter("n", TValue::From(Integer(3)));
  item->Items()->Add()->SetIdent("child");
  TKorvaneDialogueItemEvent* event = item->Events()->Add();
  event->Data()->Add("en-us", "say");
  // One snapshot serves all cases, so each self-assignment must leave the whole system unchanged
  // for the next.
  const std::string before = Save(system.get());
  struct TCase {
    const char* Name;
    TPersistent* Object;
  };
  // Ordered from the inside out: pointers to inner objects are used before an object that contains
  // them is assigned.
  const TCase cases[] = {{"an event", event}, {"a character", anna}, {"an item", item},
                         {"a dialogue", dialogue}, {"the system", system.get()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Object->Assign(c.Object);
    EXPECT_EQ(before, Save(system.get()));
  }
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
  // The handler captures a local flag by reference, so a call through the clone is visible here.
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
  // Stopping a dialogue that was not started raises no event. The Start and Stop that follow do
  // raise it, which also proves that Clone carried the handler over.
  copy->FindDialogue("d")->Stop();
  EXPECT_FALSE(called);
  copy->FindDialogue("d")->Start();
  copy->FindDialogue("d")->Stop();
  EXPECT_TRUE(called);
}

}  // namespace
