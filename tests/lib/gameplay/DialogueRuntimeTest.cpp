#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostHandlers.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace DialogueRuntimeTestTypes {
// A host object whose published property "Done" runs a host action when an
// ObjProperty event sets it.
class TDialogueHostObject : public TPersistent {
  KORVANE_CLASS(TDialogueHostObject, TPersistent)
 public:
  std::function<void()> OnSet;
  bool Done() const { return false; }
  void SetDone(bool) {
    if (OnSet) OnSet();
  }
};
}  // namespace DialogueRuntimeTestTypes

using DialogueRuntimeTestTypes::TDialogueHostObject;
KORVANE_IMPLEMENT_CLASS(TDialogueHostObject, "Korvane.Test.DialogueRuntime",
                        [](TClassBuilder<TDialogueHostObject>& B) {
                          B.Property("Done", &TDialogueHostObject::Done, &TDialogueHostObject::SetDone);
                        })

namespace {

// A dialogue system whose host notes every host event as one line; item
// timers run under a manual clock driven by Application->Pump.
class DialogueRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<TManualClock>(5'000'000'000));
    Build();
  }
  // A new system whose host notes every event, through handlers of the kind
  // given; the dialogue D is empty. Every handler notes last (see Note), so
  // that a host action there may free the system and the handler with it.
  void Build(THandlerKind AKind = THandlerKind::Lambda) {
    System.reset();
    Owner.reset(TComponent::Create(nullptr));
    System.reset(TKorvaneDialogueSystem::Create(Owner.get()));
    TKorvaneDialogueSystem* s = System.get();
    using F = DialogueRuntimeTest;
    int* freed = &FreedDuringCall;
    s->OnBeginDialogueItemEvent = HostHandler<TOnBeginDialogueItemEvent>(AKind, this, &F::BeginEvent, freed);
    s->OnEndDialogueItemEvent = HostHandler<TOnEndDialogueItemEvent>(AKind, this, &F::EndEvent, freed);
    s->OnBeginDialogueItem = HostHandler<TOnBeginDialogueItem>(AKind, this, &F::BeginItem, freed);
    s->OnEndDialogueItem = HostHandler<TOnEndDialogueItem>(AKind, this, &F::EndItem, freed);
    s->OnStartDialogue = HostHandler<TOnStartDialogue>(AKind, this, &F::StartDialogue, freed);
    s->OnStopDialogue = HostHandler<TOnStopDialogue>(AKind, this, &F::StopDialogue, freed);
    s->OnPauseDialogue = HostHandler<TOnPauseDialogue>(AKind, this, &F::PauseDialogue, freed);
    s->OnSkippedDialogue = HostHandler<TOnSkippedDialogue>(AKind, this, &F::Skipped, freed);
    s->OnSkipAvailability = HostHandler<TOnSkipAvailability>(AKind, this, &F::SkipAvailability, freed);
    s->OnBeginItemTimeout = HostHandler<TOnBeginItemTimeout>(AKind, this, &F::BeginTimeout, freed);
    s->OnEndItemTimeout = HostHandler<TOnEndItemTimeout>(AKind, this, &F::EndTimeout, freed);
    D = s->Dialogues()->Add();
    D->SetIdent("D");
  }
  void BeginEvent(TKorvaneDialogueItemEvent* E, TObject* AScope, bool& AHandled) {
    if (HandleEvents) AHandled = true;
    Note("BeginEvent " + E->Ident() + (AScope ? "" : " (no scope)"));
  }
  void EndEvent(TKorvaneDialogueItemEvent* E, TObject*) { Note("EndEvent " + E->Ident()); }
  void BeginItem(TKorvaneDialogueItem* I, const TKorvaneDialogueItems& AItems) {
    Note("BeginItem " + I->Ident() + Names(AItems));
  }
  void EndItem(TKorvaneDialogueItem* I) { Note("EndItem " + I->Ident()); }
  void StartDialogue(TKorvaneDialogue* ADialogue, const TKorvaneDialogueItems& AItems) {
    Note("StartDialogue " + ADialogue->Ident() + Names(AItems));
  }
  void StopDialogue(TKorvaneDialogue* ADialogue) { Note("StopDialogue " + ADialogue->Ident()); }
  void PauseDialogue(TKorvaneDialogue* ADialogue) { Note("PauseDialogue " + ADialogue->Ident()); }
  void Skipped(TKorvaneDialogue*, TKorvaneDialogueItem* B, TKorvaneDialogueItem* E) {
    Note("Skipped " + B->Ident() + " " + (E ? E->Ident() : std::string("none")));
  }
  void SkipAvailability(TKorvaneDialogue*, TKorvaneDialogueItem* I, bool A) {
    Note("SkipAvailability " + I->Ident() + (A ? " true" : " false"));
  }
  void BeginTimeout(TKorvaneDialogueItem* I, Integer ATime) {
    Note("BeginTimeout " + I->Ident() + " " + std::to_string(ATime));
  }
  void EndTimeout(TKorvaneDialogueItem* I) { Note("EndTimeout " + I->Ident()); }
  void TearDown() override {
    System.reset();
    Owner.reset();
    SetClock(nullptr);
  }

