// A render thread's list of the irradiance samples near its recent lookups.
#include "gi/irradiance_candidates.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Gathered in AVX2 (without fused multiply-adds), as the lists serve only lookups that walk
// eight samples at a time.
#define IO_CANDIDATES_WIDE __attribute__((target("avx2")))
#define IO_CANDIDATES_WIDE_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

namespace {

constexpr int kFields = 29;
constexpr uint32_t kStride = IrradianceCandidates::capacity + 8;

} // namespace

#if defined(IO_CANDIDATES_WIDE)
namespace {

// For each mask of eight lanes, the lanes set in it, in order, first: so that one permutation
// packs the lanes a list keeps.
struct Packing {
    alignas(32) int32_t lanes[256][8];
    Packing() {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int l = 0; l < 8; l++)
                if (m >> l & 1) lanes[m][n++] = l;
            while (n < 8)
                lanes[m][n++] = 0;
        }
    }
};
Packing const packing;

// The squared distances from the box lo..hi to points (or, with two corners each, boxes), each
// axis's gap the larger of below and above (the second where either is not a number), 0 unless
// above 0.
IO_CANDIDATES_WIDE_INLINE __m256 gap(__m256 lo, __m256 hi, __m256 at, __m256 atUpper) {
    __m256 const d = _mm256_max_ps(_mm256_sub_ps(lo, atUpper), _mm256_sub_ps(at, hi));
    return _mm256_max_ps(d, _mm256_setzero_ps());
}

// Eight slots, or four where no more are left (the copy's arrays may end four slots past a node).
IO_CANDIDATES_WIDE_INLINE __m256 loadLanes(float const* a, bool full) {
    return full ? _mm256_loadu_ps(a) : _mm256_zextps128_ps256(_mm_loadu_ps(a));
}

// Which of the lanes pass a bound: not beyond the walk's first bound for radius R (or reach) at
// the largest reach, not beyond the nearest bound, or a radius that is not 0 or more.
IO_CANDIDATES_WIDE_INLINE int kept(__m256 d2, __m256 R, __m256 acc, __m256 reach, __m256 nearest2) {
    __m256 const limit =
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(acc, R), reach), _mm256_set1_ps(1.0001f)),
                      _mm256_set1_ps(1e-30f));
    __m256 const keep = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(d2, _mm256_mul_ps(limit, limit), _CMP_NGT_US),
                                                  _mm256_cmp_ps(d2, nearest2, _CMP_NGT_US)),
                                     _mm256_cmp_ps(R, _mm256_setzero_ps(), _CMP_NGE_US));
    return _mm256_movemask_ps(keep);
}

} // namespace

// The walk's order (a node's samples, then its children in octant order), entering every subtree
// that may hold a sample the list keeps and passing over a node's own samples where their box
// does not reach: the slots come out in increasing order. The number kept, or -1 when they do
// not fit.
IO_CANDIDATES_WIDE int64_t IrradianceCandidates::gatherSlots(IrradiancePacked const& p, vec const& lo,
                                                             vec const& hi, float acc, float maxReach,
                                                             float nearestBound2, float const* const* from,
                                                             float* f, illumdata const** samples,
                                                             uint32_t* slots) {
    __m256 const loX = _mm256_set1_ps(lo.x), loY = _mm256_set1_ps(lo.y), loZ = _mm256_set1_ps(lo.z);
    __m256 const hiX = _mm256_set1_ps(hi.x), hiY = _mm256_set1_ps(hi.y), hiZ = _mm256_set1_ps(hi.z);
    __m256 const accV = _mm256_set1_ps(acc), reachV = _mm256_set1_ps(maxReach);
    __m256 const nearV = _mm256_set1_ps(nearestBound2);
    __m256i const none = _mm256_set1_epi32(-1);
    IrradiancePacked::WalkStack stack;
    uint32_t n = 0;
    uint32_t first = p.nodes[0].first, count = p.nodes[0].count;
    int32_t block = p.nodes[0].block;
    for (;;) {
        bool reached = count > 0;
        if (count > IrradiancePacked::ownFrom) {
            IrradiancePacked::Own const& o = p.own[first / 4];
            float const gx = std::fmax(std::fmax(o.lower[0] - hi.x, lo.x - o.upper[0]), 0.0f);
            float const gy = std::fmax(std::fmax(o.lower[1] - hi.y, lo.y - o.upper[1]), 0.0f);
            float const gz = std::fmax(std::fmax(o.lower[2] - hi.z, lo.z - o.upper[2]), 0.0f);
            float const d2 = gx * gx + gy * gy + gz * gz;
            float const R = o.reach();
            float const limit = (acc * R + maxReach) * 1.0001f + 1e-30f;
            reached = !(R >= 0.0f) || !(d2 > limit * limit) || !(d2 > nearestBound2);
        }
        for (uint32_t i = 0; reached && i < count; i += 8) {
            uint32_t const slot = first + i;
            uint32_t const left = count - i;
            bool const full = left > 4;
#define load(a) loadLanes(a + slot, full)
            __m256 const gx = gap(loX, hiX, load(p.px), load(p.px));
            __m256 const gy = gap(loY, hiY, load(p.py), load(p.py));
            __m256 const gz = gap(loZ, hiZ, load(p.pz), load(p.pz));
            __m256 const d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)),
                                            _mm256_mul_ps(gz, gz));
            int const lanes = left >= 8 ? 0xFF : (1 << left) - 1;
            int const m = kept(d2, load(p.radius), accV, reachV, nearV) & lanes;
            if (!m) continue;
            int const added = __builtin_popcount(static_cast<unsigned>(m));
            if (n + added > capacity) return -1;
            __m256i const order = _mm256_load_si256(reinterpret_cast<__m256i const*>(packing.lanes[m]));
            for (int k = 0; k < kFields; k++)
                _mm256_storeu_ps(f + k * kStride + n, _mm256_permutevar8x32_ps(load(from[k]), order));
            for (int j = 0; j < added; j++) {
                uint32_t const at = slot + static_cast<uint32_t>(packing.lanes[m][j]);
                samples[n + j] = p.sample[at];
                slots[n + j] = at;
            }
            n += added;
        }
