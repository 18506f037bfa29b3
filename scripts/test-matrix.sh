#!/usr/bin/env bash
# Runs the whole test suite once in each of the surroundings a user's machine may give it, one
# condition after the other, and ends with a table of the results: a test's verdict must not
# depend on any of them. Not part of CI (it takes about an hour): run it before resolving a change
# that may depend on where, how or how often the tests run.
#
#   bash scripts/test-matrix.sh [-j JOBS] [CONDITION...]
#
# Conditions (all of them, in this order, when none is named):
#   release   the optimised build (Release flags, tests on) in build/release-tests, its suite
#   private   a fresh clone of the committed HEAD under a folder of mode 0700 (as root's home
#             folder is), its sanitizer build and suite
#   shuffle   the sanitizer suite with --gtest_shuffle --gtest_repeat=2 (the seed is printed)
#   omp1      the sanitizer suite with OMP_NUM_THREADS=1
#   omp6      the sanitizer suite with OMP_NUM_THREADS=6
#   host3     three copies of the host tests at once
#   tmpfs     the sanitizer suite with TMPDIR on a 64 MB tmpfs (mounting it needs root)
#   space     a fresh clone of the committed HEAD at a path with a space and a non-ASCII letter
#             (".../my dir/ü src"), with TMPDIR also holding a space: the README's test command
#             there, on JOBS cores
#   turkish   the sanitizer suite under LC_ALL=tr_TR.UTF-8 (dotless i, decimal comma, translated
#             system messages) with --gtest_shuffle; the locale is generated where it is missing
#             (that needs root, and Debian's "locales" package, installed then if absent)
#   font      the sanitizer suite with another default font: a font configuration (FONTCONFIG_FILE)
#             with the system's rules (/etc/fonts/conf.d) that lists only the math fonts of
#             Debian's fonts-lyx package, so "sans-serif" is a family of other metrics; its cache
#             is a folder of its own
#   sweep     the long random sequence sweeps (the tests named LongSweep*, skipped in the suite)
#             with QUORVANE_SEQUENCE_SWEEP_STEPS random steps each (default 100000), run straight
#             from the sanitizer build's test programs: they outlast ctest's time limit
# The sanitizer suite is the asan preset's (its environment included), built without the unity
# build in build/asan-nu. JOBS (default 3) bounds the build jobs and the tests run at once.
# Each condition's output goes to build/matrix/<condition>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=3
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
all=(release private shuffle omp1 omp6 host3 tmpfs space turkish font sweep)
conditions=("$@")
[ ${#conditions[@]} -gt 0 ] || conditions=("${all[@]}")

logs=$root/build/matrix
mkdir -p "$logs"
asan=$root/build/asan-nu
declare -A result elapsed failures

# Builds the sanitizer configuration of the checkout in $1 (quietly; the log keeps the errors).
build_asan() {
  cmake --preset asan -S "$1" -B "$1/build/asan-nu" -DQUORVANE_UNITY_BUILD=OFF >/dev/null &&
    cmake --build "$1/build/asan-nu" -j "$jobs" >/dev/null
}

# The asan test preset's environment (ASAN_OPTIONS etc.) for the checkout in $1, as NAME=VALUE
# lines: ctest's --preset would test the preset's own build folder, not build/asan-nu.
asan_env() {
  python3 - "$1" <<'PY'
import json, sys
source = sys.argv[1]
presets = json.load(open(source + "/CMakePresets.json"))["testPresets"]
for name, value in next(p for p in presets if p["name"] == "asan")["environment"].items():
    print(name + "=" + value.replace("${sourceDir}", source))
PY
}

# The sanitizer suite of the checkout in $1 (as the asan test preset runs it), with any further
# environment given as NAME=VALUE, then after "--" any further ctest arguments.
asan_suite() {
  local dir=$1
  shift
  local preset_env extra_env=() ctest_args=()
  mapfile -t preset_env < <(asan_env "$dir")
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    extra_env+=("$1")
    shift
  done
  [ $# -eq 0 ] || { shift; ctest_args=("$@"); }
  env "${preset_env[@]}" "${extra_env[@]}" ctest --test-dir "$dir/build/asan-nu" --output-on-failure \
    --no-tests=error --timeout 600 -j "$jobs" "${ctest_args[@]}"
}

# The failed tests in a log: GoogleTest's FAILED lines, then the ctest entries that failed (also
# those that failed without such a line: a crash, a sanitizer report, a timeout).
failed_names() {
  local log=$1 tests entries
  tests=$(grep -aoE '^\[  FAILED  \] [A-Za-z0-9_/.]+\.[A-Za-z0-9_/]+' "$log" | sed 's/^\[  FAILED  \] //' | sort -u | paste -sd ' ' -)
  entries=$(grep -aE '^[[:space:]]+[0-9]+ - [^ ]+ \(' "$log" | sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+) \(([^)]*)\).*/\1 (\2)/' |
    sort -u | paste -sd ',' -)
  echo "$tests${entries:+ [entries: $entries]}"
}

run_release() {
  cmake --preset release -B build/release-tests -DQUORVANE_BUILD_TESTS=ON -DQUORVANE_BUILD_BENCH=OFF >/dev/null &&
    cmake --build build/release-tests -j "$jobs" >/dev/null &&
    ctest --test-dir build/release-tests --output-on-failure --no-tests=error -j "$jobs"
}

run_private() {
  local private
  private=$(mktemp -d "$logs/private.XXXXXX") || return 1
  chmod 0700 "$private"
  git clone -q "$root" "$private/checkout" &&
    build_asan "$private/checkout" &&
    asan_suite "$private/checkout"
  local status=$?
  rm -rf "$private"
  return $status
}

run_shuffle() {
  local seed=$((RANDOM % 10000 + 1))
  echo "GoogleTest random seed: $seed"
  # Each entry runs its tests twice, so it gets twice the preset's time.
  asan_suite "$root" GTEST_SHUFFLE=1 GTEST_REPEAT=2 GTEST_RANDOM_SEED=$seed -- --timeout 1200
}

run_omp1() { asan_suite "$root" OMP_NUM_THREADS=1; }
run_omp6() { asan_suite "$root" OMP_NUM_THREADS=6; }

run_host3() {
  local pids=() status=0 i
  for i in 1 2 3; do
    asan_suite "$root" -- -L '^host$' -j 1 >"$logs/host3-copy$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    echo "== copy $((i + 1))"
    cat "$logs/host3-copy$((i + 1)).log"
  done
  return $status
}

run_tmpfs() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: mounting a tmpfs needs root"
    return 2
  fi
  local mnt
  mnt=$(mktemp -d "$logs/tmpfs.XXXXXX") || return 1
  mount -t tmpfs -o size=64m,mode=1777 tmpfs "$mnt" || { rmdir "$mnt"; return 1; }
  asan_suite "$root" TMPDIR="$mnt"
  local status=$?
  umount "$mnt" && rmdir "$mnt"
  return $status
}

