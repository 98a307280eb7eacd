/*
 * Exercises the streaming of component trees to form text and back. The first half declares small
 * component, item and persistent classes and registers their published properties, defaults and
 * event methods, which decide what the writer puts out and what the reader accepts. The tests then
 * build a tree, write it, read the text into a new or given root, and compare values, references,
 * events and exact error messages. Loaded overrides note their calls in one shared journal, so a
 * test that checks it clears it first. Tests that change the global size limits or format settings
 * put them back before they end.
 */
#include "platform/objects/Filer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/UnsizedStreams.h"
#include "platform/rtl/Strings.h"

namespace FormTestTypes {

using namespace Korvane::Platform;

// The names given to KORVANE_ENUM are the words used in form text: shDark is written as "Shade =
// shDark", and a word outside the list, such as shPurple, is refused as an invalid value. Keep the
// strings in the order of the enumerators.
enum TTestShade { shLight, shMedium, shDark };
KORVANE_ENUM(TTestShade, "shLight", "shMedium", "shDark")
enum TTestOption { opA, opB, opC };
KORVANE_ENUM(TTestOption, "opA", "opB", "opC")
using TTestOptions = TSet<TTestOption>;

// A record type, used to show that record properties stay out of form text: the writer passes over
// Spot, and a text that gives it a value is refused.
struct TTestSpot {
  int X = 0;
};
KORVANE_RECORD(TTestSpot)

std::vector<std::string>& Journal() {
  // A function-local static, so one list serves the whole run. Entries pile up across tests until
  // one of them calls clear().
  static std::vector<std::string> j;
  return j;
}

// Gives the flags as words with a leading blank, loading before reading, so the result can be
// appended straight to a name. With csLoading alone, a component named Deep is noted as "Loaded
// Deep loading".
std::string States(const TComponent* AComponent) {
  std::string s;
  if (AComponent->ComponentState().Contains(csLoading)) s += " loading";
  if (AComponent->ComponentState().Contains(csReading)) s += " reading";
  return s;
}

// A control: nests in another through SetParentComponent and reports the
// controls it holds as its children.
class TTestControl : public TComponent {
  KORVANE_CLASS(TTestControl, TComponent)
 public:
  explicit TTestControl(TComponent* AOwner) : TComponent(AOwner) {}
  ~TTestControl() override {
    // Leaves the parent's list first, so the parent keeps no pointer to a destroyed control.
    SetParent(nullptr);
    // The controls held are not freed here, only detached. A child destroyed later calls
    // SetParent(nullptr) itself; with FParent already null it returns at once and does not reach
    // into this list, which is gone by then.
    for (TTestControl* c : FControls) c->FParent = nullptr;
  }

  int Left() const { return FLeft; }
  void SetLeft(int AValue) {
    FLeft = AValue;
    // Notes whether this call came while both flags were set. Each call overwrites it, so a test
    // must check it before setting Left again outside a reading, which would turn it back to
    // false.
    SetWhileReading = ComponentState().Contains(csReading) && ComponentState().Contains(csLoading);
  }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue) { FCaption = AValue; }

  TTestControl* Parent() const { return FParent; }
  void SetParent(TTestControl* AValue) {
    // Without this return, setting the same parent again would move the control to the end of the
    // parent's list, and that order is the order in which children are reported and written.
    if (FParent == AValue) return;
    // The old list is left before FParent changes, and the control joins the end of the new one,
    // so it stands in at most one parent's list at a time.
    if (FParent) std::erase(FParent->FControls, this);
    FParent = AValue;
    if (FParent) FParent->FControls.push_back(this);
  }
  const std::vector<TTestControl*>& Controls() const { return FControls; }

  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override { return FParent; }
  void SetParentComponent(TComponent* AValue) override {
    // Anything that is not a TTestControl gives null in the cast, so such a parent leaves the
    // control without one.
    SetParent(dynamic_cast<TTestControl*>(AValue));
  }
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override {
    // Reports only controls owned by ARoot. A control that sits here but belongs to another owner
    // is passed over, and so are the controls below it as far as this walk goes.
    for (TTestControl* c : FControls)
      if (c->Owner() == ARoot) AProc(c);
  }
  void Loaded() override {
    // Noted before the inherited call, so the states are those the component had when Loaded was
    // entered, whatever the inherited method changes.
    Journal().push_back("Loaded " + Name() + States(this));
    inherited::Loaded();
  }

  bool SetWhileReading = false;

 private:
  int FLeft = 0;
  std::string FCaption;
  TTestControl* FParent = nullptr;
  std::vector<TTestControl*> FControls;
};

class TTestPanel : public TTestControl {
  KORVANE_CLASS(TTestPanel, TTestControl)
 public:
  explicit TTestPanel(TComponent* AOwner) : TTestControl(AOwner) {}
};

class TTestButton : public TTestControl {
  KORVANE_CLASS(TTestButton, TTestControl)
 public:
  explicit TTestButton(TComponent* AOwner) : TTestControl(AOwner) {}
  // Same signature as the events of the timer, the item and the form, so FormClick and
  // Button1Click fit each of them.
  TEvent<void(TObject*)> OnClick;
};

// A component without a parent.
class TTestTimer : public TComponent {
  KORVANE_CLASS(TTestTimer, TComponent)
 public:
  explicit TTestTimer(TComponent* AOwner) : TComponent(AOwner) {}
  // Equal to the default declared for the property below. The two must stay equal for an untouched
  // timer to be written without an Interval line.
  int Interval = 1000;
  TEvent<void(TObject*)> OnTimer;
  void Loaded() override {
    Journal().push_back("Loaded " + Name() + States(this));
    inherited::Loaded();
  }
};

// A component whose Loaded fails: the reading fails after every reference
// was set.
class TTestFaulty : public TComponent {
  KORVANE_CLASS(TTestFaulty, TComponent)
 public:
  explicit TTestFaulty(TComponent* AOwner) : TComponent(AOwner) {}
  void Loaded() override {
    // The inherited part finishes before the error is raised, so the failure comes from the end of
    // the loading and not from a component left half loaded.
    inherited::Loaded();
    throw EComponentError("Faulty");
  }
};

// A sub-component: stored as dotted properties of its owner.
class TTestSub : public TComponent {
  KORVANE_CLASS(TTestSub, TComponent)
 public:
  explicit TTestSub(TComponent* AOwner) : TComponent(AOwner) {}
  // Written as "Sub.Level" in the form's own property list, since the form publishes the
  // sub-component as a read-only property.
  int Level = 0;
};

// A persistent sub-object with an extra property.
class TTestPosition : public TPersistent {
  KORVANE_CLASS(TTestPosition, TPersistent)
 public:
  TTestPosition() = default;
  double X = 0, Y = 0;
  std::string Extra;
  void DefineProperties(TFiler* AFiler) override {
    // The last argument says whether there is anything to store, so an empty Extra writes no line.
    // On the form it appears with its path, as "Position.Extra = 'it''s'".
    AFiler->DefineProperty(
        "Extra", [this](TReader* R) { Extra = R->ReadString(); },
        [this](TWriter* W) { W->WriteString(Extra); }, !Extra.empty());
  }
};

// Declared defaults that a new object does not hold: Softness starts at 1
// and Strength at 0.4 while both declare 0; Level starts at its default.
class TTestShading : public TComponent {
  KORVANE_CLASS(TTestShading, TComponent)
 public:
  explicit TTestShading(TComponent* AOwner) : TComponent(AOwner) {}
  // The initial values here and the declared defaults in the registration differ on purpose,
  // except for Level. Bringing them in line would leave ValuesANewObjectDoesNotHoldAreWritten with
  // nothing to test.
  float Softness = 1;
  double Strength = 0.4;
  int Level = 0;
  bool Sharp = true;
};

// The item class of the form's collection. It carries a reference and an event besides plain
// values, so the tests can see both resolved from inside a collection and not only on components.
class TTestItem : public TCollectionItem {
  KORVANE_CLASS(TTestItem, TCollectionItem)
 public:
  explicit TTestItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  std::string Label;
  int Value = 0;
  TTestControl* Link = nullptr;
  TEvent<void(TObject*)> OnPick;
  void Assign(TPersistent* ASource) override {
    // Copies from another TTestItem and stops there; a source of any other type goes on to the
    // inherited Assign. Link is copied as a plain pointer, so both items then refer to the same
    // control.
    if (auto* item = dynamic_cast<TTestItem*>(ASource)) {
      Label = item->Label;
      Value = item->Value;
      Link = item->Link;
      return;
    }
    inherited::Assign(ASource);
  }
};

class TTestForm : public TTestControl {
  KORVANE_CLASS(TTestForm, TTestControl)
 public:
  explicit TTestForm(TComponent* AOwner) : TTestControl(AOwner) {}
  // Position and Items are no components, so no owner frees them and the form must do it. FSub is
  // created with the form as its owner and is left to that ownership; freeing it here as well
  // would be a second claim on it.
  ~TTestForm() override {
    FPosition->Free();
    FItems->Free();
  }

  int Width = 0;
  double Ratio = 0;
  float Scale = 1;
  TTestShade Shade = shLight;
  TTestOptions Options;
  bool Flag = false;
  char Letter = 'a';
  Int64 Big = 0;
  UInt64 Huge = 0;
  std::string Note;
  TTestSpot Spot;
  TTestControl* Target = nullptr;
  TEvent<void(TObject*)> OnClick;
  int Counter = 0;
  TBytes Data;

  TTestPosition* Position() const { return FPosition; }
  TTestSub* Sub() const { return FSub; }
  TOwnedCollection* Items() const { return FItems; }
  // Copies the contents into the form's own collection and keeps FItems itself, so the pointer the
  // destructor frees stays the one made in Construct, and AValue remains the caller's.
  void SetItems(TOwnedCollection* AValue) { FItems->Assign(AValue); }
  // Derived from the controls held and published read-only. It gives the tests a property that
  // exists and yet must be refused when a text sets it.
  int Count() const { return static_cast<int>(Controls().size()); }
  TTestItem* Item(int AIndex) const { return static_cast<TTestItem*>(FItems->Items(AIndex)); }

