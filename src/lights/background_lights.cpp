// The scene's background as a light, sampled over the sphere of directions, and the presampled
// light that picks its directions through an importance distribution.
#include "lights/background_lights.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <new>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "platform/text_stream.h"
#include "scene/global_locality.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "sampling/kd_sampler_light.h"
#include "shapes/sampler.h"
#include "scene/object_holder.h"
#include "shading/texture.h"
#include "core/math_constants.h"

namespace {

// Clears the scene's link to light when the scene names it as its background light.
void unlinkFromScene(Light const* light, ObjectHolder const& holder) {
    Scene* s = holder.sc();
    if (s && s->backgroundLight() == light) s->setBackgroundLight(nullptr);
}

} // namespace

// ------------------------------------------------------------------ background

LightBackground* LightBackground::init(Texture const* texture, AdaptiveVarianceInfo const& settings) {
    background = texture;
    sampling = settings;
    words.color = rgb(1.0f, 1.0f, 1.0f);
    flags = 0;
    setTexture(texture, 0.0f);
    flags |= LIGHTF_SHADOWS | LIGHTF_SURFACED;
    return this;
}

void LightBackground::colourAlong(RayCore& r, rgb* out) const {
    if (!background) {
        *out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    r.hitPoint = r.direction;
    r.Ng = r.N = r.Ns = r.direction;
    rgba c;
    background->getcol(&c, r);
    *out = rgb(c.r, c.g, c.b);
}

// How many samples the light weighs against the receiver's own: none unless the light is the
// scene's background (flag 0x40) and the receiver pairs its light probe with samples of its own
// that reach the background too; then the count for the receiver's quality.
float LightBackground::pairedSamples(Light const& light, AdaptiveVarianceInfo const& sampling,
                                     RayCore const& ray) {
    if (!(light.flags & LIGHTF_SURFACED) || ray.root->backgroundLight != &light) return 0.0f;
    RayLinkSampleWeightBase const* link = pairedWith(ray);
    return link ? pairedSampleCount(static_cast<float>(sampling.minSamples), link->weight) : 0.0f;
}

void LightBackground::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (!ray.root || !background) return;
    // With m paired samples, each direction keeps k / (receiver density + k) of its light, k
    // being m times this light's density 1 / (4 pi); the background met by the receiver's own
    // samples keeps the rest.
    float k = pairedSamples(*this, sampling, ray) * math::invFourPi;
    Sampler2dQmc sampler(sampling, ray, true);
    RayCore shadow;
    shadowRayFrom(ray, &shadow);
    ShadowRayStart start;
    start.save(shadow);
    vec origin = shadow.origin;
    while (sampler.condition()) {
        vec w;
        randomUnitSphereVec(sampler.u, sampler.v, &w);
        start.restore(shadow);
        shadow.origin = origin;
        shadow.direction = w;
        rgb c, response;
        colourAlong(shadow, &c);
        rdf.incomingRdf(ray, w, response);
        c = rgb(c.r * response.r, c.g * response.g, c.b * response.b);
        shadow.dist = FLT_MAX;
        applyShadow(shadow, &c);
        float f = k > 0.0f ? 4.0f * k / (rdf.incomingTraceChance(ray, shadow) + k) : 4.0f;
        c = rgb(f * c.r, f * c.g, f * c.b);
        sampler.step(c);
    }
    sampler.result(&out);
}

void LightBackground::powerInfo(LightPowerInfo& info) const {
    GlobalLocalityInfo const* l = info.locality;
    if (!l || !(l->radius < FLT_MAX)) return;
    info.power = l->radius * l->radius * intensity();
}

void LightBackground::linkBackground(char on) {
    if (on)
        flags |= LIGHTF_SURFACED;
    else
        flags &= ~uint32_t(LIGHTF_SURFACED);
}

float LightBackground::pairedChance(p_ver const*, float q) const {
    return pairedSampleCount(static_cast<float>(sampling.minSamples), q) * math::invFourPi;
}

void LightBackground::free(ObjectHolder const& holder) {
    unlinkFromScene(this, holder);
}

