#!/usr/bin/env bash
# Instructions from reset to the DXE IPL in QEMU and the size of each PEI
# image. With -icount shift=0,sleep=off every instruction advances the
# virtual clock by 1 ns and the time-stamp counter follows it, so the TSC
# that the stand-in DXE IPL reads is the instruction count, the same on
# every run.
# usage: bench/PeiBoot/run.sh [pc|q35] [FIRMWARE_BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
machine=${1:-q35}
fw=${2:-$root/build/fw}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

timeout 120 qemu-system-x86_64 -machine "$machine" -m 2048 -nographic -bios "$fw/Quil.fd" \
  -icount shift=0,sleep=off \
  -debugcon "file:$out/debug.log" -global isa-debugcon.iobase=0x402 \
  -device isa-debug-exit,iobase=0xf4,iosize=4 -serial none -net none -monitor none </dev/null
rc=$?
[ "$rc" -eq 33 ] || { echo "boot failed (QEMU exit code $rc)"; exit 1; }
tsc=$(sed -n 's/^DXEIPL-STANDIN TSC=\([0-9]*\).*/\1/p' "$out/debug.log")
echo "machine: $machine"
echo "instructions from reset to the DXE IPL: $tsc"
echo "PEI images (bytes: PE32+ file, FFS file in the boot volume):"
for name in Prelude Eventhub Eventsink Knobseed Boardinit DxeIpl; do
  ffs=$fw/MainVolume/$name.ffs
  case $name in
    Prelude) efi=$fw/Core/Pei/Prelude.efi ;;
    Eventhub) efi=$fw/Universal/ReportStatusCodeRouter/Pei/Eventhub.efi ;;
    Eventsink) efi=$fw/Universal/StatusCodeHandler/Pei/Eventsink.efi ;;
    Knobseed) efi=$fw/Universal/PCD/Pei/Knobseed.efi ;;
    Boardinit) efi=$fw/Universal/Boardinit/Boardinit.efi ;;
    DxeIpl) efi=$fw/Standin/DxeIpl/QuilDxeIplStandIn.efi ;;
  esac
  printf "  %-16s %8s %8s\n" "$name" "$(stat -c %s "$efi" 2>/dev/null)" "$(stat -c %s "$ffs" 2>/dev/null)"
done
printf "  %-16s %8s\n" "boot volume" "$(stat -c %s "$fw/MainVolume/Bfv.fv")"
