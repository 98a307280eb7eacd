/*
 * Merges the G-buffer into the finished picture by drawing a screen rectangle: opaque and
 * translucent colour are mixed, emissive colour is added and global illumination applied.
 * DoOnRenderPass prepares the target and, when the draw is split, chooses the stencil test, the
 * rectangles and the material's step flags for the current iteration. The material's DoApply then
 * turns those flags into one of the shader variants and uploads textures and the uniform block.
 * Splitting multiplies the iterations, so that costly steps run just where pixels need them. The
 * pass keeps no textures itself but forwards them to its material.
 */
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"

#include <algorithm>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Viewport.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TDeferredCompositeMaterial, "Korvane.Controller.Passes.Deferred.Composite")
KORVANE_IMPLEMENT_CLASS(TDeferredCompositeMaterialSource, "Korvane.Controller.Passes.Deferred.Composite")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassDeferredComposite, "Korvane.Controller.Passes.Deferred.Composite")

const std::string& PassLightStructCode() {
  // The C++ light structure is uploaded as raw bytes, so it must match this one under std140:
  // _LightType takes 16 bytes with its padding, the six vec4 end at byte 112 and the eight scalars
  // at 144, the stride of the array. MAX_LIGHTS must likewise agree with the C++ array's length.
  static const std::string text = R"(#define MAX_LIGHTS 8
struct Light {
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Scattering;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
  float _Intensity;
  int _Enabled;
};
)";
  return text;
}

// Packs the enabled lights to the front of ALights, which needs room for PassMaxLights entries.
// Lights on, off, on fill slots 0 and 1 and give 2. Slots past the count keep their old contents,
// so readers must go by the count.
Integer CopyEnabledShaderLights(TContext3D* AContext, TKorvaneShaderLight* ALights) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  Integer count = 0;
  if (!context) return 0;
  for (const TKorvaneShaderLight& light : context->ShaderLights()) {
    if (count >= PassMaxLights) break;
    if (light.IsEnabled()) ALights[count++] = light;
  }
  return count;
}

// Readies the target for a rectangle that covers the screen. The camera matrix becomes the
// identity, so that the scene's camera does not move the rectangle; the angle of view still comes
// from that camera, if there is one.
void BeginFullScreenLightingPass(TKorvaneContext* AContext, TKorvaneViewport* AViewport,
                                 const TKorvaneRenderPassController* APass) {
  PrepareRectangleTarget(AContext, APass, TAlphaColorF{0, 0, 0, 1}, true);
  AContext->SetCameraMatrix(TMatrix3D::Identity());
  if (AViewport)
    if (TCamera* camera = AViewport->CurrentCamera()) AContext->SetCameraAngleOfView(camera->AngleOfView());
}

// TEX0.xy carries the texture coordinates that the pixel shader uses to look up the G-buffer.
const char* const PassRectVertexCode = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 TEX0;
void main() {
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
}
)";

