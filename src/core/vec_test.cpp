/*
 * Checks the vector, axis, quaternion, triangle and 2D segment math against values worked out by
 * hand or against identities that must hold between operations. Inputs are mostly built by
 * HPBrad2axis or taken from one general matrix, and results pass through two tolerance helpers.
 * Vectors are rows, so row i of an axis is where the i-th unit vector goes. Each test builds its
 * own values, but inside a test a variable often carries its state from one check to the next, so
 * the statement order matters.
 */
#include "core/vec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float kPi = 3.14159265358979f;

// The tolerance is absolute per component, so large expected values need a larger tol. EXPECT is
// used rather than ASSERT, so one call can report all three components, though gtest names a line
// in this helper and not the caller's.
void expectVec(vec const& v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

void expectAxis(axis const& a, axis const& b, float tol = 1e-5f) {
    for (int i = 0; i < 3; i++)
        expectVec(a[i], b[i].x, b[i].y, b[i].z, tol);
}

// Determinant is 6.5 + 4.6 - 0.375 = 10.725: invertible and right-handed, yet with rows that are
// neither unit length nor perpendicular. Tests that negate a row or take the inverse rely on this.
axis sample() {
    return axis(vec(1, 2, 0.5f), vec(-0.3f, 1.5f, 2), vec(0.7f, -1, 3));
}

} // namespace

TEST(VecAxis, RowVectorConventionAndProducts) {
    axis m = sample();
    vec v(2, -1, 0.5f);
    // Works out to (2.65, 2, 0.5). A column-vector product would give (0.25, -1.1, 3.9) instead,
    // so a swapped convention cannot pass.
    expectVec(v * m, 2 * 1 + -1 * -0.3f + 0.5f * 0.7f, 2 * 2 + -1 * 1.5f + 0.5f * -1,
              2 * 0.5f + -1 * 2 + 0.5f * 3);
    // v/M is the dot product with each row.
    vec w = v;
    w /= m;
    expectVec(w, dot(v, m[0]), dot(v, m[1]), dot(v, m[2]));
    vec acc = v;
    acc.accurateTransMult(m);
    expectVec(acc, w.x, w.y, w.z);

    // Products compose left to right: v*(A*B) = (v*A)*B.
    axis b;
    // A pure rotation, so its transpose is also its inverse; the division check below relies on
    // that form.
    HPBrad2axis(0.3f, -0.2f, 1.1f, &b);
    expectVec(v * (m * b), ((v * m) * b).x, ((v * m) * b).y, ((v * m) * b).z, 1e-4f);
    // A/B = A times the transpose of B.
    axis q = m;
    q /= b;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(q[i][j], dot(m[i], b[j]), 1e-5f);
    axis s = m;
    s *= 2.0f;
    s /= 4.0f;
    expectAxis(s, axis(m[0] * 0.5f, m[1] * 0.5f, m[2] * 0.5f));
}

TEST(VecAxis, HeadingPitchBank) {
    axis a;
    HPBrad2axis(0, 0, 0, &a);
    expectAxis(a, axis::identity());
    // A quarter turn of heading takes +z to +x and +x to -z.
    HPBrad2axis(kPi / 2, 0, 0, &a);
    expectVec(a[0], 0, 0, -1);
    expectVec(a[2], 1, 0, 0);
    // Positive pitch tips +z toward -y, which is why the y item of the third row is -sin(p)
    // further down.
    HPBrad2axis(0, kPi / 2, 0, &a);
    expectVec(a[2], 0, -1, 0);
    // Positive bank turns +x toward +y.
    HPBrad2axis(0, 0, kPi / 2, &a);
    expectVec(a[0], 0, 1, 0);

    float h = 0.7f, p = -0.4f, b = 1.3f;
    HPBrad2axis(h, p, b, &a);
    // Bank is missing from the expected row because it is applied first and turns about z, leaving
    // the z vector where it was.
    expectVec(a[2], std::cos(p) * std::sin(h), -std::sin(p), std::cos(p) * std::cos(h));
    // M = B*P*H, each built alone.
    axis H, P, B;
    HPBrad2axis(h, 0, 0, &H);
    HPBrad2axis(0, p, 0, &P);
    HPBrad2axis(0, 0, b, &B);
    expectAxis(a, B * P * H);

    // Texture-mapping order: P(a1) * H(-a0) * B(a2).
    axis t, H2;
    PHBrad2axis(h, p, b, &t);
    HPBrad2axis(-h, 0, 0, &H2);
    expectAxis(t, P * H2 * B);
}

