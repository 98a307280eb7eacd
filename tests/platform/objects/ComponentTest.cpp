#include "platform/objects/Component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ComponentTestTypes {

using namespace Korvane::Platform;

std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

class IGreeter {
  KORVANE_INTERFACE(IGreeter, "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}")
 public:
  virtual std::string Greet() = 0;
};

// A component that logs what happens to it and holds a reference to a
// component of another owner.
class TProbe : public TComponent, public IGreeter {
  KORVANE_CLASS(TProbe, TComponent)
 public:
  explicit TProbe(TComponent* AOwner) : TComponent(AOwner) {}
  ~TProbe() override {
    Journal().push_back("~" + Name() +
                        (ComponentState().Contains(csDestroying) ? ":destroying" : ":alive") +
                        ":" + std::to_string(ComponentCount()));
  }
  std::string Greet() override { return "hello from " + Name(); }

  TComponent* Target() const { return FTarget; }
  void SetTarget(TComponent* AValue) {
    if (FTarget) FTarget->RemoveFreeNotification(this);
    FTarget = AValue;
    if (FTarget) FTarget->FreeNotification(this);
  }
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    inherited::Notification(AComponent, AOperation);
    Journal().push_back(Name() + (AOperation == opInsert ? "+" : "-") + AComponent->Name());
    if (AOperation == opRemove && AComponent == FTarget) FTarget = nullptr;
  }
  // The owner sees the inserted component with its full type.
  std::string SeenType;

 private:
  TComponent* FTarget = nullptr;
};

class TTyped : public TProbe {
  KORVANE_CLASS(TTyped, TProbe)
 public:
  explicit TTyped(TComponent* AOwner) : TProbe(AOwner) {}
};

class TWatcher : public TProbe {
  KORVANE_CLASS(TWatcher, TProbe)
 public:
  explicit TWatcher(TComponent* AOwner) : TProbe(AOwner) {}
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    if (AOperation == opInsert && dynamic_cast<TTyped*>(AComponent)) SeenType = "TTyped";
    inherited::Notification(AComponent, AOperation);
  }
};

// A probe that only hears of the components it asked free notifications of.
class TQuiet : public TProbe {
  KORVANE_CLASS(TQuiet, TProbe)
 public:
  explicit TQuiet(TComponent* AOwner) : TProbe(AOwner) {}

 protected:
  bool TakesOwnerNotifications() const override { return false; }
};

class TPlain : public TPersistent {
  KORVANE_CLASS(TPlain, TPersistent)
 public:
  TPlain() = default;
};

}  // namespace ComponentTestTypes

using namespace ComponentTestTypes;

KORVANE_IMPLEMENT_CLASS(TProbe, "Korvane.Test", [](TClassBuilder<TProbe>& B) {
  B.Implements<IGreeter>();
})
KORVANE_IMPLEMENT_CLASS(TTyped, "Korvane.Test")
KORVANE_IMPLEMENT_CLASS(TWatcher, "Korvane.Test")
KORVANE_IMPLEMENT_CLASS(TQuiet, "Korvane.Test")
KORVANE_IMPLEMENT_CLASS(TPlain, "Korvane.Test")

