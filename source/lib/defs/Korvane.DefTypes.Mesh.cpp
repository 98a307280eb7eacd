// Mesh definition data: sources, buffer object, vertex index map, JSON; the
// sub-mesh bookkeeping of TMeshDef and the vertex group definition.
//
// The buffer object. Creating and filling a new buffer object, freeing the
// old one when SetIsStatic(true) replaces it, and the asynchronous refresh
// run on the main thread (TThread::Queue: at once when the caller is the
// main thread, otherwise later, in the order queued); the other freeing
// happens at once on the calling thread. Queued steps read the sources when
// they run, and are dropped when the mesh is freed before they ran. A
// "filled" buffer object holds the whole vertex block as All and the index
// bytes as Indices and is its own static buffer.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "platform/rtl/Strings.h"
#include "platform/objects/Threads.h"

namespace Korvane {

// Keeps the vertices, indices and vertex index map of meshes, turns them into JSON and back, and
// maintains the buffer object made from them. A source is either owned or, after LinkMeshBuffer,
// borrowed; the Release and Take methods look after the flags that tell which. Replacing vertices
// marks the bounding box as stale, and GetBoundingBox works it out again when asked. Reading
// compares the stated counts with the data present before it allocates, fills a new buffer, checks
// it and only then swaps it in. Vertex groups carry indices into the vertices of the mesh above
// them, so that mesh checks those indices once its own vertices are read.
KORVANE_IMPLEMENT_CLASS(TCustomMeshDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TMeshDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TVertexGroupDef, "Korvane.DefTypes")

namespace {

using DefJson::AsNumber;
using DefJson::IsStringValue;

// The arrays of the "Vertices" object: member name, attribute, numbers per
// vertex. Byte colours are their 32-bit ARGB value, float colours four
// numbers (r, g, b, a).
struct TVertexArray {
  const char* Name;
  TVertexFormat Format;
  int Numbers;
};

// With a vertex source ToJSON writes an array for each of these, an empty one where the format
// lacks the attribute.
const TVertexArray VertexArrays[] = {
    {"Positions", TVertexFormat::Vertex, 3},    {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},  {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},       {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},       {"Color3", TVertexFormat::Color3, 1},
};
// Written after the others, so that float colours survive a write and read;
// files without them stay readable.
const TVertexArray FloatColorArrays[] = {
    {"ColorF0", TVertexFormat::ColorF0, 4},
    {"ColorF1", TVertexFormat::ColorF1, 4},
    {"ColorF2", TVertexFormat::ColorF2, 4},
    {"ColorF3", TVertexFormat::ColorF3, 4},
};

// Relies on Color0 to Color3 standing next to each other in TVertexFormat. Byte colours are bits
// rather than floats, so a search for NaN has to pass over them.
bool IsColorFormat(TVertexFormat AFormat) {
  return AFormat >= TVertexFormat::Color0 && AFormat <= TVertexFormat::Color3;
}

// The "Vertices" member that carries an attribute.
const char* VertexArrayName(TVertexFormat AFormat) {
  for (const TVertexArray& a : VertexArrays)
    if (a.Format == AFormat) return a.Name;
  for (const TVertexArray& a : FloatColorArrays)
    if (a.Format == AFormat) return a.Name;
  // An attribute in neither table is named after the object that holds the arrays.
  return "Vertices";
}

// Calls AProc with the Singles of every float attribute of every vertex,
// except that attributes whose values are all finite (a scan without
// branches tells) are passed over: the callers look for non-finite values.
template <class F>
void ForEachFloatAttribute(const TVertexBuffer* ABuffer, F&& AProc) {
  const Integer stride = ABuffer->VertexSize();
  for (const TVertexElement& e : ABuffer->VertexDeclarations()) {
    if (IsColorFormat(e.Format)) continue;
    // The number of Singles per vertex, which must not exceed the four that v below has room for.
    const size_t n = static_cast<size_t>(VertexFormatSize(e.Format)) / sizeof(Single);
    bool special = false;
    for (Integer i = 0; i < ABuffer->Length(); ++i)
      special |= AnySpecialSingle(ABuffer->Buffer() + static_cast<size_t>(i) * stride + e.Offset, n);
    if (!special) continue;
    for (Integer i = 0; i < ABuffer->Length(); ++i) {
      Single v[4];
      // Copied rather than read through a cast pointer, so the attribute's alignment within the
      // vertex does not matter.
      std::memcpy(v, ABuffer->Buffer() + static_cast<size_t>(i) * stride + e.Offset, n * sizeof(Single));
      AProc(std::span<const Single>(v, n), e.Format);
    }
  }
}

// A JSON number as an unsigned 32-bit value (signed values wrap).
UInt32 ReadUInt32(const TJSONValue* AValue, std::string_view AWhat) {
  // Takes INT32_MIN to UINT32_MAX, so both ways of writing a 32-bit pattern read alike: -1 and
  // 4294967295 give the same value. AsNumber raises first for anything that is not a number.
  Int64 v = 0;
  if (!AsNumber(AValue)->TryAsInt64(v) || v < INT32_MIN || v > static_cast<Int64>(UINT32_MAX))
    throw EDefinitionReadError::CreateFmt("invalid value %s in \"%s\"", {AValue->Value(), AWhat});
  return static_cast<UInt32>(v);
}

// A JSON number that is a vertex index: 0 .. AVertexCount - 1.
UInt32 ReadVertexIndex(const TJSONValue* AValue, Integer AVertexCount, std::string_view AWhat) {
  // With a vertex count of 0 no index passes.
  Int64 v = 0;
  if (!AsNumber(AValue)->TryAsInt64(v) || v < 0 || v >= AVertexCount)
    throw EDefinitionReadError::CreateFmt("index %s in \"%s\" outside the %d vertices",
                                          {AValue->Value(), AWhat, AVertexCount});
  return static_cast<UInt32>(v);
}

// The element AIndex of AArray (within its count) read as ReadUInt32,
// ReadVertexIndex and AsDouble read a value; the numbers of a packed array
// are read in place, any value that fails is read as a value for its error.
// The packed number AIndex, read from the array's block where it has one.
double PackedAt(const TJSONArray* AArray, Integer AIndex) {
  if (const TJsonNumberBlock* block = AArray->PackedBlock()) return block->At(static_cast<size_t>(AIndex));
  return AArray->PackedNumbers()[static_cast<size_t>(AIndex)];
}

// Reads a packed number in place when it is whole and in range. Everything else goes on to
// ReadUInt32, which raises the error with the value's text.
UInt32 UInt32At(const TJSONArray* AArray, Integer AIndex, std::string_view AWhat) {
  if (AArray->Packed()) {
    // NaN fails the range test, and 2.5 fails the round trip through Int64 because 2 is not 2.5.
    // The result is cast by way of Int64 so that -1 wraps; casting a negative double straight to
    // an unsigned type is undefined.
    const double d = PackedAt(AArray, AIndex);
    // Within the range the conversion is defined: it tells whole numbers.
    if (d >= INT32_MIN && d <= UINT32_MAX && static_cast<double>(static_cast<Int64>(d)) == d)
      return static_cast<UInt32>(static_cast<Int64>(d));
  }
  return ReadUInt32(AArray->Items(AIndex), AWhat);
}

UInt32 VertexIndexAt(const TJSONArray* AArray, Integer AIndex, Integer AVertexCount, std::string_view AWhat) {
  if (AArray->Packed()) {
    const double d = PackedAt(AArray, AIndex);
    // The range is tested before the cast, which keeps the conversion to Int64 defined.
    if (d >= 0 && d < AVertexCount && static_cast<double>(static_cast<Int64>(d)) == d) return static_cast<UInt32>(d);
  }
  return ReadVertexIndex(AArray->Items(AIndex), AVertexCount, AWhat);
}

double DoubleAt(const TJSONArray* AArray, Integer AIndex) {
  if (AArray->Packed()) return PackedAt(AArray, AIndex);
  return AsNumber(AArray->Items(AIndex))->AsDouble();
}

Integer CeilDiv(Int64 A, Int64 B) {
  // Rounds up, so 7 numbers at 3 per vertex make 3 vertices, the last one incomplete. A divisor of
  // 0 gives 0, which makes the callers refuse a positive count. The cap keeps the result within
  // Integer.
  Int64 r = B > 0 ? (A + B - 1) / B : 0;
  return r > INT32_MAX ? INT32_MAX : static_cast<Integer>(r);
}

}  // namespace

// ===========================================================================
// TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FVertexIndexMap(std::make_unique<TVertexIndexMap>()) {}

TCustomMeshDef::~TCustomMeshDef() {
  // Steps queued for the main thread read this object: drop them first.
  TThread::RemoveQueuedEvents(this);
  // Lets go of what is borrowed, so the calls below meet just what the mesh owns.
  UnlinkMeshBuffer();
  ReleaseBufferObject();
  FreeAndNil(FMaterial);
  ReleaseIndexSource();
  ReleaseVertexSource();
  FVertexIndexMap.reset();
  FOwner = nullptr;
}

// Frees an owned source and merely forgets a borrowed one. Pointer and flag are both cleared, so
// whatever is stored next counts as owned unless it is marked otherwise.
void TCustomMeshDef::ReleaseVertexSource() {
  FBoundingBoxNeedsUpdate = true;
  if (!FVertexSourceBorrowed) FreeAndNil(FVertexSource);
  FVertexSource = nullptr;
  FVertexSourceBorrowed = false;
}

// Works as ReleaseVertexSource does, but leaves the bounding box alone, which does not depend on
// indices.
void TCustomMeshDef::ReleaseIndexSource() {
  if (!FIndexSourceBorrowed) FreeAndNil(FIndexSource);
  FIndexSource = nullptr;
  FIndexSourceBorrowed = false;
}

// A linked buffer object refers to one that belongs to whoever passed it to LinkMeshBuffer, so
// that reference is cleared before the mesh's own object is freed.
void TCustomMeshDef::ReleaseBufferObject() {
  if (FBufferObject && FBuffersLinked) FBufferObject->ClearAssignedBufferObject();
  FBuffersLinked = false;
  FreeAndNil(FBufferObject);
}

// Takes ownership of ABuffer, which must not be the present source: that one is freed before the
// new pointer is stored. The buffer object is not touched; UpdateMeshBuffer or RefreshMeshBuffer
// brings it up to date.
void TCustomMeshDef::TakeVertexSource(TVertexBuffer* ABuffer) {
  ReleaseVertexSource();
  FVertexSource = ABuffer;
  FBoundingBoxNeedsUpdate = true;
}

// The same rule holds here: ABuffer becomes the mesh's own and must not be the present index
// source.
void TCustomMeshDef::TakeIndexSource(TIndexBuffer* ABuffer) {
  ReleaseIndexSource();
  FIndexSource = ABuffer;
}

// Takes ownership of AValue. Without the early return, setting the present reference again would
// free it and then keep it.
void TCustomMeshDef::SetMaterial(TMaterialRefDef* AValue) {
  if (AValue == FMaterial) return;
  FreeAndNil(FMaterial);
  FMaterial = AValue;
}

// A null material is ignored and does not clear the reference. An existing reference object is
// reused, with both its id and its target replaced.
void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial) {
  if (!AMaterial) return;
  if (!FMaterial) FMaterial = TMaterialRefDef::Create();
  FMaterial->SetId(AMaterial->Id());
  FMaterial->SetReference(AMaterial);
}

