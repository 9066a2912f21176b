#!/usr/bin/env bash
# Install, build against the install, package, unpack: see CMakeLists.txt.
set -euo pipefail
build="$1" source="$2" cmake_bin="$3" version="$4"
sim="${ULXREADER_SIM:?}"

# shellcheck source=../support/sim_session.sh
. "$source/tests/support/sim_session.sh"

work="$(mktemp -d)"
trap 'stop_sim; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# One simulator as port 0 for every program below.
start_sim "$sim" "$work"

echo "== install into a scratch DESTDIR"
DESTDIR="$work/dest" "$cmake_bin/cmake" --install "$build" --prefix /usr >/dev/null
prefix="$work/dest/usr"
for f in include/ulxreader.h share/applications/ulxreaderapp.desktop \
         share/icons/hicolor/64x64/apps/ulxreaderapp.png share/man/man1/ulxreader.1 \
         share/man/man1/ulxreader-sim.1 bin/ULXReaderAPP bin/ulxreader bin/ulxreader-sim \
         lib/udev/rules.d/70-ulxreader-hid.rules lib/python3/dist-packages/ulxreader/__init__.py \
         lib/python3/dist-packages/ulxreader/py.typed; do
  [ -e "$prefix/$f" ] || fail "install lacks $f"
done
libdir="$(dirname "$(find "$prefix" -name libULXReader.so.1 | head -n1)")"
[ -L "$libdir/libULXReader.so.1" ] && [ -L "$libdir/libULXReader.so" ] || fail "library links missing in $libdir"
man -l "$prefix/share/man/man1/ulxreader.1" 2>/dev/null | grep -q "exec" || fail "man page unreadable"

echo "== the C example against the install, through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -Wall -Werror "$source/examples/list_and_send.c" $(pkg-config --cflags --libs ulxreader) \
   -Wl,-rpath,"$libdir" -o "$work/example_pc"
"$work/example_pc" 0 115200 >"$work/example_pc.out"
expect_echo "$work/example_pc.out"

echo "== the C example against the install, through find_package"
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(ULXReader $version REQUIRED)
add_executable(example "$source/examples/list_and_send.c")
target_link_libraries(example PRIVATE ULXReader::ULXReader)
CMAKE
"$cmake_bin/cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
"$cmake_bin/cmake" --build "$work/consumer/build" >/dev/null
"$work/consumer/build/example" 0 115200 >"$work/example_cmake.out"
expect_echo "$work/example_cmake.out"

echo "== the installed tool finds the installed library beside nothing but the loader path"
XDG_DATA_HOME="$work/data" LD_LIBRARY_PATH="$libdir" "$prefix/bin/ulxreader" exec --port 0 --cmd 16 --data 010203 --baud 115200 \
  >"$work/tool.out" || { cat "$work/tool.out"; fail "installed ulxreader failed"; }
grep -qx "ExecuteCmd:ERR_SUCCEED" "$work/tool.out" || fail "installed ulxreader: no success"
PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 \
  "$source/examples/list_and_send.py" 0 115200 >"$work/python.out"
expect_echo "$work/python.out"

echo "== Debian packages"
debs="$work/debs"
mkdir -p "$debs"
(cd "$build" && "$cmake_bin/cpack" -G DEB -B "$debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb() { ls "$debs"/"$1"_*.deb 2>/dev/null | head -n1; }
for p in libulxreader1 libulxreader-dev ulxreader-tools python3-ulxreader; do
  [ -n "$(deb "$p")" ] || { ls "$debs"; fail "no $p package"; }
done
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }

contents libulxreader1 | grep -q '/libULXReader\.so\.1$' || fail "libulxreader1 lacks the library"
contents libulxreader1 | grep -q '/rules\.d/70-ulxreader-hid\.rules$' || fail "libulxreader1 lacks the udev rule"
! contents libulxreader1 | grep -qE 'include/|\.pc$|/libULXReader\.so$' || fail "libulxreader1 holds development files"
contents libulxreader-dev | grep -q '/include/ulxreader\.h$' || fail "libulxreader-dev lacks the header"
contents libulxreader-dev | grep -q '/pkgconfig/ulxreader\.pc$' || fail "libulxreader-dev lacks the .pc"
contents libulxreader-dev | grep -q '/cmake/ULXReader/ULXReaderConfig\.cmake$' || fail "libulxreader-dev lacks the CMake package"
contents ulxreader-tools | grep -q '/usr/bin/ULXReaderAPP$' || fail "ulxreader-tools lacks the console"
contents python3-ulxreader | grep -q '/usr/lib/python3/dist-packages/ulxreader/__init__\.py$' || fail "python3-ulxreader lacks the package"

# The library needs the C and C++ run-times and nothing else; Qt only comes with the tools.
lib_depends="$(field libulxreader1 Depends)"
echo "libulxreader1 Depends: $lib_depends"
echo "$lib_depends" | grep -q 'libc6' || fail "libulxreader1 does not depend on libc6"
echo "$lib_depends" | grep -q 'libstdc++6' || fail "libulxreader1 does not depend on libstdc++6"
! echo "$lib_depends" | grep -qi 'qt' || fail "libulxreader1 depends on Qt"
tools_depends="$(field ulxreader-tools Depends)"
echo "ulxreader-tools Depends: $tools_depends"
echo "$tools_depends" | grep -q "libulxreader1 (= $version)" || fail "tools do not depend on the library"
echo "$tools_depends" | grep -q 'libqt6widgets6' || fail "tools do not depend on Qt"
field python3-ulxreader Depends | grep -q "libulxreader1 (= $version)" || fail "python3-ulxreader does not depend on the library"

echo "== unpacked into a scratch root, the installed programs run"
root="$work/root"
for d in "$debs"/*.deb; do dpkg -x "$d" "$root"; done
rootlib="$(dirname "$(find "$root" -name libULXReader.so.1 | head -n1)")"
LD_LIBRARY_PATH="$rootlib" "$root/usr/bin/ulxreader" ports >"$work/root_ports.out"
grep -qx "0 Serial Port ($pty)" "$work/root_ports.out" || { cat "$work/root_ports.out"; fail "unpacked ulxreader ports"; }
PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$rootlib" \
  /usr/bin/python3 -c "import ulxreader; print(ulxreader.version())" | grep -q UlxReaderDLL \
  || fail "unpacked python package"
echo "all package checks passed"
