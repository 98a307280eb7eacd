// Vertex records, corner ids and the vertex index map.
#include <algorithm>
#include <cstring>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

void Fail(const char* AWhat) {
  throw Exception(std::string("failed to load vertexdata from json - ") + AWhat);
}

// The member's value, or a failure naming what is missing.
const TJSONValue* Required(const TJSONObject* AValue, std::string_view AName, const char* AMissing) {
  const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
  if (!v) Fail(AMissing);
  return v;
}

const TJSONArray* OptionalArray(const TJSONObject* AValue, std::string_view AName) {
  const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
  if (!v) return nullptr;
  auto* a = dynamic_cast<const TJSONArray*>(v);
  if (!a) throw EInvalidCast("Invalid class typecast");
  return a;
}

// One step of the corner-id hash.
inline UInt64 HashChar(UInt64 h, unsigned char c) {
  if (c >= 'A' && c <= 'Z') c |= 0x20;
  h ^= c;
  return (h >> 27) | (h << 5);
}

// The decimal text of AValue followed by ";", fed into the hash.
inline UInt64 HashNumber(UInt64 h, Integer AValue) {
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned so that the smallest Integer works.
  UInt32 mag = AValue < 0 ? 0u - static_cast<UInt32>(AValue) : static_cast<UInt32>(AValue);
  do {
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (AValue < 0) h = HashChar(h, '-');
  while (n > 0) h = HashChar(h, static_cast<unsigned char>(digits[--n]));
  return HashChar(h, ';');
}

}  // namespace

// ===========================================================================
// TVertexData

std::unique_ptr<TJSONObject> TVertexData::ToJSON() const {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Position", Point3DToStr(Position, ' '));
  o->AddPair("Normal", Point3DToStr(Normal, ' '));
  o->AddPair("Binormal", Point3DToStr(Binormal, ' '));
  o->AddPair("Tangent", Point3DToStr(Tangent, ' '));
  if (!TexCoords.empty()) {
    auto a = std::make_unique<TJSONArray>();
    for (const TPointF& t : TexCoords) a->Add(PointFToStr(t, ' '));
    o->AddPair("TexCoords", std::move(a));
  }
  if (!Colors.empty()) {
    auto a = std::make_unique<TJSONArray>();
    for (const TAlphaColorF& c : Colors) a->Add(ColorFToStr(c, true, ' '));
    o->AddPair("Colors", std::move(a));
  }
  o->AddPair("SmoothGroup", SmoothGroup);
  return o;
}

void TVertexData::FromJSON(const TJSONObject* AValue) {
  Position = StrToPoint3D(Required(AValue, "Position", "position not found")->Value());
  Normal = StrToPoint3D(Required(AValue, "Normal", "normal not found")->Value());
  Binormal = StrToPoint3D(Required(AValue, "Binormal", "binormal not found")->Value());
  Tangent = StrToPoint3D(Required(AValue, "Tangent", "tangent not found")->Value());
  TexCoords.clear();
  if (const TJSONArray* a = OptionalArray(AValue, "TexCoords")) {
    TexCoords.reserve(static_cast<size_t>(a->Count()));
    for (const TJSONValue* e : *a) TexCoords.push_back(StrToPointF(e->Value()));
  }
  Colors.clear();
  if (const TJSONArray* a = OptionalArray(AValue, "Colors")) {
    Colors.reserve(static_cast<size_t>(a->Count()));
    for (const TJSONValue* e : *a) {
      TVector3D v = StrToVector3D(e->Value());
      Colors.push_back({v.X, v.Y, v.Z, v.W});
    }
  }
  const TJSONValue* smooth = Required(AValue, "SmoothGroup", "smoothgroup not found");
  if (!dynamic_cast<const TJSONNumber*>(smooth)) Fail("smoothgroup contains invalid value");
  SmoothGroup = StrToInt(smooth->Value());
}

UInt64 TVertexData::GetHash() const {
  // 48 bytes of points, 2 x 8 of texture coordinates, 2 x 16 of colours,
  // 4 of smoothing group and 4 of flags: 104 at most, packed from the start.
  alignas(8) Byte block[104] = {};
  size_t n = 0;
  auto put = [&](const void* AData, size_t ASize) {
    std::memcpy(block + n, AData, ASize);
    n += ASize;
  };
  static_assert(sizeof(TPoint3D) == 12 && sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16);
  put(&Position, 12);
  put(&Normal, 12);
  put(&Binormal, 12);
  put(&Tangent, 12);
  const size_t tex = TexCoords.size() < 2 ? TexCoords.size() : 2;
  if (tex > 0) put(TexCoords.data(), 8 * tex);
  const size_t col = Colors.size() < 2 ? Colors.size() : 2;
  if (col > 0) put(Colors.data(), 16 * col);
  put(&SmoothGroup, 4);
  block[n] = static_cast<Byte>(Flags.Bits() & 0xFF);
  return ZCrc32(0, block, 104);
}

