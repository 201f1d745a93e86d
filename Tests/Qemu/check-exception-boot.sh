#!/usr/bin/env bash
# Boots the exception-handler payload on one QEMU machine and checks the
# dumps on the UART: #BP, #UD, #GP and #PF chained before the payload's own
# handlers with every register intact, the error-code line only where the
# processor pushes one, the image found around RIP, and a #DE in code outside
# any image, chained after the payload's handler, that stops the processor.
# usage: check-exception-boot.sh pc|q35 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
out=$(mktemp -d)
qemu_pid=
cleanup() { [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null; rm -rf "$out"; }
trap cleanup EXIT

"$(dirname "$0")/../../scripts/qemu-run.sh" "$machine" "$flash" "$out" -no-reboot 2>"$out/qemu.err" &
qemu_pid=$!

fail() {
  echo "FAIL ($machine): $*"
  echo "--- debug log ---"; cat "$out/debug.log"
  echo "--- uart log ---"; tr -d '\r' < "$out/uart.log"
  exit 1
}

# The last dump ends with the image line; the processor then stays stopped.
for _ in $(seq 1 120); do
  grep -q "Can't find image information" "$out/uart.log" 2>/dev/null && break
  grep -q "^ASSERT " "$out/debug.log" 2>/dev/null && fail "an assertion failed"
  kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU ended before the last dump"
  sleep 0.5
done
sleep 1
kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU ended instead of staying stopped"
kill "$qemu_pid"; wait "$qemu_pid" 2>/dev/null; qemu_pid=

tr -d '\r' < "$out/uart.log" > "$out/uart.txt"
tr -d '\r' < "$out/debug.log" > "$out/debug.txt"
debug=$out/debug.txt uart=$out/uart.txt

[ "$(grep -c '^Quil exception payload' "$debug")" -eq 1 ] || fail "the payload started more than once"
grep -q '^InitializeCpuExceptionHandlers=Success' "$debug" || fail "initialization failed"
for line in 'RoundTrip #BP registers=ok previous=1' 'RoundTrip #UD registers=ok previous=1' \
            'RoundTrip #GP registers=ok previous=1 error=1230' 'RoundTrip #PF registers=ok previous=1 error=0'; do
  grep -qx "$line" "$debug" || fail "missing '$line'"
done
grep -q '^PREVIOUS-HANDLER' "$debug" || fail "the hook-after previous handler did not run"
grep -q 'DIVIDE-RETURNED' "$debug" && fail "the processor did not stop after the #DE dump"

# Each dump: header, RIP line, the error-code line for #GP/#PF only, then RAX.
check_dump() {  # vector-text error-line-or-empty
  local header="!!!! X64 Exception Type - $1  CPU Apic ID - 00000000 !!!!"
  local n; n=$(grep -nxF "$header" "$uart" | head -1 | cut -d: -f1)
  [ -n "$n" ] || fail "no dump for $1"
  local third; third=$(sed -n "$((n + 2))p" "$uart")
  if [ -n "$2" ]; then
    [ "$third" = "$2" ] || fail "$1: expected '$2', got '$third'"
  else
    case $third in RAX*) ;; *) fail "$1: unexpected line '$third'" ;; esac
  fi
  local image=$((n + 17)); [ -n "$2" ] && image=$((n + 18))
  sed -n "${image}p" "$uart" | grep -Eq "^!!!! (Find PE image|Can't find image)" || fail "$1: no image line"
}
check_dump '03(#BP - Breakpoint)' ''
check_dump '06(#UD - Invalid Opcode)' ''
check_dump '0D(#GP - General Protection)' 'ExceptionData - 0000000000001230'
check_dump '0E(#PF - Page-Fault)' 'ExceptionData - 0000000000000000'
check_dump '00(#DE - Divide Error)' ''
[ "$(grep -c '^!!!! X64 Exception Type' "$uart")" -eq 5 ] || fail "expected exactly 5 dumps"
grep -q 'CR2 - 0000000200000000' "$uart" || fail "#PF dump lacks the faulting address"
[ "$(grep -c '^!!!! Find PE image ExceptionPayload.pdb (ImageBase=0000000000100000, EntryPoint=' "$uart")" -eq 4 ] \
  || fail "the payload image was not found for the four chained exceptions"
# The hook-after dump shows where the #DE happened, not the stub it came back through.
grep -A1 '^!!!! X64 Exception Type - 00' "$uart" | grep -q '^RIP  - 0000000000060002,' || fail "#DE RIP is not the divide"
tail -1 "$uart" | grep -qxF "!!!! Can't find image information. !!!!" || fail "the #DE dump does not end the output"
grep -q 'RFLAGS - 0000000000000[4-7]' <(grep -A1 '#BP - Breakpoint' "$uart") || fail "direction flag not seen set in the #BP dump"
echo "PASS ($machine)"
