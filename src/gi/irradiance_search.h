// Searches of the irradiance cache: one walk and one weighting rule over the samples whose
// validity region covers the query point, and five kinds that differ in what they add up. Search
// records live on the caller's stack; a search with a thread index holds that thread's reader
// token for the walk, one with a negative index takes no lock.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The lookup copy's walk in AVX2, compiled for that extension alone (never with fused
// multiply-adds, which would round differently) and taken only where the processor has it.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IO_WIDE_WALK 1
#define IO_AVX2 __attribute__((target("avx2")))
#define IO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

#include "core/float_acos.h"
#include "core/math_constants.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "gi/irradiance_candidates.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_packed.h"
#include "gi/photon_search.h"
#include "shapes/ray_core.h"
#include "gi/ilum_tree_settings.h"

#if defined(IO_WIDE_WALK)
// Lanes of the wide walk: four (xmm) or eight (ymm) floats, in the AVX encoding both. Each
// operation and comparison is the one the four-lane walk uses, lane by lane.
struct IoLanes4 {
    using F = __m128;
    static constexpr int count = 4;
    IO_AVX2_INLINE static F set1(float x) { return _mm_set1_ps(x); }
    IO_AVX2_INLINE static F zero() { return _mm_setzero_ps(); }
    IO_AVX2_INLINE static F load(float const* p) { return _mm_loadu_ps(p); }
    IO_AVX2_INLINE static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    IO_AVX2_INLINE static F add(F a, F b) { return _mm_add_ps(a, b); }
    IO_AVX2_INLINE static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    IO_AVX2_INLINE static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    IO_AVX2_INLINE static F div(F a, F b) { return _mm_div_ps(a, b); }
    IO_AVX2_INLINE static F rsqrt(F a) { return _mm_rsqrt_ps(a); }
    IO_AVX2_INLINE static F acos(F a) { return floatAcos4(a); }
    IO_AVX2_INLINE static F acosUpper(F a) { return floatAcosUpper4(a); }
    IO_AVX2_INLINE static F and_(F a, F b) { return _mm_and_ps(a, b); }
    IO_AVX2_INLINE static F andnot(F a, F b) { return _mm_andnot_ps(a, b); }
    IO_AVX2_INLINE static F or_(F a, F b) { return _mm_or_ps(a, b); }
    IO_AVX2_INLINE static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    IO_AVX2_INLINE static F le(F a, F b) { return _mm_cmple_ps(a, b); }
    IO_AVX2_INLINE static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    IO_AVX2_INLINE static F ngt(F a, F b) { return _mm_cmpngt_ps(a, b); }
    IO_AVX2_INLINE static F nlt(F a, F b) { return _mm_cmpnlt_ps(a, b); }
    IO_AVX2_INLINE static int mask(F a) { return _mm_movemask_ps(a); }
    // The NaN that 0 / 0 and infinity / infinity give.
    IO_AVX2_INLINE static F defaultNan() { return _mm_castsi128_ps(_mm_set1_epi32(int32_t(0xffc00000))); }
    // Lanes whose value is finite and not zero (of either sign).
    IO_AVX2_INLINE static F finiteNonzero(F a) {
        F const size = _mm_andnot_ps(_mm_set1_ps(-0.0f), a);
        return _mm_and_ps(_mm_cmplt_ps(size, _mm_set1_ps(INFINITY)), _mm_cmpgt_ps(size, _mm_setzero_ps()));
    }
    // Lane l of a, b, c and d to out[4 l] ... out[4 l + 3].
    IO_AVX2_INLINE static void transpose4(F a, F b, F c, F d, float* out) {
        F const ab0 = _mm_unpacklo_ps(a, b), ab1 = _mm_unpackhi_ps(a, b);
        F const cd0 = _mm_unpacklo_ps(c, d), cd1 = _mm_unpackhi_ps(c, d);
        _mm_store_ps(out, _mm_movelh_ps(ab0, cd0));
        _mm_store_ps(out + 4, _mm_movehl_ps(cd0, ab0));
        _mm_store_ps(out + 8, _mm_movelh_ps(ab1, cd1));
        _mm_store_ps(out + 12, _mm_movehl_ps(cd1, ab1));
    }
};
struct IoLanes8 {
    using F = __m256;
    static constexpr int count = 8;
    IO_AVX2_INLINE static F set1(float x) { return _mm256_set1_ps(x); }
    IO_AVX2_INLINE static F zero() { return _mm256_setzero_ps(); }
    IO_AVX2_INLINE static F load(float const* p) { return _mm256_loadu_ps(p); }
    IO_AVX2_INLINE static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    IO_AVX2_INLINE static F add(F a, F b) { return _mm256_add_ps(a, b); }
    IO_AVX2_INLINE static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    IO_AVX2_INLINE static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    IO_AVX2_INLINE static F div(F a, F b) { return _mm256_div_ps(a, b); }
    IO_AVX2_INLINE static F rsqrt(F a) { return _mm256_rsqrt_ps(a); }
    IO_AVX2_INLINE static F acos(F a) { return floatAcos8(a); }
    IO_AVX2_INLINE static F acosUpper(F a) { return floatAcosUpper8(a); }
    IO_AVX2_INLINE static F and_(F a, F b) { return _mm256_and_ps(a, b); }
    IO_AVX2_INLINE static F andnot(F a, F b) { return _mm256_andnot_ps(a, b); }
    IO_AVX2_INLINE static F or_(F a, F b) { return _mm256_or_ps(a, b); }
    IO_AVX2_INLINE static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    IO_AVX2_INLINE static F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    IO_AVX2_INLINE static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    IO_AVX2_INLINE static F ngt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGT_US); }
    IO_AVX2_INLINE static F nlt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_US); }
    IO_AVX2_INLINE static int mask(F a) { return _mm256_movemask_ps(a); }
    // The NaN that 0 / 0 and infinity / infinity give.
    IO_AVX2_INLINE static F defaultNan() {
        return _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(0xffc00000)));
    }
    // Lanes whose value is finite and not zero (of either sign).
    IO_AVX2_INLINE static F finiteNonzero(F a) {
        F const size = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a);
        return _mm256_and_ps(_mm256_cmp_ps(size, _mm256_set1_ps(INFINITY), _CMP_LT_OS),
                             _mm256_cmp_ps(size, _mm256_setzero_ps(), _CMP_GT_OS));
    }
    // Lane l of a, b, c and d to out[4 l] ... out[4 l + 3].
    IO_AVX2_INLINE static void transpose4(F a, F b, F c, F d, float* out) {
        F const ab0 = _mm256_unpacklo_ps(a, b), ab1 = _mm256_unpackhi_ps(a, b); // lanes 0 1 4 5, 2 3 6 7
        F const cd0 = _mm256_unpacklo_ps(c, d), cd1 = _mm256_unpackhi_ps(c, d);
        F const l04 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(1, 0, 1, 0));
        F const l15 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(3, 2, 3, 2));
        F const l26 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(1, 0, 1, 0));
        F const l37 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(3, 2, 3, 2));
        _mm256_store_ps(out, _mm256_permute2f128_ps(l04, l15, 0x20));
        _mm256_store_ps(out + 8, _mm256_permute2f128_ps(l26, l37, 0x20));
        _mm256_store_ps(out + 16, _mm256_permute2f128_ps(l04, l15, 0x31));
        _mm256_store_ps(out + 24, _mm256_permute2f128_ps(l26, l37, 0x31));
    }
};

