/*
 * Builds, converts and prints values that carry their own type information. The type pointer
 * decides which storage field holds the data, so the readers look at Kind() first and touch just
 * the matching field. Several named readers go through the AsType template, which calls back into
 * the TryAs helpers here and raises EInvalidCast when they refuse.
 */
#include "platform/objects/Value.h"

#include <cstdio>

#include "platform/objects/Object.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

// The ordinal is stored without a check against the type's range, and AType is kept as a pointer,
// so it must outlive the value. A null AType yields a value that counts as empty.
TValue TValue::FromOrdinal(const TTypeInfo* AType, int64_t AOrdinal) {
  TValue V;
  V.FType = AType;
  V.FOrdinal = AOrdinal;
  return V;
}

TValue TValue::FromDateTime(TDateTime AValue) {
  // One static description serves all calls, so its address stays valid for the values that point
  // to it.
  static const TTypeInfo info = [] {
    TTypeInfo I;
    I.Kind = tkFloat;
    I.Name = "TDateTime";
    I.FloatType = ftDouble;
    I.CppType = typeid(TDateTime);
    return I;
  }();
  TValue V;
  V.FType = &info;
  V.FFloat = AValue;
  return V;
}

bool TValue::IsOrdinal() const {
  switch (Kind()) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkEnumeration:
      return true;
    default:
      return false;
  }
}

void TValue::InvalidCast() const { throw EInvalidCast("Invalid class typecast"); }

bool TValue::TryAsInt64(int64_t& AResult) const {
  switch (Kind()) {
    case tkInteger:
    case tkInt64:
      AResult = FOrdinal;
      return true;
    default:
      return false;
  }
}

bool TValue::TryAsDouble(double& AResult) const {
  switch (Kind()) {
    case tkFloat:
      AResult = FFloat;
      return true;
    case tkInteger:
    case tkInt64:
      // Integers beyond 2^53 in magnitude may be rounded here.
      AResult = static_cast<double>(FOrdinal);
      return true;
    default:
      return false;
  }
}

bool TValue::TryAsStringValue(std::string& AResult) const {
  if (Kind() == tkUString) {
    AResult = FString;
    return true;
  }
  if (Kind() == tkChar) {
    AResult.clear();
    // Code points below 0x80 are a single byte; others are encoded, so 0xE9 becomes the two bytes
    // C3 A9.
    if (FOrdinal < 0x80)
      AResult += static_cast<char>(FOrdinal);
    else
      AppendUTF8(AResult, static_cast<char32_t>(FOrdinal));
    return true;
  }
  return false;
}

int32_t TValue::AsInteger() const { return AsType<int32_t>(); }
int64_t TValue::AsInt64() const { return AsType<int64_t>(); }

int64_t TValue::AsOrdinal() const {
  switch (Kind()) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkEnumeration:
    case tkSet:
      return FOrdinal;
    default:
      InvalidCast();
  }
}

bool TValue::AsBoolean() const { return AsType<bool>(); }
double TValue::AsExtended() const { return AsType<double>(); }
std::string TValue::AsString() const { return AsType<std::string>(); }

TObject* TValue::AsObject() const {
  if (Kind() != tkClass) InvalidCast();
  return FObject;
}

std::string TValue::ToString() const {
  switch (Kind()) {
    case tkUnknown:
      return IsEmpty() ? "(empty)" : "(unknown)";
    case tkInteger:
    case tkInt64:
      // Unsigned 64-bit values share the signed field, so a stored -1 must print as
      // 18446744073709551615.
      if (FType->CppType == typeid(uint64_t)) return std::to_string(static_cast<uint64_t>(FOrdinal));
      return std::to_string(FOrdinal);
    case tkChar: {
      std::string s;
      TryAsStringValue(s);
      return s;
    }
    case tkEnumeration:
      return FType->EnumName(FOrdinal);
    case tkSet: {
      std::string s = "[";
      bool first = true;
      for (int i = 0; i < 64; ++i) {
        // Bit i stands for the element with ordinal i: bits 0 and 2 give "[0,2]" when there is no
        // element type to name them.
        if (!(static_cast<uint64_t>(FOrdinal) >> i & 1)) continue;
        if (!first) s += ',';
        first = false;
        s += FType->ElementType ? FType->ElementType->EnumName(i) : std::to_string(i);
      }
      return s + "]";
    }
    case tkFloat:
      return FloatToStr(FFloat);
    case tkUString:
      return FString;
    case tkClass: {
      TObject* object = FObject;
      if (!object) return "(empty)";
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(object));
      return "(" + object->ClassName() + " @ " + addr + ")";
    }
    case tkRecord:
      return "(record)";
    case tkArray:
      return "(" + FType->Name + ")";
    case tkDynArray:
      return "(dynamic array)";
    case tkMethod:
      return "(method)";
  }
  return "";
}

}  // namespace Korvane::Platform
