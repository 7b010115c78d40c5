// Translucent materials: cached multiple scattering and single scattering inside the medium.
#include "surfaces/surface_sss.h"

#include <cfloat>
#include <cmath>

#include "core/prand.h"
#include "gi/final_gatherer.h"
#include "shapes/p_ver.h"
#include "gi/photon_data.h"
#include "lights/light.h"
#include "shapes/light_rdf.h"
#include "shapes/ray_root.h"
#include "scene/scene_core.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/texture.h"
#include "surfaces/colour_ops.h"
#include "surfaces/continuation_ray.h"

namespace {

// Ray bits an internal or probe ray does not carry on.
constexpr uint32_t internalDropped = 0x40 | 0x200 | 0x800 | 0x2000 | 0x200000;

// Turns lengths into coefficients and back, channel by channel: a mean scattering length of 2
// gives a coefficient of 0.5. The constructors below rely on it, so the lengths passed to them
// must not have a zero channel.
rgb inverse(rgb const& c) {
    return rgb(1.0f / c.r, 1.0f / c.g, 1.0f / c.b);
}

// Share of light left after a distance t through a medium of extinction k, by channel. With k = 2
// and t = 0.5 this is exp(-1), about 0.37; t = 0 leaves the light unchanged.
rgb expNeg(rgb const& k, float t) {
    return rgb(std::exp(-k.r * t), std::exp(-k.g * t), std::exp(-k.b * t));
}

// A missing texture counts as white, so callers can multiply by the result without testing for
// null.
rgb colourAt(Texture const* t, vec const& p) {
    if (!t) return rgb(1.0f, 1.0f, 1.0f);
    rgba c;
    t->getcol(&c, p);
    return c;
}

rgb colourAt(Texture const* t, RayCore const& r) {
    if (!t) return rgb(1.0f, 1.0f, 1.0f);
    rgba c;
    t->getcol(&c, r);
    return c;
}

// The internal ray at a hit: root, weight, flags without the shading-only bits, differentials
// when the hit has them, the hit's leaf.
void beginInternal(Ray& in, Ray const& r, bool photon) {
    uint32_t f = r.flags & ~internalDropped;
    // The bit travels with the ray, so a photon that reaches another such medium with it set is
    // stored there from its first segment on (see the test in walk).
    if (photon || (r.flags & RAYF_FINAL_GATHER)) f |= RAYF_SPECULAR_PATH;
    beginContinuation(in, r, f & ~static_cast<uint32_t>(RAYF_DIFFERENTIALS)); // carried again when r has them
    in.lightInstance = nullptr;
}

// Puts the ray's origin at p, pushed off the surface of normal n to the side its direction goes.
void startAt(Ray& in, vec const& p, vec const& n) {
    // The direction must be set before this call, since its sign against n picks the side. A ray
    // going in starts just below the surface and one going out just above, so it does not meet its
    // own starting point again; a direction along the surface counts as outwards.
    float side = dot(in.direction, n) >= 0.0f ? 1.0f : -1.0f;
    in.origin = p + n * (surfaceOffset(p) * side);
    // The same ray record is reused for one segment after another, so the range and the hit of the
    // last trace have to be cleared.
    in.minDist = 0.0f;
    in.dist = FLT_MAX;
    in.hitShape = nullptr;
}

PhotonMap* volumeMap(RayCore const& r) {
    return r.root && r.root->scene ? &r.root->scene->photonData().volume : nullptr;
}

light_cache const* lightsOf(RayCore const& r) {
    return r.root ? r.root->lights : nullptr;
}

} // namespace

// Diffuse reflectance of the dipole model, for a scattering albedo alpha from 0 to 1 and a
// boundary term A. With alpha = 1, k is 0 and the result is 1, as nothing is absorbed; with alpha
// = 0 it is 0. An alpha above 1 would put a negative number under the root.
float sssDiffuseReflectance(float alpha, float A) {
    float k = std::sqrt(3.0f * (1.0f - alpha));
    return 0.5f * alpha * (1.0f + std::exp(-4.0f / 3.0f * A * k)) * std::exp(-k);
}

// ---------------------------------------------------------------- dipole over the sample cache

