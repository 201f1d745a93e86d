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
source "$(dirname "$0")/TgtCommon.sh"
tgtd_pid=
tshark_pid=
cleanup() {
  [ -n "$tshark_pid" ] && kill "$tshark_pid" 2>/dev/null && wait "$tshark_pid" 2>/dev/null
  stop_tgtd
  rm -rf "$work"
}
trap cleanup EXIT

# The capture starts first, so that it sees every login.
ip link set lo up
tshark -i lo -f "tcp port 3260" -w "$work/capture.pcapng" -q 2>"$work/tshark.log" &
tshark_pid=$!
wait_for 20 grep -q "Capturing on" "$work/tshark.log"
start_tgtd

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
stop_tgtd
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
