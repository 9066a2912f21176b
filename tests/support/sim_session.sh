# Sourced by the shell tests that run programs against one simulated reader.
#   start_sim SIM DIR   starts SIM mapped as port 0, its output in DIR; sets
#                       sim_pid and pty and exports ULXREADER_COM_MAP
#   stop_sim            stops it (safe to call twice, or before start_sim)
#   expect_echo FILE    FILE is the output of an example program: it listed
#                       port 0 and got the echo of 01 02 03
sim_pid=""
pty=""

start_sim() {
  "$1" --port 0 >"$2/sim.out" 2>/dev/null &
  sim_pid=$!
  # The map line comes second, so once it is there the path line is whole.
  for _ in $(seq 200); do
    grep -q '^ULXREADER_COM_MAP=' "$2/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  pty="$(head -n1 "$2/sim.out")"
  [ -n "$pty" ] || { echo "FAIL: the simulator did not start" >&2; return 1; }
  export ULXREADER_COM_MAP="0=$pty"
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

expect_echo() {
  grep -qx "0 Serial Port ($pty)" "$1" || { cat "$1"; echo "FAIL: $1: port 0 not listed" >&2; return 1; }
  grep -qx "reply (3 bytes): 01 02 03" "$1" || { cat "$1"; echo "FAIL: $1: no echo" >&2; return 1; }
}
