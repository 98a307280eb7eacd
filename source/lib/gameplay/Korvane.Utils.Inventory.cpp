/*
 * Keeps a game inventory: groups, item templates, manufacturers and visual items, plus the items
 * collected so far, in collections the inventory owns. Collecting checks a template's limits and
 * dependencies, then grows a stack or adds an item. Manufacturing consumes collected items in a
 * timed run and brings its results in through Collect. Loading puts by the ids it cannot look up
 * yet and resolves them once every list is read. Host handlers run in the middle of this work and
 * may free the objects involved, so life watches and kept references are checked before the code
 * goes on.
 */
#include "lib/gameplay/Korvane.Utils.Inventory.h"

#include <algorithm>
#include <limits>
#include <map>

#include "lib/gameplay/Korvane.Utils.Points.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryLanguageMap, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryParameters, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryIngredient, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCustomIngredientList, "Korvane.Utils.Inventory")
// Forms store the entries' simple properties and the inventory's five
// collections; the maps go as the extra properties "NameMap" and
// "ParameterMap". References to other entries (group, template, upgrade
// and downgrade), the ingredient lists and the host's Data values are
// published but not stored.
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCustomItem, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryCustomItem>& B) {
                          using C = TKorvaneInventoryCustomItem;
                          B.Property("Id", &C::Id, &C::SetId).Default("");
                          B.ReadOnly("Name", &C::Name).Stored(false);
                          B.Property("Enabled", &C::Enabled, &C::SetEnabled).Default(true);
                          B.Property("Data", &C::Data, &C::SetData).Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryItem, "Korvane.Utils.Inventory", [](TClassBuilder<TKorvaneInventoryItem>& B) {
  B.Property("Parameters", &TKorvaneInventoryItem::Parameters, &TKorvaneInventoryItem::SetParameters).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryItemTemplate, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryItemTemplate>& B) {
                          using C = TKorvaneInventoryItemTemplate;
                          B.Property("Group", &C::Group, &C::SetGroup).Stored(false);
                          B.Property("MaxQuantity", &C::MaxQuantity, &C::SetMaxQuantity).Default(Integer(10));
                          B.Property("Weight", &C::Weight, &C::SetWeight).Default(0.5f);
                          B.Property("MaxWeight", &C::MaxWeight, &C::SetMaxWeight).Default(5.0f);
                          B.Property("IsPooled", &C::IsPooled, &C::SetIsPooled).Default(true);
                          B.Property("UpgradeItem", &C::UpgradeItem, &C::SetUpgradeItem).Stored(false);
                          B.Property("DowngradeItem", &C::DowngradeItem, &C::SetDowngradeItem).Stored(false);
                          // -1 is also what FromXml sets when the file has no image-index.
                          B.Property("ImageIndex", &C::ImageIndex, &C::SetImageIndex).Default(Integer(-1));
                          // Dependency() cannot be called on a const item, hence the cast. It
                          // hands out the item's own list, so a change made through the property
                          // changes the template itself.
                          B.Property("Dependency", [](const C* I) { return const_cast<C*>(I)->Dependency(); },
                                     &C::SetDependency)
                              .Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCollectable, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryCollectable>& B) {
                          using C = TKorvaneInventoryCollectable;
                          B.Property("Template", &C::Template, &C::SetTemplate).Stored(false);
                          B.Property("Quantity", &C::Quantity, &C::SetQuantity).Default(Integer(1));
                          B.Property("Weight", &C::Weight, &C::SetWeight).Default(0.0f);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryGroup, "Korvane.Utils.Inventory", [](TClassBuilder<TKorvaneInventoryGroup>& B) {
  using C = TKorvaneInventoryGroup;
  B.Property("MaxQuantity", &C::MaxQuantity, &C::SetMaxQuantity).Default(Integer(0));
  B.Property("MaxWeight", &C::MaxWeight, &C::SetMaxWeight).Default(0.0f);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryManufacturer, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryManufacturer>& B) {
                          using C = TKorvaneInventoryManufacturer;
                          B.Property("Kind", &C::Kind, &C::SetKind).Default(TManufacturingProcessKind::NewItem);
                          // 3000 is also the value FromXml falls back to when the file has no
                          // time-needed; change both together.
                          B.Property("TimeNeeded", &C::TimeNeeded, &C::SetTimeNeeded).Default(Integer(3000));
                          B.Property("Ingredients", [](const C* I) { return const_cast<C*>(I)->Ingredients(); },
                                     &C::SetIngredients)
                              .Stored(false);
                          B.Property("Dependency", [](const C* I) { return const_cast<C*>(I)->Dependency(); },
                                     &C::SetDependency)
                              .Stored(false);
                          B.Property("ResultItems", [](const C* I) { return const_cast<C*>(I)->ResultItems(); },
                                     &C::SetResultItems)
                              .Stored(false);
                          // The event is a public field, so the same member pointer serves for
                          // reading and for writing.
                          B.Property("OnNotify", &C::OnNotify, &C::OnNotify);
                          B.Property("OnProduced", &C::OnProduced, &C::OnProduced);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCustomCollection, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryItemCollection, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryCollectablesCollection, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryGroupCollection, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryManufacturerCollection, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryManufacturingProcess, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryLoadingCache, "Korvane.Utils.Inventory")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryVisualItem, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryVisualItem>& B) {
                          using C = TKorvaneInventoryVisualItem;
                          // The name is what finds the item: stored as well.
                          B.Property("Name", &C::DisplayName, &C::SetDisplayName).Default("");
                          // The position in the collection, which the order of
                          // the stored items already gives.
                          B.Property("Index", &C::Index, &C::SetIndex).Stored(false);
                          // The four resources share one array: slots 0 to 2 are the image levels
                          // and slot 3 is the model file. kResourceTags names the same slots for
                          // the XML, so the two orders must agree.
                          B.Property("ImageLOD0", [](const C* I) { return I->GetResource(0); },
                                     [](C* I, const std::string& V) { I->SetResource(0, V); })
                              .Default("");
                          B.Property("ImageLOD1", [](const C* I) { return I->GetResource(1); },
                                     [](C* I, const std::string& V) { I->SetResource(1, V); })
                              .Default("");
                          B.Property("ImageLOD2", [](const C* I) { return I->GetResource(2); },
                                     [](C* I, const std::string& V) { I->SetResource(2, V); })
                              .Default("");
                          B.Property("ModelFile", [](const C* I) { return I->GetResource(3); },
                                     [](C* I, const std::string& V) { I->SetResource(3, V); })
                              .Default("");
                        })
// The image sizes are published but not stored: a form stores a
// collection's items only.
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryVisualItemCollection, "Korvane.Utils.Inventory",
                        [](TClassBuilder<TKorvaneInventoryVisualItemCollection>& B) {
                          using C = TKorvaneInventoryVisualItemCollection;
                          // The cast is needed because GetImageLODSize is not const: its first
                          // read may fill in the default sizes.
                          B.Property("ImageLOD0Size", [](const C* I) { return const_cast<C*>(I)->GetImageLODSize(0); },
                                     [](C* I, const TPoint& V) { I->SetImageLODSize(0, V); })
                              .Stored(false);
                          B.Property("ImageLOD1Size", [](const C* I) { return const_cast<C*>(I)->GetImageLODSize(1); },
                                     [](C* I, const TPoint& V) { I->SetImageLODSize(1, V); })
                              .Stored(false);
                          B.Property("ImageLOD2Size", [](const C* I) { return const_cast<C*>(I)->GetImageLODSize(2); },
                                     [](C* I, const TPoint& V) { I->SetImageLODSize(2, V); })
                              .Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneInventory, "Korvane.Utils.Inventory", [](TClassBuilder<TKorvaneInventory>& B) {
  using C = TKorvaneInventory;
  B.Property("ItemTemplates", &C::ItemTemplates, &C::SetItemTemplates);
  B.Property("Groups", &C::Groups, &C::SetGroups);
  B.Property("Manufacturers", &C::Manufacturers, &C::SetManufacturers);
  B.Property("CollectedItems", &C::CollectedItems, &C::SetCollectedItems);
  B.Property("VisualItems", &C::VisualItems, &C::SetVisualItems);
  B.Property("Language", &C::Language, &C::SetLanguage).Default(Integer(0));
  B.Property("OnItemNotify", &C::OnItemNotify, &C::OnItemNotify);
  B.Property("OnAddManufacturing", &C::OnAddManufacturing, &C::OnAddManufacturing);
  B.Property("OnLoadResource", &C::OnLoadResource, &C::OnLoadResource);
})

namespace {

// A fixed format, built once on first use, keeps the numbers in the XML the same whatever the
// user's regional settings are.
const TFormatSettings& EnUs() {
  static const TFormatSettings settings = TFormatSettings::Create("en-US");
  return settings;
}

// The new element joins the document of its parent, so AParent must not be null; a root element
// has to be created directly, as SaveToStream does.
TQv_XmlElement* NewChild(TQv_XmlElement* AParent, const std::string& AName) {
  return QvXmlElementClass(AParent->document(), AParent, std::string(), AName);
}

// Plain-element children only (comments, text and other kinds are skipped).
template <class F>
void ForEachElement(TQv_XmlElement* ANode, F AFunc) {
  // A null node counts as an empty list. Callers rely on this when they pass the result of
  // FindElement straight on for a list the file does not have.
  if (!ANode || !ANode->nodes()) return;
  for (TQv_XmlElement* child : *ANode->nodes())
    if (child->kind() == qvDefault) AFunc(child);
}

// Looks at direct children only and gives the first match; the name must match in letter case too.
TQv_XmlElement* FindElement(TQv_XmlElement* ANode, const std::string& AName) {
  if (!ANode || !ANode->nodes()) return nullptr;
  for (TQv_XmlElement* child : *ANode->nodes())
    if (child->kind() == qvDefault && child->name() == AName) return child;
  return nullptr;
}

// Joins the node's own raw text with that of its qvData children, in document order, so a value
// split over several pieces is read whole.
std::string ChildText(TQv_XmlElement* ANode) {
  std::string text = ANode->getRawValue();
  if (ANode->nodes())
    for (TQv_XmlElement* c : *ANode->nodes())
      if (c->kind() == qvData) text += c->getRawValue();
  return text;
}

// The position in this table is the numeric value of the kind: ToXml indexes it by the kind and
// FromXml casts the index back. A new kind must be added here in the same place.
constexpr std::array<const char*, 3> kKindNames = {"NewItem", "Upgrading", "Downgrading"};

// Image levels run from 0 to 2. Slot 3 of a visual item's resources, the model file, has no image
// list and is refused here although GetResource accepts it.
void CheckLevel(int AIndex) {
  if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("AIndex");
}

}  // namespace

// ---------------------------------------------------------------------------
// Maps

