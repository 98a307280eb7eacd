#include "lib/rendering/Korvane.Controller.Passes.Reflection.h"

#include <cmath>

#include "platform/rtl/Math.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

namespace {
bool Finite(const TPoint3D& A) { return std::isfinite(A.X) && std::isfinite(A.Y) && std::isfinite(A.Z); }
}  // namespace

bool ComputeMirrorView(const TMatrix3D& AProjection, const TPoint3D& AEye, const TPoint3D& ADirection,
                       const TPoint3D& APosition, const TPoint3D& ANormal, Single ASize, TMirrorView& AResult) {
  if (!Finite(AEye) || !Finite(APosition) || !Finite(ANormal) || !std::isfinite(ASize)) return false;
  const TPoint3D normal = ANormal.Normalize();
  if (!(normal.Length() > 0.5f)) return false;
  TPoint3D hit;
  if (!Platform::RayCastPlaneIntersectStrict(AEye, ADirection.Normalize(), APosition, normal, hit)) hit = APosition;
  const TPoint3D v = hit - AEye;
  const Single dist = v.Length();
  if (!(dist > 1e-6f) || !std::isfinite(dist)) return false;
  const TPoint3D u = v / dist;
  const TPoint3D m = normal * -1.0f;
  if (!(m.DotProduct(u) > 0)) return false;
  const TPoint3D r = u - m * (2 * u.DotProduct(m));
  const TPoint3D mirrored = hit - r * dist;
  AResult.AngleOfView = Platform::RadToDeg(2 * std::atan((ASize / 2) / dist));
  AResult.Projection = AProjection;
  // Looks from the mirrored eye at H; another ceiling when that runs along y.
  AResult.View = TMatrix3D::CreateLookAtDirSafeRH(mirrored, mirrored - hit, TPoint3D{0, 1, 0});
  AResult.MirroredEye = mirrored;
  return true;
}

bool ComputeClipPlane(const TPoint3D& APosition, const TPoint3D& ANormal, Single ACutOff, TVector3D& APlane) {
  if (!Finite(APosition) || !Finite(ANormal) || !std::isfinite(ACutOff)) return false;
  const TPoint3D n = ANormal.Normalize();
  if (!(n.Length() > 0.5f)) return false;
  const Double dot = static_cast<Double>(APosition.X) * n.X + static_cast<Double>(APosition.Y) * n.Y +
                     static_cast<Double>(APosition.Z) * n.Z;
  APlane = TVector3D{n.X, n.Y, n.Z, static_cast<Single>(-dot + ACutOff)};
  return true;
}

}  // namespace Korvane
