/*
 * Builds material sources from material definitions. The overload that takes a reference resolves
 * it to a definition and searches the components around the owner for a source tagged with it;
 * failing that, it calls the other overload, which picks a preset class by the definition's kind.
 * Small helpers then copy groups of settings, and ChannelBitmap fetches the texture bitmaps for
 * them. TagObject ties the two halves together: the builder sets it and the search compares it. A
 * static object at file scope hands the whole path to the mesh code as a callback.
 */
#include "lib/materials/Korvane.Material.Factory.h"

#include <cmath>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/materials/Korvane.Material.Layered.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/scene/Korvane.Mesh.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneMaterial, "Korvane.Material")

namespace {

// The bitmap of the first texture of AChannel (nil without one). The
// definition shares its asset's bitmap, or hands out a copy (a standalone
// cached asset), which the holder frees; the sources copy what they get.
class ChannelBitmap {
 public:
  ChannelBitmap(TMaterialDef* ADef, TColorChannelDef AChannel) {
    TTextureDef* texture = ADef->GetTexture(AChannel);
    // The fields keep their defaults here, so the holder converts to nil and its destructor frees
    // nothing.
    if (!texture) return;
    FBitmap = texture->GetAssetBitmapInstance(false);
    auto* asset = dynamic_cast<TKorvaneTextureAsset*>(texture->AssetRef());
    // Only a bitmap that is the asset's own is left alone. If the reference is no
    // TKorvaneTextureAsset, the cast gives nil and the bitmap counts as a copy to free.
    FOwned = FBitmap && (!asset || FBitmap != asset->Bitmap());
  }
  ~ChannelBitmap() {
    if (FOwned) FBitmap->Free();
  }
  // Two holders of one copy would both free it.
  ChannelBitmap(const ChannelBitmap&) = delete;
  ChannelBitmap& operator=(const ChannelBitmap&) = delete;
  // Lets one if statement create the holder, test it for a bitmap and pass it to a setter. The
  // holder lives until the end of that if statement, so an owned bitmap must not be kept beyond
  // it.
  operator TBitmap*() const { return FBitmap; }

