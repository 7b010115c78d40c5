#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/prand.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_sampler.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"

using namespace meshtest;

namespace {

std::unique_ptr<VmapNDim> sample(MeshExt& m, float spacing, int multiplier, int dimension = 8) {
    MeshProcessor p(m);
    return std::unique_ptr<VmapNDim>(p.samplePoints(spacing, multiplier, dimension, 0.5f));
}

std::vector<float> rowOf(const VmapNDim& map, uint64_t i) {
    const float* r = map.row(i, 0);
    return std::vector<float>(r, r + map.dimension);
}

// A unit square in z = 0 of two triangles, facing +z (or -z when flipped), lifted by z.
void square(MeshExt& m, float z = 0, bool flipped = false, int tag = 0) {
    setPoints(m, pointsMap({{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}));
    if (flipped)
        addPoly(m, {0, 3, 2, 1}, tag);
    else
        addPoly(m, {0, 1, 2, 3}, tag);
}

// Upper quantiles (0.999) of the chi-square distribution for k degrees of freedom, by the
// Wilson-Hilferty approximation.
double chiSquareLimit(int k) {
    const double z = 3.090232; // standard normal 0.999 quantile
    const double a = 2.0 / (9.0 * k);
    return k * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

} // namespace

TEST(MeshSampling, UnitSquareDrawsAreaOverSpacingSquaredCandidates) {
    MeshExt m;
    square(m);
    // A negative spacing keeps every candidate: exactly area / spacing^2 of them.
    auto all = sample(m, -0.1f, 1);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows, 100u);
    EXPECT_EQ(sample(m, -0.1f, 3)->rows, 300u);
    auto thin = sample(m, 0.1f, 1);
    ASSERT_TRUE(thin);
    EXPECT_GT(thin->rows, 10u);
    EXPECT_LT(thin->rows, 100u);
    for (uint64_t i = 0; i < thin->rows; ++i) {
        const std::vector<float> r = rowOf(*thin, i);
        EXPECT_FLOAT_EQ(r[3], 1.0f / thin->rows);
        EXPECT_GE(r[0], 0.0f);
        EXPECT_LE(r[0], 1.0f);
        EXPECT_GE(r[1], 0.0f);
        EXPECT_LE(r[1], 1.0f);
        EXPECT_EQ(r[2], 0.0f);
        EXPECT_NEAR(r[6], 1.0f, 1e-6f);
    }
}

// Samples fall on the triangles in proportion to their areas, and uniformly within each: a
// chi-square test over triangles of very different sizes, and over the four equal quarters of
// each triangle.
TEST(MeshSampling, SamplesAreUniformOverTheArea) {
    MeshExt m;
    // Seven triangles in a fan, areas from 0.05 to about 3, each tagged with its own number.
    std::vector<vec> pts = {{0, 0, 0}};
    const float radii[] = {0.3f, 0.7f, 1.2f, 2.0f, 0.5f, 2.5f, 1.6f, 0.9f};
    for (int k = 0; k < 8; ++k) {
        const float a = 0.7f * k;
        pts.push_back(vec(radii[k] * std::cos(a), radii[k] * std::sin(a), 0.2f * k));
    }
    VertexMap3Dim* map = new VertexMap3Dim;
    map->resize(3, pts.size());
    for (uint64_t i = 0; i < pts.size(); ++i) {
        const double v[3] = {pts[i].x, pts[i].y, pts[i].z};
        map->storeSample(i, 0, v);
    }
    setPoints(m, map);
    std::vector<double> areas;
    double total = 0;
    for (uint64_t k = 0; k < 7; ++k) {
        addPoly(m, {0, k + 1, k + 2}, static_cast<int>(k));
        const vec t[3] = {pts[0], pts[k + 1], pts[k + 2]};
        areas.push_back(0.5 * cross(t[1] - t[0], t[2] - t[0]).length());
        total += areas.back();
    }
    const float spacing = static_cast<float>(std::sqrt(total / 40000.0));
    auto s = sample(m, -spacing, 1);
    ASSERT_TRUE(s);
    const uint64_t n = s->rows;
    ASSERT_GT(n, 39000u);

    std::vector<double> perTriangle(7, 0), perQuarter(28, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const std::vector<float> r = rowOf(*s, i);
        const int k = static_cast<int>(r[7]);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 7);
        perTriangle[k] += 1;
        // Barycentric weights of the point in its triangle: the quarter it lies in.
        const vec a = pts[0], b = pts[k + 1], c = pts[k + 2];
        const vec p(r[0], r[1], r[2]);
        const vec nrm = cross(b - a, c - a);
        const double wb = dot(cross(p - a, c - a), nrm) / nrm.length2();
        const double wc = dot(cross(b - a, p - a), nrm) / nrm.length2();
        const double wa = 1 - wb - wc;
        ASSERT_GE(std::min(wa, std::min(wb, wc)), -1e-4) << i;
        const int quarter = wa > 0.5 ? 0 : (wb > 0.5 ? 1 : (wc > 0.5 ? 2 : 3));
        perQuarter[4 * k + quarter] += 1;
        // The normal is the unit face normal (as the corners wind).
        const vec un = normalized(nrm);
        EXPECT_NEAR(dot(un, vec(r[4], r[5], r[6])), 1.0f, 1e-4f);
    }
    double chiTriangles = 0;
    for (int k = 0; k < 7; ++k) {
        const double expected = n * areas[k] / total;
        chiTriangles += (perTriangle[k] - expected) * (perTriangle[k] - expected) / expected;
    }
    EXPECT_LT(chiTriangles, chiSquareLimit(6));
    double chiQuarters = 0;
    for (int k = 0; k < 28; ++k) {
        const double expected = perTriangle[k / 4] / 4;
        chiQuarters += (perQuarter[k] - expected) * (perQuarter[k] - expected) / expected;
    }
    EXPECT_LT(chiQuarters, chiSquareLimit(21));
}

