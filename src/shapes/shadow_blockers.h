// The shapes that last stopped a thread's shadow rays, one for each light. Neighbouring shading
// points, and the samples of one area light from one point, are mostly shadowed by the same
// object: the next shadow ray toward that light tests it before it walks the octree, and when it
// still stops the ray inside the ray's segment the answer is known without the walk (see
// Octree::blending). A remembered shape is only ever a hint that is tested again: a wrong or
// stale one costs one shape test, never a different answer.
//
// A thread root holds one table, used by that thread alone (no sharing, no atomics). The shapes
// it names belong to the scene the root is linked to: linking a root clears the table, so a
// shape of an earlier frame's scene is never asked.
#pragma once

#include <cstdint>

class Shape;

class ShadowBlockers {
public:
    enum { slots = 32 };

    // The remembered blocker of that light's shadow rays (null for none), to be read and replaced.
    // Lights share a slot by their address; a light that finds another light's entry there takes
    // the slot over with no blocker.
    Shape*& of(void const* light) {
        Entry& e = entries_[slotOf(light)];
        if (e.light != light) {
            e.light = light;
            e.shape = nullptr;
        }
        return e.shape;
    }
    void clear() {
        for (Entry& e : entries_)
            e = Entry{};
    }

private:
    struct Entry {
        void const* light = nullptr;
        Shape* shape = nullptr;
    };
    static unsigned slotOf(void const* light) {
        // Lights are separate allocations of some tens of bytes: the bits above the alignment,
        // mixed, spread them over the slots.
        uint64_t a = reinterpret_cast<uintptr_t>(light) >> 4;
        return unsigned((a * 0x9E3779B97F4A7C15ull) >> 59) & (slots - 1);
    }

    Entry entries_[slots];
};