 private:
  TBitmap* FBitmap = nullptr;
  bool FOwned = false;
};

void CutOff(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  S->SetUseColorClipping(D->UseClipping);
  S->SetClippingColorF(D->Clipping);
  S->SetUseAlphaCutoff(D->UseAlphaCutoff);
  S->SetAlphaCutoff(D->AlphaCutoff);
}

void BaseColours(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  S->SetDiffuseF(D->Diffuse);
  S->SetAmbientF(D->Ambient);
}

void Specular(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  S->SetSpecularF(D->Specular);
  S->SetShininess(TKorvaneMaterial::ShininessOf(D->SpecPow));
  S->SetReflectionPower(D->ReflectionPower);
  S->SetReflections(D->UseReflection);
  S->SetRefractionPower(D->RefractionPower);
  S->SetRefractions(D->UseRefraction);
}

// Kinds that leave out the emissive colour, or set it at another point, call the single parts
// instead.
void FullColours(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  CutOff(S, D);
  BaseColours(S, D);
  S->SetEmissiveF(D->Emissive);
  Specular(S, D);
}

void DiffuseTexture(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  // Both flags are written in either branch, so the outcome does not depend on what the preset
  // starts with.
  if (ChannelBitmap diffuse(D, TColorChannelDef::Diffuse); diffuse) {
    S->SetUseTexturing(true);
    S->SetUseTexture0(true);
    S->SetTexture(diffuse);
    S->UpdateDefaultBitmaps();
  } else {
    S->SetUseTexturing(false);
    S->SetUseTexture0(false);
  }
}

void NormalMap(TKorvaneDefaultMaterialSource* S, TMaterialDef* D) {
  // There is no flag to switch here: without a normal texture the source keeps the normal map it
  // was created with.
  if (ChannelBitmap normal(D, TColorChannelDef::Normal); normal) S->SetNormalMap(normal);
}

// Each map with a flag gets it set either way. The normal and displacement maps have none and are
// set only when present.
void PBRTextures(TKorvanePBRMaterialSource* S, TMaterialDef* D) {
  if (ChannelBitmap b(D, TColorChannelDef::Diffuse); b) {
    S->SetUsePBRAlbedoTexture(true);
    S->SetTexture(b);
  } else {
    S->SetUsePBRAlbedoTexture(false);
  }
  NormalMap(S, D);
  if (ChannelBitmap b(D, TColorChannelDef::Metalness); b) {
    S->SetUsePBRMetallicTexture(true);
    S->SetMetalnessTexture(b);
  } else {
    S->SetUsePBRMetallicTexture(false);
  }
  if (ChannelBitmap b(D, TColorChannelDef::Roughness); b) {
    S->SetUsePBRRoughnessTexture(true);
    S->SetRoughnessTexture(b);
  } else {
    S->SetUsePBRRoughnessTexture(false);
  }
  if (ChannelBitmap b(D, TColorChannelDef::AO); b) {
    S->SetUsePBRAOTexture(true);
    S->SetAmbientOcclusionTexture(b);
  } else {
    S->SetUsePBRAOTexture(false);
  }
  if (ChannelBitmap b(D, TColorChannelDef::Emissive); b) {
    S->SetUsePBREmissiveTexture(true);
    S->SetEmissiveTexture(b);
    // Replaces the definition's emissive colour with white, so this function has to run after the
    // caller has set that colour.
    S->SetEmissiveF(TAlphaColorF{1, 1, 1, 1});
  } else {
    S->SetUsePBREmissiveTexture(false);
  }
  if (ChannelBitmap b(D, TColorChannelDef::Specular); b) {
    S->SetUsePBRSpecularTexture(true);
    S->SetSpecularMap(b);
  } else {
    S->SetUsePBRSpecularTexture(false);
  }
  if (ChannelBitmap b(D, TColorChannelDef::Displacement); b) S->SetDisplacementMap(b);
}

// Depth first in component order: a component, then its own components.
TMaterialSource* FindBuiltSource(TComponent* ARoot, TMaterialDef* ADef) {
  std::vector<TComponent*> stack;
  // Pushed last to first, so that the component with index 0 is popped first. The root itself is
  // not tested.
  for (int i = ARoot->ComponentCount() - 1; i >= 0; --i) stack.push_back(ARoot->Components(i));
  while (!stack.empty()) {
    TComponent* c = stack.back();
    stack.pop_back();
    // Compares the definition's address, not its values: two definitions with equal settings get
    // separate sources.
    if (auto* source = dynamic_cast<TMaterialSource*>(c); source && source->TagObject() == ADef) return source;
    for (int i = c->ComponentCount() - 1; i >= 0; --i) stack.push_back(c->Components(i));
  }
  return nullptr;
}

// Meshes built from definitions ask the factory for their sources.
struct TRegisterFactory {
  TRegisterFactory() {
    // An owner that is not a TKorvaneControl becomes nil in the cast, and the source is then built
    // without an owner and without a search.
    SetMeshMaterialFactory([](TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* AMaterial) {
      return TKorvaneMaterial::CreateMaterial(dynamic_cast<TKorvaneControl*>(AOwner), AModel, AMaterial);
    });
  }
  // Takes the callback back when static objects are destroyed, so the mesh code is not left with
  // it.
  ~TRegisterFactory() { SetMeshMaterialFactory(nullptr); }
} GRegisterFactory;

template <class T>
T* NewSource(TKorvaneControl* AOwner) {
  return T::Create(AOwner);
}

}  // namespace

Single TKorvaneMaterial::ShininessOf(Single ASpecPow) {
  // The product is rounded to a Single first: 0.07f * 100 is 7.0000005 in
  // double precision, which would round up to 8.
  if (ASpecPow < 1) {
    // A SpecPow of 0.5 gives 50, and 0 gives 0.
    const Single scaled = ASpecPow * 100.0f;
    return std::ceil(scaled);
  }
  // From 1 upwards the value is not scaled: 1 stays 1 and 20.3 becomes 21.
  return std::ceil(ASpecPow);
}

