// TObject, the root of every class with run-time type information, and its
// metaclass: class name, unit, parent, a factory (the virtual constructor)
// and the published-property table.
//
// Construction runs in two phases. `T::Create(args...)` first runs the C++
// constructor, which only initialises fields and calls nothing virtual, then
// `Construct()` and `AfterConstruction()`, both virtual and so dispatched to
// the most derived class. A class whose constructor must reach overrides
// (a cube that builds its mesh, a material source that creates its
// material) puts that part in `Construct()`, calling `inherited::Construct()`
// first. When either phase raises, the object is destroyed and the exception
// passes on. Objects are destroyed with `Free()` or `FreeAndNil(ref)`.
//
// Each class declares itself with KORVANE_CLASS(Name, Base) in its body and
// KORVANE_IMPLEMENT_CLASS(Name, "Unit.Name", builder) in its source file.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/objects/TypeInfo.h"
#include "platform/objects/Value.h"

namespace Korvane::Platform {

class TComponent;
class TCollection;
class TPersistent;

namespace Detail {
struct TMonitorState;
struct TMonitorSlot;
}  // namespace Detail

KORVANE_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
KORVANE_DECLARE_EXCEPTION(EPropertyError, Exception);

// A published property: its name and type, accessors that go through the
// class's own getter and setter, the stored default and the stored predicate.
struct TPropInfo {
  std::string Name;
  const TTypeInfo* PropType = nullptr;
  TClass Owner = nullptr;  // the class that declares it
  std::function<TValue(const TObject*)> Getter;
  std::function<void(TObject*, const TValue&)> Setter;  // empty: read-only
  // The same setter taking the address of a value of exactly PropType's
  // C++ type (empty for properties described without the class builder).
  std::function<void(TObject*, const void*)> TypedSetter;
  TValue Default;                                        // empty: no default
  std::function<bool(const TObject*)> StoredProc;       // empty: always stored

  bool IsWritable() const { return static_cast<bool>(Setter); }
  TValue GetValue(const TObject* AInstance) const;
  // Raises EPropertyError for a read-only property and EInvalidCast when
  // AValue is not of the property's type.
  void SetValue(TObject* AInstance, const TValue& AValue) const;
  // As SetValue(TValue::From(AValue)); a value of exactly the property's
  // type goes to the setter without a TValue in between.
  template <class V>
  void SetTypedValue(TObject* AInstance, const V& AValue) const {
    if (TypedSetter && PropType == TypeInfo<V>())
      TypedSetter(AInstance, &AValue);
    else
      SetValue(AInstance, TValue::From(AValue));
  }
  bool IsStored(const TObject* AInstance) const;
  // True when the property has a default and AInstance's value equals it.
  bool IsDefault(const TObject* AInstance) const;
  // True when AInstance's value is one that a new object of its class has
  // as well: the declared default, and a new object starts at it
  // (TMetaClass::StartsAtDefault). The form writer leaves such values out.
  bool IsStartValue(const TObject* AInstance) const;
};

// A published method that form files may name as an event handler.
struct TMethodInfo {
  std::string Name;
  std::type_index EventType = typeid(void);
  std::function<TValue(TObject*)> MakeEvent;                     // bound to the instance
  std::function<bool(const TValue&, const TObject*)> IsBoundTo;  // the event calls it on the instance
};

// An interface that a class implements: its identity and the cast from an
// instance to the interface.
struct TInterfaceEntry {
  TGUID IID;
  void* (*Cast)(TObject* AInstance);
};

class TMetaClass {
 public:
  using TFactory = TObject* (*)(TObject* AArg);

  TMetaClass(std::string AName, std::string AUnitName, TClass AParent, size_t AInstanceSize,
             TFactory AFactory);
  TMetaClass(const TMetaClass&) = delete;

  const std::string& ClassName() const { return FName; }
  const std::string& UnitName() const { return FUnitName; }
  // "Unit.Name.TClass"; the class name alone when the unit is empty.
  std::string QualifiedClassName() const;
  TClass ClassParent() const { return FParent; }
  size_t InstanceSize() const { return FInstanceSize; }
  bool InheritsFrom(TClass AClass) const;

  // The virtual constructor: for components AArg is the owner, for
  // collection items the collection; other classes ignore it. Raises
  // EAbstractError for a class that cannot be instantiated.
  bool CanCreate() const { return FFactory != nullptr; }
  TObject* CreateInstance(TObject* AArg = nullptr) const;

