#!/usr/bin/env bash
# Runs the iSCSI DHCP tests against dnsmasq: dnsmasq serves 10.77.0.0/24 in a
# network namespace of its own, the test program runs in a second one, and
# a veth pair joins the two. Both namespaces carry this run's PID and a
# random number in their names, so that runs side by side never meet, and
# are deleted with everything in them when the script ends. dnsmasq runs
# once per configuration ("good", then "late-fault"), stopped by its PID.
#
# usage: DhcpSuite.sh TEST-BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
ns=quil-iscsi-dhcp-$$-$RANDOM
server=$ns-s
client=$ns-c
dnsmasq_pid=
stop_dnsmasq() {
  if [ -n "$dnsmasq_pid" ]; then
    kill "$dnsmasq_pid" 2>/dev/null || true
    wait "$dnsmasq_pid" 2>/dev/null || true
    dnsmasq_pid=
  fi
}
cleanup() {
  stop_dnsmasq
  ip netns del "$server" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$server"
ip netns add "$client"
ip -n "$server" link add veth-srv type veth peer name veth-cli netns "$client"
ip -n "$server" addr add 10.77.0.1/24 dev veth-srv
ip -n "$server" link set lo up
ip -n "$server" link set veth-srv up
ip -n "$client" link set lo up
ip -n "$client" link set veth-cli up

source "$(dirname "$0")/../WaitFor.sh"

# dnsmasq with root path $1 in option 17; ready once it says it serves the
# range. It offers at once: no ping of the address first.
start_dnsmasq() {
  : >"$work/dnsmasq.log"
  ip netns exec "$server" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-hosts --no-resolv --port=0 \
    --user=root --group=root --no-ping --interface=veth-srv --bind-interfaces --pid-file="$work/dnsmasq.pid" \
    --dhcp-leasefile="$work/leases" --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,10m \
    --dhcp-option=option:router,10.77.0.1 --dhcp-option=option:dns-server,10.77.0.2,10.77.0.3 \
    --dhcp-option=17,"$1" --log-dhcp --log-facility="$work/dnsmasq.log" &
  dnsmasq_pid=$!
  wait_for 20 grep -q "DHCP, IP range" "$work/dnsmasq.log"
}

status=0
run() {
  QUIL_DHCP_CASE=$1 QUIL_DHCP_INTERFACE=veth-cli ip netns exec "$client" "$binary" --gtest_filter="$2" || {
    status=1
    echo "dnsmasq's log:"; cat "$work/dnsmasq.log"
  }
}

start_dnsmasq "iscsi:10.77.0.9::3261:4752-3A4F:iqn.2026-12.org.quil:dhcp-disk"
run good "*Dnsmasq*:*OnlyTheAddresses*"
stop_dnsmasq

start_dnsmasq "iscsi:10.77.0.9::3261:12345:iqn.2026-12.org.quil:dhcp-disk"
run late-fault "*FailsLate*"
stop_dnsmasq
exit $status
