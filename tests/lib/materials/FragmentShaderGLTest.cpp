// The generated vertex and fragment stages on the real compiler (llvmpipe):
// linked for the switch sets a material produces, and drawn into a frame
// buffer with a hand-filled shader data block to read lit, clipped, cut-off,
// fogged and bump-mapped colours back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/materials/Korvane.Material.FragmentShader.h"
#include "lib/materials/Korvane.Material.ShaderData.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;
using enum TKorvaneShaderNodeVariableType;

namespace {

using TBuilders = std::pair<std::unique_ptr<TKorvaneGLSLVertexShader>, std::unique_ptr<TKorvaneGLSLFragmentShader>>;

// Both stages with the same switches, declaring every sampler and uniform
// the texts read, as the default material does.
TBuilders MakeStages(const std::vector<const char*>& ADefines, const std::vector<const char*>& ARemoved = {}) {
  TBuilders b{TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr),
              TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr)};
  for (TKorvaneNodeBuilder* s : {static_cast<TKorvaneNodeBuilder*>(b.first.get()),
                                 static_cast<TKorvaneNodeBuilder*>(b.second.get())}) {
    s->AddDefine("CLIPPINGPLANE");
    for (const char* d : ADefines) s->AddDefine(d);
    for (const char* d : ARemoved) s->RemoveDefine(d);
  }
  b.first->Globals()->Uniforms()->Textures()->AddNew<TKorvaneGLSLTextureUniformNode>()->SetId(
      "DisplacementMapTexture");
  TKorvaneCompositeNode* textures = b.second->Globals()->Uniforms()->Textures();
  for (const char* n : {"Texture0", "NormalMapTexture", "SpecularMapTexture", "POMTexture", "MetalnessTexture",
                        "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "ShadowMapTexture0",
                        "ReflectionTexture", "RefractionTexture"})
    textures->AddNew<TKorvaneGLSLTextureUniformNode>()->SetId(n);
  auto* env = textures->AddNew<TKorvaneGLSLTextureUniformNode>();
  env->SetId("EnvironmentTexture");
  env->TextureKind = TKorvaneTextureKind::CubeMap;
  auto* atlas = b.second->Globals()->Uniforms()->AddNew<TKorvaneGLSLUniformsNode>();
  atlas->AddDeclaration("_TextureSize", stVec2)->AddDefine("USE_TEXTURE_ATLAS");
  atlas->AddDeclaration("_TextureOfs", stVec2)->AddDefine("USE_TEXTURE_ATLAS");
  return b;
}

GLuint CompileStage(GLenum AKind, const std::string& AText, std::string& ALog) {
  GLuint s = GL.glCreateShader(AKind);
  const char* text = AText.c_str();
  GL.glShaderSource(s, 1, &text, nullptr);
  GL.glCompileShader(s);
  GLint ok = 0;
  GL.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    std::vector<char> log(16384);
    GL.glGetShaderInfoLog(s, static_cast<GLsizei>(log.size()), nullptr, log.data());
    ALog += AKind == GL_VERTEX_SHADER ? "vertex: " : "fragment: ";
    ALog += log[0] ? log.data() : "rejected";
  }
  return s;
}

// Compiles and links the pair with the fixed attribute locations; returns
// "" or the compilers' and linker's logs.
std::string LinkLog(const std::string& AVertex, const std::string& AFragment) {
  std::string log;
  GLuint v = CompileStage(GL_VERTEX_SHADER, AVertex, log);
  GLuint f = CompileStage(GL_FRAGMENT_SHADER, AFragment, log);
  if (log.empty()) {
    GLuint p = GL.glCreateProgram();
    GL.glAttachShader(p, v);
    GL.glAttachShader(p, f);
    for (const auto& [name, location] : ShaderAttributeLocations)
      GL.glBindAttribLocation(p, static_cast<GLuint>(location), name);
    GL.glLinkProgram(p);
    GLint ok = 0;
    GL.glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      std::vector<char> buf(16384);
      GL.glGetProgramInfoLog(p, static_cast<GLsizei>(buf.size()), nullptr, buf.data());
      log = std::string("link: ") + (buf[0] ? buf.data() : "failed");
    }
    GL.glDeleteProgram(p);
  }
  GL.glDeleteShader(v);
  GL.glDeleteShader(f);
  return log;
}

struct Row {
  std::vector<const char*> Defines;
  std::vector<const char*> Removed;
  const char* Rejection;  // part of the log of an expected rejection, else nullptr
};

