// The duplicator's event survives a handler that frees the duplicator, the
// copy it reports or that copy's owner, at every copy of a small tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventHandlers.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Utils.Duplication.h"

using namespace Korvane;

namespace {

const TTabledEvents kDuplicatorEvents{"TKorvaneDuplicator.OnDuplicate"};

enum class TDuplicateAction { FreeDuplicator, FreeCopy, FreeCopysOwner };

const char* ActionName(TDuplicateAction A) {
  switch (A) {
    case TDuplicateAction::FreeDuplicator:
      return "free the duplicator";
    case TDuplicateAction::FreeCopy:
      return "free the copy";
    default:
      return "free the copy's owner";
  }
}

class DuplicatorEventsTest : public ::testing::TestWithParam<std::tuple<THandlerKind, TDuplicateAction>> {};

TKorvaneGroup* Group(TComponent* AOwner, const std::string& AName) {
  TKorvaneGroup* group = TKorvaneGroup::Create(AOwner);
  group->SetName(AName);
  if (auto* parent = dynamic_cast<TFmxObject*>(AOwner)) group->SetParent(parent);
  return group;
}

// R holds A and B, A holds A1: the copies are reported A1, A, B, R.
TEST_P(DuplicatorEventsTest, TheCopyingGoesOnWithWhatLives) {
  const auto [kind, action] = GetParam();
  TObjectPtr<TComponent> sources(TComponent::Create(nullptr));
  TKorvaneGroup* root = Group(sources.get(), "R");
  Group(Group(root, "A"), "A1");
  Group(root, "B");
  const std::vector<std::string> order = {"A1", "A", "B", "R"};
  for (size_t at = 1; at <= order.size(); ++at) {
    SCOPED_TRACE(std::string(ActionName(action)) + " at the copy of " + order[at - 1] + ", " + HandlerKindName(kind));
    TComponent* target = TComponent::Create(nullptr);
    const TLifeWatch targetLife = target->Life();
    TKorvaneDuplicator* duplicator = TKorvaneDuplicator::Create();
    const TLifeWatch duplicatorLife = duplicator->Life();
    THandlerHost<TOnKorvaneDuplicate> host;
    size_t reported = 0;
    TComponent* current = nullptr;
    duplicator->OnDuplicate = host.Event(kind);
    host.Arm(
        [&] {
          if (action == TDuplicateAction::FreeDuplicator)
            duplicator->Free();
          else if (action == TDuplicateAction::FreeCopy)
            current->Free();
          else
            current->Owner()->Free();
        },
        [&](TComponent* ASource, TComponent* ACopy, TKorvaneDuplicator* ADuplicator) {
          EXPECT_EQ(duplicator, ADuplicator);
          EXPECT_EQ(ASource->Name(), ACopy->Name());
          current = ACopy;
          return ++reported == at;
        });
    TComponent* result = duplicator->Duplicate(root, target, {});
    ASSERT_TRUE(host.Ran());
    // The result is the root's copy while it lives, and nothing else.
    if (targetLife.Alive()) {
      EXPECT_EQ(target->ComponentCount() ? target->Components(0) : nullptr, result);
      if (result) {
        EXPECT_EQ("R", result->Name());
      }
    } else {
      EXPECT_EQ(nullptr, result);
    }
    // Nothing is reported after the duplicator went; every copy that lived
    // on was reported: A's copy went with the owner of A1's copy, every
    // copy with the owner of A's or B's (the root's copy).
    const int owners[] = {3, 2, 3, 4};
    const int expected = action == TDuplicateAction::FreeDuplicator ? static_cast<int>(at)
                         : action == TDuplicateAction::FreeCopy     ? 4
                                                                    : owners[at - 1];
    EXPECT_EQ(expected, host.Calls());
    EXPECT_EQ(action != TDuplicateAction::FreeDuplicator, duplicatorLife.Alive());
    if (duplicatorLife.Alive()) duplicator->Free();
    if (targetLife.Alive()) target->Free();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DuplicatorEventsTest,
                         ::testing::Combine(::testing::Values(THandlerKind::Member, THandlerKind::Lambda),
                                            ::testing::Values(TDuplicateAction::FreeDuplicator,
                                                              TDuplicateAction::FreeCopy,
                                                              TDuplicateAction::FreeCopysOwner)));

}  // namespace
