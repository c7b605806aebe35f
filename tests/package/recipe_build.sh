#!/usr/bin/env bash
# recipe_build.sh CMAKE GENERATOR MAKE_PROGRAM CC CXX SOURCE_DIR BUILD_DIR MODULE [CMAKE_ARG...]
# Builds the project afresh as one who only installs the library does, with
# the tests and the examples off and the CMAKE_ARGs (the optional parts'
# switches), and checks that it built the library, the host stand-ins (with
# MODULE, the runtime module's file name, beside them unless it is none) and
# the tools, and nothing else.
set -euo pipefail
cmake=$1 generator=$2 make_program=$3 cc=$4 cxx=$5 source=$6 build=$7 module=$8
shift 8

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$build"
"$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DLUMORA_BUILD_TESTS=OFF -DLUMORA_BUILD_EXAMPLES=OFF "$@" >"$build.log" 2>&1 ||
    fail "configuring failed:"$'\n'"$(cat "$build.log")"
"$cmake" --build "$build" --parallel 2 >"$build.log" 2>&1 || fail "building failed:"$'\n'"$(cat "$build.log")"
rm -f "$build.log"

# Every program and shared object built, CMake's own probes aside.
built=$(cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f \( -name '*.so*' -o -perm -u+x \) -print |
    sed 's|^\./||' | sort)
modules=()
[ "$module" = none ] || modules=("src/lumora-platform/host/$module")
expected=$(printf '%s\n' src/liblumora.platform.so \
    src/lumora-platform/host/{liblog.so,libcutils.so,libkpxcam_ulog.so,libkpxcam.debugwrapper.so,libsystemproperties.so,liblumora.platform2.so} \
    "${modules[@]}" tools/lumora_benchmark_model | sort)
[ "$built" = "$expected" ] || fail "the build with tests and examples off built:"$'\n'"$built"$'\n'"instead of:"$'\n'"$expected"
echo "built with tests and examples off: $(wc -l <<<"$built") files, as expected"
