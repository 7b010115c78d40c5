// Searches of a built photon map: adaptive radius, cone filter, weighted and smooth averages of
// precomputed maps, nearest photon and visibility checks.
#include "gi/photon_search.h"

#include <algorithm>
#include <cmath>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "core/math_constants.h"

// ---------------------------------------------------------------------------------------------
// Settings

void PhotonSearchInfo::setMaxSteps(float n) {
    if (n > 1.0f) {
        double f = std::pow(static_cast<double>(maxRadius) / static_cast<double>(radius), 1.0 / n);
        if (f >= 1.0) {
            stepFactor = static_cast<float>(f);
            return;
        }
    }
    stepFactor = 0.0f;
    maxRadius = 0.0f;
}

void PhotonSearchInfo::showValues(PGTextStream& out) const {
    PGTextStreamSpecial eol = static_cast<PGTextStreamSpecial>(1);
    if (maxRadius > radius) {
        out << "      N         : " << count << eol;
        out << "      Min radius: " << radius << eol;
        out << "      Max radius: " << maxRadius << eol;
        float ratio = maxRadius / radius;
        if (ratio > 0.0f)
            out << "      Steps     : " << static_cast<float>(std::log(ratio) / std::log(stepFactor)) << eol;
    } else {
        out << "      Radius    : " << radius << eol;
    }
}

// ---------------------------------------------------------------------------------------------
// Common parts

void PhotonmapSearchBase::setFromRay(PhotonMap const* m, RayCore const& ray) {
    q = ray.hitPoint;
    map = m;
    radius = 0.0f;
    visibility = nullptr;
    normal = ray.N;
    normalDist = m->normalDist;
}

void PhotonmapSearchBase::makeVisibilityRay(RayCore const& ray, RayCore* out) {
    *out = ray;
    out->flags = ray.flags & ~static_cast<uint32_t>(RAYF_DIFFERENTIALS);
    vec o = ray.hitPoint + ray.Ng * surfaceOffset(ray.hitPoint);
    out->origin = o + ray.N * surfaceOffset(o);
}

bool PhotonmapSearchBase::raytraceVisibilityCheck(Photon const* p) const {
    RayCore& r = *visibility;
    vec target = p->position + r.N * surfaceOffset(p->position);
    vec d = target - r.origin;
    float len = d.length();
    if (!(len > 0.0f)) return true;
    r.direction = d / len;
    OctElement* leaf = r.leaf;
    float hit = r.tracez(len);
    r.leaf = leaf;
    return len <= hit;
}

// ---------------------------------------------------------------------------------------------
// Counting, nearest, insertion-tree lists

void PhotonmapSearchCounting::searchLeaf(Photon const* p) {
    switch (mode) {
    case modeCount:
        if (discDistance2(p) <= radius * radius && normalCondition(p)) found++;
        return;
    case modeNearest:
        insert(p);
        return;
    default:
        for (; p; p = p->link.next) {
            vec d = q - p->position;
            float h = normalDist * dot(normal, d);
            if (d.length2() + h * h <= radius * radius && normalCondition(p)) {
                photon = p;
                return;
            }
        }
    }
}

void PhotonmapSearchCounting::insert(Photon const* p) {
    float d2 = discDistance2(p);
    if (!(d2 <= radius * radius) || !normalCondition(p) || !visible(p)) return;
    photon = p;
    radius = photonSqrt(d2);
}

int PhotonmapSearchCounting::countRange(kdel const* root) {
    mode = modeCount;
    found = 0;
    photonKdSearch(*this, root);
    return found;
}

Photon const* PhotonmapSearchCounting::findNearest(kdel const* root) {
    mode = modeNearest;
    photon = nullptr;
    photonKdSearchOrdered(*this, root);
    return photon;
}

Photon const* PhotonmapSearchCounting::testRangeSafeList(kdel const* root) {
    mode = modeList;
    photon = nullptr;
    photonKdSearch(*this, root);
    return photon;
}

