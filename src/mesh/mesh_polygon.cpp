// Geometry of one polygon over the processor's points: normal, a point inside,
// areas, perimeter, longest triangle side, and triangulation by ear clipping
// in a 2-D projection.
#include <cmath>

#include "core/vec.h"
#include "mesh/mesh_processor.h"

namespace {

inline vec cornerPos(const MeshPolygon& p, const MeshProcessor* pr, int64_t k, float t) {
    vec v;
    pr->getpos(p.indices[k], &v, t);
    return v;
}

// Axis of the largest component: y only when strictly larger than x, z only when strictly
// larger than both.
inline void pickAxes(const vec& n, MeshPolygon::PickInfo& pick) {
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int N = 0;
    if (ay > ax) N = 1;
    if (az > ax && az > ay) N = 2;
    pick.N = N;
    pick.U = (N + 1) % 3;
    pick.V = (N + 2) % 3;
}

inline int signOf(double v) {
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

} // namespace

void MeshPolygon::countNormal3(vec* n, const MeshProcessor* pr, float t) const {
    const vec p0 = cornerPos(*this, pr, 0, t), p1 = cornerPos(*this, pr, 1, t),
              p2 = cornerPos(*this, pr, 2, t);
    // A triangle without area has no direction: its normal stays zero rather than NaN.
    *n = cross(p0 - p2, p1 - p2);
    n->normalize();
}

void MeshPolygon::countNormal(vec* n, const MeshProcessor* pr, PickInfo& pick, float t) const {
    if (count == 3) {
        countNormal3(n, pr, t);
        pick.picked[0] = 0;
        pick.picked[1] = 1;
        pick.picked[2] = 2;
        pickAxes(*n, pick);
        return;
    }
    pick.picked[0] = 0;
    const vec p0 = count > 0 ? cornerPos(*this, pr, 0, t) : vec(0, 0, 0);
    int64_t b = -1;
    float best = 0.0f;
    for (int64_t k = 1; k < count; ++k) {
        const float d2 = (cornerPos(*this, pr, k, t) - p0).length2();
        if (d2 > best) {
            best = d2;
            b = k;
        }
    }
    if (b < 0) {
        *n = vec(1, 0, 0);
        pick.picked[1] = pick.picked[2] = 0;
        return;
    }
    pick.picked[1] = b;
    const vec pb = cornerPos(*this, pr, b, t);
    vec d = pb - p0;
    d.normalize();
    int64_t c = -1;
    float minCos = 1.0f;
    vec pc(0, 0, 0);
    for (int64_t k = 1; k < count; ++k) {
        const vec q = cornerPos(*this, pr, k, t);
        const vec e = q - p0;
        const float len = e.length();
        if (len == 0.0f) continue;
        const float cosA = std::fabs(dot(e, d)) / len;
        if (cosA < minCos) {
            minCos = cosA;
            c = k;
            pc = q;
        }
    }
    if (c < 0) {
        *n = vec(1, 0, 0);
        pick.picked[2] = 0;
        return;
    }
    pick.picked[2] = c;
    *n = cross(d, pc - p0);
    n->normalize();
    pickAxes(*n, pick);
    const vec tri[3] = {p0, pb, pc};
    if (signOf(castArea(pick.U, pick.V, pr, t)) * signOf(triangleArea(pick.U, pick.V, tri)) < 0) {
        *n = -*n;
        pick.picked[1] = c;
        pick.picked[2] = b;
    }
}

double MeshPolygon::castArea(int U, int V, const MeshProcessor* pr, float t) const {
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        const vec a = cornerPos(*this, pr, i, t);
        const vec b = cornerPos(*this, pr, (i + 1) % count, t);
        sum += static_cast<double>(a[U]) * b[V] - static_cast<double>(a[V]) * b[U];
    }
    return sum;
}

double MeshPolygon::triangleArea(int U, int V, const vec pts[3]) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const vec& a = pts[i];
        const vec& b = pts[(i + 1) % 3];
        sum += static_cast<double>(a[U]) * b[V] - static_cast<double>(a[V]) * b[U];
    }
    return sum;
}

float MeshPolygon::borderLength(const MeshProcessor* pr, float t) const {
    if (count < 1) return 0.0f;
    float sum = (cornerPos(*this, pr, 0, t) - cornerPos(*this, pr, count - 1, t)).length();
    for (int64_t i = 0; i + 1 < count; ++i)
        sum += (cornerPos(*this, pr, i + 1, t) - cornerPos(*this, pr, i, t)).length();
    return sum;
}

