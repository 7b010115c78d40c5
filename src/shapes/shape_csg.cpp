// Solids combined from two shapes: their intersection and the first minus the second.
#include "shapes/shape_csg.h"

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shapes/surface_offset.h"

#include <cfloat>
#include <cstring>

void ShapeCsgOr::init(Shape* first, Shape* secondOperand, int level) {
    wrap(first);
    second = secondOperand;
    if (level < 1) level = 1;
    if (level > maxLevels) level = maxLevels;
    selectorAt = operandHitBytes + level - 1;
}

int ShapeCsgOr::csgLevel(Shape const* s) {
    s = underClipMaps(const_cast<Shape*>(s));
    if (!s || (s->id() != shapeIdCsgAnd && s->id() != shapeIdCsgSub)) return 0;
    return static_cast<ShapeCsgOr const*>(s)->selectorAt - operandHitBytes + 1;
}

void ShapeCsgOr::setObject(ShapeInfo* o) {
    Shape::setObject(o);
    inner->setObject(o);
    second->setObject(o);
}

void ShapeCsgOr::free() {
    inner->free();
    if (second != inner) second->free();
}

void ShapeCsgOr::normal(OctTravers* t) const {
    (t->custom.bytes[selectorAt] ? second : inner)->normal(t);
}

void ShapeCsgSub::normal(OctTravers* t) const {
    ShapeCsgOr::normal(t);
    if (!t->custom.bytes[selectorAt]) return;
    t->Ng = -t->Ng;
    t->N = -t->N;
    t->dNdx = -t->dNdx;
    t->dNdy = -t->dNdy;
}

bool ShapeCsgOr::probe(RayRoot* root, vec const& from, vec const& dir, char k, float minDist,
                       csg_logic_data::Operand& out) const {
    OctTravers t;
    t.origin = from;
    t.direction = dir;
    t.root = root;
    t.flags = 0;
    t.minDist = minDist;
    t.dist = FLT_MAX;
    t.obj = nullptr;
    t.hitShape = nullptr;
    t.leaf = nullptr;
    t.hitPoint = from;
    t.dNdx = t.dNdy = vec(0.0f, 0.0f, 0.0f);
    csg_logic_data d;
    t.storeResult(&d.entry);
    d.entryMinDist = minDist;
    d.entryObj = nullptr;
    d.entryHitPoint = from;
    d.entryFlags = 0;
    d.entryDNdx = d.entryDNdy = t.dNdx;
    bool has = collide(&t, k, &d);
    out = d.op[k ? 1 : 0];
    return has;
}

float ShapeCsgOr::pathPick(p_ver* v) const {
    float chance = inner->pathPick(v);
    if (!(chance > 0.0f)) return 0.0f;
    // Inside the second operand when its next hit along the first one's normal leaves it; an
    // operand with no further hit holds none of the ray, as in the ray test.
    csg_logic_data::Operand o;
    bool inside = probe(v->ray.root, v->ray.origin, v->ray.Ng, 1, 0.0f, o) && o.c > 0.0f;
    bool kept = id() == shapeIdCsgSub ? !inside : inside;
    return kept ? chance : 0.0f;
}

float ShapeCsgOr::pathPickChance(p_ver const* v) const {
    // The point lies on the first operand's share when the first operand's surface crosses the
    // normal's line there: a probe from just off the point back across it, a few offsets long.
    vec const& p = v->ray.origin;
    vec n = v->ray.Ng;
    float const off = 4.0f * surfaceOffset(p);
    csg_logic_data::Operand o;
    if (!probe(v->ray.root, p + n * off, -n, 0, 0.0f, o) || !(o.dist < 2.0f * off)) return 0.0f;
    return inner->pathPickChance(v);
}

void ShapeCsgOr::restoreScratch(OctTravers* t, csg_logic_data const& d) {
    t->obj = d.entryObj;
    t->hitPoint = d.entryHitPoint;
    t->flags = d.entryFlags;
    t->dNdx = d.entryDNdx;
    t->dNdy = d.entryDNdy;
}

bool ShapeCsgOr::collide(OctTravers* t, char k, csg_logic_data* data) const {
    Shape const* s = k ? second : inner;
    csg_logic_data::Operand& o = data->op[k ? 1 : 0];
    ShapeObject* const refused = t->root ? t->root->noHit : nullptr;
    o.dist = FLT_MAX;
    for (;;) {
        t->dist = FLT_MAX;
        if (!(t->dist > t->minDist)) return false;
        t->hitShape = nullptr;
        float const from = t->minDist;
        s->collide(t);
        if (!t->hitShape || !(t->dist < FLT_MAX)) return false;
        // A hit that is not beyond where the search began would be found again by every further
        // search: the operand holds no hit the combination can use.
        if (!(t->dist > from)) {
            restoreScratch(t, *data);
            return false;
        }
        // The operand's normal tells whether the hit counts (a clip map may cut it away) and
        // which way it faces. Differentials stay untouched: the accepted hit's normal runs again.
        t->hitPoint = t->origin + t->direction * t->dist;
        t->obj = nullptr;
        t->flags = data->entryFlags & ~uint32_t(RAYF_DIFFERENTIALS);
        s->normal(t);
        bool named = t->obj && t->obj != refused;
        if (!named) {
            restoreScratch(t, *data);
            t->minDist = t->dist;
            continue;
        }
        t->storeResult(&o.hit);
        o.Ng = t->Ng;
        o.N = t->N;
        o.dist = t->dist;
        o.c = dot(t->Ng, t->direction);
        restoreScratch(t, *data);
        return true;
    }
}

