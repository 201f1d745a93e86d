#!/usr/bin/env bash
# Boots the firmware flash image in QEMU and prints its debug output.
# usage: boot.sh [pc|q35] [extra QEMU arguments...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
machine=${1:-q35}
shift || true
flash=${QUIL_FLASH:-$root/build/fw/Quil.fd}
# Until the PEI volume is assembled, the base-library payload is what boots.
[ -e "$flash" ] || flash=$root/build/fw/BaseLibPayload.fd
out=$(mktemp -d)
timeout "${QUIL_BOOT_TIMEOUT:-120}" qemu-system-x86_64 -machine "$machine" -m 2048 \
  -nographic -bios "$flash" \
  -debugcon "file:$out/debug.log" -global isa-debugcon.iobase=0x402 \
  -device isa-debug-exit,iobase=0xf4,iosize=4 \
  -serial "file:$out/uart.log" -net none -monitor none "$@" </dev/null
rc=$?
cat "$out/debug.log"
echo "--- UART ---"
cat "$out/uart.log"
echo "--- QEMU exit code $rc (33 is a clean end of the run) ---"
rm -rf "$out"
[ "$rc" -eq 33 ]
