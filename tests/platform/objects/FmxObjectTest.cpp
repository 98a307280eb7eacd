/*
 * Checks how a tree of TFmxObject nodes keeps child order, parent links, ownership and update
 * brackets consistent. The test node overrides the hooks of its base and writes a line for each
 * into one shared journal, so a test can compare the exact sequence of calls with the expected
 * one. Tests build a tree, clear the journal to drop the lines of the building, act, and then
 * compare. A node may have an owner, a parent, both or neither, and much of the checking is that
 * each node is still freed once.
 */
#include "platform/objects/FmxObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/objects/Filer.h"

namespace FmxObjectTestTypes {

using namespace Korvane::Platform;

// One journal for the whole program, made on first use. It is not held by any node, so destructors
// can still write to it.
std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

// Records the hooks it runs, as parent and as child.
class TNode : public TFmxObject {
  KORVANE_CLASS(TNode, TFmxObject)
 public:
  explicit TNode(TComponent* AOwner) : TFmxObject(AOwner) {}
  // Written before the base destructor runs, so a node's line comes ahead of those of the children
  // freed by it. From then on virtual calls no longer reach this class, and its hooks write
  // nothing more.
  ~TNode() override { Journal().push_back("~" + Name()); }

  void EndUpdate() override {
    inherited::EndUpdate();
    // Asked after the inherited call has closed one bracket, so the inner end of two nested ones
    // writes nothing. Children are ended within that call, which puts their lines before their
    // parent's.
    if (!IsUpdating()) Journal().push_back("updated " + Name());
  }
  using TFmxObject::UpdateCount;

 protected:
  void DoAddObject(TFmxObject* AObject) override {
    // The inherited call comes first in these hooks, so the line is written once the base has done
    // its part.
    inherited::DoAddObject(AObject);
    Journal().push_back(Name() + " add " + AObject->Name());
  }
  void DoInsertObject(int AIndex, TFmxObject* AObject) override {
    inherited::DoInsertObject(AIndex, AObject);
    Journal().push_back(Name() + " insert " + AObject->Name() + " at " + std::to_string(AIndex));
  }
  void DoRemoveObject(TFmxObject* AObject) override {
    inherited::DoRemoveObject(AObject);
    Journal().push_back(Name() + " remove " + AObject->Name());
  }
  void ParentChanged() override {
    Journal().push_back(Name() + " parent " + (Parent() ? Parent()->Name() : std::string("nil")));
  }
  void ChangeOrder() override { Journal().push_back(Name() + " order " + std::to_string(Index())); }
};

KORVANE_IMPLEMENT_CLASS(TNode, "FmxObjectTest")

TNode* Make(TComponent* AOwner, const std::string& AName, TFmxObject* AParent = nullptr) {
  TNode* n = TNode::Create(AOwner);
  // The name is set before the parent, because attaching runs hooks that write the name. Without
  // an owner or a parent, the caller must free the node.
  n->SetName(AName);
  if (AParent) n->SetParent(AParent);
  return n;
}

std::string Names(const TFmxObject* AParent) {
  std::string s;
  for (TFmxObject* c : AParent->Children()) s += (s.empty() ? "" : ",") + c->Name();
  return s;
}

class FmxObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { Journal().clear(); }
};