void ShapeCsgOr::accept(OctTravers* t, int k, csg_logic_data const& d) const {
    csg_logic_data::Operand const& o = d.op[k];
    t->restoreResult(&o.hit);
    t->Ng = o.Ng;
    t->N = o.N;
    t->minDist = d.entryMinDist;
    t->custom.bytes[selectorAt] = static_cast<unsigned char>(k);
    t->hitShape = const_cast<ShapeCsgOr*>(this);
}

namespace {

inline bool member(bool inA, bool inB, bool subtract) {
    return subtract ? inA && !inB : inA && inB;
}

// The state on the far side of an operand's hit: entered, left, or (grazing) unchanged.
inline bool crossed(bool inside, float c) {
    if (c < 0.0f) return true;
    if (c > 0.0f) return false;
    return inside;
}

} // namespace

void ShapeCsgOr::combine(OctTravers* t, bool subtract) const {
    csg_logic_data d;
    t->storeResult(&d.entry);
    d.entryMinDist = t->minDist;
    d.entryObj = t->obj;
    d.entryHitPoint = t->hitPoint;
    d.entryFlags = t->flags;
    d.entryDNdx = t->dNdx;
    d.entryDNdy = t->dNdy;
    float const limit = t->dist;
    if (!(limit > d.entryMinDist)) return;

    bool has[2];
    t->minDist = d.entryMinDist;
    has[0] = collide(t, 0, &d);
    t->minDist = d.entryMinDist;
    has[1] = (has[0] || !subtract) && collide(t, 1, &d);
    // Without a further hit an operand holds none of the rest of the ray: the intersection needs
    // both, the difference its first operand.
    while (has[0] && (has[1] || subtract)) {
        float const dA = d.op[0].dist, dB = has[1] ? d.op[1].dist : FLT_MAX;
        float const near = dA < dB ? dA : dB;
        if (!(near < limit)) break;
        bool const inA = d.op[0].c > 0.0f, inB = has[1] && d.op[1].c > 0.0f;
        bool const crossA = dA == near, crossB = dB == near;
        bool const afterA = crossA ? crossed(inA, d.op[0].c) : inA;
        bool const afterB = crossB ? crossed(inB, d.op[1].c) : inB;
        bool const before = member(inA, inB, subtract);
        if (member(afterA, afterB, subtract) != before) {
            // Two operands crossed at one distance: the one whose crossing alone changes the
            // membership is the surface seen.
            int k = crossA ? 0 : 1;
            if (crossA && crossB && member(afterA, inB, subtract) == before) k = 1;
            accept(t, k, d);
            return;
        }
        if (crossA) {
            t->minDist = near;
            has[0] = collide(t, 0, &d);
        }
        if (crossB) {
            t->minDist = near;
            has[1] = collide(t, 1, &d);
        }
    }
    t->restoreResult(&d.entry);
    t->minDist = d.entryMinDist;
    restoreScratch(t, d);
}

int ShapeCsgAnd::cubes(ShapeCubesInfo const& info) const {
    CubeTime boxA(*info.box), boxB(*info.box);
    int a = inner->cubes(ShapeCubesInfo{&boxA, info.bb, info.timeStart, info.timeEnd});
    int b = second->cubes(ShapeCubesInfo{&boxB, info.bb, info.timeStart, info.timeEnd});
    if (a == -1 || b == -1) return -1;
    if (a == 0 || b == 0) return 0;
    if (a == 2 || b == 2) return 2;
    boxA.logicAnd(boxB);
    info.box->lower = boxA.lower;
    info.box->upper = boxA.upper;
    return 1;
}

namespace {

// Operands are asked about cells other than the one the builder prepared: they get no prepared
// frame and no word about the combined shape's box.
bool operandTouches(Shape const* s, InstanceShapeBBoxInfo const& bb, CubeTime const& cell) {
    InstanceShapeBBoxInfo own{bb.nesting};
    return s->octCollide(own, cell);
}

// The cell stretched to the far negative (side 0) or positive (side 1) end of the x axis.
CubeTime stretchedX(CubeTime const& cell, int side) {
    CubeTime c(cell);
    if (side)
        c.upper.x = 9.2233715e17f;
    else
        c.lower.x = -9.2233715e17f;
    return c;
}

// An operand with surface both below and above the cell along x may hold the cell inside it.
bool surfaceBothSides(Shape const* s, InstanceShapeBBoxInfo const& bb, CubeTime const& cell) {
    return operandTouches(s, bb, stretchedX(cell, 0)) && operandTouches(s, bb, stretchedX(cell, 1));
}

} // namespace

bool ShapeCsgAnd::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    bool a = operandTouches(inner, bb, cell), b = operandTouches(second, bb, cell);
    if (a && b) return true;
    if (b && surfaceBothSides(inner, bb, cell)) return true;
    return a && surfaceBothSides(second, bb, cell);
}

bool ShapeCsgSub::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    bool a = operandTouches(inner, bb, cell), b = operandTouches(second, bb, cell);
    if (a && b) return true;
    if (b && surfaceBothSides(inner, bb, cell)) return true;
    // A cell the second operand may enclose shows none of the first operand's surface.
    if (!operandTouches(second, bb, stretchedX(cell, 0))) return a;
    return a && !operandTouches(second, bb, stretchedX(cell, 1));
}
