// The root scene object of one loaded model: a mesh that draws no geometry of
// its own, keeps the model definition it was built from and owns everything
// built from it (cameras, lights, the mesh hierarchy, armatures, and through
// its animation manager the animations). It also keeps a registry of named
// interpolators, the wireframe and normals switches of its meshes, the link
// to an asset package (AssetsManager, PackageName, Source) and the model
// data a form stores with it ("BinaryData", "TextureCache").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneAssetsManager;
class TKorvaneAssetsPackage;
class TKorvaneAnimation;
class TKorvaneAnimationManager;
class TPropertyKeyAnimation;

// Named animations, not owned: an entry whose animation was freed keeps its
// name and reads as none.
using TKorvaneInterpolators = TDictionary<std::string, TKept<TPropertyKeyAnimation>>;

class TKorvaneModel : public TKorvaneMesh {
  KORVANE_CLASS(TKorvaneModel, TKorvaneMesh)
 public:
  explicit TKorvaneModel(TComponent* AOwner);
  ~TKorvaneModel() override;

  // Stored model data: blocks of this size are copied between streams.
  static constexpr Int64 BinaryDataChunkSize = Int64{1} << 20;

  // --- Asset link (published) ----------------------------------------------
  virtual TKorvaneAssetsManager* GetAssetsManager() { return FAssetsManager; }
  // Unlinking (nil) empties PackageName and clears the model; linking finds
  // the package by name and reloads Source from it, or clears the model when
  // there is no such package.
  virtual void SetAssetsManager(TKorvaneAssetsManager* AValue);
  // The definition's package, else the cached one, else the manager's
  // package of PackageName (cached); nil.
  virtual TKorvaneAssetsPackage* GetPackage();
  virtual std::string GetPackageName() { return FPackageName; }
  virtual void SetPackageName(const std::string& AValue);
  virtual std::string GetSource() { return FSource; }
  // Clears the model and loads Source: from the package, else from the
  // stored model data when there is some, else from the file (then storing
  // the definition as model data). Failures of the file load and of the
  // storing are shown in a message box, not raised.
  virtual void SetSource(const std::string& AValue);
  TKorvaneAssetsManager* AssetsManager() { return GetAssetsManager(); }
  TKorvaneAssetsPackage* Package() { return GetPackage(); }
  std::string PackageName() { return GetPackageName(); }
  std::string Source() { return GetSource(); }

  // --- Stored model data ---------------------------------------------------
  // The stored stream (nil until first used).
  virtual TBytesStream* GetBinaryData() { return FBinaryData.get(); }
  // Copies all of AStream (its position is kept) into the stored data and,
  // when Source is set, rebuilds the model from it. Nil or empty empties it.
  virtual void SetBinaryData(TStream* AStream);
  // Clears the model and, with stored data, rebuilds it through the KVN
  // loader with the texture cache as bitmap cache.
  virtual void LoadFromBinaryData();
  // Writes the definition into the stored data (compressed BSON) and its
  // bitmaps into the texture cache.
  void UpdateBinaryData();
  TKorvaneBitmapCache* TextureCache() const { return FTextureCache; }

  // --- Switches --------------------------------------------------------------
  bool Wireframe() const { return FWireframe; }
  void SetWireframe(bool AValue);
  TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
  // A source assigned from outside is watched (free notification) and never
  // freed by the model; the model frees only the one it made itself.
  void SetWireframeMaterial(TMaterialSource* AValue);
  bool GetShowJoints();
  void SetShowJoints(bool AValue);
  TAlphaColor GetJointsColor();
  void SetJointsColor(TAlphaColor AValue);
  TKorvaneInterpolators* Interpolators() const { return FInterpolators; }
  TKorvaneAnimationManager* AnimationManager() const { return FAnimationManager; }
  TModelMetaDef* MetaData() const;
  TModelDef* ModelDef() const { return dynamic_cast<TModelDef*>(Def); }

  // --- Default objects -------------------------------------------------------
  virtual void DetachWireframeMaterial();
  virtual void DetachInterpolators() { FInterpolators = nullptr; }
  virtual void DetachAnimationManager() { FAnimationManager = nullptr; }
  virtual void DestroyAnimationManager();
  virtual void DestroyInterpolators();
  virtual void DestroyWireframeMaterial();
  virtual void CreateAnimationManager();
  virtual void CreateInterpolators();
  virtual void CreateWireframeMaterial();
  virtual void CreateDefaultObjects();

  // Frees everything built from the definition, and the definition itself
  // when it belongs to no package and is not standalone; keeps the asset
  // link, the stored data and the wireframe material.
  virtual void Clear();
  // Def of the model and of every framework control below it becomes nil,
  // and the model lets go of the definitions it holds without freeing any:
  // whoever made a definition the model was built from keeps it (a model
  // built only to play a definition's animations).
  void DetachDefinition();

