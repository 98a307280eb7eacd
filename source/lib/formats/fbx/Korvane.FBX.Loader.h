// Reads binary FBX files into FBX model definitions; registered under
// ".fbx" in the loader registry when the program starts.
//
// Each definition gets the id "FBXModel<n>" (n counts the FBX definitions
// made in the process, from 1), the options' path as its file name, and
// keeps its reader cache, through which animation-only files are added
// later. With an asset package, a definition stored in the file's model
// asset is returned unread; otherwise the definition read is stored in the
// package (in the file's model asset, added when there is none), once more
// after additional animations joined it. A load that fails (the file or an
// additional animation) frees the definition with its cache and removes the
// model asset the load added, leaving the package as it was.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/assets/Korvane.Loader.h"

namespace Korvane {

class TKorvaneLoaderFBX : public TKorvaneLoader {
  KORVANE_CLASS(TKorvaneLoaderFBX, TKorvaneLoader)
 public:
  TKorvaneLoaderFBX() = default;

  using TKorvaneLoader::LoadModelDefFromStream;
  // A new TFBXModel read from AStream (the caller owns it); with
  // ImportAnimations, each file of AdditionalAnimations that exists adds its
  // first animation. The reader's errors propagate.
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) override;
  // The first animation of an animation-only file added to an FBX model
  // definition read before; Exception "failed to post-load animation -
  // model cache not assigned" for any other definition.
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                            const std::string& AFileName) override;
};

// The counter behind the definitions' ids.
extern std::atomic<uint32_t> FBXModelCounter;

}  // namespace Korvane
