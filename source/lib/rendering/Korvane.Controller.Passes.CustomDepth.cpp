/*
 * Renders depth into a colour texture and offers the texture setup for such maps. Construction
 * fixes the pass's type and hands it a material source, whose material registers the shaders. For
 * a draw, DoOnRenderPass clears the target and SetupMatrices puts the view matrix into the
 * context; the material's DoApply then picks the shader pair for its depth method and reads that
 * matrix back. The depth method is stored in the material, and the pass and the source forward to
 * it. Whether a size change reaches the renderer or is merely kept depends on
 * FOverwriteViewportSize.
 */
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"

#include <algorithm>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Viewport.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TCustomDepthMaterial, "Korvane.Controller.Passes.CustomDepth")
KORVANE_IMPLEMENT_CLASS(TCustomDepthMaterialSource, "Korvane.Controller.Passes.CustomDepth")

namespace {

// Goes with DepthPixelCode, which takes its depth from gl_FragCoord and so needs no output besides
// the position.
const char* const DepthVertexCode = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
void main() { gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0); }
)";

// Needs the model and view matrices on their own, since view-space z cannot be taken from the
// combined matrix. GLSL multiplies column vectors, so the model matrix on the right applies first.
const char* const DepthMVZVertexCode = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main() {
  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// Hands on clip-space z before the division by w. For z = 5 and w = 10 the map gets 5, while the
// default shader would store the window depth 0.75 (0.5 mapped from -1 ... 1 to 0 ... 1, with
// OpenGL's default depth range).
const char* const DepthMVPZVertexCode = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
void main() {
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  v_Position = gl_Position;
}
)";

const char* const DepthPixelCode = R"(#version 430
layout(location = 0) out float o_Depth;
void main() { o_Depth = gl_FragCoord.z; }
)";

// Stores z unscaled, so values may lie outside 0 ... 1; the target has to be a float format to
// hold them. It reads v_Position and links only with a vertex shader that writes it.
const char* const DepthZPixelCode = R"(#version 430
in vec4 v_Position;
layout(location = 0) out float o_Depth;
void main() { o_Depth = v_Position.z; }
)";

}  // namespace

// ---------------------------------------------------------------------------
// TCustomDepthMaterial

void TCustomDepthMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // One descriptor serves the three vertex shaders, with the matrix at index 0 in each. The
  // registered names lack the underscore that the GLSL uniforms start with, and must equal the
  // names DoApply sets.
  const auto mvp = TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4);
  FVertexShader = RegisterPassShader("CustomDepth-%d.fvs", TContextShaderKind::VertexShader, DepthVertexCode, {mvp});
  FVertexShaderMVZ =
      RegisterPassShader("CustomDepthMVZ-%d.fvs", TContextShaderKind::VertexShader, DepthMVZVertexCode,
                         {mvp, TContextShaderVariable::Create("ModelMatrix", K::Matrix, 1, 4),
                          TContextShaderVariable::Create("ViewMatrix", K::Matrix, 2, 4)});
  FVertexShaderMVPZ =
      RegisterPassShader("CustomDepthMVPZ-%d.fvs", TContextShaderKind::VertexShader, DepthMVPZVertexCode, {mvp});
  // FVertexShader and FPixelShader are inherited fields and hold the pair for dmDefault; the
  // fields this class adds hold the z variants.
  FPixelShader = RegisterPassShader("CustomDepth-%d.fps", TContextShaderKind::PixelShader, DepthPixelCode, {});
  // Named per material: registering a name again would free another pass's shader.
  FPixelShaderZ = RegisterPassShader("CustomDepthZ-%d.fps", TContextShaderKind::PixelShader, DepthZPixelCode, {});
}

// Binds the shaders first, then sets the variables they read. Given a context other than
// TKorvaneContext, it stops after binding.
void TCustomDepthMaterial::DoApply(TContext3D* AContext) {
  // FPixelShaderZ reads v_Position, so it is paired with the two vertex shaders that write it; the
  // default pair exchanges nothing. A value not listed draws window depth.
  switch (FDepthMethod) {
    case dmMVPPosZ: AContext->SetShaders(FVertexShaderMVPZ, FPixelShaderZ); break;
    case dmModelViewPosZ: AContext->SetShaders(FVertexShaderMVZ, FPixelShaderZ); break;
    default: AContext->SetShaders(FVertexShader, FPixelShader); break;
  }
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) return;
  // The faces drawn stay as the control set them: a two-sided control
  // leaves both sides in the depth map.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn});
  if (FSource && FSource->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                               true);
  // The other vertex shaders do not declare these two. The camera matrix is the one SetupMatrices
  // stored in the context, so the pass must have run that before the material is applied.
  if (FDepthMethod == dmModelViewPosZ) {
    context->SetShaderVariable("ModelMatrix", context->CurrentMatrix(), true);
    context->SetShaderVariable("ViewMatrix", context->CurrentCameraMatrix(), true);
  }
}

// ---------------------------------------------------------------------------
// TCustomDepthMaterialSource

TMaterial* TCustomDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TCustomDepthMaterial::Create(this);
}

TDepthMethod TCustomDepthMaterialSource::DepthMethod() const {
  TCustomDepthMaterial* material = DepthMaterial();
  return material ? material->DepthMethod() : dmDefault;
}

