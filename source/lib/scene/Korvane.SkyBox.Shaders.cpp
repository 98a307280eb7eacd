/*
 * Builds the GLSL source of the sky's two vertex and three pixel shaders by joining shared text
 * pieces. The vertex shaders pass position, normal and texture coordinate to the pixel shaders,
 * which write colour, alpha, position, normal and emission to five outputs. All of them read the
 * same uniform block, so one record serves every mode. The order of the pieces matters, because
 * GLSL needs a name declared before it is used. A change to a shared piece reaches every shader
 * that includes it.
 */
#include "lib/scene/Korvane.SkyBox.Shaders.h"

namespace Korvane::SkyBoxShaders {

namespace {

// GLSL requires the version directive before any other code, so each source has to start with this
// piece. Version 430 also allows the explicit binding on the uniform block.
const char* const VersionLine = "#version 430\n\n\n";

// Bit values tested against _FogMode. They must agree with the number the material's DoApply
// builds, where bit 1 is the on switch and the mode is added to it: 3 is linear fog, 5 is
// exponential and 9 is squared exponential.
const char* const FogDefines = R"(#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8

)";

// Thin wrappers that give the GLSL texture calls other names. CubeMapPixel samples its cube map
// through texCube.
const char* const TextureFunctions = R"(vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord){
  return texture(p_Sampler, p_Coord);
}
vec4 tex2DProj(sampler2D p_Sampler, vec4 p_Coord){
  return textureProj(p_Sampler, p_Coord);
}
vec4 tex3D(sampler3D p_Sampler, vec3 p_Coord){
  return texture(p_Sampler, p_Coord);
}
vec4 texCube(samplerCube p_Sampler, vec3 p_Coord){
  return texture(p_Sampler, p_Coord);
}

)";

// The std140 layout of TSkyBoxShaderData; the reserved fields are the
// padding std140 puts before the next vec4.
const char* const UniformBlock = R"(layout(std140, binding = 0) uniform SkyBoxShaderData {
  mat4 _ModelViewProjMatrix;
  mat4 _ModelMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec4 _Diffuse;
  vec4 _Emissive;
  vec4 _Resolution;
  vec2 _CrescentOfs;
  float _CrescentMoon;
  float _MoonSurface;
  float _DepolarizationFactor;
  float _Luminance;
  float _MieCoefficient;
  float _MieDirectionalG;
  float _MieV;
  float _MieZenithLength;
  vec4 _MieKCoefficient;
  vec3 _Primaries;
  float _NumMolecules;
  float _Rayleigh;
  float _RayleighZenithLength;
  float _RefractiveIndex;
  float _SunAngularDiameterDegrees;
  float _SunIntensityFactor;
  float _SunIntensityFalloffSteepness;
  float _TonemapWeighting;
  float _Turbidity;
  float _Inclination;
  float _Azimuth;
  float _StarDensity;
  float _StarProbe;
  float _StarSize;
  float _StarSpark;
  float _StarBrightness;
  vec4 _StarColor;
  vec4 _CloudColor;
  int _CloudIterations;
  float _CloudFrequency;
  float _CloudAmplitude;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
};

)";

// 1.0 means no fog, 0.0 the full fog colour.
const char* const FogFunction = R"(float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Dist = length(p_VertPos - p_EyePos);
  float l_Fog;
  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);
  } else if((_FogMode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Dist * _FogDensity);
  } else {
    l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

)";

// Names and types must match the inputs in FragmentInputsOutputs, or the program won't link. The
// texture coordinate has three components so that it can carry either a cube map direction or a
// flat coordinate with 1 as its third part.
const char* const VertexOutputs = R"(out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;

)";

// The locations fix which render target receives which value, so renumbering them would send data
// to the wrong target. Each pixel shader writes all five, because an output left unwritten is
// undefined.
const char* const FragmentInputsOutputs = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;

)";

// The common start of the three pixel shaders. The fog defines and the uniform block have to
// precede FogFunction, which reads both.
std::string FragmentHead() {
  return std::string(VersionLine) + FogDefines + TextureFunctions + UniformBlock;
}

// The procedural sky after the shared pieces.
const char* const ProcConstants = R"(const float SB_PI = 3.141592653589793238462643383279502884197169;
const vec3 UP = vec3(0.0, -1.0, 0.0);

)";

// Gradient noise and the clouds made from it. hash gives a corner a value from -0.5 to 0.5, and
// grad3D turns it into one of 16 cases: 0.12345 becomes 1234, whose low four bits are 2, giving x
// - y. perlinNoise3D blends the eight corners with fade, which is flat at 0 and 1, so cell borders
// don't show. fbm sums octaves and caps them at 16 whatever the record holds. clouds returns early
// when there are no iterations or almost no alpha, which saves the whole sum, and reads
// v_EyeVertPos, so the inputs must be declared first.
const char* const ProcNoise = R"(float rand(vec2 p_St){
  return fract(sin(dot(p_St, vec2(12.9898, 78.233))) * 43758.5453123);
}
float hash(vec3 p){
  return fract(sin(15.32758341 * p.x + 39.786792357 * p.y + 59.4583127 * p.z + 7.5312) * 43758.236237153) - 0.5;
}

