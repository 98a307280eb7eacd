#!/usr/bin/env bash
# Builds the demo, Ondavar, in release mode (only the demo and the libraries
# it links; no tests or benchmarks) and runs it: in its window when an X
# display is available, otherwise offscreen through OndavarShot, which
# renders 300 frames, writes the last one as a PNG and prints the file's path.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/demo"

"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target Ondavar OndavarShot

if [ -n "${DISPLAY:-}" ]; then
  exec "$build/demo/Ondavar"
fi
exec "$build/demo/OndavarShot"
