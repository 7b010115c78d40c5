/*
 * Checks that the vertex map kinds store, interpolate, compare, clone and resize entries as their
 * callers expect. The timing tests build each animated kind through one factory table, load entry
 * 0 with fill and read it back with at, so the same expected values hold for all three kinds. With
 * n samples, sample k stands at time (k - 1) / (n - 3), so the first and last samples lie outside
 * the exposure from 0 to 1. Other tests use a computed map to reach the inherited sample reading,
 * or drive tables with bad indices, huge sizes and wide dimensions. Sizes or sample counts are set
 * before values are stored, except where a test relies on a map growing by itself.
 */
#include "scene/vertex_map.h"

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "scene/vmap_kinds.h"
#include "shapes/uv_data.h"

namespace {

// Fills entry 0 of a map with the samples (each of the map's dimension).
void fill(VertexMap& m, const std::vector<std::vector<double>>& samples) {
    // The count goes in before the values, because a sample index at or beyond an entry's count
    // can be ignored. Each row must hold at least as many doubles as the map's dimension, since
    // only a bare pointer is passed on.
    m.storeSetNSamples(0, static_cast<int>(samples.size()));
    for (size_t k = 0; k < samples.size(); ++k)
        m.storeSample(0, static_cast<int>(k), samples[k].data());
}

struct AnimatedKind {
    const char* name;
    // Returns a new map that the caller owns. Only VmapMbNDim needs the sample count at
    // construction; the other two take it from fill.
    std::function<VertexMap*(int samples)> make;
};

// Every animated kind, one entry of dimension 3.
std::vector<AnimatedKind> animatedKinds() {
    return {
        {"VmapMb3Dim",
         [](int) {
             auto* m = new VmapMb3Dim;
             m->resize(3, 1);
             return static_cast<VertexMap*>(m);
         }},
        {"VmapMbNDim",
         [](int n) {
             auto* m = new VmapMbNDim(n);
             m->resize(3, 1);
             return static_cast<VertexMap*>(m);
         }},
        {"VmapUniversal",
         [](int) {
             auto* m = new VmapUniversal(3);
             m->resize(3, 1);
             return static_cast<VertexMap*>(m);
         }},
    };
}

// Reads entry 0 only, and the map must have dimension 3, because the buffer has room for exactly
// three floats.
vec at(const VertexMap& m, float t) {
    float v[3];
    m.getTime(t, 0, v);
    return vec(v[0], v[1], v[2]);
}

// Four samples stand at times -1, 0, 1 and 2, so the exposure runs from sample 1 to sample 2 and
// the outer samples only shape the tangents.
TEST(VertexMapTime, StepBetweenTwoHeldValuesIsSmoothWithoutOvershoot) {
    // Keys 1 and 2 are both extremes: both tangents are 0, so the midpoint is the mean.
    for (const AnimatedKind& kind : animatedKinds()) {
        std::unique_ptr<VertexMap> m(kind.make(4));
        fill(*m, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}});
        EXPECT_EQ(at(*m, 0.0f), vec(0, 0, 0)) << kind.name;
        EXPECT_EQ(at(*m, 1.0f), vec(1, 1, 1)) << kind.name;
        EXPECT_EQ(at(*m, 0.5f), vec(0.5f, 0.5f, 0.5f)) << kind.name;
        // Hermite with zero tangents: h01(0.25) = (3 - 0.5) * 0.0625.
        EXPECT_FLOAT_EQ(at(*m, 0.25f).x, 0.15625f) << kind.name;
        EXPECT_TRUE(m->isAnimated(0)) << kind.name;
    }
}

