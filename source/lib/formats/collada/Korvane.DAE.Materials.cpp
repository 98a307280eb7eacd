// The COLLADA model: images, effects, materials, material binding, lights
// and cameras.
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

using namespace DAEDetail;

namespace {

// Turns the image, effect, material, light and camera libraries of a COLLADA document into
// definitions of the model. Images come first, since an effect looks up its textures among them;
// effects follow, since LoadMaterial fetches its effect by url and raises when it is absent.
// Materials must in turn exist before ChangeMaterialNames, which runs while nodes are read and
// points the material references of a mesh at them. Effects hold plain pointers to images in the
// model's list, so that list has to stay alive while materials are built.
TMaterialDefKind KindOfTechnique(std::string_view ASid) {
  const std::string sid = LowerCase(ASid);
  if (sid == "common") return mkDefault;
  if (sid == "lambert") return mkLambert;
  if (sid == "blinn") return mkBlinnPhong;
  return mkPhong;  // "standard", "phong" and every other
}

// The first match wins, whatever its letter case. The result points into ASamplers, so it holds
// just as long as that list is unchanged.
const std::string* FindSampler(const std::vector<TDAESurface>& ASamplers, std::string_view ASid) {
  for (const TDAESurface& s : ASamplers)
    if (SameText(s.FID, ASid)) return &s.FSource;
  return nullptr;
}

// The text of the last child element of that name.
std::string LastChildText(const TDAEElement& AElement, std::string_view AName) {
  const TDAEElementList list = AElement.Children(AName);
  return list.IsEmpty() ? std::string() : std::string(list[list.Count() - 1].Text());
}

}  // namespace

// --- images --------------------------------------------------------------------------

void TDAEModel::LoadImages(const TDAEElement& ALibrary) {
  for (const TDAEElement image : ALibrary.Children("image")) FImageList.emplace_back(LoadImage(image));
}

// Tries the path as written, then a search that ignores letter case. When both fail the joined
// path comes back all the same, so the caller has to test for the file itself.
std::string TDAEModel::ImagePath(const std::string& AInitFrom) {
  // Decoding comes first, so "my%20wood.png" is looked up as "my wood.png".
  std::string path = TNetEncoding::URL.Decode(AInitFrom);
  const std::string folder = ExtractFilePath(FFilename);
  // Exactly a leading "file://" is a scheme; what follows is an absolute
  // path ("file:///home/a.png") or one relative to the document.
  if (path.starts_with("file://")) path.erase(0, 7);
  const std::string joined = TPath::Combine(folder, path);
  // A file found is named by its full path: what is written from the model
  // names it wherever it is read.
  if (FileExists(joined)) return ExpandFileName(joined);
  // Paths written on Windows: "\" separators, other letter case.
  const std::string local = ToLocalFilePath(path);
  // Only a path written with "/" first is absolute; "\sub\a.png" is relative.
  std::string found = IsPathRooted(path) ? local : (folder.empty() ? std::string(".") : folder) + "/" + local;
  if (!FindFileIgnoringCase(found)) return joined;
  return ExpandFileName(found);
}

// The result either has an imported asset or is marked FMissing; a file that is there but gives no
// asset raises. LoadMaterial relies on this either-or.
TDAETexture* TDAEModel::LoadImage(const TDAEElement& AImage) {
  auto image = std::make_unique<TDAETexture>();
  const std::string path = ImagePath(std::string(AImage.Child("init_from").Text()));
  image->FId = AImage.Attribute("id");
  image->FName = AImage.Attribute("name");
  // A file that is not there costs its texture, not the model.
  const bool missing = !FileExists(path);
  // Releasing empties the unique_ptr, so the result must be returned at once, as the call below
  // does.
  auto skipMissing = [&] {
    Log::w("COLLADA: texture file \"%s\" of image \"%s\" not found - model loaded without it",
           {path, image->FId});
    image->FMissing = true;
    return image.release();
  };
  if (missing) {
    // Without the file only a texture the package holds already stands in
    // for it.
    auto* package = dynamic_cast<TKorvaneAssetsPackage*>(FPackage.Get());
    auto* owner = dynamic_cast<TKorvaneAsset*>(Asset());
    TKorvaneAssetsGroup* group = !package ? nullptr : owner ? owner->GetSubGroup(1) : package->GetGroup(1);
    if (!group || !group->FindAssetByFilename(path, false)) return skipMissing();
  }
  image->FAsset = ImportTextureAsset(path, nullptr);
  if (!image->FAsset) throw Exception(Format("texture \"%s\" not found", {path}));
  // Ownership follows the package: without one, the texture that LoadMaterial adds is told to own
  // the asset; with one, it is not.
  image->FIsAssetOwner = !FPackage;
  return image.release();
}

