#!/usr/bin/env bash
# Download of a 256 MiB file from nginx on loopback through Webloader's HTTP
# boot client and the HTTP stand-in, and through curl in the same run,
# printed as a ratio. nginx runs with a configuration of its own in a
# network namespace of the run's own.
# usage: bench/Webloader/run.sh [MEBIBYTES] [ROUNDS]   (default 256, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size=${1:-256}
rounds=${2:-3}
if [ -z "${QUIL_BENCH_INSIDE:-}" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_SANITIZE=OFF >/dev/null
  cmake --build "$root/build/bench" --target WebloaderBench -j "${QUIL_JOBS:-4}" >/dev/null
  exec env QUIL_BENCH_INSIDE=1 unshare --net --fork --kill-child bash "$0" "$size" "$rounds"
fi
ip link set lo up
exec "$root/build/bench/bench/Webloader/WebloaderBench" "$size" "$rounds"