// Six samples stand at -1/3, 0, 1/3, 2/3, 1 and 4/3. That is why the value at times[k] is compared
// with s[k + 1].
TEST(VertexMapTime, SixSamplesPassTheInnerSamplesAtTheirTimes) {
    const std::vector<std::vector<double>> s = {{-5, 0, 0}, {0, 1, 0}, {3, 2, 0},
                                                {4, 9, 0},  {8, 4, 0}, {20, 0, 0}};
    for (const AnimatedKind& kind : animatedKinds()) {
        std::unique_ptr<VertexMap> m(kind.make(6));
        fill(*m, s);
        const float times[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
        for (int k = 0; k < 4; ++k) {
            vec v = at(*m, times[k]);
            EXPECT_NEAR(v.x, s[k + 1][0], 1e-5) << kind.name << " sample " << k + 1;
            EXPECT_NEAR(v.y, s[k + 1][1], 1e-5) << kind.name << " sample " << k + 1;
            // Continuous across the sample time.
            vec before = at(*m, times[k] - 1e-4f), after = at(*m, times[k] + 1e-4f);
            // The bound of 1e-2 over a step of 1e-4 allows a slope of 100 per unit time but
            // catches a jump between segments. For k = 0 and k = 3 one of the reads falls just
            // outside the exposure.
            EXPECT_NEAR(before.x, v.x, 1e-2) << kind.name;
            EXPECT_NEAR(after.x, v.x, 1e-2) << kind.name;
        }
        // Sample 3 (y = 9) is a local maximum: nothing in its neighbourhood exceeds it.
        for (float t = 0.0f; t <= 1.0f; t += 0.01f)
            EXPECT_LE(at(*m, t).y, 9.0f + 1e-5f) << kind.name;
    }
}

// For counts 2 and 3 the divisor n - 3 is -1 or 0, so no sample times exist to interpolate
// between; the map must read as constant.
TEST(VertexMapTime, TwoOrThreeSamplesReadAsSampleZero) {
    for (const AnimatedKind& kind : animatedKinds())
        for (int n : {2, 3}) {
            std::unique_ptr<VertexMap> m(kind.make(n));
            std::vector<std::vector<double>> s = {{1, 2, 3}, {7, 7, 7}, {9, 9, 9}};
            // Trims the list so that fill writes exactly n samples: for n = 2 the row of nines is
            // dropped, matching the count the map was made with.
            s.resize(n);
            fill(*m, s);
            for (float t : {0.0f, 0.5f, 1.0f})
                EXPECT_EQ(at(*m, t), vec(1, 2, 3)) << kind.name << " n=" << n;
        }
}

TEST(VertexMapTime, TwoDimensionalMapInterpolatesEachComponentFromItsOwnSamples) {
    VmapMbNDim m(4);
    m.resize(2, 1);
    fill(m, {{0, 10}, {0, 10}, {1, 20}, {1, 20}});
    float uv[2];
    m.getTime(0.5f, 0, uv);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 15.0f);
    // There is no resize here: a VmapUniversal grows to hold an entry when that entry is stored.
    VmapUniversal u(2);
    fill(u, {{0, 10}, {0, 10}, {1, 20}, {1, 20}});
    u.getTime(0.5f, 0, uv);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 15.0f);
}

// A map that computes its value from the time alone: x = t, y = 2t, z = 1.
class TimeMap : public VertexVecMap {
public:
    // Nothing is stored, so the constructor sets the dimension and size that other code reads from
    // the base class.
    TimeMap() {
        dimension = 3;
        size = 2;
    }
    void getVecTime(float t, uint64_t, vec* out) const override { *out = vec(t, 2 * t, 1); }
};