  static std::string Names(const TKorvaneDialogueItems& AItems) {
    std::string result = " [";
    for (size_t i = 0; i < AItems.size(); ++i) result += (i ? "," : "") + AItems[i]->Ident();
    return result + "]";
  }
  // Notes the line, then runs the host action once when the line's first
  // word is ActOn.
  void Note(const std::string& ALine) {
    Events.push_back(ALine);
    if (!Action || ALine.substr(0, ALine.find(' ')) != ActOn) return;
    std::function<void()> action;
    action.swap(Action);
    action();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    result.swap(Events);
    return result;
  }
  TKorvaneDialogueItem* Item(TKorvaneDialogueParentItem* AParent, const std::string& AId,
                             TKorvaneDialogueItemKind AKind, Integer ATime = 0) {
    TKorvaneDialogueItem* item = AParent->Items()->Add();
    item->SetIdent(AId);
    item->SetKind(AKind);
    item->SetDisplayTime(ATime);
    return item;
  }
  TKorvaneDialogueItemEvent* Event(TKorvaneDialogueItem* AItem, const std::string& AId,
                                   TKorvaneDialogueEventTrigger ATrigger,
                                   TKorvaneDialogueEventKind AKind = TKorvaneDialogueEventKind::Text) {
    TKorvaneDialogueItemEvent* event = AItem->Events()->Add();
    event->SetIdent(AId);
    event->SetTrigger(ATrigger);
    event->SetKind(AKind);
    return event;
  }

  TObjectPtr<TComponent> Owner;  // the system's
  TObjectPtr<TKorvaneDialogueSystem> System;
  TKorvaneDialogue* D = nullptr;
  std::vector<std::string> Events;
  bool HandleEvents = false;
  std::string ActOn;
  std::function<void()> Action;
  int FreedDuringCall = 0;  // lambda handlers freed while they ran
};

using K = TKorvaneDialogueItemKind;
using T = TKorvaneDialogueEventTrigger;

TEST_F(DialogueRuntimeTest, TypicalRunGivesTheHostEventsInOrder) {
  TKorvaneDialogueItem* f = Item(D, "F", K::Flow, 2000);
  Event(f, "fb", T::OnBegin);
  Event(f, "fe", T::OnEnd);
  Event(f, "ft", T::OnTimeout);
  TKorvaneDialogueItem* q = Item(f, "Q", K::Question);
  Event(q, "qb", T::OnBegin);
  TKorvaneDialogueItem* a1 = Item(q, "A1", K::Answer);
  Item(q, "A2", K::Answer);

  D->Start();
  EXPECT_EQ((std::vector<std::string>{"StartDialogue D [F]"}), Take());
  D->StartItem(f);
  EXPECT_EQ((std::vector<std::string>{"BeginItem F [Q]", "BeginTimeout F 2000", "BeginEvent fb",
                                      "SkipAvailability F true"}),
            Take());
  Application->Pump(1999, 10);
  EXPECT_EQ(std::vector<std::string>{}, Take());
  Application->Pump(1);
  EXPECT_EQ((std::vector<std::string>{"EndTimeout F", "BeginEvent ft", "BeginEvent fe", "EndEvent fb", "EndEvent fe",
                                      "EndEvent ft", "EndItem F", "BeginItem Q [A1,A2]", "BeginEvent qb",
                                      "SkipAvailability Q false"}),
            Take());
  EXPECT_EQ(q, D->CurrentItem());
  a1->Start();
  Take();
  D->SelectItem(a1);
  // The answer has no children: it ends, then the dialogue stops.
  EXPECT_EQ((std::vector<std::string>{"EndItem A1", "EndEvent qb", "EndItem Q", "StopDialogue D"}), Take());
  EXPECT_FALSE(D->Started());
  EXPECT_EQ(nullptr, D->CurrentItem());
}

TEST_F(DialogueRuntimeTest, IterationsLetTheActionRunFromTheLastOn) {
  TKorvaneDialogueItem* start = Item(D, "S", K::Answer);
  TKorvaneDialogueItem* target = Item(D, "target", K::Answer);
  TKorvaneDialogueItemEvent* redirect = Event(start, "r", T::OnBegin, TKorvaneDialogueEventKind::Redirect);
  redirect->SetIterations(3);
  redirect->Data()->Add("en-us", "target");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    D->Stop();
    D->StartItem(start);
    EXPECT_EQ(i, redirect->IterationCount());
    EXPECT_EQ(i < 3 ? start : target, D->CurrentItem());
  }
  int begins = 0;
  for (const std::string& line : Take()) begins += line == "BeginEvent r";
  EXPECT_EQ(3, begins);
}

TEST_F(DialogueRuntimeTest, SkipMovesOneItemOrToTheNextWaitingItem) {
  TKorvaneDialogueItem* f1 = Item(D, "F1", K::Flow);
  TKorvaneDialogueItem* f2 = Item(f1, "F2", K::Flow);
  TKorvaneDialogueItem* q = Item(f2, "Q", K::Question);
  Item(q, "A", K::Answer);
  for (bool single : {false, true}) {
    SCOPED_TRACE(single);
    D->Stop();
    D->Start();
    D->StartItem(f1);
    Take();
    D->Skip(single);
    EXPECT_EQ(single ? f2 : q, D->CurrentItem());
    const std::vector<std::string> events = Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(single ? "Skipped F1 F2" : "Skipped F1 Q", events.back());
  }
  D->StartItem(q);
  Take();
  D->Skip(false);
  EXPECT_EQ(std::vector<std::string>{}, Take());
  EXPECT_EQ(q, D->CurrentItem());
}

