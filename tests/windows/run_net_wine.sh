#!/usr/bin/env bash
# The network transport of the DLL under Wine (Winsock) against the Linux
# simulator on loopback, through ulxreader.exe:
#   run_net_wine.sh SIMULATOR TOOL
# One simulator over RFC 2217 and one over raw TCP, on free ports; the tool
# lists them from the map and exchanges with each, by number and by URL.
# Run inside scripts/wine-session. Every simulator started here is stopped here.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
sim="$1"
tool="$2"
if [ ! -x "$sim" ]; then
  echo "run_net_wine: no simulator at $sim (build the Linux side first)" >&2
  exit 77
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

urls=()
for protocol in rfc2217 tcp; do
  "$sim" "--$protocol" 0 -v >"$work/$protocol.out" 2>"$work/$protocol.log" </dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^ULXREADER_COM_MAP=' "$work/$protocol.out" 2>/dev/null && break
    sleep 0.05
  done
  url="$(head -n1 "$work/$protocol.out")"
  case "$url" in
    "$protocol://127.0.0.1:"*) urls+=("$url") ;;
    *) echo "run_net_wine: the $protocol simulator gave no address" >&2; cat "$work/$protocol.log" >&2; exit 1 ;;
  esac
done

status=0
export ULXREADER_COM_MAP="95=${urls[0]};96=${urls[1]}"
export XDG_CONFIG_HOME="$work/no-config"
"$here/scripts/wine-run" "$tool" ports >"$work/ports.out" 2>&1 </dev/null || status=$?
cat "$work/ports.out"
for n in 0 1; do
  want="$((95 + n)) Network Serial Port (${urls[$n]})"
  if ! tr -d '\r' <"$work/ports.out" | grep -qxF "$want"; then
    echo "run_net_wine: not listed: $want" >&2
    status=1
  fi
done

for port in 95 96 "${urls[0]}" "${urls[1]}"; do
  "$here/scripts/wine-run" "$tool" exec --port "$port" --cmd 16 --data "01 FF 02" \
    >"$work/exec.out" 2>&1 </dev/null || status=$?
  cat "$work/exec.out"
  if ! grep -q "^01FF02" "$work/exec.out" || ! grep -q "ExecuteCmd:ERR_SUCCEED" "$work/exec.out"; then
    echo "run_net_wine: no echo through port $port" >&2
    status=1
  fi
done

# Nobody listens on a port of a simulator that was just stopped.
kill "${pids[1]}"
wait "${pids[1]}" 2>/dev/null || true
"$here/scripts/wine-run" "$tool" exec --port "${urls[1]}" --cmd 16 >"$work/refused.out" 2>&1 </dev/null || true
cat "$work/refused.out"
if ! grep -q "OpenReader:ERR_OPENREADER" "$work/refused.out"; then
  echo "run_net_wine: a refused connection did not give ERR_OPENREADER" >&2
  status=1
fi
exit "$status"
