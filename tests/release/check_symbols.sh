#!/usr/bin/env bash
# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Every plugin DLL in the dist folder is stripped and has a build id (a CodeView record in its
# debug directory); its symbols file <symbols>/<DLL>.debug has the same build id and maps the
# address of the DLL's export REALPluginMain (image base + export RVA, as a crash report gives
# it after subtracting the load address) back to that function.
# Usage: check_symbols.sh <dist folder> <symbols folder> <objdump> <addr2line>
set -euo pipefail
usage="usage: check_symbols.sh <dist folder> <symbols folder> <objdump> <addr2line>"
dist=${1:?$usage}
symbols=${2:?$usage}
objdump=${3:?$usage}
addr2line=${4:?$usage}

build_id() { "$objdump" -p "$1" | sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age.*/\1/p'; }

shopt -s nullglob
dlls=("$dist"/*.dll)
[ ${#dlls[@]} -gt 0 ] || { echo "no plugin DLL in $dist" >&2; exit 1; }
failures=0
for dll in "${dlls[@]}"; do
  name=$(basename "$dll")
  debug=$symbols/$name.debug
  fail() { echo "$name: $*" >&2; failures=$((failures + 1)); }
  [ -f "$debug" ] || { fail "no symbols file $debug"; continue; }
  id=$(build_id "$dll")
  [ -n "$id" ] || { fail "no build id (CodeView record) in its debug directory"; continue; }
  [ "$(build_id "$debug")" = "$id" ] ||
    { fail "build id $id, but $name.debug has '$(build_id "$debug")'"; continue; }
  "$objdump" -t "$dll" | grep -q '^no symbols$' || fail "has a symbol table: not stripped"
  ! "$objdump" -h "$dll" | grep -q ' \.debug_' || fail "has debug sections: not stripped"
  dump=$("$objdump" -p "$dll")
  base=$(awk '$1 == "ImageBase" {print $2; exit}' <<<"$dump")
  rva=$(awk '/^Export Address Table --/ {on = 1; next} on && /Export RVA/ {print $(NF - 2); exit}' <<<"$dump")
  address=$(printf '0x%x' $((0x$base + 0x$rva)))
  function=$("$addr2line" -f -e "$debug" "$address" | head -n 1)
  [ "$function" = REALPluginMain ] || fail "$name.debug maps $address (REALPluginMain) to '$function'"
  echo "$name: build id $id; $address is $function in $name.debug"
done
[ "$failures" -eq 0 ]
