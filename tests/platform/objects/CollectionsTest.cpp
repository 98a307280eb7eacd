/*
 * Drives collections and their items through creation, moves, assignment and destruction, and
 * checks what the collection reports meanwhile. A journal collection writes each notification and
 * update as a line of text, so a test can compare whole sequences, order included. Notes are the
 * items, and a notebook component owns such a collection and publishes it as a property. Notes
 * also count their destruction in a static and call a static hook, which lets a test free the
 * owner in the middle of a clear or an assignment.
 */
#include "platform/objects/Collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/objects/Component.h"

namespace CollectionsTestTypes {

using namespace Korvane::Platform;

// Item with one text. Its static members are shared by all notes of all tests, so tests compare
// the counter with an earlier reading and reset the hook after use.
class TNote : public TCollectionItem {
  KORVANE_CLASS(TNote, TCollectionItem)
 public:
  explicit TNote(TCollection* ACollection) : TCollectionItem(ACollection) {}
  ~TNote() override {
    // Counted before the hook runs, since the hook may free the owner and destroy the remaining
    // notes within this call.
    ++Destroyed;
    if (OnDestroyed) OnDestroyed();
  }
  static int Destroyed;
  // Run as each note is destroyed (a host hearing of it).
  static std::function<void()> OnDestroyed;

  const std::string& Text() const { return FText; }
  void SetText(const std::string& AValue) {
    FText = AValue;
    // False reports this item alone, which the journal shows as "update 0" for ID 0; true would
    // report the whole collection.
    Changed(false);
  }
  void Assign(TPersistent* ASource) override {
    if (auto* note = dynamic_cast<TNote*>(ASource)) {
      // Written to the field directly, not through SetText, so copying a note reports no change of
      // its own. Sources of other classes are left to the base class.
      FText = note->FText;
      return;
    }
    inherited::Assign(ASource);
  }
  using TCollectionItem::Changed;

 protected:
  std::string GetDisplayName() const override {
    return FText.empty() ? inherited::GetDisplayName() : FText;
  }

 private:
  std::string FText;
};
int TNote::Destroyed = 0;
std::function<void()> TNote::OnDestroyed;

// Adds nothing to a note; it differs by class alone, which shows whether a collection creates its
// items through the class it was given.
class TUrgentNote : public TNote {
  KORVANE_CLASS(TUrgentNote, TNote)
 public:
  explicit TUrgentNote(TCollection* ACollection) : TNote(ACollection) {}
};

// Records notifications (with the item's class as seen at that moment) and
// updates.
class TJournalCollection : public TOwnedCollection {
  KORVANE_CLASS(TJournalCollection, TOwnedCollection)
 public:
  TJournalCollection(TPersistent* AOwner, TClass AItemClass)
      : TOwnedCollection(AOwner, AItemClass) {}
  std::vector<std::string> Log;
  using TCollection::Changed;
  using TCollection::Exchange;

 protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override {
    // Indexed by the enumerator's value, so the strings must stay in the order of
    // TCollectionNotification.
    static const char* const names[] = {"added", "removed", "extracted", "extracting", "deleting"};
    Log.push_back(std::string(names[AAction]) + " " + AItem->ClassName() + "#" +
                  std::to_string(AItem->ID()));
  }
  void Update(TCollectionItem* AItem) override {
    // A null item means that the collection as a whole changed.
    Log.push_back("update " + (AItem ? std::to_string(AItem->ID()) : std::string("all")));
  }
};

class TNotebook : public TComponent {
  KORVANE_CLASS(TNotebook, TComponent)
 public:
  explicit TNotebook(TComponent* AOwner) : TComponent(AOwner) {}
  // The notebook is the collection's Owner(), yet the freeing is done here, which takes the notes
  // along.
  ~TNotebook() override { FNotes->Free(); }
  TJournalCollection* Notes() const { return FNotes; }
  // Copies the items and keeps the pointer, so the notebook's collection is never swapped for the
  // caller's. Nothing may follow the Assign: a note destroyed during it can free this notebook.
  void SetNotes(TJournalCollection* AValue) { FNotes->Assign(AValue); }

 protected:
  void Construct() override {
    inherited::Construct();
    FNotes = TJournalCollection::Create(this, TNote::ClassInfo());
  }

 private:
  TJournalCollection* FNotes = nullptr;
};

}  // namespace CollectionsTestTypes

using namespace CollectionsTestTypes;

