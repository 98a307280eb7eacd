// A skeleton of a model: the scene object built from one armature
// definition, whose children are trees of joints (Korvane.Joint). It links
// every skin controller's target mesh to the joints (per-vertex joints and
// weights), computes the inverse bind matrices once, and skins its meshes on
// the processor whenever it is drawn or a frame is cached.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lib/animation/Korvane.Joint.h"

namespace Korvane {

class TMeshDef;
class TArmatureDef;
class TKorvaneMesh;
class TKorvaneAnimationManager;
class TKorvaneModel;
class TSkinBinding;

// Target buffers of a skinning pass by mesh definition (not owned here).
using TSkinTargetBuffers = TDictionary<TMeshDef*, TVertexBuffer*>;

class TKorvaneArmature : public TKorvaneTransform {
  KORVANE_CLASS(TKorvaneArmature, TKorvaneTransform)
 public:
  // No frustum culling; ArmatureIndex from the process-wide running count.
  explicit TKorvaneArmature(TComponent* AOwner);
  ~TKorvaneArmature() override;

  // 0 for the first armature of the process, one more for each after it.
  Integer ArmatureIndex = 0;

  // The skeleton root joints (not owned; a freed one leaves the list).
  const std::vector<TKorvaneTransform*>& Skeletons() const { return FSkeletons; }
  // The skinned meshes (not owned; a freed one leaves the list).
  const std::vector<TKorvaneMesh*>& Meshes() const { return FMeshes; }

  // Enters AJoint under ADef unless ADef is there already.
  void LinkJoint(TJointDef* ADef, TKorvaneJoint* AJoint);
  TKorvaneJoint* FindJoint(TJointDef* ADef) const;
  // Number of joints in the joint map.
  Integer JointCount() const { return static_cast<Integer>(FJointMap.Count()); }

  // For every skeleton root, its CalculateInverseBindTransformMatrix
  // (ACtrl, identity).
  void CalculateInverseBindTransformMatrix(TControllerDef* ACtrl);
  virtual void PrepareSkinAnimation();
  // The current offsets of ACtrl for every joint.
  virtual void PrepareSkinAnimationStep(TControllerDef* ACtrl);

  // True when any skeleton root shows itself; writing sets every root.
  bool ShowJoints() const;
  void SetShowJoints(bool AValue);
  // The first root's colour, opaque white without roots.
  TAlphaColor JointsRenderColor() const;
  void SetJointsRenderColor(TAlphaColor AValue);

  // Builds the joints from an armature definition (nil: nothing): from its
  // controllers, linking and weighting their target meshes, or from its
  // root joint when it has no controllers.
  void LoadFromDefinition(TCustomDef* ADef) override;
  void LoadChildrenFromDefinition(TTransformDef*) override {}

  // Skins every mesh of Meshes from the joints' present pose into
  // AMeshBuffers' buffer for its definition, else into the mesh's own vertex
  // buffer (nil: always the own buffers). Does nothing while the model's
  // current animation is served from a finished frame cache, or is neither
  // cacheable nor running.
  void AnimateSkin(const TSkinTargetBuffers* AMeshBuffers);

  // "Armature::<name>" and the joints' dumps.
  void DebugOut() const;
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

  // The model this armature belongs to (its parent), or nil.
  TKorvaneModel* Model() const;
  // The model's ResolvingSegment (the children of the segment "<AId>_Seg"
  // move into ATarget) when the armature belongs to a model.
  void ResolvingSegment(const std::string& AId, TKorvaneTransform* ATarget);
  // The animation manager of the model this armature belongs to, or nil.
  TKorvaneAnimationManager* AnimationManager() const;

 protected:
  void Render() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  void BuildFromRootJoint(TArmatureDef* ADef);
  void BuildFromControllers(TArmatureDef* ADef);
  bool SkeletonRootExists(TJointDef* ADef) const;
  TKorvaneJoint* CreateRootJoint(TJointDef* ADef);
  void AddMesh(TKorvaneMesh* AMesh);
  void LinkMesh(TKorvaneMesh* AMesh, TControllerDef* ACtrl, const std::vector<TKorvaneJoint*>& AJoints,
                TTransformDef* ATransform);
  // The prepared skinning arrays of AMesh's vertex joints list (made again
  // when the list changed).
  const TSkinBinding& BindingOf(TKorvaneMesh* AMesh);

  std::vector<TKorvaneTransform*> FSkeletons;
  std::vector<TKorvaneMesh*> FMeshes;
  TDictionary<TJointDef*, TKorvaneJoint*> FJointMap;
  struct TBindingEntry;
  std::vector<std::unique_ptr<TBindingEntry>> FBindings;

  static std::atomic<Integer> FArmatureCounter;
};

}  // namespace Korvane
