// The sky box material on llvmpipe: its shaders compile, its record matches
// the compiled block, the blank sky fogs, the procedural sky matches a CPU
// port of its formulas, the record's block is registered and released with
// the programs of the material alone, and sky boxes sharing a program each
// draw with their own record in viewports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/context/Korvane.Context.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.SkyBox.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;
using Korvane::ViewportFixtures::PixelOf;
using Korvane::ViewportFixtures::TLitScene;

namespace {

// A quad over the whole view at depth 0.5, with normals and texture
// coordinates as the sky's vertex stage reads them.
struct TQuad {
  TObjectPtr<TVertexBuffer> Vertices;
  TObjectPtr<TIndexBuffer> Indices;
  TQuad()
      : Vertices(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal,
                                                      TVertexFormat::TexCoord0},
                                       4)),
        Indices(TIndexBuffer::Create(6)) {
    const TPoint3D corners[4] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}, {-1, 1, 0.5f}};
    const TPointF uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
      Vertices->SetVertices(i, corners[i]);
      Vertices->SetNormals(i, {0, 0, -1});
      Vertices->SetTexCoord0(i, uv[i]);
    }
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) Indices->SetIndices(i, indices[i]);
  }
};

// A texture context whose model, camera and projection are the identity,
// so that a vertex's position is its clip position and its eye-space
// position, seen from the origin.
struct TSkyScene : TTextureContext {
  TQuad Quad;
  TSkyScene(Integer AWidth, Integer AHeight) : TTextureContext(AWidth, AHeight) {
    if (!Context) return;
    Context->SetMatrix(TMatrix3D::Identity());
    Context->SetCameraMatrix(TMatrix3D::Identity());
    Context->SetProjectionMatrix(TMatrix3D::Identity());
  }
  std::vector<TAlphaColor> Draw(TMaterial* AMaterial) {
    EXPECT_TRUE(Context->BeginSceneRendering());
    Context->Clear(0xFF000000);
    Context->SetContextState(TContextState::csAllFace);
    Context->SetContextState(TContextState::csZTestOff);
    Context->DrawTriangles(Quad.Vertices.get(), Quad.Indices.get(), AMaterial, 1);
    std::vector<TAlphaColor> pixels = Pixels(Context);
    Context->EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    return pixels;
  }
  // The clip (and eye-space) position of pixel (AX, AY), rows top first.
  TPoint3D At(Integer AX, Integer AY) const {
    return {-1 + (static_cast<Single>(AX) + 0.5f) * 2 / static_cast<Single>(Context->Width()),
            1 - (static_cast<Single>(AY) + 0.5f) * 2 / static_cast<Single>(Context->Height()), 0.5f};
  }
};

Byte ToByte(Single AValue) { return static_cast<Byte>(std::lround(std::clamp(AValue, 0.0f, 1.0f) * 255)); }

int Distance(TAlphaColor A, TAlphaColor B) {
  TAlphaColorRec a = TAlphaColorRec::Create(A), b = TAlphaColorRec::Create(B);
  return std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
}

