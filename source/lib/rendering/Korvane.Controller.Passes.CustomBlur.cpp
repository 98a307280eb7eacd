/*
 * Blurs a texture by drawing rectangles with a radial, fast or Gaussian shader. The pass drives
 * the iterations and decides what each one reads and writes, while its material holds the input,
 * the shaders and the choice between them. Fast and Gaussian blurs are split into a horizontal and
 * a vertical iteration that hand their image on by ping-pong; the radial blur needs one. A
 * tone-mapped radial blur can run as a precomputed kernel over the lit tiles alone: a first draw
 * finds those tiles, the CPU reads and widens them, and the main draw uses the mask. The remaining
 * passes vary the input, type or target format.
 */
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/objects/Messages.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TBlurMaterial, "Korvane.Controller.Passes.CustomBlur")
KORVANE_IMPLEMENT_CLASS(TBlurMaterialSource, "Korvane.Controller.Passes.CustomBlur")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassBlur, "Korvane.Controller.Passes.CustomBlur",
                        [](TClassBuilder<TKorvaneRenderPassBlur>& B) {
                          using C = TKorvaneRenderPassBlur;
                          // Setting the type also rewrites the iteration count, so a count read
                          // from a stream is kept aside and applied again in Loaded.
                          B.Property("BlurType", &C::BlurType, &C::SetBlurType).Default(TPassBlurType::RadialBlur);
                          B.Property("BlurMode", &C::BlurMode, &C::SetBlurMode).Default(TPassBlurMode::Horizontal);
                          B.Property("BlurAmount", &C::BlurAmount, &C::SetBlurAmount);
                          B.Property("Exposure", &C::Exposure, &C::SetExposure);
                          B.Property("PingPongMode", &C::PingPongMode, &C::SetPingPongMode).Default(true);
                        })
KORVANE_IMPLEMENT_CLASS(TGlobalIllumBlurMaterial, "Korvane.Controller.Passes.GlobalIllumBlur")
KORVANE_IMPLEMENT_CLASS(TGlobalIllumBlurMaterialSource, "Korvane.Controller.Passes.GlobalIllumBlur")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassGlobalIllumBlur, "Korvane.Controller.Passes.GlobalIllumBlur")
KORVANE_IMPLEMENT_CLASS(TEmissiveBlurMaterial, "Korvane.Controller.Passes.EmissiveBlur")
KORVANE_IMPLEMENT_CLASS(TEmissiveBlurMaterialSource, "Korvane.Controller.Passes.EmissiveBlur")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEmissiveBlur, "Korvane.Controller.Passes.EmissiveBlur")
KORVANE_IMPLEMENT_CLASS(TVSMBlurMaterial, "Korvane.Controller.Passes.VSMBlur")
KORVANE_IMPLEMENT_CLASS(TVSMBlurMaterialSource, "Korvane.Controller.Passes.VSMBlur")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMBlur, "Korvane.Controller.Passes.VSMBlur",
                        [](TClassBuilder<TKorvaneRenderPassVSMBlur>& B) {
                          using C = TKorvaneRenderPassVSMBlur;
                          B.Property("VSMStoreDepth", &C::VSMStoreDepth, &C::SetVSMStoreDepth);
                          B.Property("BlurType", &C::BlurType, &C::SetBlurType).Default(TPassBlurType::GaussianBlur);
                        })

namespace {

// One global instance registers the variance blur's class when the program's statics are built and
// withdraws it when they are destroyed, so the registration lasts as long as this module.
struct TBlurPassRegistration {
  TBlurPassRegistration() { RegisterClasses({TKorvaneRenderPassVSMBlur::ClassInfo()}); }
  ~TBlurPassRegistration() { UnRegisterClasses({TKorvaneRenderPassVSMBlur::ClassInfo()}); }
} BlurPassRegistration;

// The two outputs must keep the names and types that BlurPixelHead declares as inputs, since GLSL
// links the stages by them.
const char* const BlurVertexCode = R"(#version 430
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

// Common start of the blur pixel shaders. GLSL wants the version line first, and AUniforms is
// pasted in as it is, so each declaration in it has to bring its own semicolon and line end.
std::string BlurPixelHead(const std::string& AUniforms) {
  return std::string("#version 430\nuniform sampler2D _Input;\n") + AUniforms +
         "in vec4 v_Position;\nin vec4 TEX0;\nlayout(location = 0) out vec4 o_FragColor;\n" + PassShaderLookups();
}

// The 257 samples summed divided by 241 and tone-mapped; the plain form
// takes their average.
std::string RadialBlurCode(bool AToneMap) {
  // One centre sample plus 32 directions of 8 rings makes 257. The radius is a fraction of the
  // image on each axis, and ring 8 lies on the full radius.
  const char* const sum = R"(
void main() {
  vec4 sum = tex2D(_Input, TEX0.xy);
  for (int i = 0; i < 32; i++) {
    float d = float(i) * (6.28318530718 / 32.0);
    vec2 dir = vec2(cos(d), sin(d)) * _Radius;
    for (int r = 1; r <= 8; r++) sum += tex2D(_Input, TEX0.xy + dir * (float(r) / 8.0));
  }
)";
  // Both forms declare the same uniforms, so DoInitialize can register one list of variables
  // whichever text it gets.
  const std::string head = BlurPixelHead("uniform vec2 _Radius;\nuniform float _Exposure;\n");
  if (!AToneMap) return head + sum + "  o_FragColor = sum / 257.0;\n}\n";
  return head + R"(
vec3 toneMap(vec3 c, float exposure) {
  c *= exposure;
  c = clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  return pow(c, vec3(1.0 / 2.2));
}
)" + sum + R"(  sum /= 241.0;
  o_FragColor = vec4(toneMap(sum.rgb, _Exposure), sum.a);
}
)";
}

// The radial blur's samples in texels from the pixel's centre: the centre
// itself, then 32 directions of 8 rings each, as the radial shader takes them.
template <class F>
void ForEachRadialSample(Double ARadius, F AVisit) {
  // The centre is visited once, outside the loops; inside them it would be counted once per
  // direction and weigh too much.
  AVisit(0.0, 0.0);
  for (Integer i = 0; i < 32; ++i) {
    // The angles and ring steps must stay equal to those in RadialBlurCode, or the kernel would
    // stand for another blur than the loop it replaces.
    const Double d = i * (6.28318530718 / 32.0);
    for (Integer r = 1; r <= 8; ++r) AVisit(std::cos(d) * ARadius * r / 8.0, std::sin(d) * ARadius * r / 8.0);
  }
}

}  // namespace

