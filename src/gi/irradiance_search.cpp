// Searches of the irradiance cache: the walk over the samples whose validity covers a point, the
// nearest-sample search and the update search.
#include "gi/irradiance_search.h"

#include "shapes/ray.h"

namespace {

// A node's children within the best distance, by the distance of their boxes, nearest first (of
// equal ones the lower octant first), each with its path: the order in which the nearest search
// visits them, so that the best distance shrinks before the farther ones are looked at.
template <class Child> struct ChildrenByDistance {
    Child child[8];
    float distance[8];
    uint64_t below[8];
    int count = 0;

    void add(Child k, float b, uint64_t path, int shift, int octant) {
        uint64_t const p = shift >= 0 ? path | (static_cast<uint64_t>(octant + 1) << shift) : path;
        int i = count++;
        for (; i > 0 && distance[i - 1] > b; i--) {
            child[i] = child[i - 1];
            distance[i] = distance[i - 1];
            below[i] = below[i - 1];
        }
        child[i] = k;
        distance[i] = b;
        below[i] = p;
    }
};

} // namespace

void ioctree_search_nearest::find_nearest(ioctreenode const* n) {
    vec const& q = *query;
    for (illumdata const* s = n->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        samplesSeen++;
        vec delta = q - s->position;
        float d2 = delta.length2();
        if (!(d2 < majorRadius)) continue;
        takeNearest(s, delta, d2);
    }
    for (int i = 0; i < 8; i++) {
        ioctreenode const* child = n->children[i].load(std::memory_order_acquire);
        if (!child) continue;
        // A sample no nearer than the best so far is never taken, one beyond the bound is not the
        // nearest: a subtree whose box lies that far holds nothing to take. (The box holds every
        // sample of the subtree, also one placed outside the scene's cube.)
        float b = child->boxDistance2(q);
        if (b < majorRadius && b <= nearestBound) find_nearest(child);
    }
}

void ioctree_search_nearest::takeNearest(illumdata const* s, vec const& delta, float d2) {
    vec const& N = hit->Ns;
    majorRadius = d2;
    float c = std::fmax(0.0f, dot(N, s->normal));
    minorRadius = c * std::fabs(dot(delta, N)) * cache->settings()->normalDistance + ioSqrt(d2);
    nearestRadius = s->radius;
    nearestAngle = c >= 1.0f ? 0.0f : floatAcos(c);
}

void ioctree_search_nearest::nearestFirst(ioctreenode const* n, uint64_t path, int shift) {
    vec const& q = *query;
    bool const exact = shift >= -4;
    for (illumdata const* s = n->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        samplesSeen++;
        considerNearest(s, (q - s->position).length2(), path, exact);
    }
    // A box as far as the best may hold a tie.
    ChildrenByDistance<ioctreenode const*> c;
    for (int o = 0; o < 8; o++) {
        ioctreenode const* k = n->children[o].load(std::memory_order_acquire);
        if (!k) continue;
        float b = k->boxDistance2(q);
        if (b <= nearest2_) c.add(k, b, path, shift, o);
    }
    for (int i = 0; i < c.count; i++)
        if (c.distance[i] <= nearest2_) nearestFirst(c.child[i], c.below[i], shift - 4);
}

#if defined(__SSE2__)
void ioctree_search_nearest::nearestFirstPacked(IrradiancePacked const& p, int32_t index, uint64_t path,
                                                int shift) {
    IrradiancePacked::Node const& n = p.nodes[index];
    vec const& q = *query;
    bool const exact = shift >= -4;
    if (n.count) {
        samplesSeen += n.count;
        __m128 const qx = _mm_set1_ps(q.x), qy = _mm_set1_ps(q.y), qz = _mm_set1_ps(q.z);
        alignas(16) float d2s[4];
        for (uint32_t i = 0; i < n.count; i += 4) {
            uint32_t const slot = n.first + i;
            __m128 const dx = _mm_sub_ps(qx, _mm_loadu_ps(p.px + slot));
            __m128 const dy = _mm_sub_ps(qy, _mm_loadu_ps(p.py + slot));
            __m128 const dz = _mm_sub_ps(qz, _mm_loadu_ps(p.pz + slot));
            __m128 const d2 =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            _mm_store_ps(d2s, d2);
            // The lanes as near as the best so far when the four were loaded, in list order; the
            // best only shrinks, and considerNearest compares again with it.
            int const lanes = n.count - i >= 4 ? 0xF : (1 << (n.count - i)) - 1;
            for (int m = _mm_movemask_ps(_mm_cmple_ps(d2, _mm_set1_ps(nearest2_))) & lanes; m; m &= m - 1) {
                int const l = __builtin_ctz(static_cast<unsigned>(m));
                considerNearest(p.sample[slot + l], d2s[l], path, exact);
            }
        }
    }
    ChildrenByDistance<int32_t> c;
    for (int o = 0; o < 8; o++) {
        int32_t k = n.child[o];
        if (k < 0) continue;
        float b = p.nodes[k].boxDistance2(q);
        if (b <= nearest2_) c.add(k, b, path, shift, o);
    }
    for (int i = 0; i < c.count; i++)
        if (c.distance[i] <= nearest2_) nearestFirstPacked(p, c.child[i], c.below[i], shift - 4);
}
#endif

