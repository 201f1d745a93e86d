#!/usr/bin/env bash
# Boots the processor-routine payload on one QEMU machine: no failed check,
# every check reached (a line counts the failures), and then the returning
# entry point stopped by the assertion behind the stack switch. The payload
# ends in that assertion's dead loop, so QEMU is stopped once it is seen.
# usage: CpuQemuCheck.sh pc|q35 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
if [ ! -f "$flash" ]; then
  echo "SKIP ($machine): $flash not built (target BaseLibCpuPayloadFlash of the firmware build)"
  exit 77
fi
out=$(mktemp -d)
qemu=
trap '[ -n "$qemu" ] && kill "$qemu" 2>/dev/null; rm -rf "$out"' EXIT
: > "$out/debug.log"

"$(dirname "$0")/../../../scripts/qemu-run.sh" "$machine" "$flash" "$out" -m 256 -no-reboot 2>"$out/qemu.err" &
qemu=$!
assertion='^ASSERT Library/BaseLib/CpuSwitchStack\.cpp([0-9]*): ((BOOLEAN)(0==1))'
for _ in $(seq 600); do
  grep -aq "$assertion" "$out/debug.log" && break
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.1
done
fail() { echo "FAIL ($machine): $*"; echo "--- debug log ---"; cat "$out/debug.log"; cat "$out/qemu.err"; exit 1; }

grep -a "=FAIL" "$out/debug.log" && fail "checks failed"
grep -aq "^CPU SwitchStack home slots=ok" "$out/debug.log" || fail "the run did not reach the new stack"
grep -aq "^CPU-CHECKS-END failures=0" "$out/debug.log" || fail "failures counted"
grep -aq "^CPU entry point returns" "$out/debug.log" || fail "the returning entry point did not run"
grep -aq "$assertion" "$out/debug.log" || fail "no assertion after the entry point returned"
echo "PASS ($machine): $(grep -ac '^CPU .*=ok' "$out/debug.log") checks"
