/*
 * Keeps a tree of skill groups and nested skills, stores it as XML, and levels skills up over
 * time. StartLevelingUp queues a process on the levelling thread, which starts it, waits for its
 * time to pass and hands it to the main thread; there the system looks the skills up again by GUID
 * and applies the new level and value. Looking them up late matters because a skill may be gone by
 * then. Reading, writing and copying nested collections go through a per-thread work queue, and
 * searches keep their own stack, so deep trees do not recurse.
 */
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"

#include <chrono>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Points.h"
#include "platform/native/Os.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneCustomSkillCollection, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillGroupCollection, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillCollection, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneCustomSkillEntity, "Korvane.Utils.SkillSystem",
                        [](TClassBuilder<TKorvaneCustomSkillEntity>& B) {
                          using C = TKorvaneCustomSkillEntity;
                          B.Property("Enabled", &C::Enabled, &C::SetEnabled).Default(true);
                          B.Property("Icon", &C::Icon, &C::SetIcon).Default(Integer(-1));
                          // A record: published, never written.
                          B.Property("Position", &C::Position, &C::SetPosition);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillGroup, "Korvane.Utils.SkillSystem", [](TClassBuilder<TKorvaneSkillGroup>& B) {
  B.Property("Skills", &TKorvaneSkillGroup::Skills, &TKorvaneSkillGroup::SetSkills);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneSkill, "Korvane.Utils.SkillSystem", [](TClassBuilder<TKorvaneSkill>& B) {
  using C = TKorvaneSkill;
  B.Property("Activated", &C::Activated, &C::SetActivated).Default(false);
  B.Property("Value", &C::Value, &C::SetValue).Default(1.0f);
  B.Property("Factor", &C::Factor, &C::SetFactor).Default(1.0f);
  B.Property("Interpolation", &C::Interpolation, &C::SetInterpolation)
      .Default(TKorvaneSkillLevelInterpolation::LinearInterpolation);
  B.Property("Level", &C::Level, &C::SetLevel).Default(Integer(0));
  B.Property("MaxLevel", &C::MaxLevel, &C::SetMaxLevel).Default(Integer(0));
  B.Property("LevelingTime", &C::LevelingTime, &C::SetLevelingTime).Default(Integer(1000));
  // The host's free data: published, never stored.
  B.Property("Data", &C::Data, &C::SetData).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillProcess, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillProcessThread, "Korvane.Utils.SkillSystem")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillSystem, "Korvane.Utils.SkillSystem",
                        [](TClassBuilder<TKorvaneSkillSystem>& B) {
                          using C = TKorvaneSkillSystem;
                          B.Property("Language", &C::Language, &C::SetLanguage).Default(Integer(0));
                          B.Property("Groups", &C::Groups, &C::SetGroups);
                        })

namespace {

// Indexed by the ordinal of TKorvaneSkillLevelInterpolation: ToXml picks the name by it and
// ReadXmlChild casts the index back. The order here has to follow the enumeration.
constexpr const char* kInterpolationNames[] = {"LinearInterpolation", "LogarithmicInterpolation",
                                               "ExponentialInterpolation", "ExponentialMinus1Interpolation"};

TQv_XmlElement* NewSkillElement(TQv_XmlElement* AParent, const std::string& AName) {
  return QvXmlElementClass(AParent->document(), AParent, std::string(), AName);
}

TQv_XmlElement* NewSkillValue(TQv_XmlElement* AParent, const std::string& AName, const TValue& AValue) {
  TQv_XmlElement* child = NewSkillElement(AParent, AName);
  child->setValue(AValue);
  return child;
}

// The typed value of an element's text; the text of the empty value reads
// back as the empty value.
TValue SkillValueOf(const TQv_XmlNode* ANode) {
  if (ANode->getRawValue() == "(empty)") return TValue();
  return ANode->getValue();
}

// The value as the type a field needs; another type raises EInvalidCast
// naming the node and where it stands in the file.
template <class T>
T SkillTypedOf(const TQv_XmlNode* ANode, std::string_view AExpected) {
  // QvXmlInvalidValue has to throw, since nothing is returned after the handler.
  try {
    return SkillValueOf(ANode).AsType<T>();
  } catch (const EInvalidCast&) {
    QvXmlInvalidValue(ANode, AExpected);
  }
}

Integer SkillIntegerOf(const TQv_XmlNode* ANode) { return SkillTypedOf<Integer>(ANode, "Integer"); }
// Read as a double first and then clamped, so a number beyond the single range becomes the largest
// single instead of infinity.
Single SkillSingleOf(const TQv_XmlNode* ANode) { return FiniteSingle(SkillTypedOf<double>(ANode, "number")); }
bool SkillBooleanOf(const TQv_XmlNode* ANode) { return SkillTypedOf<bool>(ANode, "Boolean"); }

// The readers skip nodes of other kinds, which may stand between the elements.
bool IsSkillElement(const TQv_XmlElement* ANode) { return ANode->kind() == qvDefault; }

// Depth first in pre-order, without recursion (skill trees nest as deep as
// their files): the collections being searched, each with its next index.
TKorvaneSkill* FindSkillInCollection(const TKorvaneCustomSkillCollection* ACollection, const TGUID& AGUID) {
  std::vector<std::pair<const TKorvaneCustomSkillCollection*, int>> levels{{ACollection, 0}};
  while (!levels.empty()) {
    const TKorvaneCustomSkillCollection* items = levels.back().first;
    // The collection and the index are copied out and the index is advanced before anything is
    // pushed, because growing the vector moves its entries.
    const int next = levels.back().second++;
    if (next >= items->Count()) {
      levels.pop_back();
      continue;
    }
    // Skills are groups as well, so this cast holds for both levels of the tree: groups at the top
    // and skills below.
    auto* group = static_cast<TKorvaneSkillGroup*>(items->Items(next));
    if (auto* skill = dynamic_cast<TKorvaneSkill*>(group); skill && skill->GUID() == AGUID) return skill;
    if (group->Skills()->Count() > 0) levels.emplace_back(group->Skills(), 0);
  }
  return nullptr;
}

// What the outermost read, write or copy of a collection still has to do;
// set while it runs, so that nested collections queue here instead of
// recursing. One queue per kind of work (reading and writing share theirs:
// neither runs inside the other).
template <class TArg>
struct TSkillTreeWork {
  std::vector<std::pair<TKorvaneCustomSkillCollection*, TArg>> Pending;
  // One pointer per thread and per argument type. Copies use collection pointers and XML work uses
  // element pointers, so the two never share a queue.
  static inline thread_local TSkillTreeWork* Current = nullptr;
};

// Runs AStep for every queued pair until none is left, the nested ones
// included.
template <class TArg, class F>
void RunSkillTreeWork(TKorvaneCustomSkillCollection* ACollection, TArg AArg, F AStep) {
  using TWork = TSkillTreeWork<TArg>;
  // A nested call only queues its pair and returns. Its collection is still unfilled at that
  // moment; the loop of the outermost call on this thread fills it later.
  if (TWork::Current) {
    TWork::Current->Pending.emplace_back(ACollection, AArg);
    return;
  }
  TWork work;
  work.Pending.emplace_back(ACollection, AArg);
  TWork::Current = &work;
  // Also runs when a step throws. Otherwise Current would keep pointing at a queue on a stack
  // frame that is gone, and the next call would append to it.
  const TFinally done([] { TWork::Current = nullptr; });
  while (!work.Pending.empty()) {
    // Copied out and removed before the step runs, since the step may queue more pairs and
    // reallocate the vector. Taking the last pair first changes the order between collections, not
    // the order of the items within one.
    const auto [collection, arg] = work.Pending.back();
    work.Pending.pop_back();
    AStep(collection, arg);
  }
}

// Whether AInner is AOuter or lies in a tree below it (a collection of the
// skills of an entity that AOuter holds, at any depth).
bool SkillCollectionWithin(const TCollection* AInner, const TCollection* AOuter) {
  // Climbs from a collection to the item that owns it and on to that item's collection. It ends
  // when the owner is no collection item, as with the groups of a system, or when the item stands
  // in no collection.
  for (const TCollection* c = AInner; c;) {
    if (c == AOuter) return true;
    auto* owner = dynamic_cast<const TCollectionItem*>(c->GetOwner());
    c = owner ? owner->Collection() : nullptr;
  }
  return false;
}

// Whether an outermost copy from ASource into ADest, two different
// collections, would read what it frees or grow what it reads: one lies in
// the other's tree. Nested copies go between a source tree and a new one.
bool SkillTreesOverlap(const TCollection* ADest, const TCollection* ASource) {
  // Current is set while a copy runs, so this test is made for the outermost copy alone.
  return !TSkillTreeWork<TKorvaneCustomSkillCollection*>::Current && ADest != ASource &&
         (SkillCollectionWithin(ADest, ASource) || SkillCollectionWithin(ASource, ADest));
}

// Copies the entities of ASource, and all below them, into ADest.
void CopySkillTree(TKorvaneCustomSkillCollection* ADest, TKorvaneCustomSkillCollection* ASource) {
  RunSkillTreeWork<TKorvaneCustomSkillCollection*>(
      ADest, ASource, [](TKorvaneCustomSkillCollection* ACollection, TKorvaneCustomSkillCollection* AFrom) {
        // The qualified call runs the base copy directly. Through the virtual Assign it would
        // return to this class's own Assign. The items copied here queue their own skills in turn.
        ACollection->TOwnedCollection::Assign(AFrom);
      });
}

struct TGUIDHash {
  size_t operator()(const TGUID& AGUID) const {
    char bytes[sizeof(TGUID)];
    // Hashing the raw bytes fits equality because a GUID has no padding whose content could differ
    // between equal values.
    std::memcpy(bytes, &AGUID, sizeof(TGUID));
    return std::hash<std::string_view>()(std::string_view(bytes, sizeof(TGUID)));
  }
};

}  // namespace

struct TKorvaneSkillSystem::TSkillIndex {
  std::unordered_map<TGUID, TKorvaneSkill*, TGUIDHash> Skills;

  // Every skill of the tree in the order FindSkillInCollection meets them
  // (each entry, then its subtree), the first of a GUID kept; walked with a
  // stack of its own, however deep the tree.
  explicit TSkillIndex(const TKorvaneCustomSkillCollection* ARoot) {
    std::vector<std::pair<const TKorvaneCustomSkillCollection*, int>> stack;
    if (ARoot) stack.emplace_back(ARoot, 0);
    while (!stack.empty()) {
      // Both names refer to the entry inside the vector. The index has to be advanced before
      // emplace_back below, which may move the entries and leave these references dangling;
      // neither is used after it.
      auto& [collection, next] = stack.back();
      if (next >= collection->Count()) {
        stack.pop_back();
        continue;
      }
      auto* group = static_cast<TKorvaneSkillGroup*>(collection->Items(next++));
      if (auto* skill = dynamic_cast<TKorvaneSkill*>(group)) Skills.emplace(skill->GUID(), skill);
      if (group->Skills()) stack.emplace_back(group->Skills(), 0);
    }
  }
};

// ---------------------------------------------------------------------------
// Collections

TKorvaneSkillSystem* TKorvaneCustomSkillCollection::SkillSystem() const {
  return Detail::ObjectAs<TKorvaneSkillSystem*>(GetOwner());
}

void TKorvaneCustomSkillCollection::FromXml(TQv_XmlElement* ANode) {
  // Nothing is cleared before reading, so the entities of the file are added to those already
  // present.
  if (!ANode || !ANode->nodes()) return;
  // The entities of nested collections are read after these, each
  // collection in its own order.
  RunSkillTreeWork(this, ANode, [](TKorvaneCustomSkillCollection* ACollection, TQv_XmlElement* ANodes) {
    for (TQv_XmlElement* child : *ANodes->nodes()) {
      if (!IsSkillElement(child)) continue;
      // Add gives the entity its defaults, a new GUID among them; reading then replaces what the
      // file provides. The element's name plays no part: an element of the default kind counts as
      // an entity.
      static_cast<TKorvaneCustomSkillEntity*>(ACollection->Add())->FromXml(child);
    }
  });
}

void TKorvaneCustomSkillCollection::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneCustomSkillCollection*>(ASource);
  // A source of another class is left to the base class. While a copy is running on this thread,
  // the base copy is used at once, without a new overlap test.
  if (!source || TSkillTreeWork<TKorvaneCustomSkillCollection*>::Current) {
    inherited::Assign(ASource);
    return;
  }
  // A tree copied into a part of itself, or a part into the whole, is
  // copied apart first.
  TObjectPtr<TKorvaneSkillGroup> apart;
  if (SkillTreesOverlap(this, source)) {
    // A group without a collection serves as the temporary holder; it and the copied tree are
    // freed when this method ends.
    apart.reset(TKorvaneSkillGroup::Create(nullptr));
    CopySkillTree(apart->Skills(), source);
    source = apart->Skills();
  }
  CopySkillTree(this, source);
}

