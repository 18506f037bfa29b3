#!/usr/bin/env bash
# Runs every algorithm id of the host under a range of address-space limits (`ulimit -v`) around
# the smallest one its run succeeds under: each run must either succeed or fail with exactly one
# line on standard error, never end by a signal (an abort, "terminate called …").
# Not part of CI: AddressSanitizer cannot run under `ulimit -v`, so this works on the release build.
#
# Usage: scripts/memory-limit-sweep.sh [--host PATH] [--jobs N] [ID...]
#   --host PATH  the host to run (default: build/release/bin/quorvane, built here with -j3)
#   --jobs N     ids swept at once (default 3)
#   ID...        the ids to sweep (default: every id the host lists)
# Prints one line per run that broke the rule and a summary per id; exits 1 if any run did.
set -euo pipefail
cd "$(dirname "$0")/.."

host=
jobs=3
ids=()
while (($#)); do
  case $1 in
    --host) host=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) ids+=("$1"); shift ;;
  esac
done
if [[ -z $host ]]; then
  cmake --preset release >/dev/null
  cmake --build build/release -j3 --target quorvane QuorvaneSeg QuorvaneML >/dev/null
  host=$PWD/build/release/bin/quorvane
fi
host=$(realpath "$host")

work=$(mktemp -d "${TMPDIR:-/tmp}/memory-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 scripts/make_sweep_inputs.py "$work/in"
if ((${#ids[@]} == 0)); then
  mapfile -t ids < <("$host" algorithms | awk '{print $1}' | grep -E '^[A-Za-z]+\.[A-Za-z0-9]+$')
fi

# One run of ID with the input arguments under LIMIT KiB (0: none). Prints "RC LINES FIRST-LINE".
run_once() {
  local limit=$1 id=$2 out=$3
  shift 3
  local err=$out.err rc=0
  rm -rf "$out"
  (
    if ((limit > 0)); then ulimit -v "$limit"; fi
    exec timeout 120 "$host" run "$id" "$@" --out "$out" --quiet
  ) >/dev/null 2>"$err" || rc=$?
  printf '%s %s %s\n' "$rc" "$(wc -l <"$err")" "$(head -n 1 "$err" | cut -c1-160)"
}

sweep_id() {
  local id=$1 dir=$work/$1 in=$work/in
  mkdir -p "$dir"
  local -a inputs
  local found=
  # The first set of inputs the id takes without a limit.
  local -a choices=("$in/image.mha --labels $in/seeds.mha" "$in/image.mha" "--labels $in/seeds.mha")
  [[ $id == Seg.LabelToMesh ]] && choices=("$in/big-seeds.mha")
  for choice in "${choices[@]}"; do
    read -r -a inputs <<<"$choice"
    if [[ $(run_once 0 "$id" "$dir/out" "${inputs[@]}") == 0\ * ]]; then
      found=1
      break
    fi
  done
  if [[ -z $found ]]; then
    echo "$id: no input set succeeds without a limit; skipped"
    return 0
  fi
  # The smallest limit (to 4 MiB) the run succeeds under, between 32 MiB and 8 GiB.
  local lo=$((32 * 1024)) hi=$((8192 * 1024)) mid
  while ((hi - lo > 4096)); do
    mid=$(((lo + hi) / 2))
    if [[ $(run_once "$mid" "$id" "$dir/out" "${inputs[@]}") == 0\ * ]]; then hi=$mid; else lo=$mid; fi
  done
  # From 128 MiB below that limit up to it, every 4 MiB.
  local ok=0 bad=0 limit result rc lines
  for ((limit = hi - 128 * 1024; limit <= hi + 4096; limit += 4096)); do
    ((limit >= 32 * 1024)) || continue
    result=$(run_once "$limit" "$id" "$dir/out" "${inputs[@]}")
    read -r rc lines _ <<<"$result"
    # An abort ends the run by a signal; the OpenMP runtime's own end when it cannot start a
    # thread is two lines (an empty one, then "libgomp: Thread creation failed: …").
    if ((rc >= 128)); then
      ((++bad))
      echo "BROKEN abort $id at $((limit / 1024)) MiB: exit $rc: $(grep -m1 . "$dir/out.err" | cut -c1-160)"
    elif ((rc != 0)) && ((lines != 1)); then
      ((++bad))
      echo "BROKEN lines $id at $((limit / 1024)) MiB: exit $rc, $lines lines: $(grep -m1 . "$dir/out.err" | cut -c1-160)"
    else
      ((++ok))
    fi
  done
  echo "$id: succeeds from $((hi / 1024)) MiB; $ok runs kept the rule, $bad broke it"
}
export -f run_once sweep_id
export host work

printf '%s\n' "${ids[@]}" | xargs -P "$jobs" -I{} bash -c 'sweep_id "$1"' _ {} | tee "$work/report"
if grep -q '^BROKEN' "$work/report"; then
  echo "memory-limit sweep: $(grep -c '^BROKEN abort' "$work/report") runs aborted," \
    "$(grep -c '^BROKEN lines' "$work/report") failed with other than one line"
  exit 1
fi
echo "memory-limit sweep: every run succeeded or failed with one line"
