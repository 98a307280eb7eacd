// The texture assets a model definition's materials use.
#pragma once

#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"

namespace Korvane {

// The texture assets the materials of ADef use, in material order.
inline std::vector<TKorvaneTextureAsset*> TexturesOf(TModelDef* ADef) {
  std::vector<TKorvaneTextureAsset*> result;
  for (const auto& pair : ADef->Materials())
    if (pair.Value->Textures())
      for (TTextureDef* t : *pair.Value->Textures())
        if (auto* asset = dynamic_cast<TKorvaneTextureAsset*>(t->AssetRef())) result.push_back(asset);
  return result;
}

}  // namespace Korvane
