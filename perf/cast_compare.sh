#!/bin/bash
# The octree's casts against Embree's on the shared cast scene: both programs run one after the
# other, ROUNDS times, on each thread count; every octree run must give the hit counts and
# distance sums below (the status is 1 when one differs). Prints each pair's ratios
# (octree / Embree): the rays per second of each set, the same with the build time added to the
# set's time (as the renderer pays it), the build times, and the build plus both sets.
# Usage: perf/cast_compare.sh SCENEDIR [BUILDDIR [ROUNDS [FLAGS]]] (threads from CAST_THREADS,
# default "1 8"; FLAGS are handed to octree_cast)
set -euo pipefail
scene=${1:?usage: perf/cast_compare.sh SCENEDIR [BUILDDIR [ROUNDS [FLAGS]]]}
build=${2:-build}
rounds=${3:-3}
flags=${4:-}
octree="$build/perf/octree_cast"
embree="$build/perf/embree_cast"
# The answers of the shared scene: hits and distance sums as printed.
expect_primary="hits 623877 sum 1356771.7523"
expect_diffuse="hits 999008 sum 99844.0521"
# Millions of rays of each set (24 bytes a ray).
mp=$(awk -v b="$(stat -c %s "$scene/primary.f32")" 'BEGIN { print b / 24e6 }')
md=$(awk -v b="$(stat -c %s "$scene/diffuse.f32")" 'BEGIN { print b / 24e6 }')
status=0
uptime
printf '%-7s %-5s %9s %9s %10s %10s %8s %8s\n' threads round primary diffuse prim+bld diff+bld build total
for n in ${CAST_THREADS:-1 8}; do
    for ((r = 1; r <= rounds; r++)); do
        if [ -n "$flags" ]; then o=$("$octree" "$scene" "$n" 0 "$flags" | tr -d '\r'); else o=$("$octree" "$scene" "$n" | tr -d '\r'); fi
        e=$("$embree" "$scene" "$n" | tr -d '\r')
        for set in primary diffuse; do
            want=expect_$set
            got=$(sed -n "s/^$set [0-9.]* Mrays\/s \(.*\)$/\1/p" <<<"$o")
            if [ "$got" != "${!want}" ]; then
                echo "!!! octree $set on $n threads: '$got', expected '${!want}'"
                status=1
            fi
        done
        awk -v n="$n" -v r="$r" -v mp="$mp" -v md="$md" '
            FNR == 1 { f++ }
            /^build/ { b[f] = $2 }
            /^primary/ { p[f] = $2 }
            /^diffuse/ { d[f] = $2 }
            END {
                # Seconds of each set.
                po = mp / p[1]; pe = mp / p[2]; dd = md / d[1]; de = md / d[2]
                printf "%-7s %-5s %9.3f %9.3f %10.3f %10.3f %8.3f %8.3f\n", n, r, pe / po, de / dd,
                    (b[2] + pe) / (b[1] + po), (b[2] + de) / (b[1] + dd), b[1] / b[2],
                    (b[2] + pe + de) / (b[1] + po + dd)
            }' <(echo "$o") <(echo "$e")
    done
done
uptime
exit $status
