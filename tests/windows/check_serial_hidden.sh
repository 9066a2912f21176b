#!/usr/bin/env bash
# Run by the Windows tests, so inside scripts/wine-session: every serial
# device of the machine must be /dev/null here, or Wine's COM1 could reach
# the machine's own console.
set -euo pipefail
for t in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  [ -e "$t" ] || continue
  if [ "$(stat -L -c '%t:%T' "$t")" != "1:3" ]; then
    echo "$t is reachable from the Wine tests" >&2
    exit 1
  fi
done
echo "no serial device reachable"
