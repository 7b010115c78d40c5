#include "shapes/shape_implicit.h"

#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace {

// A field shape over the compiled text; the program stays in the fixture.
template <class T> struct FieldShape {
    std::vector<FieldOp> program;
    T shape;
    ShapeObject object{};

    explicit FieldShape(const char* text) {
        std::string problem = compileFieldExpression(text, program);
        EXPECT_EQ(problem, "") << text;
        shape.field.ops = program.data();
        shape.field.count = int32_t(program.size());
        shape.setObject(&object);
    }
};

double eval(const char* text, vec p = vec(0, 0, 0), float time = 0) {
    std::vector<FieldOp> program;
    std::string problem = compileFieldExpression(text, program);
    EXPECT_EQ(problem, "") << text;
    FieldExpression f{program.data(), int32_t(program.size())};
    return f.evaluate(p, time);
}

TEST(FieldExpression, ScriptPrioritiesAndThePoint) {
    struct Case {
        const char* text;
        double want;
    } const cases[] = {
        {"1 + 2 * 3", 7},
        {"2 * 3 ^ 2", 18},
        {"10 - 4 - 3", 3},
        {"2 ^ 3 ^ 2", 64}, // one priority groups to the left
        {"1 + 2 < 3", 2},  // comparisons bind tighter than + and *
        {"-2 ^ 2", 4},     // prefix minus binds to its operand
        {"1.5e2", 150},    // the exponent operator
        {"2e-1 * 10", 2},
        {"7 % 4 + !0", 4},
        {"x * 100 + y * 10 + z", 123},
        {"t", 0.5},
        {"min(3, x, 2) + max(y, -1) + sqr(3) + sqrt(16) + abs(-1)", 1 + 2 + 9 + 4 + 1},
        {"sin(0) + cos(0) + floor(2.7) + ceil(2.1) + round(2.5)", 1 + 2 + 3 + 3},
        {"((x))", 1},
    };
    for (Case const& c : cases)
        EXPECT_NEAR(eval(c.text, vec(1, 2, 3), 0.5f), c.want, 1e-9) << c.text;
    EXPECT_TRUE(std::isinf(eval("1 / 0")));
    EXPECT_TRUE(std::isnan(eval("sqrt(-1)")));
}

TEST(FieldExpression, RefusesWhatItCannotCompile) {
    std::vector<FieldOp> program;
    for (const char* text :
         {"", "x +", "w * 2", "foo(1)", "sin(1, 2)", "min(1)", "(x", "x = 1", "'a'", "rand()", "x 2"})
        EXPECT_NE(compileFieldExpression(text, program), "") << text;
    // Nesting deeper than the program's stack or the compiler's recursion is refused.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "(";
    EXPECT_NE(compileFieldExpression(deep.c_str(), program), "");
    std::string wide = "1";
    for (int i = 0; i < 100; ++i)
        wide = "x + (" + wide + ")";
    EXPECT_NE(compileFieldExpression(wide.c_str(), program), "");
}

// The implicit unit sphere x^2 + y^2 + z^2 - 1 is hit where the analytic sphere is, to the
// solver's tolerance, from outside and from inside; its normal is the sphere's.
TEST(ImplicitSurfaces, IsoSurfaceSphereIsHitWhereTheSphereIs) {
    FieldShape<sh_userexp_isosurface> iso("x*x + y*y + z*z - 1");
    FieldShape<sh_userexp_distance_field> df("sqrt(x*x + y*y + z*z) - 1");
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 200; ++i) {
        vec o(u(rng) * 3, u(rng) * 3, u(rng) * 3);
        bool inside = i % 4 == 0;
        if (inside)
            o = o * 0.2f;
        else if (o.length() < 1.1f)
            continue;
        vec aim(u(rng) * 0.5f, u(rng) * 0.5f, u(rng) * 0.5f);
        vec d = aim - o;
        if (d.length2() < 1e-4f) continue;
        double a = dot(d, d), b = dot(o, d), c = dot(o, o) - 1.0;
        double disc = b * b - a * c;
        if (disc <= 0) continue;
        double want = inside ? (-b + std::sqrt(disc)) / a : (-b - std::sqrt(disc)) / a;
        OctTravers r = shapeTestRay(o, d);
        ASSERT_TRUE(shootAndShade(iso.shape, r)) << i;
        EXPECT_NEAR(r.dist, want, 2e-5) << i;
        vec out = fastNormalized(r.hitPoint);
        EXPECT_GT(dot(r.N, out), 0.999f) << i;
        if (inside) continue;
        // The distance field stops in front of the surface, within its epsilon of it.
        OctTravers m = shapeTestRay(o, d);
        ASSERT_TRUE(shootAndShade(df.shape, m)) << i;
        EXPECT_LE(m.dist, want + 1e-6) << i;
        EXPECT_NEAR(m.hitPoint.length(), 1.0f, 0.0011f) << i;
    }
    // A field positive all along the ray with a monotonic slope: no hit.
    FieldShape<sh_userexp_isosurface> plane("z + 5");
    OctTravers away = shapeTestRay(vec(0, 0, 1), vec(0, 0, 1));
    EXPECT_FALSE(shootAndShade(plane.shape, away));
}

// A plate thinner than the march's epsilon is found by every ray that crosses it: the march never
// steps further than the field's value, the distance to the plate.
TEST(ImplicitSurfaces, DistanceFieldMarchFindsAThinPlate) {
    FieldShape<sh_userexp_distance_field> plate("abs(z) - 0.0002");
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 300; ++i) {
        vec o(u(rng), u(rng), 0.5f + std::fabs(u(rng)));
        vec d(u(rng), u(rng), -0.05f - std::fabs(u(rng)));
        OctTravers r = shapeTestRay(o, d);
        ASSERT_TRUE(shootAndShade(plate.shape, r)) << i;
        float z = o.z + d.z * r.dist;
        EXPECT_LT(z, 0.0002f + 0.001f) << i;
        EXPECT_GT(z, -0.0002f) << i;
    }
}

// A field that divides by zero or gives no number ends the ray without a hit.
TEST(ImplicitSurfaces, FieldsWithoutANumberStopTheRay) {
    for (const char* text : {"1 / (x - x)", "sqrt(-1 - x*x)", "log(0) * 0", "0 / 0"}) {
        FieldShape<sh_userexp_isosurface> iso(text);
        FieldShape<sh_userexp_distance_field> df(text);
        OctTravers q = shapeTestRay(vec(0, 0, 3), vec(0, 0, -1));
        EXPECT_FALSE(shootAndShade(iso.shape, q)) << text;
        OctTravers r = shapeTestRay(vec(0, 0, 3), vec(0, 0, -1), 100.0f);
        EXPECT_FALSE(shootAndShade(df.shape, r)) << text;
    }
}

} // namespace

namespace {

// Render threads run one compiled field at once: each thread's hits equal the single-threaded
// ones (and ThreadSanitizer sees no shared writes).
TEST(ImplicitSurfaces, ThreadsShareOneField) {
    FieldShape<sh_userexp_isosurface> iso("x*x + y*y + z*z - 1 + 0.1 * sin(10 * x)");
    FieldShape<sh_userexp_distance_field> df("sqrt(x*x + y*y + z*z) - 1");
    std::vector<OctTravers> rays;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 300; ++i)
        rays.push_back(shapeTestRay(vec(u(rng), u(rng), 3), vec(0, 0, -1)));
    EXPECT_EQ(threadedMismatches(iso.shape, rays), 0);
    EXPECT_EQ(threadedMismatches(df.shape, rays), 0);
}

} // namespace
