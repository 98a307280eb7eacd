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
#include "platform/objects/ContainerTables.h"
#include "platform/objects/ThreadTable.h"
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

// Adds one to the caller's counter when destroyed. The counter is borrowed, so it must outlive
// each object that points to it; comparing it with the number of objects created shows both a leak
// and a second free.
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
  // The flag is atomic so that it may be set and read on different threads.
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

// Names take the form Class.Event, as in the list of EventTablesTest, so an event renamed in its
// header has to be renamed here too.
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
  // Both watches are asked after the object is gone, so their answer cannot come from memory
  // inside it.
  object->Free();
  EXPECT_FALSE(early.Alive());
  EXPECT_FALSE(late.Alive());
  // A watch on nothing counts as ended, unlike a TLives given just a null, which counts as alive.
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
  // The host is not armed yet, so its handler leaves the sender alone and Fire must answer true
  // for both kinds, and for an empty event as well.
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    const TEvent<void(int)> event = host.Event(kind);
    EXPECT_TRUE(Fire(event, sender, 1));
    EXPECT_TRUE(Fire(TEvent<void(int)>(), sender, 1));  // nobody listens
  }
  // The handler now frees the sender in the middle of Fire, which must answer false without
  // reading the sender again. This is also the one place where the test releases it, hence the
  // count of 1.
  host.Arm([&] { sender->Free(); });
  EXPECT_FALSE(Fire(host.Event(THandlerKind::Lambda), sender, 2));
  EXPECT_EQ(1, freed);
}

TEST(LivesTest, AllLiveUntilAnyOneOfTheWatchedGoesAndANullIsNotWatched) {
  for (int gone = 0; gone < 2; ++gone) {
    SCOPED_TRACE(gone);
    int freed = 0;
    TCounted* objects[2] = {TCounted::Create(&freed), TCounted::Create(&freed)};
    const TCounted* none = nullptr;
    // The null stands between the two objects and the loop frees first one, then the other, so
    // neither the item before a null nor the one after it may be skipped.
    const TLives lives(objects[0], none, objects[1]);
    EXPECT_TRUE(lives.Alive());
    objects[gone]->Free();
    EXPECT_FALSE(lives.Alive());
    // The index 1 - gone picks the object still alive: with gone = 0 it is 1, with gone = 1 it is
    // 0. Each is freed once and the count ends at 2.
    objects[1 - gone]->Free();
    EXPECT_EQ(2, freed);
  }
  const TCounted* none = nullptr;
  EXPECT_TRUE(TLives(none).Alive());
}

// The container tables (ContainerTables.h) on the platform's list and
// owning dictionary of objects.
TEST(EventSendersTest, AnObjectListFreedByItsHandlerOrRaisedThroughStillFreesWhatItLetGo) {
  using TItems = TObjectList<TCounted>;
  // Static because the lambdas below capture nothing and still have to reach it.
  static int freed = 0;
  // The subject hands the table a builder rather than a list: a handler may delete the list, so a
  // case needs one of its own. The last lambda makes a further item to put in.
  ContainerTables::TListSubject<TItems, TCounted> subject{
      "TObjectList",
      [] {
        auto* list = new TItems();
        for (int i = 0; i < 3; ++i) list->Add(TCounted::Create(&freed));
        // The deleter captures the pointer by value, since the local variable ends when the
        // builder returns.
        return ContainerTables::TListScene<TItems>{list, [list] { delete list; }};
      },
      [](const ContainerTables::TListScene<TItems>&) { return TCounted::Create(&freed); }};
  ContainerTables::RunList(subject, ContainerTables::ListCases<TItems, TCounted>());
}

TEST(EventSendersTest, AnObjectDictionaryFreedByItsHandlerOrRaisedThroughStillFreesWhatItLetGo) {
  using TDict = TObjectDictionary<TCounted*, TCounted*>;
  static int freed = 0;
  ContainerTables::TDictionarySubject<TDict, TCounted*, TCounted*> subject{
      "TObjectDictionary", true, true,
      [] {
        // With both ownerships each Add hands over two objects, so the three pairs make the
        // dictionary responsible for six.
        auto* dict = new TDict(TDictionaryOwnerships{doOwnsKeys, doOwnsValues});
        for (int i = 0; i < 3; ++i) dict->Add(TCounted::Create(&freed), TCounted::Create(&freed));
        return ContainerTables::TDictionaryScene<TDict>{dict, [dict] { delete dict; }};
      },
      [](const ContainerTables::TDictionaryScene<TDict>&) { return TCounted::Create(&freed); },
      [](const ContainerTables::TDictionaryScene<TDict>&) { return TCounted::Create(&freed); }};
  ContainerTables::RunDictionary(subject, ContainerTables::DictionaryCases<TDict, TCounted*, TCounted*>());
}

