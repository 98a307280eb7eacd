// The definition model: the tree of definition objects that every model
// reader produces and every scene object is built from, and its JSON form.
//
// Conventions of every definition's JSON object:
// - It starts with "Type", the qualified class name of the object's actual
//   class ("Korvane.DefTypes.TMeshDef"), and "Id". Each class appends its own
//   members after those of its base class; readers that look a name up take
//   the first member of that name.
// - Readers run the base class's reader first; an absent member keeps the
//   value the object has unless a reader says otherwise.
// - Vectors, points, matrices and colours are text (Korvane.DefTypes.Utils),
//   numbers are JSON numbers, flags JSON true or false.
// - A reference to another definition is written as its id and resolved at
//   once when the target exists, otherwise after the whole model has been
//   read (the model's late-resolution list, LateResolveFromJSON).
//
// JSON read from files is hostile: every count, length and index is checked
// before use, nesting of "Children" and "Meshes" is capped, and bad data
// raises EDefinitionReadError (or the platform's conversion and cast errors
// named at each reader) instead of touching memory it should not.
//
// Classes: TCustomDef > TTransformDef > TCustomMeshDef > TMeshDef >
// TVertexGroupDef and TModelDef; the vertex records TVertexData and
// TVertexID; the vertex index map; the material reference.
#pragma once

#include <array>
#include <atomic>
#include <unordered_map>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/utils/Korvane.Utils.Geometry.h"
#include "platform/animation/InterpolationTypes.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Kept.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/MeshData.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Object.h"
#include "platform/objects/Value.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"

namespace Korvane {

using UInt32 = uint32_t;

// Raised for definition data that cannot be read safely: counts beyond the
// data present, indices outside the vertices, unknown enumeration values,
// nesting too deep.
KORVANE_DECLARE_EXCEPTION(EDefinitionReadError, Exception);
// Raised when a definition holds a value its JSON form cannot carry (a
// non-finite number); the message names the definition and the member.
KORVANE_DECLARE_EXCEPTION(EDefinitionWriteError, Exception);

// Deepest nesting of "Children" (and legacy "Meshes") the readers accept.
inline constexpr int MaxDefinitionNesting = 128;

class TCustomDef;
class TTransformDef;
class TCustomMeshDef;
class TMeshDef;
class TVertexGroupDef;
class TModelDef;
class TMaterialDef;
class TMaterialRefDef;
class TKorvaneAssetsPackage;

// ===========================================================================
// Vertex records and the vertex index map

enum class TVertexDataFlag { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = TSet<TVertexDataFlag>;

// One final vertex with all its attributes, as the model readers build it.
struct TVertexData {
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  std::vector<TPointF> TexCoords;  // per channel; meshes take the first four
  std::vector<TAlphaColorF> Colors;  // per channel; meshes take the first four
  Integer SmoothGroup = 0;
  TVertexDataFlags Flags;  // not stored in JSON

  // Everything zero and empty.
  static TVertexData Create() { return {}; }

  // "Position", "Normal", "Binormal", "Tangent" as point text, "TexCoords"
  // and "Colors" (arrays of text, each only when not empty), "SmoothGroup".
  std::unique_ptr<TJSONObject> ToJSON() const;
  // The reverse; the four points and "SmoothGroup" (a JSON number) must be
  // present, else Exception "failed to load vertexdata from json - ... not
  // found" (members read before the failure stay read). "TexCoords" and
  // "Colors" must be arrays when present (EInvalidCast), absent ones give
  // empty arrays.
  void FromJSON(const TJSONObject* AValue);

  // CRC-32 (zlib) of a 104-byte block: the twelve floats of the four points,
  // the first two texture coordinates, the first two colours, SmoothGroup
  // and the flag bits, packed from the first byte, the rest zero.
  UInt64 GetHash() const;
  // Points within 1e-4 per component, equal SmoothGroup and Flags, the same
  // number of texture coordinates (each pair as SameValue) and of colours
  // (each channel within 1.5259e-5).
  bool Equals(const TVertexData& V) const;
};
using PVertexData = TVertexData*;

// Whether any of the ACount Singles at AValues may be infinite or NaN (an
// exponent of all ones), told without branches, four at a time: the
// exponent's bits plus one in its lowest bit carry into the top bit only
// from all ones. A count that is not a multiple of four ends with the last
// four, read again in part.
inline bool AnySpecialSingle(const Byte* AValues, size_t ACount) {
  using TLanes = UInt32 __attribute__((vector_size(16)));
  auto marked = [&](size_t AAt) {
    TLanes bits;
    std::memcpy(&bits, AValues + AAt * sizeof(Single), sizeof bits);
    return (bits & 0x7F800000u) + 0x00800000u;
  };
  TLanes lanes = {};
  if (ACount >= 4) {
    size_t k = 0;
    for (; k + 4 <= ACount; k += 4) lanes |= marked(k);
    if (k < ACount) lanes |= marked(ACount - 4);
  } else {
    for (size_t k = 0; k < ACount; ++k) {
      UInt32 bits;
      std::memcpy(&bits, AValues + k * sizeof(Single), sizeof bits);
      lanes[0] |= (bits & 0x7F800000u) + 0x00800000u;
    }
  }
  UInt64 halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return ((halves[0] | halves[1]) & 0x8000000080000000ull) != 0;
}

// A vertex in flat form, as the vertex cache keeps the new vertices of
// AddFlatPolygon: what a TVertexData with at most two texture coordinates
// and no colours holds, with no allocation of its own.
struct TFlatVertexData {
  static constexpr int TextureChannels = 2;
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  TPointF TexCoords[TextureChannels];
  Integer SmoothGroup = 0;
  Byte TexCoordCount = 0;
  Byte Flags = 0;  // the bits of TVertexDataFlags

  // TVertexData::Equals of the two vertices as records.
  bool Equals(const TFlatVertexData& V) const;
};

struct TVertexIDTextures {
  ShortInt Count = 0;
  Integer Indices[32] = {};
};

struct TVertexIDColors {
  ShortInt Count = 0;
  Integer Indices[4] = {};
};

// The source indices of one polygon corner, each into one source array of
// a model file.
struct TVertexID {
  Integer Position = 0;
  Integer Normal = 0;
  TVertexIDTextures Textures;
  Integer Binormal = 0;
  Integer Tangent = 0;
  TVertexIDColors Colors;
  Integer SmoothGroup = 0;

  // The hash of the text "%d;%d;%d;%d;%d;" (Position, Normal, Binormal,
  // Tangent, SmoothGroup) followed by the first Count texture and colour
  // indices, each with ";": per UTF-16 code unit c, h = h xor c, then
  // h = (h shr 27) or (h shl 5). Counts beyond the fixed arrays are clamped.
  UInt64 GetHash() const;
};

using TPolygonID = std::vector<TVertexID>;
using TTriangleIndex = std::array<UInt32, 3>;
using TPolygon = std::vector<TPointF>;
using T3DPolygon = std::vector<TPoint3D>;

// Source vertex index -> the final vertices made from it, without
// duplicates, in the order recorded. Enumerates in insertion order.
//
// The map is flat: one record per source vertex holding its first final
// vertex, further ones chained through a shared pool, and an open-address
// table of record numbers for the look-ups; a mesh of a million source
// vertices costs a few arrays, not a million small allocations.
class TVertexIndexMap {
 public:
  using TPairType = TPair<UInt32, std::vector<UInt32>>;

  // Walks the entries in insertion order; each gives its key and a copy of
  // its vertices.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TPairType;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TPairType;

    const_iterator() = default;
    const_iterator(const TVertexIndexMap* AMap, size_t AEntry) : FMap(AMap), FEntry(AEntry) {}
    TPairType operator*() const { return {FMap->FEntries[FEntry].Key, FMap->ValuesAt(FEntry)}; }
    const_iterator& operator++() {
      ++FEntry;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++FEntry;
      return old;
    }
    friend bool operator==(const const_iterator& A, const const_iterator& B) { return A.FEntry == B.FEntry; }

   private:
    const TVertexIndexMap* FMap = nullptr;
    size_t FEntry = 0;
  };

  TVertexIndexMap() = default;
  TVertexIndexMap(const TVertexIndexMap&) = delete;
  TVertexIndexMap& operator=(const TVertexIndexMap&) = delete;

  int Count() const { return static_cast<int>(FEntries.size()); }
  // Raises EListError "Duplicates not allowed" when AKey is present.
  void Add(UInt32 AKey, const std::vector<UInt32>& AValues);
  // Starts loading the table slot where a look-up of AKey begins: a reader
  // that adds many keys asks for one a few keys ahead, so that the look-ups
  // wait for memory together.
  void Prefetch(UInt32 AKey) const {
    if (!FSlots.empty()) __builtin_prefetch(FSlots.data() + SlotOf(AKey, FSlots.size() - 1));
  }
  // Records that final vertex ACurrent was made from source vertex
  // AOriginal (nothing when it is recorded already).
  void AddIndex(Integer AOriginal, Integer ACurrent);
  // Empties the map and copies every entry of AMap (none: stays empty).
  void Assign(const TVertexIndexMap* AMap);
  // Adds AOffset to every vertex index, in place.
  void Shift(Integer AOffset);
  // AddIndex of every entry of AMap, in its order.
  void Merge(const TVertexIndexMap& AMap);
  // Room for ACount source vertices with one final vertex each, and for
  // AVertices final vertices in all when that is more.
  void Reserve(size_t ACount, size_t AVertices = 0);
  void Clear();
  // Exchanges the entries (in their order) of the two maps without copying.
  void SwapPairs(TVertexIndexMap& AOther) noexcept;

  // For readers that look for a corner's vertex among those recorded under
  // its source vertex: the record of AKey (-1 when absent), ...
  Integer Record(UInt32 AKey) const { return Find(AKey); }
  // ... whether AVisit returns true for one of the record's vertices (in
  // the order recorded; none for record -1), and recording under AKey, whose
  // record is ARecord (-1: none yet), a vertex that is not among them.
  template <class TVisit>
  bool AnyVertex(Integer ARecord, TVisit AVisit) const {
    if (ARecord < 0) return false;
    const TEntry& e = FEntries[static_cast<size_t>(ARecord)];
    if (e.Last == NoVertex) return false;
    if (AVisit(e.First)) return true;
    for (Integer m = e.Next; m >= 0; m = FMore[static_cast<size_t>(m)].Next)
      if (AVisit(FMore[static_cast<size_t>(m)].Vertex)) return true;
    return false;
  }
  void AddNewIndex(Integer ARecord, UInt32 AKey, UInt32 AVertex) {
    if (ARecord < 0) {
      Append(AKey, AVertex);
      return;
    }
    TEntry& e = FEntries[static_cast<size_t>(ARecord)];
    if (e.Last == NoVertex) {
      e.First = AVertex;
      e.Last = -1;
    } else {
      Push(e, AVertex);
    }
  }
  // For a reader that keeps the record of every key it adds itself (and
  // gives it to AnyVertex and AddNewIndex): a new record for AKey, which the
  // map does not hold, filed for the look-ups by key only by IndexKeys (or
  // the next addition through AddIndex, Add, Merge or AddNewIndex of a new
  // key). The look-up table is then filled for all such records at once,
  // rather than probed at a random slot for each while a large mesh is
  // made. Look-ups before that still find them, slowly. Returns the record.
  Integer AppendUnindexed(UInt32 AKey, UInt32 AVertex) {
    if (FEntries.size() >= static_cast<size_t>(INT32_MAX)) [[unlikely]]
      RaiseFull();
    FEntries.push_back(TEntry{AKey, AVertex, -1, -1});
    return static_cast<Integer>(FEntries.size() - 1);
  }
  // Files the records of AppendUnindexed in the look-up table.
  void IndexKeys();
  // For a reader that looks a few keys ahead in steps, each once the one
  // before is at hand: fetches record ARecord (-1: none), ...
  void PrefetchRecord(Integer ARecord) const {
    if (ARecord >= 0 && static_cast<size_t>(ARecord) < FEntries.size())
      __builtin_prefetch(&FEntries[static_cast<size_t>(ARecord)]);
  }
  // ... then gives its first vertex (-1: none) and fetches where the others
  // are chained.
  Int64 PrefetchRecordVertices(Integer ARecord) const {
    if (ARecord < 0 || static_cast<size_t>(ARecord) >= FEntries.size()) return -1;
    const TEntry& e = FEntries[static_cast<size_t>(ARecord)];
    if (e.Last == NoVertex) return -1;
    if (e.Next >= 0 && static_cast<size_t>(e.Next) < FMore.size()) __builtin_prefetch(&FMore[static_cast<size_t>(e.Next)]);
    return e.First;
  }