bool PhotonmapSearchCounting::findFilterSizeStepwise(PhotonSearchInfo const& info, prand_ctx* rnd) {
    float r = info.radius;
    float maximum = info.maxRadius;
    if (maximum <= 0.0f) {
        radius = r;
        return true;
    }
    if (info.jitter > 0.0f) r = (rand(rnd) * info.jitter + 1.0f) * r;
    kdel const* root = map->root();
    int n = 0;
    if (r >= maximum) {
        // Already at the maximum: count there so that an empty neighbourhood still gives up.
        radius = maximum;
        return countRange(root) > 0;
    }
    for (;;) {
        radius = r;
        n = countRange(root);
        if (n == 0 && r >= info.giveUpRadius) return false;
        if (n >= info.count) break;
        r = nextStep(r, info);
        if (r >= maximum) break;
    }
    radius = r < maximum ? r : maximum;
    return n > 0;
}

float PhotonmapSearchCounting::nextStep(float r, PhotonSearchInfo const& info) {
    // A step factor that does not grow the radius would never reach the maximum (nor one too
    // close to 1 to change the float).
    float next = r * info.stepFactor;
    return info.stepFactor > 1.0f && next > r ? next : info.maxRadius;
}

void PhotonmapSearchStepCounts::endSteps() {
    // The first step that holds the wanted count ends the steps: nothing beyond its radius can
    // change a count that is taken.
    int n = 0;
    for (int j = 0; j < last; j++) {
        n += counts[j];
        if (n >= wanted) {
            last = j;
            held = n;
            heldBefore = n - counts[j];
            // The margin covers the rounding of the descent's coordinate differences.
            radius = stepRadius[j] * 1.0001f + FLT_MIN;
            return;
        }
    }
}

namespace {

// Whether a photon within the squared disc distance bound2 passes the normal test. The descent
// takes the nearer child first with the radius of the step counts (the margin included) and ends
// at the first such photon. The farther children wait on a stack of their own, each put there
// only while the radius, which stays, reaches it: the photons and their order are those of the
// descent that calls itself for the nearer child. Deeper than the stack holds, the nearer child
// gets a call of its own.
bool anyPhotonWithin(PhotonmapSearchBase const& s, kdel const* e, float bound2) {
    constexpr int room = 64;
    float const r = s.radius;
    float const q[3] = {s.q.x, s.q.y, s.q.z};
    kdel const* far[room];
    int top = 0;
    for (;;) {
        if (!e) {
            if (top == 0) return false;
            e = far[--top];
            continue;
        }
        if (e->isPhoton()) {
            Photon const* p = static_cast<Photon const*>(e);
            if (s.discDistance2(p) <= bound2 && s.normalCondition(p)) return true;
            if (top == 0) return false;
            e = far[--top];
            continue;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        float d = q[n->axis()] - n->split;
        kdel const* near = n->left;
        kdel const* other = n->right;
        bool reach = d + r >= 0.0f;
        if (!(d < 0.0f)) {
            near = n->right;
            other = n->left;
            reach = d - r <= 0.0f;
        }
        if (reach) {
            if (top == room) {
                if (anyPhotonWithin(s, near, bound2)) return true;
                e = other;
                continue;
            }
            far[top++] = other;
        }
        e = near;
    }
}

// The most photons a walk over the cells' box takes on; beyond them the kd descent, which
// narrows as it goes, is the cheaper walk.
constexpr uint32_t cellsWalkMost = 768;

// f(place, d2, nd) for the photons of the box's rows whose squared disc distance d2 from the
// query is within the bound and whose normal, dotted with the query's (nd, as photonNormalDot
// gives it), is above the least dot, until f returns false (false then). The distances and dots
// are those of the scalar forms, to the bit: four at a time where there is SSE, each with the
// same operations in the same order.
template <class F>
bool photonsWithin(PhotonmapSearchBase const& s, PhotonCells const& cells, PhotonCells::Box const& b,
                   float bound2, float leastDot, F&& f) {
    float const* x = cells.coordinates(0);
    float const* y = cells.coordinates(1);
    float const* z = cells.coordinates(2);
    float const* nx = cells.normals(0);
    float const* ny = cells.normals(1);
    float const* nz = cells.normals(2);
#if defined(__SSE__)
    __m128 const qx = _mm_set1_ps(s.q.x), qy = _mm_set1_ps(s.q.y), qz = _mm_set1_ps(s.q.z);
    __m128 const mx = _mm_set1_ps(s.normal.x), my = _mm_set1_ps(s.normal.y), mz = _mm_set1_ps(s.normal.z);
    __m128 const k = _mm_set1_ps(s.normalDist), bound = _mm_set1_ps(bound2), least = _mm_set1_ps(leastDot);
    return cells.forEachRow(b, [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; i += 4) {
            __m128 dx = _mm_sub_ps(qx, _mm_loadu_ps(x + i));
            __m128 dy = _mm_sub_ps(qy, _mm_loadu_ps(y + i));
            __m128 dz = _mm_sub_ps(qz, _mm_loadu_ps(z + i));
            __m128 h = _mm_mul_ps(
                k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(mx, dx), _mm_mul_ps(my, dy)), _mm_mul_ps(mz, dz)));
            __m128 d2 =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)),
                           _mm_mul_ps(h, h));
            __m128 nd = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(mx, _mm_loadu_ps(nx + i)), _mm_mul_ps(my, _mm_loadu_ps(ny + i))),
                _mm_mul_ps(mz, _mm_loadu_ps(nz + i)));
            int m = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, bound), _mm_cmpgt_ps(nd, least)));
            if (end - i < 4) m &= (1 << (end - i)) - 1; // the places past the row belong to others
            if (!m) continue;
            alignas(16) float d[4], n[4];
            _mm_store_ps(d, d2);
            _mm_store_ps(n, nd);
            do {
                int j = __builtin_ctz(static_cast<unsigned>(m));
                m &= m - 1;
                if (!f(i + static_cast<uint32_t>(j), d[j], n[j])) return false;
            } while (m);
        }
        return true;
    });