// A handler told that an owned key or value goes may free it itself (or
// raise after freeing it): the list or dictionary does not free it again,
// and frees what no handler freed.
TEST(EventSendersTest, AnOwnedItemItsHandlerFreedIsNotFreedAgain) {
  int freed = 0;
  // Frees the item first and raises second, so the container meets the exception with the item
  // already gone. Actions other than cnRemoved are ignored.
  const auto freeTold = [](TCounted* const& AItem, TCollectionNotification AAction, bool ARaise) {
    if (AAction != cnRemoved) return;
    AItem->Free();
    if (ARaise) throw EHandlerRaised("the handler raised");
  };
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "then raises" : "returns");
    // Runs one step that lets an item go. When the handler raises, the exception must come out of
    // the container's call rather than be swallowed; otherwise the call must return normally.
    const auto run = [raise](const std::function<void()>& ALetGo) {
      if (raise)
        EXPECT_THROW(ALetGo(), EHandlerRaised);
      else
        ALetGo();
    };
    {
      TObjectList<TCounted> list;
      // Four items for four ways out: Delete, Remove and Extract take one each, freed by the
      // handler, and the last is left to the list's destructor.
      for (int i = 0; i < 4; ++i) list.Add(TCounted::Create(&freed));
      list.OnNotify = [&](TCounted* const& AItem, TCollectionNotification AAction) { freeTold(AItem, AAction, raise); };
      run([&] { list.Delete(0); });
      // Items(0) is read after the Delete, so it names the item that moved to the front, not the
      // freed one.
      run([&] { list.Remove(list.Items(0)); });
      // Extracted: the item the handler freed is not handed out.
      list.OnNotify = [&](TCounted* const& AItem, TCollectionNotification AAction) {
        // An extracted item arrives with its own action, which freeTold would ignore; passing
        // cnRemoved instead makes it free the item here too.
        if (AAction == cnExtracted) freeTold(AItem, cnRemoved, raise);
      };
      TCounted* extracted = list.Items(0);
      if (raise)
        EXPECT_THROW(list.Extract(extracted), EHandlerRaised);
      else
        EXPECT_EQ(nullptr, list.Extract(extracted));
      // With no handler set, the fourth item can be freed by nobody but the list, at the end of
      // this block.
      list.OnNotify = nullptr;
    }
    // Checked after the block so that the list's destructor has run. The exchange also puts the
    // counter back to 0 for the next round.
    EXPECT_EQ(4, std::exchange(freed, 0));
    for (const bool keys : {true, false}) {
      SCOPED_TRACE(keys ? "keys" : "values");
      {
        // Two pairs make four objects. In the keys round the handler frees the two keys and the
        // dictionary must free the two values; in the values round it is the reverse. Either way
        // the count is 4, even if the handler raises.
        TObjectDictionary<TCounted*, TCounted*> dict(TDictionaryOwnerships{doOwnsKeys, doOwnsValues});
        TCounted* first = TCounted::Create(&freed);
        TCounted* second = TCounted::Create(&freed);
        dict.Add(first, TCounted::Create(&freed));
        dict.Add(second, TCounted::Create(&freed));
        const auto told = [&](TCounted* const& AItem, TCollectionNotification AAction) {
          freeTold(AItem, AAction, raise);
        };
        if (keys)
          dict.OnKeyNotify = told;
        else
          dict.OnValueNotify = told;
        run([&] { dict.Remove(first); });
        run([&] { dict.Clear(); });
        // The handlers go before the destructor runs, because an exception leaving a destructor
        // would end the program.
        dict.OnKeyNotify = nullptr;
        dict.OnValueNotify = nullptr;
      }
      EXPECT_EQ(4, std::exchange(freed, 0));
    }
  }
}

const TTabledEvents kRunningEvents{"TTimer.OnTimer", "TThread.OnTerminate", "TZCompressionStream.OnProgress",
                                   "TZDecompressionStream.OnProgress"};

