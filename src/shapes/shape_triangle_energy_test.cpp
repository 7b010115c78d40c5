#include "shapes/shape_triangle.h"
#include "shapes/triangle_energy.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

ShapeTriangle triangle(vec a, vec b, vec c) {
    ShapeTriangle t;
    t.init(a, b, c);
    return t;
}

// The apex is the corner with the smallest angle; ties go to B over A and C, and to A over C.
TEST(TriangleEnergyGrid, TheApexIsTheSharpestCorner) {
    struct {
        char const* what;
        vec a, b, c;
        uint8_t order[3];
    } const cases[] = {
        {"sharp at A", vec(0, 0, 0), vec(4, 0, 0), vec(4, 1, 0), {0, 1, 2}},
        {"sharp at B", vec(0, 0, 0), vec(4, 0, 0), vec(0, 1, 0), {1, 2, 0}},
        {"sharp at C", vec(0, 0, 0), vec(1, 0, 0), vec(0, 4, 0), {2, 1, 0}},
        {"all equal", vec(0, 0, 0), vec(2, 0, 0), vec(1, std::sqrt(3.0f), 0), {1, 2, 0}},
        {"A and B equal", vec(0, 0, 0), vec(2, 0, 0), vec(1, 0.3f, 0), {1, 2, 0}},
        {"B and C equal", vec(1, 0.3f, 0), vec(0, 0, 0), vec(2, 0, 0), {1, 2, 0}},
        {"A and C equal", vec(0, 0, 0), vec(1, 0.3f, 0), vec(2, 0, 0), {0, 1, 2}},
    };
    for (auto const& c : cases) {
        ShapeTriangle t = triangle(c.a, c.b, c.c);
        ShapeTriangle::CornerIndices k;
        t.findNrgCorners(&k);
        EXPECT_EQ(k.i[0], c.order[0]) << c.what;
        EXPECT_EQ(k.i[1], c.order[1]) << c.what;
        EXPECT_EQ(k.i[2], c.order[2]) << c.what;
    }
}

// Faces of every grid tile the triangle: their areas add up to its area, their centres lie in
// it, and each centre maps back to the middle of its own cell.
TEST(TriangleEnergyGrid, FacesTileTheTriangleAndMapBackToTheirCells) {
    struct {
        char const* what;
        vec a, b, c;
        float cell;
        int nu, nv;
    } const cases[] = {
        {"a cell larger than every edge", vec(0, 0, 0), vec(4, 0, 0), vec(0, 1, 0), FLT_MAX, 2, 2},
        {"right triangle, apex B", vec(0, 0, 0), vec(4, 0, 0), vec(0, 1, 0), 0.5f, 3, 10},
        {"tilted in space", vec(1, 2, 3), vec(2, -1, 5), vec(-3, 0, 4), 0.7f, 0, 0},
        {"obtuse", vec(0, 0, 0), vec(1, 0.3f, 0), vec(2, 0, 0), 0.1f, 0, 0},
    };
    for (auto const& c : cases) {
        ShapeTriangle t = triangle(c.a, c.b, c.c);
        e_bound bound{0, 0, 0, nullptr};
        int n = t.discretize(nullptr, &bound, c.cell);
        ASSERT_GT(n, 0) << c.what;
        EXPECT_EQ(n, bound.width * bound.height) << c.what;
        if (c.nu) {
            EXPECT_EQ(bound.width, c.nu) << c.what;
            EXPECT_EQ(bound.height, c.nv) << c.what;
        }
        std::vector<EnergySubFace> faces(static_cast<size_t>(n));
        EXPECT_EQ(t.discretize(faces.data(), &bound, c.cell), n);
        double sum = 0;
        for (EnergySubFace const& f : faces)
            sum += f.area;
        EXPECT_NEAR(sum, t.area, 1e-4 * t.area) << c.what;

        MultiByteAllocator arena(1 << 16, 1 << 8, 8);
        e_data grid{bound.width, bound.height, t.allocNrgExtras(arena), nullptr};
        EXPECT_NE(grid.extras, 0) << c.what;
        for (int i = 0; i < bound.height; ++i)
            for (int j = 0; j < bound.width; ++j) {
                EnergySubFace const& f = faces[size_t(j + i * bound.width)];
                EXPECT_NEAR(dot(f.normal, t.n), 1.0f, 1e-6f);
                EXPECT_NEAR(dot(f.centre, t.n), t.offset, 1e-4f) << c.what << " in the plane";
                EnergyHitInfo h{-1, -1, true, true};
                t.unDiscretize(f.centre, grid, &h);
                EXPECT_FALSE(h.wrapU || h.wrapV);
                // Every ring-0 centre is the apex itself. The angle comes from an arc cosine,
                // which near the first edge is good to a few hundredths of a sector.
                EXPECT_NEAR(h.u, i == 0 ? 0.5f : j + 0.5f, 0.03f) << c.what << " face " << j << "," << i;
                EXPECT_NEAR(h.v, i + 0.5f, 2e-3f) << c.what << " face " << j << "," << i;
            }

        // The midpoint of the far edge lies on the last ring.
        ShapeTriangle::CornerIndices k;
        t.findNrgCorners(&k);
        EnergyHitInfo h{};
        t.unDiscretize((t.c[k.i[1]] + t.c[k.i[2]]) * 0.5f, grid, &h);
        EXPECT_NEAR(h.v, bound.height - 0.5f, 1e-3f) << c.what;
    }
}

TEST(TriangleEnergyGrid, NoGridForADegenerateTriangleOrAnUnusableCellSize) {
    struct {
        char const* what;
        vec a, b, c;
        float cell;
    } const cases[] = {
        {"corners on one line", vec(0, 0, 0), vec(1, 1, 1), vec(2, 2, 2), 0.5f},
        {"two corners equal", vec(0, 0, 0), vec(0, 0, 0), vec(1, 0, 0), 0.5f},
        {"a cell size of 0", vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), 0.0f},
        {"a cell size that is not a number", vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), NAN},
        {"more faces than a grid may have", vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), 1e-30f},
    };
    for (auto const& c : cases) {
        ShapeTriangle t = triangle(c.a, c.b, c.c);
        e_bound bound{-7, -9, 0, nullptr};
        EXPECT_EQ(t.discretize(nullptr, &bound, c.cell), 0) << c.what;
        EXPECT_EQ(bound.width, -7) << c.what;
        EXPECT_EQ(bound.height, -9) << c.what;
    }
}

TEST(TriangleEnergyGrid, ThePolarMappingAtItsSpecialPoints) {
    m_inttri m;
    m.init(vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0), 5, 3);
    EXPECT_EQ(m.usesMapping(), 64);
    EXPECT_NEAR(m.T, 1.5707964f, 1e-6f);
    vec2d at;
    m.position(&at, vec(0, 0, 0));
    EXPECT_EQ(at.x, 0.5f);
    EXPECT_EQ(at.y, 0.5f);
    m.position(&at, vec(2, 2, 0)); // the far edge's midpoint: half the angle, the last ring
    EXPECT_NEAR(at.x, 2.5f, 1e-5f);
    EXPECT_NEAR(at.y, 3.5f, 1e-5f);
    m.position(&at, vec(0, 4, 0)); // along the second edge: the last sector
    EXPECT_NEAR(at.x, 4.5f, 1e-5f);
    // A corner angle of nothing (a zero-length edge) divides by 1.
    m.init(vec(0, 0, 0), vec(0, 0, 0), vec(0, 4, 0), 5, 3);
    EXPECT_EQ(m.T, 1.0f);
}

} // namespace
