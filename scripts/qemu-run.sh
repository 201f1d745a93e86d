#!/usr/bin/env bash
# Boots a flash image in QEMU the way every check and the main job do: the
# debug port 0x402 into OUTDIR/debug.log, the UART into OUTDIR/uart.log,
# isa-debug-exit to end the run, no network, no monitor, a time limit.
# Exits with QEMU's exit code (33 is a clean end of the run). The extra
# arguments come last, so that one of them (-m, for one) overrides what is
# set here; run in the background, the PID is that of the time limit, and
# a signal sent to it reaches QEMU.
# usage: qemu-run.sh MACHINE FLASH OUTDIR [extra QEMU arguments...]
set -u
machine=$1 flash=$2 out=$3
shift 3
exec timeout "${QUIL_BOOT_TIMEOUT:-120}" qemu-system-x86_64 -machine "$machine" -m 2048 \
  -nographic -bios "$flash" \
  -debugcon "file:$out/debug.log" -global isa-debugcon.iobase=0x402 \
  -device isa-debug-exit,iobase=0xf4,iosize=4 \
  -serial "file:$out/uart.log" -net none -monitor none "$@" </dev/null