void TKorvaneInventoryLanguageMap::ToXml(TQv_XmlElement* AParent) { TKorvaneLanguageMap::ToXml("name", false, AParent); }

void TKorvaneInventoryParameters::ToXml(TQv_XmlElement* AParent) {
  TMonitorLock lock(this);
  for (const auto& pair : *this) {
    TQv_XmlElement* param = NewChild(AParent, "param");
    param->setAttribute_raw("id", pair.Key);
    // ValueToString turns the typed value into text, and FromXml reverses it with StringToValue.
    param->setRawValue(AParent->document()->ValueToString(pair.Value));
  }
}

// Replaces the whole map, so a null node leaves it empty. An element without an id is ignored, and
// for an id that occurs twice the later value wins.
void TKorvaneInventoryParameters::FromXml(TQv_XmlElement* ANode) {
  // A handler of the map's notifications may free it: nothing of it is
  // touched after that, its monitor included.
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  Clear();
  ForEachElement(ANode, [&](TQv_XmlElement* child) {
    // The walk over the children cannot be broken off from inside, so once the map is gone each
    // remaining child is passed over here.
    if (!life.Alive()) return;
    std::string id;
    if (child->name() != "param") return QvXmlSkipped(child);
    if (!child->getAttribute("id", id)) return;
    std::string text = ChildText(child);
    // The text "(empty)" stands for a value without content and gives an empty TValue instead of
    // going through the conversion.
    AddOrSetValue(id, text == "(empty)" ? TValue() : ANode->document()->StringToValue(text));
  });
}

// ---------------------------------------------------------------------------
// Ingredients

TQv_XmlElement* TKorvaneInventoryIngredient::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* in = NewChild(AParent, "in");
  // The template is stored by its id. An ingredient without one is still written, with its
  // quantity alone.
  if (FTemplate) in->setAttribute_raw("template", FTemplate->Id());
  in->addAttribute("quantity", FQuantity);
  return in;
}

void TKorvaneInventoryIngredient::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  std::string id;
  if (ANode->getAttribute("template", id)) {
    FTemplate = ACache->FindTemplate(id);
    // The template may come later in the file. The id is then put by under this ingredient's
    // address, and Resolve sets the template after all lists are read, so the ingredient must stay
    // alive until then.
    if (!FTemplate) ACache->References().AddOrSetValue(this, id);
  }
  Integer quantity = 1;
  if (ANode->getAttribute("quantity", quantity)) FQuantity = quantity;
  else FQuantity = 1;
}

TKorvaneInventoryIngredient::TKorvaneInventoryIngredient(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity)
    : FTemplate(ATemplate), FQuantity(AQuantity) {}

void TKorvaneInventoryIngredient::SetTemplate(TKorvaneInventoryItemTemplate* AValue) { FTemplate = AValue; }

TKorvaneInventoryIngredient* TKorvaneInventoryCustomIngredientList::Add(TKorvaneInventoryItemTemplate* ATemplate,
                                                                      Integer AQuantity) {
  // The list owns the entry and the caller only borrows it. The entries are held by pointer, so
  // the address stays good while the list grows, and the loading cache can use it as a key.
  FItems.emplace_back(TKorvaneInventoryIngredient::Create(ATemplate, AQuantity));
  return FItems.back().get();
}

void TKorvaneInventoryCustomIngredientList::RemoveTemplate(const TKorvaneInventoryItemTemplate* ATemplate) {
  // Removes every entry that names the template, not just the first, so no pointer to it stays in
  // the list when the template is freed afterwards.
  std::erase_if(FItems, [&](const auto& e) { return e->Template() == ATemplate; });
}

void TKorvaneInventoryCustomIngredientList::Assign(const TKorvaneInventoryCustomIngredientList* ASrc) {
  // Assigning a list to itself must stop here, because Clear would empty the source as well. A
  // null source just empties the list; otherwise new entries are made that name the same
  // templates.
  if (ASrc == this) return;
  Clear();
  if (!ASrc) return;
  for (const auto& e : ASrc->FItems) Add(e->Template(), e->Quantity());
}

void TKorvaneInventoryCustomIngredientList::ToXml(TQv_XmlElement* AParent) {
  for (const auto& e : FItems) e->ToXml(AParent);
}

void TKorvaneInventoryCustomIngredientList::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  ForEachElement(ANode, [&](TQv_XmlElement* child) {
    // The entry is added blank and then filled, because FromXml may put its address into the cache
    // and needs the final object for that. Every child element is read as an ingredient, whatever
    // its name.
    TKorvaneInventoryIngredient* entry = Add(nullptr, 0);
    entry->FromXml(child, ACache);
  });
}

// ---------------------------------------------------------------------------
// Catalogue entries

void TKorvaneInventoryCustomItem::Construct() {
  FName = TKorvaneInventoryLanguageMap::Create();
  inherited::Construct();
}

TKorvaneInventoryCustomItem::~TKorvaneInventoryCustomItem() { FreeAndNil(FName); }

// Finds the inventory through the collection the entry is in, and raises for an entry that is in
// none. Items consumed by a run still find it, because the run's own collection is created with
// the inventory as its owner.
TKorvaneInventory* TKorvaneInventoryCustomItem::Inventory() const {
  auto* collection = dynamic_cast<TKorvaneInventoryCustomCollection*>(Collection());
  if (!collection) throw EInvalidCast("Invalid class typecast");
  return collection->GetInventory();
}

// Copies the fields shared by all catalogue entries. Descendants copy their own fields first and
// then call this; a source that is no catalogue entry is left to the inherited method.
void TKorvaneInventoryCustomItem::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryCustomItem*>(ASource)) {
    FId = src->FId;
    FName->Assign(src->FName);
    FEnabled = src->FEnabled;
    FData = src->FData;
    return;
  }
  inherited::Assign(ASource);
}

std::string TKorvaneInventoryCustomItem::GetCurrentName() const {
  std::string text;
  // Without a text for the current language the result stays empty. Collectables build on that and
  // fall back to the name of their template.
  FName->TryGetValue(Inventory()->GetCurrentLanguageName(), text);
  return text;
}

TQv_XmlElement* TKorvaneInventoryCustomItem::ToXml(TQv_XmlElement* AParent) {
  // The element's name comes from GetIdentifier, so this one method serves all kinds of entries.
  // The node is returned for descendants to add their own attributes and child elements to.
  TQv_XmlElement* node = NewChild(AParent, GetIdentifier());
  node->setAttribute_raw("id", FId);
  node->addAttribute("enabled", FEnabled);
  FName->ToXml(NewChild(node, "name"));
  return node;
}

void TKorvaneInventoryCustomItem::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache*) {
  std::string id;
  ANode->getAttribute("id", id);
  FId = id;
  // The value starts as false, so an entry without the attribute is loaded as disabled. ToXml
  // writes the attribute in either state.
  bool enabled = false;
  ANode->getAttribute("enabled", enabled);
  FEnabled = enabled;
  // Without a "name" element the names the entry already has are kept.
  if (TQv_XmlElement* name = FindElement(ANode, "name")) FName->FromXml(name);
}

void TKorvaneInventoryCustomItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // The map is no simple property, so a form keeps it as one JSON string. The final true says that
  // there is data in every case, so an empty map is written as well.
  AFiler->DefineProperty(
      "NameMap",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        ReadMapJson(text, [this](const TJSONObject* O) { FName->FromJSON(O); });
      },
      [this](TWriter* W) { W->WriteString(FName->ToJSON()->ToJSON()); }, true);
}

void TKorvaneInventoryItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineProperty(
      "ParameterMap",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        ReadMapJson(text, [this](const TJSONObject* O) { FParameters->FromJSON(O); });
      },
      [this](TWriter* W) { W->WriteString(FParameters->ToJSON()->ToJSON()); }, true);
}

void TKorvaneInventoryItem::Construct() {
  FParameters = TKorvaneInventoryParameters::Create();
  inherited::Construct();
}

TKorvaneInventoryItem::~TKorvaneInventoryItem() { FreeAndNil(FParameters); }

void TKorvaneInventoryItem::SetParameters(const TKorvaneParametersMap* AValue) {
  // The entries are copied and the item keeps its own map; the caller's map is not taken over. A
  // null source only empties the map.
  FParameters->Clear();
  if (!AValue) return;
  for (const auto& pair : *AValue) FParameters->AddOrSetValue(pair.Key, pair.Value);
}

void TKorvaneInventoryItem::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryItem*>(ASource)) SetParameters(src->FParameters);
  inherited::Assign(ASource);
}

TQv_XmlElement* TKorvaneInventoryItem::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  FParameters->ToXml(NewChild(node, "params"));
  return node;
}

void TKorvaneInventoryItem::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  inherited::FromXml(ANode, ACache);
  FParameters->FromXml(FindElement(ANode, "params"));
}

void TKorvaneInventoryItemTemplate::SetGroup(TKorvaneInventoryGroup* AValue) { FGroup = AValue; }

void TKorvaneInventoryItemTemplate::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryItemTemplate*>(ASource)) {
    // The copy shares the group and the upgrade and downgrade targets with the source, as plain
    // pointers. The dependencies, in contrast, are copied into new entries, so the two lists can
    // be changed separately.
    FGroup = src->FGroup;
    FMaxQuantity = src->FMaxQuantity;
    FWeight = src->FWeight;
    FMaxWeight = src->FMaxWeight;
    FIsPooled = src->FIsPooled;
    FDependency.Assign(&src->FDependency);
    FUpgradeItem = src->FUpgradeItem;
    FDowngradeItem = src->FDowngradeItem;
    FImageIndex = src->FImageIndex;
  }
  inherited::Assign(ASource);
}

TQv_XmlElement* TKorvaneInventoryItemTemplate::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  // Links to other entries are written as ids and left out when there are none. FromXml turns the
  // ids back into pointers, which is why an id should be unique within its collection.
  if (FGroup) node->setAttribute_raw("group", FGroup->Id());
  node->addAttribute("max-quantity", FMaxQuantity);
  node->addAttribute("weight", FWeight);
  node->addAttribute("max-weight", FMaxWeight);
  node->addAttribute("is-pooled", FIsPooled);
  if (FUpgradeItem) node->setAttribute_raw("upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem) node->setAttribute_raw("downgrade-item", FDowngradeItem->Id());
  node->addAttribute("image-index", FImageIndex);
  FDependency.ToXml(NewChild(node, "dependencies"));
  return node;
}