TEST_F(DialogueRuntimeTest, PauseStopsThreeTimersAndResumeStartsThemAnew) {
  TKorvaneDialogueItem* q = Item(D, "Q", K::Question, 1000);
  TKorvaneDialogueItem* a1 = Item(q, "A1", K::Answer, 300);
  TKorvaneDialogueItem* a2 = Item(q, "A2", K::Answer, 300);
  Item(q, "A3", K::Answer);
  D->Start();
  D->StartItem(q);
  a1->Start();
  a2->Start();
  Take();
  D->Pause();
  EXPECT_TRUE(D->Paused());
  EXPECT_EQ((TKorvaneDialogueItems{a1, a2, q}), D->PausedItems());
  EXPECT_EQ((std::vector<std::string>{"PauseDialogue D"}), Take());
  Application->Pump(5000, 100);
  EXPECT_EQ(std::vector<std::string>{}, Take());
  D->Pause();
  EXPECT_FALSE(D->Paused());
  EXPECT_TRUE(D->PausedItems().empty());
  EXPECT_EQ(std::vector<std::string>{}, Take());
  Application->Pump(300);
  EXPECT_EQ((std::vector<std::string>{"EndTimeout A1", "EndTimeout A2"}), Take());
  Application->Pump(700);
  EXPECT_EQ((std::vector<std::string>{"EndTimeout Q", "EndItem Q"}), Take());
}

TEST_F(DialogueRuntimeTest, TimedReferenceItemStartsItsTargetOrNothing) {
  TKorvaneDialogueItem* ref = Item(D, "R", K::Reference, 500);
  TKorvaneDialogueItem* nested = Item(Item(D, "holder", K::Answer), "N", K::Answer);
  ref->SetReference("N");
  D->Start();
  ref->Start();
  Application->Pump(500);
  EXPECT_EQ(nested, D->CurrentItem());
  EXPECT_TRUE(nested->Started());

  ref->Stop(false);
  ref->SetReference("missing");
  ref->Start();
  Take();
  Application->Pump(500);
  EXPECT_EQ((std::vector<std::string>{"EndTimeout R"}), Take());
  // Through StartItem the Reference item itself never becomes current.
  ref->SetReference("N");
  D->Stop();
  D->StartItem(ref);
  EXPECT_EQ(nested, D->CurrentItem());
}

TEST_F(DialogueRuntimeTest, FreedCurrentSubtreeLeavesNoDanglingItems) {
  TKorvaneDialogueItem* q = Item(D, "Q", K::Question, 1000);
  TKorvaneDialogueItem* a = Item(q, "A", K::Answer, 1000);
  D->Start();
  D->StartItem(q);
  a->Start();
  D->Pause();
  ASSERT_EQ(2u, D->PausedItems().size());
  D->ClearItems();
  EXPECT_EQ(nullptr, D->CurrentItem());
  EXPECT_TRUE(D->PausedItems().empty());
  D->Pause();  // resumes nothing
  D->Pause();  // no current item: nothing
  EXPECT_FALSE(D->Paused());
  TKorvaneDialogueItem* next = Item(D, "N", K::Answer);
  D->StartItem(next);
  EXPECT_EQ(next, D->CurrentItem());
  Application->Pump(2000, 100);
}

TEST_F(DialogueRuntimeTest, RedirectCycleStopsWithALogLine) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItem* b = Item(D, "B", K::Answer);
  Event(a, "toB", T::OnBegin, TKorvaneDialogueEventKind::Redirect)->Data()->Add("*", "B");
  Event(b, "toA", T::OnBegin, TKorvaneDialogueEventKind::Redirect)->Data()->Add("*", "A");
  TLogCapture log;
  D->Start();
  D->StartItem(a);
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ("dialogue item \"A\" is already being started - redirect cycle stopped", log.Lines()[0]);
  EXPECT_EQ(b, D->CurrentItem());
  EXPECT_TRUE(b->Started());
}