namespace {

TProbe* Named(TComponent* AOwner, const char* AName) {
  TProbe* p = TProbe::Create(AOwner);
  p->SetName(AName);
  return p;
}

TEST(ComponentTest, OwnerFreesItsComponentsLastFirstAfterItsOwnDestructor) {
  Journal().clear();
  TProbe* root = Named(nullptr, "Root");
  Named(root, "A");
  TProbe* b = Named(root, "B");
  Named(b, "B1");
  Journal().clear();
  root->Free();
  // The root's own destructor body ran first (its components still there),
  // then its components from the last, each already marked as destroying.
  EXPECT_EQ((std::vector<std::string>{"~Root:destroying:2", "~B:destroying:1",
                                      "~B1:destroying:0", "~A:destroying:0"}),
            Journal());
}

TEST(ComponentTest, NamesAreIdentifiersAndUniquePerOwner) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TProbe* a = Named(root.get(), "Alpha");
  EXPECT_EQ(a, root->FindComponent("ALPHA"));
  EXPECT_EQ(nullptr, root->FindComponent(""));
  TProbe* b = TProbe::Create(root.get());
  try {
    b->SetName("alpha");
    FAIL();
  } catch (const EComponentError& E) {
    EXPECT_EQ("A component named alpha already exists", E.Message());
  }
  EXPECT_EQ("", b->Name());
  EXPECT_THROW(b->SetName("1abc"), EComponentError);
  EXPECT_THROW(b->SetName("a b"), EComponentError);
  a->SetName("ALPHA");  // a case change of its own name is allowed
  EXPECT_EQ("ALPHA", a->Name());
  b->SetName("_beta2");
  // A second owner may use the same name.
  TObjectPtr<TProbe> other(Named(nullptr, "Other"));
  EXPECT_NO_THROW(Named(other.get(), "Alpha"));
  // Moving a named component to an owner that has that name fails and
  // leaves it where it was.
  EXPECT_THROW(other->InsertComponent(a), EComponentError);
  EXPECT_EQ(root.get(), a->Owner());
}

// An owner of many components finds them by name as one of few does:
// ignoring case, after renames, moves and frees.
TEST(ComponentTest, ManyComponentsAreFoundByName) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  std::vector<TProbe*> probes;
  for (int i = 0; i < 100; ++i) probes.push_back(Named(root.get(), ("Item" + std::to_string(i)).c_str()));
  EXPECT_EQ(probes[70], root->FindComponent("ITEM70"));
  EXPECT_EQ(nullptr, root->FindComponent("Item100"));
  EXPECT_THROW(Named(root.get(), "item5"), EComponentError);
  probes[5]->SetName("Renamed");
  EXPECT_EQ(nullptr, root->FindComponent("Item5"));
  EXPECT_EQ(probes[5], root->FindComponent("renamed"));
  EXPECT_NO_THROW(probes[6]->SetName("Item5"));
  EXPECT_EQ(probes[6], root->FindComponent("item5"));
  probes[7]->Free();
  EXPECT_EQ(nullptr, root->FindComponent("Item7"));
  TObjectPtr<TProbe> other(Named(nullptr, "Other"));
  other->InsertComponent(probes[8]);
  EXPECT_EQ(nullptr, root->FindComponent("Item8"));
  EXPECT_EQ(probes[8], other->FindComponent("Item8"));
  // A component without a name is never found; named later, it is.
  TProbe* unnamed = TProbe::Create(root.get());
  unnamed->SetName("Late");
  EXPECT_EQ(unnamed, root->FindComponent("LATE"));
}

TEST(ComponentTest, NotificationsCascadeToTheOwnersComponents) {
  TObjectPtr<TWatcher> root(TWatcher::Create(nullptr));
  root->SetName("Root");
  TProbe* sibling = Named(root.get(), "Sibling");
  Journal().clear();
  TTyped* typed = TTyped::Create(root.get());
  EXPECT_EQ("TTyped", root->SeenType);  // the owner saw the full type
  typed->SetName("Typed");
  // The owner's components hear of it from the last to the first (the new
  // one included), then the owner itself.
  EXPECT_EQ((std::vector<std::string>{"+", "Sibling+", "Root+"}), Journal());
  Journal().clear();
  typed->Free();
  EXPECT_EQ((std::vector<std::string>{"~Typed:destroying:0", "Sibling-Typed", "Root-Typed"}),
            Journal());
  EXPECT_EQ(1, root->ComponentCount());
  EXPECT_EQ(sibling, root->Components(0));
  EXPECT_THROW(root->Components(1), EListError);
}