  // Overrides the control's answer of true: a form is the root of a text and is not nested by a
  // parent.
  bool HasParent() const override { return false; }
  // Components without a parent first, then the controls it holds.
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override {
    // Takes the owned components that have no parent by their nature, such as timers.
    // Sub-components are left out because they are stored as dotted properties; written here too,
    // they would appear twice. A plain control answers true to HasParent and is reported by the
    // inherited walk through its parent instead. An owned panel without a parent falls through
    // both and is not written.
    for (int i = 0; i < ComponentCount(); ++i) {
      TComponent* c = Components(i);
      if (!c->HasParent() && !c->ComponentStyle().Contains(csSubComponent)) AProc(c);
    }
    inherited::GetChildren(AProc, ARoot);
  }
  void DefineProperties(TFiler* AFiler) override {
    inherited::DefineProperties(AFiler);
    // Counter is no published property and exists in the text only through this pair of functions.
    // At 0 it is not written, so reading such a text into a form that holds another count leaves
    // that count alone.
    AFiler->DefineProperty(
        "Counter", [this](TReader* R) { Counter = R->ReadInteger(); },
        [this](TWriter* W) { W->WriteInteger(Counter); }, Counter != 0);
    AFiler->DefineBinaryProperty(
        "Data",
        [this](TStream* S) {
          // Sized from the stream before reading, so earlier contents do not survive behind a
          // shorter value, and an empty value such as "data = {}" clears the bytes.
          Data.resize(static_cast<size_t>(S->Size()));
          // An empty vector may give a null data pointer, so the read is left out when there is
          // nothing to fetch.
          if (!Data.empty()) S->ReadBuffer(Data.data(), S->Size());
        },
        [this](TStream* S) {
          if (!Data.empty()) S->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
        },
        !Data.empty());
  }

  // The two handlers add different amounts, so one total tells how often each ran: two calls of
  // this and two of Button1Click make 2 * 1 + 2 * 10 = 22.
  void FormClick(TObject*) { ++Clicks; }
  void Button1Click(TObject*) { Clicks += 10; }
  // Has a second parameter, so it does not fit an event that takes only a TObject*. It is
  // registered as a method all the same, to show that "OnClick = FormResize" is refused like an
  // unknown name.
  void FormResize(TObject*, int) {}
  int Clicks = 0;

 protected:
  // Builds the sub-objects after the inherited part, so that each of them exists before any
  // property is read. Position and the items are reached through pointers that are not checked for
  // null elsewhere in this class.
  void Construct() override {
    inherited::Construct();
    FPosition = TTestPosition::Create();
    FItems = TOwnedCollection::Create(this, TTestItem::ClassInfo());
    // Owned by the form, so it counts in ComponentCount: a fresh form already has one component.
    // Many checks below expect 1 for this reason, where one might look for 0.
    FSub = TTestSub::Create(this);
    // The mark GetChildren looks for. Without it the sub-component, which has no parent, would be
    // reported as a child and written as an object of its own.
    FSub->SetSubComponent(true);
  }

 private:
  TTestPosition* FPosition = nullptr;
  TOwnedCollection* FItems = nullptr;
  TTestSub* FSub = nullptr;
};

// An item that publishes its own collection: a path that leads back into
// the collection being read.
class TTestRing : public TCollectionItem {
  KORVANE_CLASS(TTestRing, TCollectionItem)
 public:
  explicit TTestRing(TCollection* ACollection) : TCollectionItem(ACollection) {}
  // Hands back the collection the item stands in. Published below as Ring, it lets a text reach
  // the same collection again from inside one of its items.
  TCollection* Ring() const { return Collection(); }
};

// An item with an extra property of its own.
class TTestNoteItem : public TCollectionItem {
  KORVANE_CLASS(TTestNoteItem, TCollectionItem)
 public:
  explicit TTestNoteItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  int Value = 0;
  std::string Note;
  void DefineProperties(TFiler* AFiler) override {
    // An extra property defined by a collection item, stored only when not empty. It shows that
    // items go through DefineProperties as components do.
    AFiler->DefineProperty(
        "Note", [this](TReader* R) { Note = R->ReadString(); }, [this](TWriter* W) { W->WriteString(Note); },
        !Note.empty());
  }
};

// A collection stored as an extra property, between two other ones.
class TTestCollector : public TComponent {
  KORVANE_CLASS(TTestCollector, TComponent)
 public:
  explicit TTestCollector(TComponent* AOwner) : TComponent(AOwner) {}
  // The collection is not a component, so the destructor frees it.
  ~TTestCollector() override { FNotes->Free(); }
  TOwnedCollection* Notes() const { return FNotes; }
  TTestNoteItem* Note(int AIndex) const { return static_cast<TTestNoteItem*>(FNotes->Items(AIndex)); }
  int Before = 0, After = 0;
  void DefineProperties(TFiler* AFiler) override {
    // The order of these three calls is the order of the lines in the text. All three pass true
    // and are written even at 0 or when empty, so the test can see an empty collection as "Notes =
    // <>".
    AFiler->DefineProperty(
        "Before", [this](TReader* R) { Before = R->ReadInteger(); }, [this](TWriter* W) { W->WriteInteger(Before); },
        true);
    // Reads into the collection that exists and does not replace the pointer. After follows it on
    // purpose: it reads correctly only if the collection's value was consumed up to its closing
    // bracket and no further.
    AFiler->DefineProperty(
        "Notes", [this](TReader* R) { R->ReadCollection(FNotes); }, [this](TWriter* W) { W->WriteCollection(FNotes); },
        true);
    AFiler->DefineProperty(
        "After", [this](TReader* R) { After = R->ReadInteger(); }, [this](TWriter* W) { W->WriteInteger(After); },
        true);
  }

 protected:
  void Construct() override {
    inherited::Construct();
    FNotes = TOwnedCollection::Create(this, TTestNoteItem::ClassInfo());
  }

 private:
  TOwnedCollection* FNotes = nullptr;
};

class TTestRingForm : public TComponent {
  KORVANE_CLASS(TTestRingForm, TComponent)
 public:
  explicit TTestRingForm(TComponent* AOwner) : TComponent(AOwner) {}
  // As in the other holders, the collection made in Construct belongs to this object and is freed
  // with it.
  ~TTestRingForm() override { FRings->Free(); }
  TOwnedCollection* Rings() const { return FRings; }

 protected:
  void Construct() override {
    inherited::Construct();
    FRings = TOwnedCollection::Create(this, TTestRing::ClassInfo());
  }

 private:
  TOwnedCollection* FRings = nullptr;
};

// Frees a component of its owner by name ("*": the owner itself) when it is
// loaded, or when its Link is set (as a model whose asset link rebuilds it).
class TTestSweeper : public TComponent {
  KORVANE_CLASS(TTestSweeper, TComponent)
 public:
  explicit TTestSweeper(TComponent* AOwner) : TComponent(AOwner) {}
  std::string Drops;
  bool SweepOnLink = false;
  TComponent* Link() const { return FLink; }
  void SetLink(TComponent* AValue) {
    // The link is stored before the sweep because Sweep may free this very object, through its
    // owner. Nothing may touch a member after it.
    FLink = AValue;
    if (SweepOnLink) Sweep();
  }
  void Loaded() override {
    // Noted without the states the other classes add, so a test that counts entries has to compare
    // by prefix.
    Journal().push_back("Loaded " + Name());
    inherited::Loaded();
    // Kept as the last statement: with Drops at "*" the owner is freed, and this component with
    // it. SweepOnLink picks one of two moments, so a sweep that waits for the link does not run
    // here as well.
    if (!SweepOnLink) Sweep();
  }

 private:
  void Sweep() {
    // A name that is not found gives null and nothing is freed. The tests use 'Nobody' for a
    // sweeper that should do no harm.
    TComponent* victim = Drops == "*" ? Owner() : Owner()->FindComponent(Drops);
    if (victim) victim->Free();
  }
  TComponent* FLink = nullptr;
};

}  // namespace FormTestTypes

using namespace FormTestTypes;

