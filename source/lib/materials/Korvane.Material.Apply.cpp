// The default material's work at each draw: registering changed shaders,
// reporting compile failures while designing, refilling the shader data
// block from the context, the texture pool and the linked render passes,
// and uploading it.
#include <array>
#include <cstring>

#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "lib/materials/Korvane.Material.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

// A draw enters through DoApply, which picks a pixel shader, makes it current and then lets the
// Apply steps write into the one FShaderData block and set texture variables on the context.
// Lights, fog and options are written before the shader is chosen, because the choice is computed
// from the block; the remaining steps run only once the shaders are set. Textures of linked passes
// are bound by input name, while their matrices go into the block. The block is pushed to the
// program last, so a step added after the push would miss that draw.
constexpr std::string_view ShadowMapPrefix = "ShadowMapTexture";
constexpr Integer MaxShadowMaps = 8;
constexpr Integer MaxShaderLights = 32;

// "PoolTexture[0]" .. "PoolTexture[15]", made once.
const std::string& PoolTextureName(Integer AIndex) {
  // The static is filled on the first call and the returned reference stays valid for the rest of
  // the process. AIndex is not checked and must lie in 0..MaxPoolTextures-1.
  static const std::array<std::string, MaxPoolTextures> names = [] {
    std::array<std::string, MaxPoolTextures> n;
    for (Integer i = 0; i < MaxPoolTextures; ++i) n[static_cast<size_t>(i)] = Format("PoolTexture[%d]", {i});
    return n;
  }();
  return names[static_cast<size_t>(AIndex)];
}

// The number after the shadow-map prefix, -1 when the rest is no number in
// 0..MaxShadowMaps-1.
Integer ShadowMapIndex(const std::string& AName) {
  // The bare prefix counts as no match, since there must be at least one character after it.
  // "ShadowMapTexture3" gives 3, while "ShadowMapTexture" and "ShadowMapTexture8" give -1.
  if (AName.size() <= ShadowMapPrefix.size() || AName.compare(0, ShadowMapPrefix.size(), ShadowMapPrefix) != 0)
    return -1;
  Integer n = -1;
  if (!TryStrToInt(AName.substr(ShadowMapPrefix.size()), n)) return -1;
  return n >= 0 && n < MaxShadowMaps ? n : -1;
}

// Null inputs, an unknown name and a name stored with a null pass all give null, so callers need
// only one test.
TKorvaneRenderPassController* FindInput(const TKorvaneRenderPassInputs* AInputs, const std::string& AName) {
  TKorvaneRenderPassController* pass = nullptr;
  return AInputs && AInputs->TryGetValue(AName, pass) ? pass : nullptr;
}

TVector3D Corner(Single AX, Single AY, Single AZ) { return TVector3D::Create(AX, AY, AZ, 1); }

// The block's options for a draw on AContext.
Integer ShaderOptions(TKorvaneContext* AContext) {
  Integer options = 0;
  const TClipPlaneF* clip = AContext->GetClippingPlane(0);
  if (clip && clip->Enabled) options |= ShaderOptionClipPlane;
  if (AContext->IsTranslucentRendering()) options |= ShaderOptionTranslucentPass;
  return options;
}

// Whether AProgram's "ShaderData" entry already points at AData.
bool HoldsBlock(TShaderProgram* AProgram, const void* AData) {
  // Compares addresses, not contents: a program whose entry points at another block has to be
  // bound again before its push can deliver this one.
  PUniformBufferStruct entry = AProgram->GetUniformBufferByName("ShaderData");
  return entry && entry->Data == AData;
}

}  // namespace

void TKorvaneDefaultMaterial::DoApply(TContext3D* AContext) {
  // Kept in a local because the block must be bound again after a registration, even where the
  // program's entry already points at it.
  const bool registered = FUpdateShaderProgram;
  if (registered) RegisterShaders();
  // Once a compile failure has been reported, later draws stop here while the flag is set, so the
  // dialog does not open again at every draw.
  if (FErrorOnBuildingShader) return;
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  // On a context of another type the material only sets its unspecialised shaders; the block is
  // neither filled nor pushed.
  TContextShader* pixel = context ? PixelShaderForDraw(context) : FPixelShader;
  try {
    AContext->SetShaders(FVertexShader, pixel);
  } catch (const Exception& E) {
    // Only a material whose source is being designed turns the failure into a dialog; elsewhere,
    // or without a source, the exception goes on to the caller.
    if (!FSource || !FSource->ComponentState().Contains(csDesigning)) throw;
    const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
    const std::string title = Format("%s - failed to compile shader ...",
                                     {Format("%s (%s)", {name, std::string(FSource->ClassName())})});
    TLoggingForm::Open(title, E.Message(), true);
    FErrorOnBuildingShader = true;
    return;
  }
  FAppliedPixelShader = pixel;
  if (!context) return;
  // Only the program of this material's own shaders receives its block: a
  // failed link leaves the previous material's program current.
  TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
  if (program && (!FVertexShader || !pixel || program->VS() != FVertexShader->Handle() ||
                  program->PS() != pixel->Handle()))
    program = nullptr;
  // Binding is skipped when the program already points at this block, which is the usual case when
  // the same material draws repeatedly.
  if (program && (registered || !HoldsBlock(program, &FShaderData))) RegisterShaderDataBuffer(context, program);
  if (FMeasureTime) ApplyTiming(context);
  ApplyTransforms(context);
  ApplyPoolTextures(context);
  ApplyPassInputs(context);
  ApplyShadowMaps(context);
  ApplyReflection(context);
  ApplyRefraction(context);
  ApplyDepthTexture(context);
  ApplyEnvironment(context);
  if (program) program->PushUniformBuffers();
}

