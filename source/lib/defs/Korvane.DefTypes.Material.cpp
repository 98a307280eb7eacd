// Texture and material definitions.
#include <cmath>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "platform/rtl/Paths.h"

namespace Korvane {

// Reads, writes and owns the data of materials and of the textures they carry. A material keeps
// owning lists of textures, shaders and, for the layered kind, sub-materials; reading fills the
// plain members first, then creates each list element, puts it into its list and lets it read its
// own object, so that a throw half way leaves no element without an owner. A texture finds its
// asset through its material: in the package of the material's model when there is one, otherwise
// among the assets the model lists or as a new asset of its own. FIsAssetOwner decides who frees
// that asset and has to be set before SetAssetRef runs.
KORVANE_IMPLEMENT_CLASS(TTextureDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TMaterialDef, "Korvane.DefTypes")

namespace {

using DefJson::AsArray;
using DefJson::AsObject;
using DefJson::Member;

// Views four floats starting at R as one span, which relies on the components lying next to each
// other in memory. The span points into AColor and must not outlive it.
std::span<const Single> ColorValues(const TAlphaColorF& AColor) { return {&AColor.R, 4}; }

// Whether a file name's folder part is relative (or missing): not starting
// at a root or a drive.
bool IsRelativeFolder(const std::string& AName) {
  // "a.png" and "tex/a.png" are relative, as is an empty name. "/tex/a.png" is ruled out by its
  // first character and "C:\a.png" by the colon in second place, which also rules out a name such
  // as "C:a.png".
  if (AName.empty()) return true;
  if (AName[0] == '/' || AName[0] == '\\') return false;
  return !(AName.size() >= 2 && AName[1] == ':');
}

// Depth of layered sub-materials being read on this thread.
thread_local int GMaterialNesting = 0;

// Holds one level of sub-material reading for as long as it lives, so the count goes down again on
// a normal return and on a throw alike.
class TMaterialNestingGuard {
 public:
  TMaterialNestingGuard() {
    // Tested before the increment: a constructor that throws never gets its destructor run, so a
    // refused level must not have been counted. The limit keeps a deeply nested file from using up
    // the stack.
    if (GMaterialNesting >= MaxDefinitionNesting)
      throw EDefinitionReadError::CreateFmt("sub-material nesting deeper than %d levels", {MaxDefinitionNesting});
    ++GMaterialNesting;
  }
  ~TMaterialNestingGuard() { --GMaterialNesting; }
  // A copy would count down once more without having counted up.
  TMaterialNestingGuard(const TMaterialNestingGuard&) = delete;
  TMaterialNestingGuard& operator=(const TMaterialNestingGuard&) = delete;
};

}  // namespace

// ===========================================================================
// TTextureDef

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner)
    : FMaterial(AMaterial), FChannel(AChannel), FIsAssetOwner(AIsAssetOwner) {
  // Done in the body, when the other members are set: SetAssetRef reads FMaterial and
  // FIsAssetOwner.
  SetAssetRef(AAsset);
}

// Whether to free the asset is decided by asking the material for its model, so a texture has to
// go while its material can still answer. ~TMaterialDef sees to that by dropping its list in its
// body.
TTextureDef::~TTextureDef() {
  // An asset the definition made is freed by the model it was registered
  // with; without a model nobody else holds it.
  if (FIsAssetOwner && FAssetRef && !(FMaterial && FMaterial->Model())) FAssetRef->Free();
  FAssetRef = nullptr;
}

// Stores the asset and registers it with the material's model. The asset held before is not freed
// here; a caller that owns it deals with it first, as ReadAsset does.
void TTextureDef::SetAssetRef(TObject* AValue) {
  FAssetRef = AValue;
  // Without a model there is nowhere to register the asset, and an owned one stays the
  // destructor's to free.
  if (!AValue || !FMaterial || !FMaterial->Model()) return;
  // The mark is set before the registration. GetAssetBitmapInstance reads it later to decide
  // whether a cached asset has to be copied.
  if (FIsAssetOwner)
    if (auto* asset = dynamic_cast<TKorvaneAsset*>(AValue)) asset->SetIsStandalone(true);
  FMaterial->Model()->RegisterTextureAsset(AValue);
}

