#!/usr/bin/env bash
# check_abi.sh CHECK NM READELF LIBRARY [LIST [ARGUMENT...]]
# Holds the built library's binary interface against a checked-in list:
#   exports       defined dynamic symbols == LIST, and all of them functions
#   imports       undefined dynamic symbols without a C/C++ runtime version == LIST
#   android-api   (LIST BIONIC_LIST MINIMUM) every import of the C library is in
#                 BIONIC_LIST, and every import has an Android API level (LIST's
#                 or BIONIC_LIST's), none above MINIMUM
#   needed        DT_NEEDED entries (C/C++ runtimes aside) == LIST, SONAME == file name
#   android-loader  the ELF that Android's loader takes: every PT_LOAD aligned to
#                 16 KiB or more, PT_GNU_RELRO, BIND_NOW, no text relocations,
#                 a stack that is not executable
#   static-state  with LIST the library's GNU ld link map: nothing but the C
#                 runtime's start-up objects in the start-up arrays or the
#                 writable sections, so no initialiser, finaliser or writable
#                 state of the library's own objects or of an archive
#   serves        (OTHER PREFIX) every symbol starting with PREFIX that the
#                 library OTHER imports is a function the library exports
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
    # Each line of LIST is a level and a symbol.
    same "imported platform symbols" "$(listed | sed -E 's/^[^ ]+ +//' | LC_ALL=C sort)" "$actual"
    ;;