// Publishes the base properties, which the classes derived from this one share. They come first in
// the text: in the expected output below, Caption stands before Width. Each default equals what a
// new control holds, so an untouched control writes neither line.
KORVANE_IMPLEMENT_CLASS(TTestControl, "Korvane.Test.Forms", [](TClassBuilder<TTestControl>& B) {
  B.Property("Left", &TTestControl::Left, &TTestControl::SetLeft).Default(0);
  B.Property("Caption", &TTestControl::Caption, &TTestControl::SetCaption).Default("");
})
KORVANE_IMPLEMENT_CLASS(TTestPanel, "Korvane.Test.Forms")
KORVANE_IMPLEMENT_CLASS(TTestButton, "Korvane.Test.Forms", [](TClassBuilder<TTestButton>& B) {
  // Events are given no default here. An event is stored as the name of a method of the root, such
  // as "OnClick = FormClick".
  B.Property("OnClick", &TTestButton::OnClick, &TTestButton::OnClick);
})
KORVANE_IMPLEMENT_CLASS(TTestTimer, "Korvane.Test.Forms", [](TClassBuilder<TTestTimer>& B) {
  B.Property("Interval", &TTestTimer::Interval, &TTestTimer::Interval).Default(1000);
  B.Property("OnTimer", &TTestTimer::OnTimer, &TTestTimer::OnTimer);
})
KORVANE_IMPLEMENT_CLASS(TTestFaulty, "Korvane.Test.Forms")
KORVANE_IMPLEMENT_CLASS(TTestSub, "Korvane.Test.Forms", [](TClassBuilder<TTestSub>& B) {
  B.Property("Level", &TTestSub::Level, &TTestSub::Level).Default(0);
})
KORVANE_IMPLEMENT_CLASS(TTestPosition, "Korvane.Test.Forms", [](TClassBuilder<TTestPosition>& B) {
  B.Property("X", &TTestPosition::X, &TTestPosition::X).Default(0.0);
  B.Property("Y", &TTestPosition::Y, &TTestPosition::Y).Default(0.0);
})
KORVANE_IMPLEMENT_CLASS(TTestShading, "Korvane.Test.Forms", [](TClassBuilder<TTestShading>& B) {
  // Declares 0 and false where a new object holds 1, 0.4 and true. Only Level agrees with its
  // initial value, which makes it the one property here that can be left out.
  B.Property("Softness", &TTestShading::Softness, &TTestShading::Softness).Default(0.0f);
  B.Property("Strength", &TTestShading::Strength, &TTestShading::Strength).Default(0.0);
  B.Property("Level", &TTestShading::Level, &TTestShading::Level).Default(0);
  B.Property("Sharp", &TTestShading::Sharp, &TTestShading::Sharp).Default(false);
})
KORVANE_IMPLEMENT_CLASS(TTestItem, "Korvane.Test.Forms", [](TClassBuilder<TTestItem>& B) {
  B.Property("Label", &TTestItem::Label, &TTestItem::Label).Default("");
  B.Property("Value", &TTestItem::Value, &TTestItem::Value).Default(0);
  // A reference to a component, stored by name. It may name one that comes later in the text, so
  // its value can be set only once that component exists.
  B.Property("Link", &TTestItem::Link, &TTestItem::Link);
  B.Property("OnPick", &TTestItem::OnPick, &TTestItem::OnPick);
})
KORVANE_IMPLEMENT_CLASS(TTestForm, "Korvane.Test.Forms", [](TClassBuilder<TTestForm>& B) {
  B.Property("Width", &TTestForm::Width, &TTestForm::Width).Default(0);
  B.Property("Ratio", &TTestForm::Ratio, &TTestForm::Ratio).Default(0.0);
  B.Property("Scale", &TTestForm::Scale, &TTestForm::Scale).Default(1.0f);
  B.Property("Shade", &TTestForm::Shade, &TTestForm::Shade).Default(shLight);
  B.Property("Options", &TTestForm::Options, &TTestForm::Options).Default(TTestOptions{});
  B.Property("Flag", &TTestForm::Flag, &TTestForm::Flag).Default(false);
  B.Property("Letter", &TTestForm::Letter, &TTestForm::Letter).Default('a');
  B.Property("Big", &TTestForm::Big, &TTestForm::Big).Default(Int64{0});
  B.Property("Huge", &TTestForm::Huge, &TTestForm::Huge).Default(UInt64{0});
  B.Property("Note", &TTestForm::Note, &TTestForm::Note).Default("");
  // Published like any other property but of a record type, which the writer skips.
  B.Property("Spot", &TTestForm::Spot, &TTestForm::Spot);
  // Read-only means that the object cannot be replaced; its own properties can still be written
  // and read through the path, as in "Position.X = 2.5".
  B.ReadOnly("Position", &TTestForm::Position);
  B.ReadOnly("Sub", &TTestForm::Sub);
  B.Property("Items", &TTestForm::Items, &TTestForm::SetItems);
  B.Property("Target", &TTestForm::Target, &TTestForm::Target);
  B.Property("OnClick", &TTestForm::OnClick, &TTestForm::OnClick);
  // A read-only plain value, unlike Position and Sub, has nothing inside to store. It is not
  // written, and a text that sets it gets "Property Count is read-only".
  B.ReadOnly("Count", &TTestForm::Count);
  // Makes the handlers findable by name. A method that is not listed here cannot be resolved when
  // an event is read.
  B.Method("FormClick", &TTestForm::FormClick);
  B.Method("Button1Click", &TTestForm::Button1Click);
  B.Method("FormResize", &TTestForm::FormResize);
})

KORVANE_IMPLEMENT_CLASS(TTestRing, "Korvane.Test.Forms", [](TClassBuilder<TTestRing>& B) {
  // Read-only like Position, but a collection: a text can still open it with "Ring = <", which is
  // what the ring test relies on.
  B.ReadOnly("Ring", &TTestRing::Ring);
})
KORVANE_IMPLEMENT_CLASS(TTestNoteItem, "Korvane.Test.Forms", [](TClassBuilder<TTestNoteItem>& B) {
  B.Property("Value", &TTestNoteItem::Value, &TTestNoteItem::Value).Default(0);
})
KORVANE_IMPLEMENT_CLASS(TTestSweeper, "Korvane.Test.Forms", [](TClassBuilder<TTestSweeper>& B) {
  B.Property("Drops", &TTestSweeper::Drops, &TTestSweeper::Drops).Default("");
  // Stands before Link, and a text written from this class keeps that order. Since references are
  // set after the text is read, the flag already has its value when SetLink runs.
  B.Property("SweepOnLink", &TTestSweeper::SweepOnLink, &TTestSweeper::SweepOnLink).Default(false);
  B.Property("Link", &TTestSweeper::Link, &TTestSweeper::SetLink);
})
KORVANE_IMPLEMENT_CLASS(TTestCollector, "Korvane.Test.Forms")
KORVANE_IMPLEMENT_CLASS(TTestRingForm, "Korvane.Test.Forms", [](TClassBuilder<TTestRingForm>& B) {
  B.ReadOnly("Rings", &TTestRingForm::Rings);
})

