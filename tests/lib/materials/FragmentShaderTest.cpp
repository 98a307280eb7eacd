// The generated fragment stage's text: the declarations and steps the design
// quotes, for a few representative switch sets. Bodies given only in prose
// are checked by the compiler and by pixels (FragmentShaderGLTest.cpp).
#include <gtest/gtest.h>

#include <initializer_list>

#include "lib/materials/Korvane.Material.FragmentShader.h"

using namespace Korvane;

namespace {

struct FragmentShaderTest : testing::Test {
  std::unique_ptr<TKorvaneGLSLFragmentShader> B = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr);
  void Set(std::initializer_list<const char*> ADefines) {
    for (const char* d : ADefines) B->AddDefine(d);
  }
  bool Has(const std::string& AText) { return B->ToString().find(AText) != std::string::npos; }
  size_t Count(const std::string& AText) {
    const std::string s = B->ToString();
    size_t n = 0;
    for (size_t i = s.find(AText); i != std::string::npos; i = s.find(AText, i + 1)) ++n;
    return n;
  }
};

TEST_F(FragmentShaderTest, UnlitTextHasTheQuotedDeclarationsAndSteps) {
  const std::string s = B->ToString();
  EXPECT_EQ(s.rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n", 0), 0u);
  for (const char* piece : {
           "struct TLocals{\r\n  vec3 Emissive;\r\n  vec3 TransfVertPos;\r\n  float FragDepth;\r\n  vec3 Normal;\r\n"
           "  vec3 FragViewDir;\r\n  vec4 BaseColor;\r\n  vec3 SumColor;\r\n  float Alpha;\r\n  vec2 BumpSum;\r\n"
           "};\r\n\r\nlayout (binding=0, std140) uniform ShaderData{\r\n",
           "  PassData _PassData[1];\r\n};\r\n\r\nstruct TVaryingStruct{\r\n  vec4 v_VertPos;\r\n",
           "  mat3 v_TBN_UT;\r\n};\r\nin TVaryingStruct vars;\r\n",
           "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n"
           "layout (location = 0) out vec4 o_Albedo;\r\n\r\nlayout (location = 1) out float o_Alpha;\r\n\r\n"
           "layout (location = 2) out vec4 o_Position;\r\n\r\nlayout (location = 3) out vec3 o_Normals;\r\n\r\n"
           "layout (location = 4) out vec3 o_Emissive;\r\n\r\nvoid main(){\r\n  TLocals LOCALS;\r\n"
           "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
           "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Alpha = 1.0;\r\n"
           "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n"
           "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
           "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\r\n  LOCALS.FragDepth = gl_FragCoord.z;\r\n"
           "  LOCALS.Normal = vars.v_TBN[2];\r\n"
           "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n",
           "#define GLI_FOG_ENABLED        1\r\n#define GLI_FOG_MODE_LINEAR    2\r\n"
           "#define GLI_FOG_MODE_EXP       4\r\n#define GLI_FOG_MODE_EXP2      8\r\n",
           "  SurfaceShader(LOCALS);\r\n",
           "  LOCALS.SumColor *= _Brightness;\r\n  LOCALS.Alpha *= _Material[0]._Features.x;\r\n"
           "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"
           "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n"
           "  const int c_IsTranslucent = 0x02;\r\n",
       })
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
  // No light, texture, clip-plane or deferred text without their switches;
  // the only preprocessor lines are the fog's four.
  for (const char* absent : {"GetLightDir", "lightComputeDiffuse", "for(", "tex2D", "c_ClipPlaneFlag", "o_Components",
                             "LightDir", "PBR_PI"})
    EXPECT_EQ(s.find(absent), std::string::npos) << absent;
  EXPECT_EQ(Count("#"), 5u);
  for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1)) ASSERT_EQ(s[i - 1], '\r') << i;
}

