// The material factory of models built from definitions: a mesh whose
// definition names a material asks TKorvaneMaterial for a material source.
// A source built before for the same material definition among the model's
// components is shared; otherwise a new source of the preset that fits the
// definition's kind is made, owned and parented by the mesh, not stored with
// the form and tagged (TagObject) with its definition. Main thread only.
#pragma once

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/graphics/Materials.h"

namespace Korvane {

class TKorvaneControl;

class TKorvaneMaterial : public TObject {
  KORVANE_CLASS(TKorvaneMaterial, TObject)
 public:
  TKorvaneMaterial() = default;

  // The source the owner's model (or the owner) already holds for the
  // referenced definition, else a new one built from the definition (found
  // by reference, else by id in AModel); nil when there is none.
  static TMaterialSource* CreateMaterial(TKorvaneControl* AOwner, TModelDef* AModel, TMaterialRefDef* AReference);
  // A new source for ADef (nil for nil), owned and parented by AOwner.
  static TMaterialSource* CreateMaterial(TKorvaneControl* AOwner, TMaterialDef* ADef);

  // Shininess of a definition's SpecPow: SpecPow x 100 below 1, else SpecPow
  // itself, each rounded up (the product taken in single precision, so 0.07
  // gives 7).
  static Single ShininessOf(Single ASpecPow);
};

}  // namespace Korvane
