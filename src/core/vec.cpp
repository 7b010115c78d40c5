// Single-precision geometry: vectors, 3x3 matrices, rotations and 2-D segments.
#include "core/vec.h"

#include <cmath>
#include <utility>

namespace {

// Elementary rotations, row by row (see the conventions in vec.h).
axis bankMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return axis(vec(c, s, 0), vec(-s, c, 0), vec(0, 0, 1));
}

axis pitchMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return axis(vec(1, 0, 0), vec(0, c, s), vec(0, -s, c));
}

axis headingMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return axis(vec(c, 0, -s), vec(0, 1, 0), vec(s, 0, c));
}

// Completes rows 1 and 2 from row 0.
void fromvecx(axis& m) {
    vec v = m.r[0];
    // The helper u is the y or z unit vector, whichever v has the smaller component along, so a
    // nonzero v is never parallel to it and the cross product cannot vanish. Row 0 = (1, 0, 0)
    // gives u = (0, 0, 1) and completes to the identity.
    float sel = std::fabs(v.z) > std::fabs(v.y) ? 1.0f : 0.0f;
    vec u(0, sel, 1 - sel);
    m.r[1] = normalized(cross(u, v));
    m.r[2] = normalized(cross(v, m.r[1]));
}

} // namespace

void vec::sort() {
    if (x < y) std::swap(x, y);
    // The smallest value is in z after this swap, so one more comparison finishes: (1, 2, 3) goes
    // to (2, 1, 3), (2, 3, 1), (3, 2, 1).
    if (y < z) std::swap(y, z);
    if (x < y) std::swap(x, y);
}

void vec::sortOrder(char* order) const {
    float v[3] = {x, y, z};
    char o[3] = {0, 1, 2};
    // Insertion sort, moving an entry only past strictly smaller values: equal values keep their order.
    for (int i = 1; i < 3; i++) {
        char k = o[i];
        int j = i - 1;
        while (j >= 0 && v[int(o[j])] < v[int(k)]) {
            o[j + 1] = o[j];
            j--;
        }
        o[j + 1] = k;
    }
    order[0] = o[0];
    order[1] = o[1];
    order[2] = o[2];
}

bool axis::get_hpb(vec* hpb) const {
    vec n0 = normalized(r[0]), n1 = normalized(r[1]), n2 = normalized(r[2]);
    float d = dot(n2, cross(n0, n1));
    // A mirrored frame has no pure rotation, so its row 2 is flipped before the angles are taken;
    // the return value tells the caller.
    vec z = d > 0.0f ? n2 : -n2;
    float h = std::atan2(z.x, z.z);
    float ch = std::cos(h), sh = std::sin(h);
    float p = std::atan2(-z.y, ch * z.z + sh * z.x);
    float cp = std::cos(p), sp = std::sin(p);
    // Turns row 0 back by the heading and pitch just found, which leaves (cos b, sin b, 0) for the
    // bank.
    float b = std::atan2(sp * (n0.z * ch + n0.x * sh) + n0.y * cp, n0.x * ch - n0.z * sh);
    *hpb = vec(h, p, b);
    return d > 0.0f;
}

float axis::reverse(axis* out) const {
    // All cross products and the determinant are taken before the first write, so out may be this
    // same matrix.
    vec c0 = cross(r[1], r[2]), c1 = cross(r[2], r[0]), c2 = cross(r[0], r[1]);
    float det = dot(r[0], c0);
    // The columns of the inverse are c0, c1, c2 divided by the determinant.
    out->r[0] = vec(c0.x / det, c1.x / det, c2.x / det);
    out->r[1] = vec(c0.y / det, c1.y / det, c2.y / det);
    out->r[2] = vec(c0.z / det, c1.z / det, c2.z / det);
    return det;
}

void axis::transpose() {
    std::swap(r[0].y, r[1].x);
    std::swap(r[0].z, r[2].x);
    std::swap(r[1].z, r[2].y);
}

void axis::fromvecz() {
    vec v = r[2];
    float sel = std::fabs(v.y) > std::fabs(v.x) ? 1.0f : 0.0f;
    vec u(sel, 1 - sel, 0);
    r[0] = normalized(cross(u, v));
    r[1] = normalized(cross(v, r[0]));
}

void axis::fromvecy() {
    vec v = r[1];
    float sel = std::fabs(v.z) > std::fabs(v.x) ? 1.0f : 0.0f;
    vec u(sel, 0, 1 - sel);
    r[0] = normalized(cross(v, u));
    r[2] = normalized(cross(r[0], v));
}

