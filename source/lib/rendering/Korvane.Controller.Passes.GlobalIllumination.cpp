/*
 * Computes soft shadows, reflections and light scattering for a whole screen rectangle from
 * position and normal textures, with cones traced through a voxel volume when one is linked. The
 * pass holds the link to the voxelizing pass and forwards its texture and strength properties to
 * the material that its shader source creates. The material keeps the shader's uniform block as a
 * member: property setters write into it at any time, and DoApply fills in lights, matrices and
 * voxel data before pushing it. Colour goes out in rgb and the shadow amount in alpha.
 */
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"

#include <cstring>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TGlobalIllumMaterial, "Korvane.Controller.Passes.GlobalIllumination")
KORVANE_IMPLEMENT_CLASS(TGlobalIllumMaterialSource, "Korvane.Controller.Passes.GlobalIllumination")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassGlobalIllum, "Korvane.Controller.Passes.GlobalIllumination")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEmbeddedGlobalIllum, "Korvane.Controller.Passes.GlobalIllumination")

namespace {

// The uniform block is filled from the raw bytes of FShaderData, so the order and layout of both
// must change together. Under std140 _VoxelCenter and _GlobalIllum share 16 bytes, and the next
// four scalars fill another 16, which puts _Lights at offset 176.
std::string GlobalIllumPixelCode() {
  // The volume stacks eight levels along z, each covering a larger cube. A point 10 units along x
  // from the centre falls in level 3 with scaling 16: its x becomes (10 / 16 + 1) / 2 = 0.8125 and
  // its z 0.5 / 8 + 3 / 8 = 0.4375. The cone steps grow with distance and with the level's voxel
  // width. Shadow adds up over the lights and is scaled by 0.4 and clamped: one light with
  // occlusion 1 and strength 0.4 gives an alpha of 0.16.
  return "#version 430\n" + PassLightStructCode() + R"(layout(std140, binding = 0) uniform GlobalIllumShaderData {
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _CanvasSize;
  vec3 _VoxelCenter;
  int _GlobalIllum;
  int _VoxelSize;
  float _ShadowStrength;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler3D _VoxelGeometry;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);
int levelOf(vec3 q) {
  float d = length(q);
  if (d > 64.0) return 7;
  if (d > 48.0) return 6;
  if (d > 32.0) return 5;
  if (d > 16.0) return 4;
  if (d > 8.0) return 3;
  if (d > 4.0) return 2;
  if (d > 2.0) return 1;
  return 0;
}
// A point outside the levels (or outside its level's cube) is empty: its
// z would otherwise read a neighbouring level's slices.
bool levelCoord(vec3 q, int level, out vec3 s) {
  s = (q / SCALINGS[level] + 1.0) * 0.5;
  return all(greaterThanEqual(s, vec3(0.0))) && all(lessThanEqual(s, vec3(1.0)));
}
vec4 voxel(vec3 s, int level) { return texture(_VoxelGeometry, vec3(s.xy, s.z / 8.0 + float(level) / 8.0)); }
float shadowCone(vec3 P, vec3 L, float d) {
  float m = min(128.0, d);
  float occlusion = 0.0;
  float t = 0.1;
  float k = tan(0.375);
  vec3 origin = P - _VoxelCenter;
  while (t < m && occlusion < 0.95) {
    vec3 q = origin + L * t;
    int level = levelOf(q);
    float f = max(0.015, SCALINGS[level] / float(_VoxelSize));
    vec3 s;
    float a = levelCoord(q, level, s) ? voxel(s, level).a : 0.0;
    float read = a * smoothstep(0.0, m, sqrt(t) * 8.0);
    occlusion += (1.0 - occlusion) * read;
    t += max(f, f * t * k);
  }
  return occlusion * _ShadowStrength;
}
vec3 reflectionCone(vec3 P, vec3 N) {
  vec3 colour = vec3(0.0);
  float alpha = 0.0;
  float t = 0.1;
  float k = tan(0.325);
  vec3 origin = P - _VoxelCenter;
  while (t < 128.0 && alpha < 1.0) {
    vec3 q = origin + N * t;
    int level = levelOf(q);
    float f = max(0.025, SCALINGS[level] / float(_VoxelSize));
    vec3 s;
    if (!levelCoord(q, level, s)) break;
    vec4 v = voxel(s, level);
    float w = smoothstep(0.0, 128.0, sqrt(t) * 4.0);
    colour += v.rgb * w;
    alpha += v.a * w;
    t += max(f, f * 0.5 * t * k);
  }
  return clamp(colour, 0.0, 1.0);
}
vec3 scattering(int i, vec3 L, float att) {
  vec4 sc = _Lights[i]._Scattering;
  if (sc.x < 0.0001) return vec3(0.0);
  mat4 pv = _ProjMatrix * _ViewMatrix;
  vec2 dir;
  if (_Lights[i]._LightType == 1) {
    vec4 lp = vec4(_Lights[i]._Position.xyz, 1.0) * pv;
    dir = TEX0.xy - clamp(lp.xy / lp.w * 0.5 + 0.5, 0.0, 1.0);
  } else {
    dir = (vec4(-L, 0.0) * pv).xy;
  }
  vec2 delta = dir * sc.w / 100.0;
  vec2 uv = TEX0.xy;
  float decay = 1.0;
  vec3 sum = vec3(0.0);
  for (int n = 0; n < 100; ++n) {
    uv -= delta;
    sum += abs(texture(_NormalsTexture, uv).rgb) * 5.56 * decay;
    decay *= sc.z;
  }
  float grey = dot(sum, vec3(0.299, 0.587, 0.114));
  return vec3(1.0 - grey * sc.y) * _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * att * sc.x;
}
void main() {
  vec4 o = vec4(0.0);
  vec3 P = texture(_PositionTexture, TEX0.xy).xyz;
  if (_GlobalIllum > 0 && _Reflection > 0.0001) {
    vec3 N = texture(_NormalsTexture, TEX0.xy).xyz;
    if (dot(N, N) > 0.0) o.rgb += reflectionCone(P, normalize(N)) * _Reflection;
  }
  float shadow = 0.0;
  vec3 scatter = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; ++i) {
    vec3 toLight = _Lights[i]._Position.xyz - P;
    float d = length(toLight);
    vec3 L = _Lights[i]._LightType == 1 ? normalize(toLight) : normalize(-_Lights[i]._Direction.xyz);
    float att = 1.0 / (_Lights[i]._ConstantAttenuation + _Lights[i]._LinearAttenuation * d +
                       _Lights[i]._QuadraticAttenuation * d * d);
    if (_Lights[i]._LightType == 2) {
      float c = dot(normalize(-toLight), normalize(_Lights[i]._Direction.xyz));
      att *= c < _Lights[i]._SpotCosCutoff ? 0.0 : pow(c, _Lights[i]._SpotExponent);
    }
    if (_GlobalIllum > 0) shadow += shadowCone(P, L, d);
    scatter += scattering(i, L, att);
  }
  o.rgb += scatter;
  o.a = clamp(shadow * 0.4, 0.0, 1.0);
  o_FragColor = o;
}
)";
}

}  // namespace

