#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The package's version as cmake/release_version.cmake reads it from CHANGELOG.md and the
# version plugin's release header, through a release cut with tools/cut-release.sh, on copies
# of the tree's files: each case a change to the copy and the version text, the pre-release
# state and the package name it must give (or the error it must fail with).
# Usage: check_version.sh <source folder>
set -euo pipefail
source=${1:?usage: check_version.sh <source folder>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/cmake" "$work/tree/tools" "$work/tree/plugins/plugin_version"
cp "$source/cmake/release_version.cmake" "$work/tree/cmake/"
cp "$source/tools/cut-release.sh" "$work/tree/tools/"
cp "$source/plugins/plugin_version/release.h" "$work/tree/plugins/plugin_version/"
cat >"$work/tree/CHANGELOG.md" <<'CHANGES'
# Changelog

## [Unreleased]

### Fixed
- A fix.

## [12.0.17160] - 2012-01-16

### Added
- The first release.

[Unreleased]: https://zrk-plugins.example
[12.0.17160]: https://zrk-plugins.example
CHANGES
cat >"$work/print.cmake" <<'PRINT'
include(${TREE}/cmake/release_version.cmake)
message("${ZRK_VERSION_TEXT} ${ZRK_RC_PRERELEASE} ${ZRK_PACKAGE_NAME}")
PRINT
version() { cmake -DTREE="$work/tree" -DZRK_PACKAGE_COMMIT="${commit:-}" -P "$work/print.cmake" 2>&1; }
add_entry() { sed -i 's/^## \[Unreleased\]$/## [Unreleased]\n\n### Changed\n- A change./' "$work/tree/CHANGELOG.md"; }
bump_plugins() { sed -i 's/^#define ZRK_RELEASE_BUILD_NUMBER .*/#define ZRK_RELEASE_BUILD_NUMBER 17161/' "$work/tree/plugins/plugin_version/release.h"; }
cut() { "$work/tree/tools/cut-release.sh" "$@" >/dev/null 2>&1; }

failures=0
expect() { # <what> <expected (a bash pattern)> <got>
  if [[ $3 == $2 ]]; then echo "ok: $1: $3"; else echo "FAILED: $1: got '$3', expected '$2'"; failures=$((failures + 1)); fi
}
expect "between releases" "12.0.17160.1-pre ON zrk-plugins-12.0.17160.1-pre" "$(version)"
expect "between releases, with the commit" "12.0.17160.1-pre+0123abc ON zrk-plugins-12.0.17160.1-pre+0123abc" "$(commit=0123abc version)"
expect "a commit that is no hex name" "*is not a commit's hex name*" "$(commit='x y' version)"
cut
expect "the cut release" "12.0.17160.1 OFF zrk-plugins-12.0.17160.1" "$(commit=0123abc version)"
expect "its heading" "## \[12.0.17160.1\] - 20[0-9][0-9]-[01][0-9]-[0-3][0-9]" "$(grep -m1 '^## \[12' "$work/tree/CHANGELOG.md")"
expect "its link line" "\[12.0.17160.1\]: https://zrk-plugins.example" "$(grep -m1 '^\[12.0.17160.1\]' "$work/tree/CHANGELOG.md")"
( cut ) && again=cut || again=refused
expect "a second cut without entries" refused "$again"
add_entry
expect "after the cut, a new entry" "12.0.17160.2-pre ON zrk-plugins-12.0.17160.2-pre" "$(version)"
bump_plugins
expect "a new release of the plugins, between releases" "12.0.17161-pre ON zrk-plugins-12.0.17161-pre" "$(version)"
( cut 12.0.17160.9 ) && wrong=cut || wrong=refused
expect "a cut to a version of other plugins" refused "$wrong"
cut
expect "the plugins' new release cut" "12.0.17161 OFF zrk-plugins-12.0.17161" "$(version)"
[ "$failures" -eq 0 ]