// Turns the 257 bilinear samples into whole-texel taps, adding up samples that share texels. Each
// sample hands out a total weight of 1, so the weights sum to about 257, and the shader can divide
// by the same 241 as the sample loop. A radius of 0 puts every sample on the centre and leaves a
// single tap of weight 257.
std::vector<TBlurKernelTap> RadialBlurKernel(Single ARadius) {
  // Keyed by texel offset, so overlapping samples add to one entry, and the taps come out in a
  // fixed order, by x and then y.
  std::map<std::pair<Integer, Integer>, Double> weights;
  ForEachRadialSample(ARadius, [&](Double AX, Double AY) {
    // Floor and not a plain cast, which would round towards zero: -0.3 has to give texel -1 with a
    // fraction of 0.7, not texel 0 with -0.3.
    const Double x0 = std::floor(AX), y0 = std::floor(AY);
    const Double fx = AX - x0, fy = AY - y0;
    const auto i = static_cast<Integer>(x0), j = static_cast<Integer>(y0);
    // Bilinear shares of the four texels around the sample. At (1.25, 0) the fractions are 0.25
    // and 0, so texel (1, 0) gets 0.75, texel (2, 0) gets 0.25 and the two below get 0.
    weights[{i, j}] += (1 - fx) * (1 - fy);
    weights[{i + 1, j}] += fx * (1 - fy);
    weights[{i, j + 1}] += (1 - fx) * fy;
    weights[{i + 1, j + 1}] += fx * fy;
  });
  std::vector<TBlurKernelTap> taps;
  // Weights far below what an 8-bit or half-float result can show are the
  // rounding of sines and cosines of whole quarter turns.
  for (const auto& [offset, weight] : weights)
    if (weight > 1e-6) taps.push_back({offset.first, offset.second, weight});
  return taps;
}

namespace {

// The radial blur as its kernel: the taps' texels summed, for the pixels of
// tiles the mask marks; the others blur to opaque black (257 samples of
// (0, 0, 0, 1)).
std::string RadialKernelBlurCode() {
  // The array length is written into the shader from RadialKernelMaxTaps, the same constant with
  // which DoInitialize registers Taps. Coordinates are clamped by hand because texelFetch, unlike
  // a clamped sampler, gives undefined values outside the image.
  return BlurPixelHead(Format("uniform vec2 _Radius;\nuniform float _Exposure;\nuniform sampler2D _Mask;\n"
                              "uniform vec4 _Taps[%d];\nuniform float _TapCount;\n",
                              {static_cast<Int64>(RadialKernelMaxTaps)})) +
         R"(
vec3 toneMap(vec3 c, float exposure) {
  c *= exposure;
  c = clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  return pow(c, vec3(1.0 / 2.2));
}
void main() {
  ivec2 hi = textureSize(_Input, 0) - 1;
  ivec2 p = clamp(ivec2(TEX0.xy * vec2(hi + 1)), ivec2(0), hi);
  // An unlit tile is what black blurs to: no colour (the tone curve maps 0
  // to 0) and the samples' alpha.
  if (texelFetch(_Mask, p / 8, 0).r <= 0.0) {
    o_FragColor = vec4(0.0, 0.0, 0.0, 257.0 / 241.0);
    return;
  }
  int n = int(_TapCount);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < n; i++) sum += _Taps[i].z * texelFetch(_Input, clamp(p + ivec2(_Taps[i].xy), ivec2(0), hi), 0);
  sum /= 241.0;
  o_FragColor = vec4(toneMap(sum.rgb, _Exposure), sum.a);
}
)";
}

// The tile mask's drawn step: per row of the input and run of 8 texels,
// whether one of them is other than opaque black. The loop runs a fixed
// count (a compiler unrolls it; loops to a bound known only at run time
// cost a software rasterizer much more per turn): a run cut by the image's
// edge reads its last texel again.
std::string RadialTileRowsCode() {
  // The target has one column for 8 input texels and keeps every row: its pixel (3, 5) looks at
  // texels 24 to 31 of row 5. ReadTileMask folds the rows into tiles.
  return BlurPixelHead("") + R"(
void main() {
  ivec2 hi = textureSize(_Input, 0) - 1;
  ivec2 t = ivec2(gl_FragCoord.xy) * ivec2(8, 1);
  float lit = 0.0;
  for (int x = 0; x < 8; x++)
    if (any(notEqual(texelFetch(_Input, min(t + ivec2(x, 0), hi), 0), vec4(0.0, 0.0, 0.0, 1.0)))) lit = 1.0;
  o_FragColor = vec4(lit);
}
)";
}

// Nineteen taps from -9 to +9 along one axis, spaced 1 / _Width apart. The direction is fixed in
// the text, so the two directions are separate shaders.
std::string FastBlurCode(bool AVertical) {
  std::string weights;
  // Written out as a GLSL constant array. The array is declared with 19 entries, so
  // FastBlurWeights has to hold exactly that many for the shader to compile.
  for (Single w : FastBlurWeights) weights += (weights.empty() ? "" : ", ") + Format("%.8f", {static_cast<Double>(w)});
  return BlurPixelHead("uniform float _Width;\n") + "const float W[19] = float[](" + weights + ");\n" +
         "void main() {\n  vec4 sum = vec4(0.0);\n  for (int i = 0; i < 19; i++) {\n" +
         "    vec2 o = " + (AVertical ? "vec2(0.0, float(i - 9) / _Width)" : "vec2(float(i - 9) / _Width, 0.0)") +
         ";\n    sum += W[i] * tex2D(_Input, clamp(TEX0.xy + o, 0.0, 1.0));\n  }\n  o_FragColor = sum;\n}\n";
}

