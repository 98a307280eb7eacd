// Influencers act on the particles of one emitter: every step the emitter
// hands each live particle to every enabled influencer. The linear one moves
// particles by their velocity and grows them; the obstacle pushes them out
// of a sphere, a cube or a mesh and keeps the emitter from emitting inside
// its sphere.
#pragma once

#include <memory>

#include "lib/animation/Korvane.Particle.h"
#include "platform/graphics/MeshData.h"
#include "platform/objects/Containers.h"
#include "platform/objects/FmxObject.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

class TKorvaneParticleEmitter;

class TKorvaneParticleInfluencer : public TFmxObject {
  KORVANE_CLASS(TKorvaneParticleInfluencer, TFmxObject)
 public:
  explicit TKorvaneParticleInfluencer(TComponent* AOwner);
  ~TKorvaneParticleInfluencer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  TComponent* Emitter() const { return FEmitter; }
  // Moves the influencer from its emitter's list to AValue's. Only a
  // particle emitter or nil is accepted: anything else raises
  // EInvalidCast and changes nothing.
  virtual void SetEmitter(TComponent* AValue);
  TKorvaneParticleEmitter* ParticleEmitter() const;

  void Interpolate(Single ADeltaTime, PKorvaneParticle AParticle) { DoInterpolate(ADeltaTime, AParticle); }
  void EmitParticleCallback(PKorvaneParticle AParticle) { DoEmitParticle(AParticle); }
  void DestroyParticleCallback(PKorvaneParticle AParticle) { DoDestroyParticle(AParticle); }

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Called by the emitter (under its lock, on the main thread) when it
  // starts, so that influencers can take what they read of the scene.
  virtual void EmitterStarting() {}

 protected:
  void Construct() override;
  virtual void DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) = 0;
  virtual void DoEmitParticle(PKorvaneParticle AParticle) {}
  virtual void DoDestroyParticle(PKorvaneParticle AParticle) {}

 private:
  friend class TKorvaneParticleEmitter;
  bool FEnabled = true;
  TComponent* FEmitter = nullptr;
};

// The emitter's influencers; it owns them.
class TKorvaneParticleInfluencerList : public TObjectList<TKorvaneParticleInfluencer> {
 public:
  TKorvaneParticleInfluencerList() : TObjectList<TKorvaneParticleInfluencer>(true) {}
  // Forwards the notification to every influencer, then takes a removed
  // influencer out of the list without freeing it.
  void Notification(TComponent* AComponent, TOperation AOperation);
};

class TKorvaneLinearParticleInfluencer : public TKorvaneParticleInfluencer {
  KORVANE_CLASS(TKorvaneLinearParticleInfluencer, TKorvaneParticleInfluencer)
 public:
  explicit TKorvaneLinearParticleInfluencer(TComponent* AOwner) : TKorvaneParticleInfluencer(AOwner) {}

  // One step of ADeltaTime seconds: Position by Velocity, Size by Growth (not
  // below 0). The emitter's step calls it directly for influencers of exactly
  // this class.
  static void Advance(Single ADeltaTime, TKorvaneParticle& AParticle) {
    AParticle.Position = AParticle.Position + AParticle.Velocity * ADeltaTime;
    AParticle.Size = AParticle.Size + AParticle.Growth * ADeltaTime;
    if (AParticle.Size < 0) AParticle.Size = 0;
  }

 protected:
  void DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) override;
};

enum class TParticleObstacleKind { Sphere, Cube, Mesh };
KORVANE_ENUM(TParticleObstacleKind, "Sphere", "Cube", "Mesh")
enum class TParticleObstacleSurface { Flow, Reflect };
KORVANE_ENUM(TParticleObstacleSurface, "Flow", "Reflect")

class TKorvaneObstacleInfluencer : public TKorvaneParticleInfluencer {
  KORVANE_CLASS(TKorvaneObstacleInfluencer, TKorvaneParticleInfluencer)
 public:
  explicit TKorvaneObstacleInfluencer(TComponent* AOwner);
  ~TKorvaneObstacleInfluencer() override;

  TPoint3D Center() const { return FCenter; }
  void SetCenter(const TPoint3D& AValue) { FCenter = AValue; }
  Single Radius() const { return FRadius; }
  void SetRadius(Single AValue) { FRadius = AValue; }
  TParticleObstacleKind Kind() const { return FKind; }
  // Cube: the test box becomes +-Radius about the origin.
  void SetKind(TParticleObstacleKind AValue);
  Single Acceleration() const { return FAcceleration; }
  void SetAcceleration(Single AValue) { FAcceleration = AValue; }
  bool EmitInside() const { return FEmitInside; }
  void SetEmitInside(bool AValue) { FEmitInside = AValue; }
  TParticleObstacleSurface Surface() const { return FSurface; }
  void SetSurface(TParticleObstacleSurface AValue) { FSurface = AValue; }
  Single Elasticity() const { return FElasticity; }
  void SetElasticity(Single AValue) { FElasticity = AValue; }
  TCustomMesh* Mesh() const { return FMesh; }
  // Takes a copy of the mesh's geometry (the emitter's step reads the
  // copy, also on its worker thread); under the emitter's lock.
  void SetMesh(TCustomMesh* AValue);
  const TBoundingBox& Box() const { return FBox; }

  // Whether APosition lies strictly inside the sphere (Center, Radius).
  bool Intersects(const TPoint3D& APosition) const;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void EmitterStarting() override;

 protected:
  void DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) override;

 private:
  void TakeMeshGeometry();
  bool MeshRayCast(const TPoint3D& APos, const TPoint3D& ADir, TPoint3D& AHit) const;
  TPoint3D Offset(const TPoint3D& AP0, const TPoint3D& ADir, const TPoint3D& AHit,
                  const TPoint3D& AVelocity) const;

  TPoint3D FCenter;
  Single FRadius = 1;
  Single FAcceleration = 0.25f;
  TParticleObstacleKind FKind = TParticleObstacleKind::Sphere;
  TBoundingBox FBox;
  bool FEmitInside = false;
  TParticleObstacleSurface FSurface = TParticleObstacleSurface::Flow;
  Single FElasticity = 0.25f;
  TCustomMesh* FMesh = nullptr;
  // The mesh's geometry and size when Mesh was set or the emitter started.
  std::unique_ptr<TMeshData> FMeshData;
  TPoint3D FMeshSize;
};

}  // namespace Korvane
