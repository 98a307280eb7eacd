// The fragment builder's tree, its TLocals record, and the functions and
// steps that compute the lit colour (light directions, attenuation, shading
// models, physically based shading, texture coordinates, base colour, colour
// sum and output). Shadows, surface effects, fog and the outputs are in
// Korvane.Material.FragmentShader.Effects.cpp.
#include "lib/materials/Korvane.Material.FragmentShader.h"

#include <algorithm>

#include "lib/materials/Korvane.Material.FragmentShader.Text.h"
#include "lib/materials/Korvane.Material.ShaderData.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

using enum TKorvaneShaderNodeVariableType;
using FragmentDetail::ApplyVaryingForm;
using FragmentDetail::ColorOutput;
using FragmentDetail::Condition;
using FragmentDetail::CRLF;
using FragmentDetail::SampleTexCoord;
using FragmentDetail::VariantOf;
using TAspect = TKorvaneShaderVariant::TAspect;

namespace FragmentDetail {

// Removes the "vars." prefix from the text a step has just appended, for shaders whose varyings
// are plain globals and not members of a struct. Steps write the prefixed form, remember the
// length of AOut before they start and pass it as AFrom, so text before that point is left alone.
// With VARYING_STRUCTS defined the prefixed form is already right and nothing changes.
void ApplyVaryingForm(const TKorvaneNodeBuilder* ABuilder, std::string& AOut, size_t AFrom) {
  if (ABuilder->Defined("VARYING_STRUCTS")) return;
  // The text is compacted in place: r reads, w writes, and w never passes r, so no unread
  // character is overwritten. For "vars.v_A" r jumps to 5, three characters are copied to the
  // front, w ends at 3 and the resize leaves "v_A".
  size_t w = AFrom;
  for (size_t r = AFrom; r < AOut.size();) {
    // Near the end of the text compare sees fewer than five characters and reports a difference,
    // so the tail is copied unchanged. The match looks at no character before it, so an identifier
    // that merely ends in "vars" and is followed by a dot would lose those five characters too.
    if (AOut.compare(r, 5, "vars.") == 0) {
      r += 5;
      continue;
    }
    AOut[w++] = AOut[r++];
  }
  AOut.resize(w);
}

// With USE_TEXTURE the coordinate is the local one that the texture coordinate step has tiled and
// wrapped; without it that step writes nothing, so the raw varying is used. The second form
// carries the "vars." prefix, so a caller has to run ApplyVaryingForm over the text it builds from
// this.
const char* SampleTexCoord(const TKorvaneNodeBuilder* ABuilder) {
  return ABuilder->Defined("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
}

// The result is null for a builder that is not a fragment shader and while no variant is set.
// Callers take null to mean that the general text, with its tests at run time, is wanted.
const TKorvaneShaderVariant* VariantOf(const TKorvaneNodeBuilder* ABuilder) {
  const auto* fragment = dynamic_cast<const TKorvaneGLSLFragmentShader*>(ABuilder);
  return fragment ? fragment->Variant() : nullptr;
}

// Gives the text to put inside an if: the general test when the aspect is open, or the literal
// "true" or "false" when the variant has settled it. The surrounding braces stay the same in both
// forms. ADecided is evaluated by the caller before this function checks the variant, so callers
// guard it, as in "v && v->Specular".
std::string Condition(const TKorvaneNodeBuilder* ABuilder, TKorvaneShaderVariant::TAspect AAspect, bool ADecided,
                      const char* AGeneral) {
  const TKorvaneShaderVariant* v = VariantOf(ABuilder);
  if (!v || !v->Decides(AAspect)) return AGeneral;
  return ADecided ? "true" : "false";
}

// The input must use bare "\n" line ends, since an existing "\r\n" would come out as "\r\r\n".
std::string CRLF(std::string_view AText) {
  std::string s;
  // The extra sixteenth leaves room for one line end in 16 characters, so 1600 characters reserve
  // 1700. It affects reallocation, not the result, and text with shorter lines simply grows
  // further.
  s.reserve(AText.size() + AText.size() / 16);
  for (char c : AText) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

}  // namespace FragmentDetail

namespace {

// The light type of the block whose steps are written, -1 outside one.
Integer SlotLightType(const TKorvaneNodeBuilder* ABuilder) {
  const auto* fragment = dynamic_cast<const TKorvaneGLSLFragmentShader*>(ABuilder);
  return fragment ? fragment->SlotLightType() : -1;
}

// The light direction and attenuation functions ask this to choose which GLSL functions to emit,
// and the lights loop makes the same test to choose between a for loop and fixed blocks. The
// answers have to agree, or a block would call a function that was not written.
bool LightsDecided(const TKorvaneNodeBuilder* ABuilder) {
  const TKorvaneShaderVariant* v = VariantOf(ABuilder);
  return v && v->Decides(TKorvaneShaderVariant::aspLights);
}

}  // namespace

// ---------------------------------------------------------------------------
// Variants

TKorvaneShaderVariant TKorvaneShaderVariant::Of(const TKorvaneShaderData& AData, uint8_t AAspects) {
  TKorvaneShaderVariant v;
  // The mask drops bits that name no known aspect. Key puts Decided in its lowest six bits, so a
  // stray higher bit would run into the light count. Fields of aspects that stay open keep the
  // values of a fresh record, so data that does not affect the text does not split the keys.
  v.Decided = AAspects & (aspLights | aspFog | aspTranslucent | aspClipPlane | aspSpecular | aspAlphaCutoff);
  if (v.Decides(aspLights)) {
    // The loop runs no turn for a count below 1.
    const Integer count = std::max<Integer>(AData.LightsCount, 0);
    // The count is checked against MaxLights before the loop starts, which keeps the index within
    // LightTypes. Too many lights means the lights are left undecided and the general loop handles
    // them.
    bool known = count <= MaxLights;
    for (Integer i = 0; known && i < count; ++i) {
      const Integer type = AData.Lights[i].LightType;
      // Types outside 0 to 2 cannot be fixed because the general text mixes its cases for them. A
      // type 5, for example, gets its direction from GetSpotLightDir but neither the spot falloff
      // nor the cone test, which compare with 2. None of the three fixed blocks gives that result.
      known = type >= 0 && type <= 2;
      if (known) v.LightTypes[static_cast<size_t>(i)] = static_cast<uint8_t>(type);
    }
    if (known) {
      v.LightsCount = count;
    } else {
      // Falling back also clears the types copied so far. With types 1 and 5, the 1 was already
      // stored when the 5 ended the loop, and leaving it would give a different key to records
      // that lead to the same text.
      v.Decided &= static_cast<uint8_t>(~aspLights);
      v.LightTypes = {};
    }
  }
  // The conditions as the general text tests them.
  if (v.Decides(aspFog)) {
    // The order of the tests settles overlapping bits: without the enabled bit the mode is Off
    // whatever else is set, linear wins over exponential, and an enabled mode with neither bit is
    // squared exponential.
    const Integer mode = AData.FogMode;
    v.Fog = (mode & ShaderFogEnabled) == 0          ? TFog::Off
            : (mode & ShaderFogLinear) != 0         ? TFog::Linear
            : (mode & ShaderFogExponential) != 0    ? TFog::Exponential
                                                    : TFog::SquaredExponential;
  }
  if (v.Decides(aspTranslucent))
    v.Translucent = (AData.Options & ShaderOptionTranslucentPass) == ShaderOptionTranslucentPass;
  if (v.Decides(aspClipPlane)) v.ClipPlane = (AData.Options & ShaderOptionClipPlane) == ShaderOptionClipPlane;
  // This has to stay the same comparison as the "_Material[0]._Shininess > 1.0" written by the
  // light shading step. A shininess of exactly 1.0 therefore decides for no highlight in both
  // forms.
  if (v.Decides(aspSpecular)) v.Specular = AData.Material[0].Shininess > 1.0f;
  if (v.Decides(aspAlphaCutoff)) v.AlphaCutoff = AData.Material[0].AlphaCutoff.X > 0.01f;
  return v;
}

// Packs the record into one number so that variants can be compared by value. Two lights of types
// 1 and 2 add 2 << 6 = 128, 1 << 10 = 1024 and 2 << 12 = 8192, together 9344, on top of the
// Decided bits. A new field or a larger MaxLights needs the shifts after it moved, as the fields
// lie next to each other.
UInt64 TKorvaneShaderVariant::Key() const {
  // Decided 6 bits, count 4, types 2 each (16), fog 2, flags 4.
  UInt64 key = Decided;
  key |= static_cast<UInt64>(LightsCount) << 6;
  // Unused slots are packed as well, so they must hold the same value in equal variants. Of writes
  // just the slots below the count and resets the whole array when it gives up.
  for (size_t i = 0; i < MaxLights; ++i) key |= static_cast<UInt64>(LightTypes[i] & 3) << (10 + 2 * i);
  key |= static_cast<UInt64>(Fog) << 26;
  key |= static_cast<UInt64>(Translucent) << 28;
  key |= static_cast<UInt64>(ClipPlane) << 29;
  key |= static_cast<UInt64>(Specular) << 30;
  key |= static_cast<UInt64>(AlphaCutoff) << 31;
  return key;
}

// ---------------------------------------------------------------------------
// TLocals

TKorvaneGLSLFragmentShaderLocalsStructNode::TKorvaneGLSLFragmentShaderLocalsStructNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneGLSLLocalsStructNode(ABuilder) {
  SetId("TLocals");
  const TValue zero3 = TValue::From(TPoint3D{0, 0, 0});
  const TValue one3 = TValue::From(TPoint3D{1, 1, 1});
  // One row of the table: the name and type of a member, the defines attached to its declaration,
  // its start value and the value it takes under DEFERRED. An empty Deferred adds no conditional
  // value.
  struct M {
    const char* Name;
    TKorvaneShaderNodeVariableType Type;
    std::initializer_list<const char*> Defines;
    TValue Value;
    TValue Deferred;
  };
  // The steps write these members by name inside their text, as in "LOCALS.Shading", so a rename
  // here needs the same change in each step. Attenuation sums, ShadowSum and the light colours
  // start at zero because the light steps add to them. Ambient, Diffuse and Specular start at one
  // under DEFERRED, where the lights loop is marked as not wanted and they serve as plain factors.
  const M members[] = {
      {"LightDir", stVec4, {"LIGHTING"}, {}, {}},
      {"LightVec", stVec3, {"LIGHTING"}, {}, {}},
      {"LightType", stInt, {"LIGHTING"}, {}, {}},
      {"LightDist", stFloat, {"LIGHTING"}, {}, {}},
      {"Attenuation", stFloat, {"LIGHTING"}, TValue::From(1.0f), {}},
      {"SceneAttenuation", stFloat, {"LIGHTING"}, TValue::From(0.0f), {}},
      {"Ambient", stVec3, {"LIGHTING"}, zero3, one3},
      {"Diffuse", stVec3, {"LIGHTING"}, zero3, one3},
      {"Specular", stVec3, {"LIGHTING"}, zero3, one3},
      {"Emissive", stVec3, {}, zero3, zero3},
      {"TexCoord0", stVec2, {"USE_TEXTURE"}, {}, {}},
      {"TexCoord1", stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"}, {}, {}},
      {"TexCoord2", stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"}, {}, {}},
      {"TexCoord3", stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"}, {}, {}},
      {"TransfVertPos", stVec3, {}, {}, {}},
      {"FragDepth", stFloat, {}, {}, {}},
      {"Normal", stVec3, {}, {}, {}},
      {"FragViewDir", stVec3, {}, {}, {}},
      {"SpecularColor", stVec3, {"LIGHTING"}, zero3, {}},
      {"BaseColor", stVec4, {}, TValue::From(TAlphaColorF{1, 1, 1, 1}), {}},
      {"SumColor", stVec3, {}, one3, {}},
      {"Alpha", stFloat, {}, TValue::From(1.0f), {}},
      {"Shading", stVec2, {"LIGHTING"}, {}, {}},
      {"ShadowSum", stFloat, {"LIGHTING", "SHADOW"}, TValue::From(0.0f), {}},
      {"BumpSum", stVec2, {}, TValue::From(TPointF{1, 1}), {}},
  };
  for (const auto& m : members) {
    auto* v = AddDeclaration(m.Name, m.Type, "", false, 0, m.Value);
    for (const char* d : m.Defines) v->AddDefine(d);
    if (!m.Deferred.IsEmpty()) v->SetConditionalValue("DEFERRED", m.Deferred);
  }
}

// ---------------------------------------------------------------------------
// Functions

void TKorvaneGLSLPackingFuncsNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING") || !Builder()->Defined("PACKED_NORMAL")) return;
  // The converted text is built on the first call and shared by later ones, which works because
  // nothing in it depends on the builder; the defines are tested before it and decide just whether
  // it is appended. The other function nodes follow the same pattern. Unpacking maps 0..1 to
  // -1..1, so 0.75 becomes 0.5, and Common_PackNormal turns 0.5 back into 0.75.
  static const std::string text = CRLF(R"(vec3 Common_UnpackNormal(in vec3 norm){
  return norm * 2.0 - 1.0;
}

vec3 Common_UnpackNormalLA(in vec4 norm){
  vec3 l_Normal = norm.agb;
  l_Normal.z = sqrt(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y);
  return l_Normal * 2.0 - 1.0;
}

vec3 Common_PackNormal(in vec3 norm){
  return norm * 0.5 + 0.5;
}

)");
  AOut += text;
}

void TKorvaneGLSLGetDirLightDirectionFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING")) return;
  // The direction is negated so that it points from the surface towards the light: a light shining
  // along (0, -1, 0) yields (0, 1, 0). It is not normalized here, so the shading takes the length
  // of the stored direction as it is. The returned distance is measured to the light's position.
  static const std::string text = CRLF(R"(float GetDirLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir){
  p_LightDir = -_Lights[i]._Direction;
  return distance(_Lights[i]._Position.xyz, p_TransVertPos);
}

)");
  AOut += text;
}

void TKorvaneGLSLGetPointLightDirectionFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING")) return;
  static const std::string text = CRLF(
      R"(float GetPointLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = vec4(normalize(l_VP), 0.0);
  p_HalfVector = normalize(l_VP - p_TransVertPos);
  return length(l_VP);
}

)");
  AOut += text;
}

