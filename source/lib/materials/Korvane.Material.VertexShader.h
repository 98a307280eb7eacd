// The generated vertex stage: the vertex builder with its fixed tree, and the
// declaration helpers and function nodes it shares with the fragment stage.
#pragma once

#include "lib/materials/Korvane.Material.GLSL.h"

namespace Korvane {

// Declares the vertex attributes, in their fixed order.
void AddVertexAttributes(TKorvaneDeclarationNode* ANode);
// Declares the values passed between the stages, with their conditions.
void AddStageVaryings(TKorvaneDeclarationNode* ANode);
// "vars." with the struct form of the values passed between the stages,
// else "".
const char* VaryingPrefix(const TKorvaneNodeBuilder* ABuilder);

// Texture-sampling wrappers (tex2D, tex2DProj, tex3D, texCube), written when
// any define whose step samples a texture is set.
class TKorvaneGLSLGetTextureFuncsNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  // Whether the builder's defines need the wrappers.
  static bool Needed(const TKorvaneNodeBuilder* ABuilder);
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLVertexShaderLocalsStructNode : public TKorvaneGLSLLocalsStructNode {
 public:
  explicit TKorvaneGLSLVertexShaderLocalsStructNode(TKorvaneNodeBuilder* ABuilder);
};

class TKorvaneGLSLTransformFuncsNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

#define KORVANE_GLSL_STEP(Name)                         \
  class Name : public TKorvaneNodeEntity {              \
   public:                                              \
    using TKorvaneNodeEntity::TKorvaneNodeEntity;       \
    void WriteTo(std::string& AOut) const override;     \
  }

KORVANE_GLSL_STEP(TKorvaneGLSLMatricesOutNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetVertexPositionNode);
KORVANE_GLSL_STEP(TKorvaneGLSLDisplacementMappingGetNode);
KORVANE_GLSL_STEP(TKorvaneGLSLDisplacementMappingApplyNode);
KORVANE_GLSL_STEP(TKorvaneGLSLClippingPlaneGetNode);
KORVANE_GLSL_STEP(TKorvaneGLSLVertexShaderOutputNode);
KORVANE_GLSL_STEP(TKorvaneGLSLVertexPositionOutputNode);

class TKorvaneGLSLAdjustPointSizeNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLVertexShader : public TKorvaneGLSLNodeBuilder {
 public:
  explicit TKorvaneGLSLVertexShader(TCustomMaterial* AMaterial) : TKorvaneGLSLNodeBuilder(AMaterial) {}
  // The user's vertex function.
  TKorvaneVertexShaderFuncNode* VertexFunction() const { return FVertexFunction; }

 protected:
  void DoInitDefines() override;
  void DoBuildNodes() override;

 private:
  TKorvaneVertexShaderFuncNode* FVertexFunction = nullptr;
};

}  // namespace Korvane
