#!/bin/sh
# The table of global illumination where features meet, at its larger size: every shape kind,
# placement (direct, instance at scale 1 and 2), texture and GI road in a closed box, each
# region's mean over the path-traced one (a "!" marks a region outside its noise), and the
# caustic of a glass ball placed each way. It runs the end-to-end test's whole table and prints
# it; the suite runs a small crossing of it.
#
#   perf/gi_joins_table.sh [build folder]      (default: build)
#
# VORN_GI_TABLE_KINDS=csg,implicit limits it to those shape kinds; VORN_GI_TABLE_KEEP=folder keeps
# every script and picture there.
set -e
build=${1:-build}
test=$build/tests/gi_joins_table_tests
if [ ! -x "$test" ]; then
    echo "no $test: build the target gi_joins_table_tests first" >&2
    exit 1
fi
VORN_GI_TABLE=large exec "$test" --gtest_brief=1