float fade(float t){
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}
float grad3D(float p_Hash, vec3 p){
  int k = int(10000.0 * p_Hash) & 15;
  float a = k < 8 ? p.x : p.y;
  float b = k < 4 ? p.y : ((k == 12 || k == 14) ? p.x : p.z);
  return ((k & 1) == 0 ? a : -a) + ((k & 2) == 0 ? b : -b);
}
float perlinNoise3D(vec3 p_Position){
  vec3 i = floor(p_Position);
  vec3 f = p_Position - i;
  float u = fade(f.x);
  float v = fade(f.y);
  float w = fade(f.z);
  float c000 = grad3D(hash(i), f);
  float c100 = grad3D(hash(i + vec3(1.0, 0.0, 0.0)), f - vec3(1.0, 0.0, 0.0));
  float c010 = grad3D(hash(i + vec3(0.0, 1.0, 0.0)), f - vec3(0.0, 1.0, 0.0));
  float c110 = grad3D(hash(i + vec3(1.0, 1.0, 0.0)), f - vec3(1.0, 1.0, 0.0));
  float c001 = grad3D(hash(i + vec3(0.0, 0.0, 1.0)), f - vec3(0.0, 0.0, 1.0));
  float c101 = grad3D(hash(i + vec3(1.0, 0.0, 1.0)), f - vec3(1.0, 0.0, 1.0));
  float c011 = grad3D(hash(i + vec3(0.0, 1.0, 1.0)), f - vec3(0.0, 1.0, 1.0));
  float c111 = grad3D(hash(i + vec3(1.0, 1.0, 1.0)), f - vec3(1.0, 1.0, 1.0));
  float x00 = mix(c000, c100, u);
  float x10 = mix(c010, c110, u);
  float x01 = mix(c001, c101, u);
  float x11 = mix(c011, c111, u);
  return mix(mix(x00, x10, v), mix(x01, x11, v), w);
}
float fbm(vec3 p_Position, int p_Octaves){
  float l_Sum = 0.0;
  float l_Frequency = _CloudFrequency;
  float l_Amplitude = _CloudAmplitude;
  int l_Count = min(p_Octaves, 16);
  for(int i = 0; i < l_Count; i++){
    l_Sum += perlinNoise3D(p_Position * l_Frequency) * l_Amplitude;
    l_Amplitude *= 0.5;
    l_Frequency *= 2.0;
  }
  return l_Sum;
}
vec3 clouds(vec3 p_Direction, vec3 p_Fade){
  if(_CloudIterations <= 0 || _CloudColor.a <= 0.0001){
    return vec3(0.0);
  }
  return _CloudColor.rgb * fbm(v_EyeVertPos.xyz, _CloudIterations) * p_Fade * _CloudColor.a;
}

)";

const char* const ProcScattering = R"(vec3 totalRayleigh(vec3 p_Lambda){
  float n = _RefractiveIndex;
  float pn = _DepolarizationFactor;
  return (8.0 * pow(SB_PI, 3.0) * pow(pow(n, 2.0) - 1.0, 2.0) * (6.0 + 3.0 * pn))
       / (3.0 * _NumMolecules * pow(p_Lambda, vec3(4.0)) * (6.0 - 7.0 * pn));
}
vec3 totalMie(vec3 p_Lambda, vec3 p_K, float p_T){
  float c = 0.2 * p_T * 1.0e-17;
  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / p_Lambda, vec3(_MieV - 2.0)) * p_K;
}
float rayleighPhase(float p_CosTheta){
  return (3.0 / (16.0 * SB_PI)) * (1.0 + pow(p_CosTheta, 2.0));
}
float henyeyGreensteinPhase(float p_CosTheta, float g){
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - pow(g, 2.0)) / pow(1.0 - 2.0 * g * p_CosTheta + pow(g, 2.0), 1.5));
}
float sunIntensity(float p_Zenith){
  float l_Angle = acos(clamp(p_Zenith, -1.0, 1.0));
  return _SunIntensityFactor * max(0.0, 1.0 - exp(-((SB_PI / 1.95 - l_Angle) / _SunIntensityFalloffSteepness)));
}
vec3 stars(vec2 p_UV){
  if(_StarDensity < 1.0 || _StarSize < 0.0001){
    return vec3(0.0);
  }
  float l_Size = _StarDensity;
  float l_Prob = _StarProbe;
  vec3 p = vec3(p_UV.x, p_UV.y, 1.0) * _Resolution.xyz;
  p.xy = p.xy + p.xy * sin(p_UV);
  vec2 l_Cell = floor(p.xy / l_Size);
  float l_StarValue = rand(l_Cell);
  float l_Light = 0.0;
  if(l_StarValue > l_Prob){
    vec2 l_Center = l_Size * l_Cell + vec2(l_Size * 0.5, l_Size * 0.5);
    float t = (0.9 + 0.2 * sin(8.0 + (l_StarValue - l_Prob) / (1.0 - l_Prob) * 45.0)) * _StarSize;
    float l_Dist = smoothstep(0.0, _StarSpark, distance(p.xy, l_Center) / (0.5 * l_Size));
    l_Light = (1.0 - clamp(l_Dist, 0.0, 1.0)) * t * t / (abs(p.y - l_Center.y) * abs(p.x - l_Center.x));
  } else if(rand(p_UV / 20.0) > 0.996){
    float r = rand(p_UV);
    l_Light = r * (0.85 * sin(5.0 * r + 720.0 * r) + 0.95) * _StarBrightness;
  }
  return vec3(l_Light * l_Light) * _StarColor.rgb;
}

