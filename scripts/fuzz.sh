#!/usr/bin/env bash
# Runs fuzz targets of build/fuzz for longer than the tests do, from the same
# corpus, seeds and options, at low priority and at most JOBS at a time:
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET ...]
#
# Default: every target for 600 seconds, 4 at a time. Each run's output goes
# to build/fuzz/FuzzLogs/TARGET.log; the summary gives each target's
# executions and whether it found anything (build/fuzz/FuzzFindings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
jobs=4
while getopts "t:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [TARGET ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

fuzz=$root/build/fuzz
cmake --build "$fuzz" --target QuilFuzzers >/dev/null
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for args in "$fuzz"/Fuzzers/*.args; do
    targets+=("$(basename "$args" .args)")
  done
fi
mkdir -p "$fuzz/FuzzLogs"

run_one() {
  local name=$1 args=$fuzz/Fuzzers/$1.args
  [ -f "$args" ] || { echo "$name: no such fuzz target" >&2; return 1; }
  mapfile -t command <"$args"
  nice "${command[@]}" -max_total_time="$seconds" >"$fuzz/FuzzLogs/$name.log" 2>&1
}

failed=0
running=0
pids=()
names=()
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  running=$((running + 1))
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then result=clean; else result=FINDING; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$fuzz/FuzzLogs/${names[$i]}.log" | tail -1 | grep -o '[0-9]*$' || echo "?")
  echo "${names[$i]}: $result, $runs executions in ${seconds}s"
done
exit $failed