namespace {

struct TRegistration {
  // Runs when the static object below is initialized, before the tests start. Classes named in a
  // text are looked up among these. TTestCollector and TTestRingForm are left out, so a test has
  // to pass them a root it made itself. TTestItem is registered, yet a text that uses it as a
  // component is still refused as not found.
  TRegistration() {
    RegisterClasses({TTestForm::ClassInfo(), TTestPanel::ClassInfo(), TTestButton::ClassInfo(),
                     TTestTimer::ClassInfo(), TTestItem::ClassInfo(), TTestFaulty::ClassInfo(),
                     TTestShading::ClassInfo(), TTestSweeper::ClassInfo()});
  }
} const Registration;

// Joins lines with the writer's line break.
std::string Lines(std::initializer_list<std::string_view> ALines) {
  // Adds a break after the last line too, as the writer does after the closing "end", so the
  // result can be compared with a whole written text.
  std::string text;
  for (std::string_view line : ALines) text.append(line).append(sLineBreak);
  return text;
}

// Creates a component, names it and, for controls, places it in a parent. AOwner owns the result,
// so the caller does not free it. Owner and parent are separate: a control made without AParent
// belongs to the form and yet is not part of its text.
template <class T>
T* Make(TComponent* AOwner, const char* AName, TTestControl* AParent = nullptr) {
  T* c = T::Create(AOwner);
  c->SetName(AName);
  // Chosen at compile time, since a timer has no SetParent. For such a class AParent is ignored.
  if constexpr (std::is_base_of_v<TTestControl, T>) c->SetParent(AParent);
  return c;
}

TEST(FormStreamingTest, WritesOnlyStoredNonDefaultValues) {
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  form->SetName("Form1");
  form->SetCaption("It's\r\nok");
  // Set to values that differ from the defaults; Ratio, Scale, Flag and others are left alone, and
  // the expected text has no line for them.
  form->Width = 640;
  form->Shade = shDark;
  form->Options = {opA, opC};
  form->Position()->X = 2.5;
  form->Spot.X = 7;  // records are not stored
  static_cast<TTestItem*>(form->Items()->Add())->Label = "first";
  // An item with nothing but default values. It is still written, as a bare "item" and "end",
  // because otherwise the number of items would be lost.
  form->Items()->Add();
  auto* panel = Make<TTestPanel>(form.get(), "Panel1", form.get());
  panel->SetLeft(10);
  form->Target = panel;
  form->OnClick = TEvent<void(TObject*)>(form.get(), &TTestForm::FormClick);
  // Counter and Data come from DefineProperties and so appear after the published properties, but
  // before the nested objects.
  form->Counter = 7;
  form->Data = {0x0A, 0x0B, 0x0C};
  // A panel without a parent is not a child of anything: not written.
  Make<TTestPanel>(form.get(), "Loose");

  // The whole text is compared, so a line too many fails as surely as one missing. The quote in
  // the caption is doubled, and the line break inside it becomes #13#10 between two quoted pieces,
  // which keeps the value on one line. Position.Y, at its default of 0, is absent while Position.X
  // is written.
  EXPECT_EQ(Lines({"object Form1: TTestForm",
                   "  Caption = 'It''s'#13#10'ok'",
                   "  Width = 640",
                   "  Shade = shDark",
                   "  Options = [opA, opC]",
                   "  Position.X = 2.5",
                   "  Items = <",
                   "    item",
                   "      Label = 'first'",
                   "    end",
                   "    item",
                   "    end>",
                   "  Target = Panel1",
                   "  OnClick = FormClick",
                   "  Counter = 7",
                   "  Data = {0A0B0C}",
                   "  object Panel1: TTestPanel",
                   "    Left = 10",
                   "  end",
                   "end"}),
            WriteComponentToText(form.get()));
}

// A form using every kind of stored value, with nested components, forward
// references and events.
TTestForm* BuildRichForm() {
  // The caller takes ownership of the form and frees it, along with everything made below with the
  // form as owner.
  TTestForm* form = TTestForm::Create(nullptr);
  form->SetName("Rich");
  form->SetLeft(-3);
  // Packed with characters that mean something in form text, such as quotes, braces, angle
  // brackets and '#', to show that they lose that meaning inside a string.
  form->SetCaption("Caption: 'quoted' \"double\" #1 {braces} <angles>\tTab");
  form->Width = 2147483647;
  form->Ratio = 1.0 / 3;
  // Negative zero compares equal to 0 but keeps its sign bit. It differs from the default of 1, so
  // it is written.
  form->Scale = -0.0f;
  form->Shade = shMedium;
  form->Options = {opA, opB, opC};
  form->Flag = true;
  form->Letter = '\'';
  form->Big = std::numeric_limits<Int64>::min();
  form->Huge = std::numeric_limits<UInt64>::max();
  static const char note[] = "line1\r\nline2\0end\x7f \xC3\xA9t\xC3\xA9 \xE2\x9C\x93";
  // The length is given because the text holds a zero byte; built from the pointer alone, the
  // string would stop there. The 1 taken off leaves out the terminator of the literal.
  form->Note = std::string(note, sizeof note - 1);
  form->Position()->X = -0.5;
  form->Position()->Y = 1e300;
  form->Position()->Extra = "extra";
  form->Sub()->Level = 3;
  form->Counter = -42;
  // 100 bytes make 200 digits, enough to wrap over several lines. The cast keeps the low byte: i =
  // 37 gives 259, stored as 3.
  for (int i = 0; i < 100; ++i) form->Data.push_back(static_cast<uint8_t>(i * 7));

  auto* timer = Make<TTestTimer>(form, "Timer1");
  timer->Interval = 250;
  timer->OnTimer = TEvent<void(TObject*)>(form, &TTestForm::FormClick);
  auto* panel1 = Make<TTestPanel>(form, "Panel1", form);
  panel1->SetLeft(10);
  auto* button1 = Make<TTestButton>(form, "Button1", panel1);
  button1->SetCaption("OK");
  button1->OnClick = TEvent<void(TObject*)>(form, &TTestForm::Button1Click);
  auto* panel2 = Make<TTestPanel>(form, "Panel2", panel1);
  auto* button2 = Make<TTestButton>(form, "Button2", panel2);
  button2->SetLeft(99);
  form->Target = button2;  // written before Button2 is: a forward reference
  form->OnClick = TEvent<void(TObject*)>(form, &TTestForm::FormClick);

  auto* item = static_cast<TTestItem*>(form->Items()->Add());
  item->Label = "one";
  item->Value = 1;
  // The items are written with the form's own properties, ahead of every nested object, so this
  // too is a forward reference.
  item->Link = panel2;
  item->OnPick = TEvent<void(TObject*)>(form, &TTestForm::Button1Click);
  item = static_cast<TTestItem*>(form->Items()->Add());
  // The root has no place among its own components, so it is written as the word Owner and not by
  // its name.
  item->Link = form;  // the root itself
  return form;
}

// A value equal to the declared default is left out only when a new object
// holds it as well: otherwise reading would give the new object's value.
TEST(FormStreamingTest, ValuesANewObjectDoesNotHoldAreWritten) {
  // Written holds the lines expected in the text. A case where a value equals the declared default
  // but not the initial value, such as Softness at 0, must still be listed.
  struct TCase {
    float Softness;
    double Strength;
    int Level;
    bool Sharp;
    std::vector<std::string> Written;
  };
  const TCase cases[] = {
      {0, 0, 0, false, {"Softness = 0", "Strength = 0", "Sharp = False"}},
      {1, 0.4, 0, true, {"Softness = 1", "Strength = 0.4", "Sharp = True"}},
      {0.5f, 2, 3, true, {"Softness = 0.5", "Strength = 2", "Level = 3", "Sharp = True"}},
  };
  // In the first case Softness is 0 as declared, but a new object starts at 1, so leaving it out
  // would read back as 1. In the second, the values are those of a new object and differ from the
  // declared default, so they are written as well.
  for (const TCase& c : cases) {
    TObjectPtr<TTestShading> shading(TTestShading::Create(nullptr));
    shading->Softness = c.Softness;
    shading->Strength = c.Strength;
    shading->Level = c.Level;
    shading->Sharp = c.Sharp;
    const std::string text = WriteComponentToText(shading.get());
    for (const std::string& line : c.Written) EXPECT_NE(std::string::npos, text.find(line)) << text;
    // Level starts at its declared default: left out at 0.
    EXPECT_EQ(c.Level != 0, text.find("Level") != std::string::npos) << text;
    // No root is given, so the reader creates the object from its registered class and the caller
    // owns it.
    TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
    auto* copy = dynamic_cast<TTestShading*>(read.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(c.Softness, copy->Softness);
    EXPECT_EQ(c.Strength, copy->Strength);
    EXPECT_EQ(c.Level, copy->Level);
    EXPECT_EQ(c.Sharp, copy->Sharp);
  }
  // Text written before, which left such values out, reads as it did.
  TObjectPtr<TComponent> old(ReadComponentFromText(Lines({"object TTestShading", "end"}), nullptr));
  // With no line for it, Softness keeps the 1 a new object starts with; the declared default of 0
  // is not applied by the reader.
  EXPECT_EQ(1.0f, dynamic_cast<TTestShading*>(old.get())->Softness);
}

TEST(FormStreamingTest, RoundTripOfANestedForm) {
  TObjectPtr<TTestForm> original(BuildRichForm());
  TStringStream stream;
  WriteComponentToStream(&stream, original.get());
  // Kept from before the reading, to be compared with what the copy writes.
  std::string text = stream.DataString();
  // Writing left the position at the end; reading starts from the current position, so it has to
  // go back.
  stream.SetPosition(0);
  // The reader makes the root from the registered class.
  TObjectPtr<TComponent> made(ReadComponentFromStream(&stream, nullptr, nullptr));
  auto* form = dynamic_cast<TTestForm*>(made.get());
  ASSERT_NE(nullptr, form);
  // Compares the two texts as a whole first. The single checks that follow catch what equal texts
  // could hide, such as a value lost in the same way on both sides.
  EXPECT_EQ(text, WriteComponentToText(form)) << text;

  EXPECT_EQ("Rich", form->Name());
  EXPECT_EQ(original->Caption(), form->Caption());
  EXPECT_EQ(-3, form->Left());
  EXPECT_EQ(2147483647, form->Width);
  EXPECT_EQ(1.0 / 3, form->Ratio);
  EXPECT_EQ(0.0f, form->Scale);
  // The comparison above cannot tell 0 from negative zero, so the sign is checked by itself.
  EXPECT_TRUE(std::signbit(form->Scale));
  EXPECT_EQ(shMedium, form->Shade);
  EXPECT_EQ((TTestOptions{opA, opB, opC}), form->Options);
  EXPECT_TRUE(form->Flag);
  EXPECT_EQ('\'', form->Letter);
  EXPECT_EQ(std::numeric_limits<Int64>::min(), form->Big);
  EXPECT_EQ(std::numeric_limits<UInt64>::max(), form->Huge);
  // Compares the full string, with the zero byte and the characters after it.
  EXPECT_EQ(original->Note, form->Note);
  EXPECT_EQ(-0.5, form->Position()->X);
  EXPECT_EQ(1e300, form->Position()->Y);
  EXPECT_EQ("extra", form->Position()->Extra);
  EXPECT_EQ(3, form->Sub()->Level);
  EXPECT_EQ(-42, form->Counter);
  EXPECT_EQ(original->Data, form->Data);
  // Spot was not set in the original and is not stored, so it holds the value of a new form.
  EXPECT_EQ(0, form->Spot.X);

  // Every component is owned by the root and nested as before.
  auto* timer = dynamic_cast<TTestTimer*>(form->FindComponent("Timer1"));
  auto* panel1 = dynamic_cast<TTestPanel*>(form->FindComponent("Panel1"));
  auto* button1 = dynamic_cast<TTestButton*>(form->FindComponent("Button1"));
  auto* panel2 = dynamic_cast<TTestPanel*>(form->FindComponent("Panel2"));
  auto* button2 = dynamic_cast<TTestButton*>(form->FindComponent("Button2"));
  ASSERT_TRUE(timer && panel1 && button1 && panel2 && button2);
  // Timer1, two panels and two buttons make five; the form's own Sub is the sixth. A sub-component
  // read as a second object would make seven.
  EXPECT_EQ(6, form->ComponentCount());  // with the sub-component
  EXPECT_EQ(form, panel1->Parent());
  EXPECT_EQ(panel1, button1->Parent());
  EXPECT_EQ(panel1, panel2->Parent());
  EXPECT_EQ(panel2, button2->Parent());
  EXPECT_EQ(250, timer->Interval);
  EXPECT_EQ(99, button2->Left());

  // References and events point into the new tree.
  EXPECT_EQ(button2, form->Target);
  ASSERT_EQ(2, form->Items()->Count());
  EXPECT_EQ("one", form->Item(0)->Label);
  EXPECT_EQ(1, form->Item(0)->Value);
  EXPECT_EQ(panel2, form->Item(0)->Link);
  EXPECT_EQ(form, form->Item(1)->Link);
  // Two of these four calls reach FormClick and two reach Button1Click, so the count is 22. That
  // the original stays at 0 shows the events were bound to the new form and not to the one the
  // text came from.
  form->OnClick(nullptr);
  timer->OnTimer(nullptr);
  button1->OnClick(nullptr);
  form->Item(0)->OnPick(nullptr);
  EXPECT_EQ(22, form->Clicks);
  EXPECT_EQ(0, original->Clicks);
}

// Text read from a stream is read once: the text of a large binary value is
// given back once the value is read, and what follows it reads as written.
TEST(FormStreamingTest, ALargeBinaryValueLeavesTheTextAfterItWhole) {
  TObjectPtr<TTestForm> original(BuildRichForm());
  original->Data.resize(size_t{3} << 20);
  // The low byte of i * 7 repeats every 256 bytes. Adding i / 4096 makes neighbouring blocks of
  // 4096 bytes differ, so a block read twice or skipped by the reader would show.
  for (size_t i = 0; i < original->Data.size(); ++i) original->Data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  TStringStream stream;
  WriteComponentToStream(&stream, original.get());
  const std::string text = stream.DataString();
  stream.SetPosition(0);
  TObjectPtr<TComponent> made(ReadComponentFromStream(&stream, nullptr, nullptr));
  auto* form = dynamic_cast<TTestForm*>(made.get());
  ASSERT_NE(nullptr, form);
  EXPECT_EQ(original->Data, form->Data);
  // Compared through EXPECT_TRUE so that a failure does not print two texts of several megabytes.
  EXPECT_TRUE(text == WriteComponentToText(form));
  // The nested objects stand after the large value in the text, so finding the innermost button
  // shows that the reading went on correctly behind it.
  EXPECT_NE(nullptr, form->FindComponent("Button2"));
}

// Reads AStream as form text into a new root; the text written of it.
std::string ReadBackFrom(TStream* AStream) {
  // No root and no owner are given, so the reader makes the root and the pointer frees it on
  // return, also when the writing raises.
  TObjectPtr<TComponent> made(ReadComponentFromStream(AStream, nullptr, nullptr));
  return WriteComponentToText(made.get());
}

// Form text reads from any stream that reads, whether or not it can tell
// its size or position; the limit on the text and the reader's errors hold
// there too.
TEST(FormStreamingTest, StreamsThatCannotTellTheirSizeRead) {
  TObjectPtr<TTestForm> original(BuildRichForm());
  const std::string text = WriteComponentToText(original.get());
  // Puts the global limit back when the test ends, however it ends, so a failed assertion or an
  // exception does not leave a small limit for other tests.
  struct TLimit {
    size_t Saved = MaxFormTextSize;
    ~TLimit() { MaxFormTextSize = Saved; }
  } limit;
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    // The stream is used inside the function handed to Through. Errors are caught in there too, so
    // the test does not depend on how Through treats an exception.
    kind.Through(TestStreams::BytesOf(text), [&](TStream* S) { EXPECT_EQ(text, ReadBackFrom(S)); });
    // A text of just the limit reads; one byte more is refused.
    MaxFormTextSize = text.size();
    kind.Through(TestStreams::BytesOf(text), [&](TStream* S) { EXPECT_EQ(text, ReadBackFrom(S)); });
    // The limit counts the bytes of the whole text, so a text that read a moment ago is refused
    // once the limit is one lower.
    MaxFormTextSize = text.size() - 1;
    kind.Through(TestStreams::BytesOf(text), [&](TStream* S) {
      try {
        ReadBackFrom(S);
        ADD_FAILURE() << "a text beyond the limit was read";
      } catch (const EReadError& E) {
        EXPECT_EQ("Form text too large", E.Message());
      }
    });
    // Must be restored inside the loop as well: the next kind begins by reading the full text,
    // which the lowered limit would refuse.
    MaxFormTextSize = limit.Saved;
    // Broken text raises the reader's error, naming its line.
    kind.Through(TestStreams::BytesOf("object Rich: TTestForm\n  Left = x\nend\n"), [&](TStream* S) {
      try {
        ReadBackFrom(S);
        ADD_FAILURE() << "broken text was read";
      } catch (const EReadError& E) {
        EXPECT_NE(std::string::npos, E.Message().find("(line 2)")) << E.Message();
      }
    });
  }
}

// From a stream that cannot tell its size, a start that is no form text is
// refused as soon as the first bytes show it, with the error the whole text
// gives; a start the first bytes cannot judge is read on.
TEST(FormStreamingTest, AStartThatIsNoFormTextIsRefusedAsTheTextIs) {
  // Long enough that most of the text lies behind the first bytes, so an early refusal and a
  // refusal after reading everything can both occur and must give the same error.
  const std::string tail(100000, '\0');
  const std::string starts[] = {
      "",                                   // zeros at once
      "\xEF\xBB\xBF\r\n\t",                // a mark and blanks, then zeros
      "objects",                            // a word that is no header
      "\n\n  12 ",                          // a number
      "= ",                                 // a symbol
      "'never closed",                      // a string the zeros cut
      "object",                             // the header's word, then zeros
      std::string(5000, ' ') + "thing",     // blanks beyond the first bytes
  };
  for (const std::string& start : starts) {
    const std::string text = start + tail;
    // Shows the start alone; the long run of zeros would only swell the message.
    SCOPED_TRACE(testing::PrintToString(start));
    std::string expected;
    try {
      // The message expected is taken from reading the same text as a string. The test therefore
      // asks that both ways agree and need not be changed when the wording of an error is.
      TObjectPtr<TComponent> made(ReadComponentFromText(text, nullptr, nullptr));
      FAIL() << "read";
    } catch (const EReadError& E) {
      expected = E.Message();
    }
    for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
      SCOPED_TRACE(kind.Name);
      // Every start is tried with each kind of stream, as the amount delivered by one read may
      // decide when the reader can judge.
      kind.Through(TestStreams::BytesOf(text), [&](TStream* S) {
        try {
          ReadBackFrom(S);
          ADD_FAILURE() << "read";
        } catch (const EReadError& E) {
          EXPECT_EQ(expected, E.Message());
        }
      });
    }
  }
}