// Divides by the sum of the weights used, so cutting the curve at KERNEL_RADIUS does not darken
// the image, and the constant factor in front of the exponential cancels out.
std::string GaussBlurCode(bool AVertical) {
  // SIGMA is printed with one decimal: that makes it a float literal in the shader, but a finer
  // value would be rounded.
  return BlurPixelHead("uniform float _Width;\n") + Format("#define KERNEL_RADIUS %d\n#define SIGMA %.1f\n",
                                                           {GaussBlurRadius, static_cast<Double>(GaussBlurSigma)}) +
         "void main() {\n  vec2 texel = vec2(1.0 / _Width);\n  vec2 dir = " +
         (AVertical ? "vec2(0.0, 1.0)" : "vec2(1.0, 0.0)") + R"(;
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int k = -KERNEL_RADIUS; k <= KERNEL_RADIUS; k++) {
    float x = float(k);
    float w = exp(-x * x / (2.0 * SIGMA * SIGMA)) / (6.28318530718 * SIGMA * SIGMA);
    sum += w * tex2D(_Input, TEX0.xy + x * texel * dir);
    total += w;
  }
  o_FragColor = sum / total;
}
)";
}

}  // namespace

// ---------------------------------------------------------------------------
// TBlurMaterial

void TBlurMaterial::SetBlurAmount(Single AValue) { FBlurAmount = std::clamp(AValue, 0.0f, 15.0f); }

// Marks the texture as set from outside, so GetInputTexture stops replacing it with the context's.
// DoChange comes last because its handlers may free the pass that owns this material.
void TBlurMaterial::SetInputTexture(TTexture* AValue) {
  FInputTexture.Set(AValue);
  FInputFromContext = false;
  DoChange();
}

// Takes over the following handle itself, not just the texture it points to now, so the input
// keeps tracking its origin.
void TBlurMaterial::SetInputTexture(const TFollowedTexture& AValue) {
  FInputTexture = AValue;
  FInputFromContext = false;
  DoChange();
}

// Empties the input so that the next GetInputTexture takes the context's target. Unlike the
// setters it reports no change.
void TBlurMaterial::UseContextInput() {
  FInputTexture.Set(nullptr);
  FInputFromContext = true;
}

TKorvaneRenderPassBlur* TBlurMaterial::OwnerBlur() const {
  return FSource ? dynamic_cast<TKorvaneRenderPassBlur*>(FSource->OwnerPass()) : nullptr;
}

// Picks the input in order: without a source the texture set, with an input pass that pass's
// output, otherwise the texture set or, failing that, the context's target. It also stores what it
// picks, so calling it has an effect, and the result can be null.
TTexture* TBlurMaterial::GetInputTexture(TContext3D* AContext) {
  if (!FSource) return FInputTexture.Get();
  if (TKorvaneRenderPassController* input = FSource->InputPass()) {
    auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
    TKorvaneRenderPassBlur* owner = OwnerBlur();
    // An odd ping-pong iteration reads the iteration before.
    const bool restart = !owner || !owner->PingPongMode() || !source || source->Iteration() % 2 == 0;
    // Stored directly and not through SetInputTexture, so a draw does not raise a change. On an
    // odd iteration the texture that DoOnRenderPass set is left alone.
    if (restart) FInputTexture.Set(input->GetOutputTexture());
  } else if ((FInputTexture.Empty() || FInputFromContext) && AContext) {
    // Taken at every draw: the context's target is made anew with its
    // renderer (a resize frees the one taken before).
    FInputTexture.Set(AContext->Texture());
    // Remembers where the texture came from; without this the next draw would take it for one set
    // from outside and hold on to a target that may be gone.
    FInputFromContext = true;
  }
  return FInputTexture.Get();
}

// The radial blur has no direction. For the others a ping-pong pass lets the iteration decide, 0
// horizontal and 1 vertical, and overrides BlurMode, which counts just when ping-pong is off or
// there is no blur pass.
TContextShader* TBlurMaterial::CurrentPixelShader() const {
  if (FBlurType == TPassBlurType::RadialBlur) return FPixelShader;
  bool vertical = FBlurMode == TPassBlurMode::Vertical;
  TKorvaneRenderPassBlur* owner = OwnerBlur();
  if (owner && owner->PingPongMode())
    if (auto* source = dynamic_cast<TBlurMaterialSource*>(FSource)) vertical = source->Iteration() % 2 != 0;
  if (FBlurType == TPassBlurType::FastBlur) return vertical ? FFastBlurV : FFastBlurH;
  return vertical ? FGaussBlurV : FGaussBlurH;
}

// Registers the shaders of all types at once, so BlurType can change between draws without
// building anything.
void TBlurMaterial::DoInitialize() {
  inherited::DoInitialize();
  using K = TContextShaderVariableKind;
  // The input keeps index 0 in every pixel shader, so the two descriptions can be shared between
  // registrations.
  const auto texture = TContextShaderVariable::Create("Input", K::Texture, 0, 0);
  const auto width = TContextShaderVariable::Create("Width", K::Float, 1, 1);
  FVertexShader = RegisterPassShader("CustomBlur-%d.fvs", TContextShaderKind::VertexShader, BlurVertexCode,
                                     {TContextShaderVariable::Create("ModelViewProjMatrix", K::Matrix, 0, 4)});
  // Whether the radial blur tone-maps is fixed in the shader text at this point;
  // PrepareRadialKernel asks the same question and leaves the plain form to this shader.
  FPixelShader = RegisterPassShader("CustomRadialBlurH-%d.fps", TContextShaderKind::PixelShader,
                                    RadialBlurCode(ToneMapsRadialBlur()),
                                    {texture, TContextShaderVariable::Create("Radius", K::Float2, 1, 1),
                                     TContextShaderVariable::Create("Exposure", K::Float, 2, 1)});
  FFastBlurH = RegisterPassShader("CustomFastBlurH-%d.fps", TContextShaderKind::PixelShader, FastBlurCode(false),
                                  {texture, width});
  FFastBlurV = RegisterPassShader("CustomFastBlurV-%d.fps", TContextShaderKind::PixelShader, FastBlurCode(true),
                                  {texture, width});
  FGaussBlurH = RegisterPassShader("CustomGaussBlurH-%d.fps", TContextShaderKind::PixelShader, GaussBlurCode(false),
                                   {texture, width});
  FGaussBlurV = RegisterPassShader("CustomGaussBlurV-%d.fps", TContextShaderKind::PixelShader, GaussBlurCode(true),
                                   {texture, width});
  FKernelShader = RegisterPassShader("CustomRadialBlurK-%d.fps", TContextShaderKind::PixelShader,
                                     RadialKernelBlurCode(),
                                     {texture, TContextShaderVariable::Create("Radius", K::Float2, 1, 1),
                                      TContextShaderVariable::Create("Exposure", K::Float, 2, 1),
                                      TContextShaderVariable::Create("Mask", K::Texture, 3, 0),
                                      TContextShaderVariable::Create("Taps", K::Vector, 4, RadialKernelMaxTaps),
                                      TContextShaderVariable::Create("TapCount", K::Float, 5, 1)});
  FTileMaskShader = RegisterPassShader("CustomRadialBlurRows-%d.fps", TContextShaderKind::PixelShader,
                                       RadialTileRowsCode(), {texture});
}

