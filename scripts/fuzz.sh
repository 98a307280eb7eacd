#!/usr/bin/env bash
# Runs every libFuzzer target (built with clang) for a while each:
#   scripts/fuzz.sh [seconds per target, default 60] [target name filter]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-60}
filter=${2:-}

"$root/scripts/deps.sh"

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF
for src in "$root"/fuzz/Fuzz*.cpp; do
  name=$(basename "$src" .cpp)
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  cmake --build "$build" --target "$name"
  work="$build/corpus/$name"
  mkdir -p "$work"
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len=65536 "$work" "$root/fuzz/corpus/$name"
done
