#!/usr/bin/env bash
# Sets up the machine, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs the
# whole test suite; then builds the ThreadSanitizer configuration and runs the threaded suites.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# Threaded suites (named *Concurrency*) under ThreadSanitizer: only the executables that hold
# such suites are built.
tsan_targets=$(grep -rl 'Concurrency' tests --include='*.cpp' | xargs -r -n1 dirname |
  sed -E -e 's|^tests/sdk/lib/.*|tests/sdk/lib|' -e 's|^tests/|test_|' -e 's|/|_|g' | sort -u)
if [ -n "$tsan_targets" ]; then
  cmake --preset tsan >/dev/null
  # shellcheck disable=SC2086
  cmake --build --preset tsan -j "$jobs" --target $tsan_targets
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/sanitizers/tsan-suppressions.txt"
  export QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless
  for t in $tsan_targets; do
    echo "== $t under ThreadSanitizer"
    "build/tsan/bin/$t" --gtest_filter='*Concurrency*' --gtest_brief=1
  done
fi
