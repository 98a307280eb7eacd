/*
 * Implements one joint of a skeleton, which creates its child joints from their definitions and
 * hands the weighting, bind and pose steps down to them. A joint keeps three matrices per skin
 * controller, in slots chosen by the controller's index: local bind, inverse bind and current
 * offset. They are filled in that order: loading stores the first, the armature's build derives
 * the second from it or from the controller's joint reference, and a skinning pass computes the
 * third from the second and the joint's present pose. The armature reads the offsets by pointer
 * while it blends vertices.
 */
#include "lib/animation/Korvane.Joint.h"

#include <algorithm>

#include "lib/animation/Korvane.Animation.Skinning.h"
#include "lib/animation/Korvane.Armature.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneJoint, "Korvane.Joint")

namespace {
struct TJointRegistration {
  TJointRegistration() { RegisterClasses({TKorvaneJoint::ClassInfo()}); }
  ~TJointRegistration() { UnRegisterClasses({TKorvaneJoint::ClassInfo()}); }
} JointRegistration;
}  // namespace

TKorvaneJoint::TKorvaneJoint(TComponent* AOwner) : TKorvaneTransform(AOwner) {
  FLocalBindTransforms.fill(TMatrix3D::Identity());
  FInverseBindTransforms.fill(TMatrix3D::Identity());
  FCurrentOffsetMatrices.fill(TMatrix3D::Identity());
  SetFrustumCullingCheck(false);
}

TKorvaneJoint::~TKorvaneJoint() { ClearJoints(); }

// A null controller gives -1. With the limit of 16 that the error texts name, indexes 0 to 15 pass
// and 16 fails. On failure the getters fall back to identity or null, whereas the writing methods
// throw.
bool TKorvaneJoint::ValidIndex(TControllerDef* ACtrl, Integer& AIndex) {
  AIndex = ACtrl ? ACtrl->Index() : -1;
  return AIndex >= 0 && AIndex < MaxControllers;
}

TMatrix3D TKorvaneJoint::GetLocalBindTransform(TControllerDef* AIndex) const {
  Integer idx;
  return ValidIndex(AIndex, idx) ? FLocalBindTransforms[static_cast<size_t>(idx)] : TMatrix3D::Identity();
}

TMatrix3D TKorvaneJoint::GetInverseBindTransform(TControllerDef* AIndex) const {
  Integer idx;
  return ValidIndex(AIndex, idx) ? FInverseBindTransforms[static_cast<size_t>(idx)] : TMatrix3D::Identity();
}

TMatrix3D TKorvaneJoint::GetCurrentOffsetMatrix(TControllerDef* AIndex) const {
  Integer idx;
  return ValidIndex(AIndex, idx) ? FCurrentOffsetMatrices[static_cast<size_t>(idx)] : TMatrix3D::Identity();
}

// Points into the joint's own array: it is good while the joint lives, and the matrix behind it
// changes with the next PrepareSkinAnimationStep.
const TMatrix3D* TKorvaneJoint::CurrentOffsetMatrixPtr(TControllerDef* AIndex) const {
  Integer idx;
  return ValidIndex(AIndex, idx) ? &FCurrentOffsetMatrices[static_cast<size_t>(idx)] : nullptr;
}

void TKorvaneJoint::SetLocalBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  Integer idx;
  if (!ValidIndex(ACtrl, idx))
    throw Exception("invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
  FLocalBindTransforms[static_cast<size_t>(idx)] = AMatrix;
}

void TKorvaneJoint::SetLocalTransformMatrix(const TMatrix3D& AMatrix) { inherited::SetLocalTransformMatrix(AMatrix); }

void TKorvaneJoint::SetShowJoint(bool AValue) {
  FShowJoint = AValue;
  for (TKorvaneJoint* joint : FJoints) joint->SetShowJoint(AValue);
}

void TKorvaneJoint::SetJointRenderColor(TAlphaColor AValue) {
  FJointRenderColor = AValue;
  for (TKorvaneJoint* joint : FJoints) joint->SetJointRenderColor(AValue);
}

