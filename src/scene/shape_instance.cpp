// Instances: a shape node placed once more by position, rotation and scale, traced in its space.
#include "scene/shape_instance.h"

#include <cmath>
#include <cstring>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "scene/shape_picker.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "shapes/box_tests.h"
#include "shapes/shape_csg.h"
#include "shapes/fast_normalize.h"
#include "shapes/shape_filter.h"

// The bytes behind the placement carry the inner hit's own data through the instance.
static_assert(sizeof(InstanceHitData) <= ShapeCsgOr::operandHitBytes,
              "the placement leaves a CSG shape's operand choice alone");
static_assert(sizeof(InstanceHitData) + shapeLeadingHitBytesMax <= sizeof(_is_shape_custom_storage),
              "a shape's leading hit data fits behind the placement");

namespace {

// Instances the current ray of this thread is inside. Each render thread traces one ray at a
// time, so a per-thread count is the ray's own.
thread_local int instanceNesting = 0;

inline vec mulc(vec const& a, vec const& b) {
    return vec(a.x * b.x, a.y * b.y, a.z * b.z);
}
inline vec divc(vec const& a, vec const& b) {
    return vec(a.x / b.x, a.y / b.y, a.z / b.z);
}

// A direction of world space in the instance's space: expressed in the axes (dot products in
// double precision), divided by the scale.
inline vec localDirection(vec d, OsetRenderInfo const& f) {
    d.accurateTransMult(f.axes);
    return divc(d, f.scale);
}
inline vec localPoint(vec const& p, OsetRenderInfo const& f) {
    return localDirection(p - f.position, f);
}
inline vec worldPoint(vec const& p, OsetRenderInfo const& f) {
    return mulc(p, f.scale) * f.axes + f.position;
}
inline vec worldVector(vec const& v, OsetRenderInfo const& f) {
    return mulc(v, f.scale) * f.axes;
}
// A normal back to world space: divided by the scale, turned by the axes, unit length.
inline vec worldNormal(vec const& n, OsetRenderInfo const& f) {
    return fastNormalized(divc(n, f.scale) * f.axes);
}

// The nested walk's start distance: v moved up by two units in its last place, so that the hit
// the walk started from is not found again; at least 2^-125.
float nudgedStart(float v) {
    constexpr float smallest = 2.3509887e-38f; // 2^-125
    if (std::fabs(v) < smallest) return smallest;
    int e;
    float m = std::frexp(v, &e);
    return std::ldexp(m + 1.1920929e-7f, e); // 2^-23 on a mantissa in [0.5, 1)
}

// A walk record for the node's octree with the ray of t in the instance's space (unit
// direction; L is the length the direction had there).
void nestedRecord(OctTravers const& t, OsetRenderInfo const& f, vec const& d, float L, OctTravers& n) {
    n.origin = localPoint(t.origin, f);
    n.direction = d / L;
    n.flags = t.flags;
    n.root = t.root;
    n.obj = t.obj;
    n.leaf = nullptr;
    n.hitShape = nullptr;
    n.walkFlags = 0;
    n.minDist = nudgedStart(t.minDist * L);
    n.dist = t.dist < FLT_MAX ? t.dist * L : FLT_MAX;
}

// Whether a clip map keeps the hit of the record (its normal, run on a copy, names an object
// other than the ray's pass-through one), as a walk that meets it directly would find.
bool clipKeeps(OctTravers const& n, Shape const& clip) {
    OctTravers look = n;
    look.hitPoint = look.origin + look.direction * look.dist;
    look.flags &= ~uint32_t(RAYF_DIFFERENTIALS);
    look.obj = nullptr;
    clip.normal(&look);
    ShapeObject const* const refused = look.root ? look.root->noHit : nullptr;
    return look.obj && look.obj != refused;
}

// Points the thread's root at the node's octree for the nested walk and counts the level.
struct NestedWalk {
    NestedWalk(RayRoot* r, Octree* tree) : root(r), kept(r ? r->sceneOctree : nullptr) {
        if (root) root->sceneOctree = tree;
        ++instanceNesting;
    }
    ~NestedWalk() {
        --instanceNesting;
        if (root) root->sceneOctree = kept;
    }
    NestedWalk(NestedWalk const&) = delete;
    NestedWalk& operator=(NestedWalk const&) = delete;
    RayRoot* root;
    Octree* kept;
};

} // namespace

