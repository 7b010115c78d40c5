// The rectangle area light and the rectangle whose emission is held to a cone: adaptive estimates
// over a per-thread cell cache, soft shadows and path picks.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "shapes/p_ver.h"
#include "lights/area_lights.h"
#include "lights/light_anim.h"
#include "lights/shadow_aim.h"
#include "shapes/ray_root.h"
#include "shapes/root_octree.h"
#include "scene/far_shaft_grid.h"
#include "scene/global_locality.h"
#include "core/math_constants.h"

// The per-evaluation state: the rectangle at the ray's time, the thread's cells, the shadow ray
// aimed at each sample, and the grid of this evaluation.
struct LightRectangle::AreaLightThread : AreaLightEvaluation {
    vec c;
    axis o;        // rows: width and height directions, emitting normal
    vec e0, e1;    // the width and height edges as placed
    float area;    // of the placed rectangle
    float rcpArea; // 1 / area: the density of a uniform pick, the same for every probe
    AreaLightCacheInfo cache;
    float m;
    float rcpGrid; // 1 / 2^L
    ShadowTests tests;
    // The region's counter for this evaluation: the stamp of the cells it has taken.
    uint32_t stamp;
    // The shapes between the shading point and the rectangle, when gathered for many probes.
    ShadowShaft shaft;
};

namespace {

float rayTime(RayCore const& ray) {
    return ray.root ? ray.root->time : 0.5f;
}

float vertexTime(p_ver const* v) {
    return v->pathTime();
}

int clampLevel(int level) {
    return level < 0 ? 0 : (level > LightRectangle::maxLevelBound ? LightRectangle::maxLevelBound : level);
}

float maxSpread(rgb const& lo, rgb const& hi) {
    float s = hi.r - lo.r;
    if (hi.g - lo.g > s) s = hi.g - lo.g;
    if (hi.b - lo.b > s) s = hi.b - lo.b;
    return s;
}

} // namespace

void LightRectangle::RectangleLightCache::sst_notify_max(int thread) {
    AreaLightCacheInfo info{reinterpret_cast<uint32_t*>(region(thread)), this, nullptr};
    if (!info.counter) return;
    info.cells = reinterpret_cast<Cell*>(region(thread) + 8);
    info.clear_cache();
}

unsigned long LightRectangle::RectangleLightCache::sst_size() const {
    return static_cast<unsigned long>(N) * static_cast<unsigned long>(N) * sizeof(Cell) + 8;
}

void LightRectangle::AreaLightCacheInfo::clear_cache() {
    *counter = 1;
    // The region holds room for the largest light of the scene: clear all of it, so that a
    // smaller light's cells are as clean as the largest one's.
    unsigned long cellsInRegion = (entry->stride - 8) / sizeof(Cell);
    for (unsigned long i = 0; i < cellsInRegion; i++)
        cells[i].stamp = 0;
}

bool LightRectangle::setUp(sst_cache* cache, float w, float h, RectangleLightSettings const& settings,
                           char twoSided) {
    width = w;
    height = h;
    // Levels come from scripts: held to what a grid of cells can take.
    minLevel = clampLevel(settings.minRecursionLevel);
    int givenMax = clampLevel(settings.maxRecursionLevel);
    tolerance = settings.errorTolerance;
    int b = settings.borderTestRecursionLevel;
    b = b < 0 ? 0 : (b > givenMax ? givenMax : b);
    maxLevel = givenMax < minLevel ? minLevel : givenMax;
    borderStride = 1 << (maxLevel - b);
    N = 1 << maxLevel;
    jitter = 1.0f;
    flags |= LIGHTF_AREA_SHADOWS;
    if (twoSided) flags |= LIGHTF_TWO_SIDED;
    if (!cache) return true;
    if (!cacheEntry) {
        cacheEntry = new (std::nothrow) RectangleLightCache;
        if (!cacheEntry) return false;
        cacheEntry->init(0, cache);
    }
    cacheEntry->N = N;
    return true;
}

