// Preset materials: ready-made pairs of a default material and its source
// that only choose switches, colours and extra texture slots: vertex
// colour, Lambert, Phong, Blinn-Phong, normal map, bump map, parallax
// occlusion (POM) and physically based (PBR).
#pragma once

#include <vector>

#include "lib/materials/Korvane.Material.Source.h"

namespace Korvane {

// ---- materials ----

// Lit vertex colours without textures: its builders always carry
// "USE_VERTEXCOLOR" and "LIGHTING" and never "USE_TEXTURE" or
// "USE_TEXTURE0", forced before every build so that the text and the
// switches agree.
class TKorvaneVertexColorMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvaneVertexColorMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvaneVertexColorMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}
  void BuildVertexShader() override;
  void BuildFragmentShader() override;

 protected:
  void Construct() override;
};

// Differs from the default material just in what Construct sets. It does not override the
// builders, so the choices are starting values that setters can change afterwards.
class TKorvaneLambertMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvaneLambertMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvaneLambertMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}

 protected:
  void Construct() override;
};

// Has the same switches and shininess as the Blinn material and differs from it in the shading
// model.
class TKorvanePhongMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvanePhongMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvanePhongMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}

 protected:
  void Construct() override;
};

// Like Lambert and Phong, this class forces nothing at build time, in contrast to the vertex
// colour material.
class TKorvaneBlinnMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvaneBlinnMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvaneBlinnMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}

 protected:
  void Construct() override;
};

// The builders are made with the normal-map defines, which setters may
// remove later.
class TKorvaneNormalMapMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvaneNormalMapMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvaneNormalMapMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}
  // Puts the defines in place when the node is made, not at each build, so a define removed later
  // stays removed until a new node is made.
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;

 protected:
  void Construct() override;
};

// Adds a specular map to the normal-map material by one more define per stage. Starting values
// come from the inherited Construct.
class TKorvaneBumpMapMaterial : public TKorvaneNormalMapMaterial {
  KORVANE_CLASS(TKorvaneBumpMapMaterial, TKorvaneNormalMapMaterial)
 public:
  explicit TKorvaneBumpMapMaterial(TMaterialSource* ASource) : TKorvaneNormalMapMaterial(ASource) {}
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
};

// Derives from the default material and not from the normal-map one, so it lists the normal-map
// defines itself, and a cast to TKorvaneNormalMapMaterial fails for it.
class TKorvanePOMMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvanePOMMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvanePOMMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
  // "POM_DISCARD" in both stages.
  virtual bool ParallaxDiscardEdges() const;
  // Changes the defines and then calls DoChange, even when the value is the same as before.
  virtual void SetParallaxDiscardEdges(bool AValue);

 protected:
  void Construct() override;
};

// Being a POM material, it starts with the POM defines and edge discarding, and adds the PBR ones
// on top. A change to the POM node overrides or Construct therefore reaches this class too.
class TKorvanePBRMaterial : public TKorvanePOMMaterial {
  KORVANE_CLASS(TKorvanePBRMaterial, TKorvanePOMMaterial)
 public:
  explicit TKorvanePBRMaterial(TMaterialSource* ASource) : TKorvanePOMMaterial(ASource) {}
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
  // "POM" in both stages.
  bool UseParallaxOcclusion() const;
  // Independent of SetParallaxDiscardEdges: the two switch different defines.
  void SetUseParallaxOcclusion(bool AValue);

 protected:
  void Construct() override;
};

// ---- sources ----

class TKorvaneVertexColorMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvaneVertexColorMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvaneVertexColorMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}

 protected:
  // Decides which material class the source works with; the published switches of the source
  // assume this pairing.
  TMaterial* CreateMaterial() override;
};

// Adds no state or slots to the default source; it differs by the material it creates and the
// properties it publishes.
class TKorvaneLambertMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvaneLambertMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvaneLambertMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}

 protected:
  TMaterial* CreateMaterial() override;
};

class TKorvanePhongMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvanePhongMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvanePhongMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}

 protected:
  TMaterial* CreateMaterial() override;
};

class TKorvaneBlinnMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvaneBlinnMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvaneBlinnMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}

 protected:
  TMaterial* CreateMaterial() override;
};

// Splits the displacement vector into single numbers so that each can be published as its own
// property.
class TKorvaneNormalMapMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvaneNormalMapMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvaneNormalMapMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}
  // X, Y, Z and W (the direction) of Displacement.
  virtual Single DisplacementComponent(Integer AIndex) const;
  // Goes through SetDisplacement with the full vector, so the components not named by AIndex keep
  // their values. Index 3 is W, and other values outside 0 to 2 select W as well.
  virtual void SetDisplacementComponent(Integer AIndex, Single AValue);

 protected:
  TMaterial* CreateMaterial() override;
};

// Keeps the specular image in a bitmap slot and not in a field, so the class has no image pointer
// of its own to manage.
class TKorvaneBumpMapMaterialSource : public TKorvaneNormalMapMaterialSource {
  KORVANE_CLASS(TKorvaneBumpMapMaterialSource, TKorvaneNormalMapMaterialSource)
 public:
  explicit TKorvaneBumpMapMaterialSource(TComponent* AOwner) : TKorvaneNormalMapMaterialSource(AOwner) {}
  virtual TBitmap* SpecularMap() const;
  virtual void SetSpecularMap(TBitmap* AValue);

 protected:
  TMaterial* CreateMaterial() override;
  // "SpecularMapTexture" before the default slots.
  void DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const override;
};

// Declares the same component accessors as the normal-map source, to which it is not related by
// inheritance. The shared publishing template relies on the matching names.
class TKorvanePOMMaterialSource : public TKorvaneDefaultMaterialSource {
  KORVANE_CLASS(TKorvanePOMMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvanePOMMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}
  virtual Single DisplacementComponent(Integer AIndex) const;
  virtual void SetDisplacementComponent(Integer AIndex, Single AValue);
  // Reads the image from the "POMTexture" slot, which the PBR source inherits along with this
  // accessor.
  virtual TBitmap* ParallaxOcclusionMap() const;
  virtual void SetParallaxOcclusionMap(TBitmap* AValue);
  virtual bool ParallaxDiscardEdges() const;
  // Acts on the current material and has no effect if that is not a POM material.
  virtual void SetParallaxDiscardEdges(bool AValue);

 protected:
  TMaterial* CreateMaterial() override;
  // "POMTexture" after the default slots.
  void DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const override;
};

// Inherits the displacement components, the parallax image and the edge switch from the POM source
// and adds five map images and the parallax switch.
class TKorvanePBRMaterialSource : public TKorvanePOMMaterialSource {
  KORVANE_CLASS(TKorvanePBRMaterialSource, TKorvanePOMMaterialSource)
 public:
  explicit TKorvanePBRMaterialSource(TComponent* AOwner) : TKorvanePOMMaterialSource(AOwner) {}
  virtual TBitmap* MetalnessTexture() const;
  virtual void SetMetalnessTexture(TBitmap* AValue);
  virtual TBitmap* RoughnessTexture() const;
  virtual void SetRoughnessTexture(TBitmap* AValue);
  virtual TBitmap* AmbientOcclusionTexture() const;
  virtual void SetAmbientOcclusionTexture(TBitmap* AValue);
  virtual TBitmap* SpecularMap() const;
  virtual void SetSpecularMap(TBitmap* AValue);
  virtual bool UseParallaxOcclusion() const;
  // Turns the parallax code of the current PBR material on or off. With no such material the call
  // does nothing and the getter reports false.
  virtual void SetUseParallaxOcclusion(bool AValue);
  // This pair is not virtual, unlike those of the other four maps, so a derived class can hide it
  // but not override it.
  TBitmap* EmissiveTexture() const;
  void SetEmissiveTexture(TBitmap* AValue);

 protected:
  TMaterial* CreateMaterial() override;
  // The five PBR maps after the POM slots.
  void DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const override;
};

}  // namespace Korvane