SurfaceSubSurfaceScatteringCached::SurfaceSubSurfaceScatteringCached(sss_data const& c, rgb const& s,
                                                                     rgb const& a, float eta,
                                                                     Texture const* t, Surface* inner,
                                                                     float epsilon,
                                                                     sss_dipole_set const& dipoles)
    : SurfaceFilterShading(inner), evl(inverse(s), inverse(a), eta, epsilon, dipoles), cache(c), texture(t) {
    rgb sigmaS = inverse(s), sigmaA = inverse(a);
    rgb sigmaT = add(sigmaS, sigmaA);
    // The albedo is the scattered share of the extinction: coefficients of 3 for scattering and 1
    // for absorption give 0.75.
    albedo = rgb(sigmaS.r / sigmaT.r, sigmaS.g / sigmaT.g, sigmaS.b / sigmaT.b);
    float A = sss_evldata::boundaryA(eta);
    Rd = rgb(sssDiffuseReflectance(albedo.r, A), sssDiffuseReflectance(albedo.g, A),
             sssDiffuseReflectance(albedo.b, A));
    // The densest channel sets the path length: extinctions of 1, 2 and 4 give 0.25.
    float m = 1.0f / sigmaT.r;
    if (1.0f / sigmaT.g < m) m = 1.0f / sigmaT.g;
    if (1.0f / sigmaT.b < m) m = 1.0f / sigmaT.b;
    mfp = m;
}

float SurfaceSubSurfaceScatteringCached::scatteringMfp() const {
    return mfp;
}

void SurfaceSubSurfaceScatteringCached::getcol(Ray const& r, rgb& c) const {
    // The cache asks for the light that enters here; its own lookup has nothing yet.
    if (cache.irradiancePass()) {
        inner->getcol(r, c);
        return;
    }
    // Without a sample tree, or for a ray of no weight, the light arriving at this very point is
    // scaled by the diffuse reflectance, with no spreading from neighbouring points.
    if (!cache.tree() || r.weight <= 0.0f) {
        rgb in;
        inner->getcol(r, in);
        c = mul(mul(in, Rd), colourAt(texture, r.hitPoint));
        return;
    }
    rgb d;
    cache.getcol3(r.hitPoint, evl, d);
    c = mul(mul(d, albedo), colourAt(texture, r));
}

void SurfaceSubSurfaceScatteringCached::putcol(Ray const& r, rgb const& power) const {
    // The photon's power is cut by the same reflectance that getcol's fallback uses, before the
    // inner surface handles it.
    inner->putcol(r, mul(power, Rd));
}

// ---------------------------------------------------------------- single scattering

SurfaceScatteringSingleTerm::SurfaceScatteringSingleTerm(FgIrradianceGradients const* g, rgb const& s,
                                                         rgb const& a, float n, int smp, int pht, Texture* t,
                                                         float pmr, float epsilon,
                                                         sss_dipole_set const& dipoles, int k)
    : SurfaceFlagged(SURFF_DIFFUSE_WEIGHT), gatherer(g), invEta(1.0f / n), eta(n), photonRadius(pmr),
      lightSamples(smp), photonSamples(pht), segmentLimit(k), sigmaS(inverse(s)), sigmaA(inverse(a)),
      evl(inverse(s), inverse(a), n, epsilon, dipoles), texture(t) {
    sigmaT = add(sigmaS, sigmaA);
    albedo = rgb(sigmaS.r / sigmaT.r, sigmaS.g / sigmaT.g, sigmaS.b / sigmaT.b);
    // One length averaged over the channels, used to pick sample distances for all three at once.
    // The weights in probelighting and storephotons correct for each channel's own extinction.
    meanFreePath = (1.0f / sigmaT.r + 1.0f / sigmaT.g + 1.0f / sigmaT.b) / 3.0f;
}

