// Materials and textures: colours and factors from "Properties70", the
// shading kind, and textures from files beside the model or from embedded
// video content.
#include <array>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Paths.h"

namespace Korvane {

namespace {

// True only when everything after the "Maya|" or "3dsMax|" prefix equals a table entry, case
// included: "3dsMax|main|ao_map" matches, "Maya|metalness2" and a bare "metalness" do not.
// LoadMaterialFromNode uses it to switch a material to mkPBR on the mere presence of such a
// property; the property's value is not read.
bool IsPBRName(const std::string& AName) {
  static const std::array<const char*, 11> maya = {
      "baseColor",         "normalCamera",      "emissionColor",    "metalness",
      "diffuseRoughness",  "TEX_color_map",     "TEX_normal_map",   "TEX_emissive_map",
      "TEX_metallic_map",  "TEX_roughness_map", "TEX_ao_map"};
  static const std::array<const char*, 12> max = {
      "Parameters|base_color_map", "Parameters|bump_map",     "Parameters|emission_map", "Parameters|metalness_map",
      "Parameters|roughness_map",  "main|base_color_map",     "main|norm_map",           "main|emit_color_map",
      "main|ao_map",               "main|opacity_map",        "main|metalness_map",      "main|specular_map"};
  if (AName.rfind("Maya|", 0) == 0) {
    for (const char* n : maya)
      if (AName.compare(5, std::string::npos, n) == 0) return true;
  } else if (AName.rfind("3dsMax|", 0) == 0) {
    for (const char* n : max)
      if (AName.compare(7, std::string::npos, n) == 0) return true;
  }
  return false;
}

// The channel of a texture connected under AProperty; false for a name
// outside the table.
bool ChannelOf(const std::string& AProperty, TColorChannelDef& AChannel) {
  // An empty name, as from a connection that carries no property, counts as diffuse.
  if (AProperty.empty() || AProperty == "DiffuseColor") AChannel = TColorChannelDef::Diffuse;
  else if (AProperty == "AmbientColor") AChannel = TColorChannelDef::Ambient;
  else if (AProperty == "EmissiveColor") AChannel = TColorChannelDef::Emissive;
  else if (AProperty == "SpecularColor" || AProperty == "Bump") AChannel = TColorChannelDef::Specular;
  else if (AProperty == "NormalMap") AChannel = TColorChannelDef::Normal;
  else if (AProperty.rfind("Maya|", 0) == 0) {
    const std::string n = AProperty.substr(5);
    AChannel = n == "metalness"          ? TColorChannelDef::Metalness
               : n == "diffuseRoughness" ? TColorChannelDef::Roughness
                                         : TColorChannelDef::Diffuse;
  } else {
    // AChannel stays unassigned here, so callers must test the result before using it.
    return false;
  }
  return true;
}

// The extension of embedded image bytes by their signature; ".tga" (which
// has none) for anything else.
std::string EmbeddedExtension(const TFBXBytes& AData) {
  auto starts = [&](std::string_view AMagic) {
    // The size test comes first so that short or empty data never reads past its end. The cast
    // matters where char is signed: '\x89' would be -119 there and never equal the byte 137.
    return AData.size() >= AMagic.size() && std::equal(AMagic.begin(), AMagic.end(), AData.begin(),
                                                       [](char A, uint8_t B) { return static_cast<uint8_t>(A) == B; });
  };
  if (starts("\x89PNG")) return ".png";
  if (starts("\xFF\xD8")) return ".jpg";
  if (starts("DDS ")) return ".dds";
  if (starts("GIF8")) return ".gif";
  if (starts("BM")) return ".bmp";
  // The lengths are given because both signatures contain a zero byte, at which a plain literal
  // would be cut short.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ".tif";
  return ".tga";
}

}  // namespace

// Builds one material in three steps whose order matters: properties set colours and a first kind,
// connections add textures, and the kind is then adjusted to the channels those textures filled. A
// node without children yields no material.
void TFBXModel::LoadMaterialFromNode(TFBXNode* ANode) {
  if (ANode->ChildCount() == 0) return;
  TMaterialDef* m = TMaterialDef::Create(this, ANode->ObjectName() + "Mat");
  // The model's colour holds unless a usable "DiffuseColor" replaces it below.
  m->Diffuse = FDiffuseColor;

  if (const TFBXNode* props = ANode->FindFirstNode("Properties70")) {
    if (const TFBXNodeList* ps = props->FindNodes("P")) {
      for (const auto& p : ps->Items) {
        const TFBXProperty* first = p->Prop(0);
        if (!first) continue;
        const std::string name = first->AsText();
        auto colour = [&](TAlphaColorF& ATarget) {
          const TAlphaColorF c = p->GetPropertyValue().AsColor();
          // A colour near black is taken as not set and leaves the target as it was, so a
          // DiffuseColor of (0, 0, 0) keeps FDiffuseColor. Alpha is forced to 1, since opacity is
          // handled as a property of its own.
          if (!IsVector3DNearZero(TVector3D{c.R, c.G, c.B, 0}, false)) ATarget = TAlphaColorF{c.R, c.G, c.B, 1};
        };
        if (name == "AmbientColor") colour(m->Ambient);
        else if (name == "DiffuseColor") colour(m->Diffuse);
        else if (name == "EmissiveColor") colour(m->Emissive);
        else if (name == "SpecularColor") colour(m->Specular);
        else if (name == "ReflectionColor") colour(m->ReflectionColor);
        else if (name == "ShadingModel") {
          const std::string t = p->GetPropertyValue().AsString();
          // The match is exact; any other text gives mkDefault. Entries apply in file order, so
          // the last one that sets the kind wins.
          m->SetKind(t == "Phong" ? mkPhong : t == "Lambert" ? mkLambert : t == "Blinn" ? mkBlinnPhong : mkDefault);
        } else if (name == "Shininess") {
          m->SpecPow = static_cast<Single>(p->GetPropertyValue().AsFloat());
        } else if (name == "ReflectionFactor") {
          m->ReflectionPower = static_cast<Single>(p->GetPropertyValue().AsFloat());
        } else if (name == "Reflectivity") {
          m->UseReflection = p->GetPropertyValue().AsFloat() > 1e-4;
        } else if (name == "Opacity" || name == "TransparencyFactor") {
          m->Opacity = static_cast<Single>(p->GetPropertyValue().AsFloat());
          if (m->Opacity < 1) m->UseOpacity = true;
        } else if (IsPBRName(name)) {
          m->SetKind(mkPBR);
        }
      }
    }
  }

  // The texture may sit at either end of a connection, so both are tested. Data carries the
  // property name from which ChannelOf picks the channel.
  for (PFBXConnection c : ConnectionsOf(ANode)) {
    if (c->Node1->Name == "Texture")
      LoadTextureFromNode(m, c->Node1, c->Data);
    else if (c->Node2->Name == "Texture")
      LoadTextureFromNode(m, c->Node2, c->Data);
    else if (c->Node1->Name == "LayeredTexture")
      LoadLayeredTexture(m, c->Node1);
    else if (c->Node2->Name == "LayeredTexture")
      LoadLayeredTexture(m, c->Node2);
  }

  // Runs after the connections because the channels exist only once textures are loaded. A normal
  // map alone gives mkNormalMap, normal plus specular gives mkPBR, and specular alone keeps the
  // kind and sets UseSpecular. A kind already mkPBR is left alone.
  const TMaterialDefKind kind = m->Kind();
  if (m->Textures() && m->Textures()->Count() > 0 &&
      (kind == mkDefault || kind == mkLambert || kind == mkPhong || kind == mkBlinnPhong)) {
    if (m->TextureChannelExists(TColorChannelDef::Normal))
      m->SetKind(m->TextureChannelExists(TColorChannelDef::Specular) ? mkPBR : mkNormalMap);
    else if (m->TextureChannelExists(TColorChannelDef::Specular))
      m->UseSpecular = true;
  }
}

// Adds the texture from a file on disk if one is found, otherwise from the bytes of connected
// "Video" nodes. A property without a channel adds nothing.
void TFBXModel::LoadTextureFromNode(TMaterialDef* AMaterial, TFBXNode* ATexture, const std::string& AProperty) {
  if (ATexture->ChildCount() == 0) return;
  TColorChannelDef channel;
  if (!ChannelOf(AProperty, channel)) return;
  std::string file;
  // The package keeps the model's textures; without one the texture
  // definitions own them.
  if (GetTextureFileName(ATexture, file)) {
    if (TKorvaneTextureAsset* asset = ImportTextureAsset(file, nullptr))
      AMaterial->AddTexture(channel, asset, !Package());
    // A resolved file ends the search even if its import returned null; embedded content is not
    // tried then.
    return;
  }
  for (PFBXConnection c : ConnectionsOf(ATexture)) {
    if (c->Kind != fbxOO) continue;
    TFBXNode* video = c->Node1 == ATexture ? c->Node2 : c->Node1;
    if (video->Name != "Video") continue;
    const TFBXProperty* content = video->FindNodeProperty("Content", 0);
    if (!content || content->TypeCode() != 'R') continue;
    // Embedded content without a file name is named after its texture,
    // with the extension its bytes show.
    std::string name = file;
    // After a failed search, file may still hold the last path tried, which then names the
    // embedded content. Only when it is empty is a name made up: an unnamed texture with Id 42 and
    // PNG bytes becomes "texture42.png".
    if (name.empty()) {
      name = ATexture->ObjectName();
      if (name.empty()) name = "texture" + std::to_string(ATexture->Id);
      name += EmbeddedExtension(content->Data.Data);
    }
    // The stream lives only for this pass of the loop and works on a copy of the node's bytes.
    TBytesStream stream(TBytes(content->Data.Data.begin(), content->Data.Data.end()));
    if (TKorvaneTextureAsset* asset = ImportTextureAsset(name, &stream))
      AMaterial->AddTexture(channel, asset, !Package());
  }
}

// Only the first connected texture is used, with the channel taken from its own connection to the
// layered node; further layers are ignored.
void TFBXModel::LoadLayeredTexture(TMaterialDef* AMaterial, TFBXNode* ALayered) {
  for (PFBXConnection c : ConnectionsOf(ALayered)) {
    if (c->Node1->Name == "Texture") {
      LoadTextureFromNode(AMaterial, c->Node1, c->Data);
      return;
    }
    if (c->Node2->Name == "Texture") {
      LoadTextureFromNode(AMaterial, c->Node2, c->Data);
      return;
    }
  }
}

// "Media" is tried before "RelativeFilename". On false, AFileName is not necessarily empty: it
// keeps what the last attempt left.
bool TFBXModel::GetTextureFileName(TFBXNode* ATexture, std::string& AFileName) {
  AFileName.clear();
  if (const TFBXProperty* media = ATexture->FindNodeProperty("Media", 0)) {
    AFileName = ExtractFBXObjectName(media->AsText());
    if (ResolveTextureFile(AFileName)) return true;
  }
  if (const TFBXProperty* relative = ATexture->FindNodeProperty("RelativeFilename", 0)) {
    AFileName = relative->AsText();
    if (ResolveTextureFile(AFileName)) return true;
  }
  return false;
}

// AName is both input and result. For a model "/m/ship.fbx" and the name "tex\Hull.png", the
// candidates are "/m/tex/Hull.png", "/m/Hull.png" and "/m/textures/Hull.png", in that order. A
// model without a file name leaves the folder empty, so relative names are then looked up from the
// current directory.
bool TFBXModel::ResolveTextureFile(std::string& AName) {
  // Names written on other systems: "\" and "/" both separate, a drive
  // letter roots nothing here, and each component may differ in case.
  const std::string name = ToLocalFilePath(AName);
  if (name.empty()) return false;
  // Files are named by their full paths: what is written from the model
  // names them wherever it is read.
  const std::string folder = Filename().empty() ? std::string() : ExtractFilePath(ExpandFileName(Filename()));
  const std::string bare = ExtractFileName(name);
  const std::string candidates[3] = {IsPathRooted(name) ? name : folder + name, folder + bare,
                                     folder + "textures/" + bare};
  for (const std::string& c : candidates) {
    // Each candidate overwrites AName before the test, so after a failure the caller's original
    // text is gone.
    AName = c;
    if (FindFileIgnoringCase(AName)) {
      AName = ExpandFileName(AName);
      return true;
    }
  }
  return false;
}

}  // namespace Korvane