TQv_XmlElement* TKorvaneCustomSkillCollection::ToXml(const std::string& ATagName, TQv_XmlElement* AParent) {
  // The element stands where it is written; nested ones are filled later.
  TQv_XmlElement* node = NewSkillElement(AParent, ATagName);
  if (Count() == 0) return node;
  RunSkillTreeWork(this, node, [](TKorvaneCustomSkillCollection* ACollection, TQv_XmlElement* ANodes) {
    for (int i = 0; i < ACollection->Count(); ++i)
      static_cast<TKorvaneCustomSkillEntity*>(ACollection->Items(i))->ToXml(ANodes);
  });
  // In a nested call the element is still without children here and is filled once the outermost
  // call reaches it, so a caller must not inspect its content yet.
  return node;
}

TKorvaneSkillGroupCollection::TKorvaneSkillGroupCollection(TKorvaneSkillSystem* AOwner)
    : TKorvaneCustomSkillCollection(AOwner, TKorvaneSkillGroup::ClassInfo()) {}
TKorvaneSkillGroup* TKorvaneSkillGroupCollection::Items(int AIndex) const {
  return static_cast<TKorvaneSkillGroup*>(TCollection::Items(AIndex));
}

TKorvaneSkillCollection::TKorvaneSkillCollection(TKorvaneSkillGroup* AOwner)
    : TKorvaneCustomSkillCollection(AOwner, TKorvaneSkill::ClassInfo()) {}