// Derives the format from a single vertex: the four base attributes, plus one texture or float
// colour set for each entry, up to four of each. Two texture coordinates and five colours give
// TexCoord0 and TexCoord1 with ColorF0 to ColorF3.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex) {
  if (!AVertex) return;
  TVertexFormats f{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  auto sets = [](size_t ACount) { return ACount > 3 ? 4 : static_cast<int>(ACount); };
  // Counts up from TexCoord0, so the four texture formats have to follow one another in the
  // enumeration. The float colours below need the same.
  for (int i = 0; i < sets(AVertex->TexCoords.size()); ++i)
    f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + i));
  for (int i = 0; i < sets(AVertex->Colors.size()); ++i)
    f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + i));
  FVertexFormat = f;
}

// Starts an empty source, with FVertexFormat set to the format of the buffer.
void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat) {
  ReleaseVertexSource();
  FVertexFormat = AFormat;
  FVertexSource = TVertexBuffer::Create(AFormat, 0);
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
  ReleaseIndexSource();
  FIndexFormat = AFormat;
  FIndexSource = TIndexBuffer::Create(0, AFormat);
}

// The mesh keeps a copy, so the caller's buffer stays the caller's. A null pointer gives an empty
// source in the present format.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices) {
  // Copy first: AVertices may be the current source.
  TVertexBuffer* copy = TVertexBuffer::Create(FVertexFormat, 0);
  if (AVertices) copy->Assign(*AVertices);
  TakeVertexSource(copy);
  // The field follows the copy, whose format Assign may have changed.
  FVertexFormat = copy->Format();
}

// Copies first and takes over second as SetVertices does, so AIndices may be the present source
// too.
void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices) {
  TIndexBuffer* copy = TIndexBuffer::Create(0, FIndexFormat);
  if (AIndices) copy->Assign(*AIndices);
  TakeIndexSource(copy);
  FIndexFormat = copy->Format();
}

namespace {

// The sum is formed in size_t, where two of the largest Integers still fit, so it cannot overflow.
// An empty range right at the end, such as 5 + 0 with length 5, passes.
void CheckRange(size_t ALength, Integer AIndex, Integer ACount) {
  if (AIndex < 0 || ACount < 0 || static_cast<size_t>(AIndex) + static_cast<size_t>(ACount) > ALength)
    throw EArgumentOutOfRangeException::CreateFmt("Index out of range (%d + %d, length %d)",
                                                  {AIndex, ACount, static_cast<Int64>(ALength)});
}

// Sets past the fourth are dropped, in line with the four per kind that
// SetVertexFormatByVertexData declares.
void WriteVertex(TVertexBuffer* ABuffer, Integer ATarget, const TVertexData& AData) {
  ABuffer->SetVertices(ATarget, AData.Position);
  ABuffer->SetNormals(ATarget, AData.Normal);
  ABuffer->SetBiNormals(ATarget, AData.Binormal);
  ABuffer->SetTangents(ATarget, AData.Tangent);
  for (size_t j = 0; j < AData.TexCoords.size() && j < 4; ++j)
    ABuffer->SetTexCoord(static_cast<Integer>(j), ATarget, AData.TexCoords[j]);
  for (size_t j = 0; j < AData.Colors.size() && j < 4; ++j)
    ABuffer->SetColor(static_cast<Integer>(j), ATarget, AData.Colors[j].ToAlphaColor());
}

}  // namespace

// Replaces the vertices with ACount entries from AIndex on. An empty vector leaves the mesh
// without a vertex source.
void TCustomMeshDef::AddVertices(const std::vector<TVertexData>& AVertices, Integer AIndex, Integer ACount) {
  ReleaseVertexSource();
  if (AVertices.empty()) return;
  CheckRange(AVertices.size(), AIndex, ACount);
  // The first vertex of the vector decides the format for the whole buffer, even when AIndex
  // starts further on, so the vertices should all carry the same sets.
  SetVertexFormatByVertexData(&AVertices[0]);
  FVertexSource = TVertexBuffer::Create(FVertexFormat, ACount);
  // With AIndex 10 and ACount 5, the entries 10 to 14 land at 0 to 4.
  for (Integer i = AIndex; i < AIndex + ACount; ++i) WriteVertex(FVertexSource, i - AIndex, AVertices[i]);
}

// Adds one texture format per set of this vertex. The count is not capped here, so it has to stay
// within the four sets there are formats for.
TVertexFormats TCustomMeshDef::FlatVertexFormat(const TFlatVertexData& AVertex) {
  TVertexFormats f{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  for (int i = 0; i < AVertex.TexCoordCount; ++i)
    f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + i));
  return f;
}

namespace {

// Writes from AFirst on. The buffer must already be long enough for AFirst plus the number of
// vertices.
void WriteFlatVertices(TVertexBuffer* ABuffer, Integer AFirst, std::span<const TFlatVertexData> AVertices) {
  for (size_t i = 0; i < AVertices.size(); ++i) {
    const TFlatVertexData& v = AVertices[i];
    const Integer target = AFirst + static_cast<Integer>(i);
    ABuffer->SetVertices(target, v.Position);
    ABuffer->SetNormals(target, v.Normal);
    ABuffer->SetBiNormals(target, v.Binormal);
    ABuffer->SetTangents(target, v.Tangent);
    for (int j = 0; j < v.TexCoordCount; ++j) ABuffer->SetTexCoord(j, target, v.TexCoords[j]);
  }
}

}  // namespace

