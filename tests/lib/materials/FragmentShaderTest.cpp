// The generated fragment stage's text: the declarations and steps the design
// quotes, for a few representative switch sets. Bodies given only in prose
// are checked by the compiler and by pixels (FragmentShaderGLTest.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <vector>

#include "lib/materials/Korvane.Material.FragmentShader.h"
#include "lib/materials/Korvane.Material.ShaderData.h"

using namespace Korvane;

namespace {

// Checks the GLSL text of the fragment stage by searching it for exact pieces, line ends included,
// instead of comparing whole shaders. Each test gets a fresh fixture, and with it a new builder
// made without a material; it sets defines on that builder and then writes the text. Has and Count
// write the text anew on every call, so a define added or removed between two checks shows in the
// next one. Tests that look up many pieces write the text once and keep it in a local string. The
// last two tests go through TKorvaneShaderVariant::Of, which turns shader data and a mask of
// aspects into a variant, and compare the variant's text or key.
struct FragmentShaderTest : testing::Test {
  std::unique_ptr<TKorvaneGLSLFragmentShader> B = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr);
  // Adds to the defines that are already there and clears none. A new builder does not start
  // empty: VARYING_STRUCTS is on from the beginning, which is why the unlit text has
  // TVaryingStruct and why PlainVaryingFormDropsThePrefix has to remove it.
  void Set(std::initializer_list<const char*> ADefines) {
    for (const char* d : ADefines) B->AddDefine(d);
  }
  bool Has(const std::string& AText) { return B->ToString().find(AText) != std::string::npos; }
  // Moves on by one character after a hit, not by the length of AText, so overlapping hits count
  // too: "aa" is found twice in "aaa".
  size_t Count(const std::string& AText) {
    const std::string s = B->ToString();
    size_t n = 0;
    for (size_t i = s.find(AText); i != std::string::npos; i = s.find(AText, i + 1)) ++n;
    return n;
  }
};

TEST_F(FragmentShaderTest, UnlitTextHasTheQuotedDeclarationsAndSteps) {
  const std::string s = B->ToString();
  // Searching backwards from position 0 can match at position 0 alone, so this tests that the text
  // starts with the version line, two blank lines and the Light struct.
  EXPECT_EQ(s.rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n", 0), 0u);
  // Each piece is searched from the start of the text, so the order of steps is fixed inside a
  // piece but not between pieces. Where one step must follow another, both have to stand in the
  // same piece.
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
  // One "#" comes from the #version line and four from the GLI_FOG defines, which makes 5. An
  // #ifdef written into the text would raise the count, because the builder decides the switches
  // itself and writes the outcome.
  EXPECT_EQ(Count("#"), 5u);
  // Every line feed must follow a carriage return. The text starts with #version, so i - 1 stays
  // inside the string, and the assertion stops at the first bare line feed instead of reporting
  // each one.
  for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1)) ASSERT_EQ(s[i - 1], '\r') << i;
}

// LIGHTING without a shading model gives diffuse light alone. The clip-plane test stands ahead of
// the first assignments to LOCALS, so a clipped fragment is discarded before the light terms are
// set up.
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
  // The ShadowSum member belongs to the shadow switches, so lighting by itself must not declare
  // it.
  EXPECT_FALSE(Has("  float ShadowSum;\r\n"));
  EXPECT_TRUE(Has("float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){\r\n"));
  // The name without its bracket is also the beginning of lightComputeSpecularPhong, so this one
  // search rules out both specular functions.
  EXPECT_FALSE(Has("lightComputeSpecular"));
  EXPECT_FALSE(Has("BRDF_"));
}

