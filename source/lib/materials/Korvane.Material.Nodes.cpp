/*
 * Builds shader source from a tree of nodes, and answers the questions about defines that decide
 * which nodes take part. A write starts at the builder's root and appends to one string; a plain
 * composite asks each child whether it is enabled, and the child puts its names to the builder.
 * The builder answers from its own defines laid over a shared map, minus the names it has removed.
 * Its setup fills the defines before it builds the tree, and its destruction frees the tree before
 * the defines.
 */
#include "lib/materials/Korvane.Material.Nodes.h"

#include <cmath>
#include <cstring>

#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

[[noreturn]] void RaiseNonFinite() { throw Exception("invalid constant value: not a finite number"); }

void CheckFloats(const float* AValues, size_t ACount) {
  for (size_t i = 0; i < ACount; ++i)
    if (!std::isfinite(AValues[i])) RaiseNonFinite();
}

// Returns whether AValue held a T, not whether its numbers were good: a non-finite component
// leaves by exception. The record is read as a plain run of floats, so T must consist of float
// fields alone; the assert checks only that its size is a multiple of a float.
template <class T>
bool CheckRecord(const TValue& AValue) {
  T rec;
  if (!AValue.TryAsType(rec)) return false;
  static_assert(sizeof(T) % sizeof(float) == 0);
  float f[sizeof(T) / sizeof(float)];
  // Copying the bytes avoids reading the record through a float pointer, which the aliasing rules
  // of C++ forbid.
  std::memcpy(f, &rec, sizeof(T));
  CheckFloats(f, sizeof(T) / sizeof(float));
  return true;
}

// A is the left operand: Compare(5, 3, doGreater, ...) tests 5 > 3 and gives 1. AInvalid is raised
// only for an AOp outside the listed operators.
template <class T>
int Compare(T A, T B, TKorvaneDefOp AOp, const char* AInvalid) {
  switch (AOp) {
    case TKorvaneDefOp::doEqual: return A == B;
    case TKorvaneDefOp::doUnequal: return A != B;
    case TKorvaneDefOp::doGreater: return A > B;
    case TKorvaneDefOp::doGreaterEqual: return A >= B;
    case TKorvaneDefOp::doLess: return A < B;
    case TKorvaneDefOp::doLessEqual: return A <= B;
  }
  throw Exception(AInvalid);
}

// Booleans share the kind tkEnumeration with other enumerations, so the kind alone does not
// identify them.
bool IsBoolean(const TValue& AValue) { return AValue.Kind() == tkEnumeration && AValue.IsType<bool>(); }

}  // namespace

// Empty values, integers, strings and records of types not tried below pass through unchecked.
void CheckFiniteValue(const TValue& AValue) {
  if (AValue.IsEmpty()) return;
  if (AValue.Kind() == tkFloat) {
    if (!std::isfinite(AValue.AsExtended())) RaiseNonFinite();
    return;
  }
  if (AValue.Kind() != tkRecord) return;
  // The chain stops at the first record type that matches, so at most one type has its components
  // checked.
  CheckRecord<TPointF>(AValue) || CheckRecord<TPoint3D>(AValue) || CheckRecord<TVector3D>(AValue) ||
      CheckRecord<TAlphaColorF>(AValue) || CheckRecord<TMatrix>(AValue) || CheckRecord<TMatrix3D>(AValue);
}

// ---------------------------------------------------------------------------
// TKorvaneNodeEntity

bool TKorvaneNodeEntity::Defined() const {
  // An empty list gives true, so a node without conditions is enabled.
  for (const auto& d : FDefines)
    if (!FBuilder->Defined(d)) return false;
  return true;
}

bool TKorvaneNodeEntity::NotDefined() const {
  for (const auto& d : FNotDefines)
    if (FBuilder->Defined(d)) return false;
  return true;
}

// A node class that does not override this, such as TKorvaneConstantNode here, adds nothing to the
// text.
void TKorvaneNodeEntity::WriteTo(std::string&) const {}

// The node's own conditions are not consulted; they count only when a container decides whether to
// write it.
std::string TKorvaneNodeEntity::ToString() const {
  std::string s;
  WriteTo(s);
  return s;
}

// ---------------------------------------------------------------------------
// TKorvaneCompositeNode

