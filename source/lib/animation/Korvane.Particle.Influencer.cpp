/*
 * Links influencers to a particle emitter and moves particles a step at a time, either by their
 * own velocity and growth or away from an obstacle. The link has two sides, FEmitter here and
 * membership in the emitter's owning list, and SetEmitter, Loaded, the notifications and the
 * destructor keep the two in step. Handlers of the list can free the emitter, the list or the
 * influencer, so the paths that take an influencer out watch the lives involved before touching
 * them again. Obstacles test particles against their own geometry, which for a mesh is a copy with
 * its size.
 */
#include "lib/animation/Korvane.Particle.Influencer.h"

#include <algorithm>
#include <cmath>

#include "lib/animation/Korvane.Particle.Emitter.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneParticleInfluencer, "Korvane.Particle.Influencer",
                        [](TClassBuilder<TKorvaneParticleInfluencer>& B) {
                          using T = TKorvaneParticleInfluencer;
                          B.Property("Enabled", &T::Enabled, &T::SetEnabled).Default(true);
                          B.Property("Emitter", &T::Emitter, &T::SetEmitter);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneLinearParticleInfluencer, "Korvane.Particle.Influencer")
KORVANE_IMPLEMENT_CLASS(TKorvaneObstacleInfluencer, "Korvane.Particle.Influencer",
                        [](TClassBuilder<TKorvaneObstacleInfluencer>& B) {
                          using T = TKorvaneObstacleInfluencer;
                          B.Property("Radius", &T::Radius, &T::SetRadius).Default(1.0f);
                          B.Property("Kind", &T::Kind, &T::SetKind).Default(TParticleObstacleKind::Sphere);
                          B.Property("Acceleration", &T::Acceleration, &T::SetAcceleration).Default(0.25f);
                          B.Property("EmitInside", &T::EmitInside, &T::SetEmitInside).Default(false);
                          B.Property("Surface", &T::Surface, &T::SetSurface).Default(TParticleObstacleSurface::Flow);
                          B.Property("Elasticity", &T::Elasticity, &T::SetElasticity).Default(0.25f);
                          B.Property("Mesh", &T::Mesh, &T::SetMesh);
                        })

// ---------------------------------------------------------------------------
// Base

TKorvaneParticleInfluencer::TKorvaneParticleInfluencer(TComponent* AOwner) : TFmxObject(AOwner) {}

void TKorvaneParticleInfluencer::Construct() {
  inherited::Construct();
  FEnabled = true;
  // An owner that is an emitter becomes the influencer's emitter straight away, so creating one
  // with the emitter as owner also lists it there.
  if (auto* emitter = dynamic_cast<TKorvaneParticleEmitter*>(Owner())) SetEmitter(emitter);
}

namespace {

// Takes AInfluencer out of AEmitter's list without freeing it. The list's
// handler may free the emitter (nothing of it is touched then) or raise
// (the list owns its items again). False when the emitter went.
bool LeaveList(TKorvaneParticleEmitter* AEmitter, TKorvaneParticleInfluencer* AInfluencer) {
  const TLifeWatch emitter = AEmitter->Life();
  TMonitorLock lock(AEmitter, emitter);
  TKorvaneParticleInfluencerList* list = AEmitter->Influencers();
  if (list && list->IndexOf(AInfluencer) >= 0) {
    const TLifeWatch listLife = list->Life();
    // With ownership on, leaving the list could delete an influencer that is still in use, such as
    // one in the middle of its own destructor.
    list->SetOwnsObjects(false);
    // Restores ownership on return and on an exception alike. The list has a watch of its own
    // because it can go together with the emitter.
    const TFinally owning([list, &listLife] {
      if (listLife.Alive()) list->SetOwnsObjects(true);
    });
    list->Extract(AInfluencer);
  }
  return emitter.Alive();
}

}  // namespace

TKorvaneParticleInfluencer::~TKorvaneParticleInfluencer() {
  // Leave the emitter's list without being freed by it. A handler of the
  // list's notification may free the emitter; its error cannot stop the
  // destruction and is reported.
  if (auto* emitter = ParticleEmitter()) {
    try {
      if (LeaveList(emitter, this)) emitter->RemoveFreeNotification(this);
    } catch (...) {
      // Destructors are noexcept by default in C++, so an exception leaving this block would end
      // the program.
      Application->HandleException(nullptr);
    }
  }
  FEmitter = nullptr;
}

TKorvaneParticleEmitter* TKorvaneParticleInfluencer::ParticleEmitter() const {
  // SetEmitter and Loaded store only pointers that passed a dynamic_cast to the emitter class, so
  // an unchecked cast is enough; null stays null.
  return static_cast<TKorvaneParticleEmitter*>(FEmitter);
}

