# Sourced by the Wine runners whose programs talk to simulated readers
# through COM ports. Run inside scripts/wine-session.
#   start_mapped_sims SIM DIR FIRST_COM "NAME [OPTION...]" ...
#       starts one simulator per behaviour, each on a pseudo-terminal of its
#       own with its output in DIR, maps them as COM<FIRST_COM> and up (which
#       restarts the wineserver) and exports ULX_TEST_COM_<NAME> with each
#       one's port number; DIR/<NAME>.log holds each one's log (-v)
#   stop_mapped_sims
#       clears those mappings and stops the simulators (safe to call twice,
#       or before start_mapped_sims)
mapped_sim_pids=()
mapped_sim_ports=()
mapped_sims_here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

start_mapped_sims() {
  local sim="$1" dir="$2" com="$3"
  shift 3
  local maps=() behaviour name options pty
  for behaviour in "$@"; do
    read -r name options <<<"$behaviour"
    # shellcheck disable=SC2086
    "$sim" -v $options >"$dir/$name.out" 2>"$dir/$name.log" </dev/null &
    mapped_sim_pids+=($!)
    # The map line comes second, so once it is there the path line is whole.
    for _ in $(seq 200); do
      grep -q '^ULXREADER_COM_MAP=' "$dir/$name.out" 2>/dev/null && break
      sleep 0.05
    done
    pty="$(head -n1 "$dir/$name.out")"
    if [ ! -e "$pty" ]; then
      echo "the $name simulator gave no pseudo-terminal" >&2
      cat "$dir/$name.log" >&2
      return 1
    fi
    maps+=("COM$com=$pty")
    mapped_sim_ports+=("COM$com")
    export "ULX_TEST_COM_$name=$com"
    com=$((com + 1))
  done
  bash "$mapped_sims_here/scripts/wine-map-ports" "${maps[@]}"
}

stop_mapped_sims() {
  local pid
  if [ "${#mapped_sim_ports[@]}" -gt 0 ]; then
    bash "$mapped_sims_here/scripts/wine-map-ports" --clear "${mapped_sim_ports[@]}" >/dev/null 2>&1 || true
    mapped_sim_ports=()
  fi
  for pid in "${mapped_sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${mapped_sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  mapped_sim_pids=()
}
