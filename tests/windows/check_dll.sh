#!/usr/bin/env bash
# ULXReader.dll as a Windows host meets it:
#   check_dll.sh OBJDUMP DLL NAME:BYTES...   (the seven exports, in interface order)
# - the export table holds exactly the seven plain names;
# - it imports system DLLs only (the run-times are linked in);
# - on i686 every export is __stdcall: each of its returns removes BYTES of
#   arguments (ret $BYTES), and the export address is that function's.
set -euo pipefail
objdump="$1"
dll="$2"
shift 2
fail() { echo "check_dll: $dll: $*" >&2; exit 1; }

headers="$("$objdump" -p "$dll")"

expected="$(for e in "$@"; do echo "${e%%:*}"; done | sort)"
actual="$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
               on && /^\t\[ *[0-9]+\]/ {print $NF; next}
               on {on=0}' <<<"$headers" | sort)"
[ "$actual" = "$expected" ] || fail "export names are
$actual"

system_dlls=" advapi32.dll hid.dll kernel32.dll msvcrt.dll setupapi.dll user32.dll gdi32.dll comctl32.dll shell32.dll ole32.dll ws2_32.dll "
while read -r name; do
  lower="$(tr '[:upper:]' '[:lower:]' <<<"$name")"
  [[ "$system_dlls" == *" $lower "* ]] || fail "imports $name, which is no system DLL"
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")

if grep -q 'file format pei-i386' < <("$objdump" -f "$dll"); then
  image_base="$(awk '/^ImageBase/ {print $2}' <<<"$headers")"
  rvas="$(awk '/^Export Address Table -- Ordinal Base/ {on=1; next}
               on && /Export RVA/ {print $(NF-2); next}
               on {on=0}' <<<"$headers" | sort)"
  addresses=""
  for e in "$@"; do
    name="${e%%:*}"
    bytes="${e#*:}"
    listing="$("$objdump" -d --no-show-raw-insn --disassemble="_${name}@${bytes}" "$dll")"
    start="$(awk -v s="<_${name}@${bytes}>:" '$2 == s {print $1; exit}' <<<"$listing")"
    [ -n "$start" ] || fail "no function _${name}@${bytes} (is the DLL stripped?)"
    addresses+="$(printf '%x' $((16#$start - 16#$image_base)))"$'\n'
    rets="$(grep -E '\sret' <<<"$listing" | awk '{print $NF}' | sort -u)"
    want="$(printf '$0x%x' "$bytes")"
    [ "$rets" = "$want" ] || fail "$name returns with '$(echo $rets)', expected ret $want"
    echo "$name: ret $want"
  done
  [ "$(sort <<<"${addresses%$'\n'}")" = "$rvas" ] || fail "export addresses are not the stdcall functions"
fi
echo "exports ok: $(echo $actual)"