TEST_F(DialogueRuntimeTest, StartItemErrors) {
  TKorvaneDialogueItem* ref = Item(D, "R", K::Reference);
  ref->SetReference("nowhere");
  TKorvaneDialogue* other = System->Dialogues()->Add();
  TKorvaneDialogueItem* foreign = Item(other, "X", K::Flow);
  struct TCase {
    TKorvaneDialogueItem* Item;
    const char* Message;
  } cases[] = {
      {nullptr, "invalid dialogue item - empty"},
      {foreign, "invalid dialogue item - not belonging to this dialogue"},
      {ref, "invalid dialogue item - reference not found"},
  };
  for (const TCase& c : cases) {
    try {
      D->StartItem(c.Item);
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
  EXPECT_EQ(nullptr, D->CurrentItem());
  EXPECT_EQ(std::vector<std::string>{}, Take());
}

TEST_F(DialogueRuntimeTest, MethodEventsCallOnlyRegisteredMethods) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItem* target = Item(D, "T", K::Answer);
  TKorvaneDialogueItemEvent* call = Event(a, "call", T::OnBegin, TKorvaneDialogueEventKind::Method);
  call->SetScope("T");
  call->Data()->Add("en-us", "Shout");
  call->AddParameter("volume", TValue::From(Integer(11)));
  TKorvaneDialogueItemEvent* unknown = Event(a, "unknown", T::OnBegin, TKorvaneDialogueEventKind::Method);
  unknown->SetScope("T");
  unknown->Data()->Add("en-us", "Free");
  TKorvaneDialogueItemEvent* failing = Event(a, "failing", T::OnBegin, TKorvaneDialogueEventKind::Method);
  failing->SetScope("T");
  failing->Data()->Add("en-us", "Fail");

  std::vector<std::string> calls;
  System->RegisterMethod(TKorvaneDialogueCustomItem::ClassInfo(), "shout",
                         [&](TObject* AScope, TKorvaneDialogueParameters* AParameters) {
                           calls.push_back(static_cast<TKorvaneDialogueItem*>(AScope)->Ident() + " " +
                                           std::to_string(AParameters->Items("volume").AsInteger()));
                         });
  System->RegisterMethod(TKorvaneDialogueItem::ClassInfo(), "Fail",
                         [](TObject*, TKorvaneDialogueParameters*) { throw Exception("boom"); });
  TLogCapture log;
  D->StartItem(a);
  EXPECT_EQ(std::vector<std::string>{"T 11"}, calls);
  // A method that is not there is skipped with a word to the user.
  EXPECT_EQ((std::vector<std::string>{
                "dialogue event \"unknown\": no method \"Free\" for the scope TKorvaneDialogueItem - the event does "
                "nothing",
                "failure in event.execute(method) on calling method: \"Fail\" - boom"}),
            log.Lines());
  EXPECT_FALSE(target->Started());
}

TEST_F(DialogueRuntimeTest, ObjPropertySetsWritablePropertiesAndLogsFailures) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItem* target = Item(D, "T", K::Answer);
  TKorvaneDialogueItemEvent* set = Event(a, "set", T::OnBegin, TKorvaneDialogueEventKind::ObjProperty);
  set->SetScope("T");
  set->AddParameter("DisplayTime", TValue::From(Integer(750)));
  set->AddParameter("Enabled", TValue::From(std::string("not a Boolean")));
  set->AddParameter("DisplayName", TValue::From(std::string("Target")));
  set->AddParameter("NoSuchProperty", TValue::From(Integer(1)));
  TLogCapture log;
  D->StartItem(a);
  EXPECT_EQ(750, target->DisplayTime());
  EXPECT_EQ("Target", target->DisplayName());
  EXPECT_TRUE(target->Enabled());
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ(0u, log.Lines()[0].rfind("failure in event.execute(method) on setting property: \"Enabled\" - ", 0))
      << log.Lines()[0];
}

// The host's free Data of inventory entries and skills is set by name.
TEST_F(DialogueRuntimeTest, ObjPropertySetsTheDataOfInventoryEntriesAndSkills) {
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  TKorvaneInventoryItemTemplate* sword = inventory->AddItemTemplate("sword");
  TObjectPtr<TKorvaneSkillSystem> skills(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkill* parry = skills->AddGroup()->AddSkill();
  System->AddVariable("sword", sword);
  System->AddVariable("parry", parry);
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItemEvent* mark = Event(a, "mark", T::OnBegin, TKorvaneDialogueEventKind::ObjProperty);
  mark->SetScope("sword");
  mark->AddParameter("Data", TValue::From(std::string("cursed")));
  TKorvaneDialogueItemEvent* train = Event(a, "train", T::OnBegin, TKorvaneDialogueEventKind::ObjProperty);
  train->SetScope("parry");
  train->AddParameter("Data", TValue::From(Integer(3)));
  TLogCapture log;
  D->StartItem(a);
  EXPECT_EQ("cursed", sword->Data().ToString());
  EXPECT_EQ("3", parry->Data().ToString());
  EXPECT_EQ(tkInteger, parry->Data().Kind());
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());
}

TEST_F(DialogueRuntimeTest, UiScopeWithoutElementDoesNothingBeyondTheHostEvent) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItemEvent* call = Event(a, "call", T::OnBegin, TKorvaneDialogueEventKind::Method);
  call->SetScope("UI");
  call->Data()->Add("en-us", "Shout");
  bool called = false;
  System->RegisterMethod(TObject::ClassInfo(), "Shout", [&](TObject*, TKorvaneDialogueParameters*) { called = true; });
  D->StartItem(a);
  EXPECT_FALSE(called);
  EXPECT_EQ((std::vector<std::string>{"BeginItem A []", "BeginEvent call (no scope)", "SkipAvailability A false"}),
            Take());
}