int32_t TKorvaneCompositeNode::Add(TKorvaneNodeEntity* ANode) {
  FNodes.emplace_back(ANode);
  return static_cast<int32_t>(FNodes.size()) - 1;
}

// Frees the first child that matches and moves later children down one index. An unknown node is
// ignored, while nullptr removes the first empty slot.
void TKorvaneCompositeNode::Remove(TKorvaneNodeEntity* ANode) {
  for (auto it = FNodes.begin(); it != FNodes.end(); ++it)
    if (it->get() == ANode) {
      FNodes.erase(it);
      return;
    }
}

void TKorvaneCompositeNode::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException("Argument out of range");
  FNodes.erase(FNodes.begin() + AIndex);
}

void TKorvaneCompositeNode::Insert(int32_t AIndex, TKorvaneNodeEntity* ANode) {
  // Ownership is taken before the index test, so a node refused by the exception is freed.
  std::unique_ptr<TKorvaneNodeEntity> owned(ANode);
  // AIndex may equal Count(), which appends; Delete and Node stop one short of that.
  if (AIndex < 0 || AIndex > Count()) throw EArgumentOutOfRangeException("Argument out of range");
  FNodes.insert(FNodes.begin() + AIndex, std::move(owned));
}

TKorvaneNodeEntity* TKorvaneCompositeNode::Node(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException("Argument out of range");
  return FNodes[static_cast<size_t>(AIndex)].get();
}

// Conditions are evaluated on every write, so changing a define changes the next text without
// rebuilding the tree. A disabled child drops out with its whole subtree.
void TKorvaneCompositeNode::WriteTo(std::string& AOut) const {
  for (const auto& n : FNodes)
    if (n && n->Enabled()) n->WriteTo(AOut);
}

TKorvaneUniformsNode::TKorvaneUniformsNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder) {
  // The node list owns the child; FTextures only borrows it.
  FTextures = AddNew<TKorvaneCompositeNode>();
}

TKorvaneGlobalsNode::TKorvaneGlobalsNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder) {
  // The order of these calls is the order of the sections in the text. A type, for instance, has
  // to come out before the attributes or uniforms declared with it.
  FConstants = AddNew<TKorvaneCompositeNode>();
  FTypes = AddNew<TKorvaneCompositeNode>();
  FAttributes = AddNew<TKorvaneCompositeNode>();
  FUniforms = AddNew<TKorvaneUniformsNode>();
  FVarying = AddNew<TKorvaneCompositeNode>();
  FFunctions = AddNew<TKorvaneCompositeNode>();
  FVariables = AddNew<TKorvaneCompositeNode>();
}

// Unlike a plain composite, this writes its children without asking whether they are enabled;
// conditions belong on the statement itself, where its container tests them.
void TKorvaneStatementNode::WriteTo(std::string& AOut) const {
  for (const auto& n : Nodes())
    if (n) n->WriteTo(AOut);
  AOut += ";\r\n";
}

// Constructor and destructor are defined here because the header only forward-declares
// TKorvaneOperationNode, and unique_ptr needs the complete type to delete it.
TKorvaneForLoopNode::TKorvaneForLoopNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneStatementNode(ABuilder) {}
TKorvaneForLoopNode::~TKorvaneForLoopNode() = default;
// The three loop parts are owned outside the child list, so Count and FindNode do not see them.
// Setting a part frees the one before it.
void TKorvaneForLoopNode::SetLoopVariable(std::unique_ptr<TKorvaneOperationNode> ANode) { FLoopVariable = std::move(ANode); }
void TKorvaneForLoopNode::SetCondition(std::unique_ptr<TKorvaneOperationNode> ANode) { FCondition = std::move(ANode); }
void TKorvaneForLoopNode::SetLoopOp(std::unique_ptr<TKorvaneOperationNode> ANode) { FLoopOp = std::move(ANode); }

