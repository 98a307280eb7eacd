/*
 * Publishes the properties of the controller and pass classes, registers those classes for the
 * life of the program, and holds the ground work that passes share. Pass materials register their
 * shaders under names holding an instance id and release them, with their uniform block, when
 * destroyed. Free helpers supply shader text, barrier flags, a test for exact texel sampling, and
 * the states, target and leftover areas for passes drawn as rectangles. A pass finds its input
 * through its material source, which ties the two passes together by free notifications.
 */
#include "lib/rendering/Korvane.Controller.h"

#include <atomic>
#include <cmath>

#include "lib/context/Korvane.Context.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneManagedControl, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneManagedControl>& B) {
                          // Reading gives the object's Name, while writing goes through
                          // SetDisplayName.
                          B.Property("DisplayName", &TKorvaneManagedControl::Name,
                                     &TKorvaneManagedControl::SetDisplayName)
                              .Default("");
                          B.Property("Control", &TKorvaneManagedControl::Control, &TKorvaneManagedControl::SetControl);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneManagedControls, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterial, "Korvane.Controller")

KORVANE_IMPLEMENT_CLASS(TKorvaneController, "Korvane.Controller", [](TClassBuilder<TKorvaneController>& B) {
  B.Property("Enabled", &TKorvaneController::GetEnabled, &TKorvaneController::SetEnabled).Stored(true);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterialSource, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassController, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassController>& B) {
                          using C = TKorvaneRenderPassController;
                          B.Property("Id", &C::Id, &C::SetId).Default("");
                          // The underscore is part of the published name, so anything that looks
                          // the property up by name must include it.
                          B.Property("_Type", &C::_Type, &C::SetType).Default(TRenderPassType::Pre);
                          B.Property("Method", &C::Method, &C::SetMethod).Default(TRenderPassMethod::RenderListToFBO);
                          B.Property("RenderProc", &C::RenderProc, &C::SetRenderProc)
                              .Default(TRenderPassRenderingProc::DefaultRendering);
                          B.Property("Iterations", &C::Iterations, &C::SetIterations).Default(1);
                          B.Property("Viewport", &C::Viewport, &C::SetViewport);
                          B.Property("ViewportWidth", &C::ViewportWidth, &C::SetViewportWidth);
                          B.Property("ViewportHeight", &C::ViewportHeight, &C::SetViewportHeight);
                          B.Property("OverwriteViewportSize", &C::OverwriteViewportSize,
                                     &C::SetOverwriteViewportSize)
                              .Default(false);
                          B.Property("ScaleViewportSize", &C::ScaleViewportSize, &C::SetScaleViewportSize)
                              .Default(false);
                          B.Property("ViewportScale", &C::ViewportScale, &C::SetViewportScale);
                          B.Property("OverwriteColor", &C::OverwriteColor, &C::SetOverwriteColor).Default(false);
                          B.Property("BackgroundColor", &C::BackgroundColor, &C::SetBackgroundColor)
                              .Default(TAlphaColor{0});
                          B.Property("AllowedControls", &C::AllowedControls, &C::SetAllowedControls);
                          B.Property("IgnoredControls", &C::IgnoredControls, &C::SetIgnoredControls);
                          // OutputTexture() is not const while the reader gets a const pointer,
                          // hence the cast; reading the property can therefore have side effects.
                          // Stored(false) marks it as a run-time result.
                          B.ReadOnly("OutputTexture", [](const C* P) { return const_cast<C*>(P)->OutputTexture(); })
                              .Stored(false);
                          // The four events name one member for both reading and writing, unlike
                          // the getter and setter pairs above.
                          B.Property("OnBeginSetup", &C::OnBeginSetup, &C::OnBeginSetup);
                          B.Property("OnEndSetup", &C::OnEndSetup, &C::OnEndSetup);
                          B.Property("OnBeginRender", &C::OnBeginRender, &C::OnBeginRender);
                          B.Property("OnEndRender", &C::OnEndRender, &C::OnEndRender);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassSMStoreDepth, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassSMStoreDepth>& B) {
                          B.Property("Light", &TKorvaneRenderPassSMStoreDepth::Light, &TKorvaneRenderPassSMStoreDepth::SetLight);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMStoreDepth, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassVSMStoreDepth>& B) {
                          B.Property("Light", &TKorvaneRenderPassVSMStoreDepth::Light, &TKorvaneRenderPassVSMStoreDepth::SetLight);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassReflection, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassReflection>& B) {
                          using C = TKorvaneRenderPassReflection;
                          B.Property("Camera", &C::Camera, &C::SetCamera);
                          B.Property("Target", &C::Target, &C::SetTarget);
                          B.Property("MirrorPosition", &C::MirrorPosition, &C::SetMirrorPosition);
                          B.Property("MirrorNormal", &C::MirrorNormal, &C::SetMirrorNormal);
                          // Single{10} gives the default the type of the property; a bare 10 would
                          // be an int.
                          B.Property("MirrorSize", &C::MirrorSize, &C::SetMirrorSize).Default(Single{10});
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassRefraction, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassRefraction>& B) {
                          using C = TKorvaneRenderPassRefraction;
                          B.Property("SurfacePosition", &C::SurfacePosition, &C::SetSurfacePosition);
                          B.Property("SurfaceNormal", &C::SurfaceNormal, &C::SetSurfaceNormal);
                          B.Property("SurfaceCutOff", &C::SurfaceCutOff, &C::SetSurfaceCutOff).Default(Single{0});
                          B.Property("ClippingEnabled", &C::ClippingEnabled, &C::SetClippingEnabled).Stored(true);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassCustomDepth, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassCustomDepth>& B) {
                          using C = TKorvaneRenderPassCustomDepth;
                          B.Property("DepthMethod", &C::DepthMethod, &C::SetDepthMethod).Default(dmDefault);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEnvironment, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassEnvironment>& B) {
                          using C = TKorvaneRenderPassEnvironment;
                          // Stored as the extra property PositionPoint.
                          B.Property("Position", &C::Position, &C::SetPosition).Stored(false);
                          B.Property("IsDynamic", &C::IsDynamic, &C::SetIsDynamic).Default(false);
                          B.Property("Target", &C::Target, &C::SetTarget);
                          B.Property("UseEmbeddedLight", &C::UseEmbeddedLight, &C::SetUseEmbeddedLight)
                              .Default(true);
                          B.Property("CenterOffsetFront", &C::CenterOffsetFront, &C::SetCenterOffsetFront)
                              .Default(Single{0});
                          B.Property("CenterOffsetBack", &C::CenterOffsetBack, &C::SetCenterOffsetBack)
                              .Default(Single{0});
                          B.Property("CenterOffsetLeft", &C::CenterOffsetLeft, &C::SetCenterOffsetLeft)
                              .Default(Single{0});
                          B.Property("CenterOffsetRight", &C::CenterOffsetRight, &C::SetCenterOffsetRight)
                              .Default(Single{0});
                          B.Property("CenterOffsetTop", &C::CenterOffsetTop, &C::SetCenterOffsetTop)
                              .Default(Single{0});
                          B.Property("CenterOffsetBottom", &C::CenterOffsetBottom, &C::SetCenterOffsetBottom)
                              .Default(Single{0});
                        })

