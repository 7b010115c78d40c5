// Diffuse surfaces whose indirect light comes from the photon maps or an energy grid.
#include "surfaces/surface_pm.h"

#include <cmath>

#include "core/prand.h"
#include "gi/photon_data.h"
#include "gi/photon_search.h"
#include "lights/light.h"
#include "shapes/light_rdf.h"
#include "shapes/rgb_multi.h"
#include "scene/scene_core.h"
#include "shapes/shape_object.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/diffuse_bounce.h"
#include "surfaces/ray_state_guard.h"
#include "core/math_constants.h"

namespace {

// The light-map pass traces more samples for heavier rays: one per this much weight.
constexpr float lightMapWeightStep = 0.01f;
// The weight with which the light-map pass and the indirect approximator sample the lights for a
// ray of weight w: w times the scene's share (at most 1).
float lightMapDirectWeight(RayCore const& r, float w) {
    // Without a root or scene the share is 0, so the lights are asked with weight 0. A share of
    // 0.5 halves w, and a share of 1.5 is cut to 1 and leaves w as it is.
    float share = r.root && r.root->scene ? r.root->scene->lmImportance : 0.0f;
    return w * (share < 1.0f ? share : 1.0f);
}

bool searchable(PhotonMap const& m) {
    return !m.empty() && m.root() != nullptr;
}

// Asks the lights with the light-map importance and the surface's light bits on the ray.
void addLightMapDirect(Ray const& r, int surfaceFlags, rgb& c) {
    // The ray is const here, so its weight and flags are changed through the guard. The light
    // probe below is made on r itself and relies on seeing those changes.
    RayWeightFlagsGuard g(r);
    g.ray.flags |= static_cast<uint32_t>(surfaceFlags) & SURFF_LIGHT_MASK;
    g.ray.weight = lightMapDirectWeight(r, r.weight);
    g.ray.setPmAproximateCondional();
    rgb d(0.0f, 0.0f, 0.0f);
    r.probeLightDiffuse(d);
    c = add(c, d);
}

} // namespace

// Null when the ray has no root or no scene, so callers test the result before they use a map.
PhotonData const* photonsOf(RayCore const& r) {
    return r.root && r.root->scene ? &r.root->scene->photonData() : nullptr;
}

void addCausticsEstimate(RayCore const& r, rgb& c) {
    PhotonData const* d = photonsOf(r);
    // Without a scene or a searchable caustics map, c keeps what the caller put in it.
    if (d && searchable(d->caustics)) d->caustics.causticsSearch(&c, r, d->filters.caustics);
}

rgb textureColour(Texture const* t, RayCore const& r) {
    rgba c;
    t->getcol(&c, r);
    return c;
}

rgb textureWeighting(RayCore& r, Texture const* t, bool apply) {
    // With weighting off, the texture is not looked up and the ray keeps its weight. Otherwise the
    // ray itself is changed, so callers pass one that a guard holds.
    if (!apply) return rgb(1.0f, 1.0f, 1.0f);
    rgb c = textureColour(t, r);
    scaleWeightByBrightness(r, c);
    return c;
}

// ------------------------------------------------------------------------------ approximators

namespace {

// The precomputed map's nearest point, or its smooth interpolation (black without a scene).
void nearestPrecomputed(rgb* out, Ray const& r) {
    *out = rgb(0.0f, 0.0f, 0.0f);
    if (PhotonData const* d = photonsOf(r))
        d->precomputed.precachedNearestSearch(out, r, d->filters.precached);
}

void smoothPrecomputed(rgb* out, Ray const& r) {
    *out = rgb(0.0f, 0.0f, 0.0f);
    if (PhotonData const* d = photonsOf(r))
        d->precomputed.precachedSmoothSearch(out, r, d->filters.smoothPrecached);
}

} // namespace

void GiAproxerPrecomputed::getAprox(rgb* out, Ray const& r) const {
    nearestPrecomputed(out, r);
}

void GiAproxerPrecomputed::getAproxSmooth(rgb* out, Ray const& r) const {
    smoothPrecomputed(out, r);
}

void GiAproxerBaked::getAprox(rgb* out, Ray const& r) const {
    // The object's own grid is asked first. If it gives nothing, the fallback blackens out before
    // searching, so no partial grid result is left in it.
    if (r.obj && r.obj->getNrg(r.hitPoint, *out)) return;
    nearestPrecomputed(out, r);
}

void GiAproxerBaked::getAproxSmooth(rgb* out, Ray const& r) const {
    // The smooth form does not ask the grid, it goes straight to the map.
    smoothPrecomputed(out, r);
}

