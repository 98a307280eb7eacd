/*
 * Turns an armature definition into trees of joints, binds them to the meshes they deform, and
 * rewrites those meshes' vertex positions on the processor. Loading comes first: root joints are
 * created, target meshes get their vertex weights, then the inverse bind matrices are computed.
 * Drawing calls AnimateSkin, which refreshes the joints' offset matrices and then blends them per
 * vertex, so it depends on what loading prepared. The joint map, keyed by joint definition,
 * connects the two halves. The lists hold plain pointers, which Notification removes when an
 * object is freed.
 */
#include "lib/animation/Korvane.Armature.h"

#include <algorithm>

#include "lib/animation/Korvane.Animation.Skinning.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneArmature, "Korvane.Armature")

namespace {
// Installs the hooks during static initialisation and empties them on destruction. The joint
// display hooks cast without a check, so they may be given only components for which IsArmature
// returns true.
struct TRegistration {
  TRegistration() {
    RegisterClasses({TKorvaneArmature::ClassInfo()});
    // The model's armature steps: building one per armature definition, and
    // the joints display of the armatures it owns.
    TKorvaneModel::TArmatureHooks& hooks = TKorvaneModel::ArmatureHooks;
    hooks.IsArmature = [](TComponent* AComponent) { return dynamic_cast<TKorvaneArmature*>(AComponent) != nullptr; };
    hooks.Build = [](TKorvaneModel* AModel, TCustomDef* ADef) -> TComponent* {
      TKorvaneArmature* armature = TKorvaneArmature::Create(AModel);
      armature->SetStored(false);
      // The parent has to be set before loading: Model() reads it, and the build finds the
      // controllers' target meshes through the model. Without it a definition with controllers
      // would end in an exception.
      armature->SetParent(AModel);
      armature->LoadFromDefinition(ADef);
      return armature;
    };
    hooks.GetShowJoints = [](TComponent* A) { return static_cast<TKorvaneArmature*>(A)->ShowJoints(); };
    hooks.SetShowJoints = [](TComponent* A, bool V) { static_cast<TKorvaneArmature*>(A)->SetShowJoints(V); };
    hooks.GetJointsColor = [](TComponent* A) { return static_cast<TKorvaneArmature*>(A)->JointsRenderColor(); };
    hooks.SetJointsColor = [](TComponent* A, TAlphaColor V) {
      static_cast<TKorvaneArmature*>(A)->SetJointsRenderColor(V);
    };
  }
  ~TRegistration() {
    UnRegisterClasses({TKorvaneArmature::ClassInfo()});
    TKorvaneModel::ArmatureHooks = {};
  }
} Registration;
}  // namespace

std::atomic<Integer> TKorvaneArmature::FArmatureCounter{0};

// The skinning arrays of one mesh's vertex joints list, made once and
// reused while the list stays the same.
struct TKorvaneArmature::TBindingEntry {
  TKorvaneMesh* Mesh = nullptr;
  TVertexJointsList* List = nullptr;
  // No list has a count of -1, so a new entry is filled at its first use.
  Integer Count = -1;
  TSkinBinding Binding;
};

TKorvaneArmature::TKorvaneArmature(TComponent* AOwner)
    : TKorvaneTransform(AOwner), ArmatureIndex(FArmatureCounter.fetch_add(1)) {
  SetFrustumCullingCheck(false);
}

TKorvaneArmature::~TKorvaneArmature() {
  for (TKorvaneTransform* root : FSkeletons) root->RemoveFreeNotification(this);
  for (TKorvaneMesh* mesh : FMeshes) mesh->RemoveFreeNotification(this);
  for (const auto& pair : FJointMap) pair.Value->RemoveFreeNotification(this);
  FSkeletons.clear();
  FMeshes.clear();
  FJointMap.Clear();
  FBindings.clear();
}

// Drops the pointers to a component that is going away from the root list, the mesh list, the
// prepared bindings and the joint map. A root joint can stand in both the root list and the map,
// so both are searched.
void TKorvaneArmature::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove || !AComponent) return;
  std::erase(FSkeletons, AComponent);
  std::erase(FMeshes, AComponent);
  std::erase_if(FBindings, [AComponent](const auto& E) { return E->Mesh == AComponent; });
  // Compared as components: a joint being destroyed is no joint any more.
  std::vector<TJointDef*> gone;
  for (const auto& pair : FJointMap)
    if (static_cast<TComponent*>(pair.Value) == AComponent) gone.push_back(pair.Key);
  for (TJointDef* def : gone) FJointMap.Remove(def);
}

