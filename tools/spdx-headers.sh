#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Gives every file of the project that lacks one the project's licence header (MIT, the
# copyright of "The ZRK plugins authors"), in the comment syntax of the file's type, so that
# `reuse lint` finds the licence of each file. Idempotent: a file that has an SPDX licence tag
# already, or a <file>.license beside it, is left alone; run it
# again after new files arrive. Files that take no comment, and files that a tool writes whole
# or that a test compares byte for byte (the reference pages and their hand-written parts in
# usage/, the benchmark's results and charts, expected outputs), get a <file>.license beside
# them instead, which their next rewrite keeps. LICENSE files are the
# licences themselves; third-party files keep their own licence information.
#   tools/spdx-headers.sh [--check]   (--check: change nothing, list what lacks a header)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=""
[ "${1:-}" != --check ] || check=1

# The tags are split here, so that a licence scanner does not read this file's own code as them.
tag=SPDX
copyright="$tag-FileCopyrightText: The ZRK plugins authors"
licence="$tag-License-Identifier: MIT"

# A file a tool writes whole, or one whose format has no comment: a .license file beside it.
sidecar() {
  case $1 in
    docs/reference/lib*.md | docs/reference/usage/*.md | bench/RESULTS.md | *.svg | *.tsv | \
      *.json | *.out | THIRD-PARTY-NOTICES) return 0 ;;
  esac
  return 1
}

# The comment prefix for a file's type, or nothing for one this script does not know.
prefix() {
  case $1 in
    *.cpp | *.h | *.cc | *.hpp | *.c | *.rc.in | *.bas) echo "//" ;;
    *.sh | *.py | *.cmake | *.cmake.in | CMakeLists.txt | */CMakeLists.txt | *.txt | *.roles | *.toml | \
      .gitignore | */.gitignore | .clang-format | .ci/run | tools/wine-run | tools/wine-prefix) echo "#" ;;
    *.def) echo ";" ;;
    *.md) echo "<!--" ;;
    *) ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  case $file in
    LICENSE | LICENSES/* | *.license) continue ;;
  esac
  [ -f "$file" ] || continue
  if [ -f "$file.license" ] || head -n 30 "$file" | grep -q "$tag-License-Identifier:"; then
    continue
  fi
  if sidecar "$file"; then
    if [ -n "$check" ]; then
      echo "no licence: $file (wants $file.license)"
      missing=$((missing + 1))
    else
      printf '%s\n%s\n' "$copyright" "$licence" >"$file.license"
      echo "spdx-headers: $file.license"
    fi
    continue
  fi
  comment=$(prefix "$file")
  if [ -z "$comment" ]; then
    echo "spdx-headers: $file: no comment syntax known for this type; give it a $file.license" >&2
    missing=$((missing + 1))
    continue
  fi
  if [ -n "$check" ]; then
    echo "no licence: $file"
    missing=$((missing + 1))
    continue
  fi
  if [ "$comment" = "<!--" ]; then
    header="<!--\n$copyright\n$licence\n-->\n"
  else
    header="$comment $copyright\n$comment $licence\n"
  fi
  # After a "#!" line; else first, with a blank comment line between it and a leading comment.
  first=$(head -n 1 "$file")
  tmp=$(mktemp)
  if [[ $first == '#!'* ]]; then
    second=$(sed -n 2p "$file")
    { printf '%s\n' "$first"; printf "$header"; [[ $second != "$comment"* ]] || printf '%s\n' "$comment"
      tail -n +2 "$file"; } >"$tmp"
  elif [ "$comment" != "<!--" ] && [[ $first == "$comment"* ]]; then
    { printf "$header"; printf '%s\n' "$comment"; cat "$file"; } >"$tmp"
  else
    { printf "$header"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
  echo "spdx-headers: $file"
done < <(git ls-files -z --cached --others --exclude-standard)
[ "$missing" -eq 0 ]
