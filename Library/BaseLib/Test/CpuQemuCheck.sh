#!/usr/bin/env bash
# Boots the processor-routine payload on one QEMU machine: a clean exit, no
# failed check, and every check reached (the last line counts the failures).
# usage: CpuQemuCheck.sh pc|q35 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
if [ ! -f "$flash" ]; then
  echo "SKIP ($machine): $flash not built (target BaseLibCpuPayloadFlash of the firmware build)"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

timeout 120 qemu-system-x86_64 -machine "$machine" -m 256 -nographic -bios "$flash" \
  -debugcon "file:$out/debug.log" -global isa-debugcon.iobase=0x402 \
  -device isa-debug-exit,iobase=0xf4,iosize=4 -net none -monitor none -serial none </dev/null
rc=$?
fail() { echo "FAIL ($machine): $*"; echo "--- debug log ---"; cat "$out/debug.log"; exit 1; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
grep -a "=FAIL" "$out/debug.log" && fail "checks failed"
grep -aq "^CPU SwitchStack home slots=ok" "$out/debug.log" || fail "the run did not reach the new stack"
grep -aq "^CPU-CHECKS-END failures=0" "$out/debug.log" || fail "failures counted"
echo "PASS ($machine): $(grep -ac '^CPU .*=ok' "$out/debug.log") checks"