#if defined(IO_WIDE_WALK)
template <class V>
void ioctree_search_nearest::nearestLanes(IrradiancePacked const& p, uint32_t slot, int lanes, uint64_t path,
                                          bool exact) {
    using F = typename V::F;
    vec const& q = *query;
    F const dx = V::sub(V::set1(q.x), V::load(p.px + slot));
    F const dy = V::sub(V::set1(q.y), V::load(p.py + slot));
    F const dz = V::sub(V::set1(q.z), V::load(p.pz + slot));
    F const d2 = V::add(V::add(V::mul(dx, dx), V::mul(dy, dy)), V::mul(dz, dz));
    alignas(32) float d2s[8];
    V::store(d2s, d2);
    // As in nearestFirstPacked: the lanes as near as the best when they were loaded.
    for (int m = V::mask(V::le(d2, V::set1(nearest2_))) & lanes; m; m &= m - 1) {
        int const l = __builtin_ctz(static_cast<unsigned>(m));
        considerNearest(p.sample[slot + l], d2s[l], path, exact);
    }
}

void ioctree_search_nearest::nearestFirstPackedWide(IrradiancePacked const& p, uint32_t first, uint32_t count,
                                                    int32_t block, uint64_t path, int shift) {
    bool const exact = shift >= -4;
    if (count) {
        samplesSeen += count;
        // No sample lies nearer than the box of the node's own samples: where that is farther
        // than the best so far, none of them can be taken.
        bool reached = true;
        if (count > IrradiancePacked::ownFrom) {
            IrradiancePacked::Own const& o = p.own[first / 4];
            reached = !(ownBoxDistance2(o, _mm_setr_ps(query->x, query->y, query->z, 0.0f)) > nearest2_);
        }
        for (uint32_t i = 0; reached && i < count;) {
            uint32_t const left = count - i;
            if (left > 4) {
                nearestLanes<IoLanes8>(p, first + i, left >= 8 ? 0xFF : (1 << left) - 1, path, exact);
                i += 8;
            } else {
                nearestLanes<IoLanes4>(p, first + i, (1 << left) - 1, path, exact);
                i += 4;
            }
        }
    }
    if (block < 0) return;
    IrradiancePacked::ChildBlock const& b = p.blocks[block];
    __m256 const inf = _mm256_set1_ps(INFINITY);
    __m256 const d2 = childBoxDistance2(b, *query);
    __m256i const child = _mm256_load_si256(reinterpret_cast<__m256i const*>(b.child));
    // The children within the best distance in the order ChildrenByDistance gives (nearest
    // first, of equal ones the lower octant first), each taken when its box still lies no
    // farther than the best: the least left is picked at each turn instead of sorting them all,
    // as most are passed over once the nearest has shrunk the best. A child taken or out of
    // reach lies at infinity.
    __m256 left = _mm256_blendv_ps(
        inf, d2,
        _mm256_and_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(nearest2_), _CMP_LE_OS),
                      _mm256_castsi256_ps(_mm256_cmpgt_epi32(child, _mm256_set1_epi32(-1)))));
    __m256i const octants = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (;;) {
        __m256 least = _mm256_min_ps(left, _mm256_permute2f128_ps(left, left, 1));
        least = _mm256_min_ps(least, _mm256_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
        least = _mm256_min_ps(least, _mm256_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
        float const distance = _mm256_cvtss_f32(least);
        if (!(distance <= nearest2_)) break;
        int const o =
            __builtin_ctz(static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(left, least, _CMP_EQ_OQ))));
        left = _mm256_blendv_ps(left, inf,
                                _mm256_castsi256_ps(_mm256_cmpeq_epi32(octants, _mm256_set1_epi32(o))));
        // The entry may lead past nodes that hold nothing and have one child (ChildBlock::chain):
        // their octants go into the path as if they had been walked.
        int const passed = static_cast<int>(b.chain[o] & 15u);
        uint64_t below = path;
        if (shift >= 0) {
            uint64_t const octants = b.chain[o] >> 4;
            int const rest = shift - 4 * passed;
            below |= static_cast<uint64_t>(o + 1) << shift | (rest >= 0 ? octants << rest : octants >> -rest);
        }
        nearestFirstPackedWide(p, b.first[o], b.count[o], b.block[o], below, shift - 4 - 4 * passed);
    }
}
#endif