// Only joints may stand between this joint and its armature; any other object on the way up ends
// the search with null.
TKorvaneArmature* TKorvaneJoint::Armature() const {
  // Iterative: joint chains from files may be long.
  for (TFmxObject* p = Parent(); p; p = p->Parent()) {
    if (auto* armature = dynamic_cast<TKorvaneArmature*>(p)) return armature;
    if (!dynamic_cast<TKorvaneJoint*>(p)) return nullptr;
  }
  return nullptr;
}

bool TKorvaneJoint::IsSkeletonRoot() const {
  TKorvaneArmature* armature = Armature();
  if (!armature) return false;
  const auto& roots = armature->Skeletons();
  return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Lists a child without owning it. Repeats are ignored, which lets loading and duplication both
// call this.
void TKorvaneJoint::AddJoint(TKorvaneJoint* AJoint) {
  if (!AJoint || std::find(FJoints.begin(), FJoints.end(), AJoint) != FJoints.end()) return;
  FJoints.push_back(AJoint);
  // Child joints of another owner (copies) are watched across owners.
  AJoint->FreeNotification(this);
}

TKorvaneJoint* TKorvaneJoint::FindJoint(TJointDef* ADef) const {
  for (TKorvaneJoint* joint : FJoints) {
    if (joint->Def == ADef) return joint;
    if (TKorvaneJoint* found = joint->FindJoint(ADef)) return found;
  }
  return nullptr;
}

void TKorvaneJoint::ClearJoints() {
  for (TKorvaneJoint* joint : FJoints) joint->RemoveFreeNotification(this);
  FJoints.clear();
}

void TKorvaneJoint::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove) std::erase(FJoints, AComponent);
}

TMatrix3D TKorvaneJoint::GetSkeletonTransformMatrix() const {
  TKorvaneArmature* armature = Armature();
  // The product reads from left to right: joint to world, then world to armature.
  return armature ? AbsoluteMatrix() * armature->InvAbsoluteMatrix() : AbsoluteMatrix();
}

void TKorvaneJoint::LoadFromDefinition(TCustomDef* ADef) {
  if (auto* joint = dynamic_cast<TJointDef*>(ADef)) {
    LoadFromDefinition(joint);
    return;
  }
  inherited::LoadFromDefinition(ADef);
}

void TKorvaneJoint::LoadFromDefinition(TJointDef* ADef) {
  if (!ADef) throw Exception("failed to load joint instance - definition missing");
  // Definitions made in memory are not bounded by the readers' nesting cap.
  static thread_local int depth = 0;
  if (depth >= MaxDefinitionNesting)
    throw Exception(Format("joint hierarchy deeper than %d levels", {MaxDefinitionNesting}));
  ++depth;
  // Created after the check, so a refused call, which has not counted itself, does not count down
  // either. It also runs when a child's load throws, which keeps this thread's counter right for
  // the next load.
  const TFinally leave([] { --depth; });

  inherited::LoadFromDefinition(ADef);
  if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
  // Joint ids repeat across skeletons and files: the name is made free.
  SetName(GetUniqueComponentName(this, SanitizeComponentName(ADef->Id())));
  FSkinned = true;

  TKorvaneArmature* armature = Armature();
  if (TJointDef::TJointDictionary* children = ADef->Joints()) {
    for (const auto& pair : *children) {
      TJointDef* childDef = pair.Value;
      if (!childDef) continue;
      TKorvaneJoint* joint = TKorvaneJoint::Create(this);
      joint->SetStored(false);
      // The parent has to be set before the child loads, since the child looks for the armature
      // through it in order to register its own children.
      joint->SetParent(this);
      joint->LoadFromDefinition(childDef);
      AddJoint(joint);
      if (armature) {
        armature->LinkJoint(childDef, joint);
        armature->ResolvingSegment(childDef->Id(), joint);
      }
    }
  }
  // Each controller of the definition's armature gets the same transform in its own slot. An index
  // out of range makes the load throw.
  if (TArmatureDef* armatureDef = ADef->Armature())
    for (TControllerDef* controller : armatureDef->Controllers()) SetLocalBindTransformMatrix(controller, ADef->Transform());
}