// An item's UI element is the host's: once the host freed it, an event
// scoped to "UI" finds no scope.
TEST_F(DialogueRuntimeTest, AUiElementTheHostFreedIsNoScope) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItemEvent* call = Event(a, "call", T::OnBegin, TKorvaneDialogueEventKind::Method);
  call->SetScope("UI");
  call->Data()->Add("en-us", "Shout");
  bool called = false;
  System->RegisterMethod(TObject::ClassInfo(), "Shout", [&](TObject*, TKorvaneDialogueParameters*) { called = true; });
  TDialogueHostObject* element = TDialogueHostObject::Create();
  a->SetUIElement(element);
  EXPECT_EQ(element, a->UIElement());
  element->Free();
  EXPECT_EQ(nullptr, a->UIElement());
  D->StartItem(a);
  EXPECT_FALSE(called);
  EXPECT_EQ((std::vector<std::string>{"BeginItem A []", "BeginEvent call (no scope)", "SkipAvailability A false"}),
            Take());
}

// A variable's object is the host's: once the host freed it (without
// removing the variable), the name reads as no object, an event scoped to
// it finds no scope, and a copy of the variables holds no object under it.
// A name given a new object in place watches the new one.
TEST_F(DialogueRuntimeTest, AVariableWhoseObjectTheHostFreedIsNoScope) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
  TKorvaneDialogueItemEvent* call = Event(a, "call", T::OnBegin, TKorvaneDialogueEventKind::Method);
  call->SetScope("host");
  call->Data()->Add("en-us", "Shout");
  bool called = false;
  System->RegisterMethod(TObject::ClassInfo(), "Shout", [&](TObject*, TKorvaneDialogueParameters*) { called = true; });
  TDialogueHostObject* first = TDialogueHostObject::Create();
  System->AddVariable("host", first);
  System->AddVariable("other", first);
  EXPECT_EQ(first, System->GetVariable("host"));
  first->Free();
  EXPECT_EQ(nullptr, System->GetVariable("host"));
  EXPECT_EQ(nullptr, System->GetVariable("other"));
  TObjectPtr<TKorvaneDialogueVariables> copy(TKorvaneDialogueVariables::Create());
  copy->Assign(System->Variables());
  TKept<TObject> copied = System.get();
  ASSERT_TRUE(copy->TryGetValue("host", copied));
  EXPECT_EQ(nullptr, copied.Get());
  D->StartItem(a);
  EXPECT_FALSE(called);
  EXPECT_EQ((std::vector<std::string>{"BeginItem A []", "BeginEvent call (no scope)", "SkipAvailability A false"}),
            Take());
  // The same name, a new object in place: it is the scope while it lives.
  TObjectPtr<TDialogueHostObject> second(TDialogueHostObject::Create());
  System->AddVariable("host", second.get());
  EXPECT_EQ(second.get(), System->GetVariable("host"));
  EXPECT_EQ(nullptr, System->GetVariable("other"));
  D->Stop();
  Take();
  D->StartItem(a);
  EXPECT_TRUE(called);
}

// The scope of a Method or ObjProperty event is resolved before the host
// hears of the event; a host that frees it there (the item the event names,
// or a variable's object, removed first) skips the event's action, and
// nothing of the freed scope is touched.
TEST_F(DialogueRuntimeTest, ScopeFreedByTheHostSkipsTheAction) {
  for (const bool variable : {false, true})
    for (const TKorvaneDialogueEventKind kind :
         {TKorvaneDialogueEventKind::Method, TKorvaneDialogueEventKind::ObjProperty}) {
      SCOPED_TRACE(std::string(variable ? "a variable, " : "an item, ") + std::to_string(static_cast<int>(kind)));
      Build();
      TKorvaneDialogueItem* a = Item(D, "A", K::Answer);
      TKorvaneDialogueItem* target = Item(D, "T", K::Answer);
      TDialogueHostObject* host = TDialogueHostObject::Create();
      System->AddVariable("host", host);
      TKorvaneDialogueItemEvent* event = Event(a, "e", T::OnBegin, kind);
      event->SetScope(variable ? "host" : "T");
      event->Data()->Add("en-us", "Shout");
      event->AddParameter(variable ? "Done" : "DisplayTime",
                          variable ? TValue::From(true) : TValue::From(Integer(750)));
      bool called = false;
      System->RegisterMethod(TObject::ClassInfo(), "Shout", [&](TObject*, TKorvaneDialogueParameters*) { called = true; });
      host->OnSet = [&] { called = true; };
      const TLifeWatch scopeLife = variable ? host->Life() : target->Life();
      ActOn = "BeginEvent";
      if (variable)
        Action = [this, host] {
          System->RemoveVariable("host");
          host->Free();
        };
      else
        Action = [target] { target->Free(); };
      TLogCapture log;
      D->StartItem(a);
      EXPECT_FALSE(scopeLife.Alive());
      EXPECT_FALSE(called);
      EXPECT_TRUE(log.Lines().empty());
      EXPECT_EQ((std::vector<std::string>{"BeginItem A []", "BeginEvent e", "SkipAvailability A false"}), Take());
      EXPECT_TRUE(a->Started());
      if (!variable) {
        System->RemoveVariable("host");
        host->Free();
      }
    }
}

