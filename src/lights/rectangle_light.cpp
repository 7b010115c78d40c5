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
    // Every fresh border probe taken alone (the reference the batches are held to).
    bool oneByOne;

    // One batch of a border walk (LightRectangle::borderBatch): up to batchSteps steps of the
    // walk, four positions each. Kept here, not in the walk's frame: ada recurses only after its
    // border is done, so the batches of every level share this room.
    static constexpr int batchSteps = 8;
    static constexpr int batchPositions = 4 * batchSteps;
    // Per position of the batch, in the walk's order: where its sample is read (a cell this
    // evaluation took before, or the colour of one of the batch's fresh probes).
    float const* source[batchPositions];
    // Per fresh probe, in the walk's order: its cell (null without cells), its point on the
    // rectangle in the grid's coordinates, the point itself, the shadow ray's unit direction and
    // length toward it, the length squared, the factor k, and the colour that came of it.
    Cell* freshCell[batchPositions];
    alignas(16) float u[batchPositions], v[batchPositions];
    alignas(16) float px[batchPositions], py[batchPositions], pz[batchPositions];
    alignas(16) float dx[batchPositions], dy[batchPositions], dz[batchPositions];
    alignas(16) float dist[batchPositions], d2[batchPositions], k[batchPositions];
    alignas(16) float colour[batchPositions][4];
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

