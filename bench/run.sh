#!/usr/bin/env bash
# Builds the plugins and the benchmark with each compiler, runs each build's benchmark several
# times under Wine, the compilers alternating and the one going first moving on every run, and
# writes bench/RESULTS.md and the growth charts (SVG, drawn by gnuplot) from the runs' data.
#   bench/run.sh [--runs N] [--compilers gcc,clang] [--out DIR]
# Default 3 runs of each of gcc and clang into bench/. The build folders are those of
# tools/build-dir.sh (build/, build-clang/; with ZRK_BUILD_DIR set, <it>-gcc and <it>-clang).
# Each run of one build takes about 15 s here (3 runs of both: about 90 s), after the builds.
# RESULTS.md names the commit and the trees of framework/ and plugins/ it measured (the test
# bench_results_match compares them with the checkout's), so it is written into bench/ only
# from a checkout without uncommitted changes there; --out elsewhere takes any tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args="$*"
runs=3
compilers=gcc,clang
out="$root/bench"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --compilers) compilers=$2; shift 2 ;;
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    *) echo "bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
command_line="bench/run.sh${args:+ $args}"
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
IFS=, read -r -a list <<<"$compilers"
declare -A builds
for compiler in "${list[@]}"; do
  build_root=${ZRK_BUILD_DIR:+$ZRK_BUILD_DIR-$compiler}
  build=$(
    export ZRK_COMPILER=$compiler ZRK_BUILD_DIR=$build_root
    . "$root/tools/build-dir.sh"
    echo "$build"
  )
  builds[$compiler]=$build
  echo "bench: building with $compiler in $build"
  if ! log=$(ZRK_COMPILER=$compiler ZRK_BUILD_DIR="$build" "$root/tools/build.sh" \
    --target zrk_bench 2>&1); then
    echo "$log" >&2
    exit 1
  fi
done
data="$(mktemp -d "${TMPDIR:-/tmp}/zrk-bench.XXXXXX")"
trap 'rm -rf "$data"' EXIT

status=0
start=$(date +%s)
for run in $(seq 1 "$runs"); do
  # The compiler going first moves on every run.
  order=()
  for i in "${!list[@]}"; do
    order+=("${list[$(((i + run - 1) % ${#list[@]}))]}")
  done
  for compiler in "${order[@]}"; do
    build=${builds[$compiler]}
    mkdir -p "$data/$compiler"
    echo "bench: run $run of $runs, $compiler"
    # A deadlocked Wine process ignores SIGTERM.
    if ! ZRK_WINEPREFIX="$build/wineprefix" ZRK_DIST="Z:$build/dist" timeout -s KILL 900 \
      "$root/tools/wine-run" "$build/bench/zrk_bench.exe" --data "Z:$data/$compiler/run$run.tsv" \
      >"$data/$compiler/run$run.txt" 2>&1; then
      echo "bench: run $run of $compiler failed; its output:" >&2
      tail -n 20 "$data/$compiler/run$run.txt" >&2
      status=1
    fi
    # The parts' rows of processes of their own: each variant's copy of the program in its
    # folder, with the environment the part gives it.
    while IFS=$'\t' read -r -a variant; do
      [ ${#variant[@]} -gt 0 ] || continue
      name=${variant[0]}
      out_file="$data/$compiler/run$run-$name"
      if ! env "${variant[@]:1}" ZRK_WINEPREFIX="$build/wineprefix" ZRK_DIST="Z:$build/dist" \
        timeout -s KILL 900 "$root/tools/wine-run" "$build/bench/$name/zrk_bench.exe" \
        --variant "$name" --data "Z:$out_file.tsv" >"$out_file.txt" 2>&1; then
        echo "bench: variant $name of run $run of $compiler failed; its output:" >&2
        tail -n 20 "$out_file.txt" >&2
        status=1
      fi
    done < <(ZRK_WINEPREFIX="$build/wineprefix" "$root/tools/wine-run" \
      "$build/bench/zrk_bench.exe" --list-variants | tr -d '\r')
  done
done
seconds=$(($(date +%s) - start))
echo "bench: $runs runs of ${#list[@]} builds in $seconds s"
python3 "$root/bench/report.py" --data "$data" --compilers "$compilers" --runs "$runs" \
  --out "$out" --command "$command_line" --commit "$commit" \
  --framework-tree "$framework_tree" --plugins-tree "$plugins_tree" --seconds "$seconds" ||
  status=1
# The runs' own output beside the build, for a look after the run.
for compiler in "${list[@]}"; do
  rm -rf "${builds[$compiler]}/bench/data"
  cp -r "$data/$compiler" "${builds[$compiler]}/bench/data"
done
exit $status