  // The property of that name (case-insensitive), the nearest declaration
  // along the class chain; nullptr when there is none.
  const TPropInfo* FindProperty(std::string_view AName) const;
  // Every published property, those of the base classes first, each name once.
  const std::vector<const TPropInfo*>& Properties() const;
  const TMethodInfo* FindMethod(std::string_view AName) const;
  // The published method that AEvent calls on AInstance, if any.
  const TMethodInfo* FindMethodFor(const TValue& AEvent, const TObject* AInstance) const;

  // The interface with identity AIID implemented by this class or a parent.
  const TInterfaceEntry* FindInterface(const TGUID& AIID) const;

  // Whether a new object of this class holds AProp's declared default when
  // its construction ends. Learnt from the first object of the class made
  // (NoteNewInstance, run by FinishConstruction): each scalar property with
  // a declared default is read once then. True while no object was made
  // and for properties without a default or of another kind.
  bool StartsAtDefault(const TPropInfo* AProp) const;
  // Records the start values of AInstance when it is the class's first.
  void NoteNewInstance(const TObject* AInstance) const;

  // The field table: every listed field of the class, those of the base
  // classes first, each class's in declaration order. A class lists its
  // fields with KORVANE_FIELDS (below); HasFieldTable tells whether this
  // class itself did (a class may list none).
  const std::vector<const TFieldInfo*>& Fields() const;
  bool HasFieldTable() const { return FHasFieldTable; }
  // Whether instances take another object's state through
  // TPersistent::Assign.
  bool CanAssign() const { return FCanAssign; }

  // Used while a class is described.
  TPropInfo& AddProperty(TPropInfo AInfo);
  void AddMethod(TMethodInfo AInfo);
  void AddInterface(TInterfaceEntry AEntry) { FInterfaces.push_back(AEntry); }
  TFieldInfo& AddField(TFieldInfo AInfo);
  void SetHasFieldTable() { FHasFieldTable = true; }
  void SetCanAssign() { FCanAssign = true; }

