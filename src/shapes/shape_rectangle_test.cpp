/*
 * Checks the two-sided and one-sided rectangles against values worked out by hand and against a
 * second, scalar ray test. Most cases use one flat 2 x 4 rectangle, whose area of 8 and unit axes
 * make exact float comparison possible. Rays are shot first and shaded afterwards, since the
 * surface coordinates come from the stored hit point. Sampling is checked as a round trip from
 * numbers to point and back, and the energy grid in the same way from node to grid coordinate.
 * Degenerate edges and rays aimed at the borders cover the remaining edge cases.
 */
#include "shapes/shape_rectangle.h"

#include "shapes/p_ver.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Serves twice in the ray tables: as a ray's starting distance it sets no practical limit, and as
// the expected distance it means the ray misses.
constexpr float M = FLT_MAX;

// Corner (1, 2, 3), edges (2, 0, 0) and (0, 4, 0): the normal (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
template <class Kind> Kind flatRect() {
    Kind r;
    r.init(vec(1, 2, 3), vec(2, 0, 0), vec(0, 4, 0), 5);
    return r;
}

TEST(Rectangle, SetUpAndKinds) {
    ShapeRectangle r = flatRect<ShapeRectangle>();
    EXPECT_EQ(r.N, vec(0, 0, -1));
    EXPECT_EQ(r.ex, vec(1, 0, 0));
    EXPECT_EQ(r.ey, vec(0, 1, 0));
    EXPECT_EQ(r.lx, 2.0f);
    EXPECT_EQ(r.ly, 4.0f);
    // N . P = (0, 0, -1) . (1, 2, 3) = -3; the sign follows the normal, so swapping the two edges
    // would flip it.
    EXPECT_EQ(r.d, -3.0f);
    EXPECT_EQ(r.getUvIndex(), 5u);
    EXPECT_EQ(r.id(), 14);
    EXPECT_EQ(r.copySelfSize(), int(sizeof(ShapeRectangle)));
    ShapeRectangleSingleSide s = flatRect<ShapeRectangleSingleSide>();
    EXPECT_EQ(s.id(), 15);
    EXPECT_EQ(s.copySelfSize(), int(sizeof(ShapeRectangleSingleSide)));
    vec c[4];
    r.corners(c);
    EXPECT_EQ(c[0], vec(1, 2, 3));
    EXPECT_EQ(c[1], vec(3, 2, 3));
    EXPECT_EQ(c[2], vec(1, 6, 3));
    EXPECT_EQ(c[3], vec(3, 6, 3));
    // Half of each edge from the corner: (1, 2, 3) + (1, 2, 0) = (2, 4, 3).
    EXPECT_EQ(r.getPos(0), vec(2, 4, 3));
    EXPECT_EQ(r.countArea(), 8.0f);
}

// The normal points to lower z, so a ray starting at z = -10 meets the front, at distance 13, and
// one from z = 10 meets the back, at 7. Points exactly on an edge count as hits, while both
// distance limits are strict: a plane at distance 4 is missed when either the current hit or the
// minimum distance is 4.
TEST(Rectangle, RaysAgainstBothKinds) {
    vec n(0, 0, -1);
    struct Case {
        RayCase ray;
        bool oneSidedHits;
    } const cases[] = {
        {{"from the back (along the normal)", vec(2, 3, 10), vec(0, 0, -1), M, 0, 7, n}, false},
        {{"from the front", vec(2, 3, -10), vec(0, 0, 1), M, 0, 13, n}, true},
        {{"slanted", vec(0, 3, 2), vec(1, 0, 1), M, 0, 1, n}, true},
        {{"through the corner edge s = 0", vec(1, 3, -1), vec(0, 0, 1), M, 0, 4, n}, true},
        {{"through the edge s = lx", vec(3, 3, -1), vec(0, 0, 1), M, 0, 4, n}, true},
        {{"through the far corner", vec(3, 6, -1), vec(0, 0, 1), M, 0, 4, n}, true},
        {{"through the corner P", vec(1, 2, -1), vec(0, 0, 1), M, 0, 4, n}, true},
        {{"just beyond lx", vec(3.001f, 3, -1), vec(0, 0, 1), M, 0, M, n}, false},
        {{"just before the corner", vec(0.999f, 3, -1), vec(0, 0, 1), M, 0, M, n}, false},
        {{"just beyond ly", vec(2, 6.001f, -1), vec(0, 0, 1), M, 0, M, n}, false},
        {{"parallel", vec(2, 3, 3), vec(1, 0, 0), M, -1, M, n}, false},
        {{"beyond the current hit", vec(2, 3, -1), vec(0, 0, 1), 4, 0, M, n}, false},
        {{"at the minimum distance", vec(2, 3, -1), vec(0, 0, 1), M, 4, M, n}, false},
    };
    ShapeRectangle two = flatRect<ShapeRectangle>();
    ShapeRectangleSingleSide one = flatRect<ShapeRectangleSingleSide>();
    for (auto const& c : cases) {
        // A table of one row per case, because the one-sided kind needs its own copy of the row
        // with the expected distance changed.
        RayCase const table[] = {c.ray};
        expectRays(two, table, 1e-5f, "two-sided");
        RayCase oneSided = c.ray;
        // A back hit becomes a miss for the one-sided kind; rows that already expect a miss stay
        // as they are.
        if (!c.oneSidedHits) oneSided.t = M;
        RayCase const oneTable[] = {oneSided};
        expectRays(one, oneTable, 1e-5f, "one-sided");
        // Light from a light (a photon) is stopped by the back as well.
        expectRays(one, table, 1e-5f, "one-sided, light from a light", RAYF_FROM_LIGHT);
    }
}

