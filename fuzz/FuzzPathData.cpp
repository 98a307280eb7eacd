// 3D path data from arbitrary input: the first byte chooses the text form
// (`Data`) or the streamed "Path" bytes. Whatever reads must write `Data`
// that reads back to the same points (text read twice settles), and the
// path must flatten and measure without failing other than by raising.
#include <cmath>
#include <cstdint>
#include <string>

#include "lib/animation/Korvane.Utils.Path.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

struct TPathPtr {
  TKorvanePath3DData* P = TKorvanePath3DData::Create();
  ~TPathPtr() { P->Free(); }
};

bool SamePoints(const TKorvanePath3DData* A, const TKorvanePath3DData* B) {
  if (A->Count() != B->Count()) return false;
  for (int i = 0; i < A->Count(); ++i) {
    const auto& a = A->GetPoint(i);
    const auto& b = B->GetPoint(i);
    if (a.Kind != b.Kind || a.Point.X != b.Point.X || a.Point.Y != b.Point.Y || a.Point.Z != b.Point.Z) return false;
  }
  return true;
}

void Exercise(TKorvanePath3DData* APath) {
  try {
    TKorvanePolygon3D polygon;
    APath->FlattenToPolygon(polygon, 0.25f);
    APath->GetLength();
    APath->GetBounds();
  } catch (const Exception&) {
    // A Bezier triple cut short raises the list's index error.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  TPathPtr first;
  const bool text = (data[0] & 1) == 0;
  try {
    if (text) {
      first.P->SetData(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
      TBytesStream stream(TBytes(data + 1, data + size));
      first.P->ReadPath(&stream);
    }
  } catch (const Exception&) {
    // A refused reading leaves only finite points behind.
    for (int i = 0; i < first.P->Count(); ++i) {
      const TPoint3D p = first.P->GetPoint(i).Point;
      Check(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    }
    return 0;
  }
  Exercise(first.P);

  // What was read writes text that reads back.
  const std::string written = first.P->Data();
  TPathPtr second;
  second.P->SetData(written);
  if (text) Check(SamePoints(first.P, second.P));
  // Bytes may hold figures no text spells (a Close carries any point, a
  // curve may be cut short): read back once, the text settles.
  TPathPtr third;
  third.P->SetData(second.P->Data());
  Check(SamePoints(second.P, third.P));
  Check(third.P->Data() == second.P->Data());

  // The bytes written read back the same.
  TBytesStream out;
  first.P->WritePath(&out);
  out.SetPosition(0);
  TPathPtr fourth;
  fourth.P->ReadPath(&out);
  Check(SamePoints(first.P, fourth.P));
  return 0;
}