// The indirect light alone comes from the baked grid (baked from the precomputed indirect map) or
// that map itself: the precomputed map also holds the direct light, which addDirect adds.
void GiAproxerBakedIndirect::getAprox(rgb* out, Ray const& r) const {
    // Side A rays skip the grid and use the map. The null test must stand before getNrg, because
    // the conditions are evaluated from left to right.
    if ((r.flags & RAYF_SIDE_A) || !r.obj || !r.obj->getNrg(r.hitPoint, *out)) {
        *out = rgb(0.0f, 0.0f, 0.0f);
        if (PhotonData const* d = photonsOf(r))
            d->precomputedIndirect.precachedNearestSearch(out, r, d->filters.precachedIndirect);
    }
    // Runs after either source, since neither of them holds the direct light.
    addDirect(out, r);
}

void GiAproxerBakedIndirect::getAproxSmooth(rgb* out, Ray const& r) const {
    *out = rgb(0.0f, 0.0f, 0.0f);
    if (PhotonData const* d = photonsOf(r))
        d->precomputedIndirect.precachedSmoothSearch(out, r, d->filters.smoothPrecachedIndirect);
    addDirect(out, r);
}

int GiAproxerBakedIndirect::setFlags(int bits, char mode) {
    // The caustics bit is put back after the change, so no combination of bits and mode can clear
    // it.
    flags = Surface::applyFlags(flags, bits, mode) | static_cast<int>(SURFF_CAUSTICS);
    return flags;
}

void GiAproxerBakedIndirect::addDirect(rgb* out, Ray const& r) const {
    addLightMapDirect(r, flags, *out);
}

// ------------------------------------------------------------------------------ SurfacePm

void SurfacePm::getLightMap(Ray const& r, rgb& c) const {
    RayWeightFlagsGuard g(r);
    rgb C(0.0f, 0.0f, 0.0f);
    float w = r.weight;
    // The number of bounces before the texture is counted: weight 0.05 gives 5, while weight 0.002
    // gives 0.2, which the next line raises to 1.
    float a = w / lightMapWeightStep;
    if (!(a > 1.0f)) a = 1.0f;
    rgb t = textureColour(texture, r);
    // A darker texture earns fewer bounces: an importance of 0.5 with a = 5 gives m = 2.5.
    float m = importance(t) * a;
    SampleWeightLink link(r);
    float k = m;
    if (m > 0.0f) {
        // The floor of 0.5 keeps dim surfaces from almost never bouncing. With m = 0.1, k is 0.5,
        // so n is 0 and a single bounce is traced half the time. When m is 0, this block is
        // skipped, which also avoids dividing by k.
        k = m > 0.5f ? m : 0.5f;
        int n = static_cast<int>(k);
        float scale = k * math::invPi;
        rgb s;
        for (int i = 0; i < n; i++) {
            // Each bounce carries an equal part of the weight: 0.05 / 5 = 0.01. Below one step a
            // is 1, and the bounce keeps the whole of w.
            traceDiffuseBounce(r, w / a, 0, link, scale, s);
            C = add(C, s);
        }
        // The fraction of k becomes the chance of one more bounce: k = 2.5 gives two bounces and a
        // third half the time. The average count is therefore k, which is why the sum is divided
        // by k and not by the number actually traced.
        if (rand(r.root) < k - static_cast<float>(n)) {
            traceDiffuseBounce(r, w / a, 0, link, scale, s);
            C = add(C, s);
        }
        C = scaled(C, 1.0f / k);
    }
    int mask = usesMap(r.obj);
    // Must come before the caustics and direct light are added, because C is reused for the total.
    r.storeLightmapIndirect(C, mask);
    // Changed only now, since the bounces above had to run with the ray's own weight. The saved w
    // is used as the base.
    g.ray.weight = lightMapDirectWeight(r, w);
    g.ray.setPmAproximateCondional();
    g.ray.flags |= static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK;
    if (g.flags & 0x80000u) {
        g.ray.flags |= SURFF_CAUSTICS;
        addCausticsEstimate(r, C);
    }
    rgb d(0.0f, 0.0f, 0.0f);
    LightRDFDiffuse rdf(k);
    {
        // The block limits the paired probe's life to this one light query, so it has ended before
        // the total is stored.
        PairedLightProbe paired(link.record(), r);
        r.reflectLight(d, &rdf);
    }
    C = add(C, d);
    // Both stored values are light without the texture. Only the colour returned to the caller is
    // multiplied by t.
    r.storeLightmapAll(C, mask);
    c = mul(C, t);
}