TEST(ComponentTest, FreeNotificationClearsAForeignReference) {
  TObjectPtr<TProbe> form1(Named(nullptr, "Form1"));
  TObjectPtr<TProbe> form2(Named(nullptr, "Form2"));
  TProbe* holder = Named(form1.get(), "Holder");
  TProbe* target = Named(form2.get(), "Target");
  holder->SetTarget(target);
  EXPECT_TRUE(target->ComponentState().Contains(csFreeNotification));
  target->Free();
  EXPECT_EQ(nullptr, holder->Target());
  // Unhooked references are not notified.
  TProbe* t2 = Named(form2.get(), "T2");
  holder->SetTarget(t2);
  holder->SetTarget(nullptr);
  Journal().clear();
  t2->Free();
  for (const auto& line : Journal()) EXPECT_EQ(std::string::npos, line.find("Holder-")) << line;
  // The holder going first must not leave the target with a dangling entry.
  TProbe* t3 = Named(form2.get(), "T3");
  holder->SetTarget(t3);
  holder->Free();
  t3->Free();  // would touch freed memory under the sanitizer otherwise
}

TEST(ComponentTest, ManyWatchersOfOneComponentKeepTheirNotifications) {
  // Enough watchers for the list's index: unhooked, freed and remaining
  // watchers, and a target freed before or after them.
  for (bool targetFirst : {true, false}) {
    TObjectPtr<TProbe> form1(Named(nullptr, "Form1"));
    TObjectPtr<TProbe> form2(Named(nullptr, "Form2"));
    TProbe* target = Named(form2.get(), "Target");
    std::vector<TProbe*> watchers;
    for (int i = 0; i < 40; ++i) {
      watchers.push_back(Named(form1.get(), ("W" + std::to_string(i)).c_str()));
      watchers.back()->SetTarget(target);
    }
    for (int i = 0; i < 40; i += 4) watchers[static_cast<size_t>(i)]->SetTarget(nullptr);
    for (int i = 1; i < 40; i += 4) {
      watchers[static_cast<size_t>(i)]->Free();
      watchers[static_cast<size_t>(i)] = nullptr;
    }
    Journal().clear();
    if (targetFirst) {
      target->Free();
      for (int i = 0; i < 40; ++i)
        if (TProbe* w = watchers[static_cast<size_t>(i)]) {
          EXPECT_EQ(nullptr, w->Target()) << i;
          const bool heard = std::find(Journal().begin(), Journal().end(), w->Name() + "-Target") != Journal().end();
          EXPECT_EQ(i % 4 != 0, heard) << i;
        }
    } else {
      form1.reset();  // every watcher leaves the target's list
      target->Free();
    }
  }
}

TProbe* MakeProbe(TComponent* AOwner, const char* AName, bool AQuiet) {
  TProbe* p = AQuiet ? TQuiet::Create(AOwner) : TProbe::Create(AOwner);
  p->SetName(AName);
  return p;
}

size_t Heard(const std::string& ALine) { return static_cast<size_t>(std::count(Journal().begin(), Journal().end(), ALine)); }

TEST(ComponentTest, QuietComponentsHearOnlyWhatTheyAskedFor) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TProbe* loud = Named(root.get(), "Loud");
  MakeProbe(root.get(), "Quiet", true);
  Journal().clear();
  TProbe* other = Named(root.get(), "Other");
  TProbe* hushed = MakeProbe(root.get(), "Hushed", true);
  other->Free();
  hushed->Free();
  // Components that take the owner's notifications hear of quiet ones too;
  // the quiet ones hear of nothing they did not ask for.
  EXPECT_EQ(1u, Heard("Loud-Other"));
  EXPECT_EQ(1u, Heard("Loud-Hushed"));
  for (const auto& line : Journal()) EXPECT_NE(0u, line.rfind("Quiet", 0)) << line;
  EXPECT_EQ(loud, root->Components(0));
  EXPECT_EQ(2, root->ComponentCount());
}

