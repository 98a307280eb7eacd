/*
 * Writes the GLSL text of the vertex stage from a tree of nodes. DoBuildNodes lays out the tree
 * once: types, attributes, uniforms, varyings and functions under a globals node, then a main
 * function made of step nodes. The steps' WriteTo methods read the builder's defines while
 * writing, so one tree gives different text as the defines change. In the written shader the steps
 * pass data through the LOCALS struct: one step fills fields that a later one reads, which makes
 * their order in main matter. The last step copies LOCALS into the varyings and gl_Position.
 */
#include "lib/materials/Korvane.Material.VertexShader.h"

namespace Korvane {

using enum TKorvaneShaderNodeVariableType;

// The step nodes below paste these names into their text as plain strings, so a rename here must
// be repeated there. The tangent frame takes its binormal from cross(a_Normal, a_Tangent);
// a_Binormal is read by the point sprite step, which uses its x as the sprite size.
void AddVertexAttributes(TKorvaneDeclarationNode* ANode) {
  ANode->AddDeclaration("a_Position", stVec3);
  ANode->AddDeclaration("a_Normal", stVec3);
  for (const char* n : {"a_Color", "a_Color1", "a_Color2", "a_Color3"}) ANode->AddDeclaration(n, stVec4);
  for (const char* n : {"a_TexCoord0", "a_TexCoord1", "a_TexCoord2", "a_TexCoord3"}) ANode->AddDeclaration(n, stVec2);
  ANode->AddDeclaration("a_Binormal", stVec3);
  ANode->AddDeclaration("a_Tangent", stVec3);
  // A mat4 attribute takes up four consecutive attribute locations in GLSL, one for each column.
  ANode->AddDeclaration("a_ModelMatrix", stMat44);
}

// The define on a varying has to match the condition under which a step writes it. v_TexCoord1,
// for instance, is declared with USE_TEXCOORD1 and written under the same define; if the two drift
// apart, the shader assigns to an undeclared name.
void AddStageVaryings(TKorvaneDeclarationNode* ANode) {
  ANode->AddDeclaration("v_VertPos", stVec4);
  ANode->AddDeclaration("v_TransfVertPos", stVec3);
  ANode->AddDeclaration("v_WorldViewProjVertPos", stVec4);
  ANode->AddDeclaration("v_TexCoord0", stVec2);
  ANode->AddDeclaration("v_TexCoord1", stVec2)->AddDefine("USE_TEXCOORD1");
  ANode->AddDeclaration("v_TexCoord2", stVec2)->AddDefine("USE_TEXCOORD2");
  ANode->AddDeclaration("v_TexCoord3", stVec2)->AddDefine("USE_TEXCOORD3");
  ANode->AddDeclaration("v_Color0", stVec4);
  ANode->AddDeclaration("v_TBN", stMat33);
  ANode->AddDeclaration("v_TBN_UT", stMat33);
  ANode->AddDeclaration("v_ReflProjTextureCoords", stVec4)->AddDefine("REFLECTION");
  ANode->AddDeclaration("v_ClipDistance", stFloat)->AddDefine("CLIPPINGPLANE");
  // TKorvaneGLSLVertexShaderOutputNode writes this one without the "vars." prefix, and under the
  // same condition, VARYING_STRUCTS not being set.
  ANode->AddDeclaration("v_ViewDir", stVec3)->AddNotDefine("VARYING_STRUCTS");
}

const char* VaryingPrefix(const TKorvaneNodeBuilder* ABuilder) {
  return ABuilder->Defined("VARYING_STRUCTS") ? "vars." : "";
}

// ---------------------------------------------------------------------------
// Texture functions

bool TKorvaneGLSLGetTextureFuncsNode::Needed(const TKorvaneNodeBuilder* ABuilder) {
  // Every define whose step samples through the wrappers, not only the
  // texture switches: shadows, reflection, refraction, bump and specular
  // maps, parallax, the PBR maps and the atlas sample too.
  static const char* const samplers[] = {"USE_TEXTURE", "ENVIRONMENT", "DISPLACEMENT", "SHADOW", "REFLECTION",
                                         "REFRACTION", "BUMP", "SPECULARMAP", "POM", "PBR_TEX", "PBR_TEX_ALBEDO",
                                         "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE",
                                         "USE_TEXTURE_ATLAS"};
  // One hit is enough. A new step that calls tex2D under a define missing from this list would
  // call a function the text does not declare, unless another listed define happens to be set.
  for (const char* d : samplers)
    if (ABuilder->Defined(d)) return true;
  return false;
}

// Shader code calls the wrappers by one set of names, and the body written here fits the GLSL
// dialect. tex3D is written in the form without DEPRECATED, so code that calls it depends on that
// form.
void TKorvaneGLSLGetTextureFuncsNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!Needed(b)) return;
  // texture() is overloaded on the sampler type, so one built-in serves the 2D, 3D and cube
  // wrappers. The other branch uses the older texture2D and texture2DProj.
  if (!b->Defined("DEPRECATED")) {
    AOut += "vec4 tex2D(sampler2D tex, vec2 coord){\r\n  return texture(tex, coord);\r\n}\r\n\r\n"
            "vec4 tex2DProj(sampler2D tex, vec4 coord){\r\n  return textureProj(tex, coord);\r\n}\r\n\r\n"
            "vec4 tex3D(sampler3D tex, vec3 coord){\r\n  return texture(tex, coord);\r\n}\r\n\r\n"
            "vec4 texCube(samplerCube tex, vec3 coord){\r\n  return texture(tex, coord);\r\n}\r\n\r\n";
  } else {
    AOut += "vec4 tex2D(sampler2D tex, vec2 coord){\r\n  return texture2D(tex, coord);\r\n}\r\n\r\n"
            "vec4 tex2DProj(sampler2D tex, vec4 coord){\r\n  return texture2DProj(tex, coord);\r\n}\r\n\r\n"
            "vec4 texCube(samplerCube tex, vec3 coord){\r\n  return texture(tex, coord);\r\n}\r\n\r\n";
  }
  // Both helpers call tex2D, so they must come after the wrappers above, because GLSL needs a
  // function declared before its use. The first also needs Common_UnpackNormal to be declared
  // earlier in the text.
  if (b->Defined("PACKED_NORMAL"))
    AOut += "vec3 Texture_GetNormal(sampler2D normalMap, vec2 texCoord){\r\n"
            "  return Common_UnpackNormal(tex2D(normalMap, texCoord).rgb);\r\n}\r\n\r\n"
            "vec4 Texture_GetColor(sampler2D colorMap, vec2 texCoord){\r\n"
            "  return tex2D(colorMap, texCoord);\r\n}\r\n\r\n";
}

