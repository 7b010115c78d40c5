// Automatic polygon construction: a point cloud covered with triangles by surface growing from a
// seed triangle across every open edge.
#include "mesh/mesh_autopoly.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "mesh/mesh_processor.h"

namespace {

// The k nearest offered candidates so far (k at most 3), nearest first, with the bound on the
// squared distance and the search radius that shrink once k were found.
struct KnnState {
    vec q;
    int k;
    int found = 0;
    float bound;
    float radius;
    float dist[3];
    uint64_t cand[3];

    void offer(float e, uint64_t c) {
        if (e > bound) return;
        // Before entries of equal distance, so that the candidate examined last wins a tie.
        int at = 0;
        while (at < found && dist[at] < e)
            ++at;
        const int last = found < k ? found : k - 1;
        for (int i = last; i > at; --i) {
            dist[i] = dist[i - 1];
            cand[i] = cand[i - 1];
        }
        dist[at] = e;
        cand[at] = c;
        if (found < k) ++found;
        if (found == k) {
            bound = dist[k - 1];
            radius = std::sqrt(bound) * 1.00001f;
        }
    }
};

float component(const vec& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

} // namespace

MeshConstructorAutopoly::MeshConstructorAutopoly(MeshConstructor* o, float l)
    : owner(o), largest(l), dynPolys(o->target, nullptr) {}

MeshConstructorAutopoly::~MeshConstructorAutopoly() {
    delete[] candidates;
}

void MeshConstructor::createMeshFromPoints() {
    MeshConstructorAutopoly run(this, FLT_MAX);
    run.addPolys();
}

int64_t MeshConstructorAutopoly::build(uint64_t* order, uint64_t first, uint64_t end, int64_t parent) {
    const int64_t self = static_cast<int64_t>(nodes.size());
    nodes.push_back(Node{-1, -1, 0.0f, -1, parent, 0});
    if (end - first == 1) {
        nodes[self].candidate = order[first];
        return self;
    }
    vec lo = candidates[order[first]].pos, hi = lo;
    for (uint64_t i = first + 1; i < end; ++i) {
        const vec& p = candidates[order[i]].pos;
        lo = vec(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = vec(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const vec ext = hi - lo;
    const int axis = (ext.z > ext.y && ext.z > ext.x) ? 2 : (ext.y > ext.x ? 1 : 0);
    const uint64_t middle = (first + end) / 2;
    // Only the split matters to the tree: the halves hold the lower and the upper coordinates.
    std::nth_element(order + first, order + middle, order + end, [this, axis](uint64_t a, uint64_t b) {
        return component(candidates[a].pos, axis) < component(candidates[b].pos, axis);
    });
    const float split = component(candidates[order[middle]].pos, axis);
    const int64_t left = build(order, first, middle, self);
    const int64_t right = build(order, middle, end, self);
    Node& n = nodes[self];
    n.axis = axis;
    n.split = split;
    n.left = left;
    n.right = right;
    return self;
}

template <class Condition>
int MeshConstructorAutopoly::nearest(const vec& q, int k, float bound, const Condition& condition,
                                     uint64_t* out) const {
    if (root < 0 || k < 1 || k > 3) return 0;
    KnnState s;
    s.q = q;
    s.k = k;
    s.bound = bound;
    s.radius = bound >= FLT_MAX
                   ? std::numeric_limits<float>::infinity()
                   : static_cast<float>(std::sqrt(static_cast<double>(bound)) * double(1.00001f));
    // The tree is balanced, so a stack of its depth is enough: recursion stays shallow.
    struct Walker {
        const std::vector<Node>& nodes;
        const VertexVecIndex* candidates;
        const Condition& condition;
        KnnState& s;
        void walk(int64_t i) const {
            const Node& n = nodes[static_cast<size_t>(i)];
            if (n.axis < 0) {
                const VertexVecIndex& c = candidates[n.candidate];
                if (condition(c)) s.offer((c.pos - s.q).length2(), n.candidate);
                return;
            }
            const float delta = component(s.q, n.axis) - n.split;
            if (delta >= 0) {
                walk(n.right);
                if (delta - s.radius <= 0) walk(n.left);
            } else {
                walk(n.left);
                if (delta + s.radius >= 0) walk(n.right);
            }
        }
    } walker{nodes, candidates, condition, s};
    walker.walk(root);
    for (int i = 0; i < s.found; ++i)
        out[i] = s.cand[i];
    return s.found;
}

void MeshConstructorAutopoly::addTriangle(const MeshTriangle& t) {
    MeshDynamicPolygon* p = dynPolys.allocPoly(3);
    if (!p) return;
    for (int j = 0; j < 3; ++j)
        p->polygon.indices[j] = candidates[t.c[j]].index;
}

int MeshConstructorAutopoly::edgeTriangles(uint64_t a, uint64_t b) const {
    const uint64_t k = std::min(a, b), l = std::max(a, b);
    const std::vector<EdgeEntry>& list = edges[k];
    auto it = std::lower_bound(list.begin(), list.end(), l,
                               [](const EdgeEntry& e, uint64_t v) { return e.other < v; });
    return it != list.end() && it->other == l ? it->triangles : 0;
}

void MeshConstructorAutopoly::addEdge(unsigned long a, unsigned long b) {
    const uint64_t k = std::min<uint64_t>(a, b), l = std::max<uint64_t>(a, b);
    std::vector<EdgeEntry>& list = edges[k];
    if (list.capacity() == 0) list.reserve(2);
    auto it = std::lower_bound(list.begin(), list.end(), l,
                               [](const EdgeEntry& e, uint64_t v) { return e.other < v; });
    if (it != list.end() && it->other == l) {
        it->triangles = 2;
        return;
    }
    list.insert(it, EdgeEntry{l, 1});
}

bool MeshConstructorAutopoly::doesTriangleContainOtherPoints(const MeshTriangle& t) {
    const vec& P = candidates[t.c[0]].pos;
    const vec& Q = candidates[t.c[1]].pos;
    const vec& R = candidates[t.c[2]].pos;
    const float third = 0.33333334f;
    const vec g((P.x + Q.x + R.x) * third, (P.y + Q.y + R.y) * third, (P.z + Q.z + R.z) * third);
    const float r2 = std::max((g - P).length2(), std::max((g - Q).length2(), (g - R).length2())) * 1.0001f;
    uint64_t found[3];
    if (nearest(g, 3, r2, KdConditionTrue(), found) < 3) return false;
    std::sort(found, found + 3);
    uint64_t corners[3] = {t.c[0], t.c[1], t.c[2]};
    std::sort(corners, corners + 3);
    return !std::equal(found, found + 3, corners);
}

void MeshConstructorAutopoly::grow(const Step& s, std::vector<Step>& pending) {
    // An edge that got its second triangle while this step waited (growth around a point comes
    // back to it from the other side) is closed: crossing it again would lay a second copy of
    // that triangle over the first.
    if (edgeTriangles(s.a, s.b) >= 2) return;
    const vec& A = candidates[s.a].pos;
    const vec& B = candidates[s.b].pos;
    const vec& C = candidates[s.c].pos;
    vec u = cross(A - C, B - C);
    if (u.normalize() == 0.0f) return; // a degenerate triangle has no side to grow to
    vec p = cross(u, A - B);
    if (p.normalize() == 0.0f) return;
    KdConditionExcludeIndex beyond;
    beyond.normal = p;
    beyond.offset = dot(p, A);
    beyond.excluded[0] = candidates[s.a].index;
    beyond.excluded[1] = candidates[s.b].index;
    uint64_t d = 0;
    if (nearest((A + B) * 0.5f, 1, FLT_MAX, beyond, &d) < 1) return;
    if (edgeTriangles(d, s.b) >= 2 || edgeTriangles(d, s.a) >= 2) return;
    const MeshTriangle t{{d, s.b, s.a}};
    if (doesTriangleContainOtherPoints(t)) return;
    addTriangle(t);
    addEdge(d, s.b);
    addEdge(s.b, s.a);
    addEdge(s.a, d);
    // Depth first: across d-b (with all it leads to) before across a-d.
    pending.push_back(Step{s.a, d, s.b});
    pending.push_back(Step{d, s.b, s.a});
}

int MeshConstructorAutopoly::addEdge(unsigned long a, unsigned long b, unsigned long c) {
    // Growth can reach as many steps deep as it makes triangles: the steps wait on a stack of
    // their own instead of the call stack.
    std::vector<Step> pending;
    pending.push_back(Step{a, b, c});
    while (!pending.empty()) {
        const Step s = pending.back();
        pending.pop_back();
        grow(s, pending);
    }
    return 1;
}

void MeshConstructorAutopoly::addPolys() {
    const uint64_t n = owner->nPoints();
    if (n < 3) return;
    std::vector<bool> used(n, false);
    for (uint64_t i = 0; i < owner->polyCount(); ++i) {
        const MeshPolygon& p = owner->polys()[i];
        for (int32_t k = 0; k < p.count; ++k)
            if (p.indices[k] < n) used[p.indices[k]] = true;
    }
    count = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (!used[i]) ++count;
    if (count < 3) return;
    candidates = new VertexVecIndex[count];
    for (uint64_t i = 0, c = 0; i < n; ++i) {
        if (used[i]) continue;
        owner->getpos(i, &candidates[c].pos, 0.5f);
        candidates[c++].index = i;
    }
    edges.assign(count, std::vector<EdgeEntry>());
    std::vector<uint64_t> order(count);
    for (uint64_t i = 0; i < count; ++i)
        order[i] = i;
    nodes.reserve(2 * count - 1);
    root = build(order.data(), 0, count, -1);

    uint64_t seed[3];
    if (nearest(candidates[0].pos, 3, FLT_MAX, KdConditionTrue(), seed) < 3) return;
    addTriangle(MeshTriangle{{seed[0], seed[1], seed[2]}});
    addEdge(seed[0], seed[1]);
    addEdge(seed[1], seed[2]);
    addEdge(seed[2], seed[0]);
    addEdge(seed[0], seed[1], seed[2]);
    addEdge(seed[1], seed[2], seed[0]);
    addEdge(seed[2], seed[0], seed[1]);
    dynPolys.submitPolys(0, 0);
}
