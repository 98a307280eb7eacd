// Typed access to the members of a definition's JSON object, shared by the
// definition readers. A member of the wrong kind raises the platform's
// EInvalidCast, as the readers' callers expect.
#pragma once

#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Json.h"

namespace Korvane::DefJson {

using Platform::EInvalidCast;
using Platform::TJSONArray;
using Platform::TJSONNumber;
using Platform::TJSONObject;
using Platform::TJSONString;
using Platform::TJSONValue;

// The member AName of AValue; nullptr when AValue is nil or has none.
inline const TJSONValue* Member(const TJSONObject* AValue, std::string_view AName) {
  return AValue ? AValue->GetValue(AName) : nullptr;
}

// A string value (numbers are strings of the JSON model too: not these).
inline bool IsStringValue(const TJSONValue* AValue) {
  return dynamic_cast<const TJSONString*>(AValue) != nullptr && dynamic_cast<const TJSONNumber*>(AValue) == nullptr;
}

inline const TJSONArray* AsArray(const TJSONValue* AValue) {
  auto* a = dynamic_cast<const TJSONArray*>(AValue);
  if (!a) throw EInvalidCast("Invalid class typecast");
  return a;
}

inline const TJSONObject* AsObject(const TJSONValue* AValue) {
  auto* o = dynamic_cast<const TJSONObject*>(AValue);
  if (!o) throw EInvalidCast("Invalid class typecast");
  return o;
}

inline const TJSONNumber* AsNumber(const TJSONValue* AValue) {
  auto* n = dynamic_cast<const TJSONNumber*>(AValue);
  if (!n) throw EInvalidCast("Invalid class typecast");
  return n;
}

}  // namespace Korvane::DefJson
