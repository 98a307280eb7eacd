/*
 * Smooths the edges of an image by blending along luminance edges, one rectangle draw per
 * iteration. The pass owns a material source, the source creates the material, and the material
 * turns the input texture and step it was given into shaders, stencil state and uniforms when it
 * is applied. An iteration starts in DoOnRenderPass, which attaches the target, picks the input
 * and may draw the edge mark; the pass's rectangle then completes the filter, and
 * DoOnRenderPassEnd puts the material back to the whole filter. Later iterations overwrite the
 * material's input, so the pass remembers the first one in FBaseTexture.
 */
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"

#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/objects/Messages.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TFXAAMaterial, "Korvane.Controller.Passes.FXAA")
KORVANE_IMPLEMENT_CLASS(TFXAAMaterialSource, "Korvane.Controller.Passes.FXAA")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassFXAA, "Korvane.Controller.Passes.FXAA")

namespace {

const char* const FXAAVertexCode = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;
void main() {
  v_Position = vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// AFetch: the input is sampled at its texel centres (SamplesAtTexelCentres),
// so the centre and its four diagonal neighbours are read as texels. AMark
// (with AFetch): the edge mark, which writes the centre of every pixel
// without an edge direction and discards the others, whose stencil it thus
// leaves unmarked (TFXAAStep).
std::string FXAAPixelCode(bool AFetch, bool AMark = false) {
  // Both variants declare the same m, lM and four corner lumas, which the shared code below reads.
  // The clamp repeats the border texel where a neighbour would fall outside. In a texture 4 wide
  // hi.x is 3: uv.x 0.625 gives texel 2, and uv.x 1.0 gives 4, clamped to 3.
  const char* const centreTaps = AFetch ? R"(  ivec2 hi = textureSize(tex, 0) - 1;
  ivec2 p = clamp(ivec2(uv * vec2(hi + 1)), ivec2(0), hi);
  vec4 m = texelFetch(tex, p, 0);
  float lM = luma(m);
  float lNW = luma(texelFetch(tex, clamp(p + ivec2(-1, -1), ivec2(0), hi), 0));
  float lNE = luma(texelFetch(tex, clamp(p + ivec2(1, -1), ivec2(0), hi), 0));
  float lSW = luma(texelFetch(tex, clamp(p + ivec2(-1, 1), ivec2(0), hi), 0));
  float lSE = luma(texelFetch(tex, clamp(p + ivec2(1, 1), ivec2(0), hi), 0));
)"
                                        : R"(  vec4 m = tex2D(tex, uv);
  float lM = luma(m);
  float lNW = luma(tex2D(tex, uv + vec2(-1.0, -1.0) * s));
  float lNE = luma(tex2D(tex, uv + vec2(1.0, -1.0) * s));
  float lSW = luma(tex2D(tex, uv + vec2(-1.0, 1.0) * s));
  float lSE = luma(tex2D(tex, uv + vec2(1.0, 1.0) * s));
)";
  // Each variant must close fxaa() itself. For a bright upper and dark lower row (lumas 1 and 0)
  // dir is (-2, 0) and reduce is 2 * 0.25 / 8 = 0.0625, so the scale is 16 and -32 is clamped to a
  // span of 8 texels. The taps then lie about 1.3 texels either side for a and 4 for b. When b's
  // luma leaves the local range, its outer taps have crossed into something else, and a is used.
  // FXAA_REDUCE_MIN keeps the divisor above zero.
  const char* const blends =
      AMark
          ? R"(  if (dir.x != 0.0 || dir.y != 0.0) discard;
  return m;
}
)"
          : R"(  // The blends are worked out for every pixel and chosen from without a
  // branch: a software rasterizer runs both sides of a branch for its group
  // of pixels anyway, and pays for a loop's bookkeeping besides.
  float reduce = max((lNW + lNE + lSW + lSE) * 0.25 * FXAA_REDUCE_MUL, FXAA_REDUCE_MIN);
  float rcpMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  vec2 d = clamp(dir * rcpMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * s;
  vec4 a = 0.5 * (tex2D(tex, uv + d * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + d * (2.0 / 3.0 - 0.5)));
  vec4 b = a * 0.5 + 0.25 * (tex2D(tex, uv - d * 0.5) + tex2D(tex, uv + d * 0.5));
  float lB = luma(b);
  return dir.x == 0.0 && dir.y == 0.0 ? m : (lB < lMin || lB > lMax) ? a : b;
}
)";
  // The pieces are joined in order of use: the version line has to come first, the taps need luma
  // and s, and the blends need dir and the luma range.
  return std::string(R"(#version 430
uniform sampler2D _Input;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)") + PassShaderLookups() +
         R"(#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_SPAN_MAX 8.0
float luma(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }
vec4 fxaa(sampler2D tex, vec2 uv) {
  vec2 s = 1.0 / vec2(textureSize(tex, 0));
)" + centreTaps +
         R"(  float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
  float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
  vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));
  // Without a direction every sample below is the centre's and both
  // blends give it back unchanged.
)" + blends + R"(void main() { o_FragColor = fxaa(_Input, TEX0.xy); }
)";
}

}  // namespace

