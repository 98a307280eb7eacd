// Host handlers of both kinds for the tables of host events: a member
// function of the host, or a lambda that calls it and afterwards uses what
// it captured, as hosts' lambdas do.
#pragma once

#include <memory>

#include "EventHandlers.h"
#include "platform/rtl/Events.h"

namespace Korvane::Testing {

using ::HandlerKindName;
using ::THandlerKind;

// AHost's AMethod as an event of type E, bound as AKind says. The lambda
// counts its calls in a number it captured; one whose closure was freed
// while it ran (with the object that raised the event) counts in
// *AFreedDuringCall instead.
template <class E, class H, class... A>
E HostHandler(THandlerKind AKind, H* AHost, void (H::*AMethod)(A...), int* AFreedDuringCall) {
  if (AKind == THandlerKind::Member) return E(AHost, AMethod);
  auto calls = std::make_shared<int>(0);
  return E([AHost, AMethod, AFreedDuringCall, calls](A... AArgs) {
    // Kept apart from the closure, to tell whether it went meanwhile.
    H* host = AHost;
    int* freed = AFreedDuringCall;
    const std::weak_ptr<int> self = calls;
    (host->*AMethod)(AArgs...);
    if (self.expired())
      ++*freed;
    else
      ++*calls;
  });
}

}  // namespace Korvane::Testing