void TKorvaneGLSLGetSpotLightDirectionFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING")) return;
  // For a spot light p_HalfVector carries the unit vector from the fragment to the light, which
  // the falloff and attenuation functions take as input. p_LightDir comes from the light's own
  // axis and not from the fragment's position, unlike for a point light. The length is taken from
  // l_VP before normalizing, as the attenuation needs the true distance.
  static const std::string text = CRLF(
      R"(float GetSpotLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = -_Lights[i]._Direction;
  p_HalfVector = normalize(l_VP);
  return length(l_VP);
}

)");
  AOut += text;
}

void TKorvaneGLSLGetLightDirectionFuncNode::WriteTo(std::string& AOut) const {
  // A variant deciding the lights calls the function of each light's type.
  if (!Builder()->Defined("LIGHTING") || LightsDecided(Builder())) return;
  // The directional case sets p_HalfVector itself because GetDirLightDir has no such parameter and
  // an out parameter left unwritten is undefined in GLSL. Types other than 0 and 1 end in the spot
  // function. The three functions called here must come earlier in the program, which the order in
  // DoBuildNodes provides.
  static const std::string text = CRLF(
      R"(float GetLightDir(in int p_Index, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){
  int l_LightType = _Lights[p_Index]._LightType;
  if(l_LightType == 0){
    p_HalfVector = vec3(0.0);
    return GetDirLightDir(p_Index, p_TransVertPos, p_LightDir);
  }
  if(l_LightType == 1){
    return GetPointLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
  }
  return GetSpotLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
}

)");
  AOut += text;
}

void TKorvaneGLSLGetSpotFalloffFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING")) return;
  // The w of the direction packs the inner cosine (integer part / 1000) and
  // the outer one (fraction); a w of at most 0.001 means no falloff.
  static const std::string text = CRLF(R"(float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){
  vec3 l_L = normalize(p_HalfVector);
  vec3 l_Spot = normalize(p_LightDirection.xyz);
  float l_CurAngleCos = dot(-l_L, l_Spot);
  float l_InnerAngleCos = floor(p_LightDirection.w) * 0.001;
  float l_OuterAngleCos = fract(p_LightDirection.w);
  float l_InnerMinusOuterAngleCos = l_InnerAngleCos - l_OuterAngleCos;
  return clamp((l_CurAngleCos - l_OuterAngleCos) / l_InnerMinusOuterAngleCos, step(p_LightDirection.w, 0.001), 1.0);
}

)");
  AOut += text;
}

// Brightness falls as 1 / (constant + linear * d + quadratic * d * d): with 1, 0.1 and 0.01 at
// distance 10 that is 1 / 3. Spot lights are cut to zero below the cutoff cosine and are otherwise
// weighted by the cosine raised to the spot exponent.
void TKorvaneGLSLGetLightAttenuationFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("LIGHTING")) return;
  // The decided form has no function for directional lights, since their block sets the
  // attenuation to 1.0 directly. The formulas here and in the general text below must be changed
  // together, or a variant would look different from the general shader.
  if (LightsDecided(Builder())) {
    // The general function with its test of the light type decided.
    static const std::string decided = CRLF(R"(float getPointAttenuation(in int p_Index, in float p_Distance){
  return 1.0 / (_Lights[p_Index]._ConstantAttenuation + _Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance);
}

float getSpotAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){
  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + _Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance);
  float l_SpotDot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));
  if(l_SpotDot < _Lights[p_Index]._SpotCosCutoff){
    l_Attenuation *= 0.0;
  } else {
    l_Attenuation *= pow(l_SpotDot, _Lights[p_Index]._SpotExponent);
  }
  return l_Attenuation;
}

)");
    AOut += decided;
    return;
  }
  static const std::string text = CRLF(R"(float getAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){
  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + _Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance);
  if(_Lights[p_Index]._LightType == 2){
    float l_SpotDot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));
    if(l_SpotDot < _Lights[p_Index]._SpotCosCutoff){
      l_Attenuation *= 0.0;
    } else {
      l_Attenuation *= pow(l_SpotDot, _Lights[p_Index]._SpotExponent);
    }
  }
  return l_Attenuation;
}

)");
  AOut += text;
}

void TKorvaneGLSLGetShadingFuncsNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("LIGHTING")) return;
  static const std::string diffuse = CRLF(R"(float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){
  return max(0.0, dot(p_Normal, p_LightDir));
}

)");
  static const std::string phong = CRLF(
      R"(float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  vec3 l_R = -reflect(p_LightDir, p_Normal);
  return pow(max(dot(l_R, p_ViewDir), 0.0), p_Shiny);
}

)");
  static const std::string blinn = CRLF(
      R"(float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  return pow(max(0.0, dot(normalize(p_ViewDir + p_LightDir), p_Normal)), p_Shiny);
}

)");
  AOut += diffuse;
  // PHONG wins when both models are defined, and with neither no specular function is written. The
  // light shading step picks the function name in the same order, so the two choices have to stay
  // alike. Both models clamp the cosine at zero before pow, whose result is undefined in GLSL for
  // a negative base.
  if (b->Defined("PHONG"))
    AOut += phong;
  else if (b->Defined("BLINNPHONG"))
    AOut += blinn;
}

// The sampled alpha is reshaped by log(1 + a), so a full alpha of 1 becomes about 0.693. A result
// of at most 0.04 makes the function return false, and the base colour step then discards the
// fragment. p_Color is written in both cases.
void TKorvaneGLSLGetTextureAtlasFuncNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("USE_TEXTURE_ATLAS")) return;
  static const std::string text = CRLF(
      R"(bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec2 p_PointCoord, in vec2 p_TexSize, out vec4 p_Color){
  p_Color = tex2D(p_Texture, p_TexCoord0 + p_PointCoord * p_TexSize);
  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0);
  if(p_Color.a <= 0.04){
    return false;
  }
  return true;
}

)");
  AOut += text;
}

// The whole block is emitted on PBR alone. The steps that call into it sit after the functions in
// the program, in main.
void TKorvaneGLSLPBRFuncsNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("PBR")) return;
  static const std::string text = CRLF(FragmentDetail::PBRFunctions);
  AOut += text;
}

// ---------------------------------------------------------------------------
// Steps

void TKorvaneGLSLSpecularColorNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("LIGHTING")) return;
  // The zero matters when USE_SPECULAR is missing, because the specular map step adds to this
  // member and does not assign it. This step therefore has to run before that one.
  AOut += b->Defined("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                                     : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

void TKorvaneGLSLEmissiveColorNode::WriteTo(std::string& AOut) const {
  // The alpha of the emissive colour acts as its strength: (1, 0.5, 0) with alpha 0.5 gives (0.5,
  // 0.25, 0). With PBR the prepare step scales the value again, and the merged colour adds it at
  // the end.
  AOut += Builder()->Defined("USE_EMISSIVE")
              ? "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
              : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

void TKorvaneGLSLGetTransfVertPosNode::WriteTo(std::string& AOut) const {
  // The length is taken before appending so that ApplyVaryingForm rewrites just this step's text.
  // The view direction step reads TransfVertPos, so this step has to come first in main.
  const size_t from = AOut.size();
  AOut += "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\r\n  LOCALS.FragDepth = gl_FragCoord.z;\r\n";
  ApplyVaryingForm(Builder(), AOut, from);
}

void TKorvaneGLSLGetNormalNode::WriteTo(std::string& AOut) const {
  // With BUMP nothing is written here, so another step has to fill LOCALS.Normal before the light
  // shading reads it. Otherwise the third column of the v_TBN matrix is the normal, taken without
  // normalizing it again.
  if (Builder()->Defined("BUMP")) return;
  const size_t from = AOut.size();
  AOut += "  LOCALS.Normal = vars.v_TBN[2];\r\n";
  ApplyVaryingForm(Builder(), AOut, from);
}

void TKorvaneGLSLGetFragViewDirNode::WriteTo(std::string& AOut) const {
  AOut += "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

void TKorvaneGLSLTextureCoordsNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("USE_TEXTURE")) return;
  const size_t from = AOut.size();
  // The null entry stands for set 0, which needs no define beyond USE_TEXTURE; the other three are
  // skipped when theirs is missing. The index i also numbers the names in the text, so l_Tiling0
  // to l_Tiling3 can share the scope of main without clashing.
  static const char* const sets[] = {nullptr, "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"};
  for (int i = 0; i < 4; ++i) {
    if (sets[i] && !b->Defined(sets[i])) continue;
    const std::string n = std::to_string(i);
    const std::string tc = "LOCALS.TexCoord" + n;
    AOut += "  " + tc + " = vars.v_TexCoord" + n + ";\r\n";
    AOut += "  vec2 l_Tiling" + n + " = _Material[0]._Texture[0]._Tiling;\r\n";
    // Tiling multiplies the coordinate and mod wraps it into 0..1: 0.75 with a tiling of 2 becomes
    // 1.5 and then 0.5. GLSL's mod follows the sign of the divisor, so -0.25 wraps to 0.75.
    AOut += "  " + tc + " = vec2(mod(" + tc + ".x * l_Tiling" + n + ".x, 1.0), mod(" + tc + ".y * l_Tiling" + n +
            ".y, 1.0));\r\n";
  }
  ApplyVaryingForm(b, AOut, from);
}

// Sets up the surface values for physically based shading ahead of the lights. The names it
// declares, such as l_N, l_V, l_F0, l_CDiff, l_AO and l_LightIntensity, are locals of main that
// the light shading and merged colour steps use. Those steps use them under the same two defines,
// so the conditions must stay in line.
void TKorvaneGLSLPBRPrepareNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("LIGHTING") || !b->Defined("PBR")) return;
  const size_t from = AOut.size();
  const std::string tc = SampleTexCoord(b);
  const bool tex = b->Defined("PBR_TEX");
  if (tex) {
    // The albedo texture is converted from sRGB to linear because the lighting formulas work on
    // linear values, while the alpha is copied unconverted. Without PBR_TEX nothing here writes
    // BaseColor, and l_Albedo reads what the locals hold at this point, white unless an earlier
    // step has changed it.
    if (b->Defined("PBR_TEX_ALBEDO") && b->Defined("USE_TEXTURE0"))
      AOut += "  vec4 l_AlbedoTex = tex2D(_Texture0, " + tc +
              ");\r\n"
              "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTex);\r\n"
              "  LOCALS.Alpha = l_AlbedoTex.a;\r\n";
    else
      AOut += "  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\r\n"
              "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  }
  AOut += "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\r\n";
  const bool metallicTex = tex && b->Defined("PBR_TEX_METALLIC");
  const bool roughnessTex = tex && b->Defined("PBR_TEX_ROUGHNESS");
  const bool aoTex = tex && b->Defined("PBR_TEX_AO");
  // The metallic and roughness fallbacks read this brightness, so it must be declared when either
  // texture is missing. The three weights add up to 1, so an albedo of 0.4 in each channel gives
  // 0.4 * 2.25 = 0.9.
  if (!(metallicTex && roughnessTex && aoTex))
    AOut += "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\r\n";
  // With a texture, the pass value is an optional factor: a sample of 0.8 becomes 0.4 with a
  // factor of 0.5 but stays 0.8 with a factor of 0, because values up to PBR_Epsilon are ignored.
  // Without a texture the factor applies directly and 0 means 0, raised to the epsilon below.
  // Roughness and occlusion follow the same rule, reading the green and red channels.
  if (metallicTex)
    AOut += "  float l_Metallic = tex2D(_MetalnessTexture, " + tc +
            ").b;\r\n"
            "  if(_PassData[0]._PBRMetallic > PBR_Epsilon){ l_Metallic *= _PassData[0]._PBRMetallic; }\r\n";
  else
    AOut += "  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\r\n";
  AOut += "  l_Metallic = max(l_Metallic, PBR_Epsilon);\r\n";
  if (roughnessTex)
    AOut += "  float l_Roughness = tex2D(_RoughnessTexture, " + tc +
            ").g;\r\n"
            "  if(_PassData[0]._PBRRoughness > PBR_Epsilon){ l_Roughness *= _PassData[0]._PBRRoughness; }\r\n";
  else
    AOut += "  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;\r\n";
  // The lower bound keeps roughness from reaching zero, where D_GGX would divide zero by zero for
  // a half vector lying exactly on the normal.
  AOut += "  l_Roughness = max(l_Roughness, PBR_Epsilon);\r\n";
  if (aoTex)
    AOut += "  float l_AO = tex2D(_AmbientOcclusionTexture, " + tc +
            ").r;\r\n"
            "  if(_PassData[0]._PBRAO > PBR_Epsilon){ l_AO *= _PassData[0]._PBRAO; }\r\n";
  else
    AOut += "  float l_AO = _PassData[0]._PBRAO;\r\n";
  AOut += "  l_AO = max(l_AO, PBR_Epsilon);\r\n";
  if (tex && b->Defined("PBR_TEX_EMISSIVE"))
    AOut += "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, " + tc + ").rgb * PBR_EmissiveFac;\r\n";
  else
    AOut += "  LOCALS.Emissive = LOCALS.Emissive * PBR_EmissiveFac;\r\n";
  // A shininess above 1 is taken as a scale of 100, so 50 becomes 0.5 while 1.0 stays as it is.
  // Shading starts at one here because the light step multiplies it under PBR. l_F0 and l_CDiff
  // are declared without a value, and both branches that follow must set them.
  AOut +=
      "  vec3 l_N = LOCALS.Normal;\r\n"
      "  vec3 l_V = LOCALS.FragViewDir;\r\n"
      "  float l_NdotV = max(0.0, dot(l_N, l_V));\r\n"
      "  float l_Shininess = _Material[0]._Shininess;\r\n"
      "  if(l_Shininess > 1.0){ l_Shininess /= 100.0; }\r\n"
      "  float l_SpecularWeight = 1.0;\r\n"
      "  vec3 l_F90 = vec3(1.0);\r\n"
      "  float l_Ior = 1.5;\r\n"
      "  LOCALS.Shading = vec2(1.0, 1.0);\r\n"
      "  float l_LightIntensity = 0.0;\r\n"
      "  vec3 l_F0;\r\n"
      "  vec3 l_CDiff;\r\n";
  // With a specular map, glossiness sets the roughness: a shininess of 0.5 and an alpha of 0.8
  // give 1 - 0.4 = 0.6, replacing the value found above. Diffuse is reduced by the strongest
  // channel of l_F0. Without the map, metalness moves colour from diffuse to specular: an albedo
  // of 0.8 at metallic 0.5 gives a diffuse of 0.4 and an l_F0 of 0.42.
  if (b->Defined("SpecularMapTexture"))
    AOut += "  l_F0 = _Material[0]._Specular.rgb;\r\n"
            "  vec4 l_SpecularGlossiness = sRGBToLinear(tex2D(_SpecularMapTexture, " + tc +
            "));\r\n"
            "  l_Roughness = l_Shininess * l_SpecularGlossiness.a;\r\n"
            "  l_F0 *= l_SpecularGlossiness.rgb;\r\n"
            "  l_Roughness = 1.0 - l_Roughness;\r\n"
            "  l_CDiff = l_Albedo * (1.0 - max(max(l_F0.r, l_F0.g), l_F0.b));\r\n";
  else
    AOut += "  l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\r\n"
            "  l_Roughness = applyIorToRoughness(l_Roughness, l_Ior);\r\n"
            "  l_F0 = mix(Fdielectric, l_Albedo, l_Metallic);\r\n";
  // The BRDF functions expect the squared roughness, so a roughness of 0.5 is passed as 0.25. The
  // three sums are reset because their start value is one under DEFERRED, which would otherwise be
  // added to the light.
  AOut +=
      "  float l_AlphaRoughness = l_Roughness * l_Roughness;\r\n"
      "  LOCALS.Diffuse = vec3(0.0);\r\n"
      "  LOCALS.Specular = vec3(0.0);\r\n"
      "  LOCALS.Ambient = vec3(0.0);\r\n";
  ApplyVaryingForm(b, AOut, from);
}

