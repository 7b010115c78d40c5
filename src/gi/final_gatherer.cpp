// Final gatherers: the indirect diffuse irradiance at a ray's hit, gathered over the hemisphere,
// with the direct light and caustics added to it.
#include "gi/final_gatherer.h"

#include <cfloat>
#include <cmath>

#include "core/direction_gen.h"
#include "core/prand.h"
#include "gi/fg_cells.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/photon_data.h"
#include "gi/photon_picker.h"
#include "shapes/light_rdf.h"
#include "scene/scene_core.h"
#include "gi/ilum_tree_settings.h"
#include "shapes/sampler.h"
#include "scene/object_holder.h"
#include "shading/environment.h"
#include "shapes/p_ver.h"
#include "shapes/ray.h"
#include "shapes/shape.h"
#include "surfaces/surface.h"
#include "core/math_constants.h"

namespace {

// Bits a gather ray does not take over from the shading ray; it is marked as a final-gather ray.
constexpr uint32_t gatherDropped = 0x40u | 0x200u | 0x800u | 0x2000u | 0x8000u | 0x200000u | 0x400000u;

inline float largestCoordinate(vec const& p) {
    return std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
}

inline float luminance(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

inline float importanceOf(Ray const& ray) {
    float w = ray.weight;
    return w > 0.0f ? std::pow(w, ray.root->vnh.rcpGamma) : 0.0f;
}

// The gather ray of a hit: from the hit moved off along the shading normal, weight 0, the
// shading ray's leaf and root.
void setUpGatherRay(Ray& g, Ray const& ray) {
    g = Ray{};
    g.root = ray.root;
    g.origin = ray.hitPoint + ray.Ns * (largestCoordinate(ray.hitPoint) * 6.1035156e-05f);
    g.minDist = 0.0f;
    g.weight = 0.0f;
    g.leaf = ray.leaf;
    g.flags = (ray.flags & ~gatherDropped) | RAYF_FINAL_GATHER;
    g.lightInstance = nullptr;
}

// The emitter picker of the ray's scene, null without a scene.
inline PhotonPicker const* pickerOf(RayRoot const& root) {
    return root.scene ? &root.scene->photonData().picker : nullptr;
}

// A hemisphere gather ray of cosine c about the gather frame, one of n such samples. When forward
// gathering samples this hit too (F > 0 in the thread's forward-gather record), a hit on an
// emitter is weighted against the F forward samples by the balance heuristic; the record learns
// the density of this sample for the surface that is hit.
//
// A cached gather (cached set) leaves the background's light to the scene's background light
// whole: its sample is interpolated over the record's whole radius, so the shadow an object near
// the record casts in the sky would be smeared away (a contact shadow under a sky light vanished,
// and the more rays a record took, the larger the sky's share it carried). The light's own
// shadow-tested samples find that shadow at every shading point. Returns whether a cached
// gather's ray met the background and brought the record no light (see surfaceDistance).
inline bool traceGatherWeighted(Ray& g, vec const& dir, float c, float n, rgb& out, bool cached = false) {
    RayRoot& root = *g.root;
    RayLinkSampleWeightBase* record = root.sampleWeights;
    float F = record ? record->forward : 0.0f;
    g.direction = dir;
    g.minDist = 0.0f;
    g.hitShape = nullptr;
    float t = g.tracez(FLT_MAX);
    float hemisphere = c * n * math::invPi;
    float e = 0.0f, l = 0.0f;
    if (F > 0.0f && g.obj != root.noHit) {
        PhotonPicker const* picker = pickerOf(root);
        e = picker ? picker->pickProbability(g) * F : 0.0f;
        float cosHit = dot(dir, g.Ng);
        float a = std::fabs(cosHit);
        float t2 = t * t;
        if (record) record->density = (a > 0.0f ? t2 * e / a : t2 * e) + hemisphere;
        l = std::fmax(0.0f, -cosHit) * c * math::invPi / t2;
    } else if (record) {
        record->density = hemisphere;
    }
    {
        // The background this ray meets shares its light with the scene's background light,
        // which the gathering surface's light probe asks too (by the hemisphere's density); the
        // emitting objects leave theirs to their shape lights.
        TracedSample sample(record, g, cached ? 0.0f : hemisphere, false);
        g.obj->surface->getRay(&g, out);
    }
    if (root.environment) root.environment->modifycol(out, g);
    if (e > 0.0f) {
        float w = l / (e / n + l);
        out = rgb(out.r * w, out.g * w, out.b * w);
    }
    if (!cached || g.obj != root.noHit) return false;
    return (record && root.backgroundLight) || (!(out.r > 0.0f) && !(out.g > 0.0f) && !(out.b > 0.0f));
}

// While a surface's gather is traced, the thread root says whether that surface adds the caustics
// map's light: only then does the background its rays meet through glass come as caustics instead
// (a surface without the caustics flag beside one with it would otherwise lose that light). Put
// back when the gather ends.
struct GatherCausticsMark {
    RayRoot& root;
    bool kept;
    GatherCausticsMark(RayRoot& r, int surfaceFlags) : root(r), kept(r.gatherAddsCaustics) {
        root.gatherAddsCaustics = (static_cast<uint32_t>(surfaceFlags) & SURFF_CAUSTICS) != 0;
    }
    ~GatherCausticsMark() { root.gatherAddsCaustics = kept; }
    GatherCausticsMark(GatherCausticsMark const&) = delete;
    GatherCausticsMark& operator=(GatherCausticsMark const&) = delete;
};

inline FgCellPack* packOf(Ray const& ray) {
    SceneCore const* s = ray.root->scene;
    return s ? s->fgCells().pack(ray.root->threadNumber) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Direct light and caustics

void FinalGatherer::probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                                   int surfaceFlags) const {
    LightRDFDiffuse rdf(1.0f);
    ray.RaySmall::probeLightWithSurfaceFlagsCore(rdf, direct, caustics, surfaceFlags);
}

int FinalGathererAcc::expectedCount(AdaptiveVarianceInfo const& samples, Ray const& ray) {
    float m = static_cast<float>(samples.minSamples) * std::fmin(1.0f, importanceOf(ray));
    return static_cast<int>(std::fmax(1.0f, m) + 0.5f);
}

// The hemisphere gatherers' rays meet the background: their light probe is paired with them.
void FinalGathererAcc::probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                                      int surfaceFlags) const {
    probeLightWithSamples(samples, ray, direct, caustics, surfaceFlags, true);
}

void FinalGathererAcc::probeLightWithSamples(AdaptiveVarianceInfo const& samples, Ray const& ray, rgb& direct,
                                             rgb& caustics, int surfaceFlags, bool paired) {
    LightRDFDiffuse rdf(static_cast<float>(expectedCount(samples, ray)));
    PairedLightProbe pairing(paired ? ray.root->sampleWeights : nullptr, ray, false);
    ray.RaySmall::probeLightWithSurfaceFlagsCore(rdf, direct, caustics, surfaceFlags);
}

// The cache's rays leave the background to the background light (see traceGatherWeighted): the
// light takes all of it.
void FgIrradianceGradients::probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                                           int surfaceFlags) const {
    probeLightWithSamples(samples, ray, direct, caustics, surfaceFlags, false);
}

