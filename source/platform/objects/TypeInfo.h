// Run-time type information: what the property table, TValue and form
// streaming know about a type.
//
// Enumerations and records announce themselves with KORVANE_ENUM and
// KORVANE_RECORD (or KORVANE_RECORD_FIELDS, which adds the field table)
// next to their declaration; static arrays are tkArray; classes derived from TObject
// carry their metaclass (platform/Object.h).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Kept.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TObject;
class TMetaClass;
using TClass = const TMetaClass*;

enum TTypeKind {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkSet,
  tkClass,
  tkMethod,
  tkInt64,
  tkDynArray,
  tkUString,
  tkRecord,
  tkArray,  // a static array: ElementType, ElementCount
};

enum TOrdType { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// Value names of an enumeration, in ordinal order.
struct TEnumNames {
  std::string TypeName;
  std::vector<std::string> Names;
};

struct TTypeInfo;

// A field of a record: its name, its byte offset in the record and its type.
struct TRecordField {
  std::string Name;
  size_t Offset = 0;
  const TTypeInfo* Type = nullptr;
};

struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  std::type_index CppType = typeid(void);
  TOrdType OrdType = otSLong;        // tkInteger
  TFloatType FloatType = ftDouble;   // tkFloat
  int64_t MinValue = 0;              // tkInteger, tkInt64, tkEnumeration
  int64_t MaxValue = 0;
  const TEnumNames* EnumNames = nullptr;      // tkEnumeration
  const TTypeInfo* ElementType = nullptr;     // tkSet, tkDynArray
  TClass (*ClassTypeOf)() = nullptr;          // tkClass (resolved lazily)
  // Bytes of a value of the type (sizeof).
  size_t Size = 0;
  // tkRecord declared with KORVANE_RECORD_FIELDS: the fields in declaration
  // order (nullptr for records without a field table).
  const std::vector<TRecordField>* Fields = nullptr;
  int64_t ElementCount = 0;                    // tkArray (ElementType too)

  TClass ClassType() const { return ClassTypeOf ? ClassTypeOf() : nullptr; }
  // Name of an enumeration value; the number when it has no name.
  std::string EnumName(int64_t AOrdinal) const;
  // Ordinal of an enumeration value name (case-insensitive); -1 when unknown.
  int64_t EnumValue(std::string_view AName) const;
};

// A field of a class, as the class's field table lists it (Object.h:
// TClassBuilder::Field). The table holds the state that a copy of an object
// takes over; the platform's own bookkeeping (owner, parent, children lists,
// caches) is not listed.
enum TFieldKind {
  fkValue,     // numbers, strings, records, sets, events: copied as they are
  fkObject,    // a reference to an object (or an owned container, Generic)
  fkDynArray,  // a dynamic array
};
// How an object field holds its object: Weak, Unsafe and Ref mark references
// that do not own; Volatile marks a value that changes on its own.
enum class TFieldAttribute { Weak, Unsafe, Ref, Volatile };
using TFieldAttributes = TSet<TFieldAttribute>;

struct TFieldInfo {
  std::string Name;
  TFieldKind Kind = fkValue;
  // fkObject: the declared class; nullptr for a container.
  TClass (*DeclaredClassOf)() = nullptr;
  // fkObject: a parameterized container (a list or dictionary of the
  // object's own, never shared and never assigned).
  bool Generic = false;
  TFieldAttributes Attributes;
  TClass Owner = nullptr;  // the class that declares it
  // fkObject (not Generic): read and write the reference; writing may go
  // through the class's setter.
  std::function<TObject*(const TObject*)> GetObject;
  std::function<void(TObject*, TObject*)> SetObject;
  // fkValue: the field of ADest takes ASource's value. An event bound to
  // ASource itself is bound to the same method of ADest.
  std::function<void(TObject* ADest, const TObject* ASource)> CopyValue;

  TClass DeclaredClass() const { return DeclaredClassOf ? DeclaredClassOf() : nullptr; }
};

