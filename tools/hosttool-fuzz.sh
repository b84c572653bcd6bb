#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The long fuzz run of the host tool (hosttool-fuzz.exe): damaged copies of each DLL in dist/
# against `hosttool check`, then snippets against `hosttool run`, in parallel jobs of different
# seeds; prints the summed tables of outcomes and each run the tool does not handle as it
# promises, and exits 1 when there was one. Builds first; ZRK_COMPILER=clang for the Clang build.
#   tools/hosttool-fuzz.sh [MUTANTS_PER_DLL [JOBS [SNIPPETS]]]    (defaults: 850, 8, 5000; 0: none)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
per_dll=${1:-850}
jobs=${2:-8}
snippets=${3:-5000}
"$root/tools/build.sh" >/dev/null
export WINEPREFIX="$build/wineprefix"
export ZRK_WINEPREFIX="$WINEPREFIX"
"$root/tools/wine-prefix"
mapfile -t dlls < <(ls "$build"/dist/*.dll)
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
# fuzz_jobs NAME DRIVER-OPTION...: a round in $jobs jobs, seeds 1.. (output: $work/NAME-JOB.out)
fuzz_jobs() {
  local name=$1 job pid pids=()
  shift
  for job in $(seq 1 "$jobs"); do
    "$root/tools/wine-run" "$build/bin/hosttool-fuzz.exe" "$@" --seed "$job" \
      "$build/bin/hosttool.exe" "${dlls[@]}" >"$work/$name-$job.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
}
per_job=$(((per_dll + jobs - 1) / jobs))
snippets_per_job=$(((snippets + jobs - 1) / jobs))
if [ "$per_job" -gt 0 ]; then
  echo "hosttool-fuzz: ${#dlls[@]} DLLs x $((per_job * jobs)) mutants, $jobs jobs ($build)"
  fuzz_jobs mutants --mutants "$per_job"
fi
if [ "$snippets_per_job" -gt 0 ]; then
  echo "hosttool-fuzz: $((snippets_per_job * jobs)) snippets against run, $jobs jobs ($build)"
  fuzz_jobs snippets --snippets "$snippets_per_job"
fi
for file in "$work"/*.out; do
  grep -q '^FAIL\|: FAIL' "$file" && status=1
done
# The tables of every job summed: "outcome<spaces>count" lines below each heading.
awk '
  { sub(/\r$/, "") }
  /^outcome of / { table = $0; next }
  /^$/ { table = ""; next }
  table != "" && $NF ~ /^[0-9]+$/ {
    count = $NF; $NF = ""; sub(/ +$/, ""); sums[table SUBSEP $0] += count; tables[table] = 1
  }
  END {
    for (t in tables) {
      print t
      for (key in sums) { split(key, part, SUBSEP); if (part[1] == t) printf "  %-62s %d\n", part[2], sums[key] }
    }
  }' "$work"/*.out
if [ "$status" != 0 ]; then
  echo "hosttool-fuzz: runs the tool does not handle as it promises:"
  grep -h -A4 ': FAIL' "$work"/*.out || true
fi
exit "$status"