void TKorvaneInventoryItemTemplate::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  inherited::FromXml(ANode, ACache);
  std::string text;
  FGroup = nullptr;
  // Groups are read before templates, so an id that is not found now will not turn up later, and
  // the template simply stays without a group. Nothing is put by for Resolve, unlike the upgrade
  // and downgrade links below.
  if (ANode->getAttribute("group", text) && !text.empty()) FGroup = ACache->FindGroup(text);
  if (!ANode->getAttribute("image-index", FImageIndex)) FImageIndex = -1;
  // The quantity and weight attributes have no fallback: when one is missing, the entry keeps the
  // value it had. The image index and the pooled flag, by contrast, are reset to -1 and true.
  ANode->getAttribute("max-quantity", FMaxQuantity);
  bool pooled = true;
  if (!ANode->getAttribute("is-pooled", pooled)) pooled = true;
  FIsPooled = pooled;
  ANode->getAttribute("max-weight", FMaxWeight);
  ANode->getAttribute("weight", FWeight);
  FDependency.FromXml(FindElement(ANode, "dependencies"), ACache);
  // The target may be a template further down in the file. Its id is then put by in the cache, and
  // Resolve sets the link once all templates are there.
  if (ANode->getAttribute("upgrade-item", text)) {
    FUpgradeItem = ACache->FindTemplate(text);
    if (!FUpgradeItem) ACache->Upgrade().AddOrSetValue(this, text);
  }
  if (ANode->getAttribute("downgrade-item", text)) {
    FDowngradeItem = ACache->FindTemplate(text);
    if (!FDowngradeItem) ACache->Downgrade().AddOrSetValue(this, text);
  }
}

// Collects one piece of this template. Null usually means it was refused, but it also comes back
// when a handler dropped the new item at once. For a pooled template the result may be the stack
// that was already there, now one larger.
TKorvaneInventoryCollectable* TKorvaneInventoryItemTemplate::Build() {
  TKorvaneInventoryCollectState state;
  TKorvaneInventoryCollectable* item = Inventory()->Collect(this, 1, state);
  return state == TKorvaneInventoryCollectState::Collected ? item : nullptr;
}

TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                         Integer AQuantity) {
  // An unknown id adds nothing and gives null.
  TKorvaneInventoryItemTemplate* t = Inventory()->FindItemTemplate(ATemplateId);
  return t ? AddDependency(t, AQuantity) : nullptr;
}

TKorvaneInventoryIngredient* TKorvaneInventoryItemTemplate::AddDependency(TKorvaneInventoryItemTemplate* ATemplate,
                                                                         Integer AQuantity) {
  return FDependency.Add(ATemplate, AQuantity);
}

void TKorvaneInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
  if (TKorvaneInventoryItemTemplate* t = Inventory()->FindItemTemplate(ATemplateId)) RemoveDependency(t);
}

void TKorvaneInventoryItemTemplate::RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate) {
  FDependency.RemoveTemplate(ATemplate);
}

std::string TKorvaneInventoryCollectable::GetCurrentName() const {
  // A name of the item's own comes first. Only when it has none in the current language is the
  // template's name used, which may be empty too.
  std::string own = inherited::GetCurrentName();
  if (!own.empty() || !FTemplate) return own;
  return FTemplate->GetCurrentName();
}

TQv_XmlElement* TKorvaneInventoryCollectable::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  if (FTemplate) node->setAttribute_raw("template", FTemplate->Id());
  node->addAttribute("quantity", FQuantity);
  node->addAttribute("weight", FWeight);
  return node;
}

void TKorvaneInventoryCollectable::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  inherited::FromXml(ANode, ACache);
  std::string id;
  if (ANode->getAttribute("template", id)) {
    FTemplate = ACache->FindTemplate(id);
    // Items are read after the templates, so an id missing here is normally missing from the file.
    // It still goes to the cache, where Resolve logs the dropped reference.
    if (!FTemplate) ACache->References().AddOrSetValue(this, id);
  }
  if (!ANode->getAttribute("quantity", FQuantity)) FQuantity = 1;
  ANode->getAttribute("weight", FWeight);
}

bool TKorvaneInventoryCollectable::IsUpgradable() const {
  // Needs a template with an upgrade target that is enabled. Whether the item or its own template
  // is enabled plays no part here.
  return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TKorvaneInventoryCollectable::IsDowngradable() const {
  return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

void TKorvaneInventoryGroup::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryGroup*>(ASource)) {
    FMaxQuantity = src->FMaxQuantity;
    FMaxWeight = src->FMaxWeight;
  }
  inherited::Assign(ASource);
}

TQv_XmlElement* TKorvaneInventoryGroup::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  node->addAttribute("max-quantity", FMaxQuantity);
  // Written with two decimals and a fixed format: 2.5 becomes "2.50", and digits past the second
  // decimal are rounded away.
  node->setAttribute_raw("max-weight", FormatFloat("0.00", FMaxWeight, EnUs()));
  return node;
}

void TKorvaneInventoryGroup::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  inherited::FromXml(ANode, ACache);
  ANode->getAttribute("max-quantity", FMaxQuantity);
  ANode->getAttribute("max-weight", FMaxWeight);
}

Integer TKorvaneInventoryGroup::CountCollectables() const {
  TKorvaneInventory* inventory = Inventory();
  TMonitorLock lock(inventory);
  Integer count = 0;
  TKorvaneInventoryCollectablesCollection* items = inventory->CollectedItems();
  // Counts entries and not pieces: a stack with a quantity of 5 adds one to the count.
  for (int i = 0; i < items->Count(); ++i)
    if (items->Items(i)->Template() && items->Items(i)->Template()->Group() == this) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// Manufacturers

// Its life ended when its destruction began: the runs' last events see it gone.
TKorvaneInventoryManufacturer::~TKorvaneInventoryManufacturer() { ClearProcesses(); }

void TKorvaneInventoryManufacturer::ClearProcesses() {
  // A run's last mntAborted may remove this manufacturer.
  const TLifeWatch life = Life();
  // The destructor calls this when the life is already over. Remembering that keeps the loop going
  // there until every run is freed, while in a living manufacturer the loop stops as soon as an
  // event has ended its life.
  const bool alive = life.Alive();
  while (!FProcesses.empty()) {
    TKorvaneInventoryManufacturingProcess* p = FProcesses.back();
    // The run leaves the list before it is freed. Its last event may lead back into this list, and
    // must not find a run there that is being destroyed.
    FProcesses.pop_back();
    p->Free();
    if (alive && !life.Alive()) return;
  }
}

void TKorvaneInventoryManufacturer::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryManufacturer*>(ASource)) {
    // The recipe and the handlers are copied, the source's runs are not. Runs still going here
    // belong to the old recipe and are ended below; as the handlers are replaced first, their
    // mntAborted goes to the new OnNotify.
    FIngredients.Assign(&src->FIngredients);
    FDependency.Assign(&src->FDependency);
    FResultItems.Assign(&src->FResultItems);
    FKind = src->FKind;
    FTimeNeeded = src->FTimeNeeded;
    OnNotify = src->OnNotify;
    OnProduced = src->OnProduced;
    // The runs' last events may remove this manufacturer or free the inventory.
    const TLifeWatch life = Life();
    ClearProcesses();
    if (!life.Alive()) return;
  }
  inherited::Assign(ASource);
}

TQv_XmlElement* TKorvaneInventoryManufacturer::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  node->addAttribute("time-needed", FTimeNeeded);
  node->setAttribute_raw("kind", kKindNames[static_cast<size_t>(FKind)]);
  FResultItems.ToXml(NewChild(node, "results"));
  FDependency.ToXml(NewChild(node, "dependencies"));
  FIngredients.ToXml(NewChild(node, "ingredients"));
  return node;
}

void TKorvaneInventoryManufacturer::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  inherited::FromXml(ANode, ACache);
  if (!ANode->getAttribute("time-needed", FTimeNeeded)) FTimeNeeded = 3000;
  std::string kind;
  ANode->getAttribute("kind", kind);
  // A missing or unknown word leaves the kind at NewItem; the comparison takes letter case into
  // account.
  FKind = TManufacturingProcessKind::NewItem;
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kind == kKindNames[i]) FKind = static_cast<TManufacturingProcessKind>(i);
  // A single "result" element with one "in" is accepted besides the "results" list, and its entry
  // comes first. ToXml writes only the list form, so such a file changes its form at the next
  // save.
  if (TQv_XmlElement* result = FindElement(ANode, "result"))
    if (TQv_XmlElement* in = FindElement(result, "in")) FResultItems.Add(nullptr, 0)->FromXml(in, ACache);
  FResultItems.FromXml(FindElement(ANode, "results"), ACache);
  FDependency.FromXml(FindElement(ANode, "dependencies"), ACache);
  FIngredients.FromXml(FindElement(ANode, "ingredients"), ACache);
}

void TKorvaneInventoryManufacturer::RemoveProcess(TKorvaneInventoryManufacturingProcess* AProcess) {
  // A run that is not in the list is left alone, so a pointer to a run that has already ended is
  // compared but never followed.
  auto it = std::find(FProcesses.begin(), FProcesses.end(), AProcess);
  if (it == FProcesses.end()) return;
  FProcesses.erase(it);
  AProcess->Free();
}

// True when the inventory holds enough of every dependency, added up over all its stacks; an empty
// list is met. An entry without a template can never be met and gives false. Dependencies are only
// looked at, and a run does not consume them.
bool TKorvaneInventoryManufacturer::CheckDependency() const {
  for (const auto& e : FDependency)
    if (!e->Template() || KorvaneInventoryHeld(Inventory(), e->Template()) < e->Quantity()) return false;
  return true;
}

namespace {

// Needed quantity per template id, in the order the ids first appear.
std::vector<std::pair<std::string, Int64>> Needs(const TKorvaneInventoryIngredientList* AList) {
  // Entries for the same id are merged: wood 2 and wood 3 become one need of 5. The sums are
  // 64-bit so that adding up several large quantities cannot overflow, and entries without a
  // template are left out.
  std::vector<std::pair<std::string, Int64>> needs;
  for (const auto& e : *AList) {
    if (!e->Template()) continue;
    auto it = std::find_if(needs.begin(), needs.end(), [&](const auto& p) { return p.first == e->Template()->Id(); });
    if (it == needs.end()) needs.emplace_back(e->Template()->Id(), e->Quantity());
    else it->second += e->Quantity();
  }
  return needs;
}

}  // namespace

// Tells whether the offered items cover the recipe. The quantities are added up per template id,
// so for a need of 5 two stacks of 3 and 2 will do, while 3 and 1 give 4 and fail. Surplus items
// do no harm. A recipe without ingredients, or an empty offer, is never suitable. Whether the
// items really are in the inventory is checked only when a run consumes them.
bool TKorvaneInventoryManufacturer::Verify(const TKorvaneInventoryCollectables& AItemList) const {
  if (!CheckDependency()) return false;
  auto needs = Needs(&FIngredients);
  if (needs.empty() || AItemList.empty()) return false;
  std::map<std::string, Int64> offered;
  for (TKorvaneInventoryCollectable* item : AItemList)
    if (item && item->Template()) offered[item->Template()->Id()] += item->Quantity();
  for (const auto& [id, need] : needs) {
    auto it = offered.find(id);
    if (it == offered.end() || it->second < need) return false;
  }
  return true;
}