TEST(VecAxis, AnglesBackFromAxis) {
    // Headings and banks lie within -pi..pi and pitches within -pi/2..pi/2. Outside these ranges
    // the same orientation comes back as other angles, and the item-by-item comparison at the end
    // of the loop would fail.
    const float cases[][3] = {{0.7f, -0.4f, 1.3f}, {-2.5f, 1.2f, -0.3f}, {3.0f, 0.1f, 2.9f}, {0, 0, 0}};
    for (auto const& c : cases) {
        axis a;
        HPBrad2axis(c[0], c[1], c[2], &a);
        vec hpb;
        EXPECT_TRUE(a.get_hpb(&hpb));
        axis back;
        HPBrad2axis(hpb.x, hpb.y, hpb.z, &back);
        expectAxis(back, a, 1e-5f);
        EXPECT_NEAR(hpb.x, c[0], 1e-5f);
        EXPECT_NEAR(hpb.y, c[1], 1e-5f);
        EXPECT_NEAR(hpb.z, c[2], 1e-5f);
    }
    // A mirrored, scaled axis: not right-handed, the angles of the unmirrored axis, a negative
    // third scale.
    axis a;
    HPBrad2axis(0.5f, 0.2f, -0.6f, &a);
    axis m = a;
    // Negating one row flips the handedness; the following dot_multiply stretches row i by item i,
    // so the row lengths become 2, 3 and 4.
    m[2] = -m[2];
    m.dot_multiply(vec(2, 3, 4));
    vec hpb;
    EXPECT_FALSE(m.get_hpb(&hpb));
    EXPECT_FALSE(m.isRightHanded());
    expectVec(hpb, 0.5f, 0.2f, -0.6f);
    vec_hpb_scl d(m);
    expectVec(d.hpb, 0.5f, 0.2f, -0.6f);
    expectVec(d.scl, 2, 3, -4);
    EXPECT_TRUE(vec_hpb_scl(a).scl.z > 0);
}

TEST(VecAxis, LookAt) {
    axis a;
    lookataxis(vec(0, 0, 1), 0, &a);
    expectAxis(a, axis::identity());
    lookataxis(vec(1, 0, 0), 0, &a);
    expectVec(a[2], 1, 0, 0);
    // The direction has length sqrt(14), so the third row is compared with the normalized vector.
    // The nonzero second argument must not move that row.
    lookataxis(vec(1, 2, -3), 0.4f, &a);
    vec d = normalized(vec(1, 2, -3));
    expectVec(a[2], d.x, d.y, d.z);
    // A zero direction gives a finite orientation.
    lookataxis(vec(0, 0, 0), 0, &a);
    EXPECT_TRUE(std::isfinite(a[0].x) && std::isfinite(a[2].y));
}

TEST(VecAxis, InverseTransposeLengths) {
    axis m = sample(), inv;
    // reverse returns the determinant, 10.725 here, besides writing the inverse.
    float det = m.reverse(&inv);
    EXPECT_NEAR(det, m.determinant(), 1e-5f);
    expectAxis(m * inv, axis::identity(), 1e-5f);
    axis t = m;
    t.transpose();
    // Exact comparison is possible because transposing moves values without arithmetic.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(t[i][j], m[j][i]);
    vec l;
    m.get_lengths(&l);
    expectVec(l, m[0].length(), m[1].length(), m[2].length());
    m.normalize_lengths();
    m.get_lengths(&l);
    expectVec(l, 1, 1, 1);
    axis s = axis::identity();
    s.dot_multiply(vec(2, 4, 8));
    s.dot_divide(vec(2, 4, 8));
    expectAxis(s, axis::identity());
}