TEST(FormStreamingTest, FloatsRoundTripExactly) {
  // Values equal to the default (0 for Ratio, 1 for Scale) are not written.
  const double doubles[] = {0.1,    1.0 / 3, 1e-300, 5e-324,   1.7976931348623157e308,
                            1e21,   2.5e-7,  -123.5, 1e15,     NAN,
                            INFINITY, -INFINITY};
  // Scale has 1 as its default, so here 0 and negative zero are written. The list also holds the
  // largest finite float and the smallest one above zero, where a digit too few would change the
  // value.
  const float floats[] = {0.1f, 1.0f / 3, 16777216.0f, 3.4028235e38f, 1e-45f, -2.5f, 0.0f, -0.0f};
  for (double d : doubles) {
    TObjectPtr<TTestForm> source(TTestForm::Create(nullptr));
    source->Ratio = d;
    std::string text = WriteComponentToText(source.get());
    TObjectPtr<TTestForm> dest(TTestForm::Create(nullptr));
    ReadComponentFromText(text, dest.get());
    // Compares the bits, because NaN is not equal to itself and negative zero is equal to zero; a
    // plain comparison would fail on the first and overlook the second.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(dest->Ratio)) << text;
  }
  for (float f : floats) {
    TObjectPtr<TTestForm> source(TTestForm::Create(nullptr));
    source->Scale = f;
    std::string text = WriteComponentToText(source.get());
    TObjectPtr<TTestForm> dest(TTestForm::Create(nullptr));
    ReadComponentFromText(text, dest.get());
    EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(dest->Scale)) << text;
  }
  // The shortest forms, with '.' whatever the process settings say.
  TFormatSettings saved = FormatSettings;
  // German settings use a comma as the decimal separator. If the writer followed them, the text
  // would hold "0,1" and could not be read under other settings.
  FormatSettings = TFormatSettings::Create("de-DE");
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  form->Ratio = 0.1;
  // The float nearest to 0.1 is not the same number as the double. Written by way of a double it
  // would show many digits; the shortest form that reads back as the same float is 0.1.
  form->Scale = 0.1f;
  std::string text = WriteComponentToText(form.get());
  // Restored before the checks, so a failing check does not leave German settings behind.
  FormatSettings = saved;
  EXPECT_NE(std::string::npos, text.find("  Ratio = 0.1\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  Scale = 0.1\r\n")) << text;
}

TEST(FormStreamingTest, StringsAndCharactersRoundTripExactly) {
  // Written is the right-hand side expected after "Note = ". An empty one means that no line for
  // Note may appear at all.
  struct TCase {
    std::string Value;
    std::string Written;
  };
  const TCase cases[] = {
      {"plain", "'plain'"},
      {"", ""},  // the default: not written
      {"'", "''''"},
      {"a'b''c", "'a''b''''c'"},
      {"\r\n", "#13#10"},
      {std::string("a\0b", 3), "'a'#0'b'"},
      {"tab\tx", "'tab'#9'x'"},
      {"#13 {x} <y> [z]", "'#13 {x} <y> [z]'"},
      {"\xC3\xBC \xE2\x9C\x93 \xF0\x9F\x98\x80", "'\xC3\xBC \xE2\x9C\x93 \xF0\x9F\x98\x80'"},
      {"del\x7f", "'del'#127"},
  };
  for (const TCase& c : cases) {
    TObjectPtr<TTestForm> source(TTestForm::Create(nullptr));
    source->Note = c.Value;
    std::string text = WriteComponentToText(source.get());
    if (c.Written.empty())
      EXPECT_EQ(std::string::npos, text.find("Note")) << text;
    else
      EXPECT_NE(std::string::npos, text.find("  Note = " + c.Written + "\r\n")) << text;
    TObjectPtr<TTestForm> dest(TTestForm::Create(nullptr));
    // A starting value that tells two results apart: a string that was read replaces it, while a
    // text without a Note line leaves it as it was.
    dest->Note = "previous";
    ReadComponentFromText(text, dest.get());
    EXPECT_EQ(c.Written.empty() ? "previous" : c.Value, dest->Note) << text;
  }
  // The form's default letter 'a' is not among these, so each of them is written and read. The
  // zero character shows that a character value may itself be 0.
  for (char letter : {'\'', '#', '\t', 'z', '\0'}) {
    TObjectPtr<TTestForm> source(TTestForm::Create(nullptr));
    source->Letter = letter;
    std::string text = WriteComponentToText(source.get());
    TObjectPtr<TTestForm> dest(TTestForm::Create(nullptr));
    ReadComponentFromText(text, dest.get());
    EXPECT_EQ(letter, dest->Letter) << text;
  }
  // Codes above 127 read as UTF-8; adjacent pieces join.
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  ReadComponentFromText("object F: TTestForm\r\n  Note = 'x'#233'y'#10003#65\r\nend", form.get());
  // #233 becomes the bytes C3 A9 and #10003 becomes E2 9C 93, while #65 is a plain A. The literal
  // is split before the A because it is a hexadecimal digit and would otherwise be taken into the
  // escape before it.
  EXPECT_EQ("x\xC3\xA9y\xE2\x9C\x93" "A", form->Note);
}

TEST(FormStreamingTest, ReadingIntoARootLoadsInnermostFirst) {
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  // Other tests leave entries in the journal, so it has to be empty before a reading whose order
  // is checked.
  Journal().clear();
  ReadComponentFromText(Lines({"object Main: TTestForm",
                               "  Left = 5",
                               "  object Timer1: TTestTimer",
                               "  end",
                               "  object Outer: TTestPanel",
                               "    Left = 1",
                               "    object Inner: TTestPanel",
                               "      Left = 2",
                               "      object Deep: TTestButton",
                               "      end",
                               "    end",
                               "    object Second: TTestButton",
                               "    end",
                               "  end",
                               "end"}),
                        form.get());
  // Each component is loaded after those nested in it, and siblings follow the order of the text:
  // Deep, then Inner, then Second, and only then Outer. The root comes last. The entries say
  // loading without reading, so the reading flag is off by the time Loaded runs.
  EXPECT_EQ((std::vector<std::string>{"Loaded Timer1 loading", "Loaded Deep loading",
                                      "Loaded Inner loading", "Loaded Second loading",
                                      "Loaded Outer loading", "Loaded Main loading"}),
            Journal());
  EXPECT_EQ("Main", form->Name());
  // Shows that a root passed in by the caller gets both flags for the time of the reading, as the
  // components created from the text do.
  EXPECT_TRUE(form->SetWhileReading);
  // Five objects from the text and the form's own Sub.
  ASSERT_EQ(6, form->ComponentCount());
  for (int i = 0; i < form->ComponentCount(); ++i) {
    TComponent* c = form->Components(i);
    EXPECT_FALSE(c->ComponentState().Contains(csLoading)) << c->Name();
    EXPECT_FALSE(c->ComponentState().Contains(csReading)) << c->Name();
  }
  EXPECT_FALSE(form->ComponentState().Contains(csLoading));
  auto* outer = dynamic_cast<TTestPanel*>(form->FindComponent("Outer"));
  auto* inner = dynamic_cast<TTestPanel*>(form->FindComponent("Inner"));
  auto* deep = dynamic_cast<TTestButton*>(form->FindComponent("Deep"));
  ASSERT_TRUE(outer && inner && deep);
  EXPECT_TRUE(outer->SetWhileReading);
  EXPECT_EQ(form.get(), outer->Parent());
  EXPECT_EQ(outer, inner->Parent());
  EXPECT_EQ(inner, deep->Parent());
  EXPECT_EQ(2, inner->Left());
}

