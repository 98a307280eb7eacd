// The forward renderer's frame written as a straight GL loop: the same
// targets in the same formats (the G-buffer's albedo RGBA8, translucent
// albedo RGBA16F, alpha R16F, position RGBA16F, normals RGB16F, emissive
// RGB8, one depth-stencil buffer; the composite, blur and FXAA targets
// RGBA8, each pass with a depth-stencil buffer of its own, as the passes'
// contexts have), the same clears, the same full-screen shaders (the
// emissive blur's tile mask and kernel, the deferred composite, FXAA; their
// texts are copied from the passes) and the same read-back of the final
// image (the texture's bytes, then its rows into the bitmap top first). The
// scene's draws are the caller's: they go into the G-buffer through
// GBufferProgram (five outputs, one point light and fog per fragment, as a
// lit default material writes them) and into the translucent buffer with
// its blending.
//
// Work the framework learns to skip shows up as its frame below this loop's.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

namespace ForwardFrameLoop {

using namespace Korvane;
using Korvane::Platform::GL;

// The normal goes through u_Model with w = 0, so translation does not touch it. gl_Position is
// built from a_Position and not from the world position, so u_MVP must already contain the model
// matrix. The two attribute locations are what the caller's vertex setup has to match.
inline const char* const GBufferVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_MVP;
uniform mat4 u_Model;
out vec3 v_World;
out vec3 v_Normal;
void main() {
  vec4 world = u_Model * vec4(a_Position, 1.0);
  v_World = world.xyz;
  v_Normal = (u_Model * vec4(a_Normal, 0.0)).xyz;
  gl_Position = u_MVP * vec4(a_Position, 1.0);
}
)";

// Each output location must match the order of textures in the frame buffers FGBuffer and
// FTranslucent. The normal is flipped on back faces, because Frame draws with culling off. The
// light halves at a distance of 100, as 1 / (1 + 0.01 * 100) = 0.5. Fog is linear: with start 10,
// end 50 and a distance of 20, f = (50 - 20) / 40 = 0.75, so three quarters of the lit color
// stays. Emission is added to the albedo after the fog and is also written on its own for the
// blur.
inline const char* const GBufferPixelCode = R"(#version 430
in vec3 v_World;
in vec3 v_Normal;
uniform vec4 u_Diffuse;
uniform vec4 u_Emissive;
uniform vec3 u_LightPos;
uniform vec3 u_Eye;
uniform vec4 u_Fog;  // start, end, density, enabled
uniform vec3 u_FogColor;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec4 o_Normal;
layout(location = 4) out vec4 o_Emissive;
void main() {
  vec3 n = normalize(v_Normal);
  if (!gl_FrontFacing) n = -n;
  vec3 l = u_LightPos - v_World;
  float d = length(l);
  l /= d;
  vec3 v = normalize(u_Eye - v_World);
  vec3 h = normalize(l + v);
  float attenuation = 1.0 / (1.0 + 0.01 * d);
  float diffuse = max(dot(n, l), 0.0);
  float specular = diffuse > 0.0 ? pow(max(dot(n, h), 0.0), 32.0) : 0.0;
  vec3 color = u_Diffuse.rgb * (0.25 + diffuse * attenuation) + vec3(0.3) * specular * attenuation;
  if (u_Fog.w > 0.0) {
    float f = clamp((u_Fog.y - length(u_Eye - v_World)) / (u_Fog.y - u_Fog.x), 0.0, 1.0);
    color = mix(u_FogColor, color, f);
  }
  o_Albedo = vec4(color + u_Emissive.rgb, u_Diffuse.a);
  o_Alpha = vec4(u_Diffuse.a);
  o_Position = vec4(v_World, 1.0);
  o_Normal = vec4(n, 0.0);
  o_Emissive = u_Emissive;
}
)";

// The corners run from 0 to 1 and serve twice: scaled to -1..1 they cover the viewport, and
// unscaled they are the texture coordinates.
inline const char* const RectVertexCode = R"(#version 430
layout(location = 0) in vec2 a_Position;
out vec4 TEX0;
void main() {
  gl_Position = vec4(a_Position * 2.0 - 1.0, 0.0, 1.0);
  TEX0 = vec4(a_Position, 0.0, 1.0);
}
)";

