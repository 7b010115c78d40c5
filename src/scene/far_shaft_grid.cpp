// The grid of a far emitter's shadow shafts (far_shaft_grid.h).
//
// Seen from the emitter's centre c, with the emitter's plane at depth 0 and the scene at positive
// depths along n, a point q has the direction x = (q - c).ax / D, y = (q - c).ay / D, where D is
// its depth. A shadow ray from the apex p (depth Dp, direction (Xp, Yp)) to a point S' of the
// emitter pushed off it by o (at most offMax) passes at depth Dq the direction
//   x = Xp + (s - Xp o) (Dp - Dq) / ((Dp - o) Dq),  s = (S' - c).ax,
// so it stays within (|s| + |Xp| o) Dp / (Dp - o) * (1 / Dq - 1 / Dp) of the apex's direction. A
// shape with least depth Dn lies at 1 / Dq <= 1 / Dn: a ray can meet it only where its box's
// directions, widened by spread * (1 / Dn - 1 / Dp), cover the apex's, and only when Dn < Dp.

#include "scene/far_shaft_grid.h"

#include "scene/octree.h"
#include "scene/shaft_geometry.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

using namespace shaft_geometry;

namespace {

float largestCoordinate(vec const& p) {
    return std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
}

// The cells [first, last] that the interval [lo, hi] covers on an axis of count cells from start.
void cellRange(float lo, float hi, float start, float perUnit, int count, int& first, int& last) {
    float const a = (lo - start) * perUnit, b = (hi - start) * perUnit;
    first = a < 0.0f ? 0 : (a >= float(count) ? count - 1 : int(a));
    last = b < 0.0f ? 0 : (b >= float(count) ? count - 1 : int(b));
}

} // namespace

FarShaftGrid::~FarShaftGrid() {
    delete[] records_;
    delete[] cellStart_;
    delete[] cellRecords_;
}

void FarShaftGrid::release(FarShaftGrid* grid) {
    delete grid;
}

