// The GLSL 4.30 side of the shader node graph: the GLSL builder (defines
// from the running OpenGL context), the GLSL names of the variable types,
// declaration and constant texts, and the declaration nodes every stage
// shares (version line, structures, the "ShaderData" block, uniforms,
// texture uniforms, attributes, values passed between the stages, output
// locations, the stage's local record, main and the for statement).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/materials/Korvane.Material.Nodes.h"

namespace Korvane {

// GLSL name of a variable type ("int", "vec4", the TypeName of stCustom).
std::string GLSLTypeName(const TKorvaneShaderNodeVariable& AVariable);
// Constant text of a typed value: "1.0", "-3", "true", "vec4(1.00, ...)".
std::string GLSLConstantText(const TValue& AValue);
// Declaration text of a variable: [type ]name[[n]|{}][ = value]. The value
// is the node's conditional value when one applies, else the record's.
void WriteGLSLDeclaration(std::string& AOut, const TKorvaneVariableNode& ANode, bool AWithType, bool AWithValue);

class TKorvaneGLSLNodeBuilder : public TKorvaneNodeBuilder {
 public:
  const std::string& Vendor() const { return FInfo->Vendor; }
  const std::string& Renderer() const { return FInfo->Renderer; }
  const std::string& Version() const { return FInfo->Version; }
  const std::vector<std::string>& Extensions() const { return FInfo->Extensions; }

  // What a context says of itself and the defines made of it; one object
  // per distinct description, shared by every builder that read it.
  struct TContextInfo {
    std::string Vendor, Renderer, Version, ExtensionText;
    std::vector<std::string> Extensions;
    std::shared_ptr<const TDefineMap> Defines;
  };

 protected:
  using TKorvaneNodeBuilder::TKorvaneNodeBuilder;
  void DoInitDefines() override;
  // Reads vendor, renderer, version and extensions from the context class;
  // empty strings when no OpenGL context exists.
  virtual void ReadContextInfo();

 private:
  // The description of no context (empty texts, "MSWINDOWS" alone).
  static std::shared_ptr<const TContextInfo> NoContextInfo();

  std::shared_ptr<const TContextInfo> FInfo = NoContextInfo();
};

class TKorvaneGLSLPragma : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLVariable : public TKorvaneVariableNode {
 public:
  explicit TKorvaneGLSLVariable(TKorvaneNodeBuilder* ABuilder);
  static std::unique_ptr<TKorvaneGLSLVariable> Build(TKorvaneNodeBuilder* ABuilder, std::string_view AName,
                                                     TKorvaneShaderNodeVariableType AType);
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLConstantValue : public TKorvaneConstantNode {
 public:
  using TKorvaneConstantNode::TKorvaneConstantNode;
  static std::unique_ptr<TKorvaneGLSLConstantValue> Build(TKorvaneNodeBuilder* ABuilder, std::string_view AName,
                                                          const TValue& AValue);
  void WriteTo(std::string& AOut) const override;
};

enum class TKorvaneGLSLLayoutKind : uint8_t { LayoutInput, LayoutOutput };

class TKorvaneGLSLLayoutLocation : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  TKorvaneGLSLLayoutKind Kind = TKorvaneGLSLLayoutKind::LayoutInput;
  bool IsLayout = true;
  int32_t Index = 0;
  std::unique_ptr<TKorvaneGLSLVariable> Variable;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLStructType : public TKorvaneStructTypeNode {
 public:
  using TKorvaneStructTypeNode::TKorvaneStructTypeNode;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLLightType : public TKorvaneGLSLStructType {
 public:
  explicit TKorvaneGLSLLightType(TKorvaneNodeBuilder* ABuilder);
};
class TKorvaneGLSLTextureType : public TKorvaneGLSLStructType {
 public:
  explicit TKorvaneGLSLTextureType(TKorvaneNodeBuilder* ABuilder);
};
class TKorvaneGLSLMaterialType : public TKorvaneGLSLStructType {
 public:
  explicit TKorvaneGLSLMaterialType(TKorvaneNodeBuilder* ABuilder);
};
class TKorvaneGLSLPassDataType : public TKorvaneGLSLStructType {
 public:
  explicit TKorvaneGLSLPassDataType(TKorvaneNodeBuilder* ABuilder);
};
class TKorvaneGLSLLocalsStructNode : public TKorvaneGLSLStructType {
 public:
  using TKorvaneGLSLStructType::TKorvaneGLSLStructType;
};

class TKorvaneGLSLUBO : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  int32_t Binding = 0;
  void WriteTo(std::string& AOut) const override;
};

// The uniform block "ShaderData" (binding 0, std140).
class TKorvaneGLSLUBOShaderData : public TKorvaneGLSLUBO {
 public:
  explicit TKorvaneGLSLUBOShaderData(TKorvaneNodeBuilder* ABuilder);
};

class TKorvaneGLSLUniformsNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLLocalsNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  TKorvaneGLSLLocalsStructNode* Struct = nullptr;
  void WriteTo(std::string& AOut) const override;
};
class TKorvaneGLSLVertexShaderLocalsNode : public TKorvaneGLSLLocalsNode {
 public:
  using TKorvaneGLSLLocalsNode::TKorvaneGLSLLocalsNode;
};
class TKorvaneGLSLLightingLocalsNode : public TKorvaneGLSLLocalsNode {
 public:
  using TKorvaneGLSLLocalsNode::TKorvaneGLSLLocalsNode;
};

class TKorvaneGLSLAttributesNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

enum class TKorvaneGLSLInOutMode : uint8_t { VaryingIn, VaryingOut };

class TKorvaneGLSLInOutNode : public TKorvaneGLSLStructType {
 public:
  using TKorvaneGLSLStructType::TKorvaneGLSLStructType;
  TKorvaneGLSLInOutMode Mode = TKorvaneGLSLInOutMode::VaryingOut;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLTextureUniformNode : public TKorvaneNodeEntity {
 public:
  explicit TKorvaneGLSLTextureUniformNode(TKorvaneNodeBuilder* ABuilder);
  TKorvaneTextureKind TextureKind = TKorvaneTextureKind::Texture2D;
  bool IsUnsigned = false;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLMainNode : public TKorvaneEntryPointNode {
 public:
  using TKorvaneEntryPointNode::TKorvaneEntryPointNode;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLForLoopNode : public TKorvaneForLoopNode {
 public:
  using TKorvaneForLoopNode::TKorvaneForLoopNode;
  void WriteTo(std::string& AOut) const override;
};

}  // namespace Korvane
