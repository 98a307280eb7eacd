/*
 * Connects a material to its named texture slots, its render passes and the user's shader text.
 * Settings are not stored here but passed on to the material. Changing a switch that goes through
 * SwitchAndRefresh makes the material recompute its allow flags; DefaultSlots turns those into a
 * list of wanted slots, and CreateDefaultBitmaps adds or removes pool entries to match. The bitmap
 * pool reports back through its two events, whose handlers keep the material's texture pool in
 * step and tell the material it changed. Because telling a change can run foreign handlers, the
 * longer operations hold it back with BeginUpdate and EndUpdate until their own work is done.
 */
#include "lib/materials/Korvane.Material.Source.h"

#include <algorithm>

#include "platform/objects/Messages.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {
using S = TKorvaneDefaultMaterialSource;
}

// Color and Diffuse share the same accessors. Color is marked as not stored, so the one value is
// not kept twice under two names.
KORVANE_IMPLEMENT_CLASS(TKorvaneDefaultMaterialSource, "Korvane.Material", [](TClassBuilder<S>& B) {
  B.Property("ShadingModel", &S::ShadingModel, &S::SetShadingModel).Default(TKorvaneShadingModel::smBlinnPhong);
  B.Property("ShadingIntensity", &S::ShadingIntensity, &S::SetShadingIntensity).Default(1.0f);
  B.Property("Brightness", &S::Brightness, &S::SetBrightness).Default(1.0f);
  B.Property("MeasureTime", &S::MeasureTime, &S::SetMeasureTime).Default(false);
  B.Property("Color", &S::Color, &S::SetColor).Stored(false);
  B.Property("Diffuse", &S::Color, &S::SetColor);
  B.Property("Emissive", &S::Emissive, &S::SetEmissive);
  B.Property("Ambient", &S::Ambient, &S::SetAmbient);
  B.Property("Specular", &S::Specular, &S::SetSpecular);
  B.Property("ClippingColor", &S::ClippingColor, &S::SetClippingColor);
  B.Property("Shininess", &S::Shininess, &S::SetShininess);
  B.Property("NormalIntensity", &S::NormalIntensity, &S::SetNormalIntensity);
  B.Property("InverseNormalMapping", &S::InverseNormalMapping, &S::SetInverseNormalMapping).Default(false);
  B.Property("ParallaxLevels", &S::ParallaxLevels, &S::SetParallaxLevels).Default(Integer{16});
  B.Property("MetallicBias", &S::MetallicBias, &S::SetMetallicBias).Default(0.25f);
  B.Property("RoughnessBias", &S::RoughnessBias, &S::SetRoughnessBias).Default(0.75f);
  B.Property("AOBias", &S::AOBias, &S::SetAOBias).Default(1.0f);
  B.Property("NearLimit", &S::NearLimit, &S::SetNearLimit).Default(1.0f);
  B.Property("FarLimit", &S::FarLimit, &S::SetFarLimit).Default(1000.0f);
  B.Property("Shadows", &S::Shadows, &S::SetShadows).Default(false);
  B.Property("ShadowMethod", &S::ShadowMethod, &S::SetShadowMethod).Default(TKorvaneShadowMethod::ShadowMapping);
  B.Property("MainShadowMapPass", &S::MainShadowMapPass, &S::SetMainShadowMapPass);
  B.Property("DepthPass", &S::DepthPass, &S::SetDepthPass);
  B.Property("Reflections", &S::Reflections, &S::SetReflections).Default(false);
  B.Property("ReflectionPower", &S::ReflectionPower, &S::SetReflectionPower).Default(0.0f);
  B.Property("ReflectionPass", &S::ReflectionPass, &S::SetReflectionPass);
  B.Property("Refractions", &S::Refractions, &S::SetRefractions).Default(false);
  B.Property("RefractionPower", &S::RefractionPower, &S::SetRefractionPower).Default(0.0f);
  B.Property("RefractionPass", &S::RefractionPass, &S::SetRefractionPass);
  B.Property("Environment", &S::Environment, &S::SetEnvironment).Default(false);
  B.Property("EnvironmentPass", &S::EnvironmentPass, &S::SetEnvironmentPass);
  B.Property("VertexShader", &S::VertexShader, &S::SetVertexShader);
  B.Property("SurfaceShader", &S::SurfaceShader, &S::SetSurfaceShader);
  B.Property("Bitmaps", &S::Bitmaps, &S::SetBitmaps);
})

