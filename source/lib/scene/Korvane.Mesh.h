// The scene object that draws geometry: platform mesh data drawn through the
// framework's context with a material source, built from a mesh definition,
// with a list of sub-meshes to which most settings propagate, static meshes
// drawing from the definition's GPU buffers, wrap modes, instancing (the
// instance collection), normal lines and the geometry operations.
#pragma once

#include <functional>
#include <vector>

#include "platform/objects/Collections.h"
#include "lib/scene/Korvane.Transform.h"
#include "lib/utils/Korvane.Utils.Geometry.h"

namespace Korvane {

class TMeshDef;
class TModelDef;
class TMaterialRefDef;
class TMeshBufferObject;
class TControllerDef;
class TVertexJointsList;
struct TVertexData;
class TKorvaneMesh;

// Builds the material source of a mesh whose definition names a material:
// owned by AOwner (the mesh), from the material AMaterial refers to in
// AModel (nil for a definition of no model); nil when it makes none. The
// material factory registers itself with SetMeshMaterialFactory; meshes call
// it on the main thread while they load.
using TMeshMaterialFactory =
    std::function<TMaterialSource*(TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* AMaterial)>;
// Replaces the factory (an empty one: meshes make no material source) and
// hands back the one it replaced.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory AFactory);

enum class TMeshWrapMode { Original, Fit, Stretch, Resize };
KORVANE_ENUM(TMeshWrapMode, "Original", "Fit", "Stretch", "Resize")

// One instance: position, scale and accumulated rotation, or a matrix set
// as a whole.
class TKorvaneMeshInstance : public TCollectionItem {
  KORVANE_CLASS(TKorvaneMeshInstance, TCollectionItem)
 public:
  explicit TKorvaneMeshInstance(TCollection* ACollection);
  ~TKorvaneMeshInstance() override;
  void BeforeDestruction() override;

  const TMatrix3D& Transform() const { return FTransform; }
  TPosition3D* Position() const { return FPosition; }
  void SetPosition(TPosition3D* AValue) { FPosition->Assign(AValue); }
  TPosition3D* Scale() const { return FScale; }
  void SetScale(TPosition3D* AValue) { FScale->Assign(AValue); }
  TPosition3D* RotationAngle() const { return FRotationAngle; }
  void SetRotationAngle(TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
  TPosition3D* RotationCenter() const { return FRotationCenter; }
  void SetRotationCenter(TPosition3D* AValue) { FRotationCenter->Assign(AValue); }

  virtual void ResetRotationAngle();
  virtual void MatrixChanged(TObject* ASender);
  // The matrix exactly; position, scale and rotation taken from it.
  void SetTransform(const TMatrix3D& ATransform);

  std::string GetDisplayName() const override { return FName; }
  void SetDisplayName(const std::string& AValue) override { FName = AValue; }

 protected:
  void Construct() override;
  void AssignTo(TPersistent* ADest) override;
  virtual void RotationChanged(TObject* ASender);
  virtual void RotationXChanged(TObject* ASender) { RotationAxisChanged(0); }
  virtual void RotationYChanged(TObject* ASender) { RotationAxisChanged(1); }
  virtual void RotationZChanged(TObject* ASender) { RotationAxisChanged(2); }

 private:
  void RotationAxisChanged(int AAxis);
  void CollectionChanged();

  std::string FName;
  TMatrix3D FTransform = TMatrix3D::Identity();
  TPosition3D* FPosition = nullptr;
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TPosition3D* FRotationAngle = nullptr;
  TPoint3D FSavedRotationAngle;
  TPosition3D* FScale = nullptr;
  TPosition3D* FRotationCenter = nullptr;
  int FUpdating = 0;
  TCollection* FFormerCollection = nullptr;
};

// The instances of a mesh and the matrices handed to the context: entry 0
// is the mesh itself, then one per instance.
class TKorvaneMeshInstances : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneMeshInstances, TOwnedCollection)
 public:
  explicit TKorvaneMeshInstances(TPersistent* AOwner);

  bool CacheUpdated() const { return FCacheUpdated; }
  void SetCacheUpdated(bool AValue) { FCacheUpdated = AValue; }
  const TMatrix3D* CachedInstancesPtr();
  Integer CachedInstancesCount();

