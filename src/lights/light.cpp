// The light interface's default behaviour, shared by every light source.
#include "lights/light.h"

#include <cfloat>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "lights/light_anim.h"
#include "lights/shadow_aim.h"
#include "shapes/ray_root.h"
#include "shading/texture.h"
#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

int Light::pathFlags() const {
    return PATHF_CONTINUES | PATHF_STARTS | PATHF_CONNECTABLE;
}

bool Light::initExitRaytrace(LightInitInfo*) {
    return true;
}

bool Light::getPosition(vec* out, float) const {
    *out = vec(0.0f, 0.0f, 0.0f);
    return false;
}

bool Light::getDirection(vec const& point, vec* out, float time) const {
    if (getPosition(out, time)) *out = fastNormalized(*out - point);
    return false;
}

bool Light::getOrientation(axis* out, float) const {
    *out = axis::identity();
    return false;
}

void Light::irradiance(RayCore const&, LightRDF const&, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
}

float Light::importance(RayCore const& ray, LightRDF const& rdf) const {
    // The ray belongs to the calling thread; it is changed only for the duration of the estimate.
    RayCore& r = const_cast<RayCore&>(ray);
    float weight = r.weight;
    uint32_t flagsWord = r.flags;
    r.weight = 0.0f;
    r.flags &= ~RAYF_SHADOW_TESTS;
    rgb c;
    irradiance(r, rdf, c);
    r.weight = weight;
    r.flags = flagsWord;
    return (c.r + c.g + c.b) * 0.33333334f;
}

void Light::irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                               IrradianceCallbackHandler const& handler) const {
    rgb c;
    irradiance(ray, rdf, c);
    vec d(0.0f, 0.0f, 0.0f);
    getDirection(ray.hitPoint, &d, 0.5f);
    handler.post(c, d);
}

void Light::powerInfo(LightPowerInfo& info) const {
    info.power = 0.0f;
}

void Light::linkBackground(char) {}

float Light::pairedChance(p_ver const*, float) const {
    return 0.0f;
}

float Light::pathStartShare(Light const* light) const {
    struct Sum : PathStartLights {
        Light const* wanted;
        double sum = 0.0;
        void add(Light const* l, float share) override {
            if (l == wanted) sum += share;
        }
    } sum;
    sum.wanted = light;
    if (light) pathStartLights(1.0f, sum);
    return static_cast<float>(sum.sum);
}

float Light::cripledPower() const {
    return 0.0f;
}

unsigned long Light::cripledGetPhotons(unsigned long, PhotonCripled*) const {
    return 0;
}

void Light::free(ObjectHolder const&) {}

float Light::mPowerSlow(SceneCore const&) const {
    return 0.0f;
}

Light* Light::setTexture(Texture const* t, float intensity) {
    if (t) {
        flags |= LIGHTF_TEXTURED;
        words.tex.texture = t;
        words.tex.intensity = intensity;
    }
    return this;
}

namespace {

// The ray as the light sees it in its own frame, f the placement from that frame to the world:
// a texture of the light (a photometric profile, a pattern over an area) is authored there, and
// a placement that turns or moves the light turns and moves it with the light.
void intoLightFrame(OsetRenderInfo const& f, RayCore& r) {
    r.origin = f.toLocal_vector(r.origin - f.position);
    r.hitPoint = f.toLocal_vector(r.hitPoint - f.position);
    vec d = f.toLocal_vector(r.direction);
    if (d.length2() > 0.0f) r.direction = normalized(d);
    bignorm b{{r.Ng, r.N, r.Ns}};
    for (vec& n : b.n)
        if (n.length2() > 0.0f) {
            bignorm one{{n, n, n}};
            f.toLocal_normal(&one);
            n = one.n[0];
        }
    r.Ng = b.n[0];
    r.N = b.n[1];
    r.Ns = b.n[2];
    // Differentials and the leaf belong to the world's frame; the copy is the light's alone.
    r.flags &= ~(uint32_t(RAYF_INSTANCE) | RAYF_DIFFERENTIALS);
    r.lightInstance = nullptr;
    r.leaf = nullptr;
}

void textureLookup(Texture const& t, RayCore const& ray, OsetRenderInfo const* frame, rgba* out) {
    if (!frame) {
        t.getcol(out, ray);
        return;
    }
    RayCore local = ray;
    intoLightFrame(*frame, local);
    t.getcol(out, local);
}

} // namespace

void Light::textureColor(RayCore const* ray, rgb* c) const {
    rgba t;
    textureLookup(*words.tex.texture, *ray, ray->lightFrame(), &t);
    c->r *= t.r;
    c->g *= t.g;
    c->b *= t.b;
}

void Light::modColor(p_ver* v) const {
    if (!(flags & LIGHTF_TEXTURED)) {
        modColor(&v->ray, &v->brdf);
        return;
    }
    textureAtVertex(*words.tex.texture, v, &v->brdf);
}