TEST(SkyBoxGLTest, TheFiveShadersCompileAndTheRecordMatchesTheBlock) {
  TTextureContext T{4, 4};
  ASSERT_NE(nullptr, T.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  for (TContextShader* shader : {m->CubeMapVertexShader(), m->ProcVertexShader(), m->CubeMapPixelShader(),
                                 m->ProcPixelShader(), m->BlankPixelShader()}) {
    TContextManager::InitializeShader(shader);
    EXPECT_NE(0u, shader->Handle()) << shader->Name();
  }
  struct TPair {
    TContextShader* VS;
    TContextShader* PS;
  } pairs[] = {{m->CubeMapVertexShader(), m->CubeMapPixelShader()},
               {m->ProcVertexShader(), m->ProcPixelShader()},
               {m->ProcVertexShader(), m->BlankPixelShader()}};
  static const auto getUniformIndices = Proc<PFNGLGETUNIFORMINDICESPROC>("glGetUniformIndices");
  static const auto getActiveUniformsiv = Proc<PFNGLGETACTIVEUNIFORMSIVPROC>("glGetActiveUniformsiv");
  struct TMember {
    const char* Name;
    size_t Offset;
  } const members[] = {
      {"_ModelViewProjMatrix", offsetof(TSkyBoxShaderData, ModelViewProjMatrix)},
      {"_ModelMatrix", offsetof(TSkyBoxShaderData, ModelMatrix)},
      {"_ViewMatrix", offsetof(TSkyBoxShaderData, ViewMatrix)},
      {"_ProjMatrix", offsetof(TSkyBoxShaderData, ProjMatrix)},
      {"_TimeInfo", offsetof(TSkyBoxShaderData, TimeInfo)},
      {"_EyePos", offsetof(TSkyBoxShaderData, EyePos)},
      {"_Diffuse", offsetof(TSkyBoxShaderData, Diffuse)},
      {"_Emissive", offsetof(TSkyBoxShaderData, Emissive)},
      {"_Resolution", offsetof(TSkyBoxShaderData, Resolution)},
      {"_CrescentOfs", offsetof(TSkyBoxShaderData, CrescentOfs)},
      {"_CrescentMoon", offsetof(TSkyBoxShaderData, CrescentMoon)},
      {"_MoonSurface", offsetof(TSkyBoxShaderData, MoonSurface)},
      {"_DepolarizationFactor", offsetof(TSkyBoxShaderData, DepolarizationFactor)},
      {"_Luminance", offsetof(TSkyBoxShaderData, Luminance)},
      {"_MieCoefficient", offsetof(TSkyBoxShaderData, MieCoefficient)},
      {"_MieDirectionalG", offsetof(TSkyBoxShaderData, MieDirectionalG)},
      {"_MieV", offsetof(TSkyBoxShaderData, MieV)},
      {"_MieZenithLength", offsetof(TSkyBoxShaderData, MieZenithLength)},
      {"_MieKCoefficient", offsetof(TSkyBoxShaderData, MieKCoefficient)},
      {"_Primaries", offsetof(TSkyBoxShaderData, Primaries)},
      {"_NumMolecules", offsetof(TSkyBoxShaderData, NumMolecules)},
      {"_Rayleigh", offsetof(TSkyBoxShaderData, Rayleigh)},
      {"_RayleighZenithLength", offsetof(TSkyBoxShaderData, RayleighZenithLength)},
      {"_RefractiveIndex", offsetof(TSkyBoxShaderData, RefractiveIndex)},
      {"_SunAngularDiameterDegrees", offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees)},
      {"_SunIntensityFactor", offsetof(TSkyBoxShaderData, SunIntensityFactor)},
      {"_SunIntensityFalloffSteepness", offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness)},
      {"_TonemapWeighting", offsetof(TSkyBoxShaderData, TonemapWeighting)},
      {"_Turbidity", offsetof(TSkyBoxShaderData, Turbidity)},
      {"_Inclination", offsetof(TSkyBoxShaderData, Inclination)},
      {"_Azimuth", offsetof(TSkyBoxShaderData, Azimuth)},
      {"_StarDensity", offsetof(TSkyBoxShaderData, StarDensity)},
      {"_StarProbe", offsetof(TSkyBoxShaderData, StarProbe)},
      {"_StarSize", offsetof(TSkyBoxShaderData, StarSize)},
      {"_StarSpark", offsetof(TSkyBoxShaderData, StarSpark)},
      {"_StarBrightness", offsetof(TSkyBoxShaderData, StarBrightness)},
      {"_StarColor", offsetof(TSkyBoxShaderData, StarColor)},
      {"_CloudColor", offsetof(TSkyBoxShaderData, CloudColor)},
      {"_CloudIterations", offsetof(TSkyBoxShaderData, CloudIterations)},
      {"_CloudFrequency", offsetof(TSkyBoxShaderData, CloudFrequency)},
      {"_CloudAmplitude", offsetof(TSkyBoxShaderData, CloudAmplitude)},
      {"_FogMode", offsetof(TSkyBoxShaderData, FogMode)},
      {"_FogDensity", offsetof(TSkyBoxShaderData, FogDensity)},
      {"_FogStart", offsetof(TSkyBoxShaderData, FogStart)},
      {"_FogEnd", offsetof(TSkyBoxShaderData, FogEnd)},
      {"_FogColor", offsetof(TSkyBoxShaderData, FogColor)},
  };
  for (const TPair& pair : pairs) {
    TShaderProgram* program = T.Context->GetOrCreateProgram(pair.VS, nullptr, pair.PS);
    ASSERT_NE(nullptr, program) << pair.PS->Name();
    const auto prog = static_cast<GLuint>(program->Prog());
    const GLuint block = Platform::GL.glGetUniformBlockIndex(prog, "SkyBoxShaderData");
    ASSERT_NE(GL_INVALID_INDEX, block);
    GLint size = 0;
    Platform::GL.glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(static_cast<GLint>(sizeof(TSkyBoxShaderData)), size);
    for (const TMember& member : members) {
      GLuint index = GL_INVALID_INDEX;
      getUniformIndices(prog, 1, &member.Name, &index);
      // The optimiser may drop members a stage does not read; those it
      // keeps sit where the record has them.
      if (index == GL_INVALID_INDEX) continue;
      GLint offset = -1;
      getActiveUniformsiv(prog, 1, &index, GL_UNIFORM_OFFSET, &offset);
      EXPECT_EQ(static_cast<GLint>(member.Offset), offset) << member.Name << " in " << pair.PS->Name();
    }
  }
  // The procedural pair reads nearly everything: the layout is checked for
  // the parameters, not only for the per-frame fields.
  TShaderProgram* proc = T.Context->GetOrCreateProgram(m->ProcVertexShader(), nullptr, m->ProcPixelShader());
  GLuint index = GL_INVALID_INDEX;
  const char* name = "_CloudAmplitude";
  getUniformIndices(static_cast<GLuint>(proc->Prog()), 1, &name, &index);
  EXPECT_NE(GL_INVALID_INDEX, index);
}