// Forward gathering picks points on the emitters alone; the background light stays whole.
void FgForward::probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                               int surfaceFlags) const {
    probeLightWithSamples(samples, ray, direct, caustics, surfaceFlags, false);
}

// The background is met by the hemisphere gatherer's rays: the lights weigh against those.
void FgForwardMix::probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                                  int surfaceFlags) const {
    probeLightWithSamples(inner->samples, ray, direct, caustics, surfaceFlags, true);
}

// ---------------------------------------------------------------------------------------------
// The hemisphere grid

float deterministicVecTrace(float largest, Ray& g, Ray const& ray, axis const& frame, float phi, float c,
                            rgb& out, int surfaceFlags, int expected, bool cached, bool* open) {
    bool bumped = (surfaceFlags & FGF_BUMPED_HEMISPHERE) != 0;
    vec const& Z = bumped ? ray.Ns : ray.Ng;
    float s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
    vec dir = (frame.r[0] * std::cos(phi) + frame.r[1] * std::sin(phi)) * s + Z * c;
    bool left = traceGatherWeighted(g, dir, c, static_cast<float>(expected), out, cached);
    if (open) *open = left;
    if (!bumped) {
        float k = std::fmax(0.0f, dot(ray.Ns, dir)) / std::fmax(c, 0.05f);
        out = rgb(out.r * k, out.g * k, out.b * k);
    }
    float t = g.dist;
    if (!(t < largest)) return largest;
    return std::fmax(t, 2.9387359e-39f);
}