  bool ContainsKey(UInt32 AKey) const { return Find(AKey) >= 0; }
  bool TryGetValue(UInt32 AKey, std::vector<UInt32>& AValues) const;
  // Raises EListError "Item not found" when AKey is absent.
  std::vector<UInt32> Items(UInt32 AKey) const;
  std::vector<UInt32> Keys() const;

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, FEntries.size()); }

 private:
  // One source vertex: its first final vertex and the chain of the others
  // in FMore (Next and Last -1: none; Last NoVertex: not even a first).
  struct TEntry {
    UInt32 Key;
    UInt32 First;
    Integer Next, Last;
  };
  static constexpr Integer NoVertex = -2;
  struct TMore {
    UInt32 Vertex;
    Integer Next;
  };
  // Where the look-up of AKey starts among AMask + 1 slots.
  static size_t SlotOf(UInt32 AKey, size_t AMask) {
    return static_cast<size_t>((static_cast<UInt64>(AKey) * 0x9E3779B97F4A7C15ull) >> 32) & AMask;
  }
  // The record of AKey, -1 when absent.
  Integer Find(UInt32 AKey) const;
  // A new record for an absent key.
  void Append(UInt32 AKey, UInt32 AVertex);
  void Push(TEntry& AEntry, UInt32 AVertex) {
    if (FMore.size() >= static_cast<size_t>(INT32_MAX)) [[unlikely]]
      RaiseFull();
    const auto at = static_cast<Integer>(FMore.size());
    FMore.push_back(TMore{AVertex, -1});
    if (AEntry.Last < 0)
      AEntry.Next = at;
    else
      FMore[static_cast<size_t>(AEntry.Last)].Next = at;
    AEntry.Last = at;
  }
  // Raises EListError "vertex index map full".
  [[noreturn]] static void RaiseFull();
  void Rehash(size_t ASlots);
  std::vector<UInt32> ValuesAt(size_t AEntry) const;

  std::vector<TEntry, TLargeBlockAllocator<TEntry>> FEntries;
  std::vector<TMore, TLargeBlockAllocator<TMore>> FMore;
  std::vector<Integer, TLargeBlockAllocator<Integer>> FSlots;  // record numbers, -1: free
  size_t FIndexed = 0;  // the records before this one are in FSlots
};

// Flat vertices de-duplicated where they are kept: in a vertex buffer, from
// its vertex First on, each laid out as the buffer's format lays out a flat
// vertex (TCustomMeshDef::FlatVertexFormat of corners like the template,
// whose flags, smoothing group and texture count every vertex shares). A
// look-up gives what TVertexCache::AddFlatPolygon's table gives: the first
// vertex added with the corner's key that equals it, else the corner
// appended; no list of flat vertices is kept beside the buffer. Vertices
// are counted from First.
//
// The table is an open-address one of (upper half of the key, vertex + 1)
// per slot, at most half full; a vertex's whole key is made again from the
// buffer when the halves match. It is filed only once a look-up needs it:
// until then Append adds vertices without filing them (a reader that knows
// where else to look compares with Matches), and the first FindOrAdd files
// them all in their order, so equal keys keep the order they were added in.
class TBufferVertexTable {
 public:
  // Bytes of a vertex at most: four points and two texture pairs.
  static constexpr size_t MaxVertexSize = 64;
  // Where a vertex of the buffer keeps the members of a flat vertex.
  struct TLayout {
    size_t Size = 0;
    size_t Position = 0, Normal = 0, Binormal = 0, Tangent = 0;
    size_t TexCoords[TFlatVertexData::TextureChannels] = {};
    // The points and the first AData.TexCoordCount texture pairs.
    void Read(const Byte* AVertex, TFlatVertexData& AData) const;
    void Write(Byte* AVertex, const TFlatVertexData& AData) const {
      std::memcpy(AVertex + Position, &AData.Position, sizeof(TPoint3D));
      std::memcpy(AVertex + Normal, &AData.Normal, sizeof(TPoint3D));
      std::memcpy(AVertex + Binormal, &AData.Binormal, sizeof(TPoint3D));
      std::memcpy(AVertex + Tangent, &AData.Tangent, sizeof(TPoint3D));
      for (int t = 0; t < AData.TexCoordCount; ++t)
        std::memcpy(AVertex + TexCoords[t], &AData.TexCoords[t], sizeof(TPointF));
    }
  };
  // A corner as the look-ups take it (Prepare fills all but Data): its
  // values, their key (made on first need), whether it equals itself (not
  // with NaN) and its bytes as a vertex of the buffer.
  struct TCorner {
    TFlatVertexData Data;
    UInt64 Key = 0;
    bool Keyed = false;
    bool SelfEqual = false;
    alignas(8) Byte Image[MaxVertexSize] = {};
  };

  TBufferVertexTable() = default;
  TBufferVertexTable(const TBufferVertexTable&) = delete;
  TBufferVertexTable& operator=(const TBufferVertexTable&) = delete;

  // Starts on ABuffer after the vertices it holds, for corners like
  // ATemplate; the table, once filed, has room for AExpected vertices
  // without growing. Raises Exception unless the buffer's vertices hold
  // the members of such a corner and nothing else.
  void Start(TVertexBuffer* ABuffer, const TFlatVertexData& ATemplate, size_t AExpected);
  // Lets go of the buffer and the table.
  void Clear();
  bool Started() const { return FBuffer != nullptr; }
  const TLayout& Layout() const { return FLayout; }
  const TFlatVertexData& Template() const { return FTemplate; }
  Integer First() const { return FFirst; }
  Integer Count() const { return FBuffer->Length() - FFirst; }

  // Fills ACorner's self-equality and bytes from its Data; raises Exception
  // "corner vertex unlike the first of its primitive" when its flags,
  // smoothing group or texture count differ from the template's.
  void Prepare(TCorner& ACorner) const {
    const TFlatVertexData& d = ACorner.Data;
    if (d.SmoothGroup != FTemplate.SmoothGroup || d.TexCoordCount != FTemplate.TexCoordCount ||
        d.Flags != FTemplate.Flags) [[unlikely]]
      RaiseUnlike();
    ACorner.Keyed = false;
    FLayout.Write(ACorner.Image, d);
    // The bytes are the corner's points and texture pairs, nothing else: it
    // equals itself unless one of them is not finite (Equals compares within
    // a tolerance, which nothing infinite or NaN passes). They are told from
    // the members, which lie in a row as well: the bytes just written would
    // be read back before the writes settle.
    static_assert(offsetof(TFlatVertexData, Position) == 0 && offsetof(TFlatVertexData, TexCoords) == 4 * sizeof(TPoint3D));
    const auto* members = reinterpret_cast<const Byte*>(&d);
    constexpr size_t points = 4 * sizeof(TPoint3D) / sizeof(Single), pair = sizeof(TPointF) / sizeof(Single);
    // (Each count of texture pairs with its own constant count of Singles.)
    switch (d.TexCoordCount) {
      case 0:
        ACorner.SelfEqual = !AnySpecialSingle(members, points);
        break;
      case 1:
        ACorner.SelfEqual = !AnySpecialSingle(members, points + pair);
        break;
      default:
        static_assert(TFlatVertexData::TextureChannels == 2);
        ACorner.SelfEqual = !AnySpecialSingle(members, points + 2 * pair);
    }
  }
  // Whether vertex AVertex equals the corner as FindOrAdd compares them.
  bool Matches(UInt32 AVertex, TCorner& ACorner) const {
    // A normal that differs as Equals compares them (TPoint3D's tolerance)
    // settles it without reading the rest of the vertex: the corners of a
    // control point differ there most often (flat shading).
    const Byte* bytes = FBuffer->Buffer() + (static_cast<size_t>(FFirst) + AVertex) * FLayout.Size;
    Single a[3], b[3];
    std::memcpy(a, bytes + FLayout.Normal, sizeof a);
    std::memcpy(b, ACorner.Image + FLayout.Normal, sizeof b);
    for (int i = 0; i < 3; ++i)
      if (!SameValue(a[i], b[i], VectorEpsilon)) return false;
    return MatchesBeyondNormal(bytes, ACorner);
  }
  // The corner appended as a new vertex (filed when the table is).
  UInt32 Append(TCorner& ACorner) {
    if (FFiled) return AppendFiled(ACorner);
    return Add(ACorner);
  }
  // The first vertex equal to the corner, the corner appended when none is.
  UInt32 FindOrAdd(TCorner& ACorner);
  // Starts fetching the table slot a FindOrAdd of the prepared corner reads
  // first, so that several look-ups wait for memory together.
  void Prefetch(TCorner& ACorner);
  // Starts fetching vertex AVertex where Matches reads it first (nothing
  // for a vertex not made yet).
  void PrefetchVertex(UInt32 AVertex) const {
    if (FBuffer && static_cast<Int64>(AVertex) < Count())
      __builtin_prefetch(FBuffer->Buffer() + (static_cast<size_t>(FFirst) + AVertex) * FLayout.Size + FLayout.Normal);
  }

 private:
  [[noreturn]] static void RaiseUnlike();
  static UInt64 KeyOf(TCorner& ACorner);
  // Matches of the vertex at AVertex, whose normal is the corner's.
  bool MatchesBeyondNormal(const Byte* AVertex, TCorner& ACorner) const;
  UInt32 AppendFiled(TCorner& ACorner);
  // Files every vertex in its order, in a table of at least ASlots slots.
  void File(size_t ASlots);
  UInt32 Add(const TCorner& ACorner) { return static_cast<UInt32>(FBuffer->AddVertex(ACorner.Image) - FFirst); }

  TVertexBuffer* FBuffer = nullptr;
  Integer FFirst = 0;
  TFlatVertexData FTemplate;
  TLayout FLayout;
  size_t FExpected = 0;
  bool FFiled = false;
  // (upper half of the key, vertex + 1); 0: free.
  TLargeVector<UInt64> FSlots;
};

// ===========================================================================
// Definition base

class TCustomDef : public TObject {
  KORVANE_CLASS(TCustomDef, TObject)
 public:
  TCustomDef() = default;

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }

  // Estimated memory of the definition: its own size plus two bytes per
  // character of Id; subclasses add their parts.
  virtual Int64 GetSize();
  // The asset package the definition belongs to. Raises Exception "TODO:
  // override TCustomDef.GetAssetsPackage() in <class>" unless overridden.
  virtual TObject* GetAssetsPackage();
  // A new JSON object with "Type" and "Id".
  virtual std::unique_ptr<TJSONObject> ToJSON();
  // Reads "Id" (the current id when absent or not a string). AModel is the
  // model being read (references are looked up in it; may be nil).
  virtual void FromJSON(TModelDef* AModel, const TJSONObject* AValue);
  // Resolves references once the whole model has been read; true when done.
  virtual bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue);

 protected:
  // Member readers: the member AName of AValue, or ADefault when it is
  // absent or of another kind (see each).
  // A string's value, otherwise the value's text ("null", a number's text).
  static std::string GetJSONValueText(const TJSONObject* AValue, std::string_view AName,
                                      const std::string& ADefault);
  // Only JSON strings (numbers are not strings here).
  static std::string GetJSONString(const TJSONObject* AValue, std::string_view AName, const std::string& ADefault);
  static Double GetJSONFloat(const TJSONObject* AValue, std::string_view AName, Double ADefault);
  // A number converted from its text; text that is not a whole number in
  // the 32-bit range raises EConvertError.
  static Integer GetJSONInteger(const TJSONObject* AValue, std::string_view AName, Integer ADefault);
  static bool GetJSONBoolean(const TJSONObject* AValue, std::string_view AName, bool ADefault);
  // The member's text read with StrToPoint3D / StrToMatrix3D /
  // StrToVector3D (r g b a) / the GUID form; the default for empty text.
  static TPoint3D GetJSONPoint3D(const TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault);
  static TMatrix3D GetJSONMatrix3D(const TJSONObject* AValue, std::string_view AName, const TMatrix3D& ADefault);
  static TAlphaColorF GetJSONColor(const TJSONObject* AValue, std::string_view AName, const TAlphaColorF& ADefault);
  static TGUID GetJSONGUID(const TJSONObject* AValue, std::string_view AName, const TGUID& ADefault);
  // Whether the member exists (JSON null included).
  static bool HasJSONValue(const TJSONObject* AValue, std::string_view AName);
  // Raise EDefinitionReadError (reading) or EDefinitionWriteError (writing)
  // naming the definition and AMember when a value is not finite: JSON
  // numbers cannot carry infinities and NaNs, and a definition that reads
  // must write.
  void CheckFiniteRead(std::span<const Single> AValues, std::string_view AMember) const;
  void CheckFiniteWrite(std::span<const Single> AValues, std::string_view AMember) const;
  void CheckFiniteRead(const TMatrix3D& AValue, std::string_view AMember) const;
  void CheckFiniteWrite(const TMatrix3D& AValue, std::string_view AMember) const;
  // Whether the member exists and is a T (TJSONString excludes numbers).
  template <class T>
  static bool IsJSONValueOfClass(const TJSONObject* AValue, std::string_view AName) {
    const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
    if (!v) return false;
    if constexpr (std::is_same_v<T, TJSONString>)
      if (dynamic_cast<const TJSONNumber*>(v)) return false;
    return dynamic_cast<const T*>(v) != nullptr;
  }

  std::string FId;
};

// ===========================================================================
// Transform definitions

// Called for each child during Traverse: (parent, child index, child);
// false ends the loop over that parent's children.
using TTransformTraverseProc = std::function<bool(TTransformDef* AParent, Integer AIndex, TTransformDef* AChild)>;

// A node of a model's definition tree: an owner, a local transform and an
// ordered list of owned child nodes.
class TTransformDef : public TCustomDef {
  KORVANE_CLASS(TTransformDef, TCustomDef)
 public:
  using TChildList = TObjectList<TTransformDef>;

  // The owner (may be nil); the identity transform; no children list. The
  // node is not put into its owner's children.
  explicit TTransformDef(TCustomDef* AOwner = nullptr);
  ~TTransformDef() override;

