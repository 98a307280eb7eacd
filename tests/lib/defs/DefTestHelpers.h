// Helpers shared by the definition tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/rtl/Json.h"

namespace DefTest {

// Parses JSON text that must be an object.
inline std::unique_ptr<Korvane::Platform::TJSONObject> ParseObject(const std::string& AText) {
  std::unique_ptr<Korvane::Platform::TJSONValue> v = Korvane::Platform::TJSONObject::ParseJSONValue(AText);
  auto* o = dynamic_cast<Korvane::Platform::TJSONObject*>(v.get());
  if (!o) {
    ADD_FAILURE() << "not a JSON object: " << AText;
    return std::make_unique<Korvane::Platform::TJSONObject>();
  }
  v.release();
  return std::unique_ptr<Korvane::Platform::TJSONObject>(o);
}

// Text with single quotes turned into double quotes, for readable fixtures.
inline std::string Q(std::string AText) {
  for (char& c : AText)
    if (c == '\'') c = '"';
  return AText;
}

// The identity matrix as definitions write it.
inline const std::string IdentityText =
    "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
    "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";

}  // namespace DefTest