// ---------------------------------------------------------------------------
// Declarations

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TKorvaneShaderNodeVariableType AType) {
  // Both short forms end in the virtual six-argument overload, so a subclass that overrides that
  // one handles them too.
  return AddDeclaration(AName, AType, "", false, 0, TValue());
}

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TKorvaneShaderNodeVariableType AType,
                                                              std::string_view ACustomTypeName) {
  return AddDeclaration(AName, AType, ACustomTypeName, false, 0, TValue());
}

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TKorvaneShaderNodeVariableType AType,
                                                              std::string_view ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TValue& AValue) {
  if (IndexOfDeclaration(AName) >= 0) throw Exception::CreateFmt("attribute %s already exists", {AName});
  auto node = std::make_unique<TKorvaneVariableNode>(Builder());
  // The name also serves as the Id, which is what FindNode matches and a reference node prints.
  node->SetId(AName);
  // A non-finite initial value throws here, before the node joins the list, so the declaration
  // stays unchanged.
  node->SetDefinition({std::string(AName), AType, std::string(ACustomTypeName), AValue, AIsArray, AArrayCount});
  return Add(std::move(node));
}

// A bad index raises the range error in Node; an empty slot or a child of another class raises the
// cast error.
TKorvaneVariableNode* TKorvaneDeclarationNode::Declaration(int32_t AIndex) const {
  auto* v = dynamic_cast<TKorvaneVariableNode*>(Node(AIndex));
  if (!v) throw EInvalidCast("Invalid class typecast");
  return v;
}

int32_t TKorvaneDeclarationNode::IndexOfDeclaration(std::string_view AName) const {
  const auto& nodes = Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TKorvaneVariableNode* v = nodes[i] ? nodes[i]->AsVariableNode() : nullptr;
    // A child that is not a variable is an error only if the search reaches it before finding the
    // name.
    if (!v) throw EInvalidCast("Invalid class typecast");
    if (v->Definition().Name == AName) return static_cast<int32_t>(i);
  }
  return -1;
}

void TKorvaneDeclarationNode::RemoveDeclaration(std::string_view AName) {
  int32_t i = IndexOfDeclaration(AName);
  if (i >= 0) Delete(i);
}

// Replacing in place keeps the entry's position, and position is priority. With A=1 and B=2 stored
// and both defined, GetConditionalValue gives 1; after A is set to 3 it gives 3, still ahead of B.
void TKorvaneDeclarationNode::SetConditionalValue(std::string_view ADefine, const TValue& AValue) {
  CheckFiniteValue(AValue);
  for (auto& [name, value] : FConditionalValues)
    if (name == ADefine) {
      value = AValue;
      return;
    }
  FConditionalValues.emplace_back(std::string(ADefine), AValue);
}

TValue TKorvaneDeclarationNode::GetConditionalValue() const {
  for (const auto& [name, value] : FConditionalValues)
    if (Builder()->Defined(name)) return value;
  return TValue();
}

void TKorvaneVariableNode::SetDefinition(const TKorvaneShaderNodeVariable& ADefinition) {
  // Checking first means a rejected definition leaves the old one in place.
  CheckFiniteValue(ADefinition.Value);
  FDefinition = ADefinition;
}

std::unique_ptr<TKorvaneVariableNode> TKorvaneVariableNode::Build(TKorvaneNodeBuilder*, std::string_view,
                                                                  TKorvaneShaderNodeVariableType) {
  throw Exception("TKorvaneVariableNode.Build needs to be overwritten");
}

// ---------------------------------------------------------------------------
// Expressions

std::unique_ptr<TKorvaneOperationNode> TKorvaneOperationNode::Build(TKorvaneNodeBuilder* ABuilder,
                                                                    TKorvaneShaderNodeOperator AOp,
                                                                    std::unique_ptr<TKorvaneNodeEntity> ALeft,
                                                                    std::unique_ptr<TKorvaneNodeEntity> ARight) {
  auto node = std::make_unique<TKorvaneOperationNode>(ABuilder);
  node->_Operator = AOp;
  // A missing left operand leaves no gap: ARight then becomes child 0. That suits prefix
  // operators, but a binary operator built this way fails in WriteTo, which needs two children.
  if (ALeft) node->Add(std::move(ALeft));
  if (ARight) node->Add(std::move(ARight));
  return node;
}

