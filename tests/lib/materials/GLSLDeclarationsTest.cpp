// GLSL texts of types, constants, declarations and the shared declaration
// nodes. Without a GPU context the builder's context strings are empty.
#include <gtest/gtest.h>

#include <functional>

#include "lib/materials/Korvane.Material.GLSL.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"

using namespace Korvane;
using enum TKorvaneShaderNodeVariableType;

namespace {

// Checks the GLSL text of single nodes: constants, type names, declarations, the shared structs
// and data block, uniforms, varyings and main. The test builder creates no nodes of its own; the
// tests make them by hand, hand them the builder and read their text. The builder's part is to
// hold the defines, which conditional members, values and keywords look up when they are written.
// Several tests therefore write one node, add a define and write the same node again. Defines stay
// set until the test ends, so the order of such checks matters.
class TTestGLSLBuilder : public TKorvaneGLSLNodeBuilder {
 public:
  explicit TTestGLSLBuilder(TCustomMaterial* AMaterial) : TKorvaneGLSLNodeBuilder(AMaterial) {}

 protected:
  void DoBuildNodes() override {}
};

// The builder is a member of the fixture, so it outlives the nodes that a test body creates with
// its raw pointer.
struct GLSLTest : testing::Test {
  std::unique_ptr<TTestGLSLBuilder> B = TKorvaneNodeBuilder::Create<TTestGLSLBuilder>(nullptr);