TEST(FragmentShaderGLTest, CompileAndLinkMatrix) {
  TTextureContext t(1, 1);
  const std::vector<Row> rows = {
      // Shading models, unlit and lit.
      {{}, {}, nullptr},
      {{"LIGHTING"}, {}, nullptr},
      {{"LIGHTING", "PHONG", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "BLINNPHONG", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}, nullptr},
      {{"USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR"}, {}, nullptr},
      // Physically based: plain, each texture channel, specular-glossiness.
      {{"LIGHTING", "PBR"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "USE_TEXTURE", "USE_TEXTURE0", "PBR_TEX_METALLIC",
        "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE"},
       {},
       nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_METALLIC"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ROUGHNESS"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_AO"}, {}, nullptr},
      {{"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_EMISSIVE"}, {}, nullptr},
      {{"LIGHTING", "PBR", "SpecularMapTexture", "USE_TEXTURE", "ENVIRONMENT"}, {}, nullptr},
      {{"LIGHTING", "PBR", "NORMALMAP", "BUMP", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"PBR", "BUMP", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // Texture coordinate sets, bump and specular maps (the factory's bump
      // map without a diffuse texture keeps SPECULARMAP), displacement.
      {{"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"}, {}, nullptr},
      {{"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP"}, {}, nullptr},
      {{"LIGHTING", "DISPLACEMENT", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // Shadows by depth comparison and by variance maps.
      {{"LIGHTING", "SHADOW", "SHADOWMAPPING"}, {}, nullptr},
      {{"LIGHTING", "BLINNPHONG", "SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // Reflection, refraction, environment (the factory's reflection or
      // refraction without a diffuse texture too).
      {{"LIGHTING", "BLINNPHONG", "REFLECTION", "REFRACTION"}, {}, nullptr},
      {{"LIGHTING", "PHONG", "REFLECTION", "REFRACTION", "ENVIRONMENT", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"ENVIRONMENT"}, {}, nullptr},
      // Cut-offs, colour clip, parallax with edge discard.
      {{"LIGHTING", "USE_ALPHACUTOFF", "USE_COLORCLIP", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "NORMALMAP", "BUMP", "POM", "POM_DISCARD", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // Point sprites with the atlas, the atlas alone.
      {{"USE_POINTSPRITE", "USE_TEXTURE_ATLAS", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"USE_TEXTURE_ATLAS", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // Deferred outputs.
      {{"LIGHTING", "DEFERRED", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      {{"LIGHTING", "PBR", "DEFERRED", "USE_TEXTURE_ATLAS", "USE_TEXTURE", "USE_TEXTURE0"}, {}, nullptr},
      // The plain form of the values passed between the stages.
      {{"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "REFLECTION", "NORMALMAP", "BUMP", "USE_TEXTURE"},
       {"VARYING_STRUCTS"},
       nullptr},
      {{"LIGHTING", "POM", "USE_TEXTURE"}, {"VARYING_STRUCTS"}, nullptr},
      // Kept in their older forms: expected rejections.
      {{"USE_TEXTURE", "DEPRECATED"}, {"VARYING_STRUCTS", "INOUTVARS"}, "attribute"},
      {{"DEPRECATED"}, {}, "gl_FragColor"},
      {{"LIGHTING", "USE_TEXTURE", "PACKED_NORMAL"}, {}, "Common_UnpackNormal"},
  };
  TKorvaneShaderData variantData = TKorvaneShaderData::Create();
  variantData.LightsCount = 3;
  for (Integer i = 0; i < 3; ++i) variantData.Lights[i].LightType = i;
  variantData.FogMode = ShaderFogEnabled | ShaderFogSquaredExponential;
  variantData.Options = ShaderOptionClipPlane | ShaderOptionTranslucentPass;
  variantData.Material[0].Shininess = 10;
  variantData.Material[0].AlphaCutoff.X = 1;
  for (const auto& row : rows) {
    TBuilders b = MakeStages(row.Defines, row.Removed);
    std::string label;
    for (const char* d : row.Defines) label += std::string(d) + " ";
    for (const char* d : row.Removed) label += std::string("-") + d + " ";
    const std::string log = LinkLog(b.first->ToString(), b.second->ToString());
    if (row.Rejection) {
      EXPECT_NE(log.find(row.Rejection), std::string::npos) << label << log;
    } else {
      EXPECT_EQ(log, "") << label;
      // The text of a variant deciding all it can: three light types,
      // squared exponential fog, the translucent pass with a clip plane.
      EXPECT_EQ(LinkLog(b.first->ToString(), b.second->ToString(TKorvaneShaderVariant::Of(
                                                 variantData, b.second->VariantAspects()))),
                "")
          << label << "variant";
    }
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---------------------------------------------------------------------------
// Pixels

// A material drawing with generated shaders and a shader data block that
// the test fills itself; an optional texture is bound at unit 0, where every
// sampler of the program points.
class TShaderDataMaterial : public TCustomMaterial {
 public:
  TKorvaneShaderData Data = TKorvaneShaderData::Create();
  GLuint Texture = 0;
  TShaderDataMaterial(TContextShader* AVS, TContextShader* APS) {
    FVertexShader = AVS;
    FPixelShader = APS;
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    FProgram = TKorvaneContext::GetCurrentProgram();
    ASSERT_NE(nullptr, FProgram);
    ASSERT_NE(nullptr, FProgram->RegisterUniformBuffer("ShaderData", &Data, sizeof Data));
    FProgram->PushUniformBuffers();
    GL.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, Texture);
  }
  void DoReset(TContext3D*) override {
    if (FProgram) FProgram->UnregisterUniformBufferByName("ShaderData");
    FProgram = nullptr;
    glBindTexture(GL_TEXTURE_2D, 0);
  }

 private:
  TShaderProgram* FProgram = nullptr;
};

struct TVertex {
  float Position[3];
  float Normal[3];
  float TexCoord[2];
  float Tangent[3];
};
const TVertexDeclaration QuadDeclaration{{TVertexFormat::Vertex, 0},
                                         {TVertexFormat::Normal, 12},
                                         {TVertexFormat::TexCoord0, 24},
                                         {TVertexFormat::Tangent, 32}};
// The whole view at z = 0, facing +z, tangent +x.
const TVertex Quad[4] = {{{-1, -1, 0}, {0, 0, 1}, {0, 0}, {1, 0, 0}},
                         {{1, -1, 0}, {0, 0, 1}, {1, 0}, {1, 0, 0}},
                         {{1, 1, 0}, {0, 0, 1}, {1, 1}, {1, 0, 0}},
                         {{-1, 1, 0}, {0, 0, 1}, {0, 1}, {1, 0, 0}}};
const uint16_t QuadIndices[] = {0, 1, 2, 0, 2, 3};
constexpr TAlphaColor Background = 0xFF204060;

// One pixel at the centre of the view: the fragment sits at the world
// origin, the eye at (0, 0, 5).
struct FragmentPixelTest : testing::Test {
  TTextureContext T{1, 1};
  TKorvaneContextOpenGLES& C = *T.Context;

  // Data with identity matrices, no fog, no lights, an opaque white material
  // without ambient, emissive or specular colour.
  static TKorvaneShaderData BaseData() {
    TKorvaneShaderData d = TKorvaneShaderData::Create();
    for (TMatrix3D* m : {&d.ModelMatrix, &d.ModelViewProjectionMatrix, &d.ModelNormalMatrix, &d.ViewMatrix,
                         &d.ProjectionMatrix})
      *m = TMatrix3D::Identity();
    d.EyePos = TVector3D::Create(0, 0, 5, 1);
    d.FogMode = 0;
    d.Material[0].Ambient = TAlphaColorF::Create(0, 0, 0, 1);
    d.Material[0].Specular = TAlphaColorF::Create(0, 0, 0, 1);
    d.Material[0].Emissive = TAlphaColorF::Create(0, 0, 0, 0);
    d.PassData[0].NormalIntensity = 1;
    return d;
  }
  static TKorvaneShaderLight Light(Integer AType, TVector3D APosition, TVector3D ADirection) {
    TKorvaneShaderLight l{};
    l.LightType = AType;
    l.Position = APosition;
    l.Direction = ADirection;
    l.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
    l.ConstantAttenuation = 1;
    l.Intensity = 1;
    l.Enabled = 1;
    return l;
  }

  // Draws the quad with the stages made for ADefines and returns the pixel.
  TAlphaColor Render(const std::vector<const char*>& ADefines, const std::function<void(TKorvaneShaderData&)>& ASetup,
                     GLuint ATexture = 0, const TMatrix3D& AModel = TMatrix3D::Identity()) {
    TBuilders b = MakeStages(ADefines);
    EXPECT_EQ(LinkLog(b.first->ToString(), b.second->ToString()), "");
    static int serial = 0;
    const std::string name = "FragmentPixelTest-" + std::to_string(++serial);
    TContextShader* vs = RegisterGLSL(name + ".fvs", TContextShaderKind::VertexShader, b.first->ToString());
    TContextShader* ps = RegisterGLSL(name + ".fps", TContextShaderKind::PixelShader, b.second->ToString());
    TObjectPtr<TShaderDataMaterial> material{FinishConstruction(new TShaderDataMaterial(vs, ps))};
    material->Data = BaseData();
    ASetup(material->Data);
    material->Texture = ATexture;
    EXPECT_TRUE(C.BeginSceneRendering());
    C.SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(Background);
    C.SetInstances(1, &AModel);
    C.DrawPrimitives(TPrimitivesKind::Triangles, Quad, QuadIndices, QuadDeclaration, sizeof(TVertex), 4, 2, 6,
                     material.get(), 1);
    C.EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    return Pixels(&C)[0];
  }

  // A 1 x 1 RGBA texture holding one texel.
  GLuint Texel(uint8_t R, uint8_t G, uint8_t B) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const uint8_t texel[4] = {R, G, B, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    FTextures.push_back(tex);
    return tex;
  }
  void TearDown() override {
    if (!FTextures.empty()) glDeleteTextures(static_cast<GLsizei>(FTextures.size()), FTextures.data());
  }

 private:
  std::vector<GLuint> FTextures;
};

// Channel c (0 red, 1 green, 2 blue, 3 alpha) of a colour, 0 to 255.
int Channel(TAlphaColor AColor, int AChannel) {
  static const int shifts[] = {16, 8, 0, 24};
  return static_cast<int>((AColor >> shifts[AChannel]) & 0xFF);
}
void ExpectColor(TAlphaColor AActual, float R, float G, float B, const std::string& ALabel) {
  const float expected[] = {R, G, B};
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(Channel(AActual, c), std::lround(expected[c] * 255), 1) << ALabel << " channel " << c;
}

TEST_F(FragmentPixelTest, LambertDirectionalLight) {
  // Light falling at 0.8 onto the surface; the lit sum multiplies the
  // material's diffuse colour by the lit diffuse term and the base colour
  // (the same diffuse colour).
  const TAlphaColor c = Render({"LIGHTING"}, [](TKorvaneShaderData& D) {
    D.LightsCount = 1;
    D.Lights[0] = Light(0, TVector3D::Create(0, 0, 10, 1), TVector3D::Create(0, -0.6f, -0.8f, 0));
    D.Material[0].Diffuse = TAlphaColorF::Create(0.5f, 0.25f, 1, 1);
  });
  ExpectColor(c, 0.5f * 0.5f * 0.8f, 0.25f * 0.25f * 0.8f, 0.8f, "lambert");
  EXPECT_EQ(Channel(c, 3), 255);
  // Without lights the scene attenuation stays 0: only the emissive colour.
  const TAlphaColor dark = Render({"LIGHTING"}, [](TKorvaneShaderData& D) {
    D.Material[0].Emissive = TAlphaColorF::Create(0.2f, 0.4f, 0.6f, 0.5f);
  });
  ExpectColor(dark, 0.1f, 0.2f, 0.3f, "no lights");
}

TEST_F(FragmentPixelTest, LightTypesAndAttenuation) {
  // Every light sits 2 above the fragment with the attenuation
  // 1 / (1 + 0.5 d + 0.25 d^2), 1 / 3 at d = 2. The attenuation scales the
  // light's shading and, summed over the lights as the scene attenuation,
  // the lit sum once more; a directional light is never attenuated; a spot
  // light shining away from the fragment (outside its cut-off cosine) adds
  // nothing.
  struct Case {
    Integer Type;
    float DirectionZ;
    float Grey;
    const char* Label;
  };
  for (const Case& k : {Case{1, -1, 1 / 9.0f, "point"}, Case{0, -1, 1, "directional"},
                        Case{2, -1, 1 / 9.0f, "spot towards the fragment"}, Case{2, 1, 0, "spot away"}}) {
    const TAlphaColor c = Render({"LIGHTING"}, [&](TKorvaneShaderData& D) {
      D.LightsCount = 1;
      D.Lights[0] = Light(k.Type, TVector3D::Create(0, 0, 2, 1), TVector3D::Create(0, 0, k.DirectionZ, 0));
      D.Lights[0].LinearAttenuation = 0.5f;
      D.Lights[0].QuadraticAttenuation = 0.25f;
      D.Lights[0].SpotCosCutoff = 0.5f;
      D.Lights[0].SpotExponent = 1;
    });
    ExpectColor(c, k.Grey, k.Grey, k.Grey, k.Label);
  }
}

TEST_F(FragmentPixelTest, ClipPlaneDiscardsBelowZeroWhileTheFlagIsOn) {
  // The plane z = 0 keeps +z; the quad is moved by the instance matrix.
  const auto clip = [](Integer AOptions) {
    return [AOptions](TKorvaneShaderData& D) {
      D.ClippingPlane = TVector3D::Create(0, 0, 1, 0);
      D.Options = AOptions;
    };
  };
  const TMatrix3D below = TMatrix3D::CreateTranslation(TPoint3D{0, 0, -0.001f});
  EXPECT_NE(Render({}, clip(ShaderOptionClipPlane)), Background) << "on the plane";
  EXPECT_EQ(Render({}, clip(ShaderOptionClipPlane), 0, below), Background) << "below the plane";
  EXPECT_NE(Render({}, clip(0), 0, below), Background) << "flag off";
}

TEST_F(FragmentPixelTest, AlphaCutoff) {
  struct Case {
    float On, Threshold;
    bool Drawn;
  };
  for (const Case& k : {Case{1, 0.5f, false}, Case{1, 0.3f, true}, Case{0, 0.5f, true}}) {
    const TAlphaColor c = Render({"USE_ALPHACUTOFF"}, [&](TKorvaneShaderData& D) {
      D.Material[0].Diffuse = TAlphaColorF::Create(1, 1, 1, 0.4f);
      D.Material[0].AlphaCutoff = TPointF::Create(k.On, k.Threshold);
    });
    EXPECT_EQ(c != Background, k.Drawn) << k.On << " " << k.Threshold;
  }
}

TEST_F(FragmentPixelTest, LinearFogFromStartToEnd) {
  // The fragment is 5 from the eye. The unlit sum adds the four material
  // colours; with only the diffuse one set it is the diffuse colour squared.
  struct Case {
    float Start, End;
    float Fog;  // the share of the fog colour
  };
  for (const Case& k : {Case{5, 9, 0}, Case{1, 5, 1}, Case{1, 3, 1}, Case{3, 7, 0.5f}}) {
    const TAlphaColor c = Render({}, [&](TKorvaneShaderData& D) {
      D.Material[0].Diffuse = TAlphaColorF::Create(1, 0, 0, 1);
      D.FogMode = ShaderFogEnabled | ShaderFogLinear;
      D.FogStart = k.Start;
      D.FogEnd = k.End;
      D.FogColor = TAlphaColorF::Create(0, 0, 1, 1);
    });
    ExpectColor(c, 1 - k.Fog, 0, k.Fog, "fog " + std::to_string(k.Start) + ".." + std::to_string(k.End));
  }
  // Without the enabled bit the colour stays.
  const TAlphaColor off = Render({}, [](TKorvaneShaderData& D) {
    D.Material[0].Diffuse = TAlphaColorF::Create(1, 0, 0, 1);
    D.FogMode = ShaderFogLinear;
    D.FogStart = 1;
    D.FogEnd = 2;
  });
  ExpectColor(off, 1, 0, 0, "fog off");
}

TEST_F(FragmentPixelTest, TranslucentFragmentsBelowTheAlphaFloorAreDiscarded) {
  struct Case {
    float Alpha;
    Integer Options;
    bool Drawn;
  };
  for (const Case& k : {Case{0.002f, ShaderOptionTranslucentPass, false}, Case{0.5f, ShaderOptionTranslucentPass, true},
                        Case{0.002f, 0, true}}) {
    const TAlphaColor c = Render({}, [&](TKorvaneShaderData& D) {
      D.Material[0].Diffuse = TAlphaColorF::Create(1, 1, 1, k.Alpha);
      D.Options = k.Options;
    });
    EXPECT_EQ(c != Background, k.Drawn) << k.Alpha << " " << k.Options;
  }
}

TEST_F(FragmentPixelTest, DepthComparisonShadows) {
  // The block's model matrix lifts the fragment to z = 0.5 for the shadow
  // lookup (the drawn quad stays where it is); the shadow matrix scales z.
  // Shadowed fragments, and those beyond the light's far plane, keep half
  // their light; the factors of several lights add up before the clamp.
  struct Case {
    uint8_t Depth;  // the stored depth, red channel
    float ScaleZ;
    Integer Lights;
    float Grey;
  };
  for (const Case& k : {Case{255, 1, 1, 1}, Case{51, 1, 1, 0.5f}, Case{255, 4, 1, 0.5f}, Case{51, 1, 2, 1}}) {
    const TAlphaColor c = Render(
        {"LIGHTING", "SHADOW", "SHADOWMAPPING"},
        [&](TKorvaneShaderData& D) {
          D.ModelMatrix = TMatrix3D::CreateTranslation(TPoint3D{0, 0, 0.5f});
          D.PassData[0].ShadowMapMatrix[0] = TMatrix3D::CreateScaling(TPoint3D{1, 1, k.ScaleZ});
          D.LightsCount = k.Lights;
          for (Integer i = 0; i < k.Lights; ++i) {
            D.Lights[i] = Light(0, TVector3D::Create(0, 0, 10, 1), TVector3D::Create(0, 0, -1, 0));
            D.Lights[i].Diffuse = TAlphaColorF::Create(1.0f / k.Lights, 1.0f / k.Lights, 1.0f / k.Lights, 1);
          }
        },
        Texel(k.Depth, 0, 0));
    ExpectColor(c, k.Grey, k.Grey, k.Grey,
                "depth " + std::to_string(k.Depth) + " scale " + std::to_string(k.ScaleZ) + " lights " +
                    std::to_string(k.Lights));
  }
}

TEST_F(FragmentPixelTest, PhysicallyBasedWithoutLightsShowsItsScaledEmissiveColour) {
  // No light: the scene attenuation stays 0, the light intensity counts as
  // 1, and only the emissive colour, scaled by 0.3, remains.
  const TAlphaColor c = Render({"LIGHTING", "PBR"}, [](TKorvaneShaderData& D) {
    D.Material[0].Emissive = TAlphaColorF::Create(1, 0.5f, 0, 1);
    D.PassData[0].PBRMetallic = 0.5f;
    D.PassData[0].PBRRoughness = 0.5f;
    D.PassData[0].PBRAO = 1;
  });
  ExpectColor(c, 0.3f, 0.15f, 0, "emissive");
}

TEST_F(FragmentPixelTest, FlatNormalMapLightsLikeTheUnbumpedSurface) {
  // The light leans along tangent minus binormal, across the slight lean
  // that 128/255 gives a flat texel, so both surfaces receive the same light.
  const auto setup = [](TKorvaneShaderData& D) {
    D.LightsCount = 1;
    D.Lights[0] = Light(0, TVector3D::Create(0, 0, 10, 1), TVector3D::Create(-0.6f, 0.6f, -0.52915f, 0));
    D.Material[0].Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  };
  const TAlphaColor plain = Render({"LIGHTING"}, setup);
  ExpectColor(plain, 0.52915f, 0.52915f, 0.52915f, "unbumped");
  // A flat texel, and a black one (no normal image), both light the surface
  // as its own normal does.
  for (const auto& texel : {std::array<uint8_t, 3>{128, 128, 255}, std::array<uint8_t, 3>{0, 0, 0}}) {
    const TAlphaColor bumped = Render({"LIGHTING", "NORMALMAP", "BUMP"}, setup, Texel(texel[0], texel[1], texel[2]));
    EXPECT_EQ(bumped, plain) << int(texel[0]) << "," << int(texel[1]) << "," << int(texel[2]);
  }
  // A texel leaning against the tangent turns the normal towards -x, away
  // from this light.
  const TAlphaColor tilted = Render({"LIGHTING", "NORMALMAP", "BUMP"}, setup, Texel(0, 128, 128));
  EXPECT_LT(Channel(tilted, 0), Channel(plain, 0) / 4);
}

// ---------------------------------------------------------------------------
// Variants

// Draws of varied data through the general text and through the variant of
// that data, into a float target, so that a variant computing anything
// differently shows in the bits.
struct FragmentVariantTest : testing::Test {
  static constexpr Integer Size = 24;
  TObjectPtr<TTexture> Target;
  TObjectPtr<TContext3D> Holder;
  TKorvaneContextOpenGLES* C = nullptr;
  GLuint Texture = 0;

  void SetUp() override {
    Target.reset(TTexture::Create());
    Target->SetSize(Size, Size);
    Target->SetPixelFormat(TPixelFormat::RGBA32F);
    Target->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true));
    C = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
    ASSERT_NE(nullptr, C);
    // A 2 x 2 texture for the base colour and the shadow map (its red
    // channel the stored depth).
    glGenTextures(1, &Texture);
    glBindTexture(GL_TEXTURE_2D, Texture);
    const uint8_t texels[16] = {255, 128, 64, 255, 40, 200, 90, 128, 120, 30, 250, 255, 230, 230, 10, 200};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void TearDown() override {
    if (Texture) glDeleteTextures(1, &Texture);
  }

  // The float pixels (as bits) of the tilted quad drawn with the pair.
  std::vector<uint32_t> Render(TContextShader* AVS, TContextShader* APS, const TKorvaneShaderData& AData) {
    TObjectPtr<TShaderDataMaterial> material{FinishConstruction(new TShaderDataMaterial(AVS, APS))};
    material->Data = AData;
    material->Texture = Texture;
    std::vector<uint32_t> bits(static_cast<size_t>(Size * Size * 4));
    EXPECT_TRUE(C->BeginSceneRendering());
    C->SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C->Clear(Background);
    const TMatrix3D identity = TMatrix3D::Identity();
    C->SetInstances(1, &identity);
    C->DrawPrimitives(TPrimitivesKind::Triangles, TiltedQuad, QuadIndices, QuadDeclaration, sizeof(TVertex), 4, 2, 6,
                      material.get(), 1);
    glReadPixels(0, 0, Size, Size, GL_RGBA, GL_FLOAT, bits.data());
    C->EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    return bits;
  }

  // The whole view at z = 0 with the normals leaning apart and a texture
  // coordinate range beyond one tile.
  static constexpr TVertex TiltedQuad[4] = {{{-1, -1, 0}, {-0.4f, -0.3f, 1}, {-0.2f, -0.1f}, {1, 0, 0}},
                                            {{1, -1, 0}, {0.5f, -0.2f, 1}, {1.3f, -0.1f}, {1, 0, 0}},
                                            {{1, 1, 0}, {0.3f, 0.6f, 1}, {1.3f, 1.2f}, {1, 0, 0}},
                                            {{-1, 1, 0}, {-0.2f, 0.4f, 1}, {-0.2f, 1.2f}, {1, 0, 0}}};

  // Lights close to the quad, attenuated; the edge of a spot's cone
  // crosses the quad.
  static TKorvaneShaderLight Light(Integer AType, Single AX, Single AY) {
    TKorvaneShaderLight l = FragmentPixelTest::Light(AType, TVector3D::Create(AX, AY, 1.5f, 1),
                                                     TVector3D::Create(-AX * 0.3f, -AY * 0.3f, -1, 0));
    l.Ambient = TAlphaColorF::Create(0.05f, 0.04f, 0.03f, 1);
    l.Diffuse = TAlphaColorF::Create(0.9f, 0.8f, 0.7f, 1);
    l.Specular = TAlphaColorF::Create(1, 1, 1, 1);
    l.LinearAttenuation = 0.3f;
    l.QuadraticAttenuation = 0.1f;
    l.SpotCosCutoff = 0.93f;
    l.SpotExponent = 2;
    l.Intensity = 0.8f;
    return l;
  }
  static TKorvaneShaderData Data() {
    TKorvaneShaderData d = FragmentPixelTest::BaseData();
    d.Material[0].Diffuse = TAlphaColorF::Create(0.8f, 0.6f, 0.4f, 1);
    d.Material[0].Ambient = TAlphaColorF::Create(0.2f, 0.2f, 0.2f, 1);
    d.Material[0].Specular = TAlphaColorF::Create(0.6f, 0.5f, 0.4f, 1);
    d.Material[0].Emissive = TAlphaColorF::Create(0.05f, 0.02f, 0.01f, 1);
    d.Material[0].Shininess = 24;
    d.Material[0].Features.X = 1;
    d.Material[0].Texture[0].Tiling = TPointF::Create(1, 1);
    d.ShadingIntensity = 1;
    d.Brightness = 1;
    d.FogColor = TAlphaColorF::Create(0.1f, 0.2f, 0.5f, 1);
    d.FogStart = 4;
    d.FogEnd = 6;
    d.FogDensity = 0.15f;
    d.PassData[0].ShadowMapMatrix[0] = TMatrix3D::Identity();
    d.PassData[0].PBRMetallic = 0.4f;
    d.PassData[0].PBRRoughness = 0.6f;
    d.PassData[0].PBRAO = 1;
    return d;
  }
};

constexpr TVertex FragmentVariantTest::TiltedQuad[4];

TEST_F(FragmentVariantTest, EveryVariantDrawsWhatTheGeneralTextDraws) {
  using L = std::vector<std::array<Single, 3>>;  // type, x, y
  struct Case {
    const char* Label;
    L Lights;
    Integer Fog;
    Integer Options;
    std::function<void(TKorvaneShaderData&)> More;
  };
  const Integer exp2 = ShaderFogEnabled | ShaderFogSquaredExponential;
  const std::vector<Case> cases = {
      {"no light, no fog", {}, 0, 0, nullptr},
      {"directional, linear fog", {{0, 0.5f, 0.5f}}, ShaderFogEnabled | ShaderFogLinear, 0, nullptr},
      {"point, exponential fog", {{1, 0.3f, -0.2f}}, ShaderFogEnabled | ShaderFogExponential, 0, nullptr},
      {"spot, squared exponential fog, clip plane", {{2, -0.2f, 0.1f}}, exp2, ShaderOptionClipPlane,
       [](TKorvaneShaderData& D) { D.ClippingPlane = TVector3D::Create(1, 0.3f, 0, 0.2f); }},
      // The fog bits as the general text reads them: linear before
      // exponential before squared; without the enabled bit none.
      {"four of three types, fog bits 1|4|8", {{1, 0.3f, -0.2f}, {0, 0, 1}, {2, -0.2f, 0.1f}, {1, -0.6f, 0.6f}},
       ShaderFogEnabled | ShaderFogExponential | ShaderFogSquaredExponential, 0, nullptr},
      // The second spot with packed inner and outer cosines (0.95, 0.9).
      {"two spots, fog bits 2 without 1", {{2, 0.4f, 0.4f}, {2, -0.4f, -0.4f}}, ShaderFogLinear, 0,
       [](TKorvaneShaderData& D) { D.Lights[1].Direction.W = -950.9f; }},
      {"translucent, half alpha", {{1, 0.3f, -0.2f}, {0, 0.5f, 0.5f}}, exp2, ShaderOptionTranslucentPass,
       [](TKorvaneShaderData& D) { D.Material[0].Diffuse.A = 0.5f; }},
      {"translucent, alpha below the floor", {{0, 0.5f, 0.5f}}, 0, ShaderOptionTranslucentPass,
       [](TKorvaneShaderData& D) { D.Material[0].Diffuse.A = 0.002f; }},
      {"nine lights: the general loop", L(9, {1, 0.1f, 0.2f}), 0, 0, nullptr},
      {"a light type beyond spot: the general loop", {{3, 0.3f, -0.2f}}, 0, ShaderOptionClipPlane,
       [](TKorvaneShaderData& D) { D.ClippingPlane = TVector3D::Create(0, 1, 0, 0.5f); }},
      {"no specular term, alpha cut-off on", {{1, 0.3f, -0.2f}}, 0, 0,
       [](TKorvaneShaderData& D) {
         D.Material[0].Shininess = 1;
         D.Material[0].Diffuse.A = 0.5f;
         D.Material[0].AlphaCutoff = TPointF::Create(1, 0.55f);
       }},
  };
  const std::vector<std::vector<const char*>> switchSets = {
      {"LIGHTING"},
      {"LIGHTING", "PHONG", "USE_SPECULAR"},
      {"LIGHTING", "BLINNPHONG", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "USE_ALPHACUTOFF"},
      {"LIGHTING", "PBR"},
      {"LIGHTING", "PBR", "DEFERRED"},
      {"LIGHTING", "SHADOW", "SHADOWMAPPING"},
      {"USE_ALPHACUTOFF", "USE_TEXTURE", "USE_TEXTURE0"},
  };
  int serial = 0;
  for (const auto& switches : switchSets) {
    std::set<std::vector<uint32_t>> pictures;
    TBuilders b = MakeStages(switches);
    std::string label;
    for (const char* d : switches) label += std::string(d) + " ";
    const std::string name = "FragmentVariantTest-" + std::to_string(++serial);
    TContextShader* vs = RegisterGLSL(name + ".fvs", TContextShaderKind::VertexShader, b.first->ToString());
    TContextShader* general = RegisterGLSL(name + ".fps", TContextShaderKind::PixelShader, b.second->ToString());
    ASSERT_NE(0u, general->Handle()) << label;
    for (const Case& k : cases) {
      TKorvaneShaderData d = Data();
      d.LightsCount = static_cast<Integer>(k.Lights.size());
      for (size_t i = 0; i < k.Lights.size(); ++i)
        d.Lights[i] = Light(static_cast<Integer>(k.Lights[i][0]), k.Lights[i][1], k.Lights[i][2]);
      d.FogMode = k.Fog;
      d.Options = k.Options;
      if (k.More) k.More(d);
      const TKorvaneShaderVariant variant = TKorvaneShaderVariant::Of(d, b.second->VariantAspects());
      TContextShader* ps = RegisterGLSL(name + "-" + std::to_string(variant.Key()) + ".fps",
                                        TContextShaderKind::PixelShader, b.second->ToString(variant));
      ASSERT_NE(0u, ps->Handle()) << label << k.Label;
      const std::vector<uint32_t> expected = Render(vs, general, d);
      const std::vector<uint32_t> actual = Render(vs, ps, d);
      size_t differing = 0;
      for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != actual[i];
      EXPECT_EQ(0u, differing) << label << "/ " << k.Label;
      pictures.insert(expected);
    }
    // Not a comparison of empty pictures: the cases draw differently.
    EXPECT_GT(pictures.size(), cases.size() / 2) << label;
  }
}

}  // namespace