#else
    vec const& m = s.normal;
    return cells.forEachRow(b, [&](uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end; i++) {
            float d2 = s.discDistance2(vec(x[i], y[i], z[i]));
            float nd = m.x * nx[i] + m.y * ny[i] + m.z * nz[i];
            if (d2 <= bound2 && nd > leastDot && !f(i, d2, nd)) return false;
        }
        return true;
    });
#endif
}

// anyPhotonWithin from the cells, over the box of the radius: 1 when a photon lies within the
// bound, 0 when none does, -1 when the cells leave it to the tree.
int anyPhotonWithinCells(PhotonmapSearchBase const& s, PhotonCells const& cells, float radius, float bound2) {
    PhotonCells::Box b;
    if (!cells.box(s.q, radius, b) || b.photons > cellsWalkMost) return -1;
    if (b.photons == 0) return 0;
    bool none =
        photonsWithin(s, cells, b, bound2, photonNormalLimit, [](uint32_t, float, float) { return false; });
    return none ? 0 : 1;
}

// The step counts from the cells, over the box of the last step's radius; false when the cells
// leave them to the tree. The counts do not depend on the order the photons come in.
bool countStepsCells(PhotonmapSearchStepCounts& steps, PhotonCells const& cells) {
    PhotonCells::Box b;
    if (!cells.box(steps.q, steps.stepRadius[steps.last], b) || b.photons > cellsWalkMost) return false;
    photonsWithin(steps, cells, b, steps.step2[steps.last], photonNormalLimit,
                  [&](uint32_t, float d2, float) {
                      if (d2 <= steps.step2[steps.last])
                          steps.countAt(d2); // the last step may have come nearer
                      return true;
                  });
    return true;
}

} // namespace