void TKorvaneParticleInfluencer::SetEmitter(TComponent* AValue) {
  if (AValue == FEmitter) return;
  auto* next = dynamic_cast<TKorvaneParticleEmitter*>(AValue);
  // Tested before LeaveList, so a wrong type leaves the old link whole. Null passes and simply
  // detaches the influencer.
  if (AValue && !next) throw EInvalidCast("Invalid class typecast: an influencer's emitter must be a particle emitter");
  // A handler of the lists' notifications may free the emitters or this
  // influencer (with an emitter that owns it): nothing of what went is
  // touched afterwards.
  const TLifeWatch life = Life();
  TMonitorLock self(this, life);
  if (auto* old = ParticleEmitter()) {
    const bool stays = LeaveList(old, this);
    if (!life.Alive()) return;
    if (stays) old->RemoveFreeNotification(this);
  }
  const TLifeWatch nextLife = next ? next->Life() : TLifeWatch();
  // Set before Add, so that a handler running inside Add already reads the new emitter from this
  // influencer.
  FEmitter = next;
  if (next) {
    TMonitorLock lock(next, nextLife);
    // Being listed twice in an owning list would mean being freed twice, hence the IndexOf test.
    if (next->Influencers() && next->Influencers()->IndexOf(this) < 0) next->Influencers()->Add(this);
    if (!life.Alive()) return;
    // Nothing has asked the emitter for a notification before this point. If it died during Add,
    // no message will clear FEmitter, so it is cleared by hand.
    if (nextLife.Alive()) next->FreeNotification(this);
    else FEmitter = nullptr;
  }
}

void TKorvaneParticleInfluencer::Loaded() {
  inherited::Loaded();
  TMonitorLock self(this);
  if (!FEmitter)
    if (auto* parent = dynamic_cast<TKorvaneParticleEmitter*>(Parent())) {
      // Assigned directly because the listing is done below. That step also serves an emitter that
      // was already set but whose list lacks this influencer.
      FEmitter = parent;
      parent->FreeNotification(this);
    }
  if (auto* emitter = ParticleEmitter()) {
    TMonitorLock lock(emitter);
    if (emitter->Influencers() && emitter->Influencers()->IndexOf(this) < 0) emitter->Influencers()->Add(this);
  }
}

void TKorvaneParticleInfluencer::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // The emitter is going: forget it (it frees the influencers it holds).
  if (AOperation == opRemove && AComponent == FEmitter) FEmitter = nullptr;
}

void TKorvaneParticleInfluencerList::Notification(TComponent* AComponent, TOperation AOperation) {
  // The loop runs over a copy, since an influencer's reaction may change the list and invalidate
  // its iterators.
  std::vector<TKorvaneParticleInfluencer*> items(begin(), end());
  for (auto* influencer : items) influencer->Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  auto* influencer = dynamic_cast<TKorvaneParticleInfluencer*>(AComponent);
  if (!influencer || IndexOf(influencer) < 0) return;
  // The handler may free the list (with the emitter) or raise.
  const TLifeWatch life = Life();
  // Remove on an owning list would delete the influencer whose removal is just being announced.
  SetOwnsObjects(false);
  const TFinally owning([this, &life] {
    if (life.Alive()) SetOwnsObjects(true);
  });
  Remove(influencer);
}

// ---------------------------------------------------------------------------
// Linear

void TKorvaneLinearParticleInfluencer::DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) {
  // Velocity (2, 0, 0), Growth -3, Size 1 and a step of 0.5 move Position by (1, 0, 0); Size would
  // reach -0.5 and is held at 0.
  Advance(ADeltaTime, *AParticle);
}

// ---------------------------------------------------------------------------
// Obstacle

TKorvaneObstacleInfluencer::TKorvaneObstacleInfluencer(TComponent* AOwner) : TKorvaneParticleInfluencer(AOwner) {}

TKorvaneObstacleInfluencer::~TKorvaneObstacleInfluencer() {
  // The mesh is not owned here. Only the request to be told of its end is withdrawn, or it would
  // later notify a dead obstacle.
  if (FMesh) FMesh->RemoveFreeNotification(this);
}

void TKorvaneObstacleInfluencer::SetKind(TParticleObstacleKind AValue) {
  FKind = AValue;
  if (AValue == TParticleObstacleKind::Cube) FBox = TBoundingBox::Create(-FRadius, -FRadius, -FRadius, FRadius, FRadius, FRadius);
}

void TKorvaneObstacleInfluencer::SetMesh(TCustomMesh* AValue) {
  if (AValue == FMesh) return;
  // Pointer and copy change under one lock, so a step holding the same lock meets either the old
  // geometry or the new.
  TMonitorLock lock(ParticleEmitter());
  if (FMesh) FMesh->RemoveFreeNotification(this);
  FMesh = AValue;
  if (FMesh) FMesh->FreeNotification(this);
  TakeMeshGeometry();
}

void TKorvaneObstacleInfluencer::TakeMeshGeometry() {
  // Without a mesh or its data the copy is dropped, which makes the Mesh case of DoInterpolate
  // leave particles alone.
  if (!FMesh || !FMesh->Data()) {
    FMeshData.reset();
    return;
  }
  if (!FMeshData) FMeshData = std::make_unique<TMeshData>();
  FMeshData->Assign(*FMesh->Data());
  // Taken together with the geometry, because MeshRayCast scales one by the other.
  FMeshSize = {FMesh->Width(), FMesh->Height(), FMesh->Depth()};
}

