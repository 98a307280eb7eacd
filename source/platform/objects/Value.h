// TValue: one value of any type with run-time type information, as read from
// and written to published properties.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Kept.h"
#include "platform/objects/TypeInfo.h"

namespace Korvane::Platform {

class TValue {
 public:
  TValue() = default;

  static TValue Empty() { return TValue(); }

  template <class T>
  static TValue From(const T& AValue);
  // A value of the given enumeration, set or integer type from its ordinal.
  static TValue FromOrdinal(const TTypeInfo* AType, int64_t AOrdinal);
  // A TDateTime (the type has no C++ type of its own).
  static TValue FromDateTime(TDateTime AValue);

  bool IsEmpty() const { return FType == nullptr; }
  const TTypeInfo* TypeInfo() const { return FType; }
  TTypeKind Kind() const { return FType ? FType->Kind : tkUnknown; }
  bool IsObject() const { return Kind() == tkClass; }
  bool IsOrdinal() const;

  // True when the value can be read as T: its own type, an integer that fits
  // T's range, an integer read as a float, a single character read as a
  // string, or an object whose class derives from T's.
  template <class T>
  bool IsType() const {
    T dummy{};
    return TryAsType(dummy);
  }
  // Read as TValue, any value is itself (the empty one too), and a value
  // holding a TValue (From<TValue>, as a property of that type reads) is
  // the value it holds.
  template <class T>
  bool TryAsType(T& AResult) const;
  // As TryAsType, raising EInvalidCast when the value is not a T.
  template <class T>
  T AsType() const {
    T result{};
    if (!TryAsType(result)) InvalidCast();
    return result;
  }

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  // Ordinal of an integer, character, enumeration or set (its bits) value.
  int64_t AsOrdinal() const;
  bool AsBoolean() const;
  double AsExtended() const;
  std::string AsString() const;
  TObject* AsObject() const;

  // "(empty)", "True"/"False", enumeration names, sets as "[a,b]", floats
  // with FloatToStr in the process settings, objects as "(ClassName @ hex)",
  // records as "(record)".
  std::string ToString() const;

 private:
  [[noreturn]] void InvalidCast() const;
  bool TryAsInt64(int64_t& AResult) const;
  bool TryAsDouble(double& AResult) const;
  bool TryAsStringValue(std::string& AResult) const;

  const TTypeInfo* FType = nullptr;
  int64_t FOrdinal = 0;   // integers, characters, enumerations, sets (bits)
  double FFloat = 0;      // floats
  std::string FString;    // strings
  TKept<TObject> FObject;  // not owned: none once it was freed
  std::any FOther;        // records, dynamic arrays, events
};

// A TValue is itself a record type: properties may hold one (free data of
// the host), and From<TValue> holds a value as such a record.
KORVANE_RECORD(TValue)

// ---------------------------------------------------------------------------

template <class T>
TValue TValue::From(const T& AValue) {
  TValue V;
  V.FType = ::Korvane::Platform::TypeInfo<T>();
  if constexpr (std::is_same_v<T, bool>) {
    V.FOrdinal = AValue ? 1 : 0;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t>) {
    V.FOrdinal = static_cast<int64_t>(static_cast<std::make_unsigned_t<T>>(AValue));
  } else if constexpr (std::is_integral_v<T>) {
    V.FOrdinal = static_cast<int64_t>(AValue);
  } else if constexpr (std::is_enum_v<T>) {
    V.FOrdinal = static_cast<int64_t>(AValue);
  } else if constexpr (TIsSet<T>::value) {
    V.FOrdinal = static_cast<int64_t>(AValue.Bits());
  } else if constexpr (std::is_floating_point_v<T>) {
    V.FFloat = static_cast<double>(AValue);
  } else if constexpr (std::is_same_v<T, std::string>) {
    V.FString = AValue;
  } else if constexpr (IsObjectPointer<T>) {
    V.FObject = const_cast<TObject*>(static_cast<const TObject*>(AValue));
  } else {
    V.FOther = AValue;
  }
  return V;
}

// String literals and views become strings.
template <>
inline TValue TValue::From<std::string_view>(const std::string_view& AValue) {
  return From(std::string(AValue));
}

template <class T>
bool TValue::TryAsType(T& AResult) const {
  if constexpr (std::is_same_v<T, TValue>) {
    const TValue* held = FType == ::Korvane::Platform::TypeInfo<TValue>() ? std::any_cast<TValue>(&FOther) : nullptr;
    AResult = held ? *held : *this;
    return true;
  } else if (FType == nullptr) {
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (FType->CppType != typeid(bool)) return false;
    AResult = FOrdinal != 0;
    return true;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char16_t>) {
    if (FType->Kind == tkChar && FOrdinal <= ::Korvane::Platform::TypeInfo<T>()->MaxValue) {
      AResult = static_cast<T>(FOrdinal);
      return true;
    }
    if (FType->Kind == tkUString && FString.size() == 1 && static_cast<unsigned char>(FString[0]) < 128) {
      AResult = static_cast<T>(FString[0]);
      return true;
    }
    return false;
  } else if constexpr (std::is_integral_v<T>) {
    int64_t v;
    if (!TryAsInt64(v)) return false;
    const TTypeInfo* t = ::Korvane::Platform::TypeInfo<T>();
    if (sizeof(T) < 8 && (v < t->MinValue || v > t->MaxValue)) return false;
    AResult = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    if (FType != ::Korvane::Platform::TypeInfo<T>()) return false;
    AResult = static_cast<T>(FOrdinal);
    return true;
  } else if constexpr (TIsSet<T>::value) {
    if (FType != ::Korvane::Platform::TypeInfo<T>()) return false;
    AResult = T::FromBits(static_cast<uint64_t>(FOrdinal));
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double d;
    if (!TryAsDouble(d)) return false;
    AResult = static_cast<T>(d);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TryAsStringValue(AResult);
  } else if constexpr (IsObjectPointer<T>) {
    if (FType->Kind != tkClass) return false;
    TObject* object = FObject;
    if (object == nullptr) {
      AResult = nullptr;
      return true;
    }
    T cast = dynamic_cast<T>(object);
    if (cast == nullptr) return false;
    AResult = cast;
    return true;
  } else {
    const T* p = std::any_cast<T>(&FOther);
    if (!p) return false;
    AResult = *p;
    return true;
  }
}

}  // namespace Korvane::Platform