// A missing material is an error, a missing model merely gives nullptr. ReadAsset therefore tests
// FMaterial before it calls this.
TObject* TTextureDef::GetAssetsPackage() {
  if (!FMaterial) throw Exception("failed to get package - material of TTextureDef not assigned");
  return FMaterial->Model() ? FMaterial->Model()->Package() : nullptr;
}

// Gives either a new copy, which nothing here keeps and the caller has to free, or the bitmap that
// belongs to the asset, which the caller must leave alone. nullptr means that no asset is set.
TBitmap* TTextureDef::GetAssetBitmapInstance(bool ADoClone) {
  if (!FAssetRef) return nullptr;
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(FAssetRef.Get());
  if (!asset) throw EInvalidCast("Invalid class typecast");
  TBitmap* bitmap = asset->Bitmap();
  if (!bitmap || bitmap->IsEmpty())
    throw Exception("failed to request bitmap instance of texture asset - texture was not loaded physically yet");
  // Overrides the caller's wish: a cached standalone asset yields a copy even when ADoClone came
  // in as false.
  if (asset->Cached() && asset->IsStandalone()) ADoClone = true;
  if (ADoClone) {
    TKorvaneTextureBitmap* copy = CreateKorvaneTextureBitmap();
    // Nobody else holds the copy yet, so it is freed here when Assign throws.
    try {
      copy->Assign(bitmap);
    } catch (...) {
      copy->Free();
      throw;
    }
    // The copy is this definition's alone: its wraps, the asset's flips.
    copy->WrapS = FWrapS;
    copy->WrapT = FWrapT;
    return copy;
  }
  // A bitmap of another class is handed out without wraps. On a shared one each request writes
  // this definition's wraps over those set before.
  if (auto* texture = dynamic_cast<TKorvaneTextureBitmap*>(bitmap)) {
    texture->WrapS = FWrapS;
    texture->WrapT = FWrapT;
  }
  // The flips applied to the shared bitmap are recorded with the asset, so
  // definitions that share it do not undo each other's.
  TTextureFlippings applied = asset->AppliedFlips();
  for (TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}) {
    // Just the difference between the wanted and the recorded flips is carried out, since flipping
    // twice undoes itself. With Vertical recorded and Horizontal wanted, the first pass flips
    // vertically back and drops the record, the second flips horizontally and records it; the same
    // request again then changes nothing.
    const bool wanted = FFlipping.Contains(flip);
    if (wanted == applied.Contains(flip)) continue;
    if (flip == TTextureFlipping::Vertical)
      bitmap->FlipVertical();
    else
      bitmap->FlipHorizontal();
    if (wanted)
      applied.Include(flip);
    else
      applied.Exclude(flip);
  }
  asset->SetAppliedFlips(applied);
  return bitmap;
}

// "Asset" is written in either case, as null when there is none. ReadAsset is then not reached on
// reading, because null does not cast to an object.
std::unique_ptr<TJSONObject> TTextureDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  o->AddPair("Channel", static_cast<Integer>(FChannel));
  o->AddPair("Flipping", TextureFlippingsToStr(FFlipping));
  o->AddPair("WrapS", TextureWrapToString(FWrapS));
  o->AddPair("WrapT", TextureWrapToString(FWrapT));
  if (auto* asset = dynamic_cast<TKorvaneAsset*>(FAssetRef.Get()))
    o->AddPair("Asset", asset->ToJSON());
  else
    o->AddPair("Asset", new TJSONNull());
  return o;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  const Integer channel = GetJSONInteger(AValue, "Channel", 0);
  // Checked as a plain number before the cast, so FChannel gets no value outside the enumeration.
  // ColorChannelDefCount itself is already out of range.
  if (channel < 0 || channel >= ColorChannelDefCount)
    throw EDefinitionReadError::CreateFmt("invalid texture channel %d", {channel});
  FChannel = static_cast<TColorChannelDef>(channel);
  const std::string flipping = GetJSONValueText(AValue, "Flipping", "");
  FFlipping = flipping.empty() ? TTextureFlippings{} : StrToTextureFlippings(flipping);
  // An absent or empty wrap leaves the present one in place, whereas an absent "Flipping" resets
  // the flips to none.
  const std::string wrapS = GetJSONValueText(AValue, "WrapS", "");
  if (!wrapS.empty()) FWrapS = StringToTextureWrap(wrapS);
  const std::string wrapT = GetJSONValueText(AValue, "WrapT", "");
  if (!wrapT.empty()) FWrapT = StringToTextureWrap(wrapT);
  if (auto* asset = dynamic_cast<const TJSONObject*>(Member(AValue, "Asset"))) ReadAsset(AModel, asset);
}