float _getcol_grid(int a, float D, FgCellPackLevel& L, Ray& g, axis& frame,
                   AdaptiveVarianceInfo const& samples, Ray const& ray, rgb& out, float* minDistance,
                   int surfaceFlags, int expected, bool cached) {
    RayRoot& root = *ray.root;
    setUpGatherRay(g, ray);
    frame.r[2] = ray.Ng;
    frame.fromvecz();
    int const M = L.M, N = L.N;
    if (root.recurse >= root.rs.recurseMax) {
        // The depth budget is spent: the whole hemisphere is the background colour. The caller
        // still makes its sample from the gather (its ray, frame and grid), so they describe that
        // hemisphere: one ray a cell, every one at the background distance, and no gradient.
        out = root.rs.maxRayColor;
        for (int i = 0; i < M * N; i++) {
            FgCellLeaf& cell = L.cells[i];
            cell.colour = out;
            cell.invDistance = D;
            cell.count = 1;
            cell.open = 1;
        }
        return FLT_MAX;
    }
    root.recurse++;
    GatherCausticsMark caustics(root, surfaceFlags);
    float const fM = static_cast<float>(M), fN = static_cast<float>(N);
    float const rcpA = 1.0f / static_cast<float>(a);
    prand_ctx* rnd = ray.root;
    rgb c;
    auto traceIn = [&](FgCellLeaf& cell, int k, int j) {
        float u1 = rand(rnd), u2 = rand(rnd);
        float cosine = std::sqrt((static_cast<float>(j) + u1) / fM);
        float phi = (static_cast<float>(k) + u2) * math::twoPi / fN;
        bool open = false;
        float t =
            deterministicVecTrace(D, g, ray, frame, phi, cosine, c, surfaceFlags, expected, cached, &open);
        cell.colour.r += c.r;
        cell.colour.g += c.g;
        cell.colour.b += c.b;
        if (minDistance) {
            cell.invDistance += 1.0f / t;
            if (open) cell.open++;
            if (t < *minDistance) *minDistance = t;
        }
    };
    for (int k = 0; k < N; k++)
        for (int j = 0; j < M; j++) {
            FgCellLeaf& cell = L.cell(k, j);
            cell.colour = rgb(0.0f, 0.0f, 0.0f);
            if (minDistance) cell.invDistance = 0.0f;
            cell.count = a;
            cell.open = 0;
            for (int i = 0; i < a; i++)
                traceIn(cell, k, j);
            cell.power = luminance(c) * rcpA;
            cell.power2 = cell.power * cell.power;
        }

    int A = M * N;
    if (A < samples.maxSamples) {
        L.root->fillLs();
        while (A < samples.maxSamples) {
            float fA = static_cast<float>(A);
            if (A >= samples.minSamples) {
                float m = L.root->power / fA;
                if ((L.root->power2 / fA - m * m) / fA < samples.varianceThreshold) break;
            }
            float u = rand(rnd);
            int k, j;
            if (L.root->power > 0.0f || A < samples.minSamples) {
                FgCellLeaf* picked = L.find_power(u * L.root->power);
                int index = static_cast<int>(picked - L.cells);
                k = index / M;
                j = index % M;
                float d = rand(rnd);
                if (d < 0.33333334f)
                    k = k + 1 < N ? k + 1 : 0;
                else if (d < 0.6666667f)
                    k = k > 0 ? k - 1 : N - 1;
                d = rand(rnd);
                if (d < 0.33333334f) {
                    if (++j == M) {
                        j = M - 1;
                        k = static_cast<int>(rand(rnd) * fN);
                        if (k >= N) k = N - 1;
                    }
                } else if (d < 0.6666667f && j > 0) {
                    j--;
                }
            } else {
                int index = static_cast<int>(u * fM * fN);
                if (index >= M * N) index = M * N - 1;
                k = index / M;
                j = index % M;
            }
            FgCellLeaf& cell = L.cell(k, j);
            traceIn(cell, k, j);
            float p = luminance(c) / static_cast<float>(cell.count);
            cell.power += p;
            cell.power2 += p * p;
            cell.count++;
            cell.update();
            A++;
        }
    }

    rgb sum(0.0f, 0.0f, 0.0f);
    float invSum = 0.0f;
    for (int i = 0; i < M * N; i++) {
        FgCellLeaf& cell = L.cells[i];
        float n = static_cast<float>(cell.count);
        cell.colour = rgb(cell.colour.r / n, cell.colour.g / n, cell.colour.b / n);
        sum.r += cell.colour.r;
        sum.g += cell.colour.g;
        sum.b += cell.colour.b;
        if (minDistance) {
            invSum += cell.invDistance / n;
            cell.invDistance = n / cell.invDistance;
        }
    }
    float cells = static_cast<float>(M * N);
    out = rgb(sum.r / cells, sum.g / cells, sum.b / cells);
    root.recurse--;
    return minDistance ? cells / invSum : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Cache-free gatherers

void FgQstat::getFg(Ray const& ray, rgb& out, int surfaceFlags) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (ray.flags & FG_RAY_PRERENDER) return;
    RayRoot& root = *ray.root;
    Sampler2dQmc sampler(samples, ray, !(surfaceFlags & FGF_RANDOM));
    DeterministicVecLauncher frame;
    frame.init(ray.Ns, ray.direction);
    if (root.recurse >= root.rs.recurseMax) {
        out = root.rs.maxRayColor;
        return;
    }
    if (FgCellPack* p = packOf(ray)) p->gathers++;
    root.recurse++;
    GatherCausticsMark caustics(root, surfaceFlags);
    Ray g;
    setUpGatherRay(g, ray);
    rgb c;
    float n = static_cast<float>(sampler.minimum());
    while (sampler.condition()) {
        float cosine = std::sqrt(sampler.u);
        vec dir;
        frame.launch(math::twoPi * sampler.v, cosine, &dir);
        if (dot(dir, ray.Ng) > 0.0f)
            traceGatherWeighted(g, dir, cosine, n, c);
        else
            c = rgb(0.0f, 0.0f, 0.0f);
        sampler.step(c);
    }
    root.recurse--;
    sampler.result(&out);
}