TKorvaneGLSLLightsLoopNode::TKorvaneGLSLLightsLoopNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneGLSLForLoopNode(ABuilder) {
  AddDefine("LIGHTING");
  AddNotDefine("DEFERRED");
  // The loop bound is looked up while the node is being built, so the globals and their uniforms
  // must exist before the loop is added. Without globals count is null and the condition is built
  // on a null reference.
  TKorvaneNodeEntity* count =
      ABuilder->Globals() ? ABuilder->Globals()->FindNode<TKorvaneVariableNode>("_LightsCount", true) : nullptr;
  auto i = TKorvaneGLSLVariable::Build(ABuilder, "i", stInt);
  // The plain pointer is taken before std::move gives the node to the assignment, since i no
  // longer holds it afterwards. The condition and the increment refer to that same variable node.
  // Its name must stay "i", because the steps inside the loop write "_Lights[i]" as fixed text.
  TKorvaneNodeEntity* index = i.get();
  auto zero = TKorvaneGLSLConstantValue::Build(ABuilder, "", TValue::From<int32_t>(0));
  SetLoopVariable(
      TKorvaneOperationNode::Build(ABuilder, TKorvaneShaderNodeOperator::snopAssign, std::move(i), std::move(zero)));
  SetCondition(TKorvaneOperationNode::Build(ABuilder, TKorvaneShaderNodeOperator::snopLT,
                                            TKorvaneReferenceNode::Build(ABuilder, index),
                                            TKorvaneReferenceNode::Build(ABuilder, count)));
  SetLoopOp(TKorvaneOperationNode::Build(ABuilder, TKorvaneShaderNodeOperator::snopPostInc,
                                         TKorvaneReferenceNode::Build(ABuilder, index), nullptr));
}

// With the lights decided, the loop is unrolled into one block for each light, and each block gets
// the text of its light's type. Types 0 and 2 yield a directional block with i = 0 and a spot
// block with i = 1, and a count of 0 yields nothing. In other cases the inherited for loop is
// written.
void TKorvaneGLSLLightsLoopNode::WriteTo(std::string& AOut) const {
  const auto* fragment = dynamic_cast<const TKorvaneGLSLFragmentShader*>(Builder());
  const TKorvaneShaderVariant* v = fragment ? fragment->Variant() : nullptr;
  if (!v || !v->Decides(TKorvaneShaderVariant::aspLights)) {
    TKorvaneGLSLForLoopNode::WriteTo(AOut);
    return;
  }
  for (Integer k = 0; k < v->LightsCount; ++k) {
    // The braces give each light its own scope, as the child steps declare names such as l_Falloff
    // again in each block. The constant i takes the place of the loop variable, so the child text
    // works in both forms.
    AOut += "  {\r\n    const int i = " + std::to_string(k) + ";\r\n";
    // The slot type tells the shading step which case to write and is valid just while the
    // children of this block are written. It goes back to -1 afterwards, so text written outside a
    // block gets the general form. If a child throws, ToString resets it.
    fragment->SetSlotLightType(v->LightTypes[static_cast<size_t>(k)]);
    TKorvaneCompositeNode::WriteTo(AOut);
    fragment->SetSlotLightType(-1);
    AOut += "  }\r\n";
  }
}

void TKorvaneGLSLGetLightShadingNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("LIGHTING")) return;
  const size_t from = AOut.size();
  // Cases 0 to 2 are the default text with its tests of the type already answered, and have to
  // give the same values for their type. Each declares l_Falloff, which the common text below
  // reads. The default case calls GetLightDir and getAttenuation, which exist just when the lights
  // are undecided, the same condition under which the slot type is -1.
  switch (SlotLightType(b)) {
    case 0:
      AOut +=
          "    LOCALS.LightType = _Lights[i]._LightType;\r\n"
          "    LOCALS.LightVec = vec3(0.0);\r\n"
          "    LOCALS.LightDist = GetDirLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir);\r\n"
          "    float l_Falloff = 1.0;\r\n"
          "    LOCALS.Attenuation = 1.0;\r\n";
      break;
    case 1:
      AOut +=
          "    LOCALS.LightType = _Lights[i]._LightType;\r\n"
          "    LOCALS.LightDist = GetPointLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    float l_Falloff = 1.0;\r\n"
          "    LOCALS.Attenuation = getPointAttenuation(i, LOCALS.LightDist);\r\n";
      break;
    case 2:
      AOut +=
          "    LOCALS.LightType = _Lights[i]._LightType;\r\n"
          "    LOCALS.LightDist = GetSpotLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    float l_Falloff = 1.0;\r\n"
          "    l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    LOCALS.Attenuation = getSpotAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);\r\n";
      break;
    default:
      AOut +=
          "    LOCALS.LightType = _Lights[i]._LightType;\r\n"
          "    LOCALS.LightDist = GetLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    float l_Falloff = 1.0;\r\n"
          "    if(LOCALS.LightType == 2){\r\n"
          "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    }\r\n"
          "    if(LOCALS.LightType == 0){\r\n"
          "      LOCALS.Attenuation = 1.0;\r\n"
          "    } else {\r\n"
          "      LOCALS.Attenuation = getAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);\r\n"
          "    }\r\n";
  }
  // The sum over the lights is clamped to 1 in the merged colour: 0.3 and 0.5 give 0.8, and three
  // lights at 0.5 count as 1. It must be added once for each light.
  AOut +=
      "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\r\n"
      "\r\n";
  if (b->Defined("PBR")) {
    // Here the light's contribution goes straight into Diffuse and Specular, which is why the
    // lighting sum step writes nothing under PBR. The radiance includes the cosine l_NdotL, so a
    // light behind the surface adds nothing. The intensities are summed apart and averaged in the
    // merged colour.
    AOut +=
        "    vec3 l_L = LOCALS.LightDir.xyz;\r\n"
        "    vec3 l_H = normalize(l_V + l_L);\r\n"
        "    l_LightIntensity += _Lights[i]._Intensity;\r\n"
        "    float l_NdotL = max(0.0, dot(l_N, l_L));\r\n"
        "    float l_NdotH = max(0.0, dot(l_N, l_H));\r\n"
        "    float l_VdotH = max(0.0, dot(l_V, l_H));\r\n"
        "    vec3 l_Radiance = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * l_NdotL;\r\n"
        "    LOCALS.Diffuse += l_Radiance * BRDF_lambertian(l_F0, l_F90, l_CDiff, l_SpecularWeight, l_VdotH);\r\n"
        "    LOCALS.Specular += l_Radiance * BRDF_specularGGX(l_F0, l_F90, l_AlphaRoughness, l_SpecularWeight, "
        "l_VdotH, l_NdotL, l_NdotV, l_NdotH);\r\n"
        "\r\n"
        "    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));\r\n";
  } else {
    // Shading is assigned afresh for each light, x for diffuse and y for specular, so nothing
    // carries over from the previous one. The zero in y is needed because the highlight below is
    // conditional and may not be written at all.
    AOut +=
        "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\r\n"
        "    LOCALS.Shading.y = 0.0;\r\n";
    const char* specular =
        b->Defined("PHONG") ? "lightComputeSpecularPhong" : b->Defined("BLINNPHONG") ? "lightComputeSpecular" : nullptr;
    const TKorvaneShaderVariant* v = VariantOf(b);
    if (specular)
      AOut.append("    if(")
          .append(Condition(b, TKorvaneShaderVariant::aspSpecular, v && v->Specular, "_Material[0]._Shininess > 1.0"))
          .append("){\r\n      LOCALS.Shading.y = ")
          .append(specular)
          .append("(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);\r\n    }\r\n");
    // Both parts are scaled alike: a diffuse of 0.8 with an attenuation of 0.5 and a falloff of
    // 0.5 leaves 0.2.
    AOut += "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\r\n";
  }
  ApplyVaryingForm(b, AOut, from);
}

// Adds one light to the totals and reads the Shading that the shading step left in the same turn,
// so it has to follow that step inside the loop. Ambient light is added without attenuation. With
// a _ShadingIntensity of 1, a diffuse colour of 1, an intensity of 2 and a Shading.x of 0.2 add
// 0.4.
void TKorvaneGLSLLightingSumNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("LIGHTING") || b->Defined("PBR")) return;
  AOut +=
      "    LOCALS.Shading *= _ShadingIntensity;\r\n"
      "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\r\n"
      "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;\r\n";
  if (b->Defined("USE_SPECULAR")) AOut += "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n";
  AOut += "\r\n";
}