TEST_F(FmxObjectTest, ChildrenKeepOrderAndHooksRunOnParentAndChild) {
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  TNode* a = Make(root.get(), "a", root.get());
  TNode* b = Make(root.get(), "b", root.get());
  TNode* c = Make(root.get(), "c");
  // Being owned by root did not make c a child. Position 1 puts it between a and b.
  root->InsertObject(1, c);
  EXPECT_EQ(Names(root.get()), "a,c,b");
  EXPECT_EQ(c->Index(), 1);
  EXPECT_EQ(root->Children(2), b);
  EXPECT_THROW(root->Children(3), EListError);
  EXPECT_THROW(root->Children(-1), EListError);

  // The child is attached when its hook runs, and the parent's hook follows.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"a parent root", "root add a", "b parent root",
                                                  "root add b", "c parent root", "root insert c at 1"}));
  Journal().clear();

  root->RemoveObject(a);
  // Removing detaches without freeing: a is still owned by root and is inserted again below.
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(a->Index(), -1);
  root->RemoveObject(a);  // not a child any more: nothing
  root->RemoveObject(7);  // no such index: nothing
  EXPECT_EQ(Journal(), (std::vector<std::string>{"a parent nil", "root remove a"}));
  EXPECT_EQ(Names(root.get()), "c,b");

  // Out-of-range insert positions are clamped; inserting a child moves it.
  Journal().clear();
  // With c,b present, 99 becomes the end and gives c,b,a; then -5 becomes 0 and moves b to the
  // front, giving b,c,a.
  root->InsertObject(99, a);
  root->InsertObject(-5, b);
  EXPECT_EQ(Names(root.get()), "b,c,a");
  // Moving within the same parent reports a new order, not a change of parent.
  EXPECT_EQ(Journal().back(), "b order 0");
  b->SetIndex(10);
  EXPECT_EQ(Names(root.get()), "c,a,b");
  root->AddObject(a);  // already a child: nothing
  root->AddObject(nullptr);
  EXPECT_EQ(Names(root.get()), "c,a,b");
}

TEST_F(FmxObjectTest, SetParentMovesBetweenParentsAndRefusesCycles) {
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  TNode* p = Make(root.get(), "p", root.get());
  TNode* q = Make(root.get(), "q", root.get());
  TNode* x = Make(root.get(), "x", p);
  Journal().clear();
  x->SetParent(q);
  // A move is a complete leaving followed by a complete joining, so for a moment the child has no
  // parent and its hook says nil.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"x parent nil", "p remove x", "x parent q", "q add x"}));
  EXPECT_EQ(Names(p), "");
  EXPECT_EQ(Names(q), "x");

  // A child of x, or x itself, cannot become x's parent; nothing changes.
  EXPECT_THROW(q->SetParent(x), EInvalidOpException);
  EXPECT_THROW(x->SetParent(x), EInvalidOpException);
  EXPECT_THROW(x->AddObject(root.get()), EInvalidOpException);
  EXPECT_THROW(x->InsertObject(0, q), EInvalidOpException);
  EXPECT_EQ(q->Parent(), root.get());
  EXPECT_EQ(x->Parent(), q);

  // Streaming sees the parent as the parent component.
  x->SetParentComponent(p);
  EXPECT_EQ(x->GetParentComponent(), p);
  EXPECT_TRUE(x->HasParent());
  EXPECT_FALSE(root->HasParent());
}

TEST_F(FmxObjectTest, FreeingAParentFreesItsChildrenAndFreeingAChildLeavesItsParent) {
  // Children owned by another component are still freed with their parent,
  // which leaves their owner consistent.
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TNode* parent = Make(owner.get(), "parent");
  TNode* a = Make(owner.get(), "a", parent);
  Make(owner.get(), "b", parent);
  Make(owner.get(), "c", a);
  Journal().clear();
  TNode* lone = Make(owner.get(), "lone", parent);
  Journal().clear();
  lone->Free();
  // The hooks of lone still run, so it leaves its parent before its destructor body starts.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"lone parent nil", "parent remove lone", "~lone"}));
  EXPECT_EQ(Names(parent), "a,b");
  // Left are parent, a, b and c; the freed node must have gone from its owner's list as well as
  // from its parent's.
  EXPECT_EQ(owner->ComponentCount(), 4);

  Journal().clear();
  parent->Free();
  // The last child first, each subtree before its parent's next sibling; the
  // destroyed parent runs no hooks.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"~parent", "~b", "~a", "~c"}));
  EXPECT_EQ(owner->ComponentCount(), 0);
}

