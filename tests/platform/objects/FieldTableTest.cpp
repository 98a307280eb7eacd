// The per-class field table: order, kinds, attributes, accessors and what a
// value copy does with events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/objects/Object.h"
#include "platform/objects/Persistent.h"
#include "platform/scene3d/Controls3D.h"

namespace FieldTableTestTypes {

using namespace Korvane::Platform;

// Being a TPersistent makes it assignable, which the kinds test compares with TNode, a plain
// TObject.
class TPart : public TPersistent {
  KORVANE_CLASS(TPart, TPersistent)
 public:
  int Size = 0;
};

class TNode : public TObject {
  KORVANE_CLASS(TNode, TObject)
  KORVANE_FIELDS(TNode)
 public:
  // Counts its calls so that a test can tell a write through the setter from a direct write to the
  // member.
  void SetPartner(TNode* AValue) {
    Partner = AValue;
    ++PartnerSets;
  }
  void Ping(TObject*) { ++Pings; }

  int Count = 0;
  TPart* Part = nullptr;
  TNode* Partner = nullptr;
  std::vector<int> Values;
  TEvent<void(TObject*)> OnPing;
  // These two counters are left out of the field table: they record what happened to one object
  // and are no part of its described state.
  int PartnerSets = 0;
  int Pings = 0;
};

class TBigNode : public TNode {
  KORVANE_CLASS(TBigNode, TNode)
  KORVANE_FIELDS(TBigNode)
 public:
  std::string Label;
  std::vector<TNode*> Kids;
};

// Lists no fields of its own.
class TPlainNode : public TBigNode {
  KORVANE_CLASS(TPlainNode, TBigNode)
};

// The order of these calls is the order the table is expected to list. Attribute applies to the
// field named just before it, so Weak belongs to FPartner alone, and FPartner is also the one
// field given a setter.
void TNode::KorvaneDescribeFields(TClassBuilder<TNode>& B) {
  B.Field("FCount", &TNode::Count)
      .Field("FPart", &TNode::Part)
      .Field("FPartner", &TNode::Partner, &TNode::SetPartner)
      .Attribute(TFieldAttribute::Weak)
      .Field("FValues", &TNode::Values)
      .Field("FOnPing", &TNode::OnPing);
}

// Container describes a list of objects: the table shows it as an object field marked generic,
// with no declared class.
void TBigNode::KorvaneDescribeFields(TClassBuilder<TBigNode>& B) {
  B.Field("FLabel", &TBigNode::Label).Container("FKids");
}

}  // namespace FieldTableTestTypes

using namespace FieldTableTestTypes;

KORVANE_IMPLEMENT_CLASS(TPart, "Korvane.Test.Fields")
KORVANE_IMPLEMENT_CLASS(TNode, "Korvane.Test.Fields")
KORVANE_IMPLEMENT_CLASS(TBigNode, "Korvane.Test.Fields")
KORVANE_IMPLEMENT_CLASS(TPlainNode, "Korvane.Test.Fields")