// TimeMap does not override getSample, so the inherited code has to turn a sample index into a
// time and ask getVecTime. Mid-time 0.5 gives (0.5, 1, 1).
TEST(VertexMapInterface, ComputedMapSampleZeroIsItsMidTimeValue) {
    TimeMap m;
    double v[3];
    m.getSample(1, 0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
    EXPECT_DOUBLE_EQ(v[1], 1.0);
    EXPECT_DOUBLE_EQ(v[2], 1.0);
    EXPECT_FALSE(m.isAnimated());
    EXPECT_EQ(m.clone(), nullptr); // computed maps cannot be cloned

    // With five samples, sample k stands at time (k - 1)/2; a static count of three reads
    // every sample at mid-shutter instead of dividing by zero.
    struct Counted : TimeMap {
        // Has no initial value, so it must be set before a sample is read.
        int n;
        int getNSamples(uint64_t) const override { return n; }
    };
    Counted five;
    five.n = 5;
    // As x equals the time, v[0] shows the time that was chosen: (4 - 1) / 2 = 1.5 for the last
    // sample and (0 - 1) / 2 = -0.5 for the first.
    five.getSample(0, 4, v);
    EXPECT_DOUBLE_EQ(v[0], 1.5);
    five.getSample(0, 0, v);
    EXPECT_DOUBLE_EQ(v[0], -0.5);
    Counted three;
    three.n = 3;
    for (int k = 0; k < 3; ++k) {
        three.getSample(0, k, v);
        EXPECT_DOUBLE_EQ(v[0], 0.5) << k;
    }
}

TEST(VertexMapInterface, StoreSamplesKeepsOneSampleWhenAllAreEqual) {
    VmapUniversal m(3);
    const double same[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    m.storeSamples(0, 3, same);
    EXPECT_EQ(m.getNSamples(0), 1);
    // Only the last component of the last sample differs, 3.5 against 3, and that is enough to
    // keep all four samples.
    const double differ[12] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3.5};
    m.storeSamples(1, 4, differ);
    EXPECT_EQ(m.getNSamples(1), 4);
    double v[3];
    m.getSample(1, 3, v);
    EXPECT_EQ(v[2], 3.5);
    // A kind with a fixed sample count stores them all.
    VmapMbNDim fixed(3);
    fixed.resize(3, 1);
    // Uses the first nine doubles of differ, three equal samples of (1, 2, 3), so this kind keeps
    // a count of 3 where VmapUniversal went down to 1.
    fixed.storeSamples(0, 3, differ);
    fixed.getSample(0, 2, v);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(fixed.getNSamples(0), 3);
}

// The result is 0 when the entries differ by no more than the tolerance, otherwise -1 or 1 by
// order. Against point 0, the offset 0.05 is within 0.1 and gives 0, while 0.2 is not and gives
// -1. A negative tolerance still orders points 1 and 0 by value.
TEST(VertexMapInterface, CompareIndicesWithAndWithoutTolerance) {
    VertexMap3Dim m;
    m.resize(3, 3);
    const double a[3] = {0, 0, 0}, b[3] = {0.05, 0, 0}, c[3] = {0.2, 0, 0};
    m.storeSample(0, 0, a);
    m.storeSample(1, 0, b);
    m.storeSample(2, 0, c);
    struct Case {
        uint64_t a, b;
        double tolerance;
        int expected;
    } cases[] = {{0, 1, 0.1, 0},  {0, 2, 0.1, -1}, {2, 0, 0.1, 1},
                 {0, 1, 0.0, -1}, {1, 0, -1.0, 1}, {0, 0, 0.0, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(m.compareIndices(k.a, k.b, k.tolerance), k.expected)
            << k.a << " " << k.b << " " << k.tolerance;
    // Fewer samples compare smaller.
    VmapUniversal u(3);
    // Both entries begin with (0, 0, 0), so comparing the first sample alone would call them
    // equal; the counts 1 and 4 decide.
    u.storeSamples(0, 1, a);
    const double two[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    u.storeSamples(1, 4, two);
    EXPECT_EQ(u.compareIndices(0, 1, 0.0), -1);
    EXPECT_EQ(u.compareIndices(1, 0, 0.0), 1);
}

TEST(VertexMapInterface, DuplicatesReindexerMapsEqualEntriesToTheFirst) {
    VertexMap3Dim m;
    m.resize(3, 5);
    // Entries 0 and 2 are identical, while entry 3 is only 0.0005 away from entry 1. It therefore
    // stands for itself at tolerance 0 and maps to entry 1 at tolerance 0.001.
    const double v[5][3] = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0.0005}, {5, 5, 5}};
    for (int i = 0; i < 5; ++i)
        m.storeSample(i, 0, v[i]);
    // The caller owns the returned array and must release it with delete[]. An empty map returns
    // null instead of an array.
    std::unique_ptr<uint64_t[]> exact(m.createDuplicatesReindexer(0.0));
    const uint64_t expectExact[5] = {0, 1, 0, 3, 4};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(exact[i], expectExact[i]) << i;
    std::unique_ptr<uint64_t[]> near(m.createDuplicatesReindexer(0.001));
    const uint64_t expectNear[5] = {0, 1, 0, 1, 4};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(near[i], expectNear[i]) << i;
    VertexMap3Dim empty;
    EXPECT_EQ(empty.createDuplicatesReindexer(0.0), nullptr);
}

TEST(VertexMapKinds, StaticTableIgnoresSamplesAndRowsItDoesNotHave) {
    VmapNDim m;
    m.resize(2, 2);
    const double v[2] = {4, 5};
    m.storeSample(0, 1, v); // sample count is 1: ignored
    m.storeSample(2, 0, v); // beyond the rows: ignored
    double out[2];
    // The value is still the 0 that resize left, which shows that the store to sample 1 did not
    // land in sample 0.
    m.getSample(0, 0, out);
    EXPECT_EQ(out[0], 0.0);
    m.storeSample(1, 0, v);
    m.getSample(1, 0, out);
    EXPECT_EQ(out[1], 5.0);
    // Starts at 9 so that the read of entry 7, beyond the two rows, must write a zero instead of
    // leaving the output alone.
    float f[2] = {9, 9};
    m.getTime(0.3f, 7, f);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(m.isVecMap(), nullptr); // only dimension 3 is a vector map
    EXPECT_EQ(m.isNDimMap(), &m);
    m.set(2.5f);
    m.getSample(0, 0, out);
    EXPECT_EQ(out[0], 2.5);
    VmapMbNDim mb(4);
    mb.resize(3, 1);
    EXPECT_EQ(mb.isNDimMap(), nullptr);
    EXPECT_NE(mb.isVecMap(), nullptr);
}

TEST(VertexMapKinds, TableTooLargeToHoldLeavesTheMapEmpty) {
    // In the first case 16 * 2^61 = 2^65 wraps to 0 in 64 bits, so an unchecked product would look
    // like a request for an empty table.
    struct Case {
        int dim;
        uint64_t entries;
    };
    // Past the address range (the value count overflows), and addressable but beyond memory (the
    // address and thread sanitizers' allocators stop the program on such a request instead of
    // failing it, so that case runs only in plain builds).
    const Case cases[] = {
        {16, uint64_t(1) << 61},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        {1, uint64_t(1) << 60},
#endif
    };
    for (const Case& c : cases) {
        VmapNDim m;
        // A valid table comes first, so the failed resize must also give up the old size and rows
        // instead of leaving them in place.
        m.resize(2, 3);
        m.resize(c.dim, c.entries);
        EXPECT_EQ(m.ok(), 0) << c.dim;
        EXPECT_EQ(m.size, 0u) << c.dim;
        EXPECT_EQ(m.rows, 0u) << c.dim;
        // Sized for the widest case, dimension 16. The 7 in front must be overwritten with 0 by
        // the read of a missing entry.
        double out[16] = {7};
        m.getSample(5, 0, out); // reads nothing that is not there
        EXPECT_EQ(out[0], 0.0);
    }
}

// Sample 0 stands at time -1 in the animated table, yet it is the one the clone keeps. The clone
// gives it at any time, here 0.9.
TEST(VertexMapKinds, CloneOfAnAnimatedTableIsItsStaticSampleZero) {
    VmapMbNDim m(4);
    m.resize(3, 1);
    fill(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}});
    std::unique_ptr<VertexMap> c(m.clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNSamples(0), 1);
    EXPECT_EQ(at(*c, 0.9f), vec(1, 2, 3));
}

