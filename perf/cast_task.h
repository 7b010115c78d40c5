// What the ray-cast task benchmarks share: the shared scene's triangles in an instance's default
// group, and a ray set in a task's grid.
#pragma once

#include "platform/text_stream.h"
#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <vector>

namespace cast {

// The triangles (9 floats each) into the scene's default group; the shapes must outlive the
// instance. False after a message when the group cannot take them.
inline bool addTriangles(PGTextStream& out, Scene& scene, ShapeTriangle* shapes,
                         std::vector<float> const& tri) {
    for (size_t i = 0; i < tri.size() / 9; i++) {
        float const* p = tri.data() + 9 * i;
        shapes[i].init(vec(p[0], p[1], p[2]), vec(p[3], p[4], p[5]), vec(p[6], p[7], p[8]));
        if (!scene.defaultHolder()->addObject(&shapes[i], nullptr, nullptr, 0)) {
            out << "!!! Out of memory" << pgtsEndLine;
            return false;
        }
    }
    return true;
}

// A grid of the set's rays (6 floats each: origin, direction) along x, start 0, end FLT_MAX.
inline bool fillTask(RaytraceTask& task, std::vector<float> const& rays) {
    unsigned long size[3] = {static_cast<unsigned long>(rays.size() / 6), 1, 1};
    if (!task.allocBuffers(size)) return false;
    for (size_t i = 0; i < size[0]; i++) {
        RaytraceRay* ray = task.rayAt(i, 0, 0);
        float const* p = rays.data() + 6 * i;
        for (int k = 0; k < 3; k++) {
            ray->origin[k] = p[k];
            ray->direction[k] = p[3 + k];
        }
        ray->start = 0.0f;
        ray->end = FLT_MAX;
    }
    return true;
}

} // namespace cast