// The first joint entered for a definition stays, and later calls for it change nothing.
// Duplication relies on this, as a joint's own hook and the armature's may both offer the same
// pair.
void TKorvaneArmature::LinkJoint(TJointDef* ADef, TKorvaneJoint* AJoint) {
  if (!AJoint || FJointMap.ContainsKey(ADef)) return;
  FJointMap.Add(ADef, AJoint);
  AJoint->FreeNotification(this);
}

TKorvaneJoint* TKorvaneArmature::FindJoint(TJointDef* ADef) const {
  TKorvaneJoint* joint = nullptr;
  FJointMap.TryGetValue(ADef, joint);
  return joint;
}

void TKorvaneArmature::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl) {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TKorvaneArmature::PrepareSkinAnimation() {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->PrepareSkinAnimation();
}

// Needs the inverse bind matrices of ACtrl and reads the joints' present absolute matrices, so
// whatever poses the joints has to run before it.
void TKorvaneArmature::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->PrepareSkinAnimationStep(ACtrl);
}

// Only the roots are asked: a joint further down that was switched on by itself does not count.
bool TKorvaneArmature::ShowJoints() const {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root); joint && joint->ShowJoint()) return true;
  return false;
}

void TKorvaneArmature::SetShowJoints(bool AValue) {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->SetShowJoint(AValue);
}

TAlphaColor TKorvaneArmature::JointsRenderColor() const {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) return joint->JointRenderColor();
  return 0xFFFFFFFF;
}

void TKorvaneArmature::SetJointsRenderColor(TAlphaColor AValue) {
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->SetJointRenderColor(AValue);
}

// Only the direct parent counts. With another object in between, the armature has no model, and so
// no animation manager and no target lookup.
TKorvaneModel* TKorvaneArmature::Model() const { return dynamic_cast<TKorvaneModel*>(Parent()); }

void TKorvaneArmature::ResolvingSegment(const std::string& AId, TKorvaneTransform* ATarget) {
  if (TKorvaneModel* model = Model()) model->ResolvingSegment(AId, ATarget);
}

TKorvaneAnimationManager* TKorvaneArmature::AnimationManager() const {
  TKorvaneModel* model = Model();
  return model ? model->AnimationManager() : nullptr;
}

// ---------------------------------------------------------------------------
// Loading

void TKorvaneArmature::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  inherited::LoadFromDefinition(ADef);
  if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
  SetName(SanitizeComponentName(ADef->Id()));
  ResolvingSegment(ADef->Id(), this);
  auto* def = dynamic_cast<TArmatureDef*>(ADef);
  if (!def) throw EInvalidCast("Invalid class typecast");
  // Controllers name their own skeleton roots and target meshes. Without them there is nothing to
  // weight, so only the root joint's tree is built and no mesh joins the skinning.
  if (def->Controllers().Count() == 0)
    BuildFromRootJoint(def);
  else
    BuildFromControllers(def);
}

bool TKorvaneArmature::SkeletonRootExists(TJointDef* ADef) const {
  return std::any_of(FSkeletons.begin(), FSkeletons.end(), [ADef](TKorvaneTransform* R) { return R->Def == ADef; });
}

TKorvaneJoint* TKorvaneArmature::CreateRootJoint(TJointDef* ADef) {
  TKorvaneJoint* joint = TKorvaneJoint::Create(this);
  joint->SetStored(false);
  // Set before loading, because the joint finds its armature by walking up its parents and enters
  // its descendants into the joint map while it loads. Left out of the map, they would make the
  // lookup in AnimateSkin raise.
  joint->SetParent(this);
  joint->LoadFromDefinition(ADef);
  LinkJoint(ADef, joint);
  FSkeletons.push_back(joint);
  // LinkJoint asks for the notification only when it adds an entry. A definition that is mapped
  // already, such as a child joint of another skeleton, still needs this request for the root
  // list.
  joint->FreeNotification(this);
  return joint;
}

void TKorvaneArmature::BuildFromRootJoint(TArmatureDef* ADef) {
  if (!ADef->Root()) {
    Log::d(Format("armature definition `%s` without controller or root joint", {ADef->Id()}));
    return;
  }
  TKorvaneJoint* joint = CreateRootJoint(ADef->Root());
  ResolvingSegment(ADef->Root()->Id(), joint);
}

// Adding a mesh twice has no effect, so a mesh targeted by two controllers is skinned once per
// pass.
void TKorvaneArmature::AddMesh(TKorvaneMesh* AMesh) {
  if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
  FMeshes.push_back(AMesh);
  AMesh->FreeNotification(this);
}

