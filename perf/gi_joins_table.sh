#!/bin/sh
# The tables of global illumination where features meet, printed. The shape table at its larger
# size: every shape kind, placement (direct, instance at scale 1 and 2), texture and GI road in a
# closed box, each region's mean over the path-traced one (a "!" marks a region outside its
# noise), and the caustic of a glass ball placed each way (the suite runs a small crossing of the
# shape table). The tables of lights (every lightAdd kind and wrapper, lamps, skies, a contact
# shadow, a glossy floor) print each cell's regions: the ratio of the mean of the cell's two draws
# to the reference's mean, the difference of the draws, the standard error and the tolerance in
# percent, and whether the region passes.
#
#   perf/gi_joins_table.sh [build folder]      (default: build)
#
# VORN_GI_TABLE_KINDS=csg,implicit limits it to those shape kinds; VORN_GI_TABLE_KEEP=folder keeps
# every script and picture there (the shape table's); VORN_GI_LIGHT_KINDS=rectangle,fade(area) limits
# the table of light kinds to those kinds and compositions.
set -e
build=${1:-build}
test=$build/tests/gi_joins_table_tests
if [ ! -x "$test" ]; then
    echo "no $test: build the target gi_joins_table_tests first" >&2
    exit 1
fi
VORN_GI_TABLE=large exec "$test" --gtest_brief=1