namespace {

// ASkipping: the optional steps are written so that a group of pixels none
// of which needs one leaves it out, and the emissive colour is added only
// within _EmissiveArea (PassWorkSkipping); AGlobalIllum, AEmissive and
// ATranslucent false leave their steps out of the text (a step a draw does
// not take still costs llvmpipe its setup per group of pixels, and its
// texture reads). AFetch: the G-buffer is read at its texel centres
// (SamplesAtTexelCentres), so its texels are fetched.
std::string CompositePixelCode(bool ASkipping, bool AFetch = false, bool AGlobalIllum = true,
                               bool AEmissive = true, bool ATranslucent = true) {
  // In the std140 block a scalar follows each vec3 and fills its fourth slot, so _Saturation
  // starts at byte 16 and _Lights at 48; the C++ data must keep that order. The translucent
  // texture accumulates weighted colour: rgb 0.6 with weight 2 gives 0.3, and over opaque 1.0 with
  // alpha 0.25 that makes 0.75 + 0.075 = 0.825. A weight near 0 skips the step, which also avoids
  // dividing by zero. The fetch form clamps its texel: at width 1920, uv 1.0 would give 1920 and
  // becomes 1919.
  return "#version 430\n" + PassLightStructCode() + R"(layout(std140, binding = 0) uniform CompositeShaderData {
  vec3 _VoxelCenter;
  int _GlobalIllum;
  vec3 _Saturation;
  int _EmissiveBlur;
  int _VoxelSize;
  float _ShadowLimit;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler2D _EmissiveTexture;
uniform sampler2D _GlobalIllumination;
)" + (ASkipping ? "uniform vec4 _EmissiveArea;\n" : "") +
         R"(in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)" + PassShaderLookups() +
         R"(const vec3 W = vec3(0.2125, 0.7154, 0.0721);
vec3 saturate(vec3 c, float s) { return mix(vec3(dot(c, W)), c, s); }
void main() {
  vec2 uv = TEX0.xy;
)" + (AFetch ? R"(  ivec2 hi = textureSize(_AlbedoTexture, 0) - 1;
  ivec2 p = clamp(ivec2(uv * vec2(hi + 1)), ivec2(0), hi);
#define GBUFFER(s) texelFetch(s, p, 0)
)"
              : "#define GBUFFER(s) tex2D(s, uv)\n") +
         (ATranslucent ? R"(  vec4 accum = GBUFFER(_TranslucentAlbedoTexture);
  float weight = accum.a;
)"
                       : "") +
         R"(  vec3 opaque = GBUFFER(_AlbedoTexture).rgb;
  if (_Saturation.x > 0.001) opaque = saturate(opaque, _Saturation.x);
  vec3 merged = opaque;
)" + (ASkipping ? std::string(ATranslucent ? R"(  // The optional steps are loops of at most one turn: a software rasterizer
  // runs both sides of a branch for its group of pixels, but skips a loop
  // that none of them enters.
  for (int i = weight > 0.00000001 ? 0 : 1; i < 1; i++) {
    float alpha = GBUFFER(_AlphaTexture).r;
    vec3 translucent = accum.rgb / weight;
    if (_Saturation.y > 0.001) translucent = saturate(translucent, _Saturation.y);
    merged = opaque * (1.0 - alpha) + translucent * alpha;
    if (_Saturation.z > 0.001) merged = saturate(merged, _Saturation.z);
  }
  )" : "  ") + std::string(AEmissive ? R"(bool emissive = _EmissiveBlur > 0 && all(greaterThanEqual(gl_FragCoord.xy, _EmissiveArea.xy)) &&
                  all(lessThan(gl_FragCoord.xy, _EmissiveArea.zw));
  for (int i = emissive ? 0 : 1; i < 1; i++) merged += GBUFFER(_EmissiveTexture).rgb;
)" : "") + (AGlobalIllum ? R"(  for (int i = _GlobalIllum > 0 ? 0 : 1; i < 1; i++) {
    vec4 gi = tex2D(_GlobalIllumination, uv);
    merged += gi.rgb * _Reflection;
    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
  }
)" : "")
                   : R"(  if (weight > 0.00000001) {
    float alpha = GBUFFER(_AlphaTexture).r;
    vec3 translucent = accum.rgb / weight;
    if (_Saturation.y > 0.001) translucent = saturate(translucent, _Saturation.y);
    merged = opaque * (1.0 - alpha) + translucent * alpha;
    if (_Saturation.z > 0.001) merged = saturate(merged, _Saturation.z);
  }
  if (_EmissiveBlur > 0) merged += GBUFFER(_EmissiveTexture).rgb;
  if (_GlobalIllum > 0) {
    vec4 gi = tex2D(_GlobalIllumination, uv);
    merged += gi.rgb * _Reflection;
    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
  }
)") + R"(  o_FragColor = vec4(merged, 1.0);
}
)";
}

}  // namespace

// ---------------------------------------------------------------------------
// TDeferredCompositeMaterial

TDeferredCompositeMaterial::~TDeferredCompositeMaterial() {
  // The textures belong to others: the pointers are dropped and nothing is freed.
  FAlbedoTexture = FTranslucentAlbedoTexture = FAlphaTexture = nullptr;
  FPositionTexture = FNormalsTexture = FEmissiveTexture = nullptr;
}

