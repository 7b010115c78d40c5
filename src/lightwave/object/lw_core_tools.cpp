// The bridge object the core module makes for a LightWave host application: settings, surface
// record holders and the ray-trace callbacks the host calls with its current ray.
#include "lightwave/object/lw_core_tools.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "render/wsettings.h"
#include "gi/photon_map.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/surface_ext.h"
#include "shapes/ray_root.h"
#include "shapes/ray_render_settings.h"
#include "shapes/shape_object.h"
#include "shading/environment.h"
#include "surfaces/surface.h"

int LwCoreTools::settSendRenderToLw() const {
    wsettings const* s = port ? port->settings() : nullptr;
    return s && s->outputToHost ? 1 : 0;
}

namespace {

// Any missing link between the port and the LightWave scene gives null, which the callers turn
// into their own defaults.
const oslwo_config* hostObjectSettings(LwPlugin const* port) {
    AnimSceneLW* scene = port && port->instance ? port->instance->ascene() : nullptr;
    return scene ? scene->osLwoConfig() : nullptr;
}

} // namespace

int LwCoreTools::getEnvFlags() const {
    const oslwo_config* c = hostObjectSettings(port);
    return c ? c->environmentFlags : 0;
}

int LwCoreTools::getSamples() const {
    const oslwo_config* c = hostObjectSettings(port);
    return c ? c->raySamples : 100;
}

// Gives null instead of throwing when memory runs out, so callers must test the result.
SurfaceExtHolder* LwCoreTools::createSurfaceExtHolder() const {
    return new (std::nothrow) SurfaceExtHolder(port);
}

// The six doubles live on this call's stack, so the host callback has to copy what it wants to
// keep. The port must not be null; illuminateSample checks that before it builds the handler.
void l_c_lwcallback::post(rgb const& colour, vec const& direction) const {
    const double sample[6] = {colour.r, colour.g, colour.b, direction.x, direction.y, direction.z};
    port->sampleCallback(data, sample);
}

