#!/usr/bin/env bash
# Fuzzes the libFuzzer targets (built with clang), each for the whole time
# given whatever it finds, and prints a summary line per target:
#   scripts/fuzz.sh [seconds per target, default 60] [target name filter]
#   scripts/fuzz.sh --merge [target name filter]
# The filter is an extended regular expression matched against the target
# names (a part of a name will do).
#
# Each target runs in libFuzzer's fork mode with crashes, leaks, OOMs and
# timeouts ignored, so one finding never stops it or the targets after it.
# Under build/fuzz/ every target gets
#   corpus/<target>/     the corpus it grows (seeded from fuzz/corpus/<target>/)
#   artifacts/<target>/  every input that crashed, leaked, ran out of memory
#                        (crash-*, leak-*, oom-*) or timed out (timeout-*)
#   logs/<target>.log    libFuzzer's output
# The exit status is 1 when any target found something.
#
# --merge minimises fuzz/corpus/<target>/ with what fuzzing found: seeds with
# names of their own (hand-made ones, regress-* reproducers of mended
# faults) are kept, and found inputs are added only when they bring new
# coverage.
#
# Inputs are at most 64 KiB, except for the readers of models, packages,
# zip archives and images, whose faults may need large inputs (long
# compressed data, many entries, big pictures): theirs take up to
# FUZZ_LARGE_LEN bytes (default 4 MiB).
#
# Environment: FUZZ_PARALLEL targets at once (default 1), FUZZ_FORKS worker
# processes per target (default 1), FUZZ_RSS_MB memory limit per process
# (default 2048), FUZZ_TIMEOUT seconds one input may take (default 30),
# FUZZ_BUILD_JOBS build parallelism (default 3), FUZZ_BUILD_DIR instead of
# build/fuzz.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
merge=0
if [[ "${1:-}" == "--merge" ]]; then
  merge=1
  shift
  seconds=0
  filter=${1:-}
else
  seconds=${1:-60}
  filter=${2:-}
fi
parallel=${FUZZ_PARALLEL:-1}
forks=${FUZZ_FORKS:-1}
rss=${FUZZ_RSS_MB:-2048}
timeout=${FUZZ_TIMEOUT:-30}
large_len=${FUZZ_LARGE_LEN:-4194304}

# The longest input of a target.
max_len() {
  case $1 in
    FuzzAssetPackage | FuzzKorvaneZipFile | FuzzZipFile | FuzzImageDecode | FuzzBitmapDecode | \
      FuzzColladaReader | FuzzFbxReader | FuzzKVNLoader) echo "$large_len" ;;
    *) echo 65536 ;;
  esac
}

set -e
"$root/scripts/deps.sh" test
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null
names=()
for src in "$root"/fuzz/Fuzz*.cpp; do
  name=$(basename "$src" .cpp)
  [[ -n "$filter" && ! "$name" =~ $filter ]] && continue
  names+=("$name")
done
[[ ${#names[@]} -gt 0 ]] || { echo "no fuzz target matches '$filter'" >&2; exit 2; }
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-3}" --target "${names[@]}"
set +e

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

# Minimising: named seeds stay, found inputs (named by their SHA-1) are
# merged in when they add coverage.
merge_target() {
  local name=$1 seeds="$root/fuzz/corpus/$1" found="$build/corpus/$1"
  local fresh
  fresh=$(mktemp -d)
  mkdir -p "$seeds" "$found"
  find "$seeds" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' \
    -exec cp {} "$fresh" \;
  # Edges alone decide (no hit counts), which keeps the corpus small.
  "$build/fuzz/$name" -merge=1 -use_counters=0 -rss_limit_mb="$rss" -timeout="$timeout" -max_len="$(max_len "$name")" \
    "$fresh" "$seeds" "$found" >"$build/logs/$name.merge.log" 2>&1
  local status=$?
  if [[ $status -eq 0 ]]; then
    rm -rf "$seeds"
    mv "$fresh" "$seeds"
    chmod 755 "$seeds"
    echo "$name: $(find "$seeds" -type f | wc -l) seeds"
  else
    rm -rf "$fresh"
    echo "$name: merge failed (status $status), see $build/logs/$name.merge.log"
  fi
  return $status
}

fuzz_target() {
  local name=$1
  local work="$build/corpus/$name" artifacts="$build/artifacts/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$artifacts"
  "$build/fuzz/$name" -fork="$forks" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -rss_limit_mb="$rss" -timeout="$timeout" -max_total_time="$seconds" -max_len="$(max_len "$name")" \
    -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1
  local status=$? stats execs found corpus counts="" kind n
  stats=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$stats")
  # What this run wrote (files older than its start are earlier findings),
  # counted by kind: libFuzzer's own tally is not kept current in fork mode.
  found=0
  for kind in crash leak oom timeout; do
    n=$(find "$artifacts" -type f -name "$kind-*" -newer "$started" | wc -l)
    found=$((found + n))
    counts+="${counts:+ }$kind $n"
  done
  corpus=$(find "$work" -type f | wc -l)
  printf '%-22s %6ss  execs %-10s findings %-4s (%s)  corpus %-5s exit %s\n' "$name" "$seconds" \
    "${execs:-?}" "$found" "$counts" "$corpus" "$status"
  [[ $found -eq 0 ]]
}

mkdir -p "$build/logs"
failed=0
if [[ $merge -eq 1 ]]; then
  for name in "${names[@]}"; do merge_target "$name" || failed=1; done
  exit $failed
fi

summary="$build/logs/summary.txt"
: >"$summary"
# Marks the start of this run for telling its findings from earlier ones.
started="$build/logs/started"
: >"$started"
running=0
for name in "${names[@]}"; do
  if [[ $running -ge $parallel ]]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_target "$name" | tee -a "$summary" &
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do
  wait -n || failed=1
  running=$((running - 1))
done
echo "findings, corpora and logs: $build/{artifacts,corpus,logs}/"
exit $failed
