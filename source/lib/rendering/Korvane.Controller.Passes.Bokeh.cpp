/*
 * Draws depth of field as a post-processing rectangle: a generated pixel shader gathers rings of
 * taps around each pixel, spread wider the further its depth lies from the focus. The pass itself
 * stores just the blend type and forwards the blur settings to the material, which it reaches
 * through the shader source adopted at construction. For an iteration the pass saves the context's
 * blend state, sets its own, then attaches and clears a target; the material's apply step uploads
 * settings and textures. The end step has to follow, because it restores the blend state and
 * publishes the result.
 */
#include "lib/rendering/Korvane.Controller.Passes.Bokeh.h"

#include <algorithm>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Control.h"
#include "platform/objects/Filer.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TBokehMaterial, "Korvane.Controller.Passes.Bokeh")
KORVANE_IMPLEMENT_CLASS(TBokehMaterialSource, "Korvane.Controller.Passes.Bokeh")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassBokeh, "Korvane.Controller.Passes.Bokeh",
                        [](TClassBuilder<TKorvaneRenderPassBokeh>& B) {
                          using C = TKorvaneRenderPassBokeh;
                          // FrustumNearFar is absent from this list because it is a point;
                          // DefineProperties streams it under its own field name.
                          B.Property("BokehType", &C::BokehType, &C::SetBokehType).Default(btDefault);
                          B.Property("FocalDepth", &C::FocalDepth, &C::SetFocalDepth);
                          B.Property("FocalLength", &C::FocalLength, &C::SetFocalLength);
                          B.Property("Vignette", &C::Vignette, &C::SetVignette);
                          B.Property("VignetteFade", &C::VignetteFade, &C::SetVignetteFade);
                          B.Property("BlurSamples", &C::BlurSamples, &C::SetBlurSamples);
                          B.Property("BlurRings", &C::BlurRings, &C::SetBlurRings);
                          B.Property("ShowFocus", &C::ShowFocus, &C::SetShowFocus);
                          B.Property("AutoFocus", &C::AutoFocus, &C::SetAutoFocus);
                        })

namespace {

// The matrix arrives as four vectors, and each output component is the dot product of the position
// with one of them. That is why DoInitialize registers MVPMatrix with a size of 4.
const char* const BokehVertexCode = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform vec4 _MVPMatrix[4];
out vec4 TEX0;
void main() {
  vec4 l_p = vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = vec4(dot(l_p, _MVPMatrix[0]), dot(l_p, _MVPMatrix[1]), dot(l_p, _MVPMatrix[2]), dot(l_p, _MVPMatrix[3]));
}
)";

// SizeAndNearFar: width, height, near, far. FocalAndVignette: focal depth,
// focal length, vignette, vignette fade. Settings: show focus, auto focus,
// vignette (a component above 1 is on). BlurSettings: samples, rings.
std::string BokehPixelCode() {
  // Ring i takes i times the sample count in taps, so 4 samples and 4 rings cost 4 + 8 + 12 + 16 =
  // 40 taps a pixel, and 16 of both cost 2176. A tap reads the image three times, at slightly
  // shifted places for red, green and blue. The weight sum starts at 1 for the centre pixel, so
  // the division holds even where the pentagon masks every tap. Below a blur of 0.05 the rings are
  // skipped and the pixel keeps its colour.
  return std::string(R"(#version 430
uniform sampler2D _DepthTexture;
uniform sampler2D _RenderedTexture;
uniform vec4 _SizeAndNearFar;
uniform vec4 _FocalAndVignette;
uniform vec4 _Settings;
uniform vec4 _BlurSettings;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)") + PassShaderLookups() +
         R"(const float PI = 3.14159265;
const float NEAR_START = 1.0;
const float NEAR_RANGE = 2.0;
const float FAR_START = 1.0;
const float FAR_RANGE = 3.0;
const float VIGNETTE_OUTER = 1.3;
const float VIGNETTE_INNER = 0.0;
const vec2 FOCUS_POINT = vec2(0.5, 0.5);
const float MAX_BLUR = 1.0;
const float THRESHOLD = 0.5;
const float GAIN = 1.5;
const float RING_BIAS = 0.5;
const float FRINGE = 0.7;
const float NOISE_AMOUNT = 0.0001;
const float DEPTH_BLUR_SPREAD = 1.25;
const float FEATHER = 0.4;

vec2 l_texel;
int l_rings;

// Hermite step that also takes falling edges (e0 > e1) and a zero-width one.
float edgeStep(float p_e0, float p_e1, float p_x) {
  if (p_e0 == p_e1) return p_x < p_e0 ? 0.0 : 1.0;
  float l_t = clamp((p_x - p_e0) / (p_e1 - p_e0), 0.0, 1.0);
  return l_t * l_t * (3.0 - 2.0 * l_t);
}

float linearize(float p_z) {
  float l_n = _SizeAndNearFar.z;
  float l_f = _SizeAndNearFar.w;
  return 2.0 * l_n * l_f / (l_f + l_n - (2.0 * p_z - 1.0) * (l_f - l_n));
}

float smoothedDepth(vec2 p_uv) {
  vec2 l_d = l_texel * DEPTH_BLUR_SPREAD;
  float l_sum = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      float l_w = (x == 0 ? 2.0 : 1.0) * (y == 0 ? 2.0 : 1.0);
      l_sum += l_w * tex2D(_DepthTexture, p_uv + vec2(float(x), float(y)) * l_d).r;
    }
  return l_sum / 16.0;
}