  // Marks the cache out of date and rebuilds it, or, inside BeginUpdate /
  // EndUpdate, once at the outermost EndUpdate.
  void Changed();
  void EndUpdate() override;
  void UpdateInstanceCache();
  void UpdateInstanceCache(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);
  std::vector<TMatrix3D> ToArray();
  // Cache entries; raise "failed to get/set instance transformation -
  // invalid instance index" outside the array.
  TMatrix3D GetInstance(Integer AIndex) const;
  void SetInstance(Integer AIndex, const TMatrix3D& AValue);
  Integer AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
  bool DeleteInstance(Integer AIndex);
  void ClearInstances();
  TKorvaneMeshInstance* Item(int AIndex) const { return static_cast<TKorvaneMeshInstance*>(Items(AIndex)); }
  // Whether the collection or its owning component is being destroyed.
  bool ComponentStateDestroying() const;

 private:
  std::vector<TMatrix3D> FCachedInstances;
  bool FCacheUpdated = false;
  bool FChangePending = false;
};

class TKorvaneMesh : public TKorvaneTransform {
  KORVANE_CLASS(TKorvaneMesh, TKorvaneTransform)
  KORVANE_FIELDS(TKorvaneMesh)
 public:
  explicit TKorvaneMesh(TComponent* AOwner);
  ~TKorvaneMesh() override;

  // The model root the mesh belongs to, found through the parents once.
  virtual TKorvaneControl* GetModel();
  // Also hears when that component goes.
  void SetModel(TKorvaneControl* AValue);
  virtual TMeshData* GetMeshData() { return FData; }
  TMeshData* MeshData() { return GetMeshData(); }
  TMeshDef* MeshDef() const;

  TKorvaneMeshInstances* Instances() const { return FInstances; }
  void SetInstances(TKorvaneMeshInstances* AValue) { FInstances->Assign(AValue); }
  TMeshWrapMode WrapMode() const { return FWrapMode; }
  virtual void SetWrapMode(TMeshWrapMode AValue);
  virtual bool GetIsStatic();
  virtual void SetIsStatic(bool AValue);
  bool IsStatic() { return GetIsStatic(); }
  virtual TMaterialSource* GetMaterialSource() { return FMaterialSource; }
  virtual void SetMaterialSource(TMaterialSource* AValue);
  TMaterialSource* MaterialSource() { return GetMaterialSource(); }
  std::string ReferencedName;
  bool ShowNormals = false;
  // Whether OnRender draws nothing: it is unassigned, or it is the mesh's
  // own handler with neither normal lines nor a model's wire frame to draw.
  bool OnRenderDrawsNothing() const;
  TAlphaColor NormalsColor = 0xFFFF0000;
  TVertexJointsList* VertexJoints() const { return FVertexJoints; }
  // The sub-meshes (not owned).
  const std::vector<TKorvaneMesh*>& Meshes() const { return FMeshes; }
  bool FlatShading() const { return FFlatShading; }
  void SetFlatShading(bool AValue);

  // Propagating operations: this mesh, then every sub-mesh.
  void SetFrustumCullingCheck(bool AValue) override;
  virtual void SetTwoSideValue(bool AValue);
  // Above 1: opaque with opacity 1; otherwise translucent with AValue.
  virtual void SetOpacityValue(Single AValue);
  virtual void SetVisibility(bool AValue);
  virtual void SetHitTestValue(bool AValue);
  void ApplyMaterialSource(TMaterialSource* ASource);
  void ApplyMaterialToAll(TMaterialSource* AMaterial);
  // Environment reflections and refractions from ARenderPass for a default
  // material source; nothing at all (no sub-mesh either) when ARenderPass is
  // no render-pass controller.
  void SetEnvironmentMapping(TComponent* ARenderPass, Single AReflections, Single ARefractions);
  // The physically based settings of a default material source.
  void SetPBRProperties(Single AReflections, Single ARefractions, Single AAOBias, Single ARoughness,
                        Single AMetalness);