// Ends in one of three ways: an asset of the package, an asset the model already lists, or a new
// one owned by this definition.
void TTextureDef::ReadAsset(TModelDef* AModel, const TJSONObject* AValue) {
  const TJSONValue* type = AValue->GetValue("Type");
  if (!type) throw Exception("failed to load asset - type not set");
  if (type->Value() != "Korvane.AssetsManager.TKorvaneTextureAsset" && type->Value() != "TKorvaneTextureAsset")
    throw Exception::CreateFmt("TextureDef contains a not compatible asset: %s", {type->Value()});
  // The material's own model goes first; AModel serves when the material has none.
  TModelDef* model = FMaterial && FMaterial->Model() ? FMaterial->Model() : AModel;
  // A package of another class casts to nullptr and is treated like no package.
  if (auto* package = FMaterial ? dynamic_cast<TKorvaneAssetsPackage*>(GetAssetsPackage()) : nullptr) {
    ReadPackageAsset(package, AValue);
    return;
  }
  // Without a package the asset stands alone (or is one the model lists).
  auto* asset = TKorvaneTextureAsset::Create(nullptr);
  try {
    asset->FromJSON(AValue);
  } catch (...) {
    asset->Free();
    throw;
  }
  if (model) {
    // The asset just read serves as the search key. On a match it is freed, and the listed one is
    // referenced without ownership and without registering it again.
    if (TKorvaneTextureAsset* listed = model->TryGetTextureAsset(asset)) {
      asset->Free();
      FIsAssetOwner = false;
      FAssetRef = listed;
      return;
    }
  }
  // The replaced asset is freed under the destructor's conditions. This has to precede the next
  // line, because FIsAssetOwner still speaks of the old asset here.
  if (FIsAssetOwner && FAssetRef && FAssetRef != asset && !(FMaterial && FMaterial->Model())) FAssetRef->Free();
  FIsAssetOwner = true;
  SetAssetRef(asset);
  std::string name = asset->OriginalFilename().empty() ? asset->Filename() : asset->OriginalFilename();
  if (model && !name.empty() && IsRelativeFolder(name) && !model->Filename().empty()) {
    // A relative name is taken against the model file's folder; files that
    // earlier versions wrote name it relative to the working folder of the
    // program that read the model, which is tried when the first is not
    // there.
    const std::string beside = IncludeTrailingPathDelimiter(ExtractFilePath(model->Filename())) + name;
    // For a model in /m/ and the name tex/a.png, /m/tex/a.png is taken when it exists and also
    // when neither file does. The name stays as read only when tex/a.png alone exists.
    if (FileExists(beside) || !FileExists(name)) name = beside;
  }
  // Comes after SetAssetRef, so the asset already has a holder should the import throw.
  asset->ImportFromStream(name, nullptr, {});
}

// The package's texture asset of the descriptor's id, below the model's
// asset when the model has one; a missing one is added and imported from
// its file, or by name only when the file is gone (its data is then read
// from the package's archive on demand).
void TTextureDef::ReadPackageAsset(TKorvaneAssetsPackage* APackage, const TJSONObject* AValue) {
  // Neither the material nor its model is tested: ReadAsset calls this only after it found the
  // package through both.
  TModelDef* model = FMaterial->Model();
  auto* owner = dynamic_cast<TKorvaneAsset*>(model->Asset());
  TGUID id{};
  if (const TJSONValue* text = AValue->GetValue("Id")) id = StringToGUID(text->Value());
  TKorvaneAsset* found = APackage->GetOwnerAssetFromId(owner, 1, id);
  if (!found) {
    // The place searched above and the place added to must agree, or the next texture with this id
    // would add its asset again.
    TKorvaneAssetsGroup* group = owner ? owner->GetSubGroup(1) : APackage->GetGroup(1);
    found = group ? group->AddEmptyAsset(id) : nullptr;
    auto* added = dynamic_cast<TKorvaneTextureAsset*>(found);
    // Catches a missing group as well as an added asset of another class, since both leave the
    // cast with nullptr.
    if (!added) throw EInvalidCast("Invalid class typecast");
    added->FromJSON(AValue);
    std::string name = added->OriginalFilename().empty() ? added->Filename() : added->OriginalFilename();
    // A stored name that is not found loses its folder and is looked for beside the model file:
    // old/tex/a.png with a model in /m/ becomes /m/a.png. ReadAsset, in contrast, keeps the folder
    // part.
    if (!name.empty() && !FileExists(name) && !model->Filename().empty())
      name = IncludeTrailingPathDelimiter(ExtractFilePath(model->Filename())) + ExtractFileName(name);
    if (!name.empty() && FileExists(name))
      added->ImportFromFile(name, {});
    else if (!name.empty())
      added->ImportFromStream(name, nullptr, {});
  }
  // Needed for an asset that was found, as the cast above covers just the added one.
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(found);
  if (!asset) throw EInvalidCast("Invalid class typecast");
  // The package owns its assets.
  FIsAssetOwner = false;
  // With FIsAssetOwner cleared first, the package's asset is not marked standalone.
  SetAssetRef(asset);
}