// The material owns both mask bitmaps, which PrepareRadialKernel makes on demand, so either may
// still be null here.
TBlurMaterial::~TBlurMaterial() {
  FreeAndNil(FTileMask);
  FreeAndNil(FTileRows);
}

TTexture* TBlurMaterial::TileMask() const { return FTileMask ? FTileMask->KorvaneTexture() : nullptr; }
TTexture* TBlurMaterial::TileRows() const { return FTileRows ? FTileRows->KorvaneTexture() : nullptr; }

// Reads back the drawn rows, finds the tiles with light and widens them by the kernel's reach, so
// a tile is marked when any of its pixels could receive light.
void TBlurMaterial::ReadTileMask(bool ADrawn) {
  const Integer tilesX = FTilesX, tilesY = FTilesY;
  // Starts with every tile marked. If nothing was drawn or the read fails, the whole image is
  // blurred, which costs more but leaves out no pixel.
  FTileMaskBytes.assign(static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY), 1);
  auto* rows = dynamic_cast<TKorvaneTexture*>(TileRows());
  Int64 size = 0;
  const Integer h = rows ? rows->Height() : 0;
  // Checks that the row texture matches the current tiles, 20 rows making (20 + 7) / 8 = 3, and
  // that the data holds 4 bytes for each texel, before the loops below step through it by raw
  // pointer.
  if (!ADrawn || !rows || rows->Width() != tilesX || (h + 7) / 8 != tilesY || rows->TransferBytesPerPixel() != 4 ||
      !rows->RequestTextureData(FTileRowsRead, size, 0) || size < Int64{tilesX} * h * 4 ||
      static_cast<Int64>(FTileRowsRead.size()) < size) {
    UploadTileMask();
    return;
  }
  // The tiles holding a lit run, then spread over the kernel's reach in
  // whole tiles, along the rows and then down the columns.
  std::vector<Byte> lit(FTileMaskBytes.size(), 0);
  const Byte* texel = FTileRowsRead.data();
  // Eight rows fall into one tile row through y / 8, and the OR keeps a tile lit once one of them
  // was. The texel pointer runs on from row to row, so the rows have to lie without gaps.
  for (Integer y = 0; y < h; ++y) {
    Byte* tiles = lit.data() + static_cast<size_t>(y / 8) * static_cast<size_t>(tilesX);
    for (Integer x = 0; x < tilesX; ++x, texel += 4) tiles[x] |= (texel[0] | texel[1] | texel[2] | texel[3]) != 0;
  }
  // Rounded up to whole tiles: a reach of 4 texels gives 1 tile and of 9 gives 2, since the last
  // texel of a tile then touches the second one over.
  const Integer reach = (FKernelReach + 7) / 8;
  std::vector<Byte> across(lit.size(), 0);
  // Spreads sideways into a second array; writing into the one being read would let a mark travel
  // on across the whole row.
  for (Integer y = 0; y < tilesY; ++y) {
    const Byte* from = lit.data() + static_cast<size_t>(y) * static_cast<size_t>(tilesX);
    Byte* to = across.data() + static_cast<size_t>(y) * static_cast<size_t>(tilesX);
    for (Integer x = 0; x < tilesX; ++x)
      if (from[x])
        for (Integer i = std::max(0, x - reach), last = std::min(tilesX - 1, x + reach); i <= last; ++i) to[i] = 1;
  }
  // The array still holds the all-marked fallback, and the next loop can just add marks, so it has
  // to be emptied first.
  std::fill(FTileMaskBytes.begin(), FTileMaskBytes.end(), Byte{0});
  // Spreading the sideways result up and down makes a square around each lit tile, which covers
  // the kernel because its reach is the larger of both axes.
  for (Integer y = 0; y < tilesY; ++y) {
    const Byte* from = across.data() + static_cast<size_t>(y) * static_cast<size_t>(tilesX);
    for (Integer j = std::max(0, y - reach), last = std::min(tilesY - 1, y + reach); j <= last; ++j) {
      Byte* to = FTileMaskBytes.data() + static_cast<size_t>(j) * static_cast<size_t>(tilesX);
      for (Integer x = 0; x < tilesX; ++x) to[x] |= from[x];
    }
  }
  UploadTileMask();
}

// Sends the bytes as four-channel texels, 255 in each for a marked tile, because the shader treats
// a red value above 0 as lit. Without a texture the bytes stay available to LitTileRects.
void TBlurMaterial::UploadTileMask() {
  if (!FTileMask) return;
  std::vector<Byte> texels(FTileMaskBytes.size() * 4);
  for (size_t i = 0; i < FTileMaskBytes.size(); ++i)
    if (FTileMaskBytes[i]) std::fill_n(texels.begin() + static_cast<ptrdiff_t>(i * 4), 4, Byte{255});
  // The second argument is the length of a row in bytes: 4 for each tile.
  FTileMask->KorvaneTexture()->UpdateTexture(texels.data(), FTilesX * 4);
}

