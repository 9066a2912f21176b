#!/usr/bin/env bash
# Runs the C and the Python example against one simulator mapped as port 0 and
# checks that both list it and get its echo.
set -euo pipefail
sim="$1" c_example="$2" python="$3" root="$4"

out="$(mktemp -d)"
"$sim" --port 0 >"$out/sim" 2>/dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 100); do [ -s "$out/sim" ] && break; sleep 0.05; done
pty="$(head -n1 "$out/sim")"
[ -n "$pty" ] || { echo "the simulator did not start"; exit 1; }
export ULXREADER_COM_MAP="0=$pty"

"$c_example" 0 115200 >"$out/c"
PYTHONPATH="$root/python" "$python" "$root/examples/list_and_send.py" 0 115200 >"$out/py"
for f in c py; do
  grep -qx "0 Serial Port ($pty)" "$out/$f" || { echo "$f example: port not listed"; cat "$out/$f"; exit 1; }
  grep -qx "reply (3 bytes): 01 02 03" "$out/$f" || { echo "$f example: no echo"; cat "$out/$f"; exit 1; }
done
echo "both examples listed port 0 and got the echo"
