// Events: the method pointers through which objects call their handlers.
//
// An event is empty, bound to an object and one of its member functions, or
// bound to a function object. Two events bound to the same object and member
// function compare equal, so a handler can be checked before it is unhooked;
// copies of one event bound to a function object compare equal to each other.
// Calling an empty event does nothing (and returns a value-initialised result).
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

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

  R operator()(Args... AArgs) const {
    if (!FCall) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    return FCall(std::forward<Args>(AArgs)...);
  }

  friend bool operator==(const TEvent& A, const TEvent& B) {
    if (!A.Assigned() || !B.Assigned()) return A.Assigned() == B.Assigned();
    return A.FData == B.FData && A.FMethodKey == B.FMethodKey && A.FFunctor == B.FFunctor;
  }
  friend bool operator==(const TEvent& A, std::nullptr_t) { return !A.Assigned(); }

 private:
  void* FData = nullptr;
  std::array<unsigned char, 2 * sizeof(void*)> FMethodKey{};
  std::shared_ptr<std::function<R(Args...)>> FFunctor;
  std::function<R(Args...)> FCall;
};

}  // namespace Korvane::Platform
