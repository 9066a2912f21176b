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
pids=()
names=()
cleanup() {
  local pid
  if [ "${#names[@]}" -gt 0 ]; then
    bash "$here/scripts/wine-map-ports" --clear "${names[@]}" >/dev/null 2>&1 || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# behaviour, then the simulator's options
behaviours=(
  "SILENT --silent"
  "FAULTY --bad-check --fault-every 10"
)
maps=()
com=10
for b in "${behaviours[@]}"; do
  read -r name options <<<"$b"
  # shellcheck disable=SC2086
  "$sim" $options >"$work/$name.out" 2>"$work/$name.log" </dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/$name.out" ] && break
    sleep 0.05
  done
  pty="$(head -n1 "$work/$name.out")"
  if [ ! -e "$pty" ]; then
    echo "run_window_wine: the $name simulator gave no pseudo-terminal" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  maps+=("COM$com=$pty")
  names+=("COM$com")
  export "ULX_TEST_COM_$name=$com"
  com=$((com + 1))
done
# Wine's processes restarted here get the display: a desktop process started
# without one leaves every later window of the session without it.
bash "$here/scripts/wine-map-ports" "${maps[@]}"

# Into a file: Wine's background processes would hold a pipe open.
status=0
"$here/scripts/wine-run" "$@" >"$work/program.out" 2>&1 </dev/null || status=$?
cat "$work/program.out"
exit "$status"