// Adds to sum the light each entry of the light list sends to the point x inside the medium. It
// looks for the boundary towards the light, takes the irradiance there and dims it over the way
// in. The ray must already have been traced, because its normals are those of the hit that ends
// the segment.
void SurfaceScatteringSingleTerm::addlighting(vec const& x, Ray const& inside, rgb& sum) const {
    light_cache const* lights = lightsOf(inside);
    if (!lights) return;
    for (uint64_t i = 0; i < lights->length; i++) {
        LightInfo const* e = lights->entries[i];
        // A null entry ends the list; entries after it are not looked at.
        if (!e) break;
        Light const* light = e->light;
        Ray probe;
        probe.root = inside.root;
        probe.weight = inside.weight;
        probe.flags = inside.flags & ~internalDropped & ~static_cast<uint32_t>(RAYF_DIFFERENTIALS);
        probe.leaf = nullptr;
        probe.lightInstance = nullptr;
        probe.origin = x + inside.N * surfaceOffset(x);
        probe.minDist = 0.0f;
        probe.hitShape = nullptr;
        vec dir;
        LightRDFOne one;
        vec w;
        if (light->getDirection(x, &dir, 0.5f)) {
            w = -dir;
        } else if (light->getPosition(&dir, 0.5f) && (dir - x).length2() > 0.0f) {
            // A light at a place reaches the point through the boundary towards it, dimmed on
            // the way in, as a light at infinity does.
            w = normalized(dir - x);
        } else {
            // A light that is neither here nor there (ambient light) reaches the point as it is.
            probe.hitPoint = x;
            probe.Ng = probe.N = probe.Ns = inside.Ns;
            rgb E;
            light->irradiance(probe, one, E);
            sum = add(sum, E);
            continue;
        }
        probe.direction = w;
        float u = probe.tracez(FLT_MAX);
        // The hit counts as the boundary only if the light direction leaves through it. Otherwise
        // the point itself stands in as the entry, with a path length of 0 and hence no dimming.
        bool boundary = probe.obj != probe.root->noHit && u < FLT_MAX && dot(w, probe.N) >= 0.0f;
        vec entry = x;
        vec exitNormal = inside.Ns;
        float s = 0.0f;
        float cosE = dot(w, inside.Ns);
        rgb F(1.0f, 1.0f, 1.0f);
        if (boundary) {
            entry = x + w * u;
            s = u;
            cosE = dot(w, probe.N);
            exitNormal = probe.N;
            if (probe.obj && probe.obj->surface)
                F = colourAt(probe.obj->surface->surfaceDiffuseTexture(), entry);
        }
        float cosO = dot(exitNormal, inside.direction);
        // Squared cosine of the refracted direction. It shortens the straight way s to the bent
        // one: with eta = 1.5 and cosE = 0.5, bend is about 0.67 and sPrime about 0.61 s.
        float bend = 1.0f - invEta * invEta * (1.0f - cosE * cosE);
        // Written as negated comparisons so that NaN also skips the light, ahead of the root and
        // the divisions by these values.
        if (!(std::fabs(cosE) > 0.0f) || !(bend > 0.0f)) continue;
        float sPrime = s * cosE / std::sqrt(bend);
        // The probe is moved to the entry before the light is asked, so that the irradiance is
        // taken on the boundary and not at x.
        probe.hitPoint = entry;
        probe.Ng = probe.N = probe.Ns = exitNormal;
        rgb E;
        light->irradiance(probe, one, E);
        float g = 1.0f + std::fabs(cosO) / std::fabs(cosE);
        rgb att = expNeg(sigmaT, sPrime);
        sum = add(sum, rgb(E.r * att.r / (sigmaT.r * g) * F.r, E.g * att.g / (sigmaT.g * g) * F.g,
                           E.b * att.b / (sigmaT.b * g) * F.b));
    }
}