// ---------------------------------------------------------------------------------------------
// Forward gathering

void FgForward::getFg(Ray const& ray, rgb& out, int) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (ray.flags & FG_RAY_PRERENDER) return;
    RayRoot& root = *ray.root;
    PhotonPicker const* picker = pickerOf(root);
    if (!picker || picker->empty()) return;
    float total = picker->elements[picker->count - 1].cumulative;
    if (!(total > 0.0f)) return;
    RayLinkSampleWeightBase* record = root.sampleWeights;
    float F = record ? record->forward : 0.0f;
    Sampler1dMc sampler(samples, ray);
    float n = static_cast<float>(sampler.minimum());
    vec const& P = ray.hitPoint;
    Ray g;
    rgb c;
    while (sampler.condition()) {
        c = rgb(0.0f, 0.0f, 0.0f);
        // The emitter whose cumulative power first reaches u x total.
        float target = sampler.u * total;
        uint64_t low = 0, high = picker->count;
        while (low != high) {
            uint64_t mid = (low + high) / 2;
            if (target > picker->elements[mid].cumulative)
                low = mid + 1;
            else
                high = mid;
        }
        if (low >= picker->count) low = picker->count - 1;
        float below = low ? picker->elements[low - 1].cumulative : 0.0f;
        float p = (picker->elements[low].cumulative - below) / total;
        p_ver v{};
        v.ray.root = &root;
        v.ray.flags = p_ver::freshRayFlags;
        Shape const* shape = picker->elements[low].entry->shape;
        float e = shape ? p * shape->pathPick(&v) : 0.0f;
        // The ray aims at the picked point itself: a point moved off a convex emitter toward the
        // shading point lies outside it, and the ray to it would pass the emitter by.
        vec delta = v.ray.origin - P;
        float d2 = delta.length2();
        float length = std::sqrt(d2);
        vec w = length > 0.0f ? delta / length : vec(0.0f, 0.0f, 0.0f);
        float cosS = std::fmax(0.0f, dot(ray.Ng, w));
        float cosE = std::fmax(0.0f, -dot(v.ray.Ng, w));
        if (cosS * cosE > 0.0f && e > 0.0f && root.recurse < root.rs.recurseMax) {
            setUpGatherRay(g, ray);
            g.direction = w;
            float sigma = 6.1035156e-05f * (largestCoordinate(g.origin) + length);
            g.hitShape = nullptr;
            float t = g.tracez(length + sigma);
            if (t >= length - sigma) {
                root.recurse++;
                if (record) record->density = cosS * math::invPi * F + n * e * d2 / cosE;
                g.obj->surface->getRay(&g, c);
                if (root.environment) root.environment->modifycol(c, g);
                root.recurse--;
                float G = cosS * cosE / (math::pi * d2);
                float k = G / (F * G / n + e);
                c = rgb(c.r * k, c.g * k, c.b * k);
            }
        }
        sampler.step(c);
    }
    sampler.result(&out);
}

