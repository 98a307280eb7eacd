/*
 * Renders the scene from a light's point of view into a depth map, in a plain and a variance
 * variant. Both passes ask the inherited GetViewMatrix for the camera's view and hand it to
 * ComputeLightView, which replaces it with the light's view or returns it unchanged when the light
 * gives no usable direction. The light is stored in the pass's material source, not in the pass,
 * so Light, SetLight, RefersTo and Notification go through FShader. The variance variant also
 * brings its own shaders, which write two depth moments into a two-channel float texture.
 */
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Viewport.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TSMStoreDepthMaterial, "Korvane.Controller.Passes.ShadowMap")
KORVANE_IMPLEMENT_CLASS(TSMStoreDepthMaterialSource, "Korvane.Controller.Passes.ShadowMap")
KORVANE_IMPLEMENT_CLASS(TVSMStoreDepthMaterial, "Korvane.Controller.Passes.ShadowMap")
KORVANE_IMPLEMENT_CLASS(TVSMStoreDepthMaterialSource, "Korvane.Controller.Passes.ShadowMap")

namespace {

// Passes the clip-space position on so that the pixel shader can do the perspective divide itself.
// The uniform has a leading underscore here, while the C++ code below registers and sets it
// without one.
const char* const VSMVertexCode = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
void main() {
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  v_Position = gl_Position;
}
)";

// Writes depth and its square, the two moments from which a variance can be worked out. The divide
// gives -1 to 1, which is mapped to 0 to 1: 0.2 becomes 0.6, with a second moment of 0.36 on a
// flat area. The derivative term adds the spread of a slope within one pixel; a dx of 0.1 with no
// dy adds 0.0025.
const char* const VSMPixelCode = R"(#version 430
in vec4 v_Position;
layout(location = 0) out vec2 o_Moments;
void main() {
  float depth = v_Position.z / v_Position.w * 0.5 + 0.5;
  float dx = dFdx(depth);
  float dy = dFdy(depth);
  o_Moments = vec2(depth, depth * depth + 0.25 * (dx * dx + dy * dy));
}
)";

// The up vector for both look-at calls below; it points down the y axis.
const TPoint3D LightCeiling{0, -1, 0};

}  // namespace

TMatrix3D ComputeLightView(TLight* ALight, const TMatrix3D& ACameraView, const TKorvaneFrustum* ACameraFrustum) {
  // Without a light the camera's own view is the answer, as it is further down for a zero
  // direction and for a point light at the origin.
  if (!ALight) return ACameraView;
  const TLightDescription light = ALight->LightDescription();
  const bool directed = light.LightType == TLightType::Directional || light.LightType == TLightType::Spot;
  TPoint3D eye = ALight->AbsolutePosition();
  TPoint3D ray;
  if (directed) {
    ray = light.Direction * -1.0f;
    // The negated comparison also catches NaN, which a plain "less than" would let through.
    if (!(ray.Normalize().Length() > 0.5f)) return ACameraView;
  } else {
    // A point light at the origin has no direction towards it.
    if (!(eye.Length() > 1e-6f)) return ACameraView;
    ray = eye.Normalize() * -1.0f;
  }
  // Directional and spot lights take z = ray = -Direction and so look along
  // their Direction; point lights take z = normalize(eye) and look at the
  // origin, along the ray.
  if (ACameraFrustum) {
    TVector3D plane;
    // A light outside the camera's frustum is moved along its ray to the plane that the test
    // reports; if the ray misses that plane, the light stays where it is. The normal times -W is a
    // point on the plane: normal (0, 1, 0) with W = -5 gives (0, 5, 0).
    if (!ACameraFrustum->IsPointInFrustum(eye, plane)) {
      const TPoint3D normal{plane.X, plane.Y, plane.Z};
      TPoint3D hit;
      if (RayCastPlaneIntersectStrict(eye, ray, normal * -plane.W, normal, hit)) eye = hit;
    }
  }
  if (directed) return TMatrix3D::CreateLookAtDirSafeRH(eye, ray, LightCeiling);
  // Tested again because the move above may have put the eye at the origin, where it no longer
  // yields a direction.
  if (!(eye.Length() > 1e-6f)) return ACameraView;
  return TMatrix3D::CreateLookAtDirSafeRH(eye, eye, LightCeiling);
}

// ---------------------------------------------------------------------------
// materials and sources

TMaterial* TSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TSMStoreDepthMaterial::Create(this);
}

TMaterial* TVSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVSMStoreDepthMaterial::Create(this);
}

void TVSMStoreDepthMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // The matrix takes four registers starting at 0. The pixel shader has no uniforms, hence its
  // empty list.
  FVSMVertexShader =
      RegisterPassShader("VSMStoreDepth-%d.fvs", TContextShaderKind::VertexShader, VSMVertexCode,
                         {TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4)});
  FVSMPixelShader = RegisterPassShader("VSMStoreDepth-%d.fps", TContextShaderKind::PixelShader, VSMPixelCode, {});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D* AContext) {
  AContext->SetShaders(FVSMVertexShader, FVSMPixelShader);
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) throw EInvalidCast("Invalid class typecast");
  // The faces drawn stay as the control set them: a two-sided control
  // leaves both sides in the depth map.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn});
  // The matrix comes from the pass that owns the source, not from AContext. Without a source or a
  // pass the uniform is not set here.
  if (FSource && FSource->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                               true);
}

// ---------------------------------------------------------------------------
// the plain pass