void initPlacement(OsetRenderInfo& out, vec const& position, axis const& placement) {
    out.position = position;
    out.axes = placement;
    out.axes.get_lengths(&out.scale);
    for (int i = 0; i < 3; i++)
        if (out.scale[i] > 0.0f) out.axes.r[i] *= 1.0f / out.scale[i];
}

int sh_node::nestingOfThread() {
    return instanceNesting;
}

void sh_node::init(vec const& position, axis const& placement, InstanceNode* record, ShapeNode* target) {
    node = record;
    axis a = placement;
    a.orthogonalize();
    initPlacement(record->info, position, a);
    record->node = target;
    target->instanceCount++;
}

void sh_node::free() {
    if (node && node->node) node->node->instanceCount--;
}

void sh_node::collide(OctTravers* t) const {
    ShapeNode* target = node->node;
    if (instanceNesting >= target->nestingLimit) return;
    Octree* tree = target->octree.tree;
    if (!tree || !tree->initialised()) return;
    OsetRenderInfo const& f = node->info;
    vec d = localDirection(t->direction, f);
    float L = d.length();
    if (!(L > 0.0f)) return; // a degenerate placement has no inside to trace
    OctTravers n;
    nestedRecord(*t, f, d, L, n);
    float const entry = n.dist;
    Shape* h = nullptr;
    {
        NestedWalk level(t->root, tree);
        tree->startWalk(n);
        tree->core.collideAll(&n);
        h = n.hitShape;
        // A clipped instance in the node decides here, in the space it was placed in, whether its
        // hit counts, and the walk goes on behind a hit its clip map cuts away. A hit it keeps is
        // one on the instance under the clip map, and takes this placement over its own as any
        // instance's does: kept as the inner shape, the clip map would run that instance's normal
        // on hit data that holds this placement where the instance looks for its own.
        while (h && !h->is_sh_node() && h->id() == shapeIdClipMap && underClipMaps(h)->is_sh_node()) {
            if (clipKeeps(n, *h)) {
                h = underClipMaps(h);
                break;
            }
            n.minDist = n.dist;
            n.dist = entry;
            n.hitShape = nullptr;
            n.leaf = nullptr;
            n.walkFlags = 0;
            tree->startWalk(n);
            tree->core.collideAll(&n);
            h = n.hitShape;
        }
    }
    if (!h) return;
    float pick = object ? object->pickProbability : 0.0f;
    float lightWeight = node->light ? node->light->power : 0.0f;
    // The bytes behind the placement stay the inner hit's own: a CSG shape keeps there which
    // operand it hit, and its normal (run through this instance's) must find it. A shape that
    // keeps its hit data at the front, under the placement, has it carried there instead and put
    // back for its normal (an inner instance has already done so for its own inner shape).
    int const leading = h->is_sh_node() ? 0 : h->leadingHitBytes();
    if (leading > 0)
        std::memcpy(t->custom.bytes + sizeof(InstanceHitData), n.custom.bytes, size_t(leading));
    else
        std::memcpy(t->custom.bytes + sizeof(InstanceHitData), n.custom.bytes + sizeof(InstanceHitData),
                    sizeof(t->custom.bytes) - sizeof(InstanceHitData));
    InstanceHitData& out = instanceHitData(t->custom);
    if (h->is_sh_node()) {
        InstanceHitData const& in = instanceHitData(n.custom);
        if (!in.inner) return;
        out.position = worldPoint(in.position, f);
        out.axes = in.axes * f.axes;
        out.scale = mulc(in.scale, f.scale);
        out.pickProbability = in.pickProbability * pick;
        out.lightWeight = in.lightWeight * lightWeight;
        out.inner = in.inner;
    } else {
        out.position = f.position;
        out.scale = f.scale;
        out.axes = f.axes;
        out.pickProbability = pick;
        out.lightWeight = lightWeight;
        out.inner = h;
    }
    t->dist = n.dist / L;
    t->hitShape = const_cast<sh_node*>(this);
}

