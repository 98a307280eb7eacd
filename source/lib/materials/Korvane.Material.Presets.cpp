/*
 * Gives the preset materials and their sources their behaviour, publishes the sources' properties
 * and registers the source classes while the program is loaded. A source makes its matching
 * material in CreateMaterial; the material's Construct picks shading model and switches, and its
 * shader node overrides seed the defines of the two builders. Image properties of a source go
 * through named bitmap slots that its DefaultSlots declares, so slot names must agree in both
 * places. The parallax switches instead cast the source's current material to the preset class and
 * act on its defines.
 */
#include "lib/materials/Korvane.Material.Presets.h"

namespace Korvane {

namespace {

// The two flags leave out whole groups of properties. Lambert passes (true, true) and publishes
// seven; POM passes (true, false) and publishes five, without UseVertexColor and UseColorClipping.
template <class T>
void PublishSwitches(TClassBuilder<T>& B, bool ATexturing, bool AVertexColor) {
  B.Property("UseLighting", &T::UseLighting, &T::SetUseLighting);
  B.Property("UseSpecular", &T::UseSpecular, &T::SetUseSpecular);
  if (ATexturing) {
    B.Property("UseTexturing", &T::UseTexturing, &T::SetUseTexturing);
    B.Property("UseTexture0", &T::UseTexture0, &T::SetUseTexture0);
  }
  if (AVertexColor) {
    B.Property("UseVertexColor", &T::UseVertexColor, &T::SetUseVertexColor);
    B.Property("UseColorClipping", &T::UseColorClipping, &T::SetUseColorClipping);
  }
  // Images live in the stored Bitmaps collection.
  if (ATexturing) B.Property("Texture", &T::Texture, &T::SetTexture).Stored(false);
}

// T must offer the component accessors under these names. They are resolved at compile time, so
// the normal-map and POM sources can share this list although neither derives from the other.
template <class T>
void PublishDisplacement(TClassBuilder<T>& B) {
  B.Property("NormalMap", &T::NormalMap, &T::SetNormalMap).Stored(false);
  B.Property("DisplacementMap", &T::DisplacementMap, &T::SetDisplacementMap).Stored(false);
  // Each of the four lambda pairs binds one fixed index, so the vector is edited as four plain
  // numbers. The indexes must stay in step with Component: 0 to 3 are X, Y, Z and W.
  B.Property("DisplacementX", [](const T* S) { return S->DisplacementComponent(0); },
             [](T* S, Single V) { S->SetDisplacementComponent(0, V); });
  B.Property("DisplacementY", [](const T* S) { return S->DisplacementComponent(1); },
             [](T* S, Single V) { S->SetDisplacementComponent(1, V); });
  B.Property("DisplacementZ", [](const T* S) { return S->DisplacementComponent(2); },
             [](T* S, Single V) { S->SetDisplacementComponent(2, V); });
  B.Property("DisplacementDir", [](const T* S) { return S->DisplacementComponent(3); },
             [](T* S, Single V) { S->SetDisplacementComponent(3, V); });
}

// The extra slots of the presets: user images, never in the pool array.
TKorvaneBitmapSlot ImageSlot(const char* AName, TPixelFormatEx AFormat, bool AProtect) {
  TKorvaneBitmapSlot slot;
  slot.Name = AName;
  slot.Format = AFormat;
  slot.IgnoreInArray = true;
  slot.ProtectFormatSettings = AProtect;
  return slot;
}

// Returns a reference into AVector, so the result can be assigned to but must not outlive the
// vector. Index 3 reaches W through the default branch, as does any index other than 0, 1 or 2.
Single& Component(TVector3D& AVector, Integer AIndex) {
  switch (AIndex) {
    case 0:
      return AVector.X;
    case 1:
      return AVector.Y;
    case 2:
      return AVector.Z;
    default:
      return AVector.W;
  }
}

// ABuilder is used without a null test, so the node has to exist before the call.
void AddDefines(TKorvaneNodeBuilder* ABuilder, std::initializer_list<const char*> ANames) {
  for (const char* name : ANames) ABuilder->AddDefine(name);
}

}  // namespace

// The materials are implemented without a property list; the sources below publish the properties
// that concern them.
KORVANE_IMPLEMENT_CLASS(TKorvaneVertexColorMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvaneLambertMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvanePhongMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvaneBlinnMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvaneNormalMapMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvaneBumpMapMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvanePOMMaterial, "Korvane.Material.Presets")
KORVANE_IMPLEMENT_CLASS(TKorvanePBRMaterial, "Korvane.Material.Presets")

KORVANE_IMPLEMENT_CLASS(TKorvaneVertexColorMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvaneVertexColorMaterialSource>& B) {
                          using T = TKorvaneVertexColorMaterialSource;
                          // The same four properties, in the same order, as PublishSwitches(B,
                          // false, true) would give. No texture property appears, which fits a
                          // material that strips the texture defines before each build.
                          B.Property("UseLighting", &T::UseLighting, &T::SetUseLighting);
                          B.Property("UseSpecular", &T::UseSpecular, &T::SetUseSpecular);
                          B.Property("UseVertexColor", &T::UseVertexColor, &T::SetUseVertexColor);
                          B.Property("UseColorClipping", &T::UseColorClipping, &T::SetUseColorClipping);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneLambertMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvaneLambertMaterialSource>& B) { PublishSwitches(B, true, true); })