void FgForwardMix::getFg(Ray const& ray, rgb& out, int surfaceFlags) const {
    RayLinkSampleWeightBase* record = ray.root->sampleWeights;
    float keep = record ? record->forward : 0.0f;
    if (record) record->forward = static_cast<float>(inner->expectedCount(ray));
    FgForward forward(samples);
    forward.getFg(ray, out, surfaceFlags);
    if (record) record->forward = static_cast<float>(expectedCount(ray));
    rgb hemisphere;
    inner->getFg(ray, hemisphere, surfaceFlags);
    if (record) record->forward = keep;
    out = rgb(out.r + hemisphere.r, out.g + hemisphere.g, out.b + hemisphere.b);
}

void FgGridSampler::getFg(Ray const& ray, rgb& out, int surfaceFlags) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    if (ray.flags & FG_RAY_PRERENDER) return;
    FgCellPack* pack = packOf(ray);
    if (!pack) return;
    AdaptiveVarianceInfo scaled;
    scaled.importanceScale(samples, importanceOf(ray), rand(ray.root));
    int const rpc = pack->holder->raysPerCell;
    int level = static_cast<int>(
        std::ceil(std::sqrt(static_cast<float>(scaled.minSamples) / static_cast<float>(rpc) / 3.0f)));
    if (level > pack->holder->side) level = pack->holder->side;
    pack->gathers++;
    Ray g;
    axis frame;
    _getcol_grid(1, FLT_MAX, pack->levels[level], g, frame, scaled, ray, out, nullptr, surfaceFlags,
                 scaled.minSamples);
}

// ---------------------------------------------------------------------------------------------
// The irradiance cache

namespace {

// A search of the cache at the ray's hit.
template <class S> void prepare(S& s, Ray const& ray, IrradianceOctree& cache, float accuracy) {
    s.query = &ray.hitPoint;
    s.hit = &ray;
    s.cache = &cache;
    s.accuracy = accuracy;
    s.clear();
}

inline rgb divided(rgb const& c, float w) {
    return rgb(c.r / w, c.g / w, c.b / w);
}

// The cache's interpolation at the hit; false when its samples do not cover the point well enough.
template <class Kind>
bool interpolate(Ray const& ray, IrradianceOctree& cache, float accuracy, int thread, rgb& out) {
    ioctree_search<Kind> s;
    prepare(s, ray, cache, accuracy);
    cache.ioctree_search_func(ray, s, thread);
    if (!(s.unbiasedWeightSum > 0.0f)) return false;
    out = divided(s.sum, s.weightSum);
    return true;
}

// The thread root's path state, set for a gather from a fresh path and put back on every exit.
struct PathStateGuard {
    RayRoot& root;
    int16_t recurse, invisible;
    uint32_t sampleFlags;
    explicit PathStateGuard(RayRoot& r)
        : root(r), recurse(r.recurse), invisible(r.invisible), sampleFlags(r.sampleFlags) {
        root.recurse = 1;
        root.invisible = 0;
        root.sampleFlags = 0;
    }
    ~PathStateGuard() {
        root.recurse = recurse;
        root.invisible = invisible;
        root.sampleFlags = sampleFlags;
    }
    PathStateGuard(PathStateGuard const&) = delete;
    PathStateGuard& operator=(PathStateGuard const&) = delete;
};

// The distance of the surfaces that light a record, for its validity radius, from the grid its
// gather filled (background distance D, harmonic mean Rh of all its rays). A ray that met the
// background and brought the record no light (under a background light, which the cached gather
// leaves that light to, or from a black background, with a background light or without one) met
// no surface and adds nothing to the record: the record holds the light of the surfaces its rays
// met, and that changes as fast as those surfaces are near. The distance is then the harmonic
// mean over the rays that met a surface (each cell weighted as in Rh). With the missed rays
// counted far away, a record on an open floor whose rays met a ball a few times got about the
// largest radius, reached across the ball's contact and served it the little light it saw: the
// floor beside a ball under a sky light, and the floor before a ball under a lamp over a black
// background (0.884 of the path trace, the direct light alone 0.880; 0.80 under a distant sphere
// light). A ray that brought the background's light keeps its place in Rh: that light changes as
// the surfaces that hide it move across it, which Rh follows (counted open as well, such rays
// shrank the records of a daylight scene whose cache only a pre-pass fills, which then spread a
// bright patch over the dark floor under a glass ball). A gather all of whose rays met the
// background met no surface, yet one may lie just beyond its rays' reach, and how far is unknown:
// it takes the reach it is given (see makeSample). A gather without open rays keeps Rh.
float surfaceDistance(FgCellPackLevel const& L, float D, float Rh, float reach) {
    float share = 0.0f, inverse = 0.0f;
    int open = 0;
    for (int i = 0; i < L.M * L.N; i++) {
        FgCellLeaf const& cell = L.cells[i];
        float n = static_cast<float>(cell.count);
        open += cell.open;
        share += static_cast<float>(cell.count - cell.open) / n;
        // A ray that met the background counted D.
        inverse += std::fmax(0.0f, 1.0f / cell.invDistance - static_cast<float>(cell.open) / (n * D));
    }
    if (open == 0) return Rh;
    return share > 0.0f && inverse > 0.0f ? share / inverse : std::fmin(Rh, reach);
}

// How far a record whose rays all met the background may reach: no farther than the scene's size,
// beyond which no surface lies, nor than the distance from which its point is seen (the shading
// ray's length: from the eye, or from the surface that sent the ray on), nor than openPixels
// times its footprint in the picture. Its rays met no surface, yet a small one may lie just past
// them (a ball whose contact lies a few of its radii away); a record sized by the scene alone
// reached as far as the scene is wide, so that one small object far away let the records of an
// open floor serve their nothing across the contact (0.70 of the path trace there with the object
// 100 or 900 units off). The distance it is seen from grows with the camera's distance: a camera
// 60 times as far with a lens 60 times as long shows the same picture, yet its records reached
// across the contact again (0.82 of the uncached gather with the far object 100 units off). What
// the record covers in the picture does not grow so: its footprint is the narrow width of the
// pixel's footprint on the surface (the ray differentials moved to the hit), and at the default
// spatial density (0.1) the record's radius spans at most a tenth of openPixels, whatever the
// camera's distance. A ray without differentials keeps the other two bounds.
constexpr float openPixels = 100.0f;

float openReach(Ray const& ray, SceneCore const& scene) {
    Cube const box = scene.boundingBox();
    float size = (box.upper - box.lower).length();
    float seen = ray.dist;
    float reach = seen > 0.0f && seen < size ? seen : size;
    if (ray.flags & RAYF_DIFFERENTIALS) {
        vec const& dx = ray.rd.dPdx;
        vec const& dy = ray.rd.dPdy;
        // The parallelogram's area over its longer side: its width across that side.
        float longer = std::fmax(dx.length(), dy.length());
        float width = longer > 0.0f ? cross(dx, dy).length() / longer : 0.0f;
        if (width > 0.0f && width * openPixels < reach) reach = width * openPixels;
    }
    return reach;
}

} // namespace