TEST(VecAxis, CompletingFrames) {
    axis a;
    // Only the third row is given; fromvecz has to supply the other two.
    a[2] = vec(0, 0, 1);
    a.fromvecz();
    expectAxis(a, axis::identity());
    a[1] = vec(0, 1, 0);
    a.fromvecy();
    expectAxis(a, axis::identity());
    // Row 2 is still (0,0,1) from the steps above. With y = (1,0,0), the right-handed x is y cross
    // z = (0,-1,0).
    a[1] = vec(1, 0, 0);
    a.fromvecy();
    expectVec(a[0], 0, -1, 0);
    expectVec(a[2], 0, 0, 1);
    // A direction along no coordinate axis: the frame is checked only for perpendicular rows and
    // handedness, not for one particular choice of x and y.
    a[2] = normalized(vec(0.3f, -0.8f, 0.2f));
    a.fromvecz();
    EXPECT_NEAR(dot(a[0], a[2]), 0, 1e-6f);
    EXPECT_NEAR(dot(a[1], a[2]), 0, 1e-6f);
    EXPECT_NEAR(dot(a[0], a[1]), 0, 1e-6f);
    EXPECT_TRUE(a.isRightHanded());
}

TEST(VecAxis, Orthogonalize) {
    axis z(vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0));
    z.orthogonalize();
    expectAxis(z, axis::identity());

    axis d(vec(2, 0, 0), vec(0, 3, 0), vec(0, 0, 4));
    d.orthogonalize();
    expectAxis(d, axis(vec(2, 0, 0), vec(0, 3, 0), vec(0, 0, 4)));

    // Row 0 leans toward row 1. It loses its y part but keeps its length, sqrt(1 + 0.01), while
    // the other two rows stay as they are.
    axis s(vec(1, 0.1f, 0), vec(0, 1, 0), vec(0, 0, 1));
    s.orthogonalize();
    expectVec(s[0], std::sqrt(1.01f), 0, 0);
    expectVec(s[1], 0, 1, 0);
    expectVec(s[2], 0, 0, 1);

    // Handedness and lengths are kept for a general, mirrored matrix.
    axis m = sample();
    m[2] = -m[2];
    bool rh = m.isRightHanded();
    vec l0;
    m.get_lengths(&l0);
    m.orthogonalize();
    vec l1;
    m.get_lengths(&l1);
    expectVec(l1, l0.x, l0.y, l0.z, 1e-5f);
    EXPECT_EQ(m.isRightHanded(), rh);
    EXPECT_NEAR(dot(m[0], m[1]), 0, 1e-4f);
    EXPECT_NEAR(dot(m[1], m[2]), 0, 1e-4f);
    EXPECT_NEAR(dot(m[0], m[2]), 0, 1e-4f);

    // Parallel rows with a zero row: the zero row stays zero.
    axis p(vec(0, 2, 0), vec(0, 0, 0), vec(0, 5, 0));
    p.orthogonalize();
    expectVec(p[0], 0, 2, 0);
    expectVec(p[1], 0, 0, 0);
    EXPECT_NEAR(p[2].length(), 5, 1e-5f);
    EXPECT_NEAR(dot(p[0], p[2]), 0, 1e-5f);
}

TEST(VecAxis, Quaternions) {
    quaternion i(1, 0, 0, 0), j(0, 1, 0, 0);
    // The product order is the reverse of Hamilton's rule: i*j gives -k here, and j*i gives +k.
    quaternion ij = i * j;
    EXPECT_FLOAT_EQ(ij.x, 0);
    EXPECT_FLOAT_EQ(ij.y, 0);
    EXPECT_FLOAT_EQ(ij.z, -1);
    EXPECT_FLOAT_EQ(ij.w, 0);
    quaternion ji = j * i;
    EXPECT_FLOAT_EQ(ji.z, 1);

    axis a = axis::identity();
    // A quarter turn about +y takes +x to +z, the opposite sense of a positive heading.
    a.rotate(quaternion(vec(0, 1, 0), kPi / 2));
    expectVec(a[0], 0, 0, 1);
    EXPECT_TRUE(a.isRightHanded());
}

