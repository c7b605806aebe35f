#!/usr/bin/env bash
# drifted.sh LIST FROM TO EXPECTED COMMAND...
# Shows that a check catches a drifted list: LIST is copied with its line
# FROM replaced by TO (dropped when TO is empty), and COMMAND, run with the
# copy wherever its arguments name LIST, must fail with a message holding
# EXPECTED.
set -euo pipefail
list=$1 from=$2 to=$3 expected=$4
shift 4

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-drift.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/$(basename "$list")
awk -v from="$from" -v to="$to" '
    $0 == from && !done { done = 1; if (to != "") print to; next }
    { print }
    END { exit !done }' "$list" >"$copy" || fail "$(basename "$list") holds no line '$from'"

command=()
for argument; do
    if [ "$argument" = "$list" ]; then command+=("$copy"); else command+=("$argument"); fi
done
if "${command[@]}" >"$work/out" 2>&1; then
    fail "the check accepts $(basename "$list") with '$to' for '$from'"
fi
grep -q -F -- "$expected" "$work/out" || fail "the check refuses the drift, but not with '$expected':"$'\n'"$(cat "$work/out")"
echo "$(basename "$list") with '$to' for '$from': refused"