void axis::orthogonalize() {
    // The lengths are saved first because the cross products below change them. x, y and z are
    // references, so the second product of each branch already uses the row rebuilt by the first.
    float l0 = r[0].length(), l1 = r[1].length(), l2 = r[2].length();
    vec& x = r[0];
    vec& y = r[1];
    vec& z = r[2];
    vec n = cross(y, z);
    if (!n.isZero()) {
        // The sign picks the order of the factors, so the rebuilt rows keep the handedness. A
        // result of 0, rows in one plane, takes the mirrored branch.
        if (dot(x, n) > 0.0f) {
            x = cross(y, z);
            z = cross(x, y);
        } else {
            x = cross(z, y);
            z = cross(y, x);
        }
    } else {
        vec k = cross(z, x);
        if (!k.isZero()) {
            if (dot(y, k) > 0.0f) {
                y = cross(z, x);
                x = cross(y, z);
            } else {
                y = cross(x, z);
                x = cross(z, y);
            }
        } else {
            vec c = cross(x, y);
            if (!c.isZero()) {
                if (dot(z, c) > 0.0f) {
                    z = cross(x, y);
                    y = cross(z, x);
                } else {
                    z = cross(y, x);
                    y = cross(x, z);
                }
            } else if (l0 > 0.0f) {
                // All rows are parallel or zero here, so the first nonzero one supplies the whole
                // frame.
                fromvecx(*this);
            } else if (l1 > 0.0f) {
                fromvecy();
            } else if (l2 > 0.0f) {
                fromvecz();
            } else {
                *this = identity();
                // Returns before the scaling below, where the saved zero lengths would wipe out
                // the identity.
                return;
            }
        }
    }
    x = normalized(x) * l0;
    y = normalized(y) * l1;
    z = normalized(z) * l2;
}

void axis::rotate(quaternion const& q) {
    quaternion qc = q.conj();
    for (int i = 0; i < 3; i++) {
        // A quarter turn about z, q = (0, 0, 0.707, 0.707), takes the row (1, 0, 0) to (0, -1, 0),
        // the opposite sense to a positive bank. q must have unit length, or the rows are scaled
        // too.
        quaternion rq(r[i].x, r[i].y, r[i].z, 0.0f);
        r[i] = ((q * rq) * qc).v();
    }
}

void HPBrad2axis(float h, float p, float b, axis* out) {
    *out = bankMatrix(b);
    *out *= pitchMatrix(p);
    *out *= headingMatrix(h);
}

void PHBrad2axis(float a0, float a1, float a2, axis* out) {
    *out = pitchMatrix(a1);
    *out *= headingMatrix(-a0);
    *out *= bankMatrix(a2);
}

void lookataxis(vec const& d, float roll, axis* out) {
    float h = float(std::atan2(double(d.x), double(d.z)));
    float len = d.length();
    // A zero direction has no pitch; keep the orientation finite.
    float p = len > 0.0f ? -std::asin(d.y / len) : 0.0f;
    HPBrad2axis(h, p, roll, out);
}

vec_hpb_scl::vec_hpb_scl(axis const& m) {
    m.get_lengths(&scl);
    // get_hpb flipped row 2 of a mirrored axis; the negative scale turns it back when the axis is
    // rebuilt.
    if (!m.get_hpb(&hpb)) scl.z = -scl.z;
}

float triangle_area(vec const* p) {
    return triangle_area_of_sides((p[0] - p[2]).length(), (p[0] - p[1]).length(), (p[1] - p[2]).length());
}

float triangle_area_of_sides(float a, float b, float c) {
    float s = (a + b + c) * 0.5f;
    float q = s * (s - a) * (s - b) * (s - c);
    // Rounding can push q below zero for a flat triangle, which would make the root NaN. Sides 3,
    // 4, 5 give s = 6, q = 36 and area 6.
    return q > 0.0f ? std::sqrt(q) : 0.0f;
}

bool line2d::intersects(line2d const& o) const {
    vec2d q = o.p, e = o.d;
    float den = d.x * e.y - d.y * e.x;
    if (den == 0.0f) return false;
    float t = ((q.x - p.x) * e.y + (p.y - q.y) * e.x) / den;
    if (t < 0.0f || t > 1.0f) return false;
    vec2d P = p + d * t;
    // Projects the hit point onto the other segment. From (0, 0) along (2, 0) against (1, -1)
    // along (0, 2), den is 4 and both t and u are 0.5.
    float u = ((P.x - q.x) * e.x + (P.y - q.y) * e.y) / (e.x * e.x + e.y * e.y);
    return u >= 0.0f && u <= 1.0f;
}

float line2d::lineSideDistance(vec2d const& a, vec2d const& b, vec2d const& p, float none) {
    float dy = b.y - a.y;
    if (dy == 0.0f) return p.y == a.y ? a.x - p.x : none;
    // The height of a counts and that of b does not, so a vertex shared by consecutive edges of an
    // outline is met once. The result is signed: a = (0, 0), b = (4, 2), p = (1, 1) gives -1 + 0.5
    // * 4 = 1, toward +x.
    if ((dy > 0.0f && a.y <= p.y && p.y < b.y) || (dy < 0.0f && b.y < p.y && p.y <= a.y))
        return (a.x - p.x) + (p.y - a.y) / dy * (b.x - a.x);
    return none;
}

bool line2d::doesLinesIntersect(vec2d const& a, vec2d const& b, vec2d const& c, vec2d const& d) {
    if (a == c || a == d || b == c || b == d) return false;
    double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y, dx = d.x, dy = d.y;
    double den = (cy - dy) * (ax - bx) - (cx - dx) * (ay - by);
    // Parallel segments end here, including ones that overlap on the same line.
    if (den == 0.0) return false;
    double s = ((cx - dx) * (cy - ay) - (cy - dy) * (cx - ax)) / den;
    double t = ((cy - ay) * (ax - bx) - (ay - by) * (cx - ax)) / den;
    return s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0;
}