// Keeps the pointer without owning it, so the texture must outlive its use here. Like the five
// setters below, it signals a change even for the same texture.
void TDeferredCompositeMaterial::SetAlbedoTexture(TTexture* AValue) {
  FAlbedoTexture = AValue;
  DoChange();
}
void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(TTexture* AValue) {
  FTranslucentAlbedoTexture = AValue;
  DoChange();
}
void TDeferredCompositeMaterial::SetAlphaTexture(TTexture* AValue) {
  FAlphaTexture = AValue;
  DoChange();
}
void TDeferredCompositeMaterial::SetPositionTexture(TTexture* AValue) {
  FPositionTexture = AValue;
  DoChange();
}
void TDeferredCompositeMaterial::SetNormalsTexture(TTexture* AValue) {
  FNormalsTexture = AValue;
  DoChange();
}
void TDeferredCompositeMaterial::SetEmissiveTexture(TTexture* AValue) {
  FEmissiveTexture = AValue;
  DoChange();
}

void TDeferredCompositeMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  FVertexShader = RegisterPassShader("deferred.composite-%d.fvs", TContextShaderKind::VertexShader,
                                     PassRectVertexCode,
                                     {TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4)});
  TContextShaderVariables textures;
  Integer index = 0;
  // The seven samplers take indexes 0 to 6 in this order; index then stands at 7 for EmissiveArea.
  for (const char* name : {"AlbedoTexture", "TranslucentAlbedoTexture", "AlphaTexture", "PositionTexture",
                           "NormalsTexture", "EmissiveTexture", "GlobalIllumination"})
    textures.push_back(TContextShaderVariable::Create(name, K::Texture, index++, 0));
  // The plain form contains every step as a branch and is drawn while PassWorkSkipping is off. It
  // is registered before EmissiveArea joins the list, because its text has no such uniform.
  FPixelShader = RegisterPassShader("deferred.composite-%d.fps", TContextShaderKind::PixelShader,
                                    CompositePixelCode(false), textures);
  textures.push_back(TContextShaderVariable::Create("EmissiveArea", K::Vector, index, 1));
  // The bits of i choose the variant: 8 leaves out the translucent step, 4 fetches texels, 2 keeps
  // global illumination and 1 keeps emissive. So i = 13 is named "deferred.compositeOF1". The
  // names must differ from one another, and DrawnPixelShader computes its index from the same
  // bits.
  for (int i = 0; i < 16; ++i) {
    const bool opaqueOnly = i & 8, fetch = i & 4, gi = i & 2, emissive = i & 1;
    FSkippingShaders[i] = RegisterPassShader(std::string("deferred.composite") + (opaqueOnly ? "O" : "") +
                                                 (fetch ? "F" : "S") + std::to_string(i & 3) + "-%d.fps",
                                             TContextShaderKind::PixelShader,
                                             CompositePixelCode(true, fetch, gi, emissive, !opaqueOnly), textures);
  }
}

// For a blur pass this takes the finished image rather than the plain output, since its iterations
// may alternate between two textures. Null when no pass is linked, which turns the step off.
TTexture* TDeferredCompositeMaterial::GlobalIllumTexture() const {
  auto* pass = FSource ? dynamic_cast<TKorvaneRenderPassDeferredComposite*>(FSource->OwnerPass()) : nullptr;
  TKorvaneRenderPassController* gi = pass ? pass->GlobalIllumPass() : nullptr;
  if (!gi) return nullptr;
  auto* blur = dynamic_cast<TKorvaneRenderPassGlobalIllumBlur*>(gi);
  return blur ? blur->GetFinalOutputTexture() : gi->GetOutputTexture();
}

// The area is in target pixels with right and bottom exclusive, as the shader compares it with
// gl_FragCoord. An empty area is a real setting, meaning nowhere, and differs from no area set;
// hence the separate flag.
void TDeferredCompositeMaterial::SetEmissiveArea(const TRect& AArea) {
  FEmissiveArea = AArea;
  FEmissiveAreaSet = true;
}

