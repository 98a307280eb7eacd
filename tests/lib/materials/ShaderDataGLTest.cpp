// The shader data block on the real compiler (llvmpipe): the GLSL declaration
// the generator writes must place every member where TKorvaneShaderData has
// it, and the GLSL builder reads its defines from the running context.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/materials/Korvane.Material.GLSL.h"
#include "lib/materials/Korvane.Material.ShaderData.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// Checks the shader data block against a live GL context. LinkShaderDataProgram joins the text of
// the generator's type and block nodes into a fragment shader and links it, while
// ShaderDataMembers lists each GLSL name with the byte offset that offsetof gives on the C++ side.
// The first test asks the linked program for the same names and compares the two. The second
// compares a builder's defines with the strings the context reports. Both tests construct a
// TTextureContext before creating a builder or making any GL call.
class TTestGLSLBuilder : public TKorvaneGLSLNodeBuilder {
 public:
  explicit TTestGLSLBuilder(TCustomMaterial* AMaterial) : TKorvaneGLSLNodeBuilder(AMaterial) {}

 protected:
  void DoBuildNodes() override {}
};

// Returns the shader object whether or not it compiled. A failure shows only as text appended to
// ALog, so callers share one log and test it for emptiness. The caller must delete the shader.
GLuint Compile(GLenum AKind, const std::string& ACode, std::string& ALog) {
  GLuint s = GL.glCreateShader(AKind);
  const char* text = ACode.c_str();
  // The null length array tells GL that the text is null-terminated, which c_str guarantees.
  GL.glShaderSource(s, 1, &text, nullptr);
  GL.glCompileShader(s);
  GLint ok = 0;
  GL.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096] = {};
    GL.glGetShaderInfoLog(s, sizeof log, nullptr, log);
    ALog += log;
  }
  return s;
}

// A linked program whose fragment stage declares the generated block.
GLuint LinkShaderDataProgram(std::string& ALog) {
  auto b = TKorvaneNodeBuilder::Create<TTestGLSLBuilder>(nullptr);
  std::string fs;
  // GLSL needs a type declared before its use, so the texture type precedes the material type that
  // holds an array of it, and the block that uses the structures comes last.
  TKorvaneGLSLPragma(b.get()).WriteTo(fs);
  TKorvaneGLSLTextureType(b.get()).WriteTo(fs);
  TKorvaneGLSLMaterialType(b.get()).WriteTo(fs);
  TKorvaneGLSLLightType(b.get()).WriteTo(fs);
  TKorvaneGLSLPassDataType(b.get()).WriteTo(fs);
  TKorvaneGLSLUBOShaderData(b.get()).WriteTo(fs);
  // Reading one member gives the stage a real use of the block. GL keeps the unread members of a
  // shared or std140 block active too, so their offsets can still be queried.
  fs += "out vec4 o_Color;\r\nvoid main(){\r\n  o_Color = vec4(float(_LightsCount));\r\n}\r\n";
  const std::string vs = "#version 430\nin vec3 a_Position;\nvoid main(){ gl_Position = vec4(a_Position, 1.0); }\n";
  GLuint v = Compile(GL_VERTEX_SHADER, vs, ALog);
  GLuint f = Compile(GL_FRAGMENT_SHADER, fs, ALog);
  GLuint p = GL.glCreateProgram();
  GL.glAttachShader(p, v);
  GL.glAttachShader(p, f);
  GL.glLinkProgram(p);
  GLint ok = 0;
  GL.glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096] = {};
    GL.glGetProgramInfoLog(p, sizeof log, nullptr, log);
    ALog += log;
  }
  // Deleting an attached shader only marks it. GL frees it when the program goes, so the caller
  // has just the program to delete.
  GL.glDeleteShader(v);
  GL.glDeleteShader(f);
  return p;
}

// One expected row: the name as GL reports it for the linked program, and the byte offset from the
// start of TKorvaneShaderData.
struct Member {
  std::string Name;
  size_t Offset;
};

