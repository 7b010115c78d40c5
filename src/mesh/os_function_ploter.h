// The function plotter: an object set that turns a height function, the text of a script
// expression, into a closed solid of triangles: a smooth-shaded top sampled on a regular grid,
// four side walls down to the base plane and a flat base.
#pragma once

#include "core/t_string.h"
#include "core/vec.h"
#include "mesh/os_base.h"

class Surface;
class Blend;

class OsFunctionPloter : public OsBase {
public:
    // The largest grid: cells along one direction, and grid points in all.
    static constexpr int maxCells = 65536;
    static constexpr uint64_t maxPoints = uint64_t(1) << 24;

    // Keeps a copy of the text; no group yet.
    OsFunctionPloter(const char* expression, const axis& axes, const vec& centre, float sx, float sy, int nx,
                     int nz, Surface* surface, Blend* blend);
    ~OsFunctionPloter() override = default;
    int ok() const override { return 1; }

    // Evaluates the height over the grid and adds every triangle to the group. The expression reads
    // the plot coordinates, each from -1 to 1, as the numbers u and v. Returns 1, or 0 when the
    // expression fails or gives no finite number, when the grid counts are outside 1 to maxCells
    // (or the grid beyond maxPoints), or when the group's storage runs out; with a scene, the
    // reason goes to its text stream as a "!!! " line. Nothing is added on a failed evaluation.
    int addobs(ObjectHolder* group);

    axis axes;
    vec centre;
    t_string expression;
    Surface* surface;
    Surface* sideSurface = nullptr;
    Blend* blend;
    float sx, sy;
    int nx, nz;
};