bool TVertexData::Equals(const TVertexData& V) const {
  // The cheap tests first; the answer does not depend on the order.
  if (SmoothGroup != V.SmoothGroup || Flags != V.Flags) return false;
  if (TexCoords.size() != V.TexCoords.size() || Colors.size() != V.Colors.size()) return false;
  if (!(Position == V.Position) || !(Normal == V.Normal) || !(Binormal == V.Binormal) || !(Tangent == V.Tangent))
    return false;
  for (size_t i = 0; i < TexCoords.size(); ++i)
    if (!SameValue(TexCoords[i].X, V.TexCoords[i].X) || !SameValue(TexCoords[i].Y, V.TexCoords[i].Y)) return false;
  constexpr Single colorEpsilon = 1.5259e-5f;
  for (size_t i = 0; i < Colors.size(); ++i) {
    const TAlphaColorF& a = Colors[i];
    const TAlphaColorF& b = V.Colors[i];
    if (!SameValue(a.R, b.R, colorEpsilon) || !SameValue(a.G, b.G, colorEpsilon) ||
        !SameValue(a.B, b.B, colorEpsilon) || !SameValue(a.A, b.A, colorEpsilon))
      return false;
  }
  return true;
}

// ===========================================================================
// TVertexID

UInt64 TVertexID::GetHash() const {
  UInt64 h = 0;
  h = HashNumber(h, Position);
  h = HashNumber(h, Normal);
  h = HashNumber(h, Binormal);
  h = HashNumber(h, Tangent);
  h = HashNumber(h, SmoothGroup);
  const int textures = Textures.Count < 0 ? 0 : Textures.Count > 32 ? 32 : Textures.Count;
  for (int i = 0; i < textures; ++i) h = HashNumber(h, Textures.Indices[i]);
  const int colors = Colors.Count < 0 ? 0 : Colors.Count > 4 ? 4 : Colors.Count;
  for (int i = 0; i < colors; ++i) h = HashNumber(h, Colors.Indices[i]);
  return h;
}

// ===========================================================================
// TVertexIndexMap

void TVertexIndexMap::AddIndex(Integer AOriginal, Integer ACurrent) {
  const auto key = static_cast<UInt32>(AOriginal);
  const auto value = static_cast<UInt32>(ACurrent);
  std::vector<UInt32>* list = ValuePtr(key);
  if (!list) {
    Add(key, {value});
    return;
  }
  for (UInt32 v : *list)
    if (v == value) return;
  list->push_back(value);
}

void TVertexIndexMap::Shift(Integer AOffset) {
  if (AOffset == 0) return;
  for (const auto& pair : *this)
    for (UInt32& v : *ValuePtr(pair.Key)) v += static_cast<UInt32>(AOffset);
}

void TVertexIndexMap::Merge(const TVertexIndexMap& AMap) {
  if (&AMap == this) return;
  Reserve(static_cast<size_t>(Count()) + static_cast<size_t>(AMap.Count()));
  for (const auto& pair : AMap) {
    std::vector<UInt32>* list = ValuePtr(pair.Key);
    if (list) {
      for (UInt32 v : pair.Value)
        if (std::find(list->begin(), list->end(), v) == list->end()) list->push_back(v);
      continue;
    }
    // A new key takes the list whole (one allocation); duplicates, which
    // only a map filled by Add can hold, are dropped as AddIndex drops them.
    const std::vector<UInt32>& given = pair.Value;
    bool unique = true;
    for (size_t i = 1; i < given.size() && unique; ++i)
      unique = std::find(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(i), given[i]) ==
               given.begin() + static_cast<std::ptrdiff_t>(i);
    if (unique) {
      Add(pair.Key, given);
      continue;
    }
    std::vector<UInt32> values;
    for (UInt32 v : given)
      if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    Add(pair.Key, values);
  }
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
  Clear();
  if (!AMap) return;
  for (const auto& pair : *AMap) Add(pair.Key, pair.Value);
}

}  // namespace Korvane
