// Triangle pairs that together form a rectangle.
#include <cmath>

#include "mesh/mesh_processor.h"

namespace {

// Finds pairs of triangles that meet along their common longest side and pass the rectangle
// checks, and records the partner's index for such a triangle. Sides are first gathered in linked
// lists keyed by their smaller end point, so that just the sides within one list need comparing.
// Candidates are judged at time 0.5, then tested again at the sample times, where a failing pair
// is dropped.
struct parint {
    parint* next;
    uint64_t other; // larger end point of the side
    uint64_t triangle;
};

inline vec pos(const MeshProcessor* pr, uint64_t point, float t) {
    vec v;
    pr->getpos(point, &v, t);
    return v;
}

// Whether triangles a and b, whose longest sides have squared lengths la and lb and whose
// opposite corners are oa and ob, pass the rectangle checks at time t.
bool pairHolds(const MeshProcessor* pr, const MeshPolygon& a, const MeshPolygon& b, float e, int oa, int ob,
               float t) {
    // The shared side is one diagonal, of plain length e, and these two corners end the other. A 3
    // by 4 rectangle cut in two gives e = 5, corners 5 apart and border lengths of 12 and 12, so
    // it passes.
    const uint64_t ca = a.indices[oa], cb = b.indices[ob];
    if (ca == cb) return false;
    const float g = (pos(pr, ca, t) - pos(pr, cb, t)).length();
    // Written as a negated test so that NaN fails too: when both lengths are zero, 0/0 compares
    // false and the pair is rejected.
    if (!(std::fabs((g - e) / (g + e)) < 0.00001f)) return false;
    const float p1 = a.borderLength(pr, t), p2 = b.borderLength(pr, t);
    // Equal diagonals alone would let an isosceles trapezoid through; its two halves differ in
    // border length.
    if (!(std::fabs(p1 - p2) / (std::fabs(p1) + std::fabs(p2)) < 0.00001f)) return false;
    vec n1, n2;
    a.countNormal3(&n1, pr, t);
    b.countNormal3(&n2, pr, t);
    return dot(n1, n2) > 0.0f;
}

} // namespace

void MeshProcessor::findSquares(int64_t* partners, int checks) {
    const uint64_t nPts = referencedPointCount();
    const uint64_t n = polyCount();
    const MeshPolygon* p = polys();
    for (uint64_t i = 0; i < n; ++i)
        partners[i] = -1;
    if (nPts == 0 || !pointsMap) return;
    MultiAllocator<parint> allocator(8192, 32, 0);
    parint** heads = new parint*[nPts]();
    parint** tails = new parint*[nPts]();
    for (uint64_t i = 0; i < n; ++i) {
        if (p[i].count != 3) continue;
        static const int sides[3][2] = {{2, 0}, {0, 1}, {1, 2}};
        for (const auto& s : sides) {
            uint64_t a = p[i].indices[s[0]], b = p[i].indices[s[1]];
            // Neighbours may walk a side in opposite directions; ordering the ends puts 7-3 and
            // 3-7 both in list 3 with other = 7.
            if (a > b) std::swap(a, b);
            parint* r = allocator.alloc();
            if (!r) break;
            r->next = nullptr;
            r->other = b;
            r->triangle = i;
            if (tails[a])
                tails[a]->next = r;
            else
                heads[a] = r;
            tails[a] = r;
        }
    }
    for (uint64_t a = 0; a < nPts; ++a)
        for (parint* r = heads[a]; r; r = r->next)
            for (parint* m = r->next; m; m = m->next) {
                // A triangle with a repeated corner, such as 5, 5, 7, enters side 5-7 twice and
                // must not be paired with itself.
                if (m->other != r->other || m->triangle == r->triangle) continue;
                const MeshPolygon& t1 = p[r->triangle];
                const MeshPolygon& t2 = p[m->triangle];
                const float e2 = (pos(this, a, 0.5f) - pos(this, r->other, 0.5f)).length2();
                int o1, o2;
                // The shared side must be the longest of both triangles; this also gives
                // each one's corner off the shared side.
                if (t1.longestTriangleSide(this, o1, 0.5f) != e2 ||
                    t2.longestTriangleSide(this, o2, 0.5f) != e2)
                    continue;
                const float e = std::sqrt(e2);
                if (!pairHolds(this, t1, t2, e, o1, o2, 0.5f)) continue;
                partners[m->triangle] = static_cast<int64_t>(r->triangle);
                partners[r->triangle] = static_cast<int64_t>(m->triangle);
            }
    delete[] heads;
    delete[] tails;
    for (int s = 0; s < checks; ++s) {
        const float t = vmapSampleTime(s, checks);
        for (uint64_t i = 0; i < n; ++i) {
            const int64_t k = partners[i];
            if (k < 0) continue;
            const MeshPolygon& a = p[i];
            const MeshPolygon& b = p[k];
            int oa, ob;
            // The longest side and its opposite corner are found anew, since motion can change
            // them between sample times.
            const float la = a.longestTriangleSide(this, oa, t);
            const float lb = b.longestTriangleSide(this, ob, t);
            if (la != lb || !pairHolds(this, a, b, std::sqrt(la), oa, ob, t)) {
                partners[i] = -1;
                partners[k] = -1;
            }
        }
    }
}
