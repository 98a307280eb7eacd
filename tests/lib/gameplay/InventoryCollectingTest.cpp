#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostHandlers.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

using TInventoryPtr = TObjectPtr<TKorvaneInventory>;
using S = TKorvaneInventoryCollectState;

// Every event of the inventory and its manufacturers as one line each.
class InventoryCollectingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(3'000'000'000);
    SetClock(FClock);
    inv->OnItemNotify = [this](TKorvaneInventory*, TKorvaneInventoryCollectable* AItem, TCollectionNotification A) {
      static const char* names[] = {"added", "removed", "extracted", "extracting", "deleting"};
      Events.push_back(std::string(names[A]) + " " + AItem->Id() + " " + std::to_string(AItem->Quantity()));
    };
    inv->OnAddManufacturing = [this](TKorvaneInventory*, TKorvaneInventoryManufacturingProcess*) {
      Events.push_back("add run");
    };
  }
  void TearDown() override {
    inv.reset();
    SetClock(nullptr);
  }

  void Watch(TKorvaneInventoryManufacturer* AMan) {
    AMan->OnNotify = [this](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*,
                            TManufacturingNotificationType AType) {
      static const char* names[] = {"started", "paused", "aborted", "completed", "processing", "refused"};
      Events.push_back(names[AType]);
    };
    AMan->OnProduced = [this](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*,
                              TKorvaneInventoryCollectable* AItem) { Events.push_back("produced " + AItem->Id()); };
  }
  // Drops consecutive "processing" lines into one "processing xN".
  std::vector<std::string> Folded() const {
    std::vector<std::string> out;
    int run = 0;
    for (size_t i = 0; i <= Events.size(); ++i) {
      if (i < Events.size() && Events[i] == "processing") {
        ++run;
        continue;
      }
      if (run) out.push_back("processing x" + std::to_string(run));
      run = 0;
      if (i < Events.size()) out.push_back(Events[i]);
    }
    return out;
  }
  TKorvaneInventoryCollectable* Take(TKorvaneInventoryItemTemplate* ATemplate, Cardinal ACount) {
    S state;
    TKorvaneInventoryCollectable* c = inv->Collect(ATemplate, ACount, state);
    EXPECT_EQ(S::Collected, state);
    return c;
  }

  std::shared_ptr<TManualClock> FClock;
  TInventoryPtr inv{TKorvaneInventory::Create(nullptr)};
  std::vector<std::string> Events;
};

TEST_F(InventoryCollectingTest, IsCollectableLimits) {
  const struct {
    Integer TemplateMax;
    Integer GroupMax;  // -1: no group
    bool Pooled;
    Integer Held;
    Cardinal Count;
    S Expected;
  } cases[] = {
      {10, -1, true, 9, 1, S::Allowed},
      {10, -1, true, 10, 1, S::QuantityExceeded},
      {10, -1, true, 9, 2, S::QuantityExceeded},
      {10, -1, true, 10, 0, S::QuantityExceeded},
      {10, -1, false, 10, 1, S::QuantityExceeded},
      {0, 5, true, 100, 1, S::Allowed},  // template limit 0: no limit at all
      {-1, -1, true, 100, 1, S::Allowed},
      {10, 5, true, 4, 1, S::Allowed},
      {10, 5, true, 5, 1, S::QuantityExceeded},
      {10, 0, true, 9, 1, S::Allowed},
      {0, -1, true, 1, 0xFFFFFFFFu, S::QuantityExceeded},  // would overflow the quantity
  };
  for (const auto& c : cases) {
    inv->Clear();
    auto* t = inv->AddItemTemplate("t");
    t->SetMaxQuantity(c.TemplateMax);
    t->SetIsPooled(c.Pooled);
    if (c.GroupMax >= 0) {
      auto* g = inv->AddGroup("g");
      g->SetMaxQuantity(c.GroupMax);
      t->SetGroup(g);
    }
    if (c.Held) {
      auto* item = static_cast<TKorvaneInventoryCollectable*>(inv->CollectedItems()->Add());
      item->SetTemplate(t);
      item->SetQuantity(c.Held);
    }
    EXPECT_EQ(c.Expected, inv->IsCollectable(t, c.Count))
        << c.TemplateMax << " " << c.GroupMax << " " << c.Held << " " << c.Count;
  }
}

TEST_F(InventoryCollectingTest, RefusalsComeInOrder) {
  auto* key = inv->AddItemTemplate("key");
  auto* door = inv->AddItemTemplate("door");
  door->AddDependency(key, 1);
  EXPECT_EQ(S::NotFound, inv->IsCollectable("nothing", 1));
  EXPECT_EQ(S::NotFound, inv->IsCollectable(nullptr, 1));
  EXPECT_EQ(S::Missing, inv->IsCollectable(door, 1));
  inv->Collect("key");
  EXPECT_EQ(S::Allowed, inv->IsCollectable(door, 1));
  EXPECT_NE(nullptr, door->Build());
  EXPECT_EQ(1, inv->FindFirstCollectedItem(key)->Quantity());  // not consumed
  auto* g = inv->AddGroup("g");
  door->SetGroup(g);
  g->SetEnabled(false);
  EXPECT_EQ(S::Disabled, inv->IsCollectable(door, 1));
  door->SetEnabled(false);
  EXPECT_EQ(S::Disabled, inv->IsCollectable(door, 1));
  S state;
  EXPECT_EQ(nullptr, inv->Collect(door, state));
  EXPECT_EQ(S::Disabled, state);
  // An entry without template counts as missing.
  key->AddDependency(nullptr, 1);
  EXPECT_EQ(S::Missing, inv->IsCollectable(key, 1));
}

