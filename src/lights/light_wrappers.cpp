// Light wrappers: shadow caching, range limits, fake photon emitters, hiding from direct light,
// photon multiplication and photon power restricted to the directions that meet the scene.
#include "lights/light_wrappers.h"

#include <cmath>
#include <new>

#include "core/multi_allocator.h"
#include "lights/fade_wrappers.h"
#include "shapes/p_ver.h"
#include "lights/photon_cripled.h"
#include "shapes/ray_root.h"
#include "scene/scene_core.h"
#include "scene/object_holder.h"
#include "core/math_constants.h"

namespace {

// A ray without a root has no time of its own, so it gets 0.5, the same time coverScene uses.
float rayTime(RayCore const& ray) {
    return ray.root ? ray.root->time : 0.5f;
}

float mean(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// Raises cell to at least d.
void atomicMax(std::atomic<float>& cell, float d) {
    float seen = cell.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop tests d against the newest value and stops once
    // the cell holds d or more. Relaxed order is enough because each cell stands alone and
    // publishes no other data.
    while (seen < d && !cell.compare_exchange_weak(seen, d, std::memory_order_relaxed)) {
    }
}

} // namespace

LightShadowCache* LightShadowCache::make(MultiAllocatorSmallBase* alloc, Light* inner, int n, float margin) {
    // The upper bound keeps the grid at 3 * 4096 * 4096 = 50331648 cells, so cell indices still
    // fit an int.
    if (n < 1 || n > 4096) return nullptr;
    unsigned long cellCount = static_cast<unsigned long>(n) * 3ul * static_cast<unsigned long>(n);
    unsigned long size = sizeof(LightShadowCache) + cellCount * sizeof(std::atomic<float>);
    // The nothrow form turns a failed heap allocation into the null result below instead of an
    // exception.
    void* mem = alloc ? alloc->allocAligned(size, alloc->getAlignment()) : ::operator new(size, std::nothrow);
    if (!mem) return nullptr;
    auto* light = new (mem) LightShadowCache();
    // The grid must start exactly where cells() looks for it, directly behind the object.
    std::atomic<float>* c = reinterpret_cast<std::atomic<float>*>(light + 1);
    for (unsigned long i = 0; i < cellCount; i++)
        new (c + i) std::atomic<float>(0.0f);
    return light->init(inner, n, margin);
}

// Leaves the grid untouched. The cell count must match the one the memory was allocated for, since
// every later index is derived from n.
LightShadowCache* LightShadowCache::init(Light* light, int cellsN, float margin) {
    wrap(light);
    n = cellsN;
    factor = 1.0f + margin;
    return this;
}

// Zero marks a cell with no recorded shadow, so after this each direction asks the inner light
// again. The info argument is not read and may be null.
bool LightShadowCache::initExitRaytrace(LightInitInfo*) {
    std::atomic<float>* c = cells();
    for (long i = 0, count = 3l * n * n; i < count; i++)
        c[i].store(0.0f, std::memory_order_relaxed);
    return true;
}

// Files the point under a grid cell by its direction, answers black if the whole neighbourhood has
// recorded shadows and the point lies far enough out, and otherwise asks the inner light and
// records a black answer.
void LightShadowCache::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float time = rayTime(ray);
    vec p;
    axis a;
    inner->placedPosition(ray, &p);
    inner->getOrientation(&a, time);
    vec D = p - ray.hitPoint;
    // The cells are filed by the direction in the light's own frame.
    if (OsetRenderInfo const* f = ray.lightFrame()) D = f->toLocal_vector(D);
    float d = D.length();
    // At the light itself there is no direction to file the point under.
    if (!(d > 0.0f)) {
        inner->irradiance(ray, rdf, out);
        return;
    }
    // atan2 spans -pi to pi, so az runs from 0 to 1. A D along a.r[0] gives 0.5, which with n = 1
    // is column int(3 * 0.5) = 1.
    float az = 0.5f - std::atan2(dot(a.r[2], D), dot(a.r[0], D)) / math::twoPi;
    float e = dot(a.r[1], D) / d;
    // Rounding can push e slightly past 1 or -1, where asin would return NaN, so both poles are
    // set directly.
    float b = e >= 1.0f ? 1.0f : (e <= -1.0f ? 0.0f : 0.5f + std::asin(e) / math::pi);
    int rows = n, cols = 3 * n;
    int r = static_cast<int>(static_cast<float>(rows) * b);
    int c = static_cast<int>(static_cast<float>(cols) * az);
    // b or az equal to 1 lands one past the last row or column, and the clamp brings it back into
    // the grid.
    r = r < 0 ? 0 : (r > rows - 1 ? rows - 1 : r);
    c = c < 0 ? 0 : (c > cols - 1 ? cols - 1 : c);