// True when texel fetches can replace filtered lookups in every texture read through GBUFFER. The
// emissive texture counts just while its step is on. Global illumination is not asked about,
// because the shader samples it with filtering in either form.
bool TDeferredCompositeMaterial::ReadsTexelCentres(TContext3D* AContext) const {
  if (!FSkippingShaders[4] || !PassWorkSkipping || !AContext) return false;
  for (TTexture* texture : {FAlbedoTexture, FTranslucentAlbedoTexture, FAlphaTexture})
    if (!SamplesAtTexelCentres(texture, AContext)) return false;
  return FShaderData.EmissiveBlur <= 0 || SamplesAtTexelCentres(FEmissiveTexture, AContext);
}

// Adds up the index laid out in DoInitialize: no translucent step (8), fetching (4), no global
// illumination (0) and emissive on (1) select variant 13.
TContextShader* TDeferredCompositeMaterial::DrawnPixelShader(TContext3D* AContext) const {
  if (!PassWorkSkipping || !FSkippingShaders[0]) return FPixelShader;
  // Without a Korvane context or an owner pass DoApply uploads the block as it stands, so the
  // choice must follow the flag stored in it. Otherwise the texture is asked for directly, because
  // DoApply refreshes that flag after this call.
  const bool applied = dynamic_cast<TKorvaneContext*>(AContext) && FSource && FSource->OwnerPass();
  const bool gi = applied ? GlobalIllumTexture() != nullptr : FShaderData.GlobalIllum != 0;
  // An area that was set but is empty can light no pixel, so the variant without the step is
  // drawn.
  const bool emissive = FShaderData.EmissiveBlur > 0 && !(FEmissiveAreaSet && FEmissiveArea.IsEmpty());
  return FSkippingShaders[(FTranslucentStep ? 0 : 8) + (ReadsTexelCentres(AContext) ? 4 : 0) + (gi ? 2 : 0) +
                          (emissive ? 1 : 0)];
}

// Binds the variant, then the textures, and uploads the block last, once the lights and the
// global-illumination flag are up to date.
void TDeferredCompositeMaterial::DoApply(TContext3D* AContext) {
  TContextShader* pixelShader = DrawnPixelShader(AContext);
  AContext->SetShaders(FVertexShader, pixelShader);
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context || !FSource || !FSource->OwnerPass()) {
    // No matrix or texture can be supplied here, so just the values held so far are uploaded.
    PushShaderBlock("CompositeShaderData", &FShaderData, sizeof(FShaderData));
    return;
  }
  FShaderData.NumberOfLights = CopyEnabledShaderLights(context, FShaderData.Lights);
  context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                             true);
  context->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
  context->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
  context->SetShaderVariable("AlphaTexture", FAlphaTexture);
  context->SetShaderVariable("PositionTexture", FPositionTexture);
  context->SetShaderVariable("NormalsTexture", FNormalsTexture);
  context->SetShaderVariable("EmissiveTexture", FEmissiveTexture);
  // The plain form does not declare EmissiveArea, so it is set for the skipping variants alone.
  if (pixelShader != FPixelShader) {
    // Everywhere, unless an area is set (row 0 first, as the target's).
    const TRect& r = FEmissiveArea;
    // Bounds of a billion pixels either way contain any pixel coordinate, so the shader's area
    // test passes across the target.
    const Single far = 1e9f;
    context->SetShaderVariable("EmissiveArea", FEmissiveAreaSet ? TVector3D{Single(r.Left), Single(r.Top),
                                                                              Single(r.Right), Single(r.Bottom)}
                                                                  : TVector3D{-far, -far, far, far});
  }
  TTexture* giTexture = GlobalIllumTexture();
  // With the flag set the shader adds the colour times _Reflection and then darkens the sum,
  // emissive included: an alpha of 0.9 with a shadow limit of 0.3 gives a factor of 0.3, not 0.1.
  if (giTexture) {
    FShaderData.GlobalIllum = 1;
    context->SetShaderVariable("GlobalIllumination", giTexture);
  } else {
    // Without a texture to read the term is skipped.
    FShaderData.VoxelCenter = {0, 0, 0};
    FShaderData.GlobalIllum = 0;
  }
  PushShaderBlock("CompositeShaderData", &FShaderData, sizeof(FShaderData));
}

