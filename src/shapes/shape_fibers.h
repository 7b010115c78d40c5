// Fibre shapes: a FiberPack placed in a shell of eight corners, like a displaced quad: four lower
// corners (height 0) and four upper ones (height 1), bilinear in between. A strand's parameter
// point (u, v) maps to the lower surface at its root and to the upper surface at its tip.
//
// Each strand is a round tube along the straight axis from its root point to its tip point: the
// radius runs linearly from the root radius at the root position to the tip radius at the tip
// position (positions are fractions of the axis length), a half ball closes each end outward, and
// the body is cut by the shell's faces, which close it where they cut it. The radii are
// lengths in the scene; the pack sorts strands by their footprint in the parameter square
// (thickness x radius), so a pack's thickness must make the footprint cover the strand's body.
//
// A ray test walks the pack's quadtree from the root: a cell's shell is tested first, its strands
// next, then its children nearest first. Everything lives on the caller's stack and in the ray
// record: no allocation, no lock, and the recursion is as deep as the quadtree (at most
// FiberPack::kMaxDepth). Shapes and packs are only read while rendering.
#pragma once

#include "shapes/fiber_pack.h"
#include "shapes/shape_displace.h"

class sh_fiberpack : public Shape {
public:
    // A quadtree cell's shell and the cell.
    struct box : ShpDisplace::box {
        FiberPack::fiber_node const* node;
    };
    // The shape's shell with the planes of its six faces, unit normals pointing out: the lower
    // face, the upper one, then the sides from (c0, c1) on. A point p is inside when n . p <= d
    // for every face (the faces of a shell whose quadrilaterals are not planar are taken through
    // three of their corners).
    struct box_planes {
        box b;
        vec n[6];
        float d[6];

        void init_planes();
        bool inside(vec const& p) const {
            for (int i = 0; i < 6; ++i)
                if (dot(n[i], p) > d[i]) return false;
            return true;
        }
    };

    // One ray's descent. step is the current cell's size in units of the deepest cells, size the
    // number of those cells across the patch.
    struct travers_state {
        OctTravers* ray;
        sh_fiberpack const* shape;
        int32_t step, size;
        box_planes const* root;

        void travers(box& b);
    };

    // What a hit keeps in the ray's custom storage: the surface normal, not yet of unit length
    // (an instance carries it behind its placement: leadingHitBytes).
    struct HitData {
        vec normal;
    };
    static_assert(sizeof(HitData) <= shapeLeadingHitBytesMax, "an instance carries the hit data");
    static HitData& hitData(_is_shape_custom_storage& s) { return *reinterpret_cast<HitData*>(s.bytes); }
    static HitData const& hitData(_is_shape_custom_storage const& s) {
        return *reinterpret_cast<HitData const*>(s.bytes);
    }

    // One strand against the ray within (minimum distance, best): true with the distance and
    // the outward normal of the nearest point where the ray enters or leaves the strand's body.
    static bool strandHit(fiber const& f, box_planes const& shell, OctTravers const& r, float best, float* t,
                          vec* normal);

    FiberPack const* pack = nullptr;
    box_planes shell;

    void normal(OctTravers* r) const override;
    void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const override;
    int leadingHitBytes() const override { return int(sizeof(HitData)); }
    bool multiIntersection() const override { return true; }

protected:
    sh_fiberpack() = default;
};

class sh_fibers : public sh_fiberpack {
public:
    enum { kindId = 27 };

    // corners[0] the lower quadrilateral, corners[1] the upper one, each in the order of the
    // parameter points (0,0), (1,0), (1,1), (0,1), taken as given. Looking from the upper surface
    // onto the lower one, the lower corners run clockwise.
    void init(FiberPack const* p, vec const (*corners)[4]);

    void collide(OctTravers* r) const override;
    int id() const override { return kindId; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_fibers>; }
    int copySelfSize() const override { return int(sizeof(sh_fibers)); }
};
