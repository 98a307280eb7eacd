// The sky box material and its source.
#include <atomic>

#include "lib/context/Korvane.Context.h"
#include "lib/scene/Korvane.SkyBox.Shaders.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/graphics/Shaders.h"
#include "platform/objects/Messages.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneSkyBoxMaterial, "Korvane.SkyBox")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkyBoxMaterialSource, "Korvane.SkyBox")

namespace {

// Must equal the uniform block's name in the GLSL text, because the record is bound to the program
// by this name.
const char* const ShaderDataBlock = "SkyBoxShaderData";

// Incremented before use, so the first material gets 1. Being atomic, it gives materials created
// on different threads different numbers.
std::atomic<Integer> GNextInstanceId{0};

// Passes the same GLSL text twice, as the shader's code and as the bytes of its single GLSL
// source. Shaders without texture variables leave AVariables empty.
TContextShader* Register(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                         const TContextShaderVariables& AVariables = {}) {
  return TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()),
                                    AVariables)});
}

// Puts the material's number between prefix and extension: "SkyBoxProc", 3 and ".fps" give
// "SkyBoxProc-3.fps". The destructor rebuilds these names to unregister the shaders, so its list
// must stay in step with DoInitialize.
std::string ShaderName(const char* APrefix, Integer AId, const char* AExt) {
  return Format("%s-%d%s", {std::string(APrefix), AId, std::string(AExt)});
}

}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneSkyBoxMaterial

TKorvaneSkyBoxMaterial::TKorvaneSkyBoxMaterial(TKorvaneSkyBoxMaterialSource* ASource)
    : FSource(ASource), FInstanceId(++GNextInstanceId) {}

TKorvaneSkyBoxMaterial::~TKorvaneSkyBoxMaterial() {
  // The program keeps a pointer to the record until it is told otherwise.
  FShaderBlock.Release();
  // The shaders carry this material's number: no one else uses them.
  for (auto [prefix, ext] : {std::pair{"SkyBox", ".fvs"}, std::pair{"SkyBoxProc", ".fvs"}, std::pair{"SkyBox", ".fps"},
                             std::pair{"SkyBoxProc", ".fps"}, std::pair{"SkyBoxBlank", ".fps"}}) {
    // One try per shader, so a failure is logged and the remaining shaders are still released. An
    // exception leaving a destructor would end the program.
    try {
      TShaderManager::UnregisterShader(ShaderName(prefix, FInstanceId, ext));
    } catch (const std::exception& E) {
      Log::d("TKorvaneSkyBoxMaterial: releasing a shader failed - %s", {std::string(E.what())});
    }
  }
}

// Registers the parts of three programs: the cube map has its own vertex shader, while the
// procedural and blank skies share the second one. DoApply pairs them by mode.
void TKorvaneSkyBoxMaterial::DoInitialize() {
  inherited::DoInitialize();
  const Integer id = FInstanceId;
  FVertexShader = Register(ShaderName("SkyBox", id, ".fvs"), TContextShaderKind::VertexShader,
                           SkyBoxShaders::CubeMapVertex());
  FVertexShader2 = Register(ShaderName("SkyBoxProc", id, ".fvs"), TContextShaderKind::VertexShader,
                            SkyBoxShaders::ProcVertex());
  // The only shader here with a texture variable. DoApply sets it by the same name, "CubeMap"; the
  // GLSL text declares it with a leading underscore.
  FPixelShader = Register(ShaderName("SkyBox", id, ".fps"), TContextShaderKind::PixelShader,
                          SkyBoxShaders::CubeMapPixel(),
                          {TContextShaderVariable::Create("CubeMap", TContextShaderVariableKind::Texture, 0, 0)});
  FPixelShader2 = Register(ShaderName("SkyBoxProc", id, ".fps"), TContextShaderKind::PixelShader,
                           SkyBoxShaders::ProcPixel());
  FPixelShader3 = Register(ShaderName("SkyBoxBlank", id, ".fps"), TContextShaderKind::PixelShader,
                           SkyBoxShaders::BlankPixel());
}

// Null is allowed and means no texture: DoApply then leaves the shader variable alone.
void TKorvaneSkyBoxMaterial::SetCubeMap(TTexture* AValue) {
  FCubeMap = AValue;
  DoChange();
}

// Replaces the whole record, including the matrix and fog fields, which DoApply fills again before
// the record is pushed. Only the material's copy is limited; the caller's record stays as it is.
void TKorvaneSkyBoxMaterial::SetShaderData(const TSkyBoxShaderData& AValue) {
  FShaderData = AValue;
  FShaderData.Sanitize();
}

// Each component is a plain factor in the Mie term, so zero is allowed, and NaN becomes zero.
// Sanitize doesn't cover this field, so the range holds only for values set here.
void TKorvaneSkyBoxMaterial::SetMieKCoefficient(const TVector3D& AValue) {
  FShaderData.MieKCoefficient = {SkyClamp(AValue.X, 0, 1), SkyClamp(AValue.Y, 0, 1), SkyClamp(AValue.Z, 0, 1),
                                 SkyClamp(AValue.W, 0, 1)};
}

void TKorvaneSkyBoxMaterial::SetPrimaries(const TPoint3D& AValue) {
  FShaderData.Primaries = {SkyClamp(AValue.X, SkyMinPrimary, 1), SkyClamp(AValue.Y, SkyMinPrimary, 1),
                           SkyClamp(AValue.Z, SkyMinPrimary, 1)};
}

void TKorvaneSkyBoxMaterial::SetCloudIterations(Integer AValue) {
  FShaderData.CloudIterations = std::clamp<Integer>(AValue, 0, SkyMaxCloudIterations);
}