TEST(EventSendersTest, ATimerFreedByItsHandlerOrItsOwnerStopsAndTheOthersStillFire) {
  // A manual clock keeps the timers independent of real time.
  SetClock(std::make_shared<TManualClock>(5'000'000'000));
  for (bool freeOwner : {false, true})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(std::string(freeOwner ? "frees the owner, " : "frees the timer, ") + HandlerKindName(kind));
      TComponent* owner = TComponent::Create(nullptr);
      // The timer belongs to the owner, so freeing the owner from the handler takes the timer with
      // it.
      TTimer* timer = TTimer::Create(owner);
      timer->SetInterval(10);
      // Due in the same round, after the first.
      int othersFired = 0;
      // It has no owner, so it must survive both ways of freeing and fire in the same round.
      TTimer* other = TTimer::Create(nullptr);
      other->SetInterval(10);
      other->SetOnTimer([&](TObject*) { ++othersFired; });
      THandlerHost<TNotifyEvent> host;
      timer->SetOnTimer(host.Event(kind));
      host.Arm([&] {
        // FreeAndNil clears the variable as well, which the check at the end of the round uses to
        // tell whether the owner still has to be freed.
        if (freeOwner) FreeAndNil(owner);
        else timer->Free();
      });
      Application->Pump(10, 10);
      EXPECT_TRUE(host.Ran());
      EXPECT_EQ(1, othersFired);
      other->Free();
      // Reached with an owner when the handler freed just the timer. The owner must have forgotten
      // that timer by now, or it would be freed twice.
      if (owner) owner->Free();
    }
  // Takes the manual clock out again so that later tests do not run on it.
  SetClock(nullptr);
}

// The thread table (ThreadTable.h): OnTerminate runs on the main thread
// while the thread waits; a handler that frees it ends the wait, whether or
// not the thread would have freed itself afterwards. A subclass and the
// anonymous thread alike.
const TTabledClasses kThreadClasses{"TThread", {"TIdleThread", "TAnonymousThread"}};

TEST(EventSendersTest, AThreadFreedByItsOnTerminateHandlerOrRaisedThroughIsFreedOnce) {
  for (bool anonymous : {false, true})
    for (bool freeOnTerminate : {false, true}) {
      SCOPED_TRACE(freeOnTerminate ? "frees itself too" : "freed by its maker");
      static std::atomic<bool> destroyed;
      ThreadTable::TSubject subject{
          anonymous ? "TAnonymousThread" : "TIdleThread",
          [anonymous, freeOnTerminate] {
            // An anonymous thread has no destructor that reports to this flag, so the flag starts
            // true for it and the check in Done holds trivially. For TIdleThread it starts false
            // and just the destructor sets it.
            destroyed = anonymous;
            TThread* thread = anonymous ? TThread::CreateAnonymousThread([] {}) : TIdleThread::Create(&destroyed);
            thread->SetFreeOnTerminate(freeOnTerminate);
            ThreadTable::TScene scene;
            scene.Thread = thread;
            scene.FreesItself = freeOnTerminate;
            // ALives says whether the thread object is still there. If so, it is waited for,
            // provided it was started, and then freed; if not, the pointer must not be touched,
            // and the flag alone is examined.
            scene.Done = [thread](bool ALives) {
              if (ALives) {
                if (thread->Started()) thread->WaitFor();
                thread->Free();
              }
              EXPECT_TRUE(destroyed);
            };
            return scene;
          },
          {{"runs to its end", [](ThreadTable::TScene& S) { S.Thread->Start(); }}}};
      ThreadTable::Run(subject);
    }
}

TEST(EventSendersTest, ACompressionStreamFreedByItsProgressHandlerStops) {
  const std::string data(3000, 'k');
  TBytesStream packed;
  {
    // The compressor has its own block so that it is destroyed, and its output complete, before
    // the packed bytes are read.
    TZCompressionStream z(&packed, 6);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    TBytesStream out;
    auto* z = new TZCompressionStream(&out, 6);
    // Pieces of 1000 out of 3000 bytes leave work over when the first progress event deletes the
    // stream, so Write has something it must not go on with.
    z->SetPieceSize(1000);
    THandlerHost<TZProgressEvent> host;
    z->OnProgress = host.Event(kind);
    host.Arm([&] { delete z; });
    z->Write(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_TRUE(host.Ran());

    // Each round reads the same packed bytes, so the position goes back to the start first.
    packed.SetPosition(0);
    auto* u = new TZDecompressionStream(&packed);
    u->OnProgress = host.Event(kind);
    host.Arm([&] { delete u; });
    std::string back(data.size(), '\0');
    // The number of bytes read is not checked, since the stream is deleted part way through the
    // call.
    u->Read(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_TRUE(host.Ran());
  }
}

}  // namespace
