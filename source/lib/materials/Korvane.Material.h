// The default material: the material that meshes, particle emitters and
// loaded models draw with. It owns one GLSL builder per stage and describes
// itself by named switches, the defines of those builders; every switch
// change regenerates both shader texts, which are registered with the
// platform's shader manager under names of the material's own and compiled
// at its next draw. A draw uses the fragment text written for the variant
// of its data (lights, fog, pass; TKorvaneShaderVariant), made and compiled
// the first time a draw needs it and kept until the text changes. Plain
// values (colours, intensities, limits) live in the shader data block,
// which every draw refills and uploads as the uniform block "ShaderData"
// with the pool textures and the outputs of the render passes linked to
// the material's source.
//
// The material is made by a material source (TKorvaneDefaultMaterialSource
// and its presets), which implements TKorvaneMaterialSourceLink: the links
// from texture names to render passes, and the refresh of the default
// texture slots when a switch changes which textures the shaders read.
#pragma once

#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.FragmentShader.h"
#include "lib/materials/Korvane.Material.Pools.h"
#include "lib/materials/Korvane.Material.ShaderData.h"
#include "lib/materials/Korvane.Material.VertexShader.h"
#include "lib/rendering/Korvane.Controller.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/Shaders.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Clock.h"

namespace Korvane {

KORVANE_ENUM(TKorvaneShadingModel, "smLambert", "smPhong", "smBlinnPhong", "smPBR")

// Texture name to the render pass whose output is bound under it (entries
// may hold nullptr), in the order the links were made.
using TKorvaneRenderPassInputs = TDictionary<std::string, TKorvaneRenderPassController*>;

// What the default material reads of its source besides the component.
class TKorvaneMaterialSourceLink {
 public:
  virtual ~TKorvaneMaterialSourceLink() = default;
  // The linked passes; nullptr for none.
  virtual const TKorvaneRenderPassInputs* GetInputs() const = 0;
  // Adds and removes the default texture slots for the material's switches.
  // Raises the pool-limit error, changing nothing, when the slots would not
  // fit; the material then puts its switches back.
  virtual void UpdateDefaultBitmaps() = 0;
};

class TKorvaneDefaultMaterial;

// Whether the default materials draw with the fragment text of each draw's
// variant (on by default) or with their general text (PixelShader), which
// decides everything at run time. Tests turn it off to compare the pictures.
extern bool MaterialShaderVariants;

// A persistent object pointing back at its material.
class TKorvaneDefaultMaterialRef : public TPersistent {
  KORVANE_CLASS(TKorvaneDefaultMaterialRef, TPersistent)
 public:
  explicit TKorvaneDefaultMaterialRef(TKorvaneDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}
  TKorvaneDefaultMaterial* Material() const { return FMaterial; }

 private:
  TKorvaneDefaultMaterial* FMaterial;
};

// While a scope is open on a thread, the default materials constructed on
// it stay in their construction update (BeginUpdate) until the scope
// finishes: a material made and then switched by several hands builds its
// texts once. Scopes nest; each finishes the materials made in it.
class TKorvaneMaterialBuildScope {
 public:
  TKorvaneMaterialBuildScope();
  // Finishes what Finish did not, swallowing failures (it may run while an
  // exception unwinds).
  ~TKorvaneMaterialBuildScope();
  TKorvaneMaterialBuildScope(const TKorvaneMaterialBuildScope&) = delete;
  TKorvaneMaterialBuildScope& operator=(const TKorvaneMaterialBuildScope&) = delete;
  // Ends the held materials' updates and closes the scope; the first
  // failure propagates after every material was ended.
  void Finish();

 private:
  friend class TKorvaneDefaultMaterial;
  std::vector<TKorvaneDefaultMaterial*> FHeld;
  TKorvaneMaterialBuildScope* FOuter;
  bool FOpen = true;
};

class TKorvaneDefaultMaterial : public TCustomMaterial {
  KORVANE_CLASS(TKorvaneDefaultMaterial, TCustomMaterial)
 public:
  // ASource may be nullptr. Construction builds both texts (DoInitialize);
  // subclasses set their switches in Construct after the inherited one.
  explicit TKorvaneDefaultMaterial(TMaterialSource* ASource);
  ~TKorvaneDefaultMaterial() override;

