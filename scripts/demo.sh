#!/usr/bin/env bash
# Builds the demo, Ondavar, in release mode (only the demo and the libraries
# it links; no tests or benchmarks) and runs it: in its window when DISPLAY
# names an X display, otherwise offscreen through OndavarShot, which
# renders 300 frames, writes the last one as a PNG and prints the file's
# path. What setting up and building print goes to build/demo.log, shown
# only when a step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/demo"
log="$root/build/demo.log"
mkdir -p "$root/build"
: > "$log"

step() {
  if ! "$@" >> "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "scripts/demo.sh: '$*' failed; the whole output is in $log" >&2
    exit 1
  fi
}

DEPS_LOG="$log" "$root/scripts/deps.sh" demo
# Only a first build, which compiles the whole framework, is announced;
# later runs build what changed, or nothing, without a word.
if [ ! -f "$build/build.ninja" ]; then
  echo "Building the demo (the first build takes a while; output in $log)"
fi
step cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
step cmake --build "$build" -j "$(nproc)" --target Ondavar OndavarShot

# Ondavar itself says so when the display cannot be opened.
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/demo/Ondavar"
fi
exec "$build/demo/OndavarShot"
