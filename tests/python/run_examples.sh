#!/usr/bin/env bash
# Runs the C and the Python example against one simulator mapped as port 0 and
# checks that both list it and get its echo.
set -euo pipefail
sim="$1" c_example="$2" python="$3" root="$4"

# shellcheck source=../support/sim_session.sh
. "$root/tests/support/sim_session.sh"

out="$(mktemp -d)"
trap 'stop_sim; rm -rf "$out"' EXIT
start_sim "$sim" "$out"

"$c_example" 0 115200 >"$out/c"
PYTHONPATH="$root/python" "$python" "$root/examples/list_and_send.py" 0 115200 >"$out/py"
expect_echo "$out/c"
expect_echo "$out/py"
echo "both examples listed port 0 and got the echo"