vec3 colourAt(vec2 p_uv, float p_blur) {
  vec2 l_f = l_texel * FRINGE * p_blur;
  vec3 l_c;
  l_c.r = tex2D(_RenderedTexture, p_uv + vec2(0.0, 1.0) * l_f).r;
  l_c.g = tex2D(_RenderedTexture, p_uv + vec2(-0.866, -0.5) * l_f).g;
  l_c.b = tex2D(_RenderedTexture, p_uv + vec2(0.866, -0.5) * l_f).b;
  float l_lum = dot(l_c, vec3(0.299, 0.587, 0.114));
  float l_gain = max((l_lum - THRESHOLD) * GAIN, 0.0);
  return l_c + l_c * l_gain * p_blur;
}

float pentagon(vec2 p_xy) {
  float l_s = float(l_rings) - 1.3;
  float l_in = -4.0;
  for (int k = 0; k < 5; ++k) {
    float l_a = radians(72.0 * float(k));
    l_in += edgeStep(-FEATHER, FEATHER, p_xy.x * cos(l_a) + p_xy.y * sin(l_a) + l_s);
  }
  return clamp(l_in, 0.0, 1.0);
}

void main() {
  vec2 l_uv = TEX0.xy;
  l_texel = vec2(1.0 / _SizeAndNearFar.x, 1.0 / _SizeAndNearFar.y);
  int l_samples = int(_BlurSettings.x);
  l_rings = int(_BlurSettings.y);
  float l_depth = linearize(smoothedDepth(l_uv));
  bool l_auto = _Settings.y > 1.0;
  float l_blur;
  if (l_auto) {
    float l_a = l_depth - linearize(tex2D(_DepthTexture, FOCUS_POINT).r);
    l_blur = l_a > 0.0 ? (l_a - FAR_START) / FAR_RANGE : (-l_a - NEAR_START) / NEAR_RANGE;
  } else {
    l_blur = clamp(abs(l_depth * 1000.0 - _FocalAndVignette.y) / _FocalAndVignette.x, -1.0, 1.0);
  }
  l_blur = clamp(l_blur, 0.0, 1.0);
  float l_u = fract(1.0 - l_uv.x * _SizeAndNearFar.x / 2.0);
  float l_v = fract(l_uv.y * _SizeAndNearFar.y / 2.0);
  vec2 l_noise = vec2((l_u * 0.25 + l_v * 0.75) * 2.0 - 1.0, (l_u * 0.75 + l_v * 0.25) * 2.0 - 1.0) *
                 NOISE_AMOUNT * l_blur;
  float l_w = l_texel.x * l_blur * MAX_BLUR + l_noise.x;
  float l_h = l_texel.y * l_blur * MAX_BLUR + l_noise.y;
  vec3 l_col = tex2D(_RenderedTexture, l_uv).rgb;
  if (l_blur >= 0.05) {
    float l_sum = 1.0;
    for (int i = 1; i <= l_rings; ++i) {
      int l_taps = i * l_samples;
      float l_step = 2.0 * PI / float(l_taps);
      for (int j = 0; j < l_taps; ++j) {
        float l_pw = cos(float(j) * l_step) * float(i);
        float l_ph = sin(float(j) * l_step) * float(i);
        float l_weight = mix(1.0, float(i) / float(l_rings), RING_BIAS) * pentagon(vec2(l_pw, l_ph));
        l_col += colourAt(l_uv + vec2(l_pw * l_w, l_ph * l_h), l_blur) * l_weight;
        l_sum += l_weight;
      }
    }
    l_col /= l_sum;
  }
  if (_Settings.x > 1.0) {
    float l_e = 0.002 * l_depth;
    float l_m = clamp(edgeStep(0.0, l_e, l_blur), 0.0, 1.0);
    float l_q = clamp(edgeStep(1.0 - l_e, 1.0, l_blur), 0.0, 1.0);
    l_col = mix(l_col, vec3(1.0, 0.5, 0.0), (1.0 - l_m) * 0.6);
    l_col = mix(l_col, vec3(0.0, 0.5, 1.0), ((1.0 - l_q) - (1.0 - l_m)) * 0.2);
  }
  if (_Settings.z > 1.0) {
    float l_r = _FocalAndVignette.z / _FocalAndVignette.w;
    l_col *= clamp(edgeStep(VIGNETTE_OUTER + l_r, VIGNETTE_INNER + l_r, distance(l_uv, FOCUS_POINT)), 0.0, 1.0);
  }
  o_FragColor = vec4(l_col, 1.0);
}
)";
}

}  // namespace