TEST(FormStreamingTest, ReferencesToTheRootAndToAnotherForm) {
  TObjectPtr<TTestForm> other(TTestForm::Create(nullptr));
  other->SetName("Other");
  TTestButton* button = Make<TTestButton>(other.get(), "Btn", other.get());
  // Makes the form known by name to other readings. Without it, "Other.Btn" could not be resolved
  // from a text that does not contain Other.
  RegisterGlobalComponent(other.get());

  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  form->SetName("Main");
  form->Target = button;
  // The item refers to its own form. In the copy this must become the copy and not the original,
  // which the word Owner in the text makes possible.
  static_cast<TTestItem*>(form->Items()->Add())->Link = form.get();
  std::string text = WriteComponentToText(form.get());
  EXPECT_NE(std::string::npos, text.find("  Target = Other.Btn\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("      Link = Owner\r\n")) << text;

  TObjectPtr<TTestForm> copy(TTestForm::Create(nullptr));
  ReadComponentFromText(text, copy.get());
  // The reference that leaves the form leads to the very same button, because Other was not part
  // of the text and so was not copied.
  EXPECT_EQ(button, copy->Target);
  EXPECT_EQ(copy.get(), copy->Item(0)->Link);
  // Taken off the global list before the form is destroyed, so later tests do not find a component
  // named Other.
  UnRegisterGlobalComponent(other.get());
}

TEST(FormStreamingTest, ExtraPropertiesBothWays) {
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  form->Counter = 12;
  form->Position()->Extra = "it's";
  // 40 bytes make 80 digits, one full line of 64 and a second of 16. A short value, like the three
  // bytes in the first test, stays on the line of its name.
  for (int i = 0; i < 40; ++i) form->Data.push_back(static_cast<uint8_t>(0xF0 + i % 16));
  std::string text = WriteComponentToText(form.get());
  // After the published properties, in place; long binary data wraps at 64
  // digits.
  std::string hex;
  for (uint8_t b : form->Data) hex += IntToHex(b, 2);
  EXPECT_EQ(Lines({"object TTestForm", "  Position.Extra = 'it''s'", "  Counter = 12",
                   "  Data = {", "    " + hex.substr(0, 64), "    " + hex.substr(64) + "}", "end"}),
            text);

  TObjectPtr<TTestForm> copy(TTestForm::Create(nullptr));
  // Set to another value first, so that the 12 found afterwards can only come from the text.
  copy->Counter = 5;
  ReadComponentFromText(text, copy.get());
  EXPECT_EQ(12, copy->Counter);
  EXPECT_EQ("it's", copy->Position()->Extra);
  EXPECT_EQ(form->Data, copy->Data);
  // Names of extra properties ignore case, as published ones do.
  ReadComponentFromText("object F: TTestForm\r\n  COUNTER = 3\r\n  data = {}\r\nend", copy.get());
  EXPECT_EQ(3, copy->Counter);
  EXPECT_TRUE(copy->Data.empty());
}

// Digits are read in runs, many at a time: whatever the place of a digit in
// its run, either case reads, blanks and line breaks between digits are
// skipped, and any other character is refused.
TEST(FormStreamingTest, BinaryDigitsReadWhereverTheyStandInARun) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::string upper, lower;
  for (uint8_t b : all) upper += IntToHex(b, 2);
  // Adding 32 turns A to F into a to f. The decimal digits lie below 'A' and stay as they are.
  for (char c : upper) lower += static_cast<char>(c >= 'A' ? c + 32 : c);
  const auto read = [](const std::string& ADigits) {
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    ReadComponentFromText("object F: TTestForm\n  Data = {" + ADigits + "}\nend\n", form.get());
    return form->Data;
  };
  EXPECT_EQ(all, read(upper));
  EXPECT_EQ(all, read(lower));
  // The blanks and the wrong characters are moved through every place of these 40 digits, so they
  // also fall on the border between two runs and into a shorter rest at the end.
  const std::string run = upper.substr(0, 40);  // 20 bytes: more than one run of sixteen digits
  const std::vector<uint8_t> bytes(all.begin(), all.begin() + 20);
  for (size_t at = 0; at <= run.size(); ++at) {
    for (const char* blank : {" ", "\t", "\r\n  "})
      EXPECT_EQ(bytes, read(run.substr(0, at) + blank + run.substr(at))) << at << " " << int(blank[0]);
    // A blank may also stand after the last digit, but there is no digit left to replace at that
    // place, so the second part of the loop is left out.
    if (at == run.size()) break;
    // The characters just outside the digits' and letters' ranges.
    for (char bad : {'/', ':', '@', 'G', '`', 'g', '-', '\x80', '\xC6', '\xFF'}) {
      std::string text = run;
      // Replaces a digit and does not insert one, so the number of digits stays even and the error
      // comes from the character itself. The bytes above 127 are negative where char is signed, a
      // range a table lookup has to deal with.
      text[at] = bad;
      TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
      try {
        ReadComponentFromText("object F: TTestForm\n  Data = {" + text + "}\nend\n", form.get());
        ADD_FAILURE() << "no error for " << int(bad) << " at " << at;
      } catch (const EReadError& E) {
        EXPECT_EQ("Invalid binary value (line 2)", E.Message()) << int(bad) << " at " << at;
      }
    }
  }
}

TEST(FormStreamingTest, ReadingACollectionReplacesItsItems) {
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  // The form starts with three items, which the first "Items" in the text must remove before it
  // adds its own.
  for (int i = 0; i < 3; ++i) form->Items()->Add();
  // The second reading frees the items of the first, whose references are
  // then dropped.
  ReadComponentFromText(Lines({"object F: TTestForm",
                               "  Items = <",
                               "    item",
                               "      Link = P",
                               "    end",
                               "    item",
                               "      Link = P",
                               "    end>",
                               "  Items = <",
                               "    item",
                               "      Label = 'only'",
                               "    end>",
                               "  object P: TTestPanel",
                               "  end",
                               "end"}),
                        form.get());
  // Both links to P were still waiting when the second "Items" freed their items. Setting them
  // after P was read would write into freed memory, so this test also watches over that.
  ASSERT_EQ(1, form->Items()->Count());
  EXPECT_EQ("only", form->Item(0)->Label);
  EXPECT_EQ(nullptr, form->Item(0)->Link);
  ReadComponentFromText("object F: TTestForm\r\n  Items = <>\r\nend", form.get());
  EXPECT_EQ(0, form->Items()->Count());
}

TEST(FormStreamingTest, CollectionValuesOfExtraProperties) {
  TObjectPtr<TTestCollector> c(TTestCollector::Create(nullptr));
  c->Before = 1;
  c->After = 2;
  // The first item sets only Value and the second only Note, so each line of the text belongs to
  // one item and a mix-up would show.
  static_cast<TTestNoteItem*>(c->Notes()->Add())->Value = 7;
  auto* second = static_cast<TTestNoteItem*>(c->Notes()->Add());
  second->Note = "two";
  std::string text = WriteComponentToText(c.get());
  EXPECT_EQ(Lines({"object TTestCollector", "  Before = 1", "  Notes = <", "    item", "      Value = 7", "    end",
                   "    item", "      Note = 'two'", "    end>", "  After = 2", "end"}),
            text);

  // The properties after the collection still read, and the items' own
  // extra properties too; reading replaces the items.
  TObjectPtr<TTestCollector> copy(TTestCollector::Create(nullptr));
  // Three items beforehand and two in the text: adding to them would give five, and reusing them
  // in place could leave three.
  copy->Notes()->Add();
  copy->Notes()->Add();
  copy->Notes()->Add();
  ReadComponentFromText(text, copy.get());
  EXPECT_EQ(1, copy->Before);
  EXPECT_EQ(2, copy->After);
  ASSERT_EQ(2, copy->Notes()->Count());
  EXPECT_EQ(7, copy->Note(0)->Value);
  EXPECT_EQ("two", copy->Note(1)->Note);

  // An empty collection both ways; a value of another kind is refused.
  copy->Notes()->Clear();
  std::string empty = WriteComponentToText(copy.get());
  EXPECT_NE(std::string::npos, empty.find("  Notes = <>\r\n")) << empty;
  // The collection must hold something before the empty one is read, or the count of 0 would prove
  // nothing.
  c->Notes()->Add();
  ReadComponentFromText(empty, c.get());
  EXPECT_EQ(0, c->Notes()->Count());
  EXPECT_THROW(ReadComponentFromText("object C: TTestCollector\r\n  Notes = 3\r\nend", c.get()), EReadError);
}

struct TErrorCase {
  std::string Body;  // between the header and the final end
  std::string Message;
};

TEST(FormStreamingTest, BadInputRaisesNamingTheLine) {
  const TErrorCase cases[] = {
      {"  object X: TNoSuchThing\n  end", "Class TNoSuchThing not found (line 2)"},
      {"  object X: TTestItem\n  end", "Class TTestItem not found (line 2)"},
      {"  Nope = 1", "Property Nope does not exist (line 2)"},
      {"  Position.Z = 1", "Property Position.Z does not exist (line 2)"},
      {"  Caption.X = 1", "Invalid property path Caption.X (line 2)"},
      {"  Width = 'x'", "Invalid property value (line 2)"},
      {"  Width = 2147483648", "Invalid property value (line 2)"},
      {"  Width = 1.5", "Invalid property value (line 2)"},
      {"  Shade = shPurple", "Invalid property value (line 2)"},
      {"  Options = [opA, opZ]", "Invalid property value (line 2)"},
      {"  Flag = 1", "Invalid property value (line 2)"},
      {"  Letter = 'ab'", "Invalid property value (line 2)"},
      {"  Ratio = 1e999", "Invalid property value (line 2)"},
      {"  Huge = -1", "Invalid property value (line 2)"},
      {"  Spot = 1", "Invalid property value (line 2)"},
      {"  Width = <\n  >", "Invalid property value (line 2)"},
      {"  Counter = 'x'", "Invalid property value (line 2)"},
      {"  Data = 12", "Invalid property value (line 2)"},
      {"  Count = 1", "Property Count is read-only (line 2)"},
      {"\n  Caption = 'abc\n", "Unterminated string (line 3)"},
      {"  Note = #55296", "Invalid string constant (line 2)"},
      {"  Data = {ABC}", "Invalid binary value (line 2)"},
      {"  Data = {\n  00", "Invalid binary value (line 4)"},
      {"  Width = @", "Invalid character (code 64) (line 2)"},
      {"  Width = 12abc", "Invalid number (line 2)"},
      {"  Width 12", "'=' expected (line 2)"},
      {"  Width = ]", "Property value expected (line 2)"},
      {"  Options = [opA opB]", "']' expected (line 2)"},
      {"  object P: TTestPanel\n  end\n  Width = 1", "'end' expected (line 4)"},
      {"  Target = Nobody", "Unresolved reference to Nobody (line 2)"},
      {"  Target = T\n  object T: TTestTimer\n  end", "Invalid property value (line 2)"},
      {"  OnClick = NoSuchMethod", "Method NoSuchMethod not found (line 2)"},
      {"  OnClick = FormResize", "Method FormResize not found (line 2)"},
      {"  object P: TTestPanel\n  end\n  object P: TTestPanel\n  end",
       "Error reading P: A component named P already exists (line 4)"},
  };
  for (const TErrorCase& c : cases) {
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    // The body gets its own line break, so a body without one still leaves "end" on the line after
    // it.
    std::string text = "object F: TTestForm\n" + c.Body + "\nend\n";
    try {
      ReadComponentFromText(text, form.get());
      ADD_FAILURE() << "no error for: " << c.Body;
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message()) << c.Body;
      bool filerError = dynamic_cast<const EFilerError*>(&E) != nullptr;
      // The duplicate name is the one case that raises something other than an EFilerError; its
      // message is given the context "Error reading P". The check demands a filer error for all
      // the other cases and none for this one.
      EXPECT_EQ(c.Message.find("already exists") == std::string::npos, filerError) << c.Body;
    }
    // Components made by the failed reading are gone; the root is not loading.
    EXPECT_EQ(1, form->ComponentCount()) << c.Body;
    // The flags must be cleared on the way out of a failure too, since the caller keeps the root
    // and may go on using it.
    EXPECT_FALSE(form->ComponentState().Contains(csLoading)) << c.Body;
    EXPECT_FALSE(form->ComponentState().Contains(csReading)) << c.Body;
  }
  // Errors around the object itself.
  const TErrorCase outer[] = {
      {"objekt F: TTestForm\nend", "'object' expected (line 1)"},
      {"object F: TTestForm\n  Width = 1\n", "'end' expected (line 3)"},
      {"object F: TTestForm\nend\nend", "End of text expected (line 3)"},
      {"object F TTestForm\nend", "'=' expected (line 2)"},
      {"object F: TTestForm\n  Data = {00", "Unterminated binary value (line 2)"},
      {"object F: 12\nend", "Identifier expected (line 1)"},
      {"", "'object' expected (line 1)"},
  };
  for (const TErrorCase& c : outer) {
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    try {
      ReadComponentFromText(c.Body, form.get());
      ADD_FAILURE() << "no error for: " << c.Body;
    } catch (const EReadError& E) {
      EXPECT_EQ(c.Message, E.Message()) << c.Body;
    }
  }
  // A root the reader made is freed again.
  TObjectPtr<TTestForm> owner(TTestForm::Create(nullptr));
  // The reader creates the root itself, owned by the form passed in, and fails on its first
  // property. The count of 1 is the owner's Sub alone, so the half-read root was taken away again.
  EXPECT_THROW(ReadComponentFromText("object F: TTestForm\n  Nope = 1\nend", nullptr, owner.get()),
               EReadError);
  EXPECT_EQ(1, owner->ComponentCount());
  // TTestPosition is persistent but no component and is not registered, so no root can be made of
  // it.
  EXPECT_THROW(ReadComponentFromText("object F: TTestPosition\nend", nullptr), EClassNotFound);
}

