// The shader node graph: a builder holding named switches (defines) and a
// tree of nodes, each writing its own piece of shader text. Turning the
// builder into text walks the tree and writes every node whose conditions on
// the defines hold. Defines act at generation time only; none reaches the
// text as a preprocessor directive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/graphics/Materials.h"
#include "platform/objects/PersistentStrings.h"
#include "platform/objects/Value.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

using namespace Korvane::Platform;

class TKorvaneNodeBuilder;
class TKorvaneVariableNode;
class TKorvaneGlobalsNode;
class TKorvaneEntryPointNode;
class TKorvaneSurfaceShaderNode;

enum class TKorvaneDefOp { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TKorvaneShaderNodeVariableType {
  stCustom, stInt, stFloat, stBool, stBVec2, stBVec3, stBVec4, stIVec2, stIVec3, stIVec4, stUVec2,
  stUVec3, stUVec4, stVec2, stVec3, stVec4, stMat33, stMat44, stSampler2D, stSamplerCube, stSampler3D,
  stStruct
};

enum class TKorvaneShaderNodeOperator {
  snopUndefined, snopGrouping, snopArraySubscript, snopFuncCall, snopFieldSel, snopPostInc, snopPostDec,
  snopPreInc, snopPreDec, snopADD, snopSUB, snopMUL, snopDIV, snopSignPos, snopSignNeg, snopNOT, snopEQ,
  snopUNEQ, snopGT, snopGEQ, snopLT, snopLEQ, snopLogAND, snopLogOR, snopLogXOR, snopSelection, snopAssign,
  snopAddAssign, snopSubAssign, snopMulAssign, snopDivAssign
};

// Raises Exception when a floating-point value (or a component of a vector,
// colour or matrix record) is not finite: it would print invalid shader text.
void CheckFiniteValue(const TValue& AValue);

// A declared variable: name, type, custom type name, initial value (empty
// when none), array flag and count.
struct TKorvaneShaderNodeVariable {
  std::string Name;
  TKorvaneShaderNodeVariableType _Type = TKorvaneShaderNodeVariableType::stCustom;
  std::string TypeName;
  TValue Value;
  bool IsArray = false;
  int32_t ArrayCount = 0;
};

// ---------------------------------------------------------------------------
// Nodes

class TKorvaneNodeEntity {
 public:
  explicit TKorvaneNodeEntity(TKorvaneNodeBuilder* ABuilder) : FBuilder(ABuilder) {}
  virtual ~TKorvaneNodeEntity() = default;
  TKorvaneNodeEntity(const TKorvaneNodeEntity&) = delete;
  TKorvaneNodeEntity& operator=(const TKorvaneNodeEntity&) = delete;

  TKorvaneNodeBuilder* Builder() const { return FBuilder; }
  const std::string& Id() const { return FId; }
  void SetId(std::string_view AId) { FId = AId; }

  // Names that must all be set / of which none may be set for the node to
  // be written by its container.
  const std::vector<std::string>& Defines() const { return FDefines; }
  const std::vector<std::string>& NotDefines() const { return FNotDefines; }
  void AddDefine(std::string_view AName) { FDefines.emplace_back(AName); }
  void AddNotDefine(std::string_view AName) { FNotDefines.emplace_back(AName); }
  bool Defined() const;
  bool NotDefined() const;
  bool Enabled() const { return Defined() && NotDefined(); }

  // Appends the node's text to AOut; ToString returns it as a string. Every
  // text is written into one buffer, so a whole stage costs no quadratic
  // appends.
  virtual void WriteTo(std::string& AOut) const;
  std::string ToString() const;

  // This node as a variable node, nullptr when it is none (a cast without
  // the run-time type search: declarations look their members up often).
  virtual const TKorvaneVariableNode* AsVariableNode() const { return nullptr; }

 private:
  TKorvaneNodeBuilder* FBuilder;
  std::string FId;
  std::vector<std::string> FDefines;
  std::vector<std::string> FNotDefines;
};

class TKorvaneCompositeNode : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;

  // Appends (an empty slot is allowed and skipped in the text); returns the
  // index. The composite owns its children.
  virtual int32_t Add(TKorvaneNodeEntity* ANode);
  template <class T>
  T* Add(std::unique_ptr<T> ANode) {
    T* p = ANode.release();
    Add(static_cast<TKorvaneNodeEntity*>(p));
    return p;
  }
  // Creates a node of class T for this composite's builder and appends it.
  template <class T>
  T* AddNew() {
    return Add(std::make_unique<T>(Builder()));
  }
  virtual void Remove(TKorvaneNodeEntity* ANode);
  virtual void Delete(int32_t AIndex);
  virtual void Insert(int32_t AIndex, TKorvaneNodeEntity* ANode);
  virtual int32_t Count() const { return static_cast<int32_t>(FNodes.size()); }
  virtual void Clear() { FNodes.clear(); }
  TKorvaneNodeEntity* Node(int32_t AIndex) const;

