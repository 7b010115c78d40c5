// The triangles' energy grid: faces laid out in polar form about the sharpest corner, and the
// mapping of surface points back into that grid.
#include "shapes/shape_triangle.h"
#include "shapes/triangle_energy.h"

#include <cmath>
#include "core/math_constants.h"

namespace {

// acos of a cosine, with the ends of the range held to 0 and pi.
float angleOf(float cosine) {
    // Rounding can push a cosine slightly past 1, where acos gives NaN. The negated test also
    // sends a NaN cosine to 0.
    if (!(cosine < 1.0f)) return 0.0f;
    if (!(cosine > -1.0f)) return math::pi;
    return std::acos(cosine);
}

// In the triangle's plane, perpendicular to the far edge P1 P2, pointing from the apex P0 toward
// it (q . e1 > 0); not unit length.
vec farEdgeNormal(vec const& P0, vec const& P1, vec const& P2) {
    // Swapping P1 and P2 flips both factors, so the result does not depend on their order. For
    // (0,0,0), (1,0,0), (0,1,0) it is (1, 1, 0). A degenerate triangle gives zero, which
    // discretize and m_tri::init test for.
    return cross(P2 - P1, cross(P1 - P0, P2 - P0));
}

struct Corners {
    vec P[3];
};

Corners apexFirst(ShapeTriangle const& t, ShapeTriangle::CornerIndices const& k) {
    return Corners{{t.c[k.i[0]], t.c[k.i[1]], t.c[k.i[2]]}};
}

ShapeTriangle::CornerIndices unpack(intptr_t word) {
    ShapeTriangle::CornerIndices k;
    for (int j = 0; j < 3; ++j) {
        // Reverses the packing of allocNrgExtras: byte j holds the corner that takes place j.
        k.i[j] = static_cast<uint8_t>((word >> (8 * j)) & 0xff);
        if (k.i[j] > 2) k.i[j] = static_cast<uint8_t>(j); // a word not made by allocNrgExtras
    }
    return k;
}

// The point of direction d from the apex whose distance along the unit q is `distance`.
vec along(vec const& d, vec const& q, float distance) {
    // Distance gained along q per unit of d. At 60 degrees to q it is 0.5, so reaching distance 2
    // takes 4 units of d.
    float s = dot(d, q);
    return s != 0.0f ? d * (distance / s) : vec(0.0f, 0.0f, 0.0f);
}

} // namespace

void ShapeTriangle::findNrgCorners(CornerIndices* out) const {
    vec const& A = c[0];
    vec const& B = c[1];
    vec const& C = c[2];
    vec ab = normalized(B - A), ac = normalized(C - A), bc = normalized(C - B);
    // Both vectors of each product point away from the corner. Cosine falls as the angle grows, so
    // the largest one marks the smallest angle and no acos is needed. On exact ties B wins over A,
    // and C wins only when strictly larger.
    float cA = dot(ab, ac), cB = dot(-ab, bc), cC = dot(-ac, -bc);
    int apex;
    if (cA > cB)
        apex = cC > cA ? 2 : 0;
    else
        apex = cC > cB ? 2 : 1;
    static const CornerIndices orders[3] = {{{0, 1, 2}}, {{1, 2, 0}}, {{2, 1, 0}}};
    *out = orders[apex];
}

intptr_t ShapeTriangle::allocNrgExtras(MultiByteAllocator& a) const {
    (void)a;
    CornerIndices k;
    findNrgCorners(&k);
    // Apex B, with order 1, 2, 0, packs to 1 + 2 * 256 = 513. unDiscretize reads this word back,
    // so its grid has the same apex and the same first side as the one discretize lays out.
    return intptr_t(k.i[0]) | intptr_t(k.i[1]) << 8 | intptr_t(k.i[2]) << 16;
}