TEST(FormStreamingTest, AFailedReadingLeavesNoReferenceToWhatItFreed) {
  // References to P are set on the root and its items before the reading
  // fails; P is freed again, so they must not keep it.
  struct TFailure {
    // Property is placed before P in the text, where properties still belong, and Child after it.
    // Each failure uses one of the two and leaves the other empty.
    std::string Property, Child;
  };
  const TFailure failures[] = {
      {"  Target = Nobody", ""},                               // a later reference does not resolve
      {"  OnClick = NoSuchMethod", ""},                        // a later event does not resolve
      {"", "  object X: TTestFaulty" + std::string(sLineBreak) + "  end"},  // Loaded raises
  };
  for (const TFailure& failure : failures) {
    // The second item names P first and then Owner. The later reference wins, and it points to the
    // root, which outlives the failure, so it must still be there afterwards.
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    std::string text = Lines({"object F: TTestForm", "  Target = P", "  Items = <", "    item",
                              "      Link = P", "    end", "    item", "      Link = P",
                              "      Link = Owner", "    end>"});
    if (!failure.Property.empty()) text += failure.Property + sLineBreak;
    text += Lines({"  object P: TTestPanel", "  end"});
    if (!failure.Child.empty()) text += failure.Child + sLineBreak;
    text += "end";
    const std::string what = failure.Property + failure.Child;
    // Caught as the base class, since the cases raise different errors: two come from the reader
    // and the third from the Loaded of TTestFaulty.
    EXPECT_THROW(ReadComponentFromText(text, form.get()), Exception) << what;
    // P, and X where there is one, were freed; what remains is the form's Sub.
    EXPECT_EQ(1, form->ComponentCount()) << what;
    EXPECT_EQ(nullptr, form->Target) << what;
    ASSERT_EQ(2, form->Items()->Count()) << what;
    EXPECT_EQ(nullptr, form->Item(0)->Link) << what;
    // A reference to what survives stays.
    EXPECT_EQ(form.get(), form->Item(1)->Link) << what;
  }
}

// A Loaded override, or a property a reference sets once the text is read,
// may free a component read from the same text, or the root: the reading
// passes by what went, sets nothing more on it, loads it no more, and comes
// back with nil when the root went.
TEST(FormStreamingTest, WhatALoadedOrAReferenceFreesIsPassedBy) {
  for (bool onLink : {false, true})
    for (bool root : {false, true}) {
      SCOPED_TRACE(std::string(onLink ? "a reference" : "Loaded") + " frees " + (root ? "the root" : "a later one"));
      // First does the sweeping, either from Loaded or, with SweepOnLink, when its link is set.
      // Second stands after it, so it is freed while its own link and its Loaded are still to
      // come. Third shows that the reading goes on past the gap.
      std::vector<std::string> lines{"object Main: TTestForm", "  object First: TTestSweeper",
                                     root ? "    Drops = '*'" : "    Drops = 'Second'"};
      if (onLink) lines.push_back("    SweepOnLink = True");
      lines.insert(lines.end(), {"    Link = Owner", "  end", "  object Second: TTestSweeper", "    Drops = 'Nobody'",
                                 "    SweepOnLink = True", "    Link = Owner", "  end", "  object Third: TTestTimer",
                                 "  end", "end"});
      std::string text;
      for (const std::string& line : lines) text += line + sLineBreak;
      Journal().clear();
      // Kept as a plain pointer as well, so the result can be compared with null and with First's
      // link.
      TComponent* read = ReadComponentFromText(text, nullptr);
      TObjectPtr<TComponent> form(read);
      // When the root went, the components it owned went with it, so there is nothing left to look
      // at.
      if (root) {
        EXPECT_EQ(nullptr, read);
        continue;
      }
      ASSERT_NE(nullptr, read);
      EXPECT_EQ(nullptr, read->FindComponent("Second"));
      auto* first = dynamic_cast<TTestSweeper*>(read->FindComponent("First"));
      ASSERT_NE(nullptr, first);
      // First's own reference was set as usual, also in the case where setting it freed another
      // component.
      EXPECT_EQ(read, first->Link());
      EXPECT_NE(nullptr, read->FindComponent("Third"));
      // Counts the entries that begin with the name. The timer and the form add their states
      // behind it, so a comparison of the whole entry would miss them. This works as long as no
      // name here is the beginning of another.
      auto loaded = [](const std::string& AName) {
        return std::count_if(Journal().begin(), Journal().end(),
                             [&](const std::string& ALine) { return ALine.rfind("Loaded " + AName, 0) == 0; });
      };
      // Second was freed before its turn, so its Loaded must not have been called.
      EXPECT_EQ(0, loaded("Second"));
      EXPECT_EQ(1, loaded("Third"));
      EXPECT_EQ(1, loaded("Main"));
    }
}

