#!/usr/bin/env bash
# A program linked through the import library asks ULXReader.dll for exactly
# the seven plain names:
#   check_client.sh OBJDUMP PROGRAM NAME...
set -euo pipefail
objdump="$1"
program="$2"
shift 2
expected="$(printf '%s\n' "$@" | sort)"
actual="$("$objdump" -p "$program" | awk '
  /DLL Name:/ { on = ($3 == "ULXReader.dll"); next }
  on && /^\t+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print $NF }
  on && /^$/ { on = 0 }' | sort)"
if [ "$actual" != "$expected" ]; then
  echo "check_client: $program imports from ULXReader.dll:"; echo "$actual"; exit 1
fi
echo "imports ok: $(echo $actual)"