// Builds the expected table from top-level fields first, then nested records, where an offset is
// the sum of the outer field's, the array element's and the inner field's. A new field in the
// record needs a row here and a new count in the test.
std::vector<Member> ShaderDataMembers() {
  using D = TKorvaneShaderData;
  std::vector<Member> m = {
      {"_ModelMatrix", offsetof(D, ModelMatrix)},
      {"_ModelViewProjectionMatrix", offsetof(D, ModelViewProjectionMatrix)},
      {"_ModelNormalMatrix", offsetof(D, ModelNormalMatrix)},
      {"_ViewMatrix", offsetof(D, ViewMatrix)},
      {"_ProjectionMatrix", offsetof(D, ProjectionMatrix)},
      {"_TimeInfo", offsetof(D, TimeInfo)},
      {"_EyePos", offsetof(D, EyePos)},
      {"_ViewDir", offsetof(D, ViewDir)},
      {"_ShadingModel", offsetof(D, ShadingModel)},
      {"_LightsCount", offsetof(D, LightsCount)},
      {"_Options", offsetof(D, Options)},
      {"_ShadingIntensity", offsetof(D, ShadingIntensity)},
      {"_Brightness", offsetof(D, Brightness)},
      {"_FogMode", offsetof(D, FogMode)},
      {"_FogDensity", offsetof(D, FogDensity)},
      {"_FogStart", offsetof(D, FogStart)},
      {"_FogEnd", offsetof(D, FogEnd)},
      {"_FogColor", offsetof(D, FogColor)},
      {"_FrustumMin", offsetof(D, FrustumMin)},
      {"_FrustumMax", offsetof(D, FrustumMax)},
      {"_SceneMin", offsetof(D, SceneMin)},
      {"_SceneMax", offsetof(D, SceneMax)},
      {"_BoundaryMin", offsetof(D, BoundaryMin)},
      {"_BoundaryMax", offsetof(D, BoundaryMax)},
      {"_ViewSize", offsetof(D, ViewSize)},
      {"_ClippingPlane", offsetof(D, ClippingPlane)},
  };
  using M = TKorvaneShaderMaterial;
  // The GLSL names carry an index because the block declares the material as an array; element 0
  // starts at this offset.
  const size_t mat = offsetof(D, Material);
  for (auto [n, o] : std::vector<Member>{{"_Emissive", offsetof(M, Emissive)},
                                         {"_Ambient", offsetof(M, Ambient)},
                                         {"_Diffuse", offsetof(M, Diffuse)},
                                         {"_Specular", offsetof(M, Specular)},
                                         {"_Clipping", offsetof(M, Clipping)},
                                         {"_AlphaCutoff", offsetof(M, AlphaCutoff)},
                                         {"_Displacement", offsetof(M, Displacement)},
                                         {"_Features", offsetof(M, Features)},
                                         {"_Shininess", offsetof(M, Shininess)},
                                         {"_Textures", offsetof(M, Textures)},
                                         {"_PoolTexturesOffset", offsetof(M, PoolTexturesOffset)},
                                         {"_PoolTextures", offsetof(M, PoolTextures)}})
    m.push_back({"_Material[0]." + n, mat + o});
  // Two rows for each of 16 textures give 32. Stepping by sizeof is right only while the C++
  // record is padded to the GLSL array stride, which the test checks separately as 32 bytes.
  for (int i = 0; i < 16; ++i) {
    const size_t t = mat + offsetof(M, Texture) + i * sizeof(TKorvaneShaderTexture);
    m.push_back({"_Material[0]._Texture[" + std::to_string(i) + "]._Feature",
                 t + offsetof(TKorvaneShaderTexture, Feature)});
    m.push_back({"_Material[0]._Texture[" + std::to_string(i) + "]._Tiling",
                 t + offsetof(TKorvaneShaderTexture, Tiling)});
  }
  using L = TKorvaneShaderLight;
  // 32 lights with 15 fields give 480 rows. With the 144-byte stride the test expects, light 31
  // starts 31 * 144 = 4464 bytes into the array.
  for (int i = 0; i < 32; ++i) {
    const size_t l = offsetof(D, Lights) + i * sizeof(L);
    // The GLSL spelling is _SpotCutOff while the C++ field is SpotCutoff; the strings must follow
    // the GLSL side or the lookup finds nothing.
    for (auto [n, o] : std::vector<Member>{{"_LightType", offsetof(L, LightType)},
                                           {"_Position", offsetof(L, Position)},
                                           {"_Direction", offsetof(L, Direction)},
                                           {"_Ambient", offsetof(L, Ambient)},
                                           {"_Diffuse", offsetof(L, Diffuse)},
                                           {"_Specular", offsetof(L, Specular)},
                                           {"_Scattering", offsetof(L, Scattering)},
                                           {"_SpotCutOff", offsetof(L, SpotCutoff)},
                                           {"_SpotCosCutoff", offsetof(L, SpotCosCutoff)},
                                           {"_SpotExponent", offsetof(L, SpotExponent)},
                                           {"_ConstantAttenuation", offsetof(L, ConstantAttenuation)},
                                           {"_LinearAttenuation", offsetof(L, LinearAttenuation)},
                                           {"_QuadraticAttenuation", offsetof(L, QuadraticAttenuation)},
                                           {"_Intensity", offsetof(L, Intensity)},
                                           {"_Enabled", offsetof(L, Enabled)}})
      m.push_back({"_Lights[" + std::to_string(i) + "]." + n, l + o});
  }
  using P = TKorvaneShaderPassData;
  const size_t pass = offsetof(D, PassData);
  // GL names an array of matrices by its first element, hence the [0]. Only that element's offset
  // is listed; the test covers the rest through the array stride.
  for (auto [n, o] : std::vector<Member>{{"_ShadowMapMatrix[0]", offsetof(P, ShadowMapMatrix)},
                                         {"_ReflectTextureMatrix", offsetof(P, ReflectTextureMatrix)},
                                         {"_RefractTextureMatrix", offsetof(P, RefractTextureMatrix)},
                                         {"_ReflectionPower", offsetof(P, ReflectionPower)},
                                         {"_RefractionPower", offsetof(P, RefractionPower)},
                                         {"_TranslucentDistance", offsetof(P, TranslucentDistance)},
                                         {"_NormalIntensity", offsetof(P, NormalIntensity)},
                                         {"_ParallaxLevels", offsetof(P, ParallaxLevels)},
                                         {"_PBRMetallic", offsetof(P, PBRMetallic)},
                                         {"_PBRRoughness", offsetof(P, PBRRoughness)},
                                         {"_PBRAO", offsetof(P, PBRAO)}})
    m.push_back({"_PassData[0]." + n, pass + o});
  return m;
}

