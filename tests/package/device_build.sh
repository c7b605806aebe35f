#!/usr/bin/env bash
# device_build.sh CMAKE GENERATOR MAKE_PROGRAM SOURCE_DIR TOOLCHAIN_FILE CXX NM READELF STANDIN_DIR EMULATOR...
# Builds the library as the README's device build does, for 64-bit Arm Linux,
# with the stand-ins of STANDIN_DIR copied into a folder as the device's
# platform libraries: a folder that lacks one is refused at configure time,
# naming it; a complete one gives the library alone, linking the platform
# libraries by name with no RUNPATH, which Android's loader would take, and
# a package that names none of them; and a program linked against it runs
# under EMULATOR with the folder as its library path.
set -euo pipefail
cmake=$1 generator=$2 make_program=$3 source=$4 toolchain=$5 cxx=$6 nm=$7 readelf=$8 standins=$9
shift 9
emulator=("$@")

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-device.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH LIBRARY_PATH CPATH CPLUS_INCLUDE_PATH
while IFS= read -r name; do
    case $name in LUMORA_*) unset "$name" ;; esac
done < <(compgen -e)

# The device's platform libraries are those the library names in DT_NEEDED.
needed=$source/tests/abi/needed_libraries.txt
mapfile -t libraries < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$needed")
device=$work/device
mkdir "$device"
for library in "${libraries[@]}"; do cp "$standins/$library" "$device/"; done

build=$work/build
configure() {
    "$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMORA_HOST_STANDINS=OFF -DLUMORA_DEVICE_LIBRARY_DIR="$device" \
        >"$work/configure.out" 2>&1
}

lacking=libkpxcam_ulog.so
mv "$device/$lacking" "$work/"
! configure || fail "configuring accepts a device folder without $lacking"
grep -q -F "lacks $lacking" "$work/configure.out" ||
    fail "configuring refuses a folder without $lacking, but does not name it:"$'\n'"$(cat "$work/configure.out")"
echo "a device folder without $lacking: refused at configure time, naming it"
mv "$work/$lacking" "$device/"
rm -rf "$build"

configure || fail "configuring failed:"$'\n'"$(cat "$work/configure.out")"
"$cmake" --build "$build" >"$work/build.out" 2>&1 || fail "building failed:"$'\n'"$(cat "$work/build.out")"
built=$(cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f \( -name '*.so*' -o -perm -u+x \) -print |
    sed 's|^\./||' | sort)
[ "$built" = src/liblumora.platform.so ] || fail "the device build built:"$'\n'"$built"$'\n'"instead of the library alone"
library=$build/src/liblumora.platform.so

checks=$source/tests/abi/check_abi.sh
bash "$checks" needed "$nm" "$readelf" "$library" "$needed"
bash "$checks" android-loader "$nm" "$readelf" "$library"
! "$readelf" -d "$library" | grep -q -E '\((RUNPATH|RPATH)\)' || fail "the device build's library has a RUNPATH"
# Its package needs nothing found: it names no platform library.
"$cmake" --install "$build" --prefix "$work/prefix" --component platform >/dev/null
! grep -r -l -E "platform::|$device" "$work/prefix" || fail "these installed files name the device's libraries"

"$cxx" -std=c++17 -I"$source/include" "$source/tests/consumer/main.cpp" -o "$work/consumer" \
    -L"$build/src" -llumora.platform -Wl,-rpath-link,"$device" ||
    fail "a program does not link against the device build's library"
LD_LIBRARY_PATH=$device:$build/src "${emulator[@]}" "$work/consumer" >"$work/run.out" 2>&1 ||
    fail "a program against the device build's library failed:"$'\n'"$(cat "$work/run.out")"
grep -q -F "job sum 136" "$work/run.out" || fail "the program's jobs did not all run:"$'\n'"$(cat "$work/run.out")"
echo "the device build links and runs with the device folder's libraries"
