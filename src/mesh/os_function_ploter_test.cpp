#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "mesh/os_function_ploter.h"
#include "scene/object_holder.h"
#include "shapes/shape_object.h"
#include "shapes/shape_triangle.h"
#include "surfaces/surface.h"

namespace {

struct Tri {
    vec p[3];
    bool smooth; // a top triangle with corner normals
    vec n[3];    // its corner normals
    const Surface* surface;
};

std::vector<Tri> trianglesOf(const ObjectHolder& group) {
    std::vector<Tri> out;
    MultiAllocatorBiDir<ShapeObject>::Pointer p;
    if (!group.objects.init_firstl(&p)) return out;
    for (ShapeObject* o = group.objects.current(&p); o; o = group.objects.next(&p)) {
        Tri t{};
        const int id = o->shape->id();
        EXPECT_TRUE(id == SHAPE_ID_TRIANGLE || id == SHAPE_ID_TRIANGLE_UV_NORMAL) << id;
        const ShapeTriangleBase* s = static_cast<const ShapeTriangleBase*>(o->shape);
        for (int k = 0; k < 3; ++k)
            t.p[k] = s->c[k];
        t.smooth = id == SHAPE_ID_TRIANGLE_UV_NORMAL;
        if (t.smooth) {
            const ShapeTriangleUvNormal* u = static_cast<const ShapeTriangleUvNormal*>(o->shape);
            t.n[0] = u->NA;
            t.n[1] = u->NB;
            t.n[2] = u->NC;
        }
        t.surface = o->surface;
        out.push_back(t);
    }
    return out;
}

using Key = std::tuple<float, float, float>;
Key key(const vec& v) {
    return Key(v.x, v.y, v.z);
}

// Triangles on each edge, the edge keyed by its two corners in order.
std::map<std::pair<Key, Key>, int> edgeUse(const std::vector<Tri>& tris) {
    std::map<std::pair<Key, Key>, int> use;
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) {
            Key a = key(t.p[k]), b = key(t.p[(k + 1) % 3]);
            if (b < a) std::swap(a, b);
            ++use[{a, b}];
        }
    return use;
}

} // namespace

TEST(FunctionPlotter, SingleCellMakesAClosedSolidOfTwelveTriangles) {
    Surface top;
    ObjectHolder group;
    OsFunctionPloter plot("2+u*0.5", axis::identity(), vec(0, 0, 0), 1, 1, 1, 1, &top, nullptr);
    ASSERT_EQ(plot.addobs(&group), 1);
    const std::vector<Tri> tris = trianglesOf(group);
    ASSERT_EQ(tris.size(), 12u);
    EXPECT_EQ(plot.sideSurface, &top);
    for (const auto& e : edgeUse(tris))
        EXPECT_EQ(e.second, 2);
}

// Over a larger grid the walls meet the top point for point; the flat base spans each side in
// one edge, which the walls' bottom edges cover exactly. (Every triangle is two-sided, so the
// corner order says nothing about the outside.)
TEST(FunctionPlotter, SolidIsClosedAndTopFollowsTheExpression) {
    const auto height = [](double u, double v) { return 1.5 + 0.4 * u - 0.3 * v + 0.2 * u * v; };
    struct Case {
        axis axes;
        vec centre;
        float sx, sy;
        int nx, nz;
    };
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    const Case cases[] = {
        {axis::identity(), vec(0, 0, 0), 2, 1, 5, 3},
        {axis(vec(c, s, 0), vec(-s, c, 0), vec(0, 0, 1)), vec(10, -3, 2), 1, 3, 4, 7},
        {axis(vec(2, 0, 0), vec(0, 1, 0), vec(0, 0, 0.5f)), vec(0, 0, 0), 1, 1, 8, 8},
    };
    for (const Case& k : cases) {
        Surface top;
        ObjectHolder group;
        OsFunctionPloter plot("1.5 + 0.4*u - 0.3*v + 0.2*u*v", k.axes, k.centre, k.sx, k.sy, k.nx, k.nz, &top,
                              nullptr);
        ASSERT_EQ(plot.addobs(&group), 1);
        const std::vector<Tri> tris = trianglesOf(group);
        const size_t topCount = size_t(2 * k.nx * k.nz);
        ASSERT_EQ(tris.size(), topCount + 4 * size_t(k.nx) + 4 * size_t(k.nz) + 2);

        // The top: smooth triangles whose corners lie on the height field.
        for (size_t t = 0; t < topCount; ++t) {
            ASSERT_TRUE(tris[t].smooth) << t;
            for (const vec& p : tris[t].p) {
                // Back to plot coordinates: the axes here are orthogonal, row lengths scale.
                const vec local = p - k.centre;
                const float x = dot(local, k.axes.r[0]) / k.axes.r[0].length2();
                const float y = dot(local, k.axes.r[1]) / k.axes.r[1].length2();
                const float z = dot(local, k.axes.r[2]) / k.axes.r[2].length2();
                EXPECT_NEAR(z, height(x / k.sx, y / k.sy), 2e-5) << t;
            }
        }
        for (size_t t = topCount; t < tris.size(); ++t)
            EXPECT_FALSE(tris[t].smooth) << t;

        // Every edge but the base's four sides is shared by two triangles; each side of the base
        // is met by exactly one base triangle, and the walls' bottom edges along it add up to it.
        const auto use = edgeUse(tris);
        int open = 0;
        double openLength = 0;
        for (const auto& e : use) {
            if (e.second == 2) continue;
            EXPECT_EQ(e.second, 1);
            ++open;
            const vec a(std::get<0>(e.first.first), std::get<1>(e.first.first), std::get<2>(e.first.first));
            const vec b(std::get<0>(e.first.second), std::get<1>(e.first.second),
                        std::get<2>(e.first.second));
            openLength += (b - a).length();
        }
        EXPECT_EQ(open, 4 + 2 * k.nx + 2 * k.nz);
        const double perimeter = 4.0 * k.sx * k.axes.r[0].length() + 4.0 * k.sy * k.axes.r[1].length();
        EXPECT_NEAR(openLength, 2 * perimeter, 1e-4 * perimeter);
    }
}