TDAETexture* TDAEModel::FindImage(const std::string& AName) {
  // An image without an id or a name stores an empty string there, which an empty search would
  // match.
  if (AName.empty()) return nullptr;
  for (const auto& image : FImageList)
    if (SameText(image->FId, AName) || SameText(image->FId + "-sampler", AName) || SameText(image->FName, AName) ||
        SameText(image->FName + "-sampler", AName))
      return image.get();
  return nullptr;
}

// --- effects -------------------------------------------------------------------------

void TDAEModel::LoadEffects(const TDAEElement& ALibrary) {
  for (const TDAEElement effect : ALibrary.Children("effect")) FEffects.emplace_back(LoadEffect(effect));
}

TQzEffect* TDAEModel::LoadEffect(const TDAEElement& AEffect) {
  auto effect = std::make_unique<TQzEffect>();
  // The "#" is stored with the id, so the url of an <instance_effect>, such as "#wood-fx",
  // compares equal without being cut.
  effect->FId = "#" + std::string(AEffect.Attribute("id"));
  const TDAEElement profile = AEffect.Child("profile_COMMON");
  std::vector<TDAESurface> surfaces;
  std::vector<TDAESurface> samplers;
  // Both kinds are collected before they are linked, because a sampler may stand ahead of its
  // surface.
  for (const TDAEElement param : profile.Children("newparam")) {
    const std::string sid(param.Attribute("sid"));
    for (const TDAEElement child : param.ChildElements()) {
      if (SameText(child.Name(), "surface"))
        surfaces.push_back({sid, LastChildText(child, "init_from")});
      else if (SameText(child.Name(), "sampler2D"))
        samplers.push_back({sid, LastChildText(child, "source")});
    }
  }
  // Replaces the surface's sid by the image it names. If surface "wood-surface" holds "wood-png",
  // a sampler with source "wood-surface" ends up holding "wood-png"; a sampler without a matching
  // surface ends up empty and gives no texture.
  for (TDAESurface& sampler : samplers) {
    std::string image;
    for (const TDAESurface& surface : surfaces)
      if (SameText(surface.FID, sampler.FSource)) {
        image = surface.FSource;
        break;
      }
    sampler.FSource = image;
  }

  const TDAEElement technique = profile.Child("technique");
  const TMaterialDefKind sidKind = KindOfTechnique(technique.Attribute("sid"));
  effect->FKind = sidKind;
  if (technique.HasChildElements()) {
    struct TShading {
      const char* Name;
      TMaterialDefKind Kind;
      bool Specular;
    };
    // The shadings are read in this order whatever the sid says. If several have content, the last
    // one sets the kind under sid "common", and its colours replace earlier ones, while the first
    // texture found stays.
    for (const TShading& s : {TShading{"lambert", mkLambert, false}, TShading{"blinn", mkBlinnPhong, true},
                              TShading{"phong", mkPhong, true}}) {
      const TDAEElement shading = technique.Child(s.Name);
      if (sidKind == mkDefault && shading.HasChildElements()) effect->FKind = s.Kind;
      ReadColorOrTexture(shading.Child("ambient"), effect->Map(TQzPhongMapMode::Ambient), samplers);
      ReadColorOrTexture(shading.Child("diffuse"), effect->Map(TQzPhongMapMode::Diffuse), samplers);
      if (s.Specular)
        ReadColorOrTexture(shading.Child("specular"), effect->Map(TQzPhongMapMode::Specular), samplers);
    }
    for (const TDAEElement extra : technique.Children("extra"))
      for (const TDAEElement t : extra.Children("technique"))
        ReadColorOrTexture(t.Child("displacement"), effect->Map(TQzPhongMapMode::Displacement), samplers);
  }
  return effect.release();
}

// May run several times on one map. An absent element changes nothing, a found image is kept, and
// a later colour of three or more numbers overwrites the earlier one.
void TDAEModel::ReadColorOrTexture(const TDAEElement& AElement, TQzEffectMap& AMap,
                                   const std::vector<TDAESurface>& ASamplers) {
  if (!AMap.Image) {
    const std::string_view texture = AElement.Child("texture").Attribute("texture");
    if (!texture.empty())
      if (const std::string* source = FindSampler(ASamplers, texture)) AMap.Image = FindImage(*source);
  }
  const TLargeVector<Single> color = ParseFloatList(AElement.Child("color").Text());
  // Three values give an opaque colour.
  if (color.size() >= 3) AMap.Color = {color[0], color[1], color[2], color.size() >= 4 ? color[3] : 1.0f};
}