  // Turns the outcome of a call into a string that can be compared. A call that does not throw
  // gives "(no exception)", so a missing error shows up as a plain mismatch. Exceptions of other
  // types pass through and fail the test.
  std::string Message(const std::function<void()>& AFunc) {
    try {
      AFunc();
    } catch (const Exception& E) {
      return E.Message();
    }
    return "(no exception)";
  }
  // Puts the record into a temporary node, because WriteGLSLDeclaration takes a node and not a
  // bare record. The two flags choose whether the type in front and the value behind are written.
  std::string Decl(TKorvaneShaderNodeVariable AVar, bool AWithType = true, bool AWithValue = true) {
    TKorvaneVariableNode v(B.get());
    v.SetDefinition(AVar);
    std::string s;
    WriteGLSLDeclaration(s, v, AWithType, AWithValue);
    return s;
  }
};

TEST_F(GLSLTest, ConstantTexts) {
  // Scalars and vectors follow different rules. A scalar keeps up to 15 significant digits, and a
  // whole number gets ".0" so that GLSL reads it as a float; 0.1f shows the digits of the single
  // precision value, 0.100000001490116. Components of vectors and matrices are rounded to two
  // decimals: -0.126 becomes -0.13, and 0.004 would become 0.00.
  struct Case {
    TValue Value;
    const char* Text;
  } cases[] = {
      {TValue::From(1.0), "1.0"},
      {TValue::From(0.0), "0.0"},
      {TValue::From(0.5), "0.5"},
      {TValue::From(-2.25), "-2.25"},
      {TValue::From(0.1f), "0.100000001490116"},
      {TValue::From(123456789012345.0), "123456789012345.0"},
      {TValue::From(1.0 / 3.0), "0.333333333333333"},
      // From 0.00001 on in fixed notation, down to the last of 15 digits.
      {TValue::From(0.00001), "0.00001"},
      {TValue::From(-0.000025), "-0.000025"},
      {TValue::From(0.0000999), "0.0000999"},
      {TValue::From(1.0 / 30000.0), "0.0000333333333333333"},
      {TValue::From(0.0001), "0.0001"},
      {TValue::From<int32_t>(-3), "-3"},
      {TValue::From<int64_t>(-5000000000LL), "-5000000000"},
      {TValue::From(true), "true"},
      {TValue::From(false), "false"},
      {TValue::From(TPoint{3, -4}), "ivec2(3, -4)"},
      {TValue::From(TPointF{1, 1}), "vec2(1.00, 1.00)"},
      {TValue::From(TPoint3D{0, 0, 0}), "vec3(0.00, 0.00, 0.00)"},
      {TValue::From(TVector3D{1234.5f, -0.126f, 2, 1}), "vec4(1234.50, -0.13, 2.00, 1.00)"},
      {TValue::From(TAlphaColorF{1, 1, 1, 1}), "vec4(1.00, 1.00, 1.00, 1.00)"},
      {TValue::From(TMatrix::Identity()), "mat3(1.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(GLSLConstantText(c.Value), c.Text);
  // A tiny value stays a valid literal.
  const std::string tiny = GLSLConstantText(TValue::From(1e-7));
  // Below 0.00001 the notation is left open. What counts is that the text reads back as the same
  // number and that no ".0" stands in front of an exponent.
  EXPECT_DOUBLE_EQ(std::stod(tiny), 1e-7);
  EXPECT_EQ(tiny.find(".0e"), std::string::npos);
  // A 3D matrix gives sixteen components, where the 2D matrix in the table above gives nine.
  EXPECT_EQ(GLSLConstantText(TValue::From(TMatrix3D::Identity())),
            "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00)");
}

TEST_F(GLSLTest, ConstantFailures) {
  // A rectangle has no GLSL form, so writing it must throw and not yield an empty text. The string
  // below fails with the same words but a longer message, which adds the type's name and a number.
  EXPECT_EQ(Message([] { GLSLConstantText(TValue::From(TRectF{})); }),
            "failed to serialize constant value: invalid constant value type");
  EXPECT_EQ(Message([] { GLSLConstantText(TValue::From(std::string("x"))); }),
            "failed to serialize constant value: invalid constant value type \"string\" [10]");
  auto c = TKorvaneGLSLConstantValue::Build(B.get(), "k", TValue::From(2.0));
  EXPECT_EQ(c->Id(), "k");
  // The id names the node and does not appear in its text; a constant writes its value alone.
  EXPECT_EQ(c->ToString(), "2.0");
}

TEST_F(GLSLTest, TypeNames) {
  // The position in this table is the enum value, so the order has to follow
  // TKorvaneShaderNodeVariableType. The first entry is the custom type, which takes its name from
  // the record; the others ignore "MyType".
  const char* expected[] = {"MyType", "int",  "float", "bool", "bvec2", "bvec3", "bvec4",     "ivec2",
                            "ivec3",  "ivec4", "uvec2", "uvec3", "uvec4", "vec2",  "vec3",      "vec4",
                            "mat3",   "mat4", "sampler2D", "samplerCube", "sampler3D", "struct"};
  for (int i = 0; i <= static_cast<int>(stStruct); ++i) {
    TKorvaneShaderNodeVariable v{"x", static_cast<TKorvaneShaderNodeVariableType>(i), "MyType", {}, false, 0};
    EXPECT_EQ(GLSLTypeName(v), expected[i]);
  }
  // The table has 22 entries, 0 to 21, with stStruct as the last. 22 is the first value past the
  // enum and must throw instead of writing a name.
  EXPECT_EQ(Message([&] { Decl({"x", static_cast<TKorvaneShaderNodeVariableType>(22), "", {}, false, 0}); }),
            "failed to serialize variable type - invalid variable type");
}

TEST_F(GLSLTest, DeclarationTexts) {
  // The record's fields are name, type, custom type name, value, array flag and array size. The
  // size goes behind the name, and the text ends without a semicolon.
  EXPECT_EQ(Decl({"_Lights", stCustom, "Light", {}, true, 32}), "Light _Lights[32]");
  EXPECT_EQ(Decl({"s", stStruct, "", {}, false, 0}), "struct s{}");
  EXPECT_EQ(Decl({"f", stFloat, "", TValue::From(1.0), false, 0}), "float f = 1.0");
  // Without the type the same record reads as an assignment, and without the value, as on the next
  // line, it is a bare declaration.
  EXPECT_EQ(Decl({"f", stFloat, "", TValue::From(1.0), false, 0}, false, true), "f = 1.0");
  EXPECT_EQ(Decl({"f", stFloat, "", TValue::From(1.0), false, 0}, true, false), "float f");
  // A conditional value whose define is set wins over the record's value.
  TKorvaneVariableNode v(B.get());
  v.SetDefinition({"c", stVec4, "", TValue::From(TAlphaColorF{0, 0, 0, 1}), false, 0});
  // Attaching the value changes nothing yet: the first text is still black, because RED is not
  // defined on the builder.
  v.SetConditionalValue("RED", TValue::From(TAlphaColorF{1, 0, 0, 1}));
  std::string s;
  WriteGLSLDeclaration(s, v, true, true);
  EXPECT_EQ(s, "vec4 c = vec4(0.00, 0.00, 0.00, 1.00)");
  B->AddDefine("RED");
  // Emptied so that the second comparison sees nothing of the first declaration.
  s.clear();
  WriteGLSLDeclaration(s, v, true, true);
  EXPECT_EQ(s, "vec4 c = vec4(1.00, 0.00, 0.00, 1.00)");
}

TEST_F(GLSLTest, BuilderAlwaysDefinesMSWINDOWS) {
  // The context strings are empty when no context exists; the context's
  // defines are checked in ShaderDataGLTest.cpp.
  EXPECT_TRUE(B->Defined("MSWINDOWS"));
  // An empty vendor string means there is no context, and then MSWINDOWS must be the single
  // define. With a context the count is left open.
  if (B->Vendor().empty()) {
    EXPECT_EQ(B->DefineCount(), 1u);
  }
}

TEST_F(GLSLTest, PragmaVariableAndLayoutLocation) {
  // The version line is followed by two empty lines. The fragment shader test expects the same
  // beginning for a complete shader.
  EXPECT_EQ(TKorvaneGLSLPragma(B.get()).ToString(), "#version 430\r\n\r\n\r\n");
  auto v = TKorvaneGLSLVariable::Build(B.get(), "o_Color", stVec4);
  EXPECT_EQ(v->Id(), "o_Color");
  EXPECT_EQ(v->ToString(), "vec4 o_Color");
  // A variable made without Build has the type int until a definition is set.
  EXPECT_EQ(TKorvaneGLSLVariable(B.get()).Definition()._Type, stInt);

  TKorvaneGLSLLayoutLocation l(B.get());
  // The declaration has to be set before the text is written; a layout location without one
  // throws.
  EXPECT_EQ(Message([&] { l.ToString(); }), "layout location, missing variable declaration");
  // The node takes over the variable and leaves v empty, so the checks on v have to come before
  // this line.
  l.Variable = std::move(v);
  l.Kind = TKorvaneGLSLLayoutKind::LayoutOutput;
  l.Index = 2;
  EXPECT_EQ(l.ToString(), "layout (location = 2) out vec4 o_Color;\r\n\r\n");
  // Without the layout the location is left out, although Index still holds 2. The in or out
  // keyword comes from Kind in both forms.
  l.IsLayout = false;
  l.Kind = TKorvaneGLSLLayoutKind::LayoutInput;
  EXPECT_EQ(l.ToString(), "in vec4 o_Color;\r\n\r\n");
  // 7 is no member of the enum. The error shows that an unknown kind is refused and not written as
  // input or output.
  l.Kind = static_cast<TKorvaneGLSLLayoutKind>(7);
  EXPECT_EQ(Message([&] { l.ToString(); }), "invalid kind of layout location");
}

TEST_F(GLSLTest, StructsKeepConditionalMembers) {
  TKorvaneGLSLTextureType t(B.get());
  EXPECT_EQ(t.ToString(), "struct Texture{\r\n  vec4 _Feature;\r\n  vec2 _Tiling;\r\n};\r\n\r\n");
  TKorvaneGLSLStructType s(B.get());
  s.SetId("S");
  s.AddDeclaration("a", stVec2, "", false, 0, TValue::From(TPointF{1, 1}));  // no value in a struct
  // AddDeclaration returns the new member, so its condition can be attached in the same statement.
  s.AddDeclaration("t1", stVec2)->AddDefine("USE_TEXCOORD1");
  EXPECT_EQ(s.ToString(), "struct S{\r\n  vec2 a;\r\n};\r\n\r\n");
  B->AddDefine("USE_TEXCOORD1");
  // The struct was not rebuilt: the condition is looked up at each write, and the member appears
  // at the place where it was added.
  EXPECT_EQ(s.ToString(), "struct S{\r\n  vec2 a;\r\n  vec2 t1;\r\n};\r\n\r\n");
}

TEST_F(GLSLTest, SharedStructuresAndShaderDataBlock) {
  // The order of members is part of the contract, since under std140 a member's offset follows
  // from those before it. Here _LightType sits at 0 and _Position is aligned to 16. The five other
  // vectors end at 112 and eight four-byte values follow, so a Light takes 144 bytes and the array
  // of 32 takes 4608.
  EXPECT_EQ(TKorvaneGLSLLightType(B.get()).ToString(),
            "struct Light{\r\n  int _LightType;\r\n  vec4 _Position;\r\n  vec4 _Direction;\r\n  vec4 _Ambient;\r\n"
            "  vec4 _Diffuse;\r\n  vec4 _Specular;\r\n  vec4 _Scattering;\r\n  float _SpotCutOff;\r\n"
            "  float _SpotCosCutoff;\r\n  float _SpotExponent;\r\n  float _ConstantAttenuation;\r\n"
            "  float _LinearAttenuation;\r\n  float _QuadraticAttenuation;\r\n  float _Intensity;\r\n"
            "  int _Enabled;\r\n};\r\n\r\n");
  // By the same rules the array of textures starts at byte 144. A Texture holds 24 bytes but is
  // padded to 32, so sixteen take 512 and a Material comes to 656 bytes.
  EXPECT_EQ(TKorvaneGLSLMaterialType(B.get()).ToString(),
            "struct Material{\r\n  vec4 _Emissive;\r\n  vec4 _Ambient;\r\n  vec4 _Diffuse;\r\n  vec4 _Specular;\r\n"
            "  vec4 _Clipping;\r\n  vec2 _AlphaCutoff;\r\n  vec4 _Displacement;\r\n  vec4 _Features;\r\n"
            "  float _Shininess;\r\n  int _Textures;\r\n  int _PoolTexturesOffset;\r\n  int _PoolTextures;\r\n"
            "  Texture _Texture[16];\r\n};\r\n\r\n");
  EXPECT_EQ(TKorvaneGLSLPassDataType(B.get()).ToString(),
            "struct PassData{\r\n  mat4 _ShadowMapMatrix[8];\r\n  mat4 _ReflectTextureMatrix;\r\n"
            "  mat4 _RefractTextureMatrix;\r\n  float _ReflectionPower;\r\n  float _RefractionPower;\r\n"
            "  float _TranslucentDistance;\r\n  float _NormalIntensity;\r\n  int _ParallaxLevels;\r\n"
            "  float _PBRMetallic;\r\n  float _PBRRoughness;\r\n  float _PBRAO;\r\n};\r\n\r\n");
  // The block uses Material, Light and PassData by name, so their structs must come earlier in a
  // shader. The int _ShadingModel fills the four bytes that the vec3 _ViewDir leaves free, 352 +
  // 12 = 364, and the material array follows at 368. A member put between them moves everything
  // behind it.
  EXPECT_EQ(TKorvaneGLSLUBOShaderData(B.get()).ToString(),
            "layout (binding=0, std140) uniform ShaderData{\r\n  mat4 _ModelMatrix;\r\n"
            "  mat4 _ModelViewProjectionMatrix;\r\n  mat4 _ModelNormalMatrix;\r\n  mat4 _ViewMatrix;\r\n"
            "  mat4 _ProjectionMatrix;\r\n  vec4 _TimeInfo;\r\n  vec4 _EyePos;\r\n  vec3 _ViewDir;\r\n"
            "  int _ShadingModel;\r\n  Material _Material[1];\r\n  Light _Lights[32];\r\n  int _LightsCount;\r\n"
            "  int _Options;\r\n  float _ShadingIntensity;\r\n  float _Brightness;\r\n  int _FogMode;\r\n"
            "  float _FogDensity;\r\n  float _FogStart;\r\n  float _FogEnd;\r\n  vec4 _FogColor;\r\n"
            "  vec4 _FrustumMin;\r\n  vec4 _FrustumMax;\r\n  vec4 _SceneMin;\r\n  vec4 _SceneMax;\r\n"
            "  vec4 _BoundaryMin;\r\n  vec4 _BoundaryMax;\r\n  vec4 _ViewSize;\r\n  vec4 _ClippingPlane;\r\n"
            "  PassData _PassData[1];\r\n};\r\n\r\n");
}

TEST_F(GLSLTest, UniformsAttributesAndLocals) {
  TKorvaneGLSLUniformsNode u(B.get());
  u.AddDeclaration("_TextureSize", stVec2);
  u.AddDeclaration("_Gain", stFloat, "", false, 0, TValue::From(0.5));
  // A uniform's value is written as its initialiser, and _TextureSize, which has none, is just
  // declared. Unlike the attributes below, uniforms end without an empty line.
  EXPECT_EQ(u.ToString(), "uniform vec2 _TextureSize;\r\nuniform float _Gain = 0.5;\r\n");

  TKorvaneGLSLAttributesNode a(B.get());
  a.AddDeclaration("a_Position", stVec3);
  a.AddDeclaration("a_Normal", stVec3);
  EXPECT_EQ(a.ToString(), "attribute vec3 a_Position;\r\nattribute vec3 a_Normal;\r\n\r\n");
  // INOUTVARS swaps the old attribute keyword for "in". It stays defined for the rest of this
  // test, which does not matter to the locals.
  B->AddDefine("INOUTVARS");
  EXPECT_EQ(a.ToString(), "in vec3 a_Position;\r\nin vec3 a_Normal;\r\n\r\n");

  TKorvaneGLSLLocalsStructNode st(B.get());
  st.SetId("TLocals");
  st.AddDeclaration("BaseColor", stVec4, "", false, 0, TValue::From(TAlphaColorF{1, 1, 1, 1}));
  st.AddDeclaration("Normal", stVec3);
  // Alpha has a value under LIGHTING and no plain one, so it is passed over until that define is
  // set.
  st.AddDeclaration("Alpha", stFloat)->SetConditionalValue("LIGHTING", TValue::From(1.0));
  TKorvaneGLSLLocalsNode locals(B.get());
  // Held as a plain pointer: st must live as long as locals writes text. The node goes through the
  // struct's members and assigns those that have a value, so Normal gets no line.
  locals.Struct = &st;
  EXPECT_EQ(locals.ToString(), "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n");
  B->AddDefine("LIGHTING");
  EXPECT_EQ(locals.ToString(), "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n  LOCALS.Alpha = 1.0;\r\n");
  // Without a struct the node writes its own declarations, as typed local variables and without
  // the LOCALS prefix.
  TKorvaneGLSLLocalsNode own(B.get());
  own.AddDeclaration("i", stInt, "", false, 0, TValue::From<int32_t>(0));
  EXPECT_EQ(own.ToString(), "  int i = 0;\r\n");
}

TEST_F(GLSLTest, VaryingForms) {
  // Mode is left alone at first, and the texts below show that it starts on the output side:
  // INOUTVARS gives "out".
  TKorvaneGLSLInOutNode io(B.get());
  io.AddDeclaration("v_TexCoord0", stVec2);
  io.AddDeclaration("v_TexCoord1", stVec2)->AddDefine("USE_TEXCOORD1");
  // The opposite of a normal condition: v_ViewDir is written as long as VARYING_STRUCTS is not
  // defined, so it disappears when the struct form is switched on.
  io.AddDeclaration("v_ViewDir", stVec3)->AddNotDefine("VARYING_STRUCTS");
  EXPECT_EQ(io.ToString(), "varying vec2 v_TexCoord0;\r\nvarying vec3 v_ViewDir;\r\n");
  B->AddDefine("INOUTVARS");
  EXPECT_EQ(io.ToString(), "out vec2 v_TexCoord0;\r\nout vec3 v_ViewDir;\r\n");
  // Now the members move into a struct and a single variable, vars, carries them. INOUTVARS is
  // still set, and the mode on the next line decides that vars is an input.
  B->AddDefine("VARYING_STRUCTS");
  io.Mode = TKorvaneGLSLInOutMode::VaryingIn;
  EXPECT_EQ(io.ToString(), "struct TVaryingStruct{\r\n  vec2 v_TexCoord0;\r\n};\r\nin TVaryingStruct vars;\r\n");
  // 5 lies outside the enum and must throw instead of falling back to one of the directions.
  io.Mode = static_cast<TKorvaneGLSLInOutMode>(5);
  EXPECT_EQ(Message([&] { io.ToString(); }), "invalid output/input indicator");
}

TEST_F(GLSLTest, TextureUniforms) {
  // An unsigned texture puts "u" in front of the sampler or image type, and for an image it
  // changes the format from rgba8 to rgba8ui as well. The two image texts end at the semicolon
  // without a line end, unlike the samplers.
  struct Case {
    TKorvaneTextureKind Kind;
    bool Unsigned;
    const char* Text;
  } cases[] = {
      {TKorvaneTextureKind::Texture2D, false, "uniform sampler2D _Texture0;\r\n"},
      {TKorvaneTextureKind::Texture3D, false, "uniform sampler3D _Texture0;\r\n"},
      {TKorvaneTextureKind::Texture3D, true, "uniform usampler3D _Texture0;\r\n"},
      {TKorvaneTextureKind::CubeMap, false, "uniform samplerCube _Texture0;\r\n"},
      {TKorvaneTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _Texture0;"},
      {TKorvaneTextureKind::ImageTexture3D, true, "layout(rgba8ui) uniform uimage3D _Texture0;"},
      {TKorvaneTextureKind::Array2D, false, "uniform sampler2DArray _Texture0;\r\n"},
  };
  for (const auto& c : cases) {
    // The node starts with the name _Texture0, so the cases set just the kind and the sign.
    TKorvaneGLSLTextureUniformNode n(B.get());
    n.TextureKind = c.Kind;
    n.IsUnsigned = c.Unsigned;
    EXPECT_EQ(n.ToString(), c.Text);
  }
}

TEST_F(GLSLTest, MainAndForLoop) {
  using enum TKorvaneShaderNodeOperator;
  TKorvaneGLSLMainNode m(B.get());
  // main owns the loop, and the returned pointer is there for filling it in.
  auto* loop = m.AddNew<TKorvaneGLSLForLoopNode>();
  auto i = TKorvaneGLSLVariable::Build(B.get(), "i", stInt);
  // Taken before the variable is moved into the loop. The move hands over ownership without moving
  // the node itself, so the pointer stays good for the references in the condition and the
  // increment.
  auto* iRef = i.get();
  // The variable itself stands on the left, so the header declares it as "int i = 0". The
  // references further on write just its name.
  loop->SetLoopVariable(TKorvaneOperationNode::Build(B.get(), snopAssign, std::move(i),
                                                     TKorvaneGLSLConstantValue::Build(B.get(), "", TValue::From(0))));
  // A plain entity is enough for a reference, which needs an id to write. The test keeps
  // ownership, so count has to exist while the text is written.
  auto count = std::make_unique<TKorvaneNodeEntity>(B.get());
  count->SetId("_LightsCount");
  loop->SetCondition(TKorvaneOperationNode::Build(B.get(), snopLT, TKorvaneReferenceNode::Build(B.get(), iRef),
                                                  TKorvaneReferenceNode::Build(B.get(), count.get())));
  // Put together by hand because the operator has one operand, where Build is called with two. The
  // operator is written behind it, giving "i++".
  auto inc = std::make_unique<TKorvaneOperationNode>(B.get());
  inc->_Operator = snopPostInc;
  inc->Add(TKorvaneReferenceNode::Build(B.get(), iRef));
  loop->SetLoopOp(std::move(inc));
  // The main node writes the TLocals line itself, and a loop without children still gets its
  // braces.
  EXPECT_EQ(m.ToString(),
            "void main(){\r\n  TLocals LOCALS;\r\n  for(int i = 0; i < _LightsCount; i++){\r\n  }\r\n}\r\n");
}

}  // namespace
