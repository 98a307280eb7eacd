// The table of a material's event (TMaterial.OnChange), run on every class
// of material: a handler (a member function and a lambda) frees the
// material, frees the material source that made it, frees the source's
// owner or raises, on each road a user takes to the event (the class's own
// setters and those of its source). Freed, the material is not touched
// again (the sanitizer watches); raised through, the error reaches the
// caller and the material goes on telling its changes. A program lists
// the classes it runs with TTabledClasses("TMaterial", ...), gives each its
// roads and instantiates the cases (SubjectRoadCases, Run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/graphics/Materials.h"

namespace MaterialTable {

using namespace Korvane::Platform;

// One road to OnChange: what is done to the material, or to the source
// that made it, to reach the event. Run arms the handler (AArm) just before
// the call that fires it; ASource is nullptr for a material made alone.
struct TRoad {
  std::string Name;
  bool ThroughSource;  // the road needs the material's source
  std::function<void(TMaterial* AMaterial, TMaterialSource* ASource, const std::function<void()>& AArm)> Run;
};

// One class of material.
struct TSubject {
  std::string ClassName;
  // A material of the class that nothing owns; nullptr when the class is
  // only made by its source.
  std::function<TMaterial*()> MakeAlone;
  // A source of the class's own owned by AOwner, whose material is of the
  // class; empty when the class has none.
  std::function<TMaterialSource*(TComponent* AOwner)> MakeSource;
  std::vector<TRoad> Roads;
};

// The roads every material has: its change reported.
inline std::vector<TRoad> MaterialRoads() {
  return {{"change", false, [](TMaterial* M, TMaterialSource*, const std::function<void()>& AArm) {
             AArm();
             M->Change();
           }}};
}

// A road made of a material setter called on the material as T.
template <class T>
TRoad Setter(const std::string& AName, std::function<void(T*)> ASet) {
  return {AName, false, [ASet](TMaterial* M, TMaterialSource*, const std::function<void()>& AArm) {
            AArm();
            ASet(dynamic_cast<T*>(M));
          }};
}

// A road made of a setter of the source, called on the source as S.
template <class S>
TRoad SourceSetter(const std::string& AName, std::function<void(S*)> ASet) {
  return {AName, true, [ASet](TMaterial*, TMaterialSource* ASource, const std::function<void()>& AArm) {
            AArm();
            ASet(dynamic_cast<S*>(ASource));
          }};
}

enum class TAnswer { FreeMaterial, FreeSource, FreeOwner, Raise };

inline const char* AnswerName(TAnswer AAnswer) {
  static const char* const names[] = {"frees the material", "frees the source", "frees the source's owner",
                                      "raises"};
  return names[static_cast<int>(AAnswer)];
}

// Runs ARoad on ASubject: on a material made alone (when the road allows)
// for a handler that frees it or raises, and on one made by its source for
// a handler that frees the source, frees the source's owner or raises;
// each for a handler of each kind.
inline void Run(const TSubject& ASubject, const TRoad& ARoad) {
  for (bool alone : {true, false}) {
    if (alone ? (ARoad.ThroughSource || !ASubject.MakeAlone) : !ASubject.MakeSource) continue;
    const std::vector<TAnswer> answers = alone ? std::vector<TAnswer>{TAnswer::FreeMaterial, TAnswer::Raise}
                                               : std::vector<TAnswer>{TAnswer::FreeSource, TAnswer::FreeOwner,
                                                                      TAnswer::Raise};
    for (TAnswer answer : answers)
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(ASubject.ClassName + (alone ? " alone, " : " of its source, ") + ARoad.Name + ", " +
                     AnswerName(answer) + ", " + HandlerKindName(kind));
        TComponent* owner = TComponent::Create(nullptr);
        TMaterialSource* source = alone ? nullptr : ASubject.MakeSource(owner);
        TMaterial* material = alone ? ASubject.MakeAlone() : source->Material();
        ASSERT_NE(nullptr, material);
        ASSERT_EQ(ASubject.ClassName, material->ClassName());
        const TLifeWatch life = material->Life();
        THandlerHost<TEvent<void(TObject*)>> host;
        material->OnChange = host.Event(kind);
        const auto arm = [&] {
          switch (answer) {
            case TAnswer::FreeMaterial: host.Arm([&] { material->Free(); }); break;
            case TAnswer::FreeSource: host.Arm([&] { source->Free(); }); break;
            case TAnswer::FreeOwner: host.Arm([&] { owner->Free(); }); break;
            case TAnswer::Raise: host.Arm(RaiseHandler()); break;
          }
        };
        bool raised = false;
        try {
          ARoad.Run(material, source, arm);
        } catch (const EHandlerRaised&) {
          raised = true;
        }
        EXPECT_TRUE(host.Ran());
        EXPECT_EQ(answer == TAnswer::Raise, raised);
        EXPECT_EQ(answer == TAnswer::Raise, life.Alive());
        if (answer == TAnswer::Raise && life.Alive()) {
          // The material goes on: its next change is told.
          const int calls = host.Calls();
          material->Change();
          EXPECT_EQ(calls + 1, host.Calls()) << "the change after the raise is not told";
          if (alone) material->Free();
        }
        if (answer != TAnswer::FreeOwner) owner->Free();
      }
  }
}

}  // namespace MaterialTable
