#!/usr/bin/env bash
# check_walls.sh CHECK ...
# Holds the build's walls between folders:
#   roots SOURCE_DIR BINARY_DIR ROOTS MANIFEST
#                 every include folder of every target in MANIFEST (lines of
#                 target, its folder and its include folders, tab-separated,
#                 the folders ;-separated) that lies in the source tree is a
#                 root of ROOTS that the target's folder may use; and no
#                 source in the tree includes by a path that climbs out of
#                 the roots ("../" or an absolute path)
#   compile COMPILER SOURCE HEADER TARGET DIR...
#                 SOURCE, which includes HEADER, does not compile with the
#                 include folders DIR... of TARGET, for want of HEADER
set -euo pipefail
check=$1
shift

fail() { echo "FAIL: $*" >&2; exit 1; }

source_folders=(include platform src host tests testing bench examples tools)

# inside() is whether folder $1 is $2 or lies under it.
inside() { [ "$1" = "$2" ] || [[ "$1" == "$2"/* ]]; }

check_roots() {
    local source_dir=$1 binary_dir=$2 roots=$3 manifest=$4
    local -A users=()
    local root folders
    while read -r root folders; do
        users[$root]=$folders
    done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$roots")

    # The folders that hold the tree's sources.
    local -A sources=()
    local source
    for source in "${source_folders[@]}"; do sources[$source]=1; done

    local faults=() targets=0 target folder dirs dir relative allowed user
    while IFS=$'\t' read -r target folder dirs; do
        targets=$((targets + 1))
        folder=${folder#"$source_dir"/}
        IFS=';' read -ra dirs <<< "$dirs"
        for dir in "${dirs[@]}"; do
            dir=${dir%/}
            # Generated folders, downloads and what lies outside the tree
            # are no source folder's own.
            if inside "$dir" "$binary_dir" || ! inside "$dir" "$source_dir"; then continue; fi
            relative=${dir#"$source_dir"}
            relative=${relative#/}
            if [ -n "$relative" ] && [ -z "${sources[${relative%%/*}]+set}" ]; then continue; fi
            if [ -z "${users[${relative:-.}]+set}" ]; then
                faults+=("$target ($folder) includes from ${relative:-the top}/, which is no include root of $roots")
                continue
            fi
            allowed=0
            for user in ${users[${relative:-.}]}; do
                if [ "$user" = . ] || inside "$folder" "$user"; then allowed=1; fi
            done
            if [ $allowed = 0 ]; then
                faults+=("$target ($folder) includes from $relative/ across its wall: only ${users[$relative]} may")
            fi
        done
    done < "$manifest"
    [ $targets -gt 0 ] || fail "no targets in $manifest"

    local climbing
    climbing=$(cd "$source_dir" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./|/)' \
        --include='*.cpp' --include='*.h' --include='*.def' \
        "${source_folders[@]}" || true)
    while IFS= read -r line; do
        [ -n "$line" ] && faults+=("$line: an include that climbs out of the roots")
    done <<< "$climbing"

    if [ ${#faults[@]} -gt 0 ]; then
        printf 'FAIL: %s\n' "${faults[@]}" >&2
        exit 1
    fi
    echo "walls: $targets targets include from their roots alone"
}

check_compile() {
    local compiler=$1 source=$2 header=$3 target=$4
    shift 4
    local flags=() dir output
    for dir in "$@"; do flags+=("-I$dir"); done
    if output=$("$compiler" -std=c++17 -fsyntax-only "${flags[@]}" "$source" 2>&1); then
        fail "$target reaches $header: $(basename "$source") compiles with its include folders"
    fi
    if ! grep -qF "$header" <<< "$output" || ! grep -qiE "no such file|file not found" <<< "$output"; then
        echo "$output" >&2
        fail "$(basename "$source") fails with $target's include folders, but not for want of $header"
    fi
    echo "walls: $target cannot include $header"
}

case $check in
    roots) check_roots "$@" ;;
    compile) check_compile "$@" ;;
    *) fail "unknown check $check" ;;
esac