TEST(ShaderDataGLTest, TheGeneratedBlockMatchesTheRecordByteForByte) {
  TTextureContext t(1, 1);
  std::string log;
  const GLuint p = LinkShaderDataProgram(log);
  // An empty log stands for a successful compile and link. The test stops here otherwise, since a
  // program that failed to link has no offsets to compare.
  ASSERT_EQ(log, "");
  // This is the block's own name. The members are queried without it as a prefix because the block
  // has no instance name.
  const GLuint block = GL.glGetUniformBlockIndex(p, "ShaderData");
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  GL.glGetActiveUniformBlockiv(p, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  EXPECT_EQ(size, 6480);

  const auto getIndices = Proc<PFNGLGETUNIFORMINDICESPROC>("glGetUniformIndices");
  const auto getUniforms = Proc<PFNGLGETACTIVEUNIFORMSIVPROC>("glGetActiveUniformsiv");
  // A missing name fails the expectation and yields -1, which matches no real offset, so the loop
  // goes on and reports every bad member instead of stopping at the first.
  auto query = [&](const std::string& AName, GLenum AWhat) {
    const char* name = AName.c_str();
    GLuint index = GL_INVALID_INDEX;
    getIndices(p, 1, &name, &index);
    EXPECT_NE(index, GL_INVALID_INDEX) << AName;
    GLint value = -1;
    if (index != GL_INVALID_INDEX) getUniforms(p, 1, &index, AWhat, &value);
    return value;
  };
  const auto members = ShaderDataMembers();
  // 561 rows in all. The count catches a row dropped from the table, which the loop below could
  // not notice.
  EXPECT_EQ(members.size(), 26u + 12 + 32 + 32 * 15 + 11);
  for (const auto& m : members) EXPECT_EQ(query(m.Name, GL_UNIFORM_OFFSET), static_cast<GLint>(m.Offset)) << m.Name;

  // Strides: lights 144, textures 32, shadow matrices 64; matrices are
  // column-major with 16 bytes between columns.
  EXPECT_EQ(query("_Lights[1]._LightType", GL_UNIFORM_OFFSET) - query("_Lights[0]._LightType", GL_UNIFORM_OFFSET),
            144);
  EXPECT_EQ(query("_Material[0]._Texture[1]._Feature", GL_UNIFORM_OFFSET) -
                query("_Material[0]._Texture[0]._Feature", GL_UNIFORM_OFFSET),
            32);
  // A 4x4 matrix takes four columns of 16 bytes, so neighbouring shadow matrices lie 64 bytes
  // apart.
  EXPECT_EQ(query("_PassData[0]._ShadowMapMatrix[0]", GL_UNIFORM_ARRAY_STRIDE), 64);
  for (const char* matrix : {"_ModelMatrix", "_ViewMatrix", "_PassData[0]._ShadowMapMatrix[0]",
                             "_PassData[0]._ReflectTextureMatrix"}) {
    EXPECT_EQ(query(matrix, GL_UNIFORM_MATRIX_STRIDE), 16) << matrix;
    EXPECT_EQ(query(matrix, GL_UNIFORM_IS_ROW_MAJOR), 0) << matrix;
  }
  GL.glDeleteProgram(p);
  // GL holds an error until it is read, so one check at the end covers the calls made before it.
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ShaderDataGLTest, BuilderDefinesComeFromTheContext) {
  TTextureContext t(1, 1);
  auto b = TKorvaneNodeBuilder::Create<TTestGLSLBuilder>(nullptr);
  // Without these two checks, empty strings on both sides would compare equal and the extension
  // loop would pass without running.
  ASSERT_FALSE(b->Vendor().empty());
  ASSERT_FALSE(b->Extensions().empty());
  EXPECT_EQ(b->Vendor(), TKorvaneContext::GetVendorName());
  EXPECT_EQ(b->Renderer(), TKorvaneContext::GetRendererName());
  auto upper = [](std::string S) {
    // toupper is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
  };
  EXPECT_TRUE(b->Defined("MSWINDOWS"));
  EXPECT_TRUE(b->Defined(upper(b->Vendor())));  // blanks kept
  EXPECT_TRUE(b->Defined(upper(b->Renderer())));
  // Only the part of the version before the first blank becomes a define: "4.5 Mesa" would give
  // "4.5". With no blank, find returns npos and substr keeps the whole string.
  EXPECT_TRUE(b->Defined(upper(b->Version().substr(0, b->Version().find(' ')))));
  for (const auto& e : b->Extensions()) EXPECT_TRUE(b->Defined(upper(e))) << e;
  // Drivers differ in the extensions they list, so either name is enough. Both are written in
  // capitals because the defines are stored that way.
  EXPECT_TRUE(b->Defined("GL_ARB_UNIFORM_BUFFER_OBJECT") || b->Defined("GL_KHR_DEBUG"));
}

}  // namespace
