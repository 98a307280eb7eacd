// A cube of edge 1 centred on its origin whose geometry is computed: each
// face a grid of quads with its own flat normal, tangent frame and colour.
// The geometry lives in the cube's private definition as a static buffer.
#pragma once

#include "lib/scene/Korvane.Mesh.h"

namespace Korvane {

class TMeshDef;

// Hands the geometry of AMesh's mesh data to its definition as a static GPU
// buffer and empties the mesh data's buffers (its bounding box stays).
void ApplyStaticMeshData(TKorvaneMesh* AMesh);

class TKorvaneCube : public TKorvaneMesh {
  KORVANE_CLASS(TKorvaneCube, TKorvaneMesh)
 public:
  // The most quads along one edge: keeps the vertex count (and the memory
  // of a hostile form) bounded.
  static constexpr Integer MaxSubdivisions = 256;

  explicit TKorvaneCube(TComponent* AOwner);

  Integer SubdivisionsWidth() const { return FSubdivisionsWidth; }
  Integer SubdivisionsHeight() const { return FSubdivisionsHeight; }
  Integer SubdivisionsDepth() const { return FSubdivisionsDepth; }
  // A value that differs is stored (1 for 0 or less, MaxSubdivisions at
  // most) and the mesh rebuilt.
  void SetSubdivisionsWidth(Integer AValue);
  void SetSubdivisionsHeight(Integer AValue);
  void SetSubdivisionsDepth(Integer AValue);

  // Builds the quads into the mesh data; with AIsStatic hands them to the
  // definition. Past 65,536 vertices the indices are 32-bit.
  virtual void RebuildMesh(bool AIsStatic);
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Construct() override;
  void Resize3D() override;
  void Render() override { inherited::Render(); }

 private:
  void SetSubdivisions(Integer& AField, Integer AValue);

  Integer FSubdivisionsWidth = 1;
  Integer FSubdivisionsHeight = 1;
  Integer FSubdivisionsDepth = 1;
  // The definition made at construction, until duplication replaces it.
  TMeshDef* FCreatedDef = nullptr;
};

}  // namespace Korvane