FarShaftGrid* FarShaftGrid::build(Octree const& tree, vec const corners[4]) {
    Shape* const* shapes = tree.treeShapes;
    if (!shapes || !shapes[0]) return nullptr;
    uint64_t count = 0;
    while (shapes[count])
        count++;
    if (count > shapeBound) return nullptr;

    vec const c = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
    vec ax = corners[1] - corners[0], ay = corners[3] - corners[0];
    float const lx = ax.length(), ly = ay.length();
    if (!(lx > 0.0f) || !(ly > 0.0f) || !std::isfinite(lx) || !std::isfinite(ly)) return nullptr;
    ax = ax * (1.0f / lx);
    ay = ay * (1.0f / ly);
    vec n = cross(ax, ay);
    float const ln = n.length();
    if (!(ln > 0.0f)) return nullptr;
    n = n * (1.0f / ln);
    Cube const box = tree.boundingBox();
    if (!(box.lower.x <= box.upper.x && box.lower.y <= box.upper.y && box.lower.z <= box.upper.z))
        return nullptr;
    if (dot((box.lower + box.upper) * 0.5f - c, n) < 0.0f) n = -n;

    // The emitter's half extents on the axes, its half diagonal and its largest coordinate.
    float hx = 0.0f, hy = 0.0f, halfDiagonal = 0.0f, cornerScale = 0.0f;
    for (int i = 0; i < 4; i++) {
        vec const d = corners[i] - c;
        hx = std::fmax(hx, std::fabs(dot(d, ax)));
        hy = std::fmax(hy, std::fabs(dot(d, ay)));
        halfDiagonal = std::fmax(halfDiagonal, d.length());
        cornerScale = std::fmax(cornerScale, largestCoordinate(corners[i]));
    }
    if (!(halfDiagonal > 0.0f) || !std::isfinite(cornerScale)) return nullptr;
    // Boxes are widened by 2^-12 of the scene's largest coordinate, many times what the rays'
    // points and the shapes' own tests round by there, and by 2^-18 of the emitter's, many times
    // the rounding of the depths and directions taken from its centre.
    float const sceneScale = std::fmax(largestCoordinate(box.lower), largestCoordinate(box.upper));
    float const margin = std::fmax(sceneScale * 0x1p-12f, cornerScale * 0x1p-18f) + FLT_MIN;
    // A ray ends off the emitter by the surface offset of its point there (2^-14 of its largest
    // coordinate, which the corners bound); twice that.
    float const offMax = cornerScale * 0x1p-13f;
    float const nearBound = farRatio * halfDiagonal;

    FarShaftGrid* g = new (std::nothrow) FarShaftGrid;
    if (!g) return nullptr;
    g->records_ = new (std::nothrow) Record[count];
    if (!g->records_) {
        delete g;
        return nullptr;
    }
    g->staticList_ = tree.core.staticList;
    for (int i = 0; i < 4; i++)
        g->corners_[i] = corners[i];
    g->centre_ = c;
    g->ax_ = ax;
    g->ay_ = ay;
    g->n_ = n;

    float farDepth = 0.0f, directionBound = 0.0f;
    for (uint64_t i = 0; i < count; i++) {
        Shape* s = shapes[i];
        CubeTime b;
        InstanceShapeBBoxInfo bb{0};
        if (s->animated() || s->cubes(ShapeCubesInfo{&b, &bb, 0.0f, 1.0f}) != 1) {
            delete g;
            return nullptr;
        }
        Record r{FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX, 0.0f, s};
        for (int k = 0; k < 8; k++) {
            vec const q(k & 1 ? b.upper.x + margin : b.lower.x - margin,
                        k & 2 ? b.upper.y + margin : b.lower.y - margin,
                        k & 4 ? b.upper.z + margin : b.lower.z - margin);
            vec const d = q - c;
            float const D = dot(d, n);
            // Near the emitter (or a box not finite) the directions stop being thin: no grid.
            if (!(D > nearBound) || !(D < FLT_MAX)) {
                delete g;
                return nullptr;
            }
            float const x = dot(d, ax) / D, y = dot(d, ay) / D;
            r.x0 = std::fmin(r.x0, x);
            r.x1 = std::fmax(r.x1, x);
            r.y0 = std::fmin(r.y0, y);
            r.y1 = std::fmax(r.y1, y);
            r.nearDepth = std::fmin(r.nearDepth, D);
            farDepth = std::fmax(farDepth, D);
        }
        directionBound = std::fmax(directionBound, std::fmax(std::fmax(std::fabs(r.x0), std::fabs(r.x1)),
                                                             std::fmax(std::fabs(r.y0), std::fabs(r.y1))));
        r.reach = 1.0f / r.nearDepth;
        g->records_[i] = r;
    }
    std::sort(g->records_, g->records_ + count,
              [](Record const& a, Record const& b) { return a.nearDepth < b.nearDepth; });
    float const nearest = g->records_[0].nearDepth;
    // An apex the grid answers lies within the boxes' directions widened by less than 1/16 (the
    // spread over a depth at least 32 half diagonals): its direction is below directionBound + 1.
    float const apexBound = directionBound + 1.0f;
    float const stretch = (1.0f + 4.0f * offMax / nearest) * (1.0f + 0x1p-10f);
    g->spreadX_ = (hx + offMax * (1.0f + apexBound)) * stretch;
    g->spreadY_ = (hy + offMax * (1.0f + apexBound)) * stretch;
    g->depthMargin_ = margin;
    g->slack_ = apexBound * 0x1p-19f;
    g->farDepth_ = farDepth;
    // The pyramid a shaft's shapes are tested against reaches past the emitter by what the rays'
    // ends lie off it (the same terms as the spread), so that its margin need only cover the
    // rounding of the tests, not the offsets.
    float const reachOut = offMax * (2.0f + apexBound) * (1.0f + 0x1p-10f);
    for (int i = 0; i < 4; i++) {
        vec const d = corners[i] - c;
        g->wideCorners_[i] = corners[i] + ax * (dot(d, ax) < 0.0f ? -reachOut : reachOut) +
                             ay * (dot(d, ay) < 0.0f ? -reachOut : reachOut);
    }

    // Each record's widened directions, for the deepest apex (the widest any shaft spreads).
    float const farReach = 1.0f / farDepth;
    auto widened = [&](Record const& r, float& x0, float& x1, float& y0, float& y1) {
        float w = r.reach - farReach;
        if (w < 0.0f) w = 0.0f;
        float const sx = g->spreadX_ * w + 2.0f * g->slack_, sy = g->spreadY_ * w + 2.0f * g->slack_;
        x0 = r.x0 - sx;
        x1 = r.x1 + sx;
        y0 = r.y0 - sy;
        y1 = r.y1 + sy;
    };
    float gx0 = FLT_MAX, gx1 = -FLT_MAX, gy0 = FLT_MAX, gy1 = -FLT_MAX;
    for (uint64_t i = 0; i < count; i++) {
        float x0, x1, y0, y1;
        widened(g->records_[i], x0, x1, y0, y1);
        gx0 = std::fmin(gx0, x0);
        gx1 = std::fmax(gx1, x1);
        gy0 = std::fmin(gy0, y0);
        gy1 = std::fmax(gy1, y1);
    }
    float const wx = std::fmax(gx1 - gx0, FLT_MIN), wy = std::fmax(gy1 - gy0, FLT_MIN);
    g->x0_ = gx0;
    g->y0_ = gy0;

    // About two cells a shape, square in directions, fewer when the entries pass their bound.
    for (double target = std::min(2.0 * double(count), double(1 << 20));; target *= 0.25) {
        if (target < 1.0) {
            delete g;
            return nullptr;
        }
        double const aspect = double(wx) / double(wy);
        int nx = int(std::lround(std::sqrt(target * aspect)));
        nx = std::max(1, std::min(nx, 4096));
        int ny = std::max(1, std::min(int(std::lround(target / nx)), 4096));
        float const px = float(nx) / wx, py = float(ny) / wy;
        uint64_t entries = 0;
        for (uint64_t i = 0; i < count && entries <= entryBound; i++) {
            float x0, x1, y0, y1;
            widened(g->records_[i], x0, x1, y0, y1);
            int ix0, ix1, iy0, iy1;
            cellRange(x0, x1, gx0, px, nx, ix0, ix1);
            cellRange(y0, y1, gy0, py, ny, iy0, iy1);
            entries += uint64_t(ix1 - ix0 + 1) * uint64_t(iy1 - iy0 + 1);
        }
        if (entries > entryBound) continue;
        uint64_t const cells = uint64_t(nx) * uint64_t(ny);
        g->cellStart_ = new (std::nothrow) uint32_t[cells + 1];
        g->cellRecords_ = new (std::nothrow) uint32_t[entries ? entries : 1];
        if (!g->cellStart_ || !g->cellRecords_) {
            delete g;
            return nullptr;
        }
        std::memset(g->cellStart_, 0, sizeof(uint32_t) * (cells + 1));
        auto forCells = [&](Record const& r, auto f) {
            float x0, x1, y0, y1;
            widened(r, x0, x1, y0, y1);
            int ix0, ix1, iy0, iy1;
            cellRange(x0, x1, gx0, px, nx, ix0, ix1);
            cellRange(y0, y1, gy0, py, ny, iy0, iy1);
            for (int iy = iy0; iy <= iy1; iy++)
                for (int ix = ix0; ix <= ix1; ix++)
                    f(uint64_t(ix) + uint64_t(iy) * uint64_t(nx));
        };
        for (uint64_t i = 0; i < count; i++)
            forCells(g->records_[i], [&](uint64_t cell) { g->cellStart_[cell]++; });
        // Each cell's end, then filled from the deepest record back: every cell ends up listing
        // its records nearest first, and its start where its end was.
        uint32_t sum = 0;
        for (uint64_t k = 0; k < cells; k++) {
            sum += g->cellStart_[k];
            g->cellStart_[k] = sum;
        }
        g->cellStart_[cells] = sum;
        for (uint64_t i = count; i-- > 0;)
            forCells(g->records_[i],
                     [&](uint64_t cell) { g->cellRecords_[--g->cellStart_[cell]] = uint32_t(i); });
        g->nx_ = nx;
        g->ny_ = ny;
        g->cellsPerX_ = px;
        g->cellsPerY_ = py;
        return g;
    }
}

