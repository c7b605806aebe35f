#!/usr/bin/env bash
# run.sh BUILD_DIR runs every benchmark program of BUILD_DIR/bench, each with
# its own table, then prints all their ratios side by side, with the machine
# they were measured on.
set -euo pipefail
bench=$1/bench
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export LUMORA_BENCH_SUMMARY=$summary

# The single-threaded programs stay on one CPU, so that moving between CPUs
# adds no noise to their nanoseconds; the pool's needs several.
last_cpu=$(( $(nproc) - 1 ))
for program in log_bench trace_bench tarsi_bench; do
    echo "== $program"
    taskset -c "$last_cpu" "$bench/$program"
    echo
done
echo "== tpq_bench"
"$bench/tpq_bench"
echo
# The pool again with fewer CPUs than its workers and the caller, where it
# must not watch.
echo "== tpq_bench on CPUs 0 and 1"
taskset -c 0,1 "$bench/tpq_bench"
echo
# And with another process keeping half the CPUs busy, as a shared machine
# or a phone's other threads do.
echo "== tpq_bench with half the CPUs busy"
"$bench/tpq_bench" 9 --busy "$(( $(nproc) / 2 ))"
echo
echo "== demo_bench"
"$bench/demo_bench"
echo
# Built where the runtime's module is. It runs on the last four CPUs (one of
# them kept busy for some figures, two of them alone for others; where there
# are fewer, on all of them), with the selfie segmentation network that
# scripts/install-deps.sh fetches from npm. It links the module, so libgomp
# starts with the program: it is given the spin count the stand-in gives it
# where it opens the module itself (host/platform2/module.cpp).
if [ -x "$bench/tflite_bench" ]; then
    echo "== tflite_bench"
    if [ "$last_cpu" -ge 3 ]; then
        GOMP_SPINCOUNT=${GOMP_SPINCOUNT:-10000} taskset -c "$((last_cpu - 3))-$last_cpu" "$bench/tflite_bench"
    else
        GOMP_SPINCOUNT=${GOMP_SPINCOUNT:-10000} "$bench/tflite_bench"
    fi
    echo
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "== every ratio of this run (time measured / time of the other; below 1 is faster)"
echo "machine: ${cpu:-unknown CPU}, $(nproc) CPUs, $(uname -m), $(uname -r)"
awk -F'\t' '
    BEGIN { printf "%-18s %-42s %-36s %8s  %-8s %s\n", "family", "measured", "against", "figure", "goal", "met" }
    {
        met = ""
        if ($5 ~ /^<= /) met = ($4 + 0 <= substr($5, 4) + 0) ? "yes" : "no"
        unit = $6 == "" ? "x" : $6
        printf "%-18s %-42s %-36s %7.2f%s  %-8s %s\n", $1, $2, $3, $4, unit, $5, met
    }
' "$summary"
