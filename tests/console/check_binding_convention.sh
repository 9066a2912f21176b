#!/usr/bin/env bash
# 32-bit Windows: the binding's seven entry holders must call the library's
# stdcall functions as stdcall, or every call leaves the stack unbalanced.
# Read from the compiled binding: each function object's invoker names the
# pointer type it calls through.
#   check_binding_convention.sh NM LIBRARY
set -euo pipefail
nm="$1" lib="$2"
# Only holders of plain function pointers: the library's lookup callback is a
# function object too.
invokers="$("$nm" -C "$lib" | grep '_Function_handler<.*>::_M_invoke' | sed 's/.*_Function_handler<//; s/>::_M_invoke.*//' |
  grep -E ', [a-z ]+\(( stdcall)?\*\)\(' | sort -u || true)"
total="$(printf '%s\n' "$invokers" | grep -c . || true)"
stdcall="$(printf '%s\n' "$invokers" | grep -c '( stdcall\*)' || true)"
echo "$invokers"
if [ "$total" -ne 7 ] || [ "$stdcall" -ne 7 ]; then
  echo "expected 7 entry holders, all through stdcall pointers; found $total, $stdcall of them stdcall" >&2
  exit 1
fi
