// What a loaded definition holds, in one line: meshes, triangles, vertices,
// materials, joints and animations (the vertex groups of a mesh count as
// part of it).
#pragma once

#include <cstdio>
#include <string>

#include "lib/defs/Korvane.DefTypes.h"

namespace Korvane {

inline std::string ModelSummary(TModelDef* ADef) {
  long meshes = 0, triangles = 0, vertices = 0, joints = 0;
  ADef->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    if (mesh && !dynamic_cast<TVertexGroupDef*>(mesh)) {
      ++meshes;
      if (mesh->IndexSource()) triangles += mesh->IndexSource()->Length() / 3;
      if (mesh->VertexSource()) vertices += mesh->VertexSource()->Length();
    }
    return true;
  });
  if (ADef->Armatures())
    for (TArmatureDef* a : *ADef->Armatures())
      if (a->Root()) joints += a->Root()->JointsCount() + 1;
  char text[160];
  std::snprintf(text, sizeof text, "%ld meshes, %ld triangles, %ld vertices, %d materials, %ld joints, %d animations",
                meshes, triangles, vertices, ADef->Materials().Count(), joints,
                ADef->Animations() ? ADef->Animations()->Count() : 0);
  return text;
}

}  // namespace Korvane
