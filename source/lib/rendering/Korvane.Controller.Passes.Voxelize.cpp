/*
 * Voxelizes the scene by running the same draw once per nested level, each time with another scale
 * and depth offset in one shared 3D texture. DoOnRenderPass sets scale, offset and matrices, and
 * SetupMatrices derives the common centre from the view. The material carries these values to the
 * shaders, and the culling box reads the centre back from it. Iteration 0 also clears the texture,
 * so it has to run before the other levels. EndRenderPassRendering then restores colour writes and
 * sets the barriers that readers of the voxels need.
 */
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"

#include <algorithm>
#include <cmath>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Log.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TVoxelizeMaterial, "Korvane.Controller.Passes.Voxelize")
KORVANE_IMPLEMENT_CLASS(TVoxelizeMaterialSource, "Korvane.Controller.Passes.Voxelize")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVoxelize, "Korvane.Controller.Passes.Voxelize")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEmbeddedVoxelize, "Korvane.Controller.Passes.Voxelize")

namespace {

// World position and normal go on unchanged; p is the position relative to
// the centre in units of the level's half edge.
const char* const VoxelizeVertexCode = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;
uniform mat4 _ModelViewProjectionMatrix;
uniform vec4 _SceneScale;
uniform vec4 _VoxelCenter;
out vec3 v_Scaled;
out vec3 v_Normal;
out vec3 v_World;
void main() {
  vec4 world = a_ModelMatrix * vec4(a_Position, 1.0);
  v_World = world.xyz;
  v_Scaled = (world.xyz - _VoxelCenter.xyz) / _SceneScale.x;
  v_Normal = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
  gl_Position = _ModelViewProjectionMatrix * vec4(a_Position, 1.0);
}
)";

// Each triangle is rasterised on the plane where it covers most voxels; the
// clip volume is the level's cube.
const char* const VoxelizeGeometryCode = R"(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 v_Scaled[];
in vec3 v_Normal[];
in vec3 v_World[];
out vec3 g_Scaled;
out vec3 g_Normal;
out vec3 g_World;
void main() {
  vec3 n = abs(cross(v_Scaled[1] - v_Scaled[0], v_Scaled[2] - v_Scaled[0]));
  for (int i = 0; i < 3; ++i) {
    vec3 p = v_Scaled[i];
    if (n.x >= n.y && n.x >= n.z)
      gl_Position = vec4(p.zyx, 1.0);
    else if (n.y >= n.z)
      gl_Position = vec4(p.xzy, 1.0);
    else
      gl_Position = vec4(p.xyz, 1.0);
    g_Scaled = p;
    g_Normal = v_Normal[i];
    g_World = v_World[i];
    EmitVertex();
  }
  EndPrimitive();
}
)";