bool PhotonmapSearchCounting::findFilterSize(PhotonSearchInfo const& info, prand_ctx* rnd) {
    float r = info.radius;
    float maximum = info.maxRadius;
    if (maximum <= 0.0f) {
        radius = r;
        return true;
    }
    // The jitter draws from the generator first, as the stepwise choice does; the fallback must
    // not draw again.
    if (info.jitter > 0.0f) r = (rand(rnd) * info.jitter + 1.0f) * r;
    // The radii the stepwise choice counts at, the last one below the maximum.
    PhotonmapSearchStepCounts steps;
    int count = -1;
    if (r > 0.0f && r < maximum) {
        for (float s = r;;) {
            if (++count >= PhotonmapSearchStepCounts::maxSteps) break;
            steps.stepRadius[count] = s;
            steps.step2[count] = s * s;
            s = nextStep(s, info);
            if (s >= maximum) break;
        }
    }
    if (count < 0 || count >= PhotonmapSearchStepCounts::maxSteps) {
        PhotonSearchInfo fixed = info;
        fixed.radius = r;
        fixed.jitter = 0.0f;
        return findFilterSizeStepwise(fixed, rnd);
    }
    // Steps 0 to count counted in one search; the choice then reads the counts as the stepwise
    // one counts them.
    steps.q = q;
    steps.map = map;
    steps.visibility = nullptr;
    steps.normal = normal;
    steps.normalDist = normalDist;
    steps.last = count;
    steps.wanted = info.count > 1 ? info.count : 1;
    for (int i = 0; i <= count; i++)
        steps.counts[i] = 0;
    steps.held = 0;
    steps.heldBefore = 0;
    // The choice gives up at the first step that reaches the give-up radius with nothing counted,
    // whatever lies beyond it: whether anything lies within that step is asked first, of that
    // small neighbourhood alone. Most lookups away from the caustics end there instead of
    // counting out to the largest step. With nothing there the counts read below are all 0 up to
    // that step, where the reading ends, as after the full search.
    int giveUp = 0;
    while (giveUp < count && !(steps.stepRadius[giveUp] >= info.giveUpRadius))
        giveUp++;
    bool empty = false;
    PhotonCells const* cells = steps.measurableByCells() ? map->cells() : nullptr;
    if (giveUp < count) {
        int any =
            cells ? anyPhotonWithinCells(steps, *cells, steps.stepRadius[giveUp], steps.step2[giveUp]) : -1;
        if (any < 0) {
            steps.radius = steps.stepRadius[giveUp] * 1.0001f + FLT_MIN;
            any = anyPhotonWithin(steps, map->root(), steps.step2[giveUp]) ? 1 : 0;
        }
        empty = any == 0;
    }
    if (!empty && !(cells && countStepsCells(steps, *cells))) {
        // The count ends at the cells whose corner lies beyond the radius too.
        float const qa[3] = {q.x, q.y, q.z};
        steps.radius = steps.stepRadius[count] * 1.0001f + FLT_MIN;
        photonKdSearchOrderedNear(steps, map->root(), qa, PhotonKdOffsets::zero());
    }
    int n = 0;
    for (int i = 0;; i++) {
        // Every step up to the one that stopped the search is counted whole.
        n += steps.counts[i];
        r = steps.stepRadius[i];
        radius = r;
        found = n;
        if (n == 0 && r >= info.giveUpRadius) return false;
        if (n >= info.count) break;
        if (i == count) {
            r = maximum;
            break;
        }
    }
    radius = r < maximum ? r : maximum;
    return n > 0;
}

// ---------------------------------------------------------------------------------------------
// Cone filter and averages

void PhotonmapSearchConeSum::sumRange() {
    sum = rgb(0, 0, 0);
    if (radius <= 0.0f) return;
    edgeMin = radius * radius;
    count = 0;
    edges = 0;
    photonKdSearchFixed(*this, map->root());
    finish();
}