TKorvaneSkillGroup* TKorvaneSkillCollection::Group() const { return Detail::ObjectAs<TKorvaneSkillGroup*>(GetOwner()); }
// The owner of this collection is a group, not a system, so the question is passed up through the
// group.
TKorvaneSkillSystem* TKorvaneSkillCollection::SkillSystem() const {
  TKorvaneSkillGroup* group = Group();
  return group ? group->SkillSystem() : nullptr;
}
TKorvaneSkill* TKorvaneSkillCollection::Items(int AIndex) const {
  return static_cast<TKorvaneSkill*>(TCollection::Items(AIndex));
}

// A collection can have a group as its owner without being that group's FSkills. TreeTop relies on
// FTop just for the one that is, as SkillTreeMoved updates no other.
bool TKorvaneSkillCollection::OwnersSkills() const {
  TKorvaneSkillGroup* group = Group();
  return group && group->Skills() == this;
}

TCollection* TKorvaneSkillCollection::TreeTop(TCollection* ACollection) {
  // Steps only at collections made apart from a group's own skills.
  while (auto* skills = dynamic_cast<TKorvaneSkillCollection*>(ACollection)) {
    // For a skill in a group of a system, the first step goes from the group's skills to FTop, the
    // system's group collection. That is no skill collection, so the loop ends. A tree without a
    // top gives null.
    if (skills->OwnersSkills()) {
      ACollection = skills->FTop;
    } else {
      TKorvaneSkillGroup* group = skills->Group();
      ACollection = group ? group->Collection() : nullptr;
    }
  }
  return ACollection;
}

// ---------------------------------------------------------------------------
// Entities

TKorvaneCustomSkillEntity::TKorvaneCustomSkillEntity(TCollection* ACollection)
    : TCollectionItem(ACollection), FGUID(TGUID::NewGuid()), FNameMap(TKorvaneLanguageMap::Create()) {}

TKorvaneCustomSkillEntity::~TKorvaneCustomSkillEntity() { FreeAndNil(FNameMap); }

TKorvaneSkillSystem* TKorvaneCustomSkillEntity::SkillSystem() const {
  // Every new skill asks (for its default name): a skill collection knows
  // where its tree stands, so this takes one step at any depth.
  auto* groups = dynamic_cast<TKorvaneCustomSkillCollection*>(TKorvaneSkillCollection::TreeTop(Collection()));
  return groups ? groups->SkillSystem() : nullptr;
}

// An entity outside a system uses language 0, so a name set before it joins a system with another
// language is filed under a different key than the one read afterwards.
std::string TKorvaneCustomSkillEntity::CurrentLanguageId() const {
  TKorvaneSkillSystem* system = SkillSystem();
  return system ? system->GetCurrentLanguageId() : LanguageIdOf(0);
}

std::string TKorvaneCustomSkillEntity::Name() const { return GetNames(CurrentLanguageId()); }
void TKorvaneCustomSkillEntity::SetName(const std::string& AValue) {
  FNameMap->AddOrSetValue(CurrentLanguageId(), AValue);
}

// A language without an entry gives an empty text.
std::string TKorvaneCustomSkillEntity::GetNames(const std::string& AIndex) const {
  std::string result;
  FNameMap->TryGetValue(AIndex, result);
  return result;
}

// An empty text removes the entry here, whereas SetName stores it as an entry.
void TKorvaneCustomSkillEntity::SetNames(const std::string& AIndex, const std::string& AValue) {
  if (AValue.empty())
    FNameMap->Remove(AIndex);
  else
    FNameMap->AddOrSetValue(AIndex, AValue);
}

void TKorvaneCustomSkillEntity::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneCustomSkillEntity*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  // The copy takes over the identity as well, so source and copy share a GUID. A search over a
  // tree that holds both returns the first it meets.
  FGUID = source->FGUID;
  FEnabled = source->FEnabled;
  FNameMap->Assign(source->FNameMap);
  FIcon = source->FIcon;
  FPosition = source->FPosition;
}

