/*
 * Builds particle records and numbers them from one atomic counter that concurrent callers share.
 */
#include "lib/animation/Korvane.Particle.h"

namespace Korvane {

std::atomic<Integer> TKorvaneParticle::FNextId{0};

PKorvaneParticle TKorvaneParticle::Create() {
  auto* p = new TKorvaneParticle();
  p->Id = FNextId.fetch_add(1) + 1;
  p->Normal = {0, -1, 0};
  return p;
}

}  // namespace Korvane