// ---------------------------------------------------------------------------
// TFXAAMaterial

void TFXAAMaterial::SetInputTexture(TTexture* AValue) {
  // DoChange can run handlers that free the pass, which is why DoOnRenderPass checks that it is
  // still alive after this call. Storing null makes the next GetInputTexture look the input up
  // again.
  FInputTexture = AValue;
  DoChange();
}

// Stores what it finds directly, without DoChange, so a lookup in the middle of a draw signals
// nothing. The result then stays until SetInputTexture replaces it. An input pass without an
// output texture yields null; the context is not tried in its place.
TTexture* TFXAAMaterial::GetInputTexture(TContext3D* AContext) {
  if (FInputTexture) return FInputTexture;
  if (!FSource) return nullptr;
  if (TKorvaneRenderPassController* input = FSource->InputPass())
    FInputTexture = input->GetOutputTexture();
  else if (AContext)
    FInputTexture = AContext->Texture();
  return FInputTexture;
}

void TFXAAMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // The three pixel shaders share this vertex shader, so a change of step replaces only the pixel
  // stage.
  FVertexShader = RegisterPassShader("FXAA-%d.fvs", TContextShaderKind::VertexShader, FXAAVertexCode,
                                     {TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4)});
  FPixelShader = RegisterPassShader("FXAA-%d.fps", TContextShaderKind::PixelShader, FXAAPixelCode(false),
                                    {TContextShaderVariable::Create("Input", K::Texture, 0, 0)});
  FFetchShader = RegisterPassShader("FXAAFetch-%d.fps", TContextShaderKind::PixelShader, FXAAPixelCode(true),
                                    {TContextShaderVariable::Create("Input", K::Texture, 0, 0)});
  FMarkShader = RegisterPassShader("FXAAMark-%d.fps", TContextShaderKind::PixelShader, FXAAPixelCode(true, true),
                                   {TContextShaderVariable::Create("Input", K::Texture, 0, 0)});
}

bool TFXAAMaterial::Fetches(TContext3D* AContext) {
  // The input is looked up last, so it is not resolved and stored here when an earlier condition
  // already rules the fetch shaders out. FFetchShader is null until DoInitialize has run.
  return FFetchShader && PassWorkSkipping && dynamic_cast<TKorvaneContext*>(AContext) &&
         SamplesAtTexelCentres(GetInputTexture(AContext), AContext);
}

bool TFXAAMaterial::DrawsInSteps(TContext3D* AContext) {
  return FMarkShader && AContext && AContext->DepthStencil() && Fetches(AContext);
}

void TFXAAMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  TTexture* texture = context ? GetInputTexture(AContext) : nullptr;
  const bool fetch = Fetches(AContext);
  // The mark leaves the stencil of pixels with an edge direction as it was
  // (it discards them) and sets it to the mark for the others, which it
  // writes; the edges step draws where it holds another value. Without
  // texel reads both steps draw the whole filter, the second over the
  // first.
  const bool steps = fetch && FStep != TFXAAStep::Whole && AContext->DepthStencil();
  // The plain shader wins whenever texels cannot be read, whatever the step; only with fetch does
  // the step choose between the mark and the filter.
  AContext->SetShaders(FVertexShader, !fetch ? FPixelShader : FStep == TFXAAStep::Mark ? FMarkShader : FFetchShader);
  // Remembered for DoReset, which must undo the stencil state only if this apply set it.
  FStencilSet = steps;
  if (steps) {
    const bool mark = FStep == TFXAAStep::Mark;
    AContext->SetContextState(TContextState::csStencilOn);
    // With FMark 5 the mark step passes everywhere and writes 5 where the shader keeps the pixel;
    // the edges step then passes only where the stencil is not 5 and leaves its values alone.
    AContext->SetStencilFunc(mark ? TStencilFunc::Always : TStencilFunc::NotEqual, FMark, 0xFF);
    AContext->SetStencilOp(TStencilOp::Keep, TStencilOp::Keep, mark ? TStencilOp::Replace : TStencilOp::Keep);
  }
  if (!context) return;
  if (FSource && FSource->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                               true);
  // A missing input is an error except while the source is being designed, where the draw goes on
  // without one.
  if (texture)
    context->SetShaderVariable("Input", texture);
  else if (!FSource || !FSource->ComponentState().Contains(csDesigning))
    throw Exception("fxaa pass - input texture empty");
}

void TFXAAMaterial::DoReset(TContext3D* AContext) {
  // The exchange clears the flag as it reads it, so a second reset does not switch off a stencil
  // test that other code has turned on since.
  if (std::exchange(FStencilSet, false)) AContext->SetContextState(TContextState::csStencilOff);
  inherited::DoReset(AContext);
}

// ---------------------------------------------------------------------------
// TFXAAMaterialSource

void TFXAAMaterialSource::Construct() {
  inherited::Construct();
  // The handler captures this, so the destructor has to unsubscribe before the source is gone. A
  // context reset hands the material the input pass's output texture anew.
  FContextResetOvrId = TMessageManager::DefaultManager()->SubscribeToMessage(
      TContextResetMessage::ClassInfo(), [this](TObject*, TMessageBase*) { DoPassesChanged(this); });
}

