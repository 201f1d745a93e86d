#!/usr/bin/env bash
# Instructions from reset to the DXE IPL of the main image in QEMU, with one
# processor and with eight (what starting the application processors
# costs), and the size of each PEI image. With -icount shift=0,sleep=off
# every instruction advances the virtual clock by 1 ns and the time-stamp
# counter follows it, so the TSC the stand-in DXE IPL reads is the
# instruction count of all processors together, the same on every run.
# usage: bench/PeiBoot/run.sh [pc|q35] [FIRMWARE_BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
machine=${1:-q35}
fw=${2:-$root/build/fw}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions to the DXE IPL with -smp $1.
instructions() {
  "$root/scripts/qemu-run.sh" "$machine" "$fw/Quil.fd" "$out" -smp "$1" -icount shift=0,sleep=off
  local rc=$?
  [ "$rc" -eq 33 ] || { echo "boot with -smp $1 failed (QEMU exit code $rc)" >&2; exit 1; }
  sed -n 's/^DXEIPL-STANDIN TSC=\([0-9]*\).*/\1/p' "$out/debug.log"
}

one=$(instructions 1)
eight=$(instructions 8)
echo "machine: $machine"
echo "instructions from reset to the DXE IPL, -smp 1: $one"
echo "instructions from reset to the DXE IPL, -smp 8: $eight"
awk -v a="$eight" -v b="$one" 'BEGIN { printf "ratio -smp 8 / -smp 1: %.3f\n", a / b }'
echo "PEI images (bytes: PE32+ file, FFS file in the boot volume):"
for name in Prelude Eventhub Eventsink Knobseed Boardinit Corewake Sleepreturn S3StandIn DxeIpl; do
  ffs=$fw/MainVolume/$name.ffs
  case $name in
    Prelude) efi=$fw/Core/Pei/Prelude.efi ;;
    Eventhub) efi=$fw/Universal/ReportStatusCodeRouter/Pei/Eventhub.efi ;;
    Eventsink) efi=$fw/Universal/StatusCodeHandler/Pei/Eventsink.efi ;;
    Knobseed) efi=$fw/Universal/PCD/Pei/Knobseed.efi ;;
    Boardinit) efi=$fw/Universal/Boardinit/Boardinit.efi ;;
    Corewake) efi=$fw/Universal/Corewake/Corewake.efi ;;
    Sleepreturn) efi=$fw/Universal/Sleepreturn/Sleepreturn.efi ;;
    S3StandIn) efi=$fw/Standin/S3/QuilS3StandIn.efi ;;
    DxeIpl) efi=$fw/Standin/DxeIpl/QuilDxeIplStandIn.efi ;;
  esac
  printf "  %-16s %8s %8s\n" "$name" "$(stat -c %s "$efi" 2>/dev/null)" "$(stat -c %s "$ffs" 2>/dev/null)"
done
printf "  %-16s %8s\n" "boot volume" "$(stat -c %s "$fw/MainVolume/Bfv.fv")"
