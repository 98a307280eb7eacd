/*
 * Checks message delivery through a manager: listeners subscribe under a class, a send passes them
 * the sender and the message, and the send then frees the message unless told not to. Lambdas and
 * a bound method write what they hear into journals, which the tests compare with the expected
 * order. Most of the state is local to a test, but the last one uses the shared default manager
 * and so has to remove its own listener.
 */
#include "platform/objects/Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MessagesTestTypes {

using namespace Korvane::Platform;

// Notes its destruction.
class TNoted : public TScaleChangedMessage {
  KORVANE_CLASS(TNoted, TScaleChangedMessage)
 public:
  explicit TNoted(bool* AFreed = nullptr) : TScaleChangedMessage(2.5f), FFreed(AFreed) {}
  // Writes through the caller's pointer, so the flag must outlive the message. With the default
  // null pointer nothing is recorded.
  ~TNoted() override {
    if (FFreed) *FFreed = true;
  }

 private:
  bool* FFreed;
};

class TListener : public TObject {
  KORVANE_CLASS(TListener, TObject)
 public:
  TListener() = default;
  void Heard(TObject* Sender, TMessageBase* M) { Journal.push_back("method " + M->ClassName()); }
  std::vector<std::string> Journal;
};

}  // namespace MessagesTestTypes

using namespace MessagesTestTypes;

KORVANE_IMPLEMENT_CLASS(TNoted, "Korvane.Test")
KORVANE_IMPLEMENT_CLASS(TListener, "Korvane.Test")

namespace {

TEST(MessagesTest, ListenersOfTheExactClassHearItInOrder) {
  TObjectPtr<TMessageManager> m(TMessageManager::Create());
  TObjectPtr<TListener> listener(TListener::Create());
  std::vector<std::string> journal;
  TObject* sender = listener.get();
  m->SubscribeToMessage(TScaleChangedMessage::ClassInfo(), [&](TObject* Sender, TMessageBase* M) {
    auto* scale = dynamic_cast<TScaleChangedMessage*>(M);
    // std::to_string prints six decimals, so 1.5f becomes "1.500000". A failed cast would show up
    // in the journal as -1.000000.
    journal.push_back("first " + std::to_string(scale ? scale->Value() : -1.0f) +
                      (Sender == sender ? " from sender" : ""));
  });
  m->SubscribeToMessage(TContextResetMessage::ClassInfo(),
                        [&](TObject*, TMessageBase*) { journal.push_back("reset"); });
  m->SubscribeToMessage(TScaleChangedMessage::ClassInfo(),
                        [&](TObject*, TMessageBase*) { journal.push_back("second"); });
  m->SendMessage(sender, TScaleChangedMessage::Create(1.5f));
  m->SendMessage(sender, TNoted::Create());  // a subclass: not heard by the base's listeners
  m->SendMessage(nullptr, TContextResetMessage::Create());
  EXPECT_EQ((std::vector<std::string>{"first 1.500000 from sender", "second", "reset"}), journal);
}

TEST(MessagesTest, UnsubscribingByIdOrMethodAlsoDuringDelivery) {
  TObjectPtr<TMessageManager> m(TMessageManager::Create());
  TObjectPtr<TListener> listener(TListener::Create());
  TClass cls = TContextResetMessage::ClassInfo();
  std::vector<std::string> journal;
  int self = 0, later = 0, added = 0;
  // The ids are captured by reference because self and later get their values only after this
  // lambda is built; it reads them at delivery time.
  self = m->SubscribeToMessage(cls, [&](TObject*, TMessageBase*) {
    journal.push_back("self");
    m->Unsubscribe(cls, self);   // itself
    m->Unsubscribe(cls, later);  // one not yet called
    if (!added)
      added = m->SubscribeToMessage(cls, [&](TObject*, TMessageBase*) { journal.push_back("added"); });
  });
  m->SubscribeToMessage(cls, TMessageListenerMethod(listener.get(), &TListener::Heard));
  later = m->SubscribeToMessage(cls, [&](TObject*, TMessageBase*) { journal.push_back("later"); });
  EXPECT_TRUE(self > 0 && later > self);
  m->SendMessage(nullptr, TContextResetMessage::Create());
  // The first send skips both the listener removed before its turn and the one added during
  // delivery.
  EXPECT_EQ(std::vector<std::string>{"self"}, journal);
  EXPECT_EQ(std::vector<std::string>{"method TContextResetMessage"}, listener->Journal);
  // This is a new wrapper, so the match rests on the object and method pair, not on the instance
  // that was subscribed.
  m->Unsubscribe(cls, TMessageListenerMethod(listener.get(), &TListener::Heard));
  m->SendMessage(nullptr, TContextResetMessage::Create());
  // The journal carries over from the first send, so the second contributed only "added".
  EXPECT_EQ((std::vector<std::string>{"self", "added"}), journal);
  EXPECT_EQ(1u, listener->Journal.size());
}

TEST(MessagesTest, MessagesAreFreedWhenDisposedEvenIfAListenerRaises) {
  TObjectPtr<TMessageManager> m(TMessageManager::Create());
  bool freed = false;
  TNoted* kept = TNoted::Create(&freed);
  // Passing false keeps the message alive, so the same object can be sent again below; that second
  // send frees it even though nobody listens.
  m->SendMessage(nullptr, kept, false);
  EXPECT_FALSE(freed);
  m->SendMessage(nullptr, kept);
  EXPECT_TRUE(freed);
  bool secondCalled = false;
  m->SubscribeToMessage(TNoted::ClassInfo(),
                        [](TObject*, TMessageBase*) { throw EInvalidOpException("listener"); });
  m->SubscribeToMessage(TNoted::ClassInfo(),
                        [&](TObject*, TMessageBase*) { secondCalled = true; });
  // The earlier send left this true, so it must be cleared for the check after the throw to prove
  // anything.
  freed = false;
  EXPECT_THROW(m->SendMessage(nullptr, TNoted::Create(&freed)), EInvalidOpException);
  EXPECT_TRUE(freed);
  EXPECT_FALSE(secondCalled);
}

TEST(MessagesTest, TheDefaultManagerIsOne) {
  TMessageManager* m = TMessageManager::DefaultManager();
  EXPECT_EQ(m, TMessageManager::DefaultManager());
  float seen = 0;
  int id = m->SubscribeToMessage(TScaleChangedMessage::ClassInfo(), [&](TObject*, TMessageBase* M) {
    seen = static_cast<TScaleChangedMessage*>(M)->Value();
  });
  m->SendMessage(nullptr, TScaleChangedMessage::Create(2.0f));
  // The lambda refers to the local seen, and the default manager outlives this test, so a listener
  // left behind would write to a dead variable on a later send.
  m->Unsubscribe(TScaleChangedMessage::ClassInfo(), id);
  EXPECT_EQ(2.0f, seen);
}

}  // namespace
