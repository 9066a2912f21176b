#!/usr/bin/env bash
# Runs the Win32 console window's tests under Wine against the Linux
# simulator, one per behaviour on its own pseudo-terminal mapped as a COM
# port (COM10 and up); the program learns which is which from
# ULX_TEST_COM_<BEHAVIOUR>:
#   run_window_wine.sh SIMULATOR DISPLAY_NUMBER_FILE TEST_PROGRAM [ARG...]
# Run inside scripts/wine-session. Mapping restarts the wineserver, which
# ends every Wine program running meanwhile: the test runs alone
# (RUN_SERIAL). Every simulator started here is stopped here.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
sim="$1"
number_file="$2"
shift 2
if [ ! -x "$sim" ]; then
  echo "run_window_wine: no simulator at $sim (build the Linux side first)" >&2
  exit 77
fi
export DISPLAY=":$(cat "$number_file")"

work="$(mktemp -d)"
# shellcheck source=../windows/mapped_sims.sh
source "$here/tests/windows/mapped_sims.sh"
cleanup() {
  stop_mapped_sims
  rm -rf "$work"
}
trap cleanup EXIT

# Wine's processes restarted by the mapping get the display: a desktop
# process started without one leaves every later window of the session
# without it.
start_mapped_sims "$sim" "$work" 10 \
  "SILENT --silent" \
  "FAULTY --bad-check --fault-every 10"

# Into a file: Wine's background processes would hold a pipe open.
status=0
"$here/scripts/wine-run" "$@" >"$work/program.out" 2>&1 </dev/null || status=$?
cat "$work/program.out"
exit "$status"