#undef load
        if (block >= 0) {
            IrradiancePacked::ChildBlock const& b = p.blocks[block];
            __m256 const gx = gap(loX, hiX, _mm256_load_ps(b.lowerX), _mm256_load_ps(b.upperX));
            __m256 const gy = gap(loY, hiY, _mm256_load_ps(b.lowerY), _mm256_load_ps(b.upperY));
            __m256 const gz = gap(loZ, hiZ, _mm256_load_ps(b.lowerZ), _mm256_load_ps(b.upperZ));
            __m256 const d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)),
                                            _mm256_mul_ps(gz, gz));
            __m256i const child = _mm256_load_si256(reinterpret_cast<__m256i const*>(b.child));
            uint32_t const m = static_cast<uint32_t>(
                kept(d2, _mm256_load_ps(b.reach), accV, reachV, nearV) &
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(child, none))));
            if (m) stack.push(block, m);
        }
        if (!stack.next(p, first, count, block)) break;
    }
    return n;
}
#endif

bool IrradianceCandidates::sameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool IrradianceCandidates::gather(IrradiancePacked const& p, vec const& lo, vec const& hi, float acc,
                                  float maxReach, float nearestBound2) {
    built = 0;
    count = 0;
    bool const usable = p.buildNumber != 0 && p.nodeCount > 0 && acc > 0.0f && std::isfinite(acc) &&
                        maxReach >= 0.0f && std::isfinite(maxReach) && std::isfinite(nearestBound2) &&
                        std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) &&
                        std::isfinite(hi.x) && std::isfinite(hi.y) && std::isfinite(hi.z);
    if (!usable) return false;
    if (!fields_) {
        fields_.reset(new (std::nothrow) float[kStride * kFields]());
        samples_.reset(new (std::nothrow) illumdata const*[kStride]());
        slots_.reset(new (std::nothrow) uint32_t[kStride]());
        if (!fields_ || !samples_ || !slots_) {
            fields_.reset();
            return false;
        }
    }
    float* f = fields_.get();
    float const* from[kFields] = {p.px, p.py, p.pz, p.radius, p.nx, p.ny, p.nz, p.radiusWeight};
    for (int c = 0; c < 3; c++) {
        from[8 + c] = p.irradiance[c];
        for (int a = 0; a < 3; a++) {
            from[11 + c * 3 + a] = p.rotGrad[c][a];
            from[20 + c * 3 + a] = p.transGrad[c][a];
        }
    }

#if defined(IO_CANDIDATES_WIDE)
    int64_t const n =
        gatherSlots(p, lo, hi, acc, maxReach, nearestBound2, from, f, samples_.get(), slots_.get());
#else
    int64_t const n = -1;
#endif
    if (n < 0) {
        count = 0;
        return false;
    }
    for (int k = 0; k < kFields; k++)
        for (uint32_t i = n; i < n + 8; i++)
            f[k * kStride + i] = 0.0f;
    for (uint32_t i = n; i < n + 8; i++)
        samples_[i] = nullptr;

    px = f;
    py = f + kStride;
    pz = f + 2 * kStride;
    radius = f + 3 * kStride;
    nx = f + 4 * kStride;
    ny = f + 5 * kStride;
    nz = f + 6 * kStride;
    radiusWeight = f + 7 * kStride;
    for (int c = 0; c < 3; c++) {
        irradiance[c] = f + (8 + c) * kStride;
        for (int a = 0; a < 3; a++) {
            rotGrad[c][a] = f + (11 + c * 3 + a) * kStride;
            transGrad[c][a] = f + (20 + c * 3 + a) * kStride;
        }
    }
    sample = samples_.get();
    slot = slots_.get();
    lower = lo;
    upper = hi;
    accuracy = acc;
    reach = maxReach;
    nearest2 = nearestBound2;
    count = n;
    built = p.buildNumber;
    return true;
}

IrradianceCandidates& threadCandidates() {
    static thread_local IrradianceCandidates list;
    return list;
}
