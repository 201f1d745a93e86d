#!/usr/bin/env bash
# Boots the firmware flash image in QEMU and shows what it did: the debug
# output of port 0x402 with GUIDs by name and the HOB list and status codes
# decoded, then a verdict line: how the run ended, the PEIMs loaded, the
# permanent memory, whether the DXE IPL was reached. The machine and the
# flash image are checked before QEMU starts. The logs stay in
# build/boot/MACHINE: debug.log (with the HOB list's hexadecimal dump, as
# the checks read it), uart.log, qemu.log and verdict.txt.
#
# usage: boot.sh [pc|q35|QEMU-MACHINE] [extra QEMU arguments...]
# QUIL_FLASH picks another flash image (default build/fw/Quil.fd),
# QUIL_BOOT_TIMEOUT the time limit in seconds (default 120), QUIL_BOOT_DIR
# another folder for the logs.
# Exit status: 0 for a clean end of the run, 1 for any other end, 2 when the
# machine or the flash image is refused.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
machine=${1:-q35}
shift || true
flash=${QUIL_FLASH:-$root/build/fw/Quil.fd}
logs=${QUIL_BOOT_DIR:-$root/build/boot/$machine}
timeout=${QUIL_BOOT_TIMEOUT:-120}
decode=(python3 "$root/Tools/Decode/quil_decode.py")
refuse() { echo "boot.sh: $*" >&2; exit 2; }

# The machine: one of the i440FX or Q35 family this firmware is for, and one
# this QEMU has.
command -v qemu-system-x86_64 >/dev/null || refuse "qemu-system-x86_64 is not installed (bash scripts/setup.sh installs it)"
case "$machine" in
  pc | q35 | pc-i440fx-* | pc-q35-*) ;;
  *) refuse "machine \"$machine\": this firmware boots pc (i440FX) and q35 machines" ;;
esac
qemu-system-x86_64 -machine help | awk 'NR > 1 { print $1 }' | grep -qxF "$machine" ||
  refuse "machine \"$machine\": this QEMU does not have it (qemu-system-x86_64 -machine help lists them)"

# The flash: a file QEMU takes that holds a volume and a reset vector.
[ -e "$flash" ] || refuse "$flash: no such flash image (bash scripts/build.sh makes build/fw/Quil.fd; QUIL_FLASH names another)"
[ -f "$flash" ] || refuse "$flash: not a file"
problem=$("${decode[@]}" check-flash "$flash" 2>&1) || refuse "${problem#quil_decode: }"

mkdir -p "$logs" || refuse "$logs: cannot make the log folder"
rm -f "$logs/debug.log" "$logs/uart.log" "$logs/qemu.log" "$logs/verdict.txt"
echo "boot.sh: booting $flash on $machine (logs in $logs)"
QUIL_BOOT_TIMEOUT=$timeout "$root/scripts/qemu-run.sh" "$machine" "$flash" "$logs" "$@" 2>"$logs/qemu.log"
rc=$?

# QEMU's exit code in words: isa-debug-exit makes (value << 1) | 1 of what
# the firmware writes to port 0xF4.
case $rc in
  33) ending="clean end: the firmware wrote 0x10 to the debug-exit port (QEMU exit code 33)" ;;
  251) ending="the SEC stand-in gave up (QEMU exit code 251); the debug output says why" ;;
  255) ending="the reset vector found nothing to run, or what it ran returned (QEMU exit code 255)" ;;
  124) ending="time-out: the firmware did not end the run within $timeout s (QUIL_BOOT_TIMEOUT); it may wait in a dead loop after an assertion" ;;
  0) ending="QEMU stopped without the debug-exit port (exit code 0): the machine was shut down" ;;
  1) ending="QEMU could not run: $(head -c 300 "$logs/qemu.log" | tr '\n' ' ')" ;;
  126 | 127) ending="QEMU could not be started (exit code $rc)" ;;
  *)
    if [ "$rc" -gt 128 ] && [ "$rc" -lt 160 ] && [ $((rc % 2)) -eq 0 ]; then
      ending="QEMU was stopped by signal $((rc - 128))"
    elif [ $((rc % 2)) -eq 1 ]; then
      ending=$(printf "the firmware wrote 0x%02X to the debug-exit port (QEMU exit code %d)" $((rc >> 1)) "$rc")
    else
      ending="QEMU exit code $rc"
    fi
    ;;
esac

if [ -s "$logs/debug.log" ]; then
  "${decode[@]}" show "$logs/debug.log" || cat "$logs/debug.log"
else
  echo "(no debug output)"
fi
if [ -s "$logs/uart.log" ]; then
  echo "--- UART ---"
  cat "$logs/uart.log"
fi
echo "logs: $logs/debug.log, $logs/uart.log, $logs/qemu.log"
summary=$("${decode[@]}" verdict "$logs/debug.log" 2>/dev/null || echo "no debug output")
echo "verdict: $machine: $ending; $summary" | tee "$logs/verdict.txt"
[ "$rc" -eq 33 ]