TMaterialSource* TKorvaneMaterial::CreateMaterial(TKorvaneControl* AOwner, TModelDef* AModel,
                                                  TMaterialRefDef* AReference) {
  if (!AModel || !AReference) return nullptr;
  TMaterialDef* def = AReference->Reference();
  if (def && AOwner) {
    TComponent* root = AOwner;
    // Widens the search from one mesh to its whole model, so that a source built for a sibling
    // mesh is found and shared. A mesh without a model searches just its own components.
    if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AOwner))
      if (TKorvaneControl* model = mesh->GetModel()) root = model;
    if (TMaterialSource* found = FindBuiltSource(root, def)) return found;
  }
  // A reference that is not resolved yet is looked up by its id in the model; if that fails too,
  // the result is nil.
  if (!def) def = AModel->GetMaterial(AReference->Id());
  return def ? CreateMaterial(AOwner, def) : nullptr;
}

TMaterialSource* TKorvaneMaterial::CreateMaterial(TKorvaneControl* AOwner, TMaterialDef* ADef) {
  if (!ADef) return nullptr;
  // Each case stores its new source here before calling a setter, so the catch block can free it
  // when a later call throws.
  TMaterialSource* result = nullptr;
  try {
    // The source's material is made and then switched one setting at a
    // time: its texts are built once, when all is set.
    TKorvaneMaterialBuildScope scope;
    switch (ADef->Kind()) {
      case mkColor: {
        auto* s = NewSource<TKorvaneLambertMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        // Plain colour ignores the definition's textures, even if it has some.
        s->SetUseTexturing(false);
        s->SetUseTexture0(false);
        s->SetUseVertexColor(false);
        s->SetUseLighting(true);
        FullColours(s, ADef);
        break;
      }
      // These three differ only in the preset class; settings and texture handling are the same.
      case mkLambert:
      case mkPhong:
      case mkBlinnPhong: {
        TKorvaneDefaultMaterialSource* s = nullptr;
        if (ADef->Kind() == mkLambert)
          s = NewSource<TKorvaneLambertMaterialSource>(AOwner);
        else if (ADef->Kind() == mkPhong)
          s = NewSource<TKorvanePhongMaterialSource>(AOwner);
        else
          s = NewSource<TKorvaneBlinnMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        s->SetUseLighting(true);
        FullColours(s, ADef);
        DiffuseTexture(s, ADef);
        break;
      }
      case mkNormalMap: {
        auto* s = NewSource<TKorvaneNormalMapMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        s->SetUseTexturing(true);
        s->SetUseLighting(true);
        // Emissive is left out for this kind, which is why FullColours is not used.
        CutOff(s, ADef);
        BaseColours(s, ADef);
        Specular(s, ADef);
        if (ChannelBitmap diffuse(ADef, TColorChannelDef::Diffuse); diffuse) {
          s->SetUseTexture0(true);
          s->SetTexture(diffuse);
        } else {
          s->SetUseTexture0(false);
        }
        NormalMap(s, ADef);
        // Called once after both maps are set, and also when neither exists.
        s->UpdateDefaultBitmaps();
        break;
      }
      case mkBumpMap: {
        auto* s = NewSource<TKorvaneBumpMapMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        s->SetUseTexturing(true);
        s->SetUseLighting(true);
        FullColours(s, ADef);
        if (ChannelBitmap diffuse(ADef, TColorChannelDef::Diffuse); diffuse) {
          s->SetUseTexture0(true);
          s->SetTexture(diffuse);
        } else {
          s->SetUseTexturing(false);
        }
        NormalMap(s, ADef);
        if (ChannelBitmap specular(ADef, TColorChannelDef::Specular); specular) s->SetSpecularMap(specular);
        s->UpdateDefaultBitmaps();
        break;
      }
      case mkLayered: {
        auto* s = NewSource<TKorvaneLayeredMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        if (TObjectList<TMaterialDef>* layers = ADef->Materials())
          for (int i = 0; i < layers->Count(); ++i) {
            // Each layer runs through this same function, so a layer may itself be layered. With
            // an owner, the layers' sources belong to AOwner, just like the layered source.
            TMaterialSource* layer = CreateMaterial(AOwner, layers->Items(i));
            // Without an owner the layered source owns its layers' sources.
            if (layer && !AOwner) s->InsertComponent(layer);
            s->AddLayer("", layer);
          }
        break;
      }
      case mkVertexColor: {
        auto* s = NewSource<TKorvaneVertexColorMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        s->SetUseTexturing(false);
        s->SetUseTexture0(false);
        s->SetUseVertexColor(true);
        s->SetUseLighting(true);
        FullColours(s, ADef);
        break;
      }
      case mkCustom: {
        auto* s = NewSource<TKorvaneDefaultMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        // Only this kind takes its shading model and its texturing, vertex colour and specular
        // switches from the definition.
        s->SetShadingModel(ADef->ShadingModel());
        s->SetUseTexturing(ADef->UseTexturing);
        s->SetUseTexture0(ADef->UseTexture0);
        s->SetUseLighting(ADef->UseLighting);
        s->SetUseVertexColor(ADef->UseVertexColor);
        s->SetUseSpecular(ADef->UseSpecular);
        FullColours(s, ADef);
        // A diffuse bitmap overrides the flags copied above: with UseTexturing false the source
        // still ends up textured. Without a bitmap the definition's flags stand.
        if (ChannelBitmap diffuse(ADef, TColorChannelDef::Diffuse); diffuse) {
          s->SetUseTexturing(true);
          s->SetUseTexture0(true);
          s->SetTexture(diffuse);
          s->UpdateDefaultBitmaps();
        }
        break;
      }
      case mkPBR: {
        auto* s = NewSource<TKorvanePBRMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        s->SetUseTexturing(true);
        s->SetUseTexture0(true);
        s->SetUseLighting(ADef->UseLighting);
        CutOff(s, ADef);
        s->SetUseParallaxOcclusion(false);
        s->SetNormalIntensity(1.0f);
        BaseColours(s, ADef);
        // Has to come before PBRTextures, which overwrites it when there is an emissive texture.
        s->SetEmissiveF(ADef->Emissive);
        Specular(s, ADef);
        s->SetMetallicBias(ADef->Metallic);
        s->SetRoughnessBias(ADef->Roughness);
        s->SetAOBias(ADef->AO);
        PBRTextures(s, ADef);
        s->UpdateDefaultBitmaps();
        break;
      }
      // Kinds without a case of their own become Lambert. The emissive colour is copied only when
      // there is no diffuse bitmap.
      default: {
        auto* s = NewSource<TKorvaneLambertMaterialSource>(AOwner);
        result = s;
        s->SetTagObject(ADef);
        if (ChannelBitmap diffuse(ADef, TColorChannelDef::Diffuse); diffuse) {
          s->SetUseTexturing(true);
          s->SetUseTexture0(true);
          s->SetUseLighting(true);
          s->SetUseVertexColor(false);
          CutOff(s, ADef);
          BaseColours(s, ADef);
          Specular(s, ADef);
          s->SetTexture(diffuse);
        } else {
          s->SetUseLighting(true);
          s->SetUseVertexColor(false);
          s->SetUseTexturing(false);
          s->SetUseTexture0(false);
          CutOff(s, ADef);
          BaseColours(s, ADef);
          s->SetEmissiveF(ADef->Emissive);
          Specular(s, ADef);
        }
        break;
      }
    }
    // Finished inside the try block, so that an exception raised here also reaches the cleanup
    // below.
    scope.Finish();
  } catch (...) {
    // A source without an owner would be lost; with one it stays there.
    if (result && !AOwner) result->Free();
    throw;
  }
  result->SetStored(false);
  // Without an owner the parent is nil as well, and the caller has to free the source or give it
  // an owner, as the layered case does.
  result->SetParent(AOwner);
  return result;
}

}  // namespace Korvane
