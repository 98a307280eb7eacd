// Vertex records, corner ids and the vertex index map.
#include <algorithm>
#include <cstring>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

// Always throws, which is why Required can go on to return a pointer that is not null.
void Fail(const char* AWhat) {
  throw Exception(std::string("failed to load vertexdata from json - ") + AWhat);
}

// The member's value, or a failure naming what is missing.
const TJSONValue* Required(const TJSONObject* AValue, std::string_view AName, const char* AMissing) {
  // A null object is treated like a missing member, so FromJSON(nullptr) fails with "position not
  // found".
  const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
  if (!v) Fail(AMissing);
  return v;
}

// An absent member gives nullptr, which callers take as an empty list; a member that is present
// but no array raises EInvalidCast.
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
  // Ten digits are the most a 32-bit magnitude needs; sign and ";" are hashed directly and take no
  // room here.
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned so that the smallest Integer works.
  UInt32 mag = AValue < 0 ? 0u - static_cast<UInt32>(AValue) : static_cast<UInt32>(AValue);
  do {
    // Digits come out lowest first, so the buffer is read backwards below. The do loop makes 0
    // yield one digit; -12 is hashed as "-12;".
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (AValue < 0) h = HashChar(h, '-');
  while (n > 0) h = HashChar(h, static_cast<unsigned char>(digits[--n]));
  // The closing ";" keeps neighbouring numbers apart: 1 then 23 and 12 then 3 feed different
  // characters into the hash.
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
  // Empty lists are left out of the object, and FromJSON reads a missing member back as an empty
  // list.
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
  // Cleared before the optional member is looked up, so loading into a used record keeps no old
  // coordinates.
  TexCoords.clear();
  if (const TJSONArray* a = OptionalArray(AValue, "TexCoords")) {
    TexCoords.reserve(static_cast<size_t>(a->Count()));
    for (const TJSONValue* e : *a) TexCoords.push_back(StrToPointF(e->Value()));
  }
  Colors.clear();
  if (const TJSONArray* a = OptionalArray(AValue, "Colors")) {
    Colors.reserve(static_cast<size_t>(a->Count()));
    for (const TJSONValue* e : *a) {
      // Colours share the four-number reader; a text with only r, g and b therefore gets alpha 0.
      TVector3D v = StrToVector3D(e->Value());
      Colors.push_back({v.X, v.Y, v.Z, v.W});
    }
  }
  const TJSONValue* smooth = Required(AValue, "SmoothGroup", "smoothgroup not found");
  // The type is tested before conversion, so a number held in a JSON string is refused with this
  // message.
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
  // The copies below take raw memory of whole arrays, so these types must have exactly these sizes
  // with no padding.
  static_assert(sizeof(TPoint3D) == 12 && sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16);
  put(&Position, 12);
  put(&Normal, 12);
  put(&Binormal, 12);
  put(&Tangent, 12);
  // Only the first two texture coordinates, and below the first two colours, take part in the
  // hash; Equals compares them all.
  const size_t tex = TexCoords.size() < 2 ? TexCoords.size() : 2;
  if (tex > 0) put(TexCoords.data(), 8 * tex);
  const size_t col = Colors.size() < 2 ? Colors.size() : 2;
  if (col > 0) put(Colors.data(), 16 * col);
  put(&SmoothGroup, 4);
  // The flags follow directly after the smoothing group, wherever that ended. With one texture
  // coordinate and no colour, n is 48 + 8 + 4 = 60, and bytes 61 to 103 stay 0. The checksum
  // covers the whole block each time.
  block[n] = static_cast<Byte>(Flags.Bits() & 0xFF);
  return ZCrc32(0, block, 104);
}

bool TVertexData::Equals(const TVertexData& V) const {
  // The cheap tests first; the answer does not depend on the order.
  if (SmoothGroup != V.SmoothGroup || Flags != V.Flags) return false;
  // Equal sizes are also what allows the loops below to index both records with one counter.
  if (TexCoords.size() != V.TexCoords.size() || Colors.size() != V.Colors.size()) return false;
  if (!(Position == V.Position) || !(Normal == V.Normal) || !(Binormal == V.Binormal) || !(Tangent == V.Tangent))
    return false;
  for (size_t i = 0; i < TexCoords.size(); ++i)
    if (!SameValue(TexCoords[i].X, V.TexCoords[i].X) || !SameValue(TexCoords[i].Y, V.TexCoords[i].Y)) return false;
  // Colour channels use this fixed tolerance, texture coordinates the default one of SameValue.
  // Red values of 0.50000 and 0.50001 count as the same.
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
  // The counts are clamped to 0..32 here and 0..4 for colours, so an out-of-range count cannot
  // carry the loops past those limits.
  const int textures = Textures.Count < 0 ? 0 : Textures.Count > 32 ? 32 : Textures.Count;
  for (int i = 0; i < textures; ++i) h = HashNumber(h, Textures.Indices[i]);
  const int colors = Colors.Count < 0 ? 0 : Colors.Count > 4 ? 4 : Colors.Count;
  for (int i = 0; i < colors; ++i) h = HashNumber(h, Colors.Indices[i]);
  return h;
}