  // Owner and owner id in one step (the id empty for nil).
  virtual void SetOwnerDef(TCustomDef* ADef);
  // The owner as a transform definition: nil for none; EInvalidCast for an
  // owner of another class.
  virtual TTransformDef* GetOwner();
  virtual void SetOwner(TTransformDef* ATransform) { SetOwnerDef(ATransform); }
  // The component name of scene objects built from this node: the unique
  // sanitised id, with "_Copy<n>" when CopyCount is above 0.
  virtual std::string GetQualifiedComponentName();
  // The model the node belongs to, through its owners; nil when none.
  virtual TModelDef* GetModel();
  virtual TCustomDef* GetOwnerRef() { return FOwner; }
  virtual void SetOwnerRef(TCustomDef* AValue) { SetOwnerDef(AValue); }
  // Appends a node (creating the list on first use) and returns its index;
  // -1 when it is listed already. The child's owner is not changed.
  virtual Integer AddChild(TTransformDef* ATransform);
  virtual void AddMesh(TMeshDef* AMesh);
  // Removes and frees a listed child.
  virtual void RemoveChild(TTransformDef* ATransform);
  // Frees every child.
  virtual void ClearChildren();
  // Deep search of the descendants for AId or "#"+Id, ignoring case; the
  // node itself is not tested. Raises Exception "transform with id "%s" not
  // found" when nothing matches and AThrowException, otherwise nil.
  virtual TTransformDef* FindChildById(const std::string& AId, bool AThrowException);
  // The owner's absolute transformation times Transform.
  virtual TMatrix3D GetAbsoluteTransformation();
  virtual TMatrix3D EvaluateGlobalTransformation() { return FTransform; }

  void IncCopyCount() { ++FCopyCount; }
  // Pre-order visit of the children (and with ADeepTraverse their
  // descendants); see TTransformTraverseProc.
  void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc);

  TTransformDef* Owner() { return GetOwner(); }
  const std::string& OwnerId() const { return FOwnerId; }
  const TMatrix3D& Transform() const { return FTransform; }
  void SetTransform(const TMatrix3D& AValue) {
    FTransform = AValue;
    TransformChanged();
  }
  // nil until the first child is added.
  TChildList* Children() const { return FChildren.get(); }
  Integer CopyCount() const { return FCopyCount; }

  // The base members, then "Owner" (the owner's Id or null), "Transform"
  // and "Children" (only when the list exists).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  // The class created for a child of the given "Type" text: one of the nine
  // transform definition classes; for the name of a class registered below,
  // the one of the nine it derives from; TMeshDef for any other text.
  static TTransformDef* CreateChildByType(std::string_view AType, TCustomDef* AOwner);
  // A model reader's own class of children (a COLLADA vertex group, joint
  // or skin), which its models write under its own name: read back as the
  // transform definition class it derives from, not as a mesh that would
  // drop what the node holds. Registered when the reader's module starts.
  static void RegisterReaderChildClass(TClass AClass);

 protected:
  // Runs after Transform was set (what depends on it goes stale).
  virtual void TransformChanged() {}
  // Reads an array of child objects ("Children", legacy "Meshes").
  void ReadChildren(TModelDef* AModel, const TJSONArray* AChildren, std::string_view AName);

  std::string FOwnerId;
  TCustomDef* FOwner = nullptr;
  TMatrix3D FTransform = TMatrix3D::Identity();
  std::unique_ptr<TChildList> FChildren;
  Integer FCopyCount = 0;
};

// ===========================================================================
// Mesh definitions

enum class TFaceOrientation { FrontFace, BackFace, TwoFace };

// Data of one mesh: the vertex buffer, the index buffer (three indices per
// triangle), the map from source vertices to final vertices, the cached
// bounding box, the material reference and optionally the buffer object the
// scene draws from.
class TCustomMeshDef : public TTransformDef {
  KORVANE_CLASS(TCustomMeshDef, TTransformDef)
  friend class TMeshDef;
  friend class TVertexGroupDef;

 public:
  explicit TCustomMeshDef(TCustomDef* AOwner = nullptr);
  ~TCustomMeshDef() override;

  TVertexFormats VertexFormat() const { return FVertexFormat; }
  void SetVertexFormat(TVertexFormats AValue) { FVertexFormat = AValue; }
  TIndexFormat IndexFormat() const { return FIndexFormat; }
  TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
  void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
  bool IsStatic() const { return FIsStatic; }
  TMeshBufferObject* BufferObject() const { return FBufferObject; }
  TVertexIndexMap* VertexIndexMap() const { return FVertexIndexMap.get(); }
  TMaterialRefDef* Material() const { return FMaterial; }
  TVertexBuffer* VertexSource() { return GetVertexSource(); }
  TIndexBuffer* IndexSource() { return GetIndexSource(); }
  // One normal per triangle, filled by CalcFaceNormals.
  const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }

  // Frees the held reference and holds AValue.
  virtual void SetMaterial(TMaterialRefDef* AValue);
  // False: frees the buffer object at once. True: a new buffer object filled
  // from the sources, made on the main thread (see the source file).
  virtual void SetIsStatic(bool AValue);
  virtual TIndexBuffer* GetIndexSource() { return FIndexSource; }
  virtual TVertexBuffer* GetVertexSource() { return FVertexSource; }
  // Marks the box stale and computes it at once. Replacing, adding or
  // appending vertices and changing Transform mark it stale themselves;
  // writes through the VertexSource buffer must call this.
  virtual void BoundingBoxChanged();
  // BoundingBoxChanged after vertices from AFirst on were written after
  // those the box held: a box that was up to date, of numbers only, grows
  // by the new vertices alone (the same box as computed anew).
  void VerticesAppended(Integer AFirst);
  // The box of the positions transformed by Transform, computed when stale;
  // all bounds 0 without vertices.
  virtual TBoundingBox GetBoundingBox();
  // The vertex source becomes a copy of AVertices (an empty buffer of
  // VertexFormat for nil); VertexFormat follows the copy.
  virtual void SetVertices(const TVertexBuffer* AVertices);
  // The index source becomes a copy of AIndices (an empty buffer of the
  // index format for nil).
  virtual void SetIndices(const TIndexBuffer* AIndices);
  // Replaces the vertex source by ACount records from AIndex (the format
  // from the first record); an empty array leaves no vertex source.
  virtual void AddVertices(const std::vector<TVertexData>& AVertices, Integer AIndex, Integer ACount);
  // Appends ACount records from AIndex after the existing vertices.
  virtual void AppendVertices(const std::vector<TVertexData>& AVertices, Integer AIndex, Integer ACount);
  // Replaces the vertex or index source by a buffer the mesh owns from now
  // on (VertexFormat and IndexFormat stay as they are).
  void TakeVertexSource(TVertexBuffer* ABuffer);
  void TakeIndexSource(TIndexBuffer* ABuffer);
  // The vertex format SetVertexFormatByVertexData gives a flat vertex.
  static TVertexFormats FlatVertexFormat(const TFlatVertexData& AVertex);
  // AddVertices of every flat vertex (the format from the first).
  void AddVertices(std::span<const TFlatVertexData> AVertices);
  // AppendVertices of every flat vertex (the format from the first).
  void AppendVertices(std::span<const TFlatVertexData> AVertices);
  // Replaces the index source by ACount indices from AIndex (AOffset unused).
  virtual void AddIndices(std::span<const UInt32> AIndices, Integer AIndex, Integer ACount, Integer AOffset);
  // Replaces the index source by the entries of ACount triangles from AIndex,
  // each minus AOffset.
  virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, Integer AIndex, Integer ACount,
                          Integer AOffset);
  virtual void AppendIndices(std::span<const UInt32> AIndices, Integer AIndex, Integer ACount, Integer AOffset);
  virtual void AppendIndices(std::span<const TTriangleIndex> ATriangles, Integer AIndex, Integer ACount,
                             Integer AOffset);
  // A copy of every (untransformed) vertex position.
  virtual std::vector<TPoint3D> GetVertexPositions();
  // AOffset 0: the map becomes a copy of AMap; otherwise AMap's entries are
  // added with AOffset added to each vertex index (a present source index
  // raises EListError). AMap is not changed.
  virtual void AddVertexIndexMap(const TVertexIndexMap* AMap, Integer AOffset);
  virtual void AppendVertexIndexMap(const TVertexIndexMap* AMap, Integer AOffset);
  // AddVertexIndexMap(&AMap, 0) without copying: the mesh's map takes AMap's
  // entries and AMap is left empty.
  void TakeVertexIndexMap(TVertexIndexMap& AMap);
  // Transform becomes Transform * AMatrix.
  virtual void ApplyTransformation(const TMatrix3D& AMatrix);
  // Refers to AMaterial (creating the reference when missing); nothing for nil.
  virtual void SetMaterialReference(TMaterialDef* AMaterial);

  // VertexFormat from a vertex record: positions, normals, binormals,
  // tangents, and as many texture coordinate and float colour sets as the
  // record has (up to four).
  void SetVertexFormatByVertexData(const TVertexData* AVertex);
  // Frees the source and makes an empty one of the format.
  void CreateVertexSource(TVertexFormats AFormat);
  void CreateIndexSource(TIndexFormat AFormat);
  // Pushes the sources again into the existing static buffer object, on the
  // main thread when ASync.
  void RefreshMeshBuffer(bool ASync);
  // Frees the buffer object and, when static with data, makes a new one on
  // the main thread.
  void UpdateMeshBuffer();
  // Draws from another mesh's buffers: a view of ABufferObject's buffers and
  // the borrowed sources, static. Sources held before are freed.
  void LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices);
  // Drops the view and the borrowed sources (without freeing what is
  // borrowed).
  void UnlinkMeshBuffer();
  bool BuffersLinked() const { return FBuffersLinked; }

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  // Reads the vertex index map from "VertexIndexMap" (the object with a
  // member per entry that ToJSON writes) and "PackedVertexIndexMap" (the
  // array of PackVertexIndexMaps), whichever are present.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // Replaces every mesh's "VertexIndexMap" object in a JSON form made by
  // ToJSON (a model's, under AJSON) by "PackedVertexIndexMap", one array of
  // numbers: for each entry its source index, the count of its vertex
  // indices and those indices: the layout files of earlier versions hold
  // (the writers store "VertexIndexMap"); kept to make such files in tests
  // and tools. A map that the object form could not read back stays as it
  // is.
  static void PackVertexIndexMaps(TJSONValue* AJSON);

 protected:
  void TransformChanged() override { FBoundingBoxNeedsUpdate = true; }
  // Frees (or, when borrowed, drops) the sources and the buffer object.
  void ReleaseVertexSource();
  void ReleaseIndexSource();
  void ReleaseBufferObject();
  // Reads the indices of "Indices" (the values or bytes form) into a new
  // index buffer of AFormat holding ACount entries.
  TIndexBuffer* ReadIndices(const TJSONObject* AValue, TIndexFormat AFormat, Integer ACount);
  // Raises EDefinitionReadError when an index of AIndices lies outside
  // 0..AVertexCount-1.
  static void CheckIndices(const TIndexBuffer* AIndices, Integer AVertexCount, const std::string& AId);
  static TIndexFormat ReadIndexFormat(const TJSONObject* AValue);
  // Adds the entries of "PackedVertexIndexMap" (see PackVertexIndexMaps) to
  // the map; counts beyond the array and indices outside the vertices raise.
  void ReadPackedVertexIndexMap(const TJSONArray* AArray, Integer AVertexCount);
  // Adds the entries of a "VertexIndexMap" object held packed; false, with
  // nothing added, for any other object or when any entry would fail.
  bool ReadVertexIndexMapMembers(const TJSONPackedMembers* AMembers, Integer AVertexCount);
  // Creates, fills and stores a new buffer object (a main-thread step).
  void CreateFilledBufferObject(TKorvanePrimitivesKind AKind);
  // Runs AStep on the main thread (at once on it), dropped when the mesh is
  // freed first.
  void QueueMainThreadStep(std::function<void()> AStep);

  TVertexFormats FVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                               TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  TIndexFormat FIndexFormat = TIndexFormat::UInt32;
  TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
  bool FIsStatic = false;
  bool FBuffersLinked = false;
  bool FVertexSourceBorrowed = false;
  bool FIndexSourceBorrowed = false;
  TMeshBufferObject* FBufferObject = nullptr;
  bool FBoundingBoxNeedsUpdate = false;
  TBoundingBox FBoundingBox;
  // The box from ALow to AHigh grown by the vertices from AFirst on, in
  // their order, as Transform places them.
  TBoundingBox GrownBox(TPoint3D ALow, TPoint3D AHigh, Integer AFirst) const;
  std::vector<TPoint3D> FFaceNormals;
  TVertexBuffer* FVertexSource = nullptr;
  TIndexBuffer* FIndexSource = nullptr;
  std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
  TMaterialRefDef* FMaterial = nullptr;
  // Set while FromJSON runs, so vertex groups leave the check of their
  // indices to the mesh whose vertices are not read yet.
  bool FReadingJSON = false;
};

enum TMeshDefCalculateNormalMethod { cnmDefault, cnmFastest, cnmSlowest };

