#!/usr/bin/env bash
# check_drift.sh CXX CHECK_SOURCE PLATFORM_DIR HEADER FROM TO EXPECTED INCLUDE_DIR...
# Shows that the check against Android's headers catches a drift: the
# library's platform headers are copied, FROM is replaced by TO in HEADER, and
# CHECK_SOURCE compiled against the copy (with Android's headers in the
# INCLUDE_DIRs) must fail with a message holding EXPECTED.
set -euo pipefail
cxx=$1 source=$2 platform=$3 header=$4 from=$5 to=$6 expected=$7
shift 7

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-drift.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/platform"
cp "$platform"/*.h "$work/platform/"
text=$(cat "$work/platform/$header")
drifted=${text/"$from"/"$to"}
[ "$drifted" != "$text" ] || fail "$header holds no '$from' to change"
printf '%s\n' "$drifted" >"$work/platform/$header"

includes=()
for dir; do includes+=(-isystem "$dir"); done
if "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$work" "${includes[@]}" "$source" >"$work/out" 2>&1; then
    fail "the check accepts $header with '$to' for '$from'"
fi
grep -q -F -- "$expected" "$work/out" || fail "the check refuses the drift, but not with '$expected':"$'\n'"$(cat "$work/out")"
echo "$header with '$to': refused"
