// Event records shared by frames, responders and the back ends.
#pragma once

#include "platform/pgui/pg_types.h"

// A toolkit key code (the key counters index 0..255).
typedef uint32_t pgKey;

struct pgMouseState {
    pgPoint position;                     // frame pixels from the top left corner
    unsigned char buttons[3] = {0, 0, 0}; // left, middle, right: 1 pressed, 0 released
};

struct pgMouseChange {
    pgMouseState state;                 // the new state
    int32_t dx = 0, dy = 0;             // new minus previous position
    signed char buttons[3] = {0, 0, 0}; // 1 just pressed, -1 just released, 0 unchanged
};