namespace {

template <class TSource>
TLight* LightOf(TKorvaneRenderPassMaterialSource* AShader) {
  // dynamic_cast yields nullptr for a null source as well as for one of another class, so both
  // cases read as "no light".
  auto* source = dynamic_cast<TSource*>(AShader);
  return source ? source->Light() : nullptr;
}

// Links ALight to the pass's source; the pass hears of the light being
// freed. Returns the light replaced (nullptr when nothing changed).
template <class TSource>
TLight* LinkLight(TKorvaneRenderPassController* APass, TKorvaneRenderPassMaterialSource* AShader, TLight* ALight) {
  auto* source = dynamic_cast<TSource*>(AShader);
  if (!source || source->Light() == ALight) return nullptr;
  TLight* old = source->Light();
  // The source takes the new light before the old one is returned. When the caller releases the
  // old light, RefersTo therefore no longer finds it through Light().
  source->SetLight(ALight);
  if (ALight) APass->FreeNotification(ALight);
  return old;
}

}  // namespace

void TKorvaneRenderPassSMStoreDepth::AfterConstruction() {
  inherited::AfterConstruction();
  FType = TRenderPassType::Pre;
  // An explicit size: it survives resizes of the viewport.
  FViewportSize = {1024, 1024};
  FOverwriteViewportSize = true;
  FRecalcProjMatrix = true;
  // Comes last so that the size and the override flag set above are already in place.
  ResetRendererSize();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassSMStoreDepth::CreateMaterialSource() {
  return FinishConstruction(new TSMStoreDepthMaterialSource(this));
}

TLight* TKorvaneRenderPassSMStoreDepth::Light() const { return LightOf<TSMStoreDepthMaterialSource>(FShader); }

void TKorvaneRenderPassSMStoreDepth::SetLight(TLight* AValue) {
  // The old light's notification stays while a managed list holds it.
  ReleaseReference(LinkLight<TSMStoreDepthMaterialSource>(this, FShader, AValue));
}

bool TKorvaneRenderPassSMStoreDepth::RefersTo(TComponent* AComponent) const {
  // The null test matters: without it, a null component would equal an unset light and count as a
  // reference.
  return (AComponent && AComponent == Light()) || inherited::RefersTo(AComponent);
}

TMatrix3D TKorvaneRenderPassSMStoreDepth::GetViewMatrix(TContext3D* AContext) {
  // FViewMatrix ends up holding the light's view, so the flag is raised first to have the
  // inherited call work out the camera's view again. That view is the fallback ComputeLightView
  // returns.
  FRecalcViewMatrix = true;
  const TMatrix3D camera = inherited::GetViewMatrix(AContext);
  // Without a viewport there is no frustum, and the light's position is used as it is.
  FViewMatrix = ComputeLightView(Light(), camera, FViewport ? &FViewport->CameraFrustum() : nullptr);
  return FViewMatrix;
}

void TKorvaneRenderPassSMStoreDepth::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Clears the link directly in the source instead of through SetLight, since a light that is
  // being removed needs no release.
  if (AOperation == opRemove && AComponent && AComponent == Light())
    if (auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader)) source->SetLight(nullptr);
}

// ---------------------------------------------------------------------------
// the variance pass

void TKorvaneRenderPassVSMStoreDepth::AfterConstruction() {
  inherited::AfterConstruction();
  FType = TRenderPassType::Pre;
  // An explicit size: it survives resizes of the viewport.
  FViewportSize = {1024, 1024};
  FOverwriteViewportSize = true;
  FRecalcProjMatrix = true;
  ResetRendererSize();
  // From here on the set-up differs from the plain pass: this one chooses its own render method
  // and renderer flags.
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassVSMStoreDepth::CreateMaterialSource() {
  return FinishConstruction(new TVSMStoreDepthMaterialSource(this));
}

TLight* TKorvaneRenderPassVSMStoreDepth::Light() const { return LightOf<TVSMStoreDepthMaterialSource>(FShader); }

void TKorvaneRenderPassVSMStoreDepth::SetLight(TLight* AValue) {
  ReleaseReference(LinkLight<TVSMStoreDepthMaterialSource>(this, FShader, AValue));
}

bool TKorvaneRenderPassVSMStoreDepth::RefersTo(TComponent* AComponent) const {
  return (AComponent && AComponent == Light()) || inherited::RefersTo(AComponent);
}

TMatrix3D TKorvaneRenderPassVSMStoreDepth::GetViewMatrix(TContext3D* AContext) {
  FRecalcViewMatrix = true;
  const TMatrix3D camera = inherited::GetViewMatrix(AContext);
  // The same steps as in the plain pass, with the light taken from the variance source.
  FViewMatrix = ComputeLightView(Light(), camera, FViewport ? &FViewport->CameraFrustum() : nullptr);
  return FViewMatrix;
}

void TKorvaneRenderPassVSMStoreDepth::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent && AComponent == Light())
    if (auto* source = dynamic_cast<TVSMStoreDepthMaterialSource*>(FShader)) source->SetLight(nullptr);
}

// The two 32-bit float channels match the shader's vec2 output: depth goes to red and the second
// moment to green.
void TKorvaneRenderPassVSMStoreDepth::DoCreateCompositeTexture(TObject*, TPoint& ASize, Single AScale,
                                                               TKorvaneTextureBitmap*& ATexture) {
  // Made in its final format: the texture object takes the settings of the
  // first set-up, a later change of format never reaches it.
  ATexture = CreateMapTexture(ASize, AScale, TPixelFormatEx::RG32F, TPixelFormatEx::RG, dtFloat);
}

void TKorvaneRenderPassVSMStoreDepth::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  FRecalcViewMatrix = true;
  // When the context is of another class, the states and matrices are left as they are and no
  // exception is raised.
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                               TContextState::csFrontFace});
    SetupMatrices(context);
  }
}

void TKorvaneRenderPassVSMStoreDepth::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // The states are put back before the inherited call, and no member is used after it.
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext()))
    context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
  inherited::DoOnRenderPassEnd(ACount, APass);
}

}  // namespace Korvane
