// Helpers shared by the definition tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/defs/Korvane.DefTypes.h"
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

// FNV-1a over the whole definition: its JSON text (hierarchy, transforms,
// materials, index maps) and the exact bytes and formats of every mesh's
// vertex and index buffers. Pinned digests of it show that a reader still
// makes exactly the definitions it made.
inline uint64_t DefinitionDigest(Korvane::TModelDef* AModel) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](const void* AData, size_t ASize) {
    const auto* p = static_cast<const uint8_t*>(AData);
    for (size_t i = 0; i < ASize; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  };
  const std::string text = AModel->ToJSON()->ToJSON();
  mix(text.data(), text.size());
  AModel->Traverse(true, [&](Korvane::TTransformDef*, Korvane::Integer, Korvane::TTransformDef* AChild) {
    mix(AChild->Id().data(), AChild->Id().size());
    if (auto* mesh = dynamic_cast<Korvane::TMeshDef*>(AChild)) {
      if (Korvane::TVertexBuffer* vb = mesh->VertexSource()) mix(vb->Buffer(), static_cast<size_t>(vb->Size()));
      if (Korvane::TIndexBuffer* ib = mesh->IndexSource()) mix(ib->Buffer(), static_cast<size_t>(ib->Size()));
    }
    return true;
  });
  return h;
}

}  // namespace DefTest
