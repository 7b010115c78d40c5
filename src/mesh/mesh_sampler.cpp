// Area-weighted sampling of a mesh's surface: triangles with running areas, the pick of one point,
// and a kd tree of kept samples that thins new candidates.
#include "mesh/mesh_sampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/prand.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "scene/vmap_kinds.h"

namespace {

// Scatters random points over a mesh's surface in proportion to area and returns them as rows of a
// vertex map. samplePoints collects the triangles at one time and calls init, whose running areas
// and box must exist before the first pick. A candidate drawn by pick_sample is checked by
// conflicts against the kd tree and, if it passes, added by dynamicAdd; with a spacing that is not
// positive the tree is bypassed. Tree nodes refer to one another by index, since the vector
// holding them reallocates as it grows.
float component(const vec& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The axis of the largest of three extents: z when it beats both others, else y when it beats x.
int largestAxis(const vec& e) {
    return (e.z > e.x && e.z > e.y) ? 2 : (e.y > e.x ? 1 : 0);
}

// More candidates than this would make a map no scene can hold.
constexpr double maxCandidates = double(1 << 24);

} // namespace

double mesh_sampler::init() {
    double sum = 0;
    boxMin = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    boxMax = vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (triangle& t : triangles) {
        sum += triangle_area(t.p);
        t.cumulative = sum;
        for (const vec& p : t.p) {
            boxMin = vec(std::min(boxMin.x, p.x), std::min(boxMin.y, p.y), std::min(boxMin.z, p.z));
            boxMax = vec(std::max(boxMax.x, p.x), std::max(boxMax.y, p.y), std::max(boxMax.z, p.z));
        }
    }
    nodes.clear();
    samples.clear();
    root = -1;
    return sum;
}

void mesh_sampler::pick_sample(sample* out, const double r[3]) const {
    const double total = triangles.empty() ? 0.0 : triangles.back().cumulative;
    // Areas 1 and 3 give running areas 1 and 4; r[0] = 0.5 makes the target 2, which falls to the
    // second triangle, so picks follow area.
    const double target = r[0] * total;
    // The first triangle whose running area reaches the target.
    auto it = std::lower_bound(triangles.begin(), triangles.end(), target,
                               [](const triangle& t, double v) { return t.cumulative < v; });
    if (it == triangles.end()) --it;
    double a = r[1], b = r[2];
    // Folds the far half of the unit square back onto the triangle, which keeps the spread even
    // without a redraw: 0.75 and 0.5 become 0.25 and 0.5, leaving 0.25 for the third corner.
    if (a + b > 1.0) {
        a = 1.0 - a;
        b = 1.0 - b;
    }
    const vec* p = it->p;
    const float fa = static_cast<float>(a), fb = static_cast<float>(b), fc = static_cast<float>(1.0 - a - b);
    out->pos = p[0] * fa + p[1] * fb + p[2] * fc;
    out->normal = normalized(cross(p[0] - p[2], p[1] - p[2]));
    out->tag = it->tag;
}

int64_t mesh_sampler::leaf(uint64_t sampleIndex, int64_t parent) {
    nodes.push_back(Node{-1, -1, 0.0f, -1, parent, sampleIndex});
    return static_cast<int64_t>(nodes.size()) - 1;
}

// Halves the box along its longest axis until that extent is below minCell, following the half
// that holds the sample; the other child slots stay -1 for later samples. A 1 by 1 by 0 box with
// minCell 0.2 gives six inner nodes and then the leaf. The returned node is the topmost one, which
// the caller must link into its own parent.
int64_t mesh_sampler::chain(uint64_t sampleIndex, vec lo, vec hi, float minCell, int64_t parent) {
    const vec& p = samples[sampleIndex].pos;
    int64_t top = -1, above = parent;
    bool second = false;
    for (;;) {
        const vec extent = hi - lo;
        const int axis = largestAxis(extent);
        const float e = component(extent, axis);
        int64_t made;
        // The negated test also ends the chain on a NaN extent, and e > 0 stops a box of no size
        // from being split on and on when minCell is zero.
        if (!(e >= minCell) || !(e > 0)) {
            made = leaf(sampleIndex, above);
        } else {
            const float mid = component(lo, axis) + 0.5f * e;
            nodes.push_back(Node{-1, -1, mid, axis, above, 0});
            made = static_cast<int64_t>(nodes.size()) - 1;
        }
        if (top < 0)
            top = made;
        else if (second)
            nodes[above].second = made;
        else
            nodes[above].first = made;
        if (nodes[made].axis < 0) return top;
        const int axis2 = nodes[made].axis;
        const float mid = nodes[made].split;
        second = component(p, axis2) >= mid;
        float* cut = second ? (axis2 == 0 ? &lo.x : (axis2 == 1 ? &lo.y : &lo.z))
                            : (axis2 == 0 ? &hi.x : (axis2 == 1 ? &hi.y : &hi.z));
        *cut = mid;
        above = made;
    }
}

void mesh_sampler::dynamicAdd(const sample& s, const vec* lo, const vec* hi, float minCell) {
    samples.push_back(s);
    const uint64_t index = samples.size() - 1;
    const bool boxed = lo && hi;
    if (root < 0) {
        root = boxed ? chain(index, *lo, *hi, minCell, -1) : leaf(index, -1);
        return;
    }
    int64_t at = root;
    for (;;) {
        Node& n = nodes[static_cast<size_t>(at)];
        if (n.axis < 0) {
            // The leaf becomes an inner node over the old and the new sample, split along the
            // axis where they differ most, at the larger coordinate.
            const uint64_t old = n.sample;
            const vec d = s.pos - samples[old].pos;
            const int axis = largestAxis(vec(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)));
            const float a = component(samples[old].pos, axis), b = component(s.pos, axis);
            const bool newAbove = b >= a;
            const int64_t l1 = leaf(old, at), l2 = leaf(index, at);
            // The leaf calls may have reallocated nodes and left n dangling, so the node is
            // fetched again by index.
            Node& inner = nodes[static_cast<size_t>(at)];
            inner.axis = axis;
            // With old 0.2 and new 0.6 the split is 0.6: the new sample lies at it and goes
            // second, the old one first.
            inner.split = std::max(a, b);
            inner.first = newAbove ? l1 : l2;
            inner.second = newAbove ? l2 : l1;
            return;
        }
        const bool second = component(s.pos, n.axis) >= n.split;
        const int64_t child = second ? n.second : n.first;
        if (child >= 0) {
            at = child;
            continue;
        }
        const int64_t made = boxed ? chain(index, *lo, *hi, minCell, at) : leaf(index, at);
        Node& parent = nodes[static_cast<size_t>(at)];
        (second ? parent.second : parent.first) = made;
        return;
    }
}

