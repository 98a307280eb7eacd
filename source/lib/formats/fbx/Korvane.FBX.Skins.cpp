// Skeletons and skins: skeleton records from the Null and LimbNode models,
// armatures with their joint trees, and Skin deformers with their clusters.
#include <algorithm>
#include <span>

#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

// Turns the Null and LimbNode models of the node tree into trees of joint records, those records
// into armatures with joint definitions, and Skin deformer nodes into controllers on meshes.
// FCache carries the state between the stages: BuildSkeletons fills its skeletons, BuildArmature
// gives a skeleton its armature, and LoadDeformerFromNode finds that armature through the
// deformers noted in the joint records. The skeletons and armatures therefore have to exist before
// a deformer is loaded. LoadClusters then ties each cluster to a joint by its id and copies its
// matrices, weights and indexes.
KORVANE_IMPLEMENT_CLASS(TFBXJointRefDef, "Korvane.FBX.Model")

TJointRefDef* TFBXJointRefDef::New(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
  // Passed to LinkJoint as the factory for new links. LoadClusters casts the links back to
  // TFBXJointRefDef to store the cluster matrices, so another factory would make that cast fail.
  return TFBXJointRefDef::Create(AJoint, AController, AIsStandalone);
}

// ===========================================================================
// Joint and skeleton records

TFBXJoint::TFBXJoint(TFBXNode* ALimbNode, TFBXNode* ADeformerNode) : Node(ALimbNode) {
  // The name is kept uncut here; BuildJointDefs shortens it. A record made without a node has no
  // name until its maker sets one, as BuildSkeletons does with "Armature".
  if (ALimbNode) Name = ALimbNode->NodeName();
  AddDeformer(ADeformerNode);
}

// Takes ownership and sets the back pointer. Plain pointers to the record taken before the call
// stay valid, since only the owning pointer moves.
void TFBXJoint::AddJoint(std::unique_ptr<TFBXJoint> AJoint) {
  if (!AJoint || JointExists(AJoint.get())) return;
  AJoint->Parent = this;
  Joints.push_back(std::move(AJoint));
}

// Compares addresses among the direct children, so two records made for the same node count as
// different.
bool TFBXJoint::JointExists(const TFBXJoint* AJoint) const {
  return std::any_of(Joints.begin(), Joints.end(), [&](const auto& J) { return J.get() == AJoint; });
}

// Searches this record first, then each child's subtree in order. A null ANode matches a record
// without a node, such as the synthetic "Armature" root.
TFBXJoint* TFBXJoint::FindJoint(const TFBXNode* ANode) {
  if (Node == ANode) return this;
  for (const auto& j : Joints)
    if (TFBXJoint* f = j->FindJoint(ANode)) return f;
  return nullptr;
}

// Looks at this record's own list only; DeepFindDeformer covers the subtree.
bool TFBXJoint::DeformerExists(const TFBXNode* ADeformer) const {
  return std::find(Deformers.begin(), Deformers.end(), ADeformer) != Deformers.end();
}

TFBXJoint* TFBXJoint::DeepFindDeformer(const TFBXNode* ADeformer) {
  if (DeformerExists(ADeformer)) return this;
  for (const auto& j : Joints)
    if (TFBXJoint* f = j->DeepFindDeformer(ADeformer)) return f;
  return nullptr;
}

// Orders the direct children by object id, with 0 for a record without a node. The children's own
// lists are left as they are.
void TFBXJoint::Sort() {
  std::sort(Joints.begin(), Joints.end(), [](const auto& A, const auto& B) {
    return (A->Node ? A->Node->Id : 0) < (B->Node ? B->Node->Id : 0);
  });
}

void TFBXJoint::Print(const std::string& ATab) const {
  Log::d("%s    %s", {ATab, Name});
  for (const auto& j : Joints) j->Print(ATab + "    ");
}

