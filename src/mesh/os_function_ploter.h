// The function plotter: an object set that turns a height function, the text of a script
// expression, into a closed solid of triangles: a smooth-shaded top sampled on a regular grid,
// four side walls down to the base plane and a flat base.
#pragma once

#include <vector>

#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "core/vec.h"
#include "scene/os_base.h"
#include "scene/shared_holder_hub.h"

class Surface;
class Blend;

class OsFunctionPloter : public OsBase {
public:
    // The largest grid: cells along one direction, and grid points in all. Every point gives two
    // triangles of about a hundred bytes each in the group: 2^20 points take some 200 MB.
    static constexpr int maxCells = 65536;
    static constexpr uint64_t maxPoints = uint64_t(1) << 20;
    // The reason evaluate gives when Control-C or a terminate request stopped it.
    static constexpr const char* interruptedReason = "Function plot: interrupted";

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
    // The evaluation alone: the grid points are kept for the next addobs, which then evaluates
    // nothing. 1, or 0 with the reason addobs prints after "!!! " (the group may be null).
    int evaluate(ObjectHolder* group, t_string& reason);

    // Attaches the plot to the group, which empties it (once: nothing when the plot has a group).
    // The surface and blend live in the group's content: the plot takes that content over first
    // and keeps it for as long as it is attached (the group drops its object set after its
    // objects), and the group's link set takes again the shared objects the content reads, so
    // that they are prepared for rendering.
    void attachTo(ObjectHolder* target);

    axis axes;
    vec centre;
    t_string expression;
    Surface* surface;
    Surface* sideSurface = nullptr;
    Blend* blend;
    float sx, sy;
    int nx, nz;

private:
    // A point of the plot's own space (third coordinate the height) placed in the group.
    vec place(float x, float y, float z) const;

    // Evaluated grid points, row after row; empty when none wait for an add.
    std::vector<vec> grid;
    // The content the group held when the plot was attached, and its shared objects.
    MultiAllocator<char> keptContent{65536, 32, 8};
    SharedHolderHubBase keptLinks;
};
