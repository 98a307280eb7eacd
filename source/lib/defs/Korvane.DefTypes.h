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
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/utils/Korvane.Utils.Geometry.h"
#include "platform/graphics/Colors.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/graphics/MeshData.h"
#include "platform/objects/Object.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

using UInt32 = uint32_t;

// Raised for definition data that cannot be read safely: counts beyond the
// data present, indices outside the vertices, unknown enumeration values,
// nesting too deep.
KORVANE_DECLARE_EXCEPTION(EDefinitionReadError, Exception);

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
class TVertexIndexMap : public TDictionary<UInt32, std::vector<UInt32>> {
 public:
  // Records that final vertex ACurrent was made from source vertex
  // AOriginal (nothing when it is recorded already).
  void AddIndex(Integer AOriginal, Integer ACurrent);
  // Empties the map and copies every entry of AMap (none: stays empty).
  void Assign(const TVertexIndexMap* AMap);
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
  void SetTransform(const TMatrix3D& AValue) { FTransform = AValue; }
  // nil until the first child is added.
  TChildList* Children() const { return FChildren.get(); }
  Integer CopyCount() const { return FCopyCount; }

  // The base members, then "Owner" (the owner's Id or null), "Transform"
  // and "Children" (only when the list exists).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  // The class created for a child of the given "Type" text: one of the nine
  // transform definition classes, TMeshDef for any other text.
  static TTransformDef* CreateChildByType(std::string_view AType, TCustomDef* AOwner);

 protected:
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
  // Marks the box stale and computes it at once.
  virtual void BoundingBoxChanged();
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
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

 protected:
  // Frees (or, when borrowed, drops) the sources and the buffer object.
  void ReleaseVertexSource();
  void ReleaseIndexSource();
  void ReleaseBufferObject();
  // Replaces the vertex or index source by a buffer the mesh owns.
  void TakeVertexSource(TVertexBuffer* ABuffer);
  void TakeIndexSource(TIndexBuffer* ABuffer);
  // Reads the indices of "Indices" (the values or bytes form) into a new
  // index buffer of AFormat holding ACount entries.
  TIndexBuffer* ReadIndices(const TJSONObject* AValue, TIndexFormat AFormat, Integer ACount);
  // Raises EDefinitionReadError when an index of AIndices lies outside
  // 0..AVertexCount-1.
  static void CheckIndices(const TIndexBuffer* AIndices, Integer AVertexCount, const std::string& AId);
  static TIndexFormat ReadIndexFormat(const TJSONObject* AValue);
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

// A material of a model (its settings come with the material definitions).
class TMaterialDef : public TCustomDef {
  KORVANE_CLASS(TMaterialDef, TCustomDef)
 public:
  explicit TMaterialDef(TModelDef* AModel = nullptr) : FModel(AModel) {}
  TModelDef* Model() const { return FModel; }

