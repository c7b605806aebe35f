#!/usr/bin/env bash
# install_test.sh MODE CMAKE READELF CXX GENERATOR MAKE_PROGRAM BUILD_DIR VERSION CONSUMER_SOURCE_DIR MODULES
# Installs the build into a fresh prefix, component by component, and checks
# the installed tree: the package refuses a workstation install without the
# host stand-ins, and once they are in answers version requests as VERSION;
# then, the tree moved to another folder: the layout, the RUNPATHs, a package
# that names no dependency, and headers that compile alone. MODE consume then
# builds and runs tests/consumer against the moved tree twice, with
# find_package(LumoraPlatform) and with pkg-config, which needs programs of
# this machine. Nothing of the build tree is on any search path. MODULES is
# the file name of the runtime module installed beside the stand-ins, or
# none where the build has none.
set -euo pipefail
mode=$1 cmake=$2 readelf=$3 cxx=$4 generator=$5 make_program=$6 build=$7 version=$8 consumer=$9 module=${10}
here=$(dirname "$(realpath "$0")")

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/staging/prefix

# Only what the prefix gives may be found, and the library and its stand-ins
# see no setting of this machine's.
unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR \
      CPATH CPLUS_INCLUDE_PATH LIBRARY_PATH LumoraPlatform_DIR
while IFS= read -r name; do
    case $name in LUMORA_*) unset "$name" ;; esac
done < <(compgen -e)

standins=(liblog.so libcutils.so libkpxcam_ulog.so libkpxcam.debugwrapper.so
          libsystemproperties.so liblumora.platform2.so)
modules=()
[ "$module" = none ] || modules=("$module")
# found NAME... prints the installed files of these names.
found() {
    local args=() name
    for name; do args+=(-o -name "$name"); done
    find "$prefix" \( "${args[@]:1}" \) -print | sort
}

# probe REQUEST... runs find_package(LumoraPlatform REQUEST... CONFIG REQUIRED)
# on the prefix, its output in $work/probe.out; the status is find_package's.
probe() {
    local request
    request=$(IFS=';'; echo "$*")
    rm -rf "$work/probe-build"
    "$cmake" -S "$here/probe" -B "$work/probe-build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_PREFIX_PATH="$prefix" -DREQUEST="$request" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/probe.out" 2>&1
}

"$cmake" --install "$build" --prefix "$prefix" --component platform >/dev/null
[ -f "$prefix/include/lumora/log.h" ] || fail "the platform component installs no headers"
[ -z "$(found "${standins[@]}" "${modules[@]}")" ] ||
    fail "the platform component installs stand-ins:"$'\n'"$(found "${standins[@]}" "${modules[@]}")"

