#!/usr/bin/env bash
# Boots the fw_cfg payload on one QEMU machine with three processors and two
# items of our own, and checks what the library read: the signature, the
# revision (3 with DMA, 1 on pc-i440fx-2.4), the processor count, S3 offered
# in "etc/system-states", the boolean and string items, and the same file
# contents through the data port and, where offered, through DMA.
# usage: check-fwcfg-boot.sh pc|q35|pc-i440fx-2.4 FLASH.fd
set -uo pipefail
machine=$1 flash=$2
[ -f "$flash" ] || { echo "SKIP: $flash not built"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$(dirname "$0")/../../scripts/qemu-run.sh" "$machine" "$flash" "$out" -m 1024 -smp 3 \
  -fw_cfg name=opt/quil/Test,string=hello \
  -fw_cfg name=opt/quil/PcdSetNxForStack,string=y
rc=$?
log=$out/debug.log
fail() { echo "FAIL ($machine): $*"; echo "--- debug log (without item selections) ---"; grep -v '^Select Item' "$log"; exit 1; }
expect() { grep -q "^$1"$'\r'"\$" "$log" || fail "missing line: $1"; }
absent() { ! grep -q "^$1" "$log" || fail "unexpected line: $1"; }

[ "$rc" -eq 33 ] || fail "QEMU exit code $rc, expected 33"
case $machine in
  pc-i440fx-2.4) revision=1 dma=0 ;;
  *)             revision=3 dma=1 ;;
esac
expect "QemuFwCfgInitialize=Success"
expect "Available=1 Dma=$dma"
expect "Signature=554D4551"
expect "Revision=$revision"
expect "CpuCount=3"
expect "MaximumCpuCount=3"
expect "S3Enabled=1"
expect "PcdSetNxForStack=Success 1"
paths=Port
if [ "$dma" = 1 ]; then
  expect "QemuFwCfg interface (DMA) is supported."
  paths="Port Dma"
else
  expect "QemuFwCfg interface (IO Port) is supported."
  absent "Dma:"
fi
for path in $paths; do
  grep -q "^$path:etc/system-states=[0-9A-F]\{6\}81[0-9A-F]\{4\}"$'\r'"\$" "$log" ||
    fail "$path: etc/system-states is not 6 bytes with byte 3 = 0x81"
  expect "$path:opt/quil/Test=hello"
done
# Both ways read the same bytes.
[ "$dma" = 0 ] || [ "$(grep '^Port:etc' "$log" | cut -d= -f2)" = "$(grep '^Dma:etc' "$log" | cut -d= -f2)" ] ||
  fail "port and DMA reads of etc/system-states differ"
expect "PAYLOAD-END"
echo "PASS ($machine): $(grep '^Port:etc/system-states' "$log" | tr -d '\r')"
