// The COLLADA reader: TDAEModel is a model definition that fills itself from
// a COLLADA document (plain XML; the loader unpacks zipped documents).
//
// Reading order: asset, the current animation (when animations are asked
// for), lights, cameras, images, effects, materials, geometries, the nodes
// of the node library, every visual scene (with their controller
// instances), node references and mesh placement, animations. Only the
// first library of each kind is read. Controllers are read when an
// instance names them.
//
// Hostile input: every index of <p>, <vcount> and <v> is checked against its
// source and every count against the data present; nesting of <node>
// elements and every walk over the node tree are capped at MaxDAENodeDepth;
// node references into other files load each file once, with cycles
// refused. Failures raise EDAEError, EDAEDocumentError or the general
// exception class with the texts below, and leave the model partly filled.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/collada/Korvane.DAE.Document.h"
#include "platform/rtl/Format.h"

namespace Korvane {

class TKorvaneTextureAsset;

// A missing effect, node or mesh of a COLLADA document.
KORVANE_DECLARE_EXCEPTION(EDAEError, Exception);

// The deepest nesting of <node> elements (and of node references followed
// while placing meshes) a document may have.
inline constexpr int MaxDAENodeDepth = 512;

enum class TDAEExporter { ThreeDStudioMax, Maya, Unknown };
enum class TDAEUpAxisType { X, Y, Z };
enum class TQzPhongMapMode {
  Emission,
  Ambient,
  Diffuse,
  Specular,
  Shininess,
  Reflective,
  Reflectivity,
  Transparent,
  Transparency,
  Displacement
};
inline constexpr int QzPhongMapModeCount = 10;
enum class TSourceMode { Vertex, Normal, BiNormal, Tangent, TexCoord, Color };
inline constexpr int SourceModeCount = 6;

KORVANE_ENUM(TDAEExporter, "ThreeDStudioMax", "Maya", "Unknown")
KORVANE_ENUM(TQzPhongMapMode, "Emission", "Ambient", "Diffuse", "Specular", "Shininess", "Reflective",
             "Reflectivity", "Transparent", "Transparency", "Displacement")
KORVANE_ENUM(TSourceMode, "Vertex", "Normal", "BiNormal", "Tangent", "TexCoord", "Color")

class TDAEModel;
class TDAEController;

// ===========================================================================
// Geometry

class TDAEMesh : public TMeshDef {
  KORVANE_CLASS(TDAEMesh, TMeshDef)
 public:
  explicit TDAEMesh(TCustomDef* AOwner = nullptr) : TMeshDef(AOwner) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

 protected:
  std::string FName;
};

class TDAEVertexGroup : public TVertexGroupDef {
  KORVANE_CLASS(TDAEVertexGroup, TVertexGroupDef)
 public:
  explicit TDAEVertexGroup(TCustomDef* AOwner = nullptr) : TVertexGroupDef(AOwner) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

 protected:
  std::string FName;
};

// One <source> of a <mesh>.
struct TDAEVertexSource {
  std::string Id;
  TLargeVector<Single> Data;
  Integer Stride = 1;
  std::vector<std::string> Params;

  // Exactly two params named "S" and "T" (any order, any case).
  bool ConvertToUVCoordinates() const;

  // The values as the reader's vertex cache holds them (points; texture
  // coordinates with their stride and conversion), built by the first
  // primitive that reads them and lent to one cache at a time, so that the
  // primitives of a geometry do not each copy the same sources.
  mutable TVertexCache::TPointList CachedPoints;
  mutable TVertexCache::TTexCoordList CachedTexCoords;
  mutable bool PointsBuilt = false, PointsLent = false;
  mutable bool TexCoordsBuilt = false, TexCoordsLent = false;
};

// The binding of one input semantic.
struct TSourceSemantic {
  bool FUsed = false;
  const TDAEVertexSource* FSource = nullptr;
  Integer FOffset = 0;
  Integer FSetId = -1;
  // Per set number (texture coordinates and colours).
  std::vector<TSourceSemantic> FMultiple;
};
using TSourceSemantics = std::array<TSourceSemantic, SourceModeCount>;

// ===========================================================================
// Images, effects and materials

// One <image>. Its asset is held by the model's texture assets (without a
// package) or by the package: never by the image itself.
class TDAETexture {
 public:
  const std::string& Id() const { return FId; }
  const std::string& Name() const { return FName; }
  TKorvaneTextureAsset* Asset() const { return FAsset; }
  bool IsAssetOwner() const { return FIsAssetOwner; }
  // The file the image names was not found: it has no asset and gives
  // materials no texture.
  bool IsMissing() const { return FMissing; }