// Never gives null, so LoadMaterial uses the result unchecked; an unknown url ends the load with
// an error naming it.
TQzEffect* TDAEModel::FindEffect(const std::string& AUrl) {
  for (const auto& effect : FEffects)
    if (SameText(effect->FId, AUrl)) return effect.get();
  throw EDAEError(Format("Effekt-ID %s nicht gefunden. Datei ist beschädigt.", {AUrl}));
}

// --- materials -----------------------------------------------------------------------

void TDAEModel::LoadMaterials(const TDAEElement& ALibrary) {
  for (const TDAEElement material : ALibrary.Children("material")) LoadMaterial(material);
}

TMaterialDef* TDAEModel::LoadMaterial(const TDAEElement& AMaterial) {
  const std::string id(AMaterial.Attribute("id"));
  TMaterialDef* material = TMaterialDef::Create(this, id);
  // A material without an id is not registered with the model; the reader
  // keeps it.
  if (id.empty()) FUnlistedMaterials.emplace_back(material);
  TQzEffect* effect = FindEffect(std::string(AMaterial.Child("instance_effect").Attribute("url")));
  material->SetKind(effect->FKind);
  // An image whose file was missing gives no texture.
  auto hasImage = [](const TQzEffectMap& AMap) { return AMap.Image && !AMap.Image->FMissing; };
  auto addTexture = [&](TQzEffectMap& AMap, TColorChannelDef AChannel) {
    if (!hasImage(AMap)) return;
    // LoadImage leaves an image with an asset or with the missing mark, so this is reached just
    // when that rule is broken.
    if (!AMap.Image->FAsset) throw Exception("asset not assigned - failed to add texture def to material");
    material->AddTexture(AChannel, AMap.Image->FAsset, AMap.Image->FIsAssetOwner)->SetFlipping({});
  };
  material->Diffuse = effect->Map(TQzPhongMapMode::Diffuse).Color;
  addTexture(effect->Map(TQzPhongMapMode::Diffuse), TColorChannelDef::Diffuse);
  material->Ambient = effect->Map(TQzPhongMapMode::Ambient).Color;
  addTexture(effect->Map(TQzPhongMapMode::Ambient), TColorChannelDef::Ambient);
  material->Emissive = effect->Map(TQzPhongMapMode::Emission).Color;
  addTexture(effect->Map(TQzPhongMapMode::Emission), TColorChannelDef::Emissive);
  material->Specular = effect->Map(TQzPhongMapMode::Specular).Color;
  addTexture(effect->Map(TQzPhongMapMode::Specular), TColorChannelDef::Specular);
  // A displacement map overrides the kind taken from the effect: mkBumpMap when there is a
  // specular texture too, else mkNormalMap. Images whose file was missing do not count, so the
  // kind does not ask for a texture that was left out.
  if (hasImage(effect->Map(TQzPhongMapMode::Displacement))) {
    material->SetKind(hasImage(effect->Map(TQzPhongMapMode::Specular)) ? mkBumpMap : mkNormalMap);
    addTexture(effect->Map(TQzPhongMapMode::Displacement), TColorChannelDef::Normal);
  }
  return material;
}

void TDAEModel::ChangeMaterialNames(TDAEMesh* AMesh, const TDAEElement& ATechniqueCommon) {
  const TDAEElementList instances = ATechniqueCommon.Children("instance_material");
  if (instances.IsEmpty()) {
    // One default material is shared by the meshes without bindings; its name carries the id of
    // the first such mesh.
    if (!FDefaultMaterial) {
      FDefaultMaterial = TMaterialDef::Create(this, "default-" + AMesh->Id());
      FDefaultMaterial->Diffuse = TAlphaColorF::Create(0xFFD3D3D3u);
    }
    AMesh->SetMaterialReference(FDefaultMaterial);
    return;
  }
  // With symbol "mat0" and target "#wood", a reference whose id is "mat0" gets the id "wood" and
  // points at that material.
  for (const TDAEElement instance : instances) {
    const std::string symbol(instance.Attribute("symbol"));
    const std::string target = WithoutHash(instance.Attribute("target"));
    auto bind = [&](TMaterialRefDef* ARef) {
      ARef->SetId(target);
      ARef->SetReference(GetMaterial(target));
    };
    // A reference without an id takes the first instance. From then on it carries that target as
    // its id, so later instances reach it just by symbol.
    if (TMaterialRefDef* ref = AMesh->Material(); ref && (ref->Id().empty() || ref->Id() == symbol)) bind(ref);
    // Returning true keeps the traversal going, because several submeshes may use one symbol.
    AMesh->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
      if (auto* mesh = dynamic_cast<TCustomMeshDef*>(AChild))
        if (TMaterialRefDef* ref = mesh->Material(); ref && SameText(ref->Id(), symbol)) bind(ref);
      return true;
    });
  }
}