# Runs a command on at most $jobs of the cores this script may use: the README's test command takes
# its parallelism from nproc, which follows the CPU affinity.
on_jobs_cores() {
  local cores
  cores=$(python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$jobs")
  taskset -c "$cores" "$@"
}

run_space() {
  local parent
  # Inside the build folder: a compiler cache with a base folder above the checkout serves the
  # clone as it serves the checkout.
  parent=$(mktemp -d "$logs/space.XXXXXX") || return 1
  mkdir -p "$parent/my dir" "$parent/tmp dir"
  local checkout="$parent/my dir/ü src"
  git clone -q "$root" "$checkout" &&
    (cd "$checkout" && TMPDIR="$parent/tmp dir" on_jobs_cores bash scripts/test.sh)
  local status=$?
  rm -rf "$parent"
  return $status
}

# Whether the system has the locale $1 (as "tr_TR.UTF-8"); generates it when it can.
ensure_locale() {
  local name=$1 language=${1%%.*}
  locale -a | grep -qix "$language.utf8" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "the locale $name is not installed and generating it needs root"
    return 1
  fi
  if [ ! -e "/usr/share/i18n/locales/$language" ]; then
    apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends locales >/dev/null || return 1
  fi
  localedef -i "$language" -f UTF-8 "$name"
}

run_turkish() {
  ensure_locale tr_TR.UTF-8 || return 2
  local seed=$((RANDOM % 10000 + 1))
  echo "GoogleTest random seed: $seed"
  asan_suite "$root" LC_ALL=tr_TR.UTF-8 GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed
}

# A font configuration whose default family is another: the system's rules, but only the math
# fonts of fonts-lyx, with a cache folder of its own (the system's caches stay untouched).
run_font() {
  local fonts=/usr/share/fonts/truetype/lyx
  if [ ! -d "$fonts" ]; then
    echo "skipped: $fonts is missing (Debian's fonts-lyx package, installed by scripts/setup.sh)"
    return 2
  fi
  local dir
  dir=$(mktemp -d "$logs/font.XXXXXX") || return 1
  cat >"$dir/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <dir>$fonts</dir>
  <cachedir>$dir/cache</cachedir>
</fontconfig>
EOF
  echo "default font (sans-serif): $(FONTCONFIG_FILE="$dir/fonts.conf" fc-match -f '%{family}' sans-serif)"
  asan_suite "$root" FONTCONFIG_FILE="$dir/fonts.conf"
  local status=$?
  rm -rf "$dir"
  return $status
}

run_sweep() {
  local preset_env exe status=0
  mapfile -t preset_env < <(asan_env "$root")
  for exe in "$asan"/bin/test_*; do
    env "${preset_env[@]}" QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless LP_NUM_THREADS=0 OMP_WAIT_POLICY=passive \
      QUORVANE_SEQUENCE_SWEEP_STEPS="${QUORVANE_SEQUENCE_SWEEP_STEPS:-100000}" "$exe" --gtest_also_run_disabled_tests --gtest_filter='*LongSweep*' || status=1
  done
  return $status
}

needs_asan=0
for c in "${conditions[@]}"; do
  case $c in
    release | private | space) ;;
    shuffle | omp1 | omp6 | host3 | tmpfs | turkish | font | sweep) needs_asan=1 ;;
    *)
      echo "unknown condition '$c' (known: ${all[*]})" >&2
      exit 2
      ;;
  esac
done
if [ $needs_asan -eq 1 ]; then
  echo "building the sanitizer configuration in $asan"
  build_asan "$root" || { echo "the sanitizer build failed" >&2; exit 1; }
fi

for c in "${conditions[@]}"; do
  echo "== $c (log: $logs/$c.log)"
  start=$SECONDS
  "run_$c" >"$logs/$c.log" 2>&1
  status=$?
  elapsed[$c]=$((SECONDS - start))
  case $status in
    0) result[$c]=passed ;;
    2) result[$c]=skipped ;;
    *) result[$c]=FAILED ;;
  esac
  failures[$c]=$(failed_names "$logs/$c.log")
  echo "   ${result[$c]} in $((elapsed[$c] / 60)):$(printf '%02d' $((elapsed[$c] % 60)))"
done

printf '\n%-9s %-8s %7s  %s\n' condition result time "failed tests"
overall=0
for c in "${conditions[@]}"; do
  printf '%-9s %-8s %4d:%02d  %s\n' "$c" "${result[$c]}" $((elapsed[$c] / 60)) $((elapsed[$c] % 60)) "${failures[$c]:--}"
  [ "${result[$c]}" != FAILED ] || overall=1
done
exit $overall