// GLSL wants the version line first and the light struct before the block that uses it, hence the
// joined strings. The block's members must keep the order of TVoxelizeShaderData. A position of -1
// ... 1 maps to 0 ... V: with V = 128, z = 0 gives 64 and z = 1 gives 128, clamped to 127. Level 2
// adds 256, so these land in slices 320 and 383.
std::string VoxelizePixelCode() {
  return "#version 430\n" + PassLightStructCode() + R"(layout(std140, binding = 0) uniform VoxelizeShaderData {
  vec4 _DiffuseColor;
  vec4 _SpecularColor;
  float _DiffuseReflectivity;
  float _SpecularReflectivity;
  float _Emissivity;
  float _Transparency;
  vec3 _TextureOffset;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
layout(rgba8, binding = 0) writeonly restrict uniform image3D _Texture3D;
in vec3 g_Scaled;
in vec3 g_Normal;
in vec3 g_World;
void main() {
  vec3 N = normalize(g_Normal);
  vec3 sum = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; ++i) {
    vec3 toLight = _Lights[i]._Position.xyz - g_World;
    float d = length(toLight);
    vec3 L = _Lights[i]._LightType == 1 ? normalize(toLight) : -_Lights[i]._Direction.xyz;
    float diffuse = max(dot(N, L), 0.0);
    float att = 1.0 / (_Lights[i]._ConstantAttenuation + _Lights[i]._LinearAttenuation * d +
                       _Lights[i]._QuadraticAttenuation * d * d);
    if (_Lights[i]._LightType == 2) {
      float c = dot(normalize(-toLight), normalize(_Lights[i]._Direction.xyz));
      att *= c < _Lights[i]._SpotCosCutoff ? 0.0 : pow(c, _Lights[i]._SpotExponent);
    }
    sum += diffuse * att * _Lights[i]._Diffuse.rgb;
  }
  vec3 colour = (_DiffuseReflectivity * _DiffuseColor.rgb + _SpecularReflectivity * _SpecularColor.rgb) * sum +
                clamp(_Emissivity, 0.0, 1.0) * _DiffuseColor.rgb;
  int V = imageSize(_Texture3D).x;
  // p on a level's far face stays in that level.
  ivec3 voxel = clamp(ivec3(0.5 * (g_Scaled + 1.0) * float(V)), ivec3(0), ivec3(V - 1)) + ivec3(_TextureOffset);
  imageStore(_Texture3D, voxel, vec4(colour, 1.0));
}
)";
}

// Edge lengths indexed by detail, each a multiple of 32; entry 0 equals the fallback for details
// outside 1 ... 7.
constexpr Integer DetailSizes[8] = {64, 32, 64, 128, 192, 256, 384, 512};

}  // namespace

// ---------------------------------------------------------------------------
// TVoxelizeMaterial

void TVoxelizeMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // The %d becomes the material's instance id, so each material registers shaders under names of
  // its own. The variables are listed without the leading underscore of the GLSL uniforms.
  FVertexShader = RegisterPassShader("Voxelize-%d.fvs", TContextShaderKind::VertexShader, VoxelizeVertexCode,
                                     {TContextShaderVariable::Create("ModelViewProjectionMatrix", K::Matrix, 0, 4),
                                      TContextShaderVariable::Create("SceneScale", K::Vector, 1, 1),
                                      TContextShaderVariable::Create("VoxelCenter", K::Vector, 2, 1)});
  FGeometryShader = RegisterPassShader("Voxelize-%d.fgs", TContextShaderKind::GeometryShader, VoxelizeGeometryCode);
  FPixelShader = RegisterPassShader("Voxelize-%d.fps", TContextShaderKind::PixelShader, VoxelizePixelCode(),
                                    {TContextShaderVariable::Create("Texture3D", K::Texture, 1, 0)});
}

void TVoxelizeMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) throw EInvalidCast("Invalid class typecast");
  context->SetShaders(FVertexShader, FGeometryShader, FPixelShader);
  // The vertex stage reads the model matrix per instance: a plain draw is one
  // instance of the current matrix (GL's default attribute would collapse
  // every vertex onto the origin).
  if (context->InstanceCount() == 0) context->SetInstances(1, &context->CurrentMatrix());
  // A depth test would drop surfaces hidden behind others although their voxels must be written
  // too. Both faces are drawn because the projection axis is picked per triangle and may see its
  // back. Colour writes are off since the output goes through the image.
  context->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff,
                             TContextState::csColorWriteOff, TContextState::csAllFace});
  // The geometry shader replaces the position made with this matrix, so the centre and scale below
  // decide which voxels are hit.
  context->SetShaderVariable("ModelViewProjectionMatrix", context->CurrentModelViewProjectionMatrix(), true);
  context->SetShaderVariable("VoxelCenter", TVector3D::Create(FVoxelCenter, 1));
  context->SetShaderVariable("SceneScale", TVector3D::Create(FSceneScale, 0, 0, 0));
  FVoxelizeParams.NumberOfLights = CopyEnabledShaderLights(context, FVoxelizeParams.Lights);
  auto* pass = FSource ? dynamic_cast<TKorvaneRenderPassVoxelize*>(FSource->OwnerPass()) : nullptr;
  // GetOutputTexture answers null without a viewport, before any voxel storage is made; no image
  // is bound then.
  if (pass && pass->GetOutputTexture())
    if (auto* voxels = dynamic_cast<TKorvaneTexture*>(pass->GetTexture3D())) {
      // Written through the image binding while the pass draws.
      voxels->ImageAccessable = false;
      // EndRenderPassRendering sets the flag back to true after the draw.
      context->SetShaderVariable("Texture3D", voxels);
    }
  // Pushed after the lights are copied, since the block holds both their count and their data.
  PushShaderBlock("VoxelizeShaderData", &FVoxelizeParams, sizeof(FVoxelizeParams));
}

