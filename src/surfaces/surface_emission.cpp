// The light-emitting surface, bitmap-driven and cel shading, and diagnostic surfaces.
#include "surfaces/surface_emission.h"

#include <cfloat>
#include <cmath>

#include "bitmap/bitmap.h"
#include "core/direction_gen.h"
#include "core/prand.h"
#include "lights/light.h"
#include "shapes/light_rdf.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/shape_instance.h"
#include "shapes/shape_object.h"
#include "shading/texture.h"
#include "shapes/shape.h"
#include "shapes/shape_filter.h"
#include "surfaces/colour_ops.h"
#include "core/math_constants.h"

namespace {

// The lights the ray's scene lights it with; none when the root has no cache.
template <class F> void forEachLight(RayCore const& r, F&& f) {
    light_cache const* cache = r.root->lights;
    if (!cache) return;
    for (uint64_t i = 0; i < cache->length; i++)
        f(*cache->entries[i]->light);
}

// The map's colour per light in front, at (cosine / 2, 0.5), times the light's irradiance, all
// filtered by the texture.
template <class Cosine>
void mapShading(Ray const& r, Bitmap const* map, Texture const* texture, Cosine cosine, rgb& c) {
    c = rgb(0.0f, 0.0f, 0.0f);
    LightRDFOne unit;
    forEachLight(r, [&](Light const& light) {
        float k = cosine(light);
        if (!(k > 0.0f)) return;
        rgb in;
        light.irradiance(r, unit, in);
        rgb m;
        map->getcol(vec2d(k * 0.5f, 0.5f), &m);
        c = rgb(c.r + in.r * m.r, c.g + in.g * m.g, c.b + in.b * m.b);
    });
    rgba t;
    texture->getcol(&t, r);
    c = mul(c, t);
}

} // namespace

void SurfaceLightEmission::init(float sampleCount, Texture const* t, int twoSided) {
    lem.texture = t;
    lem.sampleWeight = sampleCount;
    setFlags(FLAG_TWO_SIDED, twoSided ? 1 : 0);
}

void SurfaceLightEmission::getcol(Ray const& r, rgb& c) const {
    // A gathering ray that went on through a specular surface: that light is counted as caustics.
    // Not so a sample of a surface that asks the lights through its own lobe (a glossy surface
    // with its direct flag): the photons it meets first from a light end there, and its samples
    // share the emitter's light with its light probe.
    RayLinkSampleWeightBase const* sampler = sampledBy(r);
    if ((r.flags & RAYF_SPECULAR_PATH) && !(sampler && sampler->sampleEmitters)) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    float cosine = dot(r.direction, r.Ng);
    if (!(flags & FLAG_TWO_SIDED) && cosine > 0.0f) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    rgba e;
    lem.texture->getcol(&e, r);
    c = rgb(e.r, e.g, e.b);
    if (!r.obj || !r.obj->extras) return;
    LightShapeGroupEntryInfo const* entry = static_cast<ShapeObjectExtras const*>(r.obj->extras)->lightEntry;
    if (!entry || !entry->light) return;
    // A gathering ray is no sample that the shape light weighs against (the hemisphere's and the
    // forward gatherer's alike): the light counts this light in full at the gathering receiver.
    RayLinkSampleWeightBase const* link = sampler;
    if (link ? !link->sampleEmitters : (r.flags & RAYF_FINAL_GATHER) && r.root->sampleWeights) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    if (!link) return;
    // Met through an instance: without the instance's lights nothing shares this light, and the
    // light picks its points in the instance's frame, whose areas the placement's scale
    // stretches.
    float frameArea = 1.0f;
    if (r.hitShape && r.hitShape->is_sh_node()) {
        InstanceNode const* node = r.hitShape->getNode();
        if (!node || !node->light) return;
        vec const& k = node->info.scale;
        frameArea = std::cbrt(std::fabs(k.x * k.y * k.z));
        frameArea *= frameArea;
    }
    // A ray that a surface drew as one of its samples shares the emission with the shape light
    // that the same surface asks: it keeps A / (N p + A), A being the count-weighted density of
    // its direction and N p the light's for the point met (the balance heuristic; the light
    // keeps the rest). Camera rays, and rays that mirrors and glass send on, see it whole.
    p_ver v{};
    v.ray = r;
    v.ray.origin = r.hitPoint;
    v.ray.flags = p_ver::freshRayFlags;
    float Np = entry->light->pairedChance(&v, link->weight) / frameArea;
    float A = link->sampleDensity;
    // A hit so close that the light's density per solid angle has no bound leaves it to the
    // light; a point the light never picks stays whole.
    if (!(Np > 0.0f)) return;
    c = scaled(c, Np < FLT_MAX ? A / (Np + A) : 0.0f);
}

void SurfaceLightEmission::getcol(Ray const& r, RgbMulti& c) const {
    rgb e;
    SurfaceLightEmission::getcol(r, e);
    c.fillSingleChannel(r, e, mbc_luminosity, 1.0f);
}