TFXAAMaterialSource::~TFXAAMaterialSource() {
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager()->Unsubscribe(TContextResetMessage::ClassInfo(), FContextResetOvrId);
}

TMaterial* TFXAAMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TFXAAMaterial::Create(this);
}

void TFXAAMaterialSource::DoPassesChanged(TObject*) {
  // Without an input pass the material keeps its present texture, such as one set through
  // SetCompositeInputTexture.
  if (FInputPass)
    if (TFXAAMaterial* material = FXAAMaterial()) material->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassFXAA

void TKorvaneRenderPassFXAA::AfterConstruction() {
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::AfterConstruction();
  Blendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  // FXAAMaterial() returns null until the shader is adopted here.
  AdoptShader(FinishConstruction(new TFXAAMaterialSource(this)));
  FIterations = 1;
}

void TKorvaneRenderPassFXAA::CreateRenderer() {
  // Set again right before the inherited call, so that it runs with these flags whatever they have
  // become since construction.
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::CreateRenderer();
}

TFXAAMaterial* TKorvaneRenderPassFXAA::FXAAMaterial() const {
  return FShader ? dynamic_cast<TFXAAMaterial*>(FShader->Material()) : nullptr;
}

void TKorvaneRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture) {
  if (!FShader) return;
  // Forgetting the old base makes the next first iteration take its input from the material;
  // otherwise it would put the previous texture back.
  FBaseTexture = nullptr;
  if (TFXAAMaterial* material = FXAAMaterial()) material->SetInputTexture(ATexture);
}

TTexture* TKorvaneRenderPassFXAA::GetFinalOutputTexture() {
  if (FRenderer && FRenderer->CompositeTexture()) return FRenderer->CompositeTexture()->KorvaneTexture();
  return GetOutputTexture();
}

void TKorvaneRenderPassFXAA::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  SetRectanglePassStates(context, this);
  TFXAAMaterial* material = FXAAMaterial();
  if (!material) return;
  TTexture* previous = AttachPingPongTarget(ACount, EffectiveIterations());
  // The material's OnChange may free the pass (its viewport, its form), or
  // make its context anew (a resize of its renderer); the material is the
  // pass's own shader's and goes only with the pass.
  const TLives drawing(this, context);
  if (ACount != 0) {
    material->SetInputTexture(previous);
    if (!drawing.Alive()) return;
  } else {
    // After several iterations the material still holds the last intermediate result. Without the
    // remembered base the next scene would filter that instead of the original image.
    if (!FBaseTexture) {
      FBaseTexture = material->GetInputTexture(context);
    } else {
      material->SetInputTexture(FBaseTexture);
      if (!drawing.Alive()) return;
    }
    PrepareRectangleTarget(context, this, TAlphaColorF{0, 0, 0, 0});
  }
  // Set before the test so that a draw that is not split, or a DrawEdgeMark that returns early,
  // uses the whole filter.
  material->SetStep(TFXAAStep::Whole);
  if (material->DrawsInSteps(context)) DrawEdgeMark(context, material);
}

void TKorvaneRenderPassFXAA::DrawEdgeMark(TKorvaneContext* AContext, TFXAAMaterial* AMaterial) {
  TFrameBufferObject* buffer = AContext->DefaultFrameBuf();
  if (!buffer) return;
  // A scissor rectangle would confine both the stencil clear and the mark, leaving old stencil
  // values outside it.
  AContext->SetContextState(TContextState::csScissorOff);
  // Each mark a value of its own: the stencil is cleared only when the
  // values start again (a clear of the stencil alone costs a software
  // rasterizer about as much as a draw over the whole target).
  bool clear = false;
  const Byte mark = buffer->NextStencilMark(clear);
  if (clear) buffer->Clear(TRenderTargets{TRenderTarget::Stencil}, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
  AMaterial->SetStep(TFXAAStep::Mark, mark);
  // The draw's handler (OnApplyMaterial) may free this pass with its
  // material.
  const TLifeWatch material = AMaterial->Life();
  try {
    const TRectF area =
        TRectF::Create(0, 0, static_cast<Single>(AContext->Width()), static_cast<Single>(AContext->Height()));
    RenderToContext(AContext, GetOutputTexture(), area, TPointF{0, 0});
  } catch (...) {
    // Left on Mark, the material would discard the edge pixels in whatever draw came next.
    if (material.Alive()) AMaterial->SetStep(TFXAAStep::Whole);
    throw;
  }
  // The same mark value must be passed on, since the edges step finds its pixels by comparing the
  // stencil with it.
  if (material.Alive()) AMaterial->SetStep(TFXAAStep::Edges, mark);
}

void TKorvaneRenderPassFXAA::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // Draws outside an iteration must not inherit the edges step, whose stencil test would skip
  // pixels.
  if (TFXAAMaterial* material = FXAAMaterial()) material->SetStep(TFXAAStep::Whole);
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    context->SetContextState(TContextState::csZTestOff);
    context->SetContextState(TContextState::csZWriteOff);
    context->SetContextState(TContextState::csFrontFace);
  }
  inherited::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Korvane