  TKorvaneDefaultMaterialRef* Ref() const { return FRef; }
  TMaterialSource* Source() const { return FSource; }
  TKorvaneTexturePool* Textures() const { return FTextures; }
  TKorvaneGLSLVertexShader* VertexShaderNode() const { return FVSNode.get(); }
  TKorvaneGLSLFragmentShader* FragmentShaderNode() const { return FFSNode.get(); }
  // The block as the next draw uploads it (refilled by every draw).
  const TKorvaneShaderData& ShaderData() const { return FShaderData; }
  TKorvaneShaderData& ShaderData() { return FShaderData; }
  // The shader sources of the last build (text and texture variables).
  const TContextShaderSource& VertexShaderSource() const { return FVSShaderSource; }
  const TContextShaderSource& FragmentShaderSource() const { return FFSShaderSource; }
  // The names the shaders are registered under ("default-<identity>.fvs"
  // and ".fps"); the identity is unique per material of the process.
  std::string VertexShaderName() const;
  std::string PixelShaderName() const;
  // The fragment shader the last draw applied; nullptr before the first.
  TContextShader* AppliedPixelShader() const { return FAppliedPixelShader; }
  // The variants made since the text last changed.
  Integer VariantCount() const { return static_cast<Integer>(FVariants.size()); }
  // The shader texts changed and are registered at the next draw.
  bool UpdateShaderProgram() const { return FUpdateShaderProgram; }
  // A shader failed to compile while designing: applying does nothing until
  // a change registers new shaders.
  bool ErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
  // Between BeginUpdate and the matching EndUpdate changes only mark the
  // texts stale; the outermost EndUpdate builds them once from the final
  // switches (as the last of the held-back builds would have) and tells the
  // listeners once. Construction is one such update: a material and the
  // switches its subclasses set are built once, after construction.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  friend class TKorvaneMaterialBuildScope;