void TKorvaneInventoryManufacturer::AddIngredient(const std::string& ATemplateId, Integer AQuantity) {
  // An unknown id reaches the overload below as null, where it is ignored. The same holds for
  // adding dependencies and result items by id.
  AddIngredient(Inventory()->FindItemTemplate(ATemplateId), AQuantity);
}
void TKorvaneInventoryManufacturer::AddIngredient(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity) {
  // A null template or a quantity below 1 adds nothing, so entries made this way ask for at least
  // one piece.
  if (ATemplate && AQuantity > 0) FIngredients.Add(ATemplate, AQuantity);
}
void TKorvaneInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
  if (auto* t = Inventory()->FindItemTemplate(ATemplateId)) RemoveIngredient(t);
}
void TKorvaneInventoryManufacturer::AddDependency(const std::string& ATemplateId, Integer AQuantity) {
  AddDependency(Inventory()->FindItemTemplate(ATemplateId), AQuantity);
}
void TKorvaneInventoryManufacturer::AddDependency(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity) {
  if (ATemplate && AQuantity > 0) FDependency.Add(ATemplate, AQuantity);
}
void TKorvaneInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
  if (auto* t = Inventory()->FindItemTemplate(ATemplateId)) RemoveDependency(t);
}
void TKorvaneInventoryManufacturer::AddResultItem(const std::string& ATemplateId, Integer AQuantity) {
  AddResultItem(Inventory()->FindItemTemplate(ATemplateId), AQuantity);
}
void TKorvaneInventoryManufacturer::AddResultItem(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity) {
  if (ATemplate && AQuantity > 0) FResultItems.Add(ATemplate, AQuantity);
}
void TKorvaneInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
  if (auto* t = Inventory()->FindItemTemplate(ATemplateId)) RemoveResultItem(t);
}

TKorvaneInventoryCollectables TKorvaneInventoryManufacturer::Produce(TKorvaneInventoryManufacturingProcess* AProcess) {
  // Kept references read as null once their object is freed, which lets the end of the method sift
  // out results the host has destroyed.
  std::vector<TKept<TKorvaneInventoryCollectable>> produced;
  TKorvaneInventory* inventory = Inventory();
  // The host hears of every result and may change the entries, remove
  // this manufacturer, end the run or drop results meanwhile: the list is
  // read afresh at every step, and only the results still held are given.
  const TLifeWatch life = Life();
  // Produce also works without a run; the watch is then empty, and the loop condition leaves it
  // out by testing AProcess first.
  const TLifeWatch runLife = AProcess ? AProcess->Life() : TLifeWatch();
  for (int i = 0; life.Alive() && (!AProcess || runLife.Alive()) && i < FResultItems.Count(); ++i) {
    TKorvaneInventoryIngredient* e = FResultItems.Items(i);
    if (!e->Template()) continue;
    TKorvaneInventoryCollectState state;
    TKorvaneInventoryCollectable* item =
        inventory->Collect(e->Template(), static_cast<Cardinal>(std::max<Integer>(e->Quantity(), 1)), state);
    if (state == TKorvaneInventoryCollectState::Collected) {
      // An item can count as collected and yet be null, when the host dropped it while hearing of
      // it. It is then not listed, and it is not reported as refused either.
      if (item) produced.emplace_back(item);
      continue;
    }
    // Collect refuses before it notifies anyone, so the entry read above is still there for this
    // message. The loop then goes on, and one refused result does not hold back the others.
    Log::d("manufacturer \"%s\": result \"%s\" refused (state %d)",
           {Id(), e->Template()->Id(), static_cast<Integer>(state)});
    if (OnNotify) OnNotify(this, AProcess, mntResultRefused);
  }
  TKorvaneInventoryCollectables held;
  for (TKorvaneInventoryCollectable* item : produced)
    if (item) held.push_back(item);
  return held;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventoryManufacturer::Start(
    const TKorvaneInventoryCollectables& AItemList) {
  TKorvaneInventory* inventory = Inventory();
  // The lock is given the inventory's life, because a handler may free the inventory while the
  // lock is held; its monitor must then not be touched on the way out.
  TMonitorLock lock(inventory, inventory->Life());
  auto* process = TKorvaneInventoryManufacturingProcess::Create(this, FKind);
  // The run is in the list before the host hears of it, so a handler of OnAddManufacturing can
  // already find it there and remove it.
  FProcesses.push_back(process);
  const TLifeWatch life = process->Life();
  // Taken before the handler runs, since only references kept from before can tell which items it
  // frees.
  const std::vector<TKept<TKorvaneInventoryCollectable>> kept = KeepAll(AItemList);
  if (inventory->OnAddManufacturing) inventory->OnAddManufacturing(inventory, process);
  if (!life.Alive()) return nullptr;
  // Only the items the host has not freed meanwhile.
  TKorvaneInventoryCollectables items;
  for (TKorvaneInventoryCollectable* item : kept)
    if (item) items.push_back(item);
  // A run that needs no time completes within this call. Handlers may also end the run here, and
  // the caller then gets null instead of a dead pointer.
  process->Start(items);
  return life.Alive() ? process : nullptr;
}

std::string TKorvaneInventoryManufacturer::GetDescriptionString() const {
  auto part = [](const TKorvaneInventoryCustomIngredientList& AList) {
    std::string text;
    for (const auto& e : AList) {
      if (!text.empty()) text += " + ";
      text += (e->Template() ? e->Template()->Id() : std::string()) + "(" + std::to_string(e->Quantity()) + ")";
    }
    return text;
  };
  // Gives for example "plank: wood(2) + nail(4) => (plank(1))". An ingredient without a template
  // shows only its quantity in brackets.
  return Id() + ": " + part(FIngredients) + " => (" + part(FResultItems) + ")";
}

// ---------------------------------------------------------------------------
// Collections

TKorvaneInventory* TKorvaneInventoryCustomCollection::GetInventory() const {
  // The collection must be owned by an inventory, and any other owner raises. This is how each
  // entry finds its way back to the inventory.
  auto* inventory = dynamic_cast<TKorvaneInventory*>(Owner());
  if (!inventory) throw EInvalidCast("Invalid class typecast");
  return inventory;
}

void TKorvaneInventoryCustomCollection::ToXml(TQv_XmlElement* AParent) {
  for (int i = 0; i < Count(); ++i) static_cast<TKorvaneInventoryCustomItem*>(Items(i))->ToXml(AParent);
}

void TKorvaneInventoryCustomCollection::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  // The last events of the runs of cleared manufacturers may free the inventory.
  const TLifeWatch life = Life();
  Clear();
  if (!life.Alive()) return;
  ForEachElement(ANode, [&](TQv_XmlElement* child) {
    // Each child element becomes one new entry, whatever its name. The entry is in the collection
    // before it is read, so it can already be found through the cache while its own attributes are
    // being read.
    static_cast<TKorvaneInventoryCustomItem*>(Add())->FromXml(child, ACache);
  });
}

void TKorvaneInventoryCustomCollection::Detach(TCollectionItem* AItem) {
  // Takes the item out without freeing it, so whoever calls this has to look after the item from
  // then on. An item of another collection is left where it is.
  if (AItem && AItem->Collection() == this) AItem->SetCollection(nullptr);
}

TKorvaneInventoryCollectables TKorvaneInventoryCollectablesCollection::ToArray() const {
  // A snapshot in collection order. It does not follow later changes and does not keep the items
  // alive, so code that notifies the host in between should wrap it with KeepAll.
  TKorvaneInventoryCollectables result;
  result.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) result.push_back(Items(i));
  return result;
}

// ---------------------------------------------------------------------------
// Manufacturing runs

TKorvaneInventoryManufacturingProcess::TKorvaneInventoryManufacturingProcess(
    TKorvaneInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind) {}

void TKorvaneInventoryManufacturingProcess::Construct() {
  // Holds what the run consumes. The inventory is given as the owner so that those items can still
  // find it through their collection.
  FCollectables = TKorvaneInventoryCollectablesCollection::Create(FManufacturer->Inventory(),
                                                                  TKorvaneInventoryCollectable::ClassInfo());
  inherited::Construct();
}

TKorvaneInventoryManufacturingProcess::~TKorvaneInventoryManufacturingProcess() {
  // Freed by its host or a handler rather than through the list: the list
  // lets go of it first, so nothing frees it twice. (The list outlives its
  // runs: the manufacturer destroys those left in it.)
  std::erase(FManufacturer->FProcesses, this);
  // A destructor cannot pass on what a handler of the abort raises: the
  // application reports it (the run, going, is no sender).
  try {
    // False, because the run is already being destroyed and must not be freed a second time.
    Abort(false);
  } catch (...) {
    Application->HandleException(nullptr);
  }
  // The consumed items go with the run. Nothing puts them back, so an aborted run costs its
  // ingredients.
  FreeAndNil(FCollectables);
}

Integer TKorvaneInventoryManufacturingProcess::Progress() const {
  // The field counts down the time that is left, while this gives the time that has passed: with
  // 3000 needed and 1200 left the result is 1800. It is 0 before the start and again once the
  // countdown has run out.
  return FManufacturingProgress > 0 ? FManufacturer->TimeNeeded() - FManufacturingProgress : 0;
}

void TKorvaneInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
  if (FManufacturer->OnNotify) FManufacturer->OnNotify(FManufacturer, this, AType);
}

void TKorvaneInventoryManufacturingProcess::ConsumeIngredients(const TKorvaneInventoryCollectables& AItemList) {
  TKorvaneInventory* inventory = FManufacturer->Inventory();
  // The needs are worked out once and counted down as items are taken. With a need of 5 and stacks
  // of 3 and 4, the first goes whole and leaves 2 to take; the second is reduced to 2 and stays in
  // the inventory.
  auto needs = Needs(FManufacturer->Ingredients());
  // Each consumption is reported; the host may end the run (which the
  // inventory outlives), or drop or free items of the list meanwhile.
  const TLifeWatch life = Life();
  for (const TKept<TKorvaneInventoryCollectable>& kept : KeepAll(AItemList)) {
    if (!life.Alive()) return;
    TKorvaneInventoryCollectable* item = kept;
    // Only items still in the inventory count. An item listed twice is passed over the second time
    // if it went whole, since it is then in the run's own collection.
    if (!item || !item->Template() || item->Collection() != inventory->CollectedItems()) continue;
    auto it = std::find_if(needs.begin(), needs.end(), [&](const auto& p) { return p.first == item->Template()->Id(); });
    // Items the recipe does not ask for, or of which enough has been taken, stay in the inventory
    // untouched.
    if (it == needs.end() || it->second <= 0) continue;
    // A stack gives what is needed of it; an item of a template that is
    // not pooled is one item, whatever its quantity, and goes whole.
    const bool pooled = item->Template()->IsPooled();
    if (pooled && it->second < item->Quantity()) {
      // What is still needed is smaller than the stack here, so it fits the 32-bit quantity and at
      // least one piece is left.
      item->SetQuantity(item->Quantity() - static_cast<Integer>(it->second));
      it->second = 0;
      inventory->NotifyItem(item, cnExtracted);
      continue;
    }
    it->second -= pooled ? item->Quantity() : 1;
    // Sent while the item is still in the inventory, so the handler can read it in its place and
    // may even take it out itself.
    inventory->NotifyItem(item, cnRemoved);
    // Only an item the host left in the inventory is consumed.
    if (!life.Alive()) return;
    // The item is moved and not freed. The run holds it until it ends, which is why
    // RemoveItemTemplate searches the runs as well.
    if (kept && item->Collection() == inventory->CollectedItems()) item->SetCollection(FCollectables);
  }
}

