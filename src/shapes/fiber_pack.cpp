// The fibre pack: strands over a patch's parameter square, sorted into a quadtree.
#include "shapes/fiber_pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The square of half-size h around c, corners (low u, low v), (high u, low v), (high u, high v),
// (low u, high v).
void squareAround(float u, float v, float h, poly2d<4>* out) {
    out->count = 4;
    out->c[0] = vec2d(u - h, v - h);
    out->c[1] = vec2d(u + h, v - h);
    out->c[2] = vec2d(u + h, v + h);
    out->c[3] = vec2d(u - h, v + h);
}

} // namespace

// ------------------------------------------------------------------------------ footprint

// A negative radius counts as none.
float fiber::extent() const {
    const float R0 = std::max(0.0f, thickness * rootRadius), R1 = std::max(0.0f, thickness * tipRadius);
    const float du = tip[0] - root[0], dv = tip[1] - root[1];
    const float len = std::sqrt(du * du + dv * dv);
    const float big = std::max(R0, R1);
    return std::max(std::min(R0, R1) + len, big) + big;
}

// The band runs along the two outer tangents of the end squares. Both squares are axis-aligned
// and alike, so each tangent joins the same corner of both; a corner pair is a tangent when
// every other corner lies on one side of its line. Corners on the line count for either side:
// a strand along an axis with equal end sizes has three corners on each tangent.
void fiber::get_footprint(footprint* out) const {
    squareAround(root[0], root[1], std::max(0.0f, thickness * rootRadius), &out->ends[0]);
    squareAround(tip[0], tip[1], std::max(0.0f, thickness * tipRadius), &out->ends[1]);
    out->band.count = 4;
    bool left = false, right = false;
    for (int i = 0; i < 4; ++i) {
        const vec2d P = out->ends[0].c[i], Q = out->ends[1].c[i];
        const vec2d D = Q - P;
        if (D.x == 0.0f && D.y == 0.0f) continue;
        auto w = [&](vec2d const& p) { return -D.y * p.x + D.x * p.y; };
        const float c = w(P);
        bool below = true, above = true;
        for (poly2d<4> const& s : out->ends)
            for (int j = 0; j < 4; ++j) {
                if (j == i) continue;
                const float x = w(s.c[j]);
                below = below && x <= c;
                above = above && x >= c;
            }
        if (below && !left) {
            out->band.c[0] = P;
            out->band.c[1] = Q;
            left = true;
        } else if (above && !right) {
            out->band.c[2] = Q;
            out->band.c[3] = P;
            right = true;
        }
    }
    out->hasBand = left && right;
    out->bounds.lower = out->bounds.upper = out->ends[0].c[0];
    for (poly2d<4> const& s : out->ends)
        for (vec2d const& p : s.c) {
            out->bounds.lower = vec2d(std::min(out->bounds.lower.x, p.x), std::min(out->bounds.lower.y, p.y));
            out->bounds.upper = vec2d(std::max(out->bounds.upper.x, p.x), std::max(out->bounds.upper.y, p.y));
        }
}

bool fiber::footprint::intersects(vec2d const& p) const {
    return ends[0].intersects(p) || ends[1].intersects(p) || (hasBand && band.intersects(p));
}

bool fiber::footprint::intersects(line2d const& segment, char borderOnly) const {
    return ends[0].intersects(segment, borderOnly) || ends[1].intersects(segment, borderOnly) ||
           (hasBand && band.intersects(segment, borderOnly));
}

bool fiber::footprint::intersects(poly2d<4> const& cell) const {
    // Most cells a strand is offered lie clear of it: their box and the outline's do not meet.
    if (bounds.upper.x < cell.c[0].x || bounds.lower.x > cell.c[2].x || bounds.upper.y < cell.c[0].y ||
        bounds.lower.y > cell.c[2].y)
        return false;
    // The root inside the cell, the cell's corner inside the outline, or an edge crossing.
    if (cell.intersects(ends[0].c[0] + (ends[0].c[2] - ends[0].c[0]) * 0.5f)) return true;
    if (intersects(cell.c[0])) return true;
    for (int i = 0, prev = cell.count - 1; i < cell.count; prev = i++)
        if (intersects(line2d(cell.c[prev], cell.c[i] - cell.c[prev]), 0)) return true;
    return false;
}

// ----------------------------------------------------------------------------------- pack

fiber* FiberPack::alloc_fiber() {
    fiber* f = strands_.alloc();
    if (f) std::memset(f, 0, sizeof(fiber));
    return f;
}

fiber* FiberPack::fiberAt(uint64_t index) const {
    if (index >= strands_.getCount()) return nullptr;
    MultiAllocatorSmallBase::Pointer at;
    if (!strands_.init_firstl(&at)) return nullptr;
    unsigned long step = static_cast<unsigned long>(index);
    return index ? strands_.next(&at, &step) : strands_.current(&at);
}

// What one strand's insertion carries down the levels.
struct FiberPack::Insert {
    fiber const* strand;
    fiber::footprint outline;
    float extent;
    bool ok;
};

bool FiberPack::add_fiber(fiber* f) {
    if (!f) return false;
    // A footprint of no number would meet every cell down to the deepest level.
    for (float v : {f->root[0], f->root[1], f->rootRadius, f->tip[0], f->tip[1], f->tipRadius, f->thickness})
        if (!std::isfinite(v)) return false;
    Insert at{f, {}, f->extent(), true};
    f->get_footprint(&at.outline);
    insert(at, 0, 0, &root_, 1);
    return at.ok;
}

// Recursion depth is bounded by kMaxDepth, so the stack stays small whatever the strand's size
// (a strand of zero size never becomes large against a cell).
void FiberPack::insert(Insert& at, int32_t x, int32_t y, fiber_node** slot, int32_t depth) {
    const float s = 1.0f / float(int32_t(1) << (depth - 1));
    poly2d<4> cell;
    cell.count = 4;
    cell.c[0] = vec2d(float(x) * s, float(y) * s);
    cell.c[1] = vec2d(float(x + 1) * s, float(y) * s);
    cell.c[2] = vec2d(float(x + 1) * s, float(y + 1) * s);
    cell.c[3] = vec2d(float(x) * s, float(y + 1) * s);
    if (!at.outline.intersects(cell)) return;

    if (!*slot) {
        fiber_node* n = static_cast<fiber_node*>(tree_.allocAligned(sizeof(fiber_node), 8));
        if (!n) {
            at.ok = false;
            return;
        }
        std::memset(n, 0, sizeof(fiber_node));
        *slot = n;
        ++nodes_;
        deepest_ = std::max(deepest_, depth);
    }
    fiber_node* node = *slot;
    if (at.extent >= 0.5f * s || depth >= kMaxDepth) {
        fiber_entry* e = static_cast<fiber_entry*>(tree_.allocAligned(sizeof(fiber_entry), 8));
        if (!e) {
            at.ok = false;
            return;
        }
        e->strand = at.strand;
        e->next = node->list;
        node->list = e;
        ++entries_;
        return;
    }
    const int32_t cx[4] = {2 * x, 2 * x + 1, 2 * x + 1, 2 * x};
    const int32_t cy[4] = {2 * y, 2 * y, 2 * y + 1, 2 * y + 1};
    for (int k = 0; k < 4; ++k) {
        insert(at, cx[k], cy[k], &node->child[k], depth + 1);
        if (node->child[k]) node->hasChildren = 1;
    }
}