// ioBoxDistance2 from q to each of a node's eight child boxes: by axis the larger of below and
// above (max takes the first only when it is greater, as the comparison there does), 0 unless
// above 0.
// The query comes broadcast as qx, qy, qz.
IO_AVX2_INLINE __m256 childBoxDistance2(IrradiancePacked::ChildBlock const& b, __m256 qx, __m256 qy,
                                        __m256 qz) {
    __m256 const zero = _mm256_setzero_ps();
    __m256 dx = _mm256_max_ps(_mm256_sub_ps(_mm256_load_ps(b.lowerX), qx),
                              _mm256_sub_ps(qx, _mm256_load_ps(b.upperX)));
    __m256 dy = _mm256_max_ps(_mm256_sub_ps(_mm256_load_ps(b.lowerY), qy),
                              _mm256_sub_ps(qy, _mm256_load_ps(b.upperY)));
    __m256 dz = _mm256_max_ps(_mm256_sub_ps(_mm256_load_ps(b.lowerZ), qz),
                              _mm256_sub_ps(qz, _mm256_load_ps(b.upperZ)));
    dx = _mm256_max_ps(dx, zero);
    dy = _mm256_max_ps(dy, zero);
    dz = _mm256_max_ps(dz, zero);
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
}
IO_AVX2_INLINE __m256 childBoxDistance2(IrradiancePacked::ChildBlock const& b, vec const& q) {
    return childBoxDistance2(b, _mm256_set1_ps(q.x), _mm256_set1_ps(q.y), _mm256_set1_ps(q.z));
}

// normalBound of each of a node's eight children's normal boxes, with the same operations (the
// products are finite where the query's normal is, so the larger of two is the same either way).
IO_AVX2_INLINE __m256 childNormalBound(IrradiancePacked::ChildBlock const& b, __m256 nx, __m256 ny,
                                       __m256 nz) {
    __m256 const x = _mm256_max_ps(_mm256_mul_ps(nx, _mm256_load_ps(b.normalLower[0])),
                                   _mm256_mul_ps(nx, _mm256_load_ps(b.normalUpper[0])));
    __m256 const y = _mm256_max_ps(_mm256_mul_ps(ny, _mm256_load_ps(b.normalLower[1])),
                                   _mm256_mul_ps(ny, _mm256_load_ps(b.normalUpper[1])));
    __m256 const z = _mm256_max_ps(_mm256_mul_ps(nz, _mm256_load_ps(b.normalLower[2])),
                                   _mm256_mul_ps(nz, _mm256_load_ps(b.normalUpper[2])));
    return _mm256_add_ps(_mm256_add_ps(x, y), z);
}

// ioBoxDistance2 from q (x, y, z in the low three lanes) to the box of a node's own samples, with
// the same operations: by axis the larger of below and above, 0 unless above 0, then the squares
// of x and y added and that of z added to them.
inline float ownBoxDistance2(IrradiancePacked::Own const& o, __m128 q) {
    __m128 d = _mm_max_ps(_mm_sub_ps(_mm_load_ps(o.lower), q), _mm_sub_ps(q, _mm_load_ps(o.upper)));
    d = _mm_max_ps(d, _mm_setzero_ps());
    __m128 const s = _mm_mul_ps(d, d);
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)), _mm_movehl_ps(s, s)));
}
#endif

// Square roots from a reciprocal-square-root estimate refined by one Newton step, as the
// photon searches take them.
inline float ioSqrt(float x) {
    return photonSqrt(x);
}

class ioctree_search_base {
public:
    virtual ~ioctree_search_base() = default;
    virtual void search(int thread) = 0;
    virtual void clear() = 0;

    float nearestRadius = 0.0f;
    float nearestAngle = 0.0f;
    vec axis{0.0f, 0.0f, 0.0f}; // long footprint axis, pre-scaled; zero for a circle
    float minorRadius = 0.0f;
    float majorRadius = 0.0f;
    float footprintCap = FLT_MAX;
    float largestAngle = 0.0f;
    float accuracy = 1.0f;
    float weightSum = 0.0f;
    float unbiasedWeightSum = 0.0f;
    vec const* query = nullptr;
    RayCore const* hit = nullptr; // shading normal Ns, reflection normal N
    IrradianceOctree* cache = nullptr;
    // Samples looked at by this record's walks, for measuring them; the caller zeroes it.
    uint64_t samplesSeen = 0;

    // Whether a sample within r of the query (less the footprint) may lie below the node: false
    // only when the box of the node's samples is farther than r plus the footprint's radius and
    // axis from the query, with a margin above the rounding of the distance a sample is weighed
    // by. A subtree it rules out holds no sample the weighting could accept.
    // (A tree node or its lookup copy.)
    template <class Node> bool mayReach(Node const& n, float r) const {
        float bound = (r + footprintReach) * 1.0001f + 1e-30f;
        return !(n.boxDistance2(*query) > bound * bound);
    }
    // The radius and axis length a footprint takes off the distance of a sample.
    void prepareReach() { footprintReach = std::fmax(0.0f, minorRadius) + axis.length(); }

protected:
    float footprintReach = 0.0f;

public:
    void clearCommon() {
        weightSum = 0.0f;
        unbiasedWeightSum = 0.0f;
        footprintCap = FLT_MAX;
    }
};

