/*
 * Disables and queries floating-point traps through glibc.
 */
#include "platform/rtl/Math.h"

#include <fenv.h>

namespace Korvane::Platform {

void MaskFPUExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

// fegetexcept returns the enabled traps, not raised flags.
bool FPUExceptionsMasked() { return fegetexcept() == 0; }

}  // namespace Korvane::Platform