// An absent attribute leaves its field unchanged. A malformed "enabled" or "icon" raises, but a
// malformed "position" gives (0, 0). Child elements go to the virtual ReadXmlChild, so each
// derived class picks out its own and passes the rest down.
void TKorvaneCustomSkillEntity::FromXml(TQv_XmlElement* ANode) {
  if (TQv_XmlAttribute* a = ANode->findAttribute("guid")) FGUID = StringToGUID(a->getRawValue());
  if (TQv_XmlAttribute* a = ANode->findAttribute("id")) SetDisplayName(a->getRawValue());
  if (TQv_XmlAttribute* a = ANode->findAttribute("enabled")) FEnabled = SkillBooleanOf(a);
  if (TQv_XmlAttribute* a = ANode->findAttribute("icon")) FIcon = SkillIntegerOf(a);
  if (TQv_XmlAttribute* a = ANode->findAttribute("position")) FPosition = PointFromText(a->getRawValue());
  if (!ANode->nodes()) return;
  for (TQv_XmlElement* child : *ANode->nodes())
    if (IsSkillElement(child)) ReadXmlChild(child);
}

TQv_XmlElement* TKorvaneCustomSkillEntity::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = NewSkillElement(AParent, GetIdentifier());
  node->setAttribute_raw("guid", GUIDToString(FGUID));
  node->setAttribute_raw("id", DisplayName());
  node->addAttribute("enabled", FEnabled);
  node->addAttribute("icon", FIcon);
  node->setAttribute_raw("position", PointToText(FPosition));
  FNameMap->ToXml("name", true, node);
  return node;
}

void TKorvaneCustomSkillEntity::ReadXmlChild(TQv_XmlElement* ANode) {
  // The end of the chain of readers: what none of them reads is skipped.
  if (ANode->name() == "name")
    FNameMap->FromXml(ANode);
  else
    QvXmlSkipped(ANode);
}

// ---------------------------------------------------------------------------
// Groups

TKorvaneSkillGroup::TKorvaneSkillGroup(TCollection* ACollection)
    : TKorvaneCustomSkillEntity(ACollection), FSkills(nullptr) {
  // FSkills is null until this call returns; the destructor and SkillTreeMoved test for that.
  FSkills = TKorvaneSkillCollection::Create(this);
}

TKorvaneSkillGroup::~TKorvaneSkillGroup() {
  if (!FSkills) return;
  // Without recursion: the collections below in pre-order, emptied from the
  // last, so that every skill freed has no skills of its own left.
  std::vector<TKorvaneSkillCollection*> order, pending{FSkills};
  while (!pending.empty()) {
    TKorvaneSkillCollection* skills = pending.back();
    pending.pop_back();
    order.push_back(skills);
    // Pushed from last to first so that the first skill's collection is popped next, which gives
    // pre-order. Empty collections are left out, since they hold nothing to free.
    for (int i = skills->Count() - 1; i >= 0; --i)
      if (TKorvaneSkillCollection* nested = skills->Items(i)->Skills(); nested && nested->Count() > 0)
        pending.push_back(nested);
  }
  // In reverse pre-order a nested collection comes before the one that holds its skill. With A
  // holding B and B holding C, C is freed first, then B, then A, and none of their destructors has
  // a subtree left to walk.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->Clear();
  FreeAndNil(FSkills);
}

void TKorvaneSkillGroup::Construct() {
  inherited::Construct();
  // Stored under the current language only. The random number makes equal default names unlikely,
  // not impossible.
  SetName("Group-" + std::to_string(Random(10000)));
}

TKorvaneSkill* TKorvaneSkillGroup::AddSkill() { return static_cast<TKorvaneSkill*>(FSkills->Add()); }

// Compares names in the current language and looks at direct skills only; when two share a name,
// the first is returned.
TKorvaneSkill* TKorvaneSkillGroup::FindSkillByName(const std::string& AName) const {
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->Name() == AName) return FSkills->Items(i);
  return nullptr;
}

// Direct skills only; FindSkillInTree covers the levels below as well.
TKorvaneSkill* TKorvaneSkillGroup::FindSkillByGUID(const TGUID& AGUID) const {
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->GUID() == AGUID) return FSkills->Items(i);
  return nullptr;
}

TKorvaneSkill* TKorvaneSkillGroup::FindSkillInTree(const TGUID& AGUID) const {
  return FindSkillInCollection(FSkills, AGUID);
}

void TKorvaneSkillGroup::GetActivatedSkills(TDictionary<std::string, TKorvaneSkill*>*& AMap) const {
  // A map is created when the caller passes null, and the caller must then free it. A given map
  // keeps its entries, except that an activated skill replaces an entry of the same name. The
  // skills in it still belong to the group.
  if (!AMap) AMap = new TDictionary<std::string, TKorvaneSkill*>();
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->Activated()) AMap->AddOrSetValue(FSkills->Items(i)->Name(), FSkills->Items(i));
}

bool TKorvaneSkillGroup::AssignThroughCopy(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneSkillGroup*>(ASource);
  if (!source || !SkillTreesOverlap(FSkills, source->FSkills)) return false;
  // Created from the source's own class, so that a skill keeps its level, value and other fields
  // on the way through the temporary.
  TObjectPtr<TKorvaneSkillGroup> apart(static_cast<TKorvaneSkillGroup*>(source->ClassType()->CreateInstance(nullptr)));
  apart->Assign(source);
  // Neither this call nor the one before it overlaps, as the temporary stands in no tree. Both
  // therefore take the plain path, and the detour happens once.
  Assign(apart.get());
  return true;
}

void TKorvaneSkillGroup::Assign(TPersistent* ASource) {
  if (AssignThroughCopy(ASource)) return;
  inherited::Assign(ASource);
  auto* source = dynamic_cast<TKorvaneSkillGroup*>(ASource);
  if (!source) return;
  // The skills of the skills copied here are copied after these, each
  // collection by the platform's collection copy.
  CopySkillTree(FSkills, source->FSkills);
}

void TKorvaneSkillGroup::SetCollection(TCollection* AValue) {
  // FTop has to be renewed on both ways out. A stale one would make the skills below find a system
  // they no longer belong to, and with it the wrong language and levelling thread.
  try {
    inherited::SetCollection(AValue);
  } catch (...) {
    SkillTreeMoved();  // wherever it ended
    throw;
  }
  SkillTreeMoved();
}