// Range of the samples' irradiance and the best-weighted sample's irradiance.
struct ioctree_best2 {
    rgb smallest, largest, best;
    float bestWeight;
    void clearKind() {
        smallest = rgb(FLT_MAX, FLT_MAX, FLT_MAX);
        largest = rgb(0.0f, 0.0f, 0.0f);
        best = rgb(0.0f, 0.0f, 0.0f);
        bestWeight = 0.0f;
    }
    void add_found(ioctree_search_base const&, illumdata const& s, float w, vec const&) {
        if (!(w > 0.0f)) return;
        rgb e(ioLoad(s.irradiance.r), ioLoad(s.irradiance.g), ioLoad(s.irradiance.b));
        smallest = rgb(std::fmin(smallest.r, e.r), std::fmin(smallest.g, e.g), std::fmin(smallest.b, e.b));
        largest = rgb(std::fmax(largest.r, e.r), std::fmax(largest.g, e.g), std::fmax(largest.b, e.b));
        if (w > bestWeight) {
            bestWeight = w;
            best = e;
        }
    }
};

// Weighted irradiance without gradients.
struct ioctree_fast {
    rgb sum;
    void clearKind() { sum = rgb(0.0f, 0.0f, 0.0f); }
    void add_found(ioctree_search_base const&, illumdata const& s, float w, vec const&) {
        sum.r += w * ioLoad(s.irradiance.r);
        sum.g += w * ioLoad(s.irradiance.g);
        sum.b += w * ioLoad(s.irradiance.b);
    }
};

// Weighted irradiance extrapolated with each sample's gradients.
struct ioctree_gradint {
    rgb sum;
    void clearKind() { sum = rgb(0.0f, 0.0f, 0.0f); }
    void add_found(ioctree_search_base const& b, illumdata const& s, float w, vec const& delta) {
        vec k = cross(b.hit->N, s.normal);
        float R = s.radius;
        float g = R / (b.minorRadius + R);
        float e[3];
        for (int c = 0; c < 3; c++) {
            vec rg(ioLoad(s.rotGrad[c].x), ioLoad(s.rotGrad[c].y), ioLoad(s.rotGrad[c].z));
            vec tg(ioLoad(s.transGrad[c].x), ioLoad(s.transGrad[c].y), ioLoad(s.transGrad[c].z));
            e[c] = dot(rg, k) + g * dot(tg, delta);
        }
        sum.r += w * (ioLoad(s.irradiance.r) + e[0]);
        sum.g += w * (ioLoad(s.irradiance.g) + e[1]);
        sum.b += w * (ioLoad(s.irradiance.b) + e[2]);
    }
};

// Seven triples of a sample: irradiance, rotational gradients of r, g, b, translational
// gradients of r, g, b.
struct ioctree_values {
    vec v[7];
    void clearValues() {
        for (vec& x : v)
            x = vec(0.0f, 0.0f, 0.0f);
    }
    static vec triple(illumdata const& s, int i) {
        if (i == 0) return vec(ioLoad(s.irradiance.r), ioLoad(s.irradiance.g), ioLoad(s.irradiance.b));
        vec const& t = i < 4 ? s.rotGrad[i - 1] : s.transGrad[i - 4];
        return vec(ioLoad(t.x), ioLoad(t.y), ioLoad(t.z));
    }
};

// Adds the seven triples times k to the sample's irradiance and gradients (the sample is not yet
// in a tree: plain stores).
inline void addValues(illumdata& d, ioctree_values const& v, float k) {
    d.irradiance.r += v.v[0].x * k;
    d.irradiance.g += v.v[0].y * k;
    d.irradiance.b += v.v[0].z * k;
    for (int c = 0; c < 3; c++) {
        d.rotGrad[c] += v.v[1 + c] * k;
        d.transGrad[c] += v.v[4 + c] * k;
    }
}

// Weighted averages of every stored value, to blur a new sample with its neighbours.
struct ioctree_gradint_gradient : ioctree_values {
    void clearKind() { clearValues(); }
    void add_found(ioctree_search_base const&, illumdata const& s, float w, vec const&) {
        for (int i = 0; i < 7; i++)
            v[i] += triple(s, i) * w;
    }
};

// Blends a new sample's values (held in v) into the samples whose regions cover it.
struct ioctree_updt_gradint_gradient : ioctree_values {
    void clearKind() { clearValues(); }
    void add_found(ioctree_search_base const&, illumdata const& s, float w, vec const&) {
        illumdata& x = const_cast<illumdata&>(s);
        float B = ioLoad(x.blendWeight);
        float k = B / (B + w);
        float rest = 1.0f - k;
        // Each value is scaled and blended in one store, so that a reader without a lock sees it
        // before or after the blend step, never halfway.
        auto blend = [&](float& value, float added) {
            float scaled = k == 1.0f ? ioLoad(value) : ioLoad(value) * k;
            ioStore(value, scaled + rest * added);
        };
        blend(x.irradiance.r, v[0].x);
        blend(x.irradiance.g, v[0].y);
        blend(x.irradiance.b, v[0].z);
        for (int c = 0; c < 3; c++)
            for (int a = 0; a < 3; a++) {
                blend(x.rotGrad[c][a], v[1 + c][a]);
                blend(x.transGrad[c][a], v[4 + c][a]);
            }
        ioStore(x.blendWeight, B + w);
    }
};

