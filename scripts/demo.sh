#!/usr/bin/env bash
# Builds Korvane3D (release) and runs the demo: in a window when a display is
# available, offscreen otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"

"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/demo/Ondavar" ]; then
  exec "$build/demo/Ondavar" "$@"
fi
echo "The demo application is not built yet: the framework, its tests and tools were built in $build."