// Decides whether this draw can use the kernel and makes ready its taps and mask textures. On
// false, DoApply stays with the 257-sample loop. It must run after the iteration is set, because
// it asks for the input texture.
bool TBlurMaterial::PrepareRadialKernel(TContext3D* AContext) {
  // Cleared first, so any early return or exception below leaves DoApply on the sample loop and
  // not on a kernel from an earlier draw.
  FKernelReady = false;
  // The kernel form tone-maps: a plain average (the variance blur's moments)
  // keeps the sample loop.
  if (FBlurType != TPassBlurType::RadialBlur || !ToneMapsRadialBlur() || !FKernelShader || !FTileMaskShader ||
      !AContext)
    return false;
  // Bilinear samples of level 0, clamped at the edges, and texel centres on
  // pixel centres: what the kernel adds up.
  TTexture* texture = GetInputTexture(AContext);
  if (!SamplesAtTexelCentres(texture, AContext)) return false;
  const Integer w = texture->Width(), h = texture->Height();
  // An amount of 2 gives a radius of 8 texels; DoApply uses the same factor for the sample loop.
  const Single radius = FBlurAmount * 4;
  // The taps depend on the radius alone, so they are worked out again just when it changes, not
  // for a new image size.
  if (radius != FKernelRadius) {
    FKernelRadius = radius;
    FKernelTaps.clear();
    FKernelReach = 0;
    const std::vector<TBlurKernelTap> taps = RadialBlurKernel(radius);
    // A kernel with too many taps for the shader's array is left empty, not cut short, which would
    // darken the blur. As the radius is already noted, the same amount fails quickly at the check
    // below without a new calculation.
    if (taps.size() <= static_cast<size_t>(RadialKernelMaxTaps))
      for (const TBlurKernelTap& tap : taps) {
        // The shader reads the offset from x and y and the weight from z; the fourth component is
        // unused.
        FKernelTaps.push_back(TVector3D{static_cast<Single>(tap.X), static_cast<Single>(tap.Y),
                                        static_cast<Single>(tap.Weight), 0});
        FKernelReach = std::max({FKernelReach, std::abs(tap.X), std::abs(tap.Y)});
      }
  }
  if (FKernelTaps.empty()) return false;
  // Rounded up so a partial tile at the edge counts: a width of 100 gives 107 / 8 = 13 tiles.
  FTilesX = (w + 7) / 8;
  FTilesY = (h + 7) / 8;
  // Keeps a bitmap whose size still fits and otherwise replaces it. The old one is freed and set
  // to null first, and the new one is stored just when complete, so a failure in between leaves
  // null and no dangling pointer.
  const auto makeMask = [&](TKorvaneTextureBitmap*& AMask, Integer AHeight, TTextureStyle AStyle) {
    if (AMask && AMask->Width() == FTilesX && AMask->Height() == AHeight) return;
    FreeAndNil(AMask);
    TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
    try {
      bitmap->BeginSetup();
      bitmap->Style = {AStyle};
      bitmap->MinFilter = TTextureFilter::Nearest;
      bitmap->MagFilter = TTextureFilter::Nearest;
      bitmap->SetComponents(TPixelFormatEx::RGBA8);
      bitmap->SetFormat(TPixelFormatEx::BGRA);
      bitmap->SetDataType(dtUnsignedByte);
      bitmap->SetSize(FTilesX, AHeight);
      bitmap->EndSetup();
    } catch (...) {
      bitmap->Free();
      throw;
    }
    AMask = bitmap;
  };
  // The row texture is drawn into and keeps the image's full height; the mask is filled from
  // memory and has one texel for each tile.
  makeMask(FTileRows, h, TTextureStyle::RenderTarget);
  makeMask(FTileMask, FTilesY, TTextureStyle::Dynamic);
  FKernelReady = true;
  return true;
}

// Binds shader and variables for one draw. The same method serves the mask's draw and the blur
// itself, told apart by FTileMaskStep, which MakeTileMask sets and takes back.
void TBlurMaterial::DoApply(TContext3D* AContext) {
  TTexture* texture = GetInputTexture(AContext);
  TContextShader* pixel = CurrentPixelShader();
  // Both conditions are needed: FKernelReady may remain from an earlier radial draw after the type
  // has changed.
  const bool kernel = pixel == FPixelShader && FKernelReady;
  if (kernel) pixel = FTileMaskStep == TTileMaskStep::Rows ? FTileMaskShader : FKernelShader;
  AContext->SetShaders(FVertexShader, pixel);
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (context && FSource && FSource->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                               true);
  // Without an input a draw is an error, except in the designer, where it goes on with no texture
  // bound.
  if (!texture) {
    if (!FSource || !FSource->ComponentState().Contains(csDesigning))
      throw Exception("blur pass - input texture empty");
  } else {
    AContext->SetShaderVariable("Input", texture);
  }
  // The row shader registers the input alone, so none of the variables below exist for it.
  if (kernel && FTileMaskStep == TTileMaskStep::Rows) return;
  if (kernel) {
    AContext->SetShaderVariable("Mask", TileMask());
    AContext->SetShaderVariable("Taps", FKernelTaps);
    AContext->SetShaderVariable("TapCount", static_cast<Single>(FKernelTaps.size()));
  }
  AContext->SetShaderVariable("Exposure", TVector3D{FExposure, 0, 0, 0});
  // With a zero amount or no usable texture the divisions below fall back to other sizes, so
  // neither divides by zero.
  const bool sized = texture && FBlurAmount > 0 && texture->Width() > 0 && texture->Height() > 0;
  if (FBlurType == TPassBlurType::RadialBlur) {
    const Single r = FBlurAmount * 4;
    const Single w = sized ? texture->Width() : std::max(1, AContext->Width());
    const Single h = sized ? texture->Height() : std::max(1, AContext->Height());
    // Turns the texel radius into a fraction for each axis, which keeps the blur round on an image
    // that is not square: an amount of 2 on 800 by 400 gives 8 / 800 = 0.01 and 8 / 400 = 0.02.
    AContext->SetShaderVariable("Radius", TVector3D{r / w, r / h, 0, 0});
  } else {
    // The extent of the direction drawn.
    const bool vertical = pixel == FFastBlurV || pixel == FGaussBlurV;
    const Single extent = sized ? (vertical ? texture->Height() : texture->Width()) : 0;
    // The shaders step by 1 / Width, so dividing the extent by the amount spaces the taps that
    // many texels apart: 1024 texels and an amount of 2 give 512, and 1 / 512 is two texels.
    AContext->SetShaderVariable("Width", TVector3D{sized ? extent / FBlurAmount : 32.0f, 0, 0, 0});
  }
}

// ---------------------------------------------------------------------------
// TBlurMaterialSource

void TBlurMaterialSource::Construct() {
  // A reset of the context can give the input pass a new output texture, so the message triggers
  // the same refresh as a change of passes.
  inherited::Construct();
  FContextResetOvrId = TMessageManager::DefaultManager()->SubscribeToMessage(
      TContextResetMessage::ClassInfo(), [this](TObject*, TMessageBase*) { DoPassesChanged(this); });
}

TBlurMaterialSource::~TBlurMaterialSource() {
  // The handler captures this object, so the subscription has to end before the object does. An id
  // of 0 stands for no subscription.
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager()->Unsubscribe(TContextResetMessage::ClassInfo(), FContextResetOvrId);
}

