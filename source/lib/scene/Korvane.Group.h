// A plain grouping node: it holds other scene objects and builds no children.
#pragma once

#include "lib/scene/Korvane.Transform.h"

namespace Korvane {

class TKorvaneGroup : public TKorvaneTransform {
  KORVANE_CLASS(TKorvaneGroup, TKorvaneTransform)
 public:
  explicit TKorvaneGroup(TComponent* AOwner) : TKorvaneTransform(AOwner) {}
  void LoadChildrenFromDefinition(TTransformDef* ADef) override {}
};

}  // namespace Korvane