// ---------------------------------------------------------------------------
// TBokehMaterial

void TBokehMaterial::SetBlurSamples(Integer AValue) { FBlurSamples = std::clamp<Integer>(AValue, 1, 16); }

// The lower bound keeps the shader's division by the ring count away from zero; the upper one
// limits the cost, which grows with the square of the rings.
void TBokehMaterial::SetBlurRings(Integer AValue) { FBlurRings = std::clamp<Integer>(AValue, 1, 16); }

// Both shaders are built once here; later changes of a setting travel as shader variables and need
// no new shader text.
void TBokehMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // Variables are registered without the leading underscore that the shader text gives its
  // uniforms, so MVPMatrix stands for _MVPMatrix. A rename has to be made in the shader text,
  // here, in DoApply and in DoGetMaterialProperty.
  FVertexShader = RegisterPassShader("bokeh-%d.fvs", TContextShaderKind::VertexShader, BokehVertexCode,
                                     {TContextShaderVariable::Create("MVPMatrix", K::Matrix, 0, 4)});
  // The six variables take the consecutive indices 0 to 5, the two textures first. The names must
  // stay in step with the uniforms declared in BokehPixelCode and with the values DoApply sets.
  FPixelShader = RegisterPassShader("bokeh-%d.fps", TContextShaderKind::PixelShader, BokehPixelCode(),
                                    {TContextShaderVariable::Create("DepthTexture", K::Texture, 0, 0),
                                     TContextShaderVariable::Create("RenderedTexture", K::Texture, 1, 0),
                                     TContextShaderVariable::Create("SizeAndNearFar", K::Vector, 2, 1),
                                     TContextShaderVariable::Create("FocalAndVignette", K::Vector, 3, 1),
                                     TContextShaderVariable::Create("Settings", K::Vector, 4, 1),
                                     TContextShaderVariable::Create("BlurSettings", K::Vector, 5, 1)});
}

// Tells the base class which registered variable holds the combined matrix; it has to be the name
// used in DoInitialize.
std::string TBokehMaterial::DoGetMaterialProperty(TMaterialProperty AProperty) const {
  return AProperty == TMaterialProperty::ModelViewProjection ? "MVPMatrix" : "";
}

