# Sourced by the scripts that start peers for the iSCSI tests.

# Waits until Command succeeds, at most Seconds: readiness polled against a
# deadline, never a bare sleep.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "not ready: $*"; return 1; }
    sleep 0.05
  done
}
