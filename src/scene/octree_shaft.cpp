// Gathering the shapes of a shadow shaft: the pyramid from the shading point to a flat emitter,
// widened by a margin that covers the rays' offsets off the emitter and their rounding. The
// elements of the tree that the pyramid touches give their lists (and every ray tests the static
// list); a triangle, polygon or rectangle whose plane leaves the whole pyramid on one side is
// dropped, and so is a triangle wholly outside one of the pyramid's faces and a sphere outside
// a face. What stays holds every shape
// that any ray of the shaft can meet, each once.

#include "scene/octree.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_polygon.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <cmath>

namespace {

// A face of the widened pyramid: points with dot(n, p) - d above `margin` lie outside.
struct ShaftPlane {
    vec n;
    float d;
};

struct ShaftGeometry {
    vec points[5]; // the apex, then the emitter's corners
    Cube box;      // of the points, widened by the margin
    ShaftPlane planes[5];
    int planeCount = 0;
    float margin = 0.0f;

    // The plane through a, b, c, facing away from `inside`; none when the three lie on one line
    // or inside lies on the plane.
    void addPlane(vec const& a, vec const& b, vec const& c, vec const& inside) {
        vec n = cross(b - a, c - a);
        float l = n.length();
        if (!(l > 0.0f) || !std::isfinite(l)) return;
        n = n * (1.0f / l);
        float d = dot(n, a);
        float s = dot(n, inside) - d;
        if (!(std::fabs(s) > margin)) return;
        if (s > 0.0f) {
            n = -n;
            d = -d;
        }
        planes[planeCount++] = ShaftPlane{n, d};
    }

    bool boxOutside(Cube const& c) const {
        if (c.upper.x < box.lower.x || c.lower.x > box.upper.x || c.upper.y < box.lower.y ||
            c.lower.y > box.upper.y || c.upper.z < box.lower.z || c.lower.z > box.upper.z)
            return true;
        for (int i = 0; i < planeCount; i++) {
            ShaftPlane const& p = planes[i];
            // The box's corner least far along the face's normal.
            vec q(p.n.x >= 0.0f ? c.lower.x : c.upper.x, p.n.y >= 0.0f ? c.lower.y : c.upper.y,
                  p.n.z >= 0.0f ? c.lower.z : c.upper.z);
            if (dot(p.n, q) - p.d > margin) return true;
        }
        return false;
    }

    // No ray of the shaft can meet a flat shape whose test crosses the plane dot(n, p) = offset
    // at t = (offset - dot(n, origin)) / dot(n, direction) when its plane has the apex and the
    // whole emitter on one side (a ray's segment never reaches the plane). The rays end near the
    // emitter, which must be clear of the plane by the margin; they start at the apex itself,
    // which need only lie on its side beyond the rounding of the shape's own test (the shading
    // point's own surface lies a surface offset below it).
    bool clearOfPlane(vec const& n, float offset) const {
        float const size = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
        vec const& a = points[0];
        float const apexSide = dot(n, a) - offset;
        float const apexRounding =
            (std::fabs(offset) + size * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z))) * 0x1p-20f;
        int side = apexSide > apexRounding ? 1 : (apexSide < -apexRounding ? -1 : 0);
        float const clear = margin * size;
        for (int i = 1; i < 5 && side; i++) {
            float s = dot(n, points[i]) - offset;
            if (!(s * float(side) > clear)) side = 0;
        }
        return side != 0;
    }

    // A triangle: clear of the plane, or its corners lie outside one face of the pyramid.
    bool clearOfTriangle(ShapeTriangle const& t) const {
        if (clearOfPlane(t.n, t.offset)) return true;
        for (int i = 0; i < planeCount; i++) {
            ShaftPlane const& p = planes[i];
            if (dot(p.n, t.c[0]) - p.d > margin && dot(p.n, t.c[1]) - p.d > margin &&
                dot(p.n, t.c[2]) - p.d > margin)
                return true;
        }
        return false;
    }

    bool clearOfSphere(ShapeSphere const& s) const {
        for (int i = 0; i < planeCount; i++)
            if (dot(planes[i].n, s.c) - planes[i].d > margin + s.r) return true;
        return false;
    }
};