void SurfacePm::putcol(Ray const& r, rgb const& power) const {
    // Only photon rays arriving against the geometric normal go on. The negated comparison also
    // turns away a NaN.
    if (!(r.flags & RAYF_PHOTON) || !(dot(r.direction, r.Ng) < 0.0f)) return;
    rgb t = textureColour(texture, r);
    float p = importance(t);
    // Roulette on the texture's importance: with p = 0.25 one photon in four survives, and its
    // power is multiplied by 1 / 0.25 = 4 below, so the mean reflected power stays the same. A p
    // of 0 ends here, before the division.
    if (!(rand(r.root) < p)) return;
    Ray next{};
    beginDiffuseBounce(next, r, r.weight);
    launchDiffuseBounce(next, r);
    // A launched direction that fails this test ends the path, and its power is not passed to
    // another photon.
    if (!aboveSurface(next, r)) return;
    float k = 1.0f / p;
    next.ctracecol(rgb(t.r * power.r * k, t.g * power.g * k, t.b * power.b * k));
}

void SurfacePm::storePhoton(Ray const& r, rgb const& power) const {
    r.storePhotonSSided(power, flags);
}

// ------------------------------------------------------------------------------ SurfacePmAprox

void SurfacePmAprox::getcol(Ray const& r, rgb& c) const {
    // getLightMap has already multiplied by the texture, so this returns before the multiplication
    // at the end.
    if (r.flags & RAYF_PHOTON) {
        getLightMap(r, c);
        return;
    }
    if (flags & 0x80000)
        aproxer->getAproxSmooth(&c, r);
    else
        aproxer->getAprox(&c, r);
    c = mul(c, textureColour(texture, r));
}

void SurfacePmAprox::getcol(Ray const& r, RgbMulti& c) const {
    c.clearDiffuse();
    // Here the texture goes to its own channel and the indirect light is stored without it, so
    // fillDiffuse must come last, when both channels are ready.
    if (weightsByTexture(flags, r)) c.c[mbc_texture] = textureColour(texture, r);
    if (flags & 0x80000)
        aproxer->getAproxSmooth(&c.c[mbc_indirect], r);
    else
        aproxer->getAprox(&c.c[mbc_indirect], r);
    c.fillDiffuse(r);
}

int SurfacePmAprox::setFlags(int bits, char mode) {
    flags = applyFlags(flags, bits, mode);
    // usesMap reads SURFF_CAUSTICS from flags, so the new bits must be applied first. Of the old
    // value only the bits in SURFF_SET_MASK are kept, and the map bits are worked out afresh.
    flags = usesMap(nullptr) | (flags & static_cast<int>(SURFF_SET_MASK));
    aproxer->setFlags(bits, mode);
    return flags;
}

int SurfacePmAprox::usesMap(ShapeObject const* object) const {
    return aproxer->usesMap(object) | ((flags & SURFF_CAUSTICS) ? USES_CAUSTICS_MAP : 0);
}

// ------------------------------------------------------------------------------ direct views

namespace {

void globalEstimate(Ray const& r, rgb& c) {
    c = rgb(0.0f, 0.0f, 0.0f);
    PhotonData const* d = photonsOf(r);
    // c stays black when there is no scene or the global map cannot be searched.
    if (d && searchable(d->global)) d->global.globalSearch(&c, r, d->filters.global);
}

} // namespace

// The kinds that show a photon-map estimate directly: the light-map pass for light-map rays,
// otherwise the estimate times the texture (in the multi-channel form, the estimate is the
// indirect channel and the texture the diffuse filter).
template <class Estimate> void directView(SurfacePm const& s, Ray const& r, rgb& c, Estimate estimate) {
    if (r.flags & RAYF_PHOTON) {
        s.getLightMap(r, c);
        return;
    }
    estimate(c);
    c = mul(c, textureColour(s.texture, r));
}

template <class Estimate> void directView(SurfacePm const& s, Ray const& r, RgbMulti& c, Estimate estimate) {
    // The same channel is named to clearDiffuse and to fillDiffuse, and the two calls should stay
    // in step.
    c.clearDiffuse(mbc_indirect);
    estimate(c.c[mbc_indirect]);
    c.c[mbc_texture] = textureColour(s.texture, r);
    c.fillDiffuse(r, mbc_indirect);
}

void SurfacePmDirect::getcol(Ray const& r, rgb& c) const {
    directView(*this, r, c, [&](rgb& e) { globalEstimate(r, e); });
}

void SurfacePmDirect::getcol(Ray const& r, RgbMulti& c) const {
    directView(*this, r, c, [&](rgb& e) { globalEstimate(r, e); });
}

