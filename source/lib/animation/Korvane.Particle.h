// The particle record shared by the emitter and its influencers, and the
// atlas queries through which an emitter asks its material where a
// particle's frame lies.
#pragma once

#include <atomic>

#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

using namespace Korvane::Platform;

struct TKorvaneParticle;
using PKorvaneParticle = TKorvaneParticle*;

struct TKorvaneParticle {
  Integer Id = 0;
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Velocity;  // units a second
  TAlphaColorF Color;
  Single Size = 0;    // point size factor
  Single Angle = 0;
  Single Weight = 0;
  Single Age = 0;     // seconds lived
  Single Life = 0;    // seconds to live
  Single Growth = 0;  // change of Size a second
  void* Data = nullptr;

  // A zero-filled record on the heap with the next process-wide Id (the
  // first is 1) and Normal (0, -1, 0); freed by its owner with Dispose.
  static PKorvaneParticle Create();
  static void Dispose(PKorvaneParticle AParticle) { delete AParticle; }
  // The last Id given out.
  static Integer LastId() { return FNextId.load(); }

  // Equal positions within 1e-4 per component.
  friend bool operator==(const TKorvaneParticle& A, const TKorvaneParticle& B) { return A.Position == B.Position; }
  // Ordered by Position.Z.
  friend bool operator<(const TKorvaneParticle& A, const TKorvaneParticle& B) {
    return A.Position.Z - B.Position.Z < 0;
  }
  friend bool operator>(const TKorvaneParticle& A, const TKorvaneParticle& B) {
    return A.Position.Z - B.Position.Z > 0;
  }
  friend bool operator<=(const TKorvaneParticle& A, const TKorvaneParticle& B) {
    return A.Position.Z - B.Position.Z <= 0;
  }
  friend bool operator>=(const TKorvaneParticle& A, const TKorvaneParticle& B) {
    return A.Position.Z - B.Position.Z >= 0;
  }

  // The part of its life that is used up: Age / Life.
  Single GetDeltaTime() const { return Age / Life; }
  Single GetEyeDistance(const TPoint3D& APosition) const { return Position.Distance(APosition); }

 private:
  static std::atomic<Integer> FNextId;
};

// What an emitter asks of its material source about a texture atlas. The
// particle material source implements it; emitters find it by a cast.
class IKorvaneParticleAtlas {
 public:
  virtual ~IKorvaneParticleAtlas() = default;
  // One frame's share of the atlas in texture coordinates.
  virtual TPointF GetTextureAtlasFrameSize() const = 0;
  // Where the frame of a particle that used up ALifeFraction of its life
  // starts in the atlas.
  virtual TPointF GetTextureAtlasOffset(Single ALifeFraction) const = 0;
};

}  // namespace Korvane