namespace {
// A static object ties the class registration to the lifetime of the program: the constructor runs
// during static initialisation and the destructor at shutdown, so no other code has to call
// either.
struct TMaterialSourceRegistration {
  TMaterialSourceRegistration() { RegisterClasses({TKorvaneDefaultMaterialSource::ClassInfo()}); }
  ~TMaterialSourceRegistration() { UnRegisterClasses({TKorvaneDefaultMaterialSource::ClassInfo()}); }
} MaterialSourceRegistration;

// Used both for the slot names in DefaultSlots and for the input names in GetShadowMapPass and
// SetShadowMapPass. A pass only matches its slot while the two agree, so build either name from
// this constant.
constexpr const char* ShadowMapNamePrefix = "ShadowMapTexture";

// Runs AChange on the material's switches, then refreshes the slots; when
// they do not fit, the switches are put back whole and the error
// propagates. The material tells its change once, after the slots (its
// handlers may free the source or raise).
template <class F>
void SwitchAndRefresh(TKorvaneDefaultMaterialSource* ASource, TKorvaneDefaultMaterial* AMaterial, F AChange) {
  AMaterial->BeginUpdate();
  // Declared right after BeginUpdate so that EndUpdate runs on a normal return and on a throw
  // alike.
  const TFinally told([AMaterial] { AMaterial->EndUpdate(); });
  // Must be taken before AChange runs, since this is the state the catch block returns to.
  const TKorvaneDefaultMaterial::TSwitchState saved = AMaterial->SaveSwitches();
  AChange();
  try {
    // A virtual call that ends in RefreshDefaultBitmaps, so a preset that overrides the refresh
    // takes part as well.
    ASource->UpdateDefaultBitmaps();
  } catch (...) {
    // The pool-limit error is raised before any slot is touched, so for that error putting the
    // switches back is enough to make switches and slots agree again.
    AMaterial->RestoreSwitches(saved);
    // Still inside the update bracket, so this is told by the EndUpdate that runs as the exception
    // leaves.
    AMaterial->Change();
    throw;
  }
}

// Builds one line of the slot table. InternalFormat and DataType are not parameters, so they keep
// the defaults of the struct, RGBA8 and dtUnsignedByte.
TKorvaneBitmapSlot Slot(const char* AName, bool AWanted, TPixelFormatEx AFormat, bool AIsDynamic,
                        bool AIgnoreInArray, bool AProtect,
                        TContextShaderKind AShaderKind = TContextShaderKind::PixelShader,
                        TKorvaneTextureKind AKind = TKorvaneTextureKind::Texture2D) {
  TKorvaneBitmapSlot slot;
  slot.Name = AName;
  slot.Wanted = AWanted;
  slot.Format = AFormat;
  slot.IsDynamic = AIsDynamic;
  slot.IgnoreInArray = AIgnoreInArray;
  slot.ProtectFormatSettings = AProtect;
  slot.ShaderKind = AShaderKind;
  slot.TextureKind = AKind;
  return slot;
}
}  // namespace

// Shared by AddBitmap and CreateDefaultBitmaps, so a single addition and a whole refresh fail with
// the same text.
std::string PoolLimitMessage() {
  return Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d", {MaxPoolTextures});
}

TKorvaneDefaultMaterialSource::TKorvaneDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

void TKorvaneDefaultMaterialSource::Construct() {
  // The material is made first; the switches its constructor sets find no
  // pool yet and leave the slots to the refresh below.
  inherited::Construct();
  // This bracket is left open on purpose and closed in AfterConstruction. An override of either
  // method has to call the inherited one, or the count no longer balances.
  if (auto* material = DefaultMaterial()) material->BeginUpdate();
  CreateBitmapPool();
  // While loading, the stored switches have not all been read yet, so the refresh is left to
  // Loaded.
  if (!ComponentState().Contains(csLoading)) RefreshDefaultBitmaps();
  // The handler captures a bare this pointer. The id is kept so that the destructor can
  // unsubscribe before the object goes.
  FContextResetOvrId = TMessageManager::DefaultManager()->SubscribeToMessage(
      TContextResetMessage::ClassInfo(), [this](TObject*, TMessageBase*) { DoContextReset(); });
}

void TKorvaneDefaultMaterialSource::AfterConstruction() {
  inherited::AfterConstruction();
  // Ends the update begun in Construct. It comes after the inherited call so that changes made
  // there are still gathered into the same single notification.
  if (auto* material = DefaultMaterial()) material->EndUpdate();
}