TEST_F(FmxObjectTest, OwnerThatIsAlsoParentFreesEachChildOnce) {
  TNode* root = Make(nullptr, "root");
  TNode* a = Make(root, "a", root);
  Make(root, "b", a);
  Make(root, "c", root);
  // Freed as a component of root after the children are gone. Node b is owned by root too, but
  // goes earlier, with its parent a.
  Make(root, "d");  // owned, no parent
  Journal().clear();
  root->Free();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"~root", "~c", "~a", "~b", "~d"}));
}

TEST_F(FmxObjectTest, DeleteChildrenRemovesThroughTheHooksThenFrees) {
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  Make(root.get(), "a", root.get());
  Make(nullptr, "b", root.get());  // no owner: the parent alone frees it
  Journal().clear();
  root->DeleteChildren();
  // Last child first, each one detached through both hooks before it is freed.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"b parent nil", "root remove b", "~b", "a parent nil",
                                                  "root remove a", "~a"}));
  EXPECT_EQ(root->ChildrenCount(), 0);
  EXPECT_EQ(root->ComponentCount(), 0);
}

TEST_F(FmxObjectTest, UpdateBracketsNestAndFollowChildrenThatJoinOrLeave) {
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  TNode* a = Make(root.get(), "a", root.get());
  TNode* late = Make(root.get(), "late");
  TNode* leaver = Make(root.get(), "leaver", root.get());
  root->BeginUpdate();
  root->BeginUpdate();
  EXPECT_EQ(a->UpdateCount(), 2);
  late->SetParent(root.get());  // joins both open brackets
  EXPECT_EQ(late->UpdateCount(), 2);
  Journal().clear();
  // The node drops from two open brackets to none in one step, and its end of update is reported
  // before the parent hooks run.
  leaver->SetParent(nullptr);  // leaves them, ending its own update
  EXPECT_FALSE(leaver->IsUpdating());
  EXPECT_EQ(Journal().front(), "updated leaver");

  // Closes one of the two brackets, so the whole tree is still updating.
  root->EndUpdate();
  EXPECT_TRUE(root->IsUpdating());
  EXPECT_TRUE(late->IsUpdating());
  Journal().clear();
  root->EndUpdate();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"updated a", "updated late", "updated root"}));
  root->EndUpdate();  // unbalanced: nothing
  EXPECT_EQ(root->UpdateCount(), 0);
  EXPECT_EQ(a->UpdateCount(), 0);
}

TEST_F(FmxObjectTest, UnsetParentRawTellsNobody) {
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  TNode* a = Make(nullptr, "a", root.get());
  Journal().clear();
  // Clears the link on the child's side and leaves the parent's list alone.
  a->UnsetParentRaw();
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_TRUE(Journal().empty());
  // The list still holds it; freeing the root frees it once.
  EXPECT_EQ(root->ChildrenCount(), 1);
  // Removal goes by the child's own parent link, which is now null, so nothing happens and the
  // list keeps it until root is freed.
  root->RemoveObject(a);
  EXPECT_EQ(root->ChildrenCount(), 1);
}

TEST_F(FmxObjectTest, FormStreamingWritesStoredChildrenOnly) {
  // The registry is shared by the program, so the class is taken out again at the end.
  RegisterClass(TNode::ClassInfo());
  TObjectPtr<TNode> root(Make(nullptr, "root"));
  Make(root.get(), "kept", root.get());
  TNode* helper = Make(root.get(), "helper", root.get());
  helper->SetStored(false);
  EXPECT_TRUE(root->Stored());
  std::string text = WriteComponentToText(root.get());
  EXPECT_NE(text.find("object kept: TNode"), std::string::npos) << text;
  EXPECT_EQ(text.find("helper"), std::string::npos) << text;
  UnRegisterClass(TNode::ClassInfo());
}

}  // namespace FmxObjectTestTypes
