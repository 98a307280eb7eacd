#!/usr/bin/env bash
# Builds the demo, Ondavar, in release mode (only the demo and the libraries
# it links; no tests or benchmarks) and runs it: in its window when DISPLAY
# names an X display, otherwise offscreen through OndavarShot, which
# renders 300 frames, writes the last one as a PNG and prints the file's
# path. What setting up and building print goes to build/demo.log, shown
# only when a step fails; the build's step counter shows its progress.
# Builds with CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set, else one per
# processor. With --build-only it builds the demo and runs nothing (as
# .ci/run does).
set -euo pipefail

build_only=0
case "${1:-}" in
  "") ;;
  --build-only) build_only=1 ;;
  *) echo "usage: scripts/demo.sh [--build-only]" >&2; exit 2 ;;
esac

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
. "$root/scripts/ccache.sh"
# Only a first build, which compiles the whole framework, is announced;
# later runs build what changed, or nothing, without a word.
if [ ! -f "$build/build.ninja" ]; then
  echo "Building the demo (the first build takes a while; output in $log)"
fi
step cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
# Ninja's "[done/total]" counter, in place on a terminal and as a line at
# every tenth of the way otherwise; everything else only into the log.
progress() {
  local tty=0
  if [ -t 1 ]; then tty=1; fi
  awk -v tty="$tty" '
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), n, "/")
      if (tty) { printf "\r  built %d of %d steps", n[1], n[2]; shown = 1 }
      else if (n[1] * 10 >= (last + 1) * n[2]) { last = int(n[1] * 10 / n[2]); printf "  built %d of %d steps\n", n[1], n[2] }
      fflush()
    }
    END { if (shown) printf "\n" }'
}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if ! cmake --build "$build" -j "$jobs" --target Ondavar OndavarShot 2>&1 | tee -a "$log" | progress; then
  tail -n 40 "$log" >&2
  echo "scripts/demo.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi

if [ "$build_only" = 1 ]; then
  exit 0
fi
# Ondavar itself says so when the display cannot be opened.
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/demo/Ondavar"
fi
exec "$build/demo/OndavarShot"