// Stopping walks what is below as it was: a host that frees, when it hears
// that one of them ended, an item or event the stop is walking does not make
// the stop pass over the next one. After the dialogue's Stop no item is
// started and no timer of one fires.
TEST_F(DialogueRuntimeTest, StopReachesTheSiblingsOfWhatTheHostFrees) {
  struct TCase {
    const char* Name;
    const char* ActOn;
    std::vector<std::string> Expected;
  } const cases[] = {
      // A question's answers, stopped deeply below the question.
      {"answers", "EndItem", {"EndItem A1", "EndItem A2", "EndItem Q", "StopDialogue D"}},
      // The dialogue's own top-level items.
      {"top-level items", "EndItem", {"EndEvent e1", "EndEvent e2", "EndItem T1", "EndItem T2", "StopDialogue D"}},
      // The events of an item, each ended by its own host event.
      {"events", "EndEvent", {"EndEvent e1", "EndEvent e2", "EndItem T1", "EndItem T2", "StopDialogue D"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Build();
    TKorvaneDialogueItem* t1 = Item(D, "T1", K::Answer, 1000);
    TKorvaneDialogueItem* t2 = Item(D, "T2", K::Answer, 1000);
    TKorvaneDialogueItemEvent* e1 = Event(t1, "e1", T::OnTimeout);
    Event(t1, "e2", T::OnTimeout);
    TKorvaneDialogueItem* q = Item(D, "Q", K::Question);
    TKorvaneDialogueItem* a1 = Item(q, "A1", K::Answer, 1000);
    TKorvaneDialogueItem* a2 = Item(q, "A2", K::Answer, 1000);
    TKorvaneDialogueItems started;
    TObject* freed = nullptr;
    if (std::string(c.Name) == "answers") {
      started = {q, a1, a2};
      freed = a1;
    } else {
      started = {t1, t2};
      freed = std::string(c.Name) == "events" ? static_cast<TObject*>(e1) : t1;
    }
    D->Start();
    for (TKorvaneDialogueItem* item : started) item->Start();
    Take();
    ActOn = c.ActOn;
    Action = [freed] { freed->Free(); };
    D->Stop();
    EXPECT_EQ(c.Expected, Take());
    for (TKorvaneDialogueItem* item : started) {
      if (item == freed) continue;
      EXPECT_FALSE(item->Started()) << item->Ident();
    }
    Application->Pump(3000, 100);
    EXPECT_TRUE(Take().empty());
  }
}

// Every event of the system, with the host's calls that run inside them.
const TTabledEvents kDialogueEvents{
    "TKorvaneDialogueSystem.OnBeginDialogueItemEvent", "TKorvaneDialogueSystem.OnEndDialogueItemEvent",
    "TKorvaneDialogueSystem.OnBeginDialogueItem",      "TKorvaneDialogueSystem.OnEndDialogueItem",
    "TKorvaneDialogueSystem.OnStartDialogue",          "TKorvaneDialogueSystem.OnStopDialogue",
    "TKorvaneDialogueSystem.OnPauseDialogue",          "TKorvaneDialogueSystem.OnSkippedDialogue",
    "TKorvaneDialogueSystem.OnSkipAvailability",       "TKorvaneDialogueSystem.OnBeginItemTimeout",
    "TKorvaneDialogueSystem.OnEndItemTimeout"};

// A host may end a conversation from any of its events by freeing it (the
// system, or the system's owner), clearing the dialogues or loading another
// file: the run-time then touches nothing of what it held (the address
// checker sees every such access) and reports nothing more; a lambda
// handler lives until its call returns.
TEST_F(DialogueRuntimeTest, HostEventsMayFreeTheDialogueTheyReport) {
  const std::string kOtherFile =
      "<?xml version=\"1.0\"?><dialogues id=\"other\"><dialogue id=\"O\"><items><item id=\"o1\" kind=\"flow\"/>"
      "</items></dialogue></dialogues>";
  const char* const kEvents[] = {"StartDialogue", "BeginItem", "BeginTimeout", "BeginEvent",   "Method",
                                 "Property",      "SkipAvailability",          "PauseDialogue", "EndTimeout",
                                 "EndEvent",      "EndItem",   "StopDialogue", "Skipped"};
  struct TAction {
    const char* Name;
    std::function<void(TObjectPtr<TKorvaneDialogueSystem>&)> Run;
  } const actions[] = {
      {"clear", [](TObjectPtr<TKorvaneDialogueSystem>& S) { S->ClearDialogues(); }},
      {"free", [](TObjectPtr<TKorvaneDialogueSystem>& S) { S.reset(); }},
      {"free the owner",
       [this](TObjectPtr<TKorvaneDialogueSystem>& S) {
         (void)S.release();
         Owner.reset();
       }},
      {"load another file",
       [&kOtherFile](TObjectPtr<TKorvaneDialogueSystem>& S) {
         S->ClearAll();
         TStringStream in(kOtherFile);
         S->LoadFromStream(&in);
       }},
  };
  TObjectPtr<TDialogueHostObject> host(TDialogueHostObject::Create());
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const char* event : kEvents) {
      for (const TAction& action : actions) {
        SCOPED_TRACE(std::string(event) + ": " + action.Name + ", " + HandlerKindName(kind));
        Build(kind);
        FreedDuringCall = 0;
        // F shows for a second, then G; G is the last line.
        TKorvaneDialogueItem* f = Item(D, "F", K::Flow, 1000);
        Event(f, "fb", T::OnBegin, TKorvaneDialogueEventKind::Method)->Data()->Add("*", "Act");
        TKorvaneDialogueItemEvent* set = Event(f, "fp", T::OnBegin, TKorvaneDialogueEventKind::ObjProperty);
        set->SetScope("host");
        set->AddParameter("Done", TValue::From(true));
        Event(f, "ft", T::OnTimeout);
        Event(f, "fe", T::OnEnd);
        Item(f, "G", K::Flow);
        System->AddVariable("host", host.get());
        System->RegisterMethod(TKorvaneDialogueItemEvent::ClassInfo(), "Act",
                               [this](TObject*, TKorvaneDialogueParameters*) { Note("Method"); });
        host->OnSet = [this] { Note("Property"); };
        ActOn = event;
        Action = [this, &action] { action.Run(System); };
        TKorvaneDialogueSystem* system = System.get();
        const TLifeWatch life = D->Life();
        const std::vector<std::function<void()>> steps = {
            [&] { D->Start(); },
            [&] { D->StartItem(f); },
            [&] { D->Pause(); },
            [&] { D->Pause(); },  // resumes
            [&] { Application->Pump(1000, 100); },
            [&] { D->Skip(false); },
        };
        for (const auto& step : steps) {
          step();
          if (!life.Alive()) break;
        }
        ASSERT_FALSE(life.Alive()) << "the host action never ran";
        ASSERT_FALSE(Events.empty());
        EXPECT_EQ(event, Events.back().substr(0, Events.back().find(' ')));
        Application->Pump(3000, 100);  // no timer of a freed item fires
        EXPECT_EQ(0, FreedDuringCall) << "a lambda handler was freed while it ran";
        if (System) {
          EXPECT_EQ(system, System.get());
          const std::string expected = std::string(action.Name) == "clear" ? "" : "O";
          EXPECT_EQ(expected, System->Dialogues()->Count() ? System->Dialogues()->Items(0)->Ident() : "");
        }
        Events.clear();
        host->OnSet = nullptr;
      }
    }
  }
}