// Does nothing when the source has no material of this type, just as the getter then answers
// dmDefault.
void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue) {
  if (TCustomDepthMaterial* material = DepthMaterial()) material->SetDepthMethod(AValue);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassCustomDepth

void TKorvaneRenderPassCustomDepth::AfterConstruction() {
  // Set ahead of the inherited call, so that it already finds this pass's values; the defaults
  // below are assigned after it, so that it cannot replace them.
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::AfterConstruction();
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  // DoOnRenderPass clears with these two. Depth 1 is the far end of the window depth range.
  FDefaultColor = 0xFF000000;
  FDefaultDepth = 1;
  AdoptShader(CreateMaterialSource());
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassCustomDepth::CreateMaterialSource() {
  return FinishConstruction(new TCustomDepthMaterialSource(this));
}

TDepthMethod TKorvaneRenderPassCustomDepth::DepthMethod() const {
  auto* source = dynamic_cast<TCustomDepthMaterialSource*>(FShader);
  return source ? source->DepthMethod() : dmDefault;
}

void TKorvaneRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue) {
  if (auto* source = dynamic_cast<TCustomDepthMaterialSource*>(FShader)) source->SetDepthMethod(AValue);
}

void TKorvaneRenderPassCustomDepth::SetMapSize(const TPoint& AValue) { SetViewportSize(AValue); }

// Clamps both sides to at least 1, so {0, 512} becomes {1, 512}. After that the size either goes
// to the base class, when it governs the map, or is just remembered.
void TKorvaneRenderPassCustomDepth::SetViewportSize(const TPoint& AValue) {
  const TPoint size{std::max<Integer>(AValue.X, 1), std::max<Integer>(AValue.Y, 1)};
  if (FOverwriteViewportSize) {
    inherited::SetViewportSize(size);
    return;
  }
  // The map follows the viewport: the size is kept for when it governs,
  // the renderer stays as it is.
  FViewportSize = size;
  // This branch bypasses the base class, so the matrices are marked stale here.
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

// The comparison comes first because the inherited call may change the field. Switching on hands
// over the size kept meanwhile: 2048 x 2048 set while off takes effect now. Switching off leaves
// the last size alone.
void TKorvaneRenderPassCustomDepth::SetOverwriteViewportSize(bool AValue) {
  const bool changed = AValue != FOverwriteViewportSize;
  inherited::SetOverwriteViewportSize(AValue);
  if (changed && AValue) inherited::SetViewportSize(FViewportSize);
}

void TKorvaneRenderPassCustomDepth::CreateRenderer() {
  inherited::CreateRenderer();
  // Both pixel shaders write one output at location 0, so one colour target is enough.
  if (FRenderer) FRenderer->RenderTargets = {TRenderTarget::Color_0};
}

// The caller owns the returned bitmap. The properties are set between BeginSetup and EndSetup, and
// the scale is given to the bitmap as well as to the texture behind it.
TKorvaneTextureBitmap* CreateMapTexture(const TPoint& ASize, Single AScale, TPixelFormatEx AComponents,
                                        TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType) {
  TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
  try {
    bitmap->BeginSetup();
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetDataType(ADataType);
    bitmap->SetComponents(AComponents);
    bitmap->SetFormat(AFormat);
    bitmap->MinFilter = TTextureFilter::Linear;
    bitmap->MagFilter = TTextureFilter::Linear;
    bitmap->WrapS = TKorvaneTextureWrap::ClampToBorder;
    bitmap->WrapT = TKorvaneTextureWrap::ClampToBorder;
    bitmap->BorderColor = TAlphaColorF{1, 1, 1, 1};
    bitmap->SetSize(ASize.X, ASize.Y);
    bitmap->SetBitmapScale(AScale);
    bitmap->EndSetup();
    bitmap->KorvaneTexture()->SetTextureScale(AScale);
  } catch (...) {
    // Nothing else holds the bitmap yet, so a failed setup must free it here before the error
    // travels on.
    bitmap->Free();
    throw;
  }
  return bitmap;
}

void TKorvaneRenderPassCustomDepth::DoCreateCompositeTexture(TObject*, TPoint& ASize, Single AScale,
                                                             TKorvaneTextureBitmap*& ATexture) {
  ATexture = CreateMapTexture(ASize, AScale, TPixelFormatEx::R16F, TPixelFormatEx::R, dtHalfFloat);
}

void TKorvaneRenderPassCustomDepth::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  // The faces drawn stay as the control set them: a two-sided control
  // leaves both sides in the depth map.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn});
  // Depth writing was switched on just above because OpenGL's depth clear obeys the depth mask:
  // with it off, the depths of the previous draw would remain.
  context->ClearEx({TClearTarget::Color, TClearTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) buffer->Prepare({TRenderTarget::Color_0});
  SetupMatrices(context);
}

// Makes the matrices current for the coming draw. Without a viewport or camera the context keeps
// its previous angle of view.
void TKorvaneRenderPassCustomDepth::SetupMatrices(TContext3D* AContext) {
  if (!AContext) return;
  const TMatrix3D view = GetViewMatrix(AContext);
  const TMatrix3D projection = GetProjectionMatrix(AContext);
  // World space to clip space, view first: these matrices multiply in row-vector order, the
  // reverse of the GLSL code above.
  FTextureMatrix = view * projection;
  AContext->SetCameraMatrix(view);
  TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
  if (camera) AContext->SetCameraAngleOfView(camera->AngleOfView());
}

}  // namespace Korvane
