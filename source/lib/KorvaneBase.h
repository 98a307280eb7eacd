// Included by every framework header: the framework lives in namespace
// Korvane and sees the platform stand-in's names unqualified.
#pragma once

namespace Korvane::Platform {}

namespace Korvane {
using namespace Korvane::Platform;
}  // namespace Korvane