bool PhotonmapSearchConeSum::sumRangeCells(PhotonCells const& cells) {
    sum = rgb(0, 0, 0);
    if (radius <= 0.0f) return true;
    // The photon the query stands on is left out by add's test, which the sum below does not
    // make: such a query walks the tree.
    if (own || !measurableByCells()) return false;
    float const r = radius;
    PhotonCells::Box b;
    if (!cells.box(q, r, b) || b.photons > cellsWalkMost) return false;
    // The bounds of the descent's split tests, formed as it forms them: a photon strictly inside
    // them is reached whatever the splits above it, one on their edge only where no split
    // between it and the bound turns the descent away.
    float const hi[3] = {q.x + r, q.y + r, q.z + r};
    float const lo[3] = {q.x - r, q.y - r, q.z - r};
    // The photons in range, and their leaf places with their numbers here for the sort.
    struct Near {
        float d2, nd;
        Photon const* photon;
    };
    constexpr int room = 512;
    Near near[room];
    uint64_t order[room];
    int n = 0;
    float const* x = cells.coordinates(0);
    float const* y = cells.coordinates(1);
    float const* z = cells.coordinates(2);
    // Photons facing away from the query add nothing, not even to the edge photons.
    bool sure =
        photonsWithin(*this, cells, b, r * r, -photonNormalLimit, [&](uint32_t i, float d2, float nd) {
            if (!(x[i] > lo[0] && x[i] < hi[0] && y[i] > lo[1] && y[i] < hi[1] && z[i] > lo[2] &&
                  z[i] < hi[2]))
                return false;
            if (n == room) return false;
            order[n] = static_cast<uint64_t>(cells.leaf(i)) << 32 | static_cast<uint32_t>(n);
            near[n++] = Near{d2, nd, cells.photon(i)};
            return true;
        });
    if (!sure) return false;
    // The descent takes the right child's subtree before the left one's: the leaves from right
    // to left, the last of an ascending sort first. The photons come in runs already ascending
    // (each cell's in leaf order), which an insertion sort takes nearly as they are.
    if (n > 64) {
        std::sort(order, order + n);
    } else {
        for (int i = 1; i < n; i++) {
            uint64_t key = order[i];
            int j = i;
            for (; j > 0 && order[j - 1] > key; j--)
                order[j] = order[j - 1];
            order[j] = key;
        }
    }
    edgeMin = r * r;
    count = 0;
    edges = 0;
    for (int i = n - 1; i >= 0; i--) {
        Near const& e = near[static_cast<uint32_t>(order[i])];
        addFacing(e.photon, e.d2, e.nd);
    }
    finish();
    return true;
}

void PhotonmapSearchConeSum::finish() {
    float r = radius;
    float m = edgeMin;
    float e1 = m > 0.0f ? photonSqrt(m) : 0.0f;
    float x = e1 / r;
    float e;
    if (x >= 1.0f)
        e = 0.0f;
    else if (x > -1.0f)
        e = std::acos(x) * math::invPi;
    else
        e = 1.0f;
    float rest = r * r - m;
    if (rest < 0.0f) rest = 0.0f;
    e = static_cast<float>(static_cast<double>(e) - std::sqrt(static_cast<double>(rest)) * e1);
    float c = static_cast<float>(edges) * normalDist;
    float f = 3.0f * c / (static_cast<float>(count) + c) < e ? 0.0f : e;
    float area = math::pi * r * r * ((x - 1.0f) * f + 1.0f);
    float k = 3.0f / area;
    sum.r *= k;
    sum.g *= k;
    sum.b *= k;
}

void PhotonmapSearchConeSumAvg::searchLeaf(Photon const* p) {
    float d2 = discDistance2(p);
    if (d2 > radius * radius || !normalCondition(p) || !visible(p)) return;
    float w = 1.0f - photonSqrt(d2) / radius;
    sum.r += p->power.r * w;
    sum.g += p->power.g * w;
    sum.b += p->power.b * w;
    weight += w;
}

