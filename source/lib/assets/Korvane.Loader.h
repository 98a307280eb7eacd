// The loader base and the loader registry: every model file enters the
// framework through the class operations here. The registry maps a lower-case
// extension with its dot (".kvn") to one loader instance that a format module
// adds when the program starts and frees when it ends; the registry never
// frees loaders. A load first asks the target asset package for a stored
// definition and only without one picks the loader by extension.
//
// The operations that build scene models (TKorvaneModel) from files, streams
// and definitions are wired when the scene model exists; the definition road
// reuses a definition stored in the options' asset package and fills a
// found model asset with a new one.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneAssetsPackage;
class TKorvaneModelAsset;

// No loader is registered for an extension.
KORVANE_DECLARE_EXCEPTION(EKorvaneLoaderException, Exception);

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
  // Opens AFilename (read only, shared) and reads it with
  // LoadAnimationDefFromStream.
  virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // No animation in the base.
  virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                    const std::string& AFileName);

  // Conveniences that build the load options.
  TModelDef* LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath);
  TModelDef* LoadModelDefFromFile(TObject* APackage, const std::string& AFilename);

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
  // package's MODEL group; its stored definition is Stored(). Store hands a
  // definition that was read to the asset (adding an empty asset for the
  // path first when there is none), which writes it into the archive. When
  // the load fails, Abandon frees the definition and removes an asset that
  // Store added, so the package stays as it was.
  class TPackageLoad {
   public:
    explicit TPackageLoad(const TKorvaneLoadOptions& AOptions);
    TKorvaneAssetsPackage* Package() const { return FPackage; }
    TKorvaneModelAsset* Asset() const { return FAsset; }
    TModelDef* Stored() const;
    void Store(TModelDef* ADef);
    void Abandon(TModelDef* ADef);

   private:
    const TKorvaneLoadOptions& FOptions;
    TKorvaneAssetsPackage* FPackage = nullptr;
    TKorvaneModelAsset* FAsset = nullptr;
    bool FAdded = false;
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
  // The loader of AFilename's extension; EKorvaneLoaderException "model
  // format not supported: <file>" without one.
  static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // The loader of the model definition's own file name's extension (an
  // animation stream is read by the format the model came from); a missing
  // definition or loader raises EKorvaneLoaderException.
  static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                            const std::string& AFileName);

 protected:
  bool FLoadFromStreamAllowed = true;
};

}  // namespace Korvane