enum class TCopyVertexOption { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = TSet<TCopyVertexOption>;

// Key of the slowest smooth-normal method: a vertex and a rounded face
// orientation.
struct TMeshDefVertexSmoothNormalInfo {
  Integer VertexId = 0;
  Integer ScaledRoundedX = 0;
  Integer ScaledRoundedY = 0;
  Integer ScaledRoundedZ = 0;
  friend bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

class TMeshDef : public TCustomMeshDef {
  KORVANE_CLASS(TMeshDef, TCustomMeshDef)
 public:
  // The bounding box starts stale.
  explicit TMeshDef(TCustomDef* AOwner = nullptr);
  ~TMeshDef() override;

  TModelDef* Model() { return GetModel(); }
  TChildList* Meshes() const { return Children(); }
  PBVHGeometry BVH() const { return FBVH; }
  bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
  void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }

  // The mesh's own, then that of every direct mesh child (so the whole
  // sub-tree follows).
  void SetIsStatic(bool AValue) override;
  // AddChild, then RenderByVertexGroups tells whether a direct child is a
  // vertex group.
  void AddMesh(TMeshDef* AMesh) override;
  // RemoveChild (which frees AMesh), then RenderByVertexGroups as above.
  virtual void RemoveMesh(TMeshDef* AMesh);
  // FindChildById; a node found that is no mesh raises Exception "transform
  // with id "%s" found, but not a mesh node" when AThrowException.
  virtual TMeshDef* FindMeshById(const std::string& AName, bool AThrowException);
  // Copies the vertices and indices into platform mesh data, computing
  // normals there when vertex 0 has none, and tangents.
  virtual void ApplyToMeshData(TMeshData* AData);
  // Copies the mesh data's buffers, then BoundingBoxChanged.
  virtual void ApplyFromMeshData(TMeshData* AData);
  // ADef gets copies of the vertices and indices, with coordinates swapped
  // as AOptions say, and a new buffer object.
  virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);
  // Sphere-mapped texture coordinates of all vertices / of a range, around
  // the centre of GetBoundingBox / of ABoundingBox.
  virtual void CalcTextureCoordinates();
  virtual void CalcTextureCoordinates(Integer AStartIdx, Integer AStopIdx);
  virtual void CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                      Integer AStartIdx, Integer AStopIdx);
  // One normal per triangle, normalize((p1 - p0) x (p1 - p2)); given to the
  // triangle's vertices when PropagateFaceNormalsToVertices.
  virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes);
  // Vertex normals from the face normals (see the source file).
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon, bool ASubMeshes);
  virtual void CalcTangentBinormals(bool ASubMeshes);
  virtual void CalcTangentBinormals(TMeshData* AData);
  // The own box joined with the children's combined boxes.
  virtual TBoundingBox GetCombinedBoundingBox();
  virtual void AcquireBVH();
  virtual void UpdateBVH();
  virtual void ReleaseBVH();
  // Nearest hit of a ray in the caller's coordinates (ATransform maps the
  // mesh's coordinates to them); AIntersection and ANormal in the caller's.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& ATransform,
                                TPoint3D& AIntersection, TPoint3D& ANormal);
  // A polygon as a fan of triangles with vertices of their own.
  virtual void AddPolygon(const TPolygon& APoly);
  virtual void AddPolygon(const T3DPolygon& APoly);
  virtual void AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
  virtual void AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
  // Bakes Transform * ATransform into the vertices (with AModfiyVertices) or
  // into Transform only.
  virtual void ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices);
  // Bakes a translation that centres the combined box on the origin.
  virtual void MoveVerticesToPivot();

  // normalize((b - a) x (c - a)).
  static TPoint3D GetNormalVectorFromPoints(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c);

  Int64 GetSize() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  // The vertex groups among the children, and theirs, that draw with this
  // mesh's vertices: their indices are checked against them.
  void CheckVertexGroupIndices(Integer AVertexCount);
  void UpdateRenderByVertexGroups();
  // Sphere mapping of the range around ACentre.
  static void SphereMap(TVertexBuffer* AVertexBuffer, const TPoint3D& ACentre, Integer AStartIdx, Integer AStopIdx);
  void AddPolygonPoints(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);

  PBVHGeometry FBVH = nullptr;
  bool FRenderByVertexGroups = false;
};

// A sub-mesh with indices of its own that draws with its owner's vertices.
class TVertexGroupDef : public TMeshDef {
  KORVANE_CLASS(TVertexGroupDef, TMeshDef)
 public:
  // An empty index source in the owner's index format (UInt32 when the
  // owner is no mesh).
  explicit TVertexGroupDef(TCustomDef* AOwner = nullptr);

  // The owner's vertex source; nil without owner; EInvalidCast for an owner
  // that is no mesh.
  TVertexBuffer* GetVertexSource() override;
  // Copies only the group's indices into AData.
  void ApplyToMeshData(TMeshData* AData) override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  // The first owner up the chain of groups that is no vertex group, when it
  // is a mesh: the mesh whose vertices the group uses; nil otherwise.
  TCustomMeshDef* VertexOwner();
};

// ===========================================================================
// References and the model root (the parts the readers of this module look
// up; the model's collections, whole-model reader and writer join them).

// A reference to a definition of class T by id, with the resolved object.
template <class T>
class TRefDef : public TCustomDef {
 public:
  T* Reference() const { return FReference; }
  void SetReference(T* AValue) { FReference = AValue; }

 protected:
  T* FReference = nullptr;
};

// The material reference held by mesh definitions; its Id is the material's.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
  KORVANE_CLASS(TMaterialRefDef, TRefDef<TMaterialDef>)
 public:
  TMaterialRefDef() = default;
  // The base members, plus "Reference" (the material's Id) when resolved.
  std::unique_ptr<TJSONObject> ToJSON() override;
  // Without a reference, looks the Id up among the model's materials.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
};


// ===========================================================================
// Segments, lights and cameras: transform nodes of their own kind.

// A node that stands for another node of the same model, named by its id.
class TSegmentDef : public TTransformDef {
  KORVANE_CLASS(TSegmentDef, TTransformDef)
 public:
  explicit TSegmentDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}

  const std::string& ReferenceId() const { return FReferenceId; }
  void SetReferenceId(const std::string& AValue) { FReferenceId = AValue; }
  TTransformDef* Reference() const { return FReference; }
  void SetReference(TTransformDef* AValue) { FReference = AValue; }

  // The transform node's members, then "Reference" (ReferenceId).
  std::unique_ptr<TJSONObject> ToJSON() override;
  // "Reference" (a string, else empty) becomes ReferenceId; the node is
  // looked up in the model at once, and, when the reader has not reached it
  // yet, again once the whole model has been read.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  std::string FReferenceId;
  TTransformDef* FReference = nullptr;
};

// A light of a model file. A light whose owner is the model definition
// itself registers with the model's Lights (which then owns it); a light
// made as a child of another node belongs to that node's children only, so
// that it is owned once.
class TLightDef : public TTransformDef {
  KORVANE_CLASS(TLightDef, TTransformDef)
 public:
  explicit TLightDef(TCustomDef* AOwner = nullptr);

  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType AValue) { FLightType = AValue; }
  const TPoint3D& Direction() const { return FDirection; }
  void SetDirection(const TPoint3D& AValue) { FDirection = AValue; }
  const TAlphaColorF& Diffuse() const { return FDiffuse; }
  void SetDiffuse(const TAlphaColorF& AValue) { FDiffuse = AValue; }
  const TAlphaColorF& Ambient() const { return FAmbient; }
  void SetAmbient(const TAlphaColorF& AValue) { FAmbient = AValue; }
  const TAlphaColorF& Specular() const { return FSpecular; }
  void SetSpecular(const TAlphaColorF& AValue) { FSpecular = AValue; }
  Single Intensity() const { return FIntensity; }
  void SetIntensity(Single AValue) { FIntensity = AValue; }
  Single ConstantAttenuation() const { return FConstantAttenuation; }
  void SetConstantAttenuation(Single AValue) { FConstantAttenuation = AValue; }
  Single LinearAttenuation() const { return FLinearAttenuation; }
  void SetLinearAttenuation(Single AValue) { FLinearAttenuation = AValue; }
  Single QuadraticAttenuation() const { return FQuadraticAttenuation; }
  void SetQuadraticAttenuation(Single AValue) { FQuadraticAttenuation = AValue; }
  Single ScatteringIntensity() const { return FScatteringIntensity; }
  void SetScatteringIntensity(Single AValue) { FScatteringIntensity = AValue; }
  Single ScatteringExposure() const { return FScatteringExposure; }
  void SetScatteringExposure(Single AValue) { FScatteringExposure = AValue; }
  Single ScatteringDecay() const { return FScatteringDecay; }
  void SetScatteringDecay(Single AValue) { FScatteringDecay = AValue; }
  Single ScatteringDensity() const { return FScatteringDensity; }
  void SetScatteringDensity(Single AValue) { FScatteringDensity = AValue; }
  Single SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(Single AValue) { FSpotCutOff = AValue; }
  Single SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(Single AValue) { FSpotExponent = AValue; }

  // The sanitised Id; "Light_<address>" when that is empty. Not made unique.
  std::string GetQualifiedComponentName() override;
  // The transform node's members, "Owner" again (the owner's Id or ""),
  // "LightType", "Direction", the three colours and the ten numbers.
  std::unique_ptr<TJSONObject> ToJSON() override;
  // A "LightType" other than "Directional" or "Spot" (absent too) gives
  // Point; the rest keep their values when absent or of another kind.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // Without an owner object, the owner becomes the model's definition of
  // the owner id.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  TLightType FLightType = TLightType::Point;
  TPoint3D FDirection{0, 1, 0};
  TAlphaColorF FDiffuse{1, 1, 1, 1};
  TAlphaColorF FAmbient{0, 0, 0, 1};
  TAlphaColorF FSpecular{1, 1, 1, 1};
  Single FIntensity = 100;
  Single FConstantAttenuation = 1;
  Single FLinearAttenuation = 0;
  Single FQuadraticAttenuation = 0;
  Single FScatteringIntensity = 0.1f;
  Single FScatteringExposure = 0.0034f;
  Single FScatteringDecay = 1;
  Single FScatteringDensity = 0.84f;
  Single FSpotCutOff = 180;
  Single FSpotExponent = 0;
};

enum class TCameraType { PerspectiveCamera, OrthographicCamera };

// A camera of a model file; registers with its model like a light.
class TCameraDef : public TTransformDef {
  KORVANE_CLASS(TCameraDef, TTransformDef)
 public:
  explicit TCameraDef(TCustomDef* AOwner = nullptr);

  // The design's "_Type".
  TCameraType CameraType() const { return FType; }
  void SetCameraType(TCameraType AValue) { FType = AValue; }
  const std::string& Target() const { return FTarget; }
  void SetTarget(const std::string& AValue) { FTarget = AValue; }
  Single FOV() const { return FFOV; }
  void SetFOV(Single AValue) { FFOV = AValue; }
  Single AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(Single AValue) { FAspectRatio = AValue; }
  Single NearPlane() const { return FNearPlane; }
  void SetNearPlane(Single AValue) { FNearPlane = AValue; }
  Single FarPlane() const { return FFarPlane; }
  void SetFarPlane(Single AValue) { FFarPlane = AValue; }

  // The sanitised Id; "Camera_<address>" when that is empty.
  std::string GetQualifiedComponentName() override;
  // The transform node's members, "Owner" again, "Type" again
  // ("Orthographic" or "Perspective"), "Target", "FOV", "AspectRatio",
  // "NearPlane", "FarPlane".
  std::unique_ptr<TJSONObject> ToJSON() override;
  // The owner id from the first "Owner" (a string, else empty) with no
  // owner object; the type from the last "Type" member.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  TCameraType FType = TCameraType::PerspectiveCamera;
  std::string FTarget;
  Single FFOV = 45;
  Single FAspectRatio = 1.777778f;
  Single FNearPlane = 1;
  Single FFarPlane = 1000;
};

// ===========================================================================
// Meta data and shader definitions

// A dictionary of typed tags: integers, characters, strings, floats and
// Booleans.
class TMetaDef : public TCustomDef {
  KORVANE_CLASS(TMetaDef, TCustomDef)
 public:
  TMetaDef() = default;

  // Removes all tags.
  void Clear() { FTags.Clear(); }
  const TDictionary<std::string, TValue>& Tags() const { return FTags; }
  // The tag's value; the empty value when there is none.
  TValue GetTag(const std::string& AIndex) const;
  // Adds or replaces the tag; a value of another kind raises Exception
  // "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and
  // bool allowed".
  void SetTag(const std::string& AIndex, const TValue& AValue);
  std::string GetTagAsString(const std::string& AIndex) const;
  Integer GetTagAsInt(const std::string& AIndex) const;
  Int64 GetTagAsInt64(const std::string& AIndex) const;
  Double GetTagAsFloat(const std::string& AIndex) const;
  bool GetTagAsBool(const std::string& AIndex) const;
  void SetTagAsString(const std::string& AIndex, const std::string& AValue) { SetTag(AIndex, TValue::From(AValue)); }
  void SetTagAsInt(const std::string& AIndex, Int64 AValue) { SetTag(AIndex, TValue::From(AValue)); }
  void SetTagAsFloat(const std::string& AIndex, Double AValue) { SetTag(AIndex, TValue::From(AValue)); }
  void SetTagAsBool(const std::string& AIndex, bool AValue) { SetTag(AIndex, TValue::From(AValue)); }

