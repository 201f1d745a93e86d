# Shared by the scripts that run tgt for the iSCSI tests, inside a network,
# mount and PID namespace of their own (unshare --net --mount --pid --fork):
# tgtd listens on 127.0.0.1:3260 of the private loopback, keeps its control
# socket in the work folder mounted over /run/tgtd, and dies with the
# namespace whatever happens. Source it with $work set to a temporary folder.

source "$(dirname "${BASH_SOURCE[0]}")/../WaitFor.sh"

tgt() { tgtadm -C 0 --lld iscsi "$@"; }

# Starts tgtd; its PID is in tgtd_pid.
start_tgtd() {
  ip link set lo up
  mkdir -p "$work/run" /run/tgtd
  mount --bind "$work/run" /run/tgtd
  tgtd -f -C 0 --iscsi portal=127.0.0.1:3260 >"$work/tgtd.log" 2>&1 &
  tgtd_pid=$!
  wait_for 20 tgt --op show --mode sys
}

stop_tgtd() {
  if [ -n "${tgtd_pid:-}" ]; then
    kill -9 "$tgtd_pid" 2>/dev/null || true
    wait "$tgtd_pid" 2>/dev/null || true
    tgtd_pid=
  fi
}

# Target iqn.2026-12.org.quil:NAME (tid TID) with LUN 1 on a file of random
# bytes, $work/NAME.img; LUN 0 is tgt's controller.
lun() {
  local tid=$1 name=$2 megabytes=$3
  head -c $((megabytes * 1048576)) /dev/urandom >"$work/$name.img"
  tgt --op new --mode target --tid "$tid" -T "iqn.2026-12.org.quil:$name"
  tgt --op new --mode logicalunit --tid "$tid" --lun 1 -b "$work/$name.img"
  tgt --op bind --mode target --tid "$tid" -I ALL
}