 protected:
  friend class TDAEModel;
  std::string FId;
  std::string FName;
  TKorvaneTextureAsset* FAsset = nullptr;
  bool FIsAssetOwner = false;
  bool FMissing = false;
};

struct TQzEffectMap {
  TDAETexture* Image = nullptr;
  TAlphaColorF Color{0, 0, 0, 0};
};

class TQzEffect {
 public:
  TQzEffect();
  std::string FId;
  TMaterialDefKind FKind = mkPhong;
  std::array<TQzEffectMap, QzPhongMapModeCount> FMaps;
  TQzEffectMap& Map(TQzPhongMapMode AMode) { return FMaps[static_cast<size_t>(AMode)]; }
};

struct TDAESurface {
  std::string FID;
  std::string FSource;
};

// ===========================================================================
// Nodes and scenes

class TDAEVisualNode {
 public:
  explicit TDAEVisualNode(TDAEVisualNode* AParent);
  virtual ~TDAEVisualNode() = default;

  // The global transformation: own matrix times the parent's.
  virtual TMatrix3D GetTransformation();

  // FSid, else FName, else FId.
  const std::string& GetSID() const;
  // The node itself when its id, name or sid is AIdent, else depth first
  // over the children (the depth is capped).
  TDAEVisualNode* FindChildNode(const std::string& AIdent);
  TDAEVisualNode* FindChildNodeById(const std::string& AId);
  TDAEVisualNode* FindChildNodeByName(const std::string& AName);
  TDAEVisualNode* FindChildNodeBySid(const std::string& ASid);

  const TMatrix3D& Transformation() const { return FTransformation; }
  const std::vector<TDAEMesh*>& Mesh() const { return FMesh; }
  TDAEModel* Owner() const { return FOwner; }
  TDAEVisualNode* Parent() const { return FParent; }
  const std::vector<TDAEVisualNode*>& Children() const { return FChildren; }
  const std::string& Id() const { return FId; }
  const std::string& Name() const { return FName; }
  const std::string& Sid() const { return FSid; }
  TJointDef* Joint() const { return FJoint; }

 protected:
  friend class TDAEModel;
  template <class F>
  TDAEVisualNode* SearchChildren(const F& AMatch, int ADepth);

  TMatrix3D FTransformation = TMatrix3D::Identity();
  std::vector<TDAEMesh*> FMesh;
  std::vector<TLightDef*> FLights;
  std::vector<TCameraDef*> FCameras;
  std::vector<TDAEVisualNode*> FChildren;
  std::string FId;
  std::string FName;
  std::string FSid;
  std::vector<std::string> FNodeUrls;
  TDAEModel* FOwner = nullptr;
  TDAEVisualNode* FParent;
  TJointDef* FJoint = nullptr;
  // Set while mesh placement walks below the node (cycle guard).
  bool FPlacing = false;
};

class TDAEJointNode : public TDAEVisualNode {
 public:
  using TDAEVisualNode::TDAEVisualNode;
};

// Stands for a visual node while meshes are placed.
class TDAEResolvedNode : public TDAEVisualNode {
 public:
  // AParent is a resolved node or nil.
  TDAEResolvedNode(TDAEResolvedNode* AParent, TDAEVisualNode* AResolved);
  // The resolved node's transformation times the parent's (computed once).
  TMatrix3D GetTransformation() override { return FGlobal; }
  TDAEVisualNode* Resolved() const { return FResolved; }

