#!/usr/bin/env bash
# Builds Korvane3D with ThreadSanitizer and runs every test with CTest: the
# check for a change to threads, the main thread's queue, monitors or what
# loader threads touch. Run it before handing in such a change; it is not
# part of .ci/run (see docs/ARCHITECTURE.md for how long it takes).
#   scripts/tsan.sh [ctest arguments, e.g. -R AnimationCaching]
# Tree build/tsan: Debug at -O1, shared libraries in unity batches as
# scripts/test.sh builds them, with KORVANE_TSAN instead of the address
# sanitizer. A test passes only when no race was reported (the sanitizer's
# exit code 66 fails it). Environment: TSAN_JOBS build and test parallelism
# (default: the number of cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tsan"
jobs=${TSAN_JOBS:-$(nproc)}

"$root/scripts/deps.sh" test

# Races inside the system's libraries (the GL driver) are listed, each with
# its reason, in tests/tsan.supp; ours are fixed, never listed.
# history_size: enough of each thread's past for the stack of the earlier
# access of a race.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:print_suppressions=0:history_size=4:second_deadlock_stack=1"

. "$root/scripts/sanitized.sh"
configure_sanitized "$build" -DKORVANE_TSAN=ON
cmake --build "$build" -j "$jobs"

ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 1800 "$@"