KORVANE_IMPLEMENT_CLASS(TKorvanePhongMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvanePhongMaterialSource>& B) { PublishSwitches(B, true, true); })
KORVANE_IMPLEMENT_CLASS(TKorvaneBlinnMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvaneBlinnMaterialSource>& B) { PublishSwitches(B, true, true); })
KORVANE_IMPLEMENT_CLASS(TKorvaneNormalMapMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvaneNormalMapMaterialSource>& B) {
                          PublishSwitches(B, true, true);
                          PublishDisplacement(B);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneBumpMapMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvaneBumpMapMaterialSource>& B) {
                          using T = TKorvaneBumpMapMaterialSource;
                          // The one property this source adds to the normal-map source it derives
                          // from.
                          B.Property("SpecularMap", &T::SpecularMap, &T::SetSpecularMap).Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvanePOMMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvanePOMMaterialSource>& B) {
                          using T = TKorvanePOMMaterialSource;
                          PublishSwitches(B, true, false);
                          PublishDisplacement(B);
                          B.Property("ParallaxOcclusionMap", &T::ParallaxOcclusionMap, &T::SetParallaxOcclusionMap)
                              .Stored(false);
                          B.Property("ParallaxDiscardEdges", &T::ParallaxDiscardEdges, &T::SetParallaxDiscardEdges);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvanePBRMaterialSource, "Korvane.Material.Presets",
                        [](TClassBuilder<TKorvanePBRMaterialSource>& B) {
                          using T = TKorvanePBRMaterialSource;
                          // The UsePBR accessors published below are inherited; of the switches
                          // here, this source itself declares just UseParallaxOcclusion. The five
                          // images are marked as not stored, the seven switches are not.
                          B.Property("MetalnessTexture", &T::MetalnessTexture, &T::SetMetalnessTexture).Stored(false);
                          B.Property("RoughnessTexture", &T::RoughnessTexture, &T::SetRoughnessTexture).Stored(false);
                          B.Property("AmbientOcclusionTexture", &T::AmbientOcclusionTexture,
                                     &T::SetAmbientOcclusionTexture)
                              .Stored(false);
                          B.Property("EmissiveTexture", &T::EmissiveTexture, &T::SetEmissiveTexture).Stored(false);
                          B.Property("SpecularMap", &T::SpecularMap, &T::SetSpecularMap).Stored(false);
                          B.Property("UseParallaxOcclusion", &T::UseParallaxOcclusion, &T::SetUseParallaxOcclusion);
                          B.Property("UsePBRAlbedoTexture", &T::UsePBRAlbedoTexture, &T::SetUsePBRAlbedoTexture);
                          B.Property("UsePBRMetallicTexture", &T::UsePBRMetallicTexture, &T::SetUsePBRMetallicTexture);
                          B.Property("UsePBRRoughnessTexture", &T::UsePBRRoughnessTexture,
                                     &T::SetUsePBRRoughnessTexture);
                          B.Property("UsePBRAOTexture", &T::UsePBRAOTexture, &T::SetUsePBRAOTexture);
                          B.Property("UsePBREmissiveTexture", &T::UsePBREmissiveTexture, &T::SetUsePBREmissiveTexture);
                          B.Property("UsePBRSpecularTexture", &T::UsePBRSpecularTexture, &T::SetUsePBRSpecularTexture);
                        })