// ===========================================================================
// TMaterialDef

TMaterialDef::TMaterialDef(TModelDef* AModel, const std::string& AId) : FModel(AModel) {
  // A material without an id is not entered in the model's dictionary. FromJSON enters it later
  // when the file supplies one.
  FId = AId;
  if (AModel && !AId.empty()) AModel->AddMaterial(AId, this);
}

// The lists own their elements and are dropped in the body, while FModel is still there for the
// textures to ask about.
TMaterialDef::~TMaterialDef() {
  FTextures.reset();
  FShaders.reset();
  FMaterials.reset();
}

// Takes ownership: the list is created as an owning one and frees the texture. The returned
// pointer is merely borrowed.
TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
  if (!FTextures) FTextures = std::make_unique<TObjectList<TTextureDef>>(true);
  FTextures->Add(ATexDef);
  return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner) {
  return AddTexture(TTextureDef::Create(this, AChannel, AAsset, AIsAssetOwner));
}

// The first texture of the channel in list order wins; a later one of the same channel is not
// reached.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
  if (FTextures)
    for (TTextureDef* t : *FTextures)
      if (t->Channel() == AChannel) return t;
  return nullptr;
}

TShaderDef* TMaterialDef::AddShader(TShaderDef* AShader) {
  if (!FShaders) FShaders = std::make_unique<TObjectList<TShaderDef>>(true);
  FShaders->Add(AShader);
  return AShader;
}

// Takes ownership of AMaterial. The kind is tested before the null pointer because FromJSON passes
// nullptr just to raise this message. The model's dictionary loses its entry only if that is this
// very object; another material under the same id stays.
void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial) {
  if (FKind != mkLayered)
    throw Exception(
        "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
        "\"TMaterialDefKind.Layered\"");
  if (!AMaterial) return;
  // Owned once: by this list. A material the model's dictionary holds is
  // taken out of it.
  if (TModelDef* model = AMaterial->Model())
    if (model->GetMaterial(AMaterial->Id()) == AMaterial) model->ExtractMaterial(AMaterial->Id());
  // Keeps FromJSON from entering the material in the dictionary again, which would give it a
  // second holder.
  AMaterial->FIsSubMaterial = true;
  if (!FMaterials) FMaterials = std::make_unique<TObjectList<TMaterialDef>>(true);
  FMaterials->Add(AMaterial);
}

void TMaterialDef::ClearLayeredMaterials() { FMaterials.reset(); }

// Adds the size of each list object and what its elements report; sub-materials recurse through
// their own GetSize. A list that was never created adds nothing.
Int64 TMaterialDef::GetSize() {
  Int64 size = TCustomDef::GetSize();
  auto add = [&size](auto& AList) {
    if (!AList) return;
    size += static_cast<Int64>(sizeof(*AList));
    for (auto* item : *AList) size += item->GetSize();
  };
  add(FTextures);
  add(FShaders);
  add(FMaterials);
  return size;
}

