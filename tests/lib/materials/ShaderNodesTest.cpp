// The shader node graph: defines and their typed tests, conditions on nodes,
// composite ownership and lookup, operation texts, the surface-shader slot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "lib/materials/Korvane.Material.GLSL.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"

using namespace Korvane;
using enum TKorvaneShaderNodeOperator;

namespace {

// A minimal concrete builder: one define of its own, globals and main.
class TTestBuilder : public TKorvaneNodeBuilder {
 public:
  // Construction alone runs neither hook below; tests go through TKorvaneNodeBuilder::Create,
  // which calls them.
  explicit TTestBuilder(TCustomMaterial* AMaterial) : TKorvaneNodeBuilder(AMaterial) {}
  int InitCalls = 0;
  // Starts false and is set from inside DoBuildNodes, so it records the order of the two hooks and
  // not just that both ran.
  bool DefinesBeforeNodes = false;

 protected:
  void DoInitDefines() override {
    ++InitCalls;
    // This define is present in each test's builder and counts towards DefineCount.
    AddDefine("BASE");
  }
  void DoBuildNodes() override {
    DefinesBeforeNodes = Defined("BASE");
    // AddNew puts the node into the source tree and hands back a plain pointer; SetGlobals then
    // only registers a node the tree already holds.
    auto* g = SourceCode()->AddNew<TKorvaneGlobalsNode>();
    SetGlobals(g);
    SetEntryPoint(SourceCode()->AddNew<TKorvaneEntryPointNode>());
  }
};

// A node with fixed text.
class TTextNode : public TKorvaneNodeEntity {
 public:
  TTextNode(TKorvaneNodeBuilder* ABuilder, std::string AText = "")
      : TKorvaneNodeEntity(ABuilder), Text(std::move(AText)) {
    // The text doubles as the id, so the lookup tests can find a node by what it prints.
    SetId(Text);
  }
  std::string Text;
  // Writes without looking at the node's own defines; leaving out a node whose conditions fail is
  // up to the composite that holds it.
  void WriteTo(std::string& AOut) const override { AOut += Text; }
};

// Counts its destructions.
class TCountedNode : public TKorvaneSurfaceShaderNode {
 public:
  // The counter is borrowed and written by the destructor, so it must outlive the node.
  TCountedNode(TKorvaneNodeBuilder* ABuilder, int* ACounter) : TKorvaneSurfaceShaderNode(ABuilder), Counter(ACounter) {}
  ~TCountedNode() override { ++*Counter; }
  int* Counter;
};

// Each test gets a fresh builder, so defines and nodes added in one test don't reach another.
struct NodesTest : testing::Test {
  std::unique_ptr<TTestBuilder> B = TKorvaneNodeBuilder::Create<TTestBuilder>(nullptr);
  std::unique_ptr<TTextNode> Text(const char* S) { return std::make_unique<TTextNode>(B.get(), S); }
  // Turns a throw into its text for comparison. Exceptions of other types pass through, and the
  // fixed string at the end makes a call that doesn't throw fail the comparison.
  std::string Message(const std::function<void()>& AFunc) {
    try {
      AFunc();
    } catch (const Exception& E) {
      return E.Message();
    }
    return "(no exception)";
  }
};

TEST_F(NodesTest, CreateRunsInitThenBuildOnce) {
  EXPECT_EQ(B->InitCalls, 1);
  EXPECT_TRUE(B->DefinesBeforeNodes);
  ASSERT_NE(B->Globals(), nullptr);
  EXPECT_EQ(B->EntryPoint()->Id(), "main");
  EXPECT_EQ(B->SourceCode()->Count(), 2);
}

TEST_F(NodesTest, DefinesAreCaseSensitiveAndReplaced) {
  B->AddDefine("A", TValue::From<int32_t>(4));
  B->AddDefine("A", TValue::From<int32_t>(7));
  B->RemoveDefine("ABSENT");
  EXPECT_TRUE(B->Defined("A"));
  EXPECT_FALSE(B->Defined("a"));
  // BASE and A: the second AddDefine replaced the value 4 and added no entry.
  EXPECT_EQ(B->DefineCount(), 2u);
  EXPECT_TRUE(B->Defined("A", TValue::From<int32_t>(7), TKorvaneDefOp::doEqual));
  B->RemoveDefine("A");
  EXPECT_FALSE(B->Defined("A"));
}

// The supplied value is the left operand and the stored one the right: N holds 4, so 3 with doLess
// asks 3 < 4 and is true, while doGreater asks 3 > 4 and is false.
TEST_F(NodesTest, TypedDefineComparesSuppliedAgainstStored) {
  B->AddDefine("N", TValue::From<int32_t>(4));
  B->AddDefine("L", TValue::From<int64_t>(1LL << 40));
  B->AddDefine("F", TValue::From(2.5));
  // A define added without a value compares as Boolean true, so false is less than it.
  B->AddDefine("T");
  struct Case {
    const char* Name;
    TValue Value;
    TKorvaneDefOp Op;
    bool Expected;
  } cases[] = {
      {"N", TValue::From<int32_t>(3), TKorvaneDefOp::doLess, true},
      {"N", TValue::From<int32_t>(3), TKorvaneDefOp::doGreater, false},
      {"N", TValue::From<int32_t>(4), TKorvaneDefOp::doLessEqual, true},
      {"N", TValue::From<int32_t>(4), TKorvaneDefOp::doUnequal, false},
      {"L", TValue::From<int64_t>((1LL << 40) + 1), TKorvaneDefOp::doGreater, true},
      {"F", TValue::From(2.5), TKorvaneDefOp::doGreaterEqual, true},
      {"F", TValue::From(3.0), TKorvaneDefOp::doLess, false},
      {"T", TValue::From(true), TKorvaneDefOp::doEqual, true},
      {"T", TValue::From(false), TKorvaneDefOp::doLess, true},
      {"ABSENT", TValue::From<int32_t>(1), TKorvaneDefOp::doEqual, false},
      {"ABSENT", TValue::From(1.0), TKorvaneDefOp::doUnequal, false},
  };
  // An absent define gives false for every operator tried, even doUnequal, so "unequal" can't
  // serve as a test for absence.
  for (const auto& c : cases) EXPECT_EQ(B->Defined(c.Name, c.Value, c.Op), c.Expected) << c.Name;
}

TEST_F(NodesTest, TypedDefineFailures) {
  B->AddDefine("N", TValue::From<int32_t>(4));
  B->AddDefine("T");
  B->AddDefine("S", TValue::From(std::string("x")));
  // Types must match exactly: an integer 4 is not compared with a floating 4.0 but raises an
  // error.
  EXPECT_EQ(Message([&] { B->Defined("N", TValue::From(4.0), TKorvaneDefOp::doEqual); }),
            "failed to check define N: unsupported definition value: definition value type and supplied value type "
            "not equal");
  EXPECT_EQ(Message([&] { B->Defined("T", TValue::From<int32_t>(1), TKorvaneDefOp::doEqual); }),
            "failed to check define T: unsupported definition value: definition value type and supplied value type "
            "not equal");
  // Both sides are strings here, so the type match succeeds and the kind of value is what gets
  // refused.
  EXPECT_EQ(Message([&] { B->Defined("S", TValue::From(std::string("x")), TKorvaneDefOp::doEqual); }),
            "failed to check define S: unsupported definition value: only Integer, Int64, Boolean and Float "
            "supported");
  EXPECT_EQ(Message([&] { B->Defined("N", TValue::From<int32_t>(1), static_cast<TKorvaneDefOp>(9)); }),
            "failed to check define N: invalid integer operator");
}

TEST_F(NodesTest, ConditionsDecideEmission) {
  auto* c = B->SourceCode()->AddNew<TKorvaneCompositeNode>();
  c->Add(Text("always;"));
  // Add takes ownership and returns the node, so conditions can still be attached afterwards.
  auto* n = c->Add(Text("a-not-b;"));
  n->AddDefine("A");
  n->AddNotDefine("B");
  // The cast picks the pointer overload of Add, which a bare nullptr would not name clearly.
  c->Add(static_cast<TKorvaneNodeEntity*>(nullptr));  // an empty slot is skipped
  EXPECT_EQ(c->ToString(), "always;");
  // Conditions are read on each ToString call, so changing the builder's defines changes the
  // output without rebuilding the tree.
  B->AddDefine("A");
  EXPECT_EQ(c->ToString(), "always;a-not-b;");
  B->AddDefine("B");
  EXPECT_EQ(c->ToString(), "always;");
}

TEST_F(NodesTest, CompositeInsertDeleteRemoveAndFind) {
  auto* root = B->SourceCode()->AddNew<TKorvaneCompositeNode>();
  root->Add(Text("a"));
  auto* inner = root->AddNew<TKorvaneCompositeNode>();
  inner->SetId("inner");
  auto* deep = inner->Add(Text("deep"));
  // The children are now first, a and inner, at indexes 0, 1 and 2.
  root->Insert(0, new TTextNode(B.get(), "first"));
  EXPECT_EQ(root->ToString(), "firstadeep");
  EXPECT_THROW(root->Insert(5, new TTextNode(B.get(), "x")), EArgumentOutOfRangeException);

  // An empty id matches any node of the requested type, so the first one is returned. The flag
  // decides whether nested composites are searched: "deep" sits inside inner and is found only
  // with true.
  EXPECT_EQ(root->FindNode<TTextNode>("", false)->Id(), "first");
  EXPECT_EQ(root->FindNode<TTextNode>("deep", false), nullptr);
  EXPECT_EQ(root->FindNode<TTextNode>("deep", true), deep);
  // The index is the position among all children, not among those of the requested type, hence 2
  // for the only composite.
  EXPECT_EQ(root->IndexOf<TKorvaneCompositeNode>(""), 2);
  EXPECT_EQ(root->IndexOf<TTextNode>("a"), 1);
  EXPECT_EQ(root->IndexOf<TTextNode>("zzz"), -1);

  // Takes out first, then inner together with its child, so neither inner nor deep may be used
  // after the next line.
  root->Delete(0);
  root->Remove(inner);
  EXPECT_EQ(root->ToString(), "a");
  EXPECT_THROW(root->Delete(3), EArgumentOutOfRangeException);
}

TEST_F(NodesTest, OperationTexts) {
  // The first child is the left operand, the function name or the condition, depending on the
  // operator; the rest follow in order.
  auto op = [&](TKorvaneShaderNodeOperator AOp, std::vector<const char*> AChildren) {
    auto n = std::make_unique<TKorvaneOperationNode>(B.get());
    n->_Operator = AOp;
    for (const char* c : AChildren) n->Add(Text(c));
    return n->ToString();
  };
  EXPECT_EQ(op(snopArraySubscript, {"a", "i"}), "a[i]");
  EXPECT_EQ(op(snopFuncCall, {"max", "x", "y"}), "max(x, y)");
  EXPECT_EQ(op(snopFuncCall, {"f"}), "f()");
  EXPECT_EQ(op(snopGrouping, {"a", "b"}), "(a, b)");
  EXPECT_EQ(op(snopUndefined, {"a", "b"}), "ab");
  // Field selection reads two children and ignores a third, whereas the selection operator below
  // raises an error when it has too few.
  EXPECT_EQ(op(snopFieldSel, {"a", "b", "ignored"}), "a.b");
  EXPECT_EQ(op(snopPostInc, {"i"}), "i++");
  EXPECT_EQ(op(snopPreDec, {"i"}), "--i");
  EXPECT_EQ(op(snopSignNeg, {"x"}), "-x");
  EXPECT_EQ(op(snopNOT, {"x"}), "!x");
  EXPECT_EQ(op(snopLogXOR, {"a", "b"}), "a ^^ b");
  EXPECT_EQ(op(snopLEQ, {"a", "b"}), "a <= b");
  EXPECT_EQ(op(snopSelection, {"c", "a", "b"}), "c ? a : b");
  EXPECT_EQ(op(snopDivAssign, {"a", "b"}), "a /= b");
  EXPECT_EQ(Message([&] { op(snopSelection, {"c", "a"}); }),
            "failed to build source code for operator - invalid nodes list size");
  EXPECT_EQ(Message([&] { op(static_cast<TKorvaneShaderNodeOperator>(31), {"a"}); }),
            "failed to build source code for operator - invalid operator found");

  auto built = TKorvaneOperationNode::Build(B.get(), snopMUL, Text("a"), Text("b"));
  EXPECT_EQ(built->ToString(), "a * b");
  // A statement ignores its children's conditions.
  TKorvaneStatementNode st(B.get());
  // NOPE is never defined, yet the text appears; a composite would have skipped this child.
  st.Add(Text("x = 1"))->AddDefine("NOPE");
  EXPECT_EQ(st.ToString(), "x = 1;\r\n");
}

TEST_F(NodesTest, ReferencesAndBaseBuilders) {
  auto target = Text("_LightsCount");
  // The reference is built from a plain pointer, so target keeps ownership and must stay alive
  // while the reference is used.
  EXPECT_EQ(TKorvaneReferenceNode::Build(B.get(), target.get())->ToString(), "_LightsCount");
  EXPECT_EQ(TKorvaneReferenceNode(B.get()).ToString(), "<undefined>");
  EXPECT_EQ(Message([&] { TKorvaneReferenceNode::Build(B.get(), nullptr); }),
            "failed to create reference to different node - owner node not assigned");
  // The base classes' Build functions only raise an error; a language-specific class has to supply
  // its own.
  EXPECT_EQ(Message([&] { TKorvaneConstantNode::Build(B.get(), "c", TValue::From(1)); }),
            "TKorvaneConstantNode.Build needs to be overwritten");
  EXPECT_EQ(Message([&] { TKorvaneVariableNode::Build(B.get(), "v", TKorvaneShaderNodeVariableType::stInt); }),
            "TKorvaneVariableNode.Build needs to be overwritten");
}

TEST_F(NodesTest, DeclarationsRejectDuplicatesPerNode) {
  TKorvaneDeclarationNode a(B.get()), b(B.get());
  auto* v = a.AddDeclaration("x", TKorvaneShaderNodeVariableType::stFloat);
  EXPECT_EQ(v->Id(), "x");
  // The name alone decides: a different type does not make a second x acceptable.
  EXPECT_EQ(Message([&] { a.AddDeclaration("x", TKorvaneShaderNodeVariableType::stInt); }),
            "attribute x already exists");
  EXPECT_NO_THROW(b.AddDeclaration("x", TKorvaneShaderNodeVariableType::stInt));
  a.AddDeclaration("y", TKorvaneShaderNodeVariableType::stInt);
  EXPECT_EQ(a.IndexOfDeclaration("y"), 1);
  a.RemoveDeclaration("x");
  a.RemoveDeclaration("absent");
  // Removing x moved y from index 1 to 0, so indexes must not be kept across a removal.
  EXPECT_EQ(a.IndexOfDeclaration("y"), 0);
  // A child that is no variable makes the lookup fail.
  a.Add(Text("odd"));
  // The search passes y without a match, then reaches the text node and fails on the cast instead
  // of returning -1.
  EXPECT_THROW(a.IndexOfDeclaration("z"), EInvalidCast);
}

TEST_F(NodesTest, ConditionalValueFollowsDefines) {
  TKorvaneDeclarationNode d(B.get());
  EXPECT_TRUE(d.GetConditionalValue().IsEmpty());
  d.SetConditionalValue("X", TValue::From<int32_t>(1));
  d.SetConditionalValue("X", TValue::From<int32_t>(2));
  // The second call replaced the value 1, but X is not defined yet, so reading still gives an
  // empty value. The builder's defines are consulted at each read.
  EXPECT_TRUE(d.GetConditionalValue().IsEmpty());
  B->AddDefine("X");
  EXPECT_EQ(d.GetConditionalValue().AsInteger(), 2);
}

TEST_F(NodesTest, NonFiniteValuesAreRejectedWhereTheyEnter) {
  const double inf = std::numeric_limits<double>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TKorvaneDeclarationNode d(B.get());
  EXPECT_THROW(d.SetConditionalValue("X", TValue::From(inf)), Exception);
  // One bad component among three is enough for refusal, and the count below shows that no
  // half-made declaration stays behind.
  EXPECT_THROW(d.AddDeclaration("v", TKorvaneShaderNodeVariableType::stVec3, "", false, 0,
                                TValue::From(TPoint3D{0, nan, 0})),
               Exception);
  EXPECT_EQ(d.Count(), 0);
  TKorvaneConstantNode c(B.get());
  EXPECT_THROW(c.SetValue(TValue::From(TAlphaColorF{1, 1, nan, 1})), Exception);
  TMatrix3D m = TMatrix3D::Identity();
  // A single infinite element in an otherwise plain identity matrix must be found.
  m.m43 = static_cast<float>(inf);
  EXPECT_THROW(c.SetValue(TValue::From(m)), Exception);
  EXPECT_NO_THROW(c.SetValue(TValue::From(0.5f)));
}

TEST_F(NodesTest, SurfaceShaderIsReplacedAndAppendedLast) {
  int freed = 0;
  B->SetSurfaceShader(nullptr);
  EXPECT_EQ(B->SurfaceShader(), nullptr);
  B->SetSurfaceShader(std::make_unique<TCountedNode>(B.get(), &freed));
  // Kept only for its address. The node is destroyed by the replacement below, so this pointer
  // must not be dereferenced after that.
  auto* first = B->SurfaceShader();
  B->EntryPoint()->Add(Text("step"));
  B->SetSurfaceShader(std::make_unique<TCountedNode>(B.get(), &freed));
  EXPECT_EQ(freed, 1);
  EXPECT_NE(B->SurfaceShader(), first);
  // The old shader was taken out and the new one placed after step, so the entry point holds two
  // nodes and not three.
  EXPECT_EQ(B->EntryPoint()->Count(), 2);
  EXPECT_EQ(B->EntryPoint()->Node(1), B->SurfaceShader());
  // The builder belongs to the fixture and would outlive the local counter, so it is released here
  // while the destructor can still write to freed.
  B.reset();
  EXPECT_EQ(freed, 2);
}

TEST_F(NodesTest, UserFunctionsAndCalls) {
  EXPECT_EQ(TKorvaneVertexShaderFuncNode(B.get()).ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
  EXPECT_EQ(TKorvaneSurfaceShaderFuncNode(B.get()).ToString(),
            "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
  // The call passes LOCALS to the inout DATA parameter declared above, so the function name must
  // agree in both texts.
  EXPECT_EQ(TKorvaneGLSLVertexShaderExec(B.get()).ToString(), "  VertexShader(LOCALS);\r\n");
  EXPECT_EQ(TKorvaneGLSLSurfaceShaderExec(B.get()).ToString(), "  SurfaceShader(LOCALS);\r\n");
}

}  // namespace