// As with the other overload, the first vertex sets the format and an empty span leaves the mesh
// without a source.
void TCustomMeshDef::AddVertices(std::span<const TFlatVertexData> AVertices) {
  ReleaseVertexSource();
  if (AVertices.empty()) return;
  FVertexFormat = FlatVertexFormat(AVertices[0]);
  FVertexSource = TVertexBuffer::Create(FVertexFormat, static_cast<Integer>(AVertices.size()));
  WriteFlatVertices(FVertexSource, 0, AVertices);
}

// Puts the new vertices behind the present ones, whose indices therefore stay valid. An empty span
// changes nothing, not even the format.
void TCustomMeshDef::AppendVertices(std::span<const TFlatVertexData> AVertices) {
  if (AVertices.empty()) return;
  FVertexFormat = FlatVertexFormat(AVertices[0]);
  const auto count = static_cast<Integer>(AVertices.size());
  Integer old = 0;
  FBoundingBoxNeedsUpdate = true;
  if (FVertexSource) {
    old = FVertexSource->Length();
    // The room has to be there before the writing: 100 vertices and 20 new ones make a length of
    // 120, with writing starting at 100.
    FVertexSource->SetLength(old + count);
  } else {
    FVertexSource = TVertexBuffer::Create(FVertexFormat, count);
  }
  WriteFlatVertices(FVertexSource, old, AVertices);
}

// The range is checked before anything changes, so a bad one leaves the mesh as it was.
void TCustomMeshDef::AppendVertices(const std::vector<TVertexData>& AVertices, Integer AIndex, Integer ACount) {
  if (AVertices.empty()) return;
  CheckRange(AVertices.size(), AIndex, ACount);
  SetVertexFormatByVertexData(&AVertices[0]);
  Integer old = 0;
  FBoundingBoxNeedsUpdate = true;
  if (FVertexSource) {
    old = FVertexSource->Length();
    FVertexSource->SetLength(old + ACount);
  } else {
    FVertexSource = TVertexBuffer::Create(FVertexFormat, ACount);
  }
  // Combines both shifts: with 100 vertices present and AIndex 10, entry 10 goes to 100 and entry
  // 11 to 101.
  for (Integer i = AIndex; i < AIndex + ACount; ++i) WriteVertex(FVertexSource, old + i - AIndex, AVertices[i]);
}

// The new buffer is filled before the old source is released, so AIndices may still point into
// that one.
void TCustomMeshDef::AddIndices(std::span<const UInt32> AIndices, Integer AIndex, Integer ACount, Integer AOffset) {
  CheckRange(AIndices.size(), AIndex, ACount);
  auto* buffer = TIndexBuffer::Create(ACount, FIndexFormat);
  for (Integer i = 0; i < ACount; ++i) buffer->SetIndices(i, static_cast<Integer>(AIndices[AIndex + i]));
  TakeIndexSource(buffer);
}

// Writes three indices per triangle and subtracts AOffset from each, which renumbers triangles cut
// out of a larger mesh: with an offset of 100, the corners 102, 103, 104 become 2, 3, 4. The
// subtraction is unsigned, so no index may lie below AOffset.
void TCustomMeshDef::AddIndices(std::span<const TTriangleIndex> ATriangles, Integer AIndex, Integer ACount,
                                Integer AOffset) {
  CheckRange(ATriangles.size(), AIndex, ACount);
  auto* buffer = TIndexBuffer::Create(3 * ACount, FIndexFormat);
  for (Integer t = 0; t < ACount; ++t)
    for (Integer k = 0; k < 3; ++k)
      buffer->SetIndices(3 * t + k, static_cast<Integer>(ATriangles[AIndex + t][k] - static_cast<UInt32>(AOffset)));
  TakeIndexSource(buffer);
}

// Adds behind the present indices, or starts a buffer in FIndexFormat when there is none. The
// range is checked before the buffer grows.
void TCustomMeshDef::AppendIndices(std::span<const UInt32> AIndices, Integer AIndex, Integer ACount,
                                   Integer AOffset) {
  CheckRange(AIndices.size(), AIndex, ACount);
  Integer old = 0;
  if (FIndexSource) {
    old = FIndexSource->Length();
    FIndexSource->SetLength(old + ACount);
  } else {
    FIndexSource = TIndexBuffer::Create(ACount, FIndexFormat);
  }
  for (Integer i = 0; i < ACount; ++i) FIndexSource->SetIndices(old + i, static_cast<Integer>(AIndices[AIndex + i]));
}

// Grows the buffer by three indices per triangle and subtracts AOffset as the triangle form of
// AddIndices does. With 6 indices present, the first new triangle takes the places 6, 7 and 8.
void TCustomMeshDef::AppendIndices(std::span<const TTriangleIndex> ATriangles, Integer AIndex, Integer ACount,
                                   Integer AOffset) {
  CheckRange(ATriangles.size(), AIndex, ACount);
  Integer old = 0;
  if (FIndexSource) {
    old = FIndexSource->Length();
    FIndexSource->SetLength(old + 3 * ACount);
  } else {
    FIndexSource = TIndexBuffer::Create(3 * ACount, FIndexFormat);
  }
  for (Integer t = 0; t < ACount; ++t)
    for (Integer k = 0; k < 3; ++k)
      FIndexSource->SetIndices(old + 3 * t + k,
                               static_cast<Integer>(ATriangles[AIndex + t][k] - static_cast<UInt32>(AOffset)));
}

// Goes through GetVertexSource instead of the field because TVertexGroupDef defines it to give its
// owner's vertices. The positions are the stored ones, without FTransform. No source gives an
// empty result.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() {
  std::vector<TPoint3D> result;
  TVertexBuffer* vb = GetVertexSource();
  if (!vb) return result;
  result.resize(static_cast<size_t>(vb->Length()));
  for (Integer i = 0; i < vb->Length(); ++i) result[i] = vb->Vertices(i);
  return result;
}

// An offset of 0 replaces the map, any other offset adds to it. The map is created before the call
// to AppendVertexIndexMap, which calls back here when there is none; otherwise the two would call
// each other without end.
void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* AMap, Integer AOffset) {
  if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  if (AOffset == 0) {
    if (AMap != FVertexIndexMap.get()) FVertexIndexMap->Assign(AMap);
    return;
  }
  AppendVertexIndexMap(AMap, AOffset);
}

// Takes the pairs over by swapping instead of copying, so AMap gives up its own. The mesh's own
// map is turned away first, because Clear would lose its entries. IndexKeys comes last, over the
// pairs just received.
void TCustomMeshDef::TakeVertexIndexMap(TVertexIndexMap& AMap) {
  if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  if (&AMap == FVertexIndexMap.get()) return;
  FVertexIndexMap->Clear();
  FVertexIndexMap->SwapPairs(AMap);
  FVertexIndexMap->IndexKeys();
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap* AMap, Integer AOffset) {
  if (!FVertexIndexMap) {
    AddVertexIndexMap(AMap, AOffset);
    return;
  }
  if (!AMap) return;
  // Entries are collected first: AMap may be this mesh's own map.
  std::vector<TPair<UInt32, std::vector<UInt32>>> entries(AMap->begin(), AMap->end());
  for (auto& entry : entries) {
    // Shifts the vertex indices and leaves the key alone: 5 with {0, 7} and an offset of 100 is
    // added as 5 with {100, 107}.
    if (AOffset != 0)
      for (UInt32& v : entry.Value) v += static_cast<UInt32>(AOffset);
    FVertexIndexMap->Add(entry.Key, entry.Value);
  }
}

// The new matrix is multiplied on the right. Points are multiplied from the left, as in GrownBox,
// so it takes effect after the transformation already there. The stored vertices do not change.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) {
  FTransform = FTransform * AMatrix;
  FBoundingBoxNeedsUpdate = true;
}

// Works the box out at once instead of at the next request.
void TCustomMeshDef::BoundingBoxChanged() {
  FBoundingBoxNeedsUpdate = true;
  GetBoundingBox();
}

