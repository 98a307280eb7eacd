// Every event of the platform's objects survives a handler that frees its
// sender (or the sender's container or owner): the sender stops at once and
// touches nothing afterwards, what it let go of is still freed once, and the
// sanitizer sees no access to freed memory. Each table runs each case with a
// member-function handler and with a lambda.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlers.h"
#include "platform/objects/Application.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Object.h"
#include "platform/objects/Threads.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"

namespace EventSendersTestTypes {

using namespace Korvane::Platform;

class TCounted : public TObject {
  KORVANE_CLASS(TCounted, TObject)
 public:
  explicit TCounted(int* AFreed) : FFreed(AFreed) {}
  ~TCounted() override { ++*FFreed; }

 private:
  int* FFreed;
};

// A thread that does nothing and reports its destruction.
class TIdleThread : public TThread {
  KORVANE_CLASS(TIdleThread, TThread)
 public:
  explicit TIdleThread(std::atomic<bool>* ADestroyed) : TThread(true), FDestroyed(ADestroyed) {}
  ~TIdleThread() override { FDestroyed->store(true); }

 protected:
  void Execute() override {}

 private:
  std::atomic<bool>* FDestroyed;
};

}  // namespace EventSendersTestTypes

using namespace EventSendersTestTypes;

KORVANE_IMPLEMENT_CLASS(TCounted, "Korvane.Test.EventSenders")
KORVANE_IMPLEMENT_CLASS(TIdleThread, "Korvane.Test.EventSenders")

namespace {

const TTabledEvents kContainerEvents{"TObjectList.OnNotify", "TDictionary.OnKeyNotify",
                                     "TDictionary.OnValueNotify"};
// The dictionary table runs the owning dictionary.
const TTabledClasses kContainerClasses{"TDictionary", {"TObjectDictionary"}};

TEST(LifeWatchTest, AWatchSeesTheEndOfItsObjectWhetherTakenBeforeOrWhileItLives) {
  int freed = 0;
  TCounted* object = TCounted::Create(&freed);
  const TLifeWatch early = object->Life();
  const TLifeWatch late = object->Life();
  EXPECT_TRUE(early.Alive());
  object->Free();
  EXPECT_FALSE(early.Alive());
  EXPECT_FALSE(late.Alive());
  EXPECT_FALSE(TLifeWatch().Alive());
  // A token that ended before anyone watched it still says so.
  TLifeToken token;
  token.End();
  EXPECT_FALSE(token.Watch().Alive());
}

TEST(FireTest, TellsWhetherTheSenderOutlivedTheHandler) {
  int freed = 0;
  TCounted* sender = TCounted::Create(&freed);
  THandlerHost<TEvent<void(int)>> host;
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    const TEvent<void(int)> event = host.Event(kind);
    EXPECT_TRUE(Fire(event, sender, 1));
    EXPECT_TRUE(Fire(TEvent<void(int)>(), sender, 1));  // nobody listens
  }
  host.Arm([&] { sender->Free(); });
  EXPECT_FALSE(Fire(host.Event(THandlerKind::Lambda), sender, 2));
  EXPECT_EQ(1, freed);
}

// A container operation, and the notification whose handler frees the
// container (the first one of that action).
struct TListCase {
  const char* Name;
  TCollectionNotification Action;
  std::function<void(TObjectList<TCounted>*, int*)> Run;
};