TEST_F(InventoryCollectingTest, PooledItemsStackAndOthersDoNot) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* coin = inv->AddItemTemplate("coin");
  coin->SetIsPooled(false);
  EXPECT_EQ(Take(wood, 3), Take(wood, 3));
  Take(coin, 3);
  Take(coin, 3);
  EXPECT_EQ(6, inv->FindFirstCollectedItem("wood")->Quantity());
  EXPECT_EQ(2u, inv->FindCollectedItems("coin").size());
  EXPECT_EQ((std::vector<std::string>{"added wood 3", "added coin 3", "added coin 3"}), Events);
}

// A count reduces a stack; an item of a template that is not pooled is one
// item and goes whole, whatever the count. 0 and counts below -1 (which
// would add) change nothing.
TEST_F(InventoryCollectingTest, DroppingReducesAStackOrRemovesTheItem) {
  const struct {
    bool Pooled;
    Integer Count;
    const char* Event;  // "": none
    Integer Left;       // 0: taken out
  } cases[] = {
      {true, 2, "extracted t 3", 3},  {true, 5, "removed t 5", 0},  {true, 7, "removed t 5", 0},
      {true, -1, "removed t 5", 0},   {true, 0, "", 5},             {true, -2, "", 5},
      {false, 1, "removed t 5", 0},   {false, 4, "removed t 5", 0}, {false, -1, "removed t 5", 0},
      {false, 0, "", 5},              {false, -2, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Pooled ? "pooled" : "not pooled") + ", count " + std::to_string(c.Count));
    inv->Clear();
    auto* t = inv->AddItemTemplate("t");
    t->SetIsPooled(c.Pooled);
    TKorvaneInventoryCollectable* item = Take(t, 5);
    Events.clear();
    inv->DropCollectedItem(item, c.Count);
    EXPECT_EQ(*c.Event ? std::vector<std::string>{c.Event} : std::vector<std::string>{}, Events);
    TKorvaneInventoryCollectables left = inv->FindCollectedItems(t);
    if (c.Left == 0) {
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_EQ(1u, left.size());
      EXPECT_EQ(c.Left, left[0]->Quantity());
    }
  }
}

TEST_F(InventoryCollectingTest, DroppingByTemplateTakesWholeItems) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* coin = inv->AddItemTemplate("coin");
  coin->SetIsPooled(false);
  inv->DropCollectedItem(wood, false);  // nothing held
  Take(coin, 1);
  Take(coin, 3);
  Events.clear();
  inv->DropCollectedItem("coin", false);
  EXPECT_EQ(1u, inv->FindCollectedItems(coin).size());
  inv->DropCollectedItem("coin", true);
  EXPECT_TRUE(inv->FindCollectedItems(coin).empty());
  EXPECT_EQ((std::vector<std::string>{"removed coin 1", "removed coin 3"}), Events);
}

TEST_F(InventoryCollectingTest, VerifyPoolsNeedsAndOffers) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* key = inv->AddItemTemplate("key");
  auto* m = inv->AddManufacturer("saw");
  TKorvaneInventoryCollectable* stack = Take(wood, 3);
  EXPECT_FALSE(m->Verify({stack}));  // no ingredients
  m->AddIngredient(wood, 2);
  EXPECT_TRUE(m->Verify({stack}));
  EXPECT_FALSE(m->Verify({}));
  m->AddIngredient(wood, 2);  // two entries of one template need 4
  EXPECT_FALSE(m->Verify({stack}));
  m->ClearIngredients();
  m->AddIngredient(wood, 1);
  m->AddDependency(key, 1);
  EXPECT_FALSE(m->Verify({stack}));
  EXPECT_EQ(nullptr, inv->GetSuitableManufacturer({stack}));
  inv->Collect("key");
  EXPECT_EQ(m, inv->GetSuitableManufacturer({stack}));
  m->SetEnabled(false);
  EXPECT_TRUE(inv->GetSuitableManufacturers({stack}).empty());
  EXPECT_EQ(nullptr, inv->Manufacture(m, {stack}));
}