// Widens the present box by the vertices from AFirst on, which spares a walk over all of them. It
// counts on the vertices before AFirst being unchanged since the box was made.
void TCustomMeshDef::VerticesAppended(Integer AFirst) {
  const TBoundingBox& b = FBoundingBox;
  // The box of the vertices before AFirst is where the walk over all of
  // them would stand there, unless a NaN made it forget points.
  const bool numbers = std::isfinite(b.Left) && std::isfinite(b.Top) && std::isfinite(b.Near) &&
                       std::isfinite(b.Right) && std::isfinite(b.Bottom) && std::isfinite(b.Far);
  // Without a usable box, or with AFirst outside 1 to the length, everything is walked again. An
  // AFirst of 0 has no earlier vertices a box could stand for; one equal to the length is fine and
  // adds nothing.
  if (FBoundingBoxNeedsUpdate || !numbers || AFirst <= 0 || !FVertexSource || AFirst > FVertexSource->Length()) {
    BoundingBoxChanged();
    return;
  }
  // A box from 0 to 2 along X and a new vertex at 5 give 0 to 5, the same as the full walk.
  FBoundingBox = GrownBox({b.Left, b.Top, b.Near}, {b.Right, b.Bottom, b.Far}, AFirst);
}

// Widens the two corners given by each vertex from AFirst to the end, after FTransform, so the box
// lies in the transformed space. FVertexSource must be set, which both callers have tested.
TBoundingBox TCustomMeshDef::GrownBox(TPoint3D ALow, TPoint3D AHigh, Integer AFirst) const {
  for (Integer i = AFirst; i < FVertexSource->Length(); ++i) {
    TPoint3D p = FVertexSource->Vertices(i) * FTransform;
    ALow = {Platform::Min(ALow.X, p.X), Platform::Min(ALow.Y, p.Y), Platform::Min(ALow.Z, p.Z)};
    AHigh = {Platform::Max(AHigh.X, p.X), Platform::Max(AHigh.Y, p.Y), Platform::Max(AHigh.Z, p.Z)};
  }
  return TBoundingBox::Create(ALow, AHigh);
}

TBoundingBox TCustomMeshDef::GetBoundingBox() {
  if (!FBoundingBoxNeedsUpdate) return FBoundingBox;
  // Cleared before either way out, so the empty box of a mesh without vertices is kept as well and
  // not worked out each time.
  FBoundingBoxNeedsUpdate = false;
  if (!FVertexSource || FVertexSource->Length() == 0) {
    FBoundingBox = TBoundingBox::Empty();
    return FBoundingBox;
  }
  // The first vertex seeds both corners. Starting from zero instead would draw the origin into
  // every box.
  const TPoint3D first = FVertexSource->Vertices(0) * FTransform;
  FBoundingBox = GrownBox(first, first, 1);
  return FBoundingBox;
}

// --- buffer object ------------------------------------------------------------

void TCustomMeshDef::QueueMainThreadStep(std::function<void()> AStep) {
  // Passing this as the owner of the step is what lets RemoveQueuedEvents(this) in the destructor
  // find it.
  TThread::Queue(nullptr, this, std::move(AStep));
}

// Builds the new buffer object completely before it lets the present one go. Its callers run it on
// the main thread.
void TCustomMeshDef::CreateFilledBufferObject(TKorvanePrimitivesKind AKind) {
  // Linked meshes draw from the borrowed buffers; the mesh may have stopped
  // being static, and sources may have gone, since the step was queued.
  if (!FIsStatic || FBuffersLinked || !FVertexSource || !FIndexSource || FVertexSource->Length() == 0 ||
      FIndexSource->Length() == 0)
    return;
  TMeshBufferObject* buffer = TMeshBufferObject::Create(nullptr);
  try {
    buffer->SetKind(AKind);
    buffer->PushData(TMeshBufferComponent::All, FVertexSource);
    buffer->PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(), FIndexSource->Size());
    buffer->SetStaticBuffer(buffer);
  } catch (...) {
    buffer->Free();
    throw;
  }
  // Reached only when both pushes succeeded; a throw above frees the new object and leaves the
  // present one in place.
  ReleaseBufferObject();
  FBufferObject = buffer;
}

void TCustomMeshDef::SetIsStatic(bool AValue) {
  // A fill still waiting in the queue does no harm: when it runs, CreateFilledBufferObject finds
  // FIsStatic false and returns.
  if (!AValue) {
    ReleaseBufferObject();
    FIsStatic = false;
    return;
  }
  // Off the main thread a step queued before may be making or replacing the
  // buffer object right now: only the main thread's step looks at it. The
  // caller decides from the sources alone.
  const bool wasStatic = FIsStatic;
  const bool filled = FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0;
  // Set here and not in the step, because CreateFilledBufferObject tests it. A mesh without
  // vertices or indices does not become static.
  if (filled && !wasStatic) FIsStatic = true;
  // wasStatic and filled keep the state at the time of the call, while the sources are read when
  // the step runs. A mesh that was static and has its buffer object keeps it.
  QueueMainThreadStep([this, wasStatic, filled] {
    if (wasStatic && FBufferObject) return;
    // Read before the release below, which frees the object that knows the kind. Without one,
    // triangles are assumed.
    const TKorvanePrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : TKorvanePrimitivesKind::Triangles;
    ReleaseBufferObject();
    if (filled) CreateFilledBufferObject(kind);
  });
}

void TCustomMeshDef::UpdateMeshBuffer() {
  // The kind has to outlive the old buffer object, so it is read before anything is released and
  // carried into the step.
  TKorvanePrimitivesKind kind = FBufferObject ? FBufferObject->Kind() : TKorvanePrimitivesKind::Triangles;
  // A view of another mesh's buffers goes with the borrowed sources.
  if (FBuffersLinked) UnlinkMeshBuffer();
  ReleaseBufferObject();
  // Borrowed sources are null after the unlinking, so a mesh that had just those gets no buffer
  // object until it has its own data.
  if (FIsStatic && FVertexSource && FIndexSource && FVertexSource->Length() > 0 && FIndexSource->Length() > 0)
    QueueMainThreadStep([this, kind] { CreateFilledBufferObject(kind); });
}

// Pushes the present data into the existing buffer object, where UpdateMeshBuffer would replace
// the object. A mesh that is not static or has nothing to push is left alone.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync) {
  if (!FIsStatic || !FBufferObject || !FVertexSource || !FIndexSource || FVertexSource->Length() == 0 ||
      FIndexSource->Length() == 0)
    return;
  // Looks at the pointers again, since in the queued case they may have gone by the time this
  // runs.
  auto refresh = [this] {
    if (!FBufferObject || !FVertexSource || !FIndexSource) return;
    FBufferObject->PushData(TMeshBufferComponent::All, FVertexSource);
    FBufferObject->PushData(TMeshBufferComponent::Indices, FIndexSource->Buffer(), FIndexSource->Size());
  };
  if (ASync)
    QueueMainThreadStep(refresh);
  else
    refresh();
}

// Makes the mesh draw from buffers that others own. It creates just a buffer object of its own
// that refers to ABufferObject and borrows both sources, so their owner must keep them alive until
// the link is undone.
void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices,
                                    TIndexBuffer* AIndices) {
  UnlinkMeshBuffer();
  // What the mesh held itself is freed, not leaked.
  ReleaseBufferObject();
  ReleaseVertexSource();
  ReleaseIndexSource();
  FBufferObject = TMeshBufferObject::Create(nullptr);
  FBufferObject->AssignBufferObject(ABufferObject);
  FBuffersLinked = true;
  FVertexSource = AVertices;
  // A null pointer is not marked as borrowed, so a set flag stands for a buffer that really exists
  // and belongs to somebody else.
  FVertexSourceBorrowed = AVertices != nullptr;
  FIndexSource = AIndices;
  FIndexSourceBorrowed = AIndices != nullptr;
  FIsStatic = true;
}

// Drops just the borrowed parts. A source that the mesh replaced with its own after linking has
// its flag cleared already and stays. FIsStatic keeps its value.
void TCustomMeshDef::UnlinkMeshBuffer() {
  if (!FBuffersLinked && !FVertexSourceBorrowed && !FIndexSourceBorrowed) return;
  if (FBuffersLinked) ReleaseBufferObject();
  if (FVertexSourceBorrowed) ReleaseVertexSource();
  if (FIndexSourceBorrowed) ReleaseIndexSource();
}

// --- size and JSON --------------------------------------------------------------

