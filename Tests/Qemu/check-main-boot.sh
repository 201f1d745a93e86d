#!/usr/bin/env bash
# Boots the main flash image on one QEMU machine with a memory size (and a
# processor topology) and checks its debug log: a clean end through
# isa-debug-exit, the platform chain's dispatch, the HOBs against QEMU's
# own memory map, the DXE volume, the MTRRs and, with SMP, the processors.
# usage: check-main-boot.sh pc|q35 FLASH.fd MEMORY_MB [SMP]
set -uo pipefail
export PYTHONDONTWRITEBYTECODE=1   # no byte-code beside the sources
machine=$1 flash=$2 memory=$3 smp=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

args=(-m "$memory")
check=(--machine "$machine")
if [ -n "$smp" ]; then
  args+=(-smp "$smp")
  check+=(--smp "$smp")
fi
"$here/../../scripts/qemu-run.sh" "$machine" "$flash" "$out" "${args[@]}"
rc=$?
fail() { echo "FAIL ($machine -m $memory ${smp:+-smp $smp}): $*"; echo "--- debug log ---"; grep -v '^[0-9a-f]\{64\}' "$out/debug.log"; exit 1; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
python3 "$here/check_main_boot.py" "$out/debug.log" "${check[@]}" || fail "debug log check"
echo "PASS ($machine -m $memory ${smp:+-smp $smp})"