// A host that ends an item from one of the item's own events (it starts
// another item in its place, stops it, or stops and starts it anew): the
// start or timeout that raised the event goes no further. The ended item's
// timer stays stopped and its OnBegin or OnTimeout events do not run; a
// timer runs only while a started item waits, once per start.
TEST_F(DialogueRuntimeTest, AnItemThatAHostEventEndedDoesNothingMore) {
  struct TCase {
    const char* ActOn;
    const char* Action;
    std::vector<std::string> Expected;  // after the start and two seconds
    const char* Current;                // the dialogue's current item then
  } const cases[] = {
      {"BeginItem", "start B",
       {"BeginItem A [C]", "EndEvent ab", "EndEvent at", "EndItem A", "BeginItem B []", "SkipAvailability B false",
        "SkipAvailability B false"},
       "B"},
      {"BeginTimeout", "start B",
       {"BeginItem A [C]", "BeginTimeout A 1000", "EndEvent ab", "EndEvent at", "EndItem A", "BeginItem B []",
        "SkipAvailability B false", "SkipAvailability B false"},
       "B"},
      {"BeginItem", "stop A",
       {"BeginItem A [C]", "EndEvent ab", "EndEvent at", "EndItem A", "SkipAvailability A true"}, "A"},
      {"BeginTimeout", "stop A",
       {"BeginItem A [C]", "BeginTimeout A 1000", "EndEvent ab", "EndEvent at", "EndItem A",
        "SkipAvailability A true"},
       "A"},
      // The second start runs whole; the first adds nothing to it.
      {"BeginItem", "restart A",
       {"BeginItem A [C]", "EndEvent ab", "EndEvent at", "EndItem A", "BeginItem A [C]", "BeginTimeout A 1000",
        "BeginEvent ab", "SkipAvailability A true", "EndTimeout A", "BeginEvent at", "EndEvent ab", "EndEvent at",
        "EndItem A", "BeginItem C []", "SkipAvailability C true"},
       "C"},
      // On its timeout the host moves on: A's timeout events and the step
      // to its child are not taken.
      {"EndTimeout", "start B",
       {"BeginItem A [C]", "BeginTimeout A 1000", "BeginEvent ab", "SkipAvailability A true", "EndTimeout A",
        "EndEvent ab", "EndEvent at", "EndItem A", "BeginItem B []", "SkipAvailability B false"},
       "B"},
      {"EndTimeout", "stop A",
       {"BeginItem A [C]", "BeginTimeout A 1000", "BeginEvent ab", "SkipAvailability A true", "EndTimeout A",
        "EndEvent ab", "EndEvent at", "EndItem A"},
       "A"},
  };
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Action) + " at " + c.ActOn + ", " + HandlerKindName(kind));
      Build(kind);
      TKorvaneDialogueItem* a = Item(D, "A", K::Flow, 1000);
      Event(a, "ab", T::OnBegin);
      Event(a, "at", T::OnTimeout);
      TKorvaneDialogueItem* child = Item(a, "C", K::Flow);
      TKorvaneDialogueItem* b = Item(D, "B", K::Answer);
      D->Start();
      Take();
      ActOn = c.ActOn;
      const std::string action = c.Action;
      Action = [&] {
        if (action == "start B") {
          D->StartItem(b);
        } else {
          a->Stop(false);
          if (action == "restart A") a->Start();
        }
      };
      D->StartItem(a);
      Application->Pump(2000, 100);
      EXPECT_EQ(c.Expected, Take());
      ASSERT_NE(nullptr, D->CurrentItem());
      EXPECT_EQ(c.Current, D->CurrentItem()->Ident());
      for (TKorvaneDialogueItem* item : {a, b, child})
        EXPECT_FALSE(item->ExecTimer()->Enabled() && !item->Started()) << item->Ident();
    }
  }
}