TEST(VertexMapKinds, UniversalCloneKeepsMotionInTheCompactKind) {
    VmapUniversal still(2);
    const double v[2] = {1, 2};
    // Storing entry 3 in an unsized map creates entries 0 to 3, which is why the clone reports a
    // size of 4.
    still.storeSamples(3, 1, v);
    std::unique_ptr<VertexMap> s(still.clone());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->isNDimMap(), nullptr);
    EXPECT_EQ(s->size, 4u);
    float f[2];
    s->getTime(0.5f, 3, f);
    EXPECT_EQ(f[1], 2.0f);

    VmapUniversal moving(3);
    // Unlike the clone of a VmapMbNDim, this clone must keep all four samples; the midpoint 0.5
    // shows that it still interpolates them.
    fill(moving, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}});
    std::unique_ptr<VertexMap> m(moving.clone());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getNSamples(0), 4);
    EXPECT_EQ(at(*m, 0.5f), vec(0.5f, 0.5f, 0.5f));
}

TEST(VertexMapKinds, MotionMapIsAlwaysThreeDimensional) {
    VmapMb3Dim m;
    // The requested dimension 5 is overridden by 3, while the entry count 10 is honoured.
    m.resize(5, 10);
    EXPECT_EQ(m.dimension, 3);
    EXPECT_EQ(m.size, 10u);
    EXPECT_EQ(at(m, 0.5f), vec(0, 0, 0)); // no run yet
}

TEST(VertexMapKinds, IdentifiersSurviveCopiesExactly) {
    VertexIdMap m;
    m.resize(2, 2);
    // 2^53 + 1 is the first whole number a double cannot hold, so any copy that passes through
    // doubles would change it.
    const uint64_t big[2] = {(uint64_t(1) << 53) + 1, ~uint64_t(0)};
    // This two-argument overload takes whole identifiers; the three-argument one used further down
    // takes doubles.
    m.storeSample(1, big);
    std::unique_ptr<VertexMap> c(m.clone());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->isIdMap(), nullptr);
    uint64_t out[2];
    c->getSample(1, out);
    EXPECT_EQ(out[0], big[0]);
    EXPECT_EQ(out[1], big[1]);
    // Growing keeps the leading identifiers; the new ones are 0.
    m.resize(2, 3);
    m.getSample(1, out);
    EXPECT_EQ(out[0], big[0]);
    m.getSample(2, out);
    EXPECT_EQ(out[0], 0u);
    // Doubles outside the identifier range are clamped, never undefined.
    const double odd[2] = {-3.0, 1e30};
    m.storeSample(0, 0, odd);
    m.getSample(0, out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], ~uint64_t(0));
    EXPECT_FALSE(m.isAnimated());
}