TEST_F(FragmentShaderTest, LambertLightingWritesTheLoopAndTheLitSum) {
  Set({"LIGHTING", "CLIPPINGPLANE"});
  const std::string s = B->ToString();
  for (const char* piece : {
           "void main(){\r\n  TLocals LOCALS;\r\n  const int c_ClipPlaneFlag = 0x01;\r\n"
           "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }\r\n"
           "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.SceneAttenuation = 0.0;\r\n"
           "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n  LOCALS.Diffuse = vec3(0.00, 0.00, 0.00);\r\n"
           "  LOCALS.Specular = vec3(0.00, 0.00, 0.00);\r\n  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"
           "  LOCALS.SpecularColor = vec3(0.00, 0.00, 0.00);\r\n",
           "  LOCALS.SpecularColor = vec3(0.0);\r\n",
           "  for(int i = 0; i < _LightsCount; i++){\r\n    LOCALS.LightType = _Lights[i]._LightType;\r\n",
           "    LOCALS.Shading.y = 0.0;\r\n"
           "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\r\n"
           "    LOCALS.Shading *= _ShadingIntensity;\r\n",
           "\r\n  }\r\n",
           "  LOCALS.Specular *= LOCALS.SpecularColor;\r\n",
       })
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
  EXPECT_FALSE(Has("  float ShadowSum;\r\n"));
  EXPECT_TRUE(Has("float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){\r\n"));
  EXPECT_FALSE(Has("lightComputeSpecular"));
  EXPECT_FALSE(Has("BRDF_"));
}

TEST_F(FragmentShaderTest, ShadingModelsChooseTheirSpecularFunction) {
  struct Case {
    std::initializer_list<const char*> Defines;
    const char* Function;  // the specular function called in the loop, or nullptr
  };
  for (const Case& c : {Case{{"PHONG"}, "lightComputeSpecularPhong("},
                        Case{{"BLINNPHONG"}, "lightComputeSpecular("},
                        Case{{"PHONG", "BLINNPHONG"}, "lightComputeSpecularPhong("},
                        Case{{"PBR"}, nullptr}}) {
    auto b = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr);
    b->AddDefine("LIGHTING");
    for (const char* d : c.Defines) b->AddDefine(d);
    const std::string s = b->ToString();
    if (c.Function) {
      EXPECT_NE(s.find(std::string("    if(_Material[0]._Shininess > 1.0){\r\n      LOCALS.Shading.y = ") +
                       c.Function),
                std::string::npos)
          << c.Function;
      EXPECT_EQ(s.find("BRDF_"), std::string::npos);
    } else {
      EXPECT_NE(s.find("    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));\r\n"), std::string::npos);
      EXPECT_EQ(s.find("lightComputeSpecular"), std::string::npos);
      EXPECT_EQ(s.find("    LOCALS.Shading *= _ShadingIntensity;\r\n"), std::string::npos);
    }
  }
}

TEST_F(FragmentShaderTest, DeferredDropsTheLoopAndStartsTheLightTermsAtOne) {
  Set({"LIGHTING", "DEFERRED"});
  EXPECT_FALSE(Has("for("));
  EXPECT_TRUE(Has("  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Diffuse = vec3(1.00, 1.00, 1.00);\r\n"
                  "  LOCALS.Specular = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"));
  EXPECT_TRUE(Has("layout (location = 5) out vec4 o_Components;\r\n\r\n"
                  "layout (location = 6) out vec3 o_Ambient;\r\n\r\n"
                  "layout (location = 7) out vec3 o_Specular;\r\n\r\n"));
}

TEST_F(FragmentShaderTest, QuotedStepsOfShadowsReflectionAndRefraction) {
  Set({"LIGHTING", "SHADOW", "SHADOWMAPPING", "REFLECTION", "REFRACTION", "USE_TEXTURE"});
  for (const char* piece : {
           "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
           "LOCALS.LightDir);\r\n  }\r\n",
           "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);\r\n  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n",
           "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\r\n"
           "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\r\n",
           "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);\r\n"
           "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\r\n",
           "  LOCALS.TexCoord0 = vars.v_TexCoord0;\r\n  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;\r\n",
       })
    EXPECT_TRUE(Has(piece)) << piece;
  B->RemoveDefine("SHADOWMAPPING");
  B->AddDefine("VARIANCESHADOWMAPPING");
  EXPECT_TRUE(
      Has("    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0]);\r\n"));
}

