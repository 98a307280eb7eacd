// A latitude-longitude sphere of diameter 1 whose geometry is computed; it
// lives in the sphere's private definition as a static buffer.
#pragma once

#include "lib/scene/Korvane.Mesh.h"

namespace Korvane {

class TMeshDef;

class TKorvaneSphere : public TKorvaneMesh {
  KORVANE_CLASS(TKorvaneSphere, TKorvaneMesh)
 public:
  explicit TKorvaneSphere(TComponent* AOwner);

  Integer SubdivisionsAxes() const { return FSubdivisionsAxes; }
  Integer SubdivisionsHeight() const { return FSubdivisionsHeight; }
  // A value that differs is stored, clamped to 3 .. 128, and the mesh rebuilt.
  void SetSubdivisionsAxes(Integer AValue);
  // A value that differs is stored, clamped to 2 .. 128, and the mesh rebuilt.
  void SetSubdivisionsHeight(Integer AValue);

  // Builds the rows into the mesh data; with AIsStatic hands them to the
  // definition.
  void RebuildMesh(bool AIsStatic);
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Construct() override;
  void Resize3D() override;

 private:
  Integer FSubdivisionsAxes = 16;
  Integer FSubdivisionsHeight = 12;
  TMeshDef* FCreatedDef = nullptr;
};

}  // namespace Korvane