  // The base members, then one member per tag in insertion order: integers
  // as 64-bit numbers, characters and strings as strings, Booleans, floats
  // as numbers (a non-finite float raises EDefinitionWriteError). Tags named
  // "Type" or "Id" are not written: those members are the base's, once.
  std::unique_ptr<TJSONObject> ToJSON() override;
  // The base members, then every other member becomes a tag named by the
  // member's de-quoted, trimmed name ("Type" and "Id", however quoted, are
  // the base's and make no tag): numbers with "." or "," or an exponent
  // become floats, others 64-bit integers (a number text that is neither is
  // skipped); Booleans and strings their kinds; null, objects and arrays are
  // skipped.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  TDictionary<std::string, TValue> FTags;
};

// The model's meta data on fixed tag names.
class TModelMetaDef : public TMetaDef {
  KORVANE_CLASS(TModelMetaDef, TMetaDef)
 public:
  TModelMetaDef() = default;

  std::string Title() const { return GetTagAsString("Title"); }
  void SetTitle(const std::string& AValue) { SetTagAsString("Title", AValue); }
  std::string Descr() const { return GetTagAsString("Descr"); }
  void SetDescr(const std::string& AValue) { SetTagAsString("Descr", AValue); }
  std::string Author() const { return GetTagAsString("Author"); }
  void SetAuthor(const std::string& AValue) { SetTagAsString("Author", AValue); }
  std::string License() const { return GetTagAsString("License"); }
  void SetLicense(const std::string& AValue) { SetTagAsString("License", AValue); }
  Int64 Polygons() const { return GetTagAsInt64("Polygons"); }
  void SetPolygons(Int64 AValue) { SetTagAsInt("Polygons", AValue); }
  Int64 Vertices() const { return GetTagAsInt64("Vertices"); }
  void SetVertices(Int64 AValue) { SetTagAsInt("Vertices", AValue); }
  bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
  void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

// A shader of a material: "Type" and "Id" only.
class TShaderDef : public TCustomDef {
  KORVANE_CLASS(TShaderDef, TCustomDef)
 public:
  TShaderDef() = default;
};

// ===========================================================================
// Load options and the bitmap cache

// A decoded bitmap shared by file name.
class TKorvaneBitmapCacheEntry : public TCollectionItem {
  KORVANE_CLASS(TKorvaneBitmapCacheEntry, TCollectionItem)
 public:
  // Not reference-only, with a new empty bitmap.
  explicit TKorvaneBitmapCacheEntry(TCollection* ACollection);
  ~TKorvaneBitmapCacheEntry() override;

  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }
  bool IsOnlyRef() const { return FIsOnlyRef; }
  void SetIsOnlyRef(bool AValue) { FIsOnlyRef = AValue; }
  TBitmap* Bitmap() const { return FBitmap; }
  // Ignored for a reference-only entry; otherwise the own bitmap copies
  // AValue.
  void SetBitmap(TBitmap* AValue);
  // Frees an owned bitmap, then refers to AReference without owning it.
  void SetBitmapReference(const std::string& AFilename, TBitmap* AReference);
  // Another entry receives a copy of the bitmap (not the file name).
  void AssignTo(TPersistent* ADest) override;

 protected:
  std::string FFilename;
  bool FIsOnlyRef = false;
  TBitmap* FBitmap = nullptr;
};

class TKorvaneBitmapCache : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneBitmapCache, TOwnedCollection)
 public:
  explicit TKorvaneBitmapCache(TPersistent* AOwner = nullptr);

  TKorvaneBitmapCacheEntry* Items(int AIndex) const;
  TKorvaneBitmapCacheEntry* AddEntry();
  // The first entry of exactly that file name; failing that, the first
  // whose bare file name equals AFilename's (case-sensitive); nil.
  TKorvaneBitmapCacheEntry* FindBitmap(const std::string& AFilename) const;
};

enum class TKorvaneFileOpenFormat : Byte { fofLocal, fofDownload };

struct TKorvaneFileInfo {
  std::string PathOrUID;
  bool StrictFilename = false;
  std::string Ext;
  TKorvaneFileOpenFormat OpenFormat = TKorvaneFileOpenFormat::fofLocal;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string ClientId;
  std::string ClientSecret;
};

struct TKorvaneLoadStorage {
  std::string Name;
  TStream* Stream = nullptr;
};

enum class TAnimationCachingFlag { AllAttributes, Compressed, VertexPosition };
using TAnimationCachingFlags = TSet<TAnimationCachingFlag>;
enum class TAnimationBufferingState { None, Started, Caching, Cached, Ready };
// What a model caches when the caller names no flags.
inline constexpr TAnimationCachingFlags DefaultAnimationCaching{TAnimationCachingFlag::VertexPosition};

using TKorvaneLoadingStatus = TEvent<void(TObject* ALoader)>;

// The argument record of every model reader and load entry point. The
// objects it refers to are not owned.
struct TKorvaneLoadOptions {
  TKorvaneFileInfo FileInfo;
  TObject* Package = nullptr;
  TObject* Asset = nullptr;
  bool ImportLights = false;
  bool ImportCameras = false;
  bool ImportAnimations = false;
  std::vector<std::string> AdditionalAnimations;
  TAnimationCachingFlags Caching;
  TKorvaneLoadingStatus OnStatus;
  std::string ExtractDirectory;
  TKorvaneBitmapCache* BitmapCache = nullptr;
  TPoint TextureLimits;
  std::vector<TKorvaneLoadStorage> Storage;

  TKorvaneLoadOptions() = default;
  static TKorvaneLoadOptions Create(const std::string& APathOrUID, TObject* APackage, TObject* AAsset);
  static TKorvaneLoadOptions Create(const std::string& APathOrUID, const std::string& AExt, TObject* APackage,
                                    TObject* AAsset);
  static TKorvaneLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                    TObject* APackage, TObject* AAsset);
  static TKorvaneLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                    const TKorvaneLoadingStatus& AOnStatus, TObject* APackage, TObject* AAsset);

  // FileInfo.Ext, else the extension of PathOrUID's file name (dot
  // included; empty without a dot).
  std::string GetExtension() const;
  // -1 when no such file exists; otherwise appends it, sets
  // ImportAnimations and returns its index.
  Integer AddAnimation(const std::string& AFilename);
  // -1 without a stream; otherwise appends the pair and returns its index.
  Integer AddStorage(const std::string& AName, TStream* AStream);
  // The stream of the first entry of exactly that name; nil.
  TStream* GetStorage(const std::string& AName) const;
};

// ===========================================================================
// Armatures, joints, skin controllers, skins and joint references

class TArmatureDef;
class TJointDef;
class TControllerDef;
class TSkinDef;
class TJointRefDef;
class TVertexJointsList;

// One skeleton of a model: a tree of joints under one root and the skin
// controllers bound to it.
class TArmatureDef : public TTransformDef {
  KORVANE_CLASS(TArmatureDef, TTransformDef)
  friend class TJointDef;

 public:
  // No owner, then Model := AModel; Id "default".
  explicit TArmatureDef(TCustomDef* AModel = nullptr);
  ~TArmatureDef() override;

  TModelDef* Model() { return GetModel(); }
  void SetModel(TModelDef* AModel);
  TJointDef* Root() const { return FRoot; }
  // Frees the root held before.
  void SetRoot(TJointDef* AValue);
  const TObjectList<TControllerDef>& Controllers() const { return FControllers; }
  Integer JointsCounter() const { return FJointsCount; }

  // The owner as a model definition (nil for another owner).
  TModelDef* GetModel() override;
  // The root when its id is AId, else the root's search; nil.
  TJointDef* FindJointById(const std::string& AId);
  // Appends unless listed.
  void AddController(TControllerDef* ACtrl);
  TControllerDef* FindControllerByTransform(TTransformDef* ATransform);

  // The transform node's members, "Root" (object or null), "Controllers"
  // (the ids).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;
  // Binds the controllers named in "Controllers" (a missing one raises).
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  TJointDef* FRoot = nullptr;
  TObjectList<TControllerDef> FControllers{false};
  Integer FJointsCount = 0;
};

// A joint of an armature; its Transform is relative to its parent joint.
// Trees are at most MaxDefinitionNesting deep.
class TJointDef : public TTransformDef {
  KORVANE_CLASS(TJointDef, TTransformDef)
 public:
  using TJointDictionary = TObjectDictionary<std::string, TJointDef*>;

  // Owned by AArmature (when given), whose joint counter gives
  // ArmatureIndex.
  explicit TJointDef(TCustomDef* AArmature = nullptr);
  ~TJointDef() override;

  TArmatureDef* Armature();
  TArmatureDef* Humanoid() { return Armature(); }
  void SetArmature(TArmatureDef* AValue) { SetOwnerDef(AValue); }
  TJointDef* Parent() const { return FParent; }
  void SetParent(TJointDef* AValue) { FParent = AValue; }
  // nil until the first AddJoint.
  TJointDictionary* Joints() const { return FJoints.get(); }
  Integer ArmatureIndex() const { return FArmatureIndex; }
  void SetArmatureIndex(Integer AValue) { FArmatureIndex = AValue; }
  Integer HumanoidIndex() const { return FArmatureIndex; }

  TModelDef* GetModel() override;
  // Adds (and owns) AJoint under its id; false, changing nothing, when the
  // id is present (the caller keeps AJoint).
  bool AddJoint(TJointDef* AJoint);
  // Depth-first among the descendants, exact ids; nil.
  TJointDef* FindJointById(const std::string& AId);
  // All descendants.
  Integer JointsCount();
  // Transform, times the parent's global transformation.
  TMatrix3D EvaluateGlobalTransformation() override;

  Int64 GetSize() override;
  // The transform node's members, "Parent" (id or null), "Joints" (only
  // with a dictionary).
  std::unique_ptr<TJSONObject> ToJSON() override;
  // The joint reader (the transform reader stays FromJSON).
  virtual void ReadJoint(TModelDef* AModel, const TJSONObject* AValue);

 protected:
  TJointDef* FParent = nullptr;
  std::unique_ptr<TJointDictionary> FJoints;
  Integer FArmatureIndex = 0;
};

using TJointRefDefClass = TJointRefDef* (*)(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

// A joint's influence in a skin: vertex indices of the target mesh and
// their weights, and the joint's inverse bind matrix.
class TJointRefDef : public TCustomDef {
  KORVANE_CLASS(TJointRefDef, TCustomDef)
 public:
  TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

  Integer LinkIndex() const { return FLinkIndex; }
  void SetLinkIndex(Integer AValue) { FLinkIndex = AValue; }
  bool IsStandalone() const { return FIsStandalone; }
  TJointDef* Joint() const { return FJoint; }
  TControllerDef* Controller() const { return FController; }
  TTransformDef* Target() const;
  std::vector<Single>& Weights() { return FWeights; }
  std::vector<Integer>& Indices() { return FIndices; }
  std::vector<Single>& LowerLimit() { return FLowerLimit; }
  std::vector<Single>& UpperLimit() { return FUpperLimit; }
  const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
  // Marks it available.
  void SetInvBindMatrix(const TMatrix3D& AValue) {
    FInvBindMatrix = AValue;
    FInvBindMatAvail = true;
  }
  bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

  // Raises Exception "armature parameter expected - parameter is empty"
  // without a skin.
  bool IsSkeletonRoot(TSkinDef* ASkin) const;
  TMatrix3D EvaluateGlobalTransformation();
  void ClearWeightsAndIndices(Integer ALength);
  void AdjustLengthOfWeightsAndIndices(Integer ALength);
  virtual void ApplyBindPose(TSkinDef* ASkin);

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  // Raises EDefinitionReadError when "Weights" and "Indices" differ in
  // length or a weight or the matrix is not finite.
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  Integer FLinkIndex = -1;
  bool FIsStandalone;
  TJointDef* FJoint;
  TControllerDef* FController;
  std::vector<Single> FWeights;
  std::vector<Integer> FIndices;
  std::vector<Single> FLowerLimit;
  std::vector<Single> FUpperLimit;
  TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
  bool FInvBindMatAvail = false;
};

// Binds one mesh (its target) to a skeleton through its skin.
class TControllerDef : public TCustomDef {
  KORVANE_CLASS(TControllerDef, TCustomDef)
 public:
  explicit TControllerDef(TTransformDef* ATarget = nullptr) : FTarget(ATarget) {}
  ~TControllerDef() override;

  Integer Index() const { return FIndex; }
  void SetIndex(Integer AValue) { FIndex = AValue; }
  TTransformDef* Target() const { return FTarget; }
  void SetTarget(TTransformDef* AValue) { FTarget = AValue; }
  TSkinDef* Skin() const { return FSkin; }
  // Frees the skin held before.
  void SetSkin(TSkinDef* AValue);

  // The skin's look-ups; nil without a skin.
  TJointRefDef* GetJointRef(const std::string& AId);
  TJointRefDef* GetJointRef(TJointDef* AJoint);

  Int64 GetSize() override;
  // "Type", "Id", "Target" (id or ""), "Skin" (object or null).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  Integer FIndex = -1;
  TTransformDef* FTarget;
  TSkinDef* FSkin = nullptr;
};

// The joints that deform a controller's target, with their bind poses.
class TSkinDef : public TTransformDef {
  KORVANE_CLASS(TSkinDef, TTransformDef)
 public:
  // Owned by AController (which must be a controller when given).
  explicit TSkinDef(TCustomDef* AController = nullptr);
  ~TSkinDef() override;

  TControllerDef* Controller() const;
  TTransformDef* Target() const;
  void SetTarget(TTransformDef* AValue);
  TObjectList<TJointRefDef>& LinkedJoints() { return FLinkedJoints; }
  TObjectList<TJointRefDef>& Skeletons() { return FSkeletons; }
  const TMatrix3D& BindShapeMatrix() const { return FBindShapeMatrix; }
  void SetBindShapeMatrix(const TMatrix3D& AValue) { FBindShapeMatrix = AValue; }
  std::vector<TMatrix3D>& BindPoses() { return FBindPoses; }

  // Appends (no duplicate check) and sets its LinkIndex; nil for nil.
  TJointRefDef* LinkJoint(TJointRefDef* AJointRef);
  // The joint's reference, or a new one of ARefClass (TJointRefDef when
  // nil) appended.
  TJointRefDef* LinkJoint(TJointDef* AJoint, TJointRefDefClass ARefClass = nullptr);
  // By the joint's id / by joint.
  TJointRefDef* GetJointRef(const std::string& AId);
  TJointRefDef* GetJointRef(TJointDef* AJoint);
  // By the reference's own id / by joint; -1.
  Integer GetJointIndex(const std::string& AId);
  Integer GetJointIndex(TJointDef* AJoint);
  void AdjustBindPosesArrayLength(Integer AIndex);
  void SetBindPosesArrayLength(Integer ACount);
  bool BindShapeMatrixIsIdentity() const;
  // Entry i := ATransform * (joint i's Transform * Inverse(BindPoses[i])).
  // The array is grown to the linked joints when shorter; a missing bind
  // pose raises EArgumentOutOfRangeException.
  void GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr, const TMatrix3D& ATransform);
  // Always raises Exception "TODO: not working yet!".
  void CalculateInverseBindTransformMatrix(const TMatrix3D& ABindShapeMatrix);
  void ApplyBindPoses();
  std::string LinkedJointsToString();

  // Vertex joints and weights (see the source file).
  TVertexJointsList* GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix, TMeshDef* AMeshDef);
  void ApplyVertexJointsRelation(TVertexJointsList* AVertices);
  void NormalizeJointVertexWeights(Single AWeightTolerance);
  Integer CheckMeshVerticesToBeAttachedCorrectly(Single AWeightTolerance);
  void DrawJointWeights(TJointRefDef* AJointRef, TBitmap* ABitmap);
  void SaveJointWeightMaps(const std::string& APath, Integer ASize);

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  void ReadSkin(TModelDef* AModel, const TJSONObject* AValue);

  TObjectList<TJointRefDef> FLinkedJoints{true};
  TObjectList<TJointRefDef> FSkeletons{false};
  TMatrix3D FBindShapeMatrix = TMatrix3D::Identity();
  std::vector<TMatrix3D> FBindPoses;
};

