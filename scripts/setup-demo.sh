#!/usr/bin/env bash
# The setup application in this terminal: Frontdesk in the host firmware
# with the form display engine, a sample setup form set, a network
# controller with a VLAN, SMBIOS tables with QEMU's values for the banner,
# a serial port, driver-health instances for the driver health manager, the
# platform configuration driver over the display's modes, and a SATA disk
# holding a FAT image whose default boot file is the project's boot target,
# so that the boot manager page can boot it.
# Continue leaves, Reset resets (the harness's reset ends the run). Skipped
# without a terminal of at least 80 x 25 (a CI job, a pipe).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/build/host"

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "=== Setup application: skipped (no terminal attached) ==="
  exit 0
fi
read -r rows columns < <(stty size)
if [ "$rows" -lt 25 ] || [ "$columns" -lt 80 ]; then
  echo "=== Setup application: skipped (the terminal is ${columns}x${rows}, it needs 80x25) ==="
  exit 0
fi

echo "=== Setup application: Frontdesk in this terminal (Continue leaves) ==="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfs.fat -C -n QUILBOOT "$work/disk.img" 4096 >/dev/null
mmd -i "$work/disk.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/disk.img" "$root/build/fw/Tests/BootTarget/BootTarget.efi" ::/EFI/BOOT/BOOTX64.EFI
python3 "$root/Standin/Smbios/make_smbios_dump.py" "$work/smbios.bin" \
  --smbios "type=0,vendor=Quil,version=Quil (host firmware),date=12/27/2026" \
  --smbios "type=1,manufacturer=QEMU,product=Standard PC (Q35 + ICH9,, 2009),version=pc-q35-7.2" \
  --smbios "type=4,manufacturer=QEMU,version=pc-q35-7.2,current-speed=2000" \
  --memory 0:0x80000000
"$host/Standin/HostFirmware/quil-dxe-run" --terminal --debug-log --variables "$work/variables" \
  --disk "$work/disk.img" --nic 52:54:00:12:34:56/100 --display 800x600,1024x768 --smbios "$work/smbios.bin" \
  --serial 0 --driver-health healthy,repair,configure \
  --app "$host/Application/Frontdesk/Frontdesk.so" \
  "$host/Universal/Formview/Formview.so" "$host/Standin/FormBrowser/Test/FormSample.so" \
  "$host/Universal/Wellcheck/Wellcheck.so" "$host/Universal/Boardsetup/Boardsetup.so" 2>"$work/log" || true
grep -E '^quil-dxe-run: .*(returned|reset)|\[Bds\]Booting|Image Return Status' "$work/log" || true