void mesh_sampler::search(int64_t i, Searcher& s) const {
    while (i >= 0 && !s.found) {
        const Node& n = nodes[static_cast<size_t>(i)];
        if (n.axis < 0) {
            const sample& k = samples[n.sample];
            const float d = (k.pos - s.pos).length();
            const float c = dot(k.normal, s.normal);
            // The radius shrinks with the angle between the normals: at a cosine of 0.5 and radius
            // 0.1, samples conflict when closer than 0.05. Surfaces at right angles or facing away
            // do not conflict.
            if (d <= s.radius && c > 0 && d < c * s.radius) s.found = true;
            return;
        }
        const float p = component(s.pos, n.axis);
        // For p = 0.5 and radius 0.1, a split at 0.3 needs the second child alone, 0.55 needs both
        // and 0.7 the first alone.
        if (n.split <= p + s.radius) search(n.second, s);
        if (n.split <= p - s.radius) return;
        i = n.first;
    }
}

bool mesh_sampler::conflicts(Searcher& s) const {
    // search stops as soon as found is set, so a value left from an earlier query would suppress
    // it.
    s.found = false;
    if (root >= 0) search(root, s);
    return s.found;
}

VmapNDim* MeshProcessor::samplePoints(float spacing, int multiplier, int dimension, float time) {
    if (!pointsMap || polyCount() == 0) return nullptr;
    mesh_sampler sampler;
    sampler.triangles.reserve(polyStats().triangles);
    MeshTriteratorBase* it = getTriterator();
    for (it->reset(); it->polyIndex < it->polyCountTotal(); it->next()) {
        const int64_t* tri = it->polyTriangle();
        const MeshPolygon& poly = polys()[it->polyIndex];
        mesh_sampler::triangle t;
        for (int j = 0; j < 3; ++j)
            getpos(poly.indices[tri[j]], &t.p[j], time);
        t.tag = poly.tag;
        t.cumulative = 0;
        sampler.triangles.push_back(t);
    }
    const double area = sampler.init();
    // Squaring drops the sign, so -0.5 asks for as many candidates as 0.5: area 1 gives 4, times
    // the multiplier.
    const double perSpacing = area / static_cast<double>(spacing * spacing);
    const double wanted = std::floor(perSpacing) * static_cast<double>(multiplier);
    // Phrased so that NaN fails as well as infinity, which a zero spacing gives.
    if (!(wanted <= maxCandidates)) return nullptr;
    const uint64_t candidates = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;

    prand_ctx random;
    // Fixed seeds make repeated calls on the same mesh give the same points.
    random.init(35, 155, 24, 80);
    const vec lo = sampler.boxMin, hi = sampler.boxMax;
    for (uint64_t n = 0; n < candidates; ++n) {
        double r[3];
        for (double& v : r)
            v = rand(&random);
        mesh_sampler::sample s;
        sampler.pick_sample(&s, r);
        if (spacing > 0) {
            mesh_sampler::Searcher q{s.pos, s.normal, spacing, false};
            if (sampler.conflicts(q)) continue;
            sampler.dynamicAdd(s, &lo, &hi, 2 * spacing);
        } else {
            sampler.samples.push_back(s);
        }
    }

    const int dim = dimension >= 1 && dimension <= 8 ? dimension : 8;
    VmapNDim* result = new VmapNDim;
    const uint64_t kept = sampler.samples.size();
    result->resize(dim, kept);
    if (kept && !result->ok()) {
        delete result;
        return nullptr;
    }
    // Each kept sample stands for an equal part of the surface: area 2 with 50 kept gives 0.04.
    const float share = kept ? static_cast<float>(area / static_cast<double>(kept)) : 0.0f;
    for (uint64_t i = 0; i < kept; ++i) {
        const mesh_sampler::sample& s = sampler.samples[i];
        const double row[8] = {s.pos.x,    s.pos.y,    s.pos.z,    share,
                               s.normal.x, s.normal.y, s.normal.z, static_cast<double>(s.tag)};
        result->storeSample(i, 0, row);
    }
    return result;
}
