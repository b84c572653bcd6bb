#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Checks that every C++ file the project tracks follows .clang-format (no file is changed).
# The tree is formatted with clang-format 14, Debian 12's; other major versions lay some
# constructs out differently, so with one of those the check only reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/setup.sh"
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
mapfile -t files < <(git ls-files '*.cpp' '*.h')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  echo "format-check: ${#files[@]} files follow .clang-format"
  exit 0
fi
grep 'error:' "$report" | cut -d: -f1 | sort | uniq -c | sed 's/^/format-check: /' >&2
if [ "$version" != 14 ]; then
  echo "format-check: clang-format $version differs from the tree's clang-format 14; not a failure" >&2
  exit 0
fi
echo "format-check: run clang-format -i on the files above" >&2
exit 1