 protected:
  TDAEVisualNode* FResolved;
  TMatrix3D FGlobal;
};

class TDAEVisualScene {
 public:
  std::vector<TDAEVisualNode*> FNodes;
  const std::vector<TDAEVisualNode*>& Nodes() const { return FNodes; }
};

// ===========================================================================
// Controllers and skeletons

class TDAEJoint : public TJointDef {
  KORVANE_CLASS(TDAEJoint, TJointDef)
 public:
  explicit TDAEJoint(TCustomDef* AArmature = nullptr) : TJointDef(AArmature) {}
};

class TDAEJointRef : public TJointRefDef {
  KORVANE_CLASS(TDAEJointRef, TJointRefDef)
 public:
  TDAEJointRef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
      : TJointRefDef(AJoint, AController, AIsStandalone) {}
  static TJointRefDef* Make(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
    return new TDAEJointRef(AJoint, AController, AIsStandalone);
  }
  // The controller skin's bind pose, then the vertices and weights of this
  // joint.
  void LinkSubJoints(TDAEController* ACtrl);
};

struct TDAEVertexWeight {
  Integer vertex_index = 0;
  Integer weight_index = 0;
  Single weight = 0;
};

class TDAESkin : public TSkinDef {
  KORVANE_CLASS(TDAESkin, TSkinDef)
 public:
  explicit TDAESkin(TCustomDef* AController = nullptr) : TSkinDef(AController) {}

  const std::string& Source() const { return FSource; }
  const std::vector<std::vector<TDAEVertexWeight>>& Weights() const { return FWeights; }
  const std::vector<std::string>& JointIds() const { return FJointIds; }

  void Cleanup();
  // Links every joint named in JointIds; the first missing one is logged
  // and dropped together with its weights, a second fails the load.
  void LinkJoints(TDAEModel* AModel);

 protected:
  friend class TDAEModel;
  std::string FSource;
  std::vector<std::string> FJointIds;
  std::vector<std::vector<TDAEVertexWeight>> FWeights;
};

class TDAEController : public TControllerDef {
  KORVANE_CLASS(TDAEController, TControllerDef)
 public:
  explicit TDAEController(TTransformDef* ATarget = nullptr) : TControllerDef(ATarget) {}

  const std::string& Armature() const { return FArmature; }
  TDAEVisualNode* ArmatureNode() const { return FArmatureNode; }
  const std::vector<TDAEJointNode*>& JointNodes() const { return FJointNodes; }

  void LoadJoints(TDAEModel* AModel, TDAEVisualNode* AArmatureNode);
  Integer GetJointIndexById(const std::string& AId);
  void GetAffectedJointVerticesAndWeights(TJointRefDef* AJoint, std::vector<Integer>& AVertices,
                                          std::vector<Single>& AWeights);

 protected:
  friend class TDAEModel;
  std::string FArmature;
  TDAEVisualNode* FArmatureNode = nullptr;
  std::vector<TDAEJointNode*> FJointNodes;
};

// ===========================================================================
// Animation

class TDAEAnimationStage : public TAnimationStageDef {
  KORVANE_CLASS(TDAEAnimationStage, TAnimationStageDef)
 public:
  explicit TDAEAnimationStage(TAnimationDef* AAnimation = nullptr) : TAnimationStageDef(AAnimation) {}
  const std::string& Channel() const { return FChannel; }
  TDAEVisualNode* Target() const { return FTarget; }

 protected:
  friend class TDAEModel;
  std::string FChannel;
  TDAEVisualNode* FTarget = nullptr;
};

// ===========================================================================
// The model

class TDAEModel : public TModelDef {
  KORVANE_CLASS(TDAEModel, TModelDef)
 public:
  explicit TDAEModel(TMeshDef* AOwner = nullptr, TObject* APackage = nullptr);
  ~TDAEModel() override;