const float TM_A = 0.15;
const float TM_B = 0.50;
const float TM_C = 0.10;
const float TM_D = 0.20;
const float TM_E = 0.02;
const float TM_F = 0.30;
vec3 Uncharted2Tonemap(vec3 W){
  return ((W * (TM_A * W + TM_C * TM_B) + TM_D * TM_E) / (W * (TM_A * W + TM_B) + TM_D * TM_F)) - TM_E / TM_F;
}

)";

// UP points to negative y, so a high sun has a negative y. With the eye at the origin, inclination
// 0.4 and azimuth 0.22 put the sun at y of about -121400, and l_SunFade is about 0.76. Clamping
// l_ViewAngle at zero keeps the zenith angle within 90 degrees, so the base of the -1.253 power
// stays at 3.885 or more. The same factor fades the stars out towards the horizon. Star light is
// added to the colour and also handed back through p_Emissive. Dividing by the curve's value at
// _TonemapWeighting maps that brightness to 1.
const char* const ProcSky = R"(vec3 ProceduralSky(inout vec3 p_Emissive){
  vec3 l_ViewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  float l_Theta = SB_PI * (_Inclination - _EyePos.y / _Resolution.y - 0.5);
  float l_Phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / _Resolution.x - 0.5);
  vec3 l_SunPosition = vec3(400000.0 * cos(l_Phi), -400000.0 * sin(l_Phi) * sin(l_Theta),
                            -400000.0 * sin(l_Phi) * cos(l_Theta));
  float l_SunFade = 1.0 - clamp(1.0 - exp(l_SunPosition.y / 450000.0), 0.0, 1.0);
  float l_RayleighCoefficient = _Rayleigh - (1.0 - l_SunFade);
  vec3 l_BetaR = totalRayleigh(_Primaries) * l_RayleighCoefficient;
  vec3 l_BetaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity) * _MieCoefficient;
  float l_ViewAngle = max(0.0, dot(UP, l_ViewDir));
  float l_Zenith = acos(l_ViewAngle);
  float l_Denom = cos(l_Zenith) + 0.15 * pow(93.885 - ((l_Zenith * 180.0) / SB_PI), -1.253);
  float l_SR = _RayleighZenithLength / l_Denom;
  float l_SM = _MieZenithLength / l_Denom;
  vec3 l_Fex = exp(-(l_BetaR * l_SR + l_BetaM * l_SM));
  vec3 l_SunDirection = normalize(l_SunPosition);
  float l_CosTheta = dot(l_ViewDir, l_SunDirection);
  vec3 l_BetaRTheta = l_BetaR * rayleighPhase(l_CosTheta * 0.5 + 0.5);
  vec3 l_BetaMTheta = l_BetaM * henyeyGreensteinPhase(l_CosTheta, _MieDirectionalG);
  float l_SunE = sunIntensity(dot(l_SunDirection, UP));
  vec3 l_Ratio = (l_BetaRTheta + l_BetaMTheta) / (l_BetaR + l_BetaM);
  vec3 l_Lin = pow(l_SunE * l_Ratio * (1.0 - l_Fex), vec3(1.5));
  l_Lin *= mix(vec3(1.0), pow(l_SunE * l_Ratio * l_Fex, vec3(0.5)),
               clamp(pow(1.0 - dot(UP, l_SunDirection), 5.0), 0.0, 1.0));
  float l_C0 = cos(_SunAngularDiameterDegrees);
  float l_SunDisk = smoothstep(l_C0, l_C0 + 0.00002, l_CosTheta);
  if(abs(_CrescentMoon) > 0.0001){
    if(_MoonSurface > 0.0){
      float s = perlinNoise3D(v_EyeVertPos.xyz);
      s = 1.0 - clamp(smoothstep(s, s + 1.0, _MoonSurface), 0.0, 1.0);
      l_SunDisk *= s;
    }
    float l_C1 = cos(_SunAngularDiameterDegrees * 0.98);
    vec3 l_ShadowDirection = normalize(l_SunPosition + vec3(40000.0 * _CrescentOfs.x, 40000.0 * _CrescentOfs.y, 0.0));
    float l_Shadow = smoothstep(l_C1, l_C1 + 0.00002, dot(l_ViewDir, l_ShadowDirection));
    float l_SunShadow = l_SunDisk * _CrescentMoon * 0.005;
    if(_CrescentMoon > 0.0){
      l_SunDisk = mix(l_SunDisk, 0.0, l_Shadow) + l_SunShadow;
    } else {
      l_SunDisk = mix(0.0, l_SunDisk, l_Shadow) + l_SunShadow;
    }
  }
  vec3 l_L0 = 0.1 * l_Fex + l_SunE * 19000.0 * l_Fex * l_SunDisk;
  vec3 l_Color = (l_Lin + l_L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
  p_Emissive = stars(v_TexCoord0.xy) * l_ViewAngle;
  l_Color += p_Emissive;
  l_Color += clouds(l_ViewDir, vec3(1.0 - l_SunFade));
  vec3 l_WhiteScale = 1.0 / Uncharted2Tonemap(vec3(_TonemapWeighting));
  vec3 l_Mapped = Uncharted2Tonemap((log2(2.0 / pow(_Luminance, 4.0))) * l_Color) * l_WhiteScale;
  return pow(l_Mapped, vec3(1.0 / (1.2 + (1.2 * l_SunFade))));
}

)";

