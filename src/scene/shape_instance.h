// Instances: a shape node (a reusable set of object groups with its own octree) placed into the
// scene once more at a position, rotation and per-axis scale, without copying its geometry.
// A ray that reaches the instance is taken into the node's space and traced through the node's
// octree; the hit and its normals come back to world space. Nodes may hold instances of other
// nodes or of themselves: rays, boxes and areas stop descending at the node's nesting limit.
//
// Instances live in their group's arena and go with it; render threads only read them.
#pragma once

#include <cstdint>

#include "shapes/oset_render_info.h"
#include "shapes/shape.h"
#include "shapes/surface_interface.h"

class ShapeNode;
class Octree;
struct LightInfo;
class sh_clipmap_1;

// The kind code of the instance shape.
constexpr int shapeIdInstance = 31;

// The record every instance shape points to (in its group's extras arena): the placement, the
// node it places, the instance shape, the light entry of the instance's lights (null when its
// lights are not sampled) and two words its creator hands on (the second, when set, points to
// a one-word record holding the colour texture the instance's colours are filtered by).
struct InstanceNode {
    OsetRenderInfo info;
    ShapeNode* node;
    sh_node* shape;
    LightInfo* light;
    void* extras[2];
    // The clip map the instance is placed through (around shape), null when it is not clipped.
    sh_clipmap_1 const* clip;
};

// What a hit on an instance leaves in the traversal's hit storage: the placement from the
// innermost instance's space to world space, the product of the pick probabilities of the
// instance objects passed through, the product of the picking weights of their light entries,
// and the shape that was hit inside.
struct InstanceHitData {
    vec position;
    vec scale;
    axis axes;
    float pickProbability;
    float lightWeight;
    Shape* inner;
};
static_assert(sizeof(InstanceHitData) <= sizeof(_is_shape_custom_storage),
              "instance hit data fits the storage");

inline InstanceHitData& instanceHitData(_is_shape_custom_storage& s) {
    return *reinterpret_cast<InstanceHitData*>(s.bytes);
}
inline InstanceHitData const& instanceHitData(_is_shape_custom_storage const& s) {
    return *reinterpret_cast<InstanceHitData const*>(s.bytes);
}

// The placement written into a record: the rows' lengths become the scale and the rows are
// normalised.
void initPlacement(OsetRenderInfo& out, vec const& position, axis const& placement);

class sh_node : public Shape {
public:
    // Keeps the record, orthogonalises the placement and writes it with the position into the
    // record, and counts the instance on the target node.
    void init(vec const& position, axis const& placement, InstanceNode* record, ShapeNode* target);
    // Takes the instance off its node's count.
    void free() override;

    void collide(OctTravers* t) const override;
    void normal(OctTravers* t) const override;
    // The light let through along the shadow record's segment by the node's shapes, in the
    // instance's space; false when they stop it.
    bool blending(OctTraversBlend& b) const;

    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    void octSizeInfo(OctSizeInfo* out) const override;
    float octWeight() const override;
    float countArea() const override;
    float instanceCountArea(InstanceShapeAreaInfo& info) const override;
    void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const override;
    // A point on one of the node's receiving shapes (drawn by the node's shape picker, by area),
    // where the placement puts it: the vertex's position and normals in world space and its ray's
    // object the one the point lies on. Returns the density per world area; 0 when the node has
    // no shape to pick or the instance lies at the nesting limit. A point a traced ray meets
    // through the instance keeps the default density 0 (pathPickChance): photon delivery counts
    // it by tracing wherever its light traces, and by this pick only where it cannot.
    float pathPick(p_ver* v) const override;
    // For a ray that met a shape through this instance (its origin, direction, start and hit
    // distance as traced): the placement from the space of the shape it met (inside every nested
    // instance) to world space, and the product of the picking weights of the light entries of
    // the instances passed through (InstanceHitData). The ray's walk through the instance is made
    // again up to its hit; false when it meets nothing there.
    bool hitPlacement(RayCore const& ray, OsetRenderInfo& placement, float& lightWeight) const;

    int id() const override { return shapeIdInstance; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_node>; }
    sh_node* is_sh_node() override { return this; }
    InstanceNode* getNode() const override { return node; }
    int copySelfSize() const override { return int(sizeof(sh_node)); }

    InstanceNode* node = nullptr;

    // How many instances the calling thread's current ray is inside.
    static int nestingOfThread();

private:
    // The corners of the node's box taken to world space; false when the box is empty.
    bool worldCorners(InstanceShapeBBoxInfo& bb, vec* corners) const;
    // The same for a box of the node already counted.
    bool worldCorners(Cube box, vec* corners) const;
};

// The surface of every instance's render object: it only tells what the node's surfaces use.
class ShNodeSurface : public Surface {
public:
    // The surface flags of the instanced node's octree (through a clip map to the instance it
    // wraps).
    int usesMap(ShapeObject const* o) const override;
    // The one object every instance shares, made on first use and kept for the process.
    static ShNodeSurface* shared();
};