void TKorvaneArmature::LinkMesh(TKorvaneMesh* AMesh, TControllerDef* ACtrl, const std::vector<TKorvaneJoint*>& AJoints,
                                TTransformDef* ATransform) {
  AddMesh(AMesh);
  // A mesh that already has vertex joints keeps them: it is listed for skinning but not weighted
  // again, so the first controller to reach it decides its weights.
  if (AMesh->VertexJointsExist()) return;
  AMesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
  for (TKorvaneJoint* joint : AJoints) joint->ApplyJointInfoToArmature(ACtrl, AMesh->VertexJoints(), ATransform);
}

// For each controller this finds or creates the root joints, resolves the target mesh, weights it,
// and then computes the inverse bind matrices. The matrices need the roots to exist, with the
// local bind transforms that their load has stored.
void TKorvaneArmature::BuildFromControllers(TArmatureDef* ADef) {
  TKorvaneModel* model = Model();
  for (TControllerDef* controller : ADef->Controllers()) {
    if (!controller) continue;
    // The roots this controller's skin names; a root that an earlier
    // controller built already is weighted through that joint.
    std::vector<TKorvaneJoint*> joints;
    if (TSkinDef* skin = controller->Skin())
      for (TJointRefDef* ref : skin->Skeletons()) {
        TJointDef* rootDef = ref ? ref->Joint() : nullptr;
        if (!rootDef) continue;
        TKorvaneJoint* joint = nullptr;
        for (TKorvaneTransform* root : FSkeletons)
          if (root->Def == rootDef) joint = dynamic_cast<TKorvaneJoint*>(root);
        if (!joint && !SkeletonRootExists(rootDef)) joint = CreateRootJoint(rootDef);
        if (!joint) continue;
        if (std::find(joints.begin(), joints.end(), joint) == joints.end()) joints.push_back(joint);
      }

    const std::string targetId = controller->Target() ? controller->Target()->Id() : std::string();
    auto* target = model ? dynamic_cast<TKorvaneTransform*>(model->FindControlByDeepSearch(targetId)) : nullptr;
    // A target that cannot be found stops the load with an exception, also when the armature has
    // no model. One that is found but is no mesh is passed over.
    if (!target) {
      if (model) model->DebugOut(false);
      throw Exception(Format("failed to link target to armature - control `%s` not found", {targetId}));
    }
    auto* mesh = dynamic_cast<TKorvaneMesh*>(target);
    if (!mesh) continue;
    // Decides who carries the vertices. A mesh without sub-meshes, or with vertices of its own, is
    // linked itself. One with three sub-meshes and an empty buffer is only a container, so the
    // three are linked, each with its own definition to select its weights.
    TVertexBuffer* own = mesh->MeshData() ? mesh->MeshData()->VertexBuffer() : nullptr;
    if (mesh->Meshes().empty() || (own && own->Length() > 0)) {
      LinkMesh(mesh, controller, joints, nullptr);
    } else {
      for (TKorvaneMesh* sub : mesh->Meshes()) LinkMesh(sub, controller, joints, sub->MeshDef());
    }
    CalculateInverseBindTransformMatrix(controller);
  }
  // Weights may have been written into lists that BindingOf compares only by address and count, so
  // every prepared binding is dropped.
  FBindings.clear();
}

// ---------------------------------------------------------------------------
// Skinning and drawing

const TSkinBinding& TKorvaneArmature::BindingOf(TKorvaneMesh* AMesh) {
  // Needs a mesh whose vertex joints list is not null. Entries are held by unique_ptr, so the
  // returned reference stays good when the vector grows.
  TVertexJointsList* list = AMesh->VertexJoints();
  auto it = std::find_if(FBindings.begin(), FBindings.end(), [AMesh](const auto& E) { return E->Mesh == AMesh; });
  if (it == FBindings.end()) {
    FBindings.push_back(std::make_unique<TBindingEntry>());
    it = std::prev(FBindings.end());
    (*it)->Mesh = AMesh;
  }
  TBindingEntry& entry = **it;
  // Only a new list or a changed count rebuilds the arrays. Code that edits weights in place and
  // keeps the count has to clear FBindings.
  if (entry.List != list || entry.Count != list->Count()) {
    entry.Binding = TSkinBinding(*list);
    entry.List = list;
    entry.Count = list->Count();
  }
  return entry.Binding;
}