void TKorvaneSkillGroup::SkillTreeMoved() {
  if (!FSkills) return;
  TCollection* top = Collection();
  // The parent collection already knows its top, so no climb is needed. If it is not its group's
  // own skills, the collection itself serves as the top, and TreeTop steps on from there.
  if (auto* skills = dynamic_cast<TKorvaneSkillCollection*>(top); skills && skills->OwnersSkills())
    top = skills->FTop;
  // Below a collection that is right, all are.
  if (FSkills->FTop == top) return;
  // Reached only when the top has really changed, for instance to null when a group is taken out
  // of its system. The new top is then written into each collection below, without recursion.
  std::vector<TKorvaneSkillCollection*> pending{FSkills};
  while (!pending.empty()) {
    TKorvaneSkillCollection* skills = pending.back();
    pending.pop_back();
    skills->FTop = top;
    for (int i = 0; i < skills->Count(); ++i)
      if (TKorvaneSkillCollection* nested = skills->Items(i)->Skills()) pending.push_back(nested);
  }
}

TQv_XmlElement* TKorvaneSkillGroup::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  // During an outer write this only places the "skills" element; its content follows later.
  FSkills->ToXml("skills", node);
  return node;
}

void TKorvaneSkillGroup::ReadXmlChild(TQv_XmlElement* ANode) {
  if (ANode->name() == "skills")
    FSkills->FromXml(ANode);
  else
    inherited::ReadXmlChild(ANode);
}

// ---------------------------------------------------------------------------
// Skills

TKorvaneSkill::TKorvaneSkill(TCollection* ACollection) : TKorvaneSkillGroup(ACollection) {}

void TKorvaneSkill::Construct() {
  inherited::Construct();
  // Replaces the "Group-" name that the inherited call has just stored under the same language.
  SetName("Skill-" + std::to_string(Random(10000)));
}

TKorvaneSkillGroup* TKorvaneSkill::Group() const {
  auto* collection = dynamic_cast<TKorvaneSkillCollection*>(Collection());
  return collection ? collection->Group() : nullptr;
}

// A maximum of 0 allows the switch at any level. With a maximum of 3, level 2 refuses and level 3
// allows it; a negative maximum refuses at each level. The destination must exist and be enabled,
// while this skill's own Enabled is not asked.
bool TKorvaneSkill::CanSwitchTo(const TKorvaneSkill* ADestination) const {
  return (FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel)) && ADestination && ADestination->Enabled();
}

// Level and value are stored in either case; the result tells only whether activation passed on to
// the destination.
bool TKorvaneSkill::ApplyLevel(Integer ALevel, Single AValue, TKorvaneSkill* ADestination) {
  FValue = AValue;
  FLevel = ALevel;
  if (!CanSwitchTo(ADestination)) return false;
  FActivated = false;
  ADestination->SetActivated(true);
  return true;
}