Int64 TCustomMeshDef::GetSize() {
  // Sources count with their bytes whether owned or borrowed, so meshes that share buffers each
  // include them. Of the material, the reference object alone is counted.
  Int64 size = TTransformDef::GetSize();
  if (FBufferObject) size += static_cast<Int64>(FBufferObject->InstanceSize());
  if (FVertexSource) size += static_cast<Int64>(FVertexSource->InstanceSize()) + FVertexSource->Size();
  if (FIndexSource) size += static_cast<Int64>(FIndexSource->InstanceSize()) + FIndexSource->Size();
  if (FMaterial) size += static_cast<Int64>(FMaterial->InstanceSize());
  return size;
}

// Writes the vertices as one array per attribute, although the buffer holds them interleaved.
// Infinite or NaN values raise before any array is built.
std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  const TVertexBuffer* vb = FVertexSource;
  const TIndexBuffer* ib = FIndexSource;
  o->AddPair("IsStatic", FIsStatic);
  // The formats written are those of the buffers written with them.
  o->AddPair("VertexFormat", VertexFormatsToStr(vb ? vb->Format() : FVertexFormat));
  o->AddPair("VertexCount", vb ? vb->Length() : 0);
  o->AddPair("VerticesDataType", "Values");
  if (vb)
    ForEachFloatAttribute(vb, [&](std::span<const Single> AValues, TVertexFormat AFormat) {
      CheckFiniteWrite(AValues, VertexArrayName(AFormat));
    });
  auto vertices = std::make_unique<TJSONObject>();
  if (vb) {
    const Integer count = vb->Length();
    const Integer stride = vb->VertexSize();
    auto addArray = [&](const TVertexArray& AArray, bool AAlways) {
      // A negative offset means that the format has no such attribute. The fixed arrays are then
      // written empty, the float colours left out.
      const Integer offset = vb->AttributeOffset(AArray.Format);
      if (offset < 0 && !AAlways) return;
      auto a = std::make_unique<TJSONArray>();
      if (offset >= 0) {
        // Starts at the attribute within the first vertex and moves on by a whole vertex: with an
        // offset of 12 and a stride of 48, vertex 2 is read at byte 108.
        const Byte* p = vb->Buffer() + offset;
        for (Integer i = 0; i < count; ++i, p += stride) {
          if (IsColorFormat(AArray.Format)) {
            TAlphaColor c;
            std::memcpy(&c, p, sizeof(c));
            a->Add(static_cast<Int64>(c));
          } else {
            Single v[4];
            std::memcpy(v, p, sizeof(Single) * static_cast<size_t>(AArray.Numbers));
            for (int k = 0; k < AArray.Numbers; ++k) a->Add(static_cast<double>(v[k]));
          }
        }
      }
      vertices->AddPair(AArray.Name, std::move(a));
    };
    for (const TVertexArray& array : VertexArrays) addArray(array, true);
    for (const TVertexArray& array : FloatColorArrays) addArray(array, false);
  }
  o->AddPair("Vertices", std::move(vertices));
  o->AddPair("IndexFormat", static_cast<Integer>(ib ? ib->Format() : FIndexFormat));
  o->AddPair("IndexCount", ib ? ib->Length() : 0);
  o->AddPair("IndicesDataType", "Values");
  auto indices = std::make_unique<TJSONArray>();
  // Goes through UInt32 first, so an index from 2147483648 on is written as itself and not as a
  // negative number.
  if (ib)
    for (Integer i = 0; i < ib->Length(); ++i) indices->Add(static_cast<Int64>(static_cast<UInt32>(ib->Indices(i))));
  o->AddPair("Indices", std::move(indices));
  auto map = std::make_unique<TJSONObject>();
  if (FVertexIndexMap)
    for (const auto& pair : *FVertexIndexMap) {
      auto list = std::make_unique<TJSONArray>();
      for (UInt32 v : pair.Value) list->Add(static_cast<Int64>(v));
      map->AddPair(IntToStr(static_cast<Int64>(pair.Key)), std::move(list));
    }
  o->AddPair("VertexIndexMap", std::move(map));
  o->AddPair("FaceOrientation", static_cast<Integer>(FFaceOrientation));
  // Just the id is written; FromJSON looks the material up in the model by it.
  if (FMaterial)
    o->AddPair("Material", FMaterial->Id());
  else
    o->AddPair("Material", new TJSONNull());
  return o;
}

// An absent member counts as 0. The number is checked before the cast, so no other value gets into
// the enumeration.
TIndexFormat TCustomMeshDef::ReadIndexFormat(const TJSONObject* AValue) {
  Integer format = GetJSONInteger(AValue, "IndexFormat", 0);
  if (format != 0 && format != 1) throw EDefinitionReadError::CreateFmt("invalid \"IndexFormat\" %d", {format});
  return static_cast<TIndexFormat>(format);
}

// Reads either a JSON array, marked by "Values", or bytes given as text, and returns a buffer the
// caller owns. The caller must have made sure that "Indices" exists, because the byte form uses it
// untested. Whether the indices fit the vertices is left to CheckIndices.
TIndexBuffer* TCustomMeshDef::ReadIndices(const TJSONObject* AValue, TIndexFormat AFormat, Integer ACount) {
  const TJSONValue* value = AValue->GetValue("Indices");
  const bool values = GetJSONValueText(AValue, "IndicesDataType", "") == "Values";
  const Integer indexSize = AFormat == TIndexFormat::UInt16 ? 2 : 4;
  if (values) {
    auto* array = dynamic_cast<const TJSONArray*>(value);
    if (!array) throw Exception("invalid json data type for \"Indices\"");
    // The counts have to agree exactly, so the allocation below is bounded by the data that is
    // really there.
    if (array->Count() != ACount)
      throw EDefinitionReadError::CreateFmt("\"IndexCount\" %d does not match the %d values of \"Indices\"",
                                            {ACount, array->Count()});
    TIndexBuffer* buffer = TIndexBuffer::Create(ACount, AFormat);
    // Any value may raise while it is read, and the buffer has no other owner yet.
    try {
      Byte* out = buffer->Buffer();
      const TJsonNumberBlock* block = array->PackedBlock();
      if (block && block->Kind == TJsonNumberKind::UInt32 && AFormat == TIndexFormat::UInt32)
        std::memcpy(out, block->Data, static_cast<size_t>(ACount) * 4);  // every value is a UInt32
      else if (AFormat == TIndexFormat::UInt16)
        for (Integer k = 0; k < ACount; ++k) {
          const auto v = static_cast<uint16_t>(UInt32At(array, k, "Indices"));
          std::memcpy(out + static_cast<size_t>(k) * 2, &v, 2);
        }
      else
        for (Integer k = 0; k < ACount; ++k) {
          const UInt32 v = UInt32At(array, k, "Indices");
          std::memcpy(out + static_cast<size_t>(k) * 4, &v, 4);
        }
    } catch (...) {
      buffer->Free();
      throw;
    }
    return buffer;
  }
  TBytes bytes = StrToByteArray(value->Value());
  // Rounding up lets the last index be cut short: 7 bytes at 2 per index count as 4 indices, so a
  // count of 4 passes and 5 does not.
  if (ACount > CeilDiv(static_cast<Int64>(bytes.size()), indexSize))
    throw EDefinitionReadError::CreateFmt("\"IndexCount\" %d exceeds the %d bytes of \"Indices\"",
                                          {ACount, static_cast<Int64>(bytes.size())});
  TIndexBuffer* buffer = TIndexBuffer::Create(ACount, AFormat);
  // Copies no more than either side holds, as the text may have fewer or more bytes than the
  // buffer.
  std::memcpy(buffer->Buffer(), bytes.data(),
              std::min(bytes.size(), static_cast<size_t>(buffer->Size())));
  return buffer;
}

// Raises at the first index that is not below the vertex count. A missing buffer passes, as there
// is nothing to check.
void TCustomMeshDef::CheckIndices(const TIndexBuffer* AIndices, Integer AVertexCount, const std::string& AId) {
  if (!AIndices) return;
  auto check = [&](UInt32 AValue) {
    // A negative count is taken as 0, since casting it to unsigned would turn it into a huge
    // limit.
    if (AValue >= static_cast<UInt32>(std::max(AVertexCount, 0)))
      throw EDefinitionReadError::CreateFmt("index %u of mesh \"%s\" outside the %d vertices",
                                            {AValue, AId, AVertexCount});
  };
  const Byte* p = AIndices->Buffer();
  const size_t count = static_cast<size_t>(AIndices->Length());
  if (AIndices->Format() == TIndexFormat::UInt16)
    for (size_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, p + i * 2, 2);
      check(v);
    }
  else
    for (size_t i = 0; i < count; ++i) {
      UInt32 v;
      std::memcpy(&v, p + i * 4, 4);
      check(v);
    }
}

