// Reading an object's energy grid back at a surface point: the shape maps the point to
// continuous cell coordinates, the grid gives the cell's colour or the bilinear blend of the four
// nearest cell centres.
#include "shapes/shape_object.h"

#include "scene/object_holder.h"
#include "shapes/oct_travers.h"
#include "shapes/shape.h"

namespace {

EnergyRecord const* gridOf(ShapeObject const& o) {
    if (!o.extras) return nullptr;
    EnergyRecord const* e = static_cast<ShapeObjectExtras const*>(o.extras)->energy;
    if (!e || !e->colours || e->width <= 0 || e->height <= 0) return nullptr;
    return e;
}

bool mapPoint(ShapeObject const& o, EnergyRecord const& e, vec const& p, EnergyHitInfo* h) {
    if (!o.shape) return false;
    e_data grid{e.width, e.height, reinterpret_cast<intptr_t>(e.shapeExtras), static_cast<rgb*>(e.colours)};
    *h = EnergyHitInfo{0.0f, 0.0f, false, false};
    o.shape->unDiscretize(p, grid, h);
    return true;
}

// Truncation toward zero, then clamped into [0, size - 1]; NaN lands in cell 0.
int clampCell(float x, int size) {
    if (!(x > 0.0f)) return 0;
    if (x >= static_cast<float>(size)) return size - 1;
    int i = static_cast<int>(x);
    return i < size ? i : size - 1;
}

// An index outside [0, size) goes round when the grid wraps, else to the nearest edge.
int fixIndex(int i, int size, bool wrap) {
    if (i < 0) return wrap ? size - 1 : 0;
    if (i >= size) return wrap ? 0 : size - 1;
    return i;
}

} // namespace

bool ShapeObject::hasNrgColors() const {
    return gridOf(*this) != nullptr;
}

bool ShapeObject::nrgCell(vec const& point, int* column, int* row) const {
    EnergyRecord const* e = gridOf(*this);
    EnergyHitInfo h;
    if (!e || !mapPoint(*this, *e, point, &h)) return false;
    *column = clampCell(h.u, e->width);
    *row = clampCell(h.v, e->height);
    return true;
}

bool ShapeObject::getNrg(vec const& point, rgb& out) const {
    int i = 0, j = 0;
    if (!nrgCell(point, &i, &j)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return false;
    }
    EnergyRecord const* e = gridOf(*this);
    out = static_cast<rgb const*>(e->colours)[i + j * e->width];
    return true;
}

bool ShapeObject::getNrgInterpolated(vec const& point, rgb& out) const {
    EnergyRecord const* e = gridOf(*this);
    EnergyHitInfo h;
    if (!e || !mapPoint(*this, *e, point, &h)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return false;
    }
    // Cell centres sit at half-cell positions: blend the four centres around the point.
    float u = h.u + 0.5f, v = h.v + 0.5f;
    if (!(u == u)) u = 0.0f;
    if (!(v == v)) v = 0.0f;
    // Far outside the grid the indices clamp anyway; keep the conversion in range.
    if (u < -1.0f) u = -1.0f;
    if (v < -1.0f) v = -1.0f;
    if (u > static_cast<float>(e->width) + 1.0f) u = static_cast<float>(e->width) + 1.0f;
    if (v > static_cast<float>(e->height) + 1.0f) v = static_cast<float>(e->height) + 1.0f;
    int c = static_cast<int>(u), r = static_cast<int>(v);
    float fu = u - static_cast<float>(c), fv = v - static_cast<float>(r);
    int pc = c - 1, pr = r - 1;
    bool fixPrevC = c <= 0 || c >= e->width, fixPrevR = r <= 0 || r >= e->height;
    c = fixIndex(c, e->width, h.wrapU);
    r = fixIndex(r, e->height, h.wrapV);
    if (fixPrevC) pc = fixIndex(pc, e->width, h.wrapU);
    if (fixPrevR) pr = fixIndex(pr, e->height, h.wrapV);
    rgb const* g = static_cast<rgb const*>(e->colours);
    int w = e->width;
    rgb const& a = g[pc + pr * w];
    rgb const& b = g[c + pr * w];
    rgb const& d = g[pc + r * w];
    rgb const& f = g[c + r * w];
    float wa = (1 - fu) * (1 - fv), wb = fu * (1 - fv), wd = (1 - fu) * fv, wf = fu * fv;
    out = rgb(a.r * wa + b.r * wb + d.r * wd + f.r * wf, a.g * wa + b.g * wb + d.g * wd + f.g * wf,
              a.b * wa + b.b * wb + d.b * wd + f.b * wf);
    return true;
}
