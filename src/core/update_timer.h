// Modification counting: an owner keeps an UpdateTimer and advances it when its content changes;
// users keep the UpdateTimerValue they last processed and compare it with the current one.
#pragma once

#include <cstdint>

struct UpdateTimer {
    uint64_t counter = 1;

    // Makes the counter odd (adds one when it is even); returns true.
    bool update() {
        if ((counter & 1) == 0) counter++;
        return true;
    }
};

struct UpdateTimerValue {
    uint64_t counter = 0;

    UpdateTimerValue() = default;
    UpdateTimerValue(UpdateTimer const& t) : counter(t.counter) {}

    // True when the other value's counter is below this one's.
    bool isOutOfDate(UpdateTimerValue const& other) const { return other.counter < counter; }
};