 protected:
  TModelDef* FModel;
};

// Pairs of a definition and the JSON object it was read from, resolved once
// the whole model has been read.
using TLateResolutionList = TDictionary<TCustomDef*, const TJSONObject*>;

// The root of one model: a mesh definition with the model's materials and
// its look-ups.
class TModelDef : public TMeshDef {
  KORVANE_CLASS(TModelDef, TMeshDef)
 public:
  explicit TModelDef(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TModelDef() override;

  TObject* Package() const { return FPackage; }

  // Adds (and owns) a material; an id present already raises EListError.
  void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
  // The material stored under exactly AId, nil when none.
  TMaterialDef* GetMaterial(const std::string& AId) const;
  TMaterialDef* FindMaterialById(const std::string& AId) const { return GetMaterial(AId); }
  const TObjectDictionary<std::string, TMaterialDef*>& Materials() const { return *FMaterials; }

  // Any definition of the model by id: the model itself (exact id), then a
  // node of the transform tree (FindChildById). Nil when none matches.
  virtual TCustomDef* FindDefById(const std::string& AId);

  // The late-resolution list while a whole model is read, nil otherwise.
  TLateResolutionList* LateResolution() const { return FLateResolution.get(); }
  // Puts a pair into the list (nothing when there is none).
  void AddLateResolution(TCustomDef* ADef, const TJSONObject* AValue);
  // Creates the list (empty).
  void BeginLateResolution();
  // Calls LateResolveFromJSON for every pair once, dropping those that
  // return true, then discards the list. Only after a successful read.
  void ResolveLateReferences();
  // Discards the list without resolving (after a failed read).
  void EndLateResolution() { FLateResolution.reset(); }

 protected:
  TObject* FPackage;
  std::unique_ptr<TObjectDictionary<std::string, TMaterialDef*>> FMaterials;
  std::unique_ptr<TLateResolutionList> FLateResolution;
};

// ===========================================================================
// The other node classes the transform reader creates. Each gets its own
// defaults when constructed as a child; their data and JSON come with their
// own modules of work.

class TSegmentDef : public TTransformDef {
  KORVANE_CLASS(TSegmentDef, TTransformDef)
 public:
  explicit TSegmentDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}
};

class TArmatureDef : public TTransformDef {
  KORVANE_CLASS(TArmatureDef, TTransformDef)
 public:
  explicit TArmatureDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) { FId = "default"; }
};

class TJointDef : public TTransformDef {
  KORVANE_CLASS(TJointDef, TTransformDef)
 public:
  explicit TJointDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}
};

class TSkinDef : public TTransformDef {
  KORVANE_CLASS(TSkinDef, TTransformDef)
 public:
  explicit TSkinDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}
};

class TLightDef : public TTransformDef {
  KORVANE_CLASS(TLightDef, TTransformDef)
 public:
  explicit TLightDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}

  const TPoint3D& Direction() const { return FDirection; }
  const TAlphaColorF& Diffuse() const { return FDiffuse; }
  const TAlphaColorF& Ambient() const { return FAmbient; }
  const TAlphaColorF& Specular() const { return FSpecular; }
  Single Intensity() const { return FIntensity; }
  Single ConstantAttenuation() const { return FConstantAttenuation; }
  Single LinearAttenuation() const { return FLinearAttenuation; }
  Single QuadraticAttenuation() const { return FQuadraticAttenuation; }
  Single SpotCutOff() const { return FSpotCutOff; }
  Single SpotExponent() const { return FSpotExponent; }

 protected:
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

class TCameraDef : public TTransformDef {
  KORVANE_CLASS(TCameraDef, TTransformDef)
 public:
  explicit TCameraDef(TCustomDef* AOwner = nullptr) : TTransformDef(AOwner) {}

  Single FOV() const { return FFOV; }
  Single AspectRatio() const { return FAspectRatio; }
  Single NearPlane() const { return FNearPlane; }
  Single FarPlane() const { return FFarPlane; }

 protected:
  std::string FTarget;
  Single FFOV = 45;
  Single FAspectRatio = 1.777778f;
  Single FNearPlane = 1;
  Single FFarPlane = 1000;
};

// ===========================================================================
// Number lists and file paths of the COLLADA reader

// Singles separated by code units U+0001..U+0020. A "." or "," becomes the
// decimal separator for that and every later token. Unreadable tokens give
// 0, "nan" and "-nan" quiet NaNs. Never raises.
std::vector<Single> ParseFloatList(std::string_view AText);
// 32-bit integers (decimal or hexadecimal) separated likewise; a token that
// is no integer raises EConvertError.
std::vector<Integer> ParseIntegerList(std::string_view AText);
// Finds a referenced file: APath itself, ABaseFolder + APath, the bare file
// name, ABaseFolder + the bare file name; the first that exists. "\" in
// APath counts as a path delimiter. APath receives the file found (or the
// converted path); the result tells whether one was found.
bool ResolveFilePath(std::string_view ABaseFolder, std::string& APath);

}  // namespace Korvane
