// Solids combined from two shapes: the intersection (script kind "and2") and the first minus the
// second ("sub2"). Both work on closed operands whose geometric normals point outwards: along a
// ray, an operand hit with normal . direction < 0 enters the operand, one with > 0 leaves it.
//
// A ray test walks the hits of both operands in distance order and keeps track of whether the ray
// is inside each; the first hit where membership of the combined solid changes is the answer.
// Knowing the state needs each operand's next event even beyond the current nearest hit, so the
// operands are searched without the traversal's distance limit; only the accepted hit must lie
// below it. An operand with no further hit is taken as not containing the rest of the ray.
//
// The hit data of the traversal hold the accepted operand's own hit data followed, at a byte of
// its own per nesting level, by the operand index, so that CSG shapes may be operands of others
// up to maxLevels deep.
#pragma once

#include "shapes/shape_filter.h"

constexpr int shapeIdCsgAnd = 17;
constexpr int shapeIdCsgSub = 18;

// The working record of one ray test, on the caller's stack.
struct csg_logic_data {
    struct Operand {
        is_res_storeage hit; // the traversal's result for the operand's current hit
        vec Ng, N;
        float dist; // FLT_MAX when the operand has no further hit
        float c;    // geometric normal . direction at that hit
    };
    is_res_storeage entry; // the traversal's result when the test began
    float entryMinDist;
    ShapeObject* entryObj;
    vec entryHitPoint;
    uint32_t entryFlags;
    vec entryDNdx, entryDNdy;
    Operand op[2];
};

class ShapeCsgOr : public ShapeFilter {
public:
    // Selector bytes follow the 96 bytes an operand may use for its own hit data.
    static constexpr int operandHitBytes = 96;
    static constexpr int maxLevels = int(sizeof(_is_shape_custom_storage)) - operandHitBytes;

    // The operands; level is one more than the deepest CSG level below (1 over plain shapes),
    // at most maxLevels.
    void init(Shape* first, Shape* secondOperand, int level);
    // The CSG nesting level of a shape (clip maps looked through); 0 for anything else.
    static int csgLevel(Shape const* s);

    // Keeps the object and the cached entry, then gives the object to both operands.
    void setObject(ShapeInfo* o) override;
    void free() override;
    // The normal of the operand the hit belongs to.
    void normal(OctTravers* t) const override;
    void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const override {
        *to = from;
    }
    // Area picking serves the first operand, whose points belong to the combined surface only
    // where the second operand keeps them (outside it for the difference, inside it for the
    // intersection): a point elsewhere is picked with chance 0. The second operand's share of
    // the surface is never picked, so a point there has chance 0 too; a point of the first
    // operand's share has the first operand's chance. Both agree, so that an estimate that
    // weighs a traced hit against a picked point counts every point of the surface once.
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    using ShapeFilter::pathPick;
    using ShapeFilter::pathPickChance;
    bool animated() const override { return inner->animated() || second->animated(); }

    // Operand k's next hit beyond the traversal's minimum distance whose normal names a render
    // object, recorded in data; false (distance FLT_MAX) when there is none. Leaves the
    // traversal's hit, object, flags and hit point as the test found them.
    bool collide(OctTravers* t, char k, csg_logic_data* data) const;
    using ShapeFilter::collide;

    Shape* second = nullptr;

protected:
    // The ray test of both kinds: subtract selects first-minus-second over the intersection.
    void combine(OctTravers* t, bool subtract) const;
    int selectorAt = operandHitBytes; // the byte of the operand index in the hit data

private:
    void accept(OctTravers* t, int k, csg_logic_data const& d) const;
    // Operand k's next hit from the point along the unit direction beyond minDist, in out;
    // false when it has none.
    bool probe(RayRoot* root, vec const& from, vec const& dir, char k, float minDist,
               csg_logic_data::Operand& out) const;
    static void restoreScratch(OctTravers* t, csg_logic_data const& d);
};

class ShapeCsgAnd : public ShapeCsgOr {
public:
    void collide(OctTravers* t) const override { combine(t, false); }
    using ShapeCsgOr::collide;
    // Unbounded when either is, empty when either is; otherwise the overlap of the two boxes.
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int id() const override { return shapeIdCsgAnd; }
    int copySelfSize() const override { return int(sizeof(ShapeCsgAnd)); }
};

class ShapeCsgSub : public ShapeCsgOr {
public:
    void collide(OctTravers* t) const override { combine(t, true); }
    using ShapeCsgOr::collide;
    // Where the second operand is hit, the solid's outside is that operand's inside: both
    // normals turn round.
    void normal(OctTravers* t) const override;
    // The first operand's box (the ShapeFilter forward).
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int id() const override { return shapeIdCsgSub; }
    int copySelfSize() const override { return int(sizeof(ShapeCsgSub)); }
};