// The joints that move one vertex, at most 16.
struct TVertexJoints {
  static constexpr int MaxJoints = 16;
  TPoint3D Position;
  Byte JointsCount = 0;
  std::array<TJointDef*, MaxJoints> JointsArray{};
  std::array<Single, MaxJoints> WeightsArray{};

  static TVertexJoints Create(Integer AIndex = 0) { return {}; }
  void Free() { *this = TVertexJoints{}; }
  bool JointExists(const TJointDef* AJoint) const;
  // Keeps the first weight of a joint present; a 17th joint raises
  // Exception "TVertexJoints.Add(): failed to add joint for vertex - range
  // exceeded - too many joints on a single vertex".
  void Add(TJointDef* AJoint, Single AWeight);
};
using PVertexJoints = TVertexJoints*;

// One record per final vertex of a skinned mesh.
class TVertexJointsList : public TObject {
  KORVANE_CLASS(TVertexJointsList, TObject)
 public:
  TVertexJointsList(TControllerDef* AController, Integer ACapacity);
  ~TVertexJointsList() override { Clear(); }

  TControllerDef* Controller() const { return FController; }
  // Index outside 0..Count-1 raises EArgumentOutOfRangeException.
  PVertexJoints GetItemPtr(Integer AIndex);
  TVertexJoints GetItem(Integer AIndex) const;
  void SetItem(Integer AIndex, const TVertexJoints& AValue);
  void Clear() { FItems.clear(); }
  Integer Count() const { return static_cast<Integer>(FItems.size()); }

 private:
  void CheckIndex(Integer AIndex) const;
  TControllerDef* FController;
  std::vector<TVertexJoints> FItems;
};

// ===========================================================================
// Interpolators, animations and their stages, the frame cache

class TAnimationDef;
class TAnimationStageDef;

// One key of a track.
template <class T>
class TInterpolatorKeyDef {
 public:
  TInterpolatorKeyDef() = default;
  TInterpolatorKeyDef(Single AKey, const T& AValue, TInterpolationType AInterpolation)
      : Key(AKey), Interpolation(AInterpolation), Value(AValue) {}
  virtual ~TInterpolatorKeyDef() = default;

  virtual Int64 GetSize() { return static_cast<Int64>(sizeof(*this)); }

  Single Key = 0;
  TInterpolationType Interpolation = TInterpolationType::Linear;
  T Value{};
};

using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

// The parts of a track that do not depend on the value type.
class TCustomInterpolatorDef : public TCustomDef {
  KORVANE_CLASS(TCustomInterpolatorDef, TCustomDef)
 public:
  explicit TCustomInterpolatorDef(TAnimationStageDef* AStage = nullptr) : FStage(AStage) {}

  TAnimationStageDef* Stage() const { return FStage; }
  void SetStage(TAnimationStageDef* AValue) { FStage = AValue; }
  Single Duration() const { return FDuration; }
  void SetDuration(Single AValue) { FDuration = AValue; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  virtual Integer KeyCount() const = 0;
  virtual Single KeyTime(Integer AIndex) const = 0;
  virtual void NormalizeKeyTimeValues() = 0;

 protected:
  TAnimationStageDef* FStage;
  Single FDuration = 1.0f;
  bool FLoop = true;
  std::string FPath;
};

// A key-frame track of values T. Keys are kept in the order added; readers
// refuse interpolation ordinals outside 0..10 and non-finite times, values
// and durations with EDefinitionReadError.
template <class T>
class TInterpolatorDef : public TCustomInterpolatorDef {
 public:
  using TKey = TInterpolatorKeyDef<T>;

  explicit TInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TCustomInterpolatorDef(AStage) {}

  Integer KeyCount() const override { return static_cast<Integer>(FKeys.size()); }
  Single KeyTime(Integer AIndex) const override { return FKeys.at(static_cast<size_t>(AIndex))->Key; }
  // Keys change only through the track's operations.
  const TKey* Keys(Integer AIndex) const { return FKeys.at(static_cast<size_t>(AIndex)).get(); }

  const TKey* AddKey(Single AKey, const T& AValue, TInterpolationType AInterpolation) {
    ++FVersion;
    FKeys.push_back(std::make_unique<TKey>(AKey, AValue, AInterpolation));
    return FKeys.back().get();
  }
  const TKey* AddEmptyKey() { return AddKey(0, T{}, TInterpolationType::Linear); }
  // Raises Exception "failed to add multiple interpolator keys - array
  // length differs" for times without values; the last value repeats for
  // times beyond the values; missing interpolations are Linear.
  void AddKeys(std::span<const Single> AKeyTimes, std::span<const T> AKeyValues,
               const TAnimationKeyInterpolationDynArray& AIntVals);
  // Key times in seconds become times over Duration (see the source file).
  void NormalizeKeyTimeValues() override;
  // The first consecutive pair enclosing ADelta (by bisection when the key
  // times are in order).
  bool FindKeys(Single ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const;
  // The value at ADelta between the enclosing keys; false (outputs left
  // alone) when no pair encloses it. Keys of equal time give the start key.
  virtual bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                                      T& AValue) = 0;

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  // The class's value text and back.
  virtual std::string SerializeValue(const T& AValue) const = 0;
  virtual T UnserializeValue(std::string_view AText) const = 0;
  // Whether a value holds only finite numbers.
  virtual bool IsFiniteValue(const T& AValue) const = 0;
  // The fraction of the way from AStart to AStop at ADelta (0 for keys of
  // equal time).
  static Single KeyFraction(Single ADelta, const TKey* AStart, const TKey* AStop);

  std::vector<std::unique_ptr<TKey>> FKeys;
  // Changes with every change of the keys; FindKeys caches whether the key
  // times are in order for one version.
  UInt64 FVersion = 0;
  mutable UInt64 FSortedVersion = ~UInt64{0};
  mutable bool FSorted = false;
};

class TPoint3DInterpolatorDef : public TInterpolatorDef<TPoint3D> {
  KORVANE_CLASS(TPoint3DInterpolatorDef, TCustomInterpolatorDef)
 public:
  explicit TPoint3DInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TInterpolatorDef(AStage) {}
  // A + (B - A) * f.
  bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                              TPoint3D& AValue) override;

 protected:
  std::string SerializeValue(const TPoint3D& AValue) const override;
  TPoint3D UnserializeValue(std::string_view AText) const override;
  bool IsFiniteValue(const TPoint3D& AValue) const override;
};

class TVector3DInterpolatorDef : public TInterpolatorDef<TVector3D> {
  KORVANE_CLASS(TVector3DInterpolatorDef, TCustomInterpolatorDef)
 public:
  explicit TVector3DInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TInterpolatorDef(AStage) {}
  // The vectors as quaternions, slerped.
  bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                              TVector3D& AValue) override;

 protected:
  std::string SerializeValue(const TVector3D& AValue) const override;
  TVector3D UnserializeValue(std::string_view AText) const override;
  bool IsFiniteValue(const TVector3D& AValue) const override;
};

class TQuaternion3DInterpolatorDef : public TInterpolatorDef<TQuaternion3D> {
  KORVANE_CLASS(TQuaternion3DInterpolatorDef, TCustomInterpolatorDef)
 public:
  explicit TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TInterpolatorDef(AStage) {}
  // The normalised key quaternions, slerped.
  bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                              TQuaternion3D& AValue) override;

 protected:
  std::string SerializeValue(const TQuaternion3D& AValue) const override;
  TQuaternion3D UnserializeValue(std::string_view AText) const override;
  bool IsFiniteValue(const TQuaternion3D& AValue) const override;
};

class TTransformationInterpolatorDef : public TInterpolatorDef<TMatrix3D> {
  KORVANE_CLASS(TTransformationInterpolatorDef, TCustomInterpolatorDef)
 public:
  explicit TTransformationInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TInterpolatorDef(AStage) {}
  // Translation and scale linear, the rotation (taken with the scale
  // divided out) slerped.
  bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                              TMatrix3D& AValue) override;

 protected:
  std::string SerializeValue(const TMatrix3D& AValue) const override;
  TMatrix3D UnserializeValue(std::string_view AText) const override;
  bool IsFiniteValue(const TMatrix3D& AValue) const override;
};

using TPoint3DArray = std::shared_ptr<std::vector<TPoint3D>>;

class TMeshInterpolatorDef : public TInterpolatorDef<TPoint3DArray> {
  KORVANE_CLASS(TMeshInterpolatorDef, TCustomInterpolatorDef)
 public:
  explicit TMeshInterpolatorDef(TAnimationStageDef* AStage = nullptr) : TInterpolatorDef(AStage) {}
  // Raises Exception "TMeshInterpolatorDef.ComputeInterpolatedKey not
  // implemented yet".
  bool ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                              TPoint3DArray& AValue) override;

 protected:
  std::string SerializeValue(const TPoint3DArray& AValue) const override;
  TPoint3DArray UnserializeValue(std::string_view AText) const override;
  bool IsFiniteValue(const TPoint3DArray& AValue) const override;
};

enum class TKeyUnifyFlag {
  AbsoluteKeyTransform,
  EqualBaseTransformCheck,
  InverseTransform,
  InverseBaseTransform,
  EvaluateGlobalTransform
};
using TKeyUnifyFlags = TSet<TKeyUnifyFlag>;