namespace {

// The three sources of the base colour: the texture, the vertex colour, the
// material's diffuse colour; the lit form takes the alpha from the source.
void WriteBaseColorSources(const TKorvaneNodeBuilder* b, std::string& AOut, bool ALit) {
  // The sources are tried in order, and a texture needs both USE_TEXTURE and USE_TEXTURE0; with
  // just the first define the vertex colour or the material is used. The text names varyings with
  // the "vars." prefix, so the caller has to apply ApplyVaryingForm afterwards.
  const bool vertexColor = b->Defined("USE_VERTEXCOLOR");
  if (b->Defined("USE_TEXTURE") && b->Defined("USE_TEXTURE0")) {
    AOut += "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\r\n";
    if (vertexColor) AOut += "  LOCALS.BaseColor *= vars.v_Color0;\r\n";
    if (ALit && vertexColor)
      AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a * vars.v_Color0.a;\r\n";
    else
      AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else if (vertexColor) {
    AOut += "  LOCALS.BaseColor = vars.v_Color0;\r\n";
    AOut += ALit ? "  LOCALS.Alpha = vars.v_Color0.a;\r\n" : "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else {
    AOut += "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
    AOut += ALit ? "  LOCALS.Alpha = _Material[0]._Diffuse.a;\r\n" : "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  }
}


}  // namespace

// Chooses one of four forms, with BUMP taking precedence over the atlas and the atlas over the
// plain sources.
void TKorvaneGLSLGetBaseColorNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  const size_t from = AOut.size();
  const bool lighting = b->Defined("LIGHTING");
  if (b->Defined("BUMP") && b->Defined("PBR")) {
    // With lighting nothing is written, so the base colour and alpha set before the lights, in the
    // physically based prepare step or by the locals' start values, are kept.
    if (!lighting) WriteBaseColorSources(b, AOut, false);
  } else if (b->Defined("BUMP")) {
    if (b->Defined("USE_TEXTURE") && b->Defined("USE_TEXTURE0"))
      AOut += "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\r\n";
    else
      AOut += "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
    AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else if (b->Defined("USE_TEXTURE_ATLAS")) {
    const std::string tc = SampleTexCoord(b);
    // For point sprites gl_PointCoord picks the position inside the atlas cell. The other form
    // passes a zero point coordinate, which removes the size term in GetTextureAtlasColor, so the
    // texture is sampled exactly at l_OfsTexCoord0.
    if (b->Defined("USE_POINTSPRITE")) {
      AOut += "  if(!GetTextureAtlasColor(_Texture0, " + tc +
              ", gl_PointCoord, _TextureSize, LOCALS.BaseColor)){ discard; }\r\n";
    } else {
      AOut += "  vec2 l_OfsTexCoord0 = (" + tc + " / _TextureSize) + _TextureOfs;\r\n";
      AOut += "  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, vec2(0.0, 0.0), _TextureSize, "
              "LOCALS.BaseColor)){ discard; }\r\n";
    }
    AOut.append("  ").append(ColorOutput(b)).append(" = LOCALS.BaseColor;\r\n");
    AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else {
    WriteBaseColorSources(b, AOut, lighting);
  }
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLSpecularMapNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("SPECULARMAP")) return;
  const size_t from = AOut.size();
  // Adds to the value from the specular colour step, so the map and the material colour combine.
  // The merged colour multiplies the specular light by the sum, which is why this step stands
  // before it.
  AOut.append("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, ").append(SampleTexCoord(b)).append(").rgb;\r\n");
  ApplyVaryingForm(b, AOut, from);
}

// Combines the totals of the lights with the material into SumColor. It expects the loop to be
// finished and the base colour to be set, and leaves brightness and output to the steps after it.
void TKorvaneGLSLMergedColorOutputNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (b->Defined("LIGHTING")) {
    if (b->Defined("PBR")) {
      AOut += "  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;\r\n";
      // With the specular map the material's specular colour is already part of l_F0, so it is
      // left out here to avoid applying it twice.
      AOut += b->Defined("SpecularMapTexture")
                  ? "  LOCALS.Specular *= l_AO;\r\n"
                  : "  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\r\n";
      AOut +=
          "  LOCALS.Ambient = LOCALS.Diffuse * _Material[0]._Ambient.rgb * l_AO;\r\n";
      // The summed intensity is turned into an average, so intensities of 2 and 4 give 3. The test
      // keeps the division away from a count of zero, where the factor becomes 1. Emissive is
      // added after tone mapping and attenuation, so neither of them dims it.
      const TKorvaneShaderVariant* v = VariantOf(b);
      AOut.append("  if(")
          .append(Condition(b, TKorvaneShaderVariant::aspLights, v && v->LightsCount > 0, "_LightsCount > 0"))
          .append(
          "){\r\n"
          "    l_LightIntensity /= float(_LightsCount);\r\n"
          "  } else {\r\n"
          "    l_LightIntensity = 1.0;\r\n"
          "  }\r\n"
          "  LOCALS.Diffuse += LOCALS.Specular;\r\n"
          "  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;\r\n"
          "  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;\r\n"
          "  LOCALS.SumColor = toneMap(LOCALS.SumColor, 1.0);\r\n"
          "  LOCALS.SumColor *= l_LightIntensity;\r\n"
          "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);\r\n"
          "  LOCALS.SumColor += LOCALS.Emissive;\r\n"
          "\r\n");
    } else {
      // The light totals are weighted by the material, added, and then tinted by the base colour.
      // Ambient 0.2 * 0.5, diffuse 0.8 * 0.5 and specular 0.1 make 0.6; a base colour of 0.5 and
      // full attenuation leave 0.3, and an emissive of 0.1 raises it to 0.4.
      AOut +=
          "  LOCALS.Specular *= LOCALS.SpecularColor;\r\n"
          "  LOCALS.SumColor = _Material[0]._Ambient.rgb * LOCALS.Ambient + _Material[0]._Diffuse.rgb * "
          "LOCALS.Diffuse + LOCALS.Specular;\r\n"
          "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
          "LOCALS.BaseColor.rgb);\r\n"
          "  LOCALS.SumColor += LOCALS.Emissive;\r\n";
    }
    // The shadow factor is applied after the emissive part has been added, so it darkens that too.
    // ShadowSum starts at zero, and if no step adds to it the colour turns black.
    if (b->Defined("SHADOW"))
      AOut +=
          "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);\r\n"
          "  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n";
  } else {
    // Without lighting the material's colours are simply added and tinted by the base colour. The
    // sum is not clamped here and may exceed 1. The emissive colour is read from the material, not
    // from LOCALS.Emissive.
    AOut +=
        "  LOCALS.SumColor = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a + _Material[0]._Ambient.rgb + "
        "_Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb;\r\n"
        "  LOCALS.SumColor = LOCALS.SumColor * LOCALS.BaseColor.rgb;\r\n";
  }
}

void TKorvaneGLSLBrightnessColorNode::WriteTo(std::string& AOut) const {
  AOut += "  LOCALS.SumColor *= _Brightness;\r\n";
}

// Alpha is scaled here, after the base colour step has set it, and written together with the final
// SumColor. Changes to either local after this step do not reach the value assigned here.
void TKorvaneGLSLFragColorOutputNode::WriteTo(std::string& AOut) const {
  AOut += "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n";
  AOut.append("  ").append(ColorOutput(Builder())).append(" = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n");
}

// ---------------------------------------------------------------------------
// Builder

uint8_t TKorvaneGLSLFragmentShader::VariantAspects() const {
  using V = TKorvaneShaderVariant;
  // Reports which aspects the current defines let into the text. An aspect is left out when no
  // test in the text depends on it, since deciding it would give different keys to identical
  // shaders. Fog is reported whatever the defines are.
  uint8_t aspects = V::aspFog;
  const bool lighting = Defined("LIGHTING");
  // The lights loop is marked as not wanted under DEFERRED, but the merged colour of the PBR form
  // still tests the light count, so that combination keeps the aspect.
  if (lighting && (!Defined("DEFERRED") || Defined("PBR"))) aspects |= V::aspLights;
  if (!Defined("DEPRECATED")) aspects |= V::aspTranslucent;
  if (Defined("CLIPPINGPLANE")) aspects |= V::aspClipPlane;
  // The shininess test is written just for the two classic models outside PBR, which matches the
  // condition in the light shading step.
  if (lighting && !Defined("PBR") && (Defined("PHONG") || Defined("BLINNPHONG"))) aspects |= V::aspSpecular;
  if (Defined("USE_ALPHACUTOFF")) aspects |= V::aspAlphaCutoff;
  return aspects;
}

// Writes the shader for one variant by setting it on the builder and running the ordinary
// ToString, whose nodes look it up through VariantOf. The address is held just for the duration of
// the call, so a temporary is fine. The builder is changed meanwhile, so calls on the same builder
// must not overlap.
std::string TKorvaneGLSLFragmentShader::ToString(const TKorvaneShaderVariant& AVariant) {
  FVariant = &AVariant;
  FSlotLightType = -1;
  try {
    std::string text = ToString();
    FVariant = nullptr;
    return text;
  } catch (...) {
    // A variant left set after an exception would point to an object that may be gone and would
    // alter the next general text. The slot type is reset too, because the throw may have come
    // from inside a light's block.
    FVariant = nullptr;
    FSlotLightType = -1;
    throw;
  }
}

void TKorvaneGLSLFragmentShader::DoInitDefines() {
  TKorvaneGLSLNodeBuilder::DoInitDefines();
  AddDefine("FRAGMENTSHADER");
  // This define makes ApplyVaryingForm keep the "vars." prefix, so the varyings are read through
  // the struct unless it is removed later.
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
  AddDefine("USE_EMISSIVE");
}

void TKorvaneGLSLFragmentShader::DoBuildNodes() {
  TKorvaneCompositeNode* root = SourceCode();
  root->AddNew<TKorvaneGLSLPragma>();
  auto* g = root->AddNew<TKorvaneGlobalsNode>();
  // The globals must be registered, and the uniforms added, before the lights loop is created
  // further down, as its constructor searches them for _LightsCount.
  SetGlobals(g);
  g->Types()->AddNew<TKorvaneGLSLLightType>();
  g->Types()->AddNew<TKorvaneGLSLTextureType>();
  g->Types()->AddNew<TKorvaneGLSLMaterialType>();
  g->Types()->AddNew<TKorvaneGLSLPassDataType>();
  auto* locals = g->Types()->AddNew<TKorvaneGLSLFragmentShaderLocalsStructNode>();
  g->Uniforms()->AddNew<TKorvaneGLSLUBOShaderData>();
  auto* io = g->Varying()->AddNew<TKorvaneGLSLInOutNode>();
  io->Mode = TKorvaneGLSLInOutMode::VaryingIn;
  AddStageVaryings(io);
  TKorvaneCompositeNode* f = g->Functions();
  // GLSL needs a function declared before it is called, so the order matters: the three direction
  // functions come before GetLightDir, which calls them.
  f->AddNew<TKorvaneGLSLPackingFuncsNode>();
  f->AddNew<TKorvaneGLSLGetDirLightDirectionFuncNode>();
  f->AddNew<TKorvaneGLSLGetPointLightDirectionFuncNode>();
  f->AddNew<TKorvaneGLSLGetSpotLightDirectionFuncNode>();
  f->AddNew<TKorvaneGLSLGetLightDirectionFuncNode>();
  f->AddNew<TKorvaneGLSLGetSpotFalloffFuncNode>();
  f->AddNew<TKorvaneGLSLGetLightAttenuationFuncNode>();
  f->AddNew<TKorvaneGLSLGetShadingFuncsNode>();
  f->AddNew<TKorvaneGLSLGetTextureFuncsNode>();
  f->AddNew<TKorvaneGLSLGetTextureAtlasFuncNode>();
  f->AddNew<TKorvaneGLSLBasicShadowFuncsNode>();
  f->AddNew<TKorvaneGLSLBumpFuncsNode>();
  f->AddNew<TKorvaneGLSLPOMFuncsNode>();
  f->AddNew<TKorvaneGLSLPBRFuncsNode>();
  f->AddNew<TKorvaneGLSLFogFuncNode>();
  FSurfaceFunction = f->AddNew<TKorvaneSurfaceShaderFuncNode>();

  // The output locations follow the sections.
  struct O {
    const char* Name;
    TKorvaneShaderNodeVariableType Type;
    bool Deferred;
  } outputs[] = {{"o_Albedo", stVec4, false},    {"o_Alpha", stFloat, false},     {"o_Position", stVec4, false},
                 {"o_Normals", stVec3, false},   {"o_Emissive", stVec3, false},   {"o_Components", stVec4, true},
                 {"o_Ambient", stVec3, true},    {"o_Specular", stVec3, true}};
  // The location counts on through the deferred outputs whether or not they end up in the text, so
  // the numbers do not depend on the defines: o_Albedo is 0, o_Emissive 4 and o_Specular 7.
  // Inserting an output in the middle shifts those after it.
  int32_t location = 0;
  for (const auto& o : outputs) {
    auto* out = g->AddNew<TKorvaneGLSLLayoutLocation>();
    out->Kind = TKorvaneGLSLLayoutKind::LayoutOutput;
    out->Index = location++;
    out->Variable = TKorvaneGLSLVariable::Build(this, o.Name, o.Type);
    out->AddNotDefine("DEPRECATED");
    if (o.Deferred) out->AddDefine("DEFERRED");
  }

  auto* main = root->AddNew<TKorvaneGLSLMainNode>();
  SetEntryPoint(main);
  // The steps run in the order they are added, each using locals set before it: position before
  // view direction, normal and texture coordinates before the PBR preparation, and that before the
  // lights.
  main->AddNew<TKorvaneGLSLClippingPlaneNode>();
  main->AddNew<TKorvaneGLSLMatricesOutNode>();
  // Hands over the TLocals type created above, so the pointer must come from this same build.
  main->AddNew<TKorvaneGLSLLightingLocalsNode>()->Struct = locals;
  main->AddNew<TKorvaneGLSLSpecularColorNode>();
  main->AddNew<TKorvaneGLSLEmissiveColorNode>();
  main->AddNew<TKorvaneGLSLGetTransfVertPosNode>();
  main->AddNew<TKorvaneGLSLGetNormalNode>();
  main->AddNew<TKorvaneGLSLGetFragViewDirNode>();
  main->AddNew<TKorvaneGLSLTextureCoordsNode>();
  main->AddNew<TKorvaneGLSLPOMApplyNode>();
  main->AddNew<TKorvaneGLSLGetBumpNormalNode>();
  main->AddNew<TKorvaneGLSLPBRPrepareNode>();
  auto* loop = main->AddNew<TKorvaneGLSLLightsLoopNode>();
  // Shading comes first in each turn because the sum step reads the Shading and Attenuation it
  // leaves behind.
  loop->AddNew<TKorvaneGLSLGetLightShadingNode>();
  loop->AddNew<TKorvaneGLSLLightingSumNode>();
  loop->AddNew<TKorvaneGLSLAddShadowNode>();
  // The surface steps are gathered in their own node, which is filled completely before ownership
  // passes to the builder; the pointer is empty after the move. Base colour comes before the
  // merged colour that multiplies by it, then brightness scales the sum, and the output step
  // writes it.
  auto surface = std::make_unique<TKorvaneSurfaceShaderNode>(this);
  surface->AddNew<TKorvaneGLSLGetBaseColorNode>();
  surface->AddNew<TKorvaneGLSLAlphaCutoffNode>();
  surface->AddNew<TKorvaneGLSLSpecularMapNode>();
  surface->AddNew<TKorvaneGLSLAddEnvironmentNode>();
  surface->AddNew<TKorvaneGLSLAddReflectionNode>();
  surface->AddNew<TKorvaneGLSLAddRefractionNode>();
  surface->AddNew<TKorvaneGLSLSurfaceShaderExec>();
  surface->AddNew<TKorvaneGLSLMergedColorOutputNode>();
  surface->AddNew<TKorvaneGLSLBrightnessColorNode>();
  surface->AddNew<TKorvaneGLSLFragColorOutputNode>();
  surface->AddNew<TKorvaneGLSLColorClipNode>();
  surface->AddNew<TKorvaneGLSLFogApplyNode>();
  surface->AddNew<TKorvaneGLSLWeightedBlendedOITNode>();
  SetSurfaceShader(std::move(surface));
}

}  // namespace Korvane