namespace {
// A static object whose constructor registers the classes at program start and whose destructor
// removes them at exit. Only the controller and the pass classes are listed; the materials,
// material sources and managed controls are not.
struct TControllerRegistration {
  TControllerRegistration() {
    RegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                     TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                     TKorvaneRenderPassReflection::ClassInfo(),
                     TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                     TKorvaneRenderPassEnvironment::ClassInfo()});
  }
  // Must list the same classes as the constructor: one added only there would stay registered
  // after this object is gone.
  ~TControllerRegistration() {
    UnRegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                       TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                       TKorvaneRenderPassReflection::ClassInfo(),
                       TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                       TKorvaneRenderPassEnvironment::ClassInfo()});
  }
} ControllerRegistration;
}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterialSource

void TKorvaneRenderPassMaterialSource::SetInputPass(TKorvaneRenderPassController* AValue) {
  // Setting the same pass again registers no second notification and doesn't report a change.
  if (AValue == FInputPass) return;
  // The source holds a bare pointer, so its owner pass, being a component, asks to be told when
  // the input pass is freed. The old link is dropped before the new one is made. Null is allowed
  // and just unlinks; without an owner the pointer is stored with no notification.
  if (FInputPass && FOwnerPass) FOwnerPass->RemoveFreeNotification(FInputPass);
  FInputPass = AValue;
  if (FInputPass && FOwnerPass) FOwnerPass->FreeNotification(FInputPass);
  // Runs once FInputPass holds the new value, also when that is null, so overrides see the final
  // state.
  DoPassesChanged(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterial

namespace {
// Atomic, so materials created on different threads still get different ids.
std::atomic<Integer> GNextPassMaterialId{0};
}  // namespace

// The increment comes first, so ids start at 1. Shader names are built from the id, which is why
// two materials must not share one.
TKorvaneRenderPassMaterial::TKorvaneRenderPassMaterial(TKorvaneRenderPassMaterialSource* ASource)
    : FSource(ASource), FInstanceId(++GNextPassMaterialId) {}

TKorvaneRenderPassMaterial::~TKorvaneRenderPassMaterial() {
  UnregisterShaderBlock();
  // Releasing a shader removes the programs linked with it.
  for (const std::string& name : FShaderNames) {
    // Caught per shader: one failure doesn't keep the remaining names from being released, and an
    // exception leaving a destructor would end the program.
    try {
      TShaderManager::UnregisterShader(name);
    } catch (const std::exception& E) {
      Log::d("%s: releasing shader %s failed - %s", {ClassName(), name, std::string(E.what())});
    }
  }
}

// Fills the instance id into AFormat, so "Voxelize-%d.fvs" becomes "Voxelize-7.fvs" for material
// 7, and registers the GLSL code under that name. The format needs its %d, or materials of one
// class would collide on the name.
TContextShader* TKorvaneRenderPassMaterial::RegisterPassShader(const std::string& AFormat, TContextShaderKind AKind,
                                                               const std::string& ACode,
                                                               const TContextShaderVariables& AVariables) {
  const std::string name = Format(AFormat, {FInstanceId});
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      name, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()),
                                    AVariables)});
  // Registering a name again, as a repeated initialisation does, must not list it twice, since the
  // destructor unregisters once per entry.
  if (std::find(FShaderNames.begin(), FShaderNames.end(), name) == FShaderNames.end()) FShaderNames.push_back(name);
  return shader;
}

