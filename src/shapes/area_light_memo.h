// What a thread's last evaluation of each area light worked out from its ray's weight alone: the
// grid step and the spread threshold, which cost a logarithm and a power. The rays of one pixel,
// or of one depth of a path, mostly come with the same weight, and the next evaluation of the
// light on the thread takes them as they were worked out, for the same weight only.
//
// A thread root holds one table, used by that thread alone (no sharing, no atomics), cleared
// whenever the root is linked to a scene.
#pragma once

#include <cstdint>

class AreaLightMemos {
public:
    enum { slots = 8 };

    struct Entry {
        void const* light = nullptr;
        // The weight (as the light takes it, below 1) the two were worked out for; -1 for none.
        float levelWeight = -1.0f;
        float levelStep = 0.0f;
        float levelThreshold = 0.0f;
    };

    // The entry of that light (another light's entry in its slot is taken over, emptied).
    Entry& of(void const* light) {
        Entry& e = entries_[slotOf(light)];
        if (e.light != light) {
            e = Entry{};
            e.light = light;
        }
        return e;
    }
    void clear() {
        for (Entry& e : entries_)
            e = Entry{};
    }

private:
    static unsigned slotOf(void const* light) {
        // Lights are separate allocations of some tens of bytes: the bits above the alignment,
        // mixed, spread them over the slots.
        uint64_t a = reinterpret_cast<uintptr_t>(light) >> 4;
        return unsigned((a * 0x9E3779B97F4A7C15ull) >> 61) & (slots - 1);
    }

    Entry entries_[slots];
};