TEST(FormStreamingTest, ErrorHandlerSkipsWhatItAccepts) {
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  TReader reader(Lines({"object F: TTestForm",
                        "  Nope = <",
                        "    item",
                        "      Deeper = <",
                        "        item",
                        "          X = [a, b]",
                        "        end>",
                        "    end>",
                        "  Shade = shPurple",
                        "  Target = Nobody",
                        "  Width = 7",
                        "  Items = <",
                        "    item",
                        "      Bad = {00}",
                        "      Label = 'kept'",
                        "    end>",
                        "end"}));
  std::vector<std::string> messages;
  reader.OnError = [&](TReader*, const std::string& AMessage, bool& AHandled) {
    messages.push_back(AMessage);
    // Tells the reader to go on. Left at false, the error would be raised and end the reading.
    AHandled = true;
  };
  reader.ReadRootComponent(form.get());
  EXPECT_EQ((std::vector<std::string>{"Property Nope does not exist (line 2)",
                                      "Invalid property value (line 9)",
                                      "Property Bad does not exist (line 14)",
                                      "Unresolved reference to Nobody (line 10)"}),
            messages);
  EXPECT_EQ(7, form->Width);
  // A value that was refused changes nothing, so Shade is what a new form holds.
  EXPECT_EQ(shLight, form->Shade);
  EXPECT_EQ(nullptr, form->Target);
  ASSERT_EQ(1, form->Items()->Count());
  // Label follows the unknown binary property in the same item, so that value was skipped on its
  // own and the item was not given up.
  EXPECT_EQ("kept", form->Item(0)->Label);
}

TEST(FormStreamingTest, ACollectionIsNotReadAgainFromOneOfItsItems) {
  // Reading it again would free the item being read.
  TObjectPtr<TTestRingForm> form(TTestRingForm::Create(nullptr));
  try {
    ReadComponentFromText(Lines({"object F: TTestRingForm",
                                 "  Rings = <",
                                 "    item",
                                 "      Ring = <",
                                 "        item",
                                 "        end>",
                                 "    end>",
                                 "end"}),
                          form.get());
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_EQ("Invalid property value (line 4)", E.Message());
  }
}

// What the writer writes the reader reads: a binary value or a text beyond
// the reader's limits is refused when written, not when read back.
TEST(FormStreamingTest, TheWriterKeepsToTheReadersLimits) {
  // Takes both global limits at the start and restores them on the way out, since the test lowers
  // them several times.
  struct TLimits {
    size_t Binary = MaxFormBinarySize, Text = MaxFormTextSize;
    ~TLimits() {
      MaxFormBinarySize = Binary;
      MaxFormTextSize = Text;
    }
  } saved;
  // Writes and reads a value of the given size and returns the length of the text, which the
  // checks further down use as the exact limit. That length depends on the number of bytes and not
  // on their values, as each takes two digits.
  auto roundTrip = [](size_t ABytes) {
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    form->Data.resize(ABytes);
    for (size_t i = 0; i < ABytes; ++i) form->Data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::string text = WriteComponentToText(form.get());
    TObjectPtr<TTestForm> copy(TTestForm::Create(nullptr));
    ReadComponentFromText(text, copy.get());
    EXPECT_EQ(form->Data, copy->Data) << ABytes << " bytes";
    return text.size();
  };
  // A model's stored data runs to tens of megabytes.
  roundTrip((size_t{17} << 20) + 5);

  MaxFormBinarySize = 1000;
  // A value of just the limit passes both ways, so the limit is the largest size allowed.
  const size_t written = roundTrip(1000);
  // Text holding more than the limit, in lines of digit pairs as the writer
  // puts them or in digits apart, is refused where the value passes it.
  {
    // Raised for a moment, since the writer would refuse the 1001 bytes needed for the reader's
    // side of the test.
    MaxFormBinarySize = 2000;
    TObjectPtr<TTestForm> large(TTestForm::Create(nullptr));
    large->Data.assign(1001, 0xAB);
    const std::string pairs = WriteComponentToText(large.get());
    MaxFormBinarySize = 1000;
    std::string apart;
    // Each byte is AB, so a blank behind every B separates the pairs. The line breaks stay where
    // they were, and both texts can expect the same line number.
    for (const char c : pairs) apart += c == 'B' ? std::string("B ") : std::string(1, c);
    for (const std::string& text : {pairs, apart}) {
      TObjectPtr<TTestForm> copy(TTestForm::Create(nullptr));
      try {
        ReadComponentFromText(text, copy.get());
        ADD_FAILURE() << "a binary value beyond the limit was read";
      } catch (const Exception& E) {
        EXPECT_EQ("Binary value too large (line 34)", E.Message());
      }
    }
  }
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  form->Data.assign(1001, 7);
  try {
    WriteComponentToText(form.get());
    ADD_FAILURE() << "a binary value beyond the limit was written";
  } catch (const EWriteError& E) {
    EXPECT_EQ("Binary value of property Data too large: 1001 bytes, at most 1000", E.Message());
  }

  // Exactly the length of the text for 1000 bytes, so one byte less must already fail in both
  // directions.
  MaxFormTextSize = written;
  EXPECT_EQ(written, roundTrip(1000));
  // From a stream, as long as the limit and no longer.
  form->Data.assign(1000, 7);
  const std::string text = WriteComponentToText(form.get());
  ASSERT_EQ(written, text.size());
  // The same text is offered to the reader twice, once with the limit at its length and once one
  // below, so only the limit differs.
  for (const size_t limit : {written, written - 1}) {
    MaxFormTextSize = limit;
    TStringStream stream(text);
    TObjectPtr<TTestForm> copy(TTestForm::Create(nullptr));
    if (limit == written) {
      ReadComponentFromStream(&stream, copy.get());
      EXPECT_EQ(form->Data, copy->Data);
    } else {
      EXPECT_THROW(ReadComponentFromStream(&stream, copy.get()), EReadError);
    }
  }
  // The form still holds 1000 bytes, within the limit for a binary value, so the error can come
  // only from the length of the text.
  MaxFormTextSize = written - 1;
  try {
    WriteComponentToText(form.get());
    ADD_FAILURE() << "a text beyond the limit was written";
  } catch (const EWriteError& E) {
    EXPECT_EQ("Form text too large: more than " + std::to_string(written - 1) + " bytes", E.Message());
  }
}

TEST(FormStreamingTest, LimitsOnNestingAndSizes) {
  auto expectError = [](const std::string& AText, const std::string& AMessage) {
    TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
    try {
      ReadComponentFromText(AText, form.get());
      ADD_FAILURE() << "no error: " << AMessage;
    } catch (const EReadError& E) {
      EXPECT_EQ(AMessage, E.Message());
    }
    // Whatever part of the tree was made before the error is freed again; the one left is the
    // form's Sub.
    EXPECT_EQ(1, form->ComponentCount());
  };
  // Nested components: the root is level 1, the 256th nested one level 257.
  std::string deep = "object F: TTestForm\n";
  for (int i = 0; i < 300; ++i) deep += "object P" + std::to_string(i) + ": TTestPanel\n";
  // One end for each of the 300 panels and one for the form, so that apart from its depth the text
  // is complete.
  for (int i = 0; i < 301; ++i) deep += "end\n";
  expectError(deep, "Nesting too deep (line 257)");

  // Skipped values nest too.
  std::string skipped = "object F: TTestForm\n  Nope = ";
  for (int i = 0; i < 300; ++i) skipped += "< item A = ";
  skipped += "1";
  TObjectPtr<TTestForm> form(TTestForm::Create(nullptr));
  TReader reader(skipped);
  // Accepts the unknown property Nope, since only then is its value skipped and the nesting inside
  // it reached. The error on depth ends the reading even though this handler accepts what it is
  // given.
  reader.OnError = [](TReader*, const std::string&, bool& AHandled) { AHandled = true; };
  try {
    reader.ReadRootComponent(form.get());
    ADD_FAILURE();
  } catch (const EReadError& E) {
    EXPECT_EQ("Nesting too deep (line 2)", E.Message());
  }

  expectError("object F: TTestForm\n  Note = '" + std::string(MaxFormStringLength + 1, 'x') + "'\nend",
              "String too long (line 2)");
  // #120 is the letter x, written here as a code. Both ways of writing a string meet the same
  // limit.
  expectError("object F: TTestForm\n  Note = " + DupeString("#120", MaxFormStringLength + 1) + "\nend",
              "String too long (line 2)");
  expectError("object F: TTestForm\n  " + std::string(MaxFormIdentLength + 1, 'a') + " = 1\nend",
              "Identifier too long (line 2)");
}


const TTabledEvents kReaderEvents{"TReader.OnError"};

// An error handler that frees the component being read, the root, or the
// root's owner: the reading stops with its error and touches none of them
// again (the sanitizer watches); what it created and still lives is freed.
TEST(FormStreamingTest, AnErrorHandlerThatFreesWhatIsReadStopsTheReading) {
  const std::string text = Lines({"object F: TTestForm",
                                  "  Left = 5",
                                  "  object P: TTestPanel",
                                  "    Nope = 1",
                                  "    Left = 3",
                                  "    object B: TTestButton",
                                  "      Left = 4",
                                  "    end",
                                  "  end",
                                  "end"});
  for (int whom = 0; whom < 3; ++whom)
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      // In the order of whom: 0 frees the component being read, 1 the root and 2 the root's owner.
      static const char* const names[] = {"frees the component read, ", "frees the root, ", "frees the root's owner, "};
      SCOPED_TRACE(std::string(names[whom]) + HandlerKindName(kind));
      // Plain pointers, because the handler may free either object during the reading; a smart
      // pointer would then free it a second time.
      TComponent* owner = TComponent::Create(nullptr);
      TTestForm* form = TTestForm::Create(owner);
      // Counted before the reading, to compare with what is left after the failure.
      const int components = form->ComponentCount();
      TReader reader(text);
      THandlerHost<TReader::TReaderError> host;
      reader.OnError = host.Event(kind);
      // Sets what the handler does when the unknown property Nope is met, while P is being read. P
      // already has its name by then, so FindComponent can reach it. The owner goes through
      // FreeAndNil so that the variable tells afterwards whether it is still there.
      host.Arm([&] {
        if (whom == 0) form->FindComponent("P")->Free();
        else if (whom == 1) form->Free();
        else FreeAndNil(owner);
      });
      EXPECT_THROW(reader.ReadRootComponent(form), EReadError);
      EXPECT_TRUE(host.Ran());
      // Only in the first case is the form still alive and may be looked at. Its Left was read
      // before the error and keeps the 5.
      if (whom == 0) {
        EXPECT_EQ(components, form->ComponentCount());
        EXPECT_EQ(5, form->Left());
      }
      // Null when the handler freed the owner. Otherwise this frees it, together with the form if
      // that is still there.
      if (owner) owner->Free();
    }
}

}  // namespace
