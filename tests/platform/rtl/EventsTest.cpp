#include "platform/rtl/Events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Korvane::Platform;

namespace {

struct TReceiver {
  std::string Log;
  void OnChange(int AValue) { Log += "change" + std::to_string(AValue) + ";"; }
  void OnOther(int AValue) { Log += "other" + std::to_string(AValue) + ";"; }
  int Twice(int AValue) { return 2 * AValue; }
};

struct TDerivedReceiver : TReceiver {};

using TIntEvent = TEvent<void(int)>;

TEST(EventsTest, BoundMethodsCallTheirObjectAndCompareByObjectAndMethod) {
  TReceiver a, b;
  TIntEvent e1(&a, &TReceiver::OnChange);
  TIntEvent e2(&a, &TReceiver::OnChange);
  TIntEvent other(&a, &TReceiver::OnOther);
  TIntEvent onB(&b, &TReceiver::OnChange);
  e1(3);
  EXPECT_EQ("change3;", a.Log);
  EXPECT_TRUE(e1 == e2);
  EXPECT_FALSE(e1 == other);
  EXPECT_FALSE(e1 == onB);
  EXPECT_EQ(&a, e1.Data());

  TDerivedReceiver d;
  TIntEvent fromBase(&d, &TReceiver::OnChange);
  fromBase(1);
  EXPECT_EQ("change1;", d.Log);
}

TEST(EventsTest, EmptyEventsDoNothingAndCompareEqual) {
  TIntEvent empty;
  EXPECT_FALSE(empty.Assigned());
  EXPECT_NO_THROW(empty(1));
  EXPECT_TRUE(empty == nullptr);
  EXPECT_TRUE(empty == TIntEvent());
  TEvent<int(int)> result;
  EXPECT_EQ(0, result(5));
  TReceiver r;
  result = TEvent<int(int)>(&r, &TReceiver::Twice);
  EXPECT_EQ(10, result(5));
  result = nullptr;
  EXPECT_FALSE(result.Assigned());
}

TEST(EventsTest, FunctionObjectsCompareEqualOnlyToTheirCopies) {
  int calls = 0;
  TIntEvent f([&calls](int AValue) { calls += AValue; });
  TIntEvent copy = f;
  TIntEvent again([&calls](int AValue) { calls += AValue; });
  copy(2);
  f(3);
  EXPECT_EQ(5, calls);
  EXPECT_TRUE(f == copy);
  EXPECT_FALSE(f == again);
  EXPECT_EQ(nullptr, f.Data());
}

TEST(EventsTest, LifeWatchesTellWhetherAHandlerEndedTheirObject) {
  struct TTarget {
    TLifeToken Life;
  };
  auto target = std::make_unique<TTarget>();
  const TLifeWatch watch = target->Life.Watch();
  TEvent<void()> handler([&] { target.reset(); });
  EXPECT_TRUE(watch.Alive());
  handler();
  EXPECT_FALSE(watch.Alive());
  EXPECT_FALSE(TLifeWatch().Alive());
  TLifeToken token;
  const TLifeWatch early = token.Watch();
  token.End();
  EXPECT_FALSE(early.Alive());
  EXPECT_FALSE(token.Watch().Alive());
}

}  // namespace