// Fills the parts of the block that a variant is derived from, then looks the variant up by key
// and registers it at its first use. The plain shader is returned when variants are switched off
// or cannot be built.
TContextShader* TKorvaneDefaultMaterial::PixelShaderForDraw(TKorvaneContext* AContext) {
  ApplyLights(AContext);
  ApplyFog(AContext);
  FShaderData.Options = ShaderOptions(AContext);
  // A text held back by an update is not the builder's yet: its variants
  // would not match it.
  if (!MaterialShaderVariants || !FPixelShader || !FFSNode || FFragmentTextStale) return FPixelShader;
  const TKorvaneShaderVariant variant = TKorvaneShaderVariant::Of(FShaderData, FVariantAspects);
  const UInt64 key = variant.Key();
  // A linear search: each distinct key adds one entry, so the list grows with the combinations of
  // state actually drawn.
  for (const TVariantShader& known : FVariants)
    if (known.Key == key) return known.Shader;
  return RegisterVariant(variant);
}

void TKorvaneDefaultMaterial::ApplyTiming(TKorvaneContext*) {
  // Z takes the previous draw's time and must be copied before Y is overwritten; Y - Z is then the
  // time between two draws.
  FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
  FShaderData.TimeInfo.Y =
      static_cast<Single>(static_cast<Double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency);
  // The factor turns ticks of 100 ns into seconds: 25,000,000 ticks give 2.5.
  FShaderData.TimeInfo.W = static_cast<Single>(static_cast<Double>(FStopWatch.ElapsedTicks()) * 1e-7);
}