LightRectangle* LightRectangle::init(sst_cache* cache, vec const& centre, axis const& axes, float w, float h,
                                     rgb const& colour, RectangleLightSettings const& settings,
                                     char twoSided) {
    initPlacement(centre, colour);
    for (int i = 0; i < 3; i++)
        this->axes.r[i] = normalized(axes.r[i]);
    return setUp(cache, w, h, settings, twoSided) ? this : nullptr;
}

LightRectangle* LightRectangle::init_old(sst_cache* cache, vec const& p0, vec const& p1, vec const& p2,
                                         vec const& p3, rgb const& colour,
                                         RectangleLightSettings const& settings, char twoSided) {
    vec e1 = p1 - p0, e2 = p2 - p0;
    axis a(e1, e2, cross(e2, e1));
    return init(cache, (p0 + p1 + p2 + p3) * 0.25f, a, e1.length(), e2.length(), colour, settings, twoSided);
}

void LightRectangle::probeRay(AreaLightThread& s, vec2d uv, rgb& out) const {
    vec const& n = s.o.r[2];
    vec S = s.c + s.e0 * (uv.x - 0.5f) + s.e1 * (uv.y - 0.5f);
    OctTravers& sh = s.shadow;
    sh.hitPoint = S;
    sh.u = uv.x;
    sh.v = uv.y;
    sh.Ng = sh.N = sh.Ns = n;
    aimShadowRayAt(S + n * surfaceOffset(S), &sh);
    float d2 = sh.dist * sh.dist;
    if (!(d2 > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    s.rdf->incomingRdf(*s.ray, sh.direction, out);
    float cosL = (flags & LIGHTF_SPHERICAL) ? 1.0f : dot(n, sh.direction);
    if (flags & LIGHTF_TWO_SIDED)
        cosL = std::fabs(cosL);
    else
        cosL = cosL < 0.0f ? -cosL : 0.0f;
    float p = s.rcpArea;
    if (s.m > 0.0f) p = (s.rdf->incomingTraceChance(*s.ray, sh) * cosL / d2 + s.m * p) / s.m;
    float G = (flags & LIGHTF_AREA_SHADOWS) ? math::pi * d2 : 1.0f;
    float k = cosL / (G * p);
    out.r *= k;
    out.g *= k;
    out.b *= k;
    if (!((out.r + out.g + out.b) > 0.0f)) return;
    s.start.restore(sh);
    modColor(&sh, &out);
    applyShadow(s.tests, sh, &out, s.shaft);
}

void LightRectangle::probeCell(AreaLightThread& s, int column, int row, Cell* cell, rgb& out) const {
    float r1 = rand(s.rnd), r2 = rand(s.rnd);
    vec2d uv((static_cast<float>(column) + r1 * jitter) * s.rcpGrid,
             (static_cast<float>(row) + r2 * jitter) * s.rcpGrid);
    probeRay(s, uv, out);
    if (cell) *cell = Cell{out.r, out.g, out.b, s.stamp};
}

namespace {

// The lanes of a colour: r, g and b in the first three, 0 in the fourth.
inline __m128 colourLanes(float r, float g, float b) {
    return _mm_setr_ps(r, g, b, 0.0f);
}

// The channels of a vector in a colour.
inline rgb laneColour(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return rgb(f[0], f[1], f[2]);
}

} // namespace

// Inline in the border walk: most of its probes find their cell taken already (the corners and
// the borders that neighbouring squares share), and the call cost more than the look-up. The
// sample comes back in the lanes the walk sums it in; a taken cell's bytes are read as they lie,
// their stamp cleared out of the fourth lane.
inline __m128 LightRectangle::probe(AreaLightThread& s, Cell* cells, int column, int row) const {
    Cell* cell = cells ? &cells[column + row * N] : nullptr;
    if (cell && cell->stamp == s.stamp) {
        __m128 const colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        return _mm_and_ps(_mm_loadu_ps(&cell->r), colour);
    }
    rgb c;
    probeCell(s, column, row, cell, c);
    return colourLanes(c.r, c.g, c.b);
}

void LightRectangle::ada(AreaLightThread& s, int x0, int y0, int size, rgb* out) const {
    // The sum and the range of the border's samples, one channel a lane: each channel's additions
    // and comparisons are the ones it would have alone, and three registers, not nine, are kept
    // across the probes' calls. The range by comparison (a lane of lo changes only when the sample
    // is below it, of hi only when above): the library's fmin and fmax are calls, and they differ
    // only in the sign of a zero, which the spread of the range cannot tell.
    __m128 sum = _mm_setzero_ps(), lo = _mm_set1_ps(FLT_MAX), hi = _mm_setzero_ps();
    int count = 0;
    int x1 = x0 + size - 1, y1 = y0 + size - 1;
    Cell* const cells = s.cache.cells;
    auto take = [&](int x, int y) {
        __m128 c = probe(s, cells, x, y);
        sum = _mm_add_ps(sum, c);
        lo = _mm_min_ps(c, lo);
        hi = _mm_max_ps(c, hi);
    };
    for (int k = 0; k < size; k += borderStride) {
        take(x0 + k, y0);
        take(x1, y0 + k);
        take(x1 - k, y1);
        take(x0, y1 - k);
        count += 4;
    }
    if (s.depth < s.L && maxSpread(laneColour(lo), laneColour(hi)) > s.threshold) {
        s.depth++;
        int h = size / 2;
        rgb q[4];
        ada(s, x0, y0, h, &q[0]);
        ada(s, x0 + h, y0, h, &q[1]);
        ada(s, x0, y0 + h, h, &q[2]);
        ada(s, x0 + h, y0 + h, h, &q[3]);
        s.depth--;
        *out = rgb((q[0].r + q[1].r + q[2].r + q[3].r) * 0.25f, (q[0].g + q[1].g + q[2].g + q[3].g) * 0.25f,
                   (q[0].b + q[1].b + q[2].b + q[3].b) * 0.25f);
        return;
    }
    float inv = 1.0f / static_cast<float>(count);
    *out = laneColour(_mm_mul_ps(sum, _mm_set1_ps(inv)));
}

namespace {

// The state every evaluation starts from: the rectangle at the ray's time, the shadow ray's
// origin and links, and the calling thread's cells when the scene has allocated them.
void beginEvaluation(LightRectangle const& l, RayCore const& ray, LightRDF const& rdf,
                     LightRectangle::AreaLightThread& s) {
    float time = rayTime(ray);
    l.getPosition(&s.c, time);
    l.getOrientation(&s.o, time);
    s.e0 = s.o.r[0] * l.width;
    s.e1 = s.o.r[1] * l.height;
    s.area = l.width * l.height;
    if (OsetRenderInfo const* f = ray.lightFrame()) {
        // A rectangle of an instanced group stands where the instance puts it; an uneven scale
        // makes it a parallelogram, whose area the samples are spread over.
        s.c = f->toWorld_point(s.c);
        s.e0 = f->toWorld_vector(s.e0);
        s.e1 = f->toWorld_vector(s.e1);
        s.o.r[0] = f->toWorld_direction(s.o.r[0]);
        s.o.r[1] = f->toWorld_direction(s.o.r[1]);
        s.o.r[2] = f->toWorld_normal(s.o.r[2]);
        s.area = cross(s.e0, s.e1).length();
    }
    s.rcpArea = 1.0f / s.area;
    s.cache = LightRectangle::AreaLightCacheInfo{nullptr, l.cacheEntry, nullptr};
    LightRectangle::RectangleLightCache const* e = l.cacheEntry;
    if (e && e->base && ray.root && e->cache && ray.root->threadNumber >= 0 &&
        ray.root->threadNumber < e->cache->slot.threads) {
        char* region = e->region(ray.root->threadNumber);
        s.cache.counter = reinterpret_cast<uint32_t*>(region);
        s.cache.cells = reinterpret_cast<LightRectangle::Cell*>(region + 8);
    }
    s.begin(ray, rdf);
    s.tests = l.shadowTests(s.shadow);
    s.shaft.count = -1;
    s.m = 0.0f;
    s.rcpGrid = 1.0f;
}

} // namespace

void LightRectangle::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    AreaLightThread s;
    beginEvaluation(*this, ray, rdf, s);
    vec const& n = s.o.r[2];
    vec const& p = ray.hitPoint;
    if (!(flags & LIGHTF_TWO_SIDED) && dot(p, n) < dot(s.c, n)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    vec d = p - s.c;
    float D2 = d.length2();
    float R2 = (s.e0.length2() + s.e1.length2()) * 0.25f;
    float dn = dot(d, ray.Ns);
    if (D2 > R2 && dn > 0.0f && dn * dn / D2 > R2 / D2) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    float w = ray.weight;
    if (!(w > 0.0f) || maxLevel < 1) {
        float u = rand(s.rnd), v = rand(s.rnd);
        probeRay(s, vec2d(u, v), out);
        return;
    }
    if (s.cache.counter && ++*s.cache.counter == 0) {
        s.cache.clear_cache();
    }
    s.stamp = s.cache.counter ? *s.cache.counter : 0;
    float x = 2.0f * w < 1.0f ? 2.0f * w : 1.0f;
    // At full weight (x = 1) the logarithm is 0 and the power 1 exactly: the library calls are
    // left out there, not their results.
    bool full = x == 1.0f;
    float t = 0.0f;
    s.threshold = tolerance;
    if (!full) {
        // The rays of one pixel, or of one depth of a path, mostly come with the same weight: the
        // thread's last answers for this light are kept with the weight they were worked out for.
        AreaLightMemos::Entry* memo = ray.root ? &ray.root->areaLightMemos.of(this) : nullptr;
        if (memo && memo->levelWeight == x) {
            t = memo->levelStep;
            s.threshold = memo->levelThreshold;
        } else {
            t = static_cast<float>(std::log(static_cast<double>(x)) * 0.7213475184623375);
            s.threshold =
                static_cast<float>(tolerance / std::pow(static_cast<double>(x), static_cast<double>(0.4f)));
            if (memo) {
                memo->levelWeight = x;
                memo->levelStep = t;
                memo->levelThreshold = s.threshold;
            }
        }
    }
    int k0 = static_cast<int>(t);
    float r = rand(s.rnd);
    int k = r < static_cast<float>(k0) - t ? k0 - 1 : k0;
    s.L = maxLevel + k > 0 ? maxLevel + k : 0;
    s.coarse = minLevel + k > 0 ? minLevel + k : 0;
    s.rcpGrid = 1.0f / static_cast<float>(1 << s.L);
    // A grid of 4 x 4 cells or more probes at least eight times from the same point: the
    // shapes between it and the rectangle are gathered once for all of them. A grid of 2 x 2
    // probes four times: a far rectangle's grid gathers for them (a few records of one cell read,
    // where the four rays would each walk the tree), the tree's own gather costs as much as the
    // walks.
    if (s.tests.octree && s.L >= 1) {
        vec const h0 = s.e0 * 0.5f, h1 = s.e1 * 0.5f;
        s.shaft.apex = s.shadow.origin;
        s.shaft.thread = ray.root ? ray.root->threadNumber : -1;
        s.shaft.corners[0] = s.c - h0 - h1;
        s.shaft.corners[1] = s.c + h0 - h1;
        s.shaft.corners[2] = s.c + h0 + h1;
        s.shaft.corners[3] = s.c - h0 + h1;
        if (!gatherFarShaft(s.tests.octree, ray, s.shaft) && s.L >= 2) s.tests.octree->gatherShaft(s.shaft);
    }
    ada(s, 0, 0, 1 << s.L, &out);
}

void LightRectangle::irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                                        IrradianceCallbackHandler const& handler) const {
    float n0 = static_cast<float>((1 << minLevel) + 1);
    n0 *= n0;
    AreaLightThread s;
    beginEvaluation(*this, ray, rdf, s);
    int count = s.callbackCount(n0);
    float inv = 1.0f / static_cast<float>(count);
    float v = rand(s.rnd);
    for (int i = 0; i < count; i++) {
        v = ray.root->feep2(v);
        rgb c;
        probeRay(s, vec2d(static_cast<float>(i) * inv, v), c);
        c.r *= inv;
        c.g *= inv;
        c.b *= inv;
        handler.post(c, s.shadow.direction);
    }
}

float LightRectangle::surfacePower() const {
    float k = (flags & LIGHTF_SPHERICAL) ? 4.0f : ((flags & LIGHTF_TWO_SIDED) ? 2.0f : 1.0f);
    return width * height * colorPower() * k;
}

namespace {

// The share of a one-sided Lambertian emitter's light that meets a sphere H radii from it whose
// centre lies at cosine c from its normal (the view factor of a small plane element to a
// sphere): c / H^2 while the whole sphere stands in front of the emitter's plane, 0 once it
// stands wholly behind, and between the two the part of the sphere above the plane.
double lambertShareOfSphere(double H, double c) {
    double const s2 = 1.0 / (H * H); // sin^2 of the sphere's half angle
    if (c * c >= s2) return c > 0.0 ? c * s2 : 0.0;
    double const root = std::sqrt(H * H - 1.0);
    double const sine = std::sqrt(std::max(0.0, 1.0 - c * c));
    double const share = 0.5 - std::asin(std::min(1.0, root / (H * sine))) / math::piD +
                         s2 / math::piD *
                             (c * std::acos(std::max(-1.0, std::min(1.0, -root * c / sine))) -
                              root * std::sqrt(std::max(0.0, 1.0 - H * H * c * c)));
    return std::max(0.0, std::min(share, 1.0));
}

} // namespace

// The photon emission and the light paths pick lights by the power they send into the scene,
// which the locality's sphere stands for; the sky beside them reports only that. A rectangle
// far outside that sphere (a sun a thousand units away) sends only a share of its light into
// it: reported whole, it would take nearly every photon and leave the lights that light the
// scene as strongly almost none. The sphere holds the shapes of finite size only, and unbounded
// ones (walls) stand beyond it: a rectangle near it, or one that sends nothing toward it, may
// light those, and keeps its whole emission. Without a locality the power is the whole
// emission too.
void LightRectangle::powerInfo(LightPowerInfo& info) const {
    info.power = surfacePower();
    GlobalLocalityInfo const* l = info.locality;
    if (!l || !(l->radius > 0.0f) || !(l->radius < FLT_MAX) || !(info.power > 0.0f)) return;
    vec c;
    axis o;
    getPosition(&c, 0.5f);
    getOrientation(&o, 0.5f);
    vec toScene = l->centre - c;
    double const e = toScene.length();
    double const halfDiagonal = 0.5 * std::sqrt(double(width) * width + double(height) * height);
    if (!(e > 10.0 * (static_cast<double>(l->radius) + halfDiagonal))) return;
    double const H = e / l->radius;
    double share;
    if (flags & LIGHTF_SPHERICAL) {
        share = 0.5 * (1.0 - std::sqrt(1.0 - 1.0 / (H * H)));
    } else {
        double const n = o.r[2].length();
        double const cosine = n > 0.0 ? dot(o.r[2], toScene) / (n * e) : 1.0;
        share = (flags & LIGHTF_TWO_SIDED)
                    ? 0.5 * (lambertShareOfSphere(H, cosine) + lambertShareOfSphere(H, -cosine))
                    : lambertShareOfSphere(H, cosine);
    }
    if (share > 0.0) info.power = static_cast<float>(info.power * share);
}

bool LightRectangle::gatherFarShaft(RootOctree const* root, RayCore const& ray, ShadowShaft& shaft) const {
    FarShaftGrid const* grid = __atomic_load_n(&farGrid, __ATOMIC_ACQUIRE);
    if (!grid) {
        if (__atomic_load_n(&farGridTried, __ATOMIC_RELAXED)) return false;
        // A moving rectangle, or one placed by an instance, has no corners of its own for a frame.
        if ((flags & LIGHTF_ANIMATED) || ray.lightFrame()) return false;
        Octree const* tree = root->sceneTree();
        if (!tree) return false;
        int32_t untried = 0;
        if (!__atomic_compare_exchange_n(&farGridTried, &untried, 1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            return false;
        FarShaftGrid* built = FarShaftGrid::build(*tree, shaft.corners);
        if (!built) return false;
        farGridRoot = root;
        __atomic_store_n(&farGrid, built, __ATOMIC_RELEASE);
        grid = built;
    }
    return root == farGridRoot && grid->gather(shaft);
}

void LightRectangle::dropFarShaftGrid() {
    FarShaftGrid::release(farGrid);
    farGrid = nullptr;
    farGridRoot = nullptr;
    farGridTried = 0;
}

bool LightRectangle::initExitRaytrace(LightInitInfo* info) {
    dropFarShaftGrid();
    return LightPosOri::initExitRaytrace(info);
}

void LightRectangle::free(ObjectHolder const&) {
    dropFarShaftGrid();
    if (!cacheEntry) return;
    cacheEntry->free();
    delete cacheEntry;
    cacheEntry = nullptr;
}

float LightRectangle::pathPickChance(p_ver const*) const {
    float a = width * height;
    return a > 0.0f ? 1.0f / a : 0.0f;
}

float LightRectangle::pathPick(p_ver* v) const {
    vec c;
    axis o;
    float time = vertexTime(v);
    getPosition(&c, time);
    getOrientation(&o, time);
    float a = rand(v->ray.root), b = rand(v->ray.root);
    v->ray.origin = c + o.r[0] * ((a - 0.5f) * width) + o.r[1] * ((b - 0.5f) * height);
    v->ray.Ng = v->ray.N = v->ray.Ns = o.r[2];
    v->ray.bump = 0.0f;
    v->el = const_cast<LightRectangle*>(this);
    return pathPickChance(v);
}

float LightRectangle::pathTraceChance(p_ver const* v) const {
    return lightPathTraceChance(v);
}

float LightRectangle::pathTrace(p_ver* v) const {
    return lightPathTrace(v);
}

void LightRectangle::pathBrdf(p_ver* v) const {
    // A two-sided emitter shows the side the path leaves from: its normal turns to that side, so
    // that whoever reads the emission cosine from the normals sees it positive.
    if ((flags & LIGHTF_TWO_SIDED) && dot(v->ray.Ng, v->ray.direction) < 0.0f) {
        v->ray.Ng = -v->ray.Ng;
        v->ray.N = -v->ray.N;
        v->ray.Ns = -v->ray.Ns;
    }
    surfaceEmission(v, isOneSided());
}

LightConeArea* LightConeArea::init(sst_cache* cache, vec const& centre, axis const& axes, float w, float h,
                                   rgb const& colour, float angle, RectangleLightSettings const& settings,
                                   char twoSided) {
    if (!LightRectangle::init(cache, centre, axes, w, h, colour, settings, twoSided)) return nullptr;
    cosAngle = std::cos(angle);
    return this;
}

LightConeArea* LightConeArea::init_old(sst_cache* cache, vec const& p0, vec const& p1, vec const& p2,
                                       vec const& p3, rgb const& colour, float angle,
                                       RectangleLightSettings const& settings, char twoSided) {
    if (!LightRectangle::init_old(cache, p0, p1, p2, p3, colour, settings, twoSided)) return nullptr;
    cosAngle = std::cos(angle);
    return this;
}

void LightConeArea::powerInfo(LightPowerInfo& info) const {
    float f2 = (flags & LIGHTF_TWO_SIDED) ? 1.0f : 2.0f;
    info.power = surfacePower() * f2 * (1.0f - cosAngle);
}

float LightConeArea::pathTrace(p_ver* v) const {
    float c = (cosAngle - 1.0f) * rand(v->ray.root) + 1.0f;
    vec const n = v->ray.Ng;
    randomVecCosineAngle(v->ray.root, n, c, &v->ray.direction);
    // A two-sided cone sends the same into the mirrored cone behind it: half the time the
    // direction is mirrored through the rectangle's plane.
    if ((flags & LIGHTF_TWO_SIDED) && rand(v->ray.root) < 0.5f)
        v->ray.direction -= n * (2.0f * dot(n, v->ray.direction));
    return pathTraceChance(v);
}

float LightConeArea::pathTraceChance(p_ver const*) const {
    // Uniform over the cone's solid angle; two-sided, each of the two cones has half of it.
    float w = 1.0f - cosAngle;
    if (!(w > 0.0f)) return 0.0f;
    float density = math::invTwoPi / w;
    return (flags & LIGHTF_TWO_SIDED) ? 0.5f * density : density;
}
