#!/usr/bin/env bash
# Runs the iSCSI initiator against Debian's tgt: in a network, mount and
# PID namespace of its own (unshare --net --mount --pid --fork), so that
# tgtd listens on 127.0.0.1:3260 of a private loopback, keeps its control
# socket in a temporary folder mounted over /run/tgtd, and dies with the
# namespace whatever happens. tshark records the whole run; afterwards no
# iSCSI PDU of it may be malformed.
#
# usage: unshare --net --mount --pid --fork --kill-child --mount-proc TgtSuite.sh TEST-BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
tgtd_pid=
tshark_pid=
cleanup() {
  [ -n "$tshark_pid" ] && kill "$tshark_pid" 2>/dev/null && wait "$tshark_pid" 2>/dev/null
  [ -n "$tgtd_pid" ] && kill -9 "$tgtd_pid" 2>/dev/null && wait "$tgtd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
mkdir -p "$work/run" /run/tgtd
mount --bind "$work/run" /run/tgtd

# Waits until Command succeeds, at most Seconds.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "not ready: $*"; return 1; }
    sleep 0.05
  done
}

# The capture starts first, so that it sees every login.
tshark -i lo -f "tcp port 3260" -w "$work/capture.pcapng" -q 2>"$work/tshark.log" &
tshark_pid=$!
wait_for 20 grep -q "Capturing on" "$work/tshark.log"

tgtd -f -C 0 --iscsi portal=127.0.0.1:3260 >"$work/tgtd.log" 2>&1 &
tgtd_pid=$!
tgt() { tgtadm -C 0 --lld iscsi "$@"; }
wait_for 20 tgt --op show --mode sys

# One file-backed LUN 1 per target; LUN 0 is tgt's controller.
lun() {
  local tid=$1 name=$2 megabytes=$3
  head -c $((megabytes * 1048576)) /dev/urandom >"$work/$name.img"
  tgt --op new --mode target --tid "$tid" -T "iqn.2026-12.org.quil:$name"
  tgt --op new --mode logicalunit --tid "$tid" --lun 1 -b "$work/$name.img"
  tgt --op bind --mode target --tid "$tid" -I ALL
}
lun 1 plain 8
lun 2 bursts 4
tgt --op update --mode target --tid 2 -n InitialR2T -v No
tgt --op update --mode target --tid 2 -n MaxRecvDataSegmentLength -v 4096
tgt --op update --mode target --tid 2 -n MaxBurstLength -v 16384
tgt --op update --mode target --tid 2 -n FirstBurstLength -v 8192
lun 3 chap 1
tgt --op new --mode account --user quil-initiator --password initiator-key1
tgt --op bind --mode account --tid 3 --user quil-initiator
lun 4 mutual 1
tgt --op new --mode account --user quil-mutual --password mutual-key-01
tgt --op bind --mode account --tid 4 --user quil-mutual
tgt --op new --mode account --user quil-target --password target-key-02
tgt --op bind --mode account --tid 4 --user quil-target --outgoing

export QUIL_TGT_DIR=$work
status=0
"$binary" --gtest_filter='-*TgtStopped*' || status=1

# The target goes away: a login is refused.
kill -9 "$tgtd_pid"; wait "$tgtd_pid" 2>/dev/null || true
tgtd_pid=
"$binary" --gtest_filter='*TgtStopped*' || status=1

kill "$tshark_pid"; wait "$tshark_pid" 2>/dev/null || true
tshark_pid=
read_capture() { tshark -r "$work/capture.pcapng" -d tcp.port==3260,iscsi "$@" 2>"$work/read.log"; }
pdus=$(read_capture -Y iscsi | wc -l)
malformed=$(read_capture -Y '_ws.malformed || _ws.expert.severity >= error') || {
  echo "tshark could not check the capture:"; cat "$work/read.log"; status=1
}
echo "capture: $pdus packets with iSCSI PDUs"
# QUIL_TGT_KEEP=FOLDER keeps the capture and tgtd's log for a closer look.
if [ -n "${QUIL_TGT_KEEP:-}" ]; then
  cp "$work/capture.pcapng" "$work/tgtd.log" "$QUIL_TGT_KEEP/"
fi
if [ "$pdus" -eq 0 ]; then
  echo "the capture holds no iSCSI PDU"; status=1
fi
if [ -n "$malformed" ]; then
  echo "malformed or erroneous PDUs in the capture:"; echo "$malformed" | head -20; status=1
fi
exit $status