android-api)
    # LIST is the platform imports' list with their levels; bionic's list
    # gives the C library's symbols with theirs.
    bionic=$6 minimum=$7
    [ -f "$bionic" ] || fail "no list of bionic's symbols at $bionic"
    # Every import of the C library (glibc's, by its versions, here), and
    # every platform import, as "<level> <symbol>".
    imports=$( ("$nm" -D --undefined-only "$lib" | awk '$NF ~ /@GLIBC_/ { sub(/@.*/, "", $NF); print "libc", $NF }'
                listed) | LC_ALL=C sort -u)
    faults=$(awk -v minimum="$minimum" '
        NR == FNR { if ($0 !~ /^#/ && NF == 3) bionic[$1] = $3; next }
        {
            level = $1; symbol = $0; sub(/^[^ ]+ +/, "", symbol)
            if (level == "vendor") next
            from = "Android"
            if (level == "libc") {
                if (!(symbol in bionic)) { print symbol ": the C library serves it on a device, but bionic arm64 does not export it"; next }
                level = bionic[symbol]; from = "bionic"
            } else if (level !~ /^[0-9]+$/ || symbol == "" || symbol == $0) {
                print "\"" $0 "\" gives no level (a number, libc or vendor) and symbol"; next
            }
            if (level + 0 > minimum + 0) print symbol ": " from " has it from API " level ", above the minimum of API " minimum
        }' "$bionic" - <<<"$imports")
    [ -z "$faults" ] || fail "$(basename "$lib") imports what Android $minimum lacks:"$'\n'"$faults"
    echo "$(grep -c -E '^libc ' <<<"$imports") imports of the C library and $(grep -c -v -E '^(libc|vendor) ' <<<"$imports") of Android's libraries, all at API $minimum or below"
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
android-loader)
    headers=$("$readelf" -l -W "$lib")
    dynamic=$("$readelf" -d "$lib")
    # Each PT_LOAD's alignment, and its offset and address agree within it.
    while read -r offset address align; do
        [ $((align)) -ge 16384 ] ||
            fail "a PT_LOAD segment (at $address) is aligned to $align, below the 16 KiB of a phone's largest pages"
        [ $((offset % 16384)) -eq $((address % 16384)) ] ||
            fail "a PT_LOAD segment's offset $offset and address $address differ within a 16 KiB page"
    done < <(awk '$1 == "LOAD" { print $2, $3, $NF }' <<<"$headers")
    grep -q -E '^ *LOAD ' <<<"$headers" || fail "no PT_LOAD segment"
    grep -q -E '^ *GNU_RELRO ' <<<"$headers" || fail "no PT_GNU_RELRO segment: relocated data stays writable"
    grep -q -E '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' <<<"$dynamic" ||
        fail "no BIND_NOW: the library binds lazily here, while Android binds every symbol at load"
    ! grep -q -E '\(TEXTREL\)|\(FLAGS\).*\bTEXTREL\b' <<<"$dynamic" || fail "the library has text relocations"
    stack=$(awk '$1 == "GNU_STACK" { for (i = 7; i < NF; i++) printf "%s", $i; print "" }' <<<"$headers")
    [ -n "$stack" ] || fail "no PT_GNU_STACK: the loader may give the process an executable stack"
    [[ $stack != *E* ]] || fail "the library asks for an executable stack (PT_GNU_STACK $stack)"
    ;;
static-state)
    # What each input file of the link put in the start-up arrays and the
    # writable sections (GNU ld's default names; RELRO data is read-only once
    # relocated): only the C runtime's start-up objects, crt*.o, may put
    # anything there, and the compiler's pointer to the exception personality
    # (DW.ref.*), which the loader writes once. Anything else is a static
    # initialiser or state of the library's own objects or of an archive.
    map=$list
    [ -f "$map" ] || fail "no link map $map"
    [ ! "$lib" -nt "$map" ] || fail "the link map $map is older than $(basename "$lib")"
    grep -q -F "Linker script and memory map" "$map" || fail "$map is not a GNU ld link map"
    output=$(sed -n -E 's/^OUTPUT\(([^ ]*) .*/\1/p' "$map")
    [ "$(basename "$output")" = "$(basename "$lib")" ] || fail "$map is the map of '$output', not of $(basename "$lib")"
    inputs=$(awk -v sections=" .preinit_array .init_array .fini_array .ctors .dtors .tdata .tbss .data .data1 .bss " '
        /^Linker script and memory map/ { map = 1; next }
        !map { next }
        /^[^ ]/ { out = index(sections, " " $1 " ") ? $1 : ""; pending = ""; next }
        out == "" { next }
        /^ [^ *]/ { if (NF == 1) { pending = $1; next }
                    if (NF >= 4) print out, $1, $3, $4
                    next }
        pending != "" && NF == 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { print out, pending, $2, $3; pending = "" }
    ' "$map")
    [ -n "$inputs" ] || fail "$map lists no input to the writable sections"
    faults=()
    while read -r out section size file; do
        [ "$size" != 0x0 ] || continue
        case $(basename "$file") in crt*.o) continue ;; esac
        [[ $section != *DW.ref.* ]] || continue
        case $out in
        .preinit_array | .init_array | .fini_array | .ctors | .dtors)
            faults+=("$file adds a static initialiser or finaliser ($((size)) bytes of $section in $out)") ;;
        *)
            faults+=("$file holds writable state ($((size)) bytes of $section in $out)") ;;
        esac
    done <<<"$inputs"
    [ ${#faults[@]} -eq 0 ] || fail "$(basename "$lib") has static state beyond the C runtime's:"$'\n'"$(printf '%s\n' "${faults[@]}")"
    ;;
serves)
    other=$list prefix=$6
    [ -f "$other" ] || fail "no library $other"
    wanted=$("$nm" -D --undefined-only "$other" |
             awk -v prefix="$prefix" '$1 == "U" && index($2, prefix) == 1 { sub(/@.*/, "", $2); print $2 }' |
             LC_ALL=C sort -u)
    [ -n "$wanted" ] || fail "$(basename "$other") imports nothing that starts with $prefix"
    served=$("$nm" -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort -u)
    missing=$(LC_ALL=C comm -23 <(echo "$wanted") <(echo "$served"))
    [ -z "$missing" ] || fail "$(basename "$lib") does not export what $(basename "$other") imports:"$'\n'"$missing"
    echo "$(basename "$lib") exports the $(wc -l <<<"$wanted") $prefix* functions $(basename "$other") imports"
    ;;
*)
    fail "unknown check '$check'"
    ;;
esac
echo "$check: ok"