// Keeps the strength and changes only the sign: 0.03 switched off becomes -0.03, and switching it
// on again restores 0.03. Taking the absolute value first makes repeated calls harmless.
void TKorvaneSkyBoxMaterial::SetCrescent(bool AValue) {
  const Single size = std::abs(FShaderData.CrescentMoon);
  FShaderData.CrescentMoon = AValue ? size : -size;
}

// Selects the shaders for the mode, refreshes the fields that depend on the context, then pushes
// the record. The push comes last so that the draw sees the values gathered here.
void TKorvaneSkyBoxMaterial::DoApply(TContext3D* AContext) {
  TContextShader* vs;
  TContextShader* fs;
  switch (FMode) {
    case TKorvaneSkyBoxMode::ProceduralSkyBox:
      vs = FVertexShader2;
      fs = FPixelShader2;
      break;
    // The blank sky needs no vertex stage of its own, because its pixel shader takes the same
    // inputs as the procedural one.
    case TKorvaneSkyBoxMode::Blank:
      vs = FVertexShader2;
      fs = FPixelShader3;
      break;
    default:
      vs = FVertexShader;
      fs = FPixelShader;
      break;
  }
  AContext->SetShaders(vs, fs);

  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  // A context of another type gets the shaders but no record, since the matrices and fog below
  // come from TKorvaneContext.
  if (!context) return;
  FShaderData.ModelViewProjMatrix = context->CurrentModelViewProjectionMatrix();
  FShaderData.ModelMatrix = context->CurrentMatrix();
  FShaderData.ViewMatrix = context->CurrentCameraMatrix();
  FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
  FShaderData.Resolution = {static_cast<Single>(context->Width()), static_cast<Single>(context->Height()), 0, 0};
  FShaderData.TimeInfo = {0, 0, 0, 0};
  if (FMode == TKorvaneSkyBoxMode::CubeMapSkyBox && FCubeMap) context->SetShaderVariable("CubeMap", FCubeMap);
  TPoint3D eye, direction, up, right;
  // Derives the eye position from the view matrix stored just above, so that assignment must come
  // first. Of the four vectors only the eye is used.
  GetCameraVectors(FShaderData.ViewMatrix, eye, direction, up, right);
  FShaderData.EyePos = TVector3D::Create(eye, 1);
  const TKorvaneFogSettings& fog = context->Fog;
  // Bit 1 says fog is on and the mode adds its own bit, matching the GLI_FOG defines in the
  // shader. Enabled fog with mode 4 gives 5; disabled fog leaves 4, which the shader treats as no
  // fog because bit 1 is clear.
  FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
  FShaderData.FogDensity = fog.Density;
  FShaderData.FogStart = SkyClamp(fog.FogStart, 0.01f, 1000);
  FShaderData.FogEnd = SkyClamp(fog.FogEnd, 1, 100000);
  FShaderData.FogColor = fog.Color;
  // Whatever reached the record, the GPU gets bounded loops and no
  // divisions by zero.
  FShaderData.Sanitize();

  // Whichever sky drew with the program last, this draw reads this record;
  // a mode of another program takes the record out of the one before.
  FShaderBlock.Push(ShaderDataBlock, &FShaderData, sizeof(FShaderData));
}

// ---------------------------------------------------------------------------
// TKorvaneSkyBoxMaterialSource

TKorvaneSkyBoxMaterialSource::TKorvaneSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

void TKorvaneSkyBoxMaterialSource::Construct() {
  inherited::Construct();
  FCubeMap = CreateKorvaneTextureBitmap();
  // The kind and the change handler are set between BeginSetup and EndSetup, so the bitmap is
  // configured as one step.
  FCubeMap->BeginSetup();
  FCubeMap->Kind = TKorvaneTextureKind::CubeMap;
  FCubeMap->OnChange = TEvent<void(TObject*)>(this, &TKorvaneSkyBoxMaterialSource::CubeMapChanged);
  FCubeMap->EndSetup();
  // After a context reset the texture is fetched again and handed to the material. The handler
  // captures this object, so the destructor has to unsubscribe it.
  FContextResetOvrId = TMessageManager::DefaultManager()->SubscribeToMessage(
      TContextResetMessage::ClassInfo(), [this](TObject*, TMessageBase*) { CubeMapChanged(nullptr); });
}

TKorvaneSkyBoxMaterialSource::~TKorvaneSkyBoxMaterialSource() {
  // Zero means no subscription was made, as when Construct never ran; the null check on the bitmap
  // below covers the same case.
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager()->Unsubscribe(TContextResetMessage::ClassInfo(), FContextResetOvrId);
  if (FCubeMap) {
    // Detached before the bitmap is freed, so a change raised while it goes away can't call into
    // this half-destroyed source.
    FCubeMap->OnChange = nullptr;
    FCubeMap->Free();
    FCubeMap = nullptr;
  }
}

TMaterial* TKorvaneSkyBoxMaterialSource::CreateMaterial() { return TKorvaneSkyBoxMaterial::Create(this); }

// Assigns into the existing bitmap instead of swapping the pointer, so the change handler set in
// Construct stays attached.
void TKorvaneSkyBoxMaterialSource::SetCubeMap(TKorvaneTextureBitmap* AValue) { FCubeMap->Assign(AValue); }

// Runs for bitmap changes and, with a null sender, for context resets. Without a material there is
// nothing to update, and an empty bitmap is passed on as null so that no stale texture stays in
// use.
void TKorvaneSkyBoxMaterialSource::CubeMapChanged(TObject*) {
  if (!Material()) return;
  SkyMaterial()->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->KorvaneTexture());
}

}  // namespace Korvane