TKorvaneDefaultMaterialSource::~TKorvaneDefaultMaterialSource() {
  // Done first, so that no context reset can reach a source that is partly torn down.
  TMessageManager::DefaultManager()->Unsubscribe(TContextResetMessage::ClassInfo(), FContextResetOvrId);
  // Inputs may hold nullptr, either stored through SetInput or left by Notification, hence the
  // test on each value.
  for (const auto& pair : FInputs)
    if (pair.Value) pair.Value->RemoveFreeNotification(this);
  FInputs.Clear();
  // The material's texture pool points at the bitmaps' textures: empty it
  // before the bitmaps go.
  if (auto* material = DefaultMaterial(); material && material->Textures()) material->Textures()->Clear();
  // Freeing the pool could otherwise call DoBitmapPoolRemoving or DoBitmapPoolUpdate on this
  // object while it is being destroyed.
  if (FBitmaps) {
    FBitmaps->OnRemoving = {};
    FBitmaps->OnUpdate = {};
  }
  FreeAndNil(FBitmaps);
}

// An override should return a descendant of TKorvaneDefaultMaterial: DefaultMaterial finds it by
// dynamic_cast, and with another type Mat would throw.
TMaterial* TKorvaneDefaultMaterialSource::CreateMaterial() { return TKorvaneDefaultMaterial::Create(this); }

// For callers that cannot go on without a material. Code that may run without one, such as the
// pool handlers and Notification, asks DefaultMaterial instead and returns early.
TKorvaneDefaultMaterial* TKorvaneDefaultMaterialSource::Mat() const {
  auto* material = DefaultMaterial();
  if (!material) throw Exception(Format("%s has no material", {ClassName()}));
  return material;
}

// Catches up on the refresh that Construct skips while loading, now with the switches as they were
// read.
void TKorvaneDefaultMaterialSource::Loaded() {
  inherited::Loaded();
  RefreshDefaultBitmaps();
}

// ---------------------------------------------------------------------------
// Forwarded settings

