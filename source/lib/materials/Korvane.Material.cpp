/*
 * Holds the state of the default material and turns it into a vertex and a fragment shader.
 * Setters either store numbers in FShaderData, the block that programs read as the "ShaderData"
 * uniform buffer, or add and remove defines on two node builders, which decide the text. DoChange
 * rebuilds both texts and notifies; while an update is open it marks them stale instead, and
 * EndUpdate does the work once. Building a text also fills in the texture uniforms and their slots
 * from the texture pool. RegisterShaders then registers the finished sources under names taken
 * from the material's identity, and RegisterVariant adds further fragment shaders beside them.
 */
#include "lib/materials/Korvane.Material.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDefaultMaterialRef, "Korvane.Material")
KORVANE_IMPLEMENT_CLASS(TKorvaneDefaultMaterial, "Korvane.Material")

bool MaterialShaderVariants = true;

namespace {

// Every material gets its own identity, so its shader names stay its own
// even when a freed material's address is given out again.
std::atomic<UInt64> GMaterialIdentity{0};

// The innermost open build scope of the thread.
thread_local TKorvaneMaterialBuildScope* GBuildScope = nullptr;

// The first test is written as a negation because a comparison with NaN is false: Clamp(NaN, 0,
// 10) gives 0 and Clamp(12, 0, 10) gives 10.
Single Clamp(Single AValue, Single AMin, Single AMax) {
  // NaN becomes the lower bound.
  if (!(AValue > AMin)) return AMin;
  return AValue > AMax ? AMax : AValue;
}

// Works byte by byte, so a two-byte UTF-8 character turns into two question marks and the length
// stays the same. The cast to uint8_t is needed because char may be signed, and a negative value
// would pass the test below 0x80.
TBytes AsciiBytes(const std::string& AText) {
  TBytes bytes(AText.size());
  std::transform(AText.begin(), AText.end(), bytes.begin(),
                 [](char C) { return static_cast<uint8_t>(C) < 0x80 ? static_cast<uint8_t>(C) : uint8_t('?'); });
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TKorvaneDefaultMaterial::TKorvaneDefaultMaterial(TMaterialSource* ASource)
    : FSource(ASource), FShaderData(TKorvaneShaderData::Create()), FIdentity(++GMaterialIdentity) {}

// The order matters: building a text walks the texture pool and needs the stage's node tree, so
// the pool and the matching builder are created before the text is asked for. While an update is
// open, the two Update calls just mark the texts stale.
void TKorvaneDefaultMaterial::DoInitialize() {
  CreateTexturePool();
  CreateVertexShaderNode();
  UpdateVertexShader();
  CreateFragmentShaderNode();
  UpdateFragmentShader();
  FRef = TKorvaneDefaultMaterialRef::Create(this);
  FStopWatch = TStopwatch::StartNew();
  // Seconds are ticks divided by ticks per second: 5,000,000 ticks at 10,000,000 per second give
  // 0.5. The division is done in Double because a Single would already have rounded a large tick
  // count.
  const Single now = static_cast<Single>(static_cast<Double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
  FShaderData.TimeInfo = {now, now, now, 0};
  FNormalIntensity = 1;
  FInverseNormalMapping = false;
  TKorvaneShaderPassData& pass = FShaderData.PassData[0];
  pass.NormalIntensity = 1;
  pass.ParallaxLevels = 16;
  pass.PBRMetallic = 0.25f;
  pass.PBRRoughness = 0.75f;
  pass.PBRAO = 1;
}

// Leaving the scope keeps Finish from calling EndUpdate on a freed object. ReleaseShaders has to
// run while FShaderData still exists, since a shared program may hold its address.
TKorvaneDefaultMaterial::~TKorvaneDefaultMaterial() {
  // A material freed inside the scope that holds it leaves the scope.
  if (FBuildScope) std::erase(FBuildScope->FHeld, this);
  // Compiled shaders and the program holding a pointer to the block do not
  // outlive the material.
  ReleaseShaders();
  TShaderManager::UnregisterShader(VertexShaderName());
  TShaderManager::UnregisterShader(PixelShaderName());
  if (FTextures) FreeAndNil(FTextures);
  if (FRef) FreeAndNil(FRef);
}

// The 16 hex digits hold the whole identity, so two materials do not share a name. Identity 26
// gives "default-000000000000001A.fvs".
std::string TKorvaneDefaultMaterial::VertexShaderName() const {
  return "default-" + IntToHex(static_cast<Int64>(FIdentity), 16) + ".fvs";
}

std::string TKorvaneDefaultMaterial::PixelShaderName() const {
  return "default-" + IntToHex(static_cast<Int64>(FIdentity), 16) + ".fps";
}

// Gives null when there is no source or when it is of another class; SwitchWithSlots then leaves
// out the slot update.
TKorvaneMaterialSourceLink* TKorvaneDefaultMaterial::SourceLink() const {
  return dynamic_cast<TKorvaneMaterialSourceLink*>(FSource);
}

// ---------------------------------------------------------------------------
// Defines

void TKorvaneDefaultMaterial::SwitchDefine(const char* AName, bool AOn, bool ABoth) {
  // A builder that has not been created yet is skipped, so a switch set that early is lost for
  // that stage.
  auto apply = [&](TKorvaneNodeBuilder* B) {
    if (!B) return;
    if (AOn)
      B->AddDefine(AName);
    else
      B->RemoveDefine(AName);
  };
  if (ABoth) apply(FVSNode.get());
  apply(FFSNode.get());
}

// With ABoth a switch counts as on when both stages have the define. If it is set in one stage
// alone, it reads as off.
bool TKorvaneDefaultMaterial::HasDefine(const char* AName, bool ABoth) const {
  if (!FFSNode || !FFSNode->Defined(AName)) return false;
  return !ABoth || (FVSNode && FVSNode->Defined(AName));
}

// Takes a copy of whatever a slot-changing switch may touch: the defines of both stages and the
// flags kept beside them. The FAllow flags are left out because RestoreSwitches derives them again
// from the defines.
TKorvaneDefaultMaterial::TSwitchState TKorvaneDefaultMaterial::SaveSwitches() const {
  TSwitchState s;
  if (FVSNode) s.VSDefines = FVSNode->SaveDefines();
  if (FFSNode) s.FSDefines = FFSNode->SaveDefines();
  s.Shadows = FShadows;
  s.Reflections = FReflections;
  s.Refractions = FRefractions;
  s.Environment = FEnvironment;
  s.DepthMapping = FDepthMapping;
  s.ShadowMethod = FShadowMethod;
  return s;
}

void TKorvaneDefaultMaterial::RestoreSwitches(const TSwitchState& AState) {
  if (FVSNode) FVSNode->RestoreDefines(AState.VSDefines);
  if (FFSNode) FFSNode->RestoreDefines(AState.FSDefines);
  FShadows = AState.Shadows;
  FReflections = AState.Reflections;
  FRefractions = AState.Refractions;
  FEnvironment = AState.Environment;
  FDepthMapping = AState.DepthMapping;
  FShadowMethod = AState.ShadowMethod;
  UpdateAllowedTextures();
}

// Applies a change of defines and then has the source match its texture slots to it. If the source
// throws, the saved switches come back and the exception goes on to the caller, so defines and
// flags do not stay half changed.
template <class F>
void TKorvaneDefaultMaterial::SwitchWithSlots(F AChange) {
  // The source's pool reports the slots it adds or removes: the change is
  // told once, at the end (a handler may free the source and this material).
  BeginUpdate();
  // Closes the update on a normal exit and on an exception alike. Being declared before the saved
  // state it is destroyed after it, so EndUpdate, which may end in this material being freed, is
  // the last thing to touch it.
  const TFinally told([this] { EndUpdate(); });
  const TSwitchState saved = SaveSwitches();
  AChange();
  if (TKorvaneMaterialSourceLink* link = SourceLink()) {
    try {
      link->UpdateDefaultBitmaps();
    } catch (...) {
      RestoreSwitches(saved);
      throw;
    }
  }
  // The update is still open here, so this marks the texts stale and holds the notification for
  // EndUpdate.
  DoChange();
}

// The block stores a plain integer; a value outside smLambert to smPBR reads as smBlinnPhong.
// SetShadingDefine relies on this range when it indexes its table.
TKorvaneShadingModel TKorvaneDefaultMaterial::ShadingModel() const {
  const Integer model = FShaderData.ShadingModel;
  return model >= smLambert && model <= smPBR ? static_cast<TKorvaneShadingModel>(model) : smBlinnPhong;
}

void TKorvaneDefaultMaterial::SetShadingModel(TKorvaneShadingModel AValue) {
  // The model is stored as a number and also becomes a define when the texts are built, hence the
  // DoChange, which the numeric setters below do without.
  FShaderData.ShadingModel = static_cast<Integer>(AValue);
  DoChange();
}

// This setter and those down to SetParallaxLevels store a number within its range and neither
// rebuild a text nor notify. SetMetallicBias(1.5), for example, stores 1.
void TKorvaneDefaultMaterial::SetShadingIntensity(Single AValue) { FShaderData.ShadingIntensity = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetBrightness(Single AValue) { FShaderData.Brightness = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetNormalIntensity(Single AValue) { FNormalIntensity = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetMetallicBias(Single AValue) { FShaderData.PassData[0].PBRMetallic = Clamp(AValue, 0, 1); }
void TKorvaneDefaultMaterial::SetRoughnessBias(Single AValue) {
  FShaderData.PassData[0].PBRRoughness = Clamp(AValue, 0, 1);
}
void TKorvaneDefaultMaterial::SetAOBias(Single AValue) { FShaderData.PassData[0].PBRAO = Clamp(AValue, 0, 1); }

void TKorvaneDefaultMaterial::SetParallaxLevels(Integer AValue) {
  FShaderData.PassData[0].ParallaxLevels = std::clamp<Integer>(AValue, 4, 256);
}

// Switching on restarts the watch and the time values. Switching off leaves the last values in the
// block.
void TKorvaneDefaultMaterial::SetMeasureTime(bool AValue) {
  FMeasureTime = AValue;
  if (!AValue) return;
  FStopWatch = TStopwatch::StartNew();
  const Single now = static_cast<Single>(static_cast<Double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
  FShaderData.TimeInfo = {now, now, now, 0};
}

bool TKorvaneDefaultMaterial::UseLighting() const { return HasDefine("LIGHTING", true); }
void TKorvaneDefaultMaterial::SetUseLighting(bool AValue) {
  SwitchDefine("LIGHTING", AValue, true);
  FUpdateShaderProgram = true;
  DoChange();
}

bool TKorvaneDefaultMaterial::UseSpecular() const { return HasDefine("USE_SPECULAR", true); }
void TKorvaneDefaultMaterial::SetUseSpecular(bool AValue) {
  SwitchDefine("USE_SPECULAR", AValue, true);
  FUpdateShaderProgram = true;
  DoChange();
}

bool TKorvaneDefaultMaterial::UseTexturing() const { return HasDefine("USE_TEXTURE", true); }
void TKorvaneDefaultMaterial::SetUseTexturing(bool AValue) {
  SwitchDefine("USE_TEXTURE", AValue, true);
  // USE_TEXTURE0 is a fragment define that means nothing without USE_TEXTURE, so it goes too.
  // Switching texturing on again does not bring it back.
  if (!AValue) SwitchDefine("USE_TEXTURE0", false, false);
  DoChange();
}

bool TKorvaneDefaultMaterial::UseTexture0() const {
  return HasDefine("USE_TEXTURE", true) && HasDefine("USE_TEXTURE0", false);
}
void TKorvaneDefaultMaterial::SetUseTexture0(bool AValue) {
  if (AValue) {
    // UseTexture0 asks for both defines, so the general one is switched on when missing. Switching
    // texture 0 off leaves USE_TEXTURE as it is.
    if (!HasDefine("USE_TEXTURE", true)) SwitchDefine("USE_TEXTURE", true, true);
    SwitchDefine("USE_TEXTURE0", true, false);
  } else {
    SwitchDefine("USE_TEXTURE0", false, false);
  }
  DoChange();
}

// Generates a getter and a setter for a switch that lives in the fragment builder alone.
// UseColorClipping, for example, gets SetUseColorClipping, which adds or removes USE_COLORCLIP
// there.
#define KORVANE_FS_SWITCH(Name, Define)                                                  \
  bool TKorvaneDefaultMaterial::Name() const { return HasDefine(Define, false); }     \
  void TKorvaneDefaultMaterial::Set##Name(bool AValue) {                               \
    SwitchDefine(Define, AValue, false);                                               \
    DoChange();                                                                        \
  }

KORVANE_FS_SWITCH(UsePBRAlbedoTexture, "PBR_TEX_ALBEDO")
KORVANE_FS_SWITCH(UsePBRMetallicTexture, "PBR_TEX_METALLIC")
KORVANE_FS_SWITCH(UsePBRRoughnessTexture, "PBR_TEX_ROUGHNESS")
KORVANE_FS_SWITCH(UsePBRAOTexture, "PBR_TEX_AO")
KORVANE_FS_SWITCH(UsePBREmissiveTexture, "PBR_TEX_EMISSIVE")
KORVANE_FS_SWITCH(UsePBRSpecularTexture, "SpecularMapTexture")
KORVANE_FS_SWITCH(UseColorClipping, "USE_COLORCLIP")
#undef KORVANE_FS_SWITCH

bool TKorvaneDefaultMaterial::UseVertexColor() const { return HasDefine("USE_VERTEXCOLOR", true); }
void TKorvaneDefaultMaterial::SetUseVertexColor(bool AValue) {
  SwitchDefine("USE_VERTEXCOLOR", AValue, true);
  DoChange();
}

bool TKorvaneDefaultMaterial::UseAlphaCutoff() const { return HasDefine("USE_ALPHACUTOFF", false); }
void TKorvaneDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
  SwitchDefine("USE_ALPHACUTOFF", AValue, false);
  // The block repeats the switch as a number, 1 for on and 0 for off, so the two must change
  // together.
  FShaderData.Material[0].AlphaCutoff.X = AValue ? 1.0f : 0.0f;
  DoChange();
}

void TKorvaneDefaultMaterial::SetShadows(bool AValue) {
  FShadows = AValue;
  if (AValue) {
    SwitchDefine("SHADOW", true, true);
    if (!UseTexturing()) SwitchDefine("USE_TEXTURE", true, true);
    const bool variance = FShadowMethod == TKorvaneShadowMethod::VarianceShadowMapping;
    // Removes the define of the method not chosen before adding the other, so one of the two is
    // set at a time. Changing from SHADOWMAPPING to variance ends with SHADOW and
    // VARIANCESHADOWMAPPING.
    SwitchDefine(variance ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING", false, true);
    SwitchDefine(variance ? "VARIANCESHADOWMAPPING" : "SHADOWMAPPING", true, true);
  } else {
    // USE_TEXTURE stays on, even if switching shadows on was what set it.
    for (const char* d : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}) SwitchDefine(d, false, true);
  }
  DoChange();
}

void TKorvaneDefaultMaterial::SetShadowMethod(TKorvaneShadowMethod AValue) {
  FShadowMethod = AValue;
  // Goes through SetShadows to swap the method defines. With shadows off the method is just
  // remembered for the next time they are switched on.
  SetShadows(FShadows);
}

void TKorvaneDefaultMaterial::SetDepthMapping(bool AValue) {
  FDepthMapping = AValue;
  if (AValue) {
    if (!UseTexturing()) SwitchDefine("USE_TEXTURE", true, true);
    SwitchDefine("DEPTH", true, true);
  } else {
    SwitchDefine("DEPTH", false, true);
  }
  DoChange();
}

// Reflection and refraction each take the environment's place.
void TKorvaneDefaultMaterial::SwitchPassEffect(bool& AFlag, const char* ADefine, bool AValue) {
  // Switching the effect off does not bring the environment back, and reflection and refraction do
  // not exclude each other. AFlag refers to a field that SaveSwitches covers, so a failed slot
  // update resets it as well.
  SwitchWithSlots([&] {
    if (AValue) {
      if (FEnvironment) {
        FEnvironment = false;
        SwitchDefine("ENVIRONMENT", false, true);
      }
      if (!UseTexturing()) SwitchDefine("USE_TEXTURE", true, true);
      AFlag = true;
      SwitchDefine(ADefine, true, true);
    } else {
      AFlag = false;
      SwitchDefine(ADefine, false, true);
    }
    // Done inside the change, so the FAllow flags already match the new defines when
    // SwitchWithSlots calls UpdateDefaultBitmaps.
    UpdateAllowedTextures();
  });
}

void TKorvaneDefaultMaterial::SetReflections(bool AValue) {
  SwitchPassEffect(FReflections, "REFLECTION", AValue);
}

void TKorvaneDefaultMaterial::SetRefractions(bool AValue) {
  SwitchPassEffect(FRefractions, "REFRACTION", AValue);
}

void TKorvaneDefaultMaterial::SetEnvironment(bool AValue) {
  // The reverse of SwitchPassEffect: the environment displaces both reflection and refraction.
  // Flags and defines are cleared in pairs because the flags are what these setters test.
  SwitchWithSlots([&] {
    if (AValue) {
      if (FReflections) {
        FReflections = false;
        SwitchDefine("REFLECTION", false, true);
      }
      if (FRefractions) {
        FRefractions = false;
        SwitchDefine("REFRACTION", false, true);
      }
      if (!UseTexturing()) SwitchDefine("USE_TEXTURE", true, true);
      FEnvironment = true;
      SwitchDefine("ENVIRONMENT", true, true);
    } else {
      FEnvironment = false;
      SwitchDefine("ENVIRONMENT", false, true);
    }
    UpdateAllowedTextures();
  });
}

// ---------------------------------------------------------------------------
// Building the shader texts

void TKorvaneDefaultMaterial::DoChange() {
  // While an update is open, the two Update calls mark the texts stale without building them, and
  // FChangeHeld makes EndUpdate send one notification however many changes came in.
  if (FUpdateCount > 0) {
    FChangeHeld = true;
    UpdateVertexShader();
    UpdateFragmentShader();
    return;
  }
  UpdateVertexShader();
  UpdateFragmentShader();
  // Comes last, so that handlers find both texts rebuilt.
  TCustomMaterial::DoChange();
}

void TKorvaneDefaultMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Inside a build scope the EndUpdate call is left to Finish, so settings made in the meantime
  // share one build. Without a scope it happens here.
  if (GBuildScope) {
    GBuildScope->FHeld.push_back(this);
    FBuildScope = GBuildScope;
  } else {
    EndUpdate();
  }
}

// Scopes form a stack on each thread through FOuter, so they must close in the reverse order of
// opening.
TKorvaneMaterialBuildScope::TKorvaneMaterialBuildScope() : FOuter(GBuildScope) { GBuildScope = this; }

TKorvaneMaterialBuildScope::~TKorvaneMaterialBuildScope() {
  // An exception leaving a destructor would end the program, so failures are dropped here. Call
  // Finish directly to see them.
  try {
    Finish();
  } catch (...) {
  }
}

void TKorvaneMaterialBuildScope::Finish() {
  // Makes a second call do nothing, so the destructor is harmless after an explicit Finish.
  if (!std::exchange(FOpen, false)) return;
  // Closed before the held materials are built, so a material created during those builds joins
  // the outer scope, or builds itself if there is none.
  GBuildScope = FOuter;
  std::exception_ptr failure;
  for (TKorvaneDefaultMaterial* material : std::exchange(FHeld, {})) {
    // Cleared first, so that a material freed from here on does not reach back into this scope.
    material->FBuildScope = nullptr;
    try {
      material->EndUpdate();
    } catch (...) {
      // The first failure is kept and the remaining materials still get their EndUpdate; the
      // exception is thrown after the loop.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TKorvaneDefaultMaterial::EndUpdate() {
  // Updates nest, and just the outermost call goes on: a count of 2 drops to 1 and returns, a
  // count of 1 drops to 0 and builds. A call with no open update is ignored.
  if (FUpdateCount <= 0 || --FUpdateCount > 0) return;
  // The stage asked for last is built last: both write the block's pool
  // texture count.
  const bool vertex = std::exchange(FVertexTextStale, false);
  const bool fragment = std::exchange(FFragmentTextStale, false);
  const bool fragmentLast = FFragmentTextLast;
  // Each build overwrites PoolTextures with the count for its own stage. In array mode, with two
  // array entries for the fragment stage and none for the vertex stage, building the fragment text
  // last leaves 2, the other order 0.
  if (vertex && fragment && !fragmentLast) {
    BuildFragmentShader();
    BuildVertexShader();
  } else {
    if (vertex) BuildVertexShader();
    if (fragment) BuildFragmentShader();
  }
  // Must stay the last statement, because a handler may free this material.
  if (std::exchange(FChangeHeld, false)) TCustomMaterial::DoChange();
}

void TKorvaneDefaultMaterial::CreateVertexShaderNode() {
  FUpdateShaderProgram = true;
  FVSNode = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(this);
}

void TKorvaneDefaultMaterial::CreateFragmentShaderNode() {
  FUpdateShaderProgram = true;
  FFSNode = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(this);
}

namespace {
// Leaves at most one shading define set. smBlinnPhong removes PHONG and PBR and adds BLINNPHONG;
// smLambert has no define, so it removes all three, and its null name is never passed on.
void SetShadingDefine(TKorvaneNodeBuilder* ABuilder, TKorvaneShadingModel AModel) {
  static const char* const Names[] = {nullptr, "PHONG", "BLINNPHONG", "PBR"};
  for (int m = smPhong; m <= smPBR; ++m)
    if (m != AModel) ABuilder->RemoveDefine(Names[m]);
  if (AModel != smLambert) ABuilder->AddDefine(Names[AModel]);
}
}  // namespace

// The steps depend on each other: the defines are set first, then DoGetTextureShaderVariables puts
// the texture uniforms into the tree, and after that ToString writes the text from both.
void TKorvaneDefaultMaterial::BuildVertexShader() {
  if (!FVSNode) return;
  FVSNode->AddDefine("CLIPPINGPLANE");
  SetShadingDefine(FVSNode.get(), ShadingModel());
  FVSVarIndex = 0;
  const TContextShaderVariables variables = DoGetTextureShaderVariables(TContextShaderKind::VertexShader, FVSVarIndex);
  FVSShaderSource = TContextShaderSource::Create(TContextShaderArch::GLSL, AsciiBytes(FVSNode->ToString()), {});
  FVSShaderSource.AddVariables(variables);
}

void TKorvaneDefaultMaterial::BuildFragmentShader() {
  if (!FFSNode) return;
  FFSNode->AddDefine("CLIPPINGPLANE");
  SetShadingDefine(FFSNode.get(), ShadingModel());
  FFSVarIndex = 0;
  const TContextShaderVariables variables = DoGetTextureShaderVariables(TContextShaderKind::PixelShader, FFSVarIndex);
  FFSShaderSource = TContextShaderSource::Create(TContextShaderArch::GLSL, AsciiBytes(FFSNode->ToString()), {});
  FFSShaderSource.AddVariables(variables);
  // Read once the defines of this build are in place, so that it describes the text just written.
  FVariantAspects = FFSNode->VariantAspects();
}

// During an update this records that the text is stale and that the vertex stage was asked for
// last, which EndUpdate uses to pick the build order. The program is marked for renewal either
// way.
void TKorvaneDefaultMaterial::UpdateVertexShader() {
  if (FUpdateCount > 0) {
    FVertexTextStale = true;
    FFragmentTextLast = false;
  } else {
    BuildVertexShader();
  }
  FUpdateShaderProgram = true;
}

void TKorvaneDefaultMaterial::UpdateFragmentShader() {
  if (FUpdateCount > 0) {
    FFragmentTextStale = true;
    FFragmentTextLast = true;
  } else {
    BuildFragmentShader();
  }
  FUpdateShaderProgram = true;
}

// An empty AName takes the name of the entry. The pool array passes a null entry and its own name,
// and its node keeps the default texture kind.
std::unique_ptr<TKorvaneGLSLTextureUniformNode> TKorvaneDefaultMaterial::CreateTextureUniformNode(
    TKorvaneNodeBuilder* ABuilder, TKorvaneTexturePoolEntry* AEntry, const std::string& AName) {
  auto node = std::make_unique<TKorvaneGLSLTextureUniformNode>(ABuilder);
  if (AEntry) node->TextureKind = AEntry->TextureKind();
  node->SetId(AName.empty() && AEntry ? AEntry->Name() : AName);
  return node;
}

// Fills the stage's texture uniform nodes and returns the matching variables with their slot
// indexes. Declaration and index come from the same walk over the pool, which keeps them in step.
// It also sets PoolTextures, so it changes the block as well as the tree.
TContextShaderVariables TKorvaneDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind,
                                                                             Integer& AIndex) {
  TKorvaneNodeBuilder* builder = nullptr;
  if (AKind == TContextShaderKind::VertexShader)
    builder = FVSNode.get();
  else if (AKind == TContextShaderKind::PixelShader)
    builder = FFSNode.get();
  else
    throw Exception("TKorvaneDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
  TKorvaneCompositeNode* textures =
      builder && builder->Globals() && builder->Globals()->Uniforms() ? builder->Globals()->Uniforms()->Textures()
                                                                      : nullptr;
  if (!textures) throw Exception("texture node not found in uniform globals");
  // The tree lives on between builds, so the nodes of the previous build must go or the uniforms
  // would be declared twice.
  textures->Clear();
  TContextShaderVariables result;
  if (!FTextures) return result;
  const bool asArray = FTextures->DeclareAsArray();
  result.reserve(static_cast<size_t>(FTextures->Count()));
  Integer j = 0;
  for (int e = 0; e < FTextures->Count() && e < MaxPoolTextures; ++e) {
    TKorvaneTexturePoolEntry* entry = FTextures->Items(e);
    if (entry->ShaderKind() != AKind) continue;
    // Entries that stand alone get a uniform under their own name; the rest become elements of
    // PoolTexture. An entry without a name is skipped and takes no slot.
    if (!asArray || entry->IsDynamic() || entry->IgnoreInArray()) {
      if (entry->Name().empty()) continue;
      // The name is pasted into the shader text.
      if (!IsValidTextureSlotName(entry->Name()))
        throw Exception::CreateFmt("invalid texture slot name \"%s\"", {entry->Name()});
      textures->Add(CreateTextureUniformNode(builder, entry, ""));
      result.push_back(TContextShaderVariable::Create(entry->Name(), TContextShaderVariableKind::Texture, AIndex, 0));
    } else {
      // With a dynamic entry followed by two plain ones in array mode, the dynamic one takes slot
      // 0, PoolTexture[0] slot 1 and PoolTexture[1] slot 2. The text then declares PoolTexture[2],
      // and PoolTextures becomes 2.
      result.push_back(TContextShaderVariable::Create(Format("PoolTexture[%d]", {j}),
                                                      TContextShaderVariableKind::Texture, AIndex, 0));
      ++j;
    }
    ++AIndex;
  }
  if (asArray) {
    // The array is declared once, when its length is known. GLSL has no arrays of length 0, so an
    // empty one is declared with one element in the fragment stage while PoolTextures stays 0.
    if (j > 0)
      textures->Add(CreateTextureUniformNode(builder, nullptr, Format("PoolTexture[%d]", {j})));
    else if (AKind == TContextShaderKind::PixelShader)
      textures->Add(CreateTextureUniformNode(builder, nullptr, "PoolTexture[1]"));
    FShaderData.Material[0].PoolTextures = j;
  } else {
    FShaderData.Material[0].PoolTextures = 0;
  }
  return result;
}

// Derives the flags from the defines, so it has to run again after a define they depend on has
// changed. Displacement is read from the vertex builder, the others from the fragment builder. A
// shadow map needs SHADOW together with one of the two method defines.
void TKorvaneDefaultMaterial::UpdateAllowedTextures() {
  if (FVSNode) FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
  if (!FFSNode) return;
  FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
  FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
  FAllowDepthTexture = FFSNode->Defined("DEPTH");
  FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
  FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
  FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
  FAllowShadowMapTexture = FFSNode->Defined("SHADOW") &&
                           (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
}

void TKorvaneDefaultMaterial::CreateTexturePool() {
  if (!FTextures) FTextures = TKorvaneTexturePool::Create(nullptr);
  FTextures->Clear();
}

void TKorvaneDefaultMaterial::AssignBitmapPool(TKorvaneBitmapPool* ABitmaps) {
  if (!ABitmaps || !FTextures) return;
  CopyBitmapPool(ABitmaps, FTextures);
}

// Compares names exactly and returns the first match, or null when there is no pool or no such
// entry.
TKorvaneTexturePoolEntry* TKorvaneDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
  if (!FTextures) return nullptr;
  for (int i = 0; i < FTextures->Count(); ++i)
    if (FTextures->Items(i)->Name() == AName) return FTextures->Items(i);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Registration

void TKorvaneDefaultMaterial::ReleaseShaders() {
  // The program of these shaders may be shared with materials of the same
  // text and live on: it must not keep a pointer to this block. The program
  // itself goes with the last shader object of its stages.
  if (TKorvaneContext::IsContextAvailable() && FVertexShader)
    TKorvaneContext::ReleaseUniformBufferOfShader(FVertexShader->Handle(), "ShaderData", &FShaderData);
  // With FVertexShader null, a second call skips the buffer release, so the destructor may call
  // this after an earlier release.
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  FAppliedPixelShader = nullptr;
  // The variants of the old text go with it.
  for (const TVariantShader& variant : std::exchange(FVariants, {}))
    TShaderManager::UnregisterShader(variant.Shader->Name());
}

// Drops the old shaders and variants before registering the current sources, so both texts must
// have been built by then. Clearing FUpdateShaderProgram records that the registered shaders match
// them.
void TKorvaneDefaultMaterial::RegisterShaders() {
  FErrorOnBuildingShader = false;
  ReleaseShaders();
  FVertexShader = TShaderManager::RegisterShaderFromData(VertexShaderName(), TContextShaderKind::VertexShader, "",
                                                         {FVSShaderSource});
  FPixelShader = TShaderManager::RegisterShaderFromData(PixelShaderName(), TContextShaderKind::PixelShader, "",
                                                        {FFSShaderSource});
  FUpdateShaderProgram = false;
}

// Writes the fragment tree again for the given variant and reuses the variables of the main
// source, so textures keep their slots. It does not look for an existing entry with the same key;
// the caller has to do that first.
TContextShader* TKorvaneDefaultMaterial::RegisterVariant(const TKorvaneShaderVariant& AVariant) {
  const UInt64 key = AVariant.Key();
  TContextShaderSource source =
      TContextShaderSource::Create(TContextShaderArch::GLSL, AsciiBytes(FFSNode->ToString(AVariant)), {});
  source.AddVariables(FFSShaderSource.Variables);
  // Identity 26 with key 5 gives "default-000000000000001A-00000005.fps". The name lets
  // ReleaseShaders unregister the variant later.
  const std::string name =
      "default-" + IntToHex(static_cast<Int64>(FIdentity), 16) + "-" + IntToHex(static_cast<Int64>(key), 8) + ".fps";
  TContextShader* shader = TShaderManager::RegisterShaderFromData(name, TContextShaderKind::PixelShader, "", {source});
  FVariants.push_back({key, shader});
  return shader;
}

// Passes the address of FShaderData, which the program may keep; ReleaseShaders has it let go
// before the block disappears. A null program is ignored.
void TKorvaneDefaultMaterial::RegisterShaderDataBuffer(TKorvaneContext*, TShaderProgram* AProgram) {
  if (AProgram) AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, static_cast<Int64>(ShaderDataSize));
}

}  // namespace Korvane