template <class Kind> class ioctree_search : public ioctree_search_base, public Kind {
public:
    void clear() override {
        clearCommon();
        Kind::clearKind();
    }
    void search(int thread) override {
        largestAngle = cache->settings()->angularDensity;
        ioctreenode const* root = cache->root();
        if (!root) return;
        if (thread >= 0) cache->readLock(thread);
        walk(root);
        if (thread >= 0) cache->readUnlock();
    }

    // Weighs the samples of the node and the subtrees that may hold accepted samples.
    void walk(ioctreenode const* n) {
        prepareWalk();
#if defined(__SSE2__)
        if (n == cache->root())
            if (IrradiancePacked const* p = cache->packedView()) {
#if defined(IO_WIDE_WALK)
                if (p->wide) {
                    walkPackedWide(*p);
                    return;
                }
#endif
                walkPacked(*p, 0);
                return;
            }
#endif
        walkNode(n);
    }

    // The bounds a walk takes from the record and the cache's settings.
    void prepareWalk() {
        prepareReach();
        normalDistance = cache->settings()->normalDistance;
        // Normals whose cosine lies this far below the cosine of the largest angle are rejected
        // without the arc cosine: their angle exceeds the largest by far more than the arc
        // cosine's rounding, so the test on the angle would reject them too. Nearer the limit the
        // angle itself decides. The cosine falls with the angle only up to pi: beyond it (a
        // fallback that widens the angle by a small missing-sample blur gets there) every angle an
        // arc cosine gives is below the largest, and nothing is cut.
        angleCut = largestAngle < math::pi ? std::cos(largestAngle) - 1e-3f : -2.0f;
    }

    // The weighting of one sample at the query; false when it is rejected. Every test in full
    // (the walk takes the angle's shortcut).
    bool weigh(illumdata const& s, vec& delta, float& w, float& w2) const {
        return weighWith(s, delta, w, w2, cache->settings()->normalDistance, -2.0f);
    }

private:
    float normalDistance = 0.0f; // the cache's, for the walk under way
    float angleCut = -2.0f;      // see walk

    bool weighWith(illumdata const& s, vec& delta, float& w, float& w2, float nd, float cut) const {
        vec const& q = *query;
        vec const& N = hit->Ns;
        delta = q - s.position;
        float d2 = delta.length2();
        float d = ioSqrt(d2);
        if (d > 0.0f) d = d - minorRadius - std::fabs(dot(axis, delta)) / d;
        float R = s.radius;
        float Rmax = accuracy * R;
        if (!(d < Rmax)) return false;
        // max(0, x) and max(e, 0) by comparison (the library calls are not inlined); they differ
        // only in the sign of a zero, which no later step can tell.
        float c = dot(N, s.normal);
        c = c > 0.0f ? c : 0.0f;
        float e = std::fabs(dot(delta, N)) * nd * c + d;
        if (!(e < Rmax)) return false;
        if (c < cut) return false;
        float angle = c >= 1.0f ? 0.0f : floatAcos(c);
        if (!(angle < largestAngle)) return false;
        e = e > 0.0f ? e : 0.0f;
        float a = 1.0f - angle / largestAngle;
        w = (1.0f - e / Rmax) * a * s.radiusWeight;
        w2 = e < R ? (1.0f - e / R) * a : 0.0f;
        return true;
    }

#if defined(__SSE2__)
    // walkNode on the lookup copy, four samples at a time. Every test and weight is worked out
    // with the same operations in the same order as weighWith (the packed instructions round as
    // the single ones do), the arc cosine one sample at a time with the same call, and accepted
    // samples are added in the order of the node's list: the sums come out the same to the bit.
    void walkPacked(IrradiancePacked const& p, int32_t index) {
        IrradiancePacked::Node const& n = p.nodes[index];
        if (n.count) {
            samplesSeen += n.count;
            walkPackedSamples(p, n);
        }
        for (int32_t c : n.child) {
            if (c < 0) continue;
            IrradiancePacked::Node const& child = p.nodes[c];
            if (mayReach(child, accuracy * child.reach)) walkPacked(p, c);
        }
    }

    void walkPackedSamples(IrradiancePacked const& p, IrradiancePacked::Node const& n) {
        vec const& q = *query;
        vec const& N = hit->Ns;
        __m128 const zero = _mm_setzero_ps();
        __m128 const signBit = _mm_set1_ps(-0.0f);
        __m128 const qx = _mm_set1_ps(q.x), qy = _mm_set1_ps(q.y), qz = _mm_set1_ps(q.z);
        __m128 const Nx = _mm_set1_ps(N.x), Ny = _mm_set1_ps(N.y), Nz = _mm_set1_ps(N.z);
        __m128 const ax = _mm_set1_ps(axis.x), ay = _mm_set1_ps(axis.y), az = _mm_set1_ps(axis.z);
        __m128 const acc = _mm_set1_ps(accuracy), reachV = _mm_set1_ps(footprintReach);
        __m128 const minor = _mm_set1_ps(minorRadius), nd = _mm_set1_ps(normalDistance);
        __m128 const cut = _mm_set1_ps(angleCut), largest = _mm_set1_ps(largestAngle);
        __m128 const one = _mm_set1_ps(1.0f);
        alignas(16) float dxs[4], dys[4], dzs[4], ws[4], w2s[4];
        for (uint32_t i = 0; i < n.count; i += 4) {
            uint32_t const slot = n.first + i;
            int const lanes = n.count - i >= 4 ? 0xF : (1 << (n.count - i)) - 1;
            __m128 const dx = _mm_sub_ps(qx, _mm_loadu_ps(p.px + slot));
            __m128 const dy = _mm_sub_ps(qy, _mm_loadu_ps(p.py + slot));
            __m128 const dz = _mm_sub_ps(qz, _mm_loadu_ps(p.pz + slot));
            __m128 const d2 =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            __m128 const R = _mm_loadu_ps(p.radius + slot);
            __m128 const limit =
                _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(acc, R), reachV), _mm_set1_ps(1.0001f)),
                           _mm_set1_ps(1e-30f));
            int pass = _mm_movemask_ps(_mm_cmpngt_ps(d2, _mm_mul_ps(limit, limit))) & lanes;
            if (!pass) continue;
            // ioSqrt: 0 unless above 0, else the estimate and one Newton step.
            __m128 const y = _mm_rsqrt_ps(d2);
            __m128 const xy = _mm_mul_ps(d2, y);
            __m128 root = _mm_mul_ps(_mm_mul_ps(xy, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(xy, y))),
                                     _mm_set1_ps(0.5f));
            root = _mm_and_ps(_mm_cmpgt_ps(d2, zero), root);
            __m128 const along =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, dx), _mm_mul_ps(ay, dy)), _mm_mul_ps(az, dz));
            __m128 const less =
                _mm_sub_ps(_mm_sub_ps(root, minor), _mm_div_ps(_mm_andnot_ps(signBit, along), root));
            __m128 const positive = _mm_cmpgt_ps(root, zero);
            __m128 const d = _mm_or_ps(_mm_and_ps(positive, less), _mm_andnot_ps(positive, root));
            __m128 const Rmax = _mm_mul_ps(acc, R);
            pass &= _mm_movemask_ps(_mm_cmplt_ps(d, Rmax));
            if (!pass) continue;
            __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Nx, _mm_loadu_ps(p.nx + slot)),
                                             _mm_mul_ps(Ny, _mm_loadu_ps(p.ny + slot))),
                                  _mm_mul_ps(Nz, _mm_loadu_ps(p.nz + slot)));
            c = _mm_and_ps(_mm_cmpgt_ps(c, zero), c);
            __m128 const h =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, Nx), _mm_mul_ps(dy, Ny)), _mm_mul_ps(dz, Nz));
            __m128 const e = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_andnot_ps(signBit, h), nd), c), d);
            pass &= _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(e, Rmax), _mm_cmpnlt_ps(c, cut)));
            if (!pass) continue;
            __m128 const angle = _mm_and_ps(_mm_cmplt_ps(c, one), floatAcos4(c));
            pass &= _mm_movemask_ps(_mm_cmplt_ps(angle, largest));
            if (!pass) continue;
            __m128 const ep = _mm_and_ps(_mm_cmpgt_ps(e, zero), e);
            __m128 const a = _mm_sub_ps(one, _mm_div_ps(angle, largest));
            __m128 const w = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_div_ps(ep, Rmax)), a),
                                        _mm_loadu_ps(p.radiusWeight + slot));
            __m128 const w2 =
                _mm_and_ps(_mm_cmplt_ps(ep, R), _mm_mul_ps(_mm_sub_ps(one, _mm_div_ps(ep, R)), a));
            _mm_store_ps(ws, w);
            _mm_store_ps(w2s, w2);
            if constexpr (std::is_same_v<Kind, ioctree_gradint>) {
                // ioctree_gradint::add_found for the four: k = N x n, g = R / (minor + R), each
                // channel's value plus its rotational gradient dotted with k and g times its
                // translational gradient dotted with delta, times w.
                vec const& M = hit->N;
                __m128 const Mx = _mm_set1_ps(M.x), My = _mm_set1_ps(M.y), Mz = _mm_set1_ps(M.z);
                __m128 const sx = _mm_loadu_ps(p.nx + slot), sy = _mm_loadu_ps(p.ny + slot),
                             sz = _mm_loadu_ps(p.nz + slot);
                __m128 const kx = _mm_sub_ps(_mm_mul_ps(My, sz), _mm_mul_ps(Mz, sy));
                __m128 const ky = _mm_sub_ps(_mm_mul_ps(Mz, sx), _mm_mul_ps(Mx, sz));
                __m128 const kz = _mm_sub_ps(_mm_mul_ps(Mx, sy), _mm_mul_ps(My, sx));
                __m128 const g = _mm_div_ps(R, _mm_add_ps(minor, R));
                alignas(16) float add[3][4];
                for (int c = 0; c < 3; c++) {
                    __m128 const rot =
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p.rotGrad[c][0] + slot), kx),
                                              _mm_mul_ps(_mm_loadu_ps(p.rotGrad[c][1] + slot), ky)),
                                   _mm_mul_ps(_mm_loadu_ps(p.rotGrad[c][2] + slot), kz));
                    __m128 const tra =
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p.transGrad[c][0] + slot), dx),
                                              _mm_mul_ps(_mm_loadu_ps(p.transGrad[c][1] + slot), dy)),
                                   _mm_mul_ps(_mm_loadu_ps(p.transGrad[c][2] + slot), dz));
                    __m128 const ec = _mm_add_ps(rot, _mm_mul_ps(g, tra));
                    _mm_store_ps(add[c], _mm_mul_ps(w, _mm_add_ps(_mm_loadu_ps(p.irradiance[c] + slot), ec)));
                }
                for (int l = 0; l < 4; l++) {
                    if (!(pass >> l & 1)) continue;
                    this->sum.r += add[0][l];
                    this->sum.g += add[1][l];
                    this->sum.b += add[2][l];
                    weightSum += ws[l];
                    unbiasedWeightSum += w2s[l];
                }
            } else {
                _mm_store_ps(dxs, dx);
                _mm_store_ps(dys, dy);
                _mm_store_ps(dzs, dz);
                for (int l = 0; l < 4; l++) {
                    if (!(pass >> l & 1)) continue;
                    Kind::add_found(*this, *p.sample[slot + l], ws[l], vec(dxs[l], dys[l], dzs[l]));
                    weightSum += ws[l];
                    unbiasedWeightSum += w2s[l];
                }
            }
        }
    }