  TDAEExporter Exporter() const { return FExporter; }
  TDAEUpAxisType UpAxis() const { return FUpAxis; }
  const std::vector<std::unique_ptr<TDAETexture>>& ImageList() const { return FImageList; }
  const std::vector<std::unique_ptr<TQzEffect>>& Effects() const { return FEffects; }
  const std::vector<std::unique_ptr<TDAEVisualNode>>& AllNodes() const { return FAllNodes; }
  const std::vector<std::unique_ptr<TDAEVisualScene>>& SceneList() const { return FSceneList; }
  const std::vector<TObjectPtr<TDAEModel>>& Models() const { return FModels; }
  TArmatureDef* CurrentArmature() const { return FCurrentArmature; }
  TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }

  virtual TVertexCache* CreateVertexCache(const TSourceSemantics& APrimitiveInputs,
                                          const TSourceSemantics& AVertexInputs);
  // Overrides the mesh search: an empty url is a missing mesh (EDAEError
  // when asked to raise), a node that is no COLLADA mesh gives nil.
  TDAEMesh* FindMeshById(const std::string& AUrl, bool ARaise) override;
  // Reads the document from AStream's current position. APath names the
  // document: its folder resolves images and external references, its file
  // name names the animation.
  virtual void LoadFromStream(TStream* AStream, const std::string& APath, const TKorvaneLoadOptions& AOpts);
  virtual void LoadFromFile(const std::string& AFileName, const TKorvaneLoadOptions& AOpts);
  // Reads the animations of another document into a new animation of this
  // loaded model and returns it.
  virtual TAnimationDef* AddAnimationFromStream(TStream* AStream, const std::string& AFileName);

  TDAEVisualNode* FindNodeByUrl(const std::string& AUrl, bool ARaise);
  TDAEVisualNode* FindVisualNode(const std::string& AIdent);
  TQzEffect* FindEffect(const std::string& AUrl);
  TDAETexture* FindImage(const std::string& AName);
  void ResolveStageTargets(TAnimationDef* AAnimation);
  void ResolveAllStageTargets();

 protected:
  friend class TDAESkin;

  void ReadDocument(TDAEDocument& ADocument, const std::string& APath, const TKorvaneLoadOptions& AOpts);
  void LoadAsset(const TDAEElement& ARoot);
  std::string AnimationNameFor(const std::string& APath);

  // Lights and cameras.
  void LoadLights(const TDAEElement& ALibrary);
  void LoadCameras(const TDAEElement& ALibrary);
  TLightDef* LoadLight(const TDAEElement& ALight);
  TCameraDef* LoadCamera(const TDAEElement& ACamera);

  // Images, effects and materials.
  void LoadImages(const TDAEElement& ALibrary);
  void LoadEffects(const TDAEElement& ALibrary);
  void LoadMaterials(const TDAEElement& ALibrary);
  TDAETexture* LoadImage(const TDAEElement& AImage);
  TQzEffect* LoadEffect(const TDAEElement& AEffect);
  TMaterialDef* LoadMaterial(const TDAEElement& AMaterial);
  void ReadColorOrTexture(const TDAEElement& AElement, TQzEffectMap& AMap, const std::vector<TDAESurface>& ASamplers);
  void ChangeMaterialNames(TDAEMesh* AMesh, const TDAEElement& ATechniqueCommon);
  std::string ImagePath(const std::string& AInitFrom);

