#!/usr/bin/env bash
# The main job: installs what is missing, builds both flavours and boots the
# firmware in QEMU (q35 by default; QUIL_MACHINE=pc for i440FX), then shows
# the debug output of port 0x402.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "$root/scripts/boot.sh" "${QUIL_MACHINE:-q35}"
