// The thread table (ThreadTable.h) on the framework's threads, each held
// by its owner: the frame timer by its viewport, the emitter's worker by
// the emitter, the levelling thread by the skill system. Each ends on the
// roads its owner takes (asked to stop, its owner freed, and the emitter's
// worker also when it stops itself); a handler of OnTerminate frees the
// thread, frees the owner or raises.
#include <gtest/gtest.h>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/rendering/Korvane.Utils.Timer.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/forms/Forms.h"
#include "platform/objects/ThreadTable.h"

using namespace Korvane;
using ThreadTable::TScene;

namespace {

const TTabledClasses kThreadClasses{
    "TThread", {"TKorvaneTimer", "TKorvaneParticleEmitterThread", "TKorvaneSkillProcessThread"}};

// AOwner's thread, freed with AOwner (unless the case freed it).
TScene Held(TComponent* AOwner, TThread* AThread) {
  TScene scene;
  scene.Thread = AThread;
  scene.FreeOwner = [AOwner] { AOwner->Free(); };
  const TLifeWatch owner = AOwner->Life();
  scene.Done = [AOwner, owner](bool) {
    if (owner.Alive()) AOwner->Free();
  };
  return scene;
}

TEST(ThreadEventsTest, TheFrameTimerFreedByItsOnTerminateHandlerWithOrWithoutItsViewportOrRaisedThroughEndsOnce) {
  const auto active = [](TScene& S) { static_cast<TKorvaneTimer*>(S.Thread)->SetActive(true); };
  ThreadTable::Run({"TKorvaneTimer",
                    [] {
                      TCustomForm* form = TCustomForm::CreateNew<TForm>(nullptr);
                      form->SetClientSize(32, 32);
                      TKorvaneViewport* viewport = TKorvaneViewport::Create(form);
                      viewport->SetParent(form);
                      TScene scene = Held(viewport, viewport->FrameTimer());
                      scene.Done = [form](bool) { form->Free(); };
                      return scene;
                    },
                    {{"asked to stop while it ticks",
                      [active](TScene& S) {
                        active(S);
                        S.Thread->Terminate();
                      }},
                     {"its viewport freed while it ticks", [active](TScene& S) {
                        active(S);
                        S.FreeOwner();
                      }}}});
}

TEST(ThreadEventsTest, AnEmittersWorkerFreedByItsOnTerminateHandlerWithOrWithoutTheEmitterOrRaisedThroughEndsOnce) {
  ThreadTable::Run({"TKorvaneParticleEmitterThread",
                    [] {
                      TKorvaneParticleEmitter* emitter = TKorvaneParticleEmitter::Create(nullptr);
                      emitter->SetAsync(true);  // makes the worker
                      return Held(emitter, emitter->Thread());
                    },
                    {{"the emitter stopped",
                      [](TScene& S) {
                        auto* worker = static_cast<TKorvaneParticleEmitterThread*>(S.Thread);
                        worker->Emitter()->Start();
                        worker->Emitter()->Stop();
                      }},
                     {"the emitter made synchronous",
                      [](TScene& S) {
                        auto* worker = static_cast<TKorvaneParticleEmitterThread*>(S.Thread);
                        worker->Emitter()->Start();
                        worker->Emitter()->SetAsync(false);
                      }},
                     {"the emitter freed",
                      [](TScene& S) {
                        static_cast<TKorvaneParticleEmitterThread*>(S.Thread)->Emitter()->Start();
                        S.FreeOwner();
                      }},
                     {"its emission time over", [](TScene& S) {
                        // The worker stops the emitter once its short-lived
                        // particles are gone, and ends itself.
                        TKorvaneParticleEmitter* emitter = static_cast<TKorvaneParticleEmitterThread*>(S.Thread)->Emitter();
                        emitter->SetMaxAutoEmitTime(1);
                        emitter->SetParticleLifeTime(TParticlePreset::Create(10, 10, 1000, false));
                        emitter->Start();
                      }}}});
}

TEST(ThreadEventsTest, TheLevellingThreadFreedByItsOnTerminateHandlerWithOrWithoutItsSystemOrRaisedThroughEndsOnce) {
  ThreadTable::Run({"TKorvaneSkillProcessThread",
                    [] {
                      TKorvaneSkillSystem* system = TKorvaneSkillSystem::Create(nullptr);
                      return Held(system, system->Leveling());
                    },
                    {{"shut down", [](TScene& S) { static_cast<TKorvaneSkillProcessThread*>(S.Thread)->Shutdown(); }},
                     {"its skill system freed", [](TScene& S) { S.FreeOwner(); }}}});
}

}  // namespace
