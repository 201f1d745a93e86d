#!/usr/bin/env bash
# Boots the PEI flash image on one QEMU machine and checks its debug log:
# a clean end through isa-debug-exit, the dispatch order, the HOB list
# (decoded independently from its hexadecimal dump) and the status codes.
# usage: check-pei-boot.sh pc|q35 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# 2 GiB: low memory ends at 2 GiB on both machines.
"$(dirname "$0")/../../scripts/qemu-run.sh" "$machine" "$flash" "$out"
rc=$?
fail() { echo "FAIL ($machine): $*"; echo "--- debug log ---"; grep -v '^[0-9a-f]\{64\}' "$out/debug.log"; exit 1; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
python3 "$here/check_pei_boot.py" "$out/debug.log" 0x80000000 || fail "debug log check"
echo "PASS ($machine)"