void PhotonmapSearchConeSumAvg::avgRange() {
    sum = rgb(0, 0, 0);
    weight = 0.0f;
    if (radius <= 0.0f) return;
    photonKdSearchFixed(*this, map->root());
    if (weight > 0.0f) {
        sum.r /= weight;
        sum.g /= weight;
        sum.b /= weight;
    } else {
        sum = rgb(0, 0, 0);
    }
}

void PhotonmapSearchCountingColor::searchLeaf(Photon const* p) {
    float f = radius * radius - discDistance2(p);
    if (!(f > 0.0f) || !normalCondition(p) || !visible(p)) return;
    sum.r += p->power.r * f;
    sum.g += p->power.g * f;
    sum.b += p->power.b * f;
    weight += f;
}

float PhotonmapSearchCountingColor::interpolatePrecached(rgb* out) {
    sum = rgb(0, 0, 0);
    weight = 0.0f;
    photonKdSearchFixed(*this, map->root());
    if (weight > 0.0f)
        *out = rgb(sum.r / weight, sum.g / weight, sum.b / weight);
    else
        *out = sum;
    return weight;
}

void PhotonmapSearchCountingColorElliptical::searchLeaf(Photon const* p) {
    float r2 = radius * radius;
    if (!normalCondition(p)) return;
    vec centre = q;
    for (int i = 0; i < samples; i++) {
        float t = samples > 1 ? static_cast<float>(i) / static_cast<float>(samples - 1) - 0.5f : 0.0f;
        vec d = centre + axisVector * t - p->position;
        float h = normalDist * dot(normal, d);
        float f = r2 - (d.length2() + h * h);
        if (!(f > 0.0f)) continue;
        sum.r += p->power.r * f;
        sum.g += p->power.g * f;
        sum.b += p->power.b * f;
        weight += f;
    }
}

