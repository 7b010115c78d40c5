// The shadow walk: light from a light source to a shaded point passes every object that lies on
// the segment between them, each one filtering it through its blend. The walk finds the
// crossings in ray order with the same leaf walk as the nearest-hit search, restarting behind
// each crossing, so it never allocates, locks or recurses either.

#include "shapes/ray_copy.h"
#include "shapes/ray_root.h"
#include "scene/octree.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "scene/blend_interface.h"
#include "shapes/surface_interface.h"

namespace {

// The scene's environment filtering the stretch of the segment from s to the ray's distance.
// No environment filters shadow rays (the aerial perspective changes only the colours that rays
// bring back): the stretch is clear.
inline bool environmentFilter(OctTraversBlend&, float) {
    return true;
}

} // namespace

bool Octree::blending(OctTraversBlend* b) const {
    // The blend record carries the ray as the blends see it; the walk handed it a walk record.
    OctTravers* r = static_cast<OctTravers*>(b->ray);
    float const end = r->dist;
    float start = r->minDist;
    ShapeObject* const noHit = r->root ? r->root->noHit : nullptr;
    r->hitShape = nullptr;
    r->obj = noHit;
    startWalk(*r);
    core.collideAll(r);
    while (Shape* s = r->hitShape) {
        float const t = r->dist;
        r->hitPoint = r->origin + r->direction * t;
        s->normal(r);
        environmentFilter(*b, start);
        r->minDist = t;
        r->dist = end;
        r->flags |= RAYF_BLENDING;
        r->walkFlags |= OctTravers::walkResumed;
        // A hit its shape refused (a clip map) filters nothing; an object without a blend
        // passes the light unchanged.
        ShapeObject const* o = r->obj;
        if (o != noHit && o && o->blend && !o->blend->smodifycol(*b, start)) {
            endWalk(*r);
            return false;
        }
        start = t;
        r->hitShape = nullptr;
        r->obj = noHit;
        r->nextCollide8t();
        if (core.staticList) oct_list::collideStatic(core.staticList, r);
    }
    endWalk(*r);
    return environmentFilter(*b, start);
}

bool Octree::blending(RayCore& ray, rgb* filter) const {
    OctTravers r;
    copyRay(r, ray);
    OctTraversBlend b{&r, filter};
    bool pass = blending(&b);
    copyRay(ray, r);
    return pass;
}