TEST(SkyBoxGLTest, TheBlankSkyIsItsColourUnderTheContextsFog) {
  TSkyScene S{16, 16};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  m->SetMode(TKorvaneSkyBoxMode::Blank);
  const TAlphaColorF diffuse{0.8f, 0.4f, 0.2f, 1};
  m->SetDiffuse(diffuse);

  // Without fog: the colour itself.
  for (TAlphaColor p : S.Draw(m)) ASSERT_EQ(diffuse.ToAlphaColor() | 0xFF000000, p | 0xFF000000);

  // Linear fog between 0.01 (the start of 0 raised to the least) and 1: the
  // distance of each pixel's position from the eye decides.
  TKorvaneFogSettings fog = TKorvaneFogSettings::Create(true, 2, 0, 0, 1);
  fog.Color = {0, 0, 1, 1};
  S.Context->Fog = fog;
  std::vector<TAlphaColor> pixels = S.Draw(m);
  EXPECT_EQ(0.01f, m->ShaderData().FogStart);
  EXPECT_EQ(1 | 2, m->ShaderData().FogMode);
  for (Integer y = 0; y < 16; ++y)
    for (Integer x = 0; x < 16; ++x) {
      const TPoint3D p = S.At(x, y);
      const Single d = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
      const Single f = std::clamp((1 - d) / (1 - 0.01f), 0.0f, 1.0f);
      const TAlphaColorF want{diffuse.R * f, diffuse.G * f, diffuse.B * f + (1 - f), 1};
      ASSERT_LE(Distance(want.ToAlphaColor(), pixels[static_cast<size_t>(y * 16 + x)]), 2) << x << "," << y;
    }
  // The middle is nearer than the corners: less fog.
  EXPECT_GT(TAlphaColorRec::Create(pixels[8 * 16 + 8]).R, TAlphaColorRec::Create(pixels[0]).R);

  // Exponential fog, and an end beyond the most sent as the most.
  fog = TKorvaneFogSettings::Create(true, 4, 2, 0, 500000);
  fog.Color = {0, 1, 0, 1};
  S.Context->Fog = fog;
  pixels = S.Draw(m);
  EXPECT_EQ(100000.0f, m->ShaderData().FogEnd);
  {
    const TPoint3D p = S.At(3, 11);
    const Single f = std::exp(-std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z) * 2);
    const TAlphaColorF want{diffuse.R * f, diffuse.G * f + (1 - f), diffuse.B * f, 1};
    EXPECT_LE(Distance(want.ToAlphaColor(), pixels[11 * 16 + 3]), 2);
  }

  // A sky that lets no fog in.
  m->SetAllowFog(false);
  pixels = S.Draw(m);
  EXPECT_EQ(0, m->ShaderData().FogMode);
  for (TAlphaColor p : pixels) ASSERT_EQ(diffuse.ToAlphaColor() | 0xFF000000, p | 0xFF000000);
}