void SurfaceLightEmission::pathBrdf(p_ver* v) const {
    // A one-sided emitter sends its light to the side its geometric normal faces, as the rays
    // see it and as its shape light sends it; nothing reaches a neighbour behind it.
    if (!(flags & FLAG_TWO_SIDED) && v->next &&
        !(dot(v->next->seenFrom(v->ray.origin) - v->ray.origin, v->ray.Ng) > 0.0f)) {
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    rgba e;
    lem.texture->getcol(&e, v->ray.origin);
    v->brdf = rgb(e.r, e.g, e.b);
}

float SurfaceLightEmission::pathPickChance(p_ver const* v) const {
    RayCore const& r = v->ray;
    if (!r.obj || !r.obj->extras) return 0.0f;
    LightShapeGroupEntryInfo const* member = static_cast<ShapeObjectExtras const*>(r.obj->extras)->lightEntry;
    if (!member || !member->light || !member->shape) return 0.0f;
    float d = member->shape->pathPickChance(v) * member->power;
    // A clipped instance is met through the clip map around it.
    Shape* met = underClipMaps(r.hitShape);
    if (!(met && met->is_sh_node())) return d;
    // Met through instances: their lights pick the point in the object's own space, where the
    // placement's scale stretches areas, after the choices that the vertex's pick weight holds.
    // Without the placement (the instances' lights are not sampled) nothing picks it.
    if (!(r.flags & RAYF_INSTANCE)) return 0.0f;
    return d * v->instancePickTransformChance(r.instance) * v->pickWeight;
}

float SurfaceLightEmission::pathTraceChance(p_ver const* v) const {
    float c = std::fabs(dot(v->ray.Ng, v->ray.direction));
    return c * ((flags & FLAG_TWO_SIDED) ? math::invTwoPi : math::invPi);
}

float SurfaceLightEmission::pathTrace(p_ver* v) const {
    Wrandomhemivec_001(v->ray.root, v->ray.Ng, &v->ray.direction);
    if ((flags & FLAG_TWO_SIDED) && rand(v->ray.root) > 0.5f) v->ray.direction = -v->ray.direction;
    return SurfaceLightEmission::pathTraceChance(v);
}

void s_shademap::getcol(Ray const& r, rgb& c) const {
    float time = r.root->time;
    mapShading(
        r, map, texture, [&](Light const& l) { return l.cosineDiffuse(r.Ns, r.hitPoint, time); }, c);
}

void s_reflectmap::getcol(Ray const& r, rgb& c) const {
    float time = r.root->time;
    mapShading(
        r, map, texture, [&](Light const& l) { return l.cosineReflection(r.origin, r.Ns, r.hitPoint, time); },
        c);
}

void s_envmap::getcol(Ray const& r, rgb& c) const {
    vec2d uv;
    mapping.position(&uv, r.Ns);
    map->getcol(uv, &c);
}

void SurfaceToonShader::getcol(Ray const& r, rgb& c) const {
    if (-dot(r.direction, r.Ns) <= bordt) {
        c = bordc;
        return;
    }
    LightRDFOne unit;
    float weakest = FLT_MAX;
    forEachLight(r, [&](Light const& light) {
        rgb in;
        light.irradiance(r, unit, in);
        float m = (in.r + in.g + in.b) / 3.0f;
        if (m < weakest) weakest = m;
    });
    if (weakest <= shadt) {
        c = shadc;
        return;
    }
    float time = r.root->time;
    float brightest = 0.0f;
    bool highlight = false;
    forEachLight(r, [&](Light const& light) {
        if (!(light.cosineReflection(r.origin, r.Ns, r.hitPoint, time) > highCos)) return;
        rgb s;
        light.getStaticColor(&s);
        float m = (s.r + s.g + s.b) / 3.0f;
        if (m > brightest) {
            brightest = m;
            c = s;
            highlight = true;
        }
    });
    if (highlight) return;
    float d = 0.0f;
    Light const* strongest = nullptr;
    forEachLight(r, [&](Light const& light) {
        float k = light.cosineDiffuse(r.Ns, r.hitPoint, time);
        if (k > d) {
            d = k;
            strongest = &light;
        }
    });
    if (!strongest) {
        c = shadc;
        return;
    }
    rgb s;
    strongest->getStaticColor(&s);
    c = mul(d > upt ? upc : d > lowt ? midc : lowc, s);
}

void s_dist3::getcol(Ray const& r, rgb& c) const {
    float g = scale * r.dist + offset;
    c = rgb(g, g, g);
}

s_dist2::s_dist2() {
    atOne.spectrum(0.25f);
    atOne = scaled(atOne, 0.31650963f);
}

void s_dist2::getcol(Ray const& r, rgb& c) const {
    float t = r.dist;
    if (t <= 1.0f) {
        c = rgb(t * atOne.r + (1.0f - t), t * atOne.g + (1.0f - t), t * atOne.b + (1.0f - t));
        return;
    }
    c.spectrum(0.75f - 0.5f / t);
    c = scaled(c, 0.31650963f);
}

void SurfaceNormalColored::getcol(Ray const& r, rgb& c) const {
    c = normalToColour(r.Ns.x, r.Ns.y, r.Ns.z);
}

void SurfaceWireFrame::getcol(Ray const& r, rgb& c) const {
    rgb n = normalToColour(r.Ns.x, r.Ns.y, r.Ns.z);
    rgba w;
    wire.getcol(&w, r);
    float k = 1.0f - w.a > 0.0f ? 1.0f - w.a : 0.0f;
    c = rgb(w.r * w.a + n.r * k, w.g * w.a + n.g * k, w.b * w.a + n.b * k);
}

void SurfaceUvColors::getcol(Ray const& r, rgb& c) const {
    c = rgb(r.u, r.v, 1.0f - r.u - r.v);
}

void s_coscolor::getcol(Ray const& r, rgb& c) const {
    rgba t;
    texture->getcol(&t, r);
    float k = -dot(r.direction, r.Ns);
    c = rgb(t.r * k, t.g * k, t.b * k);
}
