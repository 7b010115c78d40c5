// Tracing of continuation rays and light loops for the surfaces. Stand-in for frame rendering's
// own tracing: it follows the ray root's octree and light list and has no environment yet.
#include <cfloat>

#include "lights/light.h"
#include "render/ray_root.h"
#include "scene/shape_object.h"
#include "surfaces/surface.h"

namespace {

// The nearest hit's surface when one was hit.
Surface const* hitSurface(RayCore& r) {
    r.tracez(FLT_MAX);
    if (r.dist == FLT_MAX || !r.obj) return nullptr;
    return r.obj->surface;
}

} // namespace

void RaySmall::tracecol(rgb& c) {
    RayRoot* rr = root;
    if (rr->recurse >= rr->recurseLimit) {
        dist = FLT_MAX;
        c = rr->background;
        return;
    }
    rr->recurse++;
    Surface const* s = hitSurface(*this);
    if (s)
        s->getRay(static_cast<Ray*>(this), c);
    else
        c = rr->background;
    rr->recurse--;
}

void Ray::tracecol(RgbMulti& c) {
    RayRoot* rr = root;
    if (rr->recurse >= rr->recurseLimit) {
        dist = FLT_MAX;
        c.fillSingleChannel(*this, rr->background, MBC_MAIN, 0.0f);
        return;
    }
    rr->recurse++;
    Surface const* s = hitSurface(*this);
    if (s)
        s->getRay(this, c);
    else
        c.fillSingleChannel(*this, rr->background, MBC_MAIN, 0.0f);
    rr->recurse--;
}

void RaySmall::ctracecol(rgb const& power) {
    RayRoot* rr = root;
    if (rr->recurse >= rr->recurseLimit) return;
    rr->recurse++;
    Surface const* s = hitSurface(*this);
    if (s) s->putRay(static_cast<Ray*>(this), power);
    rr->recurse--;
}

void RaySmall::reflectLight(rgb& c, LightRDF const* rdf) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    RayRoot const* rr = root;
    for (int i = 0; i < rr->lightCount; i++) {
        rgb l(0.0f, 0.0f, 0.0f);
        rr->lights[i]->irradiance(*this, *rdf, l);
        c.r += l.r;
        c.g += l.g;
        c.b += l.b;
    }
}

void RaySmall::probeLightDiffuse(rgb& c) const {
    LightRDFDiffuseBase rdf;
    reflectLight(c, &rdf);
}