// Adds the weights of this joint and its descendants to AVertices. ATransform, if given, replaces
// the target named by the joint reference; the armature passes it to weight sub-meshes one by one.
void TKorvaneJoint::ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
  if (!ACtrl || !AVertices) return;
  auto* jointDef = dynamic_cast<TJointDef*>(Def);
  // A joint that the controller does not refer to adds no weights, but its children are still
  // visited.
  if (TJointRefDef* ref = jointDef ? ACtrl->GetJointRef(jointDef) : nullptr) {
    TTransformDef* target = ATransform ? ATransform : ref->Target();
    if (!target) {
      Log::d(Format("TKorvaneJoint.ApplyJointInfoToArmature - target not set for reference-joint %s", {jointDef->Id()}));
      return;
    }
    if (auto* mesh = dynamic_cast<TMeshDef*>(target)) ApplyJointReferenceWeights(*ref, mesh, jointDef, *AVertices);
  }
  for (TKorvaneJoint* joint : FJoints) {
    if (!joint) throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
    joint->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
  }
}

void TKorvaneJoint::CalculateInverseBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform) {
  if (!ACtrl) return;
  Integer idx;
  const bool valid = ValidIndex(ACtrl, idx);
  auto* jointDef = dynamic_cast<TJointDef*>(Def);
  TJointRefDef* ref = jointDef ? ACtrl->GetJointRef(jointDef) : nullptr;
  TSkinDef* skin = ACtrl->Skin();
  TMatrix3D bind;
  TMatrix3D inverse;
  // Under an armature the stored inverse is used only if the skin's bind shape matrix is identity.
  // Otherwise the bind matrix comes from the hierarchy: with pure translations, a local (1, 0, 0)
  // under a parent at (0, 2, 0) gives a bind of (1, 2, 0) and an inverse of (-1, -2, 0).
  if (ref && ref->IsInvBindMatrixAvailable() && (!Armature() || (skin && skin->BindShapeMatrixIsIdentity()))) {
    inverse = ref->InvBindMatrix();
    // Turned back into a bind matrix, because children without a usable stored inverse build on
    // it.
    bind = inverse.Inverse();
  } else {
    const TMatrix3D local = valid ? FLocalBindTransforms[static_cast<size_t>(idx)] : TMatrix3D::Identity();
    bind = local * AParentBindTransform;
    inverse = bind.Inverse();
  }
  if (!valid)
    throw Exception(
        "invalid controller index to set InverseBindTransform in HAnim joint - max. 16 controllers allowed");
  FInverseBindTransforms[static_cast<size_t>(idx)] = inverse;
  // Walks the owned components, while weighting and posing walk FJoints. Children made by
  // LoadFromDefinition are in both; a copied joint takes its matrices from the source instead.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(Components(i))) joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

void TKorvaneJoint::PrepareSkinAnimation() {
  for (TKorvaneJoint* joint : FJoints) joint->PrepareSkinAnimation();
}

void TKorvaneJoint::PrepareSkinAnimationStep(TControllerDef* ACtrl) {
  TKorvaneArmature* armature = Armature();
  // Both matrices are the same for the whole tree, so they are computed once here and handed down,
  // which spares each joint the inversions.
  const TMatrix3D toArmature = armature ? armature->InvAbsoluteMatrix() : TMatrix3D::Identity();
  TTransformDef* target = ACtrl && ACtrl->Skin() ? ACtrl->Skin()->Target() : nullptr;
  PrepareSkinAnimationStep(ACtrl, toArmature, target ? target->Transform().Inverse() : TMatrix3D::Identity());
}

void TKorvaneJoint::PrepareSkinAnimationStep(TControllerDef* ACtrl, const TMatrix3D& AToArmature,
                                             const TMatrix3D& AInverseTarget) {
  Integer idx;
  const bool valid = ValidIndex(ACtrl, idx);
  const TMatrix3D inverse = valid ? FInverseBindTransforms[static_cast<size_t>(idx)] : TMatrix3D::Identity();
  // Undoes the bind pose, applies the present pose in armature space, then the inverse of the skin
  // target's transform. With translations only and an identity target, a joint bound at (1, 2, 0)
  // and now at (1, 5, 0) gives a shift of (0, 3, 0). In the bind pose the result is identity and
  // vertices stay put.
  const TMatrix3D offset = inverse * (AbsoluteMatrix() * AToArmature) * AInverseTarget;
  if (!valid)
    throw Exception(
        "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");
  FCurrentOffsetMatrices[static_cast<size_t>(idx)] = offset;
  // Without a joint definition the walk stops here, and the joints below keep their earlier
  // offsets.
  if (dynamic_cast<TJointDef*>(Def))
    for (TKorvaneJoint* joint : FJoints) joint->PrepareSkinAnimationStep(ACtrl, AToArmature, AInverseTarget);
}

void TKorvaneJoint::RenderJoint(TContext3D* AContext) {
  if (!FShowJoint || !AContext) return;
  // Each draw tells a render pass's OnApplyMaterial, whose handler may free
  // this joint (with its armature) or the context: the drawing ends there,
  // and the matrix is given back to a context that lives.
  const TLives drawing(this, AContext);
  const TLifeWatch contextLife = AContext->Life();
  const TMatrix3D saved = AContext->CurrentMatrix();
  const TFinally restore([&] {
    if (contextLife.Alive()) AContext->SetMatrix(saved);
  });
  // The cube and the line are given in absolute positions, so no other transform may be active.
  AContext->SetMatrix(TMatrix3D::Identity());
  const TPoint3D position = AbsolutePosition();
  AContext->DrawCube(position, FJointRenderSize, 1, FJointRenderColor);
  if (!drawing.Alive()) return;
  auto* def = dynamic_cast<TJointDef*>(Def);
  TJointDef* parentDef = def ? def->Parent() : nullptr;
  // Neither the root nor its direct children get a line. In a chain of hip, knee and ankle with
  // the hip as root, only the ankle is joined to its parent.
  if (!parentDef || !parentDef->Parent()) return;
  TKorvaneArmature* armature = Armature();
  if (TKorvaneJoint* parent = armature ? armature->FindJoint(parentDef) : nullptr)
    AContext->DrawLine(position, parent->AbsolutePosition(), 1, 0xFFFFFFFF);
}

void TKorvaneJoint::Render() {
  TContext3D* context = Context();
  const TLives drawing(this, context);
  RenderJoint(context);
  // Drawing may have destroyed this joint, and the inherited call would then run on a dead object.
  if (!drawing.Alive()) return;
  inherited::Render();
}

void TKorvaneJoint::DebugOut(const std::string& ATab) const {
  if (auto* def = dynamic_cast<TJointDef*>(Def)) {
    TArmatureDef* armatureDef = def->Armature();
    const Integer controllers = armatureDef ? static_cast<Integer>(armatureDef->Controllers().Count()) : 0;
    Log::d(Format("%s%s\n\rCurrent=[%s][controllers=%d]",
                  {ATab, QualifiedName(), Matrix3DToStr(def->Transform(), ' '), controllers}));
  }
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TKorvaneJoint*>(Components(i))) joint->DebugOut(ATab + "    ");
}

void TKorvaneJoint::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  inherited::DoDuplicate(ASource, ADuplicator);
  // The bind pose is the source's: its matrices were computed when the
  // armature linked its meshes, which a copy does not do again.
  if (auto* source = dynamic_cast<TKorvaneJoint*>(ASource)) {
    FLocalBindTransforms = source->FLocalBindTransforms;
    FInverseBindTransforms = source->FInverseBindTransforms;
    FCurrentOffsetMatrices = source->FCurrentOffsetMatrices;
    FSkinned = source->FSkinned;
    FShowJoint = source->FShowJoint;
    FJointRenderColor = source->FJointRenderColor;
    FJointRenderSize = source->FJointRenderSize;
  }
  // The parent may not be set yet when this runs; both lookups then find nothing, and the
  // armature's DoDuplicate makes the links. Where both make them, AddJoint and LinkJoint ignore
  // the repeat.
  if (auto* parent = dynamic_cast<TKorvaneJoint*>(Parent())) parent->AddJoint(this);
  if (TKorvaneArmature* armature = Armature())
    if (auto* def = dynamic_cast<TJointDef*>(Def)) armature->LinkJoint(def, this);
}

}  // namespace Korvane