void TKorvaneOperationNode::WriteTo(std::string& AOut) const {
  using enum TKorvaneShaderNodeOperator;
  const auto& n = Nodes();
  auto child = [&](size_t i) {
    if (n[i]) n[i]->WriteTo(AOut);
  };
  // Counts slots, including empty ones, which write nothing. Children beyond those an operator
  // uses are ignored.
  auto need = [&](size_t count) {
    if (n.size() < count) throw Exception("failed to build source code for operator - invalid nodes list size");
  };
  auto joinFrom = [&](size_t first) {
    for (size_t i = first; i < n.size(); ++i) {
      if (i > first) AOut += ", ";
      child(i);
    }
  };
  auto prefix = [&](const char* op) {
    need(1);
    AOut += op;
    child(0);
  };
  auto postfix = [&](const char* op) {
    need(1);
    child(0);
    AOut += op;
  };
  // No parentheses are added for precedence. A snopMUL over the sum a + b and c writes "a + b *
  // c"; wrapping the sum in snopGrouping gives "(a + b) * c".
  auto binary = [&](const char* op) {
    need(2);
    child(0);
    AOut += op;
    child(1);
  };
  // The text is built into a scratch buffer so that a failure leaves AOut
  // as it was.
  const size_t start = AOut.size();
  // Operands append straight to AOut, so a nested operation may fail after part of the text is
  // written. Cutting back to the starting length removes that part, and each enclosing operation
  // does the same as the exception passes.
  try {
    switch (_Operator) {
      case snopUndefined:
        need(1);
        // Children are joined with no separator.
        for (size_t i = 0; i < n.size(); ++i) child(i);
        break;
      case snopGrouping: need(1); AOut += '('; joinFrom(0); AOut += ')'; break;
      case snopArraySubscript: need(2); child(0); AOut += '['; joinFrom(1); AOut += ']'; break;
      // Child 0 is the function and the rest are arguments: f, a, b gives "f(a, b)", and f alone
      // gives "f()".
      case snopFuncCall: need(1); child(0); AOut += '('; joinFrom(1); AOut += ')'; break;
      case snopFieldSel: binary("."); break;
      case snopPostInc: postfix("++"); break;
      case snopPostDec: postfix("--"); break;
      case snopPreInc: prefix("++"); break;
      case snopPreDec: prefix("--"); break;
      case snopADD: binary(" + "); break;
      case snopSUB: binary(" - "); break;
      case snopMUL: binary(" * "); break;
      case snopDIV: binary(" / "); break;
      case snopSignPos: prefix("+"); break;
      case snopSignNeg: prefix("-"); break;
      case snopNOT: prefix("!"); break;
      case snopEQ: binary(" == "); break;
      case snopUNEQ: binary(" != "); break;
      case snopGT: binary(" > "); break;
      case snopGEQ: binary(" >= "); break;
      case snopLT: binary(" < "); break;
      case snopLEQ: binary(" <= "); break;
      case snopLogAND: binary(" && "); break;
      case snopLogOR: binary(" || "); break;
      // GLSL spells logical exclusive or this way; C++ has no such operator.
      case snopLogXOR: binary(" ^^ "); break;
      case snopSelection:
        need(3);
        child(0);
        AOut += " ? ";
        child(1);
        AOut += " : ";
        child(2);
        break;
      case snopAssign: binary(" = "); break;
      case snopAddAssign: binary(" += "); break;
      case snopSubAssign: binary(" -= "); break;
      case snopMulAssign: binary(" *= "); break;
      case snopDivAssign: binary(" /= "); break;
      default: throw Exception("failed to build source code for operator - invalid operator found");
    }
  } catch (...) {
    AOut.resize(start);
    throw;
  }
}

void TKorvaneConstantNode::SetValue(const TValue& AValue) {
  CheckFiniteValue(AValue);
  FValue = AValue;
}

std::unique_ptr<TKorvaneConstantNode> TKorvaneConstantNode::Build(TKorvaneNodeBuilder*, std::string_view,
                                                                  const TValue&) {
  throw Exception("TKorvaneConstantNode.Build needs to be overwritten");
}

// The reference borrows its target, which must outlive it.
void TKorvaneReferenceNode::SetOwner(TKorvaneNodeEntity* AOwner) {
  if (!AOwner) throw Exception("failed to create reference to different node - owner node not assigned");
  FOwner = AOwner;
}

std::unique_ptr<TKorvaneReferenceNode> TKorvaneReferenceNode::Build(TKorvaneNodeBuilder* ABuilder,
                                                                    TKorvaneNodeEntity* AOwner) {
  auto node = std::make_unique<TKorvaneReferenceNode>(ABuilder);
  node->SetOwner(AOwner);
  return node;
}