// Adds the shapes of a list that the shaft can meet and has not yet; false when they overflow.
bool gatherList(Shape* const* l, ShaftGeometry const& g, ShadowShaft& shaft) {
    for (; *l; l++) {
        Shape* s = *l;
        ShapeCollideFn const f = s->collideEntry;
        if (f == &shapeCollideEntry<ShapeTriangle>) {
            if (g.clearOfTriangle(*static_cast<ShapeTriangle const*>(s))) continue;
        } else if (f == &shapeCollideEntry<ShapeSphere>) {
            if (g.clearOfSphere(*static_cast<ShapeSphere const*>(s))) continue;
        } else if (f == &shapeCollideEntry<ShPolygon>) {
            ShPolygon const* p = static_cast<ShPolygon const*>(s);
            if (g.clearOfPlane(p->planeNormal(), p->planeOffset())) continue;
        } else if (f == &shapeCollideEntry<ShapeRectangle>) {
            ShapeRectangle const* r = static_cast<ShapeRectangle const*>(s);
            if (g.clearOfPlane(r->N, r->d)) continue;
        }
        bool known = false;
        for (int i = 0; i < shaft.count && !known; i++)
            known = shaft.shapes[i] == s;
        if (known) continue;
        if (shaft.count == ShadowShaft::capacity) return false;
        shaft.shapes[shaft.count++] = s;
    }
    return true;
}

} // namespace

void Octree::gatherShaft(ShadowShaft& shaft) const {
    shaft.count = -1;
    ShaftGeometry g;
    g.points[0] = shaft.apex;
    float scale = 0.0f;
    for (int i = 0; i < 5; i++) {
        if (i) g.points[i] = shaft.corners[i - 1];
        vec const& p = g.points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        scale = std::fmax(scale, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
    }
    // The rays end off the emitter by their surface offset (2^-14 of the largest coordinate), and
    // the sums of the tests round by some 2^-22 of the coordinates: a margin of 2^-11 of the
    // largest coordinate holds both many times over.
    g.margin = scale * 0x1p-11f + FLT_MIN;
    g.box = Cube(g.points[0], g.points[0]);
    for (vec const& p : g.points) {
        g.box.lower =
            vec(std::fmin(g.box.lower.x, p.x), std::fmin(g.box.lower.y, p.y), std::fmin(g.box.lower.z, p.z));
        g.box.upper =
            vec(std::fmax(g.box.upper.x, p.x), std::fmax(g.box.upper.y, p.y), std::fmax(g.box.upper.z, p.z));
    }
    vec const widen(g.margin, g.margin, g.margin);
    g.box.lower = g.box.lower - widen;
    g.box.upper = g.box.upper + widen;
    vec const centre = (g.points[1] + g.points[2] + g.points[3] + g.points[4]) * 0.25f;
    vec const inside = (g.points[0] + centre) * 0.5f;
    for (int i = 0; i < 4; i++)
        g.addPlane(g.points[0], g.points[1 + i], g.points[1 + (i + 1) % 4], inside);
    g.addPlane(g.points[1], g.points[2], g.points[3], g.points[0]);

    shaft.count = 0;
    if (core.staticList && !gatherList(core.staticList, g, shaft)) {
        shaft.count = -1;
        return;
    }
    OctElement const* root = rootElement();
    if (!root) return;
    // Depth first with a stack of its own: every inner element pushes at most 16 children.
    enum { stackRoom = 1024 };
    OctElement const* stack[stackRoom];
    int top = 0;
    stack[top++] = root;
    while (top) {
        OctElement const* e = stack[--top];
        // Every time slot is taken: a ray's time beyond the tree's span still reaches the cells on
        // its bounds.
        if (g.boxOutside(e->cube)) continue;
        // A leaf not yet built lists the shapes of all its cell only once a ray expands it.
        if (e->kind == OctElement::kindIntermediate) {
            shaft.count = -1;
            return;
        }
        if (e->hasList() && !gatherList(e->list(), g, shaft)) {
            shaft.count = -1;
            return;
        }
        if (!e->isNode()) continue;
        int const n = OctElement::slotsOf(e->kind);
        if (top + n > stackRoom) {
            shaft.count = -1;
            return;
        }
        for (int i = 0; i < n; i++)
            if (OctElement const* child = e->child(i)) stack[top++] = child;
    }
}