// Estimates the light scattered once towards the viewer between path lengths l0 and l1. Distances
// are drawn with exponential density, one jittered sample per stratum of width h. As l0 includes
// earlier segments, deeper segments get fewer samples, which accounts for the way already
// travelled.
void SurfaceScatteringSingleTerm::probelighting(Ray const& inside, float l0, float l1, rgb& G) const {
    if (lightSamples <= 0) return;
    float e0 = std::exp(-l0 / meanFreePath), e1 = std::exp(-l1 / meanFreePath);
    // Fails for an empty segment, and for one so deep that both exponentials have become 0.
    if (!(e1 < e0)) return;
    float h = 1.0f / static_cast<float>(lightSamples);
    rgb acc(0.0f, 0.0f, 0.0f);
    // With l0 = 0, l1 equal to the mean free path and 4 samples, x takes the values 0.37, 0.62 and
    // 0.87. The last stratum reaches past 1, where b turns negative, so the range test below has
    // to drop such samples.
    for (float x = e1; x < e0; x += h) {
        float u = rand(inside.root);
        float b = -l0 - meanFreePath * std::log(u * h + x);
        if (!(b > 0.0f && b < l1 - l0)) continue;
        rgb S(0.0f, 0.0f, 0.0f);
        addlighting(inside.origin + inside.direction * b, inside, S);
        // Divides out the density the distance was drawn with and puts in the channel's own
        // extinction. In a grey medium the two cancel and the weight is 1.
        float k = b / meanFreePath;
        acc = add(acc, rgb(S.r * std::exp(k - sigmaT.r * b), S.g * std::exp(k - sigmaT.g * b),
                           S.b * std::exp(k - sigmaT.b * b)));
    }
    // Divides by the full sample count, not by the number accepted: strata outside this segment
    // stand for the part of the path that lies elsewhere.
    float n = static_cast<float>(lightSamples);
    G = add(G, rgb(acc.r * sigmaS.r / n, acc.g * sigmaS.g / n, acc.b * sigmaS.b / n));
}

// Spreads a photon's power over the segment, with distances drawn and weighted as in
// probelighting. P is the power at entry, not yet dimmed for l0, because the thinner sampling at
// depth covers that.
void SurfaceScatteringSingleTerm::storephotons(Ray const& photon, float l0, float l1, rgb const& P) const {
    PhotonMap* map = volumeMap(photon);
    if (!map || photonSamples <= 0) return;
    float e0 = std::exp(-l0 / meanFreePath), e1 = std::exp(-l1 / meanFreePath);
    if (!(e1 < e0)) return;
    float n = static_cast<float>(photonSamples);
    float h = 1.0f / n;
    for (float x = e1; x < e0; x += h) {
        float u = rand(photon.root);
        float b = -l0 - meanFreePath * std::log(u * h + x);
        if (!(b > 0.0f && b < l1 - l0)) continue;
        float k = b / meanFreePath;
        rgb p(P.r / n * std::exp(k - sigmaT.r * b), P.g / n * std::exp(k - sigmaT.g * b),
              P.b / n * std::exp(k - sigmaT.b * b));
        map->storePhoton(photon, photon.origin + photon.direction * b, p, photonRadius, nullptr, 0.0f);
    }
}