#endif

#if defined(IO_WIDE_WALK)
    // What every step of one eight-lane walk reads, copied once into locals so that the compiler
    // broadcasts each value once for the whole walk rather than once a node.
    struct WideWalk {
        float qx, qy, qz; // the query point
        float Nx, Ny, Nz; // its shading normal
        float Mx, My, Mz; // its reflection normal (the rotational gradients' axis)
        float ax, ay, az; // the footprint's axis
        float accuracy, reach, minor, normalDistance, cut, largest;
        // No footprint axis: |axis . delta| / d is then 0 for every lane whose d counts (a lane
        // whose distance is 0 or not finite takes d itself), so d is d - minor.
        bool round;
        // Every cosine that passes the cut is one half or more: the arc cosine's upper branch
        // alone gives each such lane its value.
        bool upperAcos;
        // An accuracy of 1: Rmax is R itself, and e / Rmax is e / R.
        bool unitAccuracy;
        // No minor radius: g = R / (0 + R) is R / R, 1 for a finite radius other than 0, else
        // the processor's default NaN (a radius that is itself not a number never passes).
        bool noMinor;
        // A cut above 0 and a finite shading normal: a subtree whose normals all make a cosine
        // below the cut with it holds no sample the walk accepts (ChildBlock's normal boxes).
        bool normalCut;
    };

    // The sums a walk adds to, kept in registers: red, green, blue and the weight sum side by
    // side (each lane adds as its own float would), the unbiased weight sum apart.
    struct LaneSums {
        __m128 rgbw;
        float unbiased;
    };

    // walkPacked in AVX2: the samples eight at a time, and the eight children tested at once on
    // the node's block of child boxes, each with mayReach's operations; the children that may
    // hold accepted samples are walked in octant order, a node before its subtrees. The walk
    // keeps one entry a level (the block and the children still to walk) instead of recursing.
    // A block's entry may lead past nodes whose tests would only repeat its own
    // (ChildBlock::chain); they hold no samples, so the sums are the same.
    IO_AVX2_INLINE WideWalk wideWalk() const {
        vec const& q = *query;
        vec const& N = hit->Ns;
        vec const& M = hit->N;
        return WideWalk{q.x,
                        q.y,
                        q.z,
                        N.x,
                        N.y,
                        N.z,
                        M.x,
                        M.y,
                        M.z,
                        axis.x,
                        axis.y,
                        axis.z,
                        accuracy,
                        footprintReach,
                        minorRadius,
                        normalDistance,
                        angleCut,
                        largestAngle,
                        axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f,
                        angleCut >= 0.5f,
                        accuracy == 1.0f,
                        minorRadius == 0.0f,
                        angleCut > 0.0f && std::isfinite(N.x) && std::isfinite(N.y) && std::isfinite(N.z)};
    }
    // The record's sums into lanes, and back.
    IO_AVX2_INLINE LaneSums laneSums() const {
        LaneSums s{_mm_setr_ps(0.0f, 0.0f, 0.0f, weightSum), unbiasedWeightSum};
        if constexpr (std::is_same_v<Kind, ioctree_gradint>)
            s.rgbw = _mm_setr_ps(this->sum.r, this->sum.g, this->sum.b, weightSum);
        return s;
    }
    IO_AVX2_INLINE void keepSums(LaneSums const& s) {
        if constexpr (std::is_same_v<Kind, ioctree_gradint>) {
            alignas(16) float out[4];
            _mm_store_ps(out, s.rgbw);
            this->sum.r = out[0];
            this->sum.g = out[1];
            this->sum.b = out[2];
        }
        weightSum = _mm_cvtss_f32(_mm_shuffle_ps(s.rgbw, s.rgbw, _MM_SHUFFLE(3, 3, 3, 3)));
        unbiasedWeightSum = s.unbiased;
    }

