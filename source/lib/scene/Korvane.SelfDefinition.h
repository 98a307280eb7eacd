// The definition a camera or light makes for itself when it is not built
// from one: under the definition of the mesh that owns it (a model's list
// then takes and owns it), else standalone and freed by the object.
#pragma once

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Mesh.h"

namespace Korvane {

// A definition made under AOwnerDef, or standalone (AStandalone true) when
// no list of a model definition took it: a definition made under a node
// that is not the model itself belongs to nobody.
template <class TDef, class TList>
inline TDef* MakeSelfDefinition(TComponent* AOwner, TList* (TModelDef::*AList)() const, bool& AStandalone) {
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AOwner)) {
    auto* ownerDef = dynamic_cast<TMeshDef*>(mesh->Def);
    TDef* def = TDef::Create(ownerDef);
    auto* model = dynamic_cast<TModelDef*>(ownerDef);
    TList* list = model ? (model->*AList)() : nullptr;
    AStandalone = !list || list->IndexOf(def) < 0;
    return def;
  }
  AStandalone = true;
  return TDef::Create(nullptr);
}

// Frees ASelfDef: through the model list that holds it, else directly when
// it is standalone.
template <class TDef, class TList>
inline void FreeSelfDefinition(TDef*& ASelfDef, bool AStandalone, TList* (TModelDef::*AList)() const) {
  TDef* def = ASelfDef;
  ASelfDef = nullptr;
  if (!def) return;
  if (AStandalone) {
    def->Free();
    return;
  }
  if (auto* model = dynamic_cast<TModelDef*>(def->Owner())) {
    TList* list = (model->*AList)();
    if (list && list->IndexOf(def) >= 0) list->Remove(def);
  }
}
}  // namespace Korvane
