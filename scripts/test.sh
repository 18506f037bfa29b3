#!/usr/bin/env bash
# Sets up the machine, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs the
# whole test suite; then runs the host tests that need a host without sanitizers against a
# release build of the host; then builds the ThreadSanitizer configuration and runs the threaded
# suites.
# Ends with each phase's wall-clock and CPU (user + system) time, also when a phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
phase_names=()
phase_wall=()
phase_cpu=()
phase_name=""

hz=$(getconf CLK_TCK)

# CPU time (clock ticks) used so far by the finished child processes of this script (and theirs).
cpu_ticks() {
  awk '{ print $16 + $17 }' "/proc/$$/stat"
}

begin_phase() {
  end_phase
  phase_name=$1
  phase_start_wall=$SECONDS
  phase_start_cpu=$(cpu_ticks)
}

end_phase() {
  if [ -n "$phase_name" ]; then
    phase_names+=("$phase_name")
    phase_wall+=($((SECONDS - phase_start_wall)))
    phase_cpu+=($(($(cpu_ticks) - phase_start_cpu)))
    phase_name=""
  fi
}

report_phases() {
  local status=$?
  end_phase
  printf '\n%-22s %10s %16s\n' "phase" "wall" "CPU (user+sys)"
  local i total_wall=0 total_cpu=0
  for i in "${!phase_names[@]}"; do
    printf '%-22s %10s %16s\n' "${phase_names[$i]}" "$(mmss "${phase_wall[$i]}")" "$(mmss $((phase_cpu[i] / hz)))"
    total_wall=$((total_wall + phase_wall[i]))
    total_cpu=$((total_cpu + phase_cpu[i]))
  done
  printf '%-22s %10s %16s\n' "total ($jobs jobs)" "$(mmss "$total_wall")" "$(mmss $((total_cpu / hz)))"
  [ "$status" -eq 0 ] || echo "FAILED in phase: ${phase_names[-1]}"
}

mmss() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

trap report_phases EXIT

begin_phase "setup"
bash scripts/setup.sh

begin_phase "asan configure+build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

begin_phase "asan tests"
# The preset's ASAN_OPTIONS fill every new allocation with NaN bytes, so a test that reads memory
# nobody wrote fails here as it would in a release build.
ctest --preset asan -j "$jobs"

# Rows that a sanitized build cannot run (under an address-space limit AddressSanitizer cannot
# start; under a few descriptors its own pipes find none): the host tests named
# *SanitizedHostCannotRun* and the structures' meshing under limits (*UnderLimits*), against a
# build without sanitizers of the host, its plug-ins and those two test executables only (not
# the rest of the suite), optimised at -O1 to keep its compile time small (the rows accept the
# outcomes of any build).
begin_phase "release host build"
cmake --preset release -B build/release-host -DQUORVANE_BUILD_TESTS=ON -DQUORVANE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
cmake --build build/release-host -j "$jobs" --target test_host test_structures

begin_phase "release host tests"
env QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless LP_NUM_THREADS=0 OMP_WAIT_POLICY=passive \
  build/release-host/bin/test_host --gtest_filter='*SanitizedHostCannotRun*' --gtest_brief=1
env QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless LP_NUM_THREADS=0 OMP_WAIT_POLICY=passive \
  build/release-host/bin/test_structures --gtest_filter='*UnderLimits*' --gtest_brief=1

# Threaded suites (named *Concurrency*) under ThreadSanitizer: only the executables that hold
# such suites are built.
tsan_targets=$(grep -rl 'Concurrency' tests --include='*.cpp' | xargs -r -n1 dirname |
  sed -E -e 's|^tests/sdk/lib/.*|tests/sdk/lib|' -e 's|^tests/|test_|' -e 's|/|_|g' | sort -u)
if [ -n "$tsan_targets" ]; then
  begin_phase "tsan configure+build"
  cmake --preset tsan >/dev/null
  # shellcheck disable=SC2086
  cmake --build --preset tsan -j "$jobs" --target $tsan_targets

  begin_phase "tsan tests"
  # The path is quoted inside the option string: the sanitizers split options at spaces and colons.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=\"$PWD/sanitizers/tsan-suppressions.txt\""
  export QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless
  # OpenMP regions run on the calling thread: libgomp's barriers are invisible to ThreadSanitizer,
  # so a stack slot that a worker wrote before the barrier and the caller reuses after it would be
  # reported as a race. The suites check the project's own threads, not OpenMP's.
  export OMP_NUM_THREADS=1
  for t in $tsan_targets; do
    echo "== $t under ThreadSanitizer"
    # The meshing under limits ran in the release-host phase: no sanitizer starts under its limits.
    # Suites that start threads in a forked copy of a threaded process (*AfterFork*) ran in the
    # address-sanitizer phase: ThreadSanitizer does not support threads started after such a fork.
    "build/tsan/bin/$t" --gtest_filter='*Concurrency*:-*UnderLimits*:*AfterFork*' --gtest_brief=1
  done
fi