  // --- Loading (through the loader registry) ---------------------------------
  // The reader is chosen by the file's extension (.dae, .fbx, .kvn); the
  // model is built from what it read, with lights, cameras and animations.
  // With a package (TKorvaneAssetsPackage, or nullptr for none) the model
  // definition becomes one of its assets, or is taken from the asset the
  // package holds for that file; the readers' failures raise their errors.
  virtual void LoadFromFile(TObject* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching);
  // The same with every option (TKorvaneLoadOptions{} imports no lights,
  // cameras or animations; TKorvaneLoadOptions::Create imports them all).
  virtual void LoadFromFile(const TKorvaneLoadOptions& AOptions);
  // From a stream; APath names the file (its extension chooses the reader,
  // its folder is where textures are looked for).
  virtual void LoadFromStream(TObject* APackage, TStream* AStream, const std::string& APath,
                              TAnimationCachingFlags ACaching);
  virtual void LoadFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions);
  // A new model owned by AOwner, loaded as LoadFromFile does; parent it to
  // the viewport (SetParent) to show it.
  static TKorvaneModel* LoadNewModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                             TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadNewModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
  static TKorvaneModel* LoadNewModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                               const std::string& APath, TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                               const TKorvaneLoadOptions& AOptions);
  static TKorvaneModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TKorvaneLoadOptions& AOptions);

  // An animation read through the loader registry and added to the manager
  // (nil without a manager); cached at once when ACaching is not empty.
  virtual TKorvaneAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching);
  virtual TKorvaneAnimation* AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                    TAnimationCachingFlags ACaching);

  // Builds, in this order, the cameras, the lights, the mesh hierarchy and
  // the armatures of ADef, moves cameras and lights under the 3D control
  // named by their owner definition, then the animations. Adds to what the
  // model holds (nothing is cleared). Off the main thread, a model that has
  // a parent builds on the main thread (the scene may be drawn meanwhile).
  virtual void LoadFromDefinition(TModelDef* ADef);
  // The mesh's entry: a model definition goes to the model's own.
  void LoadFromDefinition(TCustomDef* ADef) override;

  // --- Interpolators and searches ----------------------------------------------
  // Raises "interpolator %s already exists in %s" for a name held already.
  void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
  TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
  TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
  TComponent* FindControlByDeepSearch(const std::string& AName) const override;
  TComponent* FindControlByDefDeepSearch(TCustomDef* ADef) override;
  void FindControlsByDeepSearch(const std::string& AName, TDictionary<TComponent*, bool>* AResult) const override;

  // Moves what the segment "<AId>_Seg" owns under AObj and disposes of the
  // segment; nothing without such a segment.
  void ResolvingSegment(const std::string& AId, TKorvaneTransform* AObj);
  // The first owned armature in component order, or nil.
  TComponent* GetFirstArmature();
  // The component (ACompHierarchy) or control tree, one log line an object.
  void DebugOut(bool ACompHierarchy);

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
  TComponent* ConstructedCounterpart(TComponent* ASource, TComponent* AChild) override;
  void DefineProperties(TFiler* AFiler) override;

  // The armature steps, completed where the armature classes live: whether
  // a component is an armature, building one from its definition, and its
  // joints display. Unset, the model builds no armatures.
  struct TArmatureHooks {
    bool (*IsArmature)(TComponent* AComponent) = nullptr;
    TComponent* (*Build)(TKorvaneModel* AModel, TCustomDef* ADef) = nullptr;
    bool (*GetShowJoints)(TComponent* AArmature) = nullptr;
    void (*SetShowJoints)(TComponent* AArmature, bool AValue) = nullptr;
    TAlphaColor (*GetJointsColor)(TComponent* AArmature) = nullptr;
    void (*SetJointsColor)(TComponent* AArmature, TAlphaColor AValue) = nullptr;
  };
  static TArmatureHooks ArmatureHooks;

 protected:
  void Construct() override;
  // Hears of packages, managers and materials of its owner.
  bool TakesOwnerNotifications() const override { return true; }
  bool IsModelRoot() const override { return true; }
  virtual void DoLoadFromDefinition(TModelDef* ADef);
  // A camera or light built from a definition.
  struct TPlacedNode {
    TControl3D* Node;
    TTransformDef* Def;
  };
  // The camera and light steps of LoadFromDefinition: the objects built,
  // cameras first, are appended to APlaced.
  virtual void LoadCamerasAndLights(TModelDef* ADef, std::vector<TPlacedNode>& APlaced);
  // The armature step of LoadFromDefinition (through ArmatureHooks).
  virtual void LoadArmaturesFromDefinition(TModelDef* ADef);
  // The animation step of LoadFromDefinition.
  virtual void LoadAnimationsFromDefinition(TModelDef* ADef);
  TKorvaneAnimation* AddAnimationFromDef(TAnimationDef* ADef);

 private:
  std::vector<TComponent*> OwnedArmatures();
  // Package-less definitions the model was built from are held (counted
  // across models); ReleaseDefinition sets Def of the model and every
  // framework control below it to nil and lets go of them, freeing each one
  // that no other model holds, unless it is standalone or joined a package.
  void HoldDefinition(TModelDef* ADef);
  void ReleaseDefinition(bool AFree = true);
  bool IsDesigning() const { return ComponentState().Contains(csDesigning); }
  void ReadTextureCache(TReader* AReader);
  void WriteTextureCache(TWriter* AWriter);
  void ReadBinaryData(TStream* AStream);
  void WriteBinaryData(TStream* AStream);
  void StoreLoadedDefinition();
  void ClearBinaryData();

  bool FWireframe = false;
  TMaterialSource* FWireframeMat = nullptr;
  bool FOwnsWireframeMat = false;
  TKorvaneInterpolators* FInterpolators = nullptr;
  TKorvaneAnimationManager* FAnimationManager = nullptr;
  TKorvaneAssetsManager* FAssetsManager = nullptr;
  TKept<TKorvaneAssetsPackage> FPackage;  // reads nullptr once its package went
  std::string FPackageName;
  std::string FSource;
  std::unique_ptr<TBytesStream> FBinaryData;
  TKorvaneBitmapCache* FTextureCache = nullptr;
  std::vector<TModelDef*> FHeldDefs;
};

}  // namespace Korvane
