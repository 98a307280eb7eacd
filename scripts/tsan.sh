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
# (default: CMAKE_BUILD_PARALLEL_LEVEL when set, else the number of cores).
#   TSAN_REPEAT=N scripts/tsan.sh
# Instead of the suite, runs each group of tests that touches threads N times
# in one process (--gtest_repeat; rare races show only over many runs),
# TSAN_JOBS groups at a time, and builds only their programs. A group fails
# on a failed test or a race in any of its runs; its output is kept in
# build/tsan/repeat/<group>.log.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tsan"
jobs=${TSAN_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

"$root/scripts/deps.sh" test

# Races inside the system's libraries (the GL driver) are listed, each with
# its reason, in tests/tsan.supp; ours are fixed, never listed.
# history_size: enough of each thread's past for the stack of the earlier
# access of a race.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:print_suppressions=0:history_size=4:second_deadlock_stack=1"

. "$root/scripts/sanitized.sh"
configure_sanitized "$build" -DKORVANE_TSAN=ON

if [ -z "${TSAN_REPEAT:-}" ]; then
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 1800 "$@"
  exit
fi

# The groups that touch threads, as "program name filter": timers, the
# main thread's queue, the particle emitter (both modes), animation caching,
# loaders, FBX and COLLADA reading in parallel, zip and zlib streams
# inflated by a thread, packages, KVN and BSON, the skill system's levelling
# thread, static mesh buffers made on the main thread, and the OnTerminate
# table on the framework's threads. The skill system's
# deep trees (one thread's work, their point the depth) are left out: under
# the sanitizer a busy machine takes more than their watchdog's minute.
groups=(
  "PlatformTests threads ThreadsTest.*:QueuedCallsTest.*:ApplicationTest.*:NativeThreadTest.*"
  "PlatformTests events EventSendersTest.*:FireTest.*:LifeWatchTest.*"
  "PlatformTests timers AnimationTest.*:AnimationTriggerTest.*:Tasks.*"
  "PlatformTests zip ZipFile.*:ZLibTest.*"
  "FrameworkTests frame-timer FrameTimerTest.*"
  "FrameworkTests thread-events ThreadEventsTest.*"
  "FrameworkTests particles EmitterTest.*:AsyncEmitterTest.*:*/ParticleEmitterFreedTest.*"
  "FrameworkTests animation-caching AnimationCachingTest.*:AnimationDefTest.*:FrameCacheTest.*"
  "FrameworkTests loaders LoaderRegistryTest.*:LoadDefFromDataTest.*:LoadModelFromDefTest.*:ModelTest.*:ModelFiles.*"
  "FrameworkTests fbx FbxModelTest.*:FbxNodeTest.*"
  "FrameworkTests collada DAEDocument.*:DAEGeometry.*:DAELoader.*"
  "FrameworkTests zip-assets ZipFile.*:*/ZipEventsTest.*"
  "FrameworkTests packages PackageTest.*:ModelPackage.*:PackageTextures.*"
  "FrameworkTests kvn-bson KVNTest.*:BsonReaderTest.*:BsonWriterTest.*"
  "FrameworkTests skills SkillSystemTest.*:GameplaySaveTest.*-SkillSystemTest.DeepSkillTree*"
  "FrameworkTests mesh-buffers StaticMeshTest.*:MeshBufferObjectTest.*"
)
cmake --build "$build" -j "$jobs" --target PlatformTests FrameworkTests

logs="$build/repeat"
rm -rf "$logs"
mkdir -p "$logs"
run_group() {
  local program=$1 name=$2 filter=$3
  # Every pattern of the filter must select a test: a repeat of nothing
  # cannot fail.
  local pattern patterns
  IFS=: read -ra patterns <<< "${filter%%-*}"
  for pattern in "${patterns[@]}"; do
    if ! (cd "$build/tests" && "./$program" --gtest_filter="$pattern" --gtest_list_tests) | grep '^  ' > /dev/null; then
      echo "FAILED: $name (the pattern $pattern selects no test)"
      return 1
    fi
  done
  if (cd "$build/tests" && "./$program" --gtest_filter="$filter" --gtest_repeat="$TSAN_REPEAT" \
        --gtest_brief=1) > "$logs/$name.log" 2>&1; then
    echo "clean: $name ($TSAN_REPEAT runs)"
  else
    echo "FAILED: $name (see $logs/$name.log)"
    return 1
  fi
}
export -f run_group
export build logs TSAN_REPEAT
printf '%s\n' "${groups[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_group "$@"' _
