/*
 * Tests the scene nodes: groups, meshes, segments, vertex groups, mesh instances, duplication and
 * ray picks. Small definitions are built with MeshDefOf, QuadDef and Under, loaded into nodes by
 * LoadFromDefinition, and the resulting boxes, matrices, buffers and names are compared with
 * values worked out by hand. Lifetime is part of what is checked: several tests free a node,
 * source or definition early and look at what the others keep. Number format, C locale and
 * material factory are process-wide and are put back when their test ends, whereas
 * GlobalProjection and GlobalDistance must be set before each pick.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "Expect3D.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/scene/Korvane.Control.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Math.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Threads.h"

namespace SceneObjectsTestTypes {

using namespace Korvane;
using Korvane::Test::ExpectMatrix;
using Korvane::Test::ExpectPoint;

// Normals, texture coordinates and tangents are listed because the SolveTangents test writes and
// reads them; a format with positions alone would leave it nothing to work on.
const TVertexFormats FullFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

// A standalone mesh definition of the given positions and triangles.
TMeshDef* MeshDefOf(const std::vector<TPoint3D>& APositions, const std::vector<UInt32>& AIndices,
                    TCustomDef* AOwner = nullptr) {
  // With AOwner null the definition belongs to nobody until a mesh loads it, and the last mesh
  // holding it then frees it. Empty lists are allowed and give a definition of length 0, which
  // serves as a bare root for sub-meshes. Only positions and indices are filled in here.
  TMeshDef* m = TMeshDef::Create(AOwner);
  m->CreateVertexSource(FullFormat);
  m->VertexSource()->SetLength(static_cast<Integer>(APositions.size()));
  for (size_t i = 0; i < APositions.size(); ++i) m->VertexSource()->SetVertices(static_cast<Integer>(i), APositions[i]);
  m->CreateIndexSource(TIndexFormat::UInt32);
  m->AddIndices(AIndices, 0, static_cast<Integer>(AIndices.size()), 0);
  return m;
}

// Hangs ADef (made with AParent as owner) under AParent, which frees it.
template <class T>
T* Under(TTransformDef* AParent, T* ADef, const std::string& AId) {
  // The id is given before the child is added, so the parent receives it already named. ADef comes
  // back in its own type, so a call can be nested around MeshDefOf or QuadDef and the result still
  // used as a mesh definition.
  ADef->SetId(AId);
  AParent->AddChild(ADef);
  return ADef;
}

// A quad in the z = 0 plane from (-1, -1) to (1, 1).
TMeshDef* QuadDef(TCustomDef* AOwner = nullptr) {
  // Both triangles share the diagonal from (-1, -1) to (1, 1). Tests rely on its four vertices
  // (valid indices 0 to 3) and its width of 2.
  return MeshDefOf({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3}, AOwner);
}

// A component with state of its own that it takes through Assign.
class TRigPart : public TComponent {
  KORVANE_CLASS(TRigPart, TComponent)
 public:
  explicit TRigPart(TComponent* AOwner) : TComponent(AOwner) {}
  // Starts at 0, so a copied part that reads 4 must have taken the value from its source.
  int Level = 0;
  // The body is empty because only the binding counts: the duplication test compares the handler's
  // object and method and does not fire it.
  void Clicked(TObject*) {}
  void Assign(TPersistent* ASource) override {
    // A source of another class goes to the inherited Assign, which decides what to do with it;
    // Level is then left as it was.
    if (auto* part = dynamic_cast<TRigPart*>(ASource)) {
      Level = part->Level;
      return;
    }
    inherited::Assign(ASource);
  }
};

// A node whose constructor makes an owned part, with a weak reference and a
// dynamic array.
class TRig : public TKorvaneGroup {
  KORVANE_CLASS(TRig, TKorvaneGroup)
  KORVANE_FIELDS(TRig)
 public:
  explicit TRig(TComponent* AOwner) : TKorvaneGroup(AOwner) {}
  // Set in Construct and owned by this node, so it is freed as one of the node's components and
  // needs no destructor here.
  TRigPart* Part = nullptr;
  // Points at a component the rig does not own. It is described as weak below, which keeps the
  // duplicator from copying what it points at.
  TComponent* Buddy = nullptr;
  // One element to begin with, so an array left as constructed, {1}, can be told from an emptied
  // one and from the {1, 2, 3} the test puts into its source.
  std::vector<int> Values{1};

 protected:
  // The inherited part runs first so the group is complete before it becomes the owner of another
  // component. A duplicate goes through here as well and so already has a part when its fields are
  // copied.
  void Construct() override {
    inherited::Construct();
    Part = TRigPart::Create(this);
  }
};

// Lists the fields by the names the duplicator reports, as in the notice for TRig.FValues.
// Attribute applies to the field named just before it, so Weak must stay directly behind FBuddy;
// moved down a line it would mark FValues instead.
void TRig::KorvaneDescribeFields(TClassBuilder<TRig>& B) {
  B.Field("FPart", &TRig::Part)
      .Field("FBuddy", &TRig::Buddy)
      .Attribute(TFieldAttribute::Weak)
      .Field("FValues", &TRig::Values);
}

// A context that draws nothing, for picks in screen space.
class TPickContext : public TContext3D {
  KORVANE_CLASS(TPickContext, TContext3D)
 public:
  using TContext3D::TContext3D;

 protected:
  // Both hooks have empty bodies, so a state change or a draw that reaches them has no effect.
  void DoSetContextState(TContextState) override {}
  void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, Integer, Integer,
                             Integer, Integer) override {}
};

// Root of the tree in the pick test: a node below it finds its viewport, and through that the
// context, by the IViewport3D interface.
class TPickHost : public TFmxObject, public IViewport3D {
  KORVANE_CLASS(TPickHost, TFmxObject)
 public:
  // The context is made 100 by 100 and without a parent, and it belongs to this object. The points
  // used in the pick test, (60, 60) and (5, 5), both lie inside it.
  explicit TPickHost(TComponent* AOwner)
      : TFmxObject(AOwner), FContext(TPickContext::Create(nullptr, 100, 100, TMultisample::None, true)) {}
  ~TPickHost() override { FreeAndNil(FContext); }
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  // There is no camera to offer, which is why the successful picks are made in screen projection.
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  // Screen and local coordinates are the same here, so a test can give its points directly in the
  // units of the context.
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TPickContext* FContext = nullptr;
};

// The owner is what makes the names clash: both groups belong to it, so the second "Node" is
// refused and a generated name takes its place without an exception.
TEST(KorvaneControlTest, ClashingNamesAreReplacedByGeneratedOnes) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneGroup* a = TKorvaneGroup::Create(owner.get());
  a->SetName("Node");
  EXPECT_EQ(a->Name(), "Node");
  TKorvaneGroup* b = TKorvaneGroup::Create(owner.get());
  b->SetName("Node");
  // "KorvaneGroup_" and 32 lower-case hexadecimal digits.
  ASSERT_EQ(b->Name().size(), std::string("KorvaneGroup_").size() + 32) << b->Name();
  // The prefix is 13 characters long, so the check of the digits starts at index 13 and the whole
  // name has 45 characters.
  EXPECT_EQ(b->Name().rfind("KorvaneGroup_", 0), 0u);
  EXPECT_EQ(b->Name().find_first_not_of("0123456789abcdef", 13), std::string::npos);
  // Its own current name counts as taken.
  a->SetName("Node");
  // Setting a name again is therefore not harmless: the group loses "Node" and gets a generated
  // name, although no other component holds it.
  EXPECT_NE(a->Name(), "Node");
}

TEST(KorvaneControlTest, RegistryKeepsEveryNameAndSearchesDeeply) {
  TObjectPtr<TKorvaneGroup> root(TKorvaneGroup::Create(nullptr));
  root->SetQualifiedName("root");
  TKorvaneGroup* child = TKorvaneGroup::Create(root.get());
  // The parent is set before the qualified name because the name is registered with the parent.
  // This is also why the clash further down is reported as being "in root".
  child->SetParent(root.get());
  child->SetQualifiedName("one");
  TKorvaneMesh* leaf = TKorvaneMesh::Create(root.get());
  leaf->SetParent(child);
  leaf->SetQualifiedName("leaf");
  // A second way to be found: the plural search also matches this name, whereas the registered one
  // is "leaf".
  leaf->ReferencedName = "ref";
  TKorvaneGroup* twin = TKorvaneGroup::Create(root.get());
  twin->SetParent(root.get());
  try {
    twin->SetQualifiedName("one");
    // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "control \"one\" already exists in root");
  }
  EXPECT_EQ(root->FindControlByDeepSearch("leaf"), leaf);
  EXPECT_EQ(root->FindControlByDeepSearch(""), nullptr);
  // The value stored with each match tells how it was found: true through ReferencedName, as for
  // leaf, false through the registered name, as for child.
  TDictionary<TComponent*, bool> found;
  root->FindControlsByDeepSearch("ref", &found);
  root->FindControlsByDeepSearch("one", &found);
  bool referenced = false;
  EXPECT_TRUE(found.TryGetValue(leaf, referenced));
  EXPECT_TRUE(referenced);
  EXPECT_TRUE(found.TryGetValue(child, referenced));
  EXPECT_FALSE(referenced);
  root->FindControlsByDeepSearch("", nullptr);  // nothing, no error
  // A missing dictionary is an error only once there is a name to search for; the empty name above
  // returns before it is needed.
  EXPECT_THROW(root->FindControlsByDeepSearch("x", nullptr), Exception);

  // A second name keeps the first; the subtree is then reached twice.
  child->SetQualifiedName("two");
  // The two entries are "one" and "two", both for child. The refused registration of twin left
  // nothing behind, and leaf is registered with child, not with root.
  EXPECT_EQ(root->Controls().Count(), 2);
  TDictionary<TComponent*, bool> twice;
  // The search goes down through "one" and again through "two", so leaf is added to the dictionary
  // twice and the second Add fails on the duplicate key.
  EXPECT_THROW(root->FindControlsByDeepSearch("ref", &twice), EListError);

  // With several names for one control the first one registered is the answer. Removing the
  // control by its pointer then drops both names at once, which takes the count from 2 to 0.
  EXPECT_EQ(root->GetControlName(child), "one");
  root->RemoveControl(child);
  EXPECT_EQ(root->Controls().Count(), 0);
  EXPECT_EQ(root->GetControlName(child), "");
  // Moving an unregistered control still moves owner and parent.
  twin->MoveControlTo(leaf, twin);
  // The call was made on twin, whose registry does not hold leaf: leaf was registered with child.
  EXPECT_EQ(leaf->Owner(), twin);
  EXPECT_EQ(leaf->Parent(), twin);
}

// The registry does not own its controls: one its user freed keeps its
// name, which stays taken, and reads as none; every search passes it by.
TEST(KorvaneControlTest, AChildFreedByItsUserStaysRegisteredAsNone) {
  TObjectPtr<TKorvaneGroup> root(TKorvaneGroup::Create(nullptr));
  root->SetQualifiedName("root");
  TKorvaneGroup* gone = TKorvaneGroup::Create(root.get());
  gone->SetParent(root.get());
  gone->SetQualifiedName("gone");
  TKorvaneGroup* kept = TKorvaneGroup::Create(root.get());
  kept->SetParent(root.get());
  kept->SetQualifiedName("kept");
  TKorvaneMesh* leaf = TKorvaneMesh::Create(root.get());
  leaf->SetParent(kept);
  leaf->SetQualifiedName("leaf");
  // The same text as the name of the child about to be freed. A search for "gone" then has to pass
  // the empty entry and still find this mesh through its reference.
  leaf->ReferencedName = "gone";
  TObjectPtr<TMeshDef> def(MeshDefOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
  // Assigned directly instead of loaded, since the search by definition needs no more than this
  // pointer.
  leaf->Def = def.get();

  gone->Free();
  // These are "gone" and "kept"; leaf is counted in the registry of kept.
  EXPECT_EQ(2, root->Controls().Count());
  EXPECT_TRUE(root->Controls().ContainsKey("gone"));
  // The name cannot be given to another control until it is removed by name, as done at the end of
  // the test; removal by pointer is no longer possible for a freed control.
  EXPECT_THROW(root->AddControl("gone", kept), Exception);
  EXPECT_EQ(nullptr, root->FindControlByDeepSearch("gone"));
  EXPECT_EQ(leaf, root->FindControlByDeepSearch("leaf"));
  EXPECT_EQ(leaf, root->FindControlByDefDeepSearch(def.get()));
  TDictionary<TComponent*, bool> found;
  root->FindControlsByDeepSearch("gone", &found);
  // Exactly one match: the entry of the freed child must not appear as a null key next to leaf.
  ASSERT_EQ(1, found.Count());
  EXPECT_TRUE(found.ContainsKey(leaf));
  EXPECT_EQ("kept", root->GetControlName(kept));
  EXPECT_EQ("", root->GetControlName(nullptr));
  // Its name leaves as every name does.
  root->RemoveControl("gone");
  EXPECT_EQ(1, root->Controls().Count());
  root->AddControl("gone", kept);
  EXPECT_EQ(kept, root->FindControlByDeepSearch("gone"));
}

// A new group is a box of size 1 around its own origin. Moved to x = 10 it spans 9.5 to 10.5 there
// and stays at -0.5 to 0.5 on the other two axes.
TEST(KorvaneControlTest, AbsoluteBoxOfAMovedGroupAndItsDefaults) {
  TObjectPtr<TKorvaneGroup> group(TKorvaneGroup::Create(nullptr));
  group->Position()->SetX(10);
  const TBoundingBox box = group->GetAbsoluteBoundingBox();
  EXPECT_EQ(box, TBoundingBox::Create(9.5f, -0.5f, -0.5f, 10.5f, 0.5f, 0.5f));
  EXPECT_TRUE(group->Opaque());
  EXPECT_FALSE(group->HitTest());
}

TEST(KorvaneControlTest, DestroyComponentsButIgnoreClassKeepsOnlyThoseClasses) {
  TObjectPtr<TKorvaneGroup> root(TKorvaneGroup::Create(nullptr));
  TKorvaneMesh::Create(root.get());
  TKorvaneGroup::Create(root.get());
  TKorvaneMesh::Create(root.get());
  // Of the three owned components the group goes and the two meshes stay. An empty list protects
  // nothing, so the second call clears the rest.
  root->DestroyComponentsButIgnoreClass({TKorvaneMesh::ClassInfo()});
  EXPECT_EQ(root->ComponentCount(), 2);
  root->DestroyComponentsButIgnoreClass({});
  EXPECT_EQ(root->ComponentCount(), 0);
}

TEST(ComponentHelpersTest, SearchesWalkTheOwnedTreeDepthFirst) {
  TObjectPtr<TComponent> root(TComponent::Create(nullptr));
  root->SetName("Root");
  TComponent* a = TComponent::Create(root.get());
  a->SetName("A");
  TKorvaneGroup* deep = TKorvaneGroup::Create(a);
  deep->SetName("Deep");
  EXPECT_EQ(FindComponentDeepSearch(root.get(), "Deep"), deep);
  // The search includes the component it starts from.
  EXPECT_EQ(FindComponentDeepSearch(root.get(), "Root"), root.get());
  EXPECT_EQ(FindComponentDeepSearch(root.get(), "deep"), nullptr);  // case-sensitive
  // A class matches its descendants too: the group is found when asking for TKorvaneControl.
  EXPECT_EQ(FindComponentDeepSearchByClass(root.get(), TKorvaneControl::ClassInfo()), deep);
  EXPECT_EQ(FindComponentDeepSearchByFilter(root.get(), [](TComponent* C) { return C->Name() == "A"; }), a);
  EXPECT_EQ(FindComponentDeepSearchByFilter(root.get(), nullptr), nullptr);
  // The leading null entry shows that the results are appended to the list and that what it
  // already holds is kept.
  std::vector<TComponent*> all{nullptr};
  FindAllComponentsByClass(root.get(), TComponent::ClassInfo(), all);
  EXPECT_EQ(all, (std::vector<TComponent*>{nullptr, root.get(), a, deep}));
  // The prefix doubles at every level instead of growing by one character: one dash for the root,
  // two for its child and four for the grandchild.
  EXPECT_EQ(LogComponentHierarchy(root.get(), "-"),
            "-Root (TComponent)\r\n--A (TComponent)\r\n----Deep (TKorvaneGroup)\r\n");
}

// Sets the process format settings and, where installed, a C locale with a
// decimal comma for the scope.
struct TCommaLocale {
  // Both members are initialised before the constructor body runs, so they hold the state from
  // before the change. Calling setlocale with a null name only queries; the result is copied into
  // a string because a later setlocale call may overwrite the buffer it points to.
  TFormatSettings SavedSettings = FormatSettings;
  std::string SavedLocale = std::setlocale(LC_NUMERIC, nullptr);
  TCommaLocale() {
    // The two settings are independent: one serves the library's own formatting, the other the
    // number functions of the C runtime. If none of the locales is installed, setlocale changes
    // nothing and the test still runs with the changed FormatSettings.
    FormatSettings = TFormatSettings::Create("de-DE");
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
      if (std::setlocale(LC_NUMERIC, name)) break;
  }
  // Runs on an early return from a failed assertion as well, so later tests do not inherit the
  // decimal comma.
  ~TCommaLocale() {
    FormatSettings = SavedSettings;
    std::setlocale(LC_NUMERIC, SavedLocale.c_str());
  }
};

// The comma must not reach the text: it separates the fields, so a value written as "1,5" would
// read back as two numbers.
TEST(StreamedTextTest, WritesTheInvariantFormAndReadsToleratingBadText) {
  TCommaLocale comma;
  EXPECT_EQ(Point3DToFieldText({1.5f, -2, 0.25f}), "(1.5,-2,0.25)");
  // Singles are widened and written with up to 15 significant digits, so 0.1f shows its stored
  // value 0.100000001490116 and not 0.1. Small values switch to an exponent, and whole numbers get
  // no decimals.
  EXPECT_EQ(Point3DToFieldText({0.1f, 4.5e-7f, 1}), "(0.100000001490116,4.49999987495175E-7,1)");
  EXPECT_EQ(Size3DToFieldText({1, 2, 3}), "(1,2,3)");
  EXPECT_EQ(QuaternionToFieldText({{1, 2, 3}, 4}), "(1,2,3,4)");
  EXPECT_EQ(PointToFieldText({-1, 2}), "(-1,2)");

  struct TCase {
    std::string Text;
    TPoint3D Expected;
  };
  // The target starts as (9, 9, 9), so each 9 left marks a coordinate that was not written.
  // Reading stops at the first bad number and keeps those before it: "(1,b,3)" gives (1, 9, 9). A
  // missing number leaves its coordinate alone, and without brackets the first number is lost, so
  // "1,2,3" gives (2, 3, 9).
  for (const TCase& t : {TCase{"(1.5,-2,0.25)", {1.5f, -2, 0.25f}}, TCase{"1,2,3", {2, 3, 9}},
                         TCase{"(a,2,3)", {9, 9, 9}}, TCase{"(1,b,3)", {1, 9, 9}}, TCase{"", {9, 9, 9}},
                         TCase{"(1,2)", {1, 2, 9}}}) {
    TPoint3D p{9, 9, 9};
    FieldTextToPoint3D(t.Text, p);
    ExpectPoint(t.Expected, p);
  }
  TSize3D size;
  FieldTextToSize3D("(1.6,2.5,3.5)", size);
  // Sizes are rounded to whole numbers with halves going to the even neighbour: 1.6 gives 2, 2.5
  // gives 2 and 3.5 gives 4.
  EXPECT_EQ(size, (TSize3D{2, 2, 4}));
  TPoint point{7, 7};
  FieldTextToPoint("(a,2)", point);
  // The bad first number ends the reading, so the good 2 after it is not taken either.
  EXPECT_EQ(point, (TPoint{7, 7}));
  TPointF pf;
  FieldTextToPointF("(1,2)", pf);
  EXPECT_EQ(pf, (TPointF{1, 2}));
}

TEST(TransformTest, LocalMatrixAndRotationViews) {
  TObjectPtr<TKorvaneGroup> node(TKorvaneGroup::Create(nullptr));
  // Points are multiplied from the left, so the scaling acts first and the translation stays (1,
  // 2, 3). With the factors swapped the position would come out as (2, 4, 6).
  node->SetLocalTransformMatrix(TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3}));
  ExpectPoint({1, 2, 3}, node->Position()->Point());
  ExpectPoint({2, 2, 2}, node->Scale()->Point());
  ExpectPoint({0, 0, 0}, node->RotationAngle()->Point());

  const TQuaternion3D q = EulerAnglesToQuaternion({0, 90, 0}, 0);
  // The rotation is passed as a four-part vector, with the imaginary part in X, Y, Z and the real
  // part in W.
  node->SetRotation({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
  EXPECT_NEAR(node->RotationAngle()->Y(), 90, 1e-3);
  const TVector3D back = node->Rotation();
  // A quaternion and its negative describe the same rotation, so the two are compared by the
  // absolute value of their dot product, which is 1 for equal unit quaternions.
  EXPECT_NEAR(std::fabs(back.X * q.ImagPart.X + back.Y * q.ImagPart.Y + back.Z * q.ImagPart.Z + back.W * q.RealPart),
              1, 1e-4);

  TObjectPtr<TLightDef> light(TLightDef::Create(nullptr));
  try {
    node->LoadFromDefinition(nullptr);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "unexpected definition - no transformdef submitted");
  }
  TObjectPtr<TKorvaneSegment> segment(TKorvaneSegment::Create(nullptr));
  // A light definition carries a transform but is no segment definition, so loading it into a
  // segment gets through the transform and then fails at the cast.
  light->SetTransform(TMatrix3D::CreateTranslation({4, 0, 0}));
  EXPECT_THROW(segment->LoadFromDefinition(light.get()), EInvalidCast);
  ExpectPoint({4, 0, 0}, segment->Position()->Point());  // applied before the cast failed
}

TEST(SegmentTest, BuildsMeshesGroupsAndSegmentsInOrder) {
  TObjectPtr<TSegmentDef> def(TSegmentDef::Create(nullptr));
  def->SetId("seg");
  Under(def.get(), QuadDef(def.get()), "mesh");
  Under(def.get(), TVertexGroupDef::Create(def.get()), "group");
  Under(def.get(), TSegmentDef::Create(def.get()), "inner");
  // The segment is placed under a mesh on purpose: its own child mesh could otherwise end up in
  // that mesh's list of sub-meshes, which is checked at the end.
  TObjectPtr<TKorvaneMesh> host(TKorvaneMesh::Create(nullptr));
  TKorvaneSegment* segment = TKorvaneSegment::Create(host.get());
  segment->SetParent(host.get());
  // The vertex group under a segment has no mesh parent.
  try {
    // Loading goes through the mesh, then the vertex group, where it fails; the inner segment is
    // not reached.
    segment->LoadFromDefinition(def.get());
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.what()).rfind("TKorvaneMesh.LoadFromDefinition(): ", 0), 0u) << E.what();
  }
  // The failed load is not undone: the mesh and the vertex group it was working on remain as
  // children, in the order of the definition.
  ASSERT_EQ(segment->ChildrenCount(), 2);
  EXPECT_EQ(segment->Children(0)->ClassName(), "TKorvaneMesh");
  EXPECT_EQ(segment->Children(1)->ClassName(), "TKorvaneVertexGroup");
  EXPECT_FALSE(segment->Children(0)->Stored());
  EXPECT_EQ(segment->Children(0)->Owner(), segment);
  // The segment's own meshes go into no sub-mesh list.
  EXPECT_TRUE(host->Meshes().empty());
}

TEST(MeshTest, WrapModesMapTheGeometryBox) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  EXPECT_EQ(mesh->GetMeshMatrix(), TMatrix3D::Identity());  // no geometry: inverted box
  // The geometry spans 0 to 2, 0 to 4 and 0 to 8. Stretch maps each axis on its own to -0.5 to
  // 0.5, so (0, 0, 0) and (2, 4, 8) become opposite corners of a unit box.
  mesh->LoadFromDefinition(MeshDefOf({{0, 0, 0}, {2, 4, 8}, {0, 4, 0}}, {0, 1, 2}));
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  ExpectPoint({-0.5f, -0.5f, -0.5f}, TPoint3D{0, 0, 0} * mesh->GetMeshMatrix());
  ExpectPoint({0.5f, 0.5f, 0.5f}, TPoint3D{2, 4, 8} * mesh->GetMeshMatrix());
  mesh->SetWrapMode(TMeshWrapMode::Original);
  mesh->SetWidth(2);
  mesh->SetHeight(3);
  mesh->SetDepth(4);
  // Original multiplies by width, height and depth without centring, so (1, 1, 1) becomes (2, 3,
  // 4). Resize ignores the three sizes, which are still set when the identity is checked below.
  ExpectPoint({2, 3, 4}, TPoint3D{1, 1, 1} * mesh->GetMeshMatrix());
  mesh->SetWrapMode(TMeshWrapMode::Resize);
  EXPECT_EQ(mesh->GetMeshMatrix(), TMatrix3D::Identity());
}

TEST(MeshTest, OpacityValueAndStaticSwitch) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  // The value 1 is stored as the opacity but leaves the mesh not opaque; the value 2 is what
  // switches Opaque on.
  mesh->SetOpacityValue(1);
  EXPECT_FALSE(mesh->Opaque());
  EXPECT_EQ(mesh->Opacity(), 1);
  mesh->SetOpacityValue(2);
  EXPECT_TRUE(mesh->Opaque());
  mesh->LoadFromDefinition(QuadDef());
  const TBoundingBox box = mesh->GetBoundingBox();
  mesh->SetIsStatic(true);
  // A static mesh gives up the vertices in its buffer, so its box has to be kept apart from them.
  // Switching back brings all four vertices of the quad back.
  EXPECT_EQ(mesh->MeshData()->VertexBuffer()->Length(), 0);
  EXPECT_EQ(mesh->GetBoundingBox(), box);
  mesh->SetIsStatic(false);
  EXPECT_EQ(mesh->MeshData()->VertexBuffer()->Length(), 4);
}

TEST(MeshTest, MeshesLoadingOneStandaloneDefinitionShareIt) {
  // Freed in either order, the definition goes with the last mesh holding
  // it (the sanitisers see a double free or a read of a freed definition).
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst);
    TMeshDef* def = QuadDef();
    def->SetId("shared");
    TKorvaneMesh* first = TKorvaneMesh::Create(nullptr);
    TKorvaneMesh* second = TKorvaneMesh::Create(nullptr);
    first->LoadFromDefinition(def);
    second->LoadFromDefinition(def);
    // One pass frees the mesh that loaded first, the other the one that loaded second, so neither
    // of them can be the sole owner of the definition.
    TKorvaneMesh* gone = firstGoesFirst ? first : second;
    TKorvaneMesh* kept = firstGoesFirst ? second : first;
    gone->Free();
    ASSERT_EQ(kept->MeshDef(), def);
    EXPECT_EQ(kept->MeshDef()->Id(), "shared");
    // Going static empties the vertex buffer and going back fills it again, which makes the
    // remaining mesh use the shared definition after the other mesh has gone.
    kept->SetIsStatic(true);
    kept->SetIsStatic(false);
    EXPECT_EQ(kept->MeshData()->VertexBuffer()->Length(), 4);
    kept->Free();
  }
}

TEST(MeshTest, SwitchingIsStaticKeepsTheGeometryWhereItIs) {
  // Geometry off the origin, so a shift of any part of its box shows.
  for (TMeshWrapMode mode : {TMeshWrapMode::Stretch, TMeshWrapMode::Fit, TMeshWrapMode::Original}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
    mesh->LoadFromDefinition(MeshDefOf({{0, 0, 0}, {2, 4, 8}, {0, 4, 0}}, {0, 1, 2}));
    mesh->SetWrapMode(mode);
    // A height differing from the other sizes gives Original a scaling of its own, so that mode
    // does not pass with a plain identity.
    mesh->SetHeight(3);
    const TMatrix3D matrix = mesh->GetMeshMatrix();
    const TBoundingBox box = mesh->GetBoundingBox();
    mesh->SetIsStatic(true);
    // While static, the matrix is judged by where two opposite corners of the geometry land,
    // within 1e-5. After switching back it has to equal the first one exactly.
    for (const TPoint3D& p : {TPoint3D{0, 0, 0}, TPoint3D{2, 4, 8}})
      ExpectPoint(p * matrix, p * mesh->GetMeshMatrix(), 1e-5f);
    EXPECT_EQ(mesh->GetBoundingBox(), box);
    mesh->SetIsStatic(false);
    EXPECT_EQ(mesh->GetMeshMatrix(), matrix);
  }
}

TEST(MeshTest, SubMeshBoxesAndPickingOfATransformedMesh) {
  TObjectPtr<TKorvaneMesh> root(TKorvaneMesh::Create(nullptr));
  // The root has no geometry, so its box comes from its sub-meshes alone: a spans -1 to 1 in x and
  // y and -1 to 0 in z, b spans 5 to 6, and together they give -1 to 6.
  TMeshDef* rootDef = MeshDefOf({}, {});
  rootDef->SetId("root");
  Under(rootDef, MeshDefOf({{-1, -1, 0}, {1, -1, -1}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3}, rootDef), "a");
  Under(rootDef, MeshDefOf({{5, 5, 5}, {6, 5, 5}, {6, 6, 6}}, {0, 1, 2}, rootDef), "b");
  root->LoadFromDefinition(rootDef);
  ASSERT_EQ(root->Meshes().size(), 2u);
  TKorvaneMesh* a = root->Meshes()[0];
  TKorvaneMesh* b = root->Meshes()[1];
  root->SetWrapMode(TMeshWrapMode::Resize);
  EXPECT_EQ(root->GetBoundingBox(), TBoundingBox::Create(-1, -1, -1, 6, 6, 6));
  EXPECT_FALSE(a->HitTest());  // transform nodes start without hit testing
  // Set on the root but passed on to the sub-meshes, as the hit on a below shows. SetHitTest, used
  // later, addresses a single mesh.
  root->SetHitTestValue(true);

  // Rotated, scaled and moved: a world ray against the front of the quad's
  // second triangle (z = 0, its front towards -z) hits it where it lies.
  root->Position()->SetPoint({10, 0, 0});
  root->Scale()->SetPoint({2, 2, 2});
  root->RotationAngle()->SetY(90);
  TPoint3D hit, normal;
  // Read after position, scale and rotation are set, because the points and directions below are
  // derived from it.
  const TMatrix3D m = a->AbsoluteMatrix();
  // The point (-0.5, 0.5) lies above the diagonal y = x and so in the second triangle, which is
  // flat at z = 0. The first triangle is tilted by its corner at z = -1.
  const TPoint3D expected = TPoint3D{-0.5f, 0.5f, 0} * m;
  // Subtracting the transformed origin removes the translation, and normalising removes the scale
  // of 2, which leaves the pure direction of the local z axis in the world.
  const TPoint3D facing = (TPoint3D{0, 0, 1} * m - TPoint3D{0, 0, 0} * m).Normalize();
  // Five units back against the ray, so the quad lies ahead of its start.
  const TPoint3D start = expected - facing * 5;
  EXPECT_TRUE(root->RayCastIntersect(start, facing, hit, normal));
  ExpectPoint(expected, hit, 1e-4f);
  // The pick's local ray finds the same point in local space.
  TPoint3D local;
  EXPECT_TRUE(a->RayCastIntersect(a->AbsoluteToLocal3D(start), a->AbsoluteToLocalDirection(facing), local));
  ExpectPoint({-0.5f, 0.5f, 0}, local, 1e-4f);
  // A sub-mesh with hit testing off is never hit; a miss keeps the defaults.
  a->SetHitTest(false);
  b->SetHitTest(false);
  EXPECT_FALSE(root->RayCastIntersect(start, facing, hit, normal));
  // The earlier hit must not linger in the output: a miss writes the origin and the normal (0, -1,
  // 0) over it.
  ExpectPoint({0, 0, 0}, hit);
  ExpectPoint({0, -1, 0}, normal);
}

TEST(MeshTest, VertexEditsCheckEveryIndex) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  TMeshDef* def = QuadDef();
  mesh->LoadFromDefinition(def);
  TVertexIndexMap* map = def->VertexIndexMap();
  ASSERT_NE(map, nullptr);
  // Maps coordinate 0 to vertices 0 and 2, so the single entry passed to SetCoordinates moves both
  // of them.
  map->AddIndex(0, 0);
  map->AddIndex(0, 2);
  map->AddIndex(0, 99);  // outside the buffer: skipped
  mesh->SetCoordinates({{7, 7, 7}});
  ExpectPoint({7, 7, 7}, mesh->MeshData()->VertexBuffer()->Vertices(0));
  ExpectPoint({7, 7, 7}, mesh->MeshData()->VertexBuffer()->Vertices(2));

  TDictionary<Cardinal, TVertexData> vertices;
  TVertexData v;
  v.Position = {1, 2, 3};
  // Index 1 exists and index 4 is the first one past the quad's four vertices, so the same call
  // holds a good and a bad entry.
  vertices.Add(1, v);
  vertices.Add(4, v);
  try {
    mesh->SetVertices(vertices);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to set vertices in mesh - invalid index");
  }
  // The exception does not roll back the valid entry: vertex 1 keeps its new position.
  ExpectPoint({1, 2, 3}, mesh->MeshData()->VertexBuffer()->Vertices(1));
}

TEST(MeshTest, SolveTangentsGivesZeroForDegenerateTextureCoordinates) {
  // The texture coordinates are left unset for the first run. All three corners then share one
  // coordinate, the texture area is zero, and dividing by it would give NaN; the expected tangent
  // is zero instead.
  TObjectPtr<TMeshData> data(TMeshData::Create(FullFormat));
  data->VertexBuffer()->SetLength(3);
  const TPoint3D p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    data->VertexBuffer()->SetVertices(i, p[i]);
    data->VertexBuffer()->SetNormals(i, {0, 0, 1});
  }
  // Room for two triangles: the plain one, and a second whose last index points past the three
  // vertices.
  data->IndexBuffer()->SetLength(6);
  for (int i = 0; i < 3; ++i) data->IndexBuffer()->SetIndices(i, i);
  data->IndexBuffer()->SetIndices(3, 0);
  data->IndexBuffer()->SetIndices(4, 1);
  data->IndexBuffer()->SetIndices(5, 500);  // outside the buffer: skipped
  TKorvaneMesh::SolveTangents(data.get());
  for (int i = 0; i < 3; ++i) {
    const TPoint3D t = data->VertexBuffer()->Tangents(i);
    EXPECT_FALSE(std::isnan(t.X));
    ExpectPoint({0, 0, 0}, t);
  }
  // Distinct coordinates give a tangent along +u crossed with the normal.
  data->VertexBuffer()->SetTexCoord0(1, {1, 0});
  data->VertexBuffer()->SetTexCoord0(2, {0, 1});
  TKorvaneMesh::SolveTangents(data.get());
  // With u along x and the normal along z the product is (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
  ExpectPoint(TPoint3D{1, 0, 0}.CrossProduct({0, 0, 1}), data->VertexBuffer()->Tangents(0));
}

TEST(MeshInstancesTest, CacheStartsWithTheMeshAndFollowsItemsAndMatrices) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  TKorvaneMeshInstances* inst = mesh->Instances();
  // Entry 0 stands for the mesh itself, so the count starts at 1 and the first added matrix gets
  // index 1.
  EXPECT_EQ(inst->CachedInstancesCount(), 1);
  const TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3});
  EXPECT_EQ(mesh->AddInstance(m), 1);
  EXPECT_EQ(mesh->AddInstance(m), 2);
  EXPECT_EQ(inst->CachedInstancesCount(), 3);
  EXPECT_TRUE(inst->DeleteInstance(0));  // entry 0 stays, reset
  EXPECT_EQ(inst->CachedInstancesCount(), 3);
  EXPECT_EQ(inst->GetInstance(0), TMatrix3D::Identity());
  try {
    inst->GetInstance(-1);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to get instance transformation - invalid instance index");
  }
  // An item discards the matrices added without items.
  EXPECT_EQ(mesh->AddInstanceItem("a", m), 0);
  // One entry for the mesh and one for the item; the two matrices added before are gone. Item 0 is
  // therefore entry 1 of the cache, one place further on.
  EXPECT_EQ(inst->CachedInstancesCount(), 2);
  ExpectMatrix(m, inst->GetInstance(1));
  // 64 bytes a matrix, contiguous.
  EXPECT_EQ(reinterpret_cast<const char*>(inst->CachedInstancesPtr() + 1) -
                reinterpret_cast<const char*>(inst->CachedInstancesPtr()),
            64);
  TKorvaneMeshInstance* item = inst->Item(0);
  // Angles are brought back into a full turn: 450 - 360 = 90.
  item->RotationAngle()->SetY(450);
  EXPECT_FLOAT_EQ(item->RotationAngle()->Y(), 90);
  // Rotation comes before translation: the expected point is (0, 0, 1) turned by 90 degrees about
  // y and then moved by (1, 2, 3).
  ExpectPoint(TPoint3D{0, 0, 1} * TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{90})).ToMatrix3D() +
                  TPoint3D{1, 2, 3},
              TPoint3D{0, 0, 1} * inst->GetInstance(1), 1e-5f);
  // SetTransform keeps the matrix exactly.
  const TMatrix3D odd = TMatrix3D::CreateScaling({1, 2, 3}) * TMatrix3D::CreateRotation({1, 1, 0}, 0.3f) *
                        TMatrix3D::CreateTranslation({4, 5, 6});
  item->SetTransform(odd);
  // Compared byte by byte, because a matrix taken apart into scale, rotation and position and put
  // together again would be slightly off.
  EXPECT_EQ(std::memcmp(&item->Transform(), &odd, sizeof(odd)), 0);
  // Asked through the mesh, index 0 means the first item and not the entry of the mesh. With that
  // item gone the second call finds nothing, and the cache is back to the mesh's own entry.
  EXPECT_TRUE(mesh->DeleteInstance(0));
  EXPECT_FALSE(mesh->DeleteInstance(0));
  EXPECT_EQ(inst->CachedInstancesCount(), 1);
}

TEST(MeshInstancesTest, ItemsKeepTheirTransformsThroughAForm) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  mesh->SetName("Crowd");
  mesh->Position()->SetPoint({4, 5, 6});
  TKorvaneMeshInstance* item = mesh->AddInstanceItem("moved");
  item->Position()->SetPoint({1, 2, 3});
  item->Scale()->SetPoint({2, 2, 2});
  item->RotationCenter()->SetPoint({0, 1, 0});
  item->RotationAngle()->SetY(90);
  mesh->AddInstanceItem("plain");
  const std::string text = WriteComponentToText(mesh.get());
  TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
  auto* back = dynamic_cast<TKorvaneMesh*>(read.get());
  ASSERT_NE(back, nullptr) << text;
  ExpectPoint({4, 5, 6}, back->Position()->Point());
  ASSERT_EQ(back->Instances()->Count(), 2) << text;
  auto* moved = static_cast<TKorvaneMeshInstance*>(back->Instances()->Items(0));
  EXPECT_EQ(moved->GetDisplayName(), "moved");
  ExpectPoint({1, 2, 3}, moved->Position()->Point());
  ExpectPoint({2, 2, 2}, moved->Scale()->Point());
  ExpectPoint({0, 1, 0}, moved->RotationCenter()->Point());
  ExpectPoint({0, 90, 0}, moved->RotationAngle()->Point(), 1e-4f);
  // The transform that was read is rebuilt from position, scale, centre and angle, so it is
  // compared with a small tolerance. The check after it does the same through the cache, where the
  // first item is entry 1.
  ExpectMatrix(item->Transform(), moved->Transform(), 1e-5f);
  ExpectMatrix(item->Transform(), back->Instances()->GetInstance(1), 1e-5f);
  // Defaults are not written: the plain item reads back at the origin,
  // unscaled.
  auto* plain = static_cast<TKorvaneMeshInstance*>(back->Instances()->Items(1));
  ExpectPoint({1, 1, 1}, plain->Scale()->Point());
  EXPECT_EQ(plain->Transform(), TMatrix3D::Identity());
  EXPECT_EQ(text.find("Point"), std::string::npos) << text;
}

TEST(MeshInstancesTest, UpdatesDeferTheRebuildToTheOutermostEnd) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  TMeshDef* def = QuadDef();
  Under(def, QuadDef(def), "sub");
  mesh->LoadFromDefinition(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  TKorvaneMesh* sub = mesh->Meshes()[0];
  TKorvaneMeshInstances* inst = mesh->Instances();
  inst->BeginUpdate();
  inst->BeginUpdate();
  // Three items at x = 0, 1 and 2, all added inside two nested updates. The inner EndUpdate must
  // leave the cache stale, and the outer one rebuilds it once for all three.
  for (int i = 0; i < 3; ++i) mesh->AddInstanceItem("i", TMatrix3D::CreateTranslation({Single(i), 0, 0}));
  EXPECT_FALSE(inst->CacheUpdated());
  inst->EndUpdate();
  EXPECT_FALSE(inst->CacheUpdated());
  inst->EndUpdate();
  EXPECT_TRUE(inst->CacheUpdated());
  EXPECT_EQ(inst->CachedInstancesCount(), 4);
  // The sub-mesh draws the same instances.
  EXPECT_EQ(sub->Instances()->CachedInstancesCount(), 4);
  // Entry 3 is the last item, because entry 0 is the mesh: the item with x = 2.
  ExpectMatrix(TMatrix3D::CreateTranslation({2, 0, 0}), sub->Instances()->GetInstance(3));
}

TEST(DuplicatorTest, CopiesOfPrivateDefinitionsAreTheirOwn) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
  TMeshDef* def = QuadDef();
  // This definition belongs to no model, so a copy cannot count on it staying alive and must get
  // one of its own, sub-definitions included.
  def->SetId("quad");
  TMeshDef* childDef = Under(def, QuadDef(def), "child");
  mesh->LoadFromDefinition(def);
  mesh->Position()->SetX(3);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  auto* copy = static_cast<TKorvaneMesh*>(mesh->Duplicate(owner.get(), false));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, mesh);
  EXPECT_NE(copy->Name(), mesh->Name());  // the owner holds the source's name
  EXPECT_NE(copy->Def, nullptr);
  EXPECT_NE(copy->Def, mesh->Def);
  ExpectPoint({3, 0, 0}, copy->Position()->Point());
  ASSERT_EQ(copy->Meshes().size(), 1u);
  EXPECT_NE(copy->Meshes()[0], mesh->Meshes()[0]);
  EXPECT_NE(copy->Meshes()[0]->Def, childDef);
  EXPECT_EQ(copy->MeshData()->VertexBuffer()->Length(), 4);
  mesh->Free();
  // The copy still works after its source and the source's definition went.
  EXPECT_EQ(copy->GetBoundingBox().Width(), 2);
  copy->Free();
}

TEST(DuplicatorTest, CopiesShareModelDefinitionsAndIgnoredMaterials) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TObjectPtr<TModelDef> model(TModelDef::Create(nullptr));
  // Owned by the model, which outlives both meshes, so the copy may point at the very same
  // definition.
  TMeshDef* def = Under(model.get(), QuadDef(model.get()), "quad");
  TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
  mesh->LoadFromDefinition(def);
  // The mesh owns the material, so freeing the mesh frees it too while the copy still refers to
  // it. The copy has to clear its reference then, or it would be left dangling.
  TColorMaterialSource* material = TColorMaterialSource::Create(mesh);
  mesh->SetMaterialSource(material);
  TObjectPtr<TComponent> other(TComponent::Create(nullptr));
  auto* copy = static_cast<TKorvaneMesh*>(mesh->Duplicate(other.get(), false));
  EXPECT_EQ(copy->Def, def);
  EXPECT_EQ(copy->MaterialSource(), material);  // shared, not copied
  // The copy went to a different owner where the name is not taken, so no generated name is
  // needed.
  EXPECT_EQ(copy->Name(), mesh->Name());
  mesh->Free();  // frees the material: the copy hears of it
  EXPECT_EQ(copy->MaterialSource(), nullptr);
}

TEST(ComponentNamesTest, NameCheckAsksTheParentWithoutOwner) {
  TObjectPtr<TKorvaneGroup> parent(TKorvaneGroup::Create(nullptr));
  TKorvaneGroup* taken = TKorvaneGroup::Create(parent.get());
  taken->SetName("Busy");
  TObjectPtr<TKorvaneGroup> orphan(TKorvaneGroup::Create(nullptr));
  // The group has a parent but no owner, so the names to compare with are those of the components
  // its parent owns. With neither of them nothing can clash.
  orphan->SetParent(parent.get());
  EXPECT_FALSE(IsComponentNameFree(orphan.get(), "Busy"));
  EXPECT_TRUE(IsComponentNameFree(orphan.get(), "Free"));
  orphan->SetParent(nullptr);
  EXPECT_TRUE(IsComponentNameFree(orphan.get(), "Busy"));
}

TEST(DuplicatorTest, CopiesEveryListedFieldAndRebindsOwnEvents) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TObjectPtr<TModelDef> model(TModelDef::Create(nullptr));
  TMeshDef* def = Under(model.get(), QuadDef(model.get()), "quad");
  TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
  mesh->LoadFromDefinition(def);
  // Every setting made from here on has its check on the copy below; the rotation is covered by
  // comparing the local matrices. A new field that copies should carry needs a line in both
  // places.
  mesh->ShowNormals = true;
  mesh->NormalsColor = 0xFF0000FF;
  mesh->ReferencedName = "ref";
  mesh->SetWidth(3);
  mesh->SetLocked(true);
  mesh->SetZWrite(false);
  mesh->SetTag(5);
  mesh->SetStyleName("style");
  mesh->SetStored(false);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  mesh->SetFrustumCullingCheck(false);
  mesh->RotationAngle()->SetY(30);
  // The listener lies outside the copied mesh, so the copy's handler must still point at it and
  // not at a duplicate.
  TObjectPtr<TRigPart> listener(TRigPart::Create(nullptr));
  mesh->OnClick = TNotifyEvent(listener.get(), &TRigPart::Clicked);

  TObjectPtr<TComponent> other(TComponent::Create(nullptr));
  auto* copy = static_cast<TKorvaneMesh*>(mesh->Duplicate(other.get(), false));
  EXPECT_EQ(copy->Def, def);
  EXPECT_TRUE(copy->ShowNormals);
  EXPECT_EQ(copy->NormalsColor, 0xFF0000FFu);
  EXPECT_EQ(copy->ReferencedName, "ref");
  EXPECT_EQ(copy->Width(), 3);
  EXPECT_TRUE(copy->Locked());
  EXPECT_FALSE(copy->ZWrite());
  EXPECT_EQ(copy->Tag(), 5);
  EXPECT_EQ(copy->StyleName(), "style");
  EXPECT_FALSE(copy->Stored());
  EXPECT_EQ(copy->WrapMode(), TMeshWrapMode::Stretch);
  EXPECT_FALSE(copy->FrustumCullingCheck());
  ExpectMatrix(mesh->LocalMatrix(), copy->LocalMatrix());
  EXPECT_EQ(copy->OnClick, mesh->OnClick);  // handlers elsewhere are shared
  // The copy's own drawing hook calls the copy, not its source.
  EXPECT_EQ(copy->OnRender.Data(), static_cast<void*>(copy));
  mesh->Free();
  EXPECT_EQ(copy->OnRender.Data(), static_cast<void*>(copy));
}

TEST(DuplicatorTest, ConstructedPartsAreReusedWeakReferencesAndArraysKept) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TObjectPtr<TComponent> outsider(TComponent::Create(nullptr));
  TRig* rig = TRig::Create(owner.get());
  rig->SetName("Rig");
  rig->Part->Level = 4;
  // Owned by the part, not by the rig. It has to turn up, as a new object, below the part that the
  // copy's constructor made.
  TComponent* inner = TComponent::Create(rig->Part);
  inner->SetName("Inner");
  rig->Buddy = outsider.get();
  rig->Values = {1, 2, 3};

  // The capture has to start before Duplicate, which is where the notice is logged.
  TLogCapture log;
  TObjectPtr<TComponent> target(TComponent::Create(nullptr));
  auto* copy = static_cast<TRig*>(rig->Duplicate(target.get(), false));
  ASSERT_NE(copy->Part, nullptr);
  EXPECT_NE(copy->Part, rig->Part);
  EXPECT_EQ(copy->Part->Level, 4);
  // The constructor's part is the only one: the source's part was not
  // copied a second time, only its own components went into it.
  std::vector<TComponent*> parts;
  FindAllComponentsByClass(copy, TRigPart::ClassInfo(), parts);
  EXPECT_EQ(parts.size(), 1u);
  ASSERT_EQ(copy->Part->ComponentCount(), 1);
  EXPECT_EQ(copy->Part->Components(0)->Name(), "Inner");
  EXPECT_NE(copy->Part->Components(0), inner);
  // A weak reference out of the copied tree is not followed.
  EXPECT_EQ(copy->Buddy, nullptr);
  // The array stays as the constructor made it, with one notice.
  EXPECT_EQ(copy->Values, std::vector<int>{1});
  int notices = 0;
  // Each comparison adds 1 for a matching line, so a notice logged twice would be counted as 2.
  for (const std::string& line : log.Lines()) notices += line == "<NOTICE> DynArray field ignored TRig.FValues";
  EXPECT_EQ(notices, 1);
}

TEST(MeshTest, VertexGroupsDrawFromTheirParentsBuffer) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TMeshDef* def = QuadDef();
  def->SetId("body");
  TVertexGroupDef* groupDef = Under(def, TVertexGroupDef::Create(def), "arm");
  // The group holds indices only; 3, 2 and 1 refer to vertices in the buffer of the mesh above it.
  groupDef->AddIndices(std::vector<UInt32>{3, 2, 1}, 0, 3, 0);
  TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
  mesh->LoadFromDefinition(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  auto* group = dynamic_cast<TKorvaneVertexGroup*>(mesh->Meshes()[0]);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->MeshData()->VertexBuffer(), mesh->MeshData()->VertexBuffer());
  EXPECT_EQ(group->MeshData()->IndexBuffer()->Length(), 3);
  // Written through the mesh and read through the group, to show that both use one buffer and not
  // two equal ones. The value is also what the detached group has to keep later.
  mesh->MeshData()->VertexBuffer()->SetVertices(3, {9, 9, 9});
  ExpectPoint({9, 9, 9}, group->MeshData()->VertexBuffer()->Vertices(3));

  // A copy's group shares its own parent's buffer.
  auto* copy = static_cast<TKorvaneMesh*>(mesh->Duplicate(owner.get(), false));
  ASSERT_EQ(copy->Meshes().size(), 1u);
  auto* copyGroup = dynamic_cast<TKorvaneVertexGroup*>(copy->Meshes()[0]);
  ASSERT_NE(copyGroup, nullptr);
  EXPECT_EQ(copyGroup->MeshData()->VertexBuffer(), copy->MeshData()->VertexBuffer());
  EXPECT_EQ(copyGroup->MeshData()->VertexBuffer()->Length(), 4);

  // Leaving its mesh, a group keeps a copy of the vertices it drew.
  group->SetParent(nullptr);
  // Without a parent mesh the group can no longer rely on the shared buffer, which goes with its
  // mesh, so it is given its own.
  EXPECT_EQ(group->SharedFrom(), nullptr);
  EXPECT_NE(group->MeshData()->VertexBuffer(), mesh->MeshData()->VertexBuffer());
  ExpectPoint({9, 9, 9}, group->MeshData()->VertexBuffer()->Vertices(3));
  // Freeing a mesh before or after its group frees each buffer once.
  copy->Free();
  mesh->Free();
}

TEST(MeshTest, EveryChangeOfGeometryReachesTheBoundingBox) {
  using TStep = std::function<void(TKorvaneMesh*, TMeshDef*)>;
  const TStep none = [](TKorvaneMesh*, TMeshDef*) {};
  // Adds a sub-mesh whose corners lie at 7 and 8, far outside the quad, so adding or removing it
  // must change the box. It gets its geometry and wrap mode first and joins the parent's
  // sub-meshes last.
  const TStep addSub = [](TKorvaneMesh* M, TMeshDef*) {
    TKorvaneMesh* sub = TKorvaneMesh::Create(M);
    sub->LoadFromDefinition(MeshDefOf({{7, 7, 7}, {8, 8, 8}, {7, 8, 7}}, {0, 1, 2}));
    sub->SetWrapMode(TMeshWrapMode::Resize);
    sub->SetParent(M);
  };
  struct TCase {
    const char* Name;
    TMeshWrapMode Mode;
    TStep Prepare;
    TStep Change;
  };
  // Prepare brings the mesh into the state a case needs before the boxes are first read, and
  // Change is the single step under test. The size case uses Original because Resize pays no
  // attention to width, height and depth. The case that writes vertices detaches the definition
  // first, so the mesh's own buffer is what changes.
  const std::vector<TCase> cases{
      {"definition vertices replaced", TMeshWrapMode::Resize, none,
       [](TKorvaneMesh*, TMeshDef* D) {
         TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(FullFormat, 1));
         vb->SetVertices(0, {5, 5, 5});
         D->SetVertices(vb.get());
       }},
      {"definition vertices appended", TMeshWrapMode::Resize, none,
       [](TKorvaneMesh*, TMeshDef* D) {
         TVertexData v;
         v.Position = {5, 5, 5};
         D->AppendVertices({v}, 0, 1);
       }},
      {"definition transform", TMeshWrapMode::Resize, none,
       [](TKorvaneMesh*, TMeshDef* D) { D->SetTransform(TMatrix3D::CreateScaling({3, 3, 3})); }},
      {"definition transformation applied", TMeshWrapMode::Resize, none,
       [](TKorvaneMesh*, TMeshDef* D) { D->ApplyTransformation(TMatrix3D::CreateTranslation({4, 0, 0})); }},
      {"vertices written", TMeshWrapMode::Resize, [](TKorvaneMesh* M, TMeshDef*) { M->Def = nullptr; },
       [](TKorvaneMesh* M, TMeshDef*) {
         TDictionary<Cardinal, TVertexData> vertices;
         TVertexData v;
         v.Position = {6, 6, 6};
         vertices.Add(0, v);
         M->SetVertices(vertices);
       }},
      {"wrap mode", TMeshWrapMode::Resize, none,
       [](TKorvaneMesh* M, TMeshDef*) { M->SetWrapMode(TMeshWrapMode::Stretch); }},
      {"size", TMeshWrapMode::Original, none, [](TKorvaneMesh* M, TMeshDef*) { M->SetWidth(4); }},
      {"sub-mesh added", TMeshWrapMode::Resize, none, addSub},
      {"sub-mesh box", TMeshWrapMode::Resize, addSub,
       [](TKorvaneMesh* M, TMeshDef*) {
         M->Meshes().at(0)->MeshDef()->SetTransform(TMatrix3D::CreateTranslation({0, 9, 0}));
       }},
      {"sub-mesh removed", TMeshWrapMode::Resize, addSub,
       [](TKorvaneMesh* M, TMeshDef*) { M->Meshes().at(0)->SetParent(nullptr); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
    TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
    TMeshDef* def = QuadDef();
    def->SetId("quad");
    mesh->LoadFromDefinition(def);
    mesh->SetWrapMode(c.Mode);
    c.Prepare(mesh, def);
    // Both boxes are read before the change, so that a box remembered from this call would show up
    // as stale afterwards.
    const TBoundingBox before = mesh->GetBoundingBox();
    const TBoundingBox beforeAbsolute = mesh->GetAbsoluteBoundingBox();
    c.Change(mesh, def);
    EXPECT_NE(mesh->GetBoundingBox(), before);
    EXPECT_NE(mesh->GetAbsoluteBoundingBox(), beforeAbsolute);
    // Clearing Def does not free the definition, so the case that detached it has to do that
    // itself.
    if (!mesh->Def) def->Free();
  }
  // Moving the mesh or what holds it changes only the absolute box, which
  // then equals the local one through the new absolute matrix.
  const std::vector<std::pair<const char*, std::function<void(TKorvaneMesh*, TDummy*)>>> moves{
      {"mesh moved", [](TKorvaneMesh* M, TDummy*) { M->Position()->SetPoint({3, 0, 0}); }},
      {"holder moved", [](TKorvaneMesh*, TDummy* H) { H->Position()->SetPoint({0, -2, 0}); }},
      {"holder turned", [](TKorvaneMesh*, TDummy* H) { H->RotationAngle()->SetPoint({0, 0, 90}); }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
    TDummy* holder = TDummy::Create(owner.get());
    TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
    mesh->SetParent(holder);
    // The triangle is 2 wide and 1 high, so a quarter turn about z changes its absolute box as
    // well.
    mesh->LoadFromDefinition(MeshDefOf({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    const TBoundingBox local = mesh->GetBoundingBox();
    const TBoundingBox before = mesh->GetAbsoluteBoundingBox();
    move(mesh, holder);
    const TBoundingBox after = mesh->GetAbsoluteBoundingBox();
    EXPECT_NE(after, before);
    EXPECT_EQ(mesh->GetBoundingBox(), local);
    // The absolute box encloses the transformed local one, so it must follow the matrix of the
    // holder as well as that of the mesh.
    EXPECT_EQ(after, TransformBoundingBox(local, mesh->AbsoluteMatrix()));
  }
}

TEST(MeshTest, LoadingAsksTheMaterialFactoryOnTheMainThread) {
  TObjectPtr<TModelDef> model(TModelDef::Create(nullptr));
  TMeshDef* def = Under(model.get(), QuadDef(model.get()), "quad");
  TMaterialDef* material = TMaterialDef::Create(model.get(), "red");
  def->SetMaterialReference(material);
  TComponent* askedOwner = nullptr;
  TModelDef* askedModel = nullptr;
  TMaterialRefDef* askedRef = nullptr;
  bool onMain = false;
  // The setter hands back the factory that was registered before, which is kept so it can be
  // restored. The new one writes to the locals above by reference and must be replaced before they
  // go out of scope.
  TMeshMaterialFactory registered =
      SetMeshMaterialFactory([&](TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ARef) -> TMaterialSource* {
    askedOwner = AOwner;
    askedModel = AModel;
    askedRef = ARef;
    onMain = IsMainThread();
    return TColorMaterialSource::Create(AOwner);
  });
  // The material factory the framework registered serves the tests after.
  const TFinally reset([&] { SetMeshMaterialFactory(std::move(registered)); });
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  mesh->LoadFromDefinition(def);
  // The factory is asked with the mesh as owner, the model holding the definition and the
  // definition's own material reference. Whatever it makes with that owner is freed together with
  // the mesh.
  EXPECT_EQ(askedOwner, mesh.get());
  EXPECT_EQ(askedModel, model.get());
  EXPECT_EQ(askedRef, def->Material());
  EXPECT_TRUE(onMain);
  ASSERT_NE(mesh->MaterialSource(), nullptr);
  EXPECT_EQ(mesh->MaterialSource()->Owner(), mesh.get());
  // Without a factory the mesh makes none.
  SetMeshMaterialFactory(nullptr);
  TObjectPtr<TKorvaneMesh> plain(TKorvaneMesh::Create(nullptr));
  plain->LoadFromDefinition(def);
  EXPECT_EQ(plain->MaterialSource(), nullptr);
}

TEST(KorvaneControlTest, FindChildAtRayAnswersWithTheRayAndTheLocalHit) {
  TObjectPtr<TPickHost> host(TPickHost::Create(nullptr));
  TKorvaneGroup* group = TKorvaneGroup::Create(host.get());
  group->SetParent(host.get());
  TKorvaneMesh* mesh = TKorvaneMesh::Create(group);
  mesh->LoadFromDefinition(QuadDef());
  mesh->SetParent(group);
  mesh->SetWrapMode(TMeshWrapMode::Resize);
  mesh->SetProjection(TProjection::Screen);
  mesh->SetHitTest(true);
  // Scaled by 20 and centred on (50, 50), the quad covers 30 to 70 on both axes: (60, 60) is
  // inside and (5, 5) is outside.
  mesh->Scale()->SetPoint({20, 20, 20});
  mesh->Position()->SetPoint({50, 50, 10});
  GlobalProjection = TProjection::Screen;

  struct TCase {
    TControl3D* Start;
    TPointF Point;
    TControl3D* Expected;
  };
  for (const TCase& c : {TCase{group, {60, 60}, mesh}, TCase{mesh, {60, 60}, mesh}, TCase{mesh, {5, 5}, nullptr},
                         TCase{group, {5, 5}, nullptr}}) {
    // Picks share this global as the nearest distance so far, so it is reset to a large value each
    // time; the 10 left by an earlier hit would otherwise limit the next one.
    GlobalDistance = 1e9f;
    // Starts as the group, so the cases that expect nothing also show that a miss clears the
    // result.
    TControl3D* result = group;
    TVector3D rayPos, rayDir;
    TPoint3D hit;
    TControl3DHelper::FindChildAtRay(c.Start, result, c.Point, rayPos, rayDir, hit);
    EXPECT_EQ(result, c.Expected);
    // The search from the group finds the mesh too, but the ray and the local hit are compared
    // just for the search that starts at the mesh.
    if (c.Start == mesh && c.Expected) {
      ExpectPoint({60, 60, 0}, {rayPos.X, rayPos.Y, rayPos.Z});
      ExpectPoint({0, 0, 1}, {rayDir.X, rayDir.Y, rayDir.Z});
      // Local hit: (60 - 50) / 20 = 0.5 on both axes. The ray starts at z = 0 and the mesh lies at
      // z = 10, which gives the distance of 10 below.
      ExpectPoint({0.5f, 0.5f, 0}, hit, 1e-4f);
      EXPECT_FLOAT_EQ(GlobalDistance, 10);
    }
  }
  // A control of another projection than the pick's is not tested.
  GlobalProjection = TProjection::Camera;
  GlobalDistance = 1e9f;
  TControl3D* result = nullptr;
  TVector3D rayPos, rayDir;
  TPoint3D hit;
  TControl3DHelper::FindChildAtRay(mesh, result, {60, 60}, rayPos, rayDir, hit);
  EXPECT_EQ(result, nullptr);
}

TEST(MeshTest, EnvironmentAndPBRSettingsReachDefaultSourcesOfEverySubMesh) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TMeshDef* def = QuadDef();
  def->SetId("root");
  Under(def, QuadDef(def), "sub");
  TKorvaneMesh* mesh = TKorvaneMesh::Create(owner.get());
  mesh->LoadFromDefinition(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  auto* rootSource = TKorvaneDefaultMaterialSource::Create(owner.get());
  auto* subSource = TKorvaneDefaultMaterialSource::Create(owner.get());
  mesh->SetMaterialSource(rootSource);
  mesh->Meshes()[0]->SetMaterialSource(subSource);
  auto* pass = TKorvaneRenderPassEnvironment::Create(owner.get());
  for (auto* source : {rootSource, subSource}) {
    // Both are switched on beforehand, so it shows when the environment mapping turns them off.
    source->SetReflections(true);
    source->SetRefractions(true);
  }

  // Not a render-pass controller: nothing at all.
  mesh->SetEnvironmentMapping(owner.get(), 0.5f, 0.25f);
  EXPECT_FALSE(rootSource->Environment());
  EXPECT_TRUE(rootSource->Reflections());
  mesh->SetEnvironmentMapping(pass, 0.5f, 0.25f);
  for (auto* source : {rootSource, subSource}) {
    EXPECT_EQ(source->EnvironmentPass(), pass);
    EXPECT_TRUE(source->Environment());
    EXPECT_FLOAT_EQ(source->ReflectionPower(), 0.5f);
    EXPECT_FLOAT_EQ(source->RefractionPower(), 0.25f);
    EXPECT_FALSE(source->Reflections());
    EXPECT_FALSE(source->Refractions());
  }
  // Switched on again, because the mapping above has just cleared it and the next call is expected
  // to clear it as well.
  for (auto* source : {rootSource, subSource}) source->SetReflections(true);
  // Five different values, so that two exchanged arguments would show: reflection, refraction,
  // then the biases for AO, roughness and metallic.
  mesh->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
  for (auto* source : {rootSource, subSource}) {
    EXPECT_FLOAT_EQ(source->ReflectionPower(), 0.1f);
    EXPECT_FLOAT_EQ(source->RefractionPower(), 0.2f);
    EXPECT_FALSE(source->Reflections());
    EXPECT_FLOAT_EQ(source->AOBias(), 0.3f);
    EXPECT_FLOAT_EQ(source->RoughnessBias(), 0.4f);
    EXPECT_FLOAT_EQ(source->MetallicBias(), 0.5f);
  }
  // Other sources are left alone.
  auto* plain = TColorMaterialSource::Create(owner.get());
  mesh->SetMaterialSource(plain);
  mesh->SetPBRProperties(1, 1, 1, 1, 1);
  // The first source is no longer attached to the mesh and keeps its 0.3, while the sub-mesh still
  // has its own source and takes the new value.
  EXPECT_FLOAT_EQ(rootSource->AOBias(), 0.3f);
  EXPECT_FLOAT_EQ(subSource->AOBias(), 1);
}

}  // namespace SceneObjectsTestTypes

using namespace SceneObjectsTestTypes;
// Each class above that carries KORVANE_CLASS has its line here. They stand outside the test
// namespace, so the using directive before them is what lets the macros find the short names.
KORVANE_IMPLEMENT_CLASS(TPickContext, "Korvane.Test.Scene")
KORVANE_IMPLEMENT_CLASS(TPickHost, "Korvane.Test.Scene")
KORVANE_IMPLEMENT_CLASS(TRigPart, "Korvane.Test.Scene")
KORVANE_IMPLEMENT_CLASS(TRig, "Korvane.Test.Scene")