# The platform component alone is a device's: on a workstation the package
# says what is missing and what to install, rather than handing out a library
# the linker cannot resolve.
! probe "$version" || fail "find_package accepts a workstation install without the stand-ins"
message=$(tr -s ' \n' ' ' <"$work/probe.out")
reason=${message#*Reason given by package: }
[ "$reason" != "$message" ] || fail "find_package's refusal gives no reason:"$'\n'"$(cat "$work/probe.out")"
[[ $reason != *";"* ]] || fail "find_package's reason is a list, not a sentence: $reason"
for words in "${standins[@]}" "$(dirname "$(found liblumora.platform.so)")/lumora-platform/host lacks" \
             "Install the host-standins component" \
             "the platform component alone is for a device image"; do
    grep -q -F -- "$words" <<<"$reason" || fail "find_package's refusal does not say '$words':"$'\n'"$(cat "$work/probe.out")"
done
echo "platform component alone: refused, saying why"

"$cmake" --install "$build" --prefix "$prefix" --component host-standins >/dev/null

# Version requests, against the project's version: the same major version
# and no more than the installed one is accepted.
IFS=. read -r major minor patch <<<"$version"
[ -n "$patch" ] || fail "version '$version' is not major.minor.patch"
cases=("$version EXACT|yes" "$major.$minor|yes" "$major|yes" "$major.$((minor + 1))|no" "$((major + 1))|no"
       "$major.$minor.$((patch + 1)) EXACT|no")
[ "$major" -eq 0 ] || cases+=("$((major - 1))|no")
for case in "${cases[@]}"; do
    request=${case%|*} accepted=${case#*|}
    # shellcheck disable=SC2086
    if probe $request; then
        [ "$accepted" = yes ] || fail "find_package accepts version request '$request' of $version"
        grep -q -F "found LumoraPlatform $version in " "$work/probe.out" ||
            fail "find_package '$request' found another version:"$'\n'"$(cat "$work/probe.out")"
    else
        [ "$accepted" = no ] || fail "find_package refuses version request '$request' of $version:"$'\n'"$(cat "$work/probe.out")"
        grep -q -F "version: $version" "$work/probe.out" ||
            fail "find_package '$request' refused for another reason:"$'\n'"$(cat "$work/probe.out")"
    fi
done
echo "version requests against $version: ok"

# The whole tree moved elsewhere keeps working: nothing in it names the
# folder it was installed to.
staging=$prefix
prefix=$work/moved/elsewhere/prefix
mkdir -p "$(dirname "$prefix")"
mv "$staging" "$prefix"
! grep -r -l -F "$staging" "$prefix" || fail "these installed files name the folder installed to"
probe "$version" EXACT || fail "find_package fails on the moved tree:"$'\n'"$(cat "$work/probe.out")"
grep -q -F "in $prefix/" "$work/probe.out" || fail "find_package found another tree:"$'\n'"$(cat "$work/probe.out")"

pcdir=$(dirname "$(found lumora-platform.pc)")
[ -n "$pcdir" ] && [ "$pcdir" != . ] || fail "no lumora-platform.pc installed"
export PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir
[ "$(pkg-config --modversion lumora-platform)" = "$version" ] ||
    fail "lumora-platform.pc has version $(pkg-config --modversion lumora-platform), not $version"
libdir=$(realpath "$(pkg-config --variable=libdir lumora-platform)")
[ "$libdir" = "$(dirname "$pcdir")" ] || fail "pkg-config's libdir $libdir is not the prefix's $(dirname "$pcdir")"
[ "$(realpath "$(pkg-config --variable=includedir lumora-platform)")" = "$prefix/include" ] ||
    fail "pkg-config's includedir $(pkg-config --variable=includedir lumora-platform) is not $prefix/include"
library=$libdir/liblumora.platform.so
[ -f "$library" ] || fail "no $library"

# Exactly the library, its stand-ins, headers and package files are installed.
private=$libdir/lumora-platform/host
installed=$(find "$prefix" ! -type d | sort)
expected=$( (printf '%s\n' "$library" "${standins[@]/#/$private/}" "${modules[@]/#/$private/}" \
                 "$pcdir/lumora-platform.pc" \
                 "$libdir"/cmake/LumoraPlatform/LumoraPlatform{Config,ConfigVersion,Targets}.cmake
             find "$libdir/cmake/LumoraPlatform" -name 'LumoraPlatformTargets-*.cmake'
             find "$prefix/include/lumora" -name '*.h') | sort)
[ "$installed" = "$expected" ] || fail "the install holds:"$'\n'"$installed"$'\n'"instead of:"$'\n'"$expected"
[ -n "$(find "$libdir/cmake/LumoraPlatform" -name 'LumoraPlatformTargets-*.cmake')" ] ||
    fail "no per-configuration targets file installed"

# The stand-ins lie in the private folder alone, never in a folder that
# other programs search.
for name in "${standins[@]}"; do
    [ "$(found "$name")" = "$private/$name" ] || fail "$name installed as '$(found "$name")', not $private/$name"
done
bash "$here/check_runpath.sh" "$readelf" "$prefix" "$library" "${standins[@]/#/$private/}"
[ "$(sed -n -E 's/.*\(RUNPATH\).*\[(.*)\]/\1/p' < <("$readelf" -d "$library"))" = '$ORIGIN/lumora-platform/host' ] ||
    fail "the installed library's RUNPATH is not \$ORIGIN/lumora-platform/host"

# The package names no dependency beyond the library itself (the prefix's
# own name aside, which is random).
! cat "$libdir"/cmake/LumoraPlatform/* "$pcdir"/* | sed "s|$prefix|PREFIX|g" |
    grep -E 'GTest|gtest|gmock|googletest|nlohmann|[Bb]enchmark|PNG|png|find_dependency|INTERFACE_LINK_LIBRARIES|lumora_warnings|host_[a-z]' ||
    fail "the installed package names a dependency"
! grep -q -E '^Requires' "$pcdir/lumora-platform.pc" || fail "lumora-platform.pc requires other packages"

# Each installed header compiles alone, with the package's flags only.
cflags=$(pkg-config --cflags lumora-platform)
for header in "$prefix"/include/lumora/*.h; do
    echo "#include \"lumora/$(basename "$header")\"" |
        "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only $cflags -x c++ - ||
        fail "$(basename "$header") does not compile on its own"
done

[ "$mode" = consume ] || { echo "installed tree: ok"; exit 0; }

# The same program built both ways.
"$cmake" -S "$consumer" -B "$work/cmake-build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null
package_dir=$(sed -n 's/^LumoraPlatform_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
[ "$package_dir" = "$libdir/cmake/LumoraPlatform" ] || fail "CMake found the package in '$package_dir'"
"$cmake" --build "$work/cmake-build" >/dev/null

mkdir -p "$work/pc-build"
# The consumer chooses how its program finds the library; pkg-config names no
# RUNPATH, as is usual.
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/pc-build/consumer" "$consumer/main.cpp" \
    $(pkg-config --cflags --libs lumora-platform) -Wl,-rpath,"$libdir"

echo "ro.consumer.greeting=hello" >"$work/consumer.properties"
mkdir -p "$work/run"
for program in "$work/cmake-build/consumer" "$work/pc-build/consumer"; do
    how=${program#"$work"/}
    # Every library the program loads from the prefix is the installed one.
    resolved=$(ldd "$program")
    for name in liblumora.platform.so "${standins[@]}"; do
        case $name in
        liblumora.platform.so) expected=$library ;;
        *) expected=$private/$name ;;
        esac
        grep -q -F "$name => $expected " <<<"$resolved" || fail "$how: $name is not loaded from $expected:"$'\n'"$resolved"
    done
    ! grep -q -F "$build" <<<"$resolved" || fail "$how loads from the build tree:"$'\n'"$resolved"

    # As a new user runs it, with no LUMORA_* setting at all: the runtime
    # answers, and the unset property reads empty.
    (cd "$work/run" && "$program") >"$work/out" 2>"$work/err" ||
        fail "$how, with no settings, exited with $?:"$'\n'"$(cat "$work/out" "$work/err")"
    expected_out=$'job sum 136\ninference copied its input\nproperty \'\' (0)\nelapsed ok'
    [ "$(cat "$work/out")" = "$expected_out" ] ||
        fail "$how, with no settings, printed:"$'\n'"$(cat "$work/out")"$'\n'"instead of:"$'\n'"$expected_out"

    # With the stand-ins' settings: debug lines, a trace and a property file.
    trace=$work/trace.json
    (cd "$work/run" && LUMORA_ULOG_DETAILS_LEVEL=5 LUMORA_PROPERTIES=$work/consumer.properties \
        LUMORA_TRACE_FILE=$trace "$program") >"$work/out" 2>"$work/err" ||
        fail "$how exited with $?:"$'\n'"$(cat "$work/out" "$work/err")"
    expected_out=$'job sum 136\ninference copied its input\nproperty \'hello\' (5)\nelapsed ok'
    [ "$(cat "$work/out")" = "$expected_out" ] ||
        fail "$how printed:"$'\n'"$(cat "$work/out")"$'\n'"instead of:"$'\n'"$expected_out"
    for message in ' D consumer: debug message 5' ' E consumer: error message seen'; do
        grep -q -F "$message" "$work/err" || fail "$how logged no '$message':"$'\n'"$(cat "$work/err")"
    done
    grep -q -F '"consumer:jobs"' "$trace" || fail "$how traced no section:"$'\n'"$(cat "$trace")"
    echo "$how: ok"
done

# The uninstall target removes what an install put in place, and only that.
removable=$work/uninstalled/prefix
"$cmake" --install "$build" --prefix "$removable" >/dev/null
[ -n "$(find "$removable" -type f -print -quit)" ] || fail "the install put no file in $removable"
mkdir -p "$removable/kept" && touch "$removable/kept/mine"
"$cmake" --build "$build" --target uninstall >"$work/uninstall.out" 2>&1 ||
    fail "the uninstall target failed:"$'\n'"$(cat "$work/uninstall.out")"
left=$(find "$removable" \( -type f -o -type l \) ! -path "$removable/kept/mine" -print)
[ -z "$left" ] || fail "the uninstall target left:"$'\n'"$left"
[ -f "$removable/kept/mine" ] || fail "the uninstall target removed a file it did not install"
echo "uninstall: ok"