void TKorvaneSkill::FinishProcess(TKorvaneSkillProcess* AProcess) {
  // Level and value were fixed when the process was made, so changes to the skill in the meantime
  // are overwritten.
  ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

Single TKorvaneSkill::InterpolateValue(Integer ALevel, Single AValue, Single AFactor) const {
  // Multiplied as doubles, so a large level does not overflow before FiniteSingle clamps the
  // result.
  const double x = static_cast<double>(ALevel) * static_cast<double>(AFactor);
  switch (FInterpolation) {
    case TKorvaneSkillLevelInterpolation::LogarithmicInterpolation:
      // With level 4 and factor 2, x is 8 and the result 3. The logarithm has no value at 0 or
      // below, so those give 0. AValue counts in the linear case only.
      return x > 0 ? FiniteSingle(std::log2(x)) : 0.0f;
    case TKorvaneSkillLevelInterpolation::ExponentialInterpolation:
      return FiniteSingle(std::exp(x));
    case TKorvaneSkillLevelInterpolation::ExponentialMinus1Interpolation:
      return FiniteSingle(std::exp(x) - 1.0);
    default:
      return FiniteSingle(static_cast<double>(AValue) + x);
  }
}

TKorvaneSkillProcess* TKorvaneSkill::StartLevelingUp() {
  // The first skill below this one is the default destination; without any, the skill just levels
  // up.
  return StartLevelingUp(Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

// Returns null when the skill can switch at once: the destination is activated and no process is
// made. Otherwise the returned process belongs to the levelling thread and is freed after it
// finishes, so callers must not hold on to the pointer.
TKorvaneSkillProcess* TKorvaneSkill::StartLevelingUp(TKorvaneSkill* ADestination) {
  if (CanSwitchTo(ADestination)) {
    ApplyLevel(FLevel, FValue, ADestination);
    return nullptr;
  }
  TKorvaneSkillSystem* system = SkillSystem();
  if (!system) throw Exception("failed to start leveling - skill without skill system");
  // At the largest Integer the level stays put instead of overflowing.
  const Integer toLevel = FLevel == std::numeric_limits<Integer>::max() ? FLevel : FLevel + 1;
  // The interpolation gets the level being left, not the one reached. With linear interpolation,
  // factor 1 and a starting value of 1, level 0 leads to 1 + 0 = 1, level 1 to 1 + 1 = 2 and level
  // 2 to 2 + 2 = 4.
  auto* process = TKorvaneSkillProcess::Create(this, ADestination, FLevelingTime, toLevel,
                                               InterpolateValue(FLevel, FValue, FFactor));
  system->Leveling()->AddProcess(process);
  return process;
}

void TKorvaneSkill::Assign(TPersistent* ASource) {
  // Tested before the inherited call as well: a source below this skill may be freed while the
  // skills are copied, and its fields are still read further down.
  if (AssignThroughCopy(ASource)) return;
  inherited::Assign(ASource);
  auto* source = dynamic_cast<TKorvaneSkill*>(ASource);
  if (!source) return;
  FActivated = source->FActivated;
  FValue = source->FValue;
  FFactor = source->FFactor;
  FInterpolation = source->FInterpolation;
  FLevel = source->FLevel;
  FMaxLevel = source->FMaxLevel;
  FLevelingTime = source->FLevelingTime;
  FData = source->FData;
}

TQv_XmlElement* TKorvaneSkill::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = inherited::ToXml(AParent);
  NewSkillValue(node, "activated", TValue::From(FActivated));
  NewSkillValue(node, "value", TValue::From(FValue));
  NewSkillValue(node, "factor", TValue::From(FFactor));
  // The remainder keeps the index inside the four names even for a value outside the enumeration.
  NewSkillElement(node, "interpolation")->setRawValue(kInterpolationNames[static_cast<size_t>(FInterpolation) % 4]);
  NewSkillValue(node, "level", TValue::From(FLevel));
  NewSkillValue(node, "max-level", TValue::From(FMaxLevel));
  NewSkillValue(node, "leveling-time", TValue::From(FLevelingTime));
  NewSkillValue(node, "data", FData);
  return node;
}

void TKorvaneSkill::ReadXmlChild(TQv_XmlElement* ANode) {
  // These names match in any letter case, while "skills" and "name", read by the base classes,
  // must match exactly.
  const std::string name = LowerCase(ANode->name());
  if (name == "activated") {
    FActivated = SkillBooleanOf(ANode);
  } else if (name == "value") {
    FValue = SkillSingleOf(ANode);
  } else if (name == "factor") {
    FFactor = SkillSingleOf(ANode);
  } else if (name == "interpolation") {
    // Set first, so that a name not in the list ends as linear interpolation.
    FInterpolation = TKorvaneSkillLevelInterpolation::LinearInterpolation;
    for (size_t i = 0; i < 4; ++i)
      if (SameText(ANode->getRawValue(), kInterpolationNames[i]))
        FInterpolation = static_cast<TKorvaneSkillLevelInterpolation>(i);
  } else if (name == "level") {
    FLevel = SkillIntegerOf(ANode);
  } else if (name == "max-level") {
    FMaxLevel = SkillIntegerOf(ANode);
  } else if (name == "leveling-time") {
    FLevelingTime = SkillIntegerOf(ANode);
  } else if (name == "data") {
    FData = SkillValueOf(ANode);
  } else {
    inherited::ReadXmlChild(ANode);
  }
}

// ---------------------------------------------------------------------------
// Processes

TKorvaneSkillProcess::TKorvaneSkillProcess(TKorvaneSkill* ASkill, TKorvaneSkill* ADestination, Integer ATotalTime,
                                           Integer AToLevel, Single ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime) {
  // The GUIDs are kept beside the pointers because the skills may be freed while the process
  // waits. FinishElapsedProcess goes by the GUIDs and then refreshes the pointers.
  if (ASkill) {
    FSkillGUID = ASkill->GUID();
    FHasSkill = true;
  }
  if (ADestination) {
    FDestinationGUID = ADestination->GUID();
    FHasDestination = true;
  }
}

// A process that has not started is not elapsed, whatever its total time. One with a total time of
// 0 is elapsed as soon as it has started.
bool TKorvaneSkillProcess::IsElapsed() const { return FStarted && Progress() >= FTotalTime; }

Int64 TKorvaneSkillProcess::Progress() const {
  if (!FStarted) return 0;
  return static_cast<Int64>(GetTickCount64()) - FStartTime;
}

void TKorvaneSkillProcess::Start() {
  // A second call must not reset the time, and a process loaded with progress already counts as
  // started.
  if (FStarted) return;
  FStartTime = static_cast<Int64>(GetTickCount64());
  FStarted = true;
}

void TKorvaneSkillProcess::FromXml(TKorvaneSkillSystem* ASkillSystem, TQv_XmlElement* ANode) {
  if (TQv_XmlAttribute* a = ANode->findAttribute("skill")) {
    FSkillGUID = StringToGUID(a->getRawValue());
    FSkill = ASkillSystem ? ASkillSystem->FindSkillByGUID(FSkillGUID) : nullptr;
    // The skills have to be loaded before the processes, since a GUID that cannot be found raises
    // here.
    if (!FSkill) throw Exception("failed to load leveling process - skill not found");
    FHasSkill = true;
  }
  if (TQv_XmlAttribute* a = ANode->findAttribute("dest")) {
    FDestinationGUID = StringToGUID(a->getRawValue());
    FDestination = ASkillSystem ? ASkillSystem->FindSkillByGUID(FDestinationGUID) : nullptr;
    if (!FDestination) throw Exception("failed to load leveling process - destination not found");
    FHasDestination = true;
  }
  if (TQv_XmlAttribute* a = ANode->findAttribute("to-level")) FToLevel = SkillIntegerOf(a);
  if (TQv_XmlAttribute* a = ANode->findAttribute("new-value")) FNewValue = SkillSingleOf(a);
  if (TQv_XmlAttribute* a = ANode->findAttribute("total-time")) FTotalTime = SkillIntegerOf(a);
  if (TQv_XmlAttribute* a = ANode->findAttribute("progress")) {
    Int64 progress = SkillIntegerOf(a);
    // Needs FTotalTime, so "total-time" is read first. With a total of 1000, a progress of 5000
    // becomes 1000, and the process is elapsed when the thread first looks at it.
    progress = std::clamp<Int64>(progress, 0, std::max<Int64>(FTotalTime, 0));
    if (progress > 0) {
      // The start is placed in the past: with a progress of 400 out of 1000, 600 ms remain. A
      // progress of 0 leaves the process unstarted, and the thread starts it.
      FStartTime = static_cast<Int64>(GetTickCount64()) - progress;
      FStarted = true;
    }
  }
}

TQv_XmlElement* TKorvaneSkillProcess::ToXml(TQv_XmlElement* AParent) {
  TQv_XmlElement* node = NewSkillElement(AParent, "process");
  node->setAttribute_raw("skill", GUIDToString(FSkillGUID));
  if (FHasDestination) node->setAttribute_raw("dest", GUIDToString(FDestinationGUID));
  node->addAttribute("to-level", FToLevel);
  node->addAttribute("new-value", FNewValue);
  node->addAttribute("total-time", FTotalTime);
  // A process past its time but not yet collected is written with its full time. The upper limit
  // is an Integer, so the cast below loses nothing.
  const Int64 progress = std::clamp<Int64>(Progress(), 0, std::max<Int64>(FTotalTime, 0));
  node->addAttribute("progress", static_cast<Integer>(progress));
  return node;
}

// ---------------------------------------------------------------------------
// The levelling thread

TKorvaneSkillProcessThread::TKorvaneSkillProcessThread(bool ASuspended, TKorvaneSkillSystem* ASystem)
    : TThread(ASuspended), FSystem(ASystem) {}

TKorvaneSkillProcessThread::~TKorvaneSkillProcessThread() { ClearProcesses(); }

// Takes ownership in each case: if the list cannot grow, the process is freed here and the caller
// must not free it again.
void TKorvaneSkillProcessThread::AddProcess(TKorvaneSkillProcess* AProcess) {
  if (!AProcess) return;
  std::vector<TKorvaneSkillProcess*>& list = Processes.LockList();
  try {
    list.push_back(AProcess);
  } catch (...) {
    Processes.UnlockList();
    AProcess->Free();
    throw;
  }
  Processes.UnlockList();
}

void TKorvaneSkillProcessThread::ClearProcesses() {
  std::vector<TKorvaneSkillProcess*> removed;
  // The list is emptied under the lock, but the processes are freed after it is released, so no
  // destructor runs while the thread is kept waiting.
  removed.swap(Processes.LockList());
  Processes.UnlockList();
  for (TKorvaneSkillProcess* process : removed) process->Free();
}

void TKorvaneSkillProcessThread::Shutdown() {
  {
    // Setting the flag under the lock keeps it from falling between the thread's test of
    // Terminated and its wait, where the wake-up would be missed.
    std::lock_guard guard(FWaitLock);
    Terminate();
  }
  FWake.notify_all();
}

void TKorvaneSkillProcessThread::Execute() {
  while (!Terminated()) {
    std::vector<TObjectPtr<TKorvaneSkillProcess>> elapsed;
    {
      std::vector<TKorvaneSkillProcess*>& list = Processes.LockList();
      for (size_t i = 0; i < list.size();) {
        TKorvaneSkillProcess* process = list[i];
        // Time runs from the first pass that sees the process, not from AddProcess. The process is
        // looked at again on the next pass at the earliest.
        if (!process->IsStarted()) {
          process->Start();
          ++i;
        } else if (process->IsElapsed()) {
          // Ownership moves from the list to this vector. After the erase the next process stands
          // at index i, so i is not advanced.
          elapsed.emplace_back(process);
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      Processes.UnlockList();
    }
    if (!elapsed.empty()) {
      // Once this thread is asked to end, Synchronize no longer waits for a
      // call the main thread has begun (a handler there may free the system,
      // which waits for this thread): the call may outlive this pass and
      // this thread's object. So it shares the processes (freed by whichever
      // side lets go last) and reaches the system by its own pointer, as
      // long as the system lives.
      const auto handed = std::make_shared<const std::vector<TObjectPtr<TKorvaneSkillProcess>>>(std::move(elapsed));
      FHandingOver.store(true);
      try {
        Synchronize(this, [handed, system = FSystem, life = FSystem->Life()] {
          for (const TObjectPtr<TKorvaneSkillProcess>& process : *handed) {
            // Asked before each process, because finishing the previous one may have freed the
            // system.
            if (!life.Alive()) return;
            system->FinishElapsedProcess(process.get());
          }
        });
      } catch (...) {
        // Finishing logs its own failures; a call dropped on shutdown lands here.
      }
      // Reached after a failure too, since the handler above lets nothing through.
      FHandingOver.store(false);
    }
    // The clock's 500 ms, watched in short real-time slices so a manual
    // clock is followed and Shutdown wakes the wait at once. The pass counts
    // once its next due time is fixed, so a test that moves the clock after
    // seeing the count gets exactly one more pass.
    const UInt64 due = GetTickCount64() + PollInterval;
    FPasses.fetch_add(1);
    // The condition is tested under the same lock Shutdown takes. A wake-up without cause only
    // leads to another test.
    std::unique_lock lock(FWaitLock);
    while (!Terminated() && GetTickCount64() < due) FWake.wait_for(lock, std::chrono::milliseconds(2));
  }
}

// ---------------------------------------------------------------------------
// The system

TKorvaneSkillSystem::TKorvaneSkillSystem(TComponent* AOwner) : TComponent(AOwner) {
  SetName("SkillSystem_" + std::to_string(Random(10000)));
  FGroups = TKorvaneSkillGroupCollection::Create(this);
  // Created last and not suspended, so the groups are in place before the running thread can hand
  // anything over.
  FLeveling = TKorvaneSkillProcessThread::Create(false, this);
}

TKorvaneSkillSystem::~TKorvaneSkillSystem() {
  // Set first, so that a hand-over still arriving during the teardown is dropped. The thread is
  // then stopped, waited for and freed, and the groups go last.
  FDestroying.store(true);
  if (TKorvaneSkillProcessThread* leveling = FLeveling) {
    FLeveling = nullptr;
    leveling->Shutdown();
    // A handler of its OnTerminate, run while it is waited for, may free it.
    const TLifeWatch life = leveling->Life();
    if (leveling->Started()) leveling->WaitFor();
    if (life.Alive()) leveling->Free();
  }
  FreeAndNil(FGroups);
}

std::string TKorvaneSkillSystem::GetCurrentLanguageId() const { return LanguageIdOf(FLanguage); }

TKorvaneSkillGroup* TKorvaneSkillSystem::AddGroup() { return FGroups->Items(FGroups->Add()->Index()); }

void TKorvaneSkillSystem::RemoveGroup(TKorvaneSkillGroup* AGroup) {
  // A group of another system is left alone. This method takes the group out of its collection and
  // does not free it.
  if (AGroup && AGroup->Collection() == FGroups) AGroup->SetCollection(nullptr);
}

TKorvaneSkill* TKorvaneSkillSystem::FindSkillByGUID(const TGUID& AGUID) const {
  // While processes are loaded, the index answers instead of a walk through the whole tree for
  // each GUID.
  if (FLoadingIndex) {
    const auto it = FLoadingIndex->Skills.find(AGUID);
    return it == FLoadingIndex->Skills.end() ? nullptr : it->second;
  }
  return FGroups ? FindSkillInCollection(FGroups, AGUID) : nullptr;
}

void TKorvaneSkillSystem::FinishElapsedProcess(TKorvaneSkillProcess* AProcess) {
  if (FDestroying.load()) return;
  // The pointers in the process may be stale by now, so they are not read until they have been
  // replaced below.
  TKorvaneSkill* skill = AProcess->FHasSkill ? FindSkillByGUID(AProcess->FSkillGUID) : nullptr;
  if (!skill) {
    Log::d("leveling process dropped - skill %s not found", {GUIDToString(AProcess->FSkillGUID)});
    return;
  }
  TKorvaneSkill* destination = nullptr;
  if (AProcess->FHasDestination) {
    destination = FindSkillByGUID(AProcess->FDestinationGUID);
    // A destination that has disappeared drops the whole process; the skill keeps its old level
    // and value.
    if (!destination) {
      Log::d("leveling process dropped - destination %s not found", {GUIDToString(AProcess->FDestinationGUID)});
      return;
    }
  }
  AProcess->FSkill = skill;
  AProcess->FDestination = destination;
  try {
    skill->FinishProcess(AProcess);
  } catch (const Exception& e) {
    // Logged and not passed on, so the other processes of the same batch are still finished.
    Log::d("failed to finish leveling process - %s", {e.Message()});
  }
}

void TKorvaneSkillSystem::SaveToStream(TStream* AStream) {
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  // The loader sets the same format, so numbers do not depend on the regional settings of the
  // machine.
  document->setFormat(GameplayFileFormat());
  document->set_control_characters(false);
  TQv_XmlElement* declaration = QvXmlElementClass(document.get(), nullptr, std::string(), "xml");
  declaration->setKind(qvDocument);
  document->setRoot(declaration);
  declaration->setAttribute_raw("version", "1.0");
  declaration->setAttribute_raw("encoding", "UTF-8");
  declaration->setAttribute_raw("standalone", "yes");

  TQv_XmlElement* root = NewSkillElement(declaration, "skillsystem");
  root->setAttribute_raw("id", Name());
  NewSkillValue(root, "language", TValue::From(FLanguage));
  root->setAttribute_raw("position", PointToText(FPosition));
  FGroups->ToXml("groups", root);
  TQv_XmlElement* processes = NewSkillElement(root, "processes");
  // Without its levelling thread (a handler freed it) the system has no
  // processes.
  if (TKorvaneSkillProcessThread* leveling = FLeveling) {
    // Held while writing, so the thread cannot take a process out of the list and have it freed
    // meanwhile.
    std::vector<TKorvaneSkillProcess*>& list = leveling->Processes.LockList();
    try {
      for (TKorvaneSkillProcess* process : list) process->ToXml(processes);
    } catch (...) {
      leveling->Processes.UnlockList();
      throw;
    }
    leveling->Processes.UnlockList();
  }
  document->saveToStream(AStream, true);
}

void TKorvaneSkillSystem::SaveToFile(const std::string& AFileName) {
  WriteFileReplacing(AFileName, [this](TStream* AFile) { SaveToStream(AFile); });
}

void TKorvaneSkillSystem::LoadFromStream(TStream* AStream) {
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  document->setFormat(GameplayFileFormat());
  document->loadFromStream(AStream);
  TQv_XmlElement* root = nullptr;
  // The document's root is the declaration element, and "skillsystem" is looked for among its
  // children, just as SaveToStream nests them.
  if (auto* top = dynamic_cast<TQv_XmlElement*>(document->root()); top && top->nodes())
    for (TQv_XmlElement* child : *top->nodes())
      if (IsSkillElement(child) && child->name() == "skillsystem") {
        root = child;
        break;
      }
  if (!root) throw Exception("root node \"skillsystem\" not found!");
  SetName(root->attribute_raw("id"));
  if (TQv_XmlAttribute* a = root->findAttribute("position")) FPosition = PointFromText(a->getRawValue());
  bool hasChildren = false;
  if (root->nodes())
    for (TQv_XmlElement* child : *root->nodes()) hasChildren = hasChildren || IsSkillElement(child);
  if (!hasChildren) throw Exception("skill groups not found!");
  for (TQv_XmlElement* child : *root->nodes()) {
    if (!IsSkillElement(child)) continue;
    if (child->name() == "language") {
      FLanguage = SkillIntegerOf(child);
    } else if (child->name() == "groups") {
      // Adds to the groups already present. It must come before "processes" in the file, because
      // processes look up their skills while they are read. An exception later on leaves in place
      // what has been loaded so far.
      FGroups->FromXml(child);
    } else if (child->name() == "processes" && child->nodes()) {
      // The skills do not change while the processes are read.
      TSkillIndex index(FGroups);
      // Points at a local object; the guard below clears it even when a process fails to load,
      // before the index is gone.
      FLoadingIndex = &index;
      const TFinally endIndex([this] { FLoadingIndex = nullptr; });
      for (TQv_XmlElement* node : *child->nodes()) {
        if (!IsSkillElement(node)) continue;
        if (node->name() != "process") {
          QvXmlSkipped(node);
          continue;
        }
        auto* process = TKorvaneSkillProcess::Create(nullptr, nullptr, 0, 0, 0.0f);
        try {
          process->FromXml(this, node);
        } catch (...) {
          // Not yet handed to the thread, so it has to be freed here. The exception then ends the
          // loading.
          process->Free();
          throw;
        }
        // A process that names no skill has nothing to level.
        if (!process->Skill()) {
          process->Free();
          continue;
        }
        if (TKorvaneSkillProcessThread* leveling = FLeveling)
          leveling->AddProcess(process);
        else
          process->Free();
      }
    } else if (child->name() != "processes") {
      // An empty "processes" element does not come here, as it is expected and simply has nothing
      // to read.
      QvXmlSkipped(child);
    }
  }
}

void TKorvaneSkillSystem::LoadFromFile(const std::string& AFileName) {
  // A named pipe or a device is read as a file is.
  if (!FileExists(AFileName) && !Native::IsSpecialFile(AFileName)) return;
  // A missing file has already returned without an error and without changing the system. The
  // sharing mode lets others keep the file open while it is read.
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  QvXmlReadingFile(AFileName, [&] { LoadFromStream(&stream); });
}

namespace {
// Forms create the component by its class name.
struct TSkillSystemRegistration {
  TSkillSystemRegistration() { RegisterClasses({TKorvaneSkillSystem::ClassInfo()}); }
  ~TSkillSystemRegistration() { UnRegisterClasses({TKorvaneSkillSystem::ClassInfo()}); }
} SkillSystemRegistration;
}  // namespace

}  // namespace Korvane