void sh_node::normal(OctTravers* t) const {
    InstanceHitData const h = instanceHitData(t->custom);
    if (!h.inner) return;
    // The hit data holds this instance's placement whichever shape reported the hit: the
    // instance itself, or a clip map around it (whose normal lands here), so the inner shape
    // always sees the ray in its own space.
    OsetRenderInfo f{h.position, h.scale, h.axes};
    vec const hitPoint = t->hitPoint, direction = t->direction;
    float const dist = t->dist, minDist = t->minDist;
    // The inner shape sees the whole ray in its own space: hit point, unit direction and the
    // distances along it.
    t->hitPoint = localPoint(hitPoint, f);
    vec d = localDirection(direction, f);
    float L = d.length();
    if (L > 0.0f) {
        t->direction = d / L;
        t->dist = dist * L;
        t->minDist = minDist * L;
    }
    bool const differentials = (t->flags & RAYF_DIFFERENTIALS) != 0;
    vec const dDdx = t->rd.dDdx, dDdy = t->rd.dDdy;
    if (differentials) {
        // Position differentials are vectors of the instance's space; the direction
        // differentials follow the unit direction there.
        float k = L > 0.0f ? 1.0f / L : 0.0f;
        t->rd.dDdx = localDirection(dDdx, f) * k;
        t->rd.dDdy = localDirection(dDdy, f) * k;
        t->rd.dPdx = localDirection(t->rd.dPdx, f);
        t->rd.dPdy = localDirection(t->rd.dPdy, f);
    }
    // A shape's hit data at the front of the storage went behind the placement: put it back for
    // the inner normal, then the placement again.
    int const leading = h.inner->leadingHitBytes();
    unsigned char placement[shapeLeadingHitBytesMax];
    if (leading > 0) {
        std::memcpy(placement, t->custom.bytes, size_t(leading));
        std::memcpy(t->custom.bytes, t->custom.bytes + sizeof(InstanceHitData), size_t(leading));
    }
    h.inner->normal(t);
    if (leading > 0) std::memcpy(t->custom.bytes, placement, size_t(leading));
    t->hitPoint = hitPoint;
    t->direction = direction;
    t->dist = dist;
    t->minDist = minDist;
    if (differentials) {
        t->rd.dDdx = dDdx;
        t->rd.dDdy = dDdy;
        t->rd.dPdx = worldVector(t->rd.dPdx, f);
        t->rd.dPdy = worldVector(t->rd.dPdy, f);
        // The shading normal's derivatives through the normal's own mapping, n -> unit((n / S) A):
        // d unit(m) = (dm - N (N . dm)) / |m|.
        vec m = divc(t->N, f.scale) * f.axes;
        float ml = m.length();
        if (ml > 0.0f) {
            vec N = m / ml;
            vec dx = divc(t->dNdx, f.scale) * f.axes;
            vec dy = divc(t->dNdy, f.scale) * f.axes;
            t->dNdx = (dx - N * dot(N, dx)) / ml;
            t->dNdy = (dy - N * dot(N, dy)) / ml;
        }
    }
    t->Ng = worldNormal(t->Ng, f);
    t->N = worldNormal(t->N, f);
    // The hit carries its placement: a texture that follows instances evaluates in the space of
    // the shape met.
    t->instance = f;
}

bool sh_node::blending(OctTraversBlend& b) const {
    ShapeNode* target = node->node;
    // At the nesting limit the node holds nothing for the ray, as for collide.
    if (instanceNesting >= target->nestingLimit) return true;
    Octree* tree = target->octree.tree;
    if (!tree || !tree->initialised()) return true;
    OsetRenderInfo const& f = node->info;
    RayCore const& ray = *b.ray;
    vec d = ray.direction;
    d /= f.axes;
    d = divc(d, f.scale);
    float L = d.length();
    if (!(L > 0.0f)) return true;
    OctTravers n;
    static_cast<RayCore&>(n) = ray;
    vec o = ray.origin - f.position;
    o /= f.axes;
    n.origin = divc(o, f.scale);
    n.direction = d / L;
    n.leaf = nullptr;
    n.hitShape = nullptr;
    n.walkFlags = 0;
    // The crossings inside are met in the node's own space.
    n.placeInWorld();
    n.minDist = ray.minDist * L;
    n.setBlendLength(L * ray.dist);
    OctTraversBlend nested{&n, b.filter};
    NestedWalk level(ray.root, tree);
    return tree->blending(&nested);
}

bool sh_node::worldCorners(InstanceShapeBBoxInfo& bb, vec* corners) const {
    return worldCorners(node->node->getBBox(bb), corners);
}

