// Quaternions and Euler angles. A quaternion is X, Y, Z, W (W the real part)
// held in a TVector3D or a TQuaternion3D; Euler angles are a TPoint3D of
// degrees; a rotation order is an ordinal 0..5 in the order EulerXYZ,
// EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY. Pure functions.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

// Component-for-component copies between the two quaternion forms.
inline TQuaternion3D Vector3DToQuaternion(const TVector3D& V) { return {{V.X, V.Y, V.Z}, V.W}; }
inline TVector3D QuaternionToVector3D(const TQuaternion3D& Q) {
  return {Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z, Q.RealPart};
}
inline TQuaternion3D QuaternionToQuaternion3D(const TVector3D& Q) { return Vector3DToQuaternion(Q); }

// (0, 0, 0, 1).
TVector3D QuaternionIdentity();
// sqrt(X*X + Y*Y + Z*Z + W*W).
Single QuaternionLength(const TVector3D& Q);
// Q divided by its length; the identity for a length at or below 1e-30.
TVector3D QuaternionNormalize(const TVector3D& Q);
// Unit quaternion of the rotation block m11..m33 of M.
TVector3D QuaternionFromMatrix(const TMatrix3D& M);
// Spherical interpolation (not normalised). The sign of the dot product goes
// to Q1's weight, so for a negative dot product the result is the negation of
// the usual shortest-path result (the same rotation); at T = 0 it is -Q1.
TVector3D QuaternionSlerp(Single AT, const TVector3D& Q1, const TVector3D& Q2);
// QuaternionSlerp between two fixed quaternions, with what does not depend
// on T (the sign, the angle and its sine) worked out once: At(T) gives
// exactly QuaternionSlerp(T, Q1, Q2).
struct TQuaternionSlerp {
  TVector3D Q1, Q2;
  Single Sign = 1;
  Double Angle = 0;
  Single Sine = 0;

  TQuaternionSlerp() = default;
  TQuaternionSlerp(const TVector3D& AQ1, const TVector3D& AQ2);
  TVector3D At(Single AT) const;
};
// The platform quaternion of CreateLookAtDirRH(ASource, ADirection, (1, 1, 1)).
TQuaternion3D QuaternionLookAt(const TPoint3D& ASource, const TPoint3D& ADirection);
// The platform quaternion of a 3x3 rotation.
TQuaternion3D MatrixToQuaternion(const TMatrix& M);

// Rotation matrix of Euler angles (degrees) in a rotation order, through
// TMatrix3D.CreateRotationYawPitchRoll with the angles assigned by the order.
// An order outside 0..5 raises Exception "unknown or spheric rotation is not
// supported".
TMatrix EulerAnglesToMatrix(const TPoint3D& AAngles, Integer AOrder);
TQuaternion3D EulerAnglesToQuaternion(const TPoint3D& AAngles, Integer AOrder);
// Euler angles (degrees, each in [-180, 180]) of a rotation matrix. This is
// a decomposition of its own, not the inverse of EulerAnglesToMatrix.
TPoint3D MatrixToEulerAngles(const TMatrix& M, Integer AOrder);
TPoint3D QuaternionToEulerAngles(const TQuaternion3D& Q, Integer AOrder);

}  // namespace Korvane