 private:
  std::string FName, FUnitName;
  TClass FParent;
  size_t FInstanceSize;
  TFactory FFactory;
  std::vector<std::unique_ptr<TPropInfo>> FOwnProperties;
  std::vector<TMethodInfo> FMethods;
  std::vector<TInterfaceEntry> FInterfaces;
  mutable std::vector<const TPropInfo*> FAllProperties;
  mutable bool FAllPropertiesBuilt = false;
  std::vector<std::unique_ptr<TFieldInfo>> FOwnFields;
  mutable std::vector<const TFieldInfo*> FAllFields;
  mutable bool FAllFieldsBuilt = false;
  bool FHasFieldTable = false;
  bool FCanAssign = false;
  // The properties whose declared default a new object does not hold.
  mutable std::vector<const TPropInfo*> FOffDefault;
  mutable std::atomic<int> FStartValues{0};  // 0 unknown, 1 being read, 2 known
};

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static TClass ClassInfo();
  virtual TClass ClassType() const { return ClassInfo(); }
  const std::string& ClassName() const { return ClassType()->ClassName(); }
  std::string QualifiedClassName() const { return ClassType()->QualifiedClassName(); }
  const std::string& UnitName() const { return ClassType()->UnitName(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }
  size_t InstanceSize() const { return ClassType()->InstanceSize(); }
  virtual std::string ToString() const { return ClassName(); }

  // The interface with identity AIID when the class declares it (nullptr
  // otherwise); cast the result to that interface's type.
  void* GetInterface(const TGUID& AIID);

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Ends the object's life (Life), drops the calls still queued for the
  // main thread that are aimed at it, runs BeforeDestruction, then destroys
  // the object. Freeing an object whose destruction has begun (from a
  // handler its destruction runs) does nothing: the destruction goes on.
  void Free();
  // Watches the object's life, which ends when Free begins (or, for an
  // object destroyed otherwise, when TObject's destructor runs): after
  // calling out, code checks it before touching the object again (see Fire
  // in Events.h).
  TLifeWatch Life() const { return FLife.Watch(); }
  // Whether the object's destruction has begun (its Free is under way
  // further up the stack): such an object is not freed again.
  bool DestructionBegun() const { return !FLife.Alive(); }
  // The same as Free here (no reference counting of objects).
  void DisposeOf() { Free(); }

  template <class T>
  friend T* FinishConstruction(T* AObject);

 protected:
  virtual ~TObject();
  // The part of construction that calls virtual methods (see above).
  virtual void Construct() {}

 private:
  friend struct Detail::TMonitorSlot;
  // The object's monitor (TMonitor), made when it is first entered and
  // released with the object: no table of all monitors to search.
  mutable std::atomic<Detail::TMonitorState*> FMonitor{nullptr};
  TLifeToken FLife;
};

// Completes the construction of a new object: Construct, then
// AfterConstruction; frees it and rethrows when either raises. A handler
// run meanwhile (a form's OnCreate) may free the object: then nothing of it
// is touched again and the result is nullptr.
template <class T>
T* FinishConstruction(T* AObject) {
  const TLifeWatch life = static_cast<const TObject*>(AObject)->Life();
  try {
    static_cast<TObject*>(AObject)->Construct();
    if (!life.Alive()) return nullptr;
    static_cast<TObject*>(AObject)->AfterConstruction();
  } catch (...) {
    if (life.Alive()) delete static_cast<TObject*>(AObject);
    throw;
  }
  if (!life.Alive()) return nullptr;
  const TObject* object = AObject;
  object->ClassType()->NoteNewInstance(object);
  return AObject;
}

// Frees the object AObject refers to (nothing when nil) and clears the
// reference in one step: the reference is nil before the destructor runs.
template <class T>
void FreeAndNil(T*& AObject) {
  T* object = AObject;
  AObject = nullptr;
  if (object) static_cast<TObject*>(object)->Free();
}

// Deleter for holding TObjects in std::unique_ptr.
struct TObjectDeleter {
  void operator()(TObject* AObject) const {
    if (AObject) AObject->Free();
  }
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TObjectDeleter>;

// Interfaces are abstract classes that name their identity with
// KORVANE_INTERFACE(IName, "{GUID}"); classes list the interfaces they
// implement with TClassBuilder::Implements so they can be asked by identity.
template <class I>
I* Supports(TObject* AObject) {
  return AObject ? dynamic_cast<I*>(AObject) : nullptr;
}
inline bool Supports(TObject* AObject, const TGUID& AIID) {
  return AObject && AObject->GetInterface(AIID) != nullptr;
}

// Class registry used by form streaming and class references.
void RegisterClass(TClass AClass);
void RegisterClasses(std::initializer_list<TClass> AClasses);
void UnRegisterClass(TClass AClass);
void UnRegisterClasses(std::initializer_list<TClass> AClasses);
// Look-up by class name or qualified class name, ignoring case; nullptr
// (GetClass) or EClassNotFound "Class %s not found" (FindClass) when none.
TClass GetClass(std::string_view AName);
TClass FindClass(std::string_view AName);

namespace Detail {
TComponent* AsComponent(TObject* AObject);
TCollection* AsCollection(TObject* AObject);

template <class T>
TObject* DefaultFactory(TObject* AArg) {
  if constexpr (std::is_abstract_v<T>) {
    return nullptr;
  } else if constexpr (std::is_constructible_v<T, TComponent*>) {
    return T::Create(AsComponent(AArg));
  } else if constexpr (std::is_constructible_v<T, TCollection*>) {
    return T::Create(AsCollection(AArg));
  } else if constexpr (std::is_default_constructible_v<T>) {
    return T::Create();
  } else {
    return nullptr;
  }
}

template <class T>
constexpr TMetaClass::TFactory FactoryOf() {
  if constexpr (std::is_abstract_v<T>)
    return nullptr;
  else if constexpr (std::is_constructible_v<T, TComponent*> ||
                     std::is_constructible_v<T, TCollection*> ||
                     std::is_default_constructible_v<T>)
    return &DefaultFactory<T>;
  else
    return nullptr;
}

// AValue as a pointer of type F (a pointer to a class); raises EInvalidCast
// for an object of another class.
template <class F>
F ObjectAs(TObject* AValue) {
  if (!AValue) return nullptr;
  auto* result = dynamic_cast<F>(AValue);
  if (!result) throw EInvalidCast("Invalid class typecast");
  return result;
}

// Reads a value of type V from a TValue for a property setter.
template <class V>
V PropertyValueAs(const TValue& AValue, const std::string& AName) {
  V result{};
  if (!AValue.TryAsType(result))
    throw EInvalidCast(Format("Invalid value %s for property %s", {AValue.ToString(), AName}));
  return result;
}
}  // namespace Detail

// Describes class T: its published properties and methods.
template <class T>
class TClassBuilder {
 public:
  explicit TClassBuilder(TMetaClass* AMeta) : FMeta(AMeta) {}