void TKorvaneInventoryManufacturingProcess::StopTimer() {
  if (!FManufacturingTimer) return;
  TTimer* timer = FManufacturingTimer;
  // The field is cleared first, so a nested call finds no timer and does not free it again.
  FManufacturingTimer = nullptr;
  timer->SetOnTimer(nullptr);
  timer->SetEnabled(false);
  timer->Free();
}

void TKorvaneInventoryManufacturingProcess::Start(const TKorvaneInventoryCollectables& AItemList) {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, Life());
  // Without time to wait for, everything happens inside this call: the ingredients are consumed
  // and the results are made at once. No timer is created and mntStarted is not sent.
  if (FManufacturer->TimeNeeded() <= 0) {
    ConsumeIngredients(AItemList);
    if (life.Alive()) Complete();
    return;
  }
  if (Running()) return;
  FManufacturingProgress = FManufacturer->TimeNeeded();
  if (!FManufacturingTimer) {
    FManufacturingTimer = TTimer::Create(nullptr);
    // The timer stays off until the ingredients are consumed, so no tick can come in between. Its
    // interval of 100 matches the 100 that Tick takes off each time.
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer->SetInterval(100);
    FManufacturingTimer->SetOnTimer(TNotifyEvent(this, &TKorvaneInventoryManufacturingProcess::Tick));
  }
  ConsumeIngredients(AItemList);
  if (!life.Alive()) return;
  // A handler may have aborted the run while the ingredients were consumed without destroying it;
  // the timer is then gone.
  if (FManufacturingTimer) FManufacturingTimer->SetEnabled(true);
  Notify(mntStarted);
}

void TKorvaneInventoryManufacturingProcess::Pause() {
  TMonitorLock lock(this, Life());
  // This toggles: the first call halts the timer and the next lets it run on from the time that
  // was left. mntPaused is sent in both cases.
  if (FManufacturingTimer) FManufacturingTimer->SetEnabled(!FManufacturingTimer->Enabled());
  Notify(mntPaused);
}

void TKorvaneInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
  const TLifeWatch life = Life();
  {
    // The lock has a block of its own so that it is released before the run is freed below,
    // because the monitor goes with the run.
    TMonitorLock lock(this, Life());
    StopTimer();
    FManufacturingProgress = 0;
    Notify(mntAborted);
  }
  // The handler of mntAborted may have freed the run already, so its life is checked before it is
  // removed.
  if (ADestroyOnFinish && life.Alive()) FManufacturer->RemoveProcess(this);
}

void TKorvaneInventoryManufacturingProcess::Complete() {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, Life());
  // The timer is stopped before any result is made, so handlers called from here on cannot be
  // overtaken by another tick.
  StopTimer();
  FManufacturingProgress = 0;
  TKorvaneInventoryCollectables produced = FManufacturer->Produce(this);
  if (!life.Alive()) return;
  TKorvaneInventoryCollectablesCollection* collected = FManufacturer->Inventory()->CollectedItems();
  // The host may free results as they are collected, too.
  const std::vector<TKept<TKorvaneInventoryCollectable>> kept = KeepAll(produced);
  // The host hears of the completion first and then of each result. The results are in the
  // inventory by then, since Produce has collected them.
  Notify(mntCompleted);
  for (TKorvaneInventoryCollectable* item : kept) {
    // The life is tested before the manufacturer is reached through the run, and the handler is
    // looked up afresh each time because a previous call may have removed it.
    if (!life.Alive() || !FManufacturer->OnProduced) return;
    // Only results the host has not dropped (or cleared) meanwhile.
    if (item && item->Collection() == collected) FManufacturer->OnProduced(FManufacturer, this, item);
  }
}

// One step of the countdown. With 3000 needed, the first 30 ticks each report mntProcessing and
// take off 100; the 31st finds nothing left and completes the run. A time of 250 goes to 150, 50
// and -50, so it completes on the fourth tick.
void TKorvaneInventoryManufacturingProcess::Tick(TObject*) {
  const TLifeWatch life = Life();
  bool finished = false;
  try {
    TMonitorLock lock(this, Life());
    // A handler that lets the timer fire again while it is still busy would start a nested step.
    // That step ends here, and finished is still false, so the run is not removed under the outer
    // one.
    if (FIsInTimer) return;
    FIsInTimer = true;
    // Out of the tick also when a handler raised (the timer reports it and
    // ticks on).
    const TFinally leave([&] {
      if (life.Alive()) FIsInTimer = false;
    });
    if (FManufacturingProgress > 0) {
      Notify(mntProcessing);
      if (!life.Alive()) return;
      FManufacturingProgress -= 100;
    } else {
      // Completing ends the run, also when a handler of it raised (its
      // timer is stopped by then).
      finished = true;
      Complete();
      if (!life.Alive()) return;
      FManufacturingProgress -= 100;
    }
  } catch (...) {
    if (finished && life.Alive()) FManufacturer->RemoveProcess(this);
    throw;
  }
  // The run is destroyed here; nothing of it may be touched afterwards.
  if (finished) FManufacturer->RemoveProcess(this);
}

// ---------------------------------------------------------------------------
// Loading cache

namespace {
// The entry of ACollection with the id AId through AIndex, which holds the
// first AIndexed entries (the first of an id wins) and takes in those added
// since; an emptied collection is indexed anew.
template <class T, class C>
T* FindIndexed(C* ACollection, std::unordered_map<std::string, T*>& AIndex, int& AIndexed, const std::string& AId) {
  if (AIndexed > ACollection->Count()) {  // the collection was emptied meanwhile
    AIndex.clear();
    AIndexed = 0;
  }
  // Only entries added since the last call are visited: with 3 indexed and 5 in the collection,
  // just positions 3 and 4 are taken in. This spares a full search for each reference in a large
  // file.
  for (; AIndexed < ACollection->Count(); ++AIndexed) {
    auto* entry = static_cast<T*>(ACollection->Items(AIndexed));
    // emplace leaves an id that is already there alone, so the first entry wins, as it does in the
    // inventory's own search by id.
    AIndex.emplace(entry->Id(), entry);
  }
  auto it = AIndex.find(AId);
  return it == AIndex.end() ? nullptr : it->second;
}

// A reference the file holds but nothing can keep: it is gone at the next save.
void LogMissingTemplate(const std::string& AId, const std::string& AHolder) {
  Log::w("inventory: no template \"%s\" for %s - the reference is dropped", {AId, AHolder});
}
}  // namespace

// Finds templates among those read so far. An entry is indexed under the id it has at that moment,
// so FromXml must read the id before it looks anything up; the inherited call at its start sees to
// that.
TKorvaneInventoryItemTemplate* TKorvaneInventoryLoadingCache::FindTemplate(const std::string& AId) {
  return FindIndexed(FInventory->ItemTemplates(), FTemplateIndex, FIndexed, AId);
}

TKorvaneInventoryGroup* TKorvaneInventoryLoadingCache::FindGroup(const std::string& AId) {
  return FindIndexed(FInventory->Groups(), FGroupIndex, FGroupsIndexed, AId);
}

// Sets the links that could not be set while reading. It has to run after all lists are loaded,
// and while the entries that asked for a template still exist, since they are the keys of these
// maps.
void TKorvaneInventoryLoadingCache::Resolve() {
  TMonitorLock lock(this);
  // The keys are collectables or ingredients, told apart by their class. When the template is
  // missing, the link stays null and the holder stays in its list: a dependency of that kind
  // cannot be met, and an ingredient of that kind is not counted as a need.
  for (const auto& pair : FReferences) {
    if (dynamic_cast<TKorvaneInventoryManufacturer*>(pair.Key))
      throw Exception("not supported anymore to resolve template class in manufacturer");
    TKorvaneInventoryItemTemplate* t = FindTemplate(pair.Value);
    auto* c = dynamic_cast<TKorvaneInventoryCollectable*>(pair.Key);
    if (!t) {
      LogMissingTemplate(pair.Value, c ? "the collectable \"" + c->Id() + "\"" : std::string("an ingredient"));
      continue;
    }
    if (c) c->SetTemplate(t);
    else if (auto* i = dynamic_cast<TKorvaneInventoryIngredient*>(pair.Key)) i->SetTemplate(t);
  }
  for (const auto& pair : FUpgrade) {
    // Templates that upgrade to one further down in the file are linked here; the downgrades
    // follow in the same way.
    if (auto* t = FindTemplate(pair.Value)) pair.Key->SetUpgradeItem(t);
    else LogMissingTemplate(pair.Value, "the upgrade of \"" + pair.Key->Id() + "\"");
  }
  for (const auto& pair : FDowngrade) {
    if (auto* t = FindTemplate(pair.Value)) pair.Key->SetDowngradeItem(t);
    else LogMissingTemplate(pair.Value, "the downgrade of \"" + pair.Key->Id() + "\"");
  }
}

// ---------------------------------------------------------------------------
// Visual items

std::string TKorvaneInventoryVisualItem::GetResource(int AIndex) const {
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("AIndex");
  return FResources[static_cast<size_t>(AIndex)];
}

void TKorvaneInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
  if (AIndex < 0 || AIndex > 3) throw EArgumentOutOfRangeException("AIndex");
  FResources[static_cast<size_t>(AIndex)] = AValue;
}

void TKorvaneInventoryVisualItem::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TKorvaneInventoryVisualItem*>(ASource)) {
    FName = src->FName;
    FResources = src->FResources;
    return;
  }
  inherited::Assign(ASource);
}

namespace {
// The position here is the slot in FResources, and both reading and writing go by it.
constexpr std::array<const char*, 4> kResourceTags = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
}

TQv_XmlElement* TKorvaneInventoryVisualItem::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = NewChild(AParent, "view");
  node->setAttribute_raw("id", FName);
  // All four elements are written, also for empty resources.
  for (size_t i = 0; i < kResourceTags.size(); ++i) NewChild(node, kResourceTags[i])->setRawValue(FResources[i]);
  return node;
}

