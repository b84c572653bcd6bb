#!/usr/bin/env bash
# Builds the plugins and the benchmark, runs the whole set several times under Wine and writes
# bench/RESULTS.md and the growth charts (SVG, drawn by gnuplot) from the runs' data.
#   bench/run.sh [--runs N] [ini] [cpuid] [ethernet] [taskbar] [strings] [load]
# Default 3 runs of everything; with phases named the results go to the build folder instead.
# The build folder is build/ (build-clang/ with ZRK_COMPILER=clang, or $ZRK_BUILD_DIR); after
# the build each run takes about half a minute.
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

"$root/tools/setup.sh"
# The benchmark's own tools, installed like the build's: only when missing, as root.
need=()
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "bench: missing packages (${need[*]}); run bench/run.sh as root to install them" >&2
    exit 1
  fi
  echo "bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if ! log=$(ZRK_BUILD_DIR="$build" "$root/tools/build.sh" --target zrk_bench 2>&1); then
  echo "$log" >&2
  exit 1
fi
export ZRK_WINEPREFIX="$build/wineprefix"
export ZRK_DIST="Z:$build/dist"
data="$build/bench/data"
rm -rf "$data"
mkdir -p "$data"
out="$root/bench"
[ ${#phases[@]} -eq 0 ] || out="$build/bench"

status=0
start=$(date +%s)
for run in $(seq 1 "$runs"); do
  echo "bench: run $run of $runs"
  "$root/tools/wine-run" "$build/bench/zrk_bench.exe" --data "Z:$data/run$run.tsv" "${phases[@]}" \
    >"$data/run$run.txt" || status=1
  if [ ${#phases[@]} -eq 0 ] || [[ " ${phases[*]} " == *" ethernet "* ]]; then
    # The stand-in IP Helper library beside the program, loaded in place of Wine's own.
    WINEDLLOVERRIDES="iphlpapi=n;mscoree,mshtml=" "$root/tools/wine-run" \
      "$build/bench/stand_in/zrk_bench_ethernet.exe" "Z:$data/ethernet$run.tsv" \
      >>"$data/run$run.txt" || status=1
  fi
done
echo "bench: $runs runs in $(($(date +%s) - start)) s; output of each in $data/run<N>.txt"
python3 "$root/bench/report.py" --data "$data" --runs "$runs" --out "$out" \
  --notes "$root/bench/notes.tsv" --command "$command_line" || status=1
exit $status