// The third case sets PHONG and BLINNPHONG together and shows the precedence: Phong is the one
// called. PBR calls neither function and scales its shading in a different way.
TEST_F(FragmentShaderTest, ShadingModelsChooseTheirSpecularFunction) {
  struct Case {
    std::initializer_list<const char*> Defines;
    const char* Function;  // the specular function called in the loop, or nullptr
  };
  for (const Case& c : {Case{{"PHONG"}, "lightComputeSpecularPhong("},
                        Case{{"BLINNPHONG"}, "lightComputeSpecular("},
                        Case{{"PHONG", "BLINNPHONG"}, "lightComputeSpecularPhong("},
                        Case{{"PBR"}, nullptr}}) {
    // A builder of its own for each case, because defines add up. On a shared one PHONG would
    // still be set when the BLINNPHONG case runs, and the Phong function would win there.
    auto b = TKorvaneNodeBuilder::Create<TKorvaneGLSLFragmentShader>(nullptr);
    b->AddDefine("LIGHTING");
    for (const char* d : c.Defines) b->AddDefine(d);
    const std::string s = b->ToString();
    if (c.Function) {
      // The opening bracket in c.Function matters: "lightComputeSpecular(" does not match
      // "lightComputeSpecularPhong(", so the two models cannot be mistaken for each other. The
      // piece also fixes the guard, which skips the specular term at a shininess of 1.0 or less.
      EXPECT_NE(s.find(std::string("    if(_Material[0]._Shininess > 1.0){\r\n      LOCALS.Shading.y = ") +
                       c.Function),
                std::string::npos)
          << c.Function;
      EXPECT_EQ(s.find("BRDF_"), std::string::npos);
    } else {
      // With PBR, attenuation and falloff are multiplied together first and then applied to both
      // shading parts. The separate step with _ShadingIntensity, which the Lambert text has, must
      // be missing.
      EXPECT_NE(s.find("    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));\r\n"), std::string::npos);
      EXPECT_EQ(s.find("lightComputeSpecular"), std::string::npos);
      EXPECT_EQ(s.find("    LOCALS.Shading *= _ShadingIntensity;\r\n"), std::string::npos);
    }
  }
}

// Without a loop in this stage, ambient, diffuse and specular start at 1.00, where the forward
// text of the Lambert test starts them at 0.00. Emissive starts at 0.00 in both.
TEST_F(FragmentShaderTest, DeferredDropsTheLoopAndStartsTheLightTermsAtOne) {
  Set({"LIGHTING", "DEFERRED"});
  EXPECT_FALSE(Has("for("));
  EXPECT_TRUE(Has("  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Diffuse = vec3(1.00, 1.00, 1.00);\r\n"
                  "  LOCALS.Specular = vec3(1.00, 1.00, 1.00);\r\n  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"));
  // Locations 5 to 7 continue the five outputs, 0 to 4, that the unlit text declares. The unlit
  // test checks that o_Components is absent without the switch.
  EXPECT_TRUE(Has("layout (location = 5) out vec4 o_Components;\r\n\r\n"
                  "layout (location = 6) out vec3 o_Ambient;\r\n\r\n"
                  "layout (location = 7) out vec3 o_Specular;\r\n\r\n"));
}

TEST_F(FragmentShaderTest, QuotedStepsOfShadowsReflectionAndRefraction) {
  Set({"LIGHTING", "SHADOW", "SHADOWMAPPING", "REFLECTION", "REFRACTION", "USE_TEXTURE"});
  // The first piece ends with the loop's closing brace, so the shadow term is the last step for a
  // light. The clamp comes after the sum over the lights: two lights that give 0.8 each add up to
  // 1.6, which becomes 1.0 before it scales SumColor.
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
  // The old method is removed before the new one is added, so that one shadow method is defined at
  // a time. The variance form calls ShadowCalculation with two arguments, without the light
  // direction.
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
  // The tex2D helper is written for the two maps although USE_TEXTURE is not set; the unlit test
  // shows that it is left out when nothing samples.
  EXPECT_TRUE(Has("vec4 tex2D(sampler2D tex, vec2 coord){\r\n"));
  // The same nodes now write LOCALS.TexCoord0 in place of vars.v_TexCoord0. The choice is made
  // when the text is written, so the define can arrive after an earlier write.
  B->AddDefine("USE_TEXTURE");
  EXPECT_TRUE(Has("  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);\r\n"));
  EXPECT_TRUE(Has("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n"));
}