// Reads a flat array in which each entry is a key, a count and that many vertex indices: [7, 2, 0,
// 3, 9, 1, 4] holds 7 with {0, 3} and 9 with {4}. The entries are added to what the map already
// has.
void TCustomMeshDef::ReadPackedVertexIndexMap(const TJSONArray* AArray, Integer AVertexCount) {
  const Integer count = AArray->Count();
  // The entries' keys and places first, so that each key's slot in the map
  // is loaded a few entries before it is added. A malformed entry ends the
  // walk: the entries before it are read (and checked) first, then its
  // fault is raised, as one walk would.
  struct TEntryAt {
    UInt32 Key, Count;
    // Where the entry's first index stands in the array, just behind its key and count.
    Integer At;
  };
  std::vector<TEntryAt> entries;
  std::exception_ptr malformed;
  try {
    for (Integer at = 0; at < count;) {
      // An entry takes its source index, its count and that many indices:
      // the count is checked against what the array still holds.
      if (count - at < 2) throw EDefinitionReadError("\"PackedVertexIndexMap\" ends within an entry");
      const UInt32 key = UInt32At(AArray, at, "PackedVertexIndexMap");
      const UInt32 n = UInt32At(AArray, at + 1, "PackedVertexIndexMap");
      // At least two elements are left here, so the difference is not negative and the unsigned
      // comparison holds. It also keeps the step below within the array.
      if (n > static_cast<UInt32>(count - at - 2))
        throw EDefinitionReadError::CreateFmt("\"PackedVertexIndexMap\" entry %u holds %u indices, the array %d more",
                                              {key, n, count - at - 2});
      entries.push_back({key, n, at + 2});
      at += 2 + static_cast<Integer>(n);
    }
  } catch (...) {
    malformed = std::current_exception();
  }
  // Each entry's count was checked against the array, so the sum cannot ask for more room than the
  // file has numbers.
  size_t vertices = 0;
  for (const TEntryAt& entry : entries) vertices += entry.Count;
  FVertexIndexMap->Reserve(static_cast<size_t>(FVertexIndexMap->Count()) + entries.size(), vertices);
  // A block of UInt32 holds whole numbers only: each index is just compared
  // with the vertex count (one that fails is read again for its error).
  const TJsonNumberBlock* block = AArray->PackedBlock();
  const bool whole = block && block->Kind == TJsonNumberKind::UInt32;
  constexpr size_t Ahead = 16;
  std::vector<UInt32> list;  // one buffer for every entry
  for (size_t e = 0; e < entries.size(); ++e) {
    // With 20 entries, the first four rounds load the slots of entries 16 to 19; the later rounds
    // have nothing left to load.
    if (e + Ahead < entries.size()) FVertexIndexMap->Prefetch(entries[e + Ahead].Key);
    const TEntryAt& entry = entries[e];
    list.resize(entry.Count);
    for (UInt32 i = 0; i < entry.Count; ++i) {
      const Integer at = entry.At + static_cast<Integer>(i);
      if (whole) {
        UInt32 v;
        std::memcpy(&v, block->Data + static_cast<size_t>(at) * 4, 4);
        if (v < static_cast<UInt32>(std::max(AVertexCount, 0))) {
          list[i] = v;
          continue;
        }
      }
      // Reached for arrays that are not a UInt32 block and for an index that failed above, which
      // raises here with its message.
      list[i] = VertexIndexAt(AArray, at, AVertexCount, "PackedVertexIndexMap");
    }
    FVertexIndexMap->Add(entry.Key, list);
  }
  // By now the entries before the fault are in the map, and a bad index in one of them has raised
  // its own error first.
  if (malformed) std::rethrow_exception(malformed);
}

// Returns false with the map untouched when the members are not packed or any number is no valid
// index; FromJSON then reads the pairs one by one.
bool TCustomMeshDef::ReadVertexIndexMapMembers(const TJSONPackedMembers* AMembers, Integer AVertexCount) {
  if (!AMembers) return false;
  // Everything is checked first: a map with any fault is read pair by pair,
  // which reports it where it lies.
  size_t vertices = 0;
  for (size_t m = 0; m < AMembers->Count(); ++m) {
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // as well.
    for (double d : AMembers->Numbers(m))
      if (!(d >= 0 && d < AVertexCount && static_cast<double>(static_cast<Int64>(d)) == d)) return false;
    vertices += AMembers->Numbers(m).size();
  }
  FVertexIndexMap->Reserve(static_cast<size_t>(FVertexIndexMap->Count()) + AMembers->Count(), vertices);
  std::vector<UInt32> list;  // one buffer for every entry
  for (size_t m = 0; m < AMembers->Count(); ++m) {
    // A packed member's name is a few decimal digits.
    UInt32 key = 0;
    // "42" builds up as 4 and then 4 * 10 + 2 = 42.
    for (char c : AMembers->Name(m)) key = key * 10 + static_cast<UInt32>(c - '0');
    const std::span<const double> numbers = AMembers->Numbers(m);
    list.resize(numbers.size());
    // The first loop has proved each number whole and within the vertex count, so the cast loses
    // nothing.
    for (size_t i = 0; i < numbers.size(); ++i) list[i] = static_cast<UInt32>(numbers[i]);
    FVertexIndexMap->Add(key, list);
  }
  return true;
}

// Walks a JSON tree and rewrites each "VertexIndexMap" object in place as the flat array that
// ReadPackedVertexIndexMap reads: {"7": [0, 3]} becomes [7, 2, 0, 3].
void TCustomMeshDef::PackVertexIndexMaps(TJSONValue* AJSON) {
  if (auto* array = dynamic_cast<TJSONArray*>(AJSON)) {
    // A packed array holds plain numbers, so there is no object inside it to look for.
    if (!array->Packed())
      for (TJSONValue* v : *array) PackVertexIndexMaps(v);
    return;
  }
  auto* object = dynamic_cast<TJSONObject*>(AJSON);
  if (!object) return;
  for (TJSONPair* pair : *object)
    if (pair->JsonString()->Value() != "VertexIndexMap") PackVertexIndexMaps(pair->JsonValue());
  auto* map = dynamic_cast<const TJSONObject*>(object->GetValue("VertexIndexMap"));
  if (!map) return;
  // Filled on the side, so any return below leaves the object as it was, without a half converted
  // map.
  std::vector<double> packed;
  for (const TJSONPair* entry : *map) {
    auto* list = dynamic_cast<const TJSONArray*>(entry->JsonValue());
    // Anything but what ToJSON writes stays as it is.
    Integer key = 0;
    if (!TryStrToInt(entry->JsonString()->Value(), key) || !list) return;
    // A double holds every 32-bit value exactly, so keys, counts and indices survive the change of
    // type.
    packed.push_back(static_cast<double>(static_cast<UInt32>(key)));
    packed.push_back(static_cast<double>(list->Count()));
    for (const TJSONValue* v : *list) {
      auto* n = dynamic_cast<const TJSONNumber*>(v);
      Int64 index = 0;
      if (!n || !n->TryAsInt64(index) || index < 0 || index > UINT32_MAX) return;
      packed.push_back(static_cast<double>(index));
    }
  }
  // The object is changed only now, when the whole map is converted and the loop over its pairs
  // has ended. The removed pair lives until the end of the scope.
  std::unique_ptr<TJSONPair> old = object->RemovePair("VertexIndexMap");
  object->AddPair("PackedVertexIndexMap", std::make_unique<TJSONArray>(std::move(packed)));
}