TFBXJoint* TFBXSkeleton::IsCached(const TFBXNode* ANode) const {
  for (TFBXJoint* j : Cached)
    if (j->Node == ANode) return j;
  return nullptr;
}

// The first skeleton holding the deformer at any depth wins. SkeletonExistsByDeformer below is
// narrower: it asks the root records alone.
TFBXSkeleton* TFBXCache::GetSkeletonByDeformer(const TFBXNode* ADeformer) {
  for (const auto& s : Skeletons)
    if (s->Root && s->Root->DeepFindDeformer(ADeformer)) return s.get();
  return nullptr;
}

bool TFBXCache::SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const {
  return std::any_of(Skeletons.begin(), Skeletons.end(),
                     [&](const auto& S) { return S->Root && S->Root->DeformerExists(ARootDeformer); });
}

bool TFBXCache::SkeletonExistsByLimbNode(const TFBXNode* ANode) const {
  return std::any_of(Skeletons.begin(), Skeletons.end(), [&](const auto& S) { return S->Root && S->Root->Node == ANode; });
}

namespace {

bool IsSkeletonType(const TFBXNode* ANode) {
  const TFBXNodeType t = ANode->NodeType();
  return t == ntNull || t == ntLimbNode;
}

// Deepest joint record chain below the synthetic root: joint definitions
// stay within MaxDefinitionNesting.
constexpr Integer MaxSkeletonDepth = MaxDefinitionNesting - 2;

}  // namespace

// ===========================================================================
// Skeletons and armatures

void TFBXModel::BuildSkeletons(TFBXNode* AObjects) {
  const TFBXNodeList* models = AObjects->FindNodes("Model");
  if (!models) return;
  for (const auto& m : models->Items) {
    TFBXNode* node = m.get();
    // Models of other types neither start a skeleton nor count as a parent, so a LimbNode directly
    // under a mesh model is treated as a top node.
    if (!IsSkeletonType(node)) continue;
    bool hasParent = false;
    // In an object connection Node1 is the child and Node2 the parent. A node with a skeleton
    // parent is skipped because the recursion from that parent reaches it.
    for (PFBXConnection c : ConnectionsOf(node))
      if (c->Kind == fbxOO && c->Node1 == node && c->Node2->Name == "Model" && IsSkeletonType(c->Node2)) {
        hasParent = true;
        break;
      }
    if (hasParent) continue;
    TMatrix3D matrix;
    TPoint3D signs;
    ComputeLocalTransform(node, matrix, signs);
    // A new set for each top node: repeats are recognised within one walk, not across walks.
    std::unordered_set<const TFBXNode*> visited;
    if (node->NodeType() == ntLimbNode) {
      // Top LimbNodes share one skeleton, made when the first is met. Its root has no node, so
      // several separate limb chains can hang below a single root.
      if (!FCache->DefaultSkeleton) {
        auto skeleton = std::make_unique<TFBXSkeleton>();
        // Taken before the skeleton is added, so it equals its position in the list. The first
        // gets 0, which BuildArmature turns into the id "Armature_0".
        skeleton->Index = static_cast<Integer>(FCache->Skeletons.size());
        skeleton->Root = std::make_unique<TFBXJoint>(nullptr, nullptr);
        skeleton->Root->Name = "Armature";
        skeleton->CacheJoint(skeleton->Root.get());
        skeleton->Transform = TMatrix3D::Identity();
        FCache->DefaultSkeleton = skeleton.get();
        FCache->Skeletons.push_back(std::move(skeleton));
      }
      // Depth starts at 1 because the synthetic root already takes level 0.
      BuildSkeletonJoints(node, FCache->DefaultSkeleton, FCache->DefaultSkeleton->Root.get(), visited, 1);
    } else {
      // A top Null gets a skeleton of its own and becomes its root joint. Root is still empty
      // here; BuildSkeletonJoints fills it from the null parent and depth 0.
      auto skeleton = std::make_unique<TFBXSkeleton>();
      skeleton->Index = static_cast<Integer>(FCache->Skeletons.size());
      skeleton->RootNode = node;
      skeleton->Transform = matrix * TMatrix3D::CreateScaling(signs);
      // The plain pointer is taken before the move, which empties the owning pointer but leaves
      // the skeleton where it is.
      TFBXSkeleton* s = skeleton.get();
      FCache->Skeletons.push_back(std::move(skeleton));
      BuildSkeletonJoints(node, s, nullptr, visited, 0);
    }
  }
}