void Light::textureAtVertex(Texture const& t, p_ver* v, rgb* c) {
    // The texture is looked up at the point on the light (the vertex position) and, as direct
    // light looks it up with its shadow ray, along the way from the lit point back to the light:
    // a directional emission (a photometric profile) then sends a path the light it sends a
    // shading point in the same place.
    vec hit = v->ray.hitPoint, out = v->ray.direction;
    v->ray.hitPoint = v->ray.origin;
    v->ray.direction = -out;
    rgba k;
    textureLookup(t, v->ray, v->placement(), &k);
    v->ray.hitPoint = hit;
    v->ray.direction = out;
    c->r *= k.r;
    c->g *= k.g;
    c->b *= k.b;
}

bool Light::leavesBack(p_ver const* v) {
    // A vertex without a direction (a presampler measuring the emission over the surface) asks
    // for the emission itself; one along the surface carries nothing anyway (no cosine).
    return dot(v->ray.Ng, v->ray.direction) < 0.0f;
}

void Light::surfaceEmission(p_ver* v, bool oneSided) const {
    if (oneSided && leavesBack(v)) {
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    v->brdf = rgb(1.0f, 1.0f, 1.0f);
    modColor(v);
}

float Light::colorPower() const {
    if (flags & LIGHTF_TEXTURED) return words.tex.intensity;
    return (words.color.r + words.color.g + words.color.b) * 0.33333334f;
}

void Light::getStaticColor(rgb* c) const {
    if (flags & LIGHTF_TEXTURED) {
        float i = words.tex.intensity;
        *c = rgb(i, i, i);
        return;
    }
    *c = words.color;
}

bool Light::shadingDirection(vec const& point, vec* out, float time) const {
    if (getDirection(point, out, time)) return true;
    vec p;
    if (!getPosition(&p, time)) return false;
    vec d = p - point;
    if (!(d.length2() > 0.0f)) return false;
    *out = normalized(d);
    return true;
}

float Light::cosineDiffuse(vec const& normal, vec const& point, float time) const {
    vec l;
    if (!shadingDirection(point, &l, time)) return 0.0f;
    return dot(normal, l);
}

float Light::cosineReflection(vec const& viewer, vec const& normal, vec const& point, float time) const {
    vec l;
    if (!shadingDirection(point, &l, time)) return 0.0f;
    vec r = normal * (2.0f * dot(normal, l)) - l;
    return dot(r, fastNormalized(viewer - point));
}

bool Light::placedPosition(RayCore const& ray, vec* out) const {
    bool has = getPosition(out, ray.root ? ray.root->time : 0.5f);
    if (OsetRenderInfo const* f = ray.lightFrame()) *out = f->toWorld_point(*out);
    return has;
}

bool Light::isPhysicall() const {
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    powerInfo(info);
    return info.power > 0.0f;
}

bool Light::startsPaths() const {
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    pathStartPowerInfo(info);
    return info.power > 0.0f;
}

namespace {

// A shadow ray taking from's flags (without differentials, marked as a shadow ray), weight and
// links, starting at point pushed off from's surface along its geometric normal by offset. It
// runs towards the light, as a ray from the eye does: a one-sided shape lets it pass its back.
void shadowRayBase(RayCore const& from, vec const& point, float offset, RayCore* shadow) {
    shadow->flags =
        (from.flags & ~(uint32_t(RAYF_DIFFERENTIALS) | RAYF_SHADOW_RAY | RAYF_FROM_LIGHT)) | RAYF_SHADOW_RAY;
    shadow->weight = from.weight;
    shadow->leaf = from.leaf;
    shadow->root = from.root;
    // Inside an instance's frame the light's texture is looked up along the shadow ray in the
    // light's own frame.
    shadow->lightInstance = from.lightInstance;
    shadow->minDist = 0.0f;
    shadow->origin = point + from.Ng * offset;
}

// A shadow ray from the shading ray's hit point; the ray's hit distance says how exactly that
// point is known.
inline void shadowRayAtHit(RayCore const& shading, RayCore* shadow) {
    shadowRayBase(shading, shading.hitPoint, hitOffset(shading.hitPoint, shading.dist), shadow);
}

} // namespace

void Light::aimShadowRay(vec const& target, RayCore* shadow) {
    aimShadowRayAt(target, shadow);
}

void Light::shadowRayFrom(RayCore const& shading, RayCore* shadow) {
    shadowRayAtHit(shading, shadow);
}

float Light::pathIsVisible(p_ver* a, p_ver* b) const {
    RayCore& ra = a->ray;
    ra.origin = ra.origin + ra.Ng * surfaceOffset(ra.origin);
    ra.dist = 0.0f;
    RayCore shadow;
    shadowRayBase(b->ray, b->ray.origin, surfaceOffset(b->ray.origin), &shadow);
    aimShadowRay(ra.origin, &shadow);
    if (!(shadow.dist > 0.0f)) return 0.0f;
    rgb filter(1.0f, 1.0f, 1.0f);
    if (shadow.root && shadow.root->octree) shadow.root->octree->blending(shadow, &filter);
    if (filter.r == 1.0f && filter.g == 1.0f && filter.b == 1.0f) return shadow.dist;
    return 0.0f;
}

float Light::lightPathTrace(p_ver* v) const {
    if (flags & LIGHTF_SPHERICAL) {
        randomUnitSphereVec(v->ray.root, &v->ray.direction);
        return math::invFourPi; // 1/(4 pi)
    }
    Wrandomhemivec_001(v->ray.root, v->ray.Ng, &v->ray.direction);
    if ((flags & LIGHTF_TWO_SIDED) && rand(v->ray.root) > 0.5f) v->ray.direction = -v->ray.direction;
    return pathTraceChance(v);
}

float Light::lightPathTraceChance(p_ver const* v) const {
    if (flags & LIGHTF_SPHERICAL) return 0.0795775f;
    float c = dot(v->ray.Ng, v->ray.direction);
    if (flags & LIGHTF_TWO_SIDED) return std::fabs(c) * math::invTwoPi;
    return c > 0.0f ? c * math::invPi : 0.0f;
}

void Light::shadowRayTo(RayCore const& shading, vec const& lightPoint, RayCore* shadow) {
    shadowRayAtHit(shading, shadow);
    aimShadowRay(lightPoint, shadow);
}

void Light::shadowRayAlong(RayCore const& shading, vec const& dirToLight, RayCore* shadow) {
    shadowRayAtHit(shading, shadow);
    shadow->direction = dirToLight;
    shadow->dist = FLT_MAX;
}

bool Light::shadowAsked(RayCore const& shadow, rgb const& c) const {
    if (!((c.r + c.g + c.b) * 0.33333334f > 0.0f)) return false;
    if (!(flags & LIGHTF_SHADOWS) || !(shadow.flags & RAYF_SHADOW_TESTS)) return false;
    return shadow.root && shadow.root->octree;
}

void Light::applyShadow(RayCore& shadow, rgb* c) const {
    if (!shadowAsked(shadow, *c)) return;
    RayRoot* root = shadow.root;
    root->octree->shadowBlending(shadow, c, root->shadowBlockers.of(this));
}

void Light::applyShadow(OctTravers& shadow, rgb* c) const {
    if (!shadowAsked(shadow, *c)) return;
    RayRoot* root = shadow.root;
    root->octree->shadowBlendingInPlace(shadow, c, root->shadowBlockers.of(this));
}

void Light::applyShadowToward(OctTravers& shadow, rgb* c, vec const& point) const {
    if (!shadowAsked(shadow, *c)) return;
    RayRoot* root = shadow.root;
    root->octree->pointShadowBlendingInPlace(shadow, c, root->shadowBlockers.of(this), this, point);
}

Light::ShadowTests Light::shadowTests(RayCore const& shadow) const {
    RayRoot* root = shadow.root;
    if (!(flags & LIGHTF_SHADOWS) || !(shadow.flags & RAYF_SHADOW_TESTS) || !root || !root->octree)
        return ShadowTests{nullptr, nullptr};
    return ShadowTests{root->octree, &root->shadowBlockers.of(this)};
}

bool LightPos::getPosition(vec* out, float time) const {
    if (flags & LIGHTF_ANIMATED)
        motion->channel(0)->get(time, out);
    else
        *out = position;
    return true;
}

void LightPos::setTexture(Texture* t) {
    if (!t || (flags & LIGHTF_TEXTURED)) return;
    vec at;
    getPosition(&at, 0.5f);
    vec d;
    float intensity;
    if (!getDirection(at, &d, 0.5f)) {
        intensity = t->power();
    } else {
        RayCore probe{};
        probe.origin = at;
        probe.hitPoint = at;
        probe.direction = d;
        probe.Ng = d;
        probe.N = d;
        probe.Ns = d;
        probe.flags = 0x30000;
        probe.leaf = nullptr;
        rgba c;
        t->getcol(&c, probe);
        intensity = (c.r + c.g + c.b) * 0.33333334f;
    }
    Light::setTexture(t, intensity);
}

bool LightPosOri::getOrientation(axis* out, float time) const {
    if (!(flags & LIGHTF_ANIMATED)) {
        *out = axes;
        return true;
    }
    vec a;
    motion->channel(1)->get(time, &a);
    axis r;
    HPBrad2axis(a.x, a.y, a.z, &r);
    *out = axes * r;
    return true;
}

void LightAmbient::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    if (!rdf.isDiffuse()) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    out = rgb(1.0f, 1.0f, 1.0f);
    modColor(&ray, &out);
}