// Runs for a draw: selects the shaders, finds the depth texture and then uploads the settings,
// packed four to a vector as BokehPixelCode unpacks them.
void TBokehMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) throw EInvalidCast("Invalid class typecast");
  context->SetShaders(FVertexShader, FPixelShader);
  // Stays null when the material has no source at all; the check for a missing input pass applies
  // just to a material that has one.
  TTexture* depth = nullptr;
  if (FSource) {
    TKorvaneRenderPassController* input = FSource->InputPass();
    // A pass material source has no owner and is never designed: the missing
    // depth input raises in both modes.
    if (!input && !FSource->ComponentState().Contains(csDesigning))
      throw Exception("bokeh material shader - input pass not assigned");
    if (input) depth = input->GetOutputTexture();
  }
  context->SetShaderVariable("MVPMatrix", context->CurrentModelViewProjectionMatrix());
  context->SetShaderVariable("DepthTexture", depth);
  // The image to blur is asked for at each draw and not kept, since it depends on what was
  // rendered before this pass.
  context->SetShaderVariable("RenderedTexture", GetPreviousRenderTexture(context));
  // The shader tests its switches with "greater than 1.0", so an exact 1 would count as off; 1.01
  // is clearly above the limit.
  const auto on = [](bool AValue) { return AValue ? 1.01f : 0.0f; };
  // The size gives the shader its texel step, 1 / width and 1 / height. Near and far turn stored
  // depth back into distance, so they have to match the projection that the depth pass drew with.
  context->SetShaderVariable("SizeAndNearFar",
                             TVector3D{static_cast<Single>(context->Width()), static_cast<Single>(context->Height()),
                                       FFrustumNearFar.X, FFrustumNearFar.Y});
  // Depth and length matter in manual focus alone, where the blur is |distance * 1000 - length| /
  // depth: with 75 and 0.5, a distance of 0.0752 gives 0.2 / 0.5 = 0.4. Auto focus compares with
  // the distance at the image centre instead: 2.5 units behind it gives (2.5 - 1) / 3 = 0.5, and 2
  // units in front gives (2 - 1) / 2 = 0.5.
  context->SetShaderVariable("FocalAndVignette", TVector3D{FFocalDepth, FFocalLength, FVignette, FVignetteFade});
  // The vignette has no switch of its own and is on when its strength exceeds 0.0001. The shader
  // shifts its edges by strength / fade: 16 / 24 = 0.67 starts the darkening at a distance of 0.67
  // from the centre, so the corners, at 0.71, keep about 99.7 percent of their light.
  context->SetShaderVariable("Settings", TVector3D{on(FShowFocus), on(FAutoFocus), on(FVignette > 0.0001f), 0});
  // Both counts travel as floats and are cut back to integers in the shader; whole numbers up to
  // 16 survive that exactly.
  context->SetShaderVariable("BlurSettings",
                             TVector3D{static_cast<Single>(FBlurSamples), static_cast<Single>(FBlurRings), 0, 0});
}

// ---------------------------------------------------------------------------
// TBokehMaterialSource