TEST(Rectangle, SkewEdgesBoundTheProjections) {
    // Edge Y = (1, 1, 0) at 45 degrees: the hit region is where ex . H is in [0, 2] and
    // ey . H in [0, sqrt 2], not the parallelogram itself.
    ShapeRectangle r;
    // The edge lengths are 2 and sqrt 2, but the directions are not perpendicular, so the two
    // projection ranges bound a different region from the one the corners span.
    r.init(vec(0, 0, 0), vec(2, 0, 0), vec(1, 1, 0), 0);
    vec up(0, 0, -1); // normalise(ey x ex) = normalise((1, 1, 0) x (1, 0, 0)) = (0, 0, -1)
    RayCase const cases[] = {
        {"inside both", vec(1, 0.5f, 5), vec(0, 0, -1), M, 0, 5, up},
        {"in the parallelogram, beyond ex . H = 2", vec(2.9f, 0.9f, 5), vec(0, 0, -1), M, 0, M, up},
        // H = (0.5, -0.3, 0): ex . H = 0.5, ey . H = 0.2 / sqrt 2, both in range.
        {"outside the parallelogram, inside both ranges", vec(0.5f, -0.3f, 5), vec(0, 0, -1), M, 0, 5, up},
    };
    expectRays(r, cases, 1e-5f, "skew");
}

TEST(Rectangle, SurfaceCoordinatesAndGradients) {
    ShapeRectangle r = flatRect<ShapeRectangle>();
    ShapeObject obj{};
    r.setObject(&obj);
    struct {
        vec at;
        float u, v;
    } const cases[] = {{vec(3, 2, 3), 1, 0},
                       {vec(1, 2, 3), 0, 0},
                       {vec(2, 4, 3), 0.5f, 0.5f},
                       {vec(1.5f, 5, 3), 0.25f, 0.75f}};
    for (auto const& c : cases) {
        // Starts one unit in front of the point, at z = 2, and travels along +z, so the hit lands
        // on c.at itself and u and v can be read off the corner offsets: (1.5, 5) gives 0.5 / 2
        // and 3 / 4.
        OctTravers t = shapeTestRay(c.at + vec(0, 0, -1), vec(0, 0, 1));
        t.uvIndex = 99;
        ASSERT_TRUE(shootAndShade(r, t));
        EXPECT_NEAR(t.u, c.u, 1e-6f);
        EXPECT_NEAR(t.v, c.v, 1e-6f);
        EXPECT_EQ(t.uvIndex, 99u); // the index is asked for, not stored in the ray
    }
    uv_data d;
    r.get_deltas(RayCore{}, &d);
    // The gradients are the edge directions over their lengths, 1 / 2 and 1 / 4: moving 2 units
    // along the first edge takes u from 0 to 1.
    EXPECT_EQ(d.U, vec(0.5f, 0, 0));
    EXPECT_EQ(d.V, vec(0, 0.25f, 0));

    // With ray differentials: carried to the hit, normal derivatives zero.
    OctTravers t = shapeTestRay(vec(2, 3, -1), vec(0, 0, 1));
    t.flags |= RAYF_DIFFERENTIALS;
    // The hit is 4 away, so the direction derivative 0.01 grows to a position derivative of 0.04,
    // which already lies in the plane.
    t.rd.dDdx = vec(0.01f, 0, 0);
    t.rd.dPdx = vec(0, 0, 0);
    t.rd.dDdy = vec(0, 0, 0);
    // This offset runs along the ray itself, so sliding it back into the plane along the direction
    // leaves nothing.
    t.rd.dPdy = vec(0, 0, 0.5f);
    // Starts nonzero so that the zero expected below has to be written by the shading.
    t.dNdx = vec(3, 3, 3);
    ASSERT_TRUE(shootAndShade(r, t));
    expectNearVec(t.rd.dPdx, vec(0.04f, 0, 0), 1e-7f);
    expectNearVec(t.rd.dPdy, vec(0, 0, 0), 1e-7f);
    EXPECT_EQ(t.dNdx, vec(0, 0, 0));
}