  // Instances.
  Integer AddInstance(const TMatrix3D& ATransform);
  Integer AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform);
  TKorvaneMeshInstance* AddInstanceItem(const std::string& AName);
  bool DeleteInstance(Integer AIndex);
  void ClearInstances();
  TMatrix3D GetInstance(Integer AIndex) const { return FInstances->GetInstance(AIndex); }
  void SetInstance(Integer AIndex, const TMatrix3D& AValue) { FInstances->SetInstance(AIndex, AValue); }
  virtual void UpdateSubMeshInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);

  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadChildrenFromDefinition(TTransformDef* ADef) override;
  virtual void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData);
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

  // Maps the geometry into the mesh's local space by the wrap mode.
  virtual TMatrix3D GetMeshMatrix();

  // Geometry.
  TBoundingBox GetBoundingBox() override;
  TBoundingBox GetAbsoluteBoundingBox() override;
  virtual TBoundingBox GetUnwrappedBoundingBox();
  // A world-space ray; the answer in world space.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                TPoint3D& ANormal);
  // The pick's ray in the mesh's local space, answered in local space.
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) override;
  virtual std::vector<TPoint3D> GetCoordinates();
  virtual void SetCoordinates(const std::vector<TPoint3D>& AValue);
  virtual void SetVertices(const TDictionary<Cardinal, TVertexData>& AValue);
  void ComputeTangentsAndBinormals();
  void ComputeAllNormalsAndTangents();
  static void SolveTangents(TMeshData* AData);
  virtual void GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
  virtual bool VertexJointsExist() { return FVertexJoints != nullptr; }
  virtual void ClearVertexJoints();

  void Loaded() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetWidth(Single AValue) override;
  void SetHeight(Single AValue) override;
  void SetDepth(Single AValue) override;

 protected:
  void Construct() override;
  // A mesh cares for its model and material source, for which it asks, and
  // for its sub-meshes, which leave its list themselves: a form of many
  // meshes does not tell each of them of every other.
  bool TakesOwnerNotifications() const override { return false; }
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  void Render() override;
  // The normal lines; run as OnRender after Render.
  virtual void DoOnRender(TObject* ASender, TContext3D* AContext);
  virtual void RegisterWithParentMesh();
  virtual void UnregisterFromParentMesh();
  // Whether this mesh is a model root (which draws no geometry of its own).
  virtual bool IsModelRoot() const { return false; }
  // Empties the sub-mesh list (it frees nothing).
  void ClearMeshList() { FMeshes.clear(); }
  // The hook through which an animated model hands the draw its current
  // animation's cached frame for ADef: true when the model animates (AFrame
  // nil then draws the mesh data), false to draw the static buffers of a
  // static definition. By default: the current animation of the model's
  // animation manager, when there is one.
  virtual bool GetAnimatedFrame(TMeshDef* ADef, TMeshBufferObject*& AFrame);

  TMeshData* FData = nullptr;
  // Marks `Def` as this mesh's own (a definition a subclass made for
  // itself): freed with the last mesh holding it, copied rather than shared
  // by duplication. False lets go of the hold without freeing anything.
  void SetOwnsDef(bool AValue);

 private:
  void ChildrenChanged(const char* AStep);
  // Whether `Def` is private to meshes (freed with the last one holding it):
  // decided when the definition is loaded, from its model, owner and the
  // ancestors' lists. Every mesh that loads one standalone definition holds
  // it; the holds are counted across meshes.
  bool OwnsDef() const { return FOwnedDef != nullptr && FOwnedDef == Def; }
  bool DefIsPrivate() const;
  TCustomDef* FOwnedDef = nullptr;

  TKorvaneControl* FModel = nullptr;
  TKorvaneMeshInstances* FInstances = nullptr;
  TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
  TMaterialSource* FMaterialSource = nullptr;
  TVertexJointsList* FVertexJoints = nullptr;
  std::vector<TKorvaneMesh*> FMeshes;
  bool FFlatShading = false;
  // The boxes of the last frame: the geometry's through the mesh matrix, and
  // that through the absolute matrix.
  TTransformedBoxMemo FLocalBox, FAbsoluteBox;
};

// The mesh of a vertex-group definition: its own indices over its parent
// mesh's vertex buffer, which its mesh data borrows (no copy). The group
// keeps the buffer it was made with and puts it back when it leaves that
// parent (taking a copy of the vertices), when the parent goes, and before
// it is freed, so the borrowed buffer is freed once, by its owner.
class TKorvaneVertexGroup : public TKorvaneMesh {
  KORVANE_CLASS(TKorvaneVertexGroup, TKorvaneMesh)
 public:
  explicit TKorvaneVertexGroup(TComponent* AOwner) : TKorvaneMesh(AOwner) {}
  ~TKorvaneVertexGroup() override;
  // Its own indices over the parent mesh's vertex buffer (raises the
  // invalid-cast error when the parent is no mesh).
  void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) override;
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
  // The mesh whose vertex buffer the group draws from; nil when it uses its
  // own.
  TKorvaneMesh* SharedFrom() const { return FSharedFrom; }
  // Back to the group's own buffer; with ACopyVertices it first takes a copy
  // of the borrowed vertices.
  void StopSharing(bool ACopyVertices);

 protected:
  void ParentChanged() override;

 private:
  void ShareWith(TKorvaneMesh* AParent);
  TVertexBuffer* FStoredVertexBuffer = nullptr;
  TKorvaneMesh* FSharedFrom = nullptr;
};

}  // namespace Korvane
