#!/usr/bin/env bash
# Runs the console's start-up test with a pseudo-terminal mapped as COM9 of
# the Wine prefix, so the window must list a port the prefix maps:
#   run_with_mapped_port.sh DISPLAY_NUMBER_FILE TEST_PROGRAM [ARG...]
# Run inside scripts/wine-session. Mapping restarts the wineserver, which ends
# every Wine program running meanwhile: the test runs alone (RUN_SERIAL).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
number_file="$1"
shift
work="$(mktemp -d)"
holder=""
cleanup() {
  DISPLAY=":$(cat "$number_file" 2>/dev/null)" bash "$here/scripts/wine-map-ports" --clear COM9 >/dev/null 2>&1 || true
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The far end is held open and otherwise left alone: the console only lists it.
/usr/bin/python3 -c 'import os, time
m, s = os.openpty()
print(os.ttyname(s), flush=True)
time.sleep(600)' >"$work/pty" </dev/null &
holder=$!
for _ in $(seq 100); do
  [ -s "$work/pty" ] && break
  sleep 0.05
done
pty="$(head -n1 "$work/pty")"
[ -e "$pty" ] || { echo "run_with_mapped_port: no pseudo-terminal" >&2; exit 1; }
# Wine's processes restarted here get the display: a desktop process started
# without one leaves every later window of the session without it.
DISPLAY=":$(cat "$number_file")" bash "$here/scripts/wine-map-ports" "COM9=$pty"

export ULX_TEST_MAPPED_COM=9
# Into a file: Wine's background processes would hold a pipe open.
status=0
bash "$here/tests/console/wine_run_on_display.sh" "$number_file" "$@" >"$work/out" 2>&1 </dev/null || status=$?
cat "$work/out"
exit "$status"