TEST_F(FragmentShaderTest, PhysicallyBasedEnvironmentLeavesTheMipLevelLineOpen) {
  Set({"LIGHTING", "PBR", "ENVIRONMENT"});
  // The piece runs from the mip level statement straight into "if(" with two spaces and no line
  // end. A line break added there changes the text and fails this test.
  EXPECT_TRUE(Has("  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\r\n"
                  "  vec3 l_EnvNormal = vars.v_TBN[2];\r\n"
                  "  float l_MipMapLevel = l_Roughness * 8.0;  if("));
  // PBR and ENVIRONMENT are still set here, so this shows that the environment step needs LIGHTING
  // as well.
  B->RemoveDefine("LIGHTING");
  EXPECT_FALSE(Has("l_InvFragViewDir"));
}

// The old form has no output declarations at all. The colour goes to gl_FragColor, and the later
// fog and colour clip steps must read and write that same name instead of o_Albedo.
TEST_F(FragmentShaderTest, DeprecatedFormWritesTheOldColourOutput) {
  Set({"DEPRECATED", "USE_COLORCLIP"});
  EXPECT_FALSE(Has("layout (location"));
  EXPECT_FALSE(Has("c_IsTranslucent"));
  EXPECT_FALSE(Has("o_Albedo"));
  EXPECT_TRUE(Has("  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"));
  EXPECT_TRUE(Has("  gl_FragColor = mix(gl_FragColor, _FogColor, 1.0 - computeFog("));
  // The alpha of _Clipping is the tolerance around the clip colour: with a red of 0.5 and an alpha
  // of 0.1, a fragment's red matches between 0.4 and 0.6, both ends excluded.
  EXPECT_TRUE(Has("if((abs(gl_FragColor.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a)"));
}