// ---------------------------------------------------------------------------
// Vertex tree

TKorvaneGLSLVertexShaderLocalsStructNode::TKorvaneGLSLVertexShaderLocalsStructNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneGLSLLocalsStructNode(ABuilder) {
  SetId("TLocals");
  // The names must match the LOCALS fields used in the step nodes. A null Define means that the
  // field carries no condition besides VERTEXSHADER.
  struct M {
    const char* Name;
    TKorvaneShaderNodeVariableType Type;
    const char* Define;
  } members[] = {{"Position", stVec4, nullptr},
                 {"TransfVertexPos", stVec4, nullptr},
                 {"WorldViewProjVertPos", stVec4, nullptr},
                 {"TexCoord0", stVec2, nullptr},
                 {"TexCoord1", stVec2, "USE_TEXCOORD1"},
                 {"TexCoord2", stVec2, "USE_TEXCOORD2"},
                 {"TexCoord3", stVec2, "USE_TEXCOORD3"},
                 {"Color0", stVec4, nullptr},
                 {"Normal", stVec3, nullptr},
                 {"Tangent", stVec3, nullptr},
                 {"Binormal", stVec3, nullptr},
                 {"Displace", stVec4, "DISPLACEMENT"},
                 {"ClippingPlane", stVec4, "CLIPPINGPLANE"}};
  for (const auto& m : members) {
    auto* v = AddDeclaration(m.Name, m.Type);
    v->AddDefine("VERTEXSHADER");
    if (m.Define) v->AddDefine(m.Define);
  }
}

// Matrices apply from right to left: model, view, then projection. Positions use the a_ModelMatrix
// attribute, while normals use the _ModelNormalMatrix uniform, cut to mat3 to drop translation and
// normalized to undo scaling.
void TKorvaneGLSLTransformFuncsNode::WriteTo(std::string& AOut) const {
  AOut += "vec4 TransformModel(vec4 position){\r\n  return a_ModelMatrix * position;\r\n}\r\n\r\n"
          "vec4 TransformModelViewProjection(vec4 position){\r\n"
          "  return _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * position;\r\n}\r\n\r\n"
          "vec3 TransformModelNormal(vec3 normal){\r\n"
          "  return normalize(mat3(_ModelNormalMatrix) * normal);\r\n}\r\n\r\n";
}

