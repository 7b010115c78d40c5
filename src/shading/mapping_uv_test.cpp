#include "shading/mapping_uv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shading/test_support/borrowed_vmap.h"
#include "shapes/shape.h"

namespace {

// A triangle with fixed corners whose weight gradients come from the shapes' own routine.
class FixedTriangle : public Shape {
public:
    explicit FixedTriangle(vec const* c) {
        for (int i = 0; i < 3; i++)
            p[i] = c[i];
    }
    void collide(OctTravers*) const override {}
    int id() const override { return 97; }
    int copySelfSize() const override { return int(sizeof(FixedTriangle)); }
    void getVertices(RayCore const&, vec* out) const override {
        for (int i = 0; i < 3; i++)
            out[i] = p[i];
    }
    void get_deltas(RayCore const&, uv_data* out) const override { out->init(p); }

    vec p[3];
};

// Corners (0,0,0), (1,0,0), (0,1,0) textured with u = 2x, v = 4y; hit at weights 0.5, 0.25,
// 0.25, the point (0.25, 0.25, 0).
struct UvFixture : ::testing::Test {
    vec corners[3] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    FixedTriangle tri{corners};
    // Triangle 0 per corner, then triangle 1 whose third corner is missing.
    float perCorner[10] = {0, 0, 2, 0, 0, 4, 9, 9, 9, 9};
    BorrowedVmap cornerMap{5, 2, 1, perCorner};
    // One record per triangle: triangle 0 is the same texture.
    float perTriangle[6] = {0, 0, 2, 0, 0, 4};
    BorrowedVmap triangleMap{1, 6, 1, perTriangle};
    RayCore r;

    void SetUp() override {
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.hitPoint = vec(0.25f, 0.25f, 0);
        r.u = 0.5f;
        r.v = 0.25f;
        r.uvIndex = 0;
        r.hitShape = &tri;
        r.flags = RAYF_DIFFERENTIALS;
        r.rd.dPdx = vec(0.1f, 0, 0);
        r.rd.dPdy = vec(0, 0.1f, 0.3f); // the part off the plane does not count
    }
};

void expectPos(MappingDifferentialPosition const& p, float u, float v, float dudx, float dvdx, float dudy,
               float dvdy) {
    EXPECT_NEAR(p.u, u, 1e-6f);
    EXPECT_NEAR(p.v, v, 1e-6f);
    EXPECT_NEAR(p.du1, dudx, 1e-6f);
    EXPECT_NEAR(p.dv1, dvdx, 1e-6f);
    EXPECT_NEAR(p.du2, dudy, 1e-6f);
    EXPECT_NEAR(p.dv2, dvdy, 1e-6f);
}

TEST_F(UvFixture, CornerCoordinatesBlendByTheHitWeights) {
    MappingUv uv(&cornerMap);
    MappingTriangleUv tuv(&triangleMap);
    for (Mapping const* m : {static_cast<Mapping const*>(&uv), static_cast<Mapping const*>(&tuv)}) {
        MappingDifferentialPosition p;
        m->position(&p, r);
        // u = 2x, v = 4y: derivatives 2 dx and 4 dy.
        expectPos(p, 0.5f, 1.0f, 0.2f, 0.0f, 0.0f, 0.4f);
        r.flags = 0;
        m->position(&p, r);
        expectPos(p, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        r.flags = RAYF_DIFFERENTIALS;
        EXPECT_EQ(m->usesMapping(), 0x28);
        // No point form: (0, 0).
        vec2d pt;
        m->position(&pt, vec(0.25f, 0.25f, 0));
        EXPECT_EQ(pt, vec2d(0, 0));
    }
}

TEST_F(UvFixture, CornersPastTheMapGiveZerosWhileRecordsWrapAround) {
    MappingUv uv(&cornerMap);
    MappingTriangleUv tuv(&triangleMap);
    MappingDifferentialPosition p;
    r.uvIndex = 1; // entries 3, 4 exist, 5 does not
    uv.position(&p, r);
    expectPos(p, 0, 0, 0, 0, 0, 0);
    r.uvIndex = uint64_t(-1) / 3 + 1; // 3T would wrap past 2^64
    uv.position(&p, r);
    expectPos(p, 0, 0, 0, 0, 0, 0);
    r.uvIndex = 7; // 7 modulo 1 record
    tuv.position(&p, r);
    expectPos(p, 0.5f, 1.0f, 0.2f, 0.0f, 0.0f, 0.4f);
    // Maps without data, or too short for their kind, give zeros.
    BorrowedVmap empty(0, 2, 1, nullptr);
    BorrowedVmap shortRecords(1, 2, 1, perTriangle);
    MappingUv a(&empty);
    MappingTriangleUv b(&empty), c(&shortRecords);
    for (Mapping const* m : {static_cast<Mapping const*>(&a), static_cast<Mapping const*>(&b),
                             static_cast<Mapping const*>(&c)}) {
        m->position(&p, r);
        expectPos(p, 0, 0, 0, 0, 0, 0);
    }
}

TEST_F(UvFixture, SurfaceDirectionsFollowTheTexture) {
    MappingUv uv(&cornerMap);
    vec xy[2];
    uv.mapXy(r, xy);
    // u grows along +x, v along +y.
    EXPECT_NEAR(xy[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(xy[0].y, 0.0f, 1e-6f);
    EXPECT_NEAR(xy[1].y, 1.0f, 1e-6f);
    EXPECT_NEAR(xy[1].x, 0.0f, 1e-6f);
    // A texture turned a quarter: u = 3y, v = -x (corners (0,0), (0,-1), (3,0)).
    float turned[6] = {0, 0, 0, -1, 3, 0};
    BorrowedVmap turnedMap(3, 2, 1, turned);
    MappingUv t(&turnedMap);
    t.mapXy(r, xy);
    EXPECT_NEAR(xy[0].y, 1.0f, 1e-6f);
    EXPECT_NEAR(xy[1].x, -1.0f, 1e-6f);
    MappingTriangleUv tuv(&triangleMap);
    tuv.mapXy(r, xy);
    EXPECT_NEAR(xy[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(xy[1].y, 1.0f, 1e-6f);
    // A texture triangle without area, a missing triangle or no hit shape: zero vectors, no NaN.
    float flat[6] = {0, 0, 1, 1, 2, 2};
    BorrowedVmap flatMap(3, 2, 1, flat);
    MappingUv f(&flatMap);
    f.mapXy(r, xy);
    EXPECT_TRUE(xy[0].isZero() && xy[1].isZero());
    r.uvIndex = 1;
    uv.mapXy(r, xy);
    EXPECT_TRUE(xy[0].isZero() && xy[1].isZero());
    r.hitShape = nullptr;
    r.uvIndex = 0;
    uv.mapXy(r, xy);
    EXPECT_TRUE(xy[0].isZero() && xy[1].isZero());
    uv.mapXy(r.hitPoint, xy);
    EXPECT_TRUE(xy[0].isZero() && xy[1].isZero());
}

} // namespace