TEST(VertexMapKinds, WideMapsGoThroughTheGenericOperations) {
    // Wider than the common sample buffer: copies, comparisons and scaling stay in bounds.
    const int dim = 40;
    VmapUniversal m(dim);
    std::vector<double> v(dim);
    for (int c = 0; c < dim; ++c)
        v[c] = c;
    m.storeSamples(0, 1, v.data());
    m.storeSamples(1, 1, v.data());
    std::unique_ptr<VertexMap> c(m.clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->compareIndices(0, 1, 0.0), 0);
    // Doubles entry 1 only, so component 39 becomes 78. Component 0 is 0 in both entries, and
    // component 1 (1 against 2) then puts entry 0 first.
    c->multiplyIndex(1, 2.0);
    std::vector<double> out(dim);
    c->getSample(1, 0, out.data());
    EXPECT_EQ(out[39], 78.0);
    EXPECT_EQ(c->compareIndices(0, 1, 0.0), -1);
    std::unique_ptr<uint64_t[]> r(c->createDuplicatesReindexer(0.0));
    EXPECT_EQ(r[1], 1u);
}

TEST(VertexMapKinds, BumpRowsOfTriangleUvs) {
    // UVs (0,0), (1,0), (0,1): U = (-1,-1) (perpendicular to T1-T2, U.(T0-T1) = 1) and
    // V = (1,0) (perpendicular to T2-T0, V.(T1-T0) = 1); stored as U.x, V.x, U.y, V.y.
    VmapNDim m;
    // Nine entries make three triangles, each taking three consecutive entries.
    m.resize(2, 9);
    const double uv[9][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {2, 0}, {0, 2}, {1, 1}, {1, 1}, {1, 1}};
    for (int i = 0; i < 9; ++i)
        m.storeSample(i, 0, uv[i]);
    EXPECT_EQ(m.bumpTriangles(), 3u);
    // The first pass computes rows on demand and the second reads them after raytraceInit has
    // built the cache; both must agree.
    for (bool cached : {false, true}) {
        if (cached) {
            EXPECT_EQ(m.raytraceInit(0x200), 1);
        }
        uv_data2d row;
        m.getBumpRowSafe(&row, 0);
        // The row's members do not match the vectors above: row.U holds (U.x, V.x) = (-1, 1) and
        // row.V holds (U.y, V.y) = (-1, 0).
        EXPECT_FLOAT_EQ(row.U.x, -1.0f) << cached;
        EXPECT_FLOAT_EQ(row.U.y, 1.0f) << cached;
        EXPECT_FLOAT_EQ(row.V.x, -1.0f) << cached;
        EXPECT_FLOAT_EQ(row.V.y, 0.0f) << cached;
        m.getBumpRowSafe(&row, 1); // twice the size: half the gradients
        EXPECT_FLOAT_EQ(row.U.x, -0.5f) << cached;
        m.getBumpRowSafe(&row, 2); // all corners equal: no gradients, zeros rather than NaN
        EXPECT_EQ(row.U.x, 0.0f) << cached;
        EXPECT_EQ(row.V.y, 0.0f) << cached;
        // Row 3 is past the last triangle and must give zeros as well.
        m.getBumpRowSafe(&row, 3);
        EXPECT_EQ(row.U.x, 0.0f) << cached;
        EXPECT_EQ(row.V.x, 0.0f) << cached;
    }
    EXPECT_NE(m.bump, nullptr);
    // Even a resize to the same shape must drop the cache, because its rows were derived from the
    // old values.
    m.resize(2, 9);
    EXPECT_EQ(m.bump, nullptr);
    // The map may refuse the cache.
    m.flags |= VertexMap::flagNoBumpCache;
    m.raytraceInit(0x200);
    EXPECT_EQ(m.bump, nullptr);
}

// Five samples stand at -0.5, 0, 0.5, 1 and 1.5. Cutting the range at 0.25 leaves out the peak at
// 0.5; the curve is only halfway up there, at 2.5.
TEST(VertexMapKinds, RangeBoxHoldsTheSamplesInsideTheTimeRange) {
    VmapMb3Dim m;
    m.resize(3, 1);
    fill(m, {{0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {1, 0, 0}, {1, 0, 0}});
    Cube box;
    m.getRange(0, VertexVecMap::Range{0.0f, 1.0f}, &box);
    EXPECT_EQ(box.lower.x, 0.0f);
    EXPECT_EQ(box.upper.x, 5.0f); // sample 2 at t = 0.5
    m.getRange(0, VertexVecMap::Range{0.0f, 0.25f}, &box);
    EXPECT_LT(box.upper.x, 5.0f);
}

} // namespace