// A vertex at infinity keeps in its position the direction from the scene toward the point of
// the background it stands for; its direction starts out the same, the way the light's own
// probes look for the background.
float LightBackground::pathPick(p_ver* v, float const* u) const {
    vec d;
    randomUnitSphereVec(u[0], u[1], &d);
    v->ray.direction = d;
    v->ray.origin = d;
    v->ray.Ng = v->ray.N = v->ray.Ns = d;
    v->ray.bump = 0.0f;
    v->el = const_cast<LightBackground*>(this);
    v->atInfinity = true;
    return math::invFourPi;
}

float LightBackground::pathPick(p_ver* v) const {
    return pathPickOnPathPickRnd(v);
}

// A vertex at infinity names its direction by its position field (its ray turns back into the
// scene once it is connected); any other vertex asks for the direction of its ray.
float LightBackground::pathPickChance(p_ver const* v, float* u) const {
    unrandomUnitSphereVec(u[0], u[1], v->atInfinity ? &v->ray.origin : &v->ray.direction);
    return math::invFourPi;
}

float LightBackground::pathPickChance(p_ver const*) const {
    return math::invFourPi;
}

// The background's colour where the vertex stands, whichever way its light is sent.
void LightBackground::pathBrdf(p_ver* v) const {
    RayCore r = v->ray;
    r.direction = v->ray.origin;
    colourAlong(r, &v->brdf);
}

// Light from the background travels into the scene, away from the point it comes from; the
// vertex faces that way, so that its light leaves it head-on.
float LightBackground::pathConnect(p_ver* v) const {
    vec d = -v->ray.origin;
    v->ray.direction = d;
    v->ray.Ng = v->ray.N = v->ray.Ns = d;
    return 1.0f;
}

int LightBackground::pathFlags() const {
    return 14;
}

float LightBackground::pathIsVisible(p_ver* a, p_ver* b) const {
    return pathIsVisibleStatic(a, b);
}

float LightBackground::pathIsVisibleStatic(p_ver* a, p_ver* b) {
    RayCore test;
    RayCore const& from = b->ray;
    test.flags =
        (from.flags & ~(uint32_t(RAYF_DIFFERENTIALS) | RAYF_SHADOW_RAY | RAYF_FROM_LIGHT)) | RAYF_SHADOW_RAY;
    test.weight = from.weight;
    test.root = from.root;
    test.leaf = nullptr;
    test.minDist = 0.0f;
    test.hitShape = nullptr;
    test.origin = from.origin + from.Ng * surfaceOffset(from.origin);
    test.direction = -a->ray.direction;
    test.dist = FLT_MAX;
    rgb filter(1.0f, 1.0f, 1.0f);
    RayRoot* root = a->ray.root;
    if (root && root->octree) root->octree->blending(test, &filter);
    return filter.r == 1.0f && filter.g == 1.0f && filter.b == 1.0f ? 1.0f : 0.0f;
}

// ------------------------------------------------------------------ presampled

float LightPresampledSmall::pathPick(p_ver* v, float const* u) const {
    if (dist.empty()) return 0.0f;
    float q[2];
    float density = dist.sample(u[0], u[1], q);
    float chance = inner->pathPick(v, q);
    v->el = const_cast<LightPresampledSmall*>(this);
    return chance * density;
}

float LightPresampledSmall::pathPick(p_ver* v) const {
    return pathPickOnPathPickRnd(v);
}

float LightPresampledSmall::pathPickChance(p_ver const* v, float* u) const {
    float chance = inner->pathPickChance(v, u);
    return chance * dist.density(u);
}

float LightPresampledSmall::pathPickChance(p_ver const* v) const {
    float u[2] = {0.0f, 0.0f};
    return pathPickChance(v, u);
}

void LightPresampledSmall::linkBackground(char on) {
    if (on)
        flags |= LIGHTF_SURFACED;
    else
        flags &= ~uint32_t(LIGHTF_SURFACED);
    inner->linkBackground(on);
}

void LightPresampledSmall::free(ObjectHolder const& holder) {
    unlinkFromScene(this, holder);
    inner->free(holder);
}

