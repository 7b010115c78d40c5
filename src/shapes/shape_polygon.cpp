// Planar polygons of any number of corners, and the shape that is never hit.
#include "shapes/shape_polygon.h"

#include "platform/text_stream.h"
#include "shapes/box_tests.h"
#include "shapes/fast_normalize.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The most corners whose polygon size still fits the allocator's int sizes.
constexpr int kMaxCorners = (INT_MAX - int(sizeof(ShPolygon)) - 16 - int(sizeof(Poly2dEdgeBlock))) /
                            (int(sizeof(vec2d)) + int(sizeof(Poly2dEdgeBlock)) / 4);

// The plane normal of three corners as the polygon record computes it; false when they do not
// span a plane.
bool spanPlane(vec const& a, vec const& b, vec const& c) {
    vec n = cross(a - c, b - c);
    if (!(n.length2() > 0.0f)) return false;
    return fastNormalized(n).isFinite();
}

void refuse(PGTextStream* out, char const* why) {
    if (out) *out << "!!! " << why << pgtsEndLine;
}

} // namespace

ShPolygon* ShPolygon::make(MultiByteAllocator& a, vec const* points, int n, PGTextStream* out) {
    if (n < 3) {
        refuse(out, "A polygon needs at least 3 points");
        return nullptr;
    }
    if (n > kMaxCorners) {
        refuse(out, "Too many polygon points");
        return nullptr;
    }
    for (int i = 0; i < n; i++)
        if (!points[i].isFinite()) {
            refuse(out, "Polygon point is not a finite vector");
            return nullptr;
        }
    // Neighbouring repeats add edges of length 0, which the even-odd test never counts. Without
    // them, points that are not all on one line always have three consecutive corners that span
    // the plane.
    int first = -1;
    for (int k = 0; k < n && first < 0; k++)
        if (spanPlane(points[k], points[(k + 1) % n], points[(k + 2) % n])) first = k;
    std::vector<vec> list;
    if (first != 0) {
        for (int i = 0; i < n; i++)
            if (i == 0 || points[i] != points[i - 1]) list.push_back(points[i]);
        while (list.size() > 1 && list.back() == list.front())
            list.pop_back();
        int m = int(list.size());
        first = -1;
        for (int k = 0; k < m && first < 0 && m >= 3; k++)
            if (spanPlane(list[size_t(k)], list[size_t((k + 1) % m)], list[size_t((k + 2) % m)])) first = k;
        if (first < 0) {
            refuse(out, "Polygon points all lie on one line");
            return nullptr;
        }
        std::vector<vec> turned(list.begin() + first, list.end());
        turned.insert(turned.end(), list.begin(), list.begin() + first);
        list.swap(turned);
        points = list.data();
        n = m;
    }
    void* mem = a.allocAligned(static_cast<unsigned long>(allocSize(n)), int(alignof(ShPolygon)));
    if (!mem) {
        refuse(out, "Out of memory for a polygon");
        return nullptr;
    }
    ShPolygon* p = new (mem) ShPolygon;
    p->cast.init(points, n);
    Poly2dEdgeBlock::of(n, p->cast.poly.c, p->edges());
    return p;
}

void ShPolygon::normal(OctTravers* r) const {
    r->obj = object;
    r->Ng = cast.normal;
    r->N = cast.normal;
    nDerriveZero(r);
}

int ShPolygon::cubes(ShapeCubesInfo const& info) const {
    info.box->set(corner(0));
    for (int i = 1; i < cornerCount(); i++)
        info.box->expand(corner(i));
    return 1;
}

bool ShPolygon::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    if (!Shape::octCollide(bb, cell)) return false;
    auto corners = [this](int i) { return corner(i); };
    auto hitWithin = [this](line const& l, float len) { return cast.intersection(l, 0.0f) < len; };
    if (bb.frame && bb.frame->madeFrom(cell))
        return polyTouchesFrame(cornerCount(), corners, hitWithin, *bb.frame);
    return polyTouchesCell(cornerCount(), corners, hitWithin, cell);
}