TMaterial* TBokehMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TBokehMaterial::Create(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassBokeh

void TKorvaneRenderPassBokeh::AfterConstruction() {
  // Sets the kind of pass and the way it draws before the inherited step, so that step already
  // finds them in place.
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::AfterConstruction();
  FBokehType = btDefault;
  // CreateMaterialSource is virtual, so this call belongs here and not in the constructor, where a
  // derived class's override would not be reached yet. Until it has run, BokehMaterial gives null
  // and the settings show their start values.
  AdoptShader(CreateMaterialSource());
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassBokeh::CreateMaterialSource() {
  return FinishConstruction(new TBokehMaterialSource(this));
}

// Looked up anew at each call and not cached, so a replaced shader or material is picked up. Null
// means either no shader or a material of another class.
TBokehMaterial* TKorvaneRenderPassBokeh::BokehMaterial() const {
  return FShader ? dynamic_cast<TBokehMaterial*>(FShader->Material()) : nullptr;
}

// Without a material the settings read their start values and writes go nowhere.
Single TKorvaneRenderPassBokeh::FocalDepth() const { return BokehMaterial() ? BokehMaterial()->FocalDepth() : 0.5f; }
void TKorvaneRenderPassBokeh::SetFocalDepth(Single AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetFocalDepth(AValue);
}
Single TKorvaneRenderPassBokeh::FocalLength() const { return BokehMaterial() ? BokehMaterial()->FocalLength() : 75; }
void TKorvaneRenderPassBokeh::SetFocalLength(Single AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetFocalLength(AValue);
}
Single TKorvaneRenderPassBokeh::Vignette() const { return BokehMaterial() ? BokehMaterial()->Vignette() : 16; }
void TKorvaneRenderPassBokeh::SetVignette(Single AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetVignette(AValue);
}
Single TKorvaneRenderPassBokeh::VignetteFade() const { return BokehMaterial() ? BokehMaterial()->VignetteFade() : 24; }
void TKorvaneRenderPassBokeh::SetVignetteFade(Single AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetVignetteFade(AValue);
}
// The fallback has to equal the initial value in TBokehMaterial, or the reading would change once
// the material exists.
TPointF TKorvaneRenderPassBokeh::FrustumNearFar() const {
  return BokehMaterial() ? BokehMaterial()->FrustumNearFar() : TPointF{1, 100};
}
// With near 1 and far 100 the shader maps a stored depth of 0 to 200 / 200 = 1 and of 1 to 200 / 2
// = 100, while 0.5 becomes just 200 / 101 = 1.98. Wrong distances therefore shift the focus even
// though the picture is otherwise intact.
void TKorvaneRenderPassBokeh::SetFrustumNearFar(const TPointF& AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetFrustumNearFar(AValue);
}
Integer TKorvaneRenderPassBokeh::BlurSamples() const { return BokehMaterial() ? BokehMaterial()->BlurSamples() : 4; }
// The material clamps, so reading back can differ from what was set: 40 comes back as 16 and 0 as
// 1.
void TKorvaneRenderPassBokeh::SetBlurSamples(Integer AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetBlurSamples(AValue);
}
Integer TKorvaneRenderPassBokeh::BlurRings() const { return BokehMaterial() ? BokehMaterial()->BlurRings() : 4; }
void TKorvaneRenderPassBokeh::SetBlurRings(Integer AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetBlurRings(AValue);
}
bool TKorvaneRenderPassBokeh::ShowFocus() const { return BokehMaterial() ? BokehMaterial()->ShowFocus() : false; }
void TKorvaneRenderPassBokeh::SetShowFocus(bool AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetShowFocus(AValue);
}
bool TKorvaneRenderPassBokeh::AutoFocus() const { return BokehMaterial() ? BokehMaterial()->AutoFocus() : true; }
void TKorvaneRenderPassBokeh::SetAutoFocus(bool AValue) {
  if (TBokehMaterial* material = BokehMaterial()) material->SetAutoFocus(AValue);
}

void TKorvaneRenderPassBokeh::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineProperty(
      "FrustumNearFarPoint",
      [this](TReader* R) {
        // Starts from the current point, so whatever the reader leaves untouched is set back as it
        // was.
        TPointF value = FrustumNearFar();
        ReadPointFField(value, R);
        SetFrustumNearFar(value);
      },
      [this](TWriter* W) { WritePointFField(FrustumNearFar(), W); }, true);
}

// Readies one iteration: blend state, then drawing states, then the target, which has to be
// attached before it can be cleared. The rectangle itself is not drawn here.
void TKorvaneRenderPassBokeh::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  // Has to be taken before SetBlendings below, because DoOnRenderPassEnd hands exactly this copy
  // back to the context.
  FPrevBlends = context->GetBlendings();
  // The rectangle draws with the pass's own settings (RenderToContext); the
  // context carries them too while the pass runs.
  if (FBokehType == btGlow) {
    // Both types carry the same factors for the first target; the enabled flag is what separates
    // glow from the default.
    Blendings[0] = TBlendSetting{true, befAdd, befAdd, bfOneMinusSrcColor, bfDstColor, bfOneMinusSrcAlpha, bfDstAlpha};
  } else {
    // Switches off every target, as BokehType can change between frames and the glow setting would
    // otherwise stay enabled from an earlier one.
    for (TBlendSetting& setting : Blendings) setting.Enabled = false;
    Blendings[0] = TBlendSetting{false, befAdd, befAdd, bfOneMinusSrcColor, bfDstColor, bfOneMinusSrcAlpha, bfDstAlpha};
  }
  context->SetBlendings(Blendings);
  SetRectanglePassStates(context, this);
  AttachPingPongTarget(ACount, EffectiveIterations());
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
    // Clears just the colour of the target attached above, so nothing from an earlier frame shows
    // through when glow blends with it.
    buffer->Clear(TRenderTargets{TRenderTarget::Color_0}, TAlphaColorF{0, 0, 0, 1}, 0.0f, 0, true);
    buffer->Prepare({TRenderTarget::Color_0});
  }
}

void TKorvaneRenderPassBokeh::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    // The next pass would otherwise draw with this pass's blending. This happens after each
    // iteration, matching the save made at the start of each.
    context->SetBlendings(FPrevBlends);
    // ACount counts from 0: of two iterations the first gives 0 + 1 = 1, which is below 2, and the
    // second gives 2, so just the finished image becomes the frame's output.
    if (FViewport && ACount + 1 >= EffectiveIterations()) FViewport->SetFrameOutput(GetOutputTexture());
  }
  inherited::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Korvane
