// The interface of every render primitive.
//
// A shape answers ray tests (collide, then normal for the nearest hit), octree sorting (boxes,
// exact cell tests, size and weight hints, filter flags), area sampling for lights and the path
// engine, the energy sub-face layout, and services (serialisation for the compute engines, the
// preview, copying, debug identifiers). Every kind implements collide and normal; the other
// operations have the defaults below.
//
// The hit protocol: before a traversal the caller sets the hit distance to the ray's length,
// clears the hit shape and presets the hit object. collide() stores a nearer hit t
// (minimum distance < t < hit distance) as the hit distance and itself as the hit shape, and
// nothing else. After the traversal the caller sets the hit point and calls the hit shape's
// normal(), which accepts the hit by storing its object as the hit object and fills the normals
// (and per kind u, v, the UV-set index and, with ray differentials, the normal derivatives). A
// shape that leaves the hit object unchanged rejects the hit; the caller then searches on beyond
// it.
//
// Shapes live in their object group's block allocator and are never deleted one by one: there
// is no virtual destructor, free() is the only hook before the memory goes. While a frame
// renders they are read-only and used by every render thread at once.
#pragma once

#include "core/cube.h"
#include "core/multi_byte_allocator.h"
#include "core/vec.h"
#include "shapes/oct_travers.h"
#include "shapes/shape_object.h"
#include "shapes/uv_data.h"

#include <cfloat>
#include <cstdint>

struct p_ver;
struct RasterizeThread;
class sh_node;
class ShapeTriangle;
struct InstanceNode;

class Shape;
// The entry through which the octree calls a shape's collide.
using ShapeCollideFn = void (*)(Shape const*, OctTravers*);

// Kind codes returned by id(); the compute engines read them as the first word of a serialised
// record, and codes below 11 are the six triangle kinds.
enum ShapeKindId : int {
    SHAPE_ID_TRIANGLE = 4,
    SHAPE_ID_TRIANGLE_SS = 5,
    SHAPE_ID_TRIANGLE_UV = 6,
    SHAPE_ID_TRIANGLE_UV_SS = 7,
    SHAPE_ID_TRIANGLE_UV_NORMAL = 8,
    SHAPE_ID_TRIANGLE_UV_NORMAL_SS = 9,
    SHAPE_ID_CONE = 11,
    SHAPE_ID_PARABOLOID = 12,
    SHAPE_ID_CIRCLE = 13,
    SHAPE_ID_RECTANGLE = 14,
    SHAPE_ID_RECTANGLE_SS = 15,
    SHAPE_ID_ELLIPSOID = 16,
    SHAPE_ID_POLYGON = 42,
    SHAPE_ID_SPHERE = 43,
    SHAPE_ID_INFINITE_PLANE = 44,
    SHAPE_ID_TEST = 46,
};

// Filter bits (shapeFilterFlags) that select the octrees a shape goes into.
enum : int {
    SHAPE_FILTER_ANY = 1,
    SHAPE_FILTER_TRIANGLE = 2 | 4,
    SHAPE_FILTER_OBJECT = 8,
};

class Shape {
public:
    ShapeInfo* object = nullptr;           // the render object that owns the shape
    ShapeCollideFn collideEntry = nullptr; // cached getCollidePointer(), set by setObject

    // Ray tests.
    virtual void collide(OctTravers* t) const = 0;
    // Default: a normal from the shape's own collide on rays perturbed along each axis.
    virtual void normal(OctTravers* t) const;
    virtual void getVertices(RayCore const& r, vec* corners) const;
    // Default: the weight gradients of the ray's hit shape's corners.
    virtual void get_deltas(RayCore const& r, uv_data* out) const;

    // Area sampling.
    virtual int pathPickRandVectorSize() const { return 0; }
    virtual float pathPickXToY() const { return 1.0f; }
    virtual float pathPick(p_ver* v) const;
    virtual float pathPick(p_ver* v, float const* rnd) const;
    virtual float pathPickChance(p_ver const* v) const;
    virtual float pathPickChance(p_ver const* v, float* rnd) const;

    // Instances.
    virtual sh_node* is_sh_node() { return nullptr; }
    virtual InstanceNode* getNode() const { return nullptr; }