// Spliced in after a shader's declarations and not put in front of its text, because GLSL wants
// #version before anything else.
inline const char* const Lookups = R"(vec4 tex2D(sampler2D s, vec2 c) { return texture(s, c); }
)";

// Writes one pixel per 8x8 tile, telling whether any texel the kernel could read from that tile is
// not black. Tile (2, 1) with a reach of 5 covers pixels 16..23 by 8..15 and so scans 11..28 by
// 3..20, cut to the image. The comparison with alpha 1 works because the emissive target is RGB8,
// whose missing alpha reads as 1; an input with real alpha could mark black texels as lit.
inline std::string MaskPixelCode() {
  return std::string("#version 430\nuniform sampler2D _Input;\nuniform float _Reach;\nin vec4 TEX0;\n"
                     "layout(location = 0) out vec4 o_FragColor;\n") +
         R"(
void main() {
  ivec2 hi = textureSize(_Input, 0) - 1;
  ivec2 t = ivec2(gl_FragCoord.xy) * 8;
  int reach = int(_Reach);
  ivec2 lo = max(t - reach, ivec2(0));
  ivec2 top = min(t + 7 + reach, hi);
  float lit = 0.0;
  for (int y = lo.y; y <= top.y; y++)
    for (int x = lo.x; x <= top.x; x++)
      if (any(notEqual(texelFetch(_Input, ivec2(x, y), 0), vec4(0.0, 0.0, 0.0, 1.0)))) lit = 1.0;
  o_FragColor = vec4(lit);
}
)";
}

// Sums the weighted taps around a pixel, then tone maps the color. In a tile the mask left at zero
// the loop runs no times: the color stays black and alpha becomes 257 / 241, which the RGBA8
// target stores as 1. Fetches beyond the border repeat the edge texel, which the mask's clamped
// window includes too. The array length is fixed in the text, so a kernel must not have more taps
// than RadialKernelMaxTaps.
inline std::string KernelPixelCode() {
  return "#version 430\nuniform sampler2D _Input;\nuniform float _Exposure;\nuniform sampler2D _Mask;\n"
         "uniform vec4 _Taps[" +
         std::to_string(RadialKernelMaxTaps) +
         "];\nuniform float _TapCount;\nin vec4 TEX0;\nlayout(location = 0) out vec4 o_FragColor;\n" + R"(
vec3 toneMap(vec3 c, float exposure) {
  c *= exposure;
  c = clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  return pow(c, vec3(1.0 / 2.2));
}
void main() {
  ivec2 hi = textureSize(_Input, 0) - 1;
  ivec2 p = clamp(ivec2(TEX0.xy * vec2(hi + 1)), ivec2(0), hi);
  int n = texelFetch(_Mask, p / 8, 0).r > 0.0 ? int(_TapCount) : 0;
  vec4 sum = n == 0 ? vec4(0.0, 0.0, 0.0, 257.0) : vec4(0.0);
  for (int i = 0; i < n; i++) sum += _Taps[i].z * texelFetch(_Input, clamp(p + ivec2(_Taps[i].xy), ivec2(0), hi), 0);
  sum /= 241.0;
  o_FragColor = vec4(toneMap(sum.rgb, _Exposure), sum.a);
}
)";
}

// Translucent color is the blended sum divided by the summed alpha, and the alpha texture says how
// much of the opaque color it hides. With 0.75 there, a quarter of the opaque color remains.
// Pixels whose summed alpha is about zero skip this, which also avoids the division by zero. A
// saturation factor near 0 means leave the color alone, not turn it grey. The uniform block's
// layout is repeated by hand in TLoop's constructor, so both must change together.
inline std::string CompositePixelCode() {
  return std::string(R"(#version 430
#define MAX_LIGHTS 8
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
layout(std140, binding = 0) uniform CompositeShaderData {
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
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)") + Lookups +
         R"(const vec3 W = vec3(0.2125, 0.7154, 0.0721);
vec3 saturate(vec3 c, float s) { return mix(vec3(dot(c, W)), c, s); }
void main() {
  vec2 uv = TEX0.xy;
  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);
  float weight = accum.a;
  vec3 opaque = tex2D(_AlbedoTexture, uv).rgb;
  if (_Saturation.x > 0.001) opaque = saturate(opaque, _Saturation.x);
  vec3 merged = opaque;
  if (weight > 0.00000001) {
    float alpha = tex2D(_AlphaTexture, uv).r;
    vec3 translucent = accum.rgb / weight;
    if (_Saturation.y > 0.001) translucent = saturate(translucent, _Saturation.y);
    merged = opaque * (1.0 - alpha) + translucent * alpha;
    if (_Saturation.z > 0.001) merged = saturate(merged, _Saturation.z);
  }
  if (_EmissiveBlur > 0) merged += tex2D(_EmissiveTexture, uv).rgb;
  if (_GlobalIllum > 0) {
    vec4 gi = tex2D(_GlobalIllumination, uv);
    merged += gi.rgb * _Reflection;
    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
  }
  o_FragColor = vec4(merged, 1.0);
}
)";
}