TMaterial* TBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TBlurMaterial::Create(this);
}

// Without an input pass nothing happens, so a texture set by hand stays.
void TBlurMaterialSource::DoPassesChanged(TObject*) {
  if (FInputPass)
    if (TBlurMaterial* material = BlurMaterial()) material->SetInputTexture(FInputPass->GetOutputTexture());
}

TPassBlurType TBlurMaterialSource::BlurType() const {
  return BlurMaterial() ? BlurMaterial()->BlurType() : TPassBlurType::RadialBlur;
}
// Changes the material alone. The iteration count of the pass follows just when the type is set
// through TKorvaneRenderPassBlur::SetBlurType.
void TBlurMaterialSource::SetBlurType(TPassBlurType AValue) {
  if (BlurMaterial()) BlurMaterial()->SetBlurType(AValue);
}
Single TBlurMaterialSource::Exposure() const { return BlurMaterial() ? BlurMaterial()->Exposure() : 1; }
void TBlurMaterialSource::SetExposure(Single AValue) {
  if (BlurMaterial()) BlurMaterial()->SetExposure(AValue);
}

TMaterial* TGlobalIllumBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TGlobalIllumBlurMaterial::Create(this);
}

TMaterial* TEmissiveBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TEmissiveBlurMaterial::Create(this);
}

TMaterial* TVSMBlurMaterialSource::CreateMaterial() { return TVSMBlurMaterial::Create(this); }

// ---------------------------------------------------------------------------
// TKorvaneRenderPassBlur

void TKorvaneRenderPassBlur::AfterConstruction() {
  FType = TRenderPassType::Post;
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::AfterConstruction();
  Blendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
  // The call is virtual and runs after construction, which is how the derived passes below get
  // their own material into this shared setup.
  AdoptShader(CreateMaterialSource());
  // One iteration suits the radial type; it is written straight to the field, without the checks
  // in StoreIterations.
  FIterations = 1;
  FPingPongMode = true;
}

TBlurMaterialSource* TKorvaneRenderPassBlur::CreateMaterialSource() {
  return FinishConstruction(new TBlurMaterialSource(this));
}

void TKorvaneRenderPassBlur::CreateRenderer() {
  // Set again so that each renderer is made with these flags, whatever was assigned to them since
  // construction.
  FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  inherited::CreateRenderer();
}

TBlurMaterial* TKorvaneRenderPassBlur::BlurMaterial() const {
  return FShader ? dynamic_cast<TBlurMaterial*>(FShader->Material()) : nullptr;
}

TPassBlurType TKorvaneRenderPassBlur::BlurType() const {
  return BlurMaterial() ? BlurMaterial()->BlurType() : TPassBlurType::RadialBlur;
}

