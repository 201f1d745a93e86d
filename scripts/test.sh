#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both flavours, then runs
# the host tests under the sanitizers and the QEMU boots of the firmware, then
# every fuzz target for a short fixed time (QUIL_FUZZ_SECONDS each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root"
ctest --test-dir build/host --output-on-failure -j "${QUIL_JOBS:-$(nproc)}"
ctest --test-dir build/fuzz --output-on-failure -L fuzz -j "${QUIL_JOBS:-$(nproc)}"