// Hooks found by argument-dependent lookup (see the macros below).
template <class T>
concept HasEnumNames = requires { KorvaneEnumNames(static_cast<T*>(nullptr)); };
template <class T>
concept HasRecordName = requires { KorvaneRecordName(static_cast<T*>(nullptr)); };
template <class T>
concept IsObjectPointer =
    std::is_pointer_v<T> && requires { std::remove_pointer_t<T>::ClassInfo(); };

template <class T>
concept HasRecordFields = requires { KorvaneRecordFields(static_cast<T*>(nullptr)); };
template <class T>
struct TIsStaticArray : std::false_type {};
template <class E, size_t N>
struct TIsStaticArray<std::array<E, N>> : std::true_type {
  using Element = E;
  static constexpr size_t Count = N;
};
template <class E, size_t N>
struct TIsStaticArray<E[N]> : std::true_type {
  using Element = E;
  static constexpr size_t Count = N;
};

template <class T>
struct TIsSet : std::false_type {};
template <class E>
struct TIsSet<TSet<E>> : std::true_type {
  using Element = E;
};
template <class T>
struct TIsVector : std::false_type {};
template <class E, class A>
struct TIsVector<std::vector<E, A>> : std::true_type {
  using Element = E;
};
template <class T>
struct TIsEvent : std::false_type {};
template <class S>
struct TIsEvent<TEvent<S>> : std::true_type {};
// The pointer a field holds its object by: the field's own type, or the
// pointer a TKept field reads as.
template <class F>
struct TFieldObject {
  using Pointer = F;
};
template <class C>
struct TFieldObject<TKept<C>> {
  using Pointer = C*;
};

template <class T>
const TTypeInfo* TypeInfo();

namespace Detail {

template <class T>
TTypeInfo MakeTypeInfo() {
  TTypeInfo I;
  I.CppType = typeid(T);
  I.Size = sizeof(T);
  if constexpr (std::is_same_v<T, bool>) {
    static const TEnumNames names{"Boolean", {"False", "True"}};
    I.Kind = tkEnumeration, I.Name = "Boolean", I.EnumNames = &names, I.MaxValue = 1;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t>) {
    I.Kind = tkChar, I.Name = std::is_same_v<T, char> ? "AnsiChar" : "Char";
    I.MaxValue = std::is_same_v<T, char> ? 255 : 65535;
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    I.Kind = tkInt64, I.Name = std::is_signed_v<T> ? "Int64" : "UInt64";
    I.MinValue = std::is_signed_v<T> ? INT64_MIN : 0;
    I.MaxValue = INT64_MAX;
  } else if constexpr (std::is_integral_v<T>) {
    I.Kind = tkInteger;
    I.MinValue = static_cast<int64_t>(std::numeric_limits<T>::min());
    I.MaxValue = static_cast<int64_t>(std::numeric_limits<T>::max());
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1)
      I.OrdType = s ? otSByte : otUByte, I.Name = s ? "ShortInt" : "Byte";
    else if constexpr (sizeof(T) == 2)
      I.OrdType = s ? otSWord : otUWord, I.Name = s ? "SmallInt" : "Word";
    else
      I.OrdType = s ? otSLong : otULong, I.Name = s ? "Integer" : "Cardinal";
  } else if constexpr (std::is_same_v<T, float>) {
    I.Kind = tkFloat, I.Name = "Single", I.FloatType = ftSingle;
  } else if constexpr (std::is_floating_point_v<T>) {
    I.Kind = tkFloat, I.Name = "Double", I.FloatType = ftDouble;
  } else if constexpr (std::is_same_v<T, std::string>) {
    I.Kind = tkUString, I.Name = "string";
  } else if constexpr (std::is_enum_v<T>) {
    I.Kind = tkEnumeration;
    if constexpr (HasEnumNames<T>) {
      I.EnumNames = &KorvaneEnumNames(static_cast<T*>(nullptr));
      I.Name = I.EnumNames->TypeName;
      I.MaxValue = static_cast<int64_t>(I.EnumNames->Names.size()) - 1;
    } else {
      I.Name = typeid(T).name();
      I.MaxValue = INT32_MAX;
    }
  } else if constexpr (TIsSet<T>::value) {
    I.Kind = tkSet;
    I.ElementType = TypeInfo<typename TIsSet<T>::Element>();
    I.Name = "set of " + I.ElementType->Name;
  } else if constexpr (TIsVector<T>::value) {
    I.Kind = tkDynArray;
    I.ElementType = TypeInfo<typename TIsVector<T>::Element>();
    I.Name = "TArray<" + I.ElementType->Name + ">";
  } else if constexpr (TIsStaticArray<T>::value) {
    I.Kind = tkArray;
    I.ElementType = TypeInfo<typename TIsStaticArray<T>::Element>();
    I.ElementCount = static_cast<int64_t>(TIsStaticArray<T>::Count);
    I.Name = "array[0.." + std::to_string(I.ElementCount - 1) + "] of " + I.ElementType->Name;
  } else if constexpr (TIsEvent<T>::value) {
    I.Kind = tkMethod, I.Name = "TMethod";
  } else if constexpr (IsObjectPointer<T>) {
    I.Kind = tkClass;
    I.ClassTypeOf = [] { return std::remove_pointer_t<T>::ClassInfo(); };
    I.Name = "class";  // the metaclass's name is read through ClassType()
  } else if constexpr (HasRecordName<T>) {
    I.Kind = tkRecord, I.Name = KorvaneRecordName(static_cast<T*>(nullptr));
    if constexpr (HasRecordFields<T>) I.Fields = &KorvaneRecordFields(static_cast<T*>(nullptr));
  } else {
    static_assert(sizeof(T) == 0, "type has no run-time type information");
  }
  return I;
}

}  // namespace Detail