  // The first child of class T (or derived) whose Id equals AId (any Id when
  // AId is empty); descends depth first into non-matching composites when
  // ARecursive. Conditions on defines play no part.
  template <class T>
  T* FindNode(std::string_view AId, bool ARecursive) const {
    for (const auto& n : FNodes) {
      if (!n) continue;
      if (auto* t = dynamic_cast<T*>(n.get()); t && (AId.empty() || n->Id() == AId)) return t;
      if (ARecursive)
        if (auto* c = dynamic_cast<TKorvaneCompositeNode*>(n.get()))
          if (T* found = c->FindNode<T>(AId, true)) return found;
    }
    return nullptr;
  }
  template <class T>
  int32_t IndexOf(std::string_view AId) const {
    for (size_t i = 0; i < FNodes.size(); ++i) {
      auto* t = dynamic_cast<T*>(FNodes[i].get());
      if (t && (AId.empty() || t->Id() == AId)) return static_cast<int32_t>(i);
    }
    return -1;
  }

  void WriteTo(std::string& AOut) const override;

 protected:
  const std::vector<std::unique_ptr<TKorvaneNodeEntity>>& Nodes() const { return FNodes; }

 private:
  std::vector<std::unique_ptr<TKorvaneNodeEntity>> FNodes;
};

class TKorvaneUniformsNode : public TKorvaneCompositeNode {
 public:
  explicit TKorvaneUniformsNode(TKorvaneNodeBuilder* ABuilder);
  // Texture uniforms: the first child, so they precede every other uniform.
  TKorvaneCompositeNode* Textures() const { return FTextures; }
  void ClearTextures() { FTextures->Clear(); }

 private:
  TKorvaneCompositeNode* FTextures;
};

class TKorvaneGlobalsNode : public TKorvaneCompositeNode {
 public:
  explicit TKorvaneGlobalsNode(TKorvaneNodeBuilder* ABuilder);
  TKorvaneCompositeNode* Constants() const { return FConstants; }
  TKorvaneCompositeNode* Types() const { return FTypes; }
  TKorvaneCompositeNode* Attributes() const { return FAttributes; }
  TKorvaneUniformsNode* Uniforms() const { return FUniforms; }
  TKorvaneCompositeNode* Varying() const { return FVarying; }
  TKorvaneCompositeNode* Functions() const { return FFunctions; }
  TKorvaneCompositeNode* Variables() const { return FVariables; }
  void ClearConstants() { FConstants->Clear(); }
  void ClearTypes() { FTypes->Clear(); }
  void ClearAttributes() { FAttributes->Clear(); }
  void ClearUniforms() { FUniforms->Clear(); }
  void ClearVarying() { FVarying->Clear(); }
  void ClearFunctions() { FFunctions->Clear(); }
  void ClearVariables() { FVariables->Clear(); }

 private:
  TKorvaneCompositeNode* FConstants;
  TKorvaneCompositeNode* FTypes;
  TKorvaneCompositeNode* FAttributes;
  TKorvaneUniformsNode* FUniforms;
  TKorvaneCompositeNode* FVarying;
  TKorvaneCompositeNode* FFunctions;
  TKorvaneCompositeNode* FVariables;
};

class TKorvaneEntryPointNode : public TKorvaneCompositeNode {
 public:
  explicit TKorvaneEntryPointNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder) { SetId("main"); }
};

class TKorvaneSurfaceInputNode;
class TKorvaneSurfaceOutputNode;

class TKorvaneSurfaceShaderNode : public TKorvaneCompositeNode {
 public:
  using TKorvaneCompositeNode::TKorvaneCompositeNode;
  TKorvaneSurfaceInputNode* Input = nullptr;
  TKorvaneSurfaceOutputNode* Output = nullptr;
};

// A composite written as one statement: the children's texts, then ";".
class TKorvaneStatementNode : public TKorvaneCompositeNode {
 public:
  using TKorvaneCompositeNode::TKorvaneCompositeNode;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneOperationNode;

class TKorvaneForLoopNode : public TKorvaneStatementNode {
 public:
  explicit TKorvaneForLoopNode(TKorvaneNodeBuilder* ABuilder);
  ~TKorvaneForLoopNode() override;
  TKorvaneOperationNode* LoopVariable() const { return FLoopVariable.get(); }
  TKorvaneOperationNode* Condition() const { return FCondition.get(); }
  TKorvaneOperationNode* LoopOp() const { return FLoopOp.get(); }
  void SetLoopVariable(std::unique_ptr<TKorvaneOperationNode> ANode);
  void SetCondition(std::unique_ptr<TKorvaneOperationNode> ANode);
  void SetLoopOp(std::unique_ptr<TKorvaneOperationNode> ANode);