// ---------------------------------------------------------------------------
// The procedural sky, computed on the CPU with the shader's formulas in
// single precision (GLSL's pow is exp2(y * log2(x))).

struct TV3 {
  float X, Y, Z;
};
TV3 operator+(TV3 A, TV3 B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
TV3 operator*(TV3 A, TV3 B) { return {A.X * B.X, A.Y * B.Y, A.Z * B.Z}; }
TV3 operator/(TV3 A, TV3 B) { return {A.X / B.X, A.Y / B.Y, A.Z / B.Z}; }
TV3 operator*(TV3 A, float S) { return {A.X * S, A.Y * S, A.Z * S}; }
TV3 operator*(float S, TV3 A) { return A * S; }
TV3 operator+(TV3 A, float S) { return {A.X + S, A.Y + S, A.Z + S}; }
TV3 operator-(float S, TV3 A) { return {S - A.X, S - A.Y, S - A.Z}; }
TV3 Splat(float S) { return {S, S, S}; }
float Dot(TV3 A, TV3 B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
TV3 Normalize(TV3 A) { return A * (1.0f / std::sqrt(Dot(A, A))); }
float Pow(float X, float Y) { return std::exp2(Y * std::log2(X)); }
TV3 Pow(TV3 X, TV3 Y) { return {Pow(X.X, Y.X), Pow(X.Y, Y.Y), Pow(X.Z, Y.Z)}; }
TV3 Exp(TV3 A) { return {std::exp(A.X), std::exp(A.Y), std::exp(A.Z)}; }
TV3 Mix(TV3 A, TV3 B, float T) { return A * (1 - T) + B * T; }
float SmoothStep(float E0, float E1, float X) {
  const float t = std::clamp((X - E0) / (E1 - E0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

constexpr float Pi = 3.14159265358979f;

TV3 Tonemap(TV3 W) {
  const float A = 0.15f, B = 0.50f, C = 0.10f, D = 0.20f, E = 0.02f, F = 0.30f;
  return (W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F) + Splat(-E / F);
}

// The sky colour at eye-space position AP seen from the origin, with stars,
// clouds and the moon off; ACosTheta gets the angle's cosine to the sun.
TV3 ProceduralSky(const TSkyBoxShaderData& S, TV3 AP, float& ACosTheta) {
  const TV3 up{0, -1, 0};
  const TV3 viewDir = Normalize(AP);
  const float theta = Pi * (S.Inclination - 0 / S.Resolution.Y - 0.5f);
  const float phi = 2 * Pi * (S.Azimuth - 0 / S.Resolution.X - 0.5f);
  const TV3 sunPosition{400000 * std::cos(phi), -400000 * std::sin(phi) * std::sin(theta),
                        -400000 * std::sin(phi) * std::cos(theta)};
  const float sunfade = 1 - std::clamp(1 - std::exp(sunPosition.Y / 450000), 0.0f, 1.0f);
  const float rayleighCoefficient = S.Rayleigh - (1 - sunfade);
  const float n = S.RefractiveIndex, pn = S.DepolarizationFactor;
  const TV3 lambda{S.Primaries.X, S.Primaries.Y, S.Primaries.Z};
  const TV3 totalRayleigh = Splat(8 * Pow(Pi, 3) * Pow(Pow(n, 2) - 1, 2) * (6 + 3 * pn)) /
                            (3 * S.NumMolecules * Pow(lambda, Splat(4)) * (6 - 7 * pn));
  const TV3 betaR = totalRayleigh * rayleighCoefficient;
  const float c = 0.2f * S.Turbidity * 1.0e-17f;
  const TV3 K{S.MieKCoefficient.X, S.MieKCoefficient.Y, S.MieKCoefficient.Z};
  const TV3 betaM = 0.434f * c * Pi * Pow(Splat(2 * Pi) / lambda, Splat(S.MieV - 2)) * K * S.MieCoefficient;
  const float viewAngle = std::max(0.0f, Dot(up, viewDir));
  const float zenith = std::acos(viewAngle);
  const float denom = std::cos(zenith) + 0.15f * Pow(93.885f - zenith * 180 / Pi, -1.253f);
  const float sR = S.RayleighZenithLength / denom, sM = S.MieZenithLength / denom;
  const TV3 Fex = Exp((betaR * sR + betaM * sM) * -1);
  const TV3 sunDirection = Normalize(sunPosition);
  const float cosTheta = Dot(viewDir, sunDirection);
  ACosTheta = cosTheta;
  const float rc = cosTheta * 0.5f + 0.5f;
  const TV3 betaRTheta = betaR * (3 / (16 * Pi) * (1 + Pow(rc, 2)));
  const float g = S.MieDirectionalG;
  const TV3 betaMTheta = betaM * (1 / (4 * Pi) * ((1 - Pow(g, 2)) / Pow(1 - 2 * g * cosTheta + Pow(g, 2), 1.5f)));
  const float zsun = std::clamp(Dot(sunDirection, up), -1.0f, 1.0f);
  const float sunE = S.SunIntensityFactor *
                     std::max(0.0f, 1 - std::exp(-((Pi / 1.95f - std::acos(zsun)) / S.SunIntensityFalloffSteepness)));
  const TV3 ratio = (betaRTheta + betaMTheta) / (betaR + betaM);
  TV3 Lin = Pow(sunE * ratio * (1 - Fex), Splat(1.5f));
  Lin = Lin * Mix(Splat(1), Pow(sunE * ratio * Fex, Splat(0.5f)),
                  std::clamp(Pow(1 - Dot(up, sunDirection), 5), 0.0f, 1.0f));
  const float c0 = std::cos(S.SunAngularDiameterDegrees);
  const float sundisk = SmoothStep(c0, c0 + 0.00002f, cosTheta);
  const TV3 L0 = 0.1f * Fex + sunE * 19000 * Fex * sundisk;
  TV3 color = (Lin + L0) * 0.04f + TV3{0, 0.001f, 0.0025f} * 0.3f;
  const TV3 whiteScale = Splat(1) / Tonemap(Splat(S.TonemapWeighting));
  const TV3 mapped = Tonemap(std::log2(2 / Pow(S.Luminance, 4)) * color) * whiteScale;
  return Pow(mapped, Splat(1 / (1.2f + 1.2f * sunfade)));
}

TSkyBoxShaderData PlainSky() {
  TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
  d.StarDensity = 0;
  d.CloudIterations = 0;
  d.CrescentMoon = 0;
  return d;
}

TEST(SkyBoxGLTest, TheProceduralSkyFollowsItsFormulas) {
  constexpr Integer Side = 32;
  TSkyScene S{Side, Side};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  m->SetShaderData(PlainSky());
  std::vector<TAlphaColor> pixels = S.Draw(m);
  TSkyBoxShaderData s = m->ShaderData();
  EXPECT_EQ(static_cast<Single>(Side), s.Resolution.X);

  int compared = 0, sun = 0;
  const float c0 = std::cos(s.SunAngularDiameterDegrees);
  for (Integer y = 0; y < Side; ++y)
    for (Integer x = 0; x < Side; ++x) {
      const TPoint3D p = S.At(x, y);
      float cosTheta = 0;
      const TV3 sky = ProceduralSky(s, {p.X, p.Y, p.Z}, cosTheta);
      // The disc's rim is a step 0.00002 wide: too sharp to compare.
      if (std::abs(cosTheta - c0) < 2e-3f) continue;
      if (cosTheta > c0) ++sun;
      const TAlphaColor want = TAlphaColorRec{ToByte(sky.Z), ToByte(sky.Y), ToByte(sky.X), 255}.Color();
      ASSERT_LE(Distance(want, pixels[static_cast<size_t>(y * Side + x)]), 4)
          << x << "," << y << " want " << std::hex << want << " got " << pixels[static_cast<size_t>(y * Side + x)];
      ++compared;
    }
  // The sun's disc is in view and compared, and so is most of the sky.
  EXPECT_GT(sun, 0);
  EXPECT_GT(compared, Side * Side * 3 / 4);

  // The eye is where the camera matrix puts it.
  const TMatrix3D camera = TMatrix3D::CreateTranslation({0.5f, -2, 0.25f});
  S.Context->SetCameraMatrix(camera);
  S.Draw(m);
  const TPoint3D eye = camera.EyePosition();
  EXPECT_EQ((TVector3D{eye.X, eye.Y, eye.Z, 1}), m->ShaderData().EyePos);
  EXPECT_NE(0.0f, eye.Y);
}

TEST(SkyBoxGLTest, StarsCloudsAndMoonShowInTheProceduralSky) {
  constexpr Integer Side = 32;
  TSkyScene S{Side, Side};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  m->SetShaderData(PlainSky());
  const std::vector<TAlphaColor> plain = S.Draw(m);
  auto differing = [&](const std::vector<TAlphaColor>& APixels) {
    int count = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      if (Distance(plain[i], APixels[i]) > 4) ++count;
    return count;
  };
  // Each feature alone changes some pixels, and is gone again when off.
  struct TCase {
    const char* Name;
    void (*Set)(TKorvaneSkyBoxMaterial*);
  } cases[] = {
      {"stars", [](TKorvaneSkyBoxMaterial* M) { M->SetStarDensity(2); M->SetStarProbe(0.5f); }},
      {"clouds", [](TKorvaneSkyBoxMaterial* M) { M->SetCloudIterations(4); M->SetCloudFrequency(1); }},
      {"moon", [](TKorvaneSkyBoxMaterial* M) { M->SetCrescentMoon(0.5f); M->SetCrescentOfs({0.5f, 0}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    m->SetShaderData(PlainSky());
    c.Set(m);
    EXPECT_GT(differing(S.Draw(m)), 0);
    m->SetShaderData(PlainSky());
    EXPECT_EQ(0, differing(S.Draw(m)));
  }
}

TEST(SkyBoxGLTest, TheRecordLeavesOnlyItsOwnProgram) {
  TSkyScene S{4, 4};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  S.Draw(m);
  TShaderProgram* proc = m->RegisteredProgram();
  ASSERT_NE(nullptr, proc);
  ASSERT_NE(nullptr, proc->GetUniformBufferByName("SkyBoxShaderData"));
  EXPECT_EQ(&m->ShaderData(), proc->GetUniformBufferByName("SkyBoxShaderData")->Data);

  // Another material's program is current when the mode changes, with a
  // block of its own; so is a block another user added to the sky's
  // program.
  const TColorShaders& color = TColorShaders::Get();
  TShaderProgram* other = S.Context->GetOrCreateProgram(color.VS, nullptr, color.PS);
  ASSERT_NE(nullptr, other);
  static const Byte foreign[16] = {};
  other->RegisterUniformBuffer("Foreign", foreign, sizeof(foreign));
  proc->RegisterUniformBuffer("Shared", foreign, sizeof(foreign));
  m->SetMode(TKorvaneSkyBoxMode::Blank);
  ASSERT_TRUE(S.Context->BeginSceneRendering());
  S.Context->SetShaders(color.VS, color.PS);
  ASSERT_EQ(other, TKorvaneContext::GetCurrentProgram());
  S.Context->EndSceneRendering();
  S.Draw(m);
  TShaderProgram* blank = m->RegisteredProgram();
  ASSERT_NE(nullptr, blank);
  EXPECT_NE(proc, blank);
  EXPECT_NE(nullptr, other->GetUniformBufferByName("Foreign"));
  EXPECT_NE(nullptr, proc->GetUniformBufferByName("Shared"));
  EXPECT_EQ(nullptr, proc->GetUniformBufferByName("SkyBoxShaderData"));
  EXPECT_NE(nullptr, blank->GetUniformBufferByName("SkyBoxShaderData"));
  proc->UnregisterUniformBufferByName("Shared");
  other->UnregisterUniformBufferByName("Foreign");

  // Programs made again after the cache was emptied get the record again.
  TKorvaneContext::ClearPrograms();
  S.Draw(m);
  ASSERT_NE(nullptr, m->RegisteredProgram());
  EXPECT_TRUE(TKorvaneContext::IsCachedProgram(m->RegisteredProgram()));
  EXPECT_NE(nullptr, m->RegisteredProgram()->GetUniformBufferByName("SkyBoxShaderData"));

  // Freed, the material leaves no program pointing at its record: its
  // programs go with its shaders.
  TShaderProgram* last = m->RegisteredProgram();
  source.reset();
  EXPECT_FALSE(TKorvaneContext::IsCachedProgram(last));
}

TEST(SkyBoxGLTest, AFreedMaterialTakesItsRecordOutOfAProgramThatLives) {
  TSkyScene S{4, 4};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  m->SetMode(TKorvaneSkyBoxMode::Blank);
  S.Draw(m);
  TShaderProgram* program = m->RegisteredProgram();
  ASSERT_NE(nullptr, program);
  // Keep the shaders (and so the program) beyond the material: a copy of
  // the program made from other shaders with the same handles is not
  // possible, so take the shaders out of the registry's hands first.
  TContextShader* vs = m->ProcVertexShader();
  TContextShader* ps = m->BlankPixelShader();
  const NativeUInt vsHandle = vs->Handle(), psHandle = ps->Handle();
  vs->SetHandle(0);
  ps->SetHandle(0);
  source.reset();
  ASSERT_TRUE(TKorvaneContext::IsCachedProgram(program));
  EXPECT_EQ(nullptr, program->GetUniformBufferByName("SkyBoxShaderData"));
  program->PushUniformBuffers();  // reads no freed memory
  // The stages go back the way a shader gives them back, so that the cache
  // of compiled stages forgets them: later skies of the same text compile
  // them anew.
  for (const auto& [handle, kind] : {std::pair{vsHandle, TContextShaderKind::VertexShader},
                                     std::pair{psHandle, TContextShaderKind::PixelShader}}) {
    TContextShader* holder = TContextShader::Create("SkyBoxGLTest.Stage", kind, "", std::vector<TContextShaderSource>{});
    holder->SetHandle(handle);
    holder->Free();
  }
  EXPECT_FALSE(TKorvaneContext::IsCachedProgram(program));
}

// ---------------------------------------------------------------------------
// The sky box's faces on the GPU

TObjectPtr<TBitmap> Filled(Integer ASide, TAlphaColor AColor) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(ASide, ASide));
  bitmap->Clear(AColor);
  return bitmap;
}

using TSetFace = void (TKorvaneSkyBox::*)(TBitmap*);
const TSetFace FaceSetters[6] = {&TKorvaneSkyBox::SetRightSide,  &TKorvaneSkyBox::SetLeftSide,
                                 &TKorvaneSkyBox::SetTopSide,    &TKorvaneSkyBox::SetBottomSide,
                                 &TKorvaneSkyBox::SetBackSide,   &TKorvaneSkyBox::SetFrontSide};

TEST(SkyBoxGLTest, FacesUploadToTheCubeMapAndReadBack) {
  TSkyScene S{8, 8};
  ASSERT_NE(nullptr, S.Context);
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  const TAlphaColor colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int i = 0; i < 6; ++i) (sky.get()->*FaceSetters[i])(Filled(4, colors[i]).get());
  ASSERT_TRUE(sky->CubeMapUpdatePending());
  TKorvaneSkyBoxMaterial* m = sky->SkyMaterialSource()->SkyMaterial();
  EXPECT_EQ(nullptr, m->CubeMap());  // nothing uploaded yet
  sky->UpdateCubeMap();
  EXPECT_FALSE(sky->CubeMapUpdatePending());
  TKorvaneTextureBitmap* cube = sky->SkyMaterialSource()->CubeMap();
  EXPECT_EQ(4, cube->Width());
  ASSERT_NE(nullptr, m->CubeMap());
  EXPECT_EQ(cube->KorvaneTexture(), m->CubeMap());
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(cube->KorvaneTexture()->RequestTextureData(bytes, size, 0));
  ASSERT_EQ(6 * 4 * 4 * 4, size);
  for (int face = 0; face < 6; ++face)
    for (int p = 0; p < 16; ++p) {
      TAlphaColor c;
      std::memcpy(&c, bytes.data() + (face * 16 + p) * 4, 4);
      ASSERT_EQ(colors[face], c) << "face " << face << " pixel " << p;
    }

  // Drawn as a cube-map sky, the middle of the view looks along +Z: the
  // back side's colour.
  m->SetMode(TKorvaneSkyBoxMode::CubeMapSkyBox);
  std::vector<TAlphaColor> pixels = S.Draw(m);
  EXPECT_EQ(colors[4], pixels[4 * 8 + 4] | 0xFF000000);
}

TEST(SkyBoxGLTest, FaceSizesMustAgree) {
  TSkyScene S{4, 4};
  ASSERT_NE(nullptr, S.Context);
  // Empty faces neither set nor break the size.
  TObjectPtr<TKorvaneSkyBox> one(TKorvaneSkyBox::Create(nullptr));
  one->SetBottomSide(Filled(8, claRed).get());
  EXPECT_NO_THROW(one->UpdateCubeMap());
  EXPECT_EQ(8, one->SkyMaterialSource()->CubeMap()->Width());

  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  sky->SetRightSide(Filled(8, claRed).get());
  sky->SetLeftSide(Filled(16, claBlue).get());
  try {
    sky->UpdateCubeMap();
    ADD_FAILURE() << "uploaded";
  } catch (const Exception& E) {
    EXPECT_STREQ("All cubemap textures must have equal dimensions! (width 8 <> 16 or height 8 <> 16)", E.what());
  }
  // The face before the offending one arrived; the flag is spent until a
  // face changes again.
  EXPECT_EQ(8, sky->SkyMaterialSource()->CubeMap()->Width());
  EXPECT_FALSE(sky->CubeMapUpdatePending());
  EXPECT_NO_THROW(sky->UpdateCubeMap());
  sky->SetLeftSide(Filled(8, claBlue).get());
  EXPECT_NO_THROW(sky->UpdateCubeMap());
}

// ---------------------------------------------------------------------------
// Sky boxes in viewports

// A blank sky of AColour and edge ASize in the scene; its faces subdivided,
// so that it is shaded rather than taken as the targets' start.
TKorvaneSkyBox* AddSky(TLitScene& AScene, TAlphaColor AColour, Single ASize) {
  auto* sky = TKorvaneSkyBox::Create(AScene.Form);
  sky->SetParent(AScene.Viewport);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  sky->SetDiffuse(AColour);
  sky->SetSubdivisionsWidth(2);
  sky->SetWidth(ASize);
  sky->SetHeight(ASize);
  sky->SetDepth(ASize);
  return sky;
}

TAlphaColor Corner(TLitScene& AScene) {
  AScene.Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(AScene.Viewport->MakeScreenshot());
  return PixelOf(shot.get(), 1, 1);
}

// Sky boxes of one mode draw with one program: each frame of each viewport
// shows its own sky, also once the other viewport is gone.
TEST(SkyBoxGLTest, SkiesOfTwoViewportsEachDrawTheirOwnRecordFrameAfterFrame) {
  TLitScene red(64, 48);
  auto second = std::make_unique<TLitScene>(64, 48);
  TKorvaneSkyBox* redSky = AddSky(red, 0xFFFF0000, 500);
  TKorvaneSkyBox* blueSky = AddSky(*second, 0xFF0000FF, 500);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(TAlphaColor{0xFFFF0000}, Corner(red));
    EXPECT_EQ(TAlphaColor{0xFF0000FF}, Corner(*second));
  }
  EXPECT_EQ(redSky->SkyMaterialSource()->SkyMaterial()->RegisteredProgram(),
            blueSky->SkyMaterialSource()->SkyMaterial()->RegisteredProgram());
  second.reset();
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(TAlphaColor{0xFFFF0000}, Corner(red));
  }
}

// Two skies in one viewport: the near one covers the far one, each drawn
// with its own matrices, from the first frame on.
TEST(SkyBoxGLTest, TheNearerOfTwoSkiesInOneViewportCoversTheFartherFrameAfterFrame) {
  TLitScene scene(64, 48);
  TKorvaneSkyBox* nearSky = AddSky(scene, 0xFF0000FF, 50);
  AddSky(scene, 0xFFFF0000, 500);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(TAlphaColor{0xFF0000FF}, Corner(scene));
  }
  // Moved out of the way, the far one shows.
  nearSky->SetVisible(false);
  EXPECT_EQ(TAlphaColor{0xFFFF0000}, Corner(scene));
}

}  // namespace