// ===========================================================================
// TVertexIndexMap

Integer TVertexIndexMap::Find(UInt32 AKey) const {
  if (!FSlots.empty()) {
    // Works as a mask because the number of slots is a power of two: tables start at 16 and only
    // double.
    const size_t mask = FSlots.size() - 1;
    for (size_t i = SlotOf(AKey, mask);; i = (i + 1) & mask) {
      const Integer e = FSlots[i];
      // An empty slot ends the probe, since filing a key takes the first free slot from its start.
      // At most half the slots are used, so there is one to stop at.
      if (e < 0) break;
      if (FEntries[static_cast<size_t>(e)].Key == AKey) return e;
    }
  }
  // Records not filed yet (AppendUnindexed) are looked through.
  for (size_t e = FIndexed; e < FEntries.size(); ++e)
    if (FEntries[e].Key == AKey) return static_cast<Integer>(e);
  return -1;
}

void TVertexIndexMap::Rehash(size_t ASlots) {
  // Slots hold record indexes, and a key's place depends on the table size, so a new size means
  // filing all records again from 0.
  FSlots.assign(ASlots, -1);
  FIndexed = 0;
  IndexKeys();
}

void TVertexIndexMap::IndexKeys() {
  if (FIndexed == FEntries.size()) return;
  // At most half the slots are used.
  if (2 * FEntries.size() > FSlots.size()) {
    size_t slots = std::max<size_t>(16, FSlots.size());
    while (2 * FEntries.size() > slots) slots *= 2;
    FSlots.assign(slots, -1);
    FIndexed = 0;
  }
  const size_t mask = FSlots.size() - 1;
  for (size_t e = FIndexed; e < FEntries.size(); ++e) {
    size_t i = SlotOf(FEntries[e].Key, mask);
    while (FSlots[i] >= 0) i = (i + 1) & mask;
    FSlots[i] = static_cast<Integer>(e);
  }
  FIndexed = FEntries.size();
}

void TVertexIndexMap::Reserve(size_t ACount, size_t AVertices) {
  FEntries.reserve(ACount);
  // The first vertex of a key sits in its entry, so only the others need room in FMore: 100 keys
  // with 250 vertices need 150.
  if (AVertices > ACount) FMore.reserve(AVertices - ACount);
  size_t slots = 16;
  while (slots < 2 * ACount) slots *= 2;
  if (slots > FSlots.size()) Rehash(slots);
}

void TVertexIndexMap::Append(UInt32 AKey, UInt32 AVertex) {
  // Slots store record numbers as Integer, which sets the limit on the number of records.
  if (FEntries.size() >= static_cast<size_t>(INT32_MAX)) RaiseFull();
  // Records still waiting must be filed first, because the last line marks all records as filed.
  IndexKeys();
  // At most half the slots are used.
  if (2 * (FEntries.size() + 1) > FSlots.size()) Rehash(std::max<size_t>(16, 2 * FSlots.size()));
  const size_t mask = FSlots.size() - 1;
  size_t i = SlotOf(AKey, mask);
  while (FSlots[i] >= 0) i = (i + 1) & mask;
  FSlots[i] = static_cast<Integer>(FEntries.size());
  FEntries.push_back(TEntry{AKey, AVertex, -1, -1});
  FIndexed = FEntries.size();
}

void TVertexIndexMap::RaiseFull() { throw EListError("vertex index map full"); }

std::vector<UInt32> TVertexIndexMap::ValuesAt(size_t AEntry) const {
  const TEntry& e = FEntries[AEntry];
  // NoVertex in Last marks a key without vertices; First then holds no vertex and must not be
  // read.
  if (e.Last == NoVertex) return {};
  std::vector<UInt32> values{e.First};
  // The remaining vertices are linked through FMore by index, and a negative index ends the chain.
  // Vertices 5, 7, 9 are First = 5 and then a chain of 7 and 9.
  for (Integer m = e.Next; m >= 0; m = FMore[static_cast<size_t>(m)].Next)
    values.push_back(FMore[static_cast<size_t>(m)].Vertex);
  return values;
}

void TVertexIndexMap::AddIndex(Integer AOriginal, Integer ACurrent) {
  // Negative numbers become large keys: -1 is stored as 4294967295.
  const auto key = static_cast<UInt32>(AOriginal);
  const auto value = static_cast<UInt32>(ACurrent);
  // Files waiting records first, so that Find can answer from the slots without its linear pass.
  IndexKeys();
  const Integer found = Find(key);
  if (found >= 0) {
    const TEntry& e = FEntries[static_cast<size_t>(found)];
    if (e.Last != NoVertex) {
      // A vertex already listed under the key is not added twice.
      if (e.First == value) return;
      for (Integer m = e.Next; m >= 0; m = FMore[static_cast<size_t>(m)].Next)
        if (FMore[static_cast<size_t>(m)].Vertex == value) return;
    }
  }
  AddNewIndex(found, key, value);
}