void TKorvaneInventoryVisualItem::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache*) {
  std::string id;
  ANode->getAttribute("id", id);
  FName = id;
  // A resource whose element is missing keeps its present value.
  for (size_t i = 0; i < kResourceTags.size(); ++i)
    if (TQv_XmlElement* child = FindElement(ANode, kResourceTags[i])) FResources[i] = ChildText(child);
}

TPoint TKorvaneInventoryVisualItemCollection::GetImageLODSize(int AIndex) {
  CheckLevel(AIndex);
  // A size of 0 by 0 on level 0 means that no sizes are set yet; all three levels then get their
  // defaults together. Callers thus never see the unset state.
  if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0)
    FImageLODSizes = {TPoint{24, 24}, TPoint{64, 64}, TPoint{128, 128}};
  return FImageLODSizes[static_cast<size_t>(AIndex)];
}

void TKorvaneInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
  CheckLevel(AIndex);
  FImageLODSizes[static_cast<size_t>(AIndex)] = AValue;
}

void TKorvaneInventoryVisualItemCollection::ToXml(TQv_XmlElement* AParent) {
  for (int i = 0; i < Count(); ++i) Items(i)->ToXml(AParent);
}

void TKorvaneInventoryVisualItemCollection::FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) {
  Clear();
  ForEachElement(ANode, [&](TQv_XmlElement* child) {
    static_cast<TKorvaneInventoryVisualItem*>(Add())->FromXml(child, ACache);
  });
}

// ---------------------------------------------------------------------------
// The inventory

Int64 KorvaneInventoryHeld(const TKorvaneInventory* AInventory, const TKorvaneInventoryItemTemplate* ATemplate) {
  // Adds up all stacks of the template in 64 bits, as the total of several 32-bit quantities may
  // not fit into one. Limits, dependencies and manufacturers all count through here.
  Int64 held = 0;
  TKorvaneInventoryCollectablesCollection* items = AInventory->CollectedItems();
  for (int i = 0; i < items->Count(); ++i)
    if (items->Items(i)->Template() == ATemplate) held += items->Items(i)->Quantity();
  return held;
}

void TKorvaneInventory::Construct() {
  // Each collection gets the inventory as its owner, and GetInventory relies on exactly that to
  // find the way back from an entry.
  FGroups = TKorvaneInventoryGroupCollection::Create(this, TKorvaneInventoryGroup::ClassInfo());
  FItemTemplates = TKorvaneInventoryItemCollection::Create(this, TKorvaneInventoryItemTemplate::ClassInfo());
  FManufacturers = TKorvaneInventoryManufacturerCollection::Create(this, TKorvaneInventoryManufacturer::ClassInfo());
  FCollectedItems = TKorvaneInventoryCollectablesCollection::Create(this, TKorvaneInventoryCollectable::ClassInfo());
  FVisualItems = TKorvaneInventoryVisualItemCollection::Create(this, TKorvaneInventoryVisualItem::ClassInfo());
  inherited::Construct();
}

TKorvaneInventory::~TKorvaneInventory() {
  TMonitorLock lock(this);
  // Manufacturers go first: freeing them ends their runs, and a handler of those last events may
  // still look at the items, templates and groups.
  FreeAndNil(FManufacturers);
  FreeAndNil(FCollectedItems);
  FreeAndNil(FItemTemplates);
  FreeAndNil(FGroups);
  FreeAndNil(FVisualItems);
  for (TImageList*& list : FImageLists) FreeAndNil(list);
}

void TKorvaneInventory::Clear() {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  // The runs' last events may free the inventory.
  FManufacturers->Clear();
  if (!life.Alive()) return;
  FCollectedItems->Clear();
  FItemTemplates->Clear();
  FGroups->Clear();
  SetImageListsModified();
  FVisualItems->Clear();
}

TKorvaneInventory* TKorvaneInventory::Clone() {
  // The copy is made by saving and loading, so it holds what the XML holds. Event handlers, the
  // Data values and the chosen language are not carried over.
  TMemoryStream stream;
  SaveToStream(&stream);
  TObjectPtr<TKorvaneInventory> copy(TKorvaneInventory::Create(Owner()));
  copy->LoadFromStream(&stream);
  // Until here the pointer frees the copy if loading raises; after that it is handed to the
  // caller.
  return copy.release();
}

void TKorvaneInventory::SetVisualItems(TKorvaneInventoryVisualItemCollection* AValue) {
  SetImageListsModified();
  FVisualItems->Assign(AValue);
}

TKorvaneInventoryVisualItem* TKorvaneInventory::AddVisualItem(Integer AIndex, const std::string& AName,
                                                              const std::string& ALOD0, const std::string& ALOD1,
                                                              const std::string& ALOD2, const std::string& AModelFile) {
  TMonitorLock lock(this);
  // Marks the image lists as out of date, since they pair image n with visual item n and no longer
  // fit once an item is added or moved.
  SetImageListsModified();
  auto* item = static_cast<TKorvaneInventoryVisualItem*>(FVisualItems->Add());
  item->SetDisplayName(AName);
  item->SetResource(0, ALOD0);
  item->SetResource(1, ALOD1);
  item->SetResource(2, ALOD2);
  item->SetResource(3, AModelFile);
  // A negative index leaves the new item at the end.
  if (AIndex >= 0) item->SetIndex(AIndex);
  return item;
}

void TKorvaneInventory::RemoveVisualItem(const std::string& AName) {
  TMonitorLock lock(this);
  SetImageListsModified();
  if (TKorvaneInventoryVisualItem* item = GetVisualItemByName(AName)) item->Free();
}

void TKorvaneInventory::ClearVisualItems() {
  TMonitorLock lock(this);
  SetImageListsModified();
  FVisualItems->Clear();
}

TKorvaneInventoryVisualItem* TKorvaneInventory::GetVisualItemByName(const std::string& AName) const {
  TMonitorLock lock(this);
  // Names are not kept unique; the first item with the name is returned.
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (FVisualItems->Items(i)->DisplayName() == AName) return FVisualItems->Items(i);
  return nullptr;
}

void TKorvaneInventory::SetImageListModified(int AIndex) {
  CheckLevel(AIndex);
  FImageListsModified[static_cast<size_t>(AIndex)] = true;
}

void TKorvaneInventory::UnsetImageListModified(int AIndex) {
  CheckLevel(AIndex);
  FImageListsModified[static_cast<size_t>(AIndex)] = false;
}

bool TKorvaneInventory::ImageListModified(int AIndex) const {
  CheckLevel(AIndex);
  return FImageListsModified[static_cast<size_t>(AIndex)];
}

// Gives the image list of one level and builds it when it is missing or marked as changed. The
// inventory owns the list, and the next rebuild frees it, so callers should ask again instead of
// holding on to it.
TImageList* TKorvaneInventory::GetImageList(int AIndex) {
  CheckLevel(AIndex);
  const size_t level = static_cast<size_t>(AIndex);
  if (FImageLists[level] && !FImageListsModified[level]) return FImageLists[level];
  // The pixel memory of the old list's pictures of the new size is kept for
  // the new pictures read from files, so a rebuild takes no fresh memory for
  // them (each spare is the only holder once the old list is gone).
  std::vector<TObjectPtr<TBitmap>> spares;
  if (TImageList* old = FImageLists[level]) {
    const TPoint size = FVisualItems->GetImageLODSize(AIndex);
    for (int i = 0; i < old->Source()->Count(); ++i) {
      TMultiResBitmap* pictures = old->Source()->Items(i)->MultiResBitmap();
      for (int k = 0; k < pictures->Count(); ++k) {
        TBitmap* picture = pictures->Items(k)->Bitmap();
        // Only pictures of exactly the wanted size and format can be used again; after a change of
        // the level's size none match and new memory is taken.
        if (picture->HasPixels() && picture->Width() == size.X && picture->Height() == size.Y &&
            picture->PixelFormat() == TPixelFormat::BGRA) {
          spares.emplace_back(TBitmap::Create());
          spares.back()->Assign(picture);
        }
      }
    }
    old->ClearCache();
    old->UpdateImmediately();
    FreeAndNil(FImageLists[level]);
  }
  // The new list is the level's list from the start, current until a change
  // marks it again: an OnLoadResource handler that reads the level gets it.
  TImageList* list = TImageList::Create(nullptr);
  FImageLists[level] = list;
  FImageListsModified[level] = false;
  // Each build gets a number. A handler that marks the level and reads it again starts a newer
  // build, which frees this list; comparing the numbers reveals that without touching the freed
  // list.
  const unsigned build = ++FImageListBuilds[level];
  const TLifeWatch life = Life();
  // Each file is read here, then resampled into its picture.
  TObjectPtr<TBitmap> read(TBitmap::Create());
  try {
    for (int n = 0; n < FVisualItems->Count(); ++n) {
      TKorvaneInventoryVisualItem* item = FVisualItems->Items(n);
      const TPoint size = FVisualItems->GetImageLODSize(AIndex);
      // Image n and its layer are made together, so the list pairs them
      // with visual item n even while the picture is being filled.
      TCustomSourceItem* source = list->Source()->Add();
      source->SetName(item->DisplayName());
      source->MultiResBitmap()->SetWidth(size.X);
      source->MultiResBitmap()->SetHeight(size.Y);
      TBitmap* bitmap = source->MultiResBitmap()->Add()->Bitmap();
      TLayer* layer = list->Destination()->Add()->Layers()->Add();
      layer->SetName(item->DisplayName());
      layer->SetSourceRect(TRect{0, 0, size.X, size.Y});
      // The level is also the slot of its image in the item's resources, so level 1 reads slot 1.
      const std::string resource = item->GetResource(AIndex);
      auto load = [&](const std::string& APath) {
        // The picture is the file's image resized to the size.
        read->LoadFromFile(APath);
        // Once the spares are used up the picture is resized straight into new memory. Otherwise
        // the resizing goes into a spare, which then passes its pixels on to the list's picture.
        if (spares.empty()) {
          bitmap->AssignResized(read.get(), size.X, size.Y);
          return;
        }
        TObjectPtr<TBitmap> spare = std::move(spares.back());
        spares.pop_back();
        spare->AssignResized(read.get(), size.X, size.Y);
        bitmap->Assign(spare.get());
      };
      // A handler takes over the loading entirely, and no file is tried then. Without one, the
      // resource is tried as it stands and then relative to the folder of the inventory's file. A
      // picture that is not found is logged and its place stays in the list, so later images keep
      // their numbers.
      if (OnLoadResource) {
        const TLifeWatch itemLife = item->Life();
        OnLoadResource(this, AIndex, resource, item, bitmap);
        // The inventory went with its lists; a newer build replaced this
        // list; the item or the visual items changed: the walk is over.
        if (!life.Alive()) return nullptr;
        if (FImageListBuilds[level] != build) return FImageLists[level];
        if (!itemLife.Alive() || FImageListsModified[level]) {
          // The list is given back as far as it got, and the mark makes the next read build it
          // anew.
          FImageListsModified[level] = true;
          break;
        }
      } else if (!resource.empty() && FileExists(resource)) {
        load(resource);
      } else if (FFileName.empty()) {
        Log::w("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, n, resource});
      } else {
        // With the inventory in "/data/inv.xml" and the resource "img/a.png" this gives
        // "/data/img/a.png". FFileName may also be just a folder ending in a delimiter, taken from
        // a loaded file, and this works the same way.
        const std::string path = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + resource;
        if (!resource.empty() && FileExists(path)) load(path);
        else Log::w("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {AIndex, n, path});
      }
    }
  } catch (...) {
    // A failed build is done again on the next read.
    if (life.Alive() && FImageListBuilds[level] == build) FImageListsModified[level] = true;
    throw;
  }
  // Pictures a handler composed meanwhile may show sources not yet filled.
  list->ClearCache();
  list->UpdateImmediately();
  return list;
}

TKorvaneInventoryItemTemplate* TKorvaneInventory::AddItemTemplate(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  // Ids are not checked here: a second template with the same id is added, but a search by id
  // keeps finding the first. Groups and manufacturers behave alike.
  auto* t = static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->Add());
  t->SetId(ATemplateId);
  return t;
}

TKorvaneInventoryGroup* TKorvaneInventory::AddGroup(const std::string& AGroupId) {
  TMonitorLock lock(this);
  auto* g = static_cast<TKorvaneInventoryGroup*>(FGroups->Add());
  g->SetId(AGroupId);
  return g;
}

TKorvaneInventoryManufacturer* TKorvaneInventory::AddManufacturer(const std::string& AManId) {
  TMonitorLock lock(this);
  auto* m = static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->Add());
  m->SetId(AManId);
  return m;
}

