// Events: the method pointers through which objects call their handlers.
//
// An event is empty, bound to an object and one of its member functions, or
// bound to a function object. Two events bound to the same object and member
// function compare equal, so a handler can be checked before it is unhooked;
// copies of one event bound to a function object compare equal to each other.
// Calling an empty event does nothing (and returns a value-initialised result).
// A call keeps its handler alive until it returns, whatever the handler frees.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Korvane::Platform {

template <class Signature>
class TEvent;

template <class R, class... Args>
class TEvent<R(Args...)> {
 public:
  TEvent() = default;
  TEvent(std::nullptr_t) {}

  // Bound to AObject's member function AMethod.
  template <class C, class M>
    requires std::is_base_of_v<M, C>
  TEvent(C* AObject, R (M::*AMethod)(Args...)) : FData(static_cast<M*>(AObject)) {
    static_assert(sizeof(AMethod) <= sizeof(FMethodKey), "member function pointer too large");
    std::memcpy(FMethodKey.data(), &AMethod, sizeof(AMethod));
    M* target = static_cast<M*>(AObject);
    FCall = [target, AMethod](Args... AArgs) -> R {
      return (target->*AMethod)(std::forward<Args>(AArgs)...);
    };
    FRebind = [](void* ATarget, const TMethodKey& AKey) {
      R (M::*method)(Args...);
      std::memcpy(&method, AKey.data(), sizeof(method));
      return TEvent(static_cast<M*>(ATarget), method);
    };
  }

  // Bound to a function object (a lambda, a free function).
  template <class F>
    requires(std::is_invocable_r_v<R, F&, Args...> && !std::is_same_v<std::decay_t<F>, TEvent> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t>)
  TEvent(F&& AFunction)
      : FFunctor(std::make_shared<std::function<R(Args...)>>(std::forward<F>(AFunction))) {
    auto f = FFunctor;
    FCall = [f](Args... AArgs) -> R { return (*f)(std::forward<Args>(AArgs)...); };
  }

  bool Assigned() const { return static_cast<bool>(FCall); }
  explicit operator bool() const { return Assigned(); }

  // The object a bound member function is called on (nullptr otherwise).
  void* Data() const { return FData; }
  // For copying an object with its events: an event bound to a member
  // function of the object at AFrom (ASize bytes, subobjects included) comes
  // back bound to the same method at the same place inside the object at
  // ATo, which must be of the same class; any other event comes back as it is.
  TEvent Relocated(const void* AFrom, size_t ASize, void* ATo) const {
    const auto* from = static_cast<const unsigned char*>(AFrom);
    const auto* data = static_cast<const unsigned char*>(FData);
    if (!FRebind || !from || !data || std::less<const unsigned char*>()(data, from) ||
        !std::less<const unsigned char*>()(data, from + ASize))
      return *this;
    return FRebind(static_cast<unsigned char*>(ATo) + (data - from), FMethodKey);
  }

  R operator()(Args... AArgs) const {
    if (!FCall) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    // A handler may free the event's owner, and the event with it: the call
    // holds the function object (and what it captured) until it returns.
    if (FFunctor) {
      const std::shared_ptr<std::function<R(Args...)>> functor = FFunctor;
      return (*functor)(std::forward<Args>(AArgs)...);
    }
    return FCall(std::forward<Args>(AArgs)...);
  }

  friend bool operator==(const TEvent& A, const TEvent& B) {
    if (!A.Assigned() || !B.Assigned()) return A.Assigned() == B.Assigned();
    return A.FData == B.FData && A.FMethodKey == B.FMethodKey && A.FFunctor == B.FFunctor;
  }
  friend bool operator==(const TEvent& A, std::nullptr_t) { return !A.Assigned(); }

 private:
  using TMethodKey = std::array<unsigned char, 2 * sizeof(void*)>;
  void* FData = nullptr;
  TMethodKey FMethodKey{};
  TEvent (*FRebind)(void*, const TMethodKey&) = nullptr;
  std::shared_ptr<std::function<R(Args...)>> FFunctor;
  std::function<R(Args...)> FCall;
};

// The life of an object whose event handlers may destroy it. Every TObject
// and every container has one (Life()); it ends when the object's
// destruction begins. Code that calls out takes a TLifeWatch first and asks
// it afterwards whether the object still lives before touching it again.
// The token costs one pointer and allocates nothing until a watch is taken.
namespace Detail {
// Tells threads apart: the address of a variable each thread has its own.
inline const void* ThisThreadTag() {
  thread_local const char tag = 0;
  return &tag;
}
struct TLifeState {
  std::atomic<bool> Alive{true};
  std::atomic<long> Refs{1};
  std::atomic<const void*> EndedBy{nullptr};  // the thread that ended the life
};
// The state of every life that ended before anyone watched it.
inline TLifeState* EndedLife() {
  static TLifeState* const ended = [] {
    auto* s = new TLifeState;
    s->Alive.store(false);
    return s;
  }();
  return ended;
}
inline TLifeState* ShareLife(TLifeState* AState) {
  if (AState) AState->Refs.fetch_add(1, std::memory_order_relaxed);
  return AState;
}
inline void ReleaseLife(TLifeState* AState) {
  if (AState && AState->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete AState;
}
}  // namespace Detail

class TLifeWatch {
 public:
  TLifeWatch() = default;
  TLifeWatch(const TLifeWatch& A) : FState(Detail::ShareLife(A.FState)) {}
  TLifeWatch(TLifeWatch&& A) noexcept : FState(std::exchange(A.FState, nullptr)) {}
  TLifeWatch& operator=(TLifeWatch A) noexcept {
    std::swap(FState, A.FState);
    return *this;
  }
  ~TLifeWatch() { Detail::ReleaseLife(FState); }

