#!/usr/bin/env bash
# Every runtime file that a link map shows in a DLL is named by a section of the third-party
# notices, and that section's quoted text (its lines indented by four spaces) is found in the
# copyright file of the Debian package that owns the file. The files a section names are looked
# up in the compiler's library folders as well: at least one copy must be owned by a package
# whose copyright file holds the section's text, so no section quotes the wrong licence, also
# for runtimes that only the kit's programs link. A name with a folder is looked up as it is.
# Usage: check_notices.sh <notices file> <compiler> <GNU ld map file...>
set -euo pipefail
usage="usage: check_notices.sh <notices file> <compiler> <GNU ld map file...>"
notices=${1:?$usage}
compiler=${2:?$usage}
shift 2
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Whitespace runs as one space, trimmed; empty lines and Debian's "." paragraph marks dropped.
normalize() { sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//' | grep -v -x -e '' -e '\.' || true; }

# The sections: "== name ==" starts one; "Files:" and its continuation lines (indented by two)
# name the files; lines indented by four are quoted text. Section i has $work/i.name, .files
# (one name a line) and .text (normalized).
awk -v dir="$work" '
  function names(text,   parts, k, count) {
    count = split(text, parts, " ")
    for (k = 1; k <= count; k++) print parts[k] > (dir "/" n ".files")
  }
  /^== .* ==$/ { n++; print substr($0, 4, length($0) - 6) > (dir "/" n ".name"); in_files = 0; next }
  !n { next }
  /^Files:/ { in_files = 1; names(substr($0, 7)); next }
  in_files && /^  [^ ]/ { names($0); next }
  { in_files = 0 }
  /^    / { print > (dir "/" n ".quoted") }
' "$notices"
sections=$(find "$work" -name '*.name' | wc -l)
if [ "$sections" -eq 0 ]; then
  echo "$notices: no section (\"== name ==\")" >&2
  exit 1
fi
for ((i = 1; i <= sections; i++)); do
  [ -s "$work/$i.files" ] || { echo "$notices: section '$(cat "$work/$i.name")' names no files" >&2; exit 1; }
  [ -s "$work/$i.quoted" ] || { echo "$notices: section '$(cat "$work/$i.name")' quotes no text" >&2; exit 1; }
  normalize <"$work/$i.quoted" | sort -u >"$work/$i.text"
done

# owner <file>: the Debian package that owns the file, or nothing.
owner() { dpkg -S "$(realpath "$1")" 2>/dev/null | head -n 1 | cut -d: -f1 || true; }
# quotes_from <section> <package>: the section's text is all in the package's copyright file.
quotes_from() {
  local copyright=/usr/share/doc/$2/copyright
  [ -f "$copyright" ] || return 1
  [ -z "$(normalize <"$copyright" | sort -u | comm -23 "$work/$1.text" -)" ]
}

failures=0
# The runtime files of the links: absolute paths of archives (with the member in brackets) and
# of objects; the link's own objects are named relative to the build folder.
cat "$@" | grep -v '^LOAD ' | grep -oE '(^|[[:space:]])/[^[:space:]()]+\.(a\([^)]*\)|o|obj)' |
  sed -E 's/^[[:space:]]+//; s/\([^)]*\)$//' | sort -u >"$work/linked"
if [ ! -s "$work/linked" ]; then
  echo "no runtime file in the link maps ($*): not GNU ld maps?" >&2
  exit 1
fi
while read -r file; do
  name=$(basename "$file")
  package=$(owner "$file")
  if [ -z "$package" ]; then
    echo "$name ($file): linked, but no Debian package owns it, so its licence is unknown" >&2
    failures=$((failures + 1))
    continue
  fi
  covered=""
  for ((i = 1; i <= sections; i++)); do
    if grep -qxF "$name" "$work/$i.files" && quotes_from "$i" "$package"; then
      covered=$(cat "$work/$i.name")
      break
    fi
  done
  if [ -z "$covered" ]; then
    echo "$name ($package): linked, but no notice names it with its package's licence text" >&2
    failures=$((failures + 1))
  else
    echo "$name ($package): linked; notice '$covered'"
  fi
done <"$work/linked"

# The compiler's library folders: where a named file that no plugin links today is found (a
# name with a folder is that file).
IFS=: read -r -a folders < <("$compiler" -print-search-dirs | sed -n 's/^libraries: =//p')
for ((i = 1; i <= sections; i++)); do
  section=$(cat "$work/$i.name")
  while read -r name; do
    found="" matched=""
    candidates=("$name")
    [[ "$name" == /* ]] || candidates=("${folders[@]/%//$name}")
    for candidate in "${candidates[@]}"; do
      [ -f "$candidate" ] || continue
      found=1
      package=$(owner "$candidate")
      if [ -n "$package" ] && quotes_from "$i" "$package"; then
        matched=$package
        break
      fi
    done
    if [ -n "$found" ] && [ -z "$matched" ]; then
      echo "$name: notice '$section' names it, but its text is not in the copyright file of any package that owns a copy" >&2
      failures=$((failures + 1))
    fi
  done <"$work/$i.files"
done
[ "$failures" -eq 0 ]
