#!/usr/bin/env bash
# check_model.sh SPIN CC MODEL WORKDIR MODE [-DNAME=VALUE...]
# Builds spin's verifier of MODEL in WORKDIR and runs it exhaustively.
#   safety    assertions and end states: passes with no error
#   liveness  cycles without progress under weak fairness: passes with none
#   finds     passes when the search reports every assertion named in
#             EXPECT (a |-separated list of texts), and says how often
set -euo pipefail
spin=$1 cc=$2 model=$3 workdir=$4 mode=$5
shift 5
mkdir -p "$workdir"
cd "$workdir"
cp "$model" model.pml
"$spin" "$@" -a model.pml >spin.out
case $mode in
    safety | finds) verifier=-DSAFETY flags=() ;;
    liveness) verifier=-DNP flags=(-l -f) ;;
    *) echo "check_model.sh: unknown mode $mode" >&2; exit 2 ;;
esac
# The verifier is generated code; its warnings are spin's, not ours.
"$cc" -O2 -w "$verifier" -DCOLLAPSE -DMEMLIM=8192 -o pan pan.c
if [ "$mode" = finds ]; then
    ./pan -m1000000 -c0 -E >pan.out 2>&1 || true
    grep -E "states, stored|errors:" pan.out
    status=0
    IFS='|' read -r -a expected <<<"$EXPECT"
    for text in "${expected[@]}"; do
        count=$(grep -c -F "assertion violated ($text)" pan.out || true)
        echo "assertion ($text) violated on $count paths"
        [ "$count" -gt 0 ] || status=1
    done
    exit $status
fi
./pan -m1000000 "${flags[@]}" >pan.out 2>&1 || true
grep -E "states, stored|errors:|total actual memory|elapsed time" pan.out
if ! grep -q "errors: 0" pan.out || grep -q "Search not completed" pan.out; then
    cat pan.out
    echo "FAIL: spin found a fault in $(basename "$model") (trail: $workdir/model.pml.trail)"
    exit 1
fi
