// The change-trace record with which the animated scene asks meshes and
// materials whether they changed since it last looked.
#pragma once

#include <cstdint>

#include "core/update_timer.h"

struct DirtTraceOp {
    // The stamp the asker last processed.
    UpdateTimerValue stamp;
    // Low four bits: query kind (2 = compare update stamps) and pending bits;
    // clearing them reports a change.
    uint32_t flags = 0;
};