TEST_F(InventoryCollectingTest, TimedRunUnderThePump) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* chair = inv->AddItemTemplate("chair");
  auto* m = inv->AddManufacturer("saw");
  Watch(m);
  m->AddIngredient(wood, 2);
  m->AddResultItem(chair, 1);
  TKorvaneInventoryCollectable* stack = Take(wood, 3);
  Events.clear();
  TKorvaneInventoryManufacturingProcess* run = inv->Manufacture({stack});
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(1, stack->Quantity());
  EXPECT_EQ(0, run->Progress());
  Application->Pump(1500, 100);
  EXPECT_EQ(1500, run->Progress());
  Application->Pump(1500, 100);  // 30 ticks: no time remains
  EXPECT_EQ(0, run->Progress());
  EXPECT_EQ(nullptr, inv->FindFirstCollectedItem(chair));
  Application->Pump(100, 100);  // the 31st tick completes and ends the run
  EXPECT_EQ(0, m->ProcessCount());
  EXPECT_NE(nullptr, inv->FindFirstCollectedItem(chair));
  EXPECT_EQ((std::vector<std::string>{"add run", "extracted wood 1", "started", "processing x30", "added chair 1",
                                      "completed", "produced chair", "aborted"}),
            Folded());
  Events.clear();
  Application->Pump(1000, 100);
  EXPECT_TRUE(Events.empty());
}

TEST_F(InventoryCollectingTest, PauseStopsAndResumesTheRun) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* m = inv->AddManufacturer("saw");
  m->SetTimeNeeded(300);
  Watch(m);
  m->AddIngredient(wood, 1);
  TKorvaneInventoryManufacturingProcess* run = inv->Manufacture({Take(wood, 1)});
  Application->Pump(100, 100);
  run->Pause();
  Application->Pump(1000, 100);
  EXPECT_EQ(100, run->Progress());
  run->Pause();
  Application->Pump(400, 100);
  EXPECT_EQ(0, m->ProcessCount());
  EXPECT_EQ((std::vector<std::string>{"added wood 1", "add run", "removed wood 1", "started", "processing x1", "paused", "paused",
                                      "processing x2", "completed", "aborted"}),
            Folded());
}

TEST_F(InventoryCollectingTest, AbortWithDestroySendsTwoAbortsAndDestroysConsumedItems) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* m = inv->AddManufacturer("saw");
  Watch(m);
  m->AddIngredient(wood, 2);
  TKorvaneInventoryCollectable* stack = Take(wood, 2);
  TKorvaneInventoryManufacturingProcess* run = inv->Manufacture({stack});
  EXPECT_EQ(1, run->Collectables()->Count());
  EXPECT_EQ(0, inv->CollectedItems()->Count());
  Events.clear();
  run->Abort(true);
  EXPECT_EQ(0, m->ProcessCount());
  EXPECT_EQ((std::vector<std::string>{"aborted", "aborted"}), Events);
  EXPECT_EQ(0, inv->CollectedItems()->Count());
}

// Each item of a template that is not pooled meets one of the need and is
// consumed whole, whatever its quantity; a stack gives what is needed.
TEST_F(InventoryCollectingTest, ARunConsumesItemsOfATemplateNotPooledWholeOneEach) {
  auto* coin = inv->AddItemTemplate("coin");
  coin->SetIsPooled(false);
  coin->SetMaxQuantity(0);
  auto* wood = inv->AddItemTemplate("wood");
  auto* m = inv->AddManufacturer("mint");
  m->SetTimeNeeded(0);
  m->AddIngredient(coin, 2);
  m->AddIngredient(wood, 2);
  TKorvaneInventoryCollectables list{Take(coin, 3), Take(coin, 3), Take(coin, 3), Take(wood, 3)};
  Events.clear();
  TKorvaneInventoryManufacturingProcess* run = inv->Manufacture(list);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ((std::vector<std::string>{"add run", "removed coin 3", "removed coin 3", "extracted wood 1"}), Events);
  EXPECT_EQ(2, run->Collectables()->Count());
  TKorvaneInventoryCollectables coins = inv->FindCollectedItems(coin);
  ASSERT_EQ(1u, coins.size());
  EXPECT_EQ(list[2], coins[0]);
  EXPECT_EQ(3, coins[0]->Quantity());
  EXPECT_EQ(1, list[3]->Quantity());
}

TEST_F(InventoryCollectingTest, UntimedRunCompletesInsideStartAndStays) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* plank = inv->AddItemTemplate("plank");
  plank->SetIsPooled(false);
  auto* m = inv->AddManufacturer("saw");
  m->SetTimeNeeded(0);
  Watch(m);
  m->AddIngredient(wood, 1);
  m->AddResultItem(plank, 3);
  Events.clear();
  inv->Manufacture({Take(wood, 1)});
  EXPECT_EQ(1, m->ProcessCount());
  TKorvaneInventoryCollectables planks = inv->FindCollectedItems(plank);
  ASSERT_EQ(1u, planks.size());
  EXPECT_EQ(3, planks[0]->Quantity());
  EXPECT_EQ((std::vector<std::string>{"added wood 1", "add run", "removed wood 1", "added plank 3", "completed",
                                      "produced plank"}),
            Events);
}