// The two blank lines of the vertex stage; nothing in the fragment stage.
void TKorvaneGLSLMatricesOutNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("VERTEXSHADER")) return;
  AOut += "\r\n";
  if (Builder()->Defined("SHADOW")) AOut += "\r\n";
}

// With w = 1 the position is a point, so the translation part of the matrices applies to it. The
// displacement and output steps build on this value.
void TKorvaneGLSLGetVertexPositionNode::WriteTo(std::string& AOut) const {
  AOut += "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

// Computes the offset componentwise as strength * normal * texel * scale. With _Displacement (1,
// 1, 1, 2), normal (0, 0, 1) and texel (0.5, 0.5, 0.5) it is (0, 0, 1, 0).
void TKorvaneGLSLDisplacementMappingGetNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("DISPLACEMENT")) return;
  AOut += "  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0).rgb, 0.0);\r\n"
          "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
          "vec4(_Material[0]._Displacement.xyz, 0.0));\r\n";
}

// Must run after the get step and before the output step, which transforms Position. Displace has
// w = 0, so Position keeps its w of 1.
void TKorvaneGLSLDisplacementMappingApplyNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("DISPLACEMENT")) return;
  AOut += "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

void TKorvaneGLSLClippingPlaneGetNode::WriteTo(std::string& AOut) const {
  if (Builder()->Defined("CLIPPINGPLANE")) AOut += "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

void TKorvaneGLSLVertexShaderOutputNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  const char* v = VaryingPrefix(b);
  // An affine model matrix leaves w at 1 and the division changes nothing; it matters for a matrix
  // with a projective part.
  AOut += "  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);\r\n"
          "  LOCALS.TransfVertexPos.xyz = LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w;\r\n";
  if (!b->Defined("VARYING_STRUCTS")) AOut += "  v_ViewDir = _ViewDir;\r\n";
  AOut += "  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);\r\n"
          "  LOCALS.TexCoord0 = a_TexCoord0;\r\n"
          "  LOCALS.Color0 = a_Color;\r\n";
  if (b->Defined("USE_TEXCOORD1")) AOut += "  LOCALS.TexCoord1 = a_TexCoord1;\r\n";
  if (b->Defined("USE_TEXCOORD2")) AOut += "  LOCALS.TexCoord2 = a_TexCoord2;\r\n";
  if (b->Defined("USE_TEXCOORD3")) AOut += "  LOCALS.TexCoord3 = a_TexCoord3;\r\n";
  // Both branches build the frame from the normal, the tangent and their cross product. This one
  // goes through the a_ModelMatrix attribute, with w = 0 so that translation drops out; the other
  // uses the normal matrix.
  if (b->Defined("POM") || b->Defined("NORMALMAP"))
    AOut += "  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"
            "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\r\n"
            "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(cross(a_Normal, a_Tangent), 0.0)).xyz;\r\n\r\n";
  else
    AOut += "  LOCALS.Normal = TransformModelNormal(a_Normal);\r\n"
            "  LOCALS.Tangent = TransformModelNormal(a_Tangent);\r\n"
            "  LOCALS.Binormal = TransformModelNormal(cross(a_Normal, a_Tangent));\r\n\r\n";
  // Goes straight to the varying instead of through LOCALS, so a later change to LOCALS.Position
  // does not reach it.
  if (b->Defined("REFLECTION"))
    AOut.append("  ").append(v).append(
        "v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * LOCALS.Position;\r\n");
}

// Size shrinks with clip-space w, which grows with distance in a perspective view; a w of 0 is
// replaced to avoid dividing by zero. For an 800 x 400 view the aspect is 2, so a_Binormal.x = 10
// at w = 5 gives (10 * 2 * 2 / 5) * 2 = 16.
void TKorvaneGLSLAdjustPointSizeNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("USE_POINTSPRITE")) return;
  AOut += "  float l_Aspect = _ViewSize.x / _ViewSize.y;\r\n"
          "  float l_SizeMultiplier = 2.0;\r\n"
          "  float l_SpriteDistance = LOCALS.WorldViewProjVertPos.w;\r\n"
          "  if (l_SpriteDistance == 0.0) l_SpriteDistance = 0.00001;\r\n"
          "  gl_PointSize = ((a_Binormal.x * l_SizeMultiplier * l_Aspect) / l_SpriteDistance) * l_Aspect;\r\n";
}

