// The animation table (AnimationTable.h) on the framework's classes of
// animation: the key animations, which are property animations whose Stop
// goes on after the handlers, the group that drives them and the path
// animation, each on a scene control.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/animation/Korvane.Utils.Path.h"
#include "platform/animation/AnimationTable.h"
#include "platform/scene3d/Controls3D.h"

using namespace Korvane;

namespace {

const TTabledClasses kAnimationClasses{"TAnimation",
                                       {"TPoint3DKeyAnimation", "TVector3DKeyAnimation", "TQuaternion3DKeyAnimation",
                                        "TTransformationKeyAnimation", "TCoordinateKeyAnimation",
                                        "TSkeletonKeyAnimation", "TKorvanePath3DAnimation"}};

// A key animation of class A on the parent's position; without keys it
// writes nothing, so that the property's type does not matter.
template <class A>
AnimationTable::TSubject KeyAnimation(const char* AName) {
  return {AName, [](TComponent* AOwner, TFmxObject* AParent) -> TAnimation* {
            A* a = A::Create(AOwner);
            a->SetParent(AParent);
            a->SetPropertyName("Position.Point");
            a->AddElement(AParent, true);
            return a;
          }};
}

const std::vector<AnimationTable::TSubject>& Subjects() {
  static const std::vector<AnimationTable::TSubject> subjects = {
      KeyAnimation<TPoint3DKeyAnimation>("TPoint3DKeyAnimation"),
      KeyAnimation<TVector3DKeyAnimation>("TVector3DKeyAnimation"),
      KeyAnimation<TQuaternion3DKeyAnimation>("TQuaternion3DKeyAnimation"),
      KeyAnimation<TTransformationKeyAnimation>("TTransformationKeyAnimation"),
      KeyAnimation<TCoordinateKeyAnimation>("TCoordinateKeyAnimation"),
      // The group, driving a key animation of the same parent.
      {"TSkeletonKeyAnimation",
       [](TComponent* AOwner, TFmxObject* AParent) -> TAnimation* {
         auto* group = TSkeletonKeyAnimation::Create(AOwner);
         group->SetParent(AParent);
         group->SetPropertyName("Position.Point");
         group->SetLoop(false);
         auto* driven = TPoint3DKeyAnimation::Create(AOwner);
         driven->SetParent(AParent);
         driven->SetPropertyName("Position.Point");
         group->AddInterpolator(driven);
         return group;
       }},
      {"TKorvanePath3DAnimation",
       [](TComponent* AOwner, TFmxObject* AParent) -> TAnimation* {
         auto* a = TKorvanePath3DAnimation::Create(AOwner);
         a->SetParent(AParent);
         a->Path()->MoveTo({0, 0, 0});
         a->Path()->LineTo({1, 2, 0});
         a->Path()->LineTo({3, 0, 1});
         return a;
       }},
  };
  return subjects;
}

const AnimationTable::TWorld kSceneWorld{[](TComponent* AOwner) -> TFmxObject* { return TDummy::Create(AOwner); },
                                         [](TFmxObject* AParent) { static_cast<TDummy*>(AParent)->SetVisible(false); }};

class AnimationEventsTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(AnimationEventsTest, AHandlerThatFreesTheAnimationOrItsOwnerOrRaisesEndsItsCallSoundly) {
  AnimationTable::Run(Subjects()[GetParam().first], AnimationTable::Cases()[GetParam().second], kSceneWorld);
}

std::vector<std::pair<size_t, size_t>> AllCases() {
  std::vector<std::pair<size_t, size_t>> all;
  for (size_t s = 0; s < Subjects().size(); ++s)
    for (size_t c = 0; c < AnimationTable::Cases().size(); ++c) all.emplace_back(s, c);
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryClass, AnimationEventsTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(Subjects()[AInfo.param.first].ClassName,
                                                            AnimationTable::Cases()[AInfo.param.second].Name);
                         });

}  // namespace