// A holder and its target in one owner, either of them quiet: the holder
// hears exactly once that the target goes, whether the target is freed on
// its own, moves to another owner, or goes with the owner (the target made
// after the holder, so freed first).
TEST(ComponentTest, HoldersHearOnceOfTargetsOfTheSameOwner) {
  enum TEnd { Freed, Moved, OwnerFreed };
  for (bool quietHolder : {true, false})
    for (bool quietTarget : {true, false})
      for (TEnd end : {Freed, Moved, OwnerFreed}) {
        if (!quietHolder && !quietTarget) continue;  // the owner's own case
        SCOPED_TRACE(std::string(quietHolder ? "quiet" : "loud") + " holder, " +
                     (quietTarget ? "quiet" : "loud") + " target, end " + std::to_string(end));
        TObjectPtr<TProbe> elsewhere(Named(nullptr, "Elsewhere"));
        TProbe* root = Named(nullptr, "Root");
        TProbe* holder = MakeProbe(root, "Holder", quietHolder);
        TProbe* target = MakeProbe(root, "Target", quietTarget);
        holder->SetTarget(target);
        Journal().clear();
        bool holderAlive = true;
        switch (end) {
          case Freed: target->Free(); break;
          case Moved: elsewhere->InsertComponent(target); break;
          case OwnerFreed:
            root->Free();
            holderAlive = false;
            break;
        }
        EXPECT_EQ(1u, Heard("Holder-Target"));
        if (holderAlive) {
          EXPECT_EQ(nullptr, holder->Target());
          root->Free();
        }
        // Unhooked: freeing it later reaches nobody of the old owner.
        Journal().clear();
        if (end == Moved) target->Free();
        EXPECT_EQ(0u, Heard("Holder-Target"));
      }
}

// A holder and its target in one owner, then either moved to another
// owner. A holder that moved keeps its target and hears when it goes; a
// holder that stays forgets the target that left, hearing of it once, and
// hears of it again only once it takes it again.
TEST(ComponentTest, PairsMovedApartStillHearOnceOfEachOther) {
  enum TMove { HolderMoves, TargetMoves, TargetMovesAndIsTakenAgain };
  for (bool quietHolder : {true, false})
    for (bool quietTarget : {true, false})
      for (TMove move : {HolderMoves, TargetMoves, TargetMovesAndIsTakenAgain}) {
        SCOPED_TRACE(std::string(quietHolder ? "quiet" : "loud") + " holder, " + (quietTarget ? "quiet" : "loud") +
                     " target, move " + std::to_string(move));
        TObjectPtr<TProbe> root(Named(nullptr, "Root"));
        TObjectPtr<TProbe> elsewhere(Named(nullptr, "Elsewhere"));
        TProbe* holder = MakeProbe(root.get(), "Holder", quietHolder);
        TProbe* target = MakeProbe(root.get(), "Target", quietTarget);
        holder->SetTarget(target);
        Journal().clear();
        elsewhere->InsertComponent(move == HolderMoves ? holder : target);
        EXPECT_EQ(move == HolderMoves ? 0u : 1u, Heard("Holder-Target"));
        EXPECT_EQ(move == HolderMoves ? target : nullptr, holder->Target());
        if (move == TargetMovesAndIsTakenAgain) holder->SetTarget(target);
        Journal().clear();
        target->Free();
        EXPECT_EQ(move == TargetMoves ? 0u : 1u, Heard("Holder-Target"));
        EXPECT_EQ(nullptr, holder->Target());
      }
}

// The quiet side going first must not leave a dangling entry behind.
TEST(ComponentTest, QuietHolderFreedBeforeItsTarget) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TProbe* target = Named(root.get(), "Target");
  TProbe* holder = MakeProbe(root.get(), "Holder", true);
  holder->SetTarget(target);
  holder->Free();
  Journal().clear();
  target->Free();  // would touch freed memory under the sanitizer otherwise
  EXPECT_EQ(0u, Heard("Holder-Target"));
}

TEST(ComponentTest, OwnerNotificationsFollowTheComponentOrder) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  Named(root.get(), "A");
  MakeProbe(root.get(), "Q", true);
  TProbe* c = Named(root.get(), "C");
  c->SetComponentIndex(0);
  Journal().clear();
  Named(root.get(), "D")->Free();
  // From the last component to the first, the quiet one passed by.
  EXPECT_EQ((std::vector<std::string>{"+", "A+", "C+", "Root+", "~D:destroying:0", "A-D", "C-D", "Root-D"}),
            Journal());
}

