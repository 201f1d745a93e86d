#!/usr/bin/env bash
# The main job: installs what is missing, builds both flavours (their output
# goes to build/build.log), boots the firmware in QEMU (q35 by default;
# QUIL_MACHINE=pc for i440FX) showing the debug output of port 0x402, then
# runs the DXE images in the host firmware harness, and ends with the boot's
# verdict. The boot's logs stay in build/boot/MACHINE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
machine=${QUIL_MACHINE:-q35}
"$root/scripts/setup.sh"

echo "=== Building both flavours (output in build/build.log) ==="
mkdir -p "$root/build"
if ! "$root/scripts/build.sh" >"$root/build/build.log" 2>&1; then
  tail -n 40 "$root/build/build.log"
  echo "main.sh: the build failed; its whole output is in $root/build/build.log" >&2
  exit 1
fi

echo "=== Main flash image in QEMU ($machine, ${QUIL_SMP:-4} processors): the PEI phase ==="
pei=0
"$root/scripts/boot.sh" "$machine" -smp "${QUIL_SMP:-4}" || pei=$?

echo "=== DXE images in the host firmware harness ==="
vars=$(mktemp)
trap 'rm -f "$vars"' EXIT
dxe=0
"$root/build/host/Standin/HostFirmware/quil-dxe-run" --variables "$vars" \
  "$root/build/host/Tests/Dxe/ToyDriver.so" \
  --app "$root/build/host/Tests/Dxe/ToyApplication.so" || dxe=$?
"$root/scripts/forms-demo.sh"
"$root/scripts/setup-demo.sh"

echo "=== Verdict ==="
echo "DXE images in the host firmware harness: exit status $dxe (0: the application succeeded)"
cat "$root/build/boot/$machine/verdict.txt" 2>/dev/null || echo "verdict: $machine: the boot did not start"
[ "$pei" -eq 0 ] && [ "$dxe" -eq 0 ]
