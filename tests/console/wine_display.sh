#!/usr/bin/env bash
# A virtual X display for the Windows console's tests under Wine:
#   wine_display.sh start DIR   starts Xvfb, writes its display number to DIR/number
#   wine_display.sh stop DIR    ends that Xvfb (by the process id in DIR/pid)
# Xvfb's own lifetime is capped, so a run that never reaches "stop" leaves
# nothing behind for long.
set -euo pipefail
action="$1" dir="$2"
case "$action" in
  start)
    command -v Xvfb >/dev/null || { echo "Xvfb missing: run scripts/setup" >&2; exit 1; }
    mkdir -p "$dir"
    rm -f "$dir/number" "$dir/pid"
    # Xvfb picks a free display and writes its number to the descriptor.
    exec 3>"$dir/number.tmp"
    setsid timeout 3600 Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
      >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >"$dir/pid"
    exec 3>&-
    for _ in $(seq 100); do
      if [ -s "$dir/number.tmp" ]; then
        tr -d '\n' <"$dir/number.tmp" >"$dir/number"
        echo "display :$(cat "$dir/number")"
        exit 0
      fi
      sleep 0.1
    done
    echo "Xvfb did not come up" >&2
    cat "$dir/xvfb.log" >&2
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid"
    fi
    ;;
  *)
    echo "usage: wine_display.sh start|stop DIR" >&2
    exit 2
    ;;
esac