namespace {

// Searches inherited fields too, since Fields() lists them. A null result means the class does not
// list the name, which the test of platform controls uses to prove a field is left out.
const TFieldInfo* FieldNamed(TClass AClass, const std::string& AName) {
  for (const TFieldInfo* f : AClass->Fields())
    if (f->Name == AName) return f;
  return nullptr;
}

TEST(FieldTableTest, InheritedFieldsFirstWithKindsAndAttributes) {
  std::vector<std::string> names;
  for (const TFieldInfo* f : TPlainNode::ClassInfo()->Fields()) names.push_back(f->Name);
  // Five names from TNode, then two from TBigNode. TPlainNode adds none but still shows all seven.
  EXPECT_EQ((std::vector<std::string>{"FCount", "FPart", "FPartner", "FValues", "FOnPing", "FLabel", "FKids"}), names);
  EXPECT_TRUE(TNode::ClassInfo()->HasFieldTable());
  // HasFieldTable speaks of the class's own table, so inherited fields do not count.
  EXPECT_FALSE(TPlainNode::ClassInfo()->HasFieldTable());

  struct TCase {
    const char* Name;
    TFieldKind Kind;
    TClass Declared;
    bool Generic;
    bool Weak;
    // The class that describes the field, not the one it was asked of: each case asks TPlainNode,
    // yet FCount must name TNode and FLabel TBigNode.
    TClass Owner;
  };
  const TCase cases[] = {
      {"FCount", fkValue, nullptr, false, false, TNode::ClassInfo()},
      {"FPart", fkObject, TPart::ClassInfo(), false, false, TNode::ClassInfo()},
      {"FPartner", fkObject, TNode::ClassInfo(), false, true, TNode::ClassInfo()},
      {"FValues", fkDynArray, nullptr, false, false, TNode::ClassInfo()},
      {"FOnPing", fkValue, nullptr, false, false, TNode::ClassInfo()},
      {"FLabel", fkValue, nullptr, false, false, TBigNode::ClassInfo()},
      {"FKids", fkObject, nullptr, true, false, TBigNode::ClassInfo()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFieldInfo* f = FieldNamed(TPlainNode::ClassInfo(), c.Name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(c.Kind, f->Kind);
    EXPECT_EQ(c.Declared, f->DeclaredClass());
    EXPECT_EQ(c.Generic, f->Generic);
    EXPECT_EQ(c.Weak, f->Attributes.Contains(TFieldAttribute::Weak));
    EXPECT_EQ(c.Owner, f->Owner);
  }
  EXPECT_TRUE(TPart::ClassInfo()->CanAssign());
  EXPECT_FALSE(TNode::ClassInfo()->CanAssign());
}

TEST(FieldTableTest, AccessorsGoThroughSettersAndCheckTheClass) {
  TObjectPtr<TNode> a(TNode::Create());
  TObjectPtr<TNode> b(TNode::Create());
  // The part keeps its own holder even after it is put into a->Part, because TNode has no
  // destructor that would free it.
  TObjectPtr<TPart> part(TPart::Create());
  const TFieldInfo* partner = FieldNamed(TNode::ClassInfo(), "FPartner");
  partner->SetObject(a.get(), b.get());
  EXPECT_EQ(a->Partner, b.get());
  // One call counted shows that SetObject went through SetPartner.
  EXPECT_EQ(a->PartnerSets, 1);
  EXPECT_EQ(partner->GetObject(a.get()), b.get());
  // A TPart is no TNode, so the accessor must refuse it before the setter runs; the partner stays
  // b.
  EXPECT_THROW(partner->SetObject(a.get(), part.get()), EInvalidCast);
  EXPECT_EQ(a->Partner, b.get());
  const TFieldInfo* own = FieldNamed(TNode::ClassInfo(), "FPart");
  own->SetObject(a.get(), part.get());
  EXPECT_EQ(a->Part, part.get());
  a->Count = 7;
  // The target comes first and the source second: b receives the 7 from a.
  FieldNamed(TNode::ClassInfo(), "FCount")->CopyValue(b.get(), a.get());
  EXPECT_EQ(b->Count, 7);
}

TEST(FieldTableTest, EventsBoundToTheSourceFollowToTheCopy) {
  TObjectPtr<TNode> source(TNode::Create());
  TObjectPtr<TNode> copy(TNode::Create());
  TObjectPtr<TNode> listener(TNode::Create());
  const TFieldInfo* onPing = FieldNamed(TNode::ClassInfo(), "FOnPing");

  // The handler's object is the source itself. A plain copy would leave the copied event calling
  // the source, so the copy has to bind to the same method on its new object.
  source->OnPing = TEvent<void(TObject*)>(source.get(), &TNode::Ping);
  onPing->CopyValue(copy.get(), source.get());
  copy->OnPing(nullptr);
  EXPECT_EQ(copy->Pings, 1);
  EXPECT_EQ(source->Pings, 0);
  EXPECT_EQ(copy->OnPing, TEvent<void(TObject*)>(copy.get(), &TNode::Ping));

  // A handler on another object is shared.
  source->OnPing = TEvent<void(TObject*)>(listener.get(), &TNode::Ping);
  onPing->CopyValue(copy.get(), source.get());
  // The listener gets this call, so its count rises to 1 while the copy's stays at the 1 from the
  // earlier ping.
  copy->OnPing(nullptr);
  EXPECT_EQ(listener->Pings, 1);
  EXPECT_EQ(copy->Pings, 1);
}

TEST(FieldTableTest, PlatformControlsListStateAndLeaveTheirBookkeepingOut) {
  TClass control = TControl3D::ClassInfo();
  for (const char* name : {"FOwner", "FName", "FComponents", "FParent", "FChildren", "FViewport", "FAbsoluteMatrix",
                           "FRenderingList", "FIsFocused"})
    EXPECT_EQ(FieldNamed(control, name), nullptr) << name;
  const TFieldInfo* position = FieldNamed(control, "FPosition");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->DeclaredClass(), TPosition3D::ClassInfo());
  EXPECT_TRUE(TPosition3D::ClassInfo()->CanAssign());
  for (const char* name : {"FTag", "FStored", "FQuaternion", "FWidth", "FOnRender"})
    EXPECT_NE(FieldNamed(control, name), nullptr) << name;
  // The stored quaternion comes before the rotation angles, so assigning
  // the angles to a copy finds the rotation already there.
  const auto& fields = control->Fields();
  // Both positions are sought in the one list held above, since iterators of different lists
  // cannot be compared.
  auto at = [&](const char* AName) { return std::find(fields.begin(), fields.end(), FieldNamed(control, AName)); };
  EXPECT_LT(at("FQuaternion"), at("FRotationAngle"));
}

}  // namespace