// The numbers are checked before the first member is written, because JSON has no notation for
// infinity or NaN.
std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() {
  for (const TAlphaColorF* c : {&Diffuse, &Ambient, &Emissive, &Specular, &ReflectionColor, &RefractionColor, &Clipping})
    CheckFiniteWrite(ColorValues(*c), "Diffuse");
  const Single numbers[] = {Opacity, SpecPow, ReflectionPower, RefractionPower, Metallic, Roughness, AO, AlphaCutoff};
  CheckFiniteWrite(numbers, "Opacity");
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  o->AddPair("Model", FModel ? FModel->Id() : std::string());
  o->AddPair("Kind", static_cast<Integer>(FKind));
  // FromJSON reads the same members for each kind, so the two have to change together.
  if (FKind == mkCustom) {
    o->AddPair("ShadingModel", static_cast<Integer>(FShadingModel));
    o->AddPair("UseTexturing", UseTexturing);
    o->AddPair("UseTexture0", UseTexture0);
    o->AddPair("UseLighting", UseLighting);
    o->AddPair("UseVertexColor", UseVertexColor);
    o->AddPair("UseSpecular", UseSpecular);
  } else if (FKind == mkPBR) {
    // The material factory reads it for physically based materials too.
    o->AddPair("UseLighting", UseLighting);
  }
  o->AddPair("UseOpacity", UseOpacity);
  o->AddPair("Opacity", static_cast<double>(Opacity));
  o->AddPair("DoubleSided", DoubleSided);
  o->AddPair("Diffuse", ColorFToStr(Diffuse));
  o->AddPair("Ambient", ColorFToStr(Ambient));
  o->AddPair("Emissive", ColorFToStr(Emissive));
  o->AddPair("Specular", ColorFToStr(Specular));
  o->AddPair("SpecPow", static_cast<double>(SpecPow));
  o->AddPair("ReflectionColor", ColorFToStr(ReflectionColor));
  o->AddPair("ReflectionPower", static_cast<double>(ReflectionPower));
  o->AddPair("UseReflection", UseReflection);
  o->AddPair("RefractionColor", ColorFToStr(RefractionColor));
  o->AddPair("RefractionPower", static_cast<double>(RefractionPower));
  o->AddPair("UseRefraction", UseRefraction);
  o->AddPair("Metallic", static_cast<double>(Metallic));
  o->AddPair("Roughness", static_cast<double>(Roughness));
  o->AddPair("AO", static_cast<double>(AO));
  o->AddPair("UseClipping", UseClipping);
  o->AddPair("Clipping", ColorFToStr(Clipping));
  o->AddPair("UseAlphaCutoff", UseAlphaCutoff);
  o->AddPair("AlphaCutoff", static_cast<double>(AlphaCutoff));
  // A list that was never created gives no member, an emptied one an empty array.
  auto list = [&o](const char* AName, auto& AList) {
    if (!AList) return;
    auto a = std::make_unique<TJSONArray>();
    for (auto* item : *AList) a->Add(item->ToJSON());
    o->AddPair(AName, std::move(a));
  };
  list("Textures", FTextures);
  list("Shaders", FShaders);
  list("Materials", FMaterials);
  return o;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // The id may have come with the base call above. A sub-material is left out, as the list of its
  // parent owns it.
  if (FModel && !FId.empty() && !FIsSubMaterial && FModel->GetMaterial(FId) != this) FModel->AddMaterial(FId, this);
  // An absent number keeps the value passed in. The check follows the narrowing to Single, so a
  // number such as 1e300, finite as a double but infinite as a float, is refused too.
  auto single = [&](std::string_view AName, Single ACurrent) {
    const auto v = static_cast<Single>(GetJSONFloat(AValue, AName, ACurrent));
    const Single values[] = {v};
    CheckFiniteRead(values, AName);
    return v;
  };
  auto color = [&](std::string_view AName, const TAlphaColorF& ACurrent) {
    const TAlphaColorF c = GetJSONColor(AValue, AName, ACurrent);
    CheckFiniteRead(ColorValues(c), AName);
    return c;
  };
  const Integer kind = GetJSONInteger(AValue, "Kind", 0);
  // The bounds rely on mkDefault being the first and mkPBR the last of the enumeration.
  if (kind < mkDefault || kind > mkPBR) throw EDefinitionReadError::CreateFmt("invalid material kind %d", {kind});
  FKind = static_cast<TMaterialDefKind>(kind);
  if (FKind == mkCustom) {
    const Integer shading = GetJSONInteger(AValue, "ShadingModel", smLambert);
    if (shading < smLambert || shading > smPBR)
      throw EDefinitionReadError::CreateFmt("invalid shading model %d", {shading});
    FShadingModel = static_cast<TKorvaneShadingModel>(shading);
    UseTexturing = GetJSONBoolean(AValue, "UseTexturing", false);
    UseTexture0 = GetJSONBoolean(AValue, "UseTexture0", false);
    UseLighting = GetJSONBoolean(AValue, "UseLighting", false);
    UseVertexColor = GetJSONBoolean(AValue, "UseVertexColor", false);
    UseSpecular = GetJSONBoolean(AValue, "UseSpecular", false);
  } else if (FKind == mkPBR) {
    // Files written before it was stored lit every physically based material.
    UseLighting = GetJSONBoolean(AValue, "UseLighting", true);
  }
  UseOpacity = GetJSONBoolean(AValue, "UseOpacity", false);
  // An absent "Opacity" resets to 1, unlike the colours and strengths below, which keep the value
  // they have.
  Opacity = single("Opacity", 1);
  DoubleSided = GetJSONBoolean(AValue, "DoubleSided", false);
  Diffuse = color("Diffuse", Diffuse);
  Ambient = color("Ambient", Ambient);
  Emissive = color("Emissive", Emissive);
  Specular = color("Specular", Specular);
  SpecPow = single("SpecPow", SpecPow);
  ReflectionColor = color("ReflectionColor", ReflectionColor);
  ReflectionPower = single("ReflectionPower", ReflectionPower);
  UseReflection = GetJSONBoolean(AValue, "UseReflection", false);
  RefractionColor = color("RefractionColor", RefractionColor);
  RefractionPower = single("RefractionPower", RefractionPower);
  UseRefraction = GetJSONBoolean(AValue, "UseRefraction", false);
  Metallic = single("Metallic", Metallic);
  Roughness = single("Roughness", Roughness);
  AO = single("AO", AO);
  Clipping = color("Clipping", Clipping);
  // "Clipping" has to be read by now: in a file without the flag its alpha decides, so 0.5 turns
  // clipping on and 0 leaves it off.
  if (HasJSONValue(AValue, "UseClipping"))
    UseClipping = GetJSONBoolean(AValue, "UseClipping", false);
  else
    UseClipping = Clipping.A > 0;
  AlphaCutoff = single("AlphaCutoff", 0);
  UseAlphaCutoff = GetJSONBoolean(AValue, "UseAlphaCutoff", false);
  if (const TJSONValue* textures = Member(AValue, "Textures")) {
    if (!FTextures) FTextures = std::make_unique<TObjectList<TTextureDef>>(true);
    for (const TJSONValue* element : *AsArray(textures)) {
      const TJSONObject* o = AsObject(element);
      // The channel is a placeholder until FromJSON reads the real one. The list gets the texture
      // before that, so it frees it when the reading throws.
      TTextureDef* t = TTextureDef::Create(this, TColorChannelDef::Diffuse, nullptr, false);
      FTextures->Add(t);
      t->FromJSON(AModel, o);
    }
  }
  if (const TJSONValue* shaders = Member(AValue, "Shaders")) {
    if (!FShaders) FShaders = std::make_unique<TObjectList<TShaderDef>>(true);
    for (const TJSONValue* element : *AsArray(shaders)) {
      const TJSONObject* o = AsObject(element);
      TShaderDef* s = TShaderDef::Create();
      FShaders->Add(s);
      s->FromJSON(AModel, o);
    }
  }
  if (const TJSONValue* materials = Member(AValue, "Materials")) {
    if (FKind != mkLayered) AddLayeredMaterial(nullptr);  // raises the sub-material message
    const TJSONArray* array = AsArray(materials);
    // One guard spans the whole array, so siblings share a level and depth alone adds up: a
    // sub-material of a sub-material is read with the count at 2.
    TMaterialNestingGuard nesting;
    for (const TJSONValue* element : *array) {
      const TJSONObject* o = AsObject(element);
      // The empty id keeps the constructor from registering it, and the mark on the next line does
      // the same for the id read later.
      TMaterialDef* m = TMaterialDef::Create(FModel, std::string());
      m->FIsSubMaterial = true;
      try {
        AddLayeredMaterial(m);
      } catch (...) {
        m->Free();
        throw;
      }
      // Outside the try block on purpose: the list owns the material by now, and freeing it here
      // as well would free it twice.
      m->FromJSON(AModel, o);
    }
  }
}

}  // namespace Korvane