// ---------------------------------------------------------------------------
// TGlobalIllumMaterial

TGlobalIllumMaterial::TGlobalIllumMaterial(TKorvaneRenderPassMaterialSource* ASource)
    : TKorvaneRenderPassMaterial(ASource) {
  // The block can be pushed before a pass has filled it, so it starts with no lights, no voxel
  // tracing and no reflection.
  std::memset(static_cast<void*>(&FShaderData), 0, sizeof(FShaderData));
  FShaderData.ShadowStrength = 0.4f;
}

TGlobalIllumMaterial::~TGlobalIllumMaterial() { FPositionTexture = FNormalsTexture = nullptr; }

// Signals a change even when the same texture is set again, as does SetNormalsTexture.
void TGlobalIllumMaterial::SetPositionTexture(TTexture* AValue) {
  FPositionTexture = AValue;
  DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* AValue) {
  FNormalsTexture = AValue;
  DoChange();
}

void TGlobalIllumMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  FVertexShader = RegisterPassShader("global.illum-%d.fvs", TContextShaderKind::VertexShader, PassRectVertexCode,
                                     {TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4)});
  // Only the samplers are listed as variables; the remaining values reach the shader through
  // PushShaderBlock.
  FPixelShader = RegisterPassShader("global.illum-%d.fps", TContextShaderKind::PixelShader, GlobalIllumPixelCode(),
                                    {TContextShaderVariable::Create("PositionTexture", K::Texture, 1, 0),
                                     TContextShaderVariable::Create("NormalsTexture", K::Texture, 2, 0),
                                     TContextShaderVariable::Create("VoxelGeometry", K::Texture, 3, 0)});
}

void TGlobalIllumMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  // A null context ends here too, since the cast of null gives null.
  if (!context) throw EInvalidCast("Invalid class typecast");
  context->SetShaders(FVertexShader, FPixelShader);
  auto* pass = FSource ? dynamic_cast<TKorvaneRenderPassGlobalIllum*>(FSource->OwnerPass()) : nullptr;
  if (!pass) {
    // Without an owning pass there is no matrix or voxel source to ask, so the block goes out as
    // it stands, with the strengths set so far.
    PushShaderBlock("GlobalIllumShaderData", &FShaderData, sizeof(FShaderData));
    return;
  }
  // The count is stored with the lights because the shader loops only up to it; entries beyond it
  // may be left over from an earlier apply.
  FShaderData.NumberOfLights = CopyEnabledShaderLights(context, FShaderData.Lights);
  context->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
  FShaderData.CanvasSize = TVector3D::Create(static_cast<Single>(context->Width()),
                                             static_cast<Single>(context->Height()), 0, 0);
  context->SetShaderVariable("PositionTexture", FPositionTexture);
  context->SetShaderVariable("NormalsTexture", FNormalsTexture);
  FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
  // SetVoxelGeometry admits no other kind of pass, so the cast only recovers the type. It gives
  // null when nothing is linked.
  auto* voxelize = dynamic_cast<TKorvaneRenderPassVoxelize*>(pass->VoxelGeometry());
  TTexture* voxels = voxelize ? voxelize->GetTexture3D() : nullptr;
  // A linked voxelizing pass that has no texture counts as no voxels, so the shader never traces
  // through an unbound volume.
  if (voxels) {
    FShaderData.GlobalIllum = 1;
    context->SetShaderVariable("VoxelGeometry", voxels);
    FShaderData.VoxelCenter = voxelize->VoxelCenter();
    FShaderData.VoxelSize = voxelize->VoxelSize();
    // The shader uses the view matrix only to project lights for scattering; the cones work from
    // world positions relative to VoxelCenter.
    FShaderData.ViewMatrix = voxelize->ViewMatrix();
  } else {
    FShaderData.ViewMatrix = context->CurrentCameraMatrix();
    FShaderData.VoxelCenter = {0, 0, 0};
    // With 0 the shader skips both cones, so the VoxelSize left from an earlier apply is not read.
    // Scattering still runs.
    FShaderData.GlobalIllum = 0;
  }
  // Pushed last, once both branches have settled the voxel fields, so the shader gets the values
  // of this draw.
  PushShaderBlock("GlobalIllumShaderData", &FShaderData, sizeof(FShaderData));
}

