// The FBX document model: a model definition that reads the node tree of a
// binary FBX file (Korvane.FBX.Types) into meshes, segments, materials,
// armatures, skin controllers and animations.
//
// Reading runs in passes: the file structure, the global settings, the
// connections (each record entered under both of its objects, kept per
// object in file order, so every "first" look-up is the file's first), the
// property templates, then the objects: materials, models with their
// geometry, skeletons and armatures, skin deformers, animation stacks.
//
// Hostile files: every index (vertices, normals, binormals, tangents, UVs,
// index arrays, cluster vertices) is checked against its source and a bad
// one refuses the load naming the layer; index arrays stored as 64-bit
// integers are read as such; the material slot map grows as needed; walks
// over parents and skeleton children keep a visited set and stop at
// MaxDefinitionNesting levels; matrices need their 16 elements.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/fbx/Korvane.FBX.Types.h"

namespace Korvane {

enum TFBXConnectionKind { fbxOO, fbxOP, fbxPP };

// One connection record ("C" child of "Connections").
struct TFBXConnection {
  Int64 Index = 0;  // records in the buffer before it: file order
  std::string Data;  // property name of OP and PP records
  TFBXConnectionKind Kind = fbxOO;
  TFBXNode* Node1 = nullptr;  // child or source
  TFBXNode* Node2 = nullptr;  // parent or destination
};
using PFBXConnection = TFBXConnection*;

// The connection map: every record under both of its objects' ids, with
// the property name (or the decimal record index) as key.
class TFBXConnections {
 public:
  PFBXConnection AddConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                               const std::string& AData);
  PFBXConnection AddOrReplaceConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                                        const std::string& AData);
  // The record stored for the pair under the key; nil.
  PFBXConnection GetConnection(TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData) const;
  // Every record stored under the node's id, in the order they were added;
  // nil when it has none.
  const std::vector<PFBXConnection>* GetConnections(const TFBXNode* ANode) const;
  size_t Count() const { return FBuffer.size(); }

 private:
  struct TKey {
    Int64 A, B;
    std::string Key;
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    size_t operator()(const TKey& K) const noexcept {
      return std::hash<Int64>()(K.A) * 31 ^ std::hash<Int64>()(K.B) * 17 ^ std::hash<std::string>()(K.Key);
    }
  };
  PFBXConnection Add(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData,
                     bool AReplace);
  void Enter(const TKey& AKey, PFBXConnection ARecord, bool AReplace);

  std::vector<std::unique_ptr<TFBXConnection>> FBuffer;
  std::unordered_map<Int64, std::vector<PFBXConnection>> FByNode;
  std::unordered_map<TKey, PFBXConnection, THash> FMap;
};

// One material slot of a model.
struct TFBXMaterialNode {
  Integer Index = 0;
  TFBXNode* Node = nullptr;
  std::string Name;
  TMaterialDef* Def = nullptr;
};

struct TFBXMaterialMap {
  std::vector<TFBXMaterialNode> Materials;
  void Clear() { Materials.clear(); }
  // Orders the slots by Index, keeping the order of equal ones.
  void Sort();
};

enum class TFBXMappingInformationType { ByPolygon, ByPolygonVertex, ByVertex, ByEdge, AllSame };
enum class TFBXReferenceInformationType { Direct, IndexToDirect };

// A joint record of a skeleton while it is built.
struct TFBXJoint {
  TFBXNode* Node = nullptr;  // nil for the synthetic root
  std::vector<TFBXNode*> Deformers;
  std::string Name;
  TFBXJoint* Parent = nullptr;
  std::vector<std::unique_ptr<TFBXJoint>> Joints;

  TFBXJoint(TFBXNode* ALimbNode, TFBXNode* ADeformerNode);
  void AddJoint(std::unique_ptr<TFBXJoint> AJoint);
  bool JointExists(const TFBXJoint* AJoint) const;
  TFBXJoint* FindJoint(const TFBXNode* ANode);
  void AddDeformer(TFBXNode* ADeformer) {
    if (ADeformer) Deformers.push_back(ADeformer);
  }
  bool DeformerExists(const TFBXNode* ADeformer) const;
  TFBXJoint* DeepFindDeformer(const TFBXNode* ADeformer);
  // Children ordered by their node's Id.
  void Sort();
  void Print(const std::string& ATab) const;
};

struct TFBXSkeleton {
  Integer Index = 0;
  TArmatureDef* Armature = nullptr;
  TFBXNode* RootNode = nullptr;
  std::unique_ptr<TFBXJoint> Root;
  TMatrix3D Transform = TMatrix3D::Identity();
  // Joint records registered with CacheJoint; the joint tree owns them.
  std::vector<TFBXJoint*> Cached;

