/*
 * Pins down TEvent, which holds an object with a member function, a function object, or nothing,
 * and the TLifeToken and TLifeWatch pair, which tells a caller whether an object has ended.
 * Handlers leave traces in logs, counters or strings, and the tests read these after the call.
 * Bound methods are equal when both object and method match, function objects only when one was
 * copied from the other. A handler may also destroy the very event that is calling it, which the
 * last test tries with both kinds of handler.
 */
#include "platform/rtl/Events.h"

#include <gtest/gtest.h>

#include <functional>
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

// Adds nothing of its own; it lets a base class method be bound through a pointer to a derived
// object.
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
  // An empty event with a result type returns a zero value, so callers need not test Assigned
  // first.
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
  // The same source text still makes a different closure type, and closures have no comparison, so
  // this one is unequal to f although both add to the same counter.
  TIntEvent again([&calls](int AValue) { calls += AValue; });
  copy(2);
  f(3);
  EXPECT_EQ(5, calls);
  EXPECT_TRUE(f == copy);
  EXPECT_FALSE(f == again);
  // Data gives the bound object's address; a function object has none, hence null.
  EXPECT_EQ(nullptr, f.Data());
}

TEST(EventsTest, LifeWatchesTellWhetherAHandlerEndedTheirObject) {
  struct TTarget {
    TLifeToken Life;
  };
  auto target = std::make_unique<TTarget>();
  // The watch must be taken before the call, since target is null afterwards and its token can no
  // longer be reached.
  const TLifeWatch watch = target->Life.Watch();
  TEvent<void()> handler([&] { target.reset(); });
  EXPECT_TRUE(watch.Alive());
  handler();
  EXPECT_FALSE(watch.Alive());
  EXPECT_FALSE(TLifeWatch().Alive());
  TLifeToken token;
  const TLifeWatch early = token.Watch();
  // End works while the token itself still exists: watches taken before it and after it both
  // report the end.
  token.End();
  EXPECT_FALSE(early.Alive());
  EXPECT_FALSE(token.Watch().Alive());
}

// A handler may free the object that owns the event, or clear or rebind the
// event, while it runs. Whatever it does, the handler and what it captured
// live until the call returns, and are let go once nothing holds them; a
// member function's object is the host's and is left alone.
TEST(EventsTest, AHandlerLivesUntilItsCallReturnsWhateverItFrees) {
  struct TOwner {
    TEvent<void(int)> OnFire;
  };
  using TOwnerPtr = std::unique_ptr<TOwner>;
  struct THost {
    // Points at the test's own unique_ptr, so that Act can reset the owner and not just use it.
    TOwnerPtr* Owner = nullptr;
    std::function<void(TOwnerPtr&)> Act;
    std::string Seen;
    void Handle(int AValue) {
      Act(*Owner);
      // Written after Act, when the event may be gone already; this works because the host is a
      // separate object that outlives its owner.
      Seen = "host " + std::to_string(AValue);
    }
  };
  const struct {
    const char* Name;
    std::function<void(TOwnerPtr&)> Act;
  } actions[] = {
      {"free the owner", [](TOwnerPtr& AOwner) { AOwner.reset(); }},
      {"clear the event", [](TOwnerPtr& AOwner) { AOwner->OnFire = nullptr; }},
      {"bind the event anew", [](TOwnerPtr& AOwner) { AOwner->OnFire = [](int) {}; }},
  };
  for (const auto& action : actions) {
    for (const bool lambda : {false, true}) {
      SCOPED_TRACE(std::string(action.Name) + (lambda ? ", a lambda" : ", a member function"));
      TOwnerPtr owner = std::make_unique<TOwner>();
      THost host{&owner, action.Act, ""};
      auto captured = std::make_shared<std::string>("lambda");
      const std::weak_ptr<std::string> watch = captured;
      if (lambda) {
        owner->OnFire = [&host, captured](int AValue) {
          // Kept apart from the closure, to tell whether it went meanwhile.
          THost* out = &host;
          const std::weak_ptr<std::string> self = captured;
          out->Act(*out->Owner);
          // The weak pointer is asked first, because reading captured would touch freed memory if
          // the closure had gone.
          out->Seen = self.expired() ? "freed during its call" : *captured + " " + std::to_string(AValue);
        };
      } else {
        owner->OnFire = TEvent<void(int)>(&host, &THost::Handle);
      }
      // From here only the closure holds the string, so its expiry after the call proves that the
      // closure was released. With the member function nothing holds it and it expires at once.
      captured.reset();
      owner->OnFire(7);
      EXPECT_EQ(lambda ? "lambda 7" : "host 7", host.Seen);
      EXPECT_TRUE(watch.expired());
    }
  }
}

}  // namespace
