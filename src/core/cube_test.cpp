#include "core/cube.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

Cube box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return Cube(vec(x0, y0, z0), vec(x1, y1, z1));
}

void expectBox(Cube const& c, float x0, float y0, float z0, float x1, float y1, float z1) {
    EXPECT_EQ(c.lower, vec(x0, y0, z0));
    EXPECT_EQ(c.upper, vec(x1, y1, z1));
}

} // namespace

TEST(Cube, GrowingAndIntersecting) {
    Cube c(vec(1, 2, 3));
    expectBox(c, 1, 2, 3, 1, 2, 3);
    c.expand(vec(-1, 5, 3));
    expectBox(c, -1, 2, 3, 1, 5, 3);
    c.expand(box(0, 0, 0, 0, 0, 10));
    expectBox(c, -1, 0, 0, 1, 5, 10);
    c.set(vec(4, 4, 4));
    expectBox(c, 4, 4, 4, 4, 4, 4);

    Cube a = box(0, 0, 0, 1, 1, 1);
    EXPECT_TRUE(a.intersects(box(1, 0, 0, 2, 1, 1))); // sharing a face
    EXPECT_TRUE(a.intersects(box(1, 1, 1, 2, 2, 2))); // sharing a corner
    EXPECT_FALSE(a.intersects(box(1.0001f, 0, 0, 2, 1, 1)));
    EXPECT_FALSE(a.intersects(box(0, 0, -2, 1, 1, -0.5f)));
    EXPECT_TRUE(a.fitsIn(a));
    EXPECT_TRUE(a.fitsIn(box(0.2f, 0, 0.5f, 1, 0.5f, 1)));
    EXPECT_FALSE(a.fitsIn(box(0.2f, 0, 0.5f, 1.1f, 0.5f, 1)));
    EXPECT_FALSE(box(0.2f, 0, 0.5f, 1, 0.5f, 1).fitsIn(a));

    // Disjoint on x and z: those axes collapse to the midpoint of the two bounds, never inverted.
    Cube d = a;
    d.logicAnd(box(3, 0.5f, 2, 4, 2, 5));
    expectBox(d, 2, 0.5f, 1.5f, 2, 1, 1.5f);
    Cube e = a;
    e.logicAnd(box(0.5f, -1, 0.25f, 2, 0.75f, 0.5f));
    expectBox(e, 0.5f, 0, 0.25f, 1, 0.75f, 0.5f);
}

TEST(Cube, Measures) {
    Cube c = box(0, 0, 0, 4, 2, 1);
    vec s;
    c.sizeVector(&s);
    EXPECT_EQ(s, vec(4, 2, 1));
    EXPECT_EQ(c.volume(), 8.0f);
    EXPECT_EQ(c.maxRadius(), 4.0f);
    EXPECT_EQ(box(-7, 0, 0, 1, 2, 3).vabsmax(), 7.0f);
    EXPECT_EQ(box(0, 0, 0, 0, 0, 0).vabsmax(), 0.0f);
    vec centre;
    EXPECT_FLOAT_EQ(c.boundingQSphere(&centre), 4 + 1 + 0.25f);
    EXPECT_EQ(centre, vec(2, 1, 0.5f));
    Cube q = c;
    q.cubize_center();
    expectBox(q, 0, -1, -1.5f, 4, 3, 2.5f);
}