public:
    // The walk over a thread's list instead of the copy (prepareWalk done): the list holds, in
    // the copy's slot order, every sample the walk could accept here, and each is tested and
    // added as walkPackedWide does, so the sums are the same to the bit. The caller makes sure
    // that the list covers the query (IrradianceCandidates::covers) and its reach.
    IO_AVX2 void walkCandidates(IrradianceCandidates const& c) {
        WideWalk const k = wideWalk();
        LaneSums s = laneSums();
        samplesSeen += c.count;
        for (uint32_t i = 0; i < c.count;) {
            uint32_t const left = c.count - i;
            if (left > 4) {
                packedLanes<IoLanes8>(c, k, i, left >= 8 ? 0xFF : (1 << left) - 1, s);
                i += 8;
            } else {
                packedLanes<IoLanes4>(c, k, i, (1 << left) - 1, s);
                i += 4;
            }
        }
        keepSums(s);
    }

private:
    IO_AVX2 void walkPackedWide(IrradiancePacked const& p) {
        WideWalk const k = wideWalk();
        LaneSums s = laneSums();
        __m256 const qx = _mm256_set1_ps(k.qx), qy = _mm256_set1_ps(k.qy), qz = _mm256_set1_ps(k.qz);
        __m256 const acc = _mm256_set1_ps(k.accuracy), reach = _mm256_set1_ps(k.reach);
        __m256 const margin = _mm256_set1_ps(1.0001f), tiny = _mm256_set1_ps(1e-30f);
        __m256i const none = _mm256_set1_epi32(-1);
        __m256 const nx = _mm256_set1_ps(k.Nx), ny = _mm256_set1_ps(k.Ny), nz = _mm256_set1_ps(k.Nz);
        __m256 const cut = _mm256_set1_ps(k.cut);
        IrradiancePacked::WalkStack stack;
        // The node walked: its samples and its block (the root's from its Node, the others' from
        // their parent's block).
        // A radius no larger than the largest gives no larger a limit only at an accuracy of 0
        // or more.
        bool const ownBounds = k.accuracy >= 0.0f;
        __m128 const q4 = _mm_setr_ps(k.qx, k.qy, k.qz, 0.0f);
        uint32_t first = p.nodes[0].first, count = p.nodes[0].count;
        int32_t block = p.nodes[0].block;
        for (;;) {
            if (count) {
                samplesSeen += count;
                // Samples whose box, grown by their largest radius, lies beyond reach are each
                // beyond it: mayReach's test on a box no farther than any of them, and a bound
                // no nearer than any of their limits.
                bool reached = true;
                if (count > IrradiancePacked::ownFrom && ownBounds) {
                    IrradiancePacked::Own const& o = p.own[first / 4];
                    float const bound = (k.accuracy * o.reach() + k.reach) * 1.0001f + 1e-30f;
                    reached = !(ownBoxDistance2(o, q4) > bound * bound);
                }
                for (uint32_t i = 0; reached && i < count;) {
                    uint32_t const left = count - i;
                    if (left > 4) {
                        packedLanes<IoLanes8>(p, k, first + i, left >= 8 ? 0xFF : (1 << left) - 1, s);
                        i += 8;
                    } else {
                        packedLanes<IoLanes4>(p, k, first + i, (1 << left) - 1, s);
                        i += 4;
                    }
                }
            }
            if (block >= 0) {
                IrradiancePacked::ChildBlock const& b = p.blocks[block];
                __m256 const d2 = childBoxDistance2(b, qx, qy, qz);
                __m256 const r = _mm256_mul_ps(acc, _mm256_load_ps(b.reach));
                __m256 const bound = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(r, reach), margin), tiny);
                __m256i const child = _mm256_load_si256(reinterpret_cast<__m256i const*>(b.child));
                uint32_t m = static_cast<uint32_t>(
                    _mm256_movemask_ps(_mm256_cmp_ps(d2, _mm256_mul_ps(bound, bound), _CMP_NGT_US)) &
                    _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(child, none))));
                // A sample whose cosine with the query's normal lies below a cut above 0 is
                // rejected, also where it is clamped to 0: a subtree where normalBound does is
                // passed over.
                if (m && k.normalCut) {
                    __m256 const most = childNormalBound(b, nx, ny, nz);
                    m &= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(most, cut, _CMP_NLT_US)));
                }
                if (m) stack.push(block, m);
            }
            if (!stack.next(p, first, count, block)) break;
        }
        keepSums(s);
    }

    // The samples in V::count slots from slot, of which those in lanes are the node's. Each
    // lane's tests, arc cosine and weights are worked out as in walkPackedSamples, and the
    // accepted ones are added in the node's order: the sums are the same to the bit. (The copy's
    // slots or a thread's list of them: the fields are named alike.)
    template <class V, class P>
    IO_AVX2_INLINE void packedLanes(P const& p, WideWalk const& k, uint32_t slot, int lanes, LaneSums& s) {
        using F = typename V::F;
        F const zero = V::zero();
        F const signBit = V::set1(-0.0f);
        F const one = V::set1(1.0f);
        F const acc = V::set1(k.accuracy);
        F const dx = V::sub(V::set1(k.qx), V::load(p.px + slot));
        F const dy = V::sub(V::set1(k.qy), V::load(p.py + slot));
        F const dz = V::sub(V::set1(k.qz), V::load(p.pz + slot));
        F const d2 = V::add(V::add(V::mul(dx, dx), V::mul(dy, dy)), V::mul(dz, dz));
        F const R = V::load(p.radius + slot);
        F const limit =
            V::add(V::mul(V::add(V::mul(acc, R), V::set1(k.reach)), V::set1(1.0001f)), V::set1(1e-30f));
        int pass = V::mask(V::ngt(d2, V::mul(limit, limit))) & lanes;
        if (!pass) return;
        // ioSqrt: 0 unless above 0, else the estimate and one Newton step.
        F const y = V::rsqrt(d2);
        F const xy = V::mul(d2, y);
        F root = V::mul(V::mul(xy, V::sub(V::set1(3.0f), V::mul(xy, y))), V::set1(0.5f));
        root = V::and_(V::gt(d2, zero), root);
        F less;
        if (k.round) {
            less = V::sub(root, V::set1(k.minor));
        } else {
            F const along = V::add(V::add(V::mul(V::set1(k.ax), dx), V::mul(V::set1(k.ay), dy)),
                                   V::mul(V::set1(k.az), dz));
            less = V::sub(V::sub(root, V::set1(k.minor)), V::div(V::andnot(signBit, along), root));
        }
        F const positive = V::gt(root, zero);
        F const d = V::or_(V::and_(positive, less), V::andnot(positive, root));
        F const Rmax = V::mul(acc, R);
        pass &= V::mask(V::lt(d, Rmax));
        if (!pass) return;
        F const Nx = V::set1(k.Nx), Ny = V::set1(k.Ny), Nz = V::set1(k.Nz);
        F const sx = V::load(p.nx + slot), sy = V::load(p.ny + slot), sz = V::load(p.nz + slot);
        F c = V::add(V::add(V::mul(Nx, sx), V::mul(Ny, sy)), V::mul(Nz, sz));
        c = V::and_(V::gt(c, zero), c);
        F const h = V::add(V::add(V::mul(dx, Nx), V::mul(dy, Ny)), V::mul(dz, Nz));
        F const e = V::add(V::mul(V::mul(V::andnot(signBit, h), V::set1(k.normalDistance)), c), d);
        pass &= V::mask(V::and_(V::lt(e, Rmax), V::nlt(c, V::set1(k.cut))));
        if (!pass) return;
        F a;
        if (V::mask(V::lt(c, one)) & pass) {
            // The arc cosine of every lane below 1 at once (those that failed are never added).
            F const angle = V::and_(V::lt(c, one), k.upperAcos ? V::acosUpper(c) : V::acos(c));
            F const largest = V::set1(k.largest);
            pass &= V::mask(V::lt(angle, largest));
            if (!pass) return;
            a = V::sub(one, V::div(angle, largest));
        } else {
            // Every lane still in faces the query's way exactly (samples and query on one flat
            // surface): each angle is 0, which passes where the largest angle is above 0, and
            // 1 - 0 / largest is 1.
            if (!(k.largest > 0.0f)) return;
            a = one;
        }
        F const ep = V::and_(V::gt(e, zero), e);
        F const ofRmax = V::div(ep, Rmax);
        F const ofR = k.unitAccuracy ? ofRmax : V::div(ep, R);
        F const w = V::mul(V::mul(V::sub(one, ofRmax), a), V::load(p.radiusWeight + slot));
        F const w2 = V::and_(V::lt(ep, R), V::mul(V::sub(one, ofR), a));
        alignas(32) float w2s[8];
        V::store(w2s, w2);
        if constexpr (std::is_same_v<Kind, ioctree_gradint>) {
            // As in walkPackedSamples.
            F const Mx = V::set1(k.Mx), My = V::set1(k.My), Mz = V::set1(k.Mz);
            F const kx = V::sub(V::mul(My, sz), V::mul(Mz, sy));
            F const ky = V::sub(V::mul(Mz, sx), V::mul(Mx, sz));
            F const kz = V::sub(V::mul(Mx, sy), V::mul(My, sx));
            F const g = k.noMinor ? V::or_(V::and_(V::finiteNonzero(R), one),
                                           V::andnot(V::finiteNonzero(R), V::defaultNan()))
                                  : V::div(R, V::add(V::set1(k.minor), R));
            F add[3];
            for (int ch = 0; ch < 3; ch++) {
                F const rot = V::add(V::add(V::mul(V::load(p.rotGrad[ch][0] + slot), kx),
                                            V::mul(V::load(p.rotGrad[ch][1] + slot), ky)),
                                     V::mul(V::load(p.rotGrad[ch][2] + slot), kz));
                F const tra = V::add(V::add(V::mul(V::load(p.transGrad[ch][0] + slot), dx),
                                            V::mul(V::load(p.transGrad[ch][1] + slot), dy)),
                                     V::mul(V::load(p.transGrad[ch][2] + slot), dz));
                F const ec = V::add(rot, V::mul(g, tra));
                add[ch] = V::mul(w, V::add(V::load(p.irradiance[ch] + slot), ec));
            }
            // Each lane's red, green, blue and weight side by side, in lane order.
            alignas(32) float rows[V::count][4];
            V::transpose4(add[0], add[1], add[2], w, &rows[0][0]);
            for (int m = pass; m; m &= m - 1) {
                int const l = __builtin_ctz(static_cast<unsigned>(m));
                s.rgbw = _mm_add_ps(s.rgbw, _mm_load_ps(rows[l]));
                s.unbiased += w2s[l];
            }
        } else {
            alignas(32) float ws[8], dxs[8], dys[8], dzs[8];
            V::store(ws, w);
            V::store(dxs, dx);
            V::store(dys, dy);
            V::store(dzs, dz);
            alignas(16) float sums[4];
            _mm_store_ps(sums, s.rgbw);
            for (int m = pass; m; m &= m - 1) {
                int const l = __builtin_ctz(static_cast<unsigned>(m));
                Kind::add_found(*this, *p.sample[slot + l], ws[l], vec(dxs[l], dys[l], dzs[l]));
                sums[3] += ws[l];
                s.unbiased += w2s[l];
            }
            s.rgbw = _mm_load_ps(sums);
        }
    }