void FgIrradianceGradients::getFg(Ray const& ray, rgb& out, int surfaceFlags) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    SceneCore const* scene = ray.root->scene;
    if (!scene) return;
    IrradianceOctree& cache = scene->irradianceTree();
    if (!cache.root() || !cache.settings()) return;
    ilum_tree_settings const& set = *cache.settings();
    // A thread without grids (not one of the frame's render threads) only reads the cache,
    // without a reader token, and never gathers.
    bool const renderThread = packOf(ray) != nullptr;
    int const thread = renderThread ? ray.root->threadNumber : -1;

    if (ray.flags & FG_RAY_PRERENDER) {
        ioctree_search<ioctree_best2> s;
        prepare(s, ray, cache, 1.0f);
        cache.ioctree_search_func(ray, s, thread);
        if (s.unbiasedWeightSum > 0.0f) {
            float w2 = s.weightSum * s.weightSum;
            float d = std::fmax(s.largest.r - s.smallest.r,
                                std::fmax(s.largest.g - s.smallest.g, s.largest.b - s.smallest.b));
            float contrast = d / w2;
            cache.addStatistics(contrast, ray);
            if (!(contrast > cache.neighbourThreshold)) {
                out = s.best;
                return;
            }
        }
        makeSample(ray, out, surfaceFlags, thread);
        return;
    }

    bool const gradients = (set.gradientsFlags & GradientsFlags::interpolate) != 0;
    int const makeBit =
        (ray.flags & FG_RAY_SUBPIXEL) ? GradientsFlags::makeSubpixelSamples : GradientsFlags::makeSamples;
    bool const mayMake = renderThread && (set.gradientsFlags & makeBit) != 0;
    if (mayMake) {
        bool found = gradients ? interpolate<ioctree_gradint>(ray, cache, set.blurOnline, thread, out)
                               : interpolate<ioctree_fast>(ray, cache, set.blurOnline, thread, out);
        if (!found) makeSample(ray, out, surfaceFlags, thread);
        return;
    }
    if (!gradients) {
        ioctree_search<ioctree_fast> s;
        prepare(s, ray, cache, set.blurOnline);
        cache.ioctree_search_func(ray, s, -1);
        if (s.weightSum > 0.0f) out = divided(s.sum, s.weightSum);
        return;
    }
    ioctree_search_nearest s;
    prepare(s, ray, cache, set.blurOnline);
    if (set.gradientsFlags & GradientsFlags::makeSamples) {
        cache.ioctree_search_func(ray, s, -1);
        if (!(s.weightSum > 0.0f)) {
            s.clear();
            s.find_nearest_and_search(thread);
        }
    } else {
        s.find_nearest_and_search(-1);
    }
    if (s.weightSum > 0.0f) out = divided(s.sum, s.weightSum);
}

