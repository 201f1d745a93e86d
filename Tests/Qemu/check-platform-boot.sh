#!/usr/bin/env bash
# Boots the platform flash image (the platform PEIM installs the memory) on
# one QEMU machine and checks its debug log: a clean end through
# isa-debug-exit, the dispatch, and the HOB list the platform PEIM built.
# usage: check-platform-boot.sh pc|q35 FLASH.fd
set -uo pipefail
export PYTHONDONTWRITEBYTECODE=1   # no byte-code beside the sources
machine=$1 flash=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# 2 GiB: low memory ends at 2 GiB on both machines.
timeout 120 qemu-system-x86_64 -machine "$machine" -m 2048 -nographic -bios "$flash" \
  -debugcon "file:$out/debug.log" -global isa-debugcon.iobase=0x402 \
  -device isa-debug-exit,iobase=0xf4,iosize=4 \
  -serial "file:$out/uart.log" -net none -monitor none </dev/null
rc=$?
fail() { echo "FAIL ($machine): $*"; echo "--- debug log ---"; grep -v '^[0-9a-f]\{64\}' "$out/debug.log"; exit 1; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
python3 "$here/check_platform_boot.py" "$out/debug.log" 0x80000000 || fail "debug log check"
echo "PASS ($machine)"