TEST(Cube, CornersOctantsAndEdges) {
    Cube c = box(0, 0, 0, 2, 2, 2);
    vec p(9, 9, 9);
    c.corner_index(1, &p);
    EXPECT_EQ(p, vec(0, 0, 2));
    c.corner_index(4, &p);
    EXPECT_EQ(p, vec(2, 0, 0));
    c.corner_index(8, &p);
    EXPECT_EQ(p, vec(2, 0, 0)); // out of range: nothing written
    vec all[8];
    box(0, 0, 0, 1, 2, 3).corners(all);
    EXPECT_EQ(all[0], vec(0, 0, 0));
    EXPECT_EQ(all[2], vec(0, 2, 0));
    EXPECT_EQ(all[7], vec(1, 2, 3));

    Cube kids[8];
    c.divide(kids);
    expectBox(kids[0], 0, 0, 0, 1, 1, 1);
    expectBox(kids[1], 1, 0, 0, 2, 1, 1);
    expectBox(kids[2], 0, 1, 0, 1, 2, 1);
    expectBox(kids[4], 0, 0, 1, 1, 1, 2);
    expectBox(kids[7], 1, 1, 1, 2, 2, 2);

    box2d b2;
    Cube r = box(1, 2, 3, 4, 5, 6);
    r.dropDim(1, &b2);
    EXPECT_EQ(b2.lower, vec2d(1, 3));
    EXPECT_EQ(b2.upper, vec2d(4, 6));
    box2d untouched{vec2d(-1, -1), vec2d(-1, -1)};
    r.dropDim(3, &untouched);
    EXPECT_EQ(untouched.lower, vec2d(-1, -1));

    // Every edge joins two corners that differ along one axis only, each edge once.
    Cube e = box(0, 0, 0, 1, 2, 3);
    line l;
    EXPECT_EQ(e.lineIndex(9, &l), 1.0f);
    EXPECT_EQ(l.origin, vec(0, 2, 0));
    EXPECT_EQ(l.direction, vec(1, 0, 0));
    const int table[12][2] = {{0, 1}, {4, 5}, {2, 3}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {2, 6}, {1, 5}, {3, 7}};
    const float lens[3] = {3, 2, 1}; // z, y, x
    for (int n = 0; n < 12; n++) {
        vec s0, s1;
        e.corner_index(table[n][0], &s0);
        e.corner_index(table[n][1], &s1);
        EXPECT_EQ(e.lineIndex(n, &l), lens[n / 4]) << n;
        EXPECT_EQ(l.origin, s0) << n;
        EXPECT_EQ(l.origin + l.direction, s1) << n;
        EXPECT_EQ(e.lineIndexLen(n, &l), lens[n / 4]) << n;
        EXPECT_FLOAT_EQ(l.direction.length(), 1.0f) << n;
    }
}

TEST(Cube, FaceHits) {
    Cube c = box(0, 0, 0, 1, 1, 1);
    int side = 0;
    // Entering through the x = 0 face, leaving through x = 1.
    line l(vec(-1, 0.5f, 0.5f), vec(1, 0, 0));
    EXPECT_EQ(c.cutSideLen(l, side, 0, 10), 1.0f);
    EXPECT_EQ(side, 0);
    side = 1;
    EXPECT_EQ(c.cutSideLen(l, side, 0, 10), 2.0f);
    EXPECT_EQ(side, 0);
    // Outside the parameter range.
    side = 0;
    EXPECT_EQ(c.cutSideLen(l, side, 1.5f, 10), FLT_MAX);
    EXPECT_EQ(side, -1);
    // A negative direction enters through the upper y face.
    side = 0;
    EXPECT_EQ(c.cutSideLen(line(vec(0.5f, 3, 0.25f), vec(0, -2, 0)), side, 0, 10), 1.0f);
    EXPECT_EQ(side, 1);
    // Parallel to every face it does not cross: no hit.
    side = 0;
    EXPECT_EQ(c.cutSideLen(line(vec(-1, 2, 0.5f), vec(1, 0, 0)), side, -100, 100), 3.4028235e38f);
    EXPECT_EQ(side, -1);
    // Diagonal entry on an edge: x is tried first.
    side = 0;
    EXPECT_EQ(c.cutSideLen(line(vec(-1, -1, 0.5f), vec(1, 1, 0)), side, 0, 10), 1.0f);
    EXPECT_EQ(side, 0);
}