TEST_F(InventoryCollectingTest, RefusedResultIsReportedAndLogged) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* chair = inv->AddItemTemplate("chair");
  chair->SetEnabled(false);
  auto* m = inv->AddManufacturer("saw");
  m->SetTimeNeeded(0);
  Watch(m);
  m->AddIngredient(wood, 1);
  m->AddResultItem(chair, 1);
  TLogCapture log;
  inv->Manufacture({Take(wood, 1)});
  EXPECT_EQ(nullptr, inv->FindFirstCollectedItem(chair));
  EXPECT_EQ("refused", Events[Events.size() - 2]);
  EXPECT_EQ("completed", Events.back());
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_NE(std::string::npos, log.Lines()[0].find("\"chair\""));
}

TEST_F(InventoryCollectingTest, UpgradeMakesItsManufacturerOnce) {
  auto* sword = inv->AddItemTemplate("sword");
  auto* sword2 = inv->AddItemTemplate("sword2");
  sword->SetUpgradeItem(sword2);
  TKorvaneInventoryCollectable* a = Take(sword, 1);
  EXPECT_EQ(nullptr, inv->Downgrade(a));
  ASSERT_NE(nullptr, inv->Upgrade(a));
  auto* m = inv->FindManufacturer("sword-Upgrade");
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(TManufacturingProcessKind::Upgrading, m->Kind());
  EXPECT_EQ("sword-Upgrade: sword(1) => (sword2(1))", m->GetDescriptionString());
  ASSERT_NE(nullptr, inv->Upgrade(Take(sword, 1)));
  EXPECT_EQ(1, inv->Manufacturers()->Count());
  EXPECT_EQ(2, m->ProcessCount());
  Application->Pump(3100, 100);
  EXPECT_EQ(2, inv->FindFirstCollectedItem(sword2)->Quantity());
}

// The list owns its runs; a run freed otherwise (by its host, or by a
// handler of its start or of its ticks) leaves the list first, so clearing
// the list frees only the runs still in it.
TEST_F(InventoryCollectingTest, ARunFreedOtherwiseThanThroughItsListLeavesIt) {
  enum TWhere { ByHost, OnAddManufacturing, OnStarted, OnProcessing };
  for (TWhere where : {ByHost, OnAddManufacturing, OnStarted, OnProcessing}) {
    SCOPED_TRACE(where);
    inv.reset(TKorvaneInventory::Create(nullptr));
    auto* wood = inv->AddItemTemplate("wood");
    auto* chair = inv->AddItemTemplate("chair");
    auto* m = inv->AddManufacturer("saw");
    m->AddIngredient(wood, 1);
    m->AddResultItem(chair, 1);
    TKorvaneInventoryManufacturingProcess* other = m->Start({});
    ASSERT_NE(nullptr, other);
    if (where == OnAddManufacturing)
      inv->OnAddManufacturing = [](TKorvaneInventory*, TKorvaneInventoryManufacturingProcess* AProcess) {
        AProcess->Free();
      };
    const TManufacturingNotificationType freeOn = where == OnStarted ? mntStarted : mntProcessing;
    if (where == OnStarted || where == OnProcessing)
      m->OnNotify = [other, freeOn](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* AProcess,
                                    TManufacturingNotificationType AType) {
        if (AProcess != other && AType == freeOn) AProcess->Free();
      };
    TKorvaneInventoryManufacturingProcess* run = inv->Manufacture(m, {Take(wood, 1)});
    if (where == ByHost || where == OnProcessing) {
      ASSERT_NE(nullptr, run);
      EXPECT_EQ(2, m->ProcessCount());
      if (where == ByHost) run->Free();
      else Application->Pump(300, 100);
    } else {
      EXPECT_EQ(nullptr, run);
    }
    ASSERT_EQ(1, m->ProcessCount());
    EXPECT_EQ(other, m->Processes(0));
    m->ClearProcesses();
    EXPECT_EQ(0, m->ProcessCount());
  }
}

TEST_F(InventoryCollectingTest, RemovingAManufacturerOrATemplateDuringARunIsSafe) {
  auto* wood = inv->AddItemTemplate("wood");
  auto* chair = inv->AddItemTemplate("chair");
  auto* m = inv->AddManufacturer("saw");
  m->AddIngredient(wood, 1);
  m->AddResultItem(chair, 1);
  TKorvaneInventoryManufacturingProcess* run = inv->Manufacture({Take(wood, 1)});
  ASSERT_EQ(1, run->Collectables()->Count());
  inv->RemoveItemTemplate(wood);  // the consumed wood goes with it
  EXPECT_EQ(0, run->Collectables()->Count());
  Watch(m);
  Events.clear();
  inv->RemoveManufacturer("saw");
  EXPECT_EQ((std::vector<std::string>{"aborted"}), Events);
  Application->Pump(4000, 100);  // no timer of the run is left
  EXPECT_EQ(nullptr, inv->FindFirstCollectedItem(chair));
}

