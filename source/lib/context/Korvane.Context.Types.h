// Records and enumerations shared by the GPU context, its OpenGL classes and
// the shaders, and the context's one way of reporting failures.
//
// Failures of the GPU context are reported in three steps: one line in the
// debug log with a prefix naming the kind of failure, the line handed to
// ContextErrorHook when an application assigned it, then the exception.
// Shader-compile failures raise only while a form is being designed
// (DesigningFlag); at run time the caller goes on with what it has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Context3D.h"
#include "platform/rtl/Format.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

// How the vertices of a draw are assembled. Points, Lines and Triangles have
// the ordinals of the platform's TPrimitivesKind.
enum class TKorvanePrimitivesKind { Points, Lines, Triangles, LineLoop, LineStrip, TriangleStrip, TriangleFan };

// A viewport: x, y, width, height.
using TKorvaneContextSize = std::array<Integer, 4>;

// One clip-plane slot of a context.
struct TClipPlaneF {
  bool Enabled = false;
  TPlaneF Plane;
};

struct TOrthographicData {
  Single Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;

  static constexpr TOrthographicData Create(Single ALeft, Single ATop, Single ARight, Single ABottom, Single ANear,
                                            Single AFar) {
    return {ALeft, ATop, ARight, ABottom, ANear, AFar};
  }
};

// A set of the platform's 17 context states.
using TFMXContextStates = TContextStates;

enum TBlendFactor {
  bfZero,
  bfOne,
  bfSrcColor,
  bfOneMinusSrcColor,
  bfSrcAlpha,
  bfOneMinusSrcAlpha,
  bfDstAlpha,
  bfOneMinusDstAlpha,
  bfDstColor,
  bfOneMinusDstColor,
  bfSrcAlphaSaturate
};
KORVANE_ENUM(TBlendFactor, "bfZero", "bfOne", "bfSrcColor", "bfOneMinusSrcColor", "bfSrcAlpha",
             "bfOneMinusSrcAlpha", "bfDstAlpha", "bfOneMinusDstAlpha", "bfDstColor", "bfOneMinusDstColor",
             "bfSrcAlphaSaturate")

enum TBlendEquationFunc { befAdd, befSubtract, befReverseSubtract, befMin, befMax };
KORVANE_ENUM(TBlendEquationFunc, "befAdd", "befSubtract", "befReverseSubtract", "befMin", "befMax")

enum TSmoothTarget { stPoints, stLines, stPolygons };
using TSmoothTargets = TSet<TSmoothTarget>;

struct TSmoothSetting {
  TSmoothTargets Targets;
  // All three targets.
  static TSmoothSetting Create() { return {{stPoints, stLines, stPolygons}}; }
};

enum class TStencilOpEx { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };

enum TPolygonOffsetFill { pofOffsetFillOn, pofOffsetFillOff };

enum class TMemoryBarrierFlag {
  VertexAttribArrayBarrierBit,
  ElementArrayBarrierBit,
  UniformBarrierBit,
  TextureFetchBarrierBit,
  ShaderImageAccessBarrierBit,
  CommandBarrierBit,
  PixelBufferBarrierBit,
  TextureUpdateBarrierBit,
  BufferUpdateBarrierBit,
  FrameBufferBarrierBit,
  TransformFeedbackBarrierBit,
  AtomicCounterBarrierBit,
  ShaderStorageBarrierBit
};
using TMemoryBarrierFlags = TSet<TMemoryBarrierFlag>;
inline constexpr int MemoryBarrierFlagCount = 13;

// Blending of one draw buffer. The zero value (value-initialised) is a
// disabled setting with zero factors.
struct TBlendSetting {
  bool Enabled = false;
  TBlendEquationFunc Func = befAdd;
  TBlendEquationFunc AlphaFunc = befAdd;
  TBlendFactor ColorSource = bfZero;
  TBlendFactor ColorDest = bfZero;
  TBlendFactor AlphaSource = bfZero;
  TBlendFactor AlphaDest = bfZero;

  // Enabled, add, (One, OneMinusSrcColor) for colour, (One, OneMinusSrcAlpha)
  // for alpha.
  static TBlendSetting Create() { return Create(true); }
  static TBlendSetting Create(bool AEnabled) {
    return {AEnabled, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha};
  }
  // Premultiplied alpha: (One, OneMinusSrcAlpha) for colour and alpha.
  static TBlendSetting CreateForFMX() {
    return {true, befAdd, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha};
  }
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest) {
    return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
  }
  // The alpha factors repeat the colour factors.
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest) {
    return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AColorSource, AColorDest};
  }
  friend bool operator==(const TBlendSetting&, const TBlendSetting&) = default;
};

// One blend setting per draw buffer.
inline constexpr int BlendSettingCount = 32;
using TBlendSettings = std::array<TBlendSetting, BlendSettingCount>;

