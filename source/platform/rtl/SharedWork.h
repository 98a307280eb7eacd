// Work shared by a few threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace Korvane::Platform {

// Runs AWork on up to AThreads threads at once, the calling thread one of
// them, and returns when every run has returned. Each run takes its share
// of the work itself (the next piece from a counter the runs share, say),
// so that threads the system does not start leave theirs to the others.
// AWork must not throw.
template <class TWork>
void RunOnThreads(size_t AThreads, TWork&& AWork) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(AThreads > 1 ? AThreads - 1 : 0);
    for (size_t t = 1; t < AThreads; ++t) helpers.emplace_back(std::ref(AWork));
  } catch (const std::system_error&) {  // fewer threads do the rest
  } catch (const std::bad_alloc&) {
  }
  AWork();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace Korvane::Platform