// Without a positive "VertexCount" the vertices, indices and index maps are all passed over; face
// orientation and material are read in any case.
void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!AValue) return;
  TTransformDef::FromJSON(AModel, AValue);
  FVertexFormat = StrToVertexFormats(GetJSONString(AValue, "VertexFormat", ""));
  const Integer vertexCount = GetJSONInteger(AValue, "VertexCount", 0);
  if (vertexCount > 0) {
    if (const TJSONValue* value = AValue->GetValue("Vertices")) {
      const Integer vertexSize = GetVertexSize(FVertexFormat);
      // Multiplied in 64 bits so the test itself cannot overflow: 100000000 vertices of 48 bytes
      // make 4800000000, above the limit of 2147483647.
      if (static_cast<Int64>(vertexCount) * vertexSize > INT32_MAX)
        throw EDefinitionReadError::CreateFmt("\"VertexCount\" %d too large", {vertexCount});
      TVertexBuffer* buffer = nullptr;
      // The bytes of a packed buffer are searched whole for values that are
      // not finite.
      bool special = true;
      if (GetJSONValueText(AValue, "VerticesDataType", "") == "Values") {
        auto* object = dynamic_cast<const TJSONObject*>(value);
        if (!object) throw Exception("invalid json data type for \"Vertices\"");
        // The arrays present bound the number of vertices before anything
        // is allocated.
        Integer available = 0;
        auto each = [&](auto&& AProc) {
          for (const TVertexArray& a : VertexArrays) AProc(a);
          for (const TVertexArray& a : FloatColorArrays) AProc(a);
        };
        each([&](const TVertexArray& A) {
          const TJSONValue* v = object->GetValue(A.Name);
          if (!v) return;
          auto* array = dynamic_cast<const TJSONArray*>(v);
          if (!array) throw EInvalidCast("Invalid class typecast");
          // Keeps the largest number of vertices any array offers: 300 positions make 100 and 150
          // texture coordinates 75, so up to 100 vertices are accepted.
          available = std::max(available, CeilDiv(array->Count(), A.Numbers));
        });
        if (vertexCount > available)
          throw EDefinitionReadError::CreateFmt("\"VertexCount\" %d exceeds the vertex data (%d vertices)",
                                                {vertexCount, available});
        buffer = TVertexBuffer::Create(FVertexFormat, vertexCount);
        try {
          const Integer stride = buffer->VertexSize();
          // Whether a value written into the buffer may be infinite or NaN
          // (an exponent of all ones): only then is the buffer searched for
          // it below.
          special = false;
          auto note = [&](const Byte* AValues, size_t ACount) { special |= AnySpecialSingle(AValues, ACount); };
          each([&](const TVertexArray& A) {
            auto* array = dynamic_cast<const TJSONArray*>(object->GetValue(A.Name));
            if (!array) return;
            // Rounds down, so an incomplete group at the end is not read: 301 numbers at 3 each
            // make 100 groups. An array may hold fewer groups than there are vertices, but not
            // more.
            const Integer groups = array->Count() / A.Numbers;
            if (groups > vertexCount)
              throw EDefinitionReadError::CreateFmt("\"%s\" holds more than %d vertices", {A.Name, vertexCount});
            const Integer offset = buffer->AttributeOffset(A.Format);
            // Values of an attribute the format leaves out are read (and
            // checked) all the same, into a scratch vertex.
            Byte scratch[16];
            // Floats of a number block are the vertex's floats already.
            const TJsonNumberBlock* block = array->PackedBlock();
            if (block && !IsColorFormat(A.Format)) {
              if (offset < 0) return;  // nothing to check: the block holds no NaN or infinity
              const size_t numbers = static_cast<size_t>(A.Numbers);
              Byte* out = buffer->Buffer() + offset;
              if (block->Kind == TJsonNumberKind::Float32) {
                // A copy of a known size per vertex (attributes have 2 to 4 numbers).
                auto copy = [&](auto ASize) {
                  const Byte* in = block->Data;
                  for (Integer i = 0; i < groups; ++i, out += stride, in += ASize.value) std::memcpy(out, in, ASize.value);
                };
                // The whole block is scanned once, since its floats go into the buffer unchanged.
                note(block->Data, static_cast<size_t>(groups) * numbers);
                switch (numbers) {
                  case 2: copy(std::integral_constant<size_t, 2 * sizeof(Single)>()); break;
                  case 3: copy(std::integral_constant<size_t, 3 * sizeof(Single)>()); break;
                  default: copy(std::integral_constant<size_t, 4 * sizeof(Single)>()); break;
                }
              } else {
                // Integers and doubles become the floats their doubles give.
                auto convert = [&](auto AType) {
                  using T = decltype(AType);
                  const Byte* in = block->Data;
                  for (Integer i = 0; i < groups; ++i, out += stride) {
                    for (size_t k = 0; k < numbers; ++k, in += sizeof(T)) {
                      T n;
                      std::memcpy(&n, in, sizeof(T));
                      // Goes through double for each kind, so a block gives the same floats as
                      // numbers read one at a time.
                      const auto v = static_cast<Single>(static_cast<double>(n));
                      std::memcpy(out + k * sizeof(Single), &v, sizeof(Single));
                    }
                    // Scans the floats written and not the numbers read, because a double too
                    // large for a float turns infinite in the conversion.
                    note(out, numbers);
                  }
                };
                if (block->Kind == TJsonNumberKind::UInt32)
                  convert(uint32_t{});
                else
                  convert(double{});
              }
              return;
            }
            // Left empty when there is a block. Just byte colours get this far with one, and
            // UInt32At reads those from the block itself.
            const std::span<const double> packed = block ? std::span<const double>() : array->PackedNumbers();
            for (Integer i = 0; i < groups; ++i) {
              Byte* out = offset >= 0 ? buffer->Buffer() + static_cast<size_t>(i) * stride + offset : scratch;
              if (IsColorFormat(A.Format)) {
                const UInt32 c = UInt32At(array, i, A.Name);
                std::memcpy(out, &c, 4);
              } else if (!packed.empty()) {
                const double* in = packed.data() + static_cast<size_t>(i) * static_cast<size_t>(A.Numbers);
                for (int k = 0; k < A.Numbers; ++k) {
                  const auto v = static_cast<Single>(in[k]);
                  std::memcpy(out + k * sizeof(Single), &v, sizeof(Single));
                }
                note(out, static_cast<size_t>(A.Numbers));
              } else {
                for (int k = 0; k < A.Numbers; ++k) {
                  // DoubleAt raises for an element that is not a number.
                  const auto v = static_cast<Single>(DoubleAt(array, i * A.Numbers + k));
                  std::memcpy(out + k * sizeof(Single), &v, sizeof(Single));
                }
                note(out, static_cast<size_t>(A.Numbers));
              }
            }
          });
        } catch (...) {
          buffer->Free();
          throw;
        }
      } else {
        // The bytes are taken as the image of the whole vertex buffer, so their layout must be
        // that of FVertexFormat.
        TBytes bytes = StrToByteArray(value->Value());
        if (vertexCount > CeilDiv(static_cast<Int64>(bytes.size()), vertexSize))
          throw EDefinitionReadError::CreateFmt("\"VertexCount\" %d exceeds the %d bytes of \"Vertices\"",
                                                {vertexCount, static_cast<Int64>(bytes.size())});
        buffer = TVertexBuffer::Create(FVertexFormat, vertexCount);
        // The test above rounds up, so the last vertex may be incomplete. The copy therefore stops
        // at the shorter of the two.
        std::memcpy(buffer->Buffer(), bytes.data(), std::min(bytes.size(), static_cast<size_t>(buffer->Size())));
      }
      // The buffer still has no owner, so a value that is not finite frees it before the error
      // goes on.
      try {
        if (special)
          ForEachFloatAttribute(buffer, [&](std::span<const Single> AValues, TVertexFormat AFormat) {
            CheckFiniteRead(AValues, VertexArrayName(AFormat));
          });
      } catch (...) {
        buffer->Free();
        throw;
      }
      // The previous source stays in place until the new one has passed its checks.
      TakeVertexSource(buffer);
    }
    // When the object has no "Vertices", the indices are checked against the source the mesh
    // already has, or against 0 vertices without one.
    const Integer vertices = FVertexSource ? FVertexSource->Length() : 0;
    FIndexFormat = ReadIndexFormat(AValue);
    const Integer indexCount = GetJSONInteger(AValue, "IndexCount", 0);
    if (indexCount > 0 && AValue->GetValue("Indices")) {
      TIndexBuffer* indices = ReadIndices(AValue, FIndexFormat, indexCount);
      // Checked before the mesh takes the buffer, so indices that are out of range do not replace
      // the present ones.
      try {
        CheckIndices(indices, vertices, FId);
      } catch (...) {
        indices->Free();
        throw;
      }
      TakeIndexSource(indices);
    }
    // Either form of the map may be present. Both add to FVertexIndexMap, which is not cleared
    // before.
    if (const TJSONValue* value = AValue->GetValue("PackedVertexIndexMap")) {
      auto* packed = dynamic_cast<const TJSONArray*>(value);
      if (!packed) throw EInvalidCast("Invalid class typecast");
      ReadPackedVertexIndexMap(packed, vertices);
    }
    if (const TJSONValue* value = AValue->GetValue("VertexIndexMap")) {
      auto* map = dynamic_cast<const TJSONObject*>(value);
      if (!map) throw EInvalidCast("Invalid class typecast");
      // The pairs present bound the entries made room for.
      FVertexIndexMap->Reserve(static_cast<size_t>(FVertexIndexMap->Count()) + static_cast<size_t>(map->Count()));
      std::vector<UInt32> list;  // one buffer for every entry
      if (!ReadVertexIndexMapMembers(map->PackedMembers(), vertices))
        for (const TJSONPair* pair : *map) {
          const auto key = static_cast<UInt32>(StrToInt(pair->JsonString()->Value()));
          auto* array = dynamic_cast<const TJSONArray*>(pair->JsonValue());
          if (!array) throw EInvalidCast("Invalid class typecast");
          list.resize(static_cast<size_t>(array->Count()));
          for (Integer i = 0; i < array->Count(); ++i)
            list[static_cast<size_t>(i)] = VertexIndexAt(array, i, vertices, "VertexIndexMap");
          FVertexIndexMap->Add(key, list);
        }
    }
  }
  const Integer orientation = GetJSONInteger(AValue, "FaceOrientation", 0);
  // Checked before the cast; an absent member counts as 0.
  if (orientation < 0 || orientation > 2)
    throw EDefinitionReadError::CreateFmt("invalid \"FaceOrientation\" %d", {orientation});
  FFaceOrientation = static_cast<TFaceOrientation>(orientation);
  const TJSONValue* material = AValue->GetValue("Material");
  // A null, a number or a missing member leaves the present material as it is.
  if (IsStringValue(material)) {
    auto* ref = TMaterialRefDef::Create();
    ref->SetId(material->Value());
    // The mesh takes the reference before the lookup, so it is not lost should the lookup throw.
    SetMaterial(ref);
    if (AModel) {
      ref->SetReference(AModel->FindMaterialById(ref->Id()));
      // The model may not know the material yet, so an unresolved reference is handed to it for
      // later.
      if (!ref->Reference()) AModel->AddLateResolution(ref, AValue);
    }
  }
}