TEST_F(FragmentShaderTest, PlainVaryingFormDropsThePrefix) {
  // Many features are switched on together so that the text holds many steps that read varyings; a
  // step that kept a fixed "vars." prefix would show up in the search below.
  Set({"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "REFLECTION", "BUMP", "NORMALMAP", "CLIPPINGPLANE"});
  B->RemoveDefine("VARYING_STRUCTS");
  const std::string s = B->ToString();
  EXPECT_EQ(s.find("vars."), std::string::npos);
  EXPECT_NE(s.find("in vec3 v_ViewDir;\r\n"), std::string::npos);
  // The brackets take the vertex position through the model matrix first and the shadow map matrix
  // second. The varying is named without its prefix inside this helper function too, not just in
  // main.
  EXPECT_NE(s.find("  vec4 l_ShadowCoord = p_ShadowMapMatrix * (_ModelMatrix * v_VertPos);\r\n"), std::string::npos);
  EXPECT_NE(s.find("0.0008"), std::string::npos);
  EXPECT_NE(s.find("(v_ClipDistance < 0.0)"), std::string::npos);
}

TEST_F(FragmentShaderTest, UserSurfaceFunctionAndTheLoopsReferences) {
  // The source starts out with an empty SurfaceShader, as the unlit text shows. The lines added
  // here replace the whole function, signature included, so without Clear the text would define it
  // twice.
  B->SurfaceFunction()->SourceCode()->Clear();
  for (const char* line : {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"}) B->SurfaceFunction()->SourceCode()->Add(line);
  EXPECT_TRUE(Has("void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n"));
  // The loop's condition refers to the block member, so renaming the member
  // renames it in the loop header.
  auto* loop = B->EntryPoint()->FindNode<TKorvaneGLSLLightsLoopNode>("", false);
  // The loop is looked up before LIGHTING is defined. Its node is in the tree from the start,
  // while its text appears once the define is set.
  ASSERT_NE(loop, nullptr);
  B->AddDefine("LIGHTING");
  // The reference holds on to the node and not to a copy of its name, so the new id is picked up
  // at the next write.
  B->Globals()->FindNode<TKorvaneVariableNode>("_LightsCount", true)->SetId("_Count");
  EXPECT_TRUE(Has("  for(int i = 0; i < _Count; i++){\r\n"));
  // Fixes the place of the surface shader node as the last child of the entry point; a node
  // appended behind it breaks this.
  EXPECT_EQ(B->EntryPoint()->Node(B->EntryPoint()->Count() - 1), B->SurfaceShader());
}

// A variant's text leaves out the run-time choices it decides: the loop
// over the lights and the tests of their types, the fog formulas not used,
// the pass, clip-plane, specular and cut-off tests. What it does not decide
// (more lights than it unrolls) keeps the general text.
TEST_F(FragmentShaderTest, AVariantWritesOnlyWhatItsDataTakes) {
  // These defines bring into the general text the tests that a variant can settle, so their
  // absence further down means something.
  Set({"LIGHTING", "PHONG", "USE_SPECULAR", "USE_ALPHACUTOFF", "CLIPPINGPLANE"});
  const uint8_t aspects = B->VariantAspects();
  // 0x3F has its six low bits set, one for each thing a variant can decide: lights, fog, pass,
  // clip plane, specular term and alpha cut-off.
  EXPECT_EQ(aspects, 0x3F);
  TKorvaneShaderData d = TKorvaneShaderData::Create();
  d.LightsCount = 2;
  d.Lights[0].LightType = 1;
  d.Lights[1].LightType = 0;
  d.FogMode = ShaderFogEnabled | ShaderFogLinear;
  // With no option bit set, the clip-plane test vanishes, and the block for the translucent pass
  // stays behind a condition written as false.
  d.Options = 0;
  // 24 lies above the 1.0 that the general text compares with, so the specular condition is
  // written as true.
  d.Material[0].Shininess = 24;
  d.Material[0].AlphaCutoff.X = 0;
  // Kept from before the first variant is written, to show afterwards that writing one leaves the
  // builder's own text unchanged.
  const std::string general = B->ToString();
  const std::string s = B->ToString(TKorvaneShaderVariant::Of(d, aspects));
  // Each light gets a block of its own with a constant i, so the loop's body can go on indexing
  // _Lights[i]. The braces keep i and l_Falloff local; without them the second light would declare
  // both names again. Type 1 takes the point light functions and type 0 the directional one.
  for (const char* piece : {"  {\r\n    const int i = 0;\r\n    LOCALS.LightType = _Lights[i]._LightType;\r\n"
                            "    LOCALS.LightDist = GetPointLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, "
                            "LOCALS.LightVec);\r\n    float l_Falloff = 1.0;\r\n"
                            "    LOCALS.Attenuation = getPointAttenuation(i, LOCALS.LightDist);\r\n",
                            "  {\r\n    const int i = 1;\r\n    LOCALS.LightType = _Lights[i]._LightType;\r\n"
                            "    LOCALS.LightVec = vec3(0.0);\r\n"
                            "    LOCALS.LightDist = GetDirLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir);\r\n",
                            "    if(true){\r\n      LOCALS.Shading.y = lightComputeSpecularPhong(",
                            "  l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);\r\n  return clamp(l_Fog, 0.0, 1.0);",
                            "  if(false){\r\n    vec4 l_Color = o_Albedo;\r\n"})
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
  // The general names are no substrings of the specialised ones: "GetLightDir(" does not occur in
  // "GetPointLightDir(", nor "getAttenuation(" in "getPointAttenuation(". The search therefore
  // finds leftovers of the general text alone.
  for (const char* absent : {"for(int i", "GetLightDir(", "getAttenuation(", "LOCALS.LightType ==", "_FogMode &",
                             "exp(", "_Options &", "c_ClipPlaneFlag", "_Shininess > 1.0", "_AlphaCutoff."})
    EXPECT_EQ(s.find(absent), std::string::npos) << absent;
  // The general text is what it was, and a variant deciding nothing is it.
  EXPECT_EQ(general, B->ToString());
  // A default variant decides nothing, so every run-time test stays and the text equals the one
  // written without a variant.
  EXPECT_EQ(general, B->ToString(TKorvaneShaderVariant{}));
  // Nine lights stay in the general loop, the rest still decided.
  d.LightsCount = 9;
  const std::string nine = B->ToString(TKorvaneShaderVariant::Of(d, aspects));
  EXPECT_NE(nine.find("  for(int i = 0; i < _LightsCount; i++){\r\n"), std::string::npos);
  // The shared loop body serves lights of differing types, so the function that picks the
  // direction by type has to come back with it.
  EXPECT_NE(nine.find("GetLightDir("), std::string::npos);
  EXPECT_EQ(nine.find("_FogMode &"), std::string::npos);
  // Without fog there is no fog function and no fog step.
  d.FogMode = ShaderFogLinear;
  // The linear bit is set without ShaderFogEnabled, and that counts as no fog.
  EXPECT_EQ(B->ToString(TKorvaneShaderVariant::Of(d, aspects)).find("computeFog"), std::string::npos);
}

// Keys tell the variants apart: a change of any one decided value, and of
// what is decided, gives another key; values a text does not branch on
// give the same one.
TEST_F(FragmentShaderTest, VariantKeysTellVariantsApart) {
  // The base case: three lights of type 1 and zero for everything else that is decided, so that
  // each change below departs from it in one value.
  TKorvaneShaderData d = TKorvaneShaderData::Create();
  d.LightsCount = 3;
  for (Integer i = 0; i < 3; ++i) d.Lights[i].LightType = 1;
  d.FogMode = 0;
  d.Options = 0;
  d.Material[0].Shininess = 0;
  d.Material[0].AlphaCutoff.X = 0;
  const uint8_t all = 0x3F;
  // The changes must differ from each other as well as from the base. Lights 0 and 2 are changed
  // in turn because a light's place counts, and the enabled bit with linear, with exponential and
  // by itself makes three different fogs.
  std::vector<std::function<void(TKorvaneShaderData&)>> changes = {
      [](TKorvaneShaderData& D) { D.LightsCount = 2; },
      [](TKorvaneShaderData& D) { D.Lights[2].LightType = 2; },
      [](TKorvaneShaderData& D) { D.Lights[0].LightType = 0; },
      [](TKorvaneShaderData& D) { D.FogMode = ShaderFogEnabled | ShaderFogLinear; },
      [](TKorvaneShaderData& D) { D.FogMode = ShaderFogEnabled | ShaderFogExponential; },
      [](TKorvaneShaderData& D) { D.FogMode = ShaderFogEnabled; },
      [](TKorvaneShaderData& D) { D.Options = ShaderOptionTranslucentPass; },
      [](TKorvaneShaderData& D) { D.Options = ShaderOptionClipPlane; },
      [](TKorvaneShaderData& D) { D.Material[0].Shininess = 2; },
      [](TKorvaneShaderData& D) { D.Material[0].AlphaCutoff.X = 1; },
      [](TKorvaneShaderData& D) { D.LightsCount = 9; },
  };
  // The set starts with the base key. Inserting reports false for a key that is already present,
  // so a clash with the base or with an earlier change fails at index i. With eleven changes the
  // set ends up holding twelve keys.
  std::set<UInt64> keys{TKorvaneShaderVariant::Of(d, all).Key()};
  for (size_t i = 0; i < changes.size(); ++i) {
    // A fresh copy of the base each time, so that changes do not pile up.
    TKorvaneShaderData changed = d;
    changes[i](changed);
    EXPECT_TRUE(keys.insert(TKorvaneShaderVariant::Of(changed, all).Key()).second) << i;
  }
  // The fog bits as the general text reads them: no enabled bit is no fog,
  // whatever the formula bits; linear wins over the exponentials.
  TKorvaneShaderData a = d, b = d;
  // Two formula bits without the enabled bit must give the key of FogMode 0; otherwise two equal
  // texts would be held under different keys.
  a.FogMode = ShaderFogLinear | ShaderFogExponential;
  b.FogMode = 0;
  EXPECT_EQ(TKorvaneShaderVariant::Of(a, all).Key(), TKorvaneShaderVariant::Of(b, all).Key());
  a.FogMode = ShaderFogEnabled | ShaderFogLinear | ShaderFogExponential;
  EXPECT_EQ(TKorvaneShaderVariant::Of(a, all).Fog, TKorvaneShaderVariant::TFog::Linear);
  // An unlit text decides neither lights nor the specular term.
  TKorvaneShaderData other = d;
  other.LightsCount = 1;
  other.Material[0].Shininess = 50;
  // This builder has no LIGHTING define, so its aspects leave out lights and specular. One light
  // against three, and a shininess of 50 against 0, then make no difference to the key.
  const uint8_t unlit = B->VariantAspects();
  EXPECT_EQ(TKorvaneShaderVariant::Of(d, unlit).Key(), TKorvaneShaderVariant::Of(other, unlit).Key());
}

}  // namespace