void PhotonmapSearchCountingColorElliptical::search(kdel const* e) {
    while (e) {
        if (e->isPhoton()) {
            searchLeaf(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        int a = n->axis();
        bool right = false, left = false;
        for (int i = 0; i < samples; i++) {
            float t = samples > 1 ? static_cast<float>(i) / static_cast<float>(samples - 1) - 0.5f : 0.0f;
            float pa = q[a] + axisVector[a] * t;
            if (n->split < pa + radius) right = true;
            if (n->split > pa - radius) left = true;
        }
        if (right) search(n->right);
        if (!left) return;
        e = n->left;
    }
}

float PhotonmapSearchCountingColorElliptical::interpolatePrecached(rgb* out) {
    sum = rgb(0, 0, 0);
    weight = 0.0f;
    if (samples < 1) samples = 1;
    search(map->root());
    if (weight > 0.0f)
        *out = rgb(sum.r / weight, sum.g / weight, sum.b / weight);
    else
        *out = sum;
    return weight;
}

// ---------------------------------------------------------------------------------------------
// Tube

bool PhotonmapSearchTube::meets() const {
    int side = 0;
    if (box.cutSideLen(segment, side, 0.0f, 1.0f) != FLT_MAX) return true;
    side = 1;
    if (box.cutSideLen(segment, side, 0.0f, 1.0f) != FLT_MAX) return true;
    vec const& o = segment.origin;
    return o.x >= box.lower.x && o.x <= box.upper.x && o.y >= box.lower.y && o.y <= box.upper.y &&
           o.z >= box.lower.z && o.z <= box.upper.z;
}

void PhotonmapSearchTube::searchLeaf(Photon const* p) {
    float t = dot(unitLine.direction, p->position) - dirDotOrigin;
    if (!(t > 0.0f && t < length)) return;
    float perp2 = (unitLine.origin + unitLine.direction * t - p->position).length2();
    if (!(perp2 < radius * radius)) return;
    float w = 1.0f - photonSqrt(perp2) / radius;
    float delta = (unitLine.origin - p->position).length();
    sum.r += std::exp(-extinction.r * delta) * w * p->power.r;
    sum.g += std::exp(-extinction.g * delta) * w * p->power.g;
    sum.b += std::exp(-extinction.b * delta) * w * p->power.b;
}

void PhotonmapSearchTube::volumeSearchWithFilter(kdel const* e) {
    while (e) {
        if (e->isPhoton()) {
            searchLeaf(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        int a = n->axis();
        float keep = box.upper[a];
        box.upper[a] = n->split + radius;
        if (meets()) volumeSearchWithFilter(n->left);
        box.upper[a] = keep;
        keep = box.lower[a];
        box.lower[a] = n->split - radius;
        bool right = meets();
        if (!right) {
            box.lower[a] = keep;
            return;
        }
        volumeSearchWithFilter(n->right);
        box.lower[a] = keep;
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Map-level searches

namespace {

bool searchable(PhotonMap const& map) {
    kdel const* r = map.root();
    return !map.empty() && r && !map.isSentinel(r);
}

} // namespace

void PhotonMap::globalSearch(rgb* out, RayCore const& ray, PhotonSearchInfo const& info,
                             Photon const* own) const {
    if (!searchable(*this)) return;
    RayCore vis;
    PhotonmapSearchCounting counter;
    counter.setFromRay(this, ray);
    if (!counter.findFilterSize(info, ray.root)) {
        *out = rgb(0, 0, 0);
        return;
    }
    RayCore* visibility = nullptr;
    if (info.flags & PhotonSmallSearchInfo::RaytracedFiltering) {
        PhotonmapSearchBase::makeVisibilityRay(ray, &vis);
        visibility = &vis;
    }
    if (flags & flagPrecomputed) {
        PhotonmapSearchConeSumAvg s;
        s.setFromRay(this, ray);
        s.radius = counter.radius;
        s.visibility = visibility;
        s.avgRange();
        *out = s.sum;
        return;
    }
    PhotonmapSearchConeSum s;
    s.setFromRay(this, ray);
    s.radius = counter.radius;
    s.visibility = visibility;
    s.own = own;
    s.sumRange();
    *out = s.sum;
}

void PhotonMap::causticsSearch(rgb* out, RayCore const& ray, PhotonSearchInfo const& info) const {
    if (!searchable(*this)) return;
    PhotonmapSearchConeSum s;
    s.setFromRay(this, ray);
    PhotonmapSearchCounting counter;
    counter.setFromRay(this, ray);
    // A ray of no weight (an approximate ray: the hits of gather rays and of path-traced bounces)
    // takes the search as given, as a full-quality ray does: the reduced disc below shrinks to
    // nothing as the weight falls to 0, so such a ray found no caustics at all (and moved its disc
    // by 0 x infinity), and path tracing lost the light that reaches a room through glass at every
    // bounce after the first.
    float w = ray.weight;
    if (!(w > 0.0f) || 2.0f * w > 1.0f) {
        if (!counter.findFilterSize(info, ray.root)) return;
    } else {
        float sc = std::pow(2.0f * w, 0.3f);
        float c = std::sqrt(sc);
        PhotonSearchInfo scaled = info;
        scaled.radius = info.radius * c;
        scaled.maxRadius = info.maxRadius * c;
        scaled.giveUpRadius = info.giveUpRadius * c;
        scaled.count = static_cast<int>(static_cast<float>(info.count) * sc);
        scaled.flags = 0;
        scaled.jitter = 0.0f; // the reduced disc is displaced at random already
        if (!counter.findFilterSize(scaled, ray.root)) return;
        float u1 = rand(ray.root), u2 = rand(ray.root);
        float z = 1.0f - 2.0f * u1;
        float rxy = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        float phi = math::twoPi * u2;
        vec v(rxy * std::cos(phi), rxy * std::sin(phi), z);
        vec h = v * ((1.0f / c - 1.0f) * counter.radius);
        s.q = s.q + h - s.normal * dot(s.normal, h);
    }
    RayCore vis;
    if (info.flags & PhotonSmallSearchInfo::RaytracedFiltering) {
        PhotonmapSearchBase::makeVisibilityRay(ray, &vis);
        s.visibility = &vis;
    }
    s.radius = counter.radius;
    PhotonCells const* cells = this->cells();
    if (!cells || !s.sumRangeCells(*cells)) s.sumRange();
    out->r += s.sum.r;
    out->g += s.sum.g;
    out->b += s.sum.b;
}

void PhotonMap::volumeSearch(line const& seg, float length, float radius, rgb* out,
                             rgb const& extinction) const {
    *out = rgb(0, 0, 0);
    if (!searchable(*this)) return;
    PhotonmapSearchTube s;
    s.q = seg.origin;
    s.map = this;
    s.radius = radius;
    s.visibility = nullptr;
    s.normal = vec(0, 0, 0);
    s.normalDist = normalDist;
    s.box = Cube(vec(-FLT_MAX, -FLT_MAX, -FLT_MAX), vec(FLT_MAX, FLT_MAX, FLT_MAX));
    s.extinction = extinction;
    s.segment = line(seg.origin, seg.direction * length);
    s.unitLine = seg;
    s.dirDotOrigin = dot(seg.direction, seg.origin);
    s.length = length;
    s.volumeSearchWithFilter(kdRoot);
    float k = 1.0f / (radius * radius * math::thirdPi);
    *out = rgb(s.sum.r * k, s.sum.g * k, s.sum.b * k);
}

float PhotonMap::precachedSmoothSearch(rgb* out, vec const& position, vec const& n,
                                       PhotonSmallSearchInfo const& info) const {
    *out = rgb(0, 0, 0);
    if (!searchable(*this)) return 0.0f;
    PhotonmapSearchCountingColor s;
    s.q = position;
    s.map = this;
    s.radius = info.radius;
    s.visibility = nullptr;
    s.normal = n;
    s.normalDist = normalDist;
    return s.interpolatePrecached(out);
}

float PhotonMap::precachedSmoothSearch(rgb* out, RayCore const& ray,
                                       PhotonSmallSearchInfo const& info) const {
    *out = rgb(0, 0, 0);
    if (!searchable(*this)) return 0.0f;
    PhotonmapSearchCountingColor s;
    s.setFromRay(this, ray);
    s.radius = info.radius;
    RayCore vis;
    if (info.flags & PhotonSmallSearchInfo::RaytracedFiltering) {
        PhotonmapSearchBase::makeVisibilityRay(ray, &vis);
        s.visibility = &vis;
    }
    return s.interpolatePrecached(out);
}

float PhotonMap::precachedSmoothRayLinePosSearch(RayCore& ray, rgb* out,
                                                 PhotonSmallSearchInfo const& info) const {
    *out = rgb(0, 0, 0);
    if (!searchable(*this)) return 0.0f;
    PhotonmapSearchCountingColor s;
    s.map = this;
    s.radius = info.radius;
    s.normal = ray.N;
    s.normalDist = normalDist;
    s.visibility = nullptr;
    if (info.flags & PhotonSmallSearchInfo::RaytracedFiltering) {
        ray.origin = ray.origin + ray.N * surfaceOffset(ray.origin);
        s.visibility = &ray;
    }
    s.q = ray.origin;
    return s.interpolatePrecached(out);
}

void PhotonMap::precachedNearestSearch(rgb* out, RayCore const& ray,
                                       PhotonSmallSearchInfo const& info) const {
    *out = rgb(0, 0, 0);
    if (!searchable(*this)) return;
    PhotonmapSearchCounting s;
    s.setFromRay(this, ray);
    s.normal = ray.Ns;
    s.radius = info.radius;
    RayCore vis;
    if (info.flags & PhotonSmallSearchInfo::RaytracedFiltering) {
        PhotonmapSearchBase::makeVisibilityRay(ray, &vis);
        s.visibility = &vis;
    }
    if (Photon const* p = s.findNearest(kdRoot)) *out = p->power;
}
