// What the script side knows of a vertex map: it is counted like any bare
// shared object, and a description reads its entry count and dimension. The
// mesh subsystem builds every vertex-map kind on this base.
//
// A link keeps a bare map as a SharedCountedObject pointer and hands it out
// as the map itself, so this base (and through it SharedCountedObject) must
// stay the first base of every map class.
#pragma once

#include <cstdint>

#include "core/update_timer.h"
#include "script/shared_link.h"

class VertexMapBase : public SharedCountedObject {
public:
    VertexMapBase() = default;
    ~VertexMapBase() override {}

    // Compared by the change tracing of meshes.
    UpdateTimerValue updateStamp;
    // Number of entries.
    uint64_t size = 0;
    // Bits 0-1 index kind (1 per point, 2 per polygon corner, 3 per triangle
    // corner), bits 2-3 side layout, bit 4 no bump-row cache; other bits are
    // carried along.
    uint32_t flags = 0;
    // Values per sample.
    int32_t dimension = 0;
};

// The map a link holds, seen through its base (null for an empty link).
inline VertexMapBase* vertexMapBaseOf(const VmapLink& link) {
    return static_cast<VertexMapBase*>(link.linkedPointer());
}
