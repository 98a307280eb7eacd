// The scene node carrying a local transformation from a definition: the base
// of meshes, segments, groups, joints and armatures.
#pragma once

#include "lib/scene/Korvane.Control.h"

namespace Korvane {

class TTransformDef;

class TKorvaneTransform : public TKorvaneControl {
  KORVANE_CLASS(TKorvaneTransform, TKorvaneControl)
 public:
  explicit TKorvaneTransform(TComponent* AOwner);

  // The quaternion of the current RotationAngle (rotation order 0); writing
  // stores the quaternion itself and rebuilds the local matrix from it.
  TVector3D Rotation() const;
  void SetRotation(const TVector3D& AValue);
  TPoint3D Angles() const { return RotationAngle()->Point(); }
  void SetAngles(const TPoint3D& AValue) { RotationAngle()->SetPoint(AValue); }
  // The stored rotation itself (what quaternion key animations write);
  // writing it rebuilds the local matrix, RotationAngle following.
  TQuaternion3D Quaternion() const;
  void SetQuaternion(const TQuaternion3D& AValue);
  TMatrix3D TransformMatrix() const { return LocalMatrix(); }
  void SetTransformMatrix(const TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }

  // The whole local matrix: position, scale and rotation taken from it
  // without change events.
  virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);
  // Raises "unexpected definition - no transformdef submitted" for anything
  // but a transform definition.
  void LoadFromDefinition(TCustomDef* ADef) override;
  virtual void LoadChildrenFromDefinition(TTransformDef* ADef) = 0;
};

}  // namespace Korvane
