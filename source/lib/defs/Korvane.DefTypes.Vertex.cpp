// Vertex records, corner ids and the vertex index map.
#include <cstring>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/Strings.h"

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

// The standard CRC-32 (zlib's crc32, reflected polynomial 0xEDB88320) of the
// 104-byte hash block, sixteen bytes a step (slicing by sixteen, then eight
// for the rest): the same value as zlib's loop, several times faster on
// this hot path.
struct TCrcTables {
  UInt32 T[16][256];
  constexpr TCrcTables() : T{} {
    for (UInt32 i = 0; i < 256; ++i) {
      UInt32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      T[0][i] = c;
    }
    for (UInt32 i = 0; i < 256; ++i)
      for (int t = 1; t < 16; ++t) T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xFF];
  }
};
constexpr TCrcTables CrcTables;

inline UInt32 Load32(const Byte* AData) {
  UInt32 v;
  std::memcpy(&v, AData, 4);  // little-endian, as the block is laid out
  return v;
}

UInt32 Crc32Block104(const Byte* AData) {
  const auto& T = CrcTables.T;
  UInt32 crc = 0xFFFFFFFFu;
  int i = 0;
  for (; i + 16 <= 104; i += 16) {
    const UInt32 a = Load32(AData + i) ^ crc, b = Load32(AData + i + 4), c = Load32(AData + i + 8),
                 d = Load32(AData + i + 12);
    crc = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
          T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
          T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
          T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
  }
  for (; i < 104; i += 8) {
    const UInt32 a = Load32(AData + i) ^ crc, b = Load32(AData + i + 4);
    crc = T[7][a & 0xFF] ^ T[6][(a >> 8) & 0xFF] ^ T[5][(a >> 16) & 0xFF] ^ T[4][a >> 24] ^
          T[3][b & 0xFF] ^ T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
  }
  return crc ^ 0xFFFFFFFFu;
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
  return Crc32Block104(block);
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
  std::vector<UInt32> list;
  if (!TryGetValue(key, list)) {
    Add(key, {value});
    return;
  }
  for (UInt32 v : list)
    if (v == value) return;
  list.push_back(value);
  AddOrSetValue(key, list);
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
  Clear();
  if (!AMap) return;
  for (const auto& pair : *AMap) Add(pair.Key, pair.Value);
}

}  // namespace Korvane