void LightPresampled::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (!ray.root || !sampling || dist.empty()) return;
    float m = LightBackground::pairedSamples(*this, *sampling, ray);
    Sampler2dQmc sampler(*sampling, ray, true);
    p_ver v{};
    v.ray.root = ray.root;
    v.ray.flags = p_ver::freshRayFlags;
    v.ray.weight = 1.0f;
    RayCore shadow;
    shadowRayFrom(ray, &shadow);
    ShadowRayStart start;
    start.save(shadow);
    vec origin = shadow.origin;
    while (sampler.condition()) {
        float s[2] = {sampler.u, sampler.v};
        float density = pathPick(&v, s);
        rgb c(0.0f, 0.0f, 0.0f);
        if (density > 0.0f) {
            inner->pathBrdf(&v);
            rgb response;
            rdf.incomingRdf(ray, v.ray.direction, response);
            float k = math::invFourPi / density;
            c = rgb(v.brdf.r * response.r * k, v.brdf.g * response.g * k, v.brdf.b * response.b * k);
            start.restore(shadow);
            shadow.origin = origin;
            shadow.direction = v.ray.direction;
            shadow.dist = FLT_MAX;
            applyShadow(shadow, &c);
            if (m > 0.0f) {
                float k = density * m;
                k /= rdf.incomingTraceChance(ray, shadow) + k;
                c = rgb(c.r * k, c.g * k, c.b * k);
            }
        }
        c = rgb(4.0f * c.r, 4.0f * c.g, 4.0f * c.b);
        sampler.step(c);
    }
    sampler.result(&out);
}

float LightPresampled::pairedChance(p_ver const* v, float q) const {
    if (!sampling) return 0.0f;
    return pairedSampleCount(static_cast<float>(sampling->minSamples), q) *
           LightPresampledSmall::pathPickChance(v);
}

// ------------------------------------------------------------------ the background's light

Light* presampleLightBackground(Texture const* texture, ObjectHolder* holder,
                                AdaptiveVarianceInfo const& sampling, PresampleLightInfo const& presampleInfo,
                                EasyThreadsGroup* group, int threads, char presample, PGTextStream* debug) {
    if (!texture || !holder) return nullptr;
    MultiAllocatorSmallBase& arena = holder->content;
    void* memory = arena.allocAligned(sizeof(LightBackground), 8);
    if (!memory) return nullptr;
    LightBackground* light = new (memory) LightBackground();
    light->init(texture, sampling);

    if (threads < 1) threads = 1;
    KdSamplerLightWithRoot sampler(group, threads);
    sampler.initLight(light, presampleInfo, 400.0f * math::pi, 2.0f, &arena, 0);
    // Sky textures answer by direction alone: no differentials to measure.
    if (texture->usesMapping() & 0x100) sampler.differential = 0;
    KdSamplerLightThread* main = sampler.initBuilders();
    if (!main) return light;
    bool pays = main->presampleTest(18);
    if (!main->sampleCount()) {
        // Presampling switched off: the light's strength is still measured.
        main->addUniformSamples(KdOrtoSpace::unitSquare(), sampler.counts);
        main->computeStats(sampler.stats, 0, main->sampleCount());
    }
    double cells = static_cast<double>(sampler.counts[0]) * static_cast<double>(sampler.counts[1]);
    float intensity = static_cast<float>(sampler.stats.sum / cells * 4.0 * math::piD);
    light->words.tex.intensity = intensity;

    if (!presample || !pays) return light;
    memory = arena.allocAligned(sizeof(LightPresampled), 8);
    if (!memory) return light;
    LightPresampled* wrapped = new (memory) LightPresampled();
    wrapped->wrap(light);
    wrapped->flags |= LIGHTF_SURFACED;
    wrapped->sampling = &light->sampling;
    auto begin = std::chrono::steady_clock::now();
    if (!sampler.buildPresampler(&wrapped->dist, 1)) return light;
    if (debug) {
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        uint64_t leaves = wrapped->dist.count;
        *debug << "DBG LPC=" << leaves
               << " BX=" << static_cast<uint64_t>(std::sqrt(static_cast<double>(leaves)))
               << " toc=" << ms * 0.001 << pgtsEndLine;
    }
    return wrapped;
}