inline void LightRectangle::shadeProbe(AreaLightThread& s, float k, rgb& out) const {
    out.r *= k;
    out.g *= k;
    out.b *= k;
    if (!((out.r + out.g + out.b) > 0.0f)) return;
    OctTravers& sh = s.shadow;
    s.start.restore(sh);
    modColor(&sh, &out);
    applyShadow(s.tests, sh, &out, s.shaft);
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
    shadeProbe(s, cosL / (G * p), out);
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

// probeRay's arithmetic up to the factor k, for four probes at once: each lane takes the
// operations that probeRay takes for its probe, in the same order, so that each comes out with
// the bits that probe would have had alone (the square root and the division are IEEE
// operations, the same in a lane as alone). The probes' responses and shadow tests follow one by
// one (finishProbe): no probe's aim reads what another's response or test leaves.
void LightRectangle::aimFour(AreaLightThread& s, int first) const {
    vec const& n = s.o.r[2];
    vec const& o = s.shadow.origin;
    __m128 const half = _mm_set1_ps(0.5f);
    __m128 const a = _mm_sub_ps(_mm_load_ps(&s.u[first]), half);
    __m128 const b = _mm_sub_ps(_mm_load_ps(&s.v[first]), half);
    // S = c + e0 (u - 0.5) + e1 (v - 0.5), a coordinate at a time.
    __m128 const Sx = _mm_add_ps(_mm_add_ps(_mm_set1_ps(s.c.x), _mm_mul_ps(_mm_set1_ps(s.e0.x), a)),
                                 _mm_mul_ps(_mm_set1_ps(s.e1.x), b));
    __m128 const Sy = _mm_add_ps(_mm_add_ps(_mm_set1_ps(s.c.y), _mm_mul_ps(_mm_set1_ps(s.e0.y), a)),
                                 _mm_mul_ps(_mm_set1_ps(s.e1.y), b));
    __m128 const Sz = _mm_add_ps(_mm_add_ps(_mm_set1_ps(s.c.z), _mm_mul_ps(_mm_set1_ps(s.e0.z), a)),
                                 _mm_mul_ps(_mm_set1_ps(s.e1.z), b));
    // surfaceOffset: the largest magnitude, taken as it does (a coordinate replaces the largest so
    // far only when it is above it), times 2^-14.
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_and_ps(Sx, magnitude);
    m = _mm_max_ps(_mm_and_ps(Sy, magnitude), m);
    m = _mm_max_ps(_mm_and_ps(Sz, magnitude), m);
    __m128 const off = _mm_mul_ps(m, _mm_set1_ps(0.00006103515625f));
    // aimShadowRayAt(S + n off): the way from the origin, its length squared, fastInvSqrt.
    __m128 const Dx = _mm_sub_ps(_mm_add_ps(Sx, _mm_mul_ps(_mm_set1_ps(n.x), off)), _mm_set1_ps(o.x));
    __m128 const Dy = _mm_sub_ps(_mm_add_ps(Sy, _mm_mul_ps(_mm_set1_ps(n.y), off)), _mm_set1_ps(o.y));
    __m128 const Dz = _mm_sub_ps(_mm_add_ps(Sz, _mm_mul_ps(_mm_set1_ps(n.z), off)), _mm_set1_ps(o.z));
    __m128 const l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Dx, Dx), _mm_mul_ps(Dy, Dy)), _mm_mul_ps(Dz, Dz));
    __m128 const r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
    __m128 const inv = _mm_mul_ps(_mm_mul_ps(r, _mm_set1_ps(-0.5f)),
                                  _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(r, r), l2), _mm_set1_ps(3.0f)));
    // A length squared that is not above 0 gives a zero direction and length.
    __m128 const aimed = _mm_cmpgt_ps(l2, _mm_setzero_ps());
    __m128 const dirX = _mm_and_ps(aimed, _mm_mul_ps(Dx, inv));
    __m128 const dirY = _mm_and_ps(aimed, _mm_mul_ps(Dy, inv));
    __m128 const dirZ = _mm_and_ps(aimed, _mm_mul_ps(Dz, inv));
    __m128 const dist = _mm_and_ps(aimed, _mm_mul_ps(l2, inv));
    __m128 const d2 = _mm_mul_ps(dist, dist);
    // The cosine at the light and the factor k = cos / (G p), p the area density.
    __m128 cosL;
    if (flags & LIGHTF_SPHERICAL) {
        cosL = _mm_set1_ps(1.0f);
    } else {
        cosL = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(n.x), dirX), _mm_mul_ps(_mm_set1_ps(n.y), dirY)),
                          _mm_mul_ps(_mm_set1_ps(n.z), dirZ));
    }
    if (flags & LIGHTF_TWO_SIDED)
        cosL = _mm_and_ps(cosL, magnitude);
    else
        cosL = _mm_and_ps(_mm_cmplt_ps(cosL, _mm_setzero_ps()), _mm_xor_ps(cosL, _mm_set1_ps(-0.0f)));
    __m128 const G =
        (flags & LIGHTF_AREA_SHADOWS) ? _mm_mul_ps(_mm_set1_ps(math::pi), d2) : _mm_set1_ps(1.0f);
    __m128 const k = _mm_div_ps(cosL, _mm_mul_ps(G, _mm_set1_ps(s.rcpArea)));
    _mm_store_ps(&s.px[first], Sx);
    _mm_store_ps(&s.py[first], Sy);
    _mm_store_ps(&s.pz[first], Sz);
    _mm_store_ps(&s.dx[first], dirX);
    _mm_store_ps(&s.dy[first], dirY);
    _mm_store_ps(&s.dz[first], dirZ);
    _mm_store_ps(&s.dist[first], dist);
    _mm_store_ps(&s.d2[first], d2);
    _mm_store_ps(&s.k[first], k);
}

