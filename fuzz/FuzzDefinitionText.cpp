// The text forms of definition values on arbitrary text: points, vectors,
// quaternions, matrices, number arrays, sets of names, and the number lists
// of the COLLADA reader. Reading never fails (the integer list raises
// EConvertError only); the array readers agree on the tokens they see, and
// what was read writes back as text that reads to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/defs/Korvane.DefTypes.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

bool AllFinite(std::span<const Single> AValues) {
  for (Single v : AValues)
    if (!std::isfinite(v)) return false;
  return true;
}

// Writing and reading again settles after one round: the values read from
// the written text write the same text.
void CheckFloatsSettle(std::span<const Single> AValues) {
  const std::vector<Single> once = StrToFloatArray(FloatArrayToStr(AValues));
  Check(once.size() == AValues.size());
  if (!AllFinite(AValues)) return;
  const std::vector<Single> twice = StrToFloatArray(FloatArrayToStr(once));
  Check(twice == once);
}

std::span<const Single> Components(const TQuaternion3D& AValue, Single (&AOut)[4]) {
  AOut[0] = AValue.ImagPart.X;
  AOut[1] = AValue.ImagPart.Y;
  AOut[2] = AValue.ImagPart.Z;
  AOut[3] = AValue.RealPart;
  return AOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);

  // Arrays: one tokenizer for all of them.
  const std::vector<Single> floats = StrToFloatArray(text);
  CheckFloatsSettle(floats);
  const std::vector<Integer> ints = StrToIntArray(text);
  Check(ints.size() == floats.size());
  Check(StrToIntArray(IntArrayToStr(ints)) == ints);
  Check(StrToByteArray(text).size() == floats.size());
  const std::vector<TPoint3D> points = StrToPoint3DArray(text);
  Check(points.size() == floats.size() / 3);
  for (size_t i = 0; i < points.size(); ++i)
    Check(std::memcmp(&points[i], floats.data() + 3 * i, sizeof(TPoint3D)) == 0);
  const std::vector<TMatrix3D> matrices = StrToMatrix3DArray(text);
  Check(matrices.size() == floats.size() / 16);
  (void)Point3DArrayToStr(points);

  // Fixed-size values; both separators write text that reads the same.
  const TQuaternion3D quaternion = StrToQuaternion3D(text);
  Single q[4], comma[4], blank[4];
  CheckFloatsSettle(Components(quaternion, q));
  Components(StrToQuaternion3D(Quaternion3DToStr(quaternion, ',')), comma);
  Components(StrToQuaternion3D(Quaternion3DToStr(quaternion, ' ')), blank);
  Check(std::memcmp(comma, blank, sizeof comma) == 0);
  (void)StrToPoint3D(text);
  (void)StrToVector3D(text);
  (void)StrToPointF(text);
  const TMatrix3D matrix = StrToMatrix3D(text);
  (void)StrToMatrix3D(Matrix3DToStr(matrix));

  // Sets of names.
  const TTextureFlippings flippings = StrToTextureFlippings(text);
  Check(StrToTextureFlippings(TextureFlippingsToStr(flippings)) == flippings);
  const TVertexFormats formats = StrToVertexFormats(text);
  Check(StrToVertexFormats(VertexFormatsToStr(formats)) == formats);

  // The COLLADA number lists.
  (void)ParseFloatList(text);
  try {
    const auto list = ParseIntegerList(text);
    Check(ParseIntegerList(IntArrayToStr(list)) == list);
  } catch (const EConvertError&) {
  }
  return 0;
}