TMaterial* TGlobalIllumMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  // A repeated call returns the material already there, which keeps the textures and strengths set
  // on it.
  if (FMaterial) return FMaterial;
  return TGlobalIllumMaterial::Create(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassGlobalIllum

TGlobalIllumMaterial* TKorvaneRenderPassGlobalIllum::GlobalIllumMaterial() const {
  // Null before AfterConstruction has adopted the shader. The getters below then return defaults
  // and the setters do nothing, so a value set that early is lost.
  return FShader ? dynamic_cast<TGlobalIllumMaterial*>(FShader->Material()) : nullptr;
}

TTexture* TKorvaneRenderPassGlobalIllum::Position() const {
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material ? material->PositionTexture() : nullptr;
}

void TKorvaneRenderPassGlobalIllum::SetPosition(TTexture* AValue) {
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial()) material->SetPositionTexture(AValue);
}

TTexture* TKorvaneRenderPassGlobalIllum::Normals() const {
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material ? material->NormalsTexture() : nullptr;
}

void TKorvaneRenderPassGlobalIllum::SetNormals(TTexture* AValue) {
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial()) material->SetNormalsTexture(AValue);
}

void TKorvaneRenderPassGlobalIllum::SetVoxelGeometry(TKorvaneRenderPassController* AValue) {
  // A pass of another type becomes null here, so assigning one removes the present link instead of
  // being ignored.
  TKorvaneRenderPassController* value = dynamic_cast<TKorvaneRenderPassVoxelize*>(AValue);
  if (value == FVoxelGeometryPass) return;
  // The old pass is released before the new one is registered. The free notification lets
  // Notification drop the pointer when the linked pass is destroyed first.
  if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
  FVoxelGeometryPass = value;
  if (FVoxelGeometryPass) FVoxelGeometryPass->FreeNotification(this);
}

Single TKorvaneRenderPassGlobalIllum::ShadowStrength() const {
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  // The fallback equals the default set in the material's constructor, so the property reads the
  // same with or without a material.
  return material ? material->ShaderData().ShadowStrength : 0.4f;
}

void TKorvaneRenderPassGlobalIllum::SetShadowStrength(Single AValue) {
  // Written straight into the uniform block without signalling a change; it reaches the shader
  // with the next apply.
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial()) material->ShaderData().ShadowStrength = AValue;
}

Single TKorvaneRenderPassGlobalIllum::ReflectionStrength() const {
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  // A value of 0.0001 or less turns the reflection cone off in the shader, so the default of 0
  // costs no tracing.
  return material ? material->ShaderData().Reflection : 0.0f;
}

void TKorvaneRenderPassGlobalIllum::SetReflectionStrength(Single AValue) {
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial()) material->ShaderData().Reflection = AValue;
}

void TKorvaneRenderPassGlobalIllum::AfterConstruction() {
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::AfterConstruction();
  // Comes after the inherited call, so it replaces any blend settings made there.
  Blendings = TBlendSettings{};
  AdoptShader(FinishConstruction(new TGlobalIllumMaterialSource(this)));
}

void TKorvaneRenderPassGlobalIllum::CreateRenderer() {
  // The flags are set anew so that the inherited call runs with these four, even if they were
  // altered after construction.
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::CreateRenderer();
}

void TKorvaneRenderPassGlobalIllum::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  // Alpha blending has to be off because alpha carries the shadow amount: blended, it would weight
  // the colour or mix with what the target holds instead of being stored. Depth and stencil tests
  // would drop parts of the rectangle.
  context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                             TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                             TContextState::csScissorOff, TContextState::csFrontFace});
  BeginFullScreenLightingPass(context, FViewport, this);
}

void TKorvaneRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Without this DoApply would follow a pointer to a destroyed pass. The field is cleared
  // directly, as the departing pass needs no RemoveFreeNotification. The null check keeps a null
  // component from matching an empty link.
  if (AOperation == opRemove && AComponent && AComponent == FVoxelGeometryPass) FVoxelGeometryPass = nullptr;
}

}  // namespace Korvane