namespace {

// A search of the map around the hit point, against the geometric normal, without visibility.
void coneQuery(PhotonmapSearchBase& s, PhotonMap const& m, RayCore const& r, float radius) {
    // Fills in the whole query before a range search is run on it. Only the map's address is kept,
    // so the map must outlive the search.
    s.q = r.hitPoint;
    s.map = &m;
    s.radius = radius;
    s.visibility = nullptr;
    s.normal = r.Ng;
    s.normalDist = m.photonNormalDist();
}

} // namespace

void SurfacePmDirectUnfiltered::getcolInternal(Ray const& r, rgb& c) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    // The search radius comes from the ray's footprint, so a ray without differentials stays
    // black.
    if (!(r.flags & RAYF_DIFFERENTIALS)) return;
    PhotonData const* d = photonsOf(r);
    if (!d || !searchable(d->global)) return;
    vec const& A = r.rd.dPdx;
    vec const& B = r.rd.dPdy;
    // u and v are both perpendicular to A, so the dot products below measure only the part of B
    // that lies across A. With direction (0, 0, -1), A = (1, 0, 0) and B = (0, 2, 0), they give 2
    // and 0, and the radius is scale * 2 / 4.
    vec u = normalized(cross(r.direction, A));
    vec v = normalized(cross(u, A));
    float radius = scale * (std::fabs(dot(u, B)) + std::fabs(dot(v, B))) / 4.0f;
    // Also catches a NaN from degenerate differentials.
    if (!(radius > 0.0f)) return;
    PhotonMap const& m = d->global;
    // A precomputed map's entries are averaged over the range, while those of an ordinary map are
    // summed.
    if (m.flags & PhotonMap::flagPrecomputed) {
        PhotonmapSearchConeSumAvg s;
        coneQuery(s, m, r, radius);
        s.avgRange();
        c = s.sum;
    } else {
        PhotonmapSearchConeSum s;
        coneQuery(s, m, r, radius);
        s.sumRange();
        c = s.sum;
    }
}

void SurfacePmDirectUnfiltered::getcol(Ray const& r, rgb& c) const {
    directView(*this, r, c, [&](rgb& e) { getcolInternal(r, e); });
}

void SurfacePmDirectUnfiltered::getcol(Ray const& r, RgbMulti& c) const {
    directView(*this, r, c, [&](rgb& e) { getcolInternal(r, e); });
}

// ------------------------------------------------------------------------------ smooth indirect

namespace {

void smoothIndirect(Ray const& r, rgb& c) {
    c = rgb(0.0f, 0.0f, 0.0f);
    if (PhotonData const* d = photonsOf(r))
        d->precomputedIndirect.precachedSmoothSearch(&c, r, d->filters.smoothPrecachedIndirect);
}

} // namespace

void SurfacePmIndirectPrecachedSmoothWithLights::getcol(Ray const& r, rgb& c) const {
    if (r.flags & RAYF_PHOTON) {
        getLightMap(r, c);
        return;
    }
    c = rgb(0.0f, 0.0f, 0.0f);
    // Such a ray gets black unless its weight is 0, in which case it goes on to the full result.
    if ((r.flags & RAYF_INDIRECT_ONLY) && r.weight > 0.0f) return;
    RayWeightFlagsGuard g(r);
    // The weight is lowered before the lights are asked, so a dark texture makes them work for a
    // lighter ray. Without SURFF_DIFFUSE_WEIGHT t is white, and the multiplication at the end
    // changes nothing.
    rgb t = textureWeighting(g.ray, texture, flags & SURFF_DIFFUSE_WEIGHT);
    // Must run before the lights, because it resets c to black and they add to what c holds.
    smoothIndirect(r, c);
    r.addLightWithSurfaceFlags(c, flags, 0.0f);
    c = mul(c, t);
}

// The picture shows what the rgb form gives a secondary ray: the smooth indirect light with the
// traced direct light (and the caustics) added, all under the texture; each part also keeps its
// own channel.
void SurfacePmIndirectPrecachedSmoothWithLights::getcol(Ray const& r, RgbMulti& c) const {
    c.clearDiffuse();
    // Unlike the rgb form, this skips the work whatever the ray's weight. fillDiffuse still runs,
    // on the cleared channels.
    if (!(r.flags & RAYF_INDIRECT_ONLY)) {
        RayWeightFlagsGuard g(r);
        c.c[mbc_texture] = textureWeighting(g.ray, texture, flags & SURFF_DIFFUSE_WEIGHT);
        smoothIndirect(r, c.c[mbc_indirect]);
        r.addLightWithSurfaceFlags(c, flags, 0.0f);
    }
    c.fillDiffuse(r);
}