#endif

    void walkNode(ioctreenode const* n) {
        vec const& q = *query;
        for (illumdata const* s = n->samples.load(std::memory_order_acquire); s;
             s = s->next.load(std::memory_order_acquire)) {
            samplesSeen++;
            // A sample farther than its covered distance plus the footprint is rejected without
            // the square root, the division and the normal (with the margin of mayReach).
            float limit = (accuracy * s->radius + footprintReach) * 1.0001f + 1e-30f;
            if ((q - s->position).length2() > limit * limit) continue;
            vec delta;
            float w, w2;
            if (!weighWith(*s, delta, w, w2, normalDistance, angleCut)) continue;
            Kind::add_found(*this, *s, w, delta);
            weightSum += w;
            unbiasedWeightSum += w2;
        }
        for (auto const& c : n->children) {
            ioctreenode const* child = c.load(std::memory_order_acquire);
            if (child && mayReach(*child, accuracy * child->reachLoad())) walkNode(child);
        }
    }
};

// The nearest-sample fallback of the gradient search: the nearest sample, and whatever lies as
// close, is accepted with a small weight where no sample covers the point.
class ioctree_search_nearest : public ioctree_search<ioctree_gradint> {
public:
    // Keeps the first sample, in the order of the walk (a node's samples, then its children in
    // octant order), whose squared distance is the least; a subtree whose samples all lie
    // farther than the best so far, or than the bound, is skipped.
    void find_nearest(ioctreenode const* n);
    void find_nearest_and_search(int thread);

