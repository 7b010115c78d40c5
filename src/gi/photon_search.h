// Searches of a built photon map: the adaptive radius, the cone filter with its edge correction,
// the weighted average and smooth interpolation of precomputed maps, the nearest photon, the tube
// search for volume photons, and the nearest-photon insert of accumulating maps. Every search is
// a small record on the caller's stack; the map is only read, nothing allocates or locks.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/rgb.h"
#include "core/vec.h"
#include "gi/photon_map.h"
#include "gi/photon_search_info.h"

struct prand_ctx;
struct RayCore;

// sqrt(x) from a reciprocal-square-root estimate and one Newton step; 0 for x = 0.
inline float photonSqrt(float x) {
    if (!(x > 0.0f)) return 0.0f;
#if defined(__SSE__)
    float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
#else
    float y = 1.0f / std::sqrt(x);
#endif
    return x * y * (3.0f - x * y * y) * 0.5f;
}

// The packed normal dotted with a unit normal: 127 per unit of cosine.
inline float photonNormalDot(vec const& n, Photon const* p) {
    return n.x * p->normal[0] + n.y * p->normal[1] + n.z * p->normal[2];
}

// The cosine limit of the normal test at 127 per unit (0.3).
constexpr float photonNormalLimit = 38.1f;

struct PhotonmapSearchBase {
    vec q;
    PhotonMap const* map;
    float radius;
    RayCore* visibility; // null: no visibility test
    vec normal;
    float normalDist;

    // Squared distance with the offset along the query normal weighted by normalDist.
    float discDistance2(Photon const* p) const { return discDistance2(p->position); }
    float discDistance2(vec const& position) const {
        vec d = q - position;
        float h = normalDist * dot(normal, d);
        return d.length2() + h * h;
    }
    // Whether the query's normal and weight keep every squared disc distance to a photon of the
    // cells a number (never NaN): then a photon the cells leave out is one the tree's searches
    // find out of range too.
    bool measurableByCells() const {
        float const limit = 1048576.0f; // 2^20
        return std::fabs(normal.x) <= limit && std::fabs(normal.y) <= limit && std::fabs(normal.z) <= limit &&
               std::fabs(normalDist) <= limit;
    }
    bool normalCondition(Photon const* p) const { return photonNormalDot(normal, p) > photonNormalLimit; }
    bool visible(Photon const* p) const { return !visibility || raytraceVisibilityCheck(p); }
    bool raytraceVisibilityCheck(Photon const* p) const;
    // The query from a shading ray: hit point, shading normal, the map's normal weight.
    void setFromRay(PhotonMap const* m, RayCore const& ray);
    // The visibility ray from the shading ray (origin moved off the surface), used by the tests.
    static void makeVisibilityRay(RayCore const& ray, RayCore* out);
};

