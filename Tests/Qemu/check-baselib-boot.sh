#!/usr/bin/env bash
# Boots the base-library payload on one QEMU machine and checks its output:
# a clean exit, the vectors byte for byte as on the simulated machine, the
# host bridge of that machine, a timer that ticks and the UART text.
# usage: check-baselib-boot.sh pc|q35 FLASH.fd Expected.txt
set -uo pipefail
machine=$1 flash=$2 expected=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$(dirname "$0")/../../scripts/qemu-run.sh" "$machine" "$flash" "$out"
rc=$?
fail() { echo "FAIL ($machine): $*"; echo "--- debug log ---"; cat "$out/debug.log"; exit 1; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
sed -n '/^VECTORS-BEGIN\r$/,/^VECTORS-END\r$/p' "$out/debug.log" > "$out/vectors.txt"
cmp -s "$out/vectors.txt" "$expected" || { diff <(cat -A "$expected") <(cat -A "$out/vectors.txt"); fail "vectors differ from $expected"; }
case $machine in
  pc)  bridge=12378086 ;;
  q35) bridge=29C08086 ;;
esac
grep -q "^HostBridge=$bridge" "$out/debug.log" || fail "host bridge id is not $bridge"
grep -q "^AcpiTimerLibConstructor=Success" "$out/debug.log" || fail "timer constructor failed"
grep -q "^Delay(1000us)=ok" "$out/debug.log" || fail "delay too short"
grep -q "^UartWrite=14" "$out/debug.log" || fail "UART write count"
grep -q "Quil UART ok" "$out/uart.log" || fail "UART text missing"
grep -q "^PAYLOAD-END" "$out/debug.log" || fail "payload did not finish"
echo "PASS ($machine)"