// An item stopped while the dialogue is paused is not started again by the
// resume: its timer stays stopped, and only the items still started wait.
TEST_F(DialogueRuntimeTest, ResumingLeavesTheTimersOfStoppedItemsStopped) {
  TKorvaneDialogueItem* q = Item(D, "Q", K::Question, 1000);
  TKorvaneDialogueItem* a1 = Item(q, "A1", K::Answer, 300);
  TKorvaneDialogueItem* a2 = Item(q, "A2", K::Answer, 300);
  D->Start();
  D->StartItem(q);
  a1->Start();
  a2->Start();
  D->Pause();
  a1->Stop(false);
  Take();
  D->Pause();
  EXPECT_FALSE(a1->ExecTimer()->Enabled());
  EXPECT_TRUE(a2->ExecTimer()->Enabled());
  Application->Pump(1000, 100);
  EXPECT_EQ((std::vector<std::string>{"EndTimeout A2", "EndTimeout Q", "EndItem Q"}), Take());
}

// Two childless flow lines whose ending redirects to each other: skipping
// ends the dialogue, and the redirect that comes back to the line being
// ended is stopped with a log line, not followed for ever.
TEST_F(DialogueRuntimeTest, EndOfItemRedirectCycleStopsWithALogLine) {
  TKorvaneDialogueItem* a = Item(D, "A", K::Flow);
  TKorvaneDialogueItem* b = Item(D, "B", K::Flow);
  Event(a, "toB", T::OnEnd, TKorvaneDialogueEventKind::Redirect)->Data()->Add("*", "B");
  Event(b, "toA", T::OnEnd, TKorvaneDialogueEventKind::Redirect)->Data()->Add("*", "A");
  TLogCapture log;
  D->Start();
  D->StartItem(a);
  D->Skip(false);
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ("dialogue item \"A\" is already being started - redirect cycle stopped", log.Lines()[0]);
  EXPECT_FALSE(D->Started());
  EXPECT_EQ(nullptr, D->CurrentItem());
  EXPECT_FALSE(a->Started());
  EXPECT_FALSE(b->Started());
  EXPECT_EQ(1, std::count(Events.begin(), Events.end(), "StopDialogue D"));
}

// A linear conversation is a chain of flow lines, each the child of the one
// before. Ten thousand of them save, load, run, copy and go without deep
// recursion (the address checker's larger frames would overflow the stack).
TEST_F(DialogueRuntimeTest, TenThousandChainedLinesSaveLoadAndRun) {
  constexpr int kLines = 10000;
  TKorvaneDialogueParentItem* parent = D;
  for (int i = 0; i < kLines; ++i) {
    TKorvaneDialogueItem* line = Item(parent, "L" + std::to_string(i), K::Flow);
    line->Text()->Add("en-us", "line " + std::to_string(i));
    parent = line;
  }
  TStringStream saved;
  System->SaveToStream(&saved);
  Build();
  TStringStream in(saved.DataString());
  System->LoadFromStream(&in);
  ASSERT_EQ(2, System->Dialogues()->Count());
  TKorvaneDialogue* loaded = System->Dialogues()->Items(1);
  TKorvaneDialogueItem* last = loaded->FindItem("L" + std::to_string(kLines - 1));
  ASSERT_NE(nullptr, last);
  EXPECT_EQ("line 9999", last->GetCurrentText());
  int depth = 0;
  for (TPersistent* p = last; p != loaded; p = static_cast<TKorvaneDialogueItem*>(p)->Parent()) ++depth;
  EXPECT_EQ(kLines, depth);
  TStringStream again;
  System->Dialogues()->Items(0)->Free();
  System->SaveToStream(&again);
  EXPECT_EQ(saved.DataString(), again.DataString());

  loaded->Start();
  loaded->StartItem(loaded->Items()->Items(0));
  loaded->Skip(true);
  EXPECT_EQ("L1", loaded->CurrentItem()->Ident());
  loaded->Skip(false);  // through every line to the end
  EXPECT_FALSE(loaded->Started());
  EXPECT_FALSE(last->Started());
  Take();
  TObjectPtr<TKorvaneDialogueSystem> copy(System->Clone(nullptr));
  ASSERT_NE(nullptr, copy->Dialogues()->Items(0)->FindItem("L9999"));
  loaded->Start();
  loaded->StartItem(last);
  loaded->Stop();  // every line stopped deeply
  EXPECT_EQ("StopDialogue D", Take().back());
}

}  // namespace