  void CacheJoint(TFBXJoint* AJoint) {
    if (AJoint) Cached.push_back(AJoint);
  }
  // The cached record of ANode; nil.
  TFBXJoint* IsCached(const TFBXNode* ANode) const;
  // Through the root; nil without one.
  TFBXJoint* FindJoint(const TFBXNode* ANode) { return Root ? Root->FindJoint(ANode) : nullptr; }
  void Sort() {
    if (Root) Root->Sort();
  }
  void Print() const {
    if (Root) Root->Print("");
  }
};

// A skin's joint link with the cluster's three matrices as the file holds
// them (each read in array order and transposed).
class TFBXJointRefDef : public TJointRefDef {
  KORVANE_CLASS(TFBXJointRefDef, TJointRefDef)
 public:
  TFBXJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
      : TJointRefDef(AJoint, AController, AIsStandalone) {}

  TMatrix3D FBXTransform = TMatrix3D::Identity();
  TMatrix3D FBXTransformLink = TMatrix3D::Identity();
  TMatrix3D FBXTransformAssociateModel = TMatrix3D::Identity();

  // The link's bind pose from the controller's skin.
  void LinkSubJoints(TControllerDef* ACtrl);
  // The link class handed to TSkinDef::LinkJoint.
  static TJointRefDef* New(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);
};

// The state of one load: the node tree, the connections, the vertex cache
// of the geometry pass and the skeleton records.
class TFBXCache : public TVertexCache, public TFBXNodeTree {
  KORVANE_CLASS(TFBXCache, TVertexCache)
 public:
  TFBXCache();
  ~TFBXCache() override;

  TFBXConnections Connections;
  TMaterialDef* CurrentMaterial = nullptr;
  TFBXMaterialMap MaterialMap;
  std::vector<std::unique_ptr<TFBXSkeleton>> Skeletons;
  TFBXSkeleton* DefaultSkeleton = nullptr;
  Integer ControllerCount = 0;
  std::string SeparatedAnimationFile;
  // Control points of each mesh read (for the skin's vertex indices).
  std::unordered_map<const TMeshDef*, Integer> ControlPoints;
  // Geometries whose arrays were let go once their only mesh was built.
  std::unordered_set<const TFBXNode*> ReleasedGeometries;
  // The ids under which the segments of the file's models are found (their
  // names, with and without "_Seg"): a mesh model of such a name may be
  // read twice, so its geometry keeps its arrays.
  std::unordered_set<std::string> SegmentIds;

  TMaterialDef* DoOnCreateDefaultMaterial(TCustomDef* ADef) override { return CurrentMaterial; }
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;
  // Empties the sources and the vertex and triangle lists.
  void Clear() { ClearAll(); }
  // The corners of one geometry, all with the flags, smoothing group and
  // texture count of the first, de-duplicated in the mesh's vertex buffer
  // (AddFlatPolygon's de-duplication without a list of flat vertices).
  TBufferVertexTable Corners;
  // A geometry of this many corners or more is read with threads beside
  // the one that reads it: one copies and checks its positions while the
  // rest of the walk is made ready, one makes the pages of its vertex buffer
  // resident ahead of the walk (tests lower it).
  size_t ThreadedWalkCorners = 65536;
  // The vertex of a corner through the table of Corners; the index-map
  // entry of the corner is recorded under APosition.
  UInt32 AddCornerVertex(TBufferVertexTable::TCorner& ACorner, Integer APosition);
  // The same look-up without the table, for geometries whose control points
  // all lie at distinct positions: a vertex that equals a corner has the
  // corner's position bits (its key covers them), so it was made from a
  // corner of the same control point and is among the vertices the index
  // map holds for it, in the order made. A look-up compares with up to
  // MaxCornerCandidates of them freely; further ones (a pole's fan, whose
  // control point has a vertex for each of its many corners) draw on the
  // geometry's allowance of one comparison per corner (KeepPointRecords).
  // Nothing is recorded and -1 is the result when that allowance runs out:
  // AddCornerVertex (whose table then files every vertex made) serves the
  // rest of the geometry.
  static constexpr size_t MaxCornerCandidates = 32;
  Int64 AddCornerVertexAt(TBufferVertexTable::TCorner& ACorner, Integer APosition);
  // Starts fetching what AddCornerVertexAt reads first for control point
  // APosition (its kept record, else its index-map slot), so that a walk that
  // asks a few corners ahead finds them at hand.
  void PrefetchCornerAt(UInt32 APosition) const {
    if (APosition < FPointRecords.size())
      __builtin_prefetch(&FPointRecords[APosition]);
    else
      FIndexMap.Prefetch(APosition);
  }
  // The later steps for a corner nearer: the record of its control point,
  // then the first vertex recorded there and where the others are chained.
  void PrefetchCornerRecord(UInt32 APosition) const {
    if (APosition < FPointRecords.size()) FIndexMap.PrefetchRecord(FPointRecords[APosition]);
  }
  void PrefetchCornerVertices(UInt32 APosition) const {
    if (APosition >= FPointRecords.size()) return;
    const Int64 v = FIndexMap.PrefetchRecordVertices(FPointRecords[APosition]);
    if (v >= 0) Corners.PrefetchVertex(static_cast<UInt32>(v));
  }
  // Records the index-map entry of a corner whose vertex AddCornerVertex
  // gave before.
  void RecordCornerIndex(Integer APosition, UInt32 AVertex) {
    FPointRecords.clear();
    RecordIndex(APosition, AVertex);
  }
  // Keeps beside the index map the record of each of APoints control points
  // for AddCornerVertexAt, when the map is empty (else nothing is kept),
  // and gives AddCornerVertexAt the allowance of a geometry of ACorners
  // corners. The other ways of recording let the kept records go.
  void KeepPointRecords(size_t APoints, size_t ACorners);
  void ClearMaps() override {
    FPointRecords.clear();
    TVertexCache::ClearMaps();
  }