// The shadow ray set up as probeRay sets it, the response, the colour and the shadow test.
inline void LightRectangle::finishProbe(AreaLightThread& s, int j, rgb& out) const {
    OctTravers& sh = s.shadow;
    vec const& n = s.o.r[2];
    sh.hitPoint = vec(s.px[j], s.py[j], s.pz[j]);
    sh.u = s.u[j];
    sh.v = s.v[j];
    sh.Ng = sh.N = sh.Ns = n;
    sh.direction = vec(s.dx[j], s.dy[j], s.dz[j]);
    sh.dist = s.dist[j];
    if (!(s.d2[j] > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    s.rdf->incomingRdf(*s.ray, sh.direction, out);
    shadeProbe(s, s.k[j], out);
}

void LightRectangle::borderBatch(AreaLightThread& s, int x0, int y0, int size, int k0, int k1, __m128& sum,
                                 __m128& lo, __m128& hi) const {
    int const x1 = x0 + size - 1, y1 = y0 + size - 1;
    Cell* const cells = s.cache.cells;
    uint32_t const stamp = s.stamp;
    prand_ctx* const rnd = s.rnd;
    float const spread = jitter, scale = s.rcpGrid;
    int const n = N;
    int positions = 0, fresh = 0;
    // The positions in the walk's order. A cell this evaluation has taken is read as it lies; a
    // fresh one draws its two numbers now, in the order the walk would, and is marked taken at
    // once, so that the batch's later positions on it read it too (after its probe has filled it).
    auto place = [&](int column, int row) {
        Cell* cell = cells ? &cells[column + row * n] : nullptr;
        if (cell && cell->stamp == stamp) {
            s.source[positions++] = &cell->r;
            return;
        }
        float r1 = rand(rnd), r2 = rand(rnd);
        s.u[fresh] = (static_cast<float>(column) + r1 * spread) * scale;
        s.v[fresh] = (static_cast<float>(row) + r2 * spread) * scale;
        s.freshCell[fresh] = cell;
        if (cell) cell->stamp = stamp;
        s.source[positions++] = s.colour[fresh];
        fresh++;
    };
    for (int k = k0; k < k1; k++) {
        int const step = k * borderStride;
        place(x0 + step, y0);
        place(x1, y0 + step);
        place(x1 - step, y1);
        place(x0, y1 - step);
    }
    if (fresh) {
        // The lanes past the last probe aim at the rectangle's middle, and are not read.
        for (int j = fresh; j & 3; j++)
            s.u[j] = s.v[j] = 0.5f;
        for (int j = 0; j < fresh; j += 4)
            aimFour(s, j);
        __m128 const stampLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, static_cast<int>(stamp)));
        for (int j = 0; j < fresh; j++) {
            rgb c;
            finishProbe(s, j, c);
            __m128 const v = colourLanes(c.r, c.g, c.b);
            _mm_store_ps(s.colour[j], v);
            // The cell in one store, which the batch's later reads of it are served from.
            if (Cell* cell = s.freshCell[j]) _mm_storeu_ps(&cell->r, _mm_or_ps(v, stampLane));
        }
    }
    // A cell's bytes are read as they lie, their stamp cleared out of the fourth lane.
    __m128 const colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    __m128 total = sum, low = lo, high = hi;
    for (int i = 0; i < positions; i++) {
        __m128 c = _mm_and_ps(_mm_loadu_ps(s.source[i]), colour);
        total = _mm_add_ps(total, c);
        low = _mm_min_ps(c, low);
        high = _mm_max_ps(c, high);
    }
    sum = total;
    lo = low;
    hi = high;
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
    if (s.oneByOne || s.m > 0.0f) {
        // A receiver's own density enters the factor through its response: each probe alone.
        for (int k = 0; k < size; k += borderStride) {
            take(x0 + k, y0);
            take(x1, y0 + k);
            take(x1 - k, y1);
            take(x0, y1 - k);
            count += 4;
        }
    } else {
        int const steps = (size + borderStride - 1) / borderStride;
        for (int k = 0; k < steps; k += AreaLightThread::batchSteps) {
            int const end = k + AreaLightThread::batchSteps < steps ? k + AreaLightThread::batchSteps : steps;
            borderBatch(s, x0, y0, size, k, end, sum, lo, hi);
            count += 4 * (end - k);
        }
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
    s.oneByOne = false;
}

} // namespace

void LightRectangle::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    evaluate(ray, rdf, out, false);
}

void LightRectangle::irradianceProbingEach(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    evaluate(ray, rdf, out, true);
}

void LightRectangle::evaluate(RayCore const& ray, LightRDF const& rdf, rgb& out, bool oneByOne) const {
    AreaLightThread s;
    beginEvaluation(*this, ray, rdf, s);
    s.oneByOne = oneByOne;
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