TEST_F(FragmentShaderTest, TexturelessSamplesUseTheInterpolatedCoordinates) {
  // A bump map and a specular map without a diffuse texture: LOCALS has no
  // texture coordinates, so the steps sample at the interpolated ones.
  Set({"LIGHTING", "NORMALMAP", "BUMP", "SPECULARMAP"});
  EXPECT_TRUE(Has("  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, vars.v_TexCoord0);\r\n"));
  EXPECT_TRUE(Has("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, vars.v_TexCoord0).rgb;\r\n"));
  EXPECT_TRUE(Has("vec4 tex2D(sampler2D tex, vec2 coord){\r\n"));
  B->AddDefine("USE_TEXTURE");
  EXPECT_TRUE(Has("  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);\r\n"));
  EXPECT_TRUE(Has("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n"));
}

TEST_F(FragmentShaderTest, PhysicallyBasedEnvironmentLeavesTheMipLevelLineOpen) {
  Set({"LIGHTING", "PBR", "ENVIRONMENT"});
  EXPECT_TRUE(Has("  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\r\n"
                  "  vec3 l_EnvNormal = vars.v_TBN[2];\r\n"
                  "  float l_MipMapLevel = l_Roughness * 8.0;  if("));
  B->RemoveDefine("LIGHTING");
  EXPECT_FALSE(Has("l_InvFragViewDir"));
}

TEST_F(FragmentShaderTest, DeprecatedFormWritesTheOldColourOutput) {
  Set({"DEPRECATED", "USE_COLORCLIP"});
  EXPECT_FALSE(Has("layout (location"));
  EXPECT_FALSE(Has("c_IsTranslucent"));
  EXPECT_FALSE(Has("o_Albedo"));
  EXPECT_TRUE(Has("  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"));
  EXPECT_TRUE(Has("  gl_FragColor = mix(gl_FragColor, _FogColor, 1.0 - computeFog("));
  EXPECT_TRUE(Has("if((abs(gl_FragColor.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a)"));
}

TEST_F(FragmentShaderTest, PlainVaryingFormDropsThePrefix) {
  Set({"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "REFLECTION", "BUMP", "NORMALMAP", "CLIPPINGPLANE"});
  B->RemoveDefine("VARYING_STRUCTS");
  const std::string s = B->ToString();
  EXPECT_EQ(s.find("vars."), std::string::npos);
  EXPECT_NE(s.find("in vec3 v_ViewDir;\r\n"), std::string::npos);
  EXPECT_NE(s.find("  vec4 l_ShadowCoord = p_ShadowMapMatrix * (_ModelMatrix * v_VertPos);\r\n"), std::string::npos);
  EXPECT_NE(s.find("0.0008"), std::string::npos);
  EXPECT_NE(s.find("(v_ClipDistance < 0.0)"), std::string::npos);
}

TEST_F(FragmentShaderTest, UserSurfaceFunctionAndTheLoopsReferences) {
  B->SurfaceFunction()->SourceCode()->Clear();
  for (const char* line : {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"}) B->SurfaceFunction()->SourceCode()->Add(line);
  EXPECT_TRUE(Has("void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n"));
  // The loop's condition refers to the block member, so renaming the member
  // renames it in the loop header.
  auto* loop = B->EntryPoint()->FindNode<TKorvaneGLSLLightsLoopNode>("", false);
  ASSERT_NE(loop, nullptr);
  B->AddDefine("LIGHTING");
  B->Globals()->FindNode<TKorvaneVariableNode>("_LightsCount", true)->SetId("_Count");
  EXPECT_TRUE(Has("  for(int i = 0; i < _Count; i++){\r\n"));
  EXPECT_EQ(B->EntryPoint()->Node(B->EntryPoint()->Count() - 1), B->SurfaceShader());
}

}  // namespace