namespace {
template <class T>
T* FindById(const TCollection* ACollection, const std::string& AId) {
  // Goes through the collection in order and gives the first match. The cast is unchecked, so T
  // must be the class the collection was created with.
  for (int i = 0; i < ACollection->Count(); ++i) {
    auto* item = static_cast<T*>(ACollection->Items(i));
    if (item->Id() == AId) return item;
  }
  return nullptr;
}
}  // namespace

TKorvaneInventoryItemTemplate* TKorvaneInventory::FindItemTemplate(const std::string& ATemplateId) const {
  TMonitorLock lock(this);
  return FindById<TKorvaneInventoryItemTemplate>(FItemTemplates, ATemplateId);
}

TKorvaneInventoryGroup* TKorvaneInventory::FindGroup(const std::string& AGroupId) const {
  TMonitorLock lock(this);
  return FindById<TKorvaneInventoryGroup>(FGroups, AGroupId);
}

TKorvaneInventoryManufacturer* TKorvaneInventory::FindManufacturer(const std::string& AId) const {
  TMonitorLock lock(this);
  return FindById<TKorvaneInventoryManufacturer>(FManufacturers, AId);
}

TKorvaneInventoryCollectables TKorvaneInventory::FindCollectedItems(const std::string& AId) const {
  TMonitorLock lock(this);
  TKorvaneInventoryCollectables result;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) result.push_back(FCollectedItems->Items(i));
  return result;
}

TKorvaneInventoryCollectables TKorvaneInventory::FindCollectedItems(const TKorvaneInventoryItemTemplate* ATemplate) const {
  TMonitorLock lock(this);
  TKorvaneInventoryCollectables result;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) result.push_back(FCollectedItems->Items(i));
  return result;
}

TKorvaneInventoryCollectable* TKorvaneInventory::FindFirstCollectedItem(const std::string& AId) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) return FCollectedItems->Items(i);
  return nullptr;
}

TKorvaneInventoryCollectable* TKorvaneInventory::FindFirstCollectedItem(
    const TKorvaneInventoryItemTemplate* ATemplate) const {
  TMonitorLock lock(this);
  // For a pooled template this is the stack that Collect adds to, so the order of the items
  // decides which stack grows.
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) return FCollectedItems->Items(i);
  return nullptr;
}

void TKorvaneInventory::RemoveItemTemplate(const std::string& ATemplateId) {
  TMonitorLock lock(this, Life());
  if (auto* t = FindItemTemplate(ATemplateId)) RemoveItemTemplate(t);
}

void TKorvaneInventory::RemoveItemTemplate(TKorvaneInventoryItemTemplate* ATemplate) {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  // Ignores null and templates of another inventory.
  if (!ATemplate || ATemplate->Collection() != FItemTemplates) return;
  const TLifeWatch templateLife = ATemplate->Life();
  // The collected items go first, while the template is still whole, so the handlers of cnRemoved
  // can read it through the item. They may also free the template or the inventory, and then
  // nothing is left to do.
  DropCollectedItem(ATemplate, true);
  if (!life.Alive() || !templateLife.Alive()) return;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* m = static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->Items(i));
    m->RemoveIngredient(ATemplate);
    m->RemoveResultItem(ATemplate);
    m->RemoveDependency(ATemplate);
    // Items that runs consumed name their template too.
    for (int p = 0; p < m->ProcessCount(); ++p) {
      TKorvaneInventoryCollectablesCollection* consumed = m->Processes(p)->Collectables();
      // Counts down because Delete shifts the later items forward; counting up would skip the one
      // after each deletion.
      for (int c = consumed->Count() - 1; c >= 0; --c)
        if (consumed->Items(c)->Template() == ATemplate) consumed->Delete(c);
    }
  }
  for (int i = 0; i < FItemTemplates->Count(); ++i) {
    auto* t = static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->Items(i));
    // Other templates may need this one or lead to it. All such links are cleared before it is
    // freed, or they would point to a dead object.
    t->RemoveDependency(ATemplate);
    if (t->UpgradeItem() == ATemplate) t->SetUpgradeItem(nullptr);
    if (t->DowngradeItem() == ATemplate) t->SetDowngradeItem(nullptr);
  }
  ATemplate->Free();
}

void TKorvaneInventory::RemoveGroup(const std::string& AGroupId) {
  TMonitorLock lock(this);
  if (auto* g = FindGroup(AGroupId)) RemoveGroup(g);
}

void TKorvaneInventory::RemoveGroup(TKorvaneInventoryGroup* AGroup) {
  TMonitorLock lock(this);
  if (!AGroup || AGroup->Collection() != FGroups) return;
  for (int i = 0; i < FItemTemplates->Count(); ++i) {
    auto* t = static_cast<TKorvaneInventoryItemTemplate*>(FItemTemplates->Items(i));
    // The templates of the group stay and simply have no group any more, so its limits no longer
    // apply to them.
    if (t->Group() == AGroup) t->SetGroup(nullptr);
  }
  AGroup->Free();
}

void TKorvaneInventory::RemoveManufacturer(const std::string& AManId) {
  TMonitorLock lock(this, Life());
  if (auto* m = FindManufacturer(AManId)) RemoveManufacturer(m);
}

void TKorvaneInventory::RemoveManufacturer(TKorvaneInventoryManufacturer* AMan) {
  TMonitorLock lock(this, Life());
  if (!AMan || AMan->Collection() != FManufacturers) return;
  // The runs' last events may remove it, or free the inventory.
  const TLifeWatch manLife = AMan->Life();
  AMan->ClearProcesses();
  // The watch on the manufacturer covers both cases, since it is destroyed together with the
  // inventory.
  if (manLife.Alive()) AMan->Free();
}

Int64 TKorvaneInventory::HeldQuantity(const TKorvaneInventoryItemTemplate* ATemplate, bool APooled) const {
  // For an item that is not pooled, all entries count together. A pooled template counts only its
  // first stack, as that is the one Collect enlarges.
  if (!APooled) return KorvaneInventoryHeld(this, ATemplate);
  TKorvaneInventoryCollectable* first = FindFirstCollectedItem(ATemplate);
  return first ? first->Quantity() : 0;
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const TKorvaneInventoryItemTemplate* ATemplate,
                                                                Cardinal ACount) const {
  using S = TKorvaneInventoryCollectState;
  TMonitorLock lock(this);
  if (!ATemplate) return S::NotFound;
  // The tests go from the template itself to its surroundings, and the first that fails decides
  // the answer: a disabled template is reported as disabled even if its limit is reached too.
  if (!ATemplate->Enabled()) return S::Disabled;
  TKorvaneInventoryGroup* group = ATemplate->Group();
  if (group && !group->Enabled()) return S::Disabled;
  Int64 limit = ATemplate->MaxQuantity();
  // A group limit of 0 means the group sets none; otherwise the smaller limit counts. With 5 for
  // the group and 10 for the template the limit is 5, so holding 4 and asking for 2 makes 6 and is
  // refused.
  if (group && group->MaxQuantity() != 0) limit = std::min<Int64>(group->MaxQuantity(), ATemplate->MaxQuantity());
  Int64 held = HeldQuantity(ATemplate, ATemplate->IsPooled());
  // A count of 0 is checked as 1: nothing may be added to a full stack.
  const Int64 total = held + std::max<Int64>(ACount, 1);
  // A quantity must stay a 32-bit value even without a limit.
  if ((limit > 0 && total > limit) || total > std::numeric_limits<Integer>::max()) return S::QuantityExceeded;
  // The dependencies must be held in full, over all stacks, but collecting does not use them up.
  for (const auto& e : *const_cast<TKorvaneInventoryItemTemplate*>(ATemplate)->Dependency())
    if (!e->Template() || KorvaneInventoryHeld(this, e->Template()) < e->Quantity()) return S::Missing;
  return S::Allowed;
}

