#!/bin/bash
# The benchmark on 1, 2, 4 and 8 render threads (or the counts given), each run in a folder of its
# own: the render time of every stage, rays per second, and the speed-up over the first count.
# BENCH_RUNS=n runs each count n times and shows each column's best run (the stages of a tenth of a
# second move by a fifth between runs on a shared machine); BENCH_SIZE=small renders 160 x 100
# (the stages before the pixels do the same work at either size).
# Each count is set by `threads N;` before the benchmark scene. That command ends the scene's frame,
# which moves the random numbers on: the run times the benchmark as a second frame would draw it,
# the same scene and work, but another picture and a slightly other ray count than the plain run
# of the program (compare programs through this same route, not against a plain run).
# Usage: [BENCH_RUNS=n] [BENCH_SIZE=small] perf/benchmark_threads.sh [build/app/vornbench] [threads ...]
set -euo pipefail
exe=$(realpath "${1:-build/app/vornbench}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
runs=${BENCH_RUNS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=""
printf '%-8s %9s %9s %9s %10s %9s %10s %8s\n' threads total photons precache irradiance final Mrays/s speed-up
for n in "${counts[@]}"; do
    mkdir -p "$work/$n"
    printf 'threads %d;\ninclude "dizavo:wRomDisk/VornBench.vs";\n' "$n" >"$work/$n/run.vs"
    : >"$work/$n/rows"
    for ((r = 0; r < runs; r++)); do
        out=$(cd "$work/$n" && VORNBENCH_SIZE="${BENCH_SIZE:-}" VORNBENCH_SCRIPT=run.vs "$exe" -pstdio | tr -d '\r')
        field() { sed -n "s/^\*\*\*  *$1 *: \([0-9.]*\).*/\1/p" <<<"$out" | head -1; }
        rate=$(sed -n 's/.*(\([0-9.]*\) Mrays\/s).*/\1/p' <<<"$out" | head -1)
        echo "$(field "[A-Za-z]* render time") $(field "Photon maps") $(field Precaching) $(field "Irradiance pass") $(field "Final render") $rate" >>"$work/$n/rows"
    done
    # Each column's best: the least time, the most rays a second.
    read -r total photons precache irradiance final rate < <(awk '
        NR == 1 { for (i = 1; i <= 6; i++) b[i] = $i; next }
        { for (i = 1; i <= 5; i++) if ($i < b[i]) b[i] = $i; if ($6 > b[6]) b[6] = $6 }
        END { print b[1], b[2], b[3], b[4], b[5], b[6] }' "$work/$n/rows")
    [ -n "$first" ] || first=$total
    printf '%-8s %9s %9s %9s %10s %9s %10s %8.2f\n' "$n" "$total" "$photons" "$precache" "$irradiance" "$final" "$rate" \
        "$(awk -v a="$first" -v b="$total" 'BEGIN { print a / b }')"
done