// Refracts the ray into the medium and follows it through at most segmentLimit segments,
// collecting light or storing photons in each, until it can refract out. The shading normal must
// face the incoming ray, or the refracted direction below is wrong.
template <bool Photon>
void SurfaceScatteringSingleTerm::walk(Ray const& r, rgb const& start, rgb& out) const {
    // Shading: start is G (the gathered term, already filtered) and out the colour before the last
    // texture factor. Photons: start is the power and nothing is written.
    vec const N = r.Ns;
    vec const D = r.direction;
    bool diffs = (r.flags & RAYF_DIFFERENTIALS) != 0;
    Ray in;
    beginInternal(in, r, Photon);
    rgb G = start;
    float c = dot(D, N);
    // Squared cosine inside the medium. It can be negative only for eta below 1: eta = 0.5 with c
    // = -0.5 gives 1 + 4 * (0.25 - 1) = -2.
    float q = 1.0f + invEta * invEta * (c * c - 1.0f);
    if (q < 0.0f) {
        // No way in: the ray is mirrored at the entry.
        in.direction = D - N * (2.0f * c);
        if (diffs) in.rd.reflect(N, D, r.dNdx, r.dNdy);
        dropGrownDifferentials(in);
        startAt(in, r.hitPoint, r.N);
        if (Photon) {
            in.ctracecol(start);
            return;
        }
        rgb C;
        in.tracecol(C);
        out = add(mul(C, colourAt(texture, r)), G);
        return;
    }
    float sq = std::sqrt(q);
    // Head-on, c = -1 and sq = 1, so m is invEta - 1 and the ray goes straight on along -N.
    float m = -(invEta * c + sq);
    in.direction = D * invEta + N * m;
    if (diffs) in.rd.refract(N, D, r.dNdx, r.dNdy, m, sq, invEta);
    dropGrownDifferentials(in);
    startAt(in, r.hitPoint, r.N);

    float l0 = 0.0f;
    for (int segment = 0; segment < segmentLimit; segment++) {
        float d = in.tracez(FLT_MAX);
        if (in.obj == in.root->noHit || !(d < FLT_MAX)) break; // lost in the medium
        float l1 = l0 + d;
        if (Photon) {
            // Light on its first segment straight from a source is what probelighting computes
            // while shading, so storing it as well would count it twice.
            if (photonSamples != 0 && (segment > 0 || (r.flags & RAYF_SPECULAR_PATH)))
                storephotons(in, l0, l1, start);
        } else {
            probelighting(in, l0, l1, G);
            if (photonSamples != 0) {
                if (PhotonMap const* map = volumeMap(in)) {
                    rgb V(0.0f, 0.0f, 0.0f);
                    map->volumeSearch(line(in.origin, in.direction), d, photonRadius, &V, sigmaT);
                    // The search covers this segment alone, so its result is still to be dimmed
                    // over the path before it; in the first segment that factor is 1.
                    G = add(G, mul(V, expNeg(sigmaT, l0)));
                }
            }
        }
        vec const hit = in.hitPoint;
        vec const hitNormal = in.Ng;
        vec const dir = in.direction;
        // The boundary where the ray meets it, its normal turned along the ray (outwards): a ray
        // may leave through another face than the one it came in by.
        bool flipped = dot(dir, in.N) < 0.0f;
        vec const n = flipped ? -in.N : in.N;
        float c2 = dot(dir, n);
        // With eta = 1.5 and c2 = 0.6 this is 1 + 2.25 * (0.36 - 1) = -0.44: too slanted to leave,
        // so the ray is reflected.
        float q2 = 1.0f + eta * eta * (c2 * c2 - 1.0f);
        if (q2 < 0.0f) {
            // Reflected inside: the next segment starts at this hit.
            in.direction = dir - n * (2.0f * c2);
            if (in.flags & RAYF_DIFFERENTIALS) {
                // The normal's derivatives have to change sign together with the normal.
                if (flipped)
                    in.rd.reflect(n, dir, -in.dNdx, -in.dNdy);
                else
                    in.rd.reflect(n, dir, in.dNdx, in.dNdy);
            }
            dropGrownDifferentials(in);
            startAt(in, hit, hitNormal);
            l0 = l1;
            continue;
        }
        vec leave = dir * eta + n * (std::sqrt(q2) - eta * c2);
        in.flags &= ~static_cast<uint32_t>(RAYF_DIFFERENTIALS);
        in.direction = leave;
        startAt(in, hit, hitNormal);
        if (Photon) {
            rgb P = mul(start, colourAt(texture, hit));
            if (l1 > 0.0f) P = mul(P, expNeg(sigmaT, l1));
            in.ctracecol(P);
            return;
        }
        rgb C;
        in.tracecol(C);
        C = mul(C, colourAt(texture, in));
        if (l1 > 0.0f) C = mul(C, expNeg(sigmaT, l1));
        // G is not dimmed here, since each part of it was dimmed for its depth when it was
        // gathered.
        out = add(C, G);
        return;
    }
    // Lost, or reflected inside at every segment: only what was gathered on the way.
    if (!Photon) out = G;
}

void SurfaceScatteringSingleTerm::getcol(Ray const& r, rgb& c) const {
    // A ray of no weight ends here, before any gathering or further tracing.
    if (r.weight <= 0.0f) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    rgb G(0.0f, 0.0f, 0.0f);
    if (gatherer) {
        gatherer->getFg(r, G, flags);
        float f = std::fabs(dot(r.direction, r.N));
        // The weight grows with the incidence cosine: 0.5 head-on, falling to 0 at grazing angles.
        G = scaled(G, f / (1.0f + f));
    }
    rgb T = colourAt(texture, r);
    G = mul(mul(G, T), albedo);
    rgb out;
    walk<false>(r, G, out);
    c = mul(out, T);
}

void SurfaceScatteringSingleTerm::putcol(Ray const& r, rgb const& power) const {
    // The texture tints the photon on entry, and walk applies it again where the photon leaves.
    rgb P = mul(power, colourAt(texture, r.hitPoint));
    rgb unused;
    walk<true>(r, P, unused);
}