// ProceduralSky must run before o_Emissive is written, because it fills l_Emissive. computeFog
// returns 1 for no fog, hence the inverted mix weight. The alpha of _Emissive scales the emission,
// so the default colour with alpha 0 emits nothing.
const char* const ProcMain = R"(void main(){
  vec3 l_Emissive = vec3(0.0);
  vec4 l_Color = vec4(ProceduralSky(l_Emissive), 1.0) * _Diffuse;
  o_Albedo = mix(l_Color, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = l_Emissive * (_Emissive.rgb * _Emissive.a);
}
)";

}  // namespace

// Uses the untransformed vertex position as the cube map direction, so the picture turns with the
// sky object and no texture coordinates are needed. v_Position repeats the clip position because a
// pixel shader can't read gl_Position.
std::string CubeMapVertex() {
  return std::string(VersionLine) +
         "in vec3 a_Position;\n"
         "in vec3 a_Normal;\n" +
         VertexOutputs + UniformBlock +
         R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_TexCoord0 = a_Position;
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
  gl_Position = v_Position;
}
)";
}

// Serves both the procedural and the blank pixel shader. It takes a flat texture coordinate, which
// the star field uses to lay out its cells. v_EyeVertPos holds the position after the model
// matrix, the space in which the pixel shaders measure view direction and fog distance.
std::string ProcVertex() {
  return std::string(VersionLine) +
         "in vec3 a_Position;\n"
         "in vec2 a_TexCoord0;\n"
         "in vec3 a_Normal;\n" +
         VertexOutputs + UniformBlock +
         R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  v_TexCoord0 = vec3(a_TexCoord0.x, a_TexCoord0.y, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  gl_Position = v_Position;
}
)";
}

// The sampler is declared on its own because GLSL doesn't allow samplers inside a uniform block.
// Emission is taken from the colour before fog is mixed in, so fog hides the sky's albedo but not
// its glow.
std::string CubeMapPixel() {
  return FragmentHead() + "uniform samplerCube _CubeMap;\n\n" + FogFunction + FragmentInputsOutputs +
         R"(void main(){
  vec4 l_Albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
  o_Albedo = mix(l_Albedo, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = l_Albedo.rgb * (_Emissive.rgb * _Emissive.a);
}
)";
}

std::string ProcPixel() {
  // Each piece relies on those before it: the noise reads the declared inputs, the scattering uses
  // SB_PI and rand, the sky calls noise and scattering functions, and main calls the sky and the
  // fog.
  return FragmentHead() + FogFunction + FragmentInputsOutputs + ProcConstants + ProcNoise + ProcScattering +
         ProcSky + ProcMain;
}

// A single flat colour with fog. It keeps the shared head and all five outputs, so it works with
// the same record and render targets as the other skies, and it writes zero emission so that a
// blank sky never glows.
std::string BlankPixel() {
  return FragmentHead() + FogFunction + FragmentInputsOutputs +
         R"(void main(){
  o_Albedo = mix(_Diffuse, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
  o_Emissive = vec3(0.0);
}
)";
}

}  // namespace Korvane::SkyBoxShaders
