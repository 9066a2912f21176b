#!/usr/bin/env bash
# The shared library's dynamic symbol table must define the seven ULX_
# functions and nothing else.
set -euo pipefail
lib="$1"
expected="ULX_ClosePort
ULX_ErrorString
ULX_ExecuteCmd
ULX_GetPortAttributes
ULX_GetPortList
ULX_GetVersion
ULX_OpenPort"
actual="$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)"
if [ "$actual" != "$expected" ]; then
  echo "unexpected export table:"; echo "$actual"; exit 1
fi
for f in $expected; do
  nm -D --defined-only "$lib" | grep -q " T $f\$" || { echo "$f is not a function"; exit 1; }
done
soname="$(objdump -p "$lib" | awk '/SONAME/{print $2}')"
[ "$soname" = "libULXReader.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
echo "exports ok, SONAME $soname"