TKorvaneShadingModel S::ShadingModel() const { return Mat()->ShadingModel(); }
// The plain forwarders below keep no copy of their own, so the material is the only holder of each
// value. They go through Mat and therefore throw when there is no material.
void S::SetShadingModel(TKorvaneShadingModel AValue) { Mat()->SetShadingModel(AValue); }
Single S::ShadingIntensity() const { return Mat()->ShadingIntensity(); }
void S::SetShadingIntensity(Single AValue) { Mat()->SetShadingIntensity(AValue); }
Single S::Brightness() const { return Mat()->Brightness(); }
void S::SetBrightness(Single AValue) { Mat()->SetBrightness(AValue); }
bool S::MeasureTime() const { return Mat()->MeasureTime(); }
void S::SetMeasureTime(bool AValue) { Mat()->SetMeasureTime(AValue); }
TAlphaColorF S::DiffuseF() const { return Mat()->Diffuse(); }
void S::SetDiffuseF(const TAlphaColorF& AValue) { Mat()->SetDiffuse(AValue); }
TAlphaColorF S::EmissiveF() const { return Mat()->Emissive(); }
void S::SetEmissiveF(const TAlphaColorF& AValue) { Mat()->SetEmissive(AValue); }
TAlphaColorF S::AmbientF() const { return Mat()->Ambient(); }
void S::SetAmbientF(const TAlphaColorF& AValue) { Mat()->SetAmbient(AValue); }
TAlphaColorF S::SpecularF() const { return Mat()->Specular(); }
void S::SetSpecularF(const TAlphaColorF& AValue) { Mat()->SetSpecular(AValue); }
TAlphaColorF S::ClippingColorF() const { return Mat()->ClippingColor(); }
void S::SetClippingColorF(const TAlphaColorF& AValue) { Mat()->SetClippingColor(AValue); }
Single S::Shininess() const { return Mat()->Shininess(); }
void S::SetShininess(Single AValue) { Mat()->SetShininess(AValue); }
Single S::NormalIntensity() const { return Mat()->NormalIntensity(); }
void S::SetNormalIntensity(Single AValue) { Mat()->SetNormalIntensity(AValue); }
bool S::InverseNormalMapping() const { return Mat()->InverseNormalMapping(); }
void S::SetInverseNormalMapping(bool AValue) { Mat()->SetInverseNormalMapping(AValue); }
Integer S::ParallaxLevels() const { return Mat()->ParallaxLevels(); }
void S::SetParallaxLevels(Integer AValue) { Mat()->SetParallaxLevels(AValue); }
Single S::MetallicBias() const { return Mat()->MetallicBias(); }
void S::SetMetallicBias(Single AValue) { Mat()->SetMetallicBias(AValue); }
Single S::RoughnessBias() const { return Mat()->RoughnessBias(); }
void S::SetRoughnessBias(Single AValue) { Mat()->SetRoughnessBias(AValue); }
Single S::AOBias() const { return Mat()->AOBias(); }
void S::SetAOBias(Single AValue) { Mat()->SetAOBias(AValue); }
bool S::UseLighting() const { return Mat()->UseLighting(); }
void S::SetUseLighting(bool AValue) { Mat()->SetUseLighting(AValue); }
bool S::UseSpecular() const { return Mat()->UseSpecular(); }
void S::SetUseSpecular(bool AValue) { Mat()->SetUseSpecular(AValue); }
bool S::UseTexturing() const { return Mat()->UseTexturing(); }
void S::SetUseTexturing(bool AValue) { Mat()->SetUseTexturing(AValue); }
bool S::UseTexture0() const { return Mat()->UseTexture0(); }
void S::SetUseTexture0(bool AValue) {
  // Fetched before the helper starts, so a missing material throws before any update bracket is
  // opened. SetShadows and SetShadowMethod do the same.
  TKorvaneDefaultMaterial* material = Mat();
  SwitchAndRefresh(this, material, [&] { material->SetUseTexture0(AValue); });
}
bool S::UsePBRAlbedoTexture() const { return Mat()->UsePBRAlbedoTexture(); }
void S::SetUsePBRAlbedoTexture(bool AValue) { Mat()->SetUsePBRAlbedoTexture(AValue); }
bool S::UsePBRMetallicTexture() const { return Mat()->UsePBRMetallicTexture(); }
void S::SetUsePBRMetallicTexture(bool AValue) { Mat()->SetUsePBRMetallicTexture(AValue); }
bool S::UsePBRRoughnessTexture() const { return Mat()->UsePBRRoughnessTexture(); }
void S::SetUsePBRRoughnessTexture(bool AValue) { Mat()->SetUsePBRRoughnessTexture(AValue); }
bool S::UsePBRAOTexture() const { return Mat()->UsePBRAOTexture(); }
void S::SetUsePBRAOTexture(bool AValue) { Mat()->SetUsePBRAOTexture(AValue); }
bool S::UsePBREmissiveTexture() const { return Mat()->UsePBREmissiveTexture(); }
void S::SetUsePBREmissiveTexture(bool AValue) { Mat()->SetUsePBREmissiveTexture(AValue); }
bool S::UsePBRSpecularTexture() const { return Mat()->UsePBRSpecularTexture(); }
void S::SetUsePBRSpecularTexture(bool AValue) { Mat()->SetUsePBRSpecularTexture(AValue); }
bool S::UseVertexColor() const { return Mat()->UseVertexColor(); }
void S::SetUseVertexColor(bool AValue) { Mat()->SetUseVertexColor(AValue); }
bool S::UseColorClipping() const { return Mat()->UseColorClipping(); }
void S::SetUseColorClipping(bool AValue) { Mat()->SetUseColorClipping(AValue); }
Single S::AlphaCutoff() const { return Mat()->AlphaCutoff(); }
void S::SetAlphaCutoff(Single AValue) { Mat()->SetAlphaCutoff(AValue); }
bool S::UseAlphaCutoff() const { return Mat()->UseAlphaCutoff(); }
void S::SetUseAlphaCutoff(bool AValue) { Mat()->SetUseAlphaCutoff(AValue); }
Single S::NearLimit() const { return Mat()->NearLimit(); }
void S::SetNearLimit(Single AValue) { Mat()->SetNearLimit(AValue); }
Single S::FarLimit() const { return Mat()->FarLimit(); }
void S::SetFarLimit(Single AValue) { Mat()->SetFarLimit(AValue); }
bool S::Shadows() const { return Mat()->Shadows(); }
TKorvaneShadowMethod S::ShadowMethod() const { return Mat()->ShadowMethod(); }
bool S::Reflections() const { return Mat()->Reflections(); }
void S::SetReflections(bool AValue) { Mat()->SetReflections(AValue); }
Single S::ReflectionPower() const { return Mat()->ReflectionPower(); }
void S::SetReflectionPower(Single AValue) { Mat()->SetReflectionPower(AValue); }
bool S::Refractions() const { return Mat()->Refractions(); }
void S::SetRefractions(bool AValue) { Mat()->SetRefractions(AValue); }
Single S::RefractionPower() const { return Mat()->RefractionPower(); }
void S::SetRefractionPower(Single AValue) { Mat()->SetRefractionPower(AValue); }
bool S::Environment() const { return Mat()->Environment(); }
void S::SetEnvironment(bool AValue) { Mat()->SetEnvironment(AValue); }

void S::SetShadows(bool AValue) {
  TKorvaneDefaultMaterial* material = Mat();
  // One flag governs all eight shadow-map slots, so turning shadows on can ask for eight new slots
  // at once. This makes it the switch most likely to meet the pool limit.
  SwitchAndRefresh(this, material, [&] { material->SetShadows(AValue); });
}