// Blurs along an edge found from the brightness of the four diagonal neighbours. With the two at
// lower v at 1 and the others at 0, dir is (-2, 0) and reduce is 0.0625; the scale of 16 gives
// -32, clamped to -8 texels. The near samples then lie 1.33 texels to each side and the far ones
// 4. The wider mix b is dropped for a when its brightness leaves the range of the neighbourhood, a
// sign that it crossed another edge. The lower limit on reduce keeps the divisor above zero in
// flat areas.
inline std::string FXAAPixelCode() {
  return std::string(R"(#version 430
uniform sampler2D _Input;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)") + Lookups +
         R"(#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_SPAN_MAX 8.0
float luma(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }
vec4 fxaa(sampler2D tex, vec2 uv) {
  vec2 s = 1.0 / vec2(textureSize(tex, 0));
  vec4 m = tex2D(tex, uv);
  float lM = luma(m);
  float lNW = luma(tex2D(tex, uv + vec2(-1.0, -1.0) * s));
  float lNE = luma(tex2D(tex, uv + vec2(1.0, -1.0) * s));
  float lSW = luma(tex2D(tex, uv + vec2(-1.0, 1.0) * s));
  float lSE = luma(tex2D(tex, uv + vec2(1.0, 1.0) * s));
  float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
  float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
  vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));
  float reduce = max((lNW + lNE + lSW + lSE) * 0.25 * FXAA_REDUCE_MUL, FXAA_REDUCE_MIN);
  float rcpMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * rcpMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * s;
  vec4 a = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));
  vec4 b = a * 0.5 + 0.25 * (tex2D(tex, uv - dir * 0.5) + tex2D(tex, uv + dir * 0.5));
  float lB = luma(b);
  return (lB < lMin || lB > lMax) ? a : b;
}
void main() { o_FragColor = fxaa(_Input, TEX0.xy); }
)";
}

// Returns a compiled shader or throws with the driver's log, so callers need no check of their
// own. The log buffer starts zeroed and so is a valid string even if the driver writes nothing.
inline GLuint Compile(const char* AName, GLenum AKind, const std::string& ACode) {
  const GLuint shader = GL.glCreateShader(AKind);
  const char* text = ACode.c_str();
  GL.glShaderSource(shader, 1, &text, nullptr);
  GL.glCompileShader(shader);
  GLint ok = 0;
  GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    GL.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    throw Exception(std::string(AName) + ": " + log);
  }
  return shader;
}

// The name given here is the only hint in an exception about which pass failed.
inline GLuint Link(const char* AName, const std::string& AVertex, const std::string& APixel) {
  const GLuint vs = Compile(AName, GL_VERTEX_SHADER, AVertex), ps = Compile(AName, GL_FRAGMENT_SHADER, APixel);
  const GLuint program = GL.glCreateProgram();
  GL.glAttachShader(program, vs);
  GL.glAttachShader(program, ps);
  GL.glLinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it when the program goes, so the program
  // alone has to be kept.
  GL.glDeleteShader(vs);
  GL.glDeleteShader(ps);
  GLint ok = 0;
  GL.glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) throw Exception(std::string(AName) + ": link failed");
  return program;
}

// Allocates storage without filling it, so the contents are undefined until a pass clears or
// draws. The caller owns the returned name.
inline GLuint Target(GLsizei AWidth, GLsizei AHeight, GLenum AInternal, GLenum AFormat, GLenum AType) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(AInternal), AWidth, AHeight, 0, AFormat, AType, nullptr);
  // The default minifying filter expects mipmaps, and with only level 0 present the texture would
  // be incomplete. Linear filtering also matters to FXAA, which samples between texels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// The packed format fits the combined attachment point that FrameBuffer uses. The renderbuffer