void FgIrradianceGradients::makeSample(Ray const& ray, rgb& out, int surfaceFlags, int thread) const {
    SceneCore const* scene = ray.root->scene;
    FgCellPack* pack = packOf(ray);
    if (!pack) return;
    IrradianceOctree& cache = scene->irradianceTree();
    ilum_tree_settings const& set = *cache.settings();
    PathStateGuard state(*ray.root);
    pack->gathers++;

    int const side = pack->holder->side;
    FgCellPackLevel& L = pack->levels[side];
    Ray g;
    axis frame;
    int n = expectedCount(ray);
    float minDistance = FLT_MAX;
    float Rh = _getcol_grid(pack->holder->raysPerCell, backgroundDistance, L, g, frame, samples, ray, out,
                            &minDistance, surfaceFlags, n, true);
    if (Rh != FLT_MAX) Rh = surfaceDistance(L, backgroundDistance, Rh, openReach(ray, *scene));
    rgb const E = out;
    vec const X = frame.r[0], Y = frame.r[1], Z = frame.r[2];

    // Corner test: a point in a crevice narrower than the gather resolves is not cached.
    float m = largestCoordinate(ray.hitPoint);
    float eps = std::fmin(1.2207031e-04f * m + minDistance, 5.0f * 1.2207031e-04f * m);
    float sigma = m * 6.1035156e-05f;
    int tests = samples.minSamples < 6 ? samples.minSamples : 6;
    for (int i = 0; i < tests; i++) {
        float phi = static_cast<float>(i) * math::twoPi / static_cast<float>(tests);
        vec o = (X * std::sin(phi) + Y * std::cos(phi)) * sigma;
        Ray t = g;
        // From the gather origin (off the surface), so that the test cannot meet its own surface.
        t.origin = g.origin + o;
        t.direction = normalized(Z * sigma - o);
        t.minDist = 0.0f;
        float d;
        if (g.flags & RAYF_SIDE_A) {
            t.origin = t.origin + t.direction * eps;
            t.direction = t.direction * -1.0f;
            t.tracez(FLT_MAX);
            d = eps - t.dist;
            if (d < sigma) d = FLT_MAX;
        } else {
            d = t.tracez(FLT_MAX);
        }
        if (d < eps) return;
    }

    // Gradients from the grid.
    int const M = L.M, N = L.N;
    vec rot[3] = {vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)};
    vec trans[3] = {vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)};
    float const fM = static_cast<float>(M), fN = static_cast<float>(N);
    for (int k = 0; k < N; k++) {
        float phi = math::twoPi * static_cast<float>(k) / fN;
        float phiPrev = math::twoPi * static_cast<float>(k > 0 ? k - 1 : N - 1) / fN;
        vec v = X * std::cos(phi + math::pi * 0.5f) + Y * std::sin(phi + math::pi * 0.5f);
        vec u = X * std::cos(phi) + Y * std::sin(phi);
        vec w = X * std::cos(phiPrev + math::pi * 0.5f) + Y * std::sin(phiPrev + math::pi * 0.5f);
        int kp = k > 0 ? k - 1 : N - 1;
        float r[3] = {0, 0, 0}, a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        for (int j = 1; j < M; j++) {
            float x = static_cast<float>(j) / fM;
            float tanTheta = std::sqrt(1.0f - x) / std::sqrt(x);
            FgCellLeaf const& cj = L.cell(k, j);
            FgCellLeaf const& below = L.cell(k, j - 1);
            FgCellLeaf const& beside = L.cell(kp, j);
            float fa = x * std::sqrt(1.0f - x) / std::fmin(cj.invDistance, below.invDistance);
            float fb =
                (std::sqrt(std::fmax(0.0f, 1.0f - static_cast<float>(j + 1) / fM)) - std::sqrt(1.0f - x)) /
                std::fmin(cj.invDistance, beside.invDistance);
            float const Lj[3] = {cj.colour.r, cj.colour.g, cj.colour.b};
            float const Lb[3] = {below.colour.r, below.colour.g, below.colour.b};
            float const Ls[3] = {beside.colour.r, beside.colour.g, beside.colour.b};
            for (int ch = 0; ch < 3; ch++) {
                r[ch] -= tanTheta * Lj[ch];
                a[ch] += fa * (Lj[ch] - Lb[ch]);
                b[ch] += fb * (Lj[ch] - Ls[ch]);
            }
        }
        for (int ch = 0; ch < 3; ch++) {
            rot[ch] += v * r[ch];
            trans[ch] -= u * (a[ch] * 2.0f / fN) + w * (b[ch] * math::invPi);
        }
    }
    float const MN = fM * fN;
    for (int ch = 0; ch < 3; ch++)
        rot[ch] = rot[ch] / MN;

    // The validity radius.
    float G = std::fmax(trans[0].length(), std::fmax(trans[1].length(), trans[2].length()));
    float Rc = Rh;
    if (Rh < cache.Min) {
        float k = Rh / cache.Min;
        for (vec& t : trans)
            t = t * k;
        Rc = cache.Min;
    }
    float R = std::fmin(std::fmax(Rc / (1.0f + set.brightnessDensity * G), cache.Min), cache.Max) *
              set.spatialDensity;
    if (!(R > 0.0f)) return;

    // A pass that defers its samples places them at its end; until then the sample lives here.
    illumdata held;
    bool const deferred =
        set.blurOffline <= 1.0f && cache.deferring() && !cache.sharp_org_x() && !cache.sharp_org_y();
    illumdata* sample = deferred ? &held : cache.alloc_illumdata_safe();
    if (!sample) return;
    sample->position = ray.hitPoint;
    sample->normal = ray.Ns;
    sample->irradiance = E;
    for (int ch = 0; ch < 3; ch++) {
        sample->rotGrad[ch] = rot[ch];
        sample->transGrad[ch] = trans[ch];
    }
    sample->radius = R;
    sample->radiusWeight = std::pow(R, set.blurGamma);
    sample->blendWeight = 1.0f;

    IrradianceOctree* x = cache.sharp_org_x();
    IrradianceOctree* y = cache.sharp_org_y();
    // The window of earlier frames keeps this frame's own value (x) and the blended one (y).
    if (set.blurOffline <= 1.0f) {
        if (x) x->add_sample(0.0f, sample->position, sample);
        cache.mix_time(ray, sample);
        if (y) y->add_sample(0.0f, sample->position, sample);
        if (deferred) {
            if (!cache.defer(held, ray)) cache.add_sample(0.0f, held.position, &held);
        } else {
            cache.writeLock();
            cache.adata(sample);
            cache.writeUnlock();
        }
    } else {
        float B = 0.0f;
        ioctree_search<ioctree_gradint_gradient> blur;
        if (y && y->root()) {
            prepare(blur, ray, *y, set.blurOffline);
            blur.search(thread);
            B = blur.weightSum;
        }
        if (x) x->add_sample(0.0f, sample->position, sample);
        cache.mix_time(ray, sample);
        if (y) y->add_sample(0.0f, sample->position, sample);
        float Rw = sample->radiusWeight;
        sample->blendWeight = B + Rw;
        if (B > 0.0f) {
            sample->multiply(Rw / (B + Rw));
            addValues(*sample, blur, 1.0f / (B + Rw));
        }
        ioctree_search_update up;
        prepare(up, ray, cache, set.blurOffline);
        up.nearestRadius = R;
        up.nearestAngle = Rw;
        up.v[0] = vec(sample->irradiance.r, sample->irradiance.g, sample->irradiance.b);
        for (int ch = 0; ch < 3; ch++) {
            up.v[1 + ch] = sample->rotGrad[ch];
            up.v[4 + ch] = sample->transGrad[ch];
        }
        cache.writeLock();
        up.update(cache.root());
        cache.adata(sample);
        cache.writeUnlock();
        out = sample->irradiance;
    }

    if (set.gradReload && !(ray.flags & FG_RAY_PRERENDER)) {
        ioctree_search<ioctree_gradint> s;
        prepare(s, ray, cache, set.blurOnline);
        cache.ioctree_search_func(ray, s, thread);
        if (s.weightSum > 0.0f) out = divided(s.sum, s.weightSum);
    }
    if (set.showSamples) out = set.showSamplesColor;
}