void S::SetShadowMethod(TKorvaneShadowMethod AValue) {
  TKorvaneDefaultMaterial* material = Mat();
  SwitchAndRefresh(this, material, [&] { material->SetShadowMethod(AValue); });
}

TVector3D S::Displacement() const {
  const TVector3D& d = Mat()->ShaderData().Material[0].Displacement;
  return d;
}

// Writes straight into entry 0 of the shader data. Unlike the shader text setters, it tells no
// change from here.
void S::SetDisplacement(const TVector3D& AValue) { Mat()->ShaderData().Material[0].Displacement = AValue; }

// ---------------------------------------------------------------------------
// Render-pass links

TKorvaneRenderPassController* S::GetInput(const std::string& AName) const {
  // Stays nullptr when the name is unknown, so the result does not tell a missing input from one
  // stored as nullptr.
  TKorvaneRenderPassController* pass = nullptr;
  FInputs.TryGetValue(AName, pass);
  return pass;
}

void S::SetInput(const std::string& AName, TKorvaneRenderPassController* APass) {
  TKorvaneRenderPassController* old = GetInput(AName);
  // The key test matters for a first SetInput with nullptr: old and APass are then equal, yet the
  // name must still be entered in the table.
  if (FInputs.ContainsKey(AName) && old == APass) return;
  // Stored before the old pass is looked at, so the search below sees only the inputs that still
  // refer to it.
  FInputs.AddOrSetValue(AName, APass);
  if (APass) APass->FreeNotification(this);
  if (old && old != APass) {
    // Still heard of while another input holds it.
    bool linked = false;
    // For example, with one pass under both "ReflectionTexture" and "RefractionTexture", replacing
    // the first still finds it under the second, and the notification is kept. Dropping it would
    // leave a dangling pointer there once the pass is freed.
    for (const auto& pair : FInputs) linked = linked || pair.Value == old;
    if (!linked) old->RemoveFreeNotification(this);
  }
}

void S::SetDepthPass(TKorvaneRenderPassController* AValue) {
  // The depth slot comes with the define: a shader reading "DepthTexture"
  // must find it declared.
  TKorvaneDefaultMaterial* material = Mat();
  // Told once the input is linked.
  material->BeginUpdate();
  // The helper below opens a nested bracket of its own. This outer one keeps its end from telling
  // the change before SetInput has run.
  const TFinally told([material] { material->EndUpdate(); });
  // If the slots do not fit, this throws before SetInput is reached, so the earlier pass stays
  // linked together with the restored switches.
  SwitchAndRefresh(this, material, [&] { material->SetDepthMapping(AValue != nullptr); });
  SetInput("DepthTexture", AValue);
}

TKorvaneRenderPassController* S::GetShadowMapPass(Integer AIndex) const {
  // Index 0 gives "ShadowMapTexture0", which is also the name of the first shadow slot in
  // DefaultSlots.
  return GetInput(Format("%s%d", {ShadowMapNamePrefix, AIndex}));
}

void S::SetShadowMapPass(Integer AIndex, TKorvaneRenderPassController* AValue) {
  SetInput(Format("%s%d", {ShadowMapNamePrefix, AIndex}), AValue);
}

void S::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  // The depth pass needs more than a cleared input: its define and slot must go too, which
  // SetDepthPass takes care of. The material test is there because SetDepthPass throws without
  // one.
  if (DepthPass() == AComponent && DefaultMaterial()) SetDepthPass(nullptr);
  // Clears every other input that refers to the component, and the depth input too if there was no
  // material. The names stay in the table with a nullptr value.
  for (const std::string& name : FInputs.Keys())
    if (GetInput(name) == AComponent) FInputs.AddOrSetValue(name, nullptr);
}

// ---------------------------------------------------------------------------
// User shader functions

TStrings* S::VertexShader() const {
  // Each step may be missing, and each gives nullptr instead of an exception. SurfaceShader
  // follows the same path through the fragment node.
  auto* material = DefaultMaterial();
  auto* node = material ? material->VertexShaderNode() : nullptr;
  return node && node->VertexFunction() ? node->VertexFunction()->SourceCode() : nullptr;
}

TStrings* S::SurfaceShader() const {
  auto* material = DefaultMaterial();
  auto* node = material ? material->FragmentShaderNode() : nullptr;
  return node && node->SurfaceFunction() ? node->SurfaceFunction()->SourceCode() : nullptr;
}

void S::SetVertexShader(TStrings* AValue) {
  TStrings* lines = VertexShader();
  // Without a function to hold the text, the assignment is dropped silently.
  if (!lines) return;
  lines->Assign(AValue);
  // The lines are edited in place behind the material's back, so it has to be told before the new
  // text can reach the shaders.
  Mat()->Change();
}

