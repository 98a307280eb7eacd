// Messages between parts of the program that do not know each other: a
// sender hands a message object to the message manager, which passes it to
// every listener subscribed to the message's class.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/objects/Object.h"

namespace Korvane::Platform {

class TMessageBase : public TObject {
  KORVANE_CLASS(TMessageBase, TObject)
 public:
  TMessageBase() = default;
};

// Sent when the GPU context was lost and created again.
class TContextResetMessage : public TMessageBase {
  KORVANE_CLASS(TContextResetMessage, TMessageBase)
 public:
  TContextResetMessage() = default;
};

// Sent when the display scale changes; Value is the new scale.
class TScaleChangedMessage : public TMessageBase {
  KORVANE_CLASS(TScaleChangedMessage, TMessageBase)
 public:
  explicit TScaleChangedMessage(Single AValue = 1.0f) : FValue(AValue) {}
  Single Value() const { return FValue; }

 private:
  Single FValue;
};

using TMessageListener = std::function<void(TObject* Sender, TMessageBase* M)>;
using TMessageListenerMethod = TEvent<void(TObject* Sender, TMessageBase* M)>;

// Listeners hear the messages of exactly the class they subscribed to (not
// of its subclasses), in the order they subscribed. A listener may subscribe
// and unsubscribe (itself or others) while a message is delivered: one
// unsubscribed meanwhile is not called any more, one subscribed meanwhile
// hears the next message. Subscribing, unsubscribing and sending are
// thread-safe; listeners run on the sending thread, and one may still run
// there when another thread's Unsubscribe returns.
class TMessageManager : public TObject {
  KORVANE_CLASS(TMessageManager, TObject)
 public:
  TMessageManager() = default;

  // The process-wide manager, created on first use and never freed.
  static TMessageManager* DefaultManager();

  // Returns the subscription's id (unique within the manager, from 1).
  template <class F>
    requires(std::is_invocable_v<F&, TObject*, TMessageBase*> &&
             !std::is_same_v<std::decay_t<F>, TMessageListenerMethod>)
  int SubscribeToMessage(TClass AMessageClass, F&& AListener) {
    return Subscribe(AMessageClass, TMessageListener(std::forward<F>(AListener)), {});
  }
  int SubscribeToMessage(TClass AMessageClass, const TMessageListenerMethod& AListenerMethod);
  void Unsubscribe(TClass AMessageClass, int ASubscriptionId);
  // Removes the subscriptions of AListenerMethod (equal method pointers).
  void Unsubscribe(TClass AMessageClass, const TMessageListenerMethod& AListenerMethod);

  // Delivers AMessage to the listeners of its class, then frees it when
  // ADispose, also when a listener raises (which ends the delivery and
  // passes the exception on). A nil message does nothing.
  void SendMessage(TObject* Sender, TMessageBase* AMessage, bool ADispose = true);

 private:
  struct TSubscription {
    int Id;
    TMessageListener Listener;
    TMessageListenerMethod Method;
    std::atomic<bool> Removed{false};
  };
  using TSubscriptionPtr = std::shared_ptr<TSubscription>;

  int Subscribe(TClass AMessageClass, TMessageListener AListener,
                TMessageListenerMethod AMethod);
  template <class P>
  void RemoveIf(TClass AMessageClass, P APredicate);

  std::mutex FLock;
  std::unordered_map<TClass, std::vector<TSubscriptionPtr>> FListeners;
  int FLastId = 0;
};

}  // namespace Korvane::Platform