// --- lights and cameras --------------------------------------------------------------

void TDAEModel::LoadLights(const TDAEElement& ALibrary) {
  for (const TDAEElement light : ALibrary.Children("light")) AddLight(LoadLight(light));
}

void TDAEModel::LoadCameras(const TDAEElement& ALibrary) {
  for (const TDAEElement camera : ALibrary.Children("camera")) AddCamera(LoadCamera(camera));
}

// What is neither a directional nor a spot light with child elements, an ambient light for
// example, becomes a point light.
TLightDef* TDAEModel::LoadLight(const TDAEElement& ALight) {
  TObjectPtr<TLightDef> light(TLightDef::Create());
  light->SetId(std::string(ALight.Attribute("id")));
  const TDAEElement technique = ALight.Child("technique_common");
  // Stays empty for a directional light, so the attenuation lookups below find no text and set
  // nothing.
  TDAEElement attenuated;
  if (technique.Child("directional").HasChildElements()) {
    light->SetLightType(TLightType::Directional);
  } else if (technique.Child("spot").HasChildElements()) {
    light->SetLightType(TLightType::Spot);
    attenuated = technique.Child("spot");
  } else {
    light->SetLightType(TLightType::Point);
    attenuated = technique.Child("point");
  }
  // A missing or malformed number leaves the value the light was created with. The settings are
  // en-US, so "0.5" reads the same under a system locale with decimal commas.
  auto number = [&](const char* AName, void (TLightDef::*ASetter)(Single)) {
    double v;
    if (TryStrToFloat(Trim(attenuated.Child(AName).Text()), v, FFormatSettings))
      (light.get()->*ASetter)(static_cast<Single>(v));
  };
  number("constant_attenuation", &TLightDef::SetConstantAttenuation);
  number("linear_attenuation", &TLightDef::SetLinearAttenuation);
  number("quadratic_attenuation", &TLightDef::SetQuadraticAttenuation);

  // Without an <extra> technique the light keeps the starting colour.
  TAlphaColorF color{0, 0, 0, 1};
  const TDAEElementList extras = ALight.Children("extra");
  const TDAEElementList techniques = extras.IsEmpty() ? TDAEElementList() : extras[0].Children("technique");
  if (!techniques.IsEmpty()) {
    for (const TDAEElement child : techniques[0].ChildElements()) {
      const std::string name = LowerCase(child.Name());
      // Unlike the attenuation values, text that is no number raises here, and the holder then
      // frees the light. Called on demand, so elements with other names are skipped without
      // parsing their text.
      auto value = [&] { return static_cast<Single>(StrToFloat(Trim(child.Text()), FFormatSettings)); };
      if (name == "red")
        color.R = value();
      else if (name == "green")
        color.G = value();
      else if (name == "blue")
        color.B = value();
      else if (name == "spotsize")
        light->SetSpotExponent(value());
      else if (name == "spotblend")
        light->SetSpotCutOff(value());
      else if (name == "energy")
        light->SetIntensity(value());
    }
  }
  light->SetDiffuse(color);
  return light.release();
}

// Both camera types share the code below and differ in the element read and in the name of the
// value given to SetFOV, <xfov> or <xmag>. Optics of another kind, or without child elements,
// raise and end the load.
TCameraDef* TDAEModel::LoadCamera(const TDAEElement& ACamera) {
  TObjectPtr<TCameraDef> camera(TCameraDef::Create());
  camera->SetId(std::string(ACamera.Attribute("id")));
  const TDAEElement technique = ACamera.Child("optics").Child("technique_common");
  TDAEElement settings;
  const char* fov;
  if (technique.Child("perspective").HasChildElements()) {
    camera->SetCameraType(TCameraType::PerspectiveCamera);
    settings = technique.Child("perspective");
    fov = "xfov";
  } else if (technique.Child("orthographic").HasChildElements()) {
    camera->SetCameraType(TCameraType::OrthographicCamera);
    settings = technique.Child("orthographic");
    fov = "xmag";
  } else {
    throw Exception("unsupported camera type");
  }
  auto number = [&](const char* AName, void (TCameraDef::*ASetter)(Single)) {
    double v;
    if (TryStrToFloat(Trim(settings.Child(AName).Text()), v, FFormatSettings))
      (camera.get()->*ASetter)(static_cast<Single>(v));
  };
  number(fov, &TCameraDef::SetFOV);
  number("aspect_ratio", &TCameraDef::SetAspectRatio);
  number("znear", &TCameraDef::SetNearPlane);
  number("zfar", &TCameraDef::SetFarPlane);
  return camera.release();
}

}  // namespace Korvane