// The Id is read at write time, so renaming the target changes the text. The placeholder appears
// when the node was constructed without SetOwner.
void TKorvaneReferenceNode::WriteTo(std::string& AOut) const { AOut += FOwner ? FOwner->Id() : "<undefined>"; }

namespace {
// The empty middle line is the place for a body; until it is filled, the lines form a valid
// function that does nothing.
TObjectPtr<TStrings> FunctionLines(const char* AHead) {
  TObjectPtr<TStrings> lines(TStrings::Create());
  lines->Add(AHead);
  lines->Add("");
  lines->Add("}");
  return lines;
}

void WriteLines(const TStrings& ALines, std::string& AOut) {
  for (Integer i = 0; i < ALines.Count(); ++i) AOut.append(ALines.Strings(i)).append("\r\n");
}
}  // namespace

// The function name and single parameter must agree with the call written by
// TKorvaneGLSLVertexShaderExec; the surface pair below depends on each other likewise.
TKorvaneVertexShaderFuncNode::TKorvaneVertexShaderFuncNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneNodeEntity(ABuilder), FSourceCode(FunctionLines("void VertexShader(inout TLocals DATA){")) {}

void TKorvaneVertexShaderFuncNode::WriteTo(std::string& AOut) const { WriteLines(*FSourceCode, AOut); }

TKorvaneSurfaceShaderFuncNode::TKorvaneSurfaceShaderFuncNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneNodeEntity(ABuilder), FSourceCode(FunctionLines("void SurfaceShader(inout TLocals DATA){")) {}

void TKorvaneSurfaceShaderFuncNode::WriteTo(std::string& AOut) const { WriteLines(*FSourceCode, AOut); }

void TKorvaneGLSLVertexShaderExec::WriteTo(std::string& AOut) const { AOut += "  VertexShader(LOCALS);\r\n"; }
void TKorvaneGLSLSurfaceShaderExec::WriteTo(std::string& AOut) const { AOut += "  SurfaceShader(LOCALS);\r\n"; }

// ---------------------------------------------------------------------------
// TKorvaneNodeBuilder

TKorvaneNodeBuilder::TKorvaneNodeBuilder(TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TKorvaneCompositeNode>(this)) {}

// The derived part is already gone here, so a virtual Defined call from a dying node reaches this
// class's version, which still needs the maps.
TKorvaneNodeBuilder::~TKorvaneNodeBuilder() {
  // The tree first: its nodes may still ask for defines while going.
  FSourceCode.reset();
  FDefines.clear();
  FRemoved.clear();
  FShared.reset();
}

// Runs after construction because virtual calls made in this class's constructor would not reach
// the derived class. Defines come first so that building the nodes can test them.
void TKorvaneNodeBuilder::Initialize() {
  DoInitDefines();
  DoBuildNodes();
}

void TKorvaneNodeBuilder::SetSurfaceShader(std::unique_ptr<TKorvaneSurfaceShaderNode> ANode) {
  if (!ANode) return;
  if (FSurfaceShader && FEntryPoint) {
    // Remove frees the old node, so the pointer is cleared before the new one is added. Without an
    // entry point nothing is replaced and ANode is freed on return.
    FEntryPoint->Remove(FSurfaceShader);
    FSurfaceShader = nullptr;
  }
  if (FEntryPoint) FSurfaceShader = FEntryPoint->Add(std::move(ANode));
}

// Presence is what Defined(name) tests: a define stored as false still counts as defined.
void TKorvaneNodeBuilder::AddDefine(std::string_view AName) { AddDefine(AName, TValue::From(true)); }

void TKorvaneNodeBuilder::AddDefine(std::string_view AName, const TValue& AValue) {
  auto it = FDefines.find(AName);
  if (it != FDefines.end())
    it->second = AValue;
  else
    FDefines.emplace(std::string(AName), AValue);
  // Adding a name cancels its earlier removal. FRemoved and FDefines therefore share no name,
  // which DefineCount relies on.
  if (!FRemoved.empty())
    if (auto removed = FRemoved.find(AName); removed != FRemoved.end()) FRemoved.erase(removed);
}

void TKorvaneNodeBuilder::RemoveDefine(std::string_view AName) {
  auto it = FDefines.find(AName);
  if (it != FDefines.end()) FDefines.erase(it);
  // Erasing the builder's own entry would uncover a shared one of the same name, so that name is
  // hidden as well. Only names present in the shared map are recorded.
  if (FShared && FShared->find(AName) != FShared->end()) FRemoved.emplace(AName);
}