void TVertexIndexMap::Add(UInt32 AKey, const std::vector<UInt32>& AValues) {
  IndexKeys();
  // Unlike AddIndex, this refuses a key that exists, even one without vertices, and it does not
  // check AValues for repeats.
  if (Find(AKey) >= 0) throw EListError("Duplicates not allowed");
  Append(AKey, AValues.empty() ? 0 : AValues.front());
  // The reference is taken after Append, which may move the entries to new storage.
  TEntry& e = FEntries.back();
  if (AValues.empty()) e.Last = NoVertex;
  for (size_t k = 1; k < AValues.size(); ++k) Push(e, AValues[k]);
}

bool TVertexIndexMap::TryGetValue(UInt32 AKey, std::vector<UInt32>& AValues) const {
  const Integer found = Find(AKey);
  // AValues is left untouched when the key is missing. A key without vertices returns true and an
  // empty list.
  if (found < 0) return false;
  AValues = ValuesAt(static_cast<size_t>(found));
  return true;
}

std::vector<UInt32> TVertexIndexMap::Items(UInt32 AKey) const {
  const Integer found = Find(AKey);
  if (found < 0) throw EListError("Item not found");
  return ValuesAt(static_cast<size_t>(found));
}

std::vector<UInt32> TVertexIndexMap::Keys() const {
  std::vector<UInt32> keys;
  keys.reserve(FEntries.size());
  for (const TEntry& e : FEntries) keys.push_back(e.Key);
  return keys;
}

// Moves vertex numbers only. Keys stay as they are, so the slots remain valid without a rehash.
void TVertexIndexMap::Shift(Integer AOffset) {
  if (AOffset == 0) return;
  // Unsigned addition wraps, so a negative offset subtracts: 10 shifted by -3 gives 7.
  const auto offset = static_cast<UInt32>(AOffset);
  for (TEntry& e : FEntries) e.First += offset;
  for (TMore& m : FMore) m.Vertex += offset;
}

void TVertexIndexMap::Clear() {
  // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
  decltype(FEntries)().swap(FEntries);
  decltype(FMore)().swap(FMore);
  decltype(FSlots)().swap(FSlots);
  FIndexed = 0;
}

// The four members go together: slots and chains hold indexes into their own map's vectors and
// mean nothing beside another's.
void TVertexIndexMap::SwapPairs(TVertexIndexMap& AOther) noexcept {
  FEntries.swap(AOther.FEntries);
  FMore.swap(AOther.FMore);
  FSlots.swap(AOther.FSlots);
  std::swap(FIndexed, AOther.FIndexed);
}

void TVertexIndexMap::Merge(const TVertexIndexMap& AMap) {
  // Merging a map into itself would add nothing, and the loop below would walk entries while it
  // may change them.
  if (&AMap == this) return;
  IndexKeys();
  // Allows for the case where no key is shared, so the table need not grow during the loop.
  Reserve(FEntries.size() + AMap.FEntries.size());
  // Room for every vertex that may join a chain here.
  FMore.reserve(FMore.size() + AMap.FMore.size() + AMap.FEntries.size());
  for (const TEntry& e : AMap.FEntries) {
    Integer record = Find(e.Key);
    if (e.Last == NoVertex) {
      // A key without vertices stays one.
      if (record < 0) Add(e.Key, {});
      continue;
    }
    // Each of the entry's vertices, in its order, unless the key has it.
    const auto add = [&](UInt32 AVertex) {
      if (AnyVertex(record, [AVertex](UInt32 AOther) { return AOther == AVertex; })) return;
      AddNewIndex(record, e.Key, AVertex);
      // The first vertex of a new key creates its entry, which is the last one; remembering it
      // lets the following vertices join that entry.
      if (record < 0) record = static_cast<Integer>(FEntries.size()) - 1;
    };
    add(e.First);
    for (Integer m = e.Next; m >= 0; m = AMap.FMore[static_cast<size_t>(m)].Next)
      add(AMap.FMore[static_cast<size_t>(m)].Vertex);
  }
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
  // Must come before Clear, which would otherwise empty the source as well.
  if (AMap == this) return;
  Clear();
  if (!AMap) return;
  FEntries = AMap->FEntries;
  FMore = AMap->FMore;
  FSlots = AMap->FSlots;
  // Copied along with the slots, so records not yet filed in the source count as not filed here
  // too.
  FIndexed = AMap->FIndexed;
}

}  // namespace Korvane
