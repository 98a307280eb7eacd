// The interpolation kinds of key-frame animations, stored in files as their
// ordinals 0 to 10.
#pragma once

#include "platform/objects/TypeInfo.h"

namespace Korvane::Platform {

enum class TInterpolationType {
  Linear,
  Quadratic,
  Cubic,
  Quartic,
  Quintic,
  Sinusoidal,
  Exponential,
  Circular,
  Elastic,
  Back,
  Bounce
};
KORVANE_ENUM(TInterpolationType, "Linear", "Quadratic", "Cubic", "Quartic", "Quintic", "Sinusoidal",
             "Exponential", "Circular", "Elastic", "Back", "Bounce")
inline constexpr int InterpolationTypeCount = 11;

}  // namespace Korvane::Platform
