// A static vertex map of N floats per entry: texture coordinates, colours or any per-corner value.
// Stand-in until meshes are built: the stored layout and the bump row that texture mappings read.
#pragma once

#include <cstdint>

#include "script/mesh_ext.h"
#include "shapes/uv_data.h"

class VmapNDim : public VertexMap {
public:
    // The data is borrowed: entries * dim * samples floats, each entry's first sample first.
    VmapNDim(uint64_t entries, int32_t dim, int32_t sampleCount, float const* values)
        : VertexMap(entries, dim), data(values), samples(sampleCount) {}

    float const* data;
    int32_t samples; // time samples per entry

    // Floats per entry (0 for a malformed shape).
    uint64_t entryLength() const {
        return dimension > 0 && samples > 0 ? uint64_t(dimension) * uint64_t(samples) : 0;
    }
    // The first sample of entry i; i must be below entryCount.
    float const* entry(uint64_t i) const { return data + i * entryLength(); }

    // For triangle tri, how its barycentric weights change in the texture plane: U holds the
    // change of the first and the second weight per unit of u, V the same per unit of v. A map of
    // two-float entries holds the triangle's corners at entries 3 tri .. 3 tri + 2; a map whose
    // entries hold six floats or more holds one record (u0, v0, u1, v1, u2, v2) per triangle.
    // Zeros for a triangle out of range or one without area in the texture plane.
    void getBumpRowSafe(uv_data2d* out, unsigned long tri) const {
        out->U = vec2d(0.0f, 0.0f);
        out->V = vec2d(0.0f, 0.0f);
        uint64_t len = entryLength();
        if (!data || len < 2) return;
        vec2d t[3];
        if (len >= 6) {
            if (tri >= entryCount) return;
            float const* e = entry(tri);
            for (int k = 0; k < 3; k++)
                t[k] = vec2d(e[2 * k], e[2 * k + 1]);
        } else {
            if (entryCount < 3 || tri > (entryCount - 3) / 3) return;
            for (int k = 0; k < 3; k++) {
                float const* e = entry(3 * uint64_t(tri) + k);
                t[k] = vec2d(e[0], e[1]);
            }
        }
        // (u, v) - t2 = w0 (t0 - t2) + w1 (t1 - t2): the weights are the inverse of that 2 x 2 map.
        vec2d e0 = t[0] - t[2], e1 = t[1] - t[2];
        float det = e0.x * e1.y - e1.x * e0.y;
        if (det == 0.0f || !(det == det)) return;
        out->U = vec2d(e1.y / det, -e0.y / det);
        out->V = vec2d(-e1.x / det, e0.x / det);
    }
};