int SurfacePmIndirectPrecachedSmoothWithLights::setFlags(int bits, char mode) {
    flags = applyFlags(flags, bits, mode);
    flags = usesMap(nullptr) | (flags & static_cast<int>(SURFF_SET_MASK));
    return flags;
}

// ------------------------------------------------------------------------------ forward-lit

void SurfacePmLight::getcol(Ray const& r, rgb& c) const {
    if (r.flags & RAYF_PHOTON) {
        getLightMap(r, c);
        return;
    }
    // A ray without weight takes the baked or precomputed light and skips both gathers.
    if (!(r.weight > 0.0f)) {
        GiAproxerBaked{}.getAprox(&c, r);
        c = mul(c, textureColour(texture, r));
        return;
    }
    SampleWeightLink link(r);
    forward.getFg(r, c, 1);
    if (SceneCore const* scene = r.root ? r.root->scene : nullptr) {
        // The cache's gatherer is made afresh from the settings, so that it follows them.
        FgIrradianceGradients cached(SettingsFinalGather(scene->sett()));
        rgb x;
        // Gathered into x, so that the forward part already in c is kept. x is then free to be
        // reused for the background.
        cached.getFg(r, x, 1);
        c = add(c, x);
        // The cache's rays leave the background's light to the scene's background light (the
        // surfaces that ask the lights take it from there): this kind asks that light alone.
        if (Light const* background = r.root->backgroundLight) {
            // The rdf gets the gatherer's expected count for this ray, much as getLightMap passes
            // its k.
            LightRDFDiffuse rdf(static_cast<float>(cached.expectedCount(r)));
            background->irradiance(r, rdf, x);
            c = add(c, x);
        }
    }
}

void SurfacePmLight::getcol(Ray const& r, RgbMulti& c) const {
    c.clearDiffuse(mbc_indirect);
    // The qualified name bypasses virtual dispatch, so a class that overrides the rgb form does
    // not change this one. The direct light ends up in the indirect channel together with the
    // rest.
    SurfacePmLight::getcol(r, c.c[mbc_indirect]);
    c.fillDiffuse(r, mbc_indirect);
}

// ------------------------------------------------------------------------------ caustics-shaded

void SurfaceDiffuseShadedCaustics::getcol(Ray const& r, rgb& c) const {
    if (r.flags & RAYF_PHOTON) {
        getLightMap(r, c);
        return;
    }
    c = rgb(0.0f, 0.0f, 0.0f);
    // The same rule as in the smooth kind: only a ray of weight 0 gets past RAYF_INDIRECT_ONLY.
    if (r.weight > 0.0f && (r.flags & RAYF_INDIRECT_ONLY)) return;
    RayWeightFlagsGuard g(r);
    rgb t = textureColour(texture, r);
    // The weight is scaled here without testing SURFF_DIFFUSE_WEIGHT.
    scaleWeightByBrightness(g.ray, t);
    rgb caustics(0.0f, 0.0f, 0.0f);
    addCausticsEstimate(r, caustics);
    // The surface's light bits are on the ray only during the light probe. The caustics estimate
    // above runs before they are set, and the old flags are put back straight after.
    uint32_t before = g.ray.flags;
    g.ray.flags |= static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK;
    rgb direct(0.0f, 0.0f, 0.0f);
    r.probeLightDiffuse(direct);
    g.ray.flags = before;
    // Caustics and direct light are summed first, so the texture is applied once to both.
    c = mul(add(caustics, direct), t);
}

void SurfaceDiffuseShadedCaustics::getcol(Ray const& r, RgbMulti& c) const {
    c.clearDiffuse();
    if (!(r.flags & RAYF_INDIRECT_ONLY)) {
        RayWeightFlagsGuard g(r);
        rgb t = textureColour(texture, r);
        c.c[mbc_texture] = t;
        // Done before the lights are asked, as in the rgb form. The guard puts the weight and
        // flags back at the end of the block.
        scaleWeightByBrightness(g.ray, t);
        addCausticsEstimate(r, c.c[mbc_caustics]);
        g.ray.flags |= static_cast<uint32_t>(flags) & SURFF_LIGHT_MASK;
        rgb direct(0.0f, 0.0f, 0.0f);
        r.probeLightDiffuse(direct);
        c.c[mbc_direct] = add(c.c[mbc_direct], direct);
    }
    // Outside the block, so that a skipped ray is also completed from its cleared channels.
    c.fillDiffuse(r);
}
