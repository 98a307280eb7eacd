// Helpers shared by the definition tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/context/Korvane.Context.Buffers.h"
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

// For tests that read back what a mesh's buffers hold: they read the copy
// the neutral buffer class keeps in memory. The GL class, registered when the
// program starts, hands its bytes to the GPU instead once a GL context is
// current on the main thread, and the first material made in the process
// makes one; so these tests register the neutral class while they run.
class TMemoryBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = Korvane::BufferObjectClass;
    Korvane::BufferObjectClass = &Korvane::NewBufferObject<Korvane::TBufferObject>;
  }
  void TearDown() override { Korvane::BufferObjectClass = FSaved; }

 private:
  Korvane::TBufferObjectClass FSaved = nullptr;
};

}  // namespace DefTest