// stays bound on return.
inline GLuint DepthStencil(GLsizei AWidth, GLsizei AHeight) {
  GLuint buffer = 0;
  GL.glGenRenderbuffers(1, &buffer);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, buffer);
  GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  return buffer;
}

// The position in AColors becomes the attachment number and so has to follow the shader's output
// locations. A zero ADepth attaches no depth buffer.
inline GLuint FrameBuffer(std::initializer_list<GLuint> AColors, GLuint ADepth) {
  GLuint fbo = 0;
  GL.glGenFramebuffers(1, &fbo);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  GLenum n = 0;
  for (GLuint texture : AColors)
    GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + n++, GL_TEXTURE_2D, texture, 0);
  if (ADepth) GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ADepth);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return fbo;
}

// The size is fixed for the life of a TLoop, since its targets and read-back buffer are made from
// it once. A zero saturation switches that adjustment off; the three values are for the opaque
// color, the translucent color and their merged result.
struct TSettings {
  GLsizei Width = 640, Height = 360;
  std::array<float, 4> ClearColor{0, 0, 0, 1};
  std::array<float, 3> Saturation{0, 0, 0};
  // At 0 the composite does not add the emissive texture either; emission then shows only through
  // the albedo, where the G-buffer shader has already added it.
  Integer EmissiveBlur = 0;  // the blur amount; 0 skips the blur
  Integer FXAA = 0;          // iterations
};

// Owns every GL object of the frame, made once in the constructor and reused by each call of
// Frame. Data runs from the G-buffer and translucent targets through the optional blur into the
// composite, then through the optional FXAA to FBytes and the bitmap. A context must be current
// for construction, each frame and destruction. Frame sets the state its passes depend on, but
// leaves depth testing, depth writes and blending off when it ends.
class TLoop {
 public:
  // Uniform locations of GBufferProgram.
  GLint MVP = -1, Model = -1, Diffuse = -1, Emissive = -1, LightPos = -1, Eye = -1, Fog = -1, FogColor = -1;
  // Public so that the callbacks can set its uniforms and select it again after using another
  // program.
  GLuint GBufferProgram = 0;