TMaterial* TDeferredCompositeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  // An existing material is returned again, so that a repeated call does not make a second one.
  if (FMaterial) return FMaterial;
  return TDeferredCompositeMaterial::Create(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassDeferredComposite

void TKorvaneRenderPassDeferredComposite::AfterConstruction() {
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  inherited::AfterConstruction();
  Blendings = TBlendSettings{};
  Blendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  AdoptShader(FinishConstruction(new TDeferredCompositeMaterialSource(this)));
}

// Creates nothing and marks the renderer as not owned: this pass draws with one that belongs to
// another object.
void TKorvaneRenderPassDeferredComposite::CreateRenderer() { FOwnsRenderer = false; }

TDeferredCompositeMaterial* TKorvaneRenderPassDeferredComposite::CompositeMaterial() const {
  return FShader ? dynamic_cast<TDeferredCompositeMaterial*>(FShader->Material()) : nullptr;
}

// Generates a getter and a setter that forward to the material. Without a material the getter
// gives null and the setter drops the value.
#define KORVANE_COMPOSITE_TEXTURE(Prop, MaterialProp)                                                  \
  TTexture* TKorvaneRenderPassDeferredComposite::Prop() const {                                       \
    return CompositeMaterial() ? CompositeMaterial()->MaterialProp() : nullptr;                        \
  }                                                                                                    \
  void TKorvaneRenderPassDeferredComposite::Set##Prop(TTexture* AValue) {                             \
    if (TDeferredCompositeMaterial* material = CompositeMaterial()) material->Set##MaterialProp(AValue); \
  }
KORVANE_COMPOSITE_TEXTURE(Albedo, AlbedoTexture)
KORVANE_COMPOSITE_TEXTURE(TranslucentAlbedo, TranslucentAlbedoTexture)
KORVANE_COMPOSITE_TEXTURE(Alpha, AlphaTexture)
KORVANE_COMPOSITE_TEXTURE(Position, PositionTexture)
KORVANE_COMPOSITE_TEXTURE(Normals, NormalsTexture)
KORVANE_COMPOSITE_TEXTURE(Emissive, EmissiveTexture)
#undef KORVANE_COMPOSITE_TEXTURE

TRenderTargets TKorvaneRenderPassDeferredComposite::GBufferReads() const {
  TRenderTargets reads{TRenderTarget::Color_0, TRenderTarget::Color_1};
  // The emissive target is requested under the same condition as the shader's emissive step, so it
  // need not be filled while the step is off.
  if (EmissiveBlur() > 0) reads.Include(TRenderTarget::Color_4);
  return reads;
}

TPoint3D TKorvaneRenderPassDeferredComposite::Saturation() const {
  return CompositeMaterial() ? CompositeMaterial()->Saturation() : TPoint3D{0, 0, 0};
}

void TKorvaneRenderPassDeferredComposite::SetSaturation(const TPoint3D& AValue) {
  if (TDeferredCompositeMaterial* material = CompositeMaterial()) material->SetSaturation(AValue);
}

Integer TKorvaneRenderPassDeferredComposite::EmissiveBlur() const {
  return CompositeMaterial() ? CompositeMaterial()->EmissiveBlur() : 0;
}