TEST(VecAxis, SortingAndDroppingComponents) {
    char o[3];
    // Indices come out from the largest item to the smallest, and equal items keep the lower index
    // first: (2,5,2) gives 1, 0, 2.
    vec(1, 1, 1).sortOrder(o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 1);
    EXPECT_EQ(o[2], 2);
    vec(1, 2, 3).sortOrder(o);
    EXPECT_EQ(o[0], 2);
    EXPECT_EQ(o[1], 1);
    EXPECT_EQ(o[2], 0);
    vec(2, 5, 2).sortOrder(o);
    EXPECT_EQ(o[0], 1);
    EXPECT_EQ(o[1], 0);
    EXPECT_EQ(o[2], 2);

    vec s(1, 3, 2);
    s.sort();
    expectVec(s, 3, 2, 1);

    vec2d d(7, 7);
    // An index outside 0..2 leaves the output untouched, so the 7s survive.
    vec(1, 2, 3).dropDim(3, &d);
    EXPECT_EQ(d, vec2d(7, 7));
    vec(1, 2, 3).dropDim(0, &d);
    EXPECT_EQ(d, vec2d(2, 3));
    vec(1, 2, 3).dropDim(1, &d);
    EXPECT_EQ(d, vec2d(1, 3));
    vec(1, 2, 3).dropDim(2, &d);
    EXPECT_EQ(d, vec2d(1, 2));
}

TEST(VecAxis, TriangleArea) {
    vec right[3] = {vec(0, 0, 0), vec(3, 0, 0), vec(0, 4, 0)};
    EXPECT_NEAR(triangle_area(right), 6, 1e-5f);
    vec line[3] = {vec(0, 0, 0), vec(1, 1, 1), vec(2, 2, 2)};
    EXPECT_EQ(triangle_area(line), 0.0f);
}

TEST(VecAxis, Segments2d) {
    vec2d a(0, 0), b(2, 2), c(0, 2), d(2, 0);
    EXPECT_TRUE(line2d::doesLinesIntersect(a, b, c, d));
    EXPECT_FALSE(line2d::doesLinesIntersect(a, b, b, vec2d(3, 0)));           // shared end point
    EXPECT_FALSE(line2d::doesLinesIntersect(a, b, vec2d(1, 0), vec2d(3, 2))); // parallel
    EXPECT_FALSE(line2d::doesLinesIntersect(a, vec2d(1, 1), c, d));           // touches at (1,1): not strict

    // The second argument is an extent from the start point, not an end point: line2d(c, (2,-2))
    // runs from (0,2) to (2,0).
    line2d s(a, vec2d(2, 2));
    EXPECT_TRUE(s.intersects(line2d(c, vec2d(2, -2))));
    EXPECT_TRUE(s.intersects(line2d(vec2d(2, 0), vec2d(0, 2)))); // end points touch: closed range
    EXPECT_FALSE(s.intersects(line2d(vec2d(3, 0), vec2d(0, 1))));
    EXPECT_FALSE(s.intersects(line2d(vec2d(1, 0), vec2d(2, 2)))); // parallel

    // Half-open height range: a point at the shared vertex counts for one of the two edges only.
    vec2d p(0, 1), v0(1, 0), v1(1, 1), v2(2, 2);
    // The result is the edge's x at p's height minus p.x, and -99 is the caller's value for an
    // edge that misses this height. p is level with v1, the excluded upper end of v0-v1 but the
    // included lower end of v1-v2, hence -99 and then 1 - 0 = 1. Swapping the ends changes
    // nothing.
    EXPECT_EQ(line2d::lineSideDistance(v0, v1, p, -99), -99);
    EXPECT_NEAR(line2d::lineSideDistance(v1, v2, p, -99), 1, 1e-6f);
    EXPECT_NEAR(line2d::lineSideDistance(v2, v1, p, -99), -99, 0);
    EXPECT_NEAR(line2d::lineSideDistance(v1, v0, p, -99), 1, 1e-6f);
    // At height 1 the edge is at x = 2, and 2 - (-1) = 3.
    EXPECT_NEAR(line2d::lineSideDistance(vec2d(0, 0), vec2d(4, 2), vec2d(-1, 1), -99), 3, 1e-6f);
    EXPECT_EQ(line2d::lineSideDistance(vec2d(3, 1), vec2d(5, 1), p, -99), 3); // horizontal at p's height
    EXPECT_EQ(line2d::lineSideDistance(vec2d(3, 2), vec2d(5, 2), p, -99), -99);
}
