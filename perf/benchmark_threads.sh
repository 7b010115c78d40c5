#!/bin/bash
# The benchmark on 1, 2, 4 and 8 render threads (or the counts given), each run in a folder of its
# own: the render time of every stage, rays per second, and the speed-up over the first count.
# Usage: perf/benchmark_threads.sh [build/app/vornbench] [threads ...]
set -euo pipefail
exe=$(realpath "${1:-build/app/vornbench}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=""
printf '%-8s %9s %9s %9s %9s %9s %10s %8s\n' threads total photons precache irradiance final Mrays/s speed-up
for n in "${counts[@]}"; do
    mkdir -p "$work/$n"
    printf 'threads %d;\ninclude "dizavo:wRomDisk/VornBench.vs";\n' "$n" >"$work/$n/run.vs"
    out=$(cd "$work/$n" && VORNBENCH_SCRIPT=run.vs "$exe" -pstdio | tr -d '\r')
    field() { sed -n "s/^\*\*\*  *$1 *: \([0-9.]*\).*/\1/p" <<<"$out" | head -1; }
    total=$(field "Benchmark render time")
    rate=$(sed -n 's/.*(\([0-9.]*\) Mrays\/s).*/\1/p' <<<"$out" | head -1)
    [ -n "$first" ] || first=$total
    printf '%-8s %9s %9s %9s %9s %9s %10s %8.2f\n' "$n" "$total" "$(field "Photon maps")" "$(field Precaching)" \
        "$(field "Irradiance pass")" "$(field "Final render")" "$rate" "$(awk -v a="$first" -v b="$total" 'BEGIN { print a / b }')"
done