void TFBXModel::BuildSkeletonJoints(TFBXNode* ANode, TFBXSkeleton* ASkeleton, TFBXJoint* AParent,
                                    std::unordered_set<const TFBXNode*>& AVisited, Integer ADepth) {
  if (!ANode) return;
  // A node reached twice (a cycle, or two parents) joins once.
  if (!AVisited.insert(ANode).second) return;
  // The visited set ends cycles but does not bound a long chain, so this limit keeps the recursion
  // finite in depth. A node at exactly MaxSkeletonDepth is still accepted.
  if (ADepth > MaxSkeletonDepth)
    throw Exception(Format("skeleton deeper than %d joints at \"%s\"", {MaxSkeletonDepth, ANode->ObjectName()}));
  auto joint = std::make_unique<TFBXJoint>(ANode, nullptr);
  // Notes the Skin and Cluster nodes joined to this model, whichever end of the connection they
  // are on. GetSkeletonByDeformer later finds the skeleton through these lists.
  for (PFBXConnection c : ConnectionsOf(ANode)) {
    if (c->Kind != fbxOO) continue;
    TFBXNode* other = c->Node1 == ANode ? c->Node2 : c->Node2 == ANode ? c->Node1 : nullptr;
    if (!other || other->Name != "Deformer") continue;
    const TFBXNodeType t = other->NodeType();
    if (t == ntSkin || t == ntCluster) joint->AddDeformer(other);
  }
  // Kept for the recursion, since `joint` is empty once the record has been handed to the skeleton
  // or the parent.
  TFBXJoint* record = joint.get();
  bool hasParentNode = false;
  for (PFBXConnection c : ConnectionsOf(ANode))
    if (c->Kind == fbxOO && c->Node1 == ANode && c->Node2->Name == "Model" && IsSkeletonType(c->Node2)) {
      hasParentNode = true;
      break;
    }
  // Only a parentless node may become the root, and only while there is none. In the default
  // skeleton the root exists already, so its top limbs fall through to AParent.
  if (IsSkeletonType(ANode) && !hasParentNode && !ASkeleton->Root)
    ASkeleton->Root = std::move(joint);
  else if (AParent)
    AParent->AddJoint(std::move(joint));
  else
    return;  // attached nowhere: the record is dropped
  // Runs after the record is attached, so children go below a record that has an owner. A dropped
  // record has returned above, and its subtree is left out with it.
  for (PFBXConnection c : ConnectionsOf(ANode))
    if (c->Kind == fbxOO && c->Node2 == ANode && c->Node1->Name == "Model" && IsSkeletonType(c->Node1))
      BuildSkeletonJoints(c->Node1, ASkeleton, record, AVisited, ADepth + 1);
}

void TFBXModel::BuildArmature(TFBXSkeleton* ASkeleton) {
  if (!ASkeleton->Root) return;
  // The stored pointer marks the work as done: a second call only logs and adds no second
  // armature.
  if (ASkeleton->Armature) {
    Log::d("armature for skeleton `%s` already exists", {ASkeleton->Armature->Id()});
    return;
  }
  TArmatureDef* armature = TArmatureDef::Create(this);
  armature->SetId("Armature_" + std::to_string(ASkeleton->Index));
  AddArmature(armature);
  ASkeleton->Armature = armature;
  // The armature itself adds no offset; a root made from a Null brings its node's local transform
  // through BuildJointDefs.
  armature->SetTransform(TMatrix3D::Identity());
  BuildJointDefs(armature, nullptr, ASkeleton->Root.get(), 0);
}