// ===========================================================================
// TMeshDef: sub-meshes and reading

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxNeedsUpdate = true; }

TMeshDef::~TMeshDef() { ReleaseBVH(); }

// Works the flag out afresh from the direct children; one vertex group among them is enough.
void TMeshDef::UpdateRenderByVertexGroups() {
  FRenderByVertexGroups = false;
  if (FChildren)
    for (TTransformDef* child : *FChildren)
      if (dynamic_cast<TVertexGroupDef*>(child)) {
        FRenderByVertexGroups = true;
        break;
      }
}

// Passes the setting down to all sub-meshes and through them to theirs. Vertex groups are meshes
// too and are included, other children are skipped.
void TMeshDef::SetIsStatic(bool AValue) {
  TCustomMeshDef::SetIsStatic(AValue);
  if (FChildren)
    for (TTransformDef* child : *FChildren)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->SetIsStatic(AValue);
}

// The flag depends on the children, so it has to be worked out again after every change to them.
void TMeshDef::AddMesh(TMeshDef* AMesh) {
  AddChild(AMesh);
  UpdateRenderByVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh) {
  RemoveChild(AMesh);
  UpdateRenderByVertexGroups();
}

// AThrowException also decides about a node that is found but is no mesh: it either raises or
// gives nullptr.
TMeshDef* TMeshDef::FindMeshById(const std::string& AName, bool AThrowException) {
  TTransformDef* found = FindChildById(AName, AThrowException);
  if (!found) return nullptr;
  if (auto* mesh = dynamic_cast<TMeshDef*>(found)) return mesh;
  if (AThrowException) throw Exception::CreateFmt("transform with id \"%s\" found, but not a mesh node", {AName});
  return nullptr;
}

Int64 TMeshDef::GetSize() {
  Int64 size = TCustomMeshDef::GetSize();
  if (FChildren)
    for (TTransformDef* child : *FChildren) size += static_cast<Int64>(sizeof(TChildList)) + child->GetSize();
  return size;
}

// Reads the mesh's own data first and its children after it. FReadingJSON tells the vertex groups
// read on the way that the vertices may not be complete, so they put off their index check.
void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!AValue) return;
  const bool reading = FReadingJSON;
  FReadingJSON = true;
  try {
    TCustomMeshDef::FromJSON(AModel, AValue);
    if (const TJSONValue* meshes = AValue->GetValue("Meshes")) {
      auto* array = dynamic_cast<const TJSONArray*>(meshes);
      if (!array) throw EInvalidCast("Invalid class typecast");
      ReadChildren(AModel, array, "Meshes");
    }
  } catch (...) {
    // The earlier value is put back on this way out too. If the flag stayed set, groups read later
    // would leave their check to a mesh that no longer performs it.
    FReadingJSON = reading;
    throw;
  }
  FReadingJSON = reading;
  // Now the vertices are known, so the checks put off by the groups are made up for. A group skips
  // this, because its vertices belong to the mesh above it and its own FromJSON counts those.
  if (!dynamic_cast<TVertexGroupDef*>(this))
    CheckVertexGroupIndices(FVertexSource ? FVertexSource->Length() : 0);
}

// Follows groups nested in groups, which all index the same vertices, but does not enter ordinary
// sub-meshes, as they have vertices of their own. The std::function is there so that the lambda
// can call itself.
void TMeshDef::CheckVertexGroupIndices(Integer AVertexCount) {
  std::function<void(TTransformDef*)> check = [&](TTransformDef* ANode) {
    if (!ANode->Children()) return;
    for (TTransformDef* child : *ANode->Children())
      if (auto* group = dynamic_cast<TVertexGroupDef*>(child)) {
        CheckIndices(group->FIndexSource, AVertexCount, group->Id());
        check(group);
      }
  };
  check(this);
}

// ===========================================================================
// TVertexGroupDef

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {
  // A group starts with an empty index source in the format of its owner, or in 32 bits when the
  // owner is no mesh.
  auto* mesh = dynamic_cast<TCustomMeshDef*>(AOwner);
  CreateIndexSource(mesh ? mesh->IndexFormat() : TIndexFormat::UInt32);
}

// A group has no vertices of its own and asks its direct owner. Without an owner the result is
// nullptr, and an owner that is no mesh raises.
TVertexBuffer* TVertexGroupDef::GetVertexSource() {
  if (!FOwner) return nullptr;
  auto* mesh = dynamic_cast<TCustomMeshDef*>(FOwner);
  if (!mesh) throw EInvalidCast("Invalid class typecast");
  return mesh->GetVertexSource();
}

// Climbs past enclosing groups: for a group in a group in a mesh it gives the mesh. The result is
// nullptr when the climb ends at no owner or at one that is no mesh.
TCustomMeshDef* TVertexGroupDef::VertexOwner() {
  TCustomDef* owner = FOwner;
  while (auto* group = dynamic_cast<TVertexGroupDef*>(owner)) owner = group->FOwner;
  return dynamic_cast<TCustomMeshDef*>(owner);
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData) {
  if (!AData) return;
  // Passes nullptr in place of vertices, so just the group's indices are handed over.
  DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource);
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  if (!AValue) return;
  TMeshDef::FromJSON(AModel, AValue);
  FIndexFormat = ReadIndexFormat(AValue);
  const Integer indexCount = GetJSONInteger(AValue, "IndexCount", 0);
  // The base reads indices only with a positive "VertexCount", which a group need not have, so
  // they are read here on their own.
  if (indexCount > 0 && AValue->GetValue("Indices")) TakeIndexSource(ReadIndices(AValue, FIndexFormat, indexCount));
  // The indices refer to the vertices of the mesh the group draws with; while
  // that mesh is being read its vertices come later, and it checks them.
  TCustomMeshDef* owner = VertexOwner();
  // The mesh calls CheckVertexGroupIndices at the end of its own reading, which covers this group
  // and those nested in it.
  if (owner && owner->FReadingJSON) return;
  // Without a mesh or without vertices the count is 0, so a group that holds any index raises.
  const Integer vertices = owner && owner->FVertexSource ? owner->FVertexSource->Length() : 0;
  CheckIndices(FIndexSource, vertices, FId);
  CheckVertexGroupIndices(vertices);
}

}  // namespace Korvane
