#!/usr/bin/env bash
# Boots the firmware flash image in QEMU and prints its debug output.
# usage: boot.sh [pc|q35] [extra QEMU arguments...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
machine=${1:-q35}
shift || true
flash=${QUIL_FLASH:-$root/build/fw/Quil.fd}
out=$(mktemp -d)
"$root/scripts/qemu-run.sh" "$machine" "$flash" "$out" "$@"
rc=$?
cat "$out/debug.log"
echo "--- UART ---"
cat "$out/uart.log"
echo "--- QEMU exit code $rc (33 is a clean end of the run) ---"
rm -rf "$out"
[ "$rc" -eq 33 ]