// The material has to change first: StoreIterations asks it for the type and would force the count
// to 1 while it still said radial. The other types get 2, one for each direction, and a count set
// earlier is replaced.
void TKorvaneRenderPassBlur::SetBlurType(TPassBlurType AValue) {
  if (TBlurMaterial* material = BlurMaterial()) material->SetBlurType(AValue);
  StoreIterations(AValue == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TKorvaneRenderPassBlur::BlurMode() const {
  return BlurMaterial() ? BlurMaterial()->BlurMode() : TPassBlurMode::Horizontal;
}

void TKorvaneRenderPassBlur::SetBlurMode(TPassBlurMode AValue) {
  if (TBlurMaterial* material = BlurMaterial()) material->SetBlurMode(AValue);
}

Single TKorvaneRenderPassBlur::BlurAmount() const { return BlurMaterial() ? BlurMaterial()->BlurAmount() : 0; }

void TKorvaneRenderPassBlur::SetBlurAmount(Single AValue) {
  if (TBlurMaterial* material = BlurMaterial()) material->SetBlurAmount(AValue);
}

Single TKorvaneRenderPassBlur::Exposure() const { return BlurMaterial() ? BlurMaterial()->Exposure() : 1; }

void TKorvaneRenderPassBlur::SetExposure(Single AValue) {
  if (TBlurMaterial* material = BlurMaterial()) material->SetExposure(AValue);
}

// While loading, the number read is also kept aside, because the type may be read later. A count
// read while the type is still radial is stored as 1, the type then makes it 2, and Loaded brings
// the number from the stream back.
void TKorvaneRenderPassBlur::SetIterations(Integer AValue) {
  if (ComponentState().Contains(csLoading)) {
    FIterationsRead = true;
    FReadIterations = AValue;
  }
  StoreIterations(AValue);
}

void TKorvaneRenderPassBlur::StoreIterations(Integer AValue) {
  if (AValue > MaxBlurIterations) {
    Log::w("<WARNING> %s %s - %d blur iterations clamped to %d", {ClassName(), Name(), AValue, MaxBlurIterations});
    AValue = MaxBlurIterations;
  }
  // The radial blur is a single draw whatever was asked for. Without a material BlurType answers
  // radial, so the count is 1 then too.
  inherited::SetIterations(BlurType() == TPassBlurType::RadialBlur ? 1 : AValue);
}

void TKorvaneRenderPassBlur::Loaded() {
  inherited::Loaded();
  // Does nothing if no count was read, so the one chosen by the type stays. The exchange clears
  // the flag, and a second call cannot apply an old number.
  if (!std::exchange(FIterationsRead, false)) return;
  const Integer stored = FReadIterations;
  FReadIterations = -1;
  // Clamped once, when it was read.
  SetIterations(std::min(stored, MaxBlurIterations));
}

// With ping-pong the image other code should use is the renderer's composite texture; if there is
// none, the ordinary output serves.
TTexture* TKorvaneRenderPassBlur::GetFinalOutputTexture() {
  if (FPingPongMode && FRenderer && FRenderer->CompositeTexture()) return FRenderer->CompositeTexture()->KorvaneTexture();
  return GetOutputTexture();
}

// Reports which of the main renderer's targets this pass reads. The stored base texture is asked
// first, because the material's input may be the image of an iteration.
TRenderTargets TKorvaneRenderPassBlur::GBufferReads() const {
  auto* renderer = FViewport ? dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer()) : nullptr;
  if (!renderer) return {};
  // Once found, the first iteration's input is kept between scenes.
  TBlurMaterial* material = BlurMaterial();
  return renderer->GBufferTargetsOf(FBaseTexture.Get() ? FBaseTexture.Get()
                                    : material        ? material->InputTexture()
                                                      : nullptr);
}

// Tells whether the texture to blur has gone with its renderer and has no successor yet. The
// context's own target is fetched at every draw, so it is not waited for.
bool TKorvaneRenderPassBlur::BaseInputAwaited() const {
  if (FBaseFromContext) return false;
  if (!FBaseTexture.Empty()) return FBaseTexture.Awaiting();
  // Before the first scene: the input set.
  TBlurMaterial* material = BlurMaterial();
  return material && !material->InputFromContext() && material->InputAwaited();
}

// Skips the pass while its input is missing. FAwaitingSaid limits the log to one line for each
// such spell: it is set with the first message and cleared when the input is back.
bool TKorvaneRenderPassBlur::SkipRenderingRequested() const {
  const bool awaited = BaseInputAwaited();
  if (!awaited) {
    FAwaitingSaid = false;
  } else if (!std::exchange(FAwaitingSaid, true)) {
    Log::w("%s %s draws nothing: the texture it blurs went with its renderer's targets, and the renderer "
           "drawing now has none in its place",
           {ClassName(), Name().empty() ? Id() : Name()});
  }
  return inherited::SkipRenderingRequested() || awaited;
}

// Readies one iteration: drawing states, tile mask, ping-pong input and target, and last the clear
// for tiles that are not drawn. Several of these steps can run foreign handlers, hence the
// repeated checks that the pass and its context are still alive.
void TKorvaneRenderPassBlur::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  context->SetMemoryBarrierBits(AllMemoryBarriers());
  SetRectanglePassStates(context, this);
  // Comes before anything that asks the material for its input or shader, since both depend on
  // whether the iteration is odd.
  if (TBlurMaterialSource* source = BlurSource()) source->SetIteration(ACount);
  TBlurMaterial* material = BlurMaterial();
  // Rectangles left from an earlier draw would also confine the mask's draw and could hide tiles
  // that are lit now.
  ClearDrawArea();
  if (material && material->PrepareRadialKernel(context)) {
    // The mask's draw tells the record's OnApplyMaterial, whose handler may
    // free this pass or make the context anew.
    const TLives drawing(this, context);
    MakeTileMask(context, material);
    if (!drawing.Alive()) return;
    // The mask alone already gives the right image; the rectangles save the work of running the
    // shader over unlit tiles.
    if (FDrawLitAreaOnly && PassWorkSkipping)
      if (TTexture* input = material->GetInputTexture(context))
        SetDrawRects(LitTileRects(material, input->Width(), input->Height()));
  }
  if (FPingPongMode && material) {
    // Attached after the mask's draw, which borrows the target and puts the former one back.
    TTexture* previous = AttachPingPongTarget(ACount, EffectiveIterations());
    // The material's OnChange may free the pass (its viewport, its form) or
    // make its context anew (a resize of its renderer); the material is the
    // pass's own shader's.
    const TLives drawing(this, context);
    // Odd iterations read the image just drawn, even ones the base input. The material's input is
    // thereby overwritten within a scene, so the base is kept in the pass; without it the next
    // scene would blur this pass's own image.
    if (ACount % 2 != 0) {
      material->SetInputTexture(previous);
      if (!drawing.Alive()) return;
    } else {
      if (FBaseTexture.Empty() && !FBaseFromContext) {
        // The first scene finds what the first iteration reads: a texture
        // set from outside (followed as the material follows it), else the
        // context's target, taken anew at each draw.
        FBaseFromContext = material->FollowedInput().Empty() || material->InputFromContext();
        if (!FBaseFromContext) FBaseTexture = material->FollowedInput();
      } else if (!FBaseFromContext) {
        material->SetInputTexture(FBaseTexture);
        if (!drawing.Alive()) return;
      }
      if (FBaseFromContext) {
        material->UseContextInput();
        if (!drawing.Alive()) return;
      }
      PrepareRectangleTarget(context, this, TAlphaColorF{0, 0, 0, 0});
    }
  }
  // Only the marked tiles are drawn: the others get what black blurs to
  // from a clear, which costs a software rasterizer far less than the
  // kernel's draw.
  if (DrawAreaSet())
    if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
      // Comes after the target is attached, so it fills the texture about to be drawn, and it
      // replaces the transparent black that PrepareRectangleTarget left there.
      buffer->Clear(TRenderTargets{TRenderTarget::Color_0}, RadialKernelBlackBlur, 1.0f, 0, true);
      buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
}

// Turns the marked tiles into pixel rectangles for the draw. If the mask read fell back to all
// tiles, they cover the whole image.
std::vector<TRect> TKorvaneRenderPassBlur::LitTileRects(TBlurMaterial* AMaterial, Integer AWidth, Integer AHeight) {
  const Integer tilesX = AMaterial->TilesX(), tilesY = AMaterial->TilesY();
  const std::vector<Byte>& mask = AMaterial->TileMaskBytes();
  // Without a mask of this image, the whole image.
  if (tilesX != (AWidth + 7) / 8 || tilesY != (AHeight + 7) / 8 ||
      mask.size() != static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY))
    return {TRect::Create(0, 0, AWidth, AHeight)};
  const auto marked = [&](Integer AX, Integer AY) {
    return mask[static_cast<size_t>(AY) * static_cast<size_t>(tilesX) + static_cast<size_t>(AX)] != 0;
  };
  // The runs of marked tiles of each row; a run the row before had too
  // grows that row's rectangle.
  TBandRects rects;
  for (Integer y = 0; y < tilesY; ++y) {
    // The last row is cut at the image's edge: with a height of 20, tile row 2 runs from 16 to 20
    // and not to 24.
    const Integer top = y * 8, bottom = std::min(AHeight, (y + 1) * 8);
    for (Integer x = 0; x < tilesX;) {
      if (!marked(x, y)) {
        ++x;
        continue;
      }
      // The end is one past the last marked tile, so tiles 2, 3 and 4 give end 5 and the pixels
      // from 16 up to 40.
      Integer end = x + 1;
      while (end < tilesX && marked(end, y)) ++end;
      rects.Add(x * 8, std::min(AWidth, end * 8), top, bottom);
      x = end;
    }
    // Called for rows without marked tiles too, so that runs above and below a gap are not joined
    // across it.
    rects.NextBand();
  }
  return std::move(rects.Rects());
}