// The bytes at AData must already have the layout of the GLSL block, as the asserted offsets of
// TVoxelizeShaderData ensure for its block. FBlock keeps what it needs for the release in
// UnregisterShaderBlock.
bool TKorvaneRenderPassMaterial::PushShaderBlock(const std::string& AName, const void* AData, Int64 ASize) {
  return FBlock.Push(AName, AData, ASize);
}

void TKorvaneRenderPassMaterial::UnregisterShaderBlock() { FBlock.Release(); }

// Lets shader text use these short lookup names in GLSL. The text has no version line, so it has
// to be inserted after the shader's own and before the first use. The string is built once, and
// the reference stays valid until program exit.
const std::string& PassShaderLookups() {
  static const std::string text = R"(vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";
  return text;
}

// Relies on the flags being numbered from 0 to MemoryBarrierFlagCount - 1 without gaps.
TMemoryBarrierFlags AllMemoryBarriers() {
  TMemoryBarrierFlags flags;
  for (int i = 0; i < MemoryBarrierFlagCount; ++i) flags.Include(static_cast<TMemoryBarrierFlag>(i));
  return flags;
}

bool PassWorkSkipping = true;

// True when a draw over the whole target reads each texel exactly at its centre, where linear
// filtering returns that texel unmixed. In a texture and target both 800 wide, pixel 3 samples at
// 3.5 / 800, the centre of texel 3. A null texture or context, or any other kind, wrap or filter,
// gives false.
bool SamplesAtTexelCentres(TTexture* ATexture, TContext3D* AContext) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  if (!texture || !AContext || texture->Kind != TKorvaneTextureKind::Texture2D ||
      texture->WrapS != TKorvaneTextureWrap::ClampToEdge || texture->WrapT != TKorvaneTextureWrap::ClampToEdge ||
      texture->MinFilter() != TTextureFilter::Linear || texture->MagFilter() != TTextureFilter::Linear ||
      TPixelFormatExHelper::IsIntegerTexture(texture->Components))
    return false;
  const TTextureStyles styles = texture->Style() + texture->StyleEx;
  // With mipmaps a smaller level could be sampled, so such a texture is refused unless it is a
  // render target.
  if (styles.Contains(TTextureStyle::MipMaps) && !styles.Contains(TTextureStyle::RenderTarget)) return false;
  const Integer w = texture->Width(), h = texture->Height();
  // Equal sizes make pixel and texel centres coincide; empty textures are refused.
  return w > 0 && h > 0 && w == AContext->Width() && h == AContext->Height();
}

// Adds one span of the current band. If the band above has a span with the same left and right,
// its rectangle is stretched down to ABottom instead: 0 ... 100 in bands 0 ... 10 and 10 ... 30
// becomes one rectangle 30 high. ATop is not looked at then, so bands must come from top to bottom
// and touch each other.
void TBandRects::Add(Integer ALeft, Integer ARight, Integer ATop, Integer ABottom) {
  const auto above = std::find_if(FBefore.begin(), FBefore.end(), [&](size_t i) {
    return FRects[i].Left == ALeft && FRects[i].Right == ARight;
  });
  if (above != FBefore.end()) {
    FRects[*above].Bottom = ABottom;
    FNow.push_back(*above);
  } else {
    // Indices rather than pointers are kept, because push_back may move the rectangles. The size
    // before the push is the new one's index.
    FNow.push_back(FRects.size());
    FRects.push_back(TRect::Create(ALeft, ATop, ARight, ABottom));
  }
}