  // False for a watch of nothing and once the watched life ended.
  bool Alive() const { return FState && FState->Alive.load(std::memory_order_acquire); }
  // True once the watched life was ended by the calling thread (a handler
  // it ran destroyed the object); false while it lives or when another
  // thread ended it.
  bool EndedHere() const {
    return FState && !FState->Alive.load(std::memory_order_acquire) &&
           FState->EndedBy.load(std::memory_order_relaxed) == Detail::ThisThreadTag();
  }

 private:
  friend class TLifeToken;
  explicit TLifeWatch(Detail::TLifeState* AState) : FState(Detail::ShareLife(AState)) {}
  Detail::TLifeState* FState = nullptr;
};

class TLifeToken {
 public:
  TLifeToken() = default;
  ~TLifeToken() {
    End();
    Detail::ReleaseLife(FState.load(std::memory_order_acquire));
  }
  TLifeToken(const TLifeToken&) = delete;
  TLifeToken& operator=(const TLifeToken&) = delete;

  // Ends the life: every watch taken says so from now on.
  void End() {
    Detail::TLifeState* state = FState.load(std::memory_order_acquire);
    if (!state) {
      Detail::TLifeState* ended = Detail::ShareLife(Detail::EndedLife());
      if (FState.compare_exchange_strong(state, ended, std::memory_order_acq_rel)) return;
      Detail::ReleaseLife(ended);  // a watch was taken meanwhile: end its state
    }
    state->EndedBy.store(Detail::ThisThreadTag(), std::memory_order_relaxed);
    state->Alive.store(false, std::memory_order_release);
  }
  bool Alive() const {
    const Detail::TLifeState* state = FState.load(std::memory_order_acquire);
    return !state || state->Alive.load(std::memory_order_acquire);
  }
  // Watches may be taken on any thread (the state is made once, whoever
  // asks first).
  TLifeWatch Watch() const {
    Detail::TLifeState* state = FState.load(std::memory_order_acquire);
    if (!state) {
      auto* made = new Detail::TLifeState;
      if (FState.compare_exchange_strong(state, made, std::memory_order_acq_rel))
        state = made;
      else
        Detail::ReleaseLife(made);
    }
    return TLifeWatch(state);
  }

 private:
  mutable std::atomic<Detail::TLifeState*> FState{nullptr};  // nullptr: alive, never watched
};

// Firing an event: Fire(AEvent, ASender, AArgs...) calls AEvent(AArgs...)
// (an empty event is not called) and tells whether the caller may go on
// with ASender: false when the sender's destruction began during the call
// (the handler freed it, its container or its owner). The sender is
// anything with Life(): every TObject, the containers. A Do... method that
// fires an event is called the same way, as a function object:
//   if (!Fire([&] { DoChange(); }, this)) return;
// A sender already on its way out when the call began (an event fired by
// its own destruction) counts as living on: its destruction goes on.
template <class S>
concept CLifeWatched = requires(const S& AObject) {
  { AObject.Life() } -> std::same_as<TLifeWatch>;
};

template <class E, class S, class... A>
  requires CLifeWatched<S>
bool Fire(const E& AEvent, const S* ASender, A&&... AArgs) {
  if constexpr (requires { AEvent.Assigned(); }) {
    if (!AEvent.Assigned()) return true;
  }
  if (!ASender) {
    AEvent(std::forward<A>(AArgs)...);
    return true;
  }
  const TLifeWatch life = ASender->Life();
  const bool living = life.Alive();
  AEvent(std::forward<A>(AArgs)...);
  return !living || life.Alive();
}

// The objects a caller goes on with after calling out (a handler, a Do...
// method, anything that may free): taken before the call, Alive() tells
// afterwards whether every one of them still lives. A null object is not
// watched. One sender's call is Fire's; this is for several:
//   const TLives drawing(this, context, pass);
//   Render();
//   if (!drawing.Alive()) return;
template <class... S>
class TLives {
 public:
  explicit TLives(const S*... AObjects) : FWatches{Watch(AObjects)...}, FWatched{(AObjects != nullptr)...} {}
  bool Alive() const {
    for (std::size_t i = 0; i < sizeof...(S); ++i)
      if (FWatched[i] && !FWatches[i].Alive()) return false;
    return true;
  }

 private:
  template <class T>
  static TLifeWatch Watch(const T* AObject) {
    return AObject ? AObject->Life() : TLifeWatch();
  }
  std::array<TLifeWatch, sizeof...(S)> FWatches;
  std::array<bool, sizeof...(S)> FWatched;
};

// Runs AProc when the scope ends, by a return or by an exception: a call
// that sets state around a handler (a flag, a count, a current entry)
// restores it with one, since a handler may raise as well as free. A
// restore that touches the sender asks the sender's watch first. While an
// exception passes, a failure of AProc is dropped in favour of the first.
template <class F>
class TFinally {
 public:
  explicit TFinally(F AProc) : FProc(std::move(AProc)) {}
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() == FUncaught) {
      FProc();
      return;
    }
    try {
      FProc();
    } catch (...) {
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FProc;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace Korvane::Platform