    virtual uint32_t debugId() const { return uint32_t(reinterpret_cast<uintptr_t>(this)); }
    virtual ShapeCollideFn getCollidePointer() const;
    // Default: no record for this kind (status 2).
    virtual void serialize(Rebiner* r) const { r->status = 2; }
    virtual void free() {}
    virtual int id() const = 0;
    virtual int shapeFilterFlags() const {
        return object ? SHAPE_FILTER_ANY | SHAPE_FILTER_OBJECT : SHAPE_FILTER_ANY;
    }
    virtual void setObject(ShapeInfo* o);
    virtual void clear_cache(int thread) { (void)thread; }
    virtual vec getPos(float time) const {
        (void)time;
        return vec(0.0f, 0.0f, 0.0f);
    }

    // Energy sub-faces: count (out null) or write the faces of the given cell size.
    virtual int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const;
    virtual void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const;
    virtual intptr_t allocNrgExtras(MultiByteAllocator& a) const;

    virtual void rasterize(RasterizeThread& rt) const;
    virtual float countArea() const;
    virtual float instanceCountArea(InstanceShapeAreaInfo& info) const {
        (void)info;
        return countArea();
    }

    // Octree sorting: -1 unbounded (nothing written), 0 empty, 1 one box written.
    virtual int cubes(ShapeCubesInfo const& info) const {
        (void)info;
        return -1;
    }
    // True when the shape may touch the cell.
    virtual bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const;
    virtual void octSizeInfo(OctSizeInfo* out) const;
    virtual float octWeight() const { return 1.0f; }
    // This shape as a triangle whose octree answers (cubes, octCollide, octSizeInfo, octWeight,
    // animated) are exactly ShapeTriangle's own, so that a builder may work them out without
    // asking; null for every other shape.
    virtual ShapeTriangle const* octPlainTriangle() const { return nullptr; }
    virtual bool animated() const { return false; }
    virtual void draw(CubeDrawInfo& d) const { (void)d; }
    virtual uint64_t getUvIndex() const { return 0; }
    virtual bool multiIntersection() const { return true; }
    virtual void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const {
        (void)to;
        (void)from;
    }
    // How many bytes at the front of the custom hit storage this shape's normal reads (what its
    // collide left there; at most shapeLeadingHitBytesMax). An instance whose placement covers
    // them carries them behind the placement and puts them back for the normal.
    virtual int leadingHitBytes() const { return 0; }
    virtual int copySelfSize() const = 0;
    virtual int copySelf(void* to) const;
    virtual void octreeRebuild(OctRebuildInfo& info) { info.core.collectShape(this); }
    // Default: the mean of the centres of the coarsest energy sub-faces.
    virtual void center(vec* out) const;

    // Calls collide through the cached entry, as the octree's leaf loop does.
    void collideCached(OctTravers* t) const { collideEntry(this, t); }
    // Carry the ray differentials to the hit (with RAYF_DIFFERENTIALS) and zero the normal
    // derivatives.
    void nDerrive(OctTravers* t) const;
    void nDerriveZero(OctTravers* t) const { nDerrive(t); }
    // Picks with two fresh numbers from the vertex's own generator.
    float pathPickOnPathPickRnd(p_ver* v) const;
    // A picked point into the vertex's ray record: the position, n as geometric, shading and third
    // normal with a zero bump value after it, and this shape as hit object and shape.
    void pickedAt(p_ver* v, vec const& at, vec const& n) const;
    // cubes() on a scratch box for the whole frame at nesting depth 0.
    int cubesMode() const;

protected:
    Shape() = default;
    Shape(Shape const&) = default;
    Shape& operator=(Shape const&) = default;
    ~Shape() = default;
};

// The collide entry of a kind: a direct (non-virtual) call of Kind::collide.
template <class Kind> void shapeCollideEntry(Shape const* s, OctTravers* t) {
    static_cast<Kind const*>(s)->Kind::collide(t);
}

inline void OctTravers::storeResult(is_res_storeage* out) const {
    out->dist = dist;
    out->shape = hitShape;
    if (hitShape) hitShape->copyHitData(&out->custom, custom);
}

inline void OctTravers::restoreResult(is_res_storeage const* in) {
    dist = in->dist;
    hitShape = in->shape;
    if (hitShape) hitShape->copyHitData(&custom, in->custom);
}