// Makes the finished band the one above and empties the current. It is needed after a band without
// spans too, or rectangles would be joined across the gap.
void TBandRects::NextBand() {
  std::swap(FBefore, FNow);
  FNow.clear();
}

// Returns the parts of the AWidth x AHeight area that no rectangle covers. The tops and bottoms
// cut it into bands, and each band is swept from left to right. For 100 x 50 and a rectangle from
// (20, 10) to (60, 30), the bands 0 ... 10 and 30 ... 50 stay whole and the middle one leaves 0
// ... 20 and 60 ... 100: four rectangles.
std::vector<TRect> RectsOutside(const std::vector<TRect>& ARects, Integer AWidth, Integer AHeight) {
  // A zero or negative height leaves the single edge 0 after duplicates are removed, so there is
  // no band and the result is empty.
  std::vector<Integer> edges{0, std::max(0, AHeight)};
  for (const TRect& r : ARects) {
    edges.push_back(std::clamp(r.Top, 0, std::max(0, AHeight)));
    edges.push_back(std::clamp(r.Bottom, 0, std::max(0, AHeight)));
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  TBandRects rest;
  std::vector<std::pair<Integer, Integer>> spans;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const Integer top = edges[k], bottom = edges[k + 1];
    spans.clear();
    // No rectangle starts or ends inside a band, as its edges are among the cuts, so it covers the
    // band's full height or none of it.
    for (const TRect& r : ARects)
      if (r.Top <= top && r.Bottom >= bottom && r.Left < r.Right) spans.emplace_back(r.Left, r.Right);
    std::sort(spans.begin(), spans.end());
    const auto add = [&](Integer ALeft, Integer ARight) {
      if (ALeft < ARight) rest.Add(ALeft, ARight, top, bottom);
    };
    // x is the right end of what is covered so far. Taking the larger end handles overlaps: after
    // 10 ... 40, a span 20 ... 30 leaves x at 40.
    Integer x = 0;
    for (const auto& [left, right] : spans) {
      add(x, std::min(left, AWidth));
      x = std::max(x, std::max(0, right));
    }
    add(x, AWidth);
    rest.NextBand();
  }
  return std::move(rest.Rects());
}

// A rectangle must neither be hidden by stored depth nor change it. Colour writes are switched on
// because an earlier pass may have left them off. Without a viewport or camera the context keeps
// its current camera. Both arguments must be non-null.
void SetRectanglePassStates(TKorvaneContext* AContext, TKorvaneRenderPassController* APass) {
  AContext->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn,
                              TContextState::csFrontFace});
  if (TKorvaneViewport* viewport = APass->Viewport())
    if (TCamera* camera = viewport->CurrentCamera()) {
      AContext->SetCameraMatrix(camera->CameraMatrix());
      AContext->SetCameraAngleOfView(camera->AngleOfView());
    }
}

void PrepareRectangleTarget(TKorvaneContext* AContext, const TKorvaneRenderPassController* APass,
                            const TAlphaColorF& AColor, bool AWithDepth) {
  TFrameBufferObject* buffer = AContext->DefaultFrameBuf();
  if (!buffer) return;
  // With blending off the drawn pixels replace the old ones, so the clear is skipped, and with it
  // the depth clear, even if AWithDepth is set. A null pass always clears.
  if (APass && !APass->Blendings[0].Enabled) {
    buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    return;
  }
  TRenderTargets targets{TRenderTarget::Color_0};
  if (AWithDepth) targets.Include(TRenderTarget::Depth);
  buffer->Clear(targets, AColor, 1.0f, 0, true);
  // Depth may have been among the cleared targets, but drawing goes to the colour target alone.
  buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassController

TKorvaneRenderPassController::TKorvaneRenderPassController(TComponent* AOwner, const std::string& AId)
    : TKorvaneController(AOwner),
      FId(AId),
      FBiasMatrix(TMatrix3D::Create(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1)) {}


// Accepts every kind by default; a pass whose shaders need a certain kind overrides this, as the
// voxelize pass does for triangles.
bool TKorvaneRenderPassController::IsPrimitivesKindSupported(TKorvanePrimitivesKind) { return true; }

// The bias matrix halves and shifts clip coordinates into texture range: -1 becomes 0, 0 becomes
// 0.5 and 1 stays 1. Its shift sits in the last row, so it is multiplied on the right to act after
// the projection.
TMatrix3D TKorvaneRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

// The link is stored in the material source, so a pass without a shader has no input.
TKorvaneRenderPassController* TKorvaneRenderPassController::GetInputPass() {
  return FShader ? FShader->InputPass() : nullptr;
}


}  // namespace Korvane
