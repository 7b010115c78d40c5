#include "lightwave/object/lw_core_tools.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "instance/wsettings.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/surface_ext.h"
#include "render/ray_root.h"
#include "render/ray_render_settings.h"
#include "scene/shape_object.h"
#include "shading/environment.h"
#include "surfaces/surface.h"

int LwCoreTools::settSendRenderToLw() const {
    wsettings const* s = port ? port->settings() : nullptr;
    return s && s->outputToHost ? 1 : 0;
}

SurfaceExtHolder* LwCoreTools::createSurfaceExtHolder() const { return new (std::nothrow) SurfaceExtHolder(port); }

void l_c_lwcallback::post(rgb const& colour, vec const& direction) const {
    const double sample[6] = {colour.r, colour.g, colour.b, direction.x, direction.y, direction.z};
    port->sampleCallback(data, sample);
}

namespace {

// The background's colour for a ray that met nothing.
rgb backgroundColour(Ray& ray) {
    rgb c(0.0f, 0.0f, 0.0f);
    RayRoot* root = ray.root;
    if (root && root->noHit && root->noHit->surface) {
        ray.obj = root->noHit;
        root->noHit->surface->getRay(&ray, c);
    }
    return c;
}

void put(double* out, rgb const& c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

} // namespace

void LwCoreTools::raytraceData(LwRaytraceData& d) {
    RayDataWritter* w = currentWriter(d.slot);
    st_LWRayTraceData& t = *d.data;
    if (!w || !w->ray || !w->ray->root) return;
    RayCore const& current = *w->ray;
    RayRoot& root = *current.root;
    Ray& s = w->scratch;
    s.root = &root;
    s.weight = current.weight;
    s.flags = current.flags & 0xFFDF55BFu;
    s.minDist = 0.0f;
    s.leaf = nullptr;
    s.hitShape = nullptr;
    s.origin = vec(float(t.rayStart[0]), float(t.rayStart[1]), float(t.rayStart[2]));
    s.direction = vec(float(t.rayDir[0]), float(t.rayDir[1]), float(t.rayDir[2]));
    if (t.kind != 6 && !(current.flags & 0x1000) && root.recurse < root.rs.recurseMax) {
        const float largest = std::fmax(std::fabs(s.origin.x), std::fmax(std::fabs(s.origin.y), std::fabs(s.origin.z)));
        const float push = largest * 6.1035156e-05f; // 2^-14
        s.origin = s.origin + current.N * (t.kind == 2 ? -push : push);
        const float hit = s.tracez(FLT_MAX);
        if (hit < FLT_MAX && s.obj != root.noHit) {
            t.length = hit;
            t.slot = w;
        }
    }
    if (t.length == -1.0) {
        const rgb bg = backgroundColour(s);
        put(t.backdrop, bg);
        put(t.shaded, bg);
    }
}

void LwCoreTools::raytraceShade(st_LWRayTraceData* t) {
    RayDataWritter* w = currentWriter(nullptr);
    if (!t || t->length < 0.0 || !w || !w->ray || !w->ray->root) return;
    Ray& s = w->scratch;
    RayRoot& root = *w->ray->root;
    if (t->flags & 0x40000000) {
        s.weight = 0.0f;
        s.flags &= ~uint32_t(0x8000);
    }
    float survive = 1.0f;
    if (cutoffStartDepth != 0) {
        survive = std::pow(cutoffSurvival, float(root.recurse - cutoffStartDepth));
        if (!(rand(&root) < survive)) {
            put(t->shaded, rgb(0.0f, 0.0f, 0.0f));
            return;
        }
    }
    rgb c(0.0f, 0.0f, 0.0f);
    root.recurse++;
    if (s.obj && s.obj->surface) s.obj->surface->getRay(&s, c);
    if (root.environment) root.environment->modifycol(c, s);
    root.recurse--;
    put(t->shaded, rgb(c.r / survive, c.g / survive, c.b / survive));
    if ((t->kind == 6 || (t->flags & 0x10000000)) && (t->backdrop[0] < 0.0 || t->backdrop[1] < 0.0 || t->backdrop[2] < 0.0))
        put(t->backdrop, backgroundColour(s));
}
