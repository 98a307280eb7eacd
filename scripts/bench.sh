#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (arguments are passed to
# every benchmark program, e.g. --benchmark_filter=Json).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"

"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*Bench; do
  [ -x "$b" ] && "$b" "$@"
done