 private:
  std::unique_ptr<TKorvaneOperationNode> FLoopVariable, FCondition, FLoopOp;
};

class TKorvaneVariableNode;

// A composite whose children are variable nodes, with initial values that
// depend on defines.
class TKorvaneDeclarationNode : public TKorvaneCompositeNode {
 public:
  using TKorvaneCompositeNode::TKorvaneCompositeNode;

  virtual TKorvaneVariableNode* AddDeclaration(std::string_view AName, TKorvaneShaderNodeVariableType AType);
  virtual TKorvaneVariableNode* AddDeclaration(std::string_view AName, TKorvaneShaderNodeVariableType AType,
                                               std::string_view ACustomTypeName);
  virtual TKorvaneVariableNode* AddDeclaration(std::string_view AName, TKorvaneShaderNodeVariableType AType,
                                               std::string_view ACustomTypeName, bool AIsArray,
                                               int32_t AArrayCount, const TValue& AValue);
  virtual void RemoveDeclaration(std::string_view AName);
  virtual int32_t IndexOfDeclaration(std::string_view AName) const;
  virtual void SetConditionalValue(std::string_view ADefine, const TValue& AValue);
  // The value of the first entry whose define is set; empty when none.
  virtual TValue GetConditionalValue() const;
  const std::vector<std::pair<std::string, TValue>>& ConditionalValues() const { return FConditionalValues; }

  // The variable children in order (the cast of Nodes()).
  TKorvaneVariableNode* Declaration(int32_t AIndex) const;

 private:
  std::vector<std::pair<std::string, TValue>> FConditionalValues;
};

class TKorvaneTypeNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
};
class TKorvaneStructTypeNode : public TKorvaneTypeNode {
 public:
  using TKorvaneTypeNode::TKorvaneTypeNode;
};
class TKorvaneSurfaceInputNode : public TKorvaneStructTypeNode {
 public:
  using TKorvaneStructTypeNode::TKorvaneStructTypeNode;
};
class TKorvaneSurfaceOutputNode : public TKorvaneStructTypeNode {
 public:
  using TKorvaneStructTypeNode::TKorvaneStructTypeNode;
};

class TKorvaneVariableNode : public TKorvaneDeclarationNode {
 public:
  using TKorvaneDeclarationNode::TKorvaneDeclarationNode;
  const TKorvaneShaderNodeVariable& Definition() const { return FDefinition; }
  const TKorvaneVariableNode* AsVariableNode() const override { return this; }
  // Rejects a non-finite Value.
  void SetDefinition(const TKorvaneShaderNodeVariable& ADefinition);
  // Creates a variable of the language in use; the language's class hides
  // this one, which fails.
  static std::unique_ptr<TKorvaneVariableNode> Build(TKorvaneNodeBuilder* ABuilder, std::string_view AName,
                                                     TKorvaneShaderNodeVariableType AType);

 private:
  TKorvaneShaderNodeVariable FDefinition;
};

class TKorvaneOperationNode : public TKorvaneCompositeNode {
 public:
  using TKorvaneCompositeNode::TKorvaneCompositeNode;
  TKorvaneShaderNodeOperator _Operator = TKorvaneShaderNodeOperator::snopADD;
  // A new operation over ALeft and then ARight (each only when given).
  static std::unique_ptr<TKorvaneOperationNode> Build(TKorvaneNodeBuilder* ABuilder,
                                                      TKorvaneShaderNodeOperator AOp,
                                                      std::unique_ptr<TKorvaneNodeEntity> ALeft,
                                                      std::unique_ptr<TKorvaneNodeEntity> ARight);
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneConstantNode : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  const TValue& Value() const { return FValue; }
  // Rejects a non-finite value.
  void SetValue(const TValue& AValue);
  // Creates a constant of the language in use; the language's class hides
  // this one, which fails.
  static std::unique_ptr<TKorvaneConstantNode> Build(TKorvaneNodeBuilder* ABuilder, std::string_view AName,
                                                     const TValue& AValue);

 private:
  TValue FValue;
};

class TKorvaneReferenceNode : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  TKorvaneNodeEntity* Owner() const { return FOwner; }
  void SetOwner(TKorvaneNodeEntity* AOwner);
  static std::unique_ptr<TKorvaneReferenceNode> Build(TKorvaneNodeBuilder* ABuilder, TKorvaneNodeEntity* AOwner);
  void WriteTo(std::string& AOut) const override;

 private:
  TKorvaneNodeEntity* FOwner = nullptr;
};

// The user's function of a stage, as lines of text (a persistent list, so a
// material source publishes it and forms store it).
class TKorvaneVertexShaderFuncNode : public TKorvaneNodeEntity {
 public:
  explicit TKorvaneVertexShaderFuncNode(TKorvaneNodeBuilder* ABuilder);
  TStrings* SourceCode() const { return FSourceCode.get(); }
  void WriteTo(std::string& AOut) const override;