// One light as the shaders read it (std140 element of the light array).
struct TKorvaneShaderLight {
  Integer LightType;  // 0 directional, 1 point, 2 spot
  uint8_t Reserved1[12];
  TVector3D Position;   // w = 1
  TVector3D Direction;  // w = 1
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TVector3D Scattering;  // x intensity, y exposure, z decay, w density
  Single SpotCutoff;     // degrees
  Single SpotCosCutoff;
  Single SpotExponent;
  Single ConstantAttenuation;
  Single LinearAttenuation;
  Single QuadraticAttenuation;
  Single Intensity;
  Integer Enabled;  // 1 on, 0 off

  // The light as the shaders see it: every byte zeroed, then type, position
  // and direction (w = 1), the light colour as Diffuse, black ambient, white
  // specular, the scattering defaults, the spot values (SpotCosCutoff =
  // cos(cut-off)), attenuation (1, 0, 0), intensity 1 and the switch.
  static TKorvaneShaderLight Create(const TLightDescription& ALight);
  bool IsEnabled() const { return Enabled > 0; }
  TLightDescription ToLightDescription() const;
};
static_assert(sizeof(TKorvaneShaderLight) == 144);
static_assert(offsetof(TKorvaneShaderLight, Position) == 16);
static_assert(offsetof(TKorvaneShaderLight, Direction) == 32);
static_assert(offsetof(TKorvaneShaderLight, Ambient) == 48);
static_assert(offsetof(TKorvaneShaderLight, Diffuse) == 64);
static_assert(offsetof(TKorvaneShaderLight, Specular) == 80);
static_assert(offsetof(TKorvaneShaderLight, Scattering) == 96);
static_assert(offsetof(TKorvaneShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TKorvaneShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TKorvaneShaderLight, Intensity) == 136);
static_assert(offsetof(TKorvaneShaderLight, Enabled) == 140);

// Feature and tiling of one texture-pool slot (GLSL struct "Texture").
struct TKorvaneShaderTexture {
  TVector3D Feature;
  TPointF Tiling;
  uint8_t Padding[8];
};
static_assert(sizeof(TKorvaneShaderTexture) == 32);
static_assert(offsetof(TKorvaneShaderTexture, Tiling) == 16);

// The material element of the shader data block (GLSL struct "Material").
struct TKorvaneShaderMaterial {
  TAlphaColorF Emissive;
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TAlphaColorF Clipping;
  TPointF AlphaCutoff;
  uint8_t Padding[8];
  TVector3D Displacement;
  TVector3D Features;
  Single Shininess;
  Integer Textures;
  Integer PoolTexturesOffset;
  Integer PoolTextures;
  TKorvaneShaderTexture Texture[16];
};
static_assert(sizeof(TKorvaneShaderMaterial) == 656);
static_assert(offsetof(TKorvaneShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TKorvaneShaderMaterial, Displacement) == 96);
static_assert(offsetof(TKorvaneShaderMaterial, Features) == 112);
static_assert(offsetof(TKorvaneShaderMaterial, Shininess) == 128);
static_assert(offsetof(TKorvaneShaderMaterial, PoolTextures) == 140);
static_assert(offsetof(TKorvaneShaderMaterial, Texture) == 144);

// The starting values of a material element.
TKorvaneShaderMaterial DefaultShaderMaterial();

// ---- failure reporting ----

// Kinds of failure handed to the error hook.
inline constexpr Byte ContextErrorKindContext = 0;
inline constexpr Byte ContextErrorKindShaderCompile = 1;
inline constexpr Byte ContextErrorKindInitialization = 2;

// Told of every reported failure before it is raised: the context (may be
// nullptr), the kind and the logged line with its prefix. Empty unless the
// application assigns it.
using TContextErrorHook = std::function<void(TContext3D* AContext, Byte AKind, const std::string& AText)>;
extern TContextErrorHook ContextErrorHook;

// Set by every viewport while its form is being designed: shader-compile
// failures then raise and draw and upload failures are swallowed.
extern Byte DesigningFlag;
// Shader-compile failures raise only while this is set (1 from the start).
extern Byte ShaderCompileRaiseSwitch;

// Logs "[Initialization Exception]: " + the formatted message, tells the
// hook (kind 2) and raises Exception with the message.
[[noreturn]] void RaiseInitializationException(TContext3D* AContext, std::string_view AMessage,
                                               std::initializer_list<TVarRec> AArgs);
// Logs "[Context Exception]: " + the formatted message, tells the hook
// (kind 0) and raises EContext3DException with the message.
[[noreturn]] void RaiseContextException(TContext3D* AContext, std::string_view AMessage,
                                        std::initializer_list<TVarRec> AArgs);
// A failed shader compilation: AMessage formatted with AName and the compiler
// log annotated with the source lines it names; logged with "[Shader Compile
// Exception]: " and told to the hook (kind 1); raises EContext3DException
// only when ARaise and ShaderCompileRaiseSwitch are set.
void RaiseShaderCompileException(TContext3D* AContext, bool ARaise, std::string_view AMessage,
                                 const std::string& AName, const std::string& ALog, const std::string& ASource);
// The annotation: every non-empty line of ALog (split at line feeds) between
// two line breaks; when its third ":"-separated part is a line number N of
// ASource (1 to the number of lines), that source line follows after a tab.
std::string AnnotateShaderCompileLog(const std::string& ALog, const std::string& ASource);

}  // namespace Korvane