enum class TUnifyInterpolatorOption { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = TSet<TUnifyInterpolatorOption>;
using TUnifyInterpolatorTransformationProc = std::function<void(
    TAnimationStageDef* AStage, Single& ATime, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

// One joint or transform node animated by its tracks.
class TAnimationStageDef : public TCustomDef {
  KORVANE_CLASS(TAnimationStageDef, TCustomDef)
 public:
  explicit TAnimationStageDef(TAnimationDef* AAnimation = nullptr) : FAnimation(AAnimation) {}
  ~TAnimationStageDef() override;

  TAnimationDef* Animation() const { return FAnimation; }
  TCustomDef* Reference() const { return FReference; }
  virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
  TObjectList<TCustomDef>& Interpolators() { return FInterpolators; }
  TKeyUnifyFlags KeyUnifyFlags() const { return FKeyUnifyFlags; }
  void SetKeyUnifyFlags(TKeyUnifyFlags AValue) { FKeyUnifyFlags = AValue; }

  void AddInterpolator(TCustomDef* AInter) { FInterpolators.Add(AInter); }
  TCustomDef* FindInterpolatorById(const std::string& AName);
  // The largest Duration of the tracks, at least 0.
  Single GetDurationInSeconds();

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  void ReadStage(TModelDef* AModel, const TJSONObject* AValue);

  TAnimationDef* FAnimation;
  TCustomDef* FReference = nullptr;
  TObjectList<TCustomDef> FInterpolators{true};
  TKeyUnifyFlags FKeyUnifyFlags;
};

// The frames of one mesh cached for one animation.
class TAnimationBuffer : public TObject {
  KORVANE_CLASS(TAnimationBuffer, TObject)
 public:
  // Makes AMesh static.
  TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim);

  TMeshDef* Mesh() const { return FMesh; }
  TAnimationDef* Animation() const { return FAnimation; }
  bool IsBuffered() const { return FIsBuffered; }
  void SetIsBuffered(bool AValue) { FIsBuffered = AValue; }
  TObjectList<TMeshBufferObject>& Frames() { return FFrames; }
  Integer BufferedFrames() const { return FBufferedFrames; }
  void SetBufferedFrames(Integer AValue) { FBufferedFrames = AValue; }
  // Another count empties the store and makes that many empty frames.
  void SetFrameCount(Integer AFrameCount);
  // Points every frame's static buffer at the mesh's current buffer object.
  void FollowMeshBuffer();

 private:
  TMeshDef* FMesh;
  TAnimationDef* FAnimation;
  bool FIsBuffered = false;
  TObjectList<TMeshBufferObject> FFrames{true};
  Integer FBufferedFrames = 0;
};

// The offline player that fills an animation's frame cache. The animation
// library derives it and registers its factory in AnimationCachingClass.
class TCustomAnimationCaching : public TObject {
  KORVANE_CLASS(TCustomAnimationCaching, TObject)
 public:
  explicit TCustomAnimationCaching(TAnimationCachingFlags AFlags = {}) : FFlags(AFlags) {}
  TAnimationCachingFlags Flags() const { return FFlags; }
  // Caches AAnimDef through its caching operations, on the calling thread.
  virtual void Execute(TAnimationDef* AAnimDef) = 0;
  // Runs AWork, the caching of one CacheAnimations call, where the player
  // may play its model: by default on the calling thread.
  virtual void Run(const std::function<void()>& AWork) { AWork(); }

 protected:
  TAnimationCachingFlags FFlags;
};

using TAnimationCachingClass = TCustomAnimationCaching* (*)(TModelDef* ADef, TAnimationCachingFlags AFlags,
                                                           TObject* AModel);
// nil until the animation library registers its player.
extern TAnimationCachingClass AnimationCachingClass;

// Upper bound of an animation's frame count (one hour at 60 frames per
// second): durations and frame rates from files cannot ask for more stores.
inline constexpr Integer MaxAnimationFrameCount = 216000;

// One named animation of a model: stages, frame rate and the frame cache.
class TAnimationDef : public TCustomDef {
  KORVANE_CLASS(TAnimationDef, TCustomDef)
 public:
  using TBufferDictionary = TObjectDictionary<TMeshDef*, TAnimationBuffer*>;

  explicit TAnimationDef(TModelDef* AModel = nullptr);
  ~TAnimationDef() override;

  TModelDef* Model() const { return FModel; }
  TObjectList<TAnimationStageDef>* Stages() const { return FStages.get(); }
  Integer FrameRate() const { return FFrameRate; }
  // Another rate runs PrepareAnimationData; after caching the state goes
  // back to None so that the animation can be cached again.
  void SetFrameRate(Integer AValue);
  Integer FrameCount() const { return FFrameCount; }
  Double Duration() const { return FDuration; }
  TAnimationCachingFlags CachingFlags() const { return FCachingFlags; }
  TAnimationBufferingState BufferingState() const { return FBufferingState.load(); }
  TBufferDictionary* Buffers() const { return FBuffers.get(); }
  bool IsCached() const { return BufferingState() != TAnimationBufferingState::None; }
  bool IsCacheable() const { return !FCachingFlags.IsEmpty(); }

  // Raises Exception "TAnimationDef: Stage with id %s already exists".
  void AddStage(TAnimationStageDef* AStage);
  TAnimationStageDef* FindStageById(const std::string& AId);
  Double GetDurationInSeconds();
  Int64 GetDurationInMilliseconds();
  // Ceil(seconds * FrameRate), at most MaxAnimationFrameCount.
  Integer ComputeFrameCount(Double ADurationInSeconds);
  Integer ComputeFrameCount(Int64 ADurationInMS);
  Integer ComputeFrameCount();
  void PrepareAnimationData();
  // Merges each stage's component tracks into one matrix track.
  virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                  const TUnifyInterpolatorTransformationProc& ACallback);

  // The frame cache (see the source file).
  void Cache(TObject* ACache);
  void InitializeCaching(TMeshDef* AMesh);
  TAnimationBuffer* StartCaching(TMeshDef* AMesh);
  void CacheFrame(TAnimationBuffer* ABuffer, TVertexBuffer* AVertices, TIndexBuffer* AIndices,
                  TAnimationCachingFlags AFlags);
  void StopCaching(TAnimationBuffer* ABuffer);
  void FinalizeCaching();
  TMeshBufferObject* GetNextCacheFrame(TMeshDef* AMesh, Integer AFrame);

  Int64 GetSize() override;
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  void InitializeCachingOf(TMeshDef* AMesh, int ADepth);
  void UnifyStage(TAnimationStageDef* AStage, Integer AOrder, const TUnifyInterpolatorTransformationProc& ACallback);

  TModelDef* FModel;
  std::unique_ptr<TObjectList<TAnimationStageDef>> FStages;
  Integer FFrameRate = 60;
  Integer FFrameCount = 0;
  Double FDuration = 0;
  TAnimationCachingFlags FCachingFlags;
  std::atomic<TAnimationBufferingState> FBufferingState{TAnimationBufferingState::None};
  std::unique_ptr<TBufferDictionary> FBuffers;
};

// ===========================================================================
// Texture and material definitions

enum class TColorChannelDef {
  Diffuse,
  Ambient,
  Emissive,
  Specular,
  Normal,
  Opacity,
  Reflection,
  Refraction,
  Environment,
  Lightmap,
  Displacement,
  Metalness,
  Roughness,
  AO,
  HeightMap
};
inline constexpr int ColorChannelDefCount = 15;

enum TMaterialDefKind {
  mkDefault,
  mkColor,
  mkLambert,
  mkPhong,
  mkBlinnPhong,
  mkNormalMap,
  mkBumpMap,
  mkLayered,
  mkVertexColor,
  mkCustom,
  mkPBR
};
enum TKorvaneShadingModel { smLambert, smPhong, smBlinnPhong, smPBR };

// One colour channel of a material bound to a texture asset.
class TTextureDef : public TCustomDef {
  KORVANE_CLASS(TTextureDef, TCustomDef)
 public:
  TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner);
  ~TTextureDef() override;

  TMaterialDef* Material() const { return FMaterial; }
  TColorChannelDef Channel() const { return FChannel; }
  void SetChannel(TColorChannelDef AValue) { FChannel = AValue; }
  TTextureFlippings Flipping() const { return FFlipping; }
  void SetFlipping(TTextureFlippings AValue) { FFlipping = AValue; }
  TKorvaneTextureWrap WrapS() const { return FWrapS; }
  void SetWrapS(TKorvaneTextureWrap AValue) { FWrapS = AValue; }
  TKorvaneTextureWrap WrapT() const { return FWrapT; }
  void SetWrapT(TKorvaneTextureWrap AValue) { FWrapT = AValue; }
  bool IsAssetOwner() const { return FIsAssetOwner; }
  TObject* AssetRef() const { return FAssetRef; }
  // Stores the asset; with a material of a model, an owned asset is marked
  // standalone and the asset is registered with the model.
  void SetAssetRef(TObject* AValue);

  // The package of the material's model; raises Exception "failed to get
  // package - material of TTextureDef not assigned" without a material.
  TObject* GetAssetsPackage() override;
  // The bitmap to build a material texture from (see the source file).
  TBitmap* GetAssetBitmapInstance(bool ADoClone);

  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  void ReadAsset(TModelDef* AModel, const TJSONObject* AValue);
  void ReadPackageAsset(TKorvaneAssetsPackage* APackage, const TJSONObject* AValue);

  TMaterialDef* FMaterial;
  TColorChannelDef FChannel;
  bool FIsAssetOwner;
  TKept<TObject> FAssetRef;  // reads nullptr once a package's asset went
  TTextureFlippings FFlipping{TTextureFlipping::Vertical};
  TKorvaneTextureWrap FWrapS = TKorvaneTextureWrap::Repeated;
  TKorvaneTextureWrap FWrapT = TKorvaneTextureWrap::Repeated;
};

// A material of a model: kind, switches, colours, physically based values,
// textures per channel, shaders and layered sub-materials.
class TMaterialDef : public TCustomDef {
  KORVANE_CLASS(TMaterialDef, TCustomDef)
 public:
  // With a model and a non-empty id the material registers itself with the
  // model (a present id raises EListError).
  explicit TMaterialDef(TModelDef* AModel = nullptr, const std::string& AId = "");
  ~TMaterialDef() override;

  TModelDef* Model() const { return FModel; }
  TModelDef* GetModel() const { return FModel; }
  TMaterialDefKind Kind() const { return FKind; }
  void SetKind(TMaterialDefKind AValue) { FKind = AValue; }
  TKorvaneShadingModel ShadingModel() const { return FShadingModel; }
  void SetShadingModel(TKorvaneShadingModel AValue) { FShadingModel = AValue; }

  bool UseTexturing = true;
  bool UseTexture0 = true;
  bool UseLighting = true;
  bool UseVertexColor = false;
  bool UseSpecular = false;
  TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1};
  TAlphaColorF Ambient{0.35f, 0.35f, 0.35f, 1};
  TAlphaColorF Emissive{0, 0, 0, 1};
  TAlphaColorF Specular{0.15f, 0.15f, 0.15f, 1};
  Single SpecPow = 0.5f;
  TAlphaColorF ReflectionColor{1, 1, 1, 1};
  Single ReflectionPower = 0;
  bool UseReflection = false;
  TAlphaColorF RefractionColor{1, 1, 1, 1};
  Single RefractionPower = 0;
  bool UseRefraction = false;
  Single Metallic = 1;
  Single Roughness = 1;
  Single AO = 1;
  bool UseClipping = false;
  TAlphaColorF Clipping{0, 0, 0, 0};
  bool UseAlphaCutoff = false;
  Single AlphaCutoff = 0;
  bool UseOpacity = false;
  Single Opacity = 1;
  bool DoubleSided = false;

  // nil until the first addition or reading.
  TObjectList<TTextureDef>* Textures() const { return FTextures.get(); }
  TObjectList<TShaderDef>* Shaders() const { return FShaders.get(); }
  TObjectList<TMaterialDef>* Materials() const { return FMaterials.get(); }

  TTextureDef* AddTexture(TTextureDef* ATexDef);
  TTextureDef* AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner);
  TTextureDef* GetTexture(TColorChannelDef AChannel) const;
  bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }
  TShaderDef* AddShader(TShaderDef* AShader);
  // Only for mkLayered (else Exception "cannot add submaterial to none
  // layered material - ..."); the material owns AMaterial. Sub-materials
  // are owned by this list only, never also by the model's dictionary.
  virtual void AddLayeredMaterial(TMaterialDef* AMaterial);
  virtual void ClearLayeredMaterials();

  Int64 GetSize() override;
  // "Model" is the model's id, "" without a model.
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  TModelDef* FModel;
  TMaterialDefKind FKind = mkDefault;
  TKorvaneShadingModel FShadingModel = smLambert;
  std::unique_ptr<TObjectList<TTextureDef>> FTextures;
  std::unique_ptr<TObjectList<TShaderDef>> FShaders;
  std::unique_ptr<TObjectList<TMaterialDef>> FMaterials;
  // Set on a sub-material: it is owned by its parent, not by the model.
  bool FIsSubMaterial = false;
};

// ===========================================================================
// The vertex cache of the model readers

enum class TVertexOrder { CW, CCW };
using TTriangleID = std::array<TVertexID, 3>;

// Turns polygon corners given as indices into separate source arrays into
// unique vertices, triangles and the vertex index map.
class TVertexCache : public TObject {
  KORVANE_CLASS(TVertexCache, TObject)
 public:
  static constexpr int TextureChannels = 32;
  static constexpr int ColorChannels = 4;

  TVertexCache() = default;

  // The lists of source values and of the vertices made may hold many
  // megabytes: they take large blocks.
  using TPointList = TLargeVector<TPoint3D>;
  using TTexCoordList = TLargeVector<TPointF>;

  TPointList& PositionSource() { return FPositionSource; }
  TPointList& NormalSource() { return FNormalSource; }
  TPointList& BinormalSource() { return FBiNormalSource; }
  TPointList& TangentSource() { return FTangentSource; }
  TVertexIndexMap& IndexMap() { return FIndexMap; }
  std::vector<TVertexData>& Vertices() { return FVertices; }
  std::vector<TTriangleIndex>& Indices() { return FIndices; }
  bool UseBuffersAsArray() const { return FUseBuffersAsArray; }
  void SetUseBuffersAsArray(bool AValue) { FUseBuffersAsArray = AValue; }