// Descent by radius: the right child first, the left one while the split is within reach; each
// photon reached goes to the kind's searchLeaf, which may shrink the radius or end the search
// (done()).
template <class S> inline void photonKdSearch(S& s, kdel const* e) {
    while (e) {
        if (e->isPhoton()) {
            s.searchLeaf(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        float qa = s.q[n->axis()];
        if (n->split < qa + s.radius) {
            // A photon there is taken without a call.
            kdel const* right = n->right;
            if (right && right->isPhoton())
                s.searchLeaf(static_cast<Photon const*>(right));
            else
                photonKdSearch(s, right);
            if (s.done()) return;
        }
        if (n->split <= qa - s.radius) return;
        e = n->left;
    }
}

// Nearer child first, the other only while the shrinking radius still reaches it; each photon
// reached goes to the kind's insert.
template <class S> inline void photonKdSearchOrdered(S& s, kdel const* e) {
    while (e) {
        if (e->isPhoton()) {
            s.insert(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        float d = s.q[n->axis()] - n->split;
        if (d < 0.0f) {
            photonKdSearchOrdered(s, n->left);
            if (!(d + s.radius >= 0.0f)) return;
            e = n->right;
        } else {
            photonKdSearchOrdered(s, n->right);
            if (!(d - s.radius <= 0.0f)) return;
            e = n->left;
        }
    }
}

// The offsets of a kd cell from the query along the three axes (0 along an axis whose range
// holds the query's coordinate): no photon of the cell lies nearer the query than the root of the
// sum of their squares, and none nearer in disc distance either. Kept in one register where
// there is SSE (an offset stored by axis into memory and read back would stall each node).
#if defined(__SSE__)
struct PhotonKdOffsets {
    __m128 v;

    static PhotonKdOffsets zero() { return PhotonKdOffsets{_mm_setzero_ps()}; }
    void set(int axis, float d) {
        alignas(16) static const uint32_t lanes[3][4] = {{~0u, 0, 0, 0}, {0, ~0u, 0, 0}, {0, 0, ~0u, 0}};
        __m128 m = _mm_load_ps(reinterpret_cast<float const*>(lanes[axis]));
        v = _mm_or_ps(_mm_andnot_ps(m, v), _mm_and_ps(m, _mm_set1_ps(d)));
    }
    float length2() const {
        __m128 s = _mm_mul_ps(v, v);
        __m128 t = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_movehl_ps(s, s)));
    }
};
#else
struct PhotonKdOffsets {
    float a[3];

    static PhotonKdOffsets zero() { return PhotonKdOffsets{{0.0f, 0.0f, 0.0f}}; }
    void set(int axis, float d) { a[axis] = d; }
    float length2() const { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }
};
#endif

// The descent of photonKdSearchOrdered by the distance of the cells: the nearer child first,
// the other while its cell lies within the kind's radius (which may shrink) of the query q (its
// coordinates by axis), so that the cells beyond the radius at a corner are left out too. For
// searches whose answer does not depend on the order, with a radius that carries a margin for
// the rounding of the offsets.
template <class S, int room = 48>
inline void photonKdSearchOrderedNear(S& s, kdel const* e, float const* q, PhotonKdOffsets off) {
    // The farther children still to look at, each with its cell's offsets, the last one on top:
    // each is taken once the nearer subtree is done, as a call for the nearer one would take it,
    // and only while the radius, which may have shrunk meanwhile, still reaches its cell. Deeper
    // than the room here, the nearer subtree gets a call of its own.
    struct Far {
        kdel const* e;
        PhotonKdOffsets off;
    };
    Far far[room];
    int top = 0;
    for (;;) {
        while (e) {
            if (e->isPhoton()) {
                s.insert(static_cast<Photon const*>(e));
                break;
            }
            kdnode const* n = static_cast<kdnode const*>(e);
            int a = n->axis();
            float d = q[a] - n->split;
            kdel const* near = d < 0.0f ? n->left : n->right;
            kdel const* other = d < 0.0f ? n->right : n->left;
            PhotonKdOffsets beyond = off;
            beyond.set(a, d < 0.0f ? -d : d);
            if (top < room && !(near && near->isPhoton())) {
                far[top++] = Far{other, beyond};
                e = near;
                continue;
            }
            // A photon (taken here) or a subtree past the room (a call); then the farther child.
            if (near && near->isPhoton())
                s.insert(static_cast<Photon const*>(near));
            else
                photonKdSearchOrderedNear<S, room>(s, near, q, off);
            if (!(beyond.length2() <= s.radius * s.radius)) break;
            e = other;
            off = beyond;
        }
        for (;;) {
            if (top == 0) return;
            Far const& f = far[--top];
            if (f.off.length2() <= s.radius * s.radius) {
                e = f.e;
                off = f.off;
                break;
            }
        }
    }
}

// The descent of photonKdSearch for kinds whose radius stays through the search: the same
// photons in the same order (the right child's subtree before the left one), so that sums come
// out the same to the bit. The bounds of the split tests are formed once, as the descent forms
// them at each node; the left children wait on a stack of their own instead of the calls for the
// right ones. Deeper than its room, a right child gets a call.
template <class S, int room = 48> inline void photonKdSearchFixed(S& s, kdel const* e) {
    float const r = s.radius;
    float const hi[3] = {s.q.x + r, s.q.y + r, s.q.z + r};
    float const lo[3] = {s.q.x - r, s.q.y - r, s.q.z - r};
    kdel const* left[room];
    int top = 0;
    for (;;) {
        while (e) {
            if (e->isPhoton()) {
                s.searchLeaf(static_cast<Photon const*>(e));
                break;
            }
            kdnode const* n = static_cast<kdnode const*>(e);
            int a = n->axis();
            float split = n->split;
            bool toLeft = !(split <= lo[a]);
            if (!(split < hi[a])) {
                e = toLeft ? n->left : nullptr;
                continue;
            }
            if (toLeft) {
                if (top == room) {
                    photonKdSearchFixed<S, room>(s, n->right);
                    e = n->left;
                    continue;
                }
                left[top++] = n->left;
            }
            e = n->right;
        }
        if (top == 0) return;
        e = left[--top];
    }
}

// Counting (radius sizing), the nearest photon, and the first photon of an insertion tree.
struct PhotonmapSearchCounting : PhotonmapSearchBase {
    int found = 0;
    Photon const* photon = nullptr;
    int mode = 0;

    // Photons within the radius that pass the normal test (no visibility test).
    int countRange(kdel const* root);
    // The nearest photon in range that passes the normal (and visibility) test; the radius shrinks
    // to each one accepted. Null when none.
    Photon const* findNearest(kdel const* root);
    // The first photon of an insertion tree's lists within the disc distance and normal test.
    Photon const* testRangeSafeList(kdel const* root);
    // Chooses the radius; false when the search gave up (nothing found by the give-up radius).
    // The counts of every step come from one search of the tree (see leastDistances).
    bool findFilterSize(PhotonSearchInfo const& info, prand_ctx* rnd);
    // The same choice with a count of the tree at every step; the one-pass search falls back on
    // it where there are more steps than it holds.
    bool findFilterSizeStepwise(PhotonSearchInfo const& info, prand_ctx* rnd);

    void searchLeaf(Photon const* p);
    void insert(Photon const* p);
    bool done() const { return mode == modeList && photon; }
    enum { modeCount, modeNearest, modeList };

private:
    // The radius after r: grown by the step factor, or the maximum where that does not grow it.
    static float nextStep(float r, PhotonSearchInfo const& info);
};

// The photons that pass the normal test counted by the radius step that first holds them, for
// steps 0 to last. Once the steps up to some j hold the wanted count, the steps after j are never
// taken and the descent shrinks to step j's radius: one search answers every step's count.
struct PhotonmapSearchStepCounts : PhotonmapSearchBase {
    static constexpr int maxSteps = 64;
    float step2[maxSteps]; // squared radius of each step (ascending), as the stepwise count squares it
    float stepRadius[maxSteps];
    int counts[maxSteps];
    int last = 0;       // the last step still wanted
    int wanted = 0;     // the count a step stops at
    int held = 0;       // photons counted by the steps up to last
    int heldBefore = 0; // photons counted by the steps before last

    // Inline in the descent; the rare end of the steps is a call.
    void insert(Photon const* p) { insertAt(p, discDistance2(p)); }
    // A photon at squared disc distance d2.
    void insertAt(Photon const* p, float d2) {
        if (!(d2 <= step2[last]) || !normalCondition(p)) return;
        countAt(d2);
    }
    // A photon within the last step's radius that passes the normal test.
    void countAt(float d2) {
        // The squared radii grow with the step, so the steps that hold the photon are the last
        // ones from its own on: it is the step below the last by as many as hold it before the
        // last. Counted without a branch on where it lies, which no predictor foresees (four
        // steps at a time where there is SSE).
        int below = 0;
        int j = 0;
#if defined(__SSE__)
        static constexpr int bitsIn[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        __m128 const v = _mm_set1_ps(d2);
        for (; j + 4 <= last; j += 4)
            below += bitsIn[_mm_movemask_ps(_mm_cmple_ps(v, _mm_loadu_ps(step2 + j)))];
#endif
        for (; j < last; j++)
            below += d2 <= step2[j];
        counts[last - below]++;
        held++;
        // The steps end at the first one whose count, with those before it, holds the wanted
        // count: one before the last only once the photons before the last hold it (counted
        // without a branch on where the photon lies, as above).
        heldBefore += below > 0;
        if (heldBefore >= wanted) endSteps();
    }
    void endSteps();
};

// Irradiance with the cone filter and the edge correction.
struct PhotonmapSearchConeSum : PhotonmapSearchBase {
    int count = 0;
    rgb sum{0, 0, 0};
    float edgeMin = 0.0f; // smallest squared distance of an edge photon
    int edges = 0;
    // A photon of the map the query stands on (a precomputed point copied from it), or null: it is
    // left out once. Every photon lands where the light's density is, so a query on one meets it
    // at the filter's peak on top of the photons around it, and the estimate there lies 3 / N
    // above the light (N the photons the disc holds): a few percent at the usual hundred.
    Photon const* own = nullptr;

    void sumRange();
    // The same sum from the map's cells, the photons taken in the order of the kd descent: false,
    // with nothing summed, where only the descent can tell (a photon in range on the edge of the
    // box its split tests form), or where the cells' box holds too many photons to be the
    // cheaper walk.
    bool sumRangeCells(PhotonCells const& cells);
    // Inline in the descent, where most photons reached lie beyond the radius.
    void searchLeaf(Photon const* p) {
        float d2 = discDistance2(p);
        if (d2 > radius * radius) return;
        add(p, d2);
    }
    // A photon within the radius at squared disc distance d2.
    void add(Photon const* p, float d2) {
        if (d2 == 0.0f && own && p->position == own->position &&
            std::memcmp(p->normal, own->normal, sizeof p->normal) == 0) {
            own = nullptr;
            return;
        }
        addFacing(p, d2, photonNormalDot(normal, p));
    }
    // The same with the photon's normal dotted with the query's (photonNormalDot).
    void addFacing(Photon const* p, float d2, float nd) {
        if (nd > photonNormalLimit && visible(p)) {
            float w = 1.0f - photonSqrt(d2) / radius;
            sum.r += p->power.r * w;
            sum.g += p->power.g * w;
            sum.b += p->power.b * w;
            count++;
        } else if (nd > -photonNormalLimit) {
            // A photon on a surface at a steep angle to the query's, as at an edge.
            if (d2 < edgeMin) edgeMin = d2;
            edges++;
        }
    }
    bool done() const { return false; }
    // The edge-corrected cone normalisation of the sum (after the photons were gathered).
    void finish();
};

// Weighted average of a precomputed map's values (cone weights).
struct PhotonmapSearchConeSumAvg : PhotonmapSearchBase {
    rgb sum{0, 0, 0};
    float weight = 0.0f;

    void avgRange();
    void searchLeaf(Photon const* p);
    bool done() const { return false; }
};

// Smooth interpolation of a precomputed map (weights r^2 - d^2).
struct PhotonmapSearchCountingColor : PhotonmapSearchBase {
    float weight = 0.0f;
    rgb sum{0, 0, 0};

    // The interpolated value into out; returns the total weight.
    float interpolatePrecached(rgb* out);
    void searchLeaf(Photon const* p);
    bool done() const { return false; }
};

// The same along a segment: m sample points c + A t, t from -0.5 to 0.5.
struct PhotonmapSearchCountingColorElliptical : PhotonmapSearchCountingColor {
    vec axisVector;
    int samples = 1;

    float interpolatePrecached(rgb* out);
    void searchLeaf(Photon const* p);
    void search(kdel const* e);
};

// Photon power inside a tube around a segment, for volume photons.
struct PhotonmapSearchTube : PhotonmapSearchBase {
    Cube box;
    rgb extinction;
    rgb sum{0, 0, 0};
    line segment;  // origin and direction x length
    line unitLine; // origin and unit direction
    float dirDotOrigin;
    float length;

    void volumeSearchWithFilter(kdel const* e);
    void searchLeaf(Photon const* p);
    bool meets() const;
};

// The k nearest photons passing the normal test within a disc bound (k = 1 for accumulating
// maps); the result array lives in the record.
template <int K> struct KdKNNSearch : PhotonmapSearchBase {
    float discBound2;
    float dist2[K];
    Photon const* element[K];
    int found = 0;
    float worst = FLT_MAX;

    // Query, the disc bound r and the descent radius r x (1 + 2^-17).
    void init(PhotonMap const* m, vec const& position, vec const& n, float r) {
        q = position;
        map = m;
        normal = n;
        normalDist = m->normalDist;
        visibility = nullptr;
        discBound2 = r * r;
        radius = r * 1.0000100135803223f;
        worst = FLT_MAX;
        found = 0;
    }
    void insert(Photon const* p) {
        if (!normalCondition(p)) return;
        if (!(discDistance2(p) < discBound2)) return;
        float d2 = (q - p->position).length2();
        if (d2 > worst) return;
        int lo = 0, hi = found;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (dist2[mid] <= d2)
                lo = mid + 1;
            else
                hi = mid;
        }
        int last = found < K ? found : K - 1;
        for (int i = last; i > lo; i--) {
            dist2[i] = dist2[i - 1];
            element[i] = element[i - 1];
        }
        if (lo < K) {
            dist2[lo] = d2;
            element[lo] = p;
            if (found < K) found++;
        }
        if (found == K) {
            worst = dist2[K - 1];
            radius = std::sqrt(worst) * 1.0000100135803223f;
        }
    }
    void search(kdel const* root) { photonKdSearchOrdered(*this, root); }
};
