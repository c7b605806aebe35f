#!/usr/bin/env bash
# check_abi.sh CHECK NM READELF LIBRARY [LIST]
# Holds the built library's binary interface against a checked-in list:
#   exports       defined dynamic symbols == LIST, and all of them functions
#   imports       undefined dynamic symbols without a C/C++ runtime version == LIST
#   needed        DT_NEEDED entries (C/C++ runtimes aside) == LIST, SONAME == file name
#   static-state  no compiler-made initialisers or finalisers, .init_array and
#                 .fini_array holding only the C runtime's own entry, and no
#                 writable object of the library's own
set -euo pipefail
check=$1 nm=$2 readelf=$3 lib=$4 list=${5:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

# listed() prints LIST without comments and blank lines, sorted.
listed() { sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$list" | LC_ALL=C sort; }

# same() compares two sorted lists and shows the difference.
same() {
    local what=$1 expected=$2 actual=$3
    if ! diff -u --label "expected $what" --label "actual $what" <(echo "$expected") <(echo "$actual"); then
        fail "$what of $(basename "$lib") differ from $(basename "$list")"
    fi
}

case $check in
exports)
    symbols=$("$nm" -D --defined-only -C "$lib")
    not_functions=$(awk '$2 != "T"' <<<"$symbols")
    [ -z "$not_functions" ] || fail "exported symbols that are not functions:"$'\n'"$not_functions"
    same "exported functions" "$(listed)" "$(cut -d' ' -f3- <<<"$symbols" | LC_ALL=C sort)"
    ;;
imports)
    actual=$("$nm" -D --undefined-only -C "$lib" | awk '$1 == "U"' | sed -E 's/^ *U //' |
             grep -v -E '@(GLIBC|GLIBCXX|CXXABI|GCC)_' | LC_ALL=C sort || true)
    same "imported platform symbols" "$(listed)" "$actual"
    ;;
needed)
    dynamic=$("$readelf" -d "$lib")
    needed=$(sed -n -E 's/.*\(NEEDED\).*\[(.*)\]/\1/p' <<<"$dynamic")
    paths=$(grep / <<<"$needed" || true)
    [ -z "$paths" ] || fail "libraries linked by path: $paths"
    platform=$(grep -v -E '^(libc|libm|libdl|libpthread|libstdc\+\+|libc\+\+|libgcc_s|ld-linux.*)\.so' <<<"$needed" |
               LC_ALL=C sort || true)
    same "needed libraries" "$(listed)" "$platform"
    soname=$(sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p' <<<"$dynamic")
    [ "$soname" = "$(basename "$lib")" ] || fail "SONAME is '$soname', not $(basename "$lib")"
    ;;
static-state)
    made=$("$nm" "$lib" | grep -E '_GLOBAL__sub_[ID]_|_GLOBAL__I_|_GLOBAL__D_' || true)
    [ -z "$made" ] || fail "compiler-made initialisers or finalisers:"$'\n'"$made"
    sections=$("$readelf" -S -W "$lib")
    ! grep -q -E '\.(ctors|dtors) ' <<<"$sections" || fail "the library has .ctors or .dtors"
    relocations=$("$readelf" -r -W "$lib")
    symbols=$("$nm" "$lib")
    # Each array must hold one pointer, to the C runtime's frame_dummy or
    # __do_global_dtors_aux.
    for pair in .init_array:frame_dummy .fini_array:__do_global_dtors_aux; do
        section=${pair%%:*} owner=${pair##*:}
        read -r address size < <(awk -v s="$section" '{ for (i = 1; i < NF; i++) if ($i == s) { print $(i+2), $(i+4); exit } }' <<<"$sections")
        [ -n "${address:-}" ] || fail "no $section section"
        [ $((16#$size)) -eq 8 ] || fail "$section holds $((16#$size / 8)) entries, not only the C runtime's"
        target=$(awk -v a="$address" 'tolower($1) ~ ("^0*" a "$") { print $NF; exit }' <<<"$relocations")
        [ -n "$target" ] || fail "no relocation for the $section entry at $address"
        owner_address=$(awk -v o="$owner" '$3 == o { print $1; exit }' <<<"$symbols")
        [ $((16#$target)) -eq $((16#${owner_address:-0})) ] ||
            fail "$section entry points at 0x$target, not at $owner (0x${owner_address:-?})"
    done
    # What the C runtime and the linker put in the writable sections.
    runtime='^(_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__TMC_END__|__dso_handle|completed\.[0-9]+|DW\.ref\..*|__(frame_dummy_init|do_global_dtors_aux_fini)_array_entry|__bss_start|_edata|_end)$'
    state=$(awk '$2 ~ /^[bBdD]$/ { print $3 }' <<<"$symbols" | grep -v -E "$runtime" || true)
    [ -z "$state" ] || fail "writable objects of the library's own:"$'\n'"$state"
    ;;
*)
    fail "unknown check '$check'"
    ;;
esac
echo "$check: ok"