// Answered by freeing the list, or by raising (the error reaches the
// caller): either way every object is freed once, by the list or with it.
TEST(EventSendersTest, AnObjectListFreedByItsHandlerOrRaisedThroughStillFreesWhatItLetGo) {
  const std::vector<TListCase> cases = {
      {"Add", cnAdded, [](TObjectList<TCounted>* L, int* F) { L->Add(TCounted::Create(F)); }},
      {"Insert", cnAdded, [](TObjectList<TCounted>* L, int* F) { L->Insert(1, TCounted::Create(F)); }},
      {"Delete", cnRemoved, [](TObjectList<TCounted>* L, int*) { L->Delete(0); }},
      {"Remove", cnRemoved, [](TObjectList<TCounted>* L, int*) { L->Remove(L->Items(1)); }},
      {"Extract", cnExtracted, [](TObjectList<TCounted>* L, int*) { L->Extract(L->Items(0))->Free(); }},
      {"Clear", cnRemoved, [](TObjectList<TCounted>* L, int*) { L->Clear(); }},
      {"RemoveIf", cnRemoved, [](TObjectList<TCounted>* L, int*) { L->RemoveIf([](TCounted*) { return true; }); }},
  };
  for (const TListCase& c : cases)
    for (bool raises : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(c.Name) + (raises ? " raises " : " frees ") + HandlerKindName(kind));
        int freed = 0;
        auto* list = new TObjectList<TCounted>();
        for (int i = 0; i < 3; ++i) list->Add(TCounted::Create(&freed));
        THandlerHost<TObjectList<TCounted>::TNotifyEvent> host;
        list->OnNotify = host.Event(kind);
        host.Arm(raises ? RaiseHandler() : [&] { delete list; },
                 [&c](TCounted* const&, TCollectionNotification AAction) { return AAction == c.Action; });
        const int made = c.Action == cnAdded ? 4 : 3;
        if (raises) {
          EXPECT_THROW(c.Run(list, &freed), EHandlerRaised);
          delete list;
        } else {
          c.Run(list, &freed);
        }
        EXPECT_TRUE(host.Ran());
        EXPECT_EQ(made, freed);  // every object, once
      }
}

struct TDictionaryCase {
  const char* Name;
  bool OnKey;  // the key's handler frees the dictionary, else the value's
  TCollectionNotification Action;
  std::function<void(TObjectDictionary<TCounted*, TCounted*>*, int*)> Run;
};

TEST(EventSendersTest, AnObjectDictionaryFreedByItsHandlerOrRaisedThroughStillFreesWhatItLetGo) {
  using TDict = TObjectDictionary<TCounted*, TCounted*>;
  std::vector<TDictionaryCase> cases;
  for (bool onKey : {true, false}) {
    cases.push_back({"Add", onKey, cnAdded, [](TDict* D, int* F) { D->Add(TCounted::Create(F), TCounted::Create(F)); }});
    cases.push_back({"Remove", onKey, cnRemoved, [](TDict* D, int*) { D->Remove(D->Keys()[1]); }});
    cases.push_back({"Clear", onKey, cnRemoved, [](TDict* D, int*) { D->Clear(); }});
    cases.push_back({"ExtractPair", onKey, cnExtracted, [](TDict* D, int*) {
                       auto pair = D->ExtractPair(D->Keys()[0]);
                       pair.Key->Free();
                       pair.Value->Free();
                     }});
  }
  cases.push_back({"AddOrSetValue", false, cnRemoved, [](TDict* D, int* F) {
                     D->AddOrSetValue(D->Keys()[0], TCounted::Create(F));
                   }});
  for (const TDictionaryCase& c : cases)
    for (bool raises : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(c.Name) + (c.OnKey ? " key " : " value ") + (raises ? "raises " : "frees ") +
                     HandlerKindName(kind));
        int freed = 0;
        auto* dict = new TDict(TDictionaryOwnerships{doOwnsKeys, doOwnsValues});
        for (int i = 0; i < 3; ++i) dict->Add(TCounted::Create(&freed), TCounted::Create(&freed));
        THandlerHost<TDict::TKeyNotifyEvent> host;
        if (c.OnKey)
          dict->OnKeyNotify = host.Event(kind);
        else
          dict->OnValueNotify = host.Event(kind);
        host.Arm(raises ? RaiseHandler() : [&] { delete dict; },
                 [&c](TCounted* const&, TCollectionNotification AAction) { return AAction == c.Action; });
        const int made = c.Action == cnAdded ? 8 : c.Name == std::string("AddOrSetValue") ? 7 : 6;
        if (raises) {
          EXPECT_THROW(c.Run(dict, &freed), EHandlerRaised);
          delete dict;
        } else {
          c.Run(dict, &freed);
        }
        EXPECT_TRUE(host.Ran());
        EXPECT_EQ(made, freed);
      }
}