void TKorvaneArmature::AnimateSkin(const TSkinTargetBuffers* AMeshBuffers) {
  TKorvaneAnimation* current = nullptr;
  if (TKorvaneAnimationManager* manager = AnimationManager()) current = manager->Current();
  // A cacheable animation is skinned until its buffering is Ready, whether it runs or not; any
  // other is skinned only while it runs. With no current animation the joints' present pose is
  // skinned.
  if (current) {
    TAnimationDef* def = current->Def();
    if (def && def->IsCacheable()) {
      if (def->BufferingState() == TAnimationBufferingState::Ready) return;
    } else if (!current->IsRunning()) {
      return;
    }
  }
  // All controllers are refreshed before the first mesh is touched, since each mesh reads the
  // offsets of its own list's controller.
  if (auto* def = dynamic_cast<TArmatureDef*>(Def))
    for (TControllerDef* controller : def->Controllers()) PrepareSkinAnimationStep(controller);

  const bool useTransform = current && current->UseTransform();
  const TMatrix3D* transform = useTransform ? &current->TransformMatrix() : nullptr;
  std::vector<const TMatrix3D*> offsets;
  for (TKorvaneMesh* mesh : FMeshes) {
    TVertexJointsList* list = mesh->VertexJoints();
    if (!list) continue;
    TVertexBuffer* target = nullptr;
    // A buffer passed in for the mesh's definition wins. Otherwise the mesh's own buffer is used,
    // also when AMeshBuffers is given but lacks the definition.
    if (TMeshDef* meshDef = mesh->MeshDef(); AMeshBuffers && meshDef) AMeshBuffers->TryGetValue(meshDef, target);
    if (!target && mesh->MeshData()) target = mesh->MeshData()->VertexBuffer();
    if (!target || target->Length() == 0 || !target->HasAttribute(TVertexFormat::Vertex)) continue;
    const TSkinBinding& binding = BindingOf(mesh);
    // Each joint looked up once per pass; one missing from the map raises
    // before anything is written.
    offsets.clear();
    for (TJointDef* jointDef : binding.Joints()) {
      TKorvaneJoint* joint = FJointMap.Items(jointDef);
      // The entries line up with binding.Joints() by position, so a null is pushed too when the
      // controller's index is out of range; leaving it out would shift the later matrices to the
      // wrong joints.
      offsets.push_back(joint ? joint->CurrentOffsetMatrixPtr(list->Controller()) : nullptr);
    }
    // Positions go through the buffer's layout (a position-only copy has a
    // stride of 12), never past its last vertex.
    binding.Skin(offsets, transform,
                 reinterpret_cast<std::byte*>(target->Buffer() + target->AttributeOffset(TVertexFormat::Vertex)),
                 static_cast<size_t>(target->VertexSize()), target->Length());
  }
}

void TKorvaneArmature::Render() {
  inherited::Render();
  AnimateSkin(nullptr);
}

void TKorvaneArmature::DebugOut() const {
  Log::d(Format("Armature::%s", {QualifiedName()}));
  for (TKorvaneTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(root)) joint->DebugOut("    ");
}

void TKorvaneArmature::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  inherited::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TKorvaneArmature*>(ASource);
  if (!source || !ADuplicator) return;
  // The copy's lists name the copies of what the source's name. The joints'
  // own hooks run before their parents are set, so the joint map and the
  // child joint lists are made here, where every joint is copied.
  auto copyOf = [ADuplicator](TObject* AObject) -> TObject* {
    // Stays null for an object that was not duplicated, and the loops below then leave it out.
    TObject* copy = nullptr;
    ADuplicator->ObjectMap().TryGetValue(AObject, copy);
    return copy;
  };
  for (TKorvaneTransform* root : source->FSkeletons)
    if (auto* copy = dynamic_cast<TKorvaneTransform*>(copyOf(root));
        copy && std::find(FSkeletons.begin(), FSkeletons.end(), copy) == FSkeletons.end()) {
      FSkeletons.push_back(copy);
      copy->FreeNotification(this);
    }
  for (const auto& pair : source->FJointMap) {
    auto* copy = dynamic_cast<TKorvaneJoint*>(copyOf(pair.Value));
    if (!copy) continue;
    LinkJoint(pair.Key, copy);
    for (TKorvaneJoint* child : pair.Value->Joints())
      if (auto* childCopy = dynamic_cast<TKorvaneJoint*>(copyOf(child))) copy->AddJoint(childCopy);
  }
  // A mesh that was not copied along is not listed, so the copy does not skin the source's mesh.
  for (TKorvaneMesh* mesh : source->FMeshes)
    if (auto* copy = dynamic_cast<TKorvaneMesh*>(copyOf(mesh))) AddMesh(copy);
  FBindings.clear();
}

}  // namespace Korvane