    std::atomic<float>* grid = cells();
    float h = 0.0f;
    bool known = true;
    // Scans the cell and its neighbours, clipped at the grid's edges. One empty cell settles the
    // question: break leaves the column loop and known ends the row loop.
    for (int i = r > 0 ? r - 1 : 0; known && i <= (r < rows - 1 ? r + 1 : rows - 1); i++)
        for (int j = c > 0 ? c - 1 : 0; j <= (c < cols - 1 ? c + 1 : cols - 1); j++) {
            float v = grid[i * cols + j].load(std::memory_order_relaxed);
            if (v == 0.0f) {
                known = false;
                break;
            }
            if (v > h) h = v;
        }
    // With every cell at 2 and a margin of 0.5 the limit is 3: a point at 3.01 is black at once,
    // one at 2.99 asks the inner light. A point answered here is not recorded, so guesses never
    // raise a cell.
    if (known && d >= factor * h) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    inner->irradiance(ray, rdf, out);
    // Only fully black answers are filed. d is above 0 here, so a filed cell can't be mistaken for
    // an empty one.
    if (mean(out) == 0.0f) atomicMax(grid[r * cols + c], d);
}

LightRangeLimiter* LightRangeLimiter::init(Light* light, float range, float off) {
    wrap(light);
    range2 = range * range;
    offset = off;
    return this;
}

void LightRangeLimiter::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    vec p;
    placedPosition(ray, &p);
    // Compares squares to avoid a root. A point exactly at the range is already black, as is one
    // at the light itself when the range is 0.
    if (range2 <= (p - ray.hitPoint).length2()) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    inner->irradiance(ray, rdf, out);
    out.r = out.r - offset > 0.0f ? out.r - offset : 0.0f;
    out.g = out.g - offset > 0.0f ? out.g - offset : 0.0f;
    out.b = out.b - offset > 0.0f ? out.b - offset : 0.0f;
}

float LightRangeLimiter::pathPick(p_ver* v) const {
    float density = inner->pathPick(v);
    // Set after the inner pick, so that whatever the inner light stored as the element is
    // replaced.
    v->el = const_cast<LightRangeLimiter*>(this);
    return density;
}

float LightRangeLimiter::pathPick(p_ver* v, float const* u) const {
    float density = inner->pathPick(v, u);
    v->el = const_cast<LightRangeLimiter*>(this);
    return density;
}

void LightRangeLimiter::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    // The same distance as the direct light's, from the light's position (the background lies
    // beyond every range).
    if (range2 <= lightEdgeDistance2(inner, v)) v->brdf = rgb(0.0f, 0.0f, 0.0f);
}

int LightFakePhotonEmitter::pathFlags() const {
    return PATHF_STARTS | PATHF_CONNECTABLE;
}

void LightFakePhotonEmitter::powerInfo(LightPowerInfo& info) const {
    info.power = power;
}

float LightFakePhotonEmitter::cripledPower() const {
    return 0.0f;
}

// Only claims the vertex; its position and direction are filled in later by pathConnect.
float LightFakePhotonEmitter::pathPick(p_ver* v) const {
    v->el = const_cast<LightFakePhotonEmitter*>(this);
    return 1.0f;
}

float LightFakePhotonEmitter::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float LightFakePhotonEmitter::pathIsVisible(p_ver*, p_ver*) const {
    return 1.0f;
}

// Tracing has chance 0 and both pathTrace forms return 0 without touching the vertex, so a path
// leaves this start only through pathConnect.
float LightFakePhotonEmitter::pathTraceChance(p_ver const*) const {
    return 0.0f;
}

float LightFakePhotonEmitter::pathTrace(p_ver*) const {
    return 0.0f;
}

float LightFakePhotonEmitter::pathTrace(p_ver*, float const*) const {
    return 0.0f;
}

// Stays empty because pathConnect has already written v->brdf, which must survive this call.
void LightFakePhotonEmitter::pathBrdf(p_ver*) const {}

// Needs v->next to be set. Evaluates the inner light at the next vertex through a helper that
// notes the light's direction, and takes the result as this vertex's response.
float LightFakePhotonEmitter::pathConnect(p_ver* v) const {
    RayCore const& to = v->next->ray;
    RayCore probe = v->ray;
    probe.origin = to.origin;
    probe.hitPoint = to.origin;
    probe.Ng = to.Ng;
    probe.N = to.N;
    probe.Ns = to.Ns;
    probe.weight = 0.0f;
    LightWghtFakeHelper helper;
    inner->irradiance(probe, helper, v->brdf);
    vec L = helper.lastDirection;
    // For a light straight above a receiver at the origin, L is (0, 0, 1): the vertex sits at (0,
    // 0, 1) and looks along (0, 0, -1).
    v->ray.direction = -L;
    v->ray.origin = to.origin + L;
    v->ray.Ng = v->ray.N = v->ray.Ns = -L;
    v->ray.bump = 0.0f;
    // A light that never consults the helper, such as an ambient one, leaves no direction and so
    // makes no connection.
    return L.length2() != 0.0f ? 1.0f : 0.0f;
}