namespace {
// Registration and unregistration both read this one list, so they cover the same classes. A new
// preset source has to be added here to be registered with the others.
const std::initializer_list<TClass>& SourceClasses() {
  // The array behind a static initializer_list lives as long as the list, so the returned
  // reference stays valid after the call.
  static const std::initializer_list<TClass> classes = {
      TKorvaneVertexColorMaterialSource::ClassInfo(), TKorvaneLambertMaterialSource::ClassInfo(),
      TKorvanePhongMaterialSource::ClassInfo(),       TKorvaneBlinnMaterialSource::ClassInfo(),
      TKorvaneNormalMapMaterialSource::ClassInfo(),   TKorvaneBumpMapMaterialSource::ClassInfo(),
      TKorvanePOMMaterialSource::ClassInfo(),         TKorvanePBRMaterialSource::ClassInfo()};
  return classes;
}
// The global object below registers during static initialization. Its constructor calls
// SourceClasses first, so the static list is complete before this object is and is destroyed after
// it; the destructor can therefore still read the list.
struct TMaterialPresetsRegistration {
  TMaterialPresetsRegistration() { RegisterClasses(SourceClasses()); }
  ~TMaterialPresetsRegistration() { UnRegisterClasses(SourceClasses()); }
} MaterialPresetsRegistration;
}  // namespace

// ---------------------------------------------------------------------------
// Materials

void TKorvaneVertexColorMaterial::Construct() {
  // The base runs first so that the preset's values below win over whatever the base sets.
  inherited::Construct();
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(false);
  SetUseTexture0(false);
  SetUseVertexColor(true);
}

// The defines are corrected before the inherited build uses them. A "USE_TEXTURE" added since the
// last build is dropped again, and a "LIGHTING" removed meanwhile comes back, so the values set in
// Construct are not what enforces this.
void TKorvaneVertexColorMaterial::BuildVertexShader() {
  AddDefines(FVSNode.get(), {"USE_VERTEXCOLOR", "LIGHTING"});
  FVSNode->RemoveDefine("USE_TEXTURE");
  FVSNode->RemoveDefine("USE_TEXTURE0");
  inherited::BuildVertexShader();
}

// Has to make the same four changes as BuildVertexShader; otherwise the two stages would be
// generated from different vertex colour and texture defines.
void TKorvaneVertexColorMaterial::BuildFragmentShader() {
  AddDefines(FFSNode.get(), {"USE_VERTEXCOLOR", "LIGHTING"});
  FFSNode->RemoveDefine("USE_TEXTURE");
  FFSNode->RemoveDefine("USE_TEXTURE0");
  inherited::BuildFragmentShader();
}

