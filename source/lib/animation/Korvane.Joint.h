// A joint of a skeleton: a transform node that key animations move by its
// TransformMatrix, carrying per skin controller (at most 16) its local bind
// matrix, its inverse bind matrix relative to the armature and its current
// offset matrix. Joints are built by an armature (Korvane.Armature) from the
// joint definitions and can draw themselves as small cubes joined by lines.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "lib/scene/Korvane.Transform.h"

namespace Korvane {

class TJointDef;
class TControllerDef;
class TVertexJointsList;
class TKorvaneArmature;

// Per controller Index (0..15), one matrix.
using TKorvaneJointLocalTransform = std::array<TMatrix3D, 16>;

class TKorvaneJoint : public TKorvaneTransform {
  KORVANE_CLASS(TKorvaneJoint, TKorvaneTransform)
 public:
  static constexpr Integer MaxControllers = 16;

  // No frustum culling; every matrix the identity; a red cube of 0.25 that
  // is not shown.
  explicit TKorvaneJoint(TComponent* AOwner);
  ~TKorvaneJoint() override;

  // The matrices kept for ACtrl's Index; the identity for an index outside
  // 0..15 (or no controller).
  TMatrix3D GetLocalBindTransform(TControllerDef* AIndex) const;
  TMatrix3D GetInverseBindTransform(TControllerDef* AIndex) const;
  TMatrix3D GetCurrentOffsetMatrix(TControllerDef* AIndex) const;
  // The stored offset for a skinning pass; nil outside 0..15.
  const TMatrix3D* CurrentOffsetMatrixPtr(TControllerDef* AIndex) const;
  // Raises "invalid controller index to set LocalBindTransform in HAnim
  // joint - max. 16 controllers allowed" outside 0..15.
  virtual void SetLocalBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AMatrix);
  void SetLocalTransformMatrix(const TMatrix3D& AMatrix) override;

  // Loaded from a joint definition.
  bool Skinned() const { return FSkinned; }
  bool ShowJoint() const { return FShowJoint; }
  // Also on every child joint, recursively.
  void SetShowJoint(bool AValue);
  TAlphaColor JointRenderColor() const { return FJointRenderColor; }
  void SetJointRenderColor(TAlphaColor AValue);
  const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
  void SetJointRenderSize(const TPoint3D& AValue) { FJointRenderSize = AValue; }
  // The child joints in the order added (not owned; a child joint that is
  // freed leaves the list).
  const std::vector<TKorvaneJoint*>& Joints() const { return FJoints; }

  // The parent when it is an armature, else the parent joint's armature.
  TKorvaneArmature* Armature() const;
  bool IsSkeletonRoot() const;

  // Appends AJoint unless listed.
  void AddJoint(TKorvaneJoint* AJoint);
  // Depth first over Joints: the child of that definition, else its own
  // search; nil.
  TKorvaneJoint* FindJoint(TJointDef* ADef) const;
  // Empties Joints (the joints themselves stay).
  void ClearJoints();
  // The joint's absolute matrix relative to its armature's.
  TMatrix3D GetSkeletonTransformMatrix() const;

  // Builds the joint and its child joints (owned and parented here, not
  // stored) from ADef; raises "failed to load joint instance - definition
  // missing" for nil.
  virtual void LoadFromDefinition(TJointDef* ADef);
  // A joint definition goes to the joint loader, anything else to the
  // transform node's.
  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadChildrenFromDefinition(TTransformDef*) override {}

  // Adds this joint's weights (and its child joints') to AVertices, the
  // vertex joints list made for ACtrl; ATransform is the mesh definition
  // the list belongs to (nil: the reference's own target).
  void ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices, TTransformDef* ATransform);
  // The inverse bind matrices of ACtrl for this joint and every joint below
  // it, AParentBindTransform being the parent's bind matrix.
  void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform);
  void PrepareSkinAnimation();
  // The current offset of ACtrl for this joint and the joints below it:
  // inverse bind x skeleton matrix x inverse of the skin target's matrix.
  void PrepareSkinAnimationStep(TControllerDef* ACtrl);

  // With ShowJoint and a context: a cube at the joint and a line to its
  // parent joint (none to a root).
  virtual void RenderJoint(TContext3D* AContext);
  void DebugOut(const std::string& ATab) const;
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Render() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  static bool ValidIndex(TControllerDef* ACtrl, Integer& AIndex);
  // The step with the armature's inverse absolute matrix and the inverse
  // of the skin target's matrix worked out once for the whole tree.
  void PrepareSkinAnimationStep(TControllerDef* ACtrl, const TMatrix3D& AToArmature, const TMatrix3D& AInverseTarget);

  TKorvaneJointLocalTransform FLocalBindTransforms;
  TKorvaneJointLocalTransform FInverseBindTransforms;
  TKorvaneJointLocalTransform FCurrentOffsetMatrices;
  bool FSkinned = false;
  bool FShowJoint = false;
  TAlphaColor FJointRenderColor = 0xFFFF0000;
  TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
  std::vector<TKorvaneJoint*> FJoints;
};

}  // namespace Korvane