TJointDef* TFBXModel::BuildJointDefs(TArmatureDef* AArmature, TJointDef* AParent, TFBXJoint* ARecord,
                                     Integer ADepth) {
  TJointDef* joint = TJointDef::Create(AArmature);
  // The same cut as ObjectName makes, which LoadClusters uses to look joints up by id. Changing
  // one without the other would break that lookup.
  joint->SetId(ExtractFBXObjectName(ARecord->Name));
  joint->SetParent(AParent);
  if (ARecord->Node) {
    TMatrix3D matrix;
    TPoint3D signs;
    try {
      ComputeLocalTransform(ARecord->Node, matrix, signs);
    } catch (...) {
      // The joint is attached to no parent or armature yet, so it is freed here before the
      // exception goes on.
      joint->Free();
      throw;
    }
    joint->SetTransform(matrix * TMatrix3D::CreateScaling(signs));
  } else {
    joint->SetTransform(TMatrix3D::Identity());
  }
  // Attached at once, so a failure below leaves nothing unowned.
  if (!AParent) {
    // Only the first call, made by BuildArmature, has no parent, so its joint becomes the
    // armature's root.
    AArmature->SetRoot(joint);
  } else if (!AParent->AddJoint(joint)) {
    Log::d("joint `%s` already exists - ignored", {joint->Id()});
    // Returning here also skips the records below the refused joint. The id is logged first
    // because the joint is gone afterwards.
    joint->Free();
    return nullptr;
  }
  for (const auto& child : ARecord->Joints) BuildJointDefs(AArmature, joint, child.get(), ADepth + 1);
  return joint;
}

// ===========================================================================
// Skin deformers