TEST(ComponentTest, ComponentIndexMovesWithinTheOwner) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TProbe* a = Named(root.get(), "A");
  TProbe* b = Named(root.get(), "B");
  TProbe* c = Named(root.get(), "C");
  c->SetComponentIndex(0);
  EXPECT_EQ(c, root->Components(0));
  EXPECT_EQ(a, root->Components(1));
  EXPECT_EQ(b, root->Components(2));
  a->SetComponentIndex(99);
  EXPECT_EQ(2, a->ComponentIndex());
  EXPECT_EQ(-1, root->ComponentIndex());
}

TEST(ComponentTest, DesigningStateSpreadsToOwnedAndInsertedComponents) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TProbe* a = Named(root.get(), "A");
  root->SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  TProbe* b = Named(root.get(), "B");
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  root->SetDesigning(false);
  EXPECT_FALSE(b->ComponentState().Contains(csDesigning));
}

TEST(ComponentTest, AssignWithoutSupportRaisesTheConvertError) {
  TObjectPtr<TPlain> plain(TPlain::Create());
  TObjectPtr<TProbe> probe(Named(nullptr, "P"));
  try {
    plain->Assign(probe.get());
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ("Cannot assign a TProbe to a TPlain", E.Message());
  }
  try {
    plain->Assign(nullptr);
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ("Cannot assign a nil to a TPlain", E.Message());
  }
}

TEST(ComponentTest, InterfacesByIdentity) {
  TObjectPtr<TTyped> typed(TTyped::Create(nullptr));
  typed->SetName("T");
  void* intf = typed->GetInterface(IGreeter::IID());
  ASSERT_NE(nullptr, intf);
  EXPECT_EQ("hello from T", static_cast<IGreeter*>(intf)->Greet());
  EXPECT_TRUE(Supports(typed.get(), TGUID::Create("{09d31eea-c3fd-483a-9081-de2dfbc790bc}")));
  EXPECT_FALSE(Supports(typed.get(), TGUID::NewGuid()));
  EXPECT_NE(nullptr, Supports<IGreeter>(typed.get()));
  TObjectPtr<TPlain> plain(TPlain::Create());
  EXPECT_EQ(nullptr, plain->GetInterface(IGreeter::IID()));
}

TEST(ComponentTest, GlobalComponentsByName) {
  TObjectPtr<TProbe> form(Named(nullptr, "MainForm"));
  EXPECT_TRUE(IsUniqueGlobalComponentName("MainForm"));
  RegisterGlobalComponent(form.get());
  EXPECT_EQ(form.get(), FindGlobalComponent("mainform"));
  EXPECT_FALSE(IsUniqueGlobalComponentName("MainForm"));
  IsUniqueGlobalComponentNameProc = [](std::string_view) { return true; };
  EXPECT_TRUE(IsUniqueGlobalComponentName("MainForm"));
  IsUniqueGlobalComponentNameProc = nullptr;
  UnRegisterGlobalComponent(form.get());
  EXPECT_EQ(nullptr, FindGlobalComponent("MainForm"));
}

// The tag object is the program's: once it is freed the component, and the
// field table a copy reads it through, hold none.
TEST(ComponentTest, ATagObjectFreedByTheProgramReadsAsNone) {
  TObjectPtr<TComponent> component(TComponent::Create(nullptr));
  const std::vector<const TFieldInfo*> fields = TComponent::ClassInfo()->Fields();
  auto field = std::find_if(fields.begin(), fields.end(), [](const TFieldInfo* f) { return f->Name == "FTagObject"; });
  ASSERT_NE(fields.end(), field);
  TComponent* tag = TComponent::Create(nullptr);
  component->SetTagObject(tag);
  EXPECT_EQ(tag, component->TagObject());
  EXPECT_EQ(tag, (*field)->GetObject(component.get()));
  tag->Free();
  EXPECT_EQ(nullptr, component->TagObject());
  EXPECT_EQ(nullptr, (*field)->GetObject(component.get()));
}

TEST(ComponentTest, VirtualConstructorPassesTheOwner) {
  TObjectPtr<TProbe> root(Named(nullptr, "Root"));
  TObject* made = TTyped::ClassInfo()->CreateInstance(root.get());
  EXPECT_EQ(root.get(), static_cast<TComponent*>(made)->Owner());
  EXPECT_EQ(1, root->ComponentCount());
}

}  // namespace
