#!/usr/bin/env bash
# check_runpath.sh READELF ROOT FILE...
# Holds each shared object's RUNPATH (and RPATH) to exactly the folders it
# needs, all inside ROOT (a build tree or an install prefix):
#   - no empty entry (the loader reads it as the current folder)
#   - no relative entry other than one starting with $ORIGIN
#   - every entry, $ORIGIN expanded, is a folder inside ROOT
#   - every entry holds one of the object's DT_NEEDED libraries
#   - every DT_NEEDED library other than the C/C++ runtime's is found in one
set -euo pipefail
readelf=$1 root=$2
shift 2

fail() { echo "FAIL: $*" >&2; exit 1; }

root=$(realpath "$root")
runtime='^(libc|libm|libdl|libpthread|librt|libstdc\+\+|libc\+\+|libgcc_s|ld-linux.*)\.so'

for file in "$@"; do
    [ -f "$file" ] || fail "no file $file"
    name=$(basename "$file")
    origin=$(dirname "$(realpath "$file")")
    dynamic=$("$readelf" -d "$file")
    needed=$(sed -n -E 's/.*\(NEEDED\).*\[(.*)\]/\1/p' <<<"$dynamic" | grep -v -E "$runtime" || true)

    folders=()
    # One line per tag; an empty tag value still counts as one empty entry.
    while IFS= read -r value; do
        while IFS= read -r entry; do
            case $entry in
            '') fail "$name: RUNPATH '$value' has an empty entry" ;;
            '$ORIGIN'* | '${ORIGIN}'*) rest=${entry#*ORIGIN}; resolved=$origin${rest#\}} ;;
            /*) resolved=$entry ;;
            *) fail "$name: RUNPATH '$value' has the relative entry '$entry'" ;;
            esac
            resolved=$(realpath -m "$resolved")
            case $resolved/ in
            "$root"/*) ;;
            *) fail "$name: RUNPATH entry '$entry' ($resolved) lies outside $root" ;;
            esac
            [ -d "$resolved" ] || fail "$name: RUNPATH entry '$entry' ($resolved) is no folder"
            supplies=no
            for library in $needed; do
                [ -e "$resolved/$library" ] && supplies=yes
            done
            [ $supplies = yes ] || fail "$name: RUNPATH entry '$entry' ($resolved) holds none of its needed libraries"
            folders+=("$resolved")
        done < <(awk -F: '{ if (NF == 0) print ""; for (i = 1; i <= NF; i++) print $i }' <<<"$value")
    done < <(sed -n -E 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p' <<<"$dynamic")

    for library in $needed; do
        found=no
        for folder in "${folders[@]}"; do
            [ -e "$folder/$library" ] && found=yes
        done
        [ $found = yes ] || fail "$name: needs $library, which no RUNPATH entry holds"
    done
    echo "$name: RUNPATH ok (${folders[*]:-none})"
done
