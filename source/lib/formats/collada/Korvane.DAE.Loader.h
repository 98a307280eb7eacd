// The COLLADA loader, registered under ".dae": reads a plain document or the
// document of a zip archive into a TDAEModel, and adds animation files to a
// loaded COLLADA model. The archive's document is its entry named ".dae",
// else its one top-level entry whose name ends in ".dae" (any case); none
// or several raise, naming the archive. The document may inflate to at most
// ModelDocumentBudget bytes.
//
// A stream is a zip archive only when it starts with "PK\3\4"; anything else
// goes to the XML parser, which detects byte-order marks and UTF-16. A load
// that fails frees the definition it made and leaves the package as it was.
#pragma once

#include <memory>
#include <string>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"

namespace Korvane {

class TKorvaneLoaderDAE : public TKorvaneLoader {
  KORVANE_CLASS(TKorvaneLoaderDAE, TKorvaneLoader)
 public:
  TKorvaneLoaderDAE() = default;

  using TKorvaneLoader::LoadExistingModelFromStream;
  using TKorvaneLoader::LoadModelDefFromStream;
  using TKorvaneLoader::LoadModelFromStream;

  // The definition stored in the options' package for the path when there
  // is one (the stream is not read). Otherwise a new TDAEModel of the
  // package, read from AStream (from its start), with the options'
  // additional animations added (a file that fails to add is logged and
  // skipped). With a package, the model asset of the path (added to the
  // MODEL group when missing, before reading, so the document's textures
  // are imported below it) keeps the definition. A failed load frees the
  // definition and removes an asset it added.
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) override;
  // The scene model built from the definition; then, when the options carry
  // caching flags and the definition's current animation is not cached,
  // every animation not cached yet is cached.
  TKorvaneModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream, const TKorvaneLoadOptions& AOptions) override;
  void LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                   const TKorvaneLoadOptions& AOptions) override;
  // The animations of AStream's document added to AModel, which must be a
  // TDAEModel; nil without a model.
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                            const std::string& AFileName) override;

  // The document in AStream: AStream itself positioned at 0, or the
  // document of a zip archive (named AName in messages) extracted into
  // AHolder; an entry of more than AMaxSize bytes raises EZipException.
  // A stream that cannot seek is read from where it stands (it must be at
  // its start where it tells its position, else EStreamError naming AName):
  // its first bytes are read ahead, and a plain document is given as
  // those bytes followed by the stream (in AHolder); an archive is read
  // into memory first, and one of more than AMaxSize bytes raises
  // EZipException naming AName.
  static TStream* DocumentStream(TStream* AStream, const std::string& AName, std::unique_ptr<TStream>& AHolder,
                                 int64_t AMaxSize = ModelDocumentBudget);
};

}  // namespace Korvane
