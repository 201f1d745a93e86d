#!/usr/bin/env bash
# Debugs the PEI phase at source level. Boots the flash image once to learn
# where each PEIM is loaded (the "Loading PEIM at ..." lines), then starts
# QEMU halted at the reset vector with its gdbstub and no time-out, and gdb
# connected to it with every PEI image's DWARF symbols (NAME.efi.debug of
# the firmware build) at the addresses it runs from.
#
# usage: gdb.sh [pc|q35] [gdb arguments...]
#   bash scripts/gdb.sh q35 -ex 'hbreak EventhubEntry' -ex continue
# QUIL_FLASH picks another flash image (default build/fw/Quil.fd). Use
# hardware breakpoints (hbreak) before the images run: SEC copies the boot
# volume into RAM and PEIMs are copied into memory after migration, which
# overwrites software breakpoints set earlier. The session's files (its
# debug output in run/debug.log) go to build/gdb/MACHINE, or QUIL_GDB_DIR.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
machine=q35
case "${1:-}" in
  pc|q35) machine=$1; shift ;;
esac
flash=${QUIL_FLASH:-$root/build/fw/Quil.fd}
fw=$root/build/fw
work=${QUIL_GDB_DIR:-$root/build/gdb/$machine}
say() { echo "gdb.sh: $*" >&2; }

[ -f "$flash" ] || { say "$flash: no flash image (bash scripts/build.sh makes it)"; exit 2; }
command -v gdb >/dev/null || { say "gdb is not installed (bash scripts/setup.sh installs it)"; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { say "QEMU is not installed (bash scripts/setup.sh installs it)"; exit 2; }

# 1. A boot to learn the load addresses; the run is the same each time.
rm -rf "$work/first" "$work/run" && rm -f "$work/symbols.gdb" "$work/gdb.sock" &&
  mkdir -p "$work/first" "$work/run" || exit 2
"$root/scripts/qemu-run.sh" "$machine" "$flash" "$work/first"
rc=$?
[ "$rc" -eq 33 ] || say "the first boot ended with QEMU exit code $rc; symbols come from what it logged"
python3 "$root/Tools/Decode/quil_decode.py" gdb "$work/first/debug.log" "$flash" "$fw" >"$work/symbols.gdb" || exit 2

# 2. QEMU halted, its gdbstub on a socket of this session.
socket=$work/gdb.sock
QUIL_BOOT_TIMEOUT=0 "$root/scripts/qemu-run.sh" "$machine" "$flash" "$work/run" -S \
  -gdb "unix:$socket,server=on,wait=off" 2>"$work/run/qemu.log" &
qemu=$!
trap 'kill "$qemu" 2>/dev/null; wait "$qemu" 2>/dev/null' EXIT INT TERM
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$qemu" 2>/dev/null || { say "QEMU did not start"; exit 2; }
  sleep 0.1
done
[ -S "$socket" ] || { say "QEMU's gdbstub did not appear at $socket"; exit 2; }
say "QEMU is halted at the reset vector; debug output in $work/run/debug.log"

# 3. gdb, connected, with the symbols; then the caller's arguments.
gdb -q -nx -ex "target remote $socket" -x "$work/symbols.gdb" "$@"