float MeshPolygon::longestTriangleSide(const MeshProcessor* pr, int& opposite, float t) const {
    const vec p0 = cornerPos(*this, pr, 0, t), p1 = cornerPos(*this, pr, 1, t),
              p2 = cornerPos(*this, pr, 2, t);
    float best = (p0 - p2).length2();
    opposite = 1;
    const float s01 = (p0 - p1).length2();
    if (s01 > best) {
        best = s01;
        opposite = 2;
    }
    const float s12 = (p1 - p2).length2();
    if (s12 > best) {
        best = s12;
        opposite = 0;
    }
    return best;
}

void MeshPolygon::countPointInside(vec* p, MeshProcessor* pr, float t) const {
    if (count < 3) {
        vec sum(0, 0, 0);
        for (int64_t k = 0; k < count; ++k)
            sum += cornerPos(*this, pr, k, t);
        *p = count > 0 ? sum / static_cast<float>(count) : sum;
        return;
    }
    triple(pr);
    const int64_t* tri = pr->triples.triples;
    *p = (cornerPos(*this, pr, tri[0], t) + cornerPos(*this, pr, tri[1], t) +
          cornerPos(*this, pr, tri[2], t)) *
         0.33333334f;
}

void MeshPolygon::makeGon(int n, MeshGonAllocator* allocator) {
    if (count >= n) return;
    uint64_t* grown = static_cast<uint64_t*>(allocator->allocAligned(static_cast<unsigned long>(n), 8));
    if (!grown) return;
    for (int32_t k = 0; k < count; ++k)
        grown[k] = indices[k];
    for (int32_t k = count; k < n; ++k)
        grown[k] = count > 0 ? indices[count - 1] : 0;
    indices = grown;
    count = n;
}

// ---------------------------------------------------------------- triangulation

void MeshDynamicTriangleTripleHold::checkFit(int n) {
    if (capacity >= n) return;
    free();
    capacity = n;
    if (n < 3) return;
    if (n > 3) {
        xy = new float[2 * static_cast<size_t>(n)];
        remaining = new int64_t[static_cast<size_t>(n)];
    }
    triples = new int64_t[3 * static_cast<size_t>(n - 2)];
}

void MeshDynamicTriangleTripleHold::free() {
    delete[] xy;
    delete[] remaining;
    delete[] triples;
    xy = nullptr;
    remaining = nullptr;
    triples = nullptr;
    capacity = 0;
}

int MeshPolygon::triple(MeshProcessor* pr) const {
    if (count < 3) return 0;
    MeshDynamicTriangleTripleHold& h = pr->triples;
    h.checkFit(count);
    if (count == 3) {
        h.triples[0] = 0;
        h.triples[1] = 1;
        h.triples[2] = 2;
        return 1;
    }
    vec n;
    int64_t picked[3];
    PickInfo pick = {0, 1, 2, picked};
    countNormal(&n, pr, pick, 0.5f);
    // Mirrored so that every polygon runs clockwise in the plane, whichever way it faces.
    const float s = n[pick.N] > 0.0f ? -1.0f : (n[pick.N] < 0.0f ? 1.0f : -0.0f);
    for (int64_t k = 0; k < count; ++k) {
        const vec p = cornerPos(*this, pr, k, 0.5f);
        h.xy[2 * k] = s * p[pick.U];
        h.xy[2 * k + 1] = p[pick.V];
    }
    return triangulate(n, pr);
}

