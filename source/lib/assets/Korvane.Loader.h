// The loader base and the loader registry: every model file enters the
// framework through the class operations here. The registry maps a lower-case
// extension with its dot (".kvn") to one loader instance that a format module
// adds when the program starts and frees when it ends; the registry never
// frees loaders. A load first asks the target asset package for a stored
// definition and only without one picks the loader by extension. The class
// also holds what the format readers share: moving a vertex cache into a mesh
// definition, texture size limits, and the per-thread record of the loader
// at work.
//
// The model road (definitions and scene models, TKorvaneModel) reuses a
// definition stored in the options' asset package, else reads the file or
// stream with the loader of its extension, and fills a found model asset that
// had no definition with the new one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/graphics/Bitmap.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneAssetsPackage;
class TKorvaneModelAsset;
class TKorvaneModel;

// No loader is registered for an extension.
KORVANE_DECLARE_EXCEPTION(EKorvaneLoaderException, Exception);

class TKorvaneLoader;

// What the loader at work on a thread set (none by default). The texture
// asset limits the bitmaps it decodes by Options.TextureLimits while a
// loader is set.
struct TKorvaneLoaderThreadInfo {
  TKorvaneLoader* Loader = nullptr;
  TKorvaneLoadOptions Options;
};

// What a model document taken out of an archive may inflate to.
inline constexpr int64_t ModelDocumentBudget = int64_t{1} << 30;

class TKorvaneLoader : public TObject {
  KORVANE_CLASS(TKorvaneLoader, TObject)
 public:
  TKorvaneLoader() = default;

  bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

