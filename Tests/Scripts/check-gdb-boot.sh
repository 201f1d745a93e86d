#!/usr/bin/env bash
# Source-level debugging of the PEI phase: gdb, through scripts/gdb.sh,
# stops at a PEIM's entry point by name in the image that runs in place from
# the boot volume, then at the DXE IPL's entry in the copy that runs from
# permanent memory, and prints the source line of each.
# usage: check-gdb-boot.sh pc|q35 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

QUIL_FLASH=$flash QUIL_GDB_DIR=$out/session timeout 120 "$root/scripts/gdb.sh" "$machine" -batch \
  -ex 'hbreak EventhubEntry' -ex 'hbreak DxeIplEntry' \
  -ex continue -ex frame -ex continue -ex frame >"$out/gdb.log" 2>&1
rc=$?
fail() { echo "FAIL ($machine): $*"; echo "--- gdb ---"; cat "$out/gdb.log"; exit 1; }

[ "$rc" -eq 0 ] || fail "gdb.sh exited with status $rc"
# "#0  EventhubEntry (...) at .../EventhubEntry.cpp:70" and then "70<TAB>  source text".
for place in "EventhubEntry Universal/ReportStatusCodeRouter/Pei/EventhubEntry.cpp" \
             "DxeIplEntry Standin/DxeIpl/DxeIplStandIn.cpp"; do
  set -- $place
  line=$(grep -E "^#0  (.*::)?$1 \(.*\) at .*/$2:[0-9]+$" "$out/gdb.log" | head -1)
  [ -n "$line" ] || fail "gdb did not stop in $1 ($2)"
  number=${line##*:}
  grep -qE "^$number	.*[^ ]" "$out/gdb.log" || fail "no source text for line $number of $2"
done
echo "PASS ($machine)"