  // ---- switches and values ----
  virtual TKorvaneShadingModel ShadingModel() const;
  virtual void SetShadingModel(TKorvaneShadingModel AValue);
  // 0..10.
  virtual Single ShadingIntensity() const { return FShaderData.ShadingIntensity; }
  virtual void SetShadingIntensity(Single AValue);
  virtual Single Brightness() const { return FShaderData.Brightness; }
  virtual void SetBrightness(Single AValue);
  bool MeasureTime() const { return FMeasureTime; }
  // On: restarts the stopwatch; start, render and last time become now and
  // the delta 0.
  virtual void SetMeasureTime(bool AValue);
  virtual Double StartTime() const { return FShaderData.TimeInfo.X; }
  virtual void SetStartTime(Double AValue) { FShaderData.TimeInfo.X = static_cast<Single>(AValue); }
  virtual Double RenderTime() const { return FShaderData.TimeInfo.Y; }
  virtual void SetRenderTime(Double AValue) { FShaderData.TimeInfo.Y = static_cast<Single>(AValue); }
  virtual Double LastTime() const { return FShaderData.TimeInfo.Z; }
  virtual void SetLastTime(Double AValue) { FShaderData.TimeInfo.Z = static_cast<Single>(AValue); }
  virtual Double DeltaTime() const { return FShaderData.TimeInfo.W; }
  virtual TAlphaColorF Emissive() const { return FShaderData.Material[0].Emissive; }
  virtual void SetEmissive(const TAlphaColorF& AValue) { FShaderData.Material[0].Emissive = AValue; }
  virtual TAlphaColorF Diffuse() const { return FShaderData.Material[0].Diffuse; }
  virtual void SetDiffuse(const TAlphaColorF& AValue) { FShaderData.Material[0].Diffuse = AValue; }
  virtual TAlphaColorF Ambient() const { return FShaderData.Material[0].Ambient; }
  virtual void SetAmbient(const TAlphaColorF& AValue) { FShaderData.Material[0].Ambient = AValue; }
  virtual TAlphaColorF Specular() const { return FShaderData.Material[0].Specular; }
  virtual void SetSpecular(const TAlphaColorF& AValue) { FShaderData.Material[0].Specular = AValue; }
  virtual Single Shininess() const { return FShaderData.Material[0].Shininess; }
  virtual void SetShininess(Single AValue) { FShaderData.Material[0].Shininess = AValue; }
  virtual TAlphaColorF ClippingColor() const { return FShaderData.Material[0].Clipping; }
  virtual void SetClippingColor(const TAlphaColorF& AValue) { FShaderData.Material[0].Clipping = AValue; }
  // "LIGHTING" in both stages.
  virtual bool UseLighting() const;
  virtual void SetUseLighting(bool AValue);
  // "USE_SPECULAR" in both stages.
  virtual bool UseSpecular() const;
  virtual void SetUseSpecular(bool AValue);
  // "USE_TEXTURE" in both stages; off also drops "USE_TEXTURE0".
  virtual bool UseTexturing() const;
  virtual void SetUseTexturing(bool AValue);
  // "USE_TEXTURE0" in the fragment stage (on also switches texturing on).
  virtual bool UseTexture0() const;
  virtual void SetUseTexture0(bool AValue);
  virtual bool UsePBRAlbedoTexture() const;
  virtual void SetUsePBRAlbedoTexture(bool AValue);
  virtual bool UsePBRMetallicTexture() const;
  virtual void SetUsePBRMetallicTexture(bool AValue);
  virtual bool UsePBRRoughnessTexture() const;
  virtual void SetUsePBRRoughnessTexture(bool AValue);
  virtual bool UsePBRAOTexture() const;
  virtual void SetUsePBRAOTexture(bool AValue);
  virtual bool UsePBREmissiveTexture() const;
  virtual void SetUsePBREmissiveTexture(bool AValue);
  virtual bool UsePBRSpecularTexture() const;
  virtual void SetUsePBRSpecularTexture(bool AValue);
  // "USE_VERTEXCOLOR" in both stages.
  virtual bool UseVertexColor() const;
  virtual void SetUseVertexColor(bool AValue);
  // "USE_COLORCLIP" in the fragment stage.
  virtual bool UseColorClipping() const;
  virtual void SetUseColorClipping(bool AValue);
  // 0..10; negated in the block with InverseNormalMapping.
  virtual Single NormalIntensity() const { return FNormalIntensity; }
  virtual void SetNormalIntensity(Single AValue);
  virtual bool InverseNormalMapping() const { return FInverseNormalMapping; }
  virtual void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
  // 4..256.
  virtual Integer ParallaxLevels() const { return FShaderData.PassData[0].ParallaxLevels; }
  virtual void SetParallaxLevels(Integer AValue);
  virtual Single AlphaCutoff() const { return FShaderData.Material[0].AlphaCutoff.Y; }
  virtual void SetAlphaCutoff(Single AValue) { FShaderData.Material[0].AlphaCutoff.Y = AValue; }
  // "USE_ALPHACUTOFF" in the fragment stage.
  virtual bool UseAlphaCutoff() const;
  virtual void SetUseAlphaCutoff(bool AValue);
  // 0..1 each.
  virtual Single MetallicBias() const { return FShaderData.PassData[0].PBRMetallic; }
  virtual void SetMetallicBias(Single AValue);
  virtual Single RoughnessBias() const { return FShaderData.PassData[0].PBRRoughness; }
  virtual void SetRoughnessBias(Single AValue);
  virtual Single AOBias() const { return FShaderData.PassData[0].PBRAO; }
  virtual void SetAOBias(Single AValue);
  virtual Single NearLimit() const { return FShaderData.ViewSize.Z; }
  virtual void SetNearLimit(Single AValue) { FShaderData.ViewSize.Z = AValue; }
  virtual Single FarLimit() const { return FShaderData.ViewSize.W; }
  virtual void SetFarLimit(Single AValue) { FShaderData.ViewSize.W = AValue; }
  bool Shadows() const { return FShadows; }
  // "SHADOW" with "SHADOWMAPPING" or "VARIANCESHADOWMAPPING" by the
  // shadow method; on also switches texturing on.
  virtual void SetShadows(bool AValue);
  TKorvaneShadowMethod ShadowMethod() const { return FShadowMethod; }
  // Stores, then switches Shadows again with its current value.
  virtual void SetShadowMethod(TKorvaneShadowMethod AValue);
  bool DepthMapping() const { return FDepthMapping; }
  // "DEPTH" in both stages; the source switches it with its depth pass.
  virtual void SetDepthMapping(bool AValue);
  bool Reflections() const { return FReflections; }
  // On turns Environment off.
  virtual void SetReflections(bool AValue);
  bool Refractions() const { return FRefractions; }
  // On turns Environment off.
  virtual void SetRefractions(bool AValue);
  bool Environment() const { return FEnvironment; }
  // On turns Reflections and Refractions off.
  virtual void SetEnvironment(bool AValue);
  virtual Single ReflectionPower() const { return FShaderData.PassData[0].ReflectionPower; }
  virtual void SetReflectionPower(Single AValue) { FShaderData.PassData[0].ReflectionPower = AValue; }
  virtual Single RefractionPower() const { return FShaderData.PassData[0].RefractionPower; }
  virtual void SetRefractionPower(Single AValue) { FShaderData.PassData[0].RefractionPower = AValue; }

