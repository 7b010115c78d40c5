// Shapes that stand in for another shape: the filter base that passes the shape operations on to
// its inner shape, and the clip map that cuts holes into its inner shape where a texture is
// bright (the script kind "clipMap", clipped instances, the clip texture of object sets).
//
// Filters live in their group's arena like every shape and are only read while a frame renders.
#pragma once

#include "shapes/shape.h"

class Texture;

// The kind code of the clip map.
constexpr int shapeIdClipMap = 20;

class ShapeFilter : public Shape {
public:
    // The inner shape's collide; a hit on the inner shape becomes a hit on the filter, so that
    // normal and the other hit operations reach the filter.
    void collide(OctTravers* t) const override;
    // Keeps the object and the cached collide entry, then gives the inner shape the same object.
    void setObject(ShapeInfo* o) override;
    // The group lets go of the object's shape: the inner shape goes with it (a clipped instance
    // thus leaves its node's count).
    void free() override { inner->free(); }

    void normal(OctTravers* t) const override { inner->normal(t); }
    void getVertices(RayCore const& r, vec* corners) const override { inner->getVertices(r, corners); }
    void get_deltas(RayCore const& r, uv_data* out) const override { inner->get_deltas(r, out); }
    float pathPick(p_ver* v) const override { return inner->pathPick(v); }
    float pathPickChance(p_ver const* v) const override { return inner->pathPickChance(v); }
    // The two-number forms keep the base behaviour; the forms above are the ones forwarded.
    using Shape::pathPick;
    using Shape::pathPickChance;
    vec getPos(float time) const override { return inner->getPos(time); }
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override {
        return inner->discretize(out, bound, cellSize);
    }
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override {
        inner->unDiscretize(p, grid, out);
    }
    intptr_t allocNrgExtras(MultiByteAllocator& a) const override { return inner->allocNrgExtras(a); }
    float countArea() const override { return inner->countArea(); }
    int cubes(ShapeCubesInfo const& info) const override { return inner->cubes(info); }
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override {
        return inner->octCollide(bb, cell);
    }
    void octSizeInfo(OctSizeInfo* out) const override { inner->octSizeInfo(out); }
    float octWeight() const override { return inner->octWeight(); }
    bool multiIntersection() const override { return inner->multiIntersection(); }
    void center(vec* out) const override { inner->center(out); }

    // How many filters stand one inside another down from this one (1 over a plain shape). Hits
    // pass through every level by recursion, so the script bounds it.
    int filterDepth() const { return depth; }

    Shape* inner = nullptr;

protected:
    // Takes the inner shape and counts the levels below.
    void wrap(Shape* s);

    int depth = 1;
};

class sh_clipmap_1 : public ShapeFilter {
public:
    // The shape and the texture; the threshold is 0.5 and the flag word the texture's
    // usesMapping bits.
    void init(Shape* s, Texture const* t);
    // The hit object must be known to the texture: the inner normal runs before the lookup.
    void need_object() { flags |= 0x08; }

    // The inner shape's collide; whenever it changed the hit shape, the hit is the clip map's.
    void collide(OctTravers* t) const override;
    // Where the texture's grey mean at the hit lies above the threshold, the hit is cut away:
    // the hit object becomes the pass-through object of the ray's root, and the walk goes on
    // behind it.
    void normal(OctTravers* t) const override;
    // 0 where the texture cuts the point away, else the inner shape's chance.
    float pathPickChance(p_ver const* v) const override;
    using ShapeFilter::pathPickChance;

    int id() const override { return shapeIdClipMap; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_clipmap_1>; }
    int copySelfSize() const override { return int(sizeof(sh_clipmap_1)); }

    // True when the texture cuts the point of the ray record away.
    bool cuts(RayCore const& r) const;

    Texture const* texture = nullptr;
    int flags = 0;
    float threshold = 0.5f;
};

// The shape a chain of clip maps stands in for (the shape itself when it is no clip map).
inline Shape* underClipMaps(Shape* s) {
    while (s && s->id() == shapeIdClipMap)
        s = static_cast<ShapeFilter const*>(s)->inner;
    return s;
}