void TKorvaneRenderPassDeferredComposite::SetEmissiveBlur(Integer AValue) {
  // Limits the value to 0 ... 15: 20 becomes 15, and -3 becomes 0, which turns the emissive step
  // off.
  if (TDeferredCompositeMaterial* material = CompositeMaterial()) material->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

// Moves the free notification from the old pass to the new one, so that Notification can clear the
// pointer when the linked pass goes away. Null unlinks.
void TKorvaneRenderPassDeferredComposite::SetGlobalIllumPass(TKorvaneRenderPassController* AValue) {
  if (AValue == FGlobalIllumPass) return;
  if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
  FGlobalIllumPass = AValue;
  if (FGlobalIllumPass) FGlobalIllumPass->FreeNotification(this);
}

// Sets the iteration count from the active splits: one split makes 2 draws, both make 4, none
// restores the count from before.
void TKorvaneRenderPassDeferredComposite::SetSplits(bool AEmissive, bool ATranslucent) {
  // Saved just while no split is active; later FIterations holds the split's own count, and saving
  // that would lose the original.
  if (!FSplitDraw && !FTranslucentSplit) FIterationsBefore = FIterations;
  FSplitDraw = AEmissive;
  FTranslucentSplit = ATranslucent;
  FIterations = AEmissive || ATranslucent ? (AEmissive ? 2 : 1) * (ATranslucent ? 2 : 1) : FIterationsBefore;
}

void TKorvaneRenderPassDeferredComposite::SetEmissiveRects(std::vector<TRect> ARects, Integer AWidth,
                                                           Integer AHeight) {
  // The remainder is computed before ARects is moved from. Together the two lists let the first
  // draws cover the emissive part and the later ones the rest of the image.
  FRestRects = RectsOutside(ARects, AWidth, AHeight);
  FEmissiveRects = std::move(ARects);
  SetSplits(true, FTranslucentSplit);
}

// Ends the emissive split and keeps a translucent one. Without an emissive split it returns at
// once and leaves the draw area untouched.
void TKorvaneRenderPassDeferredComposite::ClearEmissiveRects() {
  if (!FSplitDraw) return;
  SetSplits(false, FTranslucentSplit);
  FEmissiveRects.clear();
  FRestRects.clear();
  ClearDrawArea();
}

void TKorvaneRenderPassDeferredComposite::SetTranslucentSplit(bool AValue) {
  if (AValue == FTranslucentSplit) return;
  SetSplits(FSplitDraw, AValue);
  // The last split draw left the material's translucent step off, for the unmarked pixels. It must
  // come back on, or the unsplit draw would lose its translucent surfaces.
  if (!AValue)
    if (TDeferredCompositeMaterial* material = CompositeMaterial()) material->SetTranslucentStep(true);
}

// With both splits the draws run as follows: 0 emissive rectangles, marked pixels; 1 the same
// rectangles, unmarked; 2 the rest, marked; 3 the rest, unmarked.
void TKorvaneRenderPassDeferredComposite::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  BeginFullScreenLightingPass(context, FViewport, this);
  TDeferredCompositeMaterial* material = CompositeMaterial();
  // Draws by the emissive rectangles (then the rest), each by the stencil
  // (the marked pixels, then the others).
  const Integer translucentDraws = FTranslucentSplit ? 2 : 1;
  if (FTranslucentSplit) {
    const bool marked = ACount % 2 == 0;
    context->SetContextState(TContextState::csStencilOn);
    // Pixels whose stencil value is 1 get the translucent step, those with 0 the variant without
    // it.
    context->SetStencilFunc(TStencilFunc::Equal, marked ? 1 : 0, 0xFF);
    // Keeps the marks unchanged, because the next draw tests the same ones.
    context->SetStencilOp(TStencilOp::Keep, TStencilOp::Keep, TStencilOp::Keep);
    FStencilSet = true;
    if (material) material->SetTranslucentStep(marked);
  }
  if (!FSplitDraw) return;
  // Integer division groups the draws: with the stencil split 0 and 1 give 0 while 2 and 3 give 1;
  // without it the iteration number itself decides.
  if (ACount / translucentDraws == 0) {
    SetDrawRects(FEmissiveRects);
  } else {
    SetDrawRects(FRestRects);
    // Nowhere: the form without the emissive step.
    if (material) material->SetEmissiveArea(TRect::Create(0, 0, 0, 0));
  }
}

void TKorvaneRenderPassDeferredComposite::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // Switches the stencil test off if DoOnRenderPass switched it on, so that later draws are not
  // masked. The exchange resets the flag in the same step.
  if (std::exchange(FStencilSet, false))
    if (TContext3D* context = RendererContext()) context->SetContextState(TContextState::csStencilOff);
  inherited::DoOnRenderPassEnd(ACount, APass);
}

void TKorvaneRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Forgets the linked pass as it is removed; otherwise GlobalIllumTexture would call into a freed
  // object.
  if (AOperation == opRemove && AComponent && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

}  // namespace Korvane