void TFBXModel::LoadDeformerFromNode(TFBXNode* ANode) {
  // The type is the third property, hence the size test. Nodes other than skins are passed over
  // silently.
  if (ANode->Properties.size() <= 2 || ANode->NodeType() != ntSkin) return;
  const std::string name = ANode->ObjectName();

  TTransformDef* target = nullptr;
  // Walks from the skin to a mesh geometry, on to the mesh model using it, and finds the scene
  // object by that model's name. The first mesh model of a geometry decides; if the scene has no
  // such object, the next geometry is tried.
  for (PFBXConnection c : ConnectionsOf(ANode)) {
    if (c->Kind != fbxOO) continue;
    TFBXNode* geometry = c->Node1 == ANode ? c->Node2 : c->Node2 == ANode ? c->Node1 : nullptr;
    if (!geometry || geometry->Name != "Geometry" || geometry->NodeType() != ntMesh) continue;
    for (PFBXConnection g : ConnectionsOf(geometry)) {
      TFBXNode* model = g->Node1 == geometry ? g->Node2 : g->Node2 == geometry ? g->Node1 : nullptr;
      if (!model || model->Name != "Model" || model->NodeType() != ntMesh) continue;
      target = FindChildById(model->ObjectName(), true);
      break;
    }
    if (target) break;
  }
  if (!target) throw Exception(Format("target not found for deformer %s", {name}));

  // A skin named "Body" gives "BodyDeformer"; the first unnamed one, with the counter at 0, gives
  // "Controller1Deformer".
  std::string id = name.empty() ? "Controller" + std::to_string(++FCache->ControllerCount) + "Deformer"
                                : name + "Deformer";
  // Renamed with a counter until the id is free.
  const std::string base = id;
  // Each try starts from `base`, so a second clash gives "BodyDeformer_2" rather than
  // "BodyDeformer_1_2".
  for (Integer n = 1; FindControllerById(id, false); ++n) {
    const std::string renamed = base + "_" + std::to_string(n);
    Log::d("controller \"%s\" already exists - renaming to \"%s\"", {id, renamed});
    id = renamed;
  }

  std::vector<TFBXNode*> clusters;
  for (PFBXConnection c : ConnectionsOf(ANode)) {
    if (c->Kind != fbxOO) continue;
    TFBXNode* other = c->Node1 == ANode ? c->Node2 : c->Node2 == ANode ? c->Node1 : nullptr;
    if (other && other->Name == "Deformer" && other->NodeType() == ntCluster) clusters.push_back(other);
  }

  // Tried in order: the skeleton holding the skin node, the first one holding a cluster, the
  // default skeleton, then an armature with the id "Armature". A skeleton found without an
  // armature also leads on to the later choices.
  TArmatureDef* armature = nullptr;
  if (TFBXSkeleton* s = FCache->GetSkeletonByDeformer(ANode)) armature = s->Armature;
  if (!armature)
    for (TFBXNode* cluster : clusters)
      if (TFBXSkeleton* s = FCache->GetSkeletonByDeformer(cluster)) {
        armature = s->Armature;
        break;
      }
  if (!armature && FCache->DefaultSkeleton) armature = FCache->DefaultSkeleton->Armature;
  if (!armature) armature = FindArmatureById("Armature");
  if (!armature) {
    Log::d("cannot find armature for animation controller \"%s\"", {id});
    return;
  }
  auto* mesh = dynamic_cast<TMeshDef*>(target);
  if (!mesh) {
    Log::d("animation controller \"%s\" target \"%s\" is not a mesh - we do not support other targets",
           {id, target->Id()});
    return;
  }

  // Made only after the armature and mesh are known, so the early returns above leave no
  // half-built controller behind.
  TControllerDef* controller = TControllerDef::Create(mesh);
  controller->SetId(id);
  AddController(controller);
  armature->AddController(controller);
  TSkinDef* skin = TSkinDef::Create(controller);
  controller->SetSkin(skin);
  skin->SetId(id + "Skin");
  if (TJointDef* root = armature->Root()) {
    skin->Skeletons().Add(TFBXJointRefDef::Create(root, controller, true));
    TJointRefDef* link = skin->LinkJoint(root, &TFBXJointRefDef::New);
    // The array must reach the link's index before the pose is written at it.
    skin->AdjustBindPosesArrayLength(link->LinkIndex());
    skin->BindPoses()[static_cast<size_t>(link->LinkIndex())] = mesh->Transform().Inverse();
  }
  // Needs the skin already set on the controller, and must precede the normalising, which works on
  // the weights it loads.
  LoadClusters(controller, clusters);
  // Without clusters no vertex has weights: there is nothing to normalise.
  if (!clusters.empty()) skin->NormalizeJointVertexWeights(0.01f);
}

namespace {

// A matrix child of a cluster: the file holds 16 floats column by column
// (the translation in values 12 to 14). Made into a matrix in array order
// (TMatrix3D::Create fills columns) and transposed, the translation lands in
// the fourth row, where row-vector matrices keep it. The identity when the
// child is absent.
TMatrix3D ClusterMatrix(const TFBXNode* ACluster, const char* AName) {
  const TFBXNode* n = ACluster->FindFirstNode(AName);
  if (!n) return TMatrix3D::Identity();
  const TFBXProperty* p = n->Prop(0);
  // Lower-case codes are arrays. A single number, 'D' or 'F', is refused here before its size
  // matters.
  if (!p || (p->TypeCode() != 'd' && p->TypeCode() != 'f'))
    throw Exception(Format("invalid data type in \"%s\" property of deformer", {std::string(AName)}));
  const std::vector<Single> v = p->ToSingles();
  if (v.size() != 16)
    throw Exception(Format("\"%s\" property of deformer holds %d values instead of 16",
                           {std::string(AName), static_cast<int64_t>(v.size())}));
  return TMatrix3D::Create(std::span<const Single>(v)).Transpose();
}

}  // namespace