bool sh_node::worldCorners(Cube box, vec* corners) const {
    if (box.upper.x < box.lower.x || box.upper.y < box.lower.y || box.upper.z < box.lower.z) return false;
    box.corners(corners);
    for (int i = 0; i < 8; i++)
        corners[i] = worldPoint(corners[i], node->info);
    return true;
}

int sh_node::cubes(ShapeCubesInfo const& info) const {
    ShapeNode* target = node->node;
    if (info.bb->nesting >= target->nestingLimit) return 2;
    info.bb->nesting++;
    bool unbounded = false;
    Cube box = target->getBBox(*info.bb, &unbounded);
    vec c[8];
    bool any = !unbounded && worldCorners(box, c);
    info.bb->nesting--;
    // A node that holds a shape without a box has none either: the instance goes with the
    // shapes every ray is tested against, or the shape would never be hit.
    if (unbounded) return -1;
    if (!any) return 0;
    CubeTime& out = *info.box;
    out.lower = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    out.upper = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (vec const& p : c)
        out.expand(p);
    out.t0 = info.timeStart;
    out.t1 = info.timeEnd;
    return 1;
}

bool sh_node::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    CubeTime box;
    // At the nesting limit the instance has no box, and no ray would find anything in it.
    if (cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f}) != 1 || !box.Cube::intersects(cell)) return false;
    InstanceShapeBBoxInfo fresh{0};
    ctsh_box b;
    if (!worldCorners(fresh, b.c)) return false;
    return b.intersects_add(cell);
}

void sh_node::octSizeInfo(OctSizeInfo* out) const {
    Shape::octSizeInfo(out);
    for (float& s : out->size)
        s *= 5.0f;
}

float sh_node::octWeight() const {
    return node->node->weight;
}

float sh_node::countArea() const {
    InstanceShapeAreaInfo info{0};
    return instanceCountArea(info);
}

float sh_node::instanceCountArea(InstanceShapeAreaInfo& info) const {
    ShapeNode* target = node->node;
    if (info.nesting >= target->nestingLimit) return 0.0f;
    info.nesting++;
    float a = target->countAreaScaled(info, node->info);
    info.nesting--;
    return a;
}

void sh_node::copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const {
    // The placement and the inner hit's bytes behind it.
    *to = from;
}

float sh_node::pathPick(p_ver* v) const {
    ShapeNode* target = node->node;
    ShapePicker const* picker = target->shapePicker;
    if (!picker || picker->empty() || instanceNesting >= target->nestingLimit) return 0.0f;
    uint64_t i = picker->pick(rand(v->ray.root));
    ShapeObject* inner = picker->table[i].object;
    // The share is read from the table, which holds it whatever picker wrote the object's last.
    float share = picker->table[i].cumulative - (i ? picker->table[i - 1].cumulative : 0.0f);
    v->ray.obj = inner;
    float density;
    {
        // An instance among the node's shapes picks one level deeper, and stops at its limit.
        ++instanceNesting;
        density = inner->shape->pathPick(v);
        --instanceNesting;
    }
    if (!(density > 0.0f)) return 0.0f;
    return share * density * v->instancePickTransform(node->info);
}

bool sh_node::hitPlacement(RayCore const& ray, OsetRenderInfo& placement, float& lightWeight) const {
    OctTravers t;
    static_cast<RayCore&>(t) = ray;
    t.hitShape = nullptr;
    t.leaf = nullptr;
    t.walkFlags = 0;
    // A little past the hit, so that rounding in the instance's space cannot lose it; nothing
    // nearer than the hit lies inside, or the ray would have met that.
    t.dist = ray.dist + ray.dist * 1e-4f;
    collide(&t);
    if (!t.hitShape) return false;
    InstanceHitData const& h = instanceHitData(t.custom);
    if (!h.inner) return false;
    placement = OsetRenderInfo{h.position, h.scale, h.axes};
    lightWeight = h.lightWeight;
    return true;
}

int ShNodeSurface::usesMap(ShapeObject const* o) const {
    // A clipped instance's object holds the clip map around the instance shape.
    Shape* s = underClipMaps(o ? o->shape : nullptr);
    InstanceNode* n = s ? s->getNode() : nullptr;
    return n && n->node ? n->node->octree.initAndGetSurfaceFlags() : 0;
}

ShNodeSurface* ShNodeSurface::shared() {
    static ShNodeSurface* surface = new ShNodeSurface;
    return surface;
}
