// The layered material: one mesh drawn several times, first with fixed base
// shaders that write only position and depth into the render targets, then
// once per layer with the layer's own material, blended over the base. The
// source keeps the ordered layers, each naming another material source (not
// owned); applying the material tells the context that the next draw is
// layered, and the context draws the layer passes.
#pragma once

#include <string>

#include "lib/context/Korvane.Context.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "platform/graphics/Materials.h"
#include "platform/objects/Collections.h"

namespace Korvane {

class TKorvaneLayeredMaterialSource;

class TKorvaneLayeredMaterialItem : public TCustomLayeredMaterialItem {
  KORVANE_CLASS(TKorvaneLayeredMaterialItem, TCustomLayeredMaterialItem)
 public:
  explicit TKorvaneLayeredMaterialItem(TCollection* ACollection) : TCustomLayeredMaterialItem(ACollection) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TMaterialSource* Material() const override { return FMaterial; }
  void SetMaterial(TMaterialSource* AValue);
  // From another layer: its name and material.
  void Assign(TPersistent* ASource) override;
  // A removed material source leaves the layer without one.
  void Notification(TComponent* AComponent, TOperation AOperation);

 protected:
  std::string GetDisplayName() const override { return FName; }
  void SetDisplayName(const std::string& AValue) override { FName = AValue; }

 private:
  std::string FName;
  TMaterialSource* FMaterial = nullptr;
};

class TKorvaneLayeredMaterialCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneLayeredMaterialCollection, TOwnedCollection)
 public:
  explicit TKorvaneLayeredMaterialCollection(TPersistent* AOwner)
      : TOwnedCollection(AOwner, TKorvaneLayeredMaterialItem::ClassInfo()) {}
  TKorvaneLayeredMaterialItem* Items(int AIndex) const {
    return static_cast<TKorvaneLayeredMaterialItem*>(TOwnedCollection::Items(AIndex));
  }
  TKorvaneLayeredMaterialItem* Add() { return static_cast<TKorvaneLayeredMaterialItem*>(TOwnedCollection::Add()); }
  // Passed to every layer.
  void Notification(TComponent* AComponent, TOperation AOperation);
};

class TKorvaneLayeredMaterial : public TCustomLayeredMaterial {
  KORVANE_CLASS(TKorvaneLayeredMaterial, TCustomLayeredMaterial)
 public:
  explicit TKorvaneLayeredMaterial(TKorvaneLayeredMaterialSource* ASource);
  ~TKorvaneLayeredMaterial() override;

  TKorvaneLayeredMaterialSource* Source() const { return FSource; }
  Integer GetMaterialsCount() const override;
  TCustomLayeredMaterialItem* GetMaterialItem(TContext3D* AContext, Integer AIndex) override;
  // "Layered-<identity>.fvs" and ".fps"; the identity is unique per
  // material of the process.
  std::string VertexShaderName() const;
  std::string PixelShaderName() const;

 protected:
  // Registers the base shaders (once).
  void DoInitialize() override;
  // The base shaders, then this material as the context's layered one; a
  // context that is not the framework's raises EInvalidCast.
  void DoApply(TContext3D* AContext) override;
  std::string DoGetMaterialProperty(TMaterialProperty AProperty) const override;

 private:
  TKorvaneLayeredMaterialSource* FSource;
  UInt64 FIdentity;
};

class TKorvaneLayeredMaterialSource : public TMaterialSource {
  KORVANE_CLASS(TKorvaneLayeredMaterialSource, TMaterialSource)
 public:
  explicit TKorvaneLayeredMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  ~TKorvaneLayeredMaterialSource() override;

  TKorvaneLayeredMaterialCollection* Materials() const { return FMaterials; }
  void SetMaterials(TKorvaneLayeredMaterialCollection* AValue) { FMaterials->Assign(AValue); }
  // Appends a layer drawing with AMaterial.
  TKorvaneLayeredMaterialItem* AddLayer(const std::string& AName, TMaterialSource* AMaterial);

 protected:
  void Construct() override;
  TMaterial* CreateMaterial() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TKorvaneLayeredMaterialCollection* FMaterials = nullptr;  // owned
};

}  // namespace Korvane
