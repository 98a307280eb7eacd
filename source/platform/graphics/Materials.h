// Materials: how a draw is shaded. A material applies its shaders and their
// variables to the context before a draw and resets them after it; a
// material source is the component that forms and meshes hold, which makes
// its material and tells the objects using it when the material changes.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Colors.h"
#include "platform/objects/FmxObject.h"
#include "platform/rtl/Events.h"
#include "platform/objects/Object.h"

namespace Korvane::Platform {

class TContext3D;
class TContextShader;
class TMaterialSource;

// The matrices a material may ask the context for by variable name.
enum class TMaterialProperty { ModelViewProjection, ModelView, ModelViewInverseTranspose };

class TMaterial : public TObject {
  KORVANE_CLASS(TMaterial, TObject)
 public:
  TMaterial() = default;

  void Apply(TContext3D* AContext);
  void Reset(TContext3D* AContext);
  // The shader variable that receives the matrix, "" when the material has
  // none.
  std::string GetMaterialProperty(TMaterialProperty AProperty) const { return DoGetMaterialProperty(AProperty); }
  // Reports a change of the material (DoChange).
  void Change() { DoChange(); }

  // Told after every change.
  TEvent<void(TObject*)> OnChange;

 protected:
  // Construction runs DoInitialize.
  void Construct() override;
  virtual void DoInitialize() {}
  virtual void DoApply(TContext3D* AContext) {}
  virtual void DoReset(TContext3D* AContext) {}
  // Fires OnChange.
  virtual void DoChange();
  virtual std::string DoGetMaterialProperty(TMaterialProperty AProperty) const { return {}; }
};

// A material of a vertex and a pixel shader, which its apply hands to the
// context.
class TCustomMaterial : public TMaterial {
  KORVANE_CLASS(TCustomMaterial, TMaterial)
 public:
  TCustomMaterial() = default;
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

 protected:
  void DoApply(TContext3D* AContext) override;
  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
};

// One colour, unlit.
class TColorMaterial : public TCustomMaterial {
  KORVANE_CLASS(TColorMaterial, TCustomMaterial)
 public:
  TColorMaterial() = default;
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  std::string DoGetMaterialProperty(TMaterialProperty AProperty) const override;

 private:
  TAlphaColor FColor = 0xFF808080;
};

// Components told when a material source they use changes implement this
// and register with AddChangeNotifier.
class IMaterialSourceListener {
  KORVANE_INTERFACE(IMaterialSourceListener, "{5D0C7B3E-1A9F-4E2B-8C6D-3F7A2B9E0C15}")
 public:
  virtual void MaterialSourceChanged(TMaterialSource* ASource) = 0;
};

class TMaterialSource : public TFmxObject {
  KORVANE_CLASS(TMaterialSource, TFmxObject)
 public:
  explicit TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}
  ~TMaterialSource() override;

  TMaterial* Material() const { return FMaterial; }
  // The source's material, nullptr for no source.
  static TMaterial* ValidMaterial(TMaterialSource* ASource) { return ASource ? ASource->FMaterial : nullptr; }

  // Links a component that is told of changes (through
  // IMaterialSourceListener when it implements it). Freeing either side
  // unlinks them.
  void AddChangeNotifier(TComponent* AComponent);
  void RemoveChangeNotifier(TComponent* AComponent);
  const std::vector<TComponent*>& ChangeNotifiers() const { return FNotifiers; }

 protected:
  // Construction makes the material (CreateMaterial) and listens to it.
  void Construct() override;
  virtual TMaterial* CreateMaterial() = 0;
  // Tells every linked component.
  virtual void DoMaterialChange(TObject* ASender);
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  TMaterial* FMaterial = nullptr;

 private:
  std::vector<TComponent*> FNotifiers;
};

class TColorMaterialSource : public TMaterialSource {
  KORVANE_CLASS(TColorMaterialSource, TMaterialSource)
 public:
  explicit TColorMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  TAlphaColor Color() const;
  void SetColor(TAlphaColor AValue);

 protected:
  TMaterial* CreateMaterial() override;
};

}  // namespace Korvane::Platform