TEST(Rectangle, AreaSampling) {
    ShapeRectangle r = flatRect<ShapeRectangle>();
    ShapeObject obj{};
    r.setObject(&obj);
    EXPECT_EQ(r.pathPickRandVectorSize(), 2);
    struct {
        float r0, r1;
        vec at;
    } const cases[] = {
        {0, 0, vec(1, 2, 3)}, {1, 1, vec(3, 6, 3)}, {0.5f, 0.25f, vec(2, 3, 3)}, {1, 0, vec(3, 2, 3)}};
    for (auto const& c : cases) {
        p_ver v = blankVertex();
        // A leftover bump value, there to show that a pick clears it and does not hand it on with
        // the new point.
        v.ray.bump = 7;
        float rnd[2] = {c.r0, c.r1};
        // One over the area, 1 / 8, the same for each pair of numbers, since points are spread
        // evenly. Being a power of two it compares exactly.
        EXPECT_EQ(r.pathPick(&v, rnd), 0.125f);
        expectNearVec(v.ray.origin, c.at, 1e-6f);
        EXPECT_EQ(v.ray.Ng, vec(0, 0, -1));
        EXPECT_EQ(v.ray.N, vec(0, 0, -1));
        EXPECT_EQ(v.ray.Ns, vec(0, 0, -1));
        EXPECT_EQ(v.ray.bump, 0.0f);
        EXPECT_EQ(v.ray.obj, &obj);
        EXPECT_EQ(v.ray.hitShape, &r);
        // The chance read back at the picked point gives the numbers it was picked with.
        float back[2] = {-1, -1};
        EXPECT_EQ(r.pathPickChance(&v, back), 0.125f);
        EXPECT_NEAR(back[0], c.r0, 1e-6f);
        EXPECT_NEAR(back[1], c.r1, 1e-6f);
    }
    // The chance is the same over the whole rectangle, so this form does not read the vertex and a
    // null one is accepted.
    EXPECT_EQ(r.pathPickChance(static_cast<p_ver const*>(nullptr)), 0.125f);
    expectPickDrawsTwoNumbers(r);
}

TEST(Rectangle, NodeEnergyGrid) {
    // 1 x 1 with cell size 1: 2 x 2 nodes of a quarter each.
    ShapeRectangle unit;
    unit.init(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), 0);
    e_bound bound{};
    EnergySubFace f[4];
    ASSERT_EQ(unit.discretize(f, &bound, 1), 4);
    EXPECT_EQ(bound.width, 2);
    EXPECT_EQ(bound.height, 2);
    vec const at[4] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(f[i].area, 0.25f);
        expectNearVec(f[i].centre, at[i], 1e-6f);
        EXPECT_EQ(f[i].normal, unit.N);
    }

    // 2 x 4 with cell size 1: 3 x 5 nodes; interior nodes cover 1, edge nodes 1/2, corners 1/4.
    ShapeRectangle r = flatRect<ShapeRectangle>();
    std::vector<EnergySubFace> g(15, EnergySubFace{});
    // The first call passes no array and must give the same count as the filling call: 2 cells
    // make 3 columns and 4 cells make 5 rows.
    ASSERT_EQ(r.discretize(nullptr, &bound, 1), 15);
    ASSERT_EQ(r.discretize(g.data(), &bound, 1), 15);
    EXPECT_EQ(bound.width, 3);
    EXPECT_EQ(bound.height, 5);
    float sum = 0;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 3; j++) {
            EnergySubFace const& e = g[size_t(j + i * 3)];
            sum += e.area;
            // With two cells across, column 1 is the sole inner column; rows 0 and 4 are the
            // borders. A corner gets 0.5 * 0.5 = 0.25.
            float want = (j == 1 ? 1.0f : 0.5f) * (i == 0 || i == 4 ? 0.5f : 1.0f);
            EXPECT_EQ(e.area, want) << j << " " << i;
            expectNearVec(e.centre, vec(1.0f + j, 2.0f + i, 3), 1e-6f);
            EnergyHitInfo h{};
            r.unDiscretize(e.centre, bound, &h);
            // Mapping a node's own centre back must land in the middle of its grid cell, at index
            // plus one half in both directions.
            EXPECT_NEAR(h.u, j + 0.5f, 1e-5f);
            EXPECT_NEAR(h.v, i + 0.5f, 1e-5f);
            EXPECT_FALSE(h.wrapU);
            EXPECT_FALSE(h.wrapV);
        }
    // The column weights add up to 2 and the row weights to 4, so the areas sum to 8; halves and
    // quarters are exact in floats, hence no tolerance.
    EXPECT_EQ(sum, 8.0f);
}