TEST(MeshSampling, ThinningKeepsSpacingBetweenSamplesFacingAlike) {
    MeshExt m;
    square(m);
    for (float spacing : {0.05f, 0.1f, 0.3f}) {
        auto s = sample(m, spacing, 8);
        ASSERT_TRUE(s);
        ASSERT_GT(s->rows, 1u);
        for (uint64_t i = 0; i < s->rows; ++i)
            for (uint64_t j = i + 1; j < s->rows; ++j) {
                const std::vector<float> a = rowOf(*s, i), b = rowOf(*s, j);
                const float d = std::hypot(a[0] - b[0], a[1] - b[1]);
                ASSERT_GE(d, spacing) << spacing << ": " << i << " " << j;
            }
        // Eight candidates per spacing cell leave the square well covered: at least as many as
        // disks of radius spacing/2 ... fit loosely, at most as many as touch in a hexagonal packing.
        const double cells = 1.0 / (spacing * spacing);
        EXPECT_GT(s->rows, 0.5 * cells) << spacing;
        EXPECT_LT(s->rows, 1.2 * cells + 8) << spacing;
    }
}

TEST(MeshSampling, OppositeFacingSurfacesDoNotThinEachOther) {
    MeshExt m;
    setPoints(m, pointsMap({{0, 0, 0},
                            {1, 0, 0},
                            {1, 1, 0},
                            {0, 1, 0},
                            {0, 0, 0.01f},
                            {1, 0, 0.01f},
                            {1, 1, 0.01f},
                            {0, 1, 0.01f}}));
    addPoly(m, {0, 3, 2, 1}, 0); // facing -z
    addPoly(m, {4, 5, 6, 7}, 1); // facing +z
    MeshExt single;
    square(single);
    const uint64_t alone = sample(single, 0.1f, 4)->rows;
    auto s = sample(m, 0.1f, 4);
    ASSERT_TRUE(s);
    uint64_t down = 0, up = 0;
    for (uint64_t i = 0; i < s->rows; ++i) {
        const std::vector<float> r = rowOf(*s, i);
        EXPECT_EQ(r[7], r[6] > 0 ? 1.0f : 0.0f);
        (r[6] > 0 ? up : down) += 1;
    }
    // Each side is thinned only against itself: as full as a lone square.
    EXPECT_GT(down, 0.8 * alone);
    EXPECT_GT(up, 0.8 * alone);
}

TEST(MeshSampling, RepeatableDimensionsAndEmptyMeshes) {
    MeshExt m;
    wavyGrid(m, 6, 0.5, 0.9, 0.7, 3);
    auto a = sample(m, 0.2f, 2), b = sample(m, 0.2f, 2);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->rows, b->rows);
    for (uint64_t i = 0; i < a->rows; ++i)
        EXPECT_EQ(rowOf(*a, i), rowOf(*b, i));

    struct Case {
        int asked, got;
    };
    for (const Case c : {Case{0, 8}, Case{9, 8}, Case{-3, 8}, Case{3, 3}, Case{1, 1}, Case{8, 8}}) {
        auto s = sample(m, 0.2f, 2, c.asked);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dimension, c.got) << c.asked;
        EXPECT_EQ(s->rows, a->rows);
        for (uint64_t i = 0; i < s->rows; ++i)
            EXPECT_EQ(rowOf(*s, i), std::vector<float>(a->row(i, 0), a->row(i, 0) + c.got));
    }

    MeshExt noPolys;
    setPoints(noPolys, pointsMap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_FALSE(sample(noPolys, 0.1f, 1));
    MeshExt noPoints;
    addPoly(noPoints, {0, 1, 2});
    EXPECT_FALSE(sample(noPoints, 0.1f, 1));
    // A spacing that asks for no end of candidates makes no map.
    MeshExt sq;
    square(sq);
    EXPECT_FALSE(sample(sq, 0.0f, 1));
    EXPECT_FALSE(sample(sq, 1e-6f, 1));
    EXPECT_FALSE(sample(sq, std::nanf(""), 1));
    auto none = sample(sq, 0.1f, -1);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rows, 0u);
}

// The kd tree of kept samples finds every conflict a plain comparison with all samples finds.
TEST(MeshSampling, TreeSearchAgreesWithBruteForce) {
    mesh_sampler s;
    s.triangles.push_back({{vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 2)}, 0, 0});
    s.init();
    const vec lo = s.boxMin, hi = s.boxMax;
    prand_ctx r;
    r.init(1, 2, 3, 4);
    int conflicts = 0;
    for (int n = 0; n < 3000; ++n) {
        mesh_sampler::sample c;
        c.pos = vec(4 * rand(&r), 4 * rand(&r), 2 * rand(&r));
        c.normal = normalized(vec(rand(&r) - 0.5f, rand(&r) - 0.5f, rand(&r) - 0.5f));
        c.tag = 0;
        mesh_sampler::Searcher q{c.pos, c.normal, 0.25f, false};
        bool brute = false;
        for (const mesh_sampler::sample& k : s.samples) {
            const float d = (k.pos - c.pos).length(), cosine = dot(k.normal, c.normal);
            brute = brute || (d <= q.radius && cosine > 0 && d < cosine * q.radius);
        }
        ASSERT_EQ(s.conflicts(q), brute) << n;
        conflicts += brute;
        if (!brute) s.dynamicAdd(c, n % 2 ? &lo : nullptr, n % 2 ? &hi : nullptr, 0.5f);
    }
    EXPECT_GT(conflicts, 100);
    EXPECT_GT(s.samples.size(), 100u);
}