bool FarShaftGrid::gather(ShadowShaft& shaft) const {
    if (std::memcmp(shaft.corners, corners_, sizeof corners_) != 0) return false;
    vec const d = shaft.apex - centre_;
    float const D = dot(d, n_);
    if (!(D > 0.0f) || !(D <= farDepth_)) return false;
    float const x = dot(d, ax_) / D, y = dot(d, ay_) / D;
    float const fx = (x - x0_) * cellsPerX_, fy = (y - y0_) * cellsPerY_;
    if (!(fx >= 0.0f && fx < float(nx_) && fy >= 0.0f && fy < float(ny_))) return false;
    uint64_t const cell = uint64_t(fx) + uint64_t(fy) * uint64_t(nx_);

    shaft.count = -1;
    ShaftGeometry g;
    // The rounding of the tests is some 2^-22 of the coordinates: 2^-16 holds it many times over.
    if (!setUp(shaft.apex, wideCorners_, shaftScale(shaft) * 0x1p-16f + FLT_MIN, g)) return true;
    shaft.count = 0;
    if (staticList_ && !gatherList(staticList_, g, shaft)) {
        shaft.count = -1;
        return true;
    }
    float const reachOfApex = 1.0f / D;
    float const deepest = D + depthMargin_;
    for (uint32_t k = cellStart_[cell], end = cellStart_[cell + 1]; k < end; k++) {
        Record const& r = records_[cellRecords_[k]];
        // The records come nearest first: the rest lie wholly behind the apex.
        if (r.nearDepth > deepest) break;
        float w = r.reach - reachOfApex;
        if (w < 0.0f) w = 0.0f;
        float const sx = spreadX_ * w + slack_, sy = spreadY_ * w + slack_;
        if (x < r.x0 - sx || x > r.x1 + sx || y < r.y0 - sy || y > r.y1 + sy) continue;
        if (!gatherShape<true>(r.shape, g, shaft)) {
            shaft.count = -1;
            return true;
        }
    }
    return true;
}