void LightUnseenByRays::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    // Bit 0x400000 overrides 0x200: a ray with both still sees the light.
    if ((ray.flags & 0x200u) && !(ray.flags & 0x400000u)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    inner->irradiance(ray, rdf, out);
}

void LightPhotonMultiplier::powerInfo(LightPowerInfo& info) const {
    inner->powerInfo(info);
    // Only the number multiplier enters here; powerMultiplier is applied to the records and
    // responses instead. A power of 4 with a multiplier of 3 reports 12.
    info.power *= numberMultiplier;
}

void LightPhotonMultiplier::pathStartPowerInfo(LightPowerInfo& info) const {
    inner->pathStartPowerInfo(info);
    info.power *= numberMultiplier;
}

float LightPhotonMultiplier::cripledPower() const {
    return inner->cripledPower() * numberMultiplier;
}

unsigned long LightPhotonMultiplier::cripledGetPhotons(unsigned long count, PhotonCripled* out) const {
    unsigned long n = inner->cripledGetPhotons(count, out);
    if (n > count) n = count; // never scale records the inner light did not write
    for (unsigned long i = 0; i < n; i++) {
        out[i].power.r *= powerMultiplier;
        out[i].power.g *= powerMultiplier;
        out[i].power.b *= powerMultiplier;
    }
    return n;
}

float LightPhotonMultiplier::pathPick(p_ver* v) const {
    float density = inner->pathPick(v);
    v->el = const_cast<LightPhotonMultiplier*>(this);
    return density;
}

float LightPhotonMultiplier::pathPick(p_ver* v, float const* u) const {
    float density = inner->pathPick(v, u);
    v->el = const_cast<LightPhotonMultiplier*>(this);
    return density;
}

void LightPhotonMultiplier::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    v->brdf.r *= powerMultiplier;
    v->brdf.g *= powerMultiplier;
    v->brdf.b *= powerMultiplier;
}

void LightPhotonMultiplier::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    // Rays without 0x80 pass through with neither multiplier applied.
    if (!(ray.flags & 0x80u)) {
        inner->irradiance(ray, rdf, out);
        return;
    }
    // The ray is the calling thread's own; its weight stands for the photon density asked for.
    RayCore& r = const_cast<RayCore&>(ray);
    float weight = r.weight;
    uint32_t flagsWord = r.flags;
    float w = weight * numberMultiplier;
    // The weight is capped at 1: with a multiplier of 3, 0.2 becomes 0.6 but 0.5 becomes 1.
    r.weight = w < 1.0f ? w : 1.0f;
    r.setPmAproximateCondional();
    inner->irradiance(r, rdf, out);
    out.r *= powerMultiplier;
    out.g *= powerMultiplier;
    out.b *= powerMultiplier;
    // Weight and flags are put back so the caller can go on using its ray as it was.
    r.weight = weight;
    r.flags = flagsWord;
}

void LightFarSpotCaster::coverScene(Cube const& sceneBox) {
    vec centre, q;
    // The box returns the squared radius, hence the root.
    float R = std::sqrt(sceneBox.boundingQSphere(&centre));
    inner->getPosition(&q, 0.5f);
    float e = (centre - q).length();
    // From inside the scene's sphere every direction meets the scene: the whole sphere (2).
    if (!(e > R)) {
        fraction = 2.0f;
        return;
    }
    // Uses 1 - cos(a) = 2 sin²(a / 2), which keeps its precision for a distant, tiny scene where
    // cos(a) is nearly 1. At e = 2R, a is 30 degrees and fraction is about 0.134.
    float s = std::sin(0.5f * std::asin(R / e));
    fraction = 2.0f * s * s;
}

bool LightFarSpotCaster::initExitRaytrace(LightInitInfo* info) {
    // In any other phase, or without a holder, the previous fraction stays in force.
    if (!info || (info->flags & 0x600) != 0x200 || !info->holder) return true;
    if (SceneCore* scene = info->holder->core()) coverScene(scene->boundingBox());
    return true;
}

void LightFarSpotCaster::powerInfo(LightPowerInfo& info) const {
    inner->powerInfo(info);
    // Half the fraction is the share of the full sphere: 2 keeps all the power, 0.134 keeps about
    // 6.7 percent. The fraction must be set before this is called.
    info.power *= fraction * 0.5f;
}

void LightFarSpotCaster::pathStartPowerInfo(LightPowerInfo& info) const {
    inner->pathStartPowerInfo(info);
    // Must use the same share as powerInfo, so that both reported powers stay in proportion.
    info.power *= fraction * 0.5f;
}
