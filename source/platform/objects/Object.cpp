/*
 * Implements the run-time class data behind TObject: properties, fields, methods and interfaces
 * are recorded per class, and lookups climb the FParent chain from the most derived class.
 * Inherited property and field tables are built on first request and cached. The first instance
 * passed to NoteNewInstance shows which properties do not start at their declared default, which
 * IsStartValue then takes into account. A separate locked registry finds classes by name.
 */
#include "platform/objects/Object.h"
#include "platform/rtl/Strings.h"
#include "platform/objects/Threads.h"

#include <algorithm>
#include <mutex>

namespace Korvane::Platform {

// ---------------------------------------------------------------------------
// TPropInfo

TValue TPropInfo::GetValue(const TObject* AInstance) const { return Getter(AInstance); }

void TPropInfo::SetValue(TObject* AInstance, const TValue& AValue) const {
  if (!Setter) throw EPropertyError(Format("Property %s is read-only", {Name}));
  Setter(AInstance, AValue);
}

bool TPropInfo::IsStored(const TObject* AInstance) const {
  // Without a StoredProc the property counts as stored.
  return !StoredProc || StoredProc(AInstance);
}

bool TPropInfo::IsDefault(const TObject* AInstance) const {
  // A property without a declared default never counts as being at it.
  if (Default.IsEmpty()) return false;
  TValue v = Getter(AInstance);
  switch (PropType->Kind) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkEnumeration:
    case tkSet:
      // The declared default must itself be ordinal or a set before AsOrdinal is asked of it;
      // otherwise the two do not match.
      return Default.IsOrdinal() || Default.Kind() == tkSet ? v.AsOrdinal() == Default.AsOrdinal()
                                                            : false;
    case tkFloat: {
      double d;
      // Compared exactly, with no tolerance for rounding.
      return Default.TryAsType(d) && v.AsExtended() == d;
    }
    case tkUString: {
      std::string s;
      return Default.TryAsType(s) && v.AsString() == s;
    }
    case tkClass:
      return Default.Kind() == tkClass && v.AsObject() == Default.AsObject();
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TMetaClass

TMetaClass::TMetaClass(std::string AName, std::string AUnitName, TClass AParent,
                       size_t AInstanceSize, TFactory AFactory)
    : FName(std::move(AName)),
      FUnitName(std::move(AUnitName)),
      FParent(AParent),
      FInstanceSize(AInstanceSize),
      FFactory(AFactory) {}

std::string TMetaClass::QualifiedClassName() const {
  return FUnitName.empty() ? FName : FUnitName + "." + FName;
}

bool TMetaClass::InheritsFrom(TClass AClass) const {
  // Starts at this class, so a class inherits from itself.
  for (TClass c = this; c; c = c->FParent)
    if (c == AClass) return true;
  return false;
}

TObject* TMetaClass::CreateInstance(TObject* AArg) const {
  if (!FFactory)
    throw EAbstractError(Format("Cannot create an instance of abstract class %s", {FName}));
  return FFactory(AArg);
}

TPropInfo& TMetaClass::AddProperty(TPropInfo AInfo) {
  AInfo.Owner = this;
  // Each entry is allocated on its own, so the returned reference and the pointers cached in
  // FAllProperties survive growth of the vector.
  FOwnProperties.push_back(std::make_unique<TPropInfo>(std::move(AInfo)));
  FAllPropertiesBuilt = false;
  return *FOwnProperties.back();
}

void TMetaClass::AddMethod(TMethodInfo AInfo) { FMethods.push_back(std::move(AInfo)); }

const TPropInfo* TMetaClass::FindProperty(std::string_view AName) const {
  // The nearest class is searched first, so a redeclared property hides the inherited one.
  for (TClass c = this; c; c = c->FParent)
    for (const auto& p : c->FOwnProperties)
      if (SameText(p->Name, AName)) return p.get();
  return nullptr;
}

bool TPropInfo::IsStartValue(const TObject* AInstance) const {
  // Both must hold: the value equals the default now, and construction left it there. If the
  // default is 1 but the constructor sets 2, a current value of 1 gives false.
  return IsDefault(AInstance) && AInstance->ClassType()->StartsAtDefault(this);
}

namespace {
// Whether the start value of a property of this kind is read: the kinds
// whose default the form writer compares.
bool HasScalarDefault(const TPropInfo* AProp) {
  if (AProp->Default.IsEmpty() || !AProp->Getter) return false;
  switch (AProp->PropType->Kind) {
    case tkClass:
    case tkMethod:
    case tkRecord:
    case tkDynArray:
    case tkUnknown:
      return false;
    default:
      return true;
  }
}
}  // namespace

bool TMetaClass::StartsAtDefault(const TPropInfo* AProp) const {
  // Until an instance has been measured, each property is taken to start at its default, and
  // IsStartValue rests on IsDefault alone.
  if (FStartValues.load(std::memory_order_acquire) != 2) return true;
  return std::find(FOffDefault.begin(), FOffDefault.end(), AProp) == FOffDefault.end();
}

void TMetaClass::NoteNewInstance(const TObject* AInstance) const {
  // FStartValues runs from 0 (not measured) over 1 (being read) to 2 (done). Once it is 2, later
  // constructions leave here without taking the lock.
  if (FStartValues.load(std::memory_order_acquire) == 2) return;
  // Reading a property may make objects of this class again: that
  // construction finds the class being read and goes on.
  static std::recursive_mutex lock;
  std::lock_guard guard(lock);
  // Other threads wait at the lock while the values are read, so a 1 seen during the reading comes
  // from this same thread, re-entered through a getter.
  if (FStartValues.load(std::memory_order_relaxed) != 0) return;
  FStartValues.store(1, std::memory_order_relaxed);
  std::vector<const TPropInfo*> off;
  for (const TPropInfo* p : Properties()) {
    if (!HasScalarDefault(p)) continue;
    bool atDefault = false;
    try {
      atDefault = p->IsDefault(AInstance);
    } catch (...) {
      // A value that cannot be read now is compared never: always written.
    }
    if (!atDefault) off.push_back(p);
  }
  FOffDefault = std::move(off);
  // The release store comes after FOffDefault is filled. A thread that reads 2 with acquire
  // therefore sees the complete list, and StartsAtDefault can search it without a lock.
  FStartValues.store(2, std::memory_order_release);
}

const std::vector<const TPropInfo*>& TMetaClass::Properties() const {
  static std::recursive_mutex lock;  // the parent's list is built under it too
  std::lock_guard guard(lock);
  if (!FAllPropertiesBuilt) {
    // Inherited properties come first. With Width and Height from the parent and Width and Color
    // declared here, the result is this class's Width, the parent's Height, then Color. The
    // parent's list is copied, so ancestors need their properties registered before a descendant's
    // list is first built.
    FAllProperties = FParent ? FParent->Properties() : std::vector<const TPropInfo*>{};
    for (const auto& p : FOwnProperties) {
      bool replaced = false;
      for (auto& q : FAllProperties)
        if (SameText(q->Name, p->Name)) {
          q = p.get();  // a redeclaration keeps the place of the original
          replaced = true;
        }
      if (!replaced) FAllProperties.push_back(p.get());
    }
    FAllPropertiesBuilt = true;
  }
  return FAllProperties;
}

TFieldInfo& TMetaClass::AddField(TFieldInfo AInfo) {
  AInfo.Owner = this;
  FOwnFields.push_back(std::make_unique<TFieldInfo>(std::move(AInfo)));
  FAllFieldsBuilt = false;
  return *FOwnFields.back();
}

const std::vector<const TFieldInfo*>& TMetaClass::Fields() const {
  static std::recursive_mutex lock;  // the parent's table is built under it too
  std::lock_guard guard(lock);
  if (!FAllFieldsBuilt) {
    FAllFields = FParent ? FParent->Fields() : std::vector<const TFieldInfo*>{};
    // Unlike properties, a field with the same name as an inherited one does not replace it; both
    // stay in the table.
    for (const auto& f : FOwnFields) FAllFields.push_back(f.get());
    FAllFieldsBuilt = true;
  }
  return FAllFields;
}

const TInterfaceEntry* TMetaClass::FindInterface(const TGUID& AIID) const {
  for (TClass c = this; c; c = c->FParent)
    for (const auto& i : c->FInterfaces)
      if (i.IID == AIID) return &i;
  return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view AName) const {
  for (TClass c = this; c; c = c->FParent)
    for (const auto& m : c->FMethods)
      if (SameText(m.Name, AName)) return &m;
  return nullptr;
}

const TMethodInfo* TMetaClass::FindMethodFor(const TValue& AEvent, const TObject* AInstance) const {
  // Methods of the most derived class are tried first, so where several are bound to the event the
  // nearest one is returned.
  for (TClass c = this; c; c = c->FParent)
    for (const auto& m : c->FMethods)
      if (m.IsBoundTo(AEvent, AInstance)) return &m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TObject

TClass TObject::ClassInfo() {
  // Allocated once and never freed, so class references stay valid while static objects are
  // destroyed at program exit.
  static const TMetaClass* const meta = new TMetaClass("TObject", "System", nullptr,
                                                       sizeof(TObject), &Detail::DefaultFactory<TObject>);
  return meta;
}

// Calls still queued for the main thread on this object are dropped, and
// its monitor released.
TObject::~TObject() {
  // Free has done this already; it matters for an object destroyed without Free, such as one whose
  // constructor raised.
  FLife.End();
  Detail::ObjectDestroyed(this);
}

void* TObject::GetInterface(const TGUID& AIID) {
  const TInterfaceEntry* entry = ClassType()->FindInterface(AIID);
  return entry ? entry->Cast(this) : nullptr;
}

void TObject::Free() {
  // Nothing queued for the object runs once its destruction began: a wait
  // during the destruction (for a thread) serves the queue.
  if (!FLife.Alive()) return;
  // Marked before any hook runs, so a second Free made from BeforeDestruction returns at the check
  // above instead of deleting the object twice.
  FLife.End();
  Detail::ObjectDestroying(this);
  BeforeDestruction();
  delete this;
}

// ---------------------------------------------------------------------------
// Class registry

namespace {

struct TClassRegistry {
  std::mutex Lock;
  std::vector<TClass> Classes;
};

TClassRegistry& Registry() {
  // Created on first use, so classes can register from static initialisers in whatever order those
  // run, and never freed, so they can unregister during exit.
  static TClassRegistry* r = new TClassRegistry;
  return *r;
}

}  // namespace

void RegisterClass(TClass AClass) {
  auto& r = Registry();
  std::lock_guard guard(r.Lock);
  // Keeps each class in the list once, so a single UnRegisterClass undoes repeated registrations.
  for (TClass c : r.Classes)
    if (c == AClass) return;
  r.Classes.push_back(AClass);
}

void RegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) RegisterClass(c);
}

void UnRegisterClass(TClass AClass) {
  auto& r = Registry();
  std::lock_guard guard(r.Lock);
  std::erase(r.Classes, AClass);
}

void UnRegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) UnRegisterClass(c);
}

TClass GetClass(std::string_view AName) {
  auto& r = Registry();
  std::lock_guard guard(r.Lock);
  // Plain names are tried over the whole list before qualified ones such as System.TObject. Where
  // two units register the same plain name, the class registered first is found, and the other
  // needs its qualified name.
  for (TClass c : r.Classes)
    if (SameText(c->ClassName(), AName)) return c;
  for (TClass c : r.Classes)
    if (SameText(c->QualifiedClassName(), AName)) return c;
  return nullptr;
}

TClass FindClass(std::string_view AName) {
  TClass c = GetClass(AName);
  // Raises where GetClass returns nil, so callers may use the result unchecked.
  if (!c) throw EClassNotFound(Format("Class %s not found", {AName}));
  return c;
}

}  // namespace Korvane::Platform