#if defined(IO_WIDE_WALK)
bool ioctree_search_nearest::nearestFromCandidates(IrradianceCandidates const& c) {
    if (!(c.nearest2 >= 0.0f)) return false;
    vec const& q = *query;
    __m256 const qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qz = _mm256_set1_ps(q.z);
    float best = INFINITY;
    int64_t at = -1;
    alignas(32) float d2s[8];
    for (uint32_t i = 0; i < c.count; i += 8) {
        __m256 const dx = _mm256_sub_ps(qx, _mm256_loadu_ps(c.px + i));
        __m256 const dy = _mm256_sub_ps(qy, _mm256_loadu_ps(c.py + i));
        __m256 const dz = _mm256_sub_ps(qz, _mm256_loadu_ps(c.pz + i));
        __m256 const d2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
        int const lanes = c.count - i >= 8 ? 0xFF : (1 << (c.count - i)) - 1;
        int m = _mm256_movemask_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(best), _CMP_LT_OS)) & lanes;
        if (!m) continue;
        _mm256_store_ps(d2s, d2);
        for (; m; m &= m - 1) {
            int const l = __builtin_ctz(static_cast<unsigned>(m));
            if (d2s[l] < best) {
                best = d2s[l];
                at = i + l;
            }
        }
    }
    samplesSeen += c.count;
    // A sample missing from the list lies farther from the box, and so from the query, than the
    // list's promise: where the best is within it, nothing missing is as near.
    if (at < 0 || !(best <= c.nearest2)) return false;
    nearest_ = c.sample[at];
    nearest2_ = best;
    tied_ = false;
    return true;
}
#endif

void ioctree_search_nearest::nearestSearch(ioctreenode const* root) {
#if defined(__SSE2__)
    if (IrradiancePacked const* p = cache->packedView()) {
#if defined(IO_WIDE_WALK)
        if (p->wide)
            nearestFirstPackedWide(*p, p->nodes[0].first, p->nodes[0].count, p->nodes[0].block, 0, 60);
        else
#endif
            nearestFirstPacked(*p, 0, 0, 60);
    } else
#endif
        nearestFirst(root, 0, 60);
}

void ioctree_search_nearest::find_nearest_and_search(int thread) {
    ilum_tree_settings const& s = *cache->settings();
    minorRadius = majorRadius = FLT_MAX;
    largestAngle = s.angularDensity;
    ioctreenode const* root = cache->root();
    if (!root) return;
    if (thread >= 0) cache->readLock(thread);
    // The nearest sample from one search, nearest subtrees first. Only where two lie at the same
    // least distance 16 levels down does the walk in octant order pick the first of them,
    // looking only where one may lie.
    nearest_ = nullptr;
    nearest2_ = FLT_MAX;
    tied_ = false;
    // A thread's list of the samples near its last lookups serves this one when the query lies
    // in its box (lookups of a render only read the copy it came from).
#if defined(IO_WIDE_WALK)
    IrradianceCandidates* list = nullptr;
    bool inList = false;
    IrradiancePacked const* copy = cache->packedView();
    if (copy && copy->wide) {
        list = &threadCandidates();
        inList = list->covers(*copy, *query, accuracy);
    }
    if (!(inList && nearestFromCandidates(*list)))
#endif
        nearestSearch(root);
    if (tied_) {
        nearestBound = nearest2_;
        find_nearest(root);
        nearestBound = INFINITY;
    } else if (nearest_) {
        takeNearest(nearest_, *query - nearest_->position, nearest2_);
    }
    float r = std::fmax(0.0f, minorRadius - nearestRadius * s.missingBlur * accuracy);
    minorRadius = majorRadius = r;
    if (s.missingBlur > 0.0f && nearestAngle / s.missingBlur > largestAngle)
        largestAngle = nearestAngle / s.missingBlur;
#if defined(IO_WIDE_WALK)
    if (list) {
        prepareWalk();
        if (inList && footprintReach <= list->reach) {
            list->hits++;
        } else if (list->pause) {
            // The last box's samples did not fit: walk the copy for a few lookups before trying again.
            list->pause--;
            inList = false;
        } else {
            // A new box around this query, its half edge half the distance of the nearest sample
            // (consecutive lookups of a render lie a few hundredths of that apart; a larger box
            // serves more of them but holds more samples that each lookup tests). A lookup in it
            // finds its nearest sample in the list: that lies no farther than this one's nearest
            // plus the way across the box. Its reach may grow by the half edge.
            list->misses++;
            float const dn = nearest_ || tied_ ? std::sqrt(nearest2_) : -1.0f;
            float const h = dn > 0.0f ? 0.5f * dn : 0.0f;
            vec const hv(h, h, h);
            float const d0 = (dn + 2.0f * h) * 1.001f;
            float const d02 = dn >= 0.0f && d0 * d0 < FLT_MAX ? d0 * d0 : -1.0f;
            inList = list->gather(*copy, *query - hv, *query + hv, accuracy, footprintReach + h, d02);
            if (!inList) list->pause = 8;
        }
        if (inList) {
            walkCandidates(*list);
            if (thread >= 0) cache->readUnlock();
            return;
        }
    }
#endif
    walk(root);
    if (thread >= 0) cache->readUnlock();
}