// The pass reaches scale, offset and centre by casting this material to TVoxelizeMaterial, so
// another type here would leave them unset.
TMaterial* TVoxelizeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVoxelizeMaterial::Create(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassVoxelize

TKorvaneRenderPassVoxelize::~TKorvaneRenderPassVoxelize() { FreeAndNil(FVoxels); }

// The levels are stacked in depth, so the limit is divided by eight before rounding down: 2048
// gives 256, 1000 gives 125 and then 96, 16384 is capped at 512. Limits under 256 still give 32.
Integer TKorvaneRenderPassVoxelize::MaxVoxelSize(Integer AMax3DSize) {
  if (AMax3DSize <= 0) return 512;
  return std::clamp(AMax3DSize / VoxelLevelCount / 32 * 32, 32, 512);
}

// ADetail is changed in place to the detail really used. With a limit of 2048, detail 7 needs 4096
// slices and detail 6 needs 3072, so it ends at detail 5 and returns 256. With a context, a detail
// of 0 or less skips the loop and gives 32.
Integer TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* AContext, Integer& ADetail) {
  const auto sizeOf = [](Integer ADetailValue) {
    return ADetailValue >= 1 && ADetailValue <= 7 ? DetailSizes[ADetailValue] : 64;
  };
  if (!AContext) return sizeOf(ADetail);
  if (!dynamic_cast<TKorvaneContext*>(AContext)) throw EInvalidCast("Invalid class typecast");
  const Integer limit = TKorvaneContext::MaxTexture3DSize();
  Integer size = 32;
  while (ADetail > 0) {
    size = sizeOf(ADetail);
    if (size * VoxelLevelCount <= limit) break;
    --ADetail;
    size = 32;
  }
  return size;
}

void TKorvaneRenderPassVoxelize::SetVoxelSize(Integer AValue) {
  Integer size = std::min(AValue / 32 * 32, 512);
  // MaxVoxelSize never returns less than 32, which keeps the bounds of this clamp in order. A
  // request of 200 was rounded to 192 above; zero or a negative value ends at 32.
  size = std::clamp(size, 32, MaxVoxelSize(TKorvaneContext::MaxTexture3DSize()));
  // The same size keeps the renderer (and the records made on its context).
  if (size == FVoxelSize && FRenderer) return;
  // Stored before the renderer is made, because CreateRenderer and the voxel texture both take
  // their size from this field.
  FVoxelSize = size;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  CreateRenderer();
  ApplyRenderer();
}

void TKorvaneRenderPassVoxelize::ApplyRenderer() {
  // The pass renders at its own V x V size; its renderer makes the voxel
  // texture.
  if (!FRenderer) return;
  FRenderer->Resize({FVoxelSize, FVoxelSize}, 1);
  FRenderer->Apply();
}

// Null without a shader or with a material of another type. The getters then answer with the
// material's initial values, 10 and the origin, and the setters drop their value.
TVoxelizeMaterial* TKorvaneRenderPassVoxelize::VoxelizeMaterial() const {
  return FShader ? dynamic_cast<TVoxelizeMaterial*>(FShader->Material()) : nullptr;
}

