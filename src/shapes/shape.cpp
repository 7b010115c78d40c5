// The shape interface's default behaviour, shared by every render primitive.
#include "shapes/shape.h"
#include "shapes/collide_writes.h"

#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"

#include <cstring>
#include <new>

namespace {

// Fallback entry for kinds that do not override getCollidePointer: the virtual call finds the
// kind's collide, at the cost of a second indirect call.
void collideVirtual(Shape const* s, OctTravers* t) {
    s->collide(t);
}

// Where a ray perturbed by `delta` along axis i meets the shape, relative to p; zero on a miss.
vec perturbedHit(Shape const* s, OctTravers const* ray, vec const& p, int i, float delta) {
    OctTravers local;
    local.origin = ray->origin;
    local.direction = ray->direction;
    // The changed direction is not renormalised. The distance found is a multiple of this same
    // vector, so the point returned below is still on the ray.
    local.direction[i] += delta;
    local.dist = FLT_MAX;
    local.minDist = 0.0f;
    local.hitShape = nullptr;
    local.leaf = nullptr;
    local.root = ray->root;
    local.flags = RAYF_NEW_RAY;
    s->collide(&local);
    if (!(local.dist < FLT_MAX)) return vec(0.0f, 0.0f, 0.0f);
    return local.origin + local.direction * local.dist - p;
}

} // namespace

void Shape::normal(OctTravers* t) const {
    vec p = t->origin + t->direction * t->dist;
    vec d[3];
    for (int i = 0; i < 3; i++) {
        d[i] = vec(0.0f, 0.0f, 0.0f);
        // The two steps leave hit(+delta) - hit(-delta), in which p cancels out. When one side
        // misses it adds zero, and the difference is taken between p and the remaining hit.
        d[i] -= perturbedHit(this, t, p, i, -0.00001f);
        d[i] += perturbedHit(this, t, p, i, 0.00001f);
    }
    vec n = cross(d[1], d[0]) + cross(d[2], d[0]) + cross(d[2], d[1]);
    // A zero or NaN normal returns before obj is stored, which the caller takes as a rejected hit.
    if (!(n.length2() > 0.0f)) return;
    t->obj = object;
    fastNormalize(n);
    t->Ng = n;
    t->N = n;
    nDerrive(t);
}

void Shape::getVertices(RayCore const& r, vec* corners) const {
    (void)r;
    for (int i = 0; i < 3; i++)
        corners[i] = vec(0.0f, 0.0f, 0.0f);
}

void Shape::get_deltas(RayCore const& r, uv_data* out) const {
    vec c[3];
    // The corners come from the ray's hit shape, not from this one, so hitShape must be set.
    r.hitShape->getVertices(r, c);
    uv_data d;
    d.init(c, fastNormalized(cross(c[1] - c[0], c[2] - c[0])));
    *out = d;
}

float Shape::pathPick(p_ver* v) const {
    (void)v;
    return 0.0f;
}

float Shape::pathPick(p_ver* v, float const* rnd) const {
    (void)rnd;
    return pathPick(v);
}

float Shape::pathPickChance(p_ver const* v) const {
    (void)v;
    return 0.0f;
}

float Shape::pathPickChance(p_ver const* v, float* rnd) const {
    (void)v;
    (void)rnd;
    return 0.0f;
}

ShapeCollideFn Shape::getCollidePointer() const {
    return &collideVirtual;
}

void Shape::setObject(ShapeInfo* o) {
    object = o;
    // Set here and not in the constructor, where a virtual call would not reach the derived kind.
    // collideCached calls the pointer unchecked, so setObject must run before any traversal.
    collideEntry = getCollidePointer();
}

int Shape::discretize(EnergySubFace* out, e_bound* bound, float cellSize) const {
    (void)out;
    (void)bound;
    (void)cellSize;
    return 0;
}

void Shape::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    (void)p;
    (void)grid;
    (void)out;
}

intptr_t Shape::allocNrgExtras(MultiByteAllocator& a) const {
    (void)a;
    return 1;
}

namespace {

// Runs f over the coarsest energy sub-faces of s; returns their count.
template <class F> int forCoarsestFaces(Shape const* s, F f) {
    e_bound bound{};
    // The huge cell size asks for the fewest faces: a disc of radius 10 gets ceil(10 / 3.4e38) = 1
    // ring and, likewise, 1 sector.
    int n = s->discretize(nullptr, &bound, FLT_MAX);
    if (n <= 0) return 0;
    if (n == 1) {
        EnergySubFace face;
        s->discretize(&face, &bound, FLT_MAX);
        f(face);
        return 1;
    }
    EnergySubFace* faces = new (std::nothrow) EnergySubFace[n];
    // A failed allocation looks like a shape without faces: countArea gives 0 and center the
    // origin.
    if (!faces) return 0;
    s->discretize(faces, &bound, FLT_MAX);
    for (int i = 0; i < n; i++)
        f(faces[i]);
    delete[] faces;
    return n;
}

} // namespace