const TTabledEvents kRunningEvents{"TTimer.OnTimer", "TThread.OnTerminate", "TZCompressionStream.OnProgress",
                                   "TZDecompressionStream.OnProgress"};

TEST(EventSendersTest, ATimerFreedByItsHandlerOrItsOwnerStopsAndTheOthersStillFire) {
  SetClock(std::make_shared<TManualClock>(5'000'000'000));
  for (bool freeOwner : {false, true})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(std::string(freeOwner ? "frees the owner, " : "frees the timer, ") + HandlerKindName(kind));
      TComponent* owner = TComponent::Create(nullptr);
      TTimer* timer = TTimer::Create(owner);
      timer->SetInterval(10);
      // Due in the same round, after the first.
      int othersFired = 0;
      TTimer* other = TTimer::Create(nullptr);
      other->SetInterval(10);
      other->SetOnTimer([&](TObject*) { ++othersFired; });
      THandlerHost<TNotifyEvent> host;
      timer->SetOnTimer(host.Event(kind));
      host.Arm([&] {
        if (freeOwner) FreeAndNil(owner);
        else timer->Free();
      });
      Application->Pump(10, 10);
      EXPECT_TRUE(host.Ran());
      EXPECT_EQ(1, othersFired);
      other->Free();
      if (owner) owner->Free();
    }
  SetClock(nullptr);
}

// The thread's OnTerminate runs on the main thread while the thread waits;
// a handler that frees it ends the wait, whether or not the thread would
// have freed itself afterwards. A subclass and the anonymous thread alike.
const TTabledClasses kThreadClasses{"TThread", {"TIdleThread", "TAnonymousThread"}};

TEST(EventSendersTest, AThreadFreedByItsOnTerminateHandlerIsFreedOnce) {
  for (bool anonymous : {false, true})
    for (bool freeOnTerminate : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(anonymous ? "anonymous, " : "") + (freeOnTerminate ? "frees itself too, " : "") +
                     HandlerKindName(kind));
        std::atomic<bool> destroyed{anonymous};
        TThread* thread = anonymous ? TThread::CreateAnonymousThread([] {}) : TIdleThread::Create(&destroyed);
        const TLifeWatch life = thread->Life();
        thread->SetFreeOnTerminate(freeOnTerminate);
        THandlerHost<TNotifyEvent> host;
        thread->SetOnTerminate(host.Event(kind));
        host.Arm([&] { thread->Free(); });
        thread->Start();
        for (int i = 0; i < 2000 && !host.Ran(); ++i) {
          Application->ProcessMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(host.Ran());
        EXPECT_FALSE(life.Alive());
        EXPECT_TRUE(destroyed);
      }
}

TEST(EventSendersTest, ACompressionStreamFreedByItsProgressHandlerStops) {
  const std::string data(3000, 'k');
  TBytesStream packed;
  {
    TZCompressionStream z(&packed, 6);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    TBytesStream out;
    auto* z = new TZCompressionStream(&out, 6);
    z->SetPieceSize(1000);
    THandlerHost<TZProgressEvent> host;
    z->OnProgress = host.Event(kind);
    host.Arm([&] { delete z; });
    z->Write(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_TRUE(host.Ran());

    packed.SetPosition(0);
    auto* u = new TZDecompressionStream(&packed);
    u->OnProgress = host.Event(kind);
    host.Arm([&] { delete u; });
    std::string back(data.size(), '\0');
    u->Read(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_TRUE(host.Ran());
  }
}

}  // namespace