  // Geometry.
  void LoadGeometries(const TDAEElement& ALibrary);
  TDAEMesh* LoadGeometry(const TDAEElement& AGeometry);
  void ReadPrimitiveInputs(const TDAEElement& APrimitive, const std::vector<std::unique_ptr<TDAEVertexSource>>& ASources,
                           TSourceSemantics& AInputs);
  TMeshDef* PrimitiveTarget(TDAEMesh* AMesh, const TDAEElement& APrimitive, Integer AIndex, bool AMultiple,
                            bool AVertexGroup);
  TMeshDef* LoadTriangles(TDAEMesh* AMesh, const TDAEElement& APrimitive, const TSourceSemantics& AVertexInputs,
                          const std::vector<std::unique_ptr<TDAEVertexSource>>& ASources, Integer AIndex,
                          Integer ACount);
  TMeshDef* LoadPolylist(TDAEMesh* AMesh, const TDAEElement& APrimitive, const TSourceSemantics& AVertexInputs,
                         const std::vector<std::unique_ptr<TDAEVertexSource>>& ASources, Integer AIndex,
                         Integer ACount);
  TMeshDef* LoadPolygons(TDAEMesh* AMesh, const TDAEElement& APrimitive, const TSourceSemantics& AVertexInputs,
                         const std::vector<std::unique_ptr<TDAEVertexSource>>& ASources, Integer AIndex,
                         Integer ACount);

  // Nodes and scenes.
  void LoadVisualScene(const TDAEElement& AScene);
  TDAEVisualNode* LoadVisualNode(const TDAEElement& ANode, TDAEVisualNode* AParent, TJointDef* AParentJoint,
                                 int ADepth);
  TJointDef* CreateJoint(TDAEVisualNode* ANode, TJointDef* AParentJoint);
  void ResolveReferencesAndPlaceMeshes();
  // Places the meshes below ANode; the resolved nodes live on the stack
  // of this walk, AVisits counts the places.
  void PlaceMeshes(TDAEVisualNode* ANode, TDAEResolvedNode* AResolvedParent, size_t& AVisits, int ADepth);
  // The model that holds an external document (loaded once per path).
  TDAEModel* ExternalModel(const std::string& APath);

  // Controllers.
  void LoadControllerInstances(const TDAEElement& ANode, int ADepth);
  TDAEController* LoadController(const TDAEElement& AController);
  TDAESkin* LoadSkinController(TDAEController* AController, const TDAEElement& ASkin);

  // Animation.
  void LoadAnimations(const TDAEElement& ALibrary);
  TDAEAnimationStage* LoadAnimationChannels(const TDAEElement& AAnimation);

  TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
  TDAEUpAxisType FUpAxis = TDAEUpAxisType::X;
  std::vector<std::unique_ptr<TDAETexture>> FImageList;
  std::vector<std::unique_ptr<TQzEffect>> FEffects;
  std::vector<TObjectPtr<TDAEModel>> FModels;
  std::vector<std::unique_ptr<TDAEVisualNode>> FAllNodes;
  std::vector<std::unique_ptr<TDAEVisualScene>> FSceneList;
  TArmatureDef* FCurrentArmature = nullptr;
  TMaterialDef* FDefaultMaterial = nullptr;
  TFormatSettings FFormatSettings;
  // The document's <library_controllers> while it is read.
  TDAEElement FControllerLibrary;
  // The document while it is read; its large number lists are handed back
  // once parsed (TDAEDocument::Consumed).
  const TDAEDocument* FDocument = nullptr;
  // ParseFloatList (Single) or ParseIntegerList (Integer) of an element's
  // text, which is read no more.
  template <class T>
  TLargeVector<T> ConsumeList(const TDAEElement& AElement);
  // The large number lists of the geometry being read, parsed ahead on
  // threads of their own (see LoadGeometry); nil when there are none.
  struct TAheadLists;
  TAheadLists* FAhead = nullptr;
  // The model whose FModels own the external documents, and the paths that
  // model has loaded (the document itself among them) or is loading.
  TDAEModel* FRootModel;
  std::map<std::string, TDAEModel*> FExternalByPath;
  std::set<std::string> FLoadingPaths;
  // Controllers read so far, by their element.
  std::map<const void*, TDAEController*> FReadControllers;
  // Materials without an id (the model's dictionary keeps only named ones)
  // and joints their armature could not take (a second root, a sibling's
  // id): still referred to, so kept here.
  std::vector<TObjectPtr<TMaterialDef>> FUnlistedMaterials;
  std::vector<TObjectPtr<TJointDef>> FOrphanJoints;
};

}  // namespace Korvane