// Own defines win, then removed names hide shared ones, then the shared map answers. The pointer
// refers into a map and holds only while that entry exists.
const TValue* TKorvaneNodeBuilder::FindDefine(std::string_view AName) const {
  if (auto it = FDefines.find(AName); it != FDefines.end()) return &it->second;
  if (!FShared || (!FRemoved.empty() && FRemoved.find(AName) != FRemoved.end())) return nullptr;
  auto it = FShared->find(AName);
  return it != FShared->end() ? &it->second : nullptr;
}

bool TKorvaneNodeBuilder::Defined(std::string_view AName) const { return FindDefine(AName) != nullptr; }

size_t TKorvaneNodeBuilder::DefineCount() const {
  size_t count = FDefines.size();
  if (!FShared) return count;
  // Subtracting is exact because each removed name is in the shared map. With 5 shared, 1 removed
  // and 2 own, one of them hiding a shared name: 2 + 5 - 1 = 6, less 1 for the duplicate, gives 5.
  count += FShared->size() - FRemoved.size();
  for (const auto& own : FDefines)
    if (FShared->find(own.first) != FShared->end()) --count;
  return count;
}

void TKorvaneNodeBuilder::SetSharedDefines(std::shared_ptr<const TDefineMap> ADefines) {
  FShared = std::move(ADefines);
  // Removals refer to the previous shared map, so they go with it; the builder's own defines stay.
  FRemoved.clear();
}

bool TKorvaneNodeBuilder::Defined(std::string_view AName, const TValue& AValue, TKorvaneDefOp AOp) const {
  const TValue* found = FindDefine(AName);
  // An absent name gives false for every operator, doUnequal included.
  if (!found) return false;
  const TValue& stored = *found;
  try {
    // Kinds must match exactly: a tkInteger value against a stored tkInt64 throws rather than
    // being widened.
    if (AValue.Kind() != stored.Kind())
      throw Exception("unsupported definition value: definition value type and supplied value type not equal");
    switch (AValue.Kind()) {
      case tkInteger:
        // The supplied value is on the left: with 3 stored, asking for 5 with doGreater tests 5 >
        // 3 and is true.
        return Compare<int32_t>(static_cast<int32_t>(AValue.AsInt64()), static_cast<int32_t>(stored.AsInt64()), AOp,
                                "invalid integer operator");
      case tkEnumeration:
        if (!IsBoolean(AValue) || !IsBoolean(stored))
          throw Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
        return Compare<unsigned>(AValue.AsBoolean() ? 1u : 0u, stored.AsBoolean() ? 1u : 0u, AOp,
                                 "invalid boolean operator");
      case tkFloat:
        return Compare<double>(AValue.AsExtended(), stored.AsExtended(), AOp, "invalid float operator");
      case tkInt64:
        return Compare<int64_t>(AValue.AsInt64(), stored.AsInt64(), AOp, "invalid int64 operator");
      default:
        throw Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
    }
  } catch (const Exception& E) {
    // Adds the define's name to the message, so a failed check can be traced to its condition.
    throw Exception::CreateFmt("failed to check define %s: %s", {AName, E.Message()});
  }
}

std::string TKorvaneNodeBuilder::ToString() const {
  std::string s;
  WriteTo(s);
  return s;
}

void TKorvaneNodeBuilder::WriteTo(std::string& AOut) const {
  // The root is written directly, so conditions set on the root itself have no effect.
  if (FSourceCode) FSourceCode->WriteTo(AOut);
}

TKorvaneNodeBuilder::TDefineSnapshot TKorvaneNodeBuilder::SaveDefines() const {
  // The shared map is held by pointer and only the builder's own changes are copied, which keeps a
  // snapshot small.
  return TDefineSnapshot{FShared, FDefines, FRemoved, DefineCount()};
}

// The three parts belong together, since the removed names are relative to that base. The node
// tree is not restored.
void TKorvaneNodeBuilder::RestoreDefines(const TDefineSnapshot& ASnapshot) {
  FShared = ASnapshot.Base;
  FDefines = ASnapshot.Own;
  FRemoved = ASnapshot.Removed;
}

}  // namespace Korvane