void S::SetSurfaceShader(TStrings* AValue) {
  TStrings* lines = SurfaceShader();
  if (!lines) return;
  lines->Assign(AValue);
  Mat()->Change();
}

// ---------------------------------------------------------------------------
// Texture slots

void S::CreateBitmapPool() {
  // Only the first call creates the pool. Later calls, from AddBitmap and SetBitmaps, just attach
  // the handlers again, so calling this repeatedly does no harm.
  if (!FBitmaps) FBitmaps = TKorvaneBitmapPool::Create(this);
  FBitmaps->OnUpdate = TEvent<void(TObject*)>(this, &S::DoBitmapPoolUpdate);
  FBitmaps->OnRemoving = TEvent<void(TObject*)>(this, &S::DoBitmapPoolRemoving);
}

void S::SetBitmaps(TKorvaneBitmapPool* AValue) {
  // Ensures there is a pool with its handlers attached before the assignment, so that changes it
  // reports are heard. The given pool is assigned from, not taken over.
  CreateBitmapPool();
  FBitmaps->Assign(AValue);
}

// A linear search by exact, case-sensitive name; the first match wins.
TKorvaneBitmapPoolEntry* S::FindBitmapEntryByName(const std::string& AName) const {
  if (!FBitmaps) return nullptr;
  for (int i = 0; i < FBitmaps->Count(); ++i)
    if (FBitmaps->Items(i)->Name() == AName) return FBitmaps->Items(i);
  return nullptr;
}

// Returns nullptr both for a missing slot and for an entry without a bitmap.
TKorvaneTextureBitmap* S::FindBitmapByName(const std::string& AName) const {
  TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  return entry ? entry->Bitmap() : nullptr;
}

TPointF S::GetTextureTiling(Integer AIndex) const {
  if (!FBitmaps) return TPointF{0, 0};
  return FBitmaps->Items(AIndex)->Tiling();
}

void S::SetTextureTiling(Integer AIndex, const TPointF& AValue) {
  if (!FBitmaps) return;
  TKorvaneBitmapPoolEntry* entry = FBitmaps->Items(AIndex);
  // Tiling reaches the block on the next draw; no texture is made again.
  const auto handler = FBitmaps->OnUpdate;
  // With the handler attached, the pool could report the entry as sender, and DoBitmapPoolUpdate
  // would then release that entry's GPU texture.
  FBitmaps->OnUpdate = {};
  try {
    entry->SetTiling(AValue);
  } catch (...) {
    // Put back before the exception goes on, or the pool would stay silent for all later changes.
    FBitmaps->OnUpdate = handler;
    throw;
  }
  FBitmaps->OnUpdate = handler;
  // The source itself is the sender, which is not a pool entry, so the pool is copied to the
  // material without releasing a texture on that account.
  DoBitmapPoolUpdate(this);
}

TBitmap* S::SlotBitmap(const std::string& ASlot, const std::string& AMessage) const {
  if (TKorvaneTextureBitmap* bitmap = FindBitmapByName(ASlot)) return bitmap;
  // A missing slot is tolerated only while designing, so callers must expect nullptr there and an
  // exception otherwise.
  if (IsDesigning()) return nullptr;
  throw Exception(AMessage);
}

void S::SetSlotBitmap(const std::string& ASlot, const std::string& AMessage, TBitmap* AValue) {
  // While designing, a missing slot means the image is ignored. SetTexture differs in that it
  // tries to create its slot.
  if (TBitmap* bitmap = SlotBitmap(ASlot, AMessage)) bitmap->Assign(AValue);
}

TBitmap* S::Texture() const { return SlotBitmap("Texture0", "Texture0 not activated in material"); }

void S::SetTexture(TBitmap* AValue) {
  // Texture throws for a missing slot outside design mode, so the code after this block runs only
  // while designing.
  if (TBitmap* bitmap = Texture()) {
    bitmap->Assign(AValue);
    return;
  }
  // Designing without the slot: make it when the defines ask for it, the
  // material's change told once the image is in.
  if (!AValue) return;
  TKorvaneDefaultMaterial* material = DefaultMaterial();
  if (!material) return;
  material->BeginUpdate();
  const TFinally told([material] { material->EndUpdate(); });
  // The flags must be recomputed first, because CreateDefaultBitmaps decides from them whether
  // Texture0 is wanted.
  material->UpdateAllowedTextures();
  CreateDefaultBitmaps();
  // The slot can still be missing when the defines do not ask for it; the image is then not kept.
  if (TKorvaneTextureBitmap* bitmap = FindBitmapByName("Texture0")) bitmap->Assign(AValue);
}

