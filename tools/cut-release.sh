#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Cuts a release: moves the entries of CHANGELOG.md's "## [Unreleased]" section under a new
# heading "## [<version>] - <today, UTC>", leaves an empty "## [Unreleased]" above it and adds
# the version's link line. The version is the one the build gives the tree now (the plugins'
# release with the next fourth field, or the plugins' new release alone, its fourth field 0:
# cmake/release_version.cmake), or the one given, which must be one of those forms. Commit the change, then run
# tools/release.sh: the package is named for the new version and is no pre-release.
#   tools/cut-release.sh [<version>]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
changelog=$root/CHANGELOG.md
header=$root/plugins/plugin_version/release.h

number=$(sed -n 's/^#define ZRK_RELEASE_VERSION_NUMBER "\(.*\)"$/\1/p' "$header")
build=$(sed -n 's/^#define ZRK_RELEASE_BUILD_NUMBER \([0-9]*\)$/\1/p' "$header")
[ -n "$number" ] && [ -n "$build" ] || { echo "cut-release: $header states no release" >&2; exit 1; }
plugins=$number.$build

# The entries of [Unreleased]: its lines up to the next release heading, without sub-headings.
entries=$(awk '/^## \[Unreleased\]/ {on = 1; next} /^## \[/ {on = 0} on && !/^#/ && NF' "$changelog")
[ -n "$entries" ] || { echo "cut-release: '## [Unreleased]' in CHANGELOG.md has no entries" >&2; exit 1; }

last=$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - [0-9-]*$/\1/p' "$changelog" | head -n 1)
if [ $# -gt 0 ]; then
  version=$1
elif [ "${last%.*}" = "$plugins" ] && [[ $last == *.*.*.* ]]; then
  version=$plugins.$((${last##*.} + 1))
elif [ "$last" = "$plugins" ]; then
  version=$plugins.1
else
  version=$plugins  # the first package of a new release of the plugins: fourth field 0
fi
if [ "$version" != "$plugins" ] &&
  { [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[1-9][0-9]*$ ]] || [ "${version%.*}" != "$plugins" ]; }; then
  echo "cut-release: '$version' is neither the plugins' release $plugins nor it with a fourth" \
    "field" >&2
  exit 1
fi
if grep -q "^## \[$version\]" "$changelog"; then
  echo "cut-release: CHANGELOG.md has a release $version already" >&2
  exit 1
fi

today=$(date -u +%Y-%m-%d)
awk -v version="$version" -v today="$today" '
  /^## \[Unreleased\]$/ && !done { print; print ""; print "## [" version "] - " today; done = 1; next }
  /^\[Unreleased\]: / { print; link = $0; sub(/^\[Unreleased\]/, "[" version "]", link); print link; next }
  { print }
' "$changelog" >"$changelog.new"
mv "$changelog.new" "$changelog"
echo "cut-release: CHANGELOG.md: [Unreleased] is now [$version] - $today; commit it, then run" \
  "tools/release.sh"