Single TKorvaneRenderPassVoxelize::FocalLength() const {
  TVoxelizeMaterial* material = VoxelizeMaterial();
  return material ? material->FocalLength() : 10.0f;
}

// The centre moves only when SetupMatrices next runs.
void TKorvaneRenderPassVoxelize::SetFocalLength(Single AValue) {
  if (TVoxelizeMaterial* material = VoxelizeMaterial()) material->SetFocalLength(std::clamp(AValue, 1.0f, 50.0f));
}

TPoint3D TKorvaneRenderPassVoxelize::VoxelCenter() const {
  TVoxelizeMaterial* material = VoxelizeMaterial();
  return material ? material->VoxelCenter() : TPoint3D{0, 0, 0};
}

// HasTexture has to be asked before KorvaneTexture, which may create the texture; this way the
// scale is applied only when the texture is new.
TTexture* TKorvaneRenderPassVoxelize::GetTexture3D() const {
  if (!FVoxels) return nullptr;
  const bool made = FVoxels->HasTexture();
  TKorvaneTexture* texture = FVoxels->KorvaneTexture();
  if (texture && !made) texture->SetTextureScale(FVoxelScale);
  return texture;
}

void TKorvaneRenderPassVoxelize::AfterConstruction() {
  FVoxelSize = 128;
  inherited::AfterConstruction();
  // DoOnRenderPass takes the iteration number as the level.
  FIterations = VoxelLevelCount;
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  AdoptShader(FinishConstruction(new TVoxelizeMaterialSource(this)));
}

void TKorvaneRenderPassVoxelize::CreateRenderer() {
  FViewportSize = {FVoxelSize, FVoxelSize};
  FOverwriteViewportSize = true;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::CreateRenderer();
  if (FRenderer) FRenderer->RenderTargets = {TRenderTarget::Color_0};
}

// Keeps the bitmap in FVoxels and hands the caller null, ignoring the size passed in. The old
// bitmap is freed first, and FVoxels is set only after the setup succeeded, so a failure leaves it
// null.
void TKorvaneRenderPassVoxelize::DoCreateCompositeTexture(TObject*, TPoint&, Single AScale,
                                                          TKorvaneTextureBitmap*& ATexture) {
  FreeAndNil(FVoxels);
  ATexture = nullptr;
  TKorvaneTextureBitmap* voxels = CreateKorvaneTextureBitmap();
  try {
    voxels->BeginSetup();
    voxels->Kind = TKorvaneTextureKind::ImageTexture3D;
    voxels->Style = {};
    voxels->SetComponents(TPixelFormatEx::RGBA8);
    voxels->SetFormat(TPixelFormatEx::RGBA);
    voxels->SetDataType(dtUnsignedByte);
    voxels->MinFilter = TTextureFilter::Linear;
    voxels->MagFilter = TTextureFilter::Linear;
    voxels->WrapS = TKorvaneTextureWrap::ClampToBorder;
    voxels->WrapT = TKorvaneTextureWrap::ClampToBorder;
    voxels->WrapR = TKorvaneTextureWrap::ClampToBorder;
    // For V = 128 this is 128 x 128 x 1024 texels, or 64 MiB at four bytes each.
    voxels->Set3DSize(FVoxelSize, FVoxelSize, VoxelLevelCount * FVoxelSize);
    voxels->EndSetup();
  } catch (...) {
    voxels->Free();
    throw;
  }
  FVoxels = voxels;
  FVoxelScale = AScale;
}