  virtual void ClearAll();
  virtual void ClearMaps();
  virtual void ClearVirtualData();
  virtual void DoOnCreateSubMesh(TMeshDef* AParent, TMeshDef* ASubMesh) {}
  virtual TMaterialDef* DoOnCreateDefaultMaterial(TCustomDef* ADef) { return nullptr; }
  virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMeshDef, TMaterialDef* AMaterialDef);

  Integer AddPositionSource(const TPoint3D& AValue);
  Integer AddNormalSource(const TPoint3D& AValue);
  Integer AddBinormalSource(const TPoint3D& AValue);
  Integer AddTangentSource(const TPoint3D& AValue);
  Integer AddTangentSource(std::span<const TPoint3D> AValues);
  // Channels outside 0..31 (texture) and 0..3 (colour) raise
  // EArgumentOutOfRangeException.
  Integer AddTextureSource(Integer AChannel, Single AU, Single AV, bool AConvertToUV);
  Integer AddTextureSource(Integer AChannel, const TPointF& AValue, bool AConvertToUV);
  Integer AddColorSource(Integer AChannel, Single AR, Single AG, Single AB, Single AA);
  Integer AddColorSource(Integer AChannel, const TAlphaColorF& AValue);
  void SetPositionSource(std::span<const Single> AValues);
  void SetNormalSource(std::span<const Single> AValues);
  void SetNormalSource(std::span<const Single> AValues, const TMatrix3D& AMatrix);
  void SetBiNormalSource(std::span<const Single> AValues);
  void SetTangentSource(std::span<const Single> AValues);
  void SetTextureSource(Integer AChannel, std::span<const Single> AValues, bool AConvertToUV, Integer AStride = 2);
  void SetColorSource(Integer AChannel, std::span<const Single> AValues);
  TTexCoordList* GetTextureSourceArray(Integer AChannel);
  std::vector<TAlphaColorF>* GetColorSourceArray(Integer AChannel);

  // The vertex of one corner; a position index outside the positions raises
  // Exception "invalid index for vertex position coordinate: %d < %d".
  TVertexData GetVertex(const TVertexID& AID);
  Integer AddTriangle(Integer AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                      std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder);
  Integer AddPolygon(Integer AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                     std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder);
  // AddPolygon for corners of at most two texture channels and no colours
  // (more raise EArgumentOutOfRangeException), whose new vertices go to
  // FlatVertices: the same vertices, de-duplicated alike, the same
  // triangles and index map, without a TVertexData record per vertex.
  Integer AddFlatPolygon(Integer AIndexOffset, std::span<const TVertexID> APolygon,
                         std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder);
  TLargeVector<TFlatVertexData>& FlatVertices() { return FFlatVertices; }
  // The key AddFlatPolygon files a vertex under: equal bits give equal keys.
  static UInt64 FlatVertexKey(const TFlatVertexData& AVertex);

 protected:
  // The index of an equal vertex in AVertices, appending it when new.
  UInt32 FindOrAddVertex(const TVertexData& AVertex, std::vector<TVertexData>& AVertices);
  // GetVertex into a record that may be reused from corner to corner.
  void FillVertex(const TVertexID& AID, TVertexData& AVertex);
  void AddCorners(const TVertexID* const ACorners[3], std::vector<TVertexData>& AVertices,
                  std::vector<TTriangleIndex>& ATriangles);
  static void CheckChannel(Integer AChannel, Integer ACount);

  TPointList FPositionSource;
  TPointList FNormalSource;
  TPointList FBiNormalSource;
  TPointList FTangentSource;
  std::array<TTexCoordList, TextureChannels> FTextureSource;
  std::array<std::vector<TAlphaColorF>, ColorChannels> FColorSource;
  TVertexIndexMap FIndexMap;
  // Hash -> the vertices with that hash, in the order added: an open-address
  // table of chains threaded through FHashEntries (first and last entry per
  // hash), so a new vertex costs no allocation of its own.
  struct THashChain {
    UInt64 Hash;
    Integer First, Last;  // First < 0: free slot
  };
  struct THashEntry {
    Integer Vertex, Next;
  };
  THashChain& FindHashChain(UInt64 AHash);
  std::vector<THashChain> FVertexHashes;
  size_t FHashesUsed = 0;
  std::vector<THashEntry> FHashEntries;
  std::vector<TVertexData> FVertices;
  std::vector<TTriangleIndex> FIndices;
  bool FUseBuffersAsArray = false;
  // The corner being added, and per final vertex the source position it
  // was last recorded under in FIndexMap (-1: none).
  TVertexData FCorner;
  std::vector<Integer> FRecorded;
  void RecordIndex(Integer AOriginal, UInt32 AVertex);
  // The flat vertices: an open-address table of (upper half of the hash,
  // vertex) in which equal hashes follow each other in the order added,
  // and each vertex's whole hash.
  struct TFlatSlot {
    UInt32 HashHigh;
    Integer Vertex;  // < 0: free slot
  };
  void FillFlatVertex(const TVertexID& AID, TFlatVertexData& AVertex) const;
  UInt32 FindOrAddFlatVertex(const TFlatVertexData& AVertex);
  void AddFlatCorners(const TVertexID* const ACorners[3], std::vector<TTriangleIndex>& ATriangles);
  TLargeVector<TFlatSlot> FFlatSlots;
  TLargeVector<UInt64> FFlatHashes;
  TLargeVector<TFlatVertexData> FFlatVertices;
};

// ===========================================================================
// The model root

class TKorvaneTextureAsset;

// Pairs of a definition and the JSON object it was read from, resolved once
// the whole model has been read.
using TLateResolutionList = TDictionary<TCustomDef*, const TJSONObject*>;

// The root of one model: a mesh definition holding the model's materials,
// lights, cameras, armatures, controllers, animations, meta data and texture
// assets, their look-ups and the whole-model JSON.
class TModelDef : public TMeshDef {
  KORVANE_CLASS(TModelDef, TMeshDef)
 public:
  explicit TModelDef(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TModelDef() override;

  TObject* Package() const { return FPackage; }
  void SetPackage(TObject* AValue) { FPackage = AValue; }
  TObject* Asset() const { return FAsset; }
  void SetAsset(TObject* AValue) { FAsset = AValue; }
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue) { FFilename = AValue; }
  TObjectList<TKorvaneTextureAsset>* TextureAssets() const { return FTextureAssets.get(); }
  const TObjectDictionary<std::string, TMaterialDef*>& Materials() const { return *FMaterials; }
  TObjectList<TLightDef>* Lights() const { return FLights.get(); }
  TObjectList<TCameraDef>* Cameras() const { return FCameras.get(); }
  TObjectList<TArmatureDef>* Armatures() const { return FArmatures.get(); }
  TObjectList<TArmatureDef>* Humanoids() const { return FArmatures.get(); }
  TObjectList<TControllerDef>* Controllers() const { return FControllers.get(); }
  TObjectList<TAnimationDef>* Animations() const { return FAnimations.get(); }
  TAnimationDef* CurrentAnimation() const { return FCurrentAnimation; }
  void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }
  TModelMetaDef* MetaData() const { return FMetaData.get(); }

  // Adds (and owns) a material; an id present already raises EListError.
  void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
  TMaterialDef* GetMaterial(const std::string& AId) const;
  TMaterialDef* FindMaterialById(const std::string& AId) const { return GetMaterial(AId); }
  // Takes the material out of the dictionary without freeing it; nil.
  TMaterialDef* ExtractMaterial(const std::string& AId);
  void AddLight(TLightDef* ALight);
  void AddCamera(TCameraDef* ACamera);
  // Takes a light or camera out of the model's lists without freeing it.
  void UnlistNode(TTransformDef* ANode);
  void AddAnimation(TAnimationDef* AAnimation);
  TLightDef* GetLight(Integer AIndex) const;
  TCameraDef* GetCamera(Integer AIndex) const;
  TLightDef* FindLightById(const std::string& AId) const;
  TCameraDef* FindCameraById(const std::string& AId) const;
  virtual TAnimationDef* FindAnimationById(const std::string& AId) const;
  void AddArmature(TArmatureDef* AArmature);
  void AddHumanoid(TArmatureDef* AArmature) { AddArmature(AArmature); }
  TArmatureDef* GetArmatureBySkeleton(TJointDef* ASkeletonJoint) const;
  TArmatureDef* GetHumanoidBySkeleton(TJointDef* ASkeletonJoint) const { return GetArmatureBySkeleton(ASkeletonJoint); }
  TArmatureDef* FindArmatureById(const std::string& AId) const;
  TArmatureDef* FindHumanoidById(const std::string& AId) const { return FindArmatureById(AId); }
  void AddController(TControllerDef* AController);
  TAnimationDef* AddEmptyAnimation(const std::string& AId);
  virtual TControllerDef* FindControllerById(const std::string& AName, bool AThrowException);
  virtual TControllerDef* FindControllerByTransform(TTransformDef* ATransform, bool AThrowException);
  virtual TJointDef* FindJointById(const std::string& AName);
  // The model, a transform of the tree, a light, a camera, an animation, a
  // controller, an armature, a joint; nil.
  virtual TCustomDef* FindDefById(const std::string& AId);

  // The direct mesh children's operations with their sub-meshes (the mesh
  // forms stay available for the model's own mesh data).
  using TMeshDef::CalcFaceNormals;
  using TMeshDef::CalcSmoothNormals;
  using TMeshDef::CalcTangentBinormals;
  virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices);
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon);
  virtual void CalcTangentBinormals();

  TKorvaneTextureAsset* TryGetTextureAsset(TObject* AAsset) const;
  bool TextureAssetExists(TObject* AAsset) const;
  void RegisterTextureAsset(TObject* AAsset);
  // The texture asset a model reader gives a texture of the model: the file
  // AFilename, or AStream (content embedded in the model file) named so.
  // With a package: the package's texture asset below the model's own asset
  // (below the package's texture group when the model has none), imported
  // into the package when it does not hold it yet; nil when the package
  // gives none. Without one: the asset the model lists for that file, else
  // a new asset outside any package, registered with the model as
  // standalone (the texture definitions using it are its owners). Import
  // failures raise.
  TKorvaneTextureAsset* ImportTextureAsset(const std::string& AFilename, TStream* AStream);
  // Frees the standalone assets, then the list.
  void ClearTextureAssets();

  // Caches the selected animations (all for an empty selection) that are
  // not cached yet through the registered player; logs and does nothing
  // when no player is registered.
  void CacheAnimations(const std::vector<std::string>& ASelected, TAnimationCachingFlags AFlags, TObject* AModel);
  void RequestBitmapCache(TKorvaneBitmapCache* ACache);
  void ApplyBitmapCache(TKorvaneBitmapCache* ACache);

  Int64 GetSize() override;
  // The whole model.
  std::unique_ptr<TJSONObject> ToJSON() override;
  using TMeshDef::FromJSON;
  // The whole-model reader (see the source file).
  virtual void FromJSON(const TJSONObject* AValue);

  // The late-resolution list while a whole model is read, nil otherwise.
  TLateResolutionList* LateResolution() const { return FLateResolution.get(); }
  void AddLateResolution(TCustomDef* ADef, const TJSONObject* AValue);
  void BeginLateResolution();
  // Calls LateResolveFromJSON for every pair once, then discards the list.
  void ResolveLateReferences();
  void EndLateResolution() { FLateResolution.reset(); }

 protected:
  // The package and asset that hold this model, when any (they may go
  // first: then these read nullptr).
  TKept<TObject> FPackage;
  TKept<TObject> FAsset;
  bool FIsStandalone = false;
  std::string FFilename;
  std::unique_ptr<TObjectList<TKorvaneTextureAsset>> FTextureAssets;
  std::unique_ptr<TObjectDictionary<std::string, TMaterialDef*>> FMaterials;
  std::unique_ptr<TObjectList<TLightDef>> FLights;
  std::unique_ptr<TObjectList<TCameraDef>> FCameras;
  std::unique_ptr<TObjectList<TArmatureDef>> FArmatures;
  std::unique_ptr<TObjectList<TControllerDef>> FControllers;
  std::unique_ptr<TObjectList<TAnimationDef>> FAnimations;
  TAnimationDef* FCurrentAnimation = nullptr;
  std::unique_ptr<TModelMetaDef> FMetaData;
  std::unique_ptr<TLateResolutionList> FLateResolution;
};

// ===========================================================================
// Number lists and file paths of the COLLADA reader

// Singles separated by code units U+0001..U+0020. A "." or "," becomes the
// decimal separator for that and every later token. Unreadable tokens give
// 0, "nan" and "-nan" quiet NaNs. Never raises.
TLargeVector<Single> ParseFloatList(std::string_view AText);
// 32-bit integers (decimal or hexadecimal) separated likewise; a token that
// is no integer raises EConvertError.
TLargeVector<Integer> ParseIntegerList(std::string_view AText);
// Finds a referenced file: APath itself, ABaseFolder + APath, the bare file
// name, ABaseFolder + the bare file name; the first that exists. "\" in
// APath counts as a path delimiter. APath receives the file found (or the
// converted path); the result tells whether one was found.
bool ResolveFilePath(std::string_view ABaseFolder, std::string& APath);

}  // namespace Korvane
