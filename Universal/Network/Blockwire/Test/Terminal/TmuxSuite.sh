#!/usr/bin/env bash
# The iSCSI port from its form to its LUN: tgt (as in the tgt suite, in the
# namespaces this script runs in) serves one target with one-way CHAP, and
# blockwire_tmux_test.py drives blockwire-run in tmux against it.
#
# usage: unshare --net --mount --pid --fork --kill-child --mount-proc \
#          TmuxSuite.sh PYTHON blockwire_tmux_test.py RUNNER ENGINE DRIVER IBFT-CHECK
set -euo pipefail
python=$1 script=$2 runner=$3 engine=$4 driver=$5 checker=$6
work=$(mktemp -d)
source "$(dirname "$0")/../Tgt/TgtCommon.sh"
tgtd_pid=
cleanup() {
  stop_tgtd
  rm -rf "$work"
}
trap cleanup EXIT

start_tgtd
lun 1 tmux 4
tgt --op new --mode account --user quil-initiator --password initiator-key1
tgt --op bind --mode account --tid 1 --user quil-initiator

"$python" "$script" --run "$runner" --engine "$engine" --driver "$driver" --checker "$checker" \
  --lun "$work/tmux.img" --work "$work"
