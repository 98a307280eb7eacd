// The transform node built for a segment definition; it builds the meshes,
// vertex groups and segments below it.
#pragma once

#include "lib/scene/Korvane.Transform.h"

namespace Korvane {

class TKorvaneSegment : public TKorvaneTransform {
  KORVANE_CLASS(TKorvaneSegment, TKorvaneTransform)
 public:
  explicit TKorvaneSegment(TComponent* AOwner) : TKorvaneTransform(AOwner) {}
  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadChildrenFromDefinition(TTransformDef* ADef) override;
};

// Builds the scene objects of ADef's children under AParent (owned, parented
// and not stored): meshes (appended to AParentMeshes when given), vertex
// groups and segments; raises "todo: %s type not supported yet in hierarchy"
// for other definitions.
class TKorvaneMesh;
void LoadTransformChildren(TKorvaneTransform* AParent, TTransformDef* ADef, std::vector<TKorvaneMesh*>* AParentMeshes);

}  // namespace Korvane