bool MeshPolygon::isTriangulateLineOk(const MeshTripleCast& cast, int64_t m, int64_t i, int64_t j) {
    auto Q = [&cast](int64_t listPos) {
        const int64_t c = cast.remaining[listPos];
        return vec2d(cast.xy[2 * c], cast.xy[2 * c + 1]);
    };
    const vec2d a = Q(i), b = Q(j);
    for (int64_t k = 0; k < m; ++k)
        if (line2d::doesLinesIntersect(a, b, Q(k), Q((k + 1) % m))) return false;
    const vec2d mid((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    int positive = 0;
    // Every side is taken head to tail, the closing one from the last corner to the first:
    // the height test includes a side's start and excludes its end, so each corner at the
    // midpoint's height then counts once (walked the other way, the first corner would
    // count for both of its sides and turn a good diagonal down).
    for (int64_t k = 0; k < m; ++k) {
        const vec2d s0 = k == 0 ? Q(m - 1) : Q(k - 1);
        const vec2d s1 = k == 0 ? Q(0) : Q(k);
        const float d = line2d::lineSideDistance(s0, s1, mid, -1.0f);
        if (d == 0.0f) return true;
        if (d > 0.0f) ++positive;
    }
    return (positive & 1) != 0;
}

namespace {

// Twice the signed area of the triangle a, b, p, in double precision: exact for the differences
// and products of coordinates that are small integers.
inline double orient2(vec2d a, vec2d b, vec2d p) {
    return (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
}

// Whether a remaining corner other than the ear's own three (list positions d, d+1, d+2) lies in
// the closed triangle A B C, its sides and the diagonal A-C included. Cutting such an ear would
// cut that corner off or leave it on the new side, and the triangles would no longer cover the
// polygon. Corners at the same place as A, B or C do not block. A flat ear (B on the line A-C)
// is blocked only by a corner on the segment it spans.
bool cornerInEar(const MeshTripleCast& cast, int64_t m, int64_t d, vec2d A, vec2d B, vec2d C) {
    const float loX = std::fmin(A.x, std::fmin(B.x, C.x)), hiX = std::fmax(A.x, std::fmax(B.x, C.x));
    const float loY = std::fmin(A.y, std::fmin(B.y, C.y)), hiY = std::fmax(A.y, std::fmax(B.y, C.y));
    for (int64_t step = 3; step < m; ++step) {
        const int64_t c = cast.remaining[(d + step) % m];
        const vec2d P(cast.xy[2 * c], cast.xy[2 * c + 1]);
        if (P.x < loX || P.x > hiX || P.y < loY || P.y > hiY) continue;
        if (P == A || P == B || P == C) continue;
        const double e1 = orient2(A, B, P), e2 = orient2(B, C, P), e3 = orient2(C, A, P);
        if ((e1 >= 0.0 && e2 >= 0.0 && e3 >= 0.0) || (e1 <= 0.0 && e2 <= 0.0 && e3 <= 0.0)) return true;
    }
    return false;
}

} // namespace

int MeshPolygon::triangulate(const vec&, MeshProcessor* pr) const {
    MeshDynamicTriangleTripleHold& h = pr->triples;
    int64_t* list = h.remaining;
    const float* xy = h.xy;
    auto Q = [list, xy](int64_t listPos) {
        const int64_t c = list[listPos];
        return vec2d(xy[2 * c], xy[2 * c + 1]);
    };
    int64_t m = count;
    for (int64_t k = 0; k < m; ++k)
        list[k] = k;
    int result = 1;
    int64_t t = 0;
    int64_t d = 0;
    const MeshTripleCast cast = {xy, list};
    while (m > 3) {
        int64_t tip = -1;
        for (int64_t tries = 0; tries < m; ++tries) {
            const vec2d A = Q(d), B = Q((d + 1) % m), C = Q((d + 2) % m);
            const float cr = (B.y - A.y) * (C.x - A.x) - (B.x - A.x) * (C.y - A.y);
            bool ok = cr >= 0.0f;
            if (ok && cr > 0.0f) ok = isTriangulateLineOk(cast, m, d, (d + 2) % m);
            if (ok) ok = !cornerInEar(cast, m, d, A, B, C);
            if (ok) {
                tip = (d + 1) % m;
                break;
            }
            d = (d + 1) % m;
        }
        if (tip < 0) {
            tip = 0;
            result = 0;
        }
        if (t >= h.capacity - 2) return 0;
        int64_t* out = h.triples + 3 * t;
        out[0] = list[(tip + m - 1) % m];
        out[1] = list[tip];
        out[2] = list[(tip + 1) % m];
        for (int64_t k = tip; k + 1 < m; ++k)
            list[k] = list[k + 1];
        --m;
        ++t;
        d = tip % m;
    }
    int64_t* out = h.triples + 3 * t;
    out[0] = list[0];
    out[1] = list[1];
    out[2] = list[2];
    return result;
}

// ---------------------------------------------------------------- rectangles

bool MeshPolygon::isRectangle(const MeshProcessor* pr, float time, float tolerance) const {
    if (count != 4) return false;
    const vec p0 = cornerPos(*this, pr, 0, time), p1 = cornerPos(*this, pr, 1, time),
              p2 = cornerPos(*this, pr, 2, time), p3 = cornerPos(*this, pr, 3, time);
    if ((p1 + p3 - p0 - p2).length() / p2.length() > 0.1f * tolerance) return false;
    vec u = p1 - p0, w = p3 - p0;
    const float lu = u.length(), lw = w.length();
    if (!(lu > 0.0f) || !(lw > 0.0f)) return false;
    return dot(u / lu, w / lw) <= tolerance;
}