// Draws the row texture with the material's own apply step and has it read back into the tile
// mask, leaving the former target attached again.
void TKorvaneRenderPassBlur::MakeTileMask(TKorvaneContext* AContext, TBlurMaterial* AMaterial) {
  TTexture* rows = AMaterial->TileRows();
  TFrameBufferObject* buffer = AContext->DefaultFrameBuf();
  // Without a texture or buffer to draw into, all tiles are marked and the kernel covers the whole
  // image.
  if (!rows || !buffer) {
    AMaterial->ReadTileMask(false);
    return;
  }
  TTexture* target = buffer->GetTextureByRenderTarget(TRenderTarget::Color_0);
  // The draw's handler (OnApplyMaterial) may free this pass with its
  // material and target, or the context: what went is left alone.
  const TLives drawing(this, AContext, AMaterial);
  // Runs on every way out, exceptions included. If the step were left on, the blur itself would be
  // drawn with the row shader.
  const TFinally restore([&] {
    if (!drawing.Alive()) return;
    AMaterial->SetTileMaskStep(TBlurMaterial::TTileMaskStep::None);
    if (target) AContext->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
  });
  // The rectangle covers the context; the narrower target takes its corner.
  AContext->AttachTextureToDefaultBuffer(rows, TRenderTarget::Color_0);
  // Makes the draw below pick the row shader in DoApply.
  AMaterial->SetTileMaskStep(TBlurMaterial::TTileMaskStep::Rows);
  RenderToContext(AContext, rows,
                  TRectF::Create(0, 0, static_cast<Single>(AContext->Width()), static_cast<Single>(AContext->Height())),
                  TPointF{0, 0});
  if (drawing.Alive()) AMaterial->ReadTileMask();
}

// Resets depth testing, depth writing and the face state after each iteration, then runs the
// inherited step even without a context.
void TKorvaneRenderPassBlur::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    context->SetContextState(TContextState::csZTestOff);
    context->SetContextState(TContextState::csZWriteOff);
    context->SetContextState(TContextState::csFrontFace);
  }
  inherited::DoOnRenderPassEnd(ACount, APass);
}

// ---------------------------------------------------------------------------
// the global-illumination blur

TBlurMaterialSource* TKorvaneRenderPassGlobalIllumBlur::CreateMaterialSource() {
  return FinishConstruction(new TGlobalIllumBlurMaterialSource(this));
}

// Asks to be told when the pass is freed, so that Notification can drop the pointer, and withdraws
// that request from the pass it replaces.
void TKorvaneRenderPassGlobalIllumBlur::SetGlobalIllumPass(TKorvaneRenderPassController* AValue) {
  if (FGlobalIllumPass && FGlobalIllumPass != AValue) FGlobalIllumPass->RemoveFreeNotification(this);
  FGlobalIllumPass = AValue;
  if (FGlobalIllumPass) FGlobalIllumPass->FreeNotification(this);
  UpdateInput();
}

void TKorvaneRenderPassGlobalIllumBlur::UpdateInput() {
  FDoUpdateTexture = false;
  TBlurMaterial* material = BlurMaterial();
  if (!material || !FGlobalIllumPass) return;
  // The stored base goes first: an even iteration would otherwise put the old texture back over
  // the new one. It also has to precede SetInputTexture, whose change handlers may free this pass.
  ForgetBaseTexture();
  material->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TKorvaneRenderPassGlobalIllumBlur::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  // A pending update is carried out here, once the inherited step has finished; UpdateInput clears
  // the flag itself.
  if (FDoUpdateTexture) UpdateInput();
}

void TKorvaneRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // The freed pass's output goes with it, so the pointer, the stored base and the material's input
  // are all dropped together.
  if (AOperation == opRemove && AComponent && AComponent == FGlobalIllumPass) {
    FGlobalIllumPass = nullptr;
    ForgetBaseTexture();
    if (TBlurMaterial* material = BlurMaterial()) material->SetInputTexture(nullptr);
  }
}

// ---------------------------------------------------------------------------
// the emissive blur

TBlurMaterialSource* TKorvaneRenderPassEmissiveBlur::CreateMaterialSource() {
  return FinishConstruction(new TEmissiveBlurMaterialSource(this));
}

// Gives the material's input of the moment, which after an odd ping-pong iteration is the image of
// the iteration before.
TTexture* TKorvaneRenderPassEmissiveBlur::EmissiveTexture() const {
  return BlurMaterial() ? BlurMaterial()->InputTexture() : nullptr;
}

void TKorvaneRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* AValue) {
  // Forgets the old base, so the next even iteration takes the new texture as its starting point.
  ForgetBaseTexture();
  if (TBlurMaterial* material = BlurMaterial()) material->SetInputTexture(AValue);
}

// ---------------------------------------------------------------------------
// the variance shadow-map blur

TBlurMaterialSource* TKorvaneRenderPassVSMBlur::CreateMaterialSource() {
  return FinishConstruction(new TVSMBlurMaterialSource(this));
}

void TKorvaneRenderPassVSMBlur::AfterConstruction() {
  inherited::AfterConstruction();
  // All of this follows the inherited step, which sets a post pass with a single iteration and
  // would overwrite it.
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RectToFBO;
  SetViewportSize({1024, 1024});
  FOverwriteViewportSize = true;
  // The material starts Gaussian: a horizontal and a vertical iteration.
  FIterations = 2;
  FPingPongMode = true;
}

void TKorvaneRenderPassVSMBlur::DoCreateCompositeTexture(TObject*, TPoint& ASize, Single AScale,
                                                         TKorvaneTextureBitmap*& ATexture) {
  // Two channels of 32-bit float hold the map's values without clamping them to 0 to 1 or rounding
  // them to 8 bits.
  ATexture = CreateMapTexture(ASize, AScale, TPixelFormatEx::RG32F, TPixelFormatEx::RG, dtFloat);
}

void TKorvaneRenderPassVSMBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  // Compared before the inherited handling, which could change the shader's input pass and make
  // the test miss.
  if (AOperation == opRemove && FShader && AComponent && AComponent == FShader->InputPass()) {
    // Cut first, so that GetInputTexture no longer asks the pass being freed for its output.
    FShader->SetInputPass(nullptr);
    ForgetBaseTexture();
    if (TBlurMaterial* material = BlurMaterial()) material->SetInputTexture(nullptr);
  }
  inherited::Notification(AComponent, AOperation);
}

}  // namespace Korvane
