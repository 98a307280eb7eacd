#!/usr/bin/env bash
# Builds Korvane3D with AddressSanitizer and UndefinedBehaviorSanitizer,
# checks that a separate project builds against the installed package, and
# runs every test with CTest.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs to run.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

"$root/scripts/deps.sh" test

# intercept_tls_get_addr=0: the leak checker's walk over dynamic TLS crashes
# once the GL driver (loaded with dlopen, carrying its own TLS) is unloaded
# by eglTerminate; our own thread-locals are static TLS and still scanned.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leaks inside the graphics driver (not ours) are suppressed by library name.
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0

. "$root/scripts/sanitized.sh"
configure_sanitized "$build" -DKORVANE_SANITIZE=ON
cmake --build "$build" -j "$jobs"

# The installed package must be usable by another project: the consumer
# check and the examples are built against it as any user's project is.
rm -rf "$build/install" "$build/consumer" "$build/examples"
consumer_log="$build/consumer.log"
against_install() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$build/install" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" &&
    cmake --build "$2"
}
if ! { cmake --install "$build" &&
       against_install "$root/tests/consumer" "$build/consumer" &&
       against_install "$root/examples" "$build/examples"; } > "$consumer_log" 2>&1; then
  cat "$consumer_log"
  echo "The installed package could not be used by a separate project."
  exit 1
fi
# The example renders the demo's reef offscreen; the consumer checks that
# the picture is not blank.
"$build/examples/ModelToPng" "$root/demo/assets/reef/reef-mod.dae" "$build/examples/reef.png"
"$build/consumer/korvane_consumer" "$build/examples/reef.png"
# The installed demo runs where it was installed: it finds the installed
# libraries and its assets beside it.
"$build/install/bin/OndavarShot" "$build/examples/ondavar.png" > /dev/null

ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