    // A squared distance no nearer sample can exceed; find_nearest skips subtrees beyond it.
    float nearestBound = INFINITY;

private:
    // One search, nearest subtrees first, for the sample at the least squared distance below
    // FLT_MAX, the first of equally near ones in the walk's order. The node's place in that order
    // is its path of octants from the root, four bits a level (octant + 1, so that the node's own
    // samples, at 0, come before its children's); `shift` places the next level. Below 16 levels
    // the path no longer fits: a tie there leaves `tied` for the walk in octant order to decide.
    void nearestFirst(ioctreenode const* n, uint64_t path, int shift);
    // nearestFirst from the root, on the lookup copy where there is one.
    void nearestSearch(ioctreenode const* root);
    // The same search on the lookup copy.
    void nearestFirstPacked(IrradiancePacked const& p, int32_t index, uint64_t path, int shift);
#if defined(IO_WIDE_WALK)
    // The same in AVX2: eight samples at a time, the eight children's boxes at once. The node
    // comes as its sample slots and block, read from its parent's block (the root's from its Node).
    IO_AVX2 void nearestFirstPackedWide(IrradiancePacked const& p, uint32_t first, uint32_t count,
                                        int32_t block, uint64_t path, int shift);
    // The nearest sample from a thread's list that covers the query, where the list holds every
    // sample as near as it (the least squared distance, the first in slot order of equally near
    // ones, as the search takes it); false, and nothing taken, where it cannot tell.
    IO_AVX2 bool nearestFromCandidates(IrradianceCandidates const& c);
    template <class V>
    IO_AVX2_INLINE void nearestLanes(IrradiancePacked const& p, uint32_t slot, int lanes, uint64_t path,
                                     bool exact);
#endif
    // Takes the sample at squared distance d2 met at path as nearestFirst does.
    void considerNearest(illumdata const* s, float d2, uint64_t path, bool exact) {
        if (d2 < nearest2_) {
            nearest2_ = d2;
            nearest_ = s;
            nearestPath_ = path;
            nearestPathExact_ = exact;
            tied_ = false;
        } else if (d2 == nearest2_) {
            // Of equally near samples the one earlier in the walk: a node before its subtrees,
            // lower octants first; in the same node the first in its list, seen first here too.
            if (!exact || !nearestPathExact_) {
                tied_ = true;
            } else if (path < nearestPath_) {
                nearest_ = s;
                nearestPath_ = path;
            }
        }
    }
    // Makes s, at squared distance d2, the nearest sample.
    void takeNearest(illumdata const* s, vec const& delta, float d2);

    illumdata const* nearest_ = nullptr;
    float nearest2_ = FLT_MAX;
    uint64_t nearestPath_ = 0;
    bool nearestPathExact_ = true;
    bool tied_ = false;
};

// The blending walk of a new sample into its neighbours; the caller holds the write lock.
class ioctree_search_update : public ioctree_search<ioctree_updt_gradint_gradient> {
public:
    void update(ioctreenode const* n);

private:
    void updateNode(ioctreenode const* n);
};