// A handler that raises in a run's tick is reported through the run's
// timer. Raised while the run processes, the run goes on: it completes,
// produces and ends (the tick that raised counted no time). Raised when it
// completes, the run ends there with its results collected; the handlers
// after the one that raised are not called.
TEST_F(InventoryCollectingTest, ARunGoesOnOrEndsAfterAHandlerRaised) {
  struct TCase {
    TManufacturingNotificationType RaisedAt;
    std::vector<std::string> Events;
  };
  const TCase cases[] = {
      {mntProcessing,
       {"add run", "started", "processing x4", "added chair 1", "completed", "produced chair", "aborted"}},
      {mntCompleted, {"add run", "started", "processing x3", "added chair 1", "completed", "aborted"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.RaisedAt);
    inv.reset(TKorvaneInventory::Create(nullptr));
    Events.clear();
    SetUp();
    auto* chair = inv->AddItemTemplate("chair");
    auto* m = inv->AddManufacturer("saw");
    m->SetTimeNeeded(300);
    m->AddResultItem(chair, 1);
    Watch(m);
    // The handlers outlive the test's locals (a run left over ends with the
    // inventory).
    m->OnNotify = [watched = m->OnNotify, thrown = std::make_shared<bool>(false), at = c.RaisedAt](
                      TKorvaneInventoryManufacturer* AMan, TKorvaneInventoryManufacturingProcess* AProcess,
                      TManufacturingNotificationType AType) {
      watched(AMan, AProcess, AType);
      if (AType == at && !std::exchange(*thrown, true)) RaiseHandler()();
    };
    auto reported = std::make_shared<std::vector<std::string>>();
    Application->SetOnException([reported](TObject*, const Exception& E) { reported->push_back(E.Message()); });
    EXPECT_NE(nullptr, m->Start({}));
    Application->Pump(1000, 100);
    Application->SetOnException({});
    EXPECT_EQ(std::vector<std::string>{"the handler raised"}, *reported);
    EXPECT_EQ(0, m->ProcessCount());
    EXPECT_NE(nullptr, inv->FindFirstCollectedItem(chair));
    EXPECT_EQ(c.Events, Folded());
  }
}

// A run freed with its inventory tells its host it was aborted. A handler
// that raises then is reported by the application: the run's destructor
// cannot pass it on.
TEST_F(InventoryCollectingTest, AnAbortHandlerThatRaisesWhileItsRunIsFreedIsReported) {
  auto* chair = inv->AddItemTemplate("chair");
  auto* m = inv->AddManufacturer("saw");
  m->SetTimeNeeded(300);
  m->AddResultItem(chair, 1);
  m->OnNotify = [](TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*,
                   TManufacturingNotificationType AType) {
    if (AType == mntAborted) RaiseHandler()();
  };
  ASSERT_NE(nullptr, m->Start({}));
  auto reported = std::make_shared<std::vector<std::string>>();
  Application->SetOnException([reported](TObject* ASender, const Exception& E) {
    EXPECT_EQ(nullptr, ASender);
    reported->push_back(E.Message());
  });
  inv.reset();
  Application->SetOnException({});
  EXPECT_EQ(std::vector<std::string>{"the handler raised"}, *reported);
}

// A host may end a run from inside the run's own tick: removing its
// manufacturer when it completes, aborting it while it processes, clearing
// the inventory when a result is produced. The run then touches nothing of
// itself (the address checker sees every such access) and no timer of it is
// left.
TEST_F(InventoryCollectingTest, RunsEndedByTheirOwnEventsAreLeftAlone) {
  struct TCase {
    const char* On;  // the event line the host acts on
    std::function<void(TKorvaneInventory*, TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess*)>
        Act;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"completed",
       [](TKorvaneInventory* I, TKorvaneInventoryManufacturer* M, TKorvaneInventoryManufacturingProcess*) {
         I->RemoveManufacturer(M);
       },
       {"started", "processing x3", "completed", "aborted"}},
      {"processing",
       [](TKorvaneInventory*, TKorvaneInventoryManufacturer*, TKorvaneInventoryManufacturingProcess* P) {
         P->Abort(true);
       },
       {"started", "processing x1", "aborted", "aborted"}},
      {"produced", [](TKorvaneInventory* I, TKorvaneInventoryManufacturer*,
                      TKorvaneInventoryManufacturingProcess*) { I->Clear(); },
       {"started", "processing x3", "completed", "produced chair", "aborted"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.On);
    inv.reset(TKorvaneInventory::Create(nullptr));
    auto* chair = inv->AddItemTemplate("chair");
    chair->SetIsPooled(false);
    auto* m = inv->AddManufacturer("saw");
    m->SetTimeNeeded(300);
    m->AddResultItem(chair, 1);
    m->AddResultItem(chair, 1);
    bool acted = false;
    auto act = [&](const std::string& ALine, TKorvaneInventoryManufacturer* AMan,
                   TKorvaneInventoryManufacturingProcess* AProcess) {
      Events.push_back(ALine);
      if (acted || ALine.rfind(c.On, 0) != 0) return;
      acted = true;
      c.Act(inv.get(), AMan, AProcess);
    };
    m->OnNotify = [&](TKorvaneInventoryManufacturer* AMan, TKorvaneInventoryManufacturingProcess* AProcess,
                      TManufacturingNotificationType AType) {
      static const char* names[] = {"started", "paused", "aborted", "completed", "processing", "refused"};
      act(names[AType], AMan, AProcess);
    };
    m->OnProduced = [&](TKorvaneInventoryManufacturer* AMan, TKorvaneInventoryManufacturingProcess* AProcess,
                        TKorvaneInventoryCollectable* AItem) { act("produced " + AItem->Id(), AMan, AProcess); };
    Events.clear();
    ASSERT_NE(nullptr, m->Start({}));
    Application->Pump(1000, 100);
    EXPECT_TRUE(acted);
    EXPECT_EQ(c.Expected, Folded());
    EXPECT_EQ(0, inv->Manufacturers()->Count() ? static_cast<TKorvaneInventoryManufacturer*>(
                                                     inv->Manufacturers()->Items(0))->ProcessCount()
                                               : 0);
    Events.clear();
    Application->Pump(1000, 100);
    EXPECT_TRUE(Events.empty());
  }
}

const TTabledEvents kInventoryEvents{"TKorvaneInventory.OnItemNotify", "TKorvaneInventory.OnAddManufacturing",
                                     "TKorvaneInventory.OnLoadResource", "TKorvaneInventoryManufacturer.OnNotify",
                                     "TKorvaneInventoryManufacturer.OnProduced"};

// Every host event of the inventory, at each place a scenario raises it
// (collecting; a timed run that consumes, pauses, ticks, refuses and
// produces; an untimed run; removing a manufacturer; dropping one item and
// every item of a template; building an image list; a run under way when
// the manufacturers are replaced, the catalogue is reloaded or the
// inventory is cleared), answered once by each destructive call a host may
// make there: freeing the inventory or its owner, clearing or reloading the
// inventory, replacing its manufacturers, aborting the run, removing the run's manufacturer,
// dropping the item at hand or every item of its template, freeing the
// visual item at hand, clearing the visual items, reading the image list
// being built; with handlers that are member functions and lambdas. The
// run-time then touches nothing that was freed (the address checker sees
// every such access), a lambda lives until its call returns, no run is left
// ticking and an image list pairs image n with visual item n.
TEST_F(InventoryCollectingTest, HostEventsMayEndWhatRaisedThem) {
  using TRun = TKorvaneInventoryManufacturingProcess;
  using TVisual = TKorvaneInventoryVisualItem;
  using TAct = std::function<void(TKorvaneInventoryCollectable*, TRun*, TVisual*)>;
  // What the host has at hand when it acts.
  struct TSweep {
    int ActAt = 0;  // the event (counted from 1) answered; 0: none
    int Seen = 0;
    TAct Act;
    TRun* Run = nullptr;  // the run added last
    TLifeWatch RunLife;
    std::string RunMaker;  // its manufacturer's id
  } sweep;
  // Each handler notes its line, then acts when it is the chosen event
  // (last: the action may free the handler).
  struct THost {
    std::function<void(const std::string&, TKorvaneInventoryCollectable*, TRun*, TVisual*)> Note;
    void ItemNotify(TKorvaneInventory*, TKorvaneInventoryCollectable* AItem, TCollectionNotification A) {
      static const char* names[] = {"added", "removed", "extracted", "extracting", "deleting"};
      Note(std::string(names[A]) + " " + AItem->Id(), AItem, nullptr, nullptr);
    }
    void AddManufacturing(TKorvaneInventory*, TRun* ARun) { Note("add run", nullptr, ARun, nullptr); }
    void Notify(TKorvaneInventoryManufacturer*, TRun* ARun, TManufacturingNotificationType AType) {
      static const char* names[] = {"started", "paused", "aborted", "completed", "processing", "refused"};
      Note(names[AType], nullptr, ARun, nullptr);
    }
    void Produced(TKorvaneInventoryManufacturer*, TRun* ARun, TKorvaneInventoryCollectable* AItem) {
      Note("produced " + AItem->Id(), AItem, ARun, nullptr);
    }
    void LoadResource(TKorvaneInventory*, Integer, const std::string&, TVisual* AItem, TBitmap*) {
      Note("image " + AItem->DisplayName(), nullptr, nullptr, AItem);
    }
  } host;
  host.Note = [&](const std::string& ALine, TKorvaneInventoryCollectable* AItem, TRun* ARun, TVisual* AVisual) {
    if (ALine == "add run") {
      sweep.Run = ARun;
      sweep.RunLife = ARun->Life();
      sweep.RunMaker = ARun->Manufacturer()->Id();
    }
    Events.push_back(ALine);
    if (++sweep.Seen == sweep.ActAt) sweep.Act(AItem, ARun, AVisual);
  };
  THandlerKind kind = THandlerKind::Lambda;
  int freedDuringCall = 0;
  // The inventory's handlers and its manufacturers' (again after a reload).
  auto hook = [&] {
    inv->OnItemNotify = HostHandler<TOnInventoryItemNotify>(kind, &host, &THost::ItemNotify, &freedDuringCall);
    inv->OnAddManufacturing =
        HostHandler<TOnInventoryAddManufacturing>(kind, &host, &THost::AddManufacturing, &freedDuringCall);
    inv->OnLoadResource = HostHandler<TOnInventoryLoadResource>(kind, &host, &THost::LoadResource, &freedDuringCall);
    for (int i = 0; i < inv->Manufacturers()->Count(); ++i) {
      auto* m = static_cast<TKorvaneInventoryManufacturer*>(inv->Manufacturers()->Items(i));
      m->OnNotify = HostHandler<TOnManufacturingNotify>(kind, &host, &THost::Notify, &freedDuringCall);
      m->OnProduced = HostHandler<TOnManufacturingProduced>(kind, &host, &THost::Produced, &freedDuringCall);
    }
  };
  std::string catalogue;  // the inventory as built, in its file form
  TObjectPtr<TComponent> owner;  // the inventory's
  auto build = [&] {
    inv.reset();
    owner.reset(TComponent::Create(nullptr));
    inv.reset(TKorvaneInventory::Create(owner.get()));
    inv->AddItemTemplate("wood");
    inv->AddItemTemplate("nail");
    inv->AddItemTemplate("stone")->SetIsPooled(false);
    inv->AddItemTemplate("chair");
    inv->AddItemTemplate("plank")->SetIsPooled(false);
    inv->AddItemTemplate("gem")->SetEnabled(false);  // a result that is refused
    auto* saw = inv->AddManufacturer("saw");
    saw->SetTimeNeeded(300);
    saw->AddIngredient("wood", 2);
    saw->AddIngredient("nail", 1);
    saw->AddResultItem("chair", 1);
    saw->AddResultItem("gem", 1);
    auto* press = inv->AddManufacturer("press");
    press->SetTimeNeeded(0);
    press->AddIngredient("wood", 1);
    press->AddResultItem("plank", 1);
    for (const char* name : {"v0", "v1", "v2"}) inv->AddVisualItem(-1, name, "", "", "", "");
    TStringStream file;
    inv->SaveToStream(&file);
    catalogue = file.DataString();
    hook();
  };
  auto reload = [&] {
    TStringStream file(catalogue);
    inv->LoadFromStream(&file);
  };
  const TObjectPtr<TKorvaneInventoryManufacturerCollection> noManufacturers(
      TKorvaneInventoryManufacturerCollection::Create(nullptr, TKorvaneInventoryManufacturer::ClassInfo()));
  auto collect = [&](const std::string& AId, Cardinal ACount) {
    S state;
    if (inv) inv->Collect(inv->FindItemTemplate(AId), ACount, state);
  };
  auto startSaw = [&] {
    collect("wood", 2);
    collect("nail", 1);
    if (inv) inv->Manufacture(inv->FindManufacturer("saw"), inv->CollectedItems()->ToArray());
  };
  // Image n and layer n of a list are named after visual item n; a list
  // that is not marked for a rebuild has one image per visual item, except
  // while it is being built (AWhole false: read from a handler).
  auto checkList = [&](TImageList* AList, bool AWhole) {
    if (!inv) return;
    ASSERT_NE(nullptr, AList);
    ASSERT_EQ(AList->Source()->Count(), AList->Destination()->Count());
    for (int n = 0; n < AList->Source()->Count(); ++n)
      EXPECT_EQ(AList->Source()->Items(n)->Name(), AList->Destination()->Items(n)->Layers()->Items(0)->Name());
    if (inv->ImageListModified(0)) return;
    if (AWhole) {
      ASSERT_EQ(inv->VisualItems()->Count(), AList->Source()->Count());
    }
    ASSERT_LE(AList->Source()->Count(), inv->VisualItems()->Count());
    for (int n = 0; n < AList->Source()->Count(); ++n)
      EXPECT_EQ(inv->VisualItems()->Items(n)->DisplayName(), AList->Source()->Items(n)->Name());
  };
  // Each step finds afresh what it needs; none runs once the inventory is gone.
  const std::vector<std::function<void()>> steps = {
      [&] { collect("wood", 3); },
      [&] { collect("nail", 1); },
      [&] { collect("stone", 1); },
      [&] { collect("stone", 1); },
      [&] { inv->Manufacture(inv->FindManufacturer("saw"), inv->CollectedItems()->ToArray()); },
      [&] {
        if (sweep.RunLife.Alive()) sweep.Run->Pause();
      },
      [&] {
        if (sweep.RunLife.Alive()) sweep.Run->Pause();
      },
      [&] { Application->Pump(1000, 100); },
      [&] { inv->Manufacture(inv->FindManufacturer("press"), inv->FindCollectedItems("wood")); },
      [&] { inv->RemoveManufacturer("press"); },
      [&] { inv->DropCollectedItem(inv->FindFirstCollectedItem("chair"), -1); },
      [&] { inv->DropCollectedItem("stone", true); },
      [&] { checkList(inv->GetImageList(0), true); },
      startSaw,
      [&] { inv->SetManufacturers(noManufacturers.get()); },
      [&] {
        reload();
        if (inv) hook();
      },
      startSaw,
      [&] {
        reload();
        if (inv) hook();
      },
      startSaw,
      [&] { inv->Clear(); },
  };
  auto run = [&](int AActAt) {
    sweep.ActAt = AActAt;
    sweep.Seen = 0;
    sweep.RunLife = TLifeWatch();
    freedDuringCall = 0;
    Events.clear();
    build();
    for (const auto& step : steps) {
      if (!inv) break;
      step();
    }
  };
  // An item given, else the first one held.
  auto itemAtHand = [&](TKorvaneInventoryCollectable* AItem) {
    return AItem ? AItem : inv->CollectedItems()->Count() ? inv->CollectedItems()->Items(0) : nullptr;
  };
  const std::pair<const char*, TAct> actions[] = {
      {"free the inventory", [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { inv.reset(); }},
      {"free the inventory's owner",
       [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) {
         (void)inv.release();
         owner.reset();
       }},
      {"clear the inventory", [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { inv->Clear(); }},
      {"reload the inventory", [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { reload(); }},
      {"replace the manufacturers",
       [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { inv->SetManufacturers(noManufacturers.get()); }},
      {"abort the run",
       [&](TKorvaneInventoryCollectable*, TRun* ARun, TVisual*) {
         if (TRun* r = ARun ? ARun : sweep.RunLife.Alive() ? sweep.Run : nullptr) r->Abort(true);
       }},
      {"remove its manufacturer",
       [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) {
         inv->RemoveManufacturer(sweep.RunMaker.empty() ? std::string("saw") : sweep.RunMaker);
       }},
      {"drop the item",
       [&](TKorvaneInventoryCollectable* AItem, TRun*, TVisual*) { inv->DropCollectedItem(itemAtHand(AItem), -1); }},
      {"drop every item of its template",
       [&](TKorvaneInventoryCollectable* AItem, TRun*, TVisual*) {
         if (TKorvaneInventoryCollectable* item = itemAtHand(AItem)) inv->DropCollectedItem(item->Template(), true);
       }},
      {"free the visual item",
       [&](TKorvaneInventoryCollectable*, TRun*, TVisual* AVisual) {
         if (TVisual* v = AVisual ? AVisual : inv->VisualItems()->Count() ? inv->VisualItems()->Items(0) : nullptr)
           v->Free();
       }},
      {"clear the visual items", [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { inv->ClearVisualItems(); }},
      {"read the image list",
       [&](TKorvaneInventoryCollectable*, TRun*, TVisual*) { checkList(inv->GetImageList(0), false); }},
  };

  for (const THandlerKind k : {THandlerKind::Member, THandlerKind::Lambda}) {
    kind = k;
    SCOPED_TRACE(HandlerKindName(kind));
    run(0);
    const std::vector<std::string> baseline = Folded();
    std::vector<std::string> expected = {
        "added wood", "added nail", "added stone", "added stone", "add run", "extracted wood", "removed nail",
        "started", "paused", "paused", "processing x3", "added chair", "refused", "completed", "produced chair",
        "aborted", "add run", "removed wood", "added plank", "completed", "produced plank", "aborted",
        "removed chair", "removed stone", "removed stone", "image v0", "image v1", "image v2"};
    // A run under way, ended by replacing the manufacturers, reloading the
    // catalogue and clearing the inventory.
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(),
                      {"added wood", "added nail", "add run", "removed wood", "removed nail", "started", "aborted"});
    EXPECT_EQ(expected, baseline);
    const std::vector<std::string> all = Events;
    for (size_t at = 1; at <= all.size(); ++at) {
      for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name + std::string(" at event ") + std::to_string(at) + " (" + all[at - 1] + ")");
        sweep.Act = act;
        sweep.RunMaker.clear();
        run(static_cast<int>(at));
        ASSERT_GE(sweep.Seen, static_cast<int>(at));
        EXPECT_EQ(all[at - 1], Events[at - 1]);
        EXPECT_EQ(0, freedDuringCall) << "a lambda handler was freed while it ran";
        if (!inv) continue;
        Application->Pump(1000, 100);  // every run left ends
        Events.clear();
        Application->Pump(1000, 100);
        EXPECT_TRUE(Events.empty());
        for (int i = 0; i < inv->Manufacturers()->Count(); ++i) {
          auto* m = static_cast<TKorvaneInventoryManufacturer*>(inv->Manufacturers()->Items(i));
          for (int p = 0; p < m->ProcessCount(); ++p) EXPECT_FALSE(m->Processes(p)->Running());
        }
        sweep.ActAt = 0;
        checkList(inv->GetImageList(0), true);
        inv.reset();
      }
    }
  }
  inv.reset();  // before its owner
}

}  // namespace