 public:

  TFBXSkeleton* GetSkeletonByDeformer(const TFBXNode* ADeformer);
  bool SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const;
  bool SkeletonExistsByLimbNode(const TFBXNode* ANode) const;

 private:
  // Per control point: its record in the index map, -1 when none yet.
  TLargeVector<Integer> FPointRecords;
  // The comparisons AddCornerVertexAt may still make beyond
  // MaxCornerCandidates a look-up.
  size_t FExtraCandidates = 0;
};

// The polygon data of one geometry.
struct TAddPolygonStruct {
  // Views of the file's arrays: they live as long as the node tree.
  TFBXFloatArray PositionArr, NormArr, BinormArr, TangentArr, UVArr;
  TFBXIndexArray OrigIdxArr;
  TFBXIndexArray NormIdxArr, BinormIdxArr, TangentIdxArr, UVIdxArr;
  TFBXMappingInformationType UVMapType = TFBXMappingInformationType::ByPolygonVertex;
  TFBXMappingInformationType BinormMapType = TFBXMappingInformationType::ByPolygonVertex;
  TFBXMappingInformationType TangentMapType = TFBXMappingInformationType::ByPolygonVertex;
  TFBXMappingInformationType NormMapType = TFBXMappingInformationType::ByPolygonVertex;
  TFBXReferenceInformationType UVRefType = TFBXReferenceInformationType::Direct;
  TFBXReferenceInformationType BinormRefType = TFBXReferenceInformationType::Direct;
  TFBXReferenceInformationType TangentRefType = TFBXReferenceInformationType::Direct;
  TFBXReferenceInformationType NormRefType = TFBXReferenceInformationType::Direct;
  TFBXIndexArray MaterialMap;
  Integer MaterialsCount = 0;
  bool NormalsAvailable = false;
  bool BinormalsAvailable = false;
  bool TangentsAvailable = false;
  bool UVsAvailable = false;
  size_t Normals = 0, Binormals = 0, Tangents = 0, UVs = 0;  // source sizes
  // A geometry only one model reads gives its arrays back as they are
  // read: those the polygon walk reads from front to back (with their
  // bytes per corner, or per polygon) behind the walk, the positions and
  // UVs once they are converted, the rest when the mesh is built.
  struct TSequentialArray {
    TFBXProperty* Property;
    size_t Stride;
    bool PerPolygon;
  };
  bool ReleaseArrays = false;
  std::vector<TSequentialArray> Sequential;
  TFBXProperty* PositionProperty = nullptr;
  TFBXProperty* UVProperty = nullptr;
  // Per-corner layers read as they arrive (nil when all there): the walk
  // waits for each corner's values.
  const TFBXProperty* NormProperty = nullptr;
  const TFBXProperty* BinormProperty = nullptr;
  const TFBXProperty* TangentProperty = nullptr;
  const TFBXProperty* UVIdxProperty = nullptr;
};

enum class TFBXAxis : Byte { axisX, axisY, axisZ };