float Shape::countArea() const {
    float area = 0.0f;
    // For the disc of radius 10 the single ring lies at radius 5, and its face area 10 * 2 pi * 5
    // = 314.16 is the full disc.
    forCoarsestFaces(this, [&](EnergySubFace const& f) { area += f.area; });
    return area;
}

void Shape::center(vec* out) const {
    vec sum(0.0f, 0.0f, 0.0f);
    int n = forCoarsestFaces(this, [&](EnergySubFace const& f) { sum += f.centre; });
    *out = n > 0 ? sum * (1.0f / float(n)) : vec(0.0f, 0.0f, 0.0f);
}

bool Shape::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    CubeTime box;
    int r = cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
    // Tested before the box is read, because cubes writes nothing for an unbounded shape.
    if (r == -1) return true;
    if (r == 0) return false;
    return box.Cube::intersects(cell);
}

void Shape::octSizeInfo(OctSizeInfo* out) const {
    // The result of cubes is not checked below, so the box starts with zero extent for shapes that
    // write none.
    CubeTime box(vec(0.0f, 0.0f, 0.0f), 0.0f, vec(0.0f, 0.0f, 0.0f), 1.0f);
    InstanceShapeBBoxInfo bb{0};
    cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
    vec s;
    box.sizeVector(&s);
    // Sorting makes the sizes independent of which axis the shape is long on.
    s.sort();
    out->size[0] = s.x;
    out->size[1] = s.y;
    out->size[2] = s.z;
}

int Shape::copySelf(void* to) const {
    int n = copySelfSize();
    // The bytes include the vtable pointer, the object pointer and the cached collide entry, so
    // the copy shares its owner with the source. The target must have room for copySelfSize()
    // bytes.
    if (n != 0) std::memcpy(to, static_cast<void const*>(this), size_t(n));
    return n;
}

void Shape::nDerrive(OctTravers* t) const {
    // Without the flag the normal derivatives keep their old values. With it, Ng must already be
    // stored, since the transfer reads it.
    if (!(t->flags & RAYF_DIFFERENTIALS)) return;
    t->rd.transfer(t->dist - t->minDist, t->Ng, t->direction);
    t->dNdx = vec(0.0f, 0.0f, 0.0f);
    t->dNdy = vec(0.0f, 0.0f, 0.0f);
}

float Shape::pathPickOnPathPickRnd(p_ver* v) const {
    float r[2];
    // Separate statements fix the order of the draws. A kind's pathPick may read at most these two
    // numbers.
    r[0] = rand(v->ray.root);
    r[1] = rand(v->ray.root);
    return pathPick(v, r);
}

void Shape::pickedAt(p_ver* v, vec const& at, vec const& n) const {
    RayCore& ray = v->ray;
    ray.origin = at;
    ray.Ng = n;
    ray.N = n;
    ray.Ns = n;
    ray.bump = 0.0f;
    ray.obj = object;
    ray.hitShape = const_cast<Shape*>(this);
}

int Shape::cubesMode() const {
    CubeTime box;
    InstanceShapeBBoxInfo bb{0};
    return cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
}

bool collideWritesHitOnlyRare(ShapeCollideFn e) {
    // Kinds are recognised by the address of their direct entry, so a shape that keeps the default
    // collideVirtual gives false.
    return e == &shapeCollideEntry<ShapeTriangleSingleSide> || e == &shapeCollideEntry<ShapeTriangleUv> ||
           e == &shapeCollideEntry<ShapeTriangleUvSingleSide> ||
           e == &shapeCollideEntry<ShapeTriangleUvNormal> ||
           e == &shapeCollideEntry<ShapeTriangleUvNormalSingleSide> ||
           e == &shapeCollideEntry<ShapeRectangleSingleSide> || e == &shapeCollideEntry<ShapeCircle> ||
           e == &shapeCollideEntry<ShapeCone> || e == &shapeCollideEntry<ShapeParaboloid> ||
           e == &shapeCollideEntry<ShapeEllipsoid> || e == &shapeCollideEntry<ShapeInfinitePlane>;
}
