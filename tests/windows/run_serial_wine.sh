#!/usr/bin/env bash
# Runs the serial tests of the DLL under Wine against the Linux simulator:
#   run_serial_wine.sh SIMULATOR TEST_PROGRAM [TOOL]
# One simulator per behaviour, each on its own pseudo-terminal, mapped as
# COM7 and up; the Windows program learns which is which from
# ULX_TEST_COM_<BEHAVIOUR>. Afterwards the simulator's log must show the
# worked example frames as they crossed the line. Run inside
# scripts/wine-session. Every simulator started here is stopped here.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
sim="$1"
program="$2"
tool="${3:-}"
if [ ! -x "$sim" ]; then
  echo "run_serial_wine: no simulator at $sim (build the Linux side first)" >&2
  exit 77
fi

work="$(mktemp -d)"
# shellcheck source=mapped_sims.sh
source "$here/tests/windows/mapped_sims.sh"
cleanup() {
  stop_mapped_sims
  rm -rf "$work"
}
trap cleanup EXIT

# behaviour, then the simulator's options
start_mapped_sims "$sim" "$work" 7 \
  "ECHO" \
  "BADCHECK --bad-check" \
  "BADCMD --bad-cmd" \
  "LATE --split 800 --split-at 3" \
  "HANGUP --hangup-after 1"

# Into a file: Wine's background processes would hold a pipe open.
status=0
"$here/scripts/wine-run" "$program" >"$work/program.out" 2>&1 </dev/null || status=$?
cat "$work/program.out"

# The command-line tool, with the DLL beside it, against the same simulator.
if [ -n "$tool" ]; then
  "$here/scripts/wine-run" "$tool" exec --port "$ULX_TEST_COM_ECHO" --cmd 16 --data "01 02 03" \
    >"$work/tool.out" 2>&1 </dev/null || status=$?
  cat "$work/tool.out"
  if ! grep -q "^010203" "$work/tool.out" || ! grep -q "ExecuteCmd:ERR_SUCCEED" "$work/tool.out"; then
    echo "run_serial_wine: ulxreader.exe did not show the echoed reply" >&2
    status=1
  fi
fi

# The worked examples on the wire: the short and the addressed request for
# command 16 with data 01 02 03, and the addressed one to address 00 whose
# check byte is 11 (XON).
for frame in "05 16 01 02 03 13" "00 07 01 16 01 02 03 10" "00 07 00 16 01 02 03 11"; do
  if ! grep -q "rx $frame\$" "$work/ECHO.log"; then
    echo "run_serial_wine: the simulator never received $frame; its log:" >&2
    cat "$work/ECHO.log" >&2
    status=1
  fi
done
for frame in "05 16 01 02 03 13" "00 07 01 16 01 02 03 10"; do
  if ! grep -q "tx $frame\$" "$work/ECHO.log"; then
    echo "run_serial_wine: the simulator never sent the reply $frame" >&2
    status=1
  fi
done
exit "$status"
