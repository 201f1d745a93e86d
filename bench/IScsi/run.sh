#!/usr/bin/env bash
# Sequential 1 MiB and random 4 KiB reads (one at a time) of a 256 MiB LUN
# of tgt through the initiator's pass-thru protocol, and through libiscsi's
# iscsi-perf on the same LUN in the same run, printed as ratios. tgt runs
# in namespaces of the run's own, its LUN in memory.
# usage: bench/IScsi/run.sh [SECONDS]   (default 5 per measurement, three rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-5}
if [ -z "${QUIL_BENCH_INSIDE:-}" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIL_SANITIZE=OFF >/dev/null
  cmake --build "$root/build/bench" --target IScsiBench -j "${QUIL_JOBS:-4}" >/dev/null
  exec env QUIL_BENCH_INSIDE=1 unshare --net --mount --pid --fork --kill-child --mount-proc bash "$0" "$seconds"
fi

work=$(mktemp -d)
tgtd_pid=
stop() {
  if [ -n "$tgtd_pid" ]; then
    { kill -9 "$tgtd_pid"; wait "$tgtd_pid"; } 2>/dev/null || true
  fi
  umount "$work/lun" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
ip link set lo up
mkdir -p "$work/run" "$work/lun" /run/tgtd
mount --bind "$work/run" /run/tgtd
mount -t tmpfs -o size=300m none "$work/lun"
head -c $((256 << 20)) /dev/urandom >"$work/lun/bench.img"

tgtd -f --iscsi portal=127.0.0.1:3260 >"$work/tgtd.log" 2>&1 &
tgtd_pid=$!
deadline=$((SECONDS + 20))
until tgtadm --op show --mode sys >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "tgtd did not start"; exit 1; }
  sleep 0.05
done
name=iqn.2026-12.org.quil:bench
tgtadm --lld iscsi --op new --mode target --tid 1 -T "$name"
tgtadm --lld iscsi --op new --mode logicalunit --tid 1 --lun 1 -b "$work/lun/bench.img"
tgtadm --lld iscsi --op bind --mode target --tid 1 -I ALL

# iscsi-perf's last "iops average N (M MB/s)".
perf() {
  timeout $((seconds + 30)) iscsi-perf -i iqn.2026-12.org.quil:libiscsi -m 1 -t "$seconds" "$@" \
    "iscsi://127.0.0.1/$name/1" 2>&1 | tr '\r' '\n' | grep -o 'iops average [0-9]* ([0-9]* MB/s)' | tail -1
}

# Three rounds, the two initiators in turn, so that a busy moment of the
# machine falls on both; the median round's ratio is reported.
seq_ratios=(); rand_ratios=(); lines=()
for round in 1 2 3; do
  libiscsi_mbps=$(perf -b 2048 | sed 's/.*(\([0-9]*\) MB\/s)/\1/')
  ours=$("$root/build/bench/bench/IScsi/IScsiBench" "$name" "$seconds")
  libiscsi_iops=$(perf -b 8 -r | sed 's/iops average \([0-9]*\).*/\1/')
  quil_mbps=$(echo "$ours" | sed -n 's/^sequential-MBps //p')
  quil_iops=$(echo "$ours" | sed -n 's/^random-iops //p')
  seq_ratios+=("$(awk "BEGIN { printf \"%.2f\", $quil_mbps / $libiscsi_mbps }")")
  rand_ratios+=("$(awk "BEGIN { printf \"%.2f\", $quil_iops / $libiscsi_iops }")")
  echo "round $round: sequential $quil_mbps / $libiscsi_mbps MB/s, random $quil_iops / $libiscsi_iops IOPS"
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
echo "sequential 1 MiB reads, pass-thru / iscsi-perf: ratio $(median "${seq_ratios[@]}")"
echo "random 4 KiB reads (queue depth 1), pass-thru / iscsi-perf: ratio $(median "${rand_ratios[@]}")"