TEST(Rectangle, BoxAndCells) {
    ShapeRectangle r;
    // The first edge is slanted in x and z, so the box is spanned by the four corners, the far one
    // being (2, 3, 2).
    r.init(vec(0, 0, 0), vec(2, 0, 2), vec(0, 3, 0), 0);
    BoxAsk b;
    ASSERT_EQ(b.ask(r), 1);
    expectNearVec(b.box.lower, vec(0, 0, 0), 1e-6f);
    expectNearVec(b.box.upper, vec(2, 3, 2), 1e-6f);
    InstanceShapeBBoxInfo bb{0};
    EXPECT_TRUE(r.octCollide(bb, testCell(vec(1, 1, 1), vec(5, 5, 5))));
    // The cell begins at x = 2.5, past the box's upper x of 2; the cell before it starts at (1, 1,
    // 1), inside the box's range.
    EXPECT_FALSE(r.octCollide(bb, testCell(vec(2.5f, 0, 0), vec(5, 5, 5))));
}

TEST(Rectangle, DegenerateEdgesMakeAnEmptyRectangle) {
    struct {
        char const* what;
        vec dx, dy;
    } const cases[] = {
        {"zero first edge", vec(0, 0, 0), vec(0, 1, 0)},
        {"zero second edge", vec(1, 0, 0), vec(0, 0, 0)},
        {"both zero", vec(0, 0, 0), vec(0, 0, 0)},
        {"parallel edges", vec(1, 1, 0), vec(2, 2, 0)},
    };
    for (auto const& c : cases) {
        ShapeRectangleSingleSide s;
        // One object stands for both kinds: through r the inherited methods are called, while s
        // gives the one-sided ray test.
        ShapeRectangle& r = s;
        r.init(vec(1, 1, 1), c.dx, c.dy, 0);
        for (float v : {r.N.x, r.N.y, r.N.z, r.ex.x, r.ey.y, r.d, r.lx, r.ly})
            EXPECT_TRUE(std::isfinite(v)) << c.what;
        // Zero means no box at all, which differs from the -1 that an unbounded shape answers.
        EXPECT_EQ(r.cubesMode(), 0) << c.what;
        EXPECT_EQ(r.countArea(), 0.0f) << c.what;
        EXPECT_EQ(r.pathPickChance(static_cast<p_ver const*>(nullptr)), 0.0f) << c.what;
        for (vec d : {vec(0, 0, -1), vec(0, 0, 1), vec(-1, -1, -1), vec(1, 0, 0)}) {
            // Starts five units before a fixed point near the corner and heads straight for it,
            // from both sides, obliquely and along the plane.
            OctTravers t = shapeTestRay(vec(1.2f, 1.2f, 1) - d * 5.0f, d);
            // The qualified name bypasses virtual dispatch, which would otherwise run the
            // one-sided test again through r.
            r.ShapeRectangle::collide(&t);
            s.collide(&t);
            EXPECT_EQ(t.hitShape, nullptr) << c.what;
        }
        e_bound bound{};
        // A zero edge still yields one column or row of nodes: edges 0 and 1 with cell size 0.5
        // give 1 x 3 nodes, whose areas are zero.
        int n = r.discretize(nullptr, &bound, 0.5f);
        std::vector<EnergySubFace> f(size_t(n), EnergySubFace{});
        r.discretize(f.data(), &bound, 0.5f);
        for (auto const& e : f) {
            EXPECT_TRUE(std::isfinite(e.area)) << c.what;
            EXPECT_TRUE(std::isfinite(e.centre.x + e.centre.y + e.centre.z)) << c.what;
        }
        EnergyHitInfo h{};
        r.unDiscretize(vec(2, 2, 2), bound, &h);
        EXPECT_TRUE(std::isfinite(h.u) && std::isfinite(h.v)) << c.what;
        uv_data d;
        r.get_deltas(RayCore{}, &d);
        EXPECT_TRUE(std::isfinite(d.U.x + d.U.y + d.U.z + d.V.x + d.V.y + d.V.z)) << c.what;
    }
}

