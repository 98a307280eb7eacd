/*
 * Keeps subscriptions in one list per message class, guarded by FLock, and calls listeners with
 * the lock released. SendMessage works on a copy of the list, and the Removed flag carries a later
 * removal into copies already taken.
 */
#include "platform/objects/Messages.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TMessageBase, "System.Messaging")
KORVANE_IMPLEMENT_CLASS(TContextResetMessage, "System.Messaging")
KORVANE_IMPLEMENT_CLASS(TScaleChangedMessage, "System.Messaging")
KORVANE_IMPLEMENT_CLASS(TMessageManager, "System.Messaging")

TMessageManager* TMessageManager::DefaultManager() {
  static TMessageManager* const manager = TMessageManager::Create();
  return manager;
}

int TMessageManager::SubscribeToMessage(TClass AMessageClass,
                                        const TMessageListenerMethod& AListenerMethod) {
  return Subscribe(AMessageClass, {}, AListenerMethod);
}

int TMessageManager::Subscribe(TClass AMessageClass, TMessageListener AListener,
                               TMessageListenerMethod AMethod) {
  if (!AMessageClass) throw EArgumentNilException("SubscribeToMessage needs a message class");
  auto s = std::make_shared<TSubscription>();
  s->Listener = std::move(AListener);
  s->Method = std::move(AMethod);
  std::lock_guard guard(FLock);
  s->Id = ++FLastId;
  FListeners[AMessageClass].push_back(s);
  return s->Id;
}

template <class P>
void TMessageManager::RemoveIf(TClass AMessageClass, P APredicate) {
  // Dropping the last reference destroys a listener and whatever it captured, which may call this
  // manager again. FLock is not recursive, so that must happen after the guard, declared later,
  // has unlocked it.
  std::vector<TSubscriptionPtr> removed;  // released after the lock
  std::lock_guard guard(FLock);
  auto it = FListeners.find(AMessageClass);
  if (it == FListeners.end()) return;
  auto& list = it->second;
  for (auto s = list.begin(); s != list.end();) {
    if (APredicate(**s)) {
      (*s)->Removed.store(true);
      removed.push_back(std::move(*s));
      s = list.erase(s);
    } else {
      ++s;
    }
  }
  if (list.empty()) FListeners.erase(it);
}

void TMessageManager::Unsubscribe(TClass AMessageClass, int ASubscriptionId) {
  RemoveIf(AMessageClass, [&](const TSubscription& s) { return s.Id == ASubscriptionId; });
}

void TMessageManager::Unsubscribe(TClass AMessageClass,
                                  const TMessageListenerMethod& AListenerMethod) {
  // Subscriptions made with a plain callable carry an unassigned Method, so an unassigned argument
  // must not get as far as the comparison.
  if (!AListenerMethod.Assigned()) return;
  RemoveIf(AMessageClass, [&](const TSubscription& s) { return s.Method == AListenerMethod; });
}

void TMessageManager::SendMessage(TObject* Sender, TMessageBase* AMessage, bool ADispose) {
  if (!AMessage) return;
  // Set up before the lookup, so the message is freed also when nobody is subscribed and the
  // function returns early.
  const TFinally dispose([AMessage, ADispose] {
    if (ADispose) AMessage->Free();
  });
  std::vector<TSubscriptionPtr> listeners;
  {
    std::lock_guard guard(FLock);
    auto it = FListeners.find(AMessage->ClassType());
    if (it == FListeners.end()) return;
    // Copies the shared pointers. A listener may then change the original list freely, and a
    // subscription removed during delivery stays alive until the loop is done with it.
    listeners = it->second;
  }
  for (const auto& s : listeners) {
    if (s->Removed.load()) continue;
    if (s->Method.Assigned())
      s->Method(Sender, AMessage);
    else
      s->Listener(Sender, AMessage);
  }
}

}  // namespace Korvane::Platform