  // ---- apply steps (each writes its part of the block) ----
  virtual void ApplyPoolTextures(TKorvaneContext* AContext);
  virtual void ApplyPassInputs(TKorvaneContext* AContext);
  virtual void ApplyLights(TKorvaneContext* AContext);
  virtual void ApplyShadowMaps(TKorvaneContext* AContext);
  virtual void ApplyReflection(TKorvaneContext* AContext);
  virtual void ApplyRefraction(TKorvaneContext* AContext);
  virtual void ApplyDepthTexture(TKorvaneContext* AContext);
  virtual void ApplyEnvironment(TKorvaneContext* AContext);
  virtual void ApplyTransforms(TKorvaneContext* AContext);
  virtual void ApplyTiming(TKorvaneContext* AContext);
  virtual void ApplyFog(TKorvaneContext* AContext);

  // ---- shaders ----
  // A texture uniform of ABuilder for AEntry (may be nullptr) named AName,
  // or the entry's name when AName is empty.
  virtual std::unique_ptr<TKorvaneGLSLTextureUniformNode> CreateTextureUniformNode(
      TKorvaneNodeBuilder* ABuilder, TKorvaneTexturePoolEntry* AEntry, const std::string& AName);
  // Declares the texture uniforms of stage AKind in its builder and returns
  // their shader variables, numbered from AIndex on (AIndex advances).
  virtual TContextShaderVariables DoGetTextureShaderVariables(TContextShaderKind AKind, Integer& AIndex);
  // Drops the program of the current shaders and the shaders themselves,
  // the variants' shaders unregistered.
  virtual void ReleaseShaders();
  // Registers both shader texts under the material's names.
  virtual void RegisterShaders();
  // Registers the block with AProgram as the uniform buffer "ShaderData".
  virtual void RegisterShaderDataBuffer(TKorvaneContext* AContext, TShaderProgram* AProgram);
  virtual void CreateVertexShaderNode();
  virtual void BuildVertexShader();
  virtual void UpdateVertexShader();
  virtual void CreateFragmentShaderNode();
  virtual void BuildFragmentShader();
  virtual void UpdateFragmentShader();
  // Which default texture slots the current defines use.
  virtual void UpdateAllowedTextures();
  virtual void CreateTexturePool();
  // Refills the texture pool from ABitmaps (nothing for nullptr).
  virtual void AssignBitmapPool(TKorvaneBitmapPool* ABitmaps);
  // The first pool entry of that name (exact), nullptr when none.
  virtual TKorvaneTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;

  bool AllowTexture0() const { return FAllowTexture0; }
  bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
  bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
  bool AllowDepthTexture() const { return FAllowDepthTexture; }
  bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
  bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
  bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
  bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }

  // The switch state as a whole: both stages' defines and the flags. A
  // switch that cannot be completed (the texture slots it needs do not fit)
  // puts it back.
  struct TSwitchState {
    TKorvaneNodeBuilder::TDefineSnapshot VSDefines, FSDefines;
    bool Shadows, Reflections, Refractions, Environment, DepthMapping;
    TKorvaneShadowMethod ShadowMethod;
  };
  TSwitchState SaveSwitches() const;
  void RestoreSwitches(const TSwitchState& AState);

  // The source as the material reads it (nullptr without one).
  TKorvaneMaterialSourceLink* SourceLink() const;

 protected:
  void DoInitialize() override;
  // Ends the update that construction is.
  void AfterConstruction() override;
  void DoApply(TContext3D* AContext) override;
  // Rebuilds both texts, then tells the listeners (held back while
  // updating).
  void DoChange() override;

  // Both builders, or only the fragment one.
  void SwitchDefine(const char* AName, bool AOn, bool ABoth);
  bool HasDefine(const char* AName, bool ABoth) const;
  // Runs AChange on the switches, then lets the source refresh its slots;
  // when that fails the switches are put back and the failure propagates.
  template <class F>
  void SwitchWithSlots(F AChange);
  // Reflection or refraction (AFlag and its define) on or off.
  void SwitchPassEffect(bool& AFlag, const char* ADefine, bool AValue);

  TMaterialSource* FSource;
  TKorvaneShaderData FShaderData;
  Single FNormalIntensity = 1;
  bool FInverseNormalMapping = false;
  std::unique_ptr<TKorvaneGLSLVertexShader> FVSNode;
  TContextShaderSource FVSShaderSource;
  Integer FVSVarIndex = 0;
  std::unique_ptr<TKorvaneGLSLFragmentShader> FFSNode;
  TContextShaderSource FFSShaderSource;
  Integer FFSVarIndex = 0;
  bool FErrorOnBuildingShader = false;
  bool FUpdateShaderProgram = false;
  // Held-back builds (BeginUpdate): the stages whose text is stale, which
  // of them was asked for last, and whether a change is to be reported.
  Integer FUpdateCount = 1;
  bool FVertexTextStale = false;
  bool FFragmentTextStale = false;
  bool FFragmentTextLast = false;
  bool FChangeHeld = false;
  // The scope holding the construction update, nullptr when none.
  TKorvaneMaterialBuildScope* FBuildScope = nullptr;
  bool FAllowTexture0 = false;
  bool FAllowNormalMapTexture = false;
  bool FAllowDisplacementMapTexture = false;
  bool FAllowDepthTexture = false;
  bool FAllowReflectionTexture = false;
  bool FAllowRefractionTexture = false;
  bool FAllowEnvironmentTexture = false;
  bool FAllowShadowMapTexture = false;
  TStopwatch FStopWatch;
  bool FMeasureTime = false;
  TKorvaneTexturePool* FTextures = nullptr;  // owned
  bool FShadows = false;
  TKorvaneShadowMethod FShadowMethod = TKorvaneShadowMethod::ShadowMapping;
  bool FReflections = false;
  bool FRefractions = false;
  bool FDepthMapping = false;
  bool FEnvironment = false;

 private:
  // The fragment shader for the draw about to be made on AContext: its
  // variant's (made when new) or the general one. Writes the block's
  // lights, fog and options, which the variant is read from.
  TContextShader* PixelShaderForDraw(TKorvaneContext* AContext);
  // Writes AVariant's fragment text and registers it under a name of the
  // material's own ("default-<identity>-<variant key>.fps").
  TContextShader* RegisterVariant(const TKorvaneShaderVariant& AVariant);

  struct TVariantShader {
    UInt64 Key;
    TContextShader* Shader;  // owned by the shader manager
  };
  TKorvaneDefaultMaterialRef* FRef = nullptr;  // owned
  UInt64 FIdentity;
  // What the fragment text of the last build branches on.
  uint8_t FVariantAspects = 0;
  std::vector<TVariantShader> FVariants;
  TContextShader* FAppliedPixelShader = nullptr;
};

}  // namespace Korvane