// The type information of T; one instance per type for the whole program.
template <class T>
const TTypeInfo* TypeInfo() {
  static const TTypeInfo info = Detail::MakeTypeInfo<T>();
  return &info;
}

// Name of the type (for classes, the class name).
std::string TypeName(const TTypeInfo* AType);

// Alternative names of an enumeration's values (names a type had in older
// stored data): EnumValue finds a value by its alias too, EnumName keeps
// the value's own name. AAliases[i] names value AFirst + i. Adding aliases
// again replaces the type's aliases; removing forgets them.
void AddEnumElementAliases(const TTypeInfo* AType, const std::vector<std::string>& AAliases, int64_t AFirst = 0);
void RemoveEnumElementAliases(const TTypeInfo* AType);

}  // namespace Korvane::Platform

// Declares the value names of enumeration Type (in ordinal order); place it in
// the namespace that declares Type.
#define KORVANE_ENUM(Type, ...)                                                   \
  inline const ::Korvane::Platform::TEnumNames& KorvaneEnumNames(Type*) {          \
    static const ::Korvane::Platform::TEnumNames names{#Type, {__VA_ARGS__}};     \
    return names;                                                                 \
  }

// Declares Type a record with run-time type information; place it in the
// namespace that declares Type.
#define KORVANE_RECORD(Type) \
  inline const char* KorvaneRecordName(Type*) { return #Type; }

// Declares Type a record with run-time type information and a field table;
// list the fields with KORVANE_FIELD(Type, Member), in declaration order.
#define KORVANE_RECORD_FIELDS(Type, ...)                                                        \
  inline const char* KorvaneRecordName(Type*) { return #Type; }                               \
  inline const std::vector<::Korvane::Platform::TRecordField>& KorvaneRecordFields(Type*) {    \
    static const std::vector<::Korvane::Platform::TRecordField> fields{__VA_ARGS__};          \
    return fields;                                                                            \
  }
#define KORVANE_FIELD(Type, Member)                                                               \
  ::Korvane::Platform::TRecordField {                                                             \
    #Member, offsetof(Type, Member), ::Korvane::Platform::TypeInfo<decltype(Type::Member)>()      \
  }
