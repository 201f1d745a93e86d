#!/usr/bin/env bash
# The main job: installs what is missing, builds both flavours, boots the
# firmware in QEMU (q35 by default; QUIL_MACHINE=pc for i440FX) showing the
# debug output of port 0x402, then runs the DXE images in the host firmware
# harness.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

echo "=== PEI phase in QEMU (${QUIL_MACHINE:-q35}) ==="
"$root/scripts/boot.sh" "${QUIL_MACHINE:-q35}"

echo "=== DXE images in the host firmware harness ==="
vars=$(mktemp)
trap 'rm -f "$vars"' EXIT
"$root/build/host/Standin/HostFirmware/quil-dxe-run" --variables "$vars" \
  "$root/build/host/Tests/Dxe/ToyDriver.so" \
  --app "$root/build/host/Tests/Dxe/ToyApplication.so"
"$root/scripts/forms-demo.sh"