// The ray test as plain scalar arithmetic, one branch a bound: what the vector form must answer.
void plainRectangleTest(ShapeRectangle const& R, OctTravers* r, bool oneSided) {
    float den = dot(R.N, r->direction);
    if (oneSided && den >= 0.0f && !(r->flags & RAYF_FROM_LIGHT)) return;
    float t = (R.d - dot(R.N, r->origin)) / den;
    // Written as a negated "inside" test so that NaN counts as a miss: a ray lying in the plane
    // gives 0 / 0, and a NaN fails both comparisons.
    if (!(t > r->minDist && t < r->dist)) return;
    vec H = r->origin + r->direction * t - R.P;
    float s = dot(R.ex, H), w = dot(R.ey, H);
    if (!(s >= 0.0f && s <= R.lx && w >= 0.0f && w <= R.ly)) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeRectangle*>(&R);
}

// The ray test in lanes answers as the plain test, hit and distance to the bit, on the rays that
// try it hardest: at the corners and edges and a float or two beside them, grazing the plane,
// starting in it, with the hit and minimum distances right at the plane. Rectangles as the
// benchmark's walls and mirror stand, skew, tilted and far from the origin; both kinds, the
// one-sided one also for light from a light.
TEST(Rectangle, LaneTestAnswersAsThePlainTest) {
    struct {
        vec corner, dx, dy;
    } const shapes[] = {
        {vec(-25 + 3 * 2.5f, 4.0f, 52), vec(2.4f, 0, 0), vec(0, 1.9f, 0)},
        {vec(-16, -0.3f, 6), vec(0, 0, 8), vec(0, 6, 0)},
        {vec(0, 0, 0), vec(2, 0, 0), vec(1, 1, 0)},
        {vec(0.3f, -1.7f, 2.9f), vec(1.1f, 0.4f, -0.7f), vec(-0.2f, 1.3f, 0.5f)},
        {vec(1.0e4f, -3.3e3f, 7.7e3f), vec(0.1f, 0.2f, 0.3f), vec(-0.3f, 0.0f, 0.1f)},
    };
    int hits = 0, misses = 0, edgeHits = 0;
    for (auto const& sh : shapes) {
        ShapeRectangle two;
        two.init(sh.corner, sh.dx, sh.dy, 0);
        ShapeRectangleSingleSide one;
        one.init(sh.corner, sh.dx, sh.dy, 0);
        vec X = two.ex * two.lx, Y = two.ey * two.ly;
        // The targets are the four corners, points along all four edges at three fractions, and
        // points on the diagonal between P + X and P + Y.
        std::vector<vec> targets = {two.P, two.P + X, two.P + Y, two.P + X + Y};
        for (float f : {0.5f, 0.013f, 0.9871f}) {
            targets.push_back(two.P + X * f);
            targets.push_back(two.P + Y * f);
            targets.push_back(two.P + X + Y * f);
            targets.push_back(two.P + Y + X * f);
            targets.push_back(two.P + X * f + Y * (1.0f - f));
        }
        planarProbeRays(targets, two.N, 5, [&](OctTravers const& ray) {
            for (uint32_t light : {0u, uint32_t(RAYF_FROM_LIGHT)}) {
                // Each test writes its hit into the ray it is given, so each of the four runs
                // needs a fresh copy.
                OctTravers fast = ray, plain = ray, fastOne = ray, plainOne = ray;
                fast.flags = plain.flags = fastOne.flags = plainOne.flags = ray.flags | light;
                two.collide(&fast);
                plainRectangleTest(two, &plain, false);
                ASSERT_TRUE(sameAnswer(fast, plain))
                    << "two-sided, from " << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z
                    << " dist " << ray.dist;
                one.collide(&fastOne);
                plainRectangleTest(one, &plainOne, true);
                ASSERT_TRUE(sameAnswer(fastOne, plainOne)) << "one-sided";
                // The light flag does not change the two-sided test, so counting both passes would
                // count each ray twice.
                if (light) continue;
                if (plain.hitShape) {
                    hits++;
                    vec H = plain.origin + plain.direction * plain.dist - two.P;
                    float s = dot(two.ex, H), w = dot(two.ey, H);
                    // Exact equality is intended: H is recomputed with the plain test's own
                    // arithmetic, so a projection that landed on a bound there does so here too.
                    edgeHits += s == 0.0f || s == two.lx || w == 0.0f || w == two.ly;
                } else {
                    misses++;
                }
            }
        });
    }
    // These floors keep the comparison from passing emptily, for instance if the probe rays all
    // missed or none struck an edge exactly.
    EXPECT_GT(hits, 20000);
    EXPECT_GT(misses, 20000);
    EXPECT_GT(edgeHits, 20);
}

} // namespace
