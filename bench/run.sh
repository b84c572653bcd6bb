#!/usr/bin/env bash
# Builds the plugins and the benchmark, runs the whole set several times under Wine and writes
# bench/RESULTS.md and the growth charts (SVG, drawn by gnuplot) from the runs' data.
#   bench/run.sh [--runs N] [ini] [cpuid] [ethernet] [taskbar] [strings] [snippet] [load]
# Default 3 runs of everything; with phases named the results go to the build folder instead.
# The build folder is build/ (build-clang/ with ZRK_COMPILER=clang, or $ZRK_BUILD_DIR); after
# the build each run takes about 40 s.
# RESULTS.md names the commit and the trees of framework/ and plugins/ it measured (the test
# bench_results_match compares them with the checkout's), so it is written only from a checkout
# without uncommitted changes there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/build-dir.sh"
args="$*"
runs=3
phases=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) phases+=("$1"); shift ;;
  esac
done
command_line="bench/run.sh${args:+ $args}"
out="$root/bench"
[ ${#phases[@]} -eq 0 ] || out="$build/bench"
if [ "$out" = "$root/bench" ]; then
  if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
    echo "bench: not a git checkout; RESULTS.md names the commit it measured" >&2
    exit 1
  fi
  if [ -n "$(git -C "$root" status --porcelain -- framework plugins)" ]; then
    echo "bench: uncommitted changes in framework/ or plugins/; commit them first, since" \
      "RESULTS.md names the trees it measured:" >&2
    git -C "$root" status --short -- framework plugins >&2
    exit 1
  fi
fi
commit=$(git -C "$root" rev-parse HEAD 2>/dev/null || echo "?")
framework_tree=$(git -C "$root" rev-parse HEAD:framework 2>/dev/null || echo "?")
plugins_tree=$(git -C "$root" rev-parse HEAD:plugins 2>/dev/null || echo "?")

"$root/tools/setup.sh"
if ! log=$(ZRK_BUILD_DIR="$build" "$root/tools/build.sh" --target zrk_bench 2>&1); then
  echo "$log" >&2
  exit 1
fi
export ZRK_WINEPREFIX="$build/wineprefix"
export ZRK_DIST="Z:$build/dist"
data="$build/bench/data"
rm -rf "$data"
mkdir -p "$data"

status=0
start=$(date +%s)
for run in $(seq 1 "$runs"); do
  echo "bench: run $run of $runs"
  if [ ${#phases[@]} -eq 0 ]; then
    # Each call against its limit, on the benchmark's own lean host.
    "$root/tools/wine-run" "$build/bench/zrk_bench_limits.exe" --data "Z:$data/limits$run.tsv" \
      >"$data/limits$run.txt" || status=1
  fi
  "$root/tools/wine-run" "$build/bench/zrk_bench.exe" --data "Z:$data/run$run.tsv" "${phases[@]}" \
    >"$data/run$run.txt" || status=1
  if [ ${#phases[@]} -eq 0 ] || [[ " ${phases[*]} " == *" ethernet "* ]]; then
    # The stand-in IP Helper library beside the program, loaded in place of Wine's own.
    WINEDLLOVERRIDES="iphlpapi=n;mscoree,mshtml=" "$root/tools/wine-run" \
      "$build/bench/stand_in/zrk_bench_ethernet.exe" "Z:$data/ethernet$run.tsv" \
      >>"$data/run$run.txt" || status=1
  fi
done
seconds=$(($(date +%s) - start))
echo "bench: $runs runs in $seconds s; output of each in $data/run<N>.txt and limits<N>.txt"
python3 "$root/bench/report.py" --data "$data" --runs "$runs" --out "$out" \
  --notes "$root/bench/notes.tsv" --command "$command_line" --commit "$commit" \
  --framework-tree "$framework_tree" --plugins-tree "$plugins_tree" --seconds "$seconds" ||
  status=1
exit $status
