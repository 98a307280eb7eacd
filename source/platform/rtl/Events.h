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
#include <cstddef>
#include <cstring>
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

// For objects whose event handlers may destroy them (a host that frees a
// conversation from its own "stopped" handler): the object holds a
// TLifeToken and ends it when its destruction begins; code that calls out
// takes a TLifeWatch first and asks it afterwards whether the object still
// lives before touching it again. Tokens and watches belong to one thread.
class TLifeWatch {
 public:
  TLifeWatch() = default;
  bool Alive() const { return FAlive && *FAlive; }

 private:
  friend class TLifeToken;
  explicit TLifeWatch(std::shared_ptr<const bool> AAlive) : FAlive(std::move(AAlive)) {}
  std::shared_ptr<const bool> FAlive;
};

class TLifeToken {
 public:
  TLifeToken() = default;
  ~TLifeToken() { End(); }
  TLifeToken(const TLifeToken&) = delete;
  TLifeToken& operator=(const TLifeToken&) = delete;

  // Ends the life: every watch taken says so from now on.
  void End() { *FAlive = false; }
  bool Alive() const { return *FAlive; }
  TLifeWatch Watch() const { return TLifeWatch(FAlive); }

 private:
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace Korvane::Platform