void TKorvaneLambertMaterial::Construct() {
  inherited::Construct();
  // Written straight into the shader data, whereas the normal-map preset goes through
  // SetShadingModel.
  FShaderData.ShadingModel = smLambert;
  SetUseLighting(true);
  // This is the one preset here that switches specular off.
  SetUseSpecular(false);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TKorvanePhongMaterial::Construct() {
  inherited::Construct();
  FShaderData.ShadingModel = smPhong;
  // Phong and Blinn start with the same shininess and switches, so the shading model is the sole
  // difference between their two Construct methods.
  SetShininess(50);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

void TKorvaneBlinnMaterial::Construct() {
  inherited::Construct();
  FShaderData.ShadingModel = smBlinnPhong;
  SetShininess(50);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

// The bump-map material has no Construct of its own, so these values apply to it too. Shininess is
// not set here and stays as the base left it.
void TKorvaneNormalMapMaterial::Construct() {
  inherited::Construct();
  SetShadingModel(smBlinnPhong);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

// The inherited call comes first because it provides the node that AddDefines then writes to. The
// fragment override adds the same six names, so that both stages agree on the normal-map inputs.
void TKorvaneNormalMapMaterial::CreateVertexShaderNode() {
  inherited::CreateVertexShaderNode();
  AddDefines(FVSNode.get(), {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"});
}

void TKorvaneNormalMapMaterial::CreateFragmentShaderNode() {
  inherited::CreateFragmentShaderNode();
  AddDefines(FFSNode.get(), {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"});
}

// The defines stack up along the class chain: the normal-map override adds its six names, then
// this one adds "SPECULARMAP" as a seventh.
void TKorvaneBumpMapMaterial::CreateVertexShaderNode() {
  inherited::CreateVertexShaderNode();
  FVSNode->AddDefine("SPECULARMAP");
}

void TKorvaneBumpMapMaterial::CreateFragmentShaderNode() {
  inherited::CreateFragmentShaderNode();
  FFSNode->AddDefine("SPECULARMAP");
}

// No shading model is chosen here, so the inherited one stays in force until a derived class such
// as the PBR material replaces it.
void TKorvanePOMMaterial::Construct() {
  inherited::Construct();
  // Only the block's copy: every draw writes NormalIntensity over it.
  FShaderData.PassData[0].NormalIntensity = 0.1f;
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
}

// The first six names repeat those of the normal-map material, which is not a base of this class.
// "POM_DISCARD" is among the names, so edge discarding starts switched on.
void TKorvanePOMMaterial::CreateVertexShaderNode() {
  inherited::CreateVertexShaderNode();
  AddDefines(FVSNode.get(),
             {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"});
}

void TKorvanePOMMaterial::CreateFragmentShaderNode() {
  inherited::CreateFragmentShaderNode();
  AddDefines(FFSNode.get(),
             {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"});
}

// The fragment node stands for both stages, which works as long as the define is changed in both
// together. Before that node exists the answer is false, whatever the default will be.
bool TKorvanePOMMaterial::ParallaxDiscardEdges() const { return FFSNode && FFSNode->Defined("POM_DISCARD"); }

void TKorvanePOMMaterial::SetParallaxDiscardEdges(bool AValue) {
  // The define changes before DoChange, so whatever reacts to the change finds the new state.
  // There is no test for an equal value: setting the same value again still calls DoChange.
  SwitchDefine("POM_DISCARD", AValue, true);
  DoChange();
}

// Runs the POM Construct first and then replaces parts of its result, such as the shading model.
void TKorvanePBRMaterial::Construct() {
  inherited::Construct();
  TKorvaneShaderMaterial& m = FShaderData.Material[0];
  m.Ambient = TAlphaColorF::Create(0.03f, 0.03f, 0.03f, 1);
  // Scales the displacement already in the block, so the inherited Construct has to run before it.
  // All four components are halved, W included: 0.2 becomes 0.1.
  m.Displacement = TVector3D{m.Displacement.X * 0.5f, m.Displacement.Y * 0.5f, m.Displacement.Z * 0.5f,
                             m.Displacement.W * 0.5f};
  FShaderData.ShadingModel = smPBR;
  // Uses the setter, unlike the POM Construct, which changes just the block's copy that the next
  // draw overwrites.
  SetNormalIntensity(0.1f);
  SetUseLighting(true);
  SetUseSpecular(true);
  SetUseTexturing(true);
  SetUseTexture0(true);
  // The four maps switched on here match the four "PBR_TEX_" defines of the fragment node. The
  // emissive and specular maps are not switched on in this preset.
  SetUsePBRAlbedoTexture(true);
  SetUsePBRMetallicTexture(true);
  SetUsePBRRoughnessTexture(true);
  SetUsePBRAOTexture(true);
}

// The POM override has already added eight names, so six of these seven are added a second time
// and "PBR" is the new one. "POM" and "POM_DISCARD" come from that override.
void TKorvanePBRMaterial::CreateVertexShaderNode() {
  inherited::CreateVertexShaderNode();
  AddDefines(FVSNode.get(), {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"});
}

// The five names beginning with "PBR_TEX" go to the fragment node and not to the vertex node. Keep
// them in step with the switches set in Construct.
void TKorvanePBRMaterial::CreateFragmentShaderNode() {
  inherited::CreateFragmentShaderNode();
  AddDefines(FFSNode.get(), {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR",
                             "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"});
}

bool TKorvanePBRMaterial::UseParallaxOcclusion() const { return FFSNode && FFSNode->Defined("POM"); }

// Leaves "POM_DISCARD" alone. Switching parallax off and on again therefore brings back the
// earlier choice about edges.
void TKorvanePBRMaterial::SetUseParallaxOcclusion(bool AValue) {
  SwitchDefine("POM", AValue, true);
  DoChange();
}

// ---------------------------------------------------------------------------
// Sources

TMaterial* TKorvaneVertexColorMaterialSource::CreateMaterial() { return TKorvaneVertexColorMaterial::Create(this); }
TMaterial* TKorvaneLambertMaterialSource::CreateMaterial() { return TKorvaneLambertMaterial::Create(this); }
TMaterial* TKorvanePhongMaterialSource::CreateMaterial() { return TKorvanePhongMaterial::Create(this); }
TMaterial* TKorvaneBlinnMaterialSource::CreateMaterial() { return TKorvaneBlinnMaterial::Create(this); }
TMaterial* TKorvaneNormalMapMaterialSource::CreateMaterial() { return TKorvaneNormalMapMaterial::Create(this); }
TMaterial* TKorvaneBumpMapMaterialSource::CreateMaterial() { return TKorvaneBumpMapMaterial::Create(this); }
// The POM source's parallax accessors cast the material to this class. A different class here
// would make the getter return false and the setter do nothing.
TMaterial* TKorvanePOMMaterialSource::CreateMaterial() { return TKorvanePOMMaterial::Create(this); }
// This class derives from the POM material, so the casts in the accessors inherited from the POM
// source succeed for it as well.
TMaterial* TKorvanePBRMaterialSource::CreateMaterial() { return TKorvanePBRMaterial::Create(this); }

// Component needs a vector it may modify, so a local copy is taken even for reading.
Single TKorvaneNormalMapMaterialSource::DisplacementComponent(Integer AIndex) const {
  TVector3D d = Displacement();
  return Component(d, AIndex);
}

// Reads the whole vector, changes one component and writes it all back, so the other three are
// kept. With (1, 2, 3, 4), index 3 and value 0.5 the setter passes on (1, 2, 3, 0.5).
void TKorvaneNormalMapMaterialSource::SetDisplacementComponent(Integer AIndex, Single AValue) {
  TVector3D d = Displacement();
  // This changes the local copy alone; without the SetDisplacement call after it the new value
  // would be lost.
  Component(d, AIndex) = AValue;
  SetDisplacement(d);
}

// The slot name must be spelled as in DefaultSlots below, since it is what ties the property to
// its image.
TBitmap* TKorvaneBumpMapMaterialSource::SpecularMap() const {
  return SlotBitmap("SpecularMapTexture", "TKorvaneBumpMapMaterialSource.GetSpecularMap not activated in material");
}

void TKorvaneBumpMapMaterialSource::SetSpecularMap(TBitmap* AValue) {
  SetSlotBitmap("SpecularMapTexture", "TKorvaneBumpMapMaterialSource.GetSpecularMap not activated in material",
                AValue);
}

// Pushed before the inherited call, the reverse of the POM and PBR sources. With an empty list
// this slot is entry 0 and the default slots begin at 1, which matters to code that goes by
// position.
void TKorvaneBumpMapMaterialSource::DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const {
  ASlots.push_back(ImageSlot("SpecularMapTexture", TPixelFormatEx::BGRA, true));
  inherited::DefaultSlots(ASlots);
}

Single TKorvanePOMMaterialSource::DisplacementComponent(Integer AIndex) const {
  TVector3D d = Displacement();
  return Component(d, AIndex);
}

// Same steps as in the normal-map source. The two classes share no code for this, so a change in
// one has to be repeated in the other.
void TKorvanePOMMaterialSource::SetDisplacementComponent(Integer AIndex, Single AValue) {
  TVector3D d = Displacement();
  Component(d, AIndex) = AValue;
  SetDisplacement(d);
}

TBitmap* TKorvanePOMMaterialSource::ParallaxOcclusionMap() const {
  return SlotBitmap("POMTexture", "TKorvanePOMMaterialSource.ParallaxOcclusionMap not activated in material");
}

void TKorvanePOMMaterialSource::SetParallaxOcclusionMap(TBitmap* AValue) {
  SetSlotBitmap("POMTexture", "TKorvanePOMMaterialSource.ParallaxOcclusionMap not activated in material", AValue);
}

// False also when there is no material or it is not a POM material, since the cast then yields
// null.
bool TKorvanePOMMaterialSource::ParallaxDiscardEdges() const {
  auto* material = dynamic_cast<TKorvanePOMMaterial*>(Material());
  return material && material->ParallaxDiscardEdges();
}

// Without a POM material the value is dropped; the source keeps no copy to apply later.
void TKorvanePOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
  if (auto* material = dynamic_cast<TKorvanePOMMaterial*>(Material())) material->SetParallaxDiscardEdges(AValue);
}

void TKorvanePOMMaterialSource::DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const {
  inherited::DefaultSlots(ASlots);
  // RGBA here, whereas the specular and PBR map slots are declared as BGRA.
  ASlots.push_back(ImageSlot("POMTexture", TPixelFormatEx::RGBA, true));
}

// Writes the getter and setter of one image property. SlotName and Getter must be string literals,
// because Getter is joined to its neighbouring literals. The slot name is separate from the
// property name since they can differ: SpecularMap lives in "SpecularMapTexture".
#define KORVANE_PBR_MAP(Property, SlotName, Getter)                                                         \
  TBitmap* TKorvanePBRMaterialSource::Property() const {                                                   \
    return SlotBitmap(SlotName, "TKorvanePBRMaterialSource." Getter " not activated in material");         \
  }                                                                                                        \
  void TKorvanePBRMaterialSource::Set##Property(TBitmap* AValue) {                                         \
    SetSlotBitmap(SlotName, "TKorvanePBRMaterialSource." Getter " not activated in material", AValue);     \
  }

// The slot names in these five uses must match the list in DefaultSlots below.
KORVANE_PBR_MAP(MetalnessTexture, "MetalnessTexture", "MetalnessTexture")
KORVANE_PBR_MAP(RoughnessTexture, "RoughnessTexture", "RoughnessTexture")
KORVANE_PBR_MAP(AmbientOcclusionTexture, "AmbientOcclusionTexture", "AmbientOcclusionTexture")
KORVANE_PBR_MAP(EmissiveTexture, "EmissiveTexture", "EmissiveTexture")
KORVANE_PBR_MAP(SpecularMap, "SpecularMapTexture", "GetSpecularMap")
#undef KORVANE_PBR_MAP

bool TKorvanePBRMaterialSource::UseParallaxOcclusion() const {
  auto* material = dynamic_cast<TKorvanePBRMaterial*>(Material());
  return material && material->UseParallaxOcclusion();
}

// Passing false removes "POM" from the material's defines; it does not clear the image in the
// "POMTexture" slot.
void TKorvanePBRMaterialSource::SetUseParallaxOcclusion(bool AValue) {
  if (auto* material = dynamic_cast<TKorvanePBRMaterial*>(Material())) material->SetUseParallaxOcclusion(AValue);
}

// The slots build up along the class chain: the default ones, then "POMTexture", then these five
// in the order listed. Unlike the POM slot, they leave ProtectFormatSettings off.
void TKorvanePBRMaterialSource::DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const {
  inherited::DefaultSlots(ASlots);
  for (const char* name :
       {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
    ASlots.push_back(ImageSlot(name, TPixelFormatEx::BGRA, false));
}

}  // namespace Korvane
