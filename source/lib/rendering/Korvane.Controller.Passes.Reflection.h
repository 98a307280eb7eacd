// Mirror views for the reflection pass.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

struct TMirrorView {
  TMatrix3D View;
  TMatrix3D Projection;
  Single AngleOfView = 0;  // degrees, in (0, 180)
  TPoint3D MirroredEye;
};

// The view of a mirror of side ASize at APosition with normal ANormal (it
// reflects on the side the normal points to) seen from AEye looking along
// ADirection: the eye mirrored in the plane about the point H where the
// view ray meets the mirror (APosition when it meets it nowhere ahead),
// looking at H with an angle of view that spans the mirror. False, and
// AResult untouched, when the eye looks at the mirror's back, stands on the
// mirror, or the normal is zero or not finite. AProjection is copied as the
// projection.
bool ComputeMirrorView(const TMatrix3D& AProjection, const TPoint3D& AEye, const TPoint3D& ADirection,
                       const TPoint3D& APosition, const TPoint3D& ANormal, Single ASize, TMirrorView& AResult);

// The clip plane through APosition with the normalised ANormal, its
// distance term raised by ACutOff: (n, -(P . n) + ACutOff), the dot product
// in double precision. False (clipping off) for a zero or non-finite normal
// or position.
bool ComputeClipPlane(const TPoint3D& APosition, const TPoint3D& ANormal, Single ACutOff, TVector3D& APlane);

}  // namespace Korvane
