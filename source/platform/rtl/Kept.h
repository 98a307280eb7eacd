// TKept: a pointer kept to an object its holder does not own (a collection
// item, a host's object: anything with a Life(), as every TObject), which
// reads as nullptr once that object's life ended. Components the holder
// refers to are guarded by free notifications instead (they clear the
// field); TKept is for what no notification reaches.
#pragma once

#include <iterator>
#include <ranges>
#include <type_traits>
#include <vector>

#include "platform/rtl/Events.h"

namespace Korvane::Platform {

template <class T>
class TKept {
 public:
  TKept() = default;
  TKept(T* AObject) : FObject(AObject), FLife(AObject ? AObject->Life() : TLifeWatch()) {}
  T* Get() const { return FLife.Alive() ? FObject : nullptr; }
  operator T*() const { return Get(); }
  T* operator->() const { return Get(); }

 private:
  T* FObject = nullptr;
  TLifeWatch FLife;
};

// The objects of AObjects (pointers), each kept: a list walked across
// events, on which an object that went meanwhile reads as nullptr.
template <std::ranges::range R>
auto KeepAll(const R& AObjects) {
  using T = std::remove_pointer_t<std::ranges::range_value_t<R>>;
  return std::vector<TKept<T>>(std::ranges::begin(AObjects), std::ranges::end(AObjects));
}

}  // namespace Korvane::Platform