KORVANE_IMPLEMENT_CLASS(TNote, "Korvane.Test.Collections")
KORVANE_IMPLEMENT_CLASS(TUrgentNote, "Korvane.Test.Collections")
KORVANE_IMPLEMENT_CLASS(TJournalCollection, "Korvane.Test.Collections")
KORVANE_IMPLEMENT_CLASS(TNotebook, "Korvane.Test.Collections", [](TClassBuilder<TNotebook>& B) {
  // The name given here is the one that PropName and the name path report, and under which
  // FindProperty looks it up.
  B.Property("Notes", &TNotebook::Notes, &TNotebook::SetNotes);
})

namespace {

using TJournal = std::vector<std::string>;

TEST(CollectionTest, ItemsAreMadeThroughTheItemClassAndNumbered) {
  TObjectPtr<TJournalCollection> c(TJournalCollection::Create(nullptr, TUrgentNote::ClassInfo()));
  EXPECT_EQ(TUrgentNote::ClassInfo(), c->ItemClass());
  TCollectionItem* a = c->Add();
  TCollectionItem* b = c->Add();
  TCollectionItem* first = c->Insert(0);
  EXPECT_EQ("TUrgentNote", a->ClassName());
  EXPECT_EQ(3, c->Count());
  EXPECT_EQ(first, c->Items(0));
  EXPECT_EQ(0, first->Index());
  EXPECT_EQ(2, b->Index());
  // IDs follow creation, indexes follow position: the item inserted at the front was made third,
  // so it carries ID 2.
  EXPECT_EQ((std::vector<int>{2, 0, 1}),
            (std::vector<int>{c->Items(0)->ID(), c->Items(1)->ID(), c->Items(2)->ID()}));
  EXPECT_EQ(b, c->FindItemID(1));
  EXPECT_EQ(nullptr, c->FindItemID(7));
  EXPECT_EQ(c.get(), a->Collection());
  // The notification already saw the item's own class.
  EXPECT_EQ("added TUrgentNote#0", c->Log[0]);

  // The nearest values outside the valid range 0 to 2.
  for (int bad : {-1, 3}) {
    try {
      c->Items(bad);
      FAIL();
    } catch (const EListError& E) {
      EXPECT_EQ(Format("List index out of bounds (%d)", {bad}), E.Message());
    }
    EXPECT_THROW(c->Delete(bad), EListError);
  }
  // Inserting is checked against the count as well: with three items, 4 lies beyond the end.
  EXPECT_THROW(c->Insert(4), EListError);
  EXPECT_EQ(3, c->Count());
  // A component class is no item class, so it is refused when the collection is made, before any
  // Add.
  EXPECT_THROW(TCollection::Create(TNotebook::ClassInfo()), EArgumentException);
}

TEST(CollectionTest, IdsAreNeverReusedAndItemsMove) {
  TObjectPtr<TCollection> c(TCollection::Create(TNote::ClassInfo()));
  for (int i = 0; i < 3; ++i) c->Add();
  c->Delete(2);
  // ID 2 went with the deleted item and stays unused, so the next item gets 3.
  EXPECT_EQ(3, c->Add()->ID());
  EXPECT_EQ(4, c->NextID());
  TCollectionItem* item = c->Items(0);
  // The order of IDs goes from 0, 1, 3 to 1, 3, 0.
  item->SetIndex(2);
  EXPECT_EQ(item, c->Items(2));
  EXPECT_EQ(1, c->Items(0)->ID());
  // Index 3 equals the count and is refused; the item keeps its place.
  EXPECT_THROW(item->SetIndex(3), EListError);
  EXPECT_EQ(2, item->Index());

  // Moving to another collection gives a new ID there.
  TObjectPtr<TCollection> other(TCollection::Create(TNote::ClassInfo()));
  other->Add();
  item->SetCollection(other.get());
  EXPECT_EQ(2, c->Count());
  EXPECT_EQ(other.get(), item->Collection());
  // The other collection had already given ID 0 to its first item, so the newcomer gets 1 there.
  EXPECT_EQ(1, item->ID());
  EXPECT_EQ(1, item->Index());
  item->SetCollection(nullptr);
  EXPECT_EQ(-1, item->Index());
  // Once detached the item belongs to no collection, so the test has to free it.
  item->Free();
  EXPECT_EQ(1, other->Count());
}

TEST(CollectionTest, ExchangeSwapsSilentlyAndChecksBothIndexes) {
  TObjectPtr<TJournalCollection> c(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  TCollectionItem* a = c->Add();
  c->Add();
  TCollectionItem* z = c->Add();
  c->Log.clear();
  c->Exchange(0, 2);
  EXPECT_EQ(z, c->Items(0));
  EXPECT_EQ(a, c->Items(2));
  EXPECT_EQ(2, a->Index());
  c->Exchange(1, 1);
  EXPECT_TRUE(c->Log.empty());
  // Each pair has one valid and one invalid index, in either position; the checks below show that
  // a refused exchange moved nothing.
  for (auto [i, j] : {std::pair{-1, 0}, std::pair{0, 3}}) EXPECT_THROW(c->Exchange(i, j), EListError);
  EXPECT_EQ(z, c->Items(0));
  EXPECT_EQ(a, c->Items(2));
}

TEST(CollectionTest, NotificationsOnAddDeleteFreeAndMove) {
  TObjectPtr<TJournalCollection> c(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  TObjectPtr<TJournalCollection> d(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  c->Add();
  TCollectionItem* b = c->Add();
  c->Add();
  c->Log.clear();
  c->Delete(0);
  b->Free();
  c->Items(0)->SetCollection(d.get());
  // Delete announces "deleting" before "extracting", while freeing an item or moving it away
  // announces just the extraction. Each of the three removals updates separately.
  EXPECT_EQ((TJournal{"deleting TNote#0", "extracting TNote#0", "update all", "extracting TNote#1",
                      "update all", "extracting TNote#2", "update all"}),
            c->Log);
  // The item that left as ID 2 arrives as ID 0, the first number of its new collection.
  EXPECT_EQ((TJournal{"added TNote#0", "update all"}), d->Log);
  EXPECT_EQ(0, c->Count());
}

TEST(CollectionTest, UpdatesAreDeferredToTheOutermostEndUpdate) {
  TObjectPtr<TJournalCollection> c(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  auto* note = static_cast<TNote*>(c->Add());
  c->Log.clear();
  note->SetText("x");      // one item
  note->Changed(true);     // all of them
  c->Changed();
  EXPECT_EQ((TJournal{"update 0", "update all", "update all"}), c->Log);

  c->Log.clear();
  c->BeginUpdate();
  c->BeginUpdate();
  note->SetText("y");
  c->Add();
  c->EndUpdate();
  // The inner EndUpdate releases nothing. Notifications aren't held back, only updates are.
  EXPECT_EQ((TJournal{"added TNote#1"}), c->Log);
  c->EndUpdate();
  // The changed text and the added item merge into a single update of everything.
  EXPECT_EQ((TJournal{"added TNote#1", "update all"}), c->Log);

  // Nothing changed: no update; an unbalanced EndUpdate does nothing.
  c->Log.clear();
  c->BeginUpdate();
  c->EndUpdate();
  c->EndUpdate();
  // An immediate update shows that the surplus EndUpdate didn't leave the counter below zero.
  note->SetText("z");
  EXPECT_EQ((TJournal{"update 0"}), c->Log);
  EXPECT_EQ(0, c->UpdateCount());

  // Clear frees the last item first and updates once.
  c->Log.clear();
  c->Clear();
  EXPECT_EQ((TJournal{"extracting TNote#1", "extracting TNote#0", "update all"}), c->Log);
}

TEST(CollectionTest, AssignCopiesItemByItem) {
  TObjectPtr<TJournalCollection> source(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  for (const char* text : {"one", "two"}) static_cast<TNote*>(source->Add())->SetText(text);
  TObjectPtr<TJournalCollection> dest(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  // One item more than the source has, so the assignment must also shrink the list.
  dest->Add();
  dest->Add();
  dest->Add();
  dest->Log.clear();
  dest->Assign(source.get());
  ASSERT_EQ(2, dest->Count());
  EXPECT_EQ("one", static_cast<TNote*>(dest->Items(0))->Text());
  EXPECT_EQ("two", static_cast<TNote*>(dest->Items(1))->Text());
  // The items are copies; the source keeps its own.
  EXPECT_NE(source->Items(0), dest->Items(0));
  // One update for the whole assignment.
  EXPECT_EQ(1, std::count(dest->Log.begin(), dest->Log.end(), "update all"));
  EXPECT_EQ("update all", dest->Log.back());

  TObjectPtr<TNotebook> book(TNotebook::Create(nullptr));
  EXPECT_THROW(dest->Assign(book.get()), EConvertError);
  // The refused source is found out before any item is lost.
  EXPECT_EQ(2, dest->Count());
}

TEST(CollectionTest, DestroyingTheCollectionFreesItsItems) {
  int before = TNote::Destroyed;
  TCollection* c = TJournalCollection::Create(nullptr, TNote::ClassInfo());
  c->Add();
  c->Add();
  c->Free();
  EXPECT_EQ(before + 2, TNote::Destroyed);
}

// The destruction of an item may reach a host that frees the collection's
// owner, and the collection with it: clearing and assigning stop there,
// touching nothing of the freed collection (the address checker sees every
// such access), and every note is destroyed once.
TEST(CollectionTest, ClearingStopsWhenAnItemsDestructionFreesTheCollection) {
  TObjectPtr<TJournalCollection> two(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  two->Add();
  two->Add();
  const struct {
    const char* Name;
    std::function<void(TNotebook*)> Run;
  } roads[] = {
      {"clear", [](TNotebook* ABook) { ABook->Notes()->Clear(); }},
      {"assign", [&](TNotebook* ABook) { ABook->Notes()->Assign(two.get()); }},
      {"the owner's setter", [&](TNotebook* ABook) { ABook->SetNotes(two.get()); }},
  };
  for (const auto& road : roads) {
    // With 1 the book goes during the first note's destruction; with 2 one note is already gone
    // and two are left.
    for (int freeAt : {1, 2}) {
      SCOPED_TRACE(std::string(road.Name) + ", the book freed by note " + std::to_string(freeAt));
      TNotebook* book = TNotebook::Create(nullptr);
      for (int i = 0; i < 3; ++i) book->Notes()->Add();
      // Taken beforehand, because the collection can't be asked once the book is freed.
      const TLifeWatch life = book->Notes()->Life();
      const int before = TNote::Destroyed;
      int seen = 0;
      TNote::OnDestroyed = [&] {
        // Freeing the book destroys the remaining notes and re-enters this hook. The count has
        // then passed freeAt, so the book is freed once.
        if (++seen == freeAt) book->Free();
      };
      road.Run(book);
      // The hook refers to locals of this round and must not outlive it, as the notes of "two" are
      // destroyed later.
      TNote::OnDestroyed = nullptr;
      EXPECT_FALSE(life.Alive());
      // Exactly the book's three notes: none destroyed twice, and none copied from "two" into the
      // freed collection.
      EXPECT_EQ(before + 3, TNote::Destroyed);
    }
  }
  EXPECT_EQ(2, two->Count());
  // A collection that lives says so, also after it was cleared.
  TObjectPtr<TCollection> kept(TCollection::Create(TNote::ClassInfo()));
  kept->Add();
  kept->Clear();
  EXPECT_TRUE(kept->Life().Alive());
}

TEST(CollectionTest, OwnerNamePathAndDisplayName) {
  TObjectPtr<TNotebook> book(TNotebook::Create(nullptr));
  book->SetName("Book1");
  TJournalCollection* notes = book->Notes();
  EXPECT_EQ(book.get(), notes->Owner());
  EXPECT_EQ("Notes", notes->PropName());
  EXPECT_EQ("Book1.Notes", notes->GetNamePath());
  auto* note = static_cast<TNote*>(notes->Add());
  notes->Add();
  // The number in brackets is the item's index.
  EXPECT_EQ("Book1.Notes[1]", notes->Items(1)->GetNamePath());
  EXPECT_EQ(notes, note->GetOwner());
  EXPECT_EQ("TNote", note->DisplayName());
  note->SetText("Shopping");
  EXPECT_EQ("Shopping", note->DisplayName());

  // Unowned: the class names.
  TObjectPtr<TCollection> loose(TCollection::Create(TNote::ClassInfo()));
  EXPECT_EQ("TCollection", loose->GetNamePath());
  EXPECT_EQ(nullptr, loose->Owner());

  // The published property: read through the getter, written by Assign.
  const TPropInfo* prop = TNotebook::ClassInfo()->FindProperty("Notes");
  ASSERT_NE(nullptr, prop);
  EXPECT_EQ(tkClass, prop->PropType->Kind);
  EXPECT_EQ(notes, prop->GetValue(book.get()).AsObject());
  TObjectPtr<TJournalCollection> three(TJournalCollection::Create(nullptr, TNote::ClassInfo()));
  for (int i = 0; i < 3; ++i) three->Add();
  // Goes through SetNotes, so the collection's address stays the same while its one-time two notes
  // give way to three.
  prop->SetValue(book.get(), TValue::From(three.get()));
  EXPECT_EQ(notes, book->Notes());
  EXPECT_EQ(3, notes->Count());
}

}  // namespace