  // A published property read with AGetter and written with ASetter: member
  // functions, data members, or callables taking the instance. Pass nullptr
  // as ASetter for a read-only property.
  template <class G, class S>
  TClassBuilder& Property(std::string_view AName, G AGetter, S ASetter) {
    using V = std::decay_t<std::invoke_result_t<G, const T*>>;
    TPropInfo info;
    info.Name = AName;
    info.PropType = ::Korvane::Platform::TypeInfo<V>();
    info.Getter = [AGetter](const TObject* AInstance) {
      return TValue::From<V>(std::invoke(AGetter, static_cast<const T*>(AInstance)));
    };
    if constexpr (!std::is_same_v<S, std::nullptr_t>) {
      std::string name(AName);
      info.Setter = [ASetter, name](TObject* AInstance, const TValue& AValue) {
        V value = Detail::PropertyValueAs<V>(AValue, name);
        if constexpr (std::is_member_object_pointer_v<S>)
          static_cast<T*>(AInstance)->*ASetter = std::move(value);
        else
          std::invoke(ASetter, static_cast<T*>(AInstance), std::move(value));
      };
      info.TypedSetter = [ASetter](TObject* AInstance, const void* AValue) {
        const V& value = *static_cast<const V*>(AValue);
        if constexpr (std::is_member_object_pointer_v<S>)
          static_cast<T*>(AInstance)->*ASetter = value;
        else if constexpr (std::is_invocable_v<S, T*, const V&>)
          std::invoke(ASetter, static_cast<T*>(AInstance), value);
        else
          std::invoke(ASetter, static_cast<T*>(AInstance), V(value));
      };
    }
    FLast = &FMeta->AddProperty(std::move(info));
    return *this;
  }
  template <class G>
  TClassBuilder& ReadOnly(std::string_view AName, G AGetter) {
    return Property(AName, AGetter, nullptr);
  }
  // The stored default of the last property.
  template <class V>
  TClassBuilder& Default(const V& AValue) {
    using P = std::conditional_t<std::is_convertible_v<V, std::string_view> &&
                                     !std::is_same_v<V, std::nullptr_t>,
                                 std::string, V>;
    FLast->Default = TValue::From<P>(P(AValue));
    return *this;
  }
  // The stored predicate of the last property (false: never stored).
  TClassBuilder& Stored(bool AStored) {
    FLast->StoredProc = [AStored](const TObject*) { return AStored; };
    return *this;
  }
  template <class F>
  TClassBuilder& Stored(F APredicate) {
    FLast->StoredProc = [APredicate](const TObject* AInstance) {
      return static_cast<bool>(std::invoke(APredicate, static_cast<const T*>(AInstance)));
    };
    return *this;
  }
  // Declares that T implements interface I (found by I::IID()).
  template <class I>
  TClassBuilder& Implements() {
    static_assert(std::is_base_of_v<I, T>, "the class does not derive from the interface");
    FMeta->AddInterface({I::IID(), [](TObject* AInstance) -> void* {
                           return static_cast<I*>(static_cast<T*>(AInstance));
                         }});
    return *this;
  }

  // A field of the field table (see TFieldInfo), read and written directly:
  // a pointer to an object (raw or TKept) is an object field, a std::vector
  // a dynamic array, anything else a value.
  template <class F>
  TClassBuilder& Field(std::string_view AName, F T::*AMember) {
    TFieldInfo info;
    info.Name = AName;
    using P = typename TFieldObject<F>::Pointer;
    if constexpr (IsObjectPointer<P>) {
      info.Kind = fkObject;
      info.DeclaredClassOf = [] { return std::remove_pointer_t<P>::ClassInfo(); };
      info.GetObject = [AMember](const TObject* AInstance) -> TObject* {
        return static_cast<P>(static_cast<const T*>(AInstance)->*AMember);
      };
      info.SetObject = [AMember](TObject* AInstance, TObject* AValue) {
        static_cast<T*>(AInstance)->*AMember = Detail::ObjectAs<P>(AValue);
      };
    } else if constexpr (TIsVector<F>::value) {
      info.Kind = fkDynArray;
    } else {
      info.Kind = fkValue;
      info.CopyValue = [AMember](TObject* ADest, const TObject* ASource) {
        if constexpr (TIsEvent<F>::value)
          static_cast<T*>(ADest)->*AMember = (static_cast<const T*>(ASource)->*AMember)
                                                 .Relocated(ASource, ASource->InstanceSize(), ADest);
        else
          static_cast<T*>(ADest)->*AMember = static_cast<const T*>(ASource)->*AMember;
      };
    }
    FLastField = &FMeta->AddField(std::move(info));
    return *this;
  }
  // An object field written through the class's setter ASetter (a member
  // function taking the object), so that it can register what it needs.
  template <class F, class S>
    requires IsObjectPointer<typename TFieldObject<F>::Pointer>
  TClassBuilder& Field(std::string_view AName, F T::*AMember, S ASetter) {
    Field(AName, AMember);
    FLastField->SetObject = [ASetter](TObject* AInstance, TObject* AValue) {
      std::invoke(ASetter, static_cast<T*>(AInstance), Detail::ObjectAs<typename TFieldObject<F>::Pointer>(AValue));
    };
    return *this;
  }
  // A container the object keeps for itself (a list or dictionary): listed
  // so the table is complete, never copied or shared.
  TClassBuilder& Container(std::string_view AName) {
    TFieldInfo info;
    info.Name = AName;
    info.Kind = fkObject;
    info.Generic = true;
    FLastField = &FMeta->AddField(std::move(info));
    return *this;
  }
  // Adds an attribute to the last field.
  TClassBuilder& Attribute(TFieldAttribute AAttribute) {
    FLastField->Attributes.Include(AAttribute);
    return *this;
  }