// Passes on LOCALS as they stand at this point. gl_Position comes from WorldViewProjVertPos and is
// not derived again from LOCALS.Position, so code that moves the vertex late must update both.
void TKorvaneGLSLVertexPositionOutputNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  const std::string v = VaryingPrefix(b);
  // The sign tells the side of the plane: for the plane (0, 1, 0, -2), a point at y = 5 gives 3
  // and one at y = 1 gives -1.
  if (b->Defined("CLIPPINGPLANE"))
    AOut += "  " + v + "v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n";
  AOut += "  " + v + "v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\r\n";
  // The same frame as v_TBN, but in object space, straight from the attributes.
  AOut += "  " + v + "v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\r\n\r\n";
  AOut += "  " + v + "v_TexCoord0 = LOCALS.TexCoord0;\r\n";
  if (b->Defined("USE_TEXCOORD1")) AOut += "  " + v + "v_TexCoord1 = LOCALS.TexCoord1;\r\n";
  if (b->Defined("USE_TEXCOORD2")) AOut += "  " + v + "v_TexCoord2 = LOCALS.TexCoord2;\r\n";
  if (b->Defined("USE_TEXCOORD3")) AOut += "  " + v + "v_TexCoord3 = LOCALS.TexCoord3;\r\n";
  AOut += "  " + v + "v_Color0 = LOCALS.Color0;\r\n";
  AOut += "  " + v + "v_VertPos = LOCALS.Position;\r\n";
  AOut += "  " + v + "v_TransfVertPos = LOCALS.TransfVertexPos.xyz;\r\n";
  AOut += "  " + v + "v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;\r\n";
  AOut += "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n";
}

void TKorvaneGLSLVertexShader::DoInitDefines() {
  TKorvaneGLSLNodeBuilder::DoInitDefines();
  AddDefine("VERTEXSHADER");
  // Makes VaryingPrefix return "vars." for this stage and turns off both the declaration and the
  // write of v_ViewDir.
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
}

void TKorvaneGLSLVertexShader::DoBuildNodes() {
  TKorvaneCompositeNode* root = SourceCode();
  root->AddNew<TKorvaneGLSLPragma>();
  auto* g = root->AddNew<TKorvaneGlobalsNode>();
  SetGlobals(g);
  g->Types()->AddNew<TKorvaneGLSLLightType>();
  g->Types()->AddNew<TKorvaneGLSLTextureType>();
  g->Types()->AddNew<TKorvaneGLSLMaterialType>();
  g->Types()->AddNew<TKorvaneGLSLPassDataType>();
  // Kept for the locals node of main, which needs the struct type it is to declare.
  auto* locals = g->Types()->AddNew<TKorvaneGLSLVertexShaderLocalsStructNode>();
  AddVertexAttributes(g->Attributes()->AddNew<TKorvaneGLSLAttributesNode>());
  g->Uniforms()->AddNew<TKorvaneGLSLUBOShaderData>();
  auto* io = g->Varying()->AddNew<TKorvaneGLSLInOutNode>();
  io->Mode = TKorvaneGLSLInOutMode::VaryingOut;
  AddStageVaryings(io);
  g->Functions()->AddNew<TKorvaneGLSLTransformFuncsNode>();
  g->Functions()->AddNew<TKorvaneGLSLGetTextureFuncsNode>();
  // Remembered so that VertexFunction() can hand it out.
  FVertexFunction = g->Functions()->AddNew<TKorvaneVertexShaderFuncNode>();

  auto* main = root->AddNew<TKorvaneGLSLMainNode>();
  SetEntryPoint(main);
  main->AddNew<TKorvaneGLSLVertexShaderLocalsNode>()->Struct = locals;
  // From here the order follows the data: Position is set, displaced, then transformed by the
  // output step, and the point size step reads the WorldViewProjVertPos that results.
  main->AddNew<TKorvaneGLSLMatricesOutNode>();
  main->AddNew<TKorvaneGLSLGetVertexPositionNode>();
  main->AddNew<TKorvaneGLSLDisplacementMappingGetNode>();
  main->AddNew<TKorvaneGLSLDisplacementMappingApplyNode>();
  main->AddNew<TKorvaneGLSLClippingPlaneGetNode>();
  main->AddNew<TKorvaneGLSLVertexShaderOutputNode>();
  main->AddNew<TKorvaneGLSLAdjustPointSizeNode>();
  // Handed to the builder through SetSurfaceShader instead of being added to main. The exec node
  // stands before the output node, so what it leaves in LOCALS is what gets copied to the
  // varyings.
  auto surface = std::make_unique<TKorvaneSurfaceShaderNode>(this);
  surface->AddNew<TKorvaneGLSLVertexShaderExec>();
  surface->AddNew<TKorvaneGLSLVertexPositionOutputNode>();
  SetSurfaceShader(std::move(surface));
}

}  // namespace Korvane