void TKorvaneRenderPassVoxelize::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  if (TVoxelizeMaterial* material = VoxelizeMaterial()) {
    // The clamp keeps the table index valid. Level 3 with V = 128 gets half edge 16 and starts at
    // slice 384.
    const Integer level = std::clamp(ACount, 0, VoxelLevelCount - 1);
    material->SetSceneScale(VoxelScalings[level]);
    material->SetTextureOffset({0, 0, static_cast<Single>(level * FVoxelSize)});
  }
  SetupMatrices(context);
  // Clearing in a later iteration would wipe the levels already drawn. The handle must exist
  // before the clear.
  if (ACount == 0)
    if (TTexture* voxels = GetTexture3D()) {
      if (voxels->Handle() == 0) voxels->Initialize();
      if (auto* own = dynamic_cast<TKorvaneTexture*>(voxels)) own->Clear();
    }
}

void TKorvaneRenderPassVoxelize::EndRenderPassRendering(TContext3D* AContext) {
  inherited::EndRenderPassRendering(AContext);
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  // Undoes the csColorWriteOff of the material's DoApply, which would otherwise carry over to
  // later draws on this context.
  context->SetContextState(TContextState::csColorWriteOn);
  // Later passes sample the voxels, and a read-back copies them.
  context->SetMemoryBarrierBits(AllMemoryBarriers());
  if (auto* voxels = dynamic_cast<TKorvaneTexture*>(GetTexture3D())) voxels->ImageAccessable = true;
  // At design time only frame counts divisible by 30, such as 0, 30 and 60, avoid the skip.
  if (ComponentState().Contains(csDesigning) && FFrameCount % 30 != 0) SkipRendering();
}

TTexture* TKorvaneRenderPassVoxelize::GetOutputTexture() {
  if (!FViewport) return nullptr;
  if (TTexture* voxels = GetTexture3D()) return voxels;
  Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
  return nullptr;
}

// Rebuilt on each call whatever the recalc flag says, so a changed FVoxelSize takes effect at
// once.
TMatrix3D TKorvaneRenderPassVoxelize::GetProjectionMatrix(TContext3D*) {
  FProjMatrix = TMatrix3D::CreateOrthoRH(static_cast<Single>(FVoxelSize), static_cast<Single>(FVoxelSize), 0.1f,
                                         1000.0f);
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

void TKorvaneRenderPassVoxelize::SetupMatrices(TContext3D* AContext) {
  if (!AContext) return;
  FProjMatrix = GetProjectionMatrix(AContext);
  FViewMatrix = GetViewMatrix(AContext);
  AContext->SetCameraMatrix(FViewMatrix);
  if (FViewport)
    if (TCamera* camera = FViewport->CurrentCamera()) AContext->SetCameraAngleOfView(camera->AngleOfView());
  FTextureMatrix = FViewMatrix * FProjMatrix;
  // The levels centre on a point FocalLength in front of the eye (nearer
  // when the eye is nearer the origin).
  TPoint3D eye, direction, up, right;
  GetCameraVectors(FViewMatrix, eye, direction, up, right);
  // With focal length 10, an eye 25 units from the origin puts the centre 10 units ahead, and an
  // eye 4 units away only 4.
  const Single distance = std::min(FocalLength(), eye.Length());
  if (TVoxelizeMaterial* material = VoxelizeMaterial()) material->SetVoxelCenter(eye + direction * distance);
}

// The geometry shader declares triangles as its input, so lines and points can't be drawn with it.
bool TKorvaneRenderPassVoxelize::IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) {
  return AKind == TKorvanePrimitivesKind::Triangles;
}

// Uses the centre of the last SetupMatrices. The inner cubes share that centre and are smaller, so
// this box holds them too: a centre at X = 10 gives -118 ... 138.
bool TKorvaneRenderPassVoxelize::GetCullingBox(TBoundingBox& ABox) {
  const TPoint3D c = VoxelCenter();
  const Single h = VoxelScalings[VoxelLevelCount - 1];
  ABox = TBoundingBox::Create(c.X - h, c.Y - h, c.Z - h, c.X + h, c.Y + h, c.Z + h);
  return true;
}

}  // namespace Korvane
