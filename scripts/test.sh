#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both flavours, then runs
# the host tests under the sanitizers and the QEMU boots of the firmware.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root"
ctest --test-dir build/host --output-on-failure -j "${QUIL_JOBS:-$(nproc)}"
