// The generated vertex stage's text: the pieces the design quotes, and how
// switches change it. Compilation is checked in VertexShaderGLTest.cpp and
// FragmentShaderGLTest.cpp.
#include <gtest/gtest.h>

#include "lib/materials/Korvane.Material.VertexShader.h"

using namespace Korvane;

namespace {

// Each test gets a fixture of its own and so a fresh builder, so switches or source lines changed
// in one test don't reach the next.
struct VertexShaderTest : testing::Test {
  std::unique_ptr<TKorvaneGLSLVertexShader> B = TKorvaneNodeBuilder::Create<TKorvaneGLSLVertexShader>(nullptr);
  // The text is generated again on every call, so the answer reflects the switches as they stand
  // at that moment.
  bool Has(const std::string& AText) { return B->ToString().find(AText) != std::string::npos; }
};

TEST_F(VertexShaderTest, PlainTextHasTheQuotedDeclarationsAndSteps) {
  const std::string s = B->ToString();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check.
  EXPECT_EQ(s.rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n", 0), 0u);
  // The pieces are looked up one by one: what lies between them, and their order, is not checked.
  for (const char* piece : {
           "  Texture _Texture[16];\r\n};\r\n\r\nstruct PassData{\r\n",
           "struct TLocals{\r\n  vec4 Position;\r\n  vec4 TransfVertexPos;\r\n  vec4 WorldViewProjVertPos;\r\n"
           "  vec2 TexCoord0;\r\n  vec4 Color0;\r\n  vec3 Normal;\r\n  vec3 Tangent;\r\n  vec3 Binormal;\r\n};\r\n\r\n"
           "in vec3 a_Position;\r\nin vec3 a_Normal;\r\nin vec4 a_Color;\r\nin vec4 a_Color1;\r\nin vec4 a_Color2;\r\n"
           "in vec4 a_Color3;\r\nin vec2 a_TexCoord0;\r\nin vec2 a_TexCoord1;\r\nin vec2 a_TexCoord2;\r\n"
           "in vec2 a_TexCoord3;\r\nin vec3 a_Binormal;\r\nin vec3 a_Tangent;\r\nin mat4 a_ModelMatrix;\r\n\r\n"
           "layout (binding=0, std140) uniform ShaderData{\r\n",
           "  PassData _PassData[1];\r\n};\r\n\r\nstruct TVaryingStruct{\r\n  vec4 v_VertPos;\r\n"
           "  vec3 v_TransfVertPos;\r\n  vec4 v_WorldViewProjVertPos;\r\n  vec2 v_TexCoord0;\r\n  vec4 v_Color0;\r\n"
           "  mat3 v_TBN;\r\n  mat3 v_TBN_UT;\r\n};\r\nout TVaryingStruct vars;\r\n",
           "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\nvoid main(){\r\n  TLocals LOCALS;\r\n\r\n"
           "  LOCALS.Position = vec4(a_Position, 1.0);\r\n",
           "  VertexShader(LOCALS);\r\n"
           "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\r\n"
           "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\r\n\r\n"
           "  vars.v_TexCoord0 = LOCALS.TexCoord0;\r\n  vars.v_Color0 = LOCALS.Color0;\r\n",
           "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n}\r\n",
       })
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
  // With no texture switch on, the sampling helper is left out altogether.
  EXPECT_FALSE(Has("tex2D"));
  EXPECT_TRUE(Has("TransformModelNormal(a_Normal)"));
  // Every line ends with CR LF.
  for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1)) ASSERT_EQ(s[i - 1], '\r') << i;
}

// One builder goes through all the switches. The early ones are removed again before the next
// step, while those from the clipping plane on stay set and add up.
TEST_F(VertexShaderTest, SwitchesChangeOnlyTheirParts) {
  B->AddDefine("USE_TEXTURE");
  B->AddDefine("POM");
  // Kept as a copy, since the defines change before it is compared.
  const std::string pom = B->ToString();
  B->RemoveDefine("POM");
  B->AddDefine("NORMALMAP");
  // Either switch, together with USE_TEXTURE, must give the same text, so the line checked next
  // stands for both.
  EXPECT_EQ(B->ToString(), pom);
  EXPECT_TRUE(Has("  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"));
  B->RemoveDefine("NORMALMAP");
  B->RemoveDefine("USE_TEXTURE");
  EXPECT_FALSE(Has("tex2D"));

  // USE_TEXTURE is off by now, so the tex2D helper found below is brought in by DISPLACEMENT
  // alone.
  B->AddDefine("DISPLACEMENT");
  EXPECT_TRUE(Has("vec4 tex2D(sampler2D tex, vec2 coord){\r\n"));
  EXPECT_TRUE(Has("  vec4 Displace;\r\n"));
  EXPECT_TRUE(Has("  LOCALS.Position += LOCALS.Displace;\r\n\r\n"));
  B->RemoveDefine("DISPLACEMENT");

  B->AddDefine("CLIPPINGPLANE");
  EXPECT_TRUE(Has("  vec4 ClippingPlane;\r\n"));
  EXPECT_TRUE(Has("  LOCALS.ClippingPlane = _ClippingPlane;\r\n"));
  EXPECT_TRUE(Has("  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n"));

  B->AddDefine("REFLECTION");
  EXPECT_TRUE(Has("  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * "
                  "LOCALS.Position;\r\n"));
  B->AddDefine("USE_TEXCOORD2");
  EXPECT_TRUE(Has("  LOCALS.TexCoord2 = a_TexCoord2;\r\n"));
  EXPECT_TRUE(Has("  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n"));
}

TEST_F(VertexShaderTest, ShadowAddsExactlyOneEmptyLineWhenWrappersAreAlreadyThere) {
  // Set before the first text is taken, so that the sampling wrappers are in both texts and cannot
  // show up as a difference.
  B->AddDefine("USE_TEXTURE");
  std::string plain = B->ToString();
  B->AddDefine("SHADOW");
  std::string shadow = B->ToString();
  // The searched line is 19 characters long, its CR and LF included, so this is the index just
  // after it.
  const size_t at = plain.find("  TLocals LOCALS;\r\n") + 19;
  plain.insert(at, "\r\n");
  EXPECT_EQ(shadow, plain);
}

// Both switches are on in a new builder. The second removal works on top of the first, so the last
// two checks see plain varyings with the older keywords.
TEST_F(VertexShaderTest, PlainVaryingForm) {
  B->RemoveDefine("VARYING_STRUCTS");
  EXPECT_FALSE(Has("vars."));
  EXPECT_TRUE(Has("out vec3 v_ViewDir;\r\n"));
  EXPECT_TRUE(Has("  v_ViewDir = _ViewDir;\r\n"));
  EXPECT_TRUE(Has("  v_TexCoord0 = LOCALS.TexCoord0;\r\n"));
  B->RemoveDefine("INOUTVARS");
  EXPECT_TRUE(Has("attribute vec3 a_Position;\r\n"));
  EXPECT_TRUE(Has("varying vec4 v_VertPos;\r\n"));
}

TEST_F(VertexShaderTest, UserFunctionReplacesTheDefault) {
  // Without clearing, the new lines would follow the default function instead of replacing it.
  B->VertexFunction()->SourceCode()->Clear();
  for (const char* line : {"void VertexShader(inout TLocals DATA){", "  DATA.TexCoord0 *= 2.0;", "}"}) B->VertexFunction()->SourceCode()->Add(line);
  EXPECT_TRUE(Has("void VertexShader(inout TLocals DATA){\r\n  DATA.TexCoord0 *= 2.0;\r\n}\r\n"));
}

}  // namespace