TKorvaneInventoryCollectState TKorvaneInventory::IsCollectable(const std::string& ATemplateId, Cardinal ACount) const {
  TMonitorLock lock(this);
  return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(const std::string& ATemplateId) {
  TMonitorLock lock(this, Life());
  TKorvaneInventoryCollectState state;
  return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(TKorvaneInventoryItemTemplate* ATemplate,
                                                         TKorvaneInventoryCollectState& AState) {
  return Collect(ATemplate, 1, AState);
}

TKorvaneInventoryCollectable* TKorvaneInventory::Collect(TKorvaneInventoryItemTemplate* ATemplate, Cardinal ACount,
                                                         TKorvaneInventoryCollectState& AState) {
  TMonitorLock lock(this, Life());
  // Checked under the same lock that covers the change, so no other thread using the lock can fill
  // the stack in between.
  AState = IsCollectable(ATemplate, ACount);
  if (AState != TKorvaneInventoryCollectState::Allowed) return nullptr;
  TKorvaneInventoryCollectable* item = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
  if (item) {
    // IsCollectable has made sure that the sum fits into 32 bits. A grown stack sends no
    // notification; only a new item does.
    item->SetQuantity(item->Quantity() + static_cast<Integer>(ACount));
  } else {
    item = static_cast<TKorvaneInventoryCollectable*>(FCollectedItems->Add());
    item->SetTemplate(ATemplate);
    // Id and weight are copied once, here, so later changes to the template do not reach items
    // already collected.
    item->SetId(ATemplate->Id());
    item->SetQuantity(static_cast<Integer>(ACount));
    item->SetWeight(ATemplate->Weight());
    const TLifeWatch itemLife = item->Life();
    NotifyItem(item, cnAdded);
    // Collected, though the host may have dropped it (or more) at once.
    if (!itemLife.Alive()) item = nullptr;
  }
  // The state tells about the collecting alone. Callers must therefore test the returned item as
  // well, which can be null after a success.
  AState = TKorvaneInventoryCollectState::Collected;
  return item;
}

void TKorvaneInventory::NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction) {
  if (OnItemNotify) OnItemNotify(this, AItem, AAction);
}

void TKorvaneInventory::DestroyCollectable(TKorvaneInventoryCollectable* AItem) {
  // A handler may have moved the item elsewhere after hearing of its removal; it then belongs to
  // someone else and is not freed.
  if (AItem->Collection() == FCollectedItems) AItem->Free();
}

void TKorvaneInventory::DropCollectedItem(TKorvaneInventoryCollectable* AItem, Integer ACount) {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  if (!AItem || AItem->Collection() != FCollectedItems) return;
  // -1 stands for the whole item. 0 and anything below -1 do nothing.
  if (ACount == 0 || ACount < -1) return;
  // Only a stack is reduced; an item of a template that is not pooled goes
  // whole (an item without template counts as a stack).
  const bool pooled = !AItem->Template() || AItem->Template()->IsPooled();
  // From a stack of 5, dropping 2 leaves 3 and reports cnExtracted. Dropping 5 or more removes the
  // item and reports cnRemoved instead, so no stack with a quantity of 0 is left behind.
  if (pooled && ACount != -1 && ACount < AItem->Quantity()) {
    AItem->SetQuantity(AItem->Quantity() - ACount);
    NotifyItem(AItem, cnExtracted);
    return;
  }
  const TLifeWatch itemLife = AItem->Life();
  // The host hears of the removal while the item still exists, and may free it itself; that is why
  // both lives are checked before it is destroyed.
  NotifyItem(AItem, cnRemoved);
  if (life.Alive() && itemLife.Alive()) DestroyCollectable(AItem);
}

void TKorvaneInventory::DropCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate, bool ADropAll) {
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  TKorvaneInventoryCollectables items = FindCollectedItems(ATemplate);
  // Without ADropAll only the first item goes, and it goes whole: a stack is not reduced by one
  // piece here, unlike in the overload with a count.
  if (!ADropAll && items.size() > 1) items.resize(1);
  // Only the items the host has not freed or taken out meanwhile.
  for (const TKept<TKorvaneInventoryCollectable>& kept : KeepAll(items)) {
    if (!life.Alive()) return;
    TKorvaneInventoryCollectable* item = kept;
    if (!item || item->Collection() != FCollectedItems) continue;
    NotifyItem(item, cnRemoved);
    if (life.Alive() && kept) DestroyCollectable(item);
  }
}

void TKorvaneInventory::DropCollectedItem(const std::string& ATemplateId, bool ADropAll) {
  TMonitorLock lock(this, Life());
  if (auto* t = FindItemTemplate(ATemplateId)) DropCollectedItem(t, ADropAll);
}

TKorvaneInventoryManufacturer* TKorvaneInventory::GetSuitableManufacturer(
    const TKorvaneInventoryCollectables& AItemList) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* m = static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->Items(i));
    // The first enabled manufacturer in collection order wins, so the order decides when several
    // recipes fit the same items.
    if (m->Enabled() && m->Verify(AItemList)) return m;
  }
  return nullptr;
}

std::vector<TKorvaneInventoryManufacturer*> TKorvaneInventory::GetSuitableManufacturers(
    const TKorvaneInventoryCollectables& AItemList) const {
  TMonitorLock lock(this);
  std::vector<TKorvaneInventoryManufacturer*> result;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* m = static_cast<TKorvaneInventoryManufacturer*>(FManufacturers->Items(i));
    if (m->Enabled() && m->Verify(AItemList)) result.push_back(m);
  }
  return result;
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::DoManufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                        const TKorvaneInventoryCollectables& AItemList) {
  TMonitorLock lock(this, Life());
  // A null manufacturer means that none was suitable. Whether it is enabled and the items fit is
  // not tested here; Manufacture gets that from its search.
  if (!AManufacturer || AItemList.empty()) return nullptr;
  return AManufacturer->Start(AItemList);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(const TKorvaneInventoryCollectables& AItemList) {
  TMonitorLock lock(this, Life());
  return DoManufacture(GetSuitableManufacturer(AItemList), AItemList);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Manufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                                      const TKorvaneInventoryCollectables& AItemList) {
  TMonitorLock lock(this, Life());
  // The caller chose this manufacturer, so the tests the search would have made are made here.
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
    return nullptr;
  return AManufacturer->Start(AItemList);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::UpOrDowngrade(TKorvaneInventoryCollectable* AItem, bool AUp) {
  if (!AItem || !(AUp ? AItem->IsUpgradable() : AItem->IsDowngradable())) return nullptr;
  TMonitorLock lock(this, Life());
  TKorvaneInventoryItemTemplate* t = AItem->Template();
  // The manufacturer is made on first use and found again by its id afterwards: a template "sword"
  // gets "sword-Upgrade". It is an ordinary entry of the inventory, so it is saved and loaded with
  // the others.
  const std::string id = t->Id() + (AUp ? "-Upgrade" : "-Downgrade");
  TKorvaneInventoryManufacturer* m = FindManufacturer(id);
  if (!m) {
    m = AddManufacturer(id);
    m->SetKind(AUp ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
    // One piece goes in and one comes out, so upgrading a stack of several takes only one piece
    // from it.
    m->Ingredients()->Add(t, 1);
    m->ResultItems()->Add(AUp ? t->UpgradeItem() : t->DowngradeItem(), 1);
  }
  // Started directly, without Verify: the item was already found to have an enabled target, and it
  // is the only thing offered.
  return m->Start({AItem});
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Upgrade(TKorvaneInventoryCollectable* AItem) {
  return UpOrDowngrade(AItem, true);
}

TKorvaneInventoryManufacturingProcess* TKorvaneInventory::Downgrade(TKorvaneInventoryCollectable* AItem) {
  return UpOrDowngrade(AItem, false);
}

void TKorvaneInventory::SaveToStream(TStream* AStream) {
  TMonitorLock lock(this);
  TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
  doc->setFormat(EnUs());
  doc->set_control_characters(false);
  TQv_XmlElement* decl = QvXmlElementClass(doc.get(), nullptr, std::string(), "xml");
  decl->setKind(qvDocument);
  doc->setRoot(decl);
  decl->addAttribute("version", "1.0");
  decl->addAttribute("encoding", "UTF-8");
  TQv_XmlElement* root = NewChild(decl, "inventory");
  // Only the folder is stored, which is enough to find images with relative paths again. It is
  // empty for an inventory that has no file.
  root->setAttribute_raw("path", FFileName.empty() ? std::string() : ExtractFilePath(FFileName));
  // The element names must match those LoadFromStream looks for. Their order in the file does not
  // matter to it, because it searches for each list by name.
  FVisualItems->ToXml(NewChild(root, "visual_items"));
  FGroups->ToXml(NewChild(root, "groups"));
  FItemTemplates->ToXml(NewChild(root, "templates"));
  FManufacturers->ToXml(NewChild(root, "manufacturers"));
  FCollectedItems->ToXml(NewChild(root, "items"));
  doc->saveToStream(AStream, true);
}

void TKorvaneInventory::SaveToFile(const std::string& AFilename) {
  WriteFileReplacing(AFilename, [this](TStream* AFile) { SaveToStream(AFile); });
}

void TKorvaneInventory::LoadFromFile(const std::string& AFilename) {
  // The file is opened before its name is taken over, so a file that cannot be opened leaves the
  // inventory as it was.
  TFileStream stream(AFilename, fmOpenRead);
  FFileName = AFilename;
  QvXmlReadingFile(AFilename, [&] { LoadFromStream(&stream); });
}

void TKorvaneInventory::LoadFromStream(TStream* AStream) {
  const TLifeWatch life = Life();
  // Everything is cleared before the stream is read, so a document that cannot be read leaves the
  // inventory empty and not in its former state.
  Clear();
  // The runs that Clear ended may have freed the inventory with their last events.
  if (!life.Alive()) return;
  TMonitorLock lock(this);
  TObjectPtr<TKorvaneInventoryLoadingCache> cache(TKorvaneInventoryLoadingCache::Create(this));
  {
    TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
    doc->loadFromStream(AStream);
    // The root is the XML declaration, and "inventory" is its child, the way SaveToStream builds
    // it.
    auto* rootNode = dynamic_cast<TQv_XmlElement*>(doc->root());
    TQv_XmlElement* root = rootNode ? FindElement(rootNode, "inventory") : nullptr;
    if (!root) throw Exception("missing \"inventory\" tag in xml");
    std::string path;
    // A folder stored in the file takes the place of the name LoadFromFile has set, and relative
    // images are then looked for there.
    if (root->getAttribute("path", path) && !path.empty()) FFileName = path;
    FVisualItems->FromXml(FindElement(root, "visual_items"), cache.get());
    SetImageListsModified();
    // The order matters: templates look up their groups at once, and manufacturers and items look
    // up templates. Only links to templates can be put by for later.
    FGroups->FromXml(FindElement(root, "groups"), cache.get());
    FItemTemplates->FromXml(FindElement(root, "templates"), cache.get());
    FManufacturers->FromXml(FindElement(root, "manufacturers"), cache.get());
    FCollectedItems->FromXml(FindElement(root, "items"), cache.get());
    // Any other element, or a second list of a name, is skipped.
    std::vector<std::string> read;
    ForEachElement(root, [&](TQv_XmlElement* child) {
      const std::string& name = child->name();
      // The lists were read above; this pass only reports what was passed over. A second list of
      // the same name counts as skipped because FindElement took the first one.
      const bool list = name == "visual_items" || name == "groups" || name == "templates" ||
                        name == "manufacturers" || name == "items";
      if (!list || std::find(read.begin(), read.end(), name) != read.end()) return QvXmlSkipped(child);
      read.push_back(name);
    });
  }
  // The document is already gone here. That is fine because the cache holds the open ids as text
  // and the entries themselves belong to the inventory.
  cache->Resolve();
}

namespace {
// Forms create the component by its class name.
struct TInventoryRegistration {
  // A static object of this type registers the class when the program starts and withdraws it when
  // the program ends.
  TInventoryRegistration() { RegisterClasses({TKorvaneInventory::ClassInfo()}); }
  ~TInventoryRegistration() { UnRegisterClasses({TKorvaneInventory::ClassInfo()}); }
} InventoryRegistration;
}  // namespace

}  // namespace Korvane