namespace {

// The background's colour for a ray that met nothing.
rgb backgroundColour(Ray& ray) {
    // Stays black without a background object or surface. Otherwise it leaves the ray's object
    // pointing at the background, so call it only once the ray's own hit is no longer needed.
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

// Fills the writer's scratch ray, which raytraceShade later reads, so the two run in that order.
// The host must set the length to -1 beforehand: a miss or an untraced ray leaves it alone, and
// that value triggers the background below.
void LwCoreTools::raytraceData(LwRaytraceData& d) {
    RayDataWritter* w = currentWriter(d.slot);
    st_LWRayTraceData& t = *d.data;
    if (!w || !w->ray || !w->ray->root) return;
    RayCore const& current = *w->ray;
    RayRoot& root = *current.root;
    Ray& s = w->scratch;
    s.root = &root;
    s.weight = current.weight;
    // Inherits the current ray's flags except bits 0x40, 0x200, 0x800, 0x2000, 0x8000 and
    // 0x200000. Bit 0x1000 survives, so the ban on tracing further passes on to this ray.
    s.flags = current.flags & 0xFFDF55BFu;
    s.minDist = 0.0f;
    s.leaf = nullptr;
    s.hitShape = nullptr;
    s.origin = vec(float(t.rayStart[0]), float(t.rayStart[1]), float(t.rayStart[2]));
    s.direction = vec(float(t.rayDir[0]), float(t.rayDir[1]), float(t.rayDir[2]));
    if (t.kind != 6 && !(current.flags & 0x1000) && root.recurse < root.rs.recurseMax) {
        const float largest =
            std::fmax(std::fabs(s.origin.x), std::fmax(std::fabs(s.origin.y), std::fabs(s.origin.z)));
        // Scales with the coordinates because float spacing grows with them: a largest coordinate
        // of 1000 gives a push of about 0.061, which keeps the ray from hitting the surface it
        // starts on.
        const float push = largest * 6.1035156e-05f; // 2^-14
        s.origin = s.origin + current.N * (t.kind == 2 ? -push : push);
        const float hit = s.tracez(FLT_MAX);
        // Reaching the background object counts as a miss, so the length keeps the host's value.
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

// Works on the calling thread's current writer, not on the slot stored in the data, so that writer
// must still be the one raytraceData filled. The negative length of a miss ends the call here.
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
        // With survival 0.5 and start depth 2, a ray at depth 4 survives with chance 0.25 and its
        // colour is divided by 0.25 below, so the average over many rays is kept. A dropped ray
        // returns black before the depth counter is touched.
        survive = std::pow(cutoffSurvival, float(root.recurse - cutoffStartDepth));
        if (!(rand(&root) < survive)) {
            put(t->shaded, rgb(0.0f, 0.0f, 0.0f));
            return;
        }
    }
    rgb c(0.0f, 0.0f, 0.0f);
    // The surface may trace further rays, which raytraceData checks against the recursion limit
    // through this counter; the decrement below must stay paired with it.
    root.recurse++;
    if (s.obj && s.obj->surface) s.obj->surface->getRay(&s, c);
    if (root.environment) root.environment->modifycol(c, s);
    root.recurse--;
    put(t->shaded, rgb(c.r / survive, c.g / survive, c.b / survive));
    // A negative backdrop component means not yet filled in. This comes last because
    // backgroundColour replaces the scratch ray's hit object, which the shading above needs.
    if ((t->kind == 6 || (t->flags & 0x10000000)) &&
        (t->backdrop[0] < 0.0 || t->backdrop[1] < 0.0 || t->backdrop[2] < 0.0))
        put(t->backdrop, backgroundColour(s));
}

namespace {

vec vecOf(double const* d) {
    return vec(float(d[0]), float(d[1]), float(d[2]));
}

void put(double* out, vec const& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The point moved off the current ray's surface along its smoothed normal by 2^-14 of its
// largest coordinate.
vec offSurface(vec const& p, RayCore const& current) {
    // For the point (3, -200, 5) the largest magnitude is 200 and the shift about 0.012; a point
    // at the origin does not move.
    const float largest = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
    return p + current.N * (largest * 6.1035156e-05f);
}

float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

} // namespace

// Whether a light request for the current ray is skipped: weighted rays that ask for no light
// (flag bit 1) or whose kind the host turned off (port flag bit 1), weightless ones when the host
// turned those off (port flag bit 0).
static bool skipLight(RayCore const& current, LwPlugin const& port) {
    if (current.weight > 0.0f) return (current.flags & 0x2) || (port.flags & 0x2);
    return (port.flags & 0x1) != 0;
}

int LwCoreTools::illuminateSample(LwIlluminateSampleData& d) {
    RayDataWritter* w = currentWriter(d.slot);
    if (!w || !w->ray || !port) return 0;
    RayCore const& current = *w->ray;
    if (skipLight(current, *port)) return 0;
    // The low 24 bits are the index into the light table, so id 0x20000003 means light 3.
    Light const* light = lightByIndex(d.light & 0xFFFFFF);
    if (!light) return 0;
    Ray at;
    // Works on a copy, so the renderer's current ray keeps its own point, normals and flags.
    static_cast<RayCore&>(at) = current;
    at.hitPoint = vecOf(d.position);
    vec toLight;
    // The direction is taken from the exact point the host gave, before the point is moved off the
    // surface. If the light yields no direction, the x axis stands in.
    at.direction = light->getDirection(at.hitPoint, &toLight, 0.5f) ? toLight : vec(1.0f, 0.0f, 0.0f);
    at.hitPoint = offSurface(at.hitPoint, current);
    l_w_lwnormal sided;
    LightRDFOne whole;
    LightRDF const* rdf = &whole;
    if (d.normal) {
        const vec n = vecOf(d.normal);
        at.Ng = at.N = at.Ns = n;
        // Flips the side bit when the host's normal faces away from the current smoothed normal,
        // for example at a dot product of -0.3.
        if (dot(n, current.Ns) < 0.0f) at.flags ^= 0x4;
        rdf = &sided;
    }
    // Written before the sampling starts, so the host already has it when its callback runs.
    if (d.direction) put(d.direction, at.direction);
    l_c_lwcallback callback(port, d.callbackData);
    light->irradianceCallback(at, *rdf, callback);
    return 1;
}

// The request codes share one field with the light ids, and the indirect one is answered before
// the skip test, so the host's switches do not affect it. A skipped request writes black, while an
// unknown request or a missing light leaves the colour untouched.
int LwCoreTools::illuminateNormal(LwIlluminateNormalData& d) {
    RayDataWritter* w = currentWriter(d.slot);
    if (!w || !w->ray || !port) return 0;
    RayCore const& current = *w->ray;
    Ray at;
    static_cast<RayCore&>(at) = current;
    at.hitPoint = vecOf(d.position);
    rgb c(0.0f, 0.0f, 0.0f);

    if (d.light == requestIndirect) {
        // The receiver object's surface at the point: moved off the surface and made the hit
        // object when the writer asks for it, else at the current hit.
        ShapeObject* receiver = port->receiver;
        if (!receiver || !receiver->surface) return 0;
        if (w->options & 0x1) {
            at.hitPoint = offSurface(at.hitPoint, current);
            at.obj = receiver;
        }
        receiver->surface->getcol(at, c);
        put(d.colour, vec(c.r, c.g, c.b));
        return meanOf(c) > 0.0f;
    }
    // Without this test the mask below would turn a stray code such as 0x21000003 into light 3.
    if (d.light != requestCaustics && (d.light > lastLightId || d.light < 0)) return 0; // no such request
    if (skipLight(current, *port)) {
        put(d.colour, vec(0.0f, 0.0f, 0.0f));
        return 0;
    }
    if (d.light == requestCaustics) {
        // Here the vector is input, the receiving normal; for a light request it is output.
        // Without a caustics map or search settings the result is black and 0.
        at.Ng = vecOf(d.vector);
        RayRoot const* root = current.root;
        if (root && root->causticsMap && root->causticsSearch)
            root->causticsMap->causticsSearch(&c, at, *root->causticsSearch);
        put(d.colour, vec(c.r, c.g, c.b));
        return meanOf(c) > 0.0f;
    }
    Light const* light = lightByIndex(d.light & 0xFFFFFF);
    if (!light) return 0;
    vec toLight;
    // If the light yields no direction, the copy keeps the current ray's own, and that is what
    // gets written back to the host.
    if (light->getDirection(at.hitPoint, &toLight, 0.5f)) at.direction = toLight;
    l_w_lwnormal sided;
    LightRDFOne whole;
    LightRDF const* rdf = &whole;
    if (d.normal) {
        at.Ng = at.N = at.Ns = vecOf(d.normal);
        rdf = &sided;
    }
    light->irradiance(at, *rdf, c);
    put(d.vector, at.direction);
    put(d.colour, vec(c.r, c.g, c.b));
    return meanOf(c) > 0.0f;
}