TEST(Cube, BorderWidening) {
    Cube one = box(1, 1, 1, 1, 1, 1);
    one.addMinBorder(1);
    EXPECT_EQ(one.lower,
              vec(1 - std::ldexp(1.0f, -23), 1 - std::ldexp(1.0f, -23), 1 - std::ldexp(1.0f, -23)));
    EXPECT_EQ(one.upper,
              vec(1 + std::ldexp(1.0f, -23), 1 + std::ldexp(1.0f, -23), 1 + std::ldexp(1.0f, -23)));

    Cube zero = box(0, 0, 0, 0, 0, 0);
    zero.addMinBorder(1);
    float m = std::ldexp(1.0f, -126);
    expectBox(zero, -m, -m, -m, m, m, m);

    // Negative bounds move outwards too; a non-power-of-two bound moves by exactly k float steps.
    Cube n = box(-3, -0.75f, 5, -1.5f, 0.75f, 6);
    n.addMinBorder(2);
    EXPECT_EQ(n.lower.x, std::nextafter(std::nextafter(-3.0f, -10.0f), -10.0f));
    EXPECT_EQ(n.upper.x, std::nextafter(std::nextafter(-1.5f, 10.0f), 10.0f));
    EXPECT_EQ(n.upper.z, std::nextafter(std::nextafter(6.0f, 10.0f), 10.0f));
    EXPECT_LT(n.lower.y, -0.75f);
    EXPECT_GT(n.upper.y, 0.75f);

    // Symmetric: both sides move by the larger amount (here the upper bound's, 8 = 2^3 > 1.5).
    Cube s = box(1.5f, 0, 0, 7, 0, 0);
    s.addMinBorderSymetric(1);
    float du = std::nextafter(7.0f, 10.0f) - 7.0f;
    EXPECT_EQ(s.lower.x, 1.5f - du);
    EXPECT_EQ(s.upper.x, 7.0f + du);
    EXPECT_EQ(s.lower.y, -m);
    EXPECT_EQ(s.upper.y, m);

    // The steps are those of the bound's own binade. Just below 2 two steps of 2^-23 reach
    // 2 + 2^-23, halfway between 2 and the float after it, which rounds to even: 2 (likewise
    // downwards just above -2). From 2 towards 0 the steps are 2^-22 each: 2 - 2^-21. Tiny
    // bounds go to 2^-125 with k = 2.
    Cube e = box(2, 0.5f, std::nextafter(-2.0f, 0.0f), std::nextafter(2.0f, 0.0f), 1e-38f, -2);
    e.addMinBorder(2);
    EXPECT_EQ(e.lower.x, 2.0f - std::ldexp(1.0f, -21));
    EXPECT_EQ(e.upper.x, 2.0f);
    EXPECT_EQ(e.lower.y, 0.5f - std::ldexp(1.0f, -23));
    EXPECT_EQ(e.upper.y, std::ldexp(1.0f, -125));
    EXPECT_EQ(e.lower.z, -2.0f);
    EXPECT_EQ(e.upper.z, -2.0f + std::ldexp(1.0f, -21));
}

TEST(Cube, TimeBoxes) {
    CubeTime a(vec(0, 0, 0), 0.0f, vec(1, 1, 1), 0.5f);
    CubeTime b(vec(0.5f, 0.5f, 0.5f), 0.5f, vec(2, 2, 2), 1.0f); // touches in time
    CubeTime c(vec(0.5f, 0.5f, 0.5f), 0.6f, vec(2, 2, 2), 1.0f); // later
    EXPECT_TRUE(a.intersects(b));
    EXPECT_FALSE(a.intersects(c));
    EXPECT_TRUE(a.Cube::intersects(c)); // as a plain Cube the time is ignored
    EXPECT_TRUE(a.fitsIn(a));
    CubeTime inner(vec(0.1f, 0.1f, 0.1f), 0.1f, vec(0.9f, 0.9f, 0.9f), 0.4f);
    EXPECT_TRUE(a.fitsIn(inner));
    CubeTime longer(vec(0.1f, 0.1f, 0.1f), 0.1f, vec(0.9f, 0.9f, 0.9f), 0.7f);
    EXPECT_FALSE(a.fitsIn(longer));
    EXPECT_TRUE(static_cast<Cube const&>(a).fitsIn(longer));
    CubeTime copy(a);
    EXPECT_EQ(copy.timeStart(), 0.0f);
    EXPECT_EQ(copy.timeEnd(), 0.5f);
}
