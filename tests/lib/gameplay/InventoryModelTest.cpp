/*
 * Checks the inventory's data model: templates with their groups, the manufacturers that use them,
 * and the entries that Collect makes from them. Much of it is about references, where a test
 * removes, frees or deletes an entry and then looks at what used to name it. RemoveItemTemplate
 * drops the referring lines, while freeing a template directly leaves them in place with a null
 * template. The remaining tests cover look-up, names by language, copying, index limits and the
 * properties found by name at run time, through which entries and lists are read and written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

using TInventoryPtr = TObjectPtr<TKorvaneInventory>;
using S = TKorvaneInventoryCollectState;

// Each test gets its own empty inventory, since gtest builds a new fixture object every time.
class InventoryModelTest : public ::testing::Test {
 protected:
  TInventoryPtr inv{TKorvaneInventory::Create(nullptr)};
};

TEST_F(InventoryModelTest, NewEntriesHaveTheirDefaults) {
  TKorvaneInventoryItemTemplate* t = inv->AddItemTemplate("wood");
  EXPECT_EQ("wood", t->Id());
  EXPECT_EQ(10, t->MaxQuantity());
  EXPECT_FLOAT_EQ(0.5f, t->Weight());
  EXPECT_FLOAT_EQ(5.0f, t->MaxWeight());
  EXPECT_TRUE(t->IsPooled());
  EXPECT_EQ(-1, t->ImageIndex());
  EXPECT_TRUE(t->Enabled());
  EXPECT_EQ(inv.get(), t->Inventory());
  TKorvaneInventoryManufacturer* m = inv->AddManufacturer("saw");
  EXPECT_EQ(3000, m->TimeNeeded());
  EXPECT_EQ(TManufacturingProcessKind::NewItem, m->Kind());
  // Collecting by id without a quantity takes one piece.
  EXPECT_EQ(1, inv->Collect("wood")->Quantity());
}

// Adding an id a second time is accepted and does not replace the first entry. Case and length
// both count, so neither "sword" nor "Swor" finds "Sword", and templates and groups are looked up
// separately.
TEST_F(InventoryModelTest, LookUpsCompareWholeIdsExactlyAndTakeTheFirst) {
  TKorvaneInventoryItemTemplate* first = inv->AddItemTemplate("Sword");
  inv->AddItemTemplate("Sword");
  EXPECT_EQ(first, inv->FindItemTemplate("Sword"));
  EXPECT_EQ(nullptr, inv->FindItemTemplate("sword"));
  EXPECT_EQ(nullptr, inv->FindItemTemplate("Swor"));
  EXPECT_EQ(nullptr, inv->FindGroup("Sword"));
}

TEST_F(InventoryModelTest, RemovingAGroupClearsEveryTemplateOfIt) {
  TKorvaneInventoryGroup* g = inv->AddGroup("tools");
  TKorvaneInventoryItemTemplate* a = inv->AddItemTemplate("a");
  TKorvaneInventoryItemTemplate* b = inv->AddItemTemplate("b");
  a->SetGroup(g);
  b->SetGroup(g);
  // The templates themselves stay; just their group becomes null, so pointers to them remain
  // usable.
  inv->RemoveGroup("tools");
  EXPECT_EQ(0, inv->Groups()->Count());
  EXPECT_EQ(nullptr, a->Group());
  EXPECT_EQ(nullptr, b->Group());
  inv->RemoveGroup("none");  // nothing to do
}

// Removal through the inventory reaches into other entries: ingredient, dependency and result
// lines naming the template are deleted, upgrade and downgrade links become null, and collected
// pieces are removed with a notification.
TEST_F(InventoryModelTest, RemovingATemplateClearsEveryReferenceToIt) {
  TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
  TKorvaneInventoryItemTemplate* chair = inv->AddItemTemplate("chair");
  TKorvaneInventoryItemTemplate* plank = inv->AddItemTemplate("plank");
  plank->SetUpgradeItem(wood);
  plank->SetDowngradeItem(wood);
  plank->AddDependency(wood, 1);
  TKorvaneInventoryManufacturer* saw = inv->AddManufacturer("saw");
  TKorvaneInventoryManufacturer* axe = inv->AddManufacturer("axe");
  saw->AddIngredient(wood, 2);
  // The chair is not removed, so this line must survive and shows that just the matching ones go.
  saw->AddResultItem(chair, 1);
  axe->AddIngredient(wood, 1);
  axe->AddDependency(wood, 1);
  axe->AddResultItem(wood, 1);
  std::vector<TCollectionNotification> events;
  // Set before Collect, so that the list holds both the adding and the later removal, in that
  // order.
  inv->OnItemNotify = [&](TKorvaneInventory*, TKorvaneInventoryCollectable*, TCollectionNotification A) {
    events.push_back(A);
  };
  inv->Collect("wood");

  inv->RemoveItemTemplate("wood");
  EXPECT_EQ(nullptr, inv->FindItemTemplate("wood"));
  EXPECT_EQ(0, inv->CollectedItems()->Count());
  EXPECT_EQ((std::vector<TCollectionNotification>{cnAdded, cnRemoved}), events);
  EXPECT_EQ(0, saw->Ingredients()->Count());
  EXPECT_EQ(1, saw->ResultItems()->Count());
  EXPECT_EQ(0, axe->Ingredients()->Count());
  EXPECT_EQ(0, axe->Dependency()->Count());
  EXPECT_EQ(0, axe->ResultItems()->Count());
  EXPECT_EQ(0, plank->Dependency()->Count());
  EXPECT_EQ(nullptr, plank->UpgradeItem());
  EXPECT_EQ(nullptr, plank->DowngradeItem());
}

// A template or group freed by another road than RemoveItemTemplate and
// RemoveGroup (freed itself, deleted from its collection): what named it
// names nothing from then on, and nothing reads the freed entry.
TEST_F(InventoryModelTest, ATemplateOrGroupFreedOutsideTheInventoryIsNamedByNothing) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted from its collection" : "freed");
    // The second round reuses the same ids, so what the first one left (plank, saw and the
    // collected entry) has to go first.
    inv->Clear();
    TKorvaneInventoryGroup* tools = inv->AddGroup("tools");
    TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
    // Gives the template a name that the collected entry would show if it still reached it; the
    // empty name below is thus a real result.
    wood->Name()->AddOrSetValue("en-us", "Wood");
    TKorvaneInventoryItemTemplate* plank = inv->AddItemTemplate("plank");
    plank->SetGroup(tools);
    plank->SetUpgradeItem(wood);
    plank->SetDowngradeItem(wood);
    plank->AddDependency(wood, 1);
    TKorvaneInventoryManufacturer* saw = inv->AddManufacturer("saw");
    saw->AddIngredient(wood, 2);
    saw->AddResultItem(plank, 1);
    TKorvaneInventoryCollectable* collected = inv->Collect("wood");
    ASSERT_NE(nullptr, collected);
    if (deleted) {
      // Delete takes a position, so it is read from the entry just before the call.
      inv->ItemTemplates()->Delete(wood->Index());
      inv->Groups()->Delete(tools->Index());
    } else {
      wood->Free();
      tools->Free();
    }
    // The collected entry outlives its template here, whereas RemoveItemTemplate would have
    // removed it too.
    EXPECT_EQ(nullptr, collected->Template());
    EXPECT_EQ("", collected->GetCurrentName());
    EXPECT_FALSE(collected->IsUpgradable());
    EXPECT_EQ(nullptr, plank->Group());
    EXPECT_EQ(nullptr, plank->UpgradeItem());
    EXPECT_EQ(nullptr, plank->DowngradeItem());
    // The line stays and loses just its template, so code walking these lists must expect null.
    ASSERT_EQ(1, plank->Dependency()->Count());
    EXPECT_EQ(nullptr, plank->Dependency()->Items(0)->Template());
    ASSERT_EQ(1, saw->Ingredients()->Count());
    EXPECT_EQ(nullptr, saw->Ingredients()->Items(0)->Template());
    // The quantity of 2 is kept while the id is now empty, which leaves "(2)" where "wood(2)"
    // stood.
    EXPECT_EQ("saw: (2) => (plank(1))", saw->GetDescriptionString());
    TStringStream saved;
    // Saving goes over the entries with their null references and must still write the remaining
    // ones.
    inv->SaveToStream(&saved);
    EXPECT_NE(std::string::npos, saved.DataString().find("plank"));
  }
}

// The three refused calls cover a quantity of zero, a null template and an unknown id. They are
// dropped without an exception, so a caller has to look at the list to notice.
TEST_F(InventoryModelTest, ManufacturerAddsIgnoreMissingTemplatesAndNonPositiveQuantities) {
  TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
  TKorvaneInventoryManufacturer* m = inv->AddManufacturer("saw");
  m->AddIngredient(wood, 0);
  m->AddIngredient(nullptr, 2);
  m->AddIngredient("nothing", 2);
  EXPECT_EQ(0, m->Ingredients()->Count());
  // A template's own dependency takes whatever it is given.
  wood->AddDependency(wood, 0);
  ASSERT_EQ(1, wood->Dependency()->Count());
  EXPECT_EQ(0, wood->Dependency()->Items(0)->Quantity());
  // The overload taking an id reports an unknown one by returning null.
  EXPECT_EQ(nullptr, wood->AddDependency("nothing", 1));
}

TEST_F(InventoryModelTest, DescriptionString) {
  inv->AddItemTemplate("wood");
  inv->AddItemTemplate("nail");
  inv->AddItemTemplate("chair");
  TKorvaneInventoryManufacturer* m = inv->AddManufacturer("saw");
  m->AddIngredient("wood", 2);
  m->AddIngredient("nail", 4);
  m->AddResultItem("chair", 1);
  // Ingredients come in the order they were added, joined by " + ", and the results stand in their
  // own parentheses.
  EXPECT_EQ("saw: wood(2) + nail(4) => (chair(1))", m->GetDescriptionString());
}

TEST_F(InventoryModelTest, CountCollectablesCountsStacksNotQuantities) {
  TKorvaneInventoryGroup* g = inv->AddGroup("food");
  TKorvaneInventoryItemTemplate* apple = inv->AddItemTemplate("apple");
  apple->SetGroup(g);
  // Templates are pooled by default; switched off, each Collect keeps a stack of its own. Two
  // calls of 5 therefore count as 2, not as 10.
  apple->SetIsPooled(false);
  TKorvaneInventoryCollectState state;
  inv->Collect(apple, 5, state);
  inv->Collect(apple, 5, state);
  EXPECT_EQ(2, g->CountCollectables());
}

// The entry's own name in the current language wins; without one the template's name in that
// language is used, and without a template the result is empty.
TEST_F(InventoryModelTest, CollectableNamesFallBackToTheTemplate) {
  TKorvaneInventoryItemTemplate* t = inv->AddItemTemplate("sword");
  t->Name()->AddOrSetValue("en-us", "Sword");
  t->Name()->AddOrSetValue("de-de", "Schwert");
  TKorvaneInventoryCollectable* c = inv->Collect("sword");
  EXPECT_EQ("Sword", c->GetCurrentName());
  // Language 2 selects "de-de" here; the same entry then answers with the other name without being
  // collected again.
  inv->SetLanguage(2);
  EXPECT_EQ("Schwert", c->GetCurrentName());
  c->Name()->AddOrSetValue("de-de", "Mein Schwert");
  EXPECT_EQ("Mein Schwert", c->GetCurrentName());
  // Without a template there is nothing to fall back to.
  c->SetTemplate(nullptr);
  // The entry still has its own "de-de" name, so the language has to change before the missing
  // template can show as an empty name.
  inv->SetLanguage(0);
  EXPECT_EQ("", c->GetCurrentName());
  EXPECT_FALSE(c->IsUpgradable());
}

TEST_F(InventoryModelTest, AssignCopiesTemplateFieldsAndRefusesUnrelatedClasses) {
  TKorvaneInventoryItemTemplate* a = inv->AddItemTemplate("a");
  a->SetMaxQuantity(3);
  a->SetIsPooled(false);
  a->Name()->AddOrSetValue("en-us", "A");
  a->Parameters()->AddOrSetValue("n", TValue::From(7));
  // A template may depend on itself; here that simply gives Assign a list with one line to copy.
  a->AddDependency(a, 2);
  TKorvaneInventoryItemTemplate* b = inv->AddItemTemplate("b");
  b->Assign(a);
  // The id is copied as well, so two templates are now called "a" and a look-up by that id gives
  // the first.
  EXPECT_EQ("a", b->Id());
  EXPECT_EQ(3, b->MaxQuantity());
  EXPECT_FALSE(b->IsPooled());
  EXPECT_EQ("A", b->Name()->Items("en-us"));
  EXPECT_EQ(7, b->Parameters()->Items("n").AsInteger());
  ASSERT_EQ(1, b->Dependency()->Count());
  EXPECT_EQ(2, b->Dependency()->Items(0)->Quantity());
  TKorvaneInventoryGroup* g = inv->AddGroup("g");
  // A visual item is no group, and Assign refuses it with an exception instead of copying what
  // happens to match.
  EXPECT_ANY_THROW(g->Assign(inv->VisualItems()->Add()));
}

// Every entry's Data is found by name at run time and never stored: what
// the property reads sets another entry to the same value (not to a value
// holding it), and the empty value clears it.
TEST_F(InventoryModelTest, EveryEntryPublishesItsDataUnstored) {
  TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
  TKorvaneInventoryItemTemplate* nail = inv->AddItemTemplate("nail");
  const TPropInfo* nailData = nail->ClassType()->FindProperty("Data");
  ASSERT_NE(nullptr, nailData);
  // One entry of each of four classes, handled through their common base class; the nail is left
  // out because it receives the values that are read.
  const std::vector<TKorvaneInventoryCustomItem*> entries = {wood, inv->AddGroup("tools"), inv->AddManufacturer("saw"),
                                                             inv->Collect("wood")};
  for (TKorvaneInventoryCustomItem* entry : entries) {
    SCOPED_TRACE(entry->ClassName());
    const TPropInfo* data = entry->ClassType()->FindProperty("Data");
    ASSERT_NE(nullptr, data);
    // Not stored means that streaming by published properties leaves Data out, so the host has to
    // set it again after loading.
    EXPECT_FALSE(data->IsStored(entry));
    data->SetValue(entry, TValue::From(std::string("gold")));
    EXPECT_EQ("gold", entry->Data().AsString());
    // The property's own type is TValue, so GetValue returns a value that holds the actual one,
    // and AsType<TValue> unwraps it.
    EXPECT_EQ("gold", data->GetValue(entry).AsType<TValue>().AsString());
    // The wrapped value is passed on as read. The setter has to unwrap it, otherwise the kind
    // checked next would not be that of a string.
    nailData->SetValue(nail, data->GetValue(entry));
    EXPECT_EQ(tkUString, nail->Data().Kind());
    EXPECT_EQ("gold", nail->Data().AsString());
    data->SetValue(entry, TValue());
    EXPECT_TRUE(entry->Data().IsEmpty());
  }
}

// An entry's Data holding a host object the host freed since reads as
// holding none, through the entry and through its published property.
TEST_F(InventoryModelTest, DataHoldingAnObjectTheHostFreedReadsAsNone) {
  TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
  // Created without an owner, so the test frees it itself, which is the event under test.
  TComponent* label = TComponent::Create(nullptr);
  wood->SetData(TValue::From(label));
  const TPropInfo* data = wood->ClassType()->FindProperty("Data");
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(label, data->GetValue(wood).AsType<TValue>().AsType<TComponent*>());
  label->Free();
  // The entry's Data was not changed in between; reading it must notice that the object is gone
  // and give null, not the old pointer.
  EXPECT_EQ(nullptr, wood->Data().AsType<TComponent*>());
  EXPECT_EQ(nullptr, data->GetValue(wood).AsType<TValue>().AsType<TComponent*>());
  EXPECT_EQ("(empty)", wood->Data().ToString());
}

// An entry reaches its inventory through the collection it sits in. This one has no owner, so
// Inventory() raises EInvalidCast; it does not return null, and callers cannot use it to ask
// whether there is one.
TEST_F(InventoryModelTest, ItemOutsideAnInventoryFailsToFindIt) {
  TObjectPtr<TKorvaneInventoryItemCollection> loose(
      TKorvaneInventoryItemCollection::Create(nullptr, TKorvaneInventoryItemTemplate::ClassInfo()));
  // Add returns the base type; the cast holds because the collection was created with the template
  // class.
  auto* t = static_cast<TKorvaneInventoryItemTemplate*>(loose->Add());
  EXPECT_THROW(t->Inventory(), EInvalidCast);
}

TEST_F(InventoryModelTest, ClearKeepsFileNameAndLanguageAndMarksImageLists) {
  inv->AddItemTemplate("a");
  inv->AddGroup("g");
  inv->AddManufacturer("m");
  inv->Collect("a");
  inv->AddVisualItem(-1, "a", "", "", "", "");
  // Adding the visual item has already marked the lists. Without this reset the checks at the end
  // would pass even if Clear marked nothing.
  inv->UnsetImageListsModified();
  inv->SetLanguage(2);
  inv->Clear();
  EXPECT_EQ(0, inv->ItemTemplates()->Count());
  EXPECT_EQ(0, inv->Groups()->Count());
  EXPECT_EQ(0, inv->Manufacturers()->Count());
  EXPECT_EQ(0, inv->CollectedItems()->Count());
  EXPECT_EQ(0, inv->VisualItems()->Count());
  EXPECT_EQ(2, inv->Language());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(inv->ImageListModified(i));
}

TEST_F(InventoryModelTest, ImageListIndexesOutsideTheThreeLevelsRaise) {
  // The nearest values on either side of the valid range 0 to 2. Each method has to check for
  // itself, including those that just set or clear a mark.
  for (int bad : {-1, 3}) {
    EXPECT_THROW(inv->SetImageListModified(bad), EArgumentOutOfRangeException);
    EXPECT_THROW(inv->UnsetImageListModified(bad), EArgumentOutOfRangeException);
    EXPECT_THROW(inv->VisualItems()->GetImageLODSize(bad), EArgumentOutOfRangeException);
    EXPECT_THROW(inv->VisualItems()->SetImageLODSize(bad, TPoint{1, 1}), EArgumentOutOfRangeException);
  }
}

}  // namespace

namespace {

// The ingredient lists of an entry as (template id, quantity) pairs.
std::vector<std::pair<std::string, Integer>> Entries(const TKorvaneInventoryCustomIngredientList* AList) {
  std::vector<std::pair<std::string, Integer>> entries;
  // A line whose template is gone appears with an empty id, so it still counts in a comparison.
  for (const auto& i : *AList) entries.emplace_back(i->Template() ? i->Template()->Id() : "", i->Quantity());
  return entries;
}

// Each published member found by its name at run time, read and written
// through the property: the lists give the entry's own list and replace its
// entries by the given list's, the index moves the item, the sizes are the
// collection's.
TEST_F(InventoryModelTest, EveryPublishedMemberIsFoundByNameAndWorksThroughIt) {
  using TEntries = std::vector<std::pair<std::string, Integer>>;
  TKorvaneInventoryItemTemplate* wood = inv->AddItemTemplate("wood");
  TKorvaneInventoryItemTemplate* nail = inv->AddItemTemplate("nail");
  TKorvaneInventoryManufacturer* saw = inv->AddManufacturer("saw");
  // Gives the list something to lose: after the write it must hold nail(4) and wood(2), not three
  // lines.
  saw->AddIngredient(wood, 1);
  // Belongs to the test and to no entry, and is used for every case in turn, so a setter that took
  // it over or emptied it would spoil the next one.
  TObjectPtr<TKorvaneInventoryCustomIngredientList> given(TKorvaneInventoryCustomIngredientList::Create());
  given->Add(nail, 4);
  given->Add(wood, 2);
  const TEntries expected{{"nail", 4}, {"wood", 2}};
  struct TListCase {
    TObject* Instance;
    const char* Name;
    // A function and not a stored pointer, so each comparison asks the entry for the list it has
    // at that moment.
    std::function<const TKorvaneInventoryCustomIngredientList*()> Own;
  };
  const std::vector<TListCase> lists = {
      {wood, "Dependency", [&] { return wood->Dependency(); }},
      {saw, "Ingredients", [&] { return saw->Ingredients(); }},
      {saw, "Dependency", [&] { return saw->Dependency(); }},
      {saw, "ResultItems", [&] { return saw->ResultItems(); }},
  };
  for (const TListCase& c : lists) {
    SCOPED_TRACE(c.Instance->ClassName() + "." + c.Name);
    const TPropInfo* prop = c.Instance->ClassType()->FindProperty(c.Name);
    ASSERT_NE(nullptr, prop);
    // Reading gives the entry's own list object and not a copy, so changes made through it reach
    // the entry.
    EXPECT_EQ(c.Own(), prop->GetValue(c.Instance).AsObject());
    prop->SetValue(c.Instance, TValue::From<TObject*>(given.get()));
    EXPECT_EQ(expected, Entries(c.Own()));
    EXPECT_EQ(expected, Entries(given.get())) << "the given list is copied, not taken";
    // Writing null empties the list; the entry still has one afterwards.
    prop->SetValue(c.Instance, TValue::From<TObject*>(nullptr));
    EXPECT_EQ(TEntries{}, Entries(c.Own()));
  }

  inv->AddVisualItem(-1, "log", "", "", "", "");
  TKorvaneInventoryVisualItem* plank = inv->AddVisualItem(-1, "plank", "", "", "", "");
  const TPropInfo* index = plank->ClassType()->FindProperty("Index");
  ASSERT_NE(nullptr, index);
  EXPECT_EQ(1, index->GetValue(plank).AsType<int>());
  // Writing the index reorders the collection: plank moves from 1 to 0, ahead of log.
  index->SetValue(plank, TValue::From(0));
  EXPECT_EQ(plank, inv->VisualItems()->Items(0));

  TKorvaneInventoryVisualItemCollection* visuals = inv->VisualItems();
  const std::vector<std::pair<const char*, TPoint>> sizes = {
      {"ImageLOD0Size", TPoint::Create(24, 24)}, {"ImageLOD1Size", TPoint::Create(64, 64)},
      {"ImageLOD2Size", TPoint::Create(128, 128)}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sizes[i].first);
    const TPropInfo* prop = visuals->ClassType()->FindProperty(sizes[i].first);
    ASSERT_NE(nullptr, prop);
    EXPECT_EQ(sizes[i].second, prop->GetValue(visuals).AsType<TPoint>());
    // Each level and axis gets a number of its own, such as (11, 21) for level 1, so a property
    // bound to the wrong level or with X and Y swapped would be noticed.
    prop->SetValue(visuals, TValue::From(TPoint::Create(10 + i, 20 + i)));
    EXPECT_EQ(TPoint::Create(10 + i, 20 + i), visuals->GetImageLODSize(i));
  }
}

}  // namespace