  // Settings are copied, so later changes to the caller's object have no effect. A shader that
  // fails to build ends construction with an exception.
  explicit TLoop(const TSettings& ASettings) : S(ASettings) {
    const GLsizei w = S.Width, h = S.Height;
    GBufferProgram = Link("gbuffer", GBufferVertexCode, GBufferPixelCode);
    for (auto [location, name] : {std::pair{&MVP, "u_MVP"}, {&Model, "u_Model"}, {&Diffuse, "u_Diffuse"},
                                  {&Emissive, "u_Emissive"}, {&LightPos, "u_LightPos"}, {&Eye, "u_Eye"},
                                  {&Fog, "u_Fog"}, {&FogColor, "u_FogColor"}})
      *location = GL.glGetUniformLocation(GBufferProgram, name);
    FMask = Link("mask", RectVertexCode, MaskPixelCode());
    FKernel = Link("kernel", RectVertexCode, KernelPixelCode());
    FComposite = Link("composite", RectVertexCode, CompositePixelCode());
    FFXAA = Link("fxaa", RectVertexCode, FXAAPixelCode());

    FAlbedo = Target(w, h, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    // Additive blending can push the sums above 1, which an 8-bit target would clamp before the
    // composite divides them.
    FTranslucentAlbedo = Target(w, h, GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
    FAlpha = Target(w, h, GL_R16F, GL_RED, GL_HALF_FLOAT);
    FPosition = Target(w, h, GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
    FNormals = Target(w, h, GL_RGB16F, GL_BGR, GL_HALF_FLOAT);
    FEmissive = Target(w, h, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
    FCompositeTexture = Target(w, h, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    FBlurTexture = Target(w, h, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    FFXAATexture = Target(w, h, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    // Rounded up so that a partial tile at the edge still has a mask pixel: 640 by 360 gives 80 by
    // 45, and a width of 641 gives 81.
    FMaskTexture = Target((w + 7) / 8, (h + 7) / 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, FMaskTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    FDepth = DepthStencil(w, h);
    FBlurDepth = DepthStencil(w, h);
    FFXAADepth = DepthStencil(w, h);
    FGBuffer = FrameBuffer({FAlbedo, FAlpha, FPosition, FNormals, FEmissive}, FDepth);
    // Differs from the G-buffer in attachment 0 alone. Sharing the depth buffer lets opaque
    // surfaces hide the translucent ones behind them, and the opaque color stays untouched for the
    // composite.
    FTranslucent = FrameBuffer({FTranslucentAlbedo, FAlpha, FPosition, FNormals, FEmissive}, FDepth);
    FCompositeBuffer = FrameBuffer({FCompositeTexture}, FDepth);
    FBlurBuffer = FrameBuffer({FBlurTexture}, FBlurDepth);
    FMaskBuffer = FrameBuffer({FMaskTexture}, 0);
    FFXAABuffer = FrameBuffer({FFXAATexture}, FFXAADepth);

    // Two triangles over the unit square, as x and y pairs.
    const float rect[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    GL.glGenBuffers(1, &FRect);
    GL.glBindBuffer(GL_ARRAY_BUFFER, FRect);
    GL.glBufferData(GL_ARRAY_BUFFER, sizeof rect, rect, GL_STATIC_DRAW);
    GL.glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The composite block: 48 bytes of settings, then eight lights of 144.
    std::vector<Byte> block(48 + 8 * 144, 0);
    // Offsets follow std140: a vec3 starts on a 16-byte boundary and the int after it fills its
    // last four bytes. So _Saturation is at 16 and _EmissiveBlur at 28. The zeros elsewhere keep
    // global illumination switched off.
    std::memcpy(block.data() + 16, S.Saturation.data(), 12);
    const Integer blur = S.EmissiveBlur;
    std::memcpy(block.data() + 28, &blur, 4);
    GL.glGenBuffers(1, &FCompositeBlock);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, FCompositeBlock);
    GL.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(block.size()), block.data(), GL_DYNAMIC_DRAW);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);

    const std::vector<TBlurKernelTap> taps = RadialBlurKernel(static_cast<Single>(S.EmissiveBlur) * 4);
    // Flattens each tap to x, y, weight and a padding zero, the vec4 layout of _Taps.
    for (const TBlurKernelTap& tap : taps) {
      FTaps.insert(FTaps.end(), {static_cast<float>(tap.X), static_cast<float>(tap.Y),
                                 static_cast<float>(tap.Weight), 0});
      // The largest offset on either axis; a tap at (-6, 3) raises it to at least 6. If it were
      // too small, the mask would miss light near a tile's border and the glow would be cut off
      // there.
      FReach = std::max({FReach, std::abs(tap.X), std::abs(tap.Y)});
    }
    // Widening before the multiplication keeps the byte count from overflowing an int for large
    // images.
    FBytes.resize(static_cast<size_t>(w) * h * 4);
  }

  // Needs the context that made the objects, or one sharing with it, to be current; frame buffers
  // are not shared between contexts.
  ~TLoop() {
    for (GLuint* p : {&GBufferProgram, &FMask, &FKernel, &FComposite, &FFXAA}) GL.glDeleteProgram(*p);
    const GLuint textures[] = {FAlbedo, FTranslucentAlbedo, FAlpha, FPosition, FNormals, FEmissive,
                               FCompositeTexture, FBlurTexture, FFXAATexture, FMaskTexture};
    glDeleteTextures(static_cast<GLsizei>(std::size(textures)), textures);
    const GLuint depths[] = {FDepth, FBlurDepth, FFXAADepth};
    GL.glDeleteRenderbuffers(3, depths);
    const GLuint fbos[] = {FGBuffer, FTranslucent, FCompositeBuffer, FBlurBuffer, FMaskBuffer, FFXAABuffer};
    GL.glDeleteFramebuffers(static_cast<GLsizei>(std::size(fbos)), fbos);
    GL.glDeleteBuffers(1, &FRect);
    GL.glDeleteBuffers(1, &FCompositeBlock);
  }

  // One frame: AOpaque draws into the G-buffer with GBufferProgram current
  // (it may switch programs), ATranslucent into the translucent buffer with
  // its blending; the final image ends in ABitmap.
  void Frame(const std::function<void()>& AOpaque, const std::function<void()>& ATranslucent, TBitmap* ABitmap) {
    // Must match the size the targets were made with.
    const GLsizei w = S.Width, h = S.Height;
    static const GLenum five[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                  GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
    static const float zero[4] = {0, 0, 0, 0};
    static const float black[4] = {0, 0, 0, 1};
    // Opaque phase.
    GL.glBindFramebuffer(GL_FRAMEBUFFER, FGBuffer);
    glViewport(0, 0, w, h);
    // Draw buffers must be set before the clears, because glClearBufferfv takes an index into this
    // list.
    GL.glDrawBuffers(5, five);
    // Clears obey the scissor and the write masks, so these are reset first. Depth writes in
    // particular are still off from the end of the previous frame, and without turning them on the
    // depth clear would do nothing.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    GL.glClearBufferfv(GL_COLOR, 0, S.ClearColor.data());
    GL.glClearBufferfv(GL_COLOR, 1, S.ClearColor.data());
    GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
    // Zero emission matters to the blur: untouched background must count as black in the tile
    // mask.
    for (GLint i = 2; i <= 4; ++i) GL.glClearBufferfv(GL_COLOR, i, zero);
    GL.glUseProgram(GBufferProgram);
    AOpaque();
    // Translucent phase.
    GL.glBindFramebuffer(GL_FRAMEBUFFER, FTranslucent);
    GL.glDrawBuffers(5, five);
    // Only the first two attachments start afresh. Depth, position, normals and emission keep
    // their opaque contents, and the alpha texture drops the opaque values to gather translucent
    // coverage instead.
    GL.glClearBufferfv(GL_COLOR, 0, zero);
    GL.glClearBufferfv(GL_COLOR, 1, zero);
    glEnable(GL_BLEND);
    for (GLuint i = 0; i < 5; ++i) {
      GL.glBlendEquationSeparatei(i, GL_FUNC_ADD, GL_FUNC_ADD);
      // Coverage accumulates as s + d * (1 - s): two layers of 0.5 give 0.5 and then 0.75, in
      // whatever order they are drawn. The other attachments simply add up, so they do not depend
      // on the order either.
      if (i == 1)
        GL.glBlendFuncSeparatei(i, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      else
        GL.glBlendFuncSeparatei(i, GL_ONE, GL_ONE, GL_ONE, GL_ONE);
    }
    GL.glUseProgram(GBufferProgram);
    ATranslucent();
    // The full-screen passes must overwrite their targets and pass without a depth test.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // Emissive blur: the tile mask, then the kernel where it is lit.
    GLuint emissive = FEmissive;
    if (S.EmissiveBlur > 0) {
      GL.glBindFramebuffer(GL_FRAMEBUFFER, FBlurBuffer);
      GL.glClearBufferfv(GL_COLOR, 0, zero);
      GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
      // The mask has to be finished before the kernel pass, which reads it. Its viewport is in
      // tiles, so gl_FragCoord counts tiles, and the full size is set again afterwards.
      GL.glBindFramebuffer(GL_FRAMEBUFFER, FMaskBuffer);
      glViewport(0, 0, (w + 7) / 8, (h + 7) / 8);
      GL.glUseProgram(FMask);
      Bind(FMask, "_Input", 0, FEmissive);
      GL.glUniform1f(GL.glGetUniformLocation(FMask, "_Reach"), static_cast<float>(FReach));
      Rect();
      GL.glBindFramebuffer(GL_FRAMEBUFFER, FBlurBuffer);
      glViewport(0, 0, w, h);
      GL.glUseProgram(FKernel);
      Bind(FKernel, "_Input", 0, FEmissive);
      Bind(FKernel, "_Mask", 1, FMaskTexture);
      GL.glUniform1f(GL.glGetUniformLocation(FKernel, "_Exposure"), 1.0f);
      // The count is in vec4s, hence the division by 4.
      GL.glUniform4fv(GL.glGetUniformLocation(FKernel, "_Taps"), static_cast<GLsizei>(FTaps.size() / 4),
                      FTaps.data());
      GL.glUniform1f(GL.glGetUniformLocation(FKernel, "_TapCount"), static_cast<float>(FTaps.size() / 4));
      Rect();
      emissive = FBlurTexture;
    }
    // Deferred composite.
    GL.glBindFramebuffer(GL_FRAMEBUFFER, FCompositeBuffer);
    glViewport(0, 0, w, h);
    GL.glClearBufferfv(GL_COLOR, 0, black);
    GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
    GL.glUseProgram(FComposite);
    // Binding point 0 is the one named in the composite shader's layout.
    GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, FCompositeBlock);
    Bind(FComposite, "_AlbedoTexture", 0, FAlbedo);
    Bind(FComposite, "_TranslucentAlbedoTexture", 1, FTranslucentAlbedo);
    Bind(FComposite, "_AlphaTexture", 2, FAlpha);
    Bind(FComposite, "_PositionTexture", 3, FPosition);
    Bind(FComposite, "_NormalsTexture", 4, FNormals);
    Bind(FComposite, "_EmissiveTexture", 5, emissive);
    Rect();
    GLuint final = FCompositeTexture;
    // FXAA.
    if (S.FXAA > 0) {
      // The viewport is still the full size set for the composite.
      GL.glBindFramebuffer(GL_FRAMEBUFFER, FFXAABuffer);
      GL.glClearBufferfv(GL_COLOR, 0, zero);
      GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
      GL.glUseProgram(FFXAA);
      Bind(FFXAA, "_Input", 0, FCompositeTexture);
      Rect();
      final = FFXAATexture;
    }
    GL.glUseProgram(0);
    GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Read-back: the texture's rows, bottom first, into the bitmap top first.
    glBindTexture(GL_TEXTURE_2D, final);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With no pixel pack buffer bound, this returns once the bytes are in client memory, so it
    // waits for the drawing and a timed frame includes the GPU's work.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, FBytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    TBitmapData data;
    // If mapping fails, the bitmap is not written and the frame ends without an error.
    if (ABitmap->Map(TMapAccess::Write, data)) {
      const size_t line = static_cast<size_t>(w) * 4;
      auto* dest = static_cast<Byte*>(data.Data);
      // Copied row by row because Pitch may differ from the image's own line length. With a height
      // of 360, row 0 of the texture goes to row 359 of the bitmap.
      for (GLsizei y = 0; y < h; ++y)
        std::memcpy(dest + static_cast<ptrdiff_t>(h - 1 - y) * data.Pitch, FBytes.data() + line * y, line);
      ABitmap->Unmap(data);
    }
  }

 private:
  TSettings S;
  GLuint FMask = 0, FKernel = 0, FComposite = 0, FFXAA = 0;
  GLuint FAlbedo = 0, FTranslucentAlbedo = 0, FAlpha = 0, FPosition = 0, FNormals = 0, FEmissive = 0;
  GLuint FCompositeTexture = 0, FBlurTexture = 0, FFXAATexture = 0, FMaskTexture = 0;
  GLuint FDepth = 0, FBlurDepth = 0, FFXAADepth = 0;
  GLuint FGBuffer = 0, FTranslucent = 0, FCompositeBuffer = 0, FBlurBuffer = 0, FMaskBuffer = 0, FFXAABuffer = 0;
  GLuint FRect = 0, FCompositeBlock = 0;
  // Four floats per tap, so the tap count is the size divided by 4.
  std::vector<float> FTaps;
  Integer FReach = 0;
  std::vector<Byte> FBytes;

  // AProgram must already be current, because glUniform1i writes to the current program. A sampler
  // the GLSL compiler removed has location -1, which GL ignores. The chosen texture unit stays
  // active afterwards.
  void Bind(GLuint AProgram, const char* AName, GLint AUnit, GLuint ATexture) {
    GL.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(AUnit));
    glBindTexture(GL_TEXTURE_2D, ATexture);
    GL.glUniform1i(GL.glGetUniformLocation(AProgram, AName), AUnit);
  }

  // Draws with whatever program, frame buffer and viewport are set. It repoints attribute 0 and
  // then disables it, so a caller sharing the same vertex array state must set up its attributes
  // again before its own draws.
  void Rect() {
    GL.glBindBuffer(GL_ARRAY_BUFFER, FRect);
    GL.glEnableVertexAttribArray(0);
    GL.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    GL.glDisableVertexAttribArray(0);
    GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
};

}  // namespace ForwardFrameLoop