void ioctree_search_update::update(ioctreenode const* n) {
    cache->markPackedStale();
    prepareReach();
    updateNode(n);
}

void ioctree_search_update::updateNode(ioctreenode const* n) {
    ilum_tree_settings const& s = *cache->settings();
    vec const& q = *query;
    vec const& N = hit->Ns;
    float const Rl = accuracy * nearestRadius;
    float const angular = s.angularDensity;
    for (illumdata const* x = n->samples.load(std::memory_order_acquire); x;
         x = x->next.load(std::memory_order_acquire)) {
        samplesSeen++;
        vec delta = q - x->position;
        float d = ioSqrt(delta.length2());
        if (d > 0.0f) d = d - minorRadius - std::fabs(dot(axis, delta)) / d;
        if (!(d < Rl)) continue;
        float c = std::fmax(0.0f, dot(N, x->normal));
        float e = std::fabs(dot(delta, N)) * s.normalDistance * c + d;
        if (!(e < Rl)) continue;
        float angle = c >= 1.0f ? 0.0f : floatAcos(c);
        if (!(angle < angular)) continue;
        float w = (1.0f - angle / angular) * nearestAngle * (1.0f - std::fmax(e, 0.0f) / Rl);
        add_found(*this, *x, w, delta);
        weightSum += w;
    }
    for (int i = 0; i < 8; i++) {
        ioctreenode const* child = n->children[i].load(std::memory_order_acquire);
        if (child && mayReach(*child, Rl)) updateNode(child);
    }
}

void IrradianceOctree::ioctree_search_func(Ray const& ray, ioctree_search_base& s, int thread) {
    ilum_tree_settings const& set = *settings_;
    s.search(thread);
    if (s.unbiasedWeightSum > set.minWeight) return;
    if (!(ray.flags & RAYF_DIFFERENTIALS)) {
        s.unbiasedWeightSum = 0.0f;
        return;
    }
    float cap = std::fmin(s.footprintCap * set.boxPixelScale, set.gradientMaxDistance);
    vec const& dx = ray.rd.dPdx;
    vec const& dy = ray.rd.dPdy;
    float a = std::fmin(dx.length(), cap), b = std::fmin(dy.length(), cap);
    auto anisotropic = [&](vec const& longAxis, float longer, float shorter) {
        float major = longer;
        if (shorter > 0.0f && longer / shorter > set.maxAnisotropy) major = set.maxAnisotropy * shorter;
        s.minorRadius = shorter;
        s.majorRadius = major;
        s.axis = major > 0.0f ? longAxis * ((major - shorter) / major) : vec(0.0f, 0.0f, 0.0f);
    };
    if (a > b)
        anisotropic(dx, a, b);
    else if (a < b)
        anisotropic(dy, b, a);
    else
        s.minorRadius = s.majorRadius = a;
    s.minorRadius *= set.pixelMultiplier;
    s.majorRadius *= set.pixelMultiplier;
    if (set.aaMultiplies >= 0) {
        for (int pass = 0; pass <= set.aaMultiplies; pass++) {
            s.clear();
            s.search(thread);
            if (s.unbiasedWeightSum > set.minWeight) return;
            if (!(ray.flags & 0x20)) break;
            s.minorRadius *= set.aaMultiplier;
            s.majorRadius *= set.aaMultiplier;
        }
    }
    s.unbiasedWeightSum = 0.0f;
}