int ShapeTriangle::discretize(EnergySubFace* out, e_bound* bound, float s) const {
    CornerIndices k;
    findNrgCorners(&k);
    Corners P = apexFirst(*this, k);
    vec e1 = P.P[1] - P.P[0], e2 = P.P[2] - P.P[0];
    vec q = farEdgeNormal(P.P[0], P.P[1], P.P[2]);
    if (!(q.length2() > 0.0f) || !(s > 0.0f)) return 0;
    float len1 = e1.length(), len2 = e2.length();
    // Far edge 1, sides 2 and 2 and cell size 0.5 give K = 2 and R = 4, hence 3 x 5 = 15 faces.
    double K = std::ceil(double((P.P[1] - P.P[2]).length()) / s);
    double R = std::ceil(double(len1 > len2 ? len1 : len2) / s);
    double sectors = K > 1.0 ? K : 1.0, rings = R > 1.0 ? R : 1.0;
    // Counts from outside sizes are bounded before they become integers.
    if (!((sectors + 1.0) * (rings + 1.0) <= double(maxNrgFaces))) return 0;
    int ks = int(sectors), r = int(rings);
    int nu = ks + 1, nv = r + 1;
    bound->width = nu;
    bound->height = nv;
    // A null out asks only for the count and the bounds; otherwise out needs room for nu * nv
    // faces.
    if (!out) return nu * nv;

    float T = len1 > 0.0f && len2 > 0.0f ? angleOf(dot(e1, e2) / (len1 * len2)) : 0.0f;
    q.normalize();
    float U = dot(q, e1) / float(r);
    vec x = e1 * (1.0f / len1);
    // With x along the first side, this completes an orthonormal basis of the plane, so dir(0)
    // runs along e1 and dir(T) along e2.
    vec y = normalized(e2 * (1.0f / len2) - x * dot(x, e2 * (1.0f / len2)));
    auto dir = [&](float a) { return x * std::cos(a) + y * std::sin(a); };
    for (int i = 0; i <= r; ++i) {
        // Faces are centred on the ring lines, so the first and last rings are half as wide. With
        // r = 4 the widths are U/2, U, U, U, U/2, which add up to the full height 4U. The sector
        // angles below are halved at both ends in the same way.
        float inner = i == 0 ? 0.0f : (float(i) - 0.5f) * U;
        float outer = i == r ? float(i) * U : (float(i) + 0.5f) * U;
        float w = (i == 0 || i == r) ? 0.5f * U : U;
        for (int j = 0; j <= ks; ++j) {
            float a = float(j) * T / float(ks);
            float aLo = j == 0 ? a : (float(j) - 0.5f) * T / float(ks);
            float aHi = j == ks ? a : (float(j) + 0.5f) * T / float(ks);
            vec dLo = dir(aLo), dHi = dir(aHi), d = dir(a);
            float innerChord = (along(dHi, q, inner) - along(dLo, q, inner)).length();
            float outerChord = (along(dHi, q, outer) - along(dLo, q, outer)).length();
            EnergySubFace& f = out[j + i * nu];
            f.centre = P.P[0] + along(d, q, float(i) * U);
            f.normal = n;
            // Both chords run parallel to the far edge, so the face is a trapezoid (a triangle at
            // the apex) and the areas add up to that of the whole triangle, up to rounding.
            f.area = (innerChord + outerChord) * w * 0.5f;
        }
    }
    return nu * nv;
}

void ShapeTriangle::unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const {
    Corners P = apexFirst(*this, unpack(grid.extras));
    m_inttri m;
    // The width goes in whole, as position() takes the 1 off itself, while the height is already
    // reduced to the ring count.
    m.init(P.P[0], P.P[1], P.P[2], float(grid.width), float(grid.height - 1));
    vec2d at;
    m.position(&at, p);
    out->u = at.x;
    out->v = at.y;
    out->wrapU = false;
    out->wrapV = false;
}

void m_tri::init(vec const& P0, vec const& P1, vec const& P2, float sectors, float k) {
    vec e1 = P1 - P0, e2 = P2 - P0;
    vec q = farEdgeNormal(P0, P1, P2);
    float qe = dot(q, e1);
    // Scaled so that g . D is 0 at the apex and k on the far edge.
    g = qe != 0.0f ? q * (k / qe) : vec(0.0f, 0.0f, 0.0f);
    float len1 = e1.length(), len2 = e2.length();
    T = 1.0f;
    if (len1 > 0.0f && len2 > 0.0f) {
        float cosine = dot(e1, e2) / (len1 * len2);
        if (!(cosine < 1.0f))
            T = 1.0f;
        else if (!(cosine > -1.0f))
            T = math::pi;
        else
            T = std::acos(cosine);
        // position() divides by T, so a zero angle is replaced by 1.
        if (T == 0.0f) T = 1.0f;
    }
    e = len1 > 0.0f ? e1 * (1.0f / len1) : vec(0.0f, 0.0f, 0.0f);
    origin = P0;
    nu = sectors;
}

void m_inttri::position(vec2d* out, vec const& P) const {
    vec D = P - origin;
    float l = D.length();
    // The half puts the centre of face (j, i) at (j + 0.5, i + 0.5). With nu = 3, half the apex
    // angle gives 2 * 0.5 + 0.5 = 1.5, the middle of sector 1. At the apex the direction is
    // undefined and sector 0 is taken.
    out->x = l > 0.0f ? (nu - 1.0f) * angleOf(dot(e, D) / l) / T + 0.5f : 0.5f;
    out->y = dot(g, D) + 0.5f;
}