TEST(FunctionPlotter, ConstantHeightGivesAFlatTopWithEqualNormals) {
    ObjectHolder group;
    OsFunctionPloter plot("0.75", axis::identity(), vec(1, 2, 3), 2, 1, 4, 3, nullptr, nullptr);
    ASSERT_EQ(plot.addobs(&group), 1);
    // Without a surface only the top is made.
    const std::vector<Tri> tris = trianglesOf(group);
    ASSERT_EQ(tris.size(), 24u);
    EXPECT_EQ(plot.sideSurface, nullptr);
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(t.p[k].z, 3.75f);
            EXPECT_GE(t.p[k].x, -1.0f);
            EXPECT_LE(t.p[k].x, 3.0f);
            EXPECT_NEAR(t.n[k].z, 1.0f, 1e-6f);
        }
}

TEST(FunctionPlotter, CurvedTopHasSmoothUnitNormals) {
    ObjectHolder group;
    OsFunctionPloter plot("u*u + v*v", axis::identity(), vec(0, 0, 0), 1, 1, 10, 10, nullptr, nullptr);
    ASSERT_EQ(plot.addobs(&group), 1);
    for (const Tri& t : trianglesOf(group))
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(t.n[k].length(), 1.0f, 1e-5f);
            // The paraboloid's normal is along (-2u, -2v, 1), here with u = x, v = y.
            const vec exact = normalized(vec(-2 * t.p[k].x, -2 * t.p[k].y, 1));
            EXPECT_GT(dot(t.n[k], exact), 0.98f) << t.p[k].x << " " << t.p[k].y;
        }
}

class FunctionPlotterInScene : public ScriptRunTest {};

TEST_F(FunctionPlotterInScene, BadExpressionsAndGridsAddNothingAndSaySo) {
    ObjectHolder* group = parser->currentHolder();
    ASSERT_TRUE(group);
    const uint64_t before = group->objectCount();
    struct Case {
        const char* expression;
        int nx, nz;
        const char* said;
    };
    const Case cases[] = {
        {"u +* 2", 2, 2, "!!! Function plot: "},
        {"nosuchname * 2", 2, 2, "!!! Function plot: "},
        {"1/0*0 + 1e300*1e300", 2, 2, "no finite number"},
        {"u", 0, 2, "grid counts"},
        {"u", 2, -1, "grid counts"},
        {"u", 70000, 1, "grid counts"},
        {"u", 5000, 5000, "grid counts"},
    };
    for (const Case& c : cases) {
        OsFunctionPloter plot(c.expression, axis::identity(), vec(0, 0, 0), 1, 1, c.nx, c.nz, nullptr,
                              nullptr);
        EXPECT_EQ(plot.addobs(group), 0) << c.expression;
        const std::string said = output();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.expression << ": " << said;
        EXPECT_EQ(said.rfind("!!! ", 0), 0u) << said;
        EXPECT_EQ(group->objectCount(), before) << c.expression;
    }
    // The program's own functions are there.
    OsFunctionPloter plot("sin(u)", axis::identity(), vec(0, 0, 0), 1, 1, 2, 2, nullptr, nullptr);
    EXPECT_EQ(plot.addobs(group), 1);
    EXPECT_EQ(output(), "");
}