TBitmap* S::NormalMap() const {
  return SlotBitmap("NormalMapTexture", "NormalMapTexture not activated in material");
}
void S::SetNormalMap(TBitmap* AValue) {
  SetSlotBitmap("NormalMapTexture", "NormalMapTexture not activated in material", AValue);
}
TBitmap* S::DisplacementMap() const {
  return SlotBitmap("DisplacementMapTexture", "DisplacementMapTexture not activated in material");
}
void S::SetDisplacementMap(TBitmap* AValue) {
  SetSlotBitmap("DisplacementMapTexture", "DisplacementMapTexture not activated in material", AValue);
}

TKorvaneBitmapPoolEntry* S::AddBitmap(const TKorvaneBitmapSlot& ASlot) {
  CreateBitmapPool();
  if (ASlot.Name.empty()) throw Exception("failed to add bitmap to pool - no entry name supplied!");
  TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(ASlot.Name);
  if (entry && entry->TextureKind() != ASlot.TextureKind) {
    // Removal deletes the entry, so the pointer is cleared and the code below builds a new one.
    // The place it frees means a replacement passes the limit check even when the pool was full.
    RemoveBitmap(ASlot.Name);
    entry = nullptr;
  }
  if (!entry) {
    // Only a new slot counts against the limit; updating an existing one works in a full pool.
    if (FBitmaps->Count() >= MaxPoolTextures) throw Exception(PoolLimitMessage());
    // The name is checked before the slot exists, so a bad one adds nothing.
    if (!IsValidTextureSlotName(ASlot.Name))
      throw Exception::CreateFmt("invalid texture slot name \"%s\"", {ASlot.Name});
    entry = FBitmaps->Add();
    entry->SetName(ASlot.Name);
  }
  // Runs for new and existing entries alike, so a refresh also resets these settings on default
  // slots that were already there.
  entry->SetIsDynamic(ASlot.IsDynamic);
  entry->SetIgnoreInArray(ASlot.IgnoreInArray);
  entry->SetShaderKind(ASlot.ShaderKind);
  entry->SetPixelFormat(ASlot.TextureKind, ASlot.InternalFormat, ASlot.Format, ASlot.DataType,
                        ASlot.ProtectFormatSettings);
  return entry;
}

void S::RemoveBitmap(const std::string& AName) {
  // An unknown name is no error. CreateDefaultBitmaps relies on this, as it calls here for every
  // unwanted slot whether present or not.
  TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  // The pool tells DoBitmapPoolRemoving, then DoBitmapPoolUpdate.
  if (entry) FBitmaps->Delete(entry->Index());
}

void S::DoBitmapPoolRemoving(TObject* ASender) {
  auto* entry = dynamic_cast<TKorvaneBitmapPoolEntry*>(ASender);
  auto* material = DefaultMaterial();
  if (!entry || !material || !material->Textures()) return;
  TKorvaneTexturePool* textures = material->Textures();
  TTexture* texture = entry->Bitmap() ? entry->Bitmap()->TextureReference() : nullptr;
  // First the direct way, by texture; the loop below then catches what this cannot find.
  Integer index = texture ? textures->IndexOfTexture(texture) : -1;
  if (index >= 0) textures->Delete(index);
  // Entries without a GPU texture are found by name: none may keep a
  // pointer into the slot that goes.
  for (int i = textures->Count() - 1; i >= 0; --i)
    if (textures->Items(i)->Name() == entry->Name() || (texture && textures->Items(i)->Texture() == texture))
      textures->Delete(i);
}

void S::DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const {
  auto* m = DefaultMaterial();
  if (!m) return;
  using F = TPixelFormatEx;
  // After the wanted flag come the format, then dynamic, ignore-in-array and protect-format. The
  // three image slots are static and ignored in arrays; the slots named after render-pass inputs
  // are dynamic and are not. Texture0 alone leaves its format settings unprotected.
  ASlots.push_back(Slot("Texture0", m->AllowTexture0(), F::BGRA, false, true, false));
  ASlots.push_back(Slot("NormalMapTexture", m->AllowNormalMapTexture(), F::RGBA, false, true, true));
  // The displacement map is the one default slot bound to the vertex shader; the others use the
  // pixel shader.
  ASlots.push_back(Slot("DisplacementMapTexture", m->AllowDisplacementMapTexture(), F::RGBA, false, true, true,
                        TContextShaderKind::VertexShader));
  ASlots.push_back(Slot("DepthTexture", m->AllowDepthTexture(), F::BGRA, true, false, true));
  ASlots.push_back(Slot("ReflectionTexture", m->AllowReflectionTexture(), F::RGBA, true, false, true));
  ASlots.push_back(Slot("RefractionTexture", m->AllowRefractionTexture(), F::RGBA, true, false, true));
  // The only cube map here. An existing entry of that name with another kind is replaced by
  // AddBitmap.
  ASlots.push_back(Slot("EnvironmentTexture", m->AllowEnvironmentTexture(), F::RGBA, true, false, true,
                        TContextShaderKind::PixelShader, TKorvaneTextureKind::CubeMap));
  // Makes "ShadowMapTexture0" to "ShadowMapTexture7". All eight share one flag, so they come and
  // go together.
  for (int i = 0; i < 8; ++i) {
    TKorvaneBitmapSlot slot = Slot("", m->AllowShadowMapTexture(), F::RGBA, true, false, true);
    slot.Name = Format("%s%d", {ShadowMapNamePrefix, i});
    ASlots.push_back(std::move(slot));
  }
}