// Edits made to a mesh after SetMesh arrive here. Setting the same mesh again returns early and
// copies nothing.
void TKorvaneObstacleInfluencer::EmitterStarting() { TakeMeshGeometry(); }

void TKorvaneObstacleInfluencer::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FMesh && FMesh) {
    TMonitorLock lock(ParticleEmitter());
    FMesh = nullptr;
    FMeshData.reset();
  }
}

bool TKorvaneObstacleInfluencer::Intersects(const TPoint3D& APosition) const {
  return FRadius > APosition.Distance(FCenter);
}

// The mesh's own ray test (its geometry is drawn scaled by its size) on the
// copy taken from it.
bool TKorvaneObstacleInfluencer::MeshRayCast(const TPoint3D& APos, const TPoint3D& ADir, TPoint3D& AHit) const {
  // A zero size on one axis would divide by zero below, so such a mesh is never hit.
  if (!FMeshData || FMeshSize.X == 0 || FMeshSize.Y == 0 || FMeshSize.Z == 0) return false;
  const TPoint3D pos{APos.X / FMeshSize.X, APos.Y / FMeshSize.Y, APos.Z / FMeshSize.Z};
  // Position and direction are both brought into the unscaled space of the mesh, and the hit is
  // scaled back. With size (2, 4, 2) the point (1, 2, 0) is tested as (0.5, 0.5, 0).
  const TPoint3D dir{ADir.X / FMeshSize.X, ADir.Y / FMeshSize.Y, ADir.Z / FMeshSize.Z};
  TPoint3D hit;
  if (!FMeshData->RayCastIntersect(pos, dir, hit)) return false;
  AHit = {hit.X * FMeshSize.X, hit.Y * FMeshSize.Y, hit.Z * FMeshSize.Z};
  return true;
}

TPoint3D TKorvaneObstacleInfluencer::Offset(const TPoint3D& AP0, const TPoint3D& ADir, const TPoint3D& AHit,
                                            const TPoint3D& AVelocity) const {
  // A push square to both the ray and the motion: ADir (1, 0, 0) and AVelocity (0, 3, 0) give (0,
  // 0, 1). Speed does not matter, as the velocity is normalized first.
  if (FSurface == TParticleObstacleSurface::Flow) return ADir.CrossProduct(AVelocity.Normalize());
  return AP0.Reflect(AHit) * FElasticity;
}

void TKorvaneObstacleInfluencer::DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) {
  TKorvaneParticle& p = *AParticle;
  const TPoint3D p0 = p.Position;
  TPoint3D offset;
  switch (FKind) {
    case TParticleObstacleKind::Sphere: {
      const Single d = p0.Distance(FCenter);
      // The negated test also turns away a NaN distance. Past it FRadius is greater than d and so
      // above 0, which the division below relies on.
      if (!(FRadius > d)) return;
      if (FSurface == TParticleObstacleSurface::Flow) {
        // The factor grows with depth: radius 2, distance 0.5 and acceleration 0.25 give 1.5 / 2 *
        // 0.25 = 0.1875. The push fades to nothing both at the surface and at the centre, where p0
        // - FCenter is zero.
        offset = (p0 - FCenter) * ((FRadius - d) / FRadius * FAcceleration);
      } else {
        const TPoint3D dir = (p0 - FCenter).Normalize();
        TPoint3D near, far;
        if (RayCastSphereIntersect(p0, dir, FCenter, FRadius, near, far) > 0) {
          const TPoint3D r = p0.Reflect(near);
          offset = -r.Normalize() * FElasticity;
        }
      }
      break;
    }
    case TParticleObstacleKind::Cube: {
      // The lower side has a tolerance, the upper side has none: between -1 and 1, the value
      // -1.00005 counts as inside and 1 does not.
      auto inside = [](Single V, Single AMin, Single AMax) { return (V >= AMin || std::abs(V - AMin) <= 1e-4f) && V < AMax; };
      if (!inside(p0.X, FBox.Left, FBox.Right) || !inside(p0.Y, FBox.Top, FBox.Bottom) ||
          !inside(p0.Z, FBox.Near, FBox.Far))
        return;
      const TPoint3D dir = (p0 - FCenter).Normalize();
      TPoint3D near, far;
      if (RayCastCuboidIntersect(p0, dir, FCenter, FRadius, FRadius, FRadius, near, far) <= 0) return;
      offset = Offset(p0, dir, near, p.Velocity);
      break;
    }
    case TParticleObstacleKind::Mesh: {
      if (!FMeshData) return;
      const TPoint3D dir = (p0 - FCenter).Normalize();
      TPoint3D hit;
      if (!MeshRayCast(p0, dir, hit)) return;
      offset = Offset(p0, dir, hit, p.Velocity);
      break;
    }
  }
  // The offset is a rate per second, so the step length scales it here. Particles outside the
  // obstacle returned earlier and keep their Position.
  p.Position = p0 + offset * ADeltaTime;
}

}  // namespace Korvane