void TFBXModel::LoadClusters(TControllerDef* AController, const std::vector<TFBXNode*>& AClusters) {
  TSkinDef* skin = AController->Skin();
  auto* mesh = dynamic_cast<TMeshDef*>(AController->Target());
  auto cp = mesh ? FCache->ControlPoints.find(mesh) : FCache->ControlPoints.end();
  // A mesh with no recorded count gets 0, so any index in its clusters is refused, while a cluster
  // without index pairs still loads.
  const Integer controlPoints = cp == FCache->ControlPoints.end() ? 0 : cp->second;
  for (TFBXNode* cluster : AClusters) {
    TJointDef* joint = nullptr;
    for (PFBXConnection c : ConnectionsOf(cluster)) {
      if (c->Kind != fbxOO) continue;
      TFBXNode* other = c->Node1 == cluster ? c->Node2 : c->Node2 == cluster ? c->Node1 : nullptr;
      if (!other || other->Name != "Model" || other->NodeType() != ntLimbNode) continue;
      // The assignment is intended: the search ends at the first connected LimbNode whose name is
      // a known joint id.
      if ((joint = FindJointById(other->ObjectName()))) break;
    }
    if (!joint) throw Exception("deformer joint id not found");
    // The cast gives null both for a missing link and for one of another class; either ends the
    // load.
    auto* link = dynamic_cast<TFBXJointRefDef*>(skin->LinkJoint(joint, &TFBXJointRefDef::New));
    if (!link) throw Exception("failed to link joint with skin");
    link->FBXTransform = ClusterMatrix(cluster, "Transform");
    link->FBXTransformAssociateModel = ClusterMatrix(cluster, "TransformAssociateModel");
    link->FBXTransformLink = ClusterMatrix(cluster, "TransformLink");
    skin->AdjustBindPosesArrayLength(link->LinkIndex());
    skin->BindPoses()[static_cast<size_t>(link->LinkIndex())] = link->FBXTransform;
    link->LinkSubJoints(AController);

    std::vector<Single> weights;
    // A missing "Weights" or "Indexes" child leaves its list empty, so the cluster links its joint
    // but weights no vertex.
    if (const TFBXNode* n = cluster->FindFirstNode("Weights")) {
      const TFBXProperty* p = n->Prop(0);
      if (!p || (p->TypeCode() != 'd' && p->TypeCode() != 'f'))
        throw Exception("invalid data type in \"Weights\" property of deformer");
      weights = p->ToSingles();
    }
    std::vector<Int64> indexes;
    if (const TFBXNode* n = cluster->FindFirstNode("Indexes")) {
      const TFBXProperty* p = n->Prop(0);
      if (!p || (p->TypeCode() != 'i' && p->TypeCode() != 'l'))
        throw Exception("invalid data type in \"Indexes\" property of deformer");
      indexes = p->ToInt64s();
    }
    // Weights and indexes pair up; a longer list's rest has no partner.
    const size_t n = std::min(weights.size(), indexes.size());
    // With 5 weights and 4 indexes, n is 4 and the fifth weight is dropped.
    link->Weights().assign(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(n));
    link->Indices().resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Checked at full 64-bit width before narrowing, so a huge index cannot wrap into range.
      // With 8 control points, 7 passes and 8 is refused.
      if (indexes[i] < 0 || indexes[i] >= controlPoints)
        throw Exception(Format("cluster index %d outside the %d control points of \"%s\"",
                               {static_cast<int64_t>(indexes[i]), controlPoints,
                                mesh ? mesh->Id() : std::string()}));
      link->Indices()[i] = static_cast<Integer>(indexes[i]);
    }
  }
}

// Links nothing itself: it hands the controller's skin, or null without a controller, to
// ApplyBindPose.
void TFBXJointRefDef::LinkSubJoints(TControllerDef* ACtrl) { ApplyBindPose(ACtrl ? ACtrl->Skin() : nullptr); }

}  // namespace Korvane