void S::CreateDefaultBitmaps() {
  TKorvaneDefaultMaterial* material = DefaultMaterial();
  if (!material || !FBitmaps) return;
  // The pool reports each slot it adds or removes: the material tells its
  // change once, after the refresh (its handlers may free this source).
  material->BeginUpdate();
  const TFinally told([material] { material->EndUpdate(); });
  std::vector<TKorvaneBitmapSlot> slots;
  // Virtual, so the slots of a preset enter the same plan and the same limit check.
  DefaultSlots(slots);
  // The pool after the refresh: what stays plus what is added.
  Integer count = FBitmaps->Count();
  // Slots outside the list, such as a user's own, are counted but never touched. For example, with
  // Texture0, NormalMapTexture and one user slot present, wanting all eight shadow maps and no
  // longer Texture0 gives 3 + 8 - 1 = 10.
  for (const TKorvaneBitmapSlot& slot : slots) {
    bool present = FindBitmapEntryByName(slot.Name) != nullptr;
    if (slot.Wanted && !present) ++count;
    if (!slot.Wanted && present) --count;
  }
  // Nothing has been changed yet at this point, so the caller can recover by restoring its
  // switches alone.
  if (count > MaxPoolTextures) throw Exception(PoolLimitMessage());
  // Removals first, so the additions always find room.
  FBitmaps->BeginUpdate();
  try {
    for (const TKorvaneBitmapSlot& slot : slots)
      if (!slot.Wanted) RemoveBitmap(slot.Name);
    for (const TKorvaneBitmapSlot& slot : slots)
      if (slot.Wanted) AddBitmap(slot);
  } catch (...) {
    // Keeps the pool's update count balanced on failure; otherwise later changes would remain held
    // back.
    FBitmaps->EndUpdate();
    throw;
  }
  FBitmaps->EndUpdate();
  // Copies the finished pool in one go. With the source as sender, no single entry's texture is
  // singled out for release.
  DoBitmapPoolUpdate(this);
}

void S::RefreshDefaultBitmaps() {
  auto* material = DefaultMaterial();
  if (!material) return;
  // The order matters: DefaultSlots reads the flags this call sets, and with old flags the wrong
  // slots would be added or removed.
  material->UpdateAllowedTextures();
  CreateDefaultBitmaps();
}

// Passing nullptr releases the textures of all entries, otherwise only that of the given one. The
// caller must have checked that the pool exists.
void S::ReleaseTextures(const TKorvaneBitmapPoolEntry* AOnly) {
  for (int i = 0; i < FBitmaps->Count(); ++i) {
    TKorvaneBitmapPoolEntry* entry = FBitmaps->Items(i);
    if ((!AOnly || entry == AOnly) && entry->Bitmap()) entry->Bitmap()->UnsetTextureReference();
  }
}

void S::DoBitmapPoolUpdate(TObject* ASender) {
  auto* material = DefaultMaterial();
  if (!material || !FBitmaps) return;
  if (material->Textures()) {
    // The texture pool is emptied before any texture goes.
    material->Textures()->Clear();
    // The exchange reads and clears the flag in one step, so a context reset affects one update
    // only. It takes precedence over the sender, and it stays set while the material has no
    // texture pool.
    if (std::exchange(FReleaseAllTextures, false))
      ReleaseTextures(nullptr);
    else if (auto* entry = dynamic_cast<TKorvaneBitmapPoolEntry*>(ASender))
      ReleaseTextures(entry);
    // Comes after the releases, so the texture pool is filled again without the references just
    // dropped.
    material->AssignBitmapPool(FBitmaps);
  }
  // Told even when there is no texture pool to fill.
  material->Change();
}

void S::DoContextReset() {
  // Needed because the source as sender would release nothing, and the material would go on using
  // textures of the lost context.
  FReleaseAllTextures = true;
  DoBitmapPoolUpdate(this);
}

}  // namespace Korvane