void TKorvaneDefaultMaterial::ApplyTransforms(TKorvaneContext* AContext) {
  const TMatrix3D& m = AContext->CurrentMatrix();
  const TMatrix3D& v = AContext->CurrentCameraMatrix();
  const TMatrix3D p = AContext->CurrentProjectionMatrix();
  // A draw without instances is given the current matrix as its single instance.
  if (AContext->InstanceCount() == 0) AContext->SetInstances(1, &m);

  const TBoundingBox& scene = AContext->GetSceneBoundary();
  const TBoundingBox& frustum = AContext->GetFrustumBoundary();
  TBoundingBox both;
  // The Boundary corners hold the overlap of frustum and scene, next to the two full boxes they
  // come from.
  TBoundingBox::Intersect(both, frustum, scene);
  FShaderData.SceneMin = Corner(scene.Left, scene.Top, scene.Near);
  FShaderData.SceneMax = Corner(scene.Right, scene.Bottom, scene.Far);
  FShaderData.FrustumMin = Corner(frustum.Left, frustum.Top, frustum.Near);
  FShaderData.FrustumMax = Corner(frustum.Right, frustum.Bottom, frustum.Far);
  FShaderData.BoundaryMin = Corner(both.Left, both.Top, both.Near);
  FShaderData.BoundaryMax = Corner(both.Right, both.Bottom, both.Far);

  FShaderData.ViewSize.X = static_cast<Single>(AContext->Width());
  FShaderData.ViewSize.Y = static_cast<Single>(AContext->Height());

  const TClipPlaneF* clip = AContext->GetClippingPlane(0);
  // The plane is zeroed when clipping is off, so that the plane of an earlier draw does not stay
  // in the block.
  if (clip && clip->Enabled)
    FShaderData.ClippingPlane = TVector3D::Create(clip->Plane.Normal.X, clip->Plane.Normal.Y, clip->Plane.Normal.Z,
                                                  clip->Plane.D);
  else
    FShaderData.ClippingPlane = TVector3D::Create(0, 0, 0, 0);
  FShaderData.Options = ShaderOptions(AContext);

  FShaderData.ModelMatrix = m;
  FShaderData.ModelViewProjectionMatrix = AContext->CurrentModelViewProjectionMatrix();
  // The inverse transpose keeps normals perpendicular to their surface under uneven scaling: a
  // scale of (2, 1, 1) becomes (0.5, 1, 1) for normals.
  FShaderData.ModelNormalMatrix = m.Inverse().Transpose();
  FShaderData.ViewMatrix = v;
  FShaderData.ProjectionMatrix = p;
  FShaderData.EyePos = TVector3D::Create(v.EyePosition(), 1);
  FShaderData.ViewDir = GetViewDirection(v);
  FShaderData.PassData[0].NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TKorvaneDefaultMaterial::ApplyPoolTextures(TKorvaneContext* AContext) {
  TKorvaneShaderMaterial& material = FShaderData.Material[0];
  // Opacity and translucent distance are needed without a texture pool too, so they are written
  // before the early return.
  material.Features.X = AContext->CurrentOpacity();
  FShaderData.PassData[0].TranslucentDistance = AContext->TranslucentDistance;
  if (!FTextures) return;
  // The block has MaxPoolTextures texture entries; a pool never holds more.
  const Integer count = std::min<Integer>(FTextures->Count(), MaxPoolTextures);
  material.Textures = count;
  const bool asArray = FTextures->DeclareAsArray();
  Integer n = 0;
  for (Integer i = 0; i < count; ++i) {
    TKorvaneTexturePoolEntry* entry = FTextures->Items(i);
    // Tiling is stored by the entry's position in the pool, and for dynamic entries as well,
    // although those get no texture here.
    material.Texture[i].Tiling = entry->Tiling();
    if (entry->IsDynamic()) continue;
    if (!asArray || entry->IgnoreInArray()) {
      AContext->SetShaderVariable(entry->Name(), entry->Texture());
    } else {
      AContext->SetShaderVariable(PoolTextureName(n), entry->Texture());
      // Array names are numbered without gaps, n advancing only for entries bound into the array.
      // With three entries of which the second is dynamic, entries 0 and 2 become PoolTexture[0]
      // and PoolTexture[1], while their tilings stay at 0 and 2.
      ++n;
    }
  }
}

void TKorvaneDefaultMaterial::ApplyPassInputs(TKorvaneContext* AContext) {
  TKorvaneMaterialSourceLink* link = SourceLink();
  const TKorvaneRenderPassInputs* inputs = link ? link->GetInputs() : nullptr;
  if (!inputs) return;
  for (const auto& pair : *inputs) {
    // Every name with the shadow-map prefix is left to ApplyShadowMaps, which binds it only along
    // with its matrix and only while shadows are on.
    if (!pair.Value || pair.Key.compare(0, ShadowMapPrefix.size(), ShadowMapPrefix) == 0) continue;
    AContext->SetShaderVariable(pair.Key, pair.Value->GetOutputTexture());
  }
}

void TKorvaneDefaultMaterial::ApplyShadowMaps(TKorvaneContext* AContext) {
  TKorvaneMaterialSourceLink* link = SourceLink();
  const TKorvaneRenderPassInputs* inputs = link ? link->GetInputs() : nullptr;
  if (!inputs || !FShadows) return;
  for (const auto& pair : *inputs) {
    const Integer n = ShadowMapIndex(pair.Key);
    if (n < 0 || !pair.Value) continue;
    TKorvaneRenderPassController* pass = pair.Value;
    TMatrix3D matrix;
    TTexture* texture = nullptr;
    if (dynamic_cast<TKorvaneRenderPassSMStoreDepth*>(pass) || dynamic_cast<TKorvaneRenderPassVSMStoreDepth*>(pass)) {
      matrix = pass->GetTextureMatrix(AContext, true);
      texture = pass->GetOutputTexture();
    } else if (dynamic_cast<TKorvaneRenderPassVSMBlur*>(pass)) {
      // A blurred map is sampled with the matrix of the depth pass that feeds the blur, while the
      // texture is the blur's own output. Without such a depth pass the input is skipped.
      auto* depth = dynamic_cast<TKorvaneRenderPassVSMStoreDepth*>(pass->GetInputPass());
      if (!depth) continue;
      matrix = depth->GetTextureMatrix(AContext, true);
      texture = pass->GetOutputTexture();
    } else {
      continue;
    }
    // The number in the name selects the matrix, so "ShadowMapTexture2" fills ShadowMapMatrix[2]
    // whatever its place among the inputs.
    FShaderData.PassData[0].ShadowMapMatrix[n] = matrix;
    AContext->SetShaderVariable(pair.Key, texture);
  }
}

// Supplies only the matrix; the texture itself was bound by ApplyPassInputs under the same input
// name.
void TKorvaneDefaultMaterial::ApplyReflection(TKorvaneContext* AContext) {
  if (!FFSNode || !FFSNode->Defined("REFLECTION") || !FReflections) return;
  TKorvaneMaterialSourceLink* link = SourceLink();
  if (!link) return;
  TKorvaneRenderPassController* pass = FindInput(link->GetInputs(), "ReflectionTexture");
  if (!pass || !pass->Enabled() || !(ReflectionPower() > 0)) return;
  TKorvaneRenderPassController* reflection = dynamic_cast<TKorvaneRenderPassReflection*>(pass);
  // The input may be a pass working on the reflection's output; then the matrix comes from the
  // pass one step behind it. Longer chains are not followed.
  if (!reflection) reflection = dynamic_cast<TKorvaneRenderPassReflection*>(pass->GetInputPass());
  if (!reflection) return;
  FShaderData.PassData[0].ReflectTextureMatrix = reflection->GetTextureMatrix(AContext, true);
}

void TKorvaneDefaultMaterial::ApplyRefraction(TKorvaneContext* AContext) {
  if (!FFSNode || !FFSNode->Defined("REFRACTION") || !FRefractions) return;
  TKorvaneMaterialSourceLink* link = SourceLink();
  if (!link) return;
  auto* pass = dynamic_cast<TKorvaneRenderPassRefraction*>(FindInput(link->GetInputs(), "RefractionTexture"));
  if (!pass || !pass->Enabled() || !(RefractionPower() > 0)) return;
  FShaderData.PassData[0].RefractTextureMatrix = pass->GetTextureMatrix(AContext, false);
}

void TKorvaneDefaultMaterial::ApplyDepthTexture(TKorvaneContext* AContext) {
  if (!FFSNode || !FFSNode->Defined("DEPTH")) return;
  TKorvaneMaterialSourceLink* link = SourceLink();
  if (!link) return;
  auto* pass = dynamic_cast<TKorvaneRenderPassCustomDepth*>(FindInput(link->GetInputs(), "DepthTexture"));
  if (!pass || !pass->Enabled()) return;
  // A pass without an output texture leaves the variable untouched here.
  if (TTexture* texture = pass->GetOutputTexture()) AContext->SetShaderVariable("DepthTexture", texture);
}

void TKorvaneDefaultMaterial::ApplyEnvironment(TKorvaneContext*) {
  if (!FFSNode || !FFSNode->Defined("ENVIRONMENT") || !FEnvironment) return;
  TKorvaneMaterialSourceLink* link = SourceLink();
  if (!link) return;
  auto* pass = dynamic_cast<TKorvaneRenderPassEnvironment*>(FindInput(link->GetInputs(), "EnvironmentTexture"));
  if (!pass || !pass->Enabled()) return;
  // Scale 0.5 and offset 0.5 in the last column: the shader multiplies
  // the matrix from the left.
  static const TMatrix3D environmentBias = [] {
    // Maps -1..1 to 0..1 on each axis: -1 gives -0.5 + 0.5 = 0 and 1 gives 0.5 + 0.5 = 1.
    const float m[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
    TMatrix3D result;
    std::memcpy(&result, m, sizeof m);
    return result;
  }();
  // This is the field ApplyReflection writes too; as this step runs later, the environment's
  // matrix wins when both apply.
  FShaderData.PassData[0].ReflectTextureMatrix = environmentBias;
}

void TKorvaneDefaultMaterial::ApplyLights(TKorvaneContext* AContext) {
  Integer i = 0;
  for (const TKorvaneShaderLight& light : AContext->ShaderLights()) {
    if (i >= MaxShaderLights) break;
    // Disabled lights take no slot: on, off, on fills entries 0 and 1 and gives a count of 2.
    // Entries from LightsCount onwards keep old data and must not be read.
    if (!light.IsEnabled()) continue;
    FShaderData.Lights[i++] = light;
  }
  FShaderData.LightsCount = i;
}

void TKorvaneDefaultMaterial::ApplyFog(TKorvaneContext* AContext) {
  const TKorvaneFogSettings& fog = AContext->Fog;
  // The mode is stored even when fog is off; only the enabled bit tells the two states apart.
  FShaderData.FogMode = (fog.Enabled ? ShaderFogEnabled : 0) | fog.Mode;
  FShaderData.FogDensity = fog.Density;
  // Limits both distances to 0.1..1000: 0 becomes 0.1 and 5000 becomes 1000.
  auto clamp = [](Single AValue) { return std::max(0.1f, std::min(1000.0f, AValue)); };
  FShaderData.FogStart = clamp(fog.FogStart);
  FShaderData.FogEnd = clamp(fog.FogEnd);
  FShaderData.FogColor = fog.Color;
}

}  // namespace Korvane
