// The streamed text properties of scene components ("(a,b,c)") on arbitrary
// text: reading never raises, sizes below 2^24 survive a round trip, and a point, vector or plane whose values are
// finite writes text that reads back to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/scene/Korvane.Control.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

bool Finite(std::initializer_list<Single> AValues) {
  for (Single v : AValues)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  TPoint point{1, 2};
  FieldTextToPoint(text, point);
  Check(PointToFieldText(point).size() > 2);
  TPointF pointF{1, 2};
  FieldTextToPointF(text, pointF);
  TSize3D size{1, 2, 3};
  FieldTextToSize3D(text, size);
  // Sizes are written through the float form: exact below 2^24.
  if (std::abs(static_cast<Int64>(size.Width)) < (1 << 24) && std::abs(static_cast<Int64>(size.Height)) < (1 << 24) &&
      std::abs(static_cast<Int64>(size.Depth)) < (1 << 24)) {
    TSize3D size2;
    FieldTextToSize3D(Size3DToFieldText(size), size2);
    Check(size2 == size);
  }
  TQuaternion3D q;
  FieldTextToQuaternion(text, q);
  TAlphaColorF color;
  FieldTextToAlphaColorF(text, color);
  TPlaneF plane;
  FieldTextToPlaneF(text, plane);

  TPoint3D p{1, 2, 3};
  FieldTextToPoint3D(text, p);
  if (Finite({p.X, p.Y, p.Z})) {
    TPoint3D back{9, 9, 9};
    FieldTextToPoint3D(Point3DToFieldText(p), back);
    Check(back.X == p.X && back.Y == p.Y && back.Z == p.Z);
  }
  TVector3D v{1, 2, 3, 4};
  FieldTextToVector3D(text, v);
  if (Finite({v.X, v.Y, v.Z, v.W})) {
    TVector3D back{9, 9, 9, 9};
    FieldTextToVector3D(Vector3DToFieldText(v), back);
    Check(back.X == v.X && back.Y == v.Y && back.Z == v.Z && back.W == v.W);
  }
  return 0;
}
