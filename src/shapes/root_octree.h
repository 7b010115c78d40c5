// The octree interface a ray root traces through, apart from the root itself so that an octree
// that implements it need not see the per-thread state.
#pragma once

#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/oct_travers.h"
#include "shapes/shadow_shaft.h"

struct RayCore;
class Shape;
struct OctElement;
class Octree;

// What a root's rays ask of the scene octree: the nearest hit, the shadow test and the
// transparency filter along a segment.
class RootOctree {
public:
    // Fills the ray's hit when something lies before maxDistance.
    virtual void collide(RayCore& ray, float maxDistance) const = 0;
    virtual bool visible(RayCore& ray, float distance) const = 0;
    // Multiplies colour by the transmission of everything along the ray's segment.
    virtual void blending(RayCore& ray, rgb* colour) const = 0;
    // The same for a shadow ray toward one light: blocker is the shape that last stopped that
    // light's shadow rays on this thread (null for none; see shadow_blockers.h), which an octree
    // may test first and replaces by the shape that stops this ray. The colour comes out as
    // blending gives it.
    virtual void shadowBlending(RayCore& ray, rgb* colour, Shape*& blocker) const {
        (void)blocker;
        blending(ray, colour);
    }
    // The same on a walk record that the light keeps from one shadow ray to the next: it ends as
    // shadowBlending would have left a ray, without the ray being copied in and out of a walk
    // record of the octree's own.
    virtual void shadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker) const {
        shadowBlending(walk, colour, blocker);
    }
    // The shapes that every shadow ray from the shaft's apex to its emitter may meet; an octree
    // that cannot tell leaves the count at -1.
    virtual void gatherShaft(ShadowShaft& shaft) const { shaft.count = -1; }
    // shadowBlendingInPlace for a ray of that shaft; an ungathered shaft walks as that does.
    virtual void shaftBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker,
                                      ShadowShaft const& shaft) const {
        (void)shaft;
        shadowBlendingInPlace(walk, colour, blocker);
    }
    // The tree behind this interface, for helpers built over its shapes; null when there is none.
    virtual Octree const* sceneTree() const { return nullptr; }
    // shadowBlendingInPlace for a shadow ray aimed from its origin at `point`, the position of
    // `light` (a key the octree may keep what it prepared for that light's rays under).
    virtual void pointShadowBlendingInPlace(OctTravers& walk, rgb* colour, Shape*& blocker, void const* light,
                                            vec const& point) const {
        (void)light;
        (void)point;
        shadowBlendingInPlace(walk, colour, blocker);
    }
    // The leaf holding the point at the time; null when unknown.
    virtual OctElement* findLeaf(vec const& point, float time) const {
        (void)point;
        (void)time;
        return nullptr;
    }

protected:
    ~RootOctree() = default;
};