  // A published method that form files can name as an event handler.
  template <class R, class... Args>
  TClassBuilder& Method(std::string_view AName, R (T::*AMethod)(Args...)) {
    using E = TEvent<R(Args...)>;
    TMethodInfo info;
    info.Name = AName;
    info.EventType = typeid(E);
    info.MakeEvent = [AMethod](TObject* AInstance) {
      return TValue::From<E>(E(static_cast<T*>(AInstance), AMethod));
    };
    info.IsBoundTo = [AMethod](const TValue& AEvent, const TObject* AInstance) {
      E event;
      return AEvent.TryAsType(event) &&
             event == E(const_cast<T*>(static_cast<const T*>(AInstance)), AMethod);
    };
    FMeta->AddMethod(std::move(info));
    return *this;
  }

 private:
  TMetaClass* FMeta;
  TPropInfo* FLast = nullptr;
  TFieldInfo* FLastField = nullptr;
};

}  // namespace Korvane::Platform

// In the body of class Name derived from Base.
#define KORVANE_CLASS(Name, Base)                                                  \
 public:                                                                           \
  using inherited = Base;                                                          \
  static ::Korvane::Platform::TClass ClassInfo();                                  \
  ::Korvane::Platform::TClass ClassType() const override { return ClassInfo(); }   \
  template <class KSelf = Name, class... KArgs>                                    \
  static KSelf* Create(KArgs&&... AArgs) {                                         \
    return ::Korvane::Platform::FinishConstruction(new KSelf(std::forward<KArgs>(AArgs)...)); \
  }                                                                                \
                                                                                   \
 private:

// In the body of class Name, after KORVANE_CLASS: declares the function
// that lists the fields Name itself declares, in declaration order, for the
// field table. Define it in the source file:
//   void Name::KorvaneDescribeFields(TClassBuilder<Name>& B) { B.Field("FSize", &Name::FSize); ... }
#define KORVANE_FIELDS(Name)                                                        \
 public:                                                                           \
  static void KorvaneDescribeFields(::Korvane::Platform::TClassBuilder<Name>& B);  \
                                                                                   \
 private:

// In the body of interface Name: its identity.
#define KORVANE_INTERFACE(Name, GuidText)                                           \
 public:                                                                           \
  static const ::Korvane::Platform::TGUID& IID() {                                  \
    static const ::Korvane::Platform::TGUID id = ::Korvane::Platform::TGUID::Create(GuidText); \
    return id;                                                                      \
  }                                                                                 \
  virtual ~Name() = default;                                                        \
                                                                                    \
 private:

// In the source file of class Name: its unit name and, optionally, a function
// void(TClassBuilder<Name>&) that describes its published members.
#define KORVANE_IMPLEMENT_CLASS(Name, UnitNameText, ...)                               \
  ::Korvane::Platform::TClass Name::ClassInfo() {                                      \
    static const ::Korvane::Platform::TMetaClass* const meta =                         \
        ::Korvane::Platform::Detail::BuildMetaClass<Name>(#Name, UnitNameText,         \
                                                          ##__VA_ARGS__);              \
    return meta;                                                                       \
  }

namespace Korvane::Platform::Detail {
template <class T, class... F>
const TMetaClass* BuildMetaClass(const char* AName, const char* AUnitName, F... ADescribe) {
  auto* meta = new TMetaClass(AName, AUnitName, T::inherited::ClassInfo(), sizeof(T),
                              FactoryOf<T>());
  TClassBuilder<T> builder(meta);
  (ADescribe(builder), ...);
  if constexpr (requires(TClassBuilder<T>& B) { T::KorvaneDescribeFields(B); }) {
    meta->SetHasFieldTable();
    T::KorvaneDescribeFields(builder);
  }
  if constexpr (requires(T* AObject, TPersistent* ASource) { AObject->Assign(ASource); }) meta->SetCanAssign();
  return meta;
}
}  // namespace Korvane::Platform::Detail