  // Reads a model definition from AStream (the caller owns it unless an
  // asset package keeps it). Every format loader overrides it; the base
  // raises EAbstractError.
  virtual TModelDef* LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions);
  // Opens the options' file by its open format and reads it with
  // LoadModelDefFromStream.
  virtual TModelDef* LoadModelDefFromFile(const TKorvaneLoadOptions& AOptions);
  // Opens the options' file and builds a new model owned by AOwner through
  // LoadModelFromStream (without a stream when the loader takes none).
  virtual TKorvaneModel* LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
  virtual void LoadExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage, const std::string& AFilename,
                                         TAnimationCachingFlags ACaching);
  // Opens the options' file and builds into AModel through
  // LoadExistingModelFromStream.
  virtual void LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions);
  // The definition of LoadModelDefFromStream built into a new model owned by
  // AOwner (freed again when building fails). No animation is cached here.
  virtual TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                             const TKorvaneLoadOptions& AOptions);
  // The definition of LoadModelDefFromStream built into AModel.
  virtual void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                           const TKorvaneLoadOptions& AOptions);
  // Opens AFilename (read only, shared) and reads it with
  // LoadAnimationDefFromStream.
  virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // No animation in the base.
  virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                    const std::string& AFileName);

  // Conveniences that build the load options.
  TModelDef* LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath);
  TModelDef* LoadModelDefFromFile(TObject* APackage, const std::string& AFilename);
  TKorvaneModel* LoadModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                   TAnimationCachingFlags ACaching);
  TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                     const std::string& APath, TAnimationCachingFlags ACaching);
  void LoadExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                   const std::string& APath, TAnimationCachingFlags ACaching);

  // The process-wide registry, created on first use. Keys are lower case
  // with the dot; AddLoader raises EListError for a key already present.
  static std::map<std::string, TKorvaneLoader*>& GetLoaderRegistry();
  static void AddLoader(const std::string& AExt, TKorvaneLoader* ALoader);
  static void RemoveLoader(const std::string& AExt);
  // The loader of AExt lower-cased, or nil (".DAE" finds ".dae"; "dae"
  // finds nothing).
  static TKorvaneLoader* GetLoaderByExtension(const std::string& AExt);
  // The options' model asset; else, with an asset package (refreshed first
  // when it has no archive), the model asset its FindAsset gives for the
  // path; else nil.
  static TKorvaneModelAsset* FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions);

  // The package side of a format loader's load. Begin takes the options'
  // package (another object raises EInvalidCast) and the model asset that
  // stands for the file: the options' asset, else the one of the path in the
  // package's MODEL group; its stored definition is Stored(). AddAsset adds
  // the empty asset of the path before reading when there is none (a reader
  // that imports textures names it as their owner). Store hands a definition
  // that was read to the asset (adding it first when needed), which writes
  // it into the archive. When the load fails, Abandon frees the definition,
  // removes an asset that this load added and deletes the archive entries
  // written since, so the package stays as it was.
  class TPackageLoad {
   public:
    explicit TPackageLoad(const TKorvaneLoadOptions& AOptions);
    TKorvaneAssetsPackage* Package() const { return FPackage; }
    TKorvaneModelAsset* Asset() const { return FAsset; }
    TModelDef* Stored() const;
    // The asset of the path, added to the MODEL group when there is none;
    // nil without a package.
    TKorvaneModelAsset* AddAsset();
    void Store(TModelDef* ADef);
    void Abandon(TModelDef* ADef);

   private:
    const TKorvaneLoadOptions& FOptions;
    TKorvaneAssetsPackage* FPackage = nullptr;
    TKorvaneModelAsset* FAsset = nullptr;
    bool FAdded = false;
    // The archive's entries before the asset was added.
    std::vector<std::string> FEntriesBefore;
  };

  static TModelDef* LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename);
  // Opens the file (it must exist) and runs LoadUndefinedModelDefFromStream.
  static TModelDef* LoadUndefinedModelDefFromFile(const TKorvaneLoadOptions& AOptions);
  static TModelDef* LoadUndefinedModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath,
                                                    const std::string& AExt);
  // The loader of the options' extension reads AStream with a copy of the
  // options whose FileInfo.Ext is that extension. No loader:
  // EKorvaneLoaderException "model format not supported: <path> - check if
  // unit is included "Korvane<ext>.Loader".
  static TModelDef* LoadUndefinedModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions);
  // The model road for scene models: the package's stored definition when
  // the options' asset has one (no file opened, no stream read, nothing
  // cached), else the loader of the extension (EKorvaneLoaderException
  // "model format not supported: <path>" without one) builds the model; an
  // asset found without a definition then keeps the model's. The "Existing"
  // file form drops an explicit extension ".kvn" first, so that the path's
  // own extension decides; the others keep any explicit extension.
  static TKorvaneModel* LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadUndefinedModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions);
  static void LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage,
                                                 const std::string& AFilename, TAnimationCachingFlags ACaching);
  static void LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TKorvaneLoadOptions AOptions);
  static TKorvaneModel* LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                     const std::string& APath, TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TKorvaneLoadOptions& AOptions);
  static void LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                                   const std::string& APath, TAnimationCachingFlags ACaching);
  static void LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                   const TKorvaneLoadOptions& AOptions);
  // A new model owned by AOwner built from ADef; nil for nil. The options
  // are not used.
  static TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static TKorvaneModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TKorvaneLoadOptions& AOptions);
  // AModel built from ADef (nothing for nil).
  static void LoadExistingModelFromDef(TKorvaneModel* AModel, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static void LoadExistingModelFromDef(TKorvaneModel* AModel, TModelDef* ADef, const TKorvaneLoadOptions& AOptions);

  // The loader of AFilename's extension; EKorvaneLoaderException "model
  // format not supported: <file>" without one.
  static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // The loader of the model definition's own file name's extension (an
  // animation stream is read by the format the model came from); a missing
  // definition or loader raises EKorvaneLoaderException.
  static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                            const std::string& AFileName);

  // Moves a format reader's output into one mesh definition: the vertices
  // (AddVertices), the triangles (AddIndices, offset 0), then the cache's
  // default material and material reference hooks. Nothing happens without
  // a definition, a cache or at least one vertex. The short form takes the
  // cache's own Vertices and Indices.
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                              const std::vector<TTriangleIndex>& AIndices);

  // Scales ABitmap down to at most ALimits.X pixels wide or, when it is not
  // too wide, ALimits.Y high, keeping its aspect (the other side rounded
  // down, at least one pixel); one limit per call, so a bitmap scaled to the
  // width may stay too high. A limit of 0 or less does not limit its side.
  // True when it resized; false for nil.
  static bool LimitTextureSize(TBitmap* ABitmap, const TPoint& ALimits);
  // Loads the image file into a bitmap, limits it and, when it resized,
  // saves it back under the same name (format by extension). Load and save
  // errors propagate.
  static bool LimitTextureSize(const std::string& AFileName, const TPoint& ALimits);
  // The file form for every "*.jpg", "*.jpeg" and "*.png" file (any case)
  // in ADir and its sub-folders, in the listing's order.
  static void LimitTextureSizes(const std::string& ADir, const TPoint& ALimits);

  // The calling thread's record: Set stores the loader and a copy of the
  // options, Unset clears the loader only, Get returns a copy.
  static void SetCurrentThreadLoader(TKorvaneLoader* ALoader, const TKorvaneLoadOptions& AOptions);
  static void UnsetCurrentThreadLoader();
  static TKorvaneLoaderThreadInfo GetCurrentLoaderThreadInfo();

 protected:
  // After a scene model was built: when the options carry caching flags and
  // the definition's current animation is not cached yet, caches every
  // animation not cached yet (on the calling thread).
  static void CacheBuiltModel(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions);

  bool FLoadFromStreamAllowed = true;
};

}  // namespace Korvane