 private:
  TObjectPtr<TStrings> FSourceCode;
};

class TKorvaneSurfaceShaderFuncNode : public TKorvaneNodeEntity {
 public:
  explicit TKorvaneSurfaceShaderFuncNode(TKorvaneNodeBuilder* ABuilder);
  TStrings* SourceCode() const { return FSourceCode.get(); }
  void WriteTo(std::string& AOut) const override;

 private:
  TObjectPtr<TStrings> FSourceCode;
};

class TKorvaneGLSLVertexShaderExec : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLSurfaceShaderExec : public TKorvaneNodeEntity {
 public:
  using TKorvaneNodeEntity::TKorvaneNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

// ---------------------------------------------------------------------------
// Builder

class TKorvaneNodeBuilder {
 public:
  virtual ~TKorvaneNodeBuilder();
  TKorvaneNodeBuilder(const TKorvaneNodeBuilder&) = delete;
  TKorvaneNodeBuilder& operator=(const TKorvaneNodeBuilder&) = delete;

  // Creates a builder of class T and completes it (DoInitDefines, then
  // DoBuildNodes), so it is ready to produce text.
  template <class T, class... A>
  static std::unique_ptr<T> Create(TCustomMaterial* AMaterial, A&&... AArgs) {
    std::unique_ptr<T> b(new T(AMaterial, std::forward<A>(AArgs)...));
    b->Initialize();
    return b;
  }

  TCustomMaterial* Material() const { return FMaterial; }
  TKorvaneCompositeNode* SourceCode() const { return FSourceCode.get(); }
  TKorvaneGlobalsNode* Globals() const { return FGlobals; }
  TKorvaneEntryPointNode* EntryPoint() const { return FEntryPoint; }
  TKorvaneSurfaceShaderNode* SurfaceShader() const { return FSurfaceShader; }
  // Replaces (and frees) the surface-shader node of main; the new one runs
  // after every other step. Nothing happens for nullptr.
  virtual void SetSurfaceShader(std::unique_ptr<TKorvaneSurfaceShaderNode> ANode);

  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>{}(S); }
  };
  using TDefineMap = std::unordered_map<std::string, TValue, THash, std::equal_to<>>;
  using TDefineNames = std::unordered_set<std::string, THash, std::equal_to<>>;

  virtual void AddDefine(std::string_view AName);
  virtual void AddDefine(std::string_view AName, const TValue& AValue);
  virtual void RemoveDefine(std::string_view AName);
  virtual bool Defined(std::string_view AName) const;
  // Compares AValue (left) with the stored value (right); false when absent.
  virtual bool Defined(std::string_view AName, const TValue& AValue, TKorvaneDefOp AOp) const;
  size_t DefineCount() const;
  // All defines with their values, to be put back whole (RestoreDefines)
  // after a change that could not be completed; size() counts them.
  struct TDefineSnapshot {
    std::shared_ptr<const TDefineMap> Base;
    TDefineMap Own;
    TDefineNames Removed;
    size_t Count = 0;
    size_t size() const { return Count; }
  };
  TDefineSnapshot SaveDefines() const;
  void RestoreDefines(const TDefineSnapshot& ASnapshot);

  std::string ToString() const;
  void WriteTo(std::string& AOut) const;

 protected:
  explicit TKorvaneNodeBuilder(TCustomMaterial* AMaterial);
  virtual void DoInitDefines() = 0;
  virtual void DoBuildNodes() = 0;
  void SetGlobals(TKorvaneGlobalsNode* ANode) { FGlobals = ANode; }
  void SetEntryPoint(TKorvaneEntryPointNode* ANode) { FEntryPoint = ANode; }
  void Initialize();
  // Defines shared with other builders (all of them true), under this
  // builder's own: what it adds or removes later changes only its own view.
  // Builders of one context start with the same hundreds of extension
  // names, which are kept once.
  void SetSharedDefines(std::shared_ptr<const TDefineMap> ADefines);

 private:
  // The stored value of AName, nullptr when it is not defined.
  const TValue* FindDefine(std::string_view AName) const;

  TCustomMaterial* FMaterial;
  // The shared defines, the builder's own (which hide shared ones of the
  // same name) and the shared names it removed.
  std::shared_ptr<const TDefineMap> FShared;
  TDefineMap FDefines;
  TDefineNames FRemoved;
  std::unique_ptr<TKorvaneCompositeNode> FSourceCode;
  TKorvaneGlobalsNode* FGlobals = nullptr;
  TKorvaneEntryPointNode* FEntryPoint = nullptr;
  TKorvaneSurfaceShaderNode* FSurfaceShader = nullptr;
};

}  // namespace Korvane