// The model definition a binary FBX file becomes.
class TFBXModel : public TModelDef {
  KORVANE_CLASS(TFBXModel, TModelDef)
 public:
  explicit TFBXModel(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TFBXModel() override;

  TFBXCache* Cache() const { return FCache; }

  TFBXAxis FUpAxis = TFBXAxis::axisY;
  int8_t FUpAxisSign = -1;
  TFBXAxis FFrontAxis = TFBXAxis::axisZ;
  int8_t FFrontAxisSign = -1;
  TFBXAxis FCoordAxis = TFBXAxis::axisX;
  int8_t FCoordAxisSign = -1;
  TFBXAxis FOriginalUpAxis = TFBXAxis::axisY;
  int8_t FOriginalUpAxisSign = -1;
  Double FUnitScaleFactor = 1;
  Double FOriginalUnitScaleFactor = 1;
  TAlphaColorF FDiffuseColor{211.0f / 255, 211.0f / 255, 211.0f / 255, 1};
  TAlphaColorF FAmbientColor{0, 0, 0, 1};
  std::string FDefaultCamera;
  Integer FTimeMode = 0, FTimeProtocol = 0, FSnapOnFrameMode = 0;
  Int64 FTimeSpanStart = 0, FTimeSpanStop = 0;
  Double FCustomFrameRate = -1;
  std::string FTimeMarker;
  Integer FCurrentTimeMarker = -1;
  std::vector<std::unique_ptr<TFBXDefinition>> Definitions;

  // Reads a whole file; the model owns ACache from here on.
  virtual void LoadFromStream(TStream* AStream, TFBXCache* ACache);
  // Adds the first animation of an animation-only file read with the same
  // cache; nil when it has none.
  virtual TAnimationDef* AddAnimationFromStream(TStream* AStream, const std::string& AFileName, TFBXCache* ACache);
  // The inherited search, then the search for AId + "_Seg".
  TTransformDef* FindChildById(const std::string& AId, bool AThrowException) override;
  TFBXNode* FindFirstNode(std::string_view AName) const { return FCache ? FCache->FindFirstNode(AName) : nullptr; }
  TFBXNode* FindLastNode(std::string_view AName) const { return FCache ? FCache->FindLastNode(AName) : nullptr; }

  // The local matrix of a model node and the signs of its scaling.
  void ComputeLocalTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& ASigns);

 protected:
  void LoadGlobalSettings();
  void LoadConnections(TFBXNode* AConnections, bool AReplace);
  void LoadDefinitions(TFBXNode* ADefinitions);
  void LoadObjects(TFBXNode* AObjects);

  // Models and geometry.
  void LoadModelFromNode(TFBXNode* ANode, std::vector<TFBXNode*>& AChain);
  // The model ANode is connected to as a child, or none.
  TFBXNode* ParentModelOf(TFBXNode* ANode) const;
  void LoadGeometryFromNode(TFBXNode* AGeometry, TMeshDef* AMesh, const TPoint3D& ASigns);
  // Fills the mesh's buffers and index map from the polygons, and AGroups
  // (one per material slot when the mesh is split) with the index buffers
  // of the material groups; a group without triangles gets none.
  void AddGeometryPolygons(TMeshDef* AMesh, TAddPolygonStruct& APolygons,
                           std::vector<TObjectPtr<TIndexBuffer>>& AGroups);

  // Materials and textures.
  void LoadMaterialFromNode(TFBXNode* ANode);
  void LoadTextureFromNode(TMaterialDef* AMaterial, TFBXNode* ATexture, const std::string& AProperty);
  void LoadLayeredTexture(TMaterialDef* AMaterial, TFBXNode* ALayered);
  bool GetTextureFileName(TFBXNode* ATexture, std::string& AFileName);
  bool ResolveTextureFile(std::string& AName);

  // Skeletons and skins.
  void BuildSkeletons(TFBXNode* AObjects);
  void BuildSkeletonJoints(TFBXNode* ANode, TFBXSkeleton* ASkeleton, TFBXJoint* AParent,
                           std::unordered_set<const TFBXNode*>& AVisited, Integer ADepth);
  void BuildArmature(TFBXSkeleton* ASkeleton);
  TJointDef* BuildJointDefs(TArmatureDef* AArmature, TJointDef* AParent, TFBXJoint* ARecord, Integer ADepth);
  void LoadDeformerFromNode(TFBXNode* ANode);
  void LoadClusters(TControllerDef* AController, const std::vector<TFBXNode*>& AClusters);

  // Animation.
  TAnimationDef* LoadAnimationStackFromNode(TFBXNode* AStack);
  void LoadAnimationLayer(TFBXNode* ALayer, TAnimationDef* AAnimation);
  void LoadAnimationCurveNode(TFBXNode* ACurveNode, TAnimationDef* AAnimation);

  const std::vector<PFBXConnection>& ConnectionsOf(const TFBXNode* ANode) const;

  TFBXCache* FCache = nullptr;
};

// The fixed axis remap of local matrices: the upper 3x3 block rearranged
// with sign flips, the fourth column's first three entries and the fourth
// row unchanged.
TMatrix3D ConvertFBXMatrix(const TMatrix3D& AMatrix);

}  // namespace Korvane
