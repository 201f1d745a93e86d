#!/usr/bin/env bash
# Builds both flavours: the host build with its tests and tools (build/host),
# then the firmware images (build/fw); then the fuzz targets, a host build
# made by clang with libFuzzer (build/fuzz, cmake/Fuzz.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${QUIL_JOBS:-$(nproc)}

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUIL_FIRMWARE_BUILD_DIR="$root/build/fw" >/dev/null
cmake --build build/host -j "$jobs"

cmake -S . -B build/fw -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/FirmwareToolchain.cmake >/dev/null
cmake --build build/fw -j "$jobs"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUIL_FUZZ=ON \
  -DQUIL_FUZZ_SECONDS="${QUIL_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build/fuzz -j "$jobs" --target QuilFuzzers
