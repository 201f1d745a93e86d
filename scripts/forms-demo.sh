#!/usr/bin/env bash
# A short demonstration of the form display engine: the sample form set,
# with a question of every kind, shown in this terminal through the form
# browser of the host firmware. Esc leaves, F10 saves; what the sample
# driver received is printed afterwards. Skipped without a terminal of at
# least 80 x 25 (a CI job, a pipe).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/build/host"
sample=7C2E5A1F-4B3D-4E8A-9F61-0D5B7C3A2E94

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "=== Form display engine: skipped (no terminal attached) ==="
  exit 0
fi
read -r rows columns < <(stty size)
if [ "$rows" -lt 25 ] || [ "$columns" -lt 80 ]; then
  echo "=== Form display engine: skipped (the terminal is ${columns}x${rows}, it needs 80x25) ==="
  exit 0
fi

echo "=== Form display engine: the sample form set in this terminal (Esc leaves, F10 saves) ==="
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$host/Standin/HostFirmware/quil-dxe-run" --terminal --debug-log --forms "$sample" \
  "$host/Universal/Formview/Formview.so" "$host/Standin/FormBrowser/Test/FormSample.so" 2>"$log" || true
grep '^FormSample:' "$log" || echo "(nothing was saved)"
