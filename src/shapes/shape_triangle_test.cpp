#include "shapes/shape_triangle.h"

#include "shapes/p_ver.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

OctTravers ray(vec o, vec d, float dist = FLT_MAX, float minDist = 0.0f) {
    return shapeTestRay(o, d, dist, minDist);
}

void expectVec(vec const& got, vec const& want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// One of each kind over the same corners, all in one place for tables over kinds.
struct AllKinds {
    ShapeTriangle plain;
    ShapeTriangleSingleSide plainSs;
    ShapeTriangleUv uv;
    ShapeTriangleUvSingleSide uvSs;
    ShapeTriangleUvNormal nrm;
    ShapeTriangleUvNormalSingleSide nrmSs;

    AllKinds(vec a, vec b, vec c) {
        plain.init(a, b, c);
        plainSs.init(a, b, c);
        uv.init(a, b, c, 3);
        uvSs.init(a, b, c, 3);
        nrm.init(a, b, c, 3);
        nrmSs.init(a, b, c, 3);
    }
    std::vector<ShapeTriangle*> all() { return {&plain, &plainSs, &uv, &uvSs, &nrm, &nrmSs}; }
    static bool singleSided(ShapeTriangle const* t) { return t->id() & 1; }
};

// The builder's split decisions rest on these sizes to the bit: the height over the longest edge
// is 2 * triangle_area / longest edge exactly, for any triangle (thin and degenerate ones too).
TEST(ShapeTriangleOctree, SizesAreTheAreaOverTheLongestEdgeToTheBit) {
    uint32_t state = 7;
    auto r = [&state]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) * (1.0f / 16777216.0f) * 8.0f - 4.0f;
    };
    for (int i = 0; i < 5000; i++) {
        vec a(r(), r(), r()), b(r(), r(), r()), c(r(), r(), r());
        if (i % 5 == 1) c = a + (b - a) * 0.25f; // on the line through a and b
        if (i % 5 == 2) b = a;
        if (i % 5 == 3) c = a + vec(1e-7f, 0, 0); // very thin
        ShapeTriangle t;
        t.init(a, b, c);
        float l = std::max(std::max((b - a).length(), (c - b).length()), (a - c).length());
        OctSizeInfo s;
        t.octSizeInfo(&s);
        ASSERT_EQ(s.size[0], l);
        float h = l > 0.0f ? 2.0f * triangle_area(t.c) / l : 0.0f;
        ASSERT_EQ(std::memcmp(&s.size[1], &h, sizeof h), 0) << i;
        ASSERT_EQ(s.size[2], 0.0f);
    }
}

TEST(Triangle, KindCodesAndFlags) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    int codes[] = {4, 5, 6, 7, 8, 9};
    int sizes[] = {int(sizeof(ShapeTriangle)),         int(sizeof(ShapeTriangleSingleSide)),
                   int(sizeof(ShapeTriangleUv)),       int(sizeof(ShapeTriangleUvSingleSide)),
                   int(sizeof(ShapeTriangleUvNormal)), int(sizeof(ShapeTriangleUvNormalSingleSide))};
    int i = 0;
    ShapeObject obj{};
    for (ShapeTriangle* t : k.all()) {
        EXPECT_EQ(t->id(), codes[i]);
        EXPECT_EQ(t->copySelfSize(), sizes[i]);
        EXPECT_EQ(t->shapeFilterFlags(), 7);
        t->setObject(&obj);
        EXPECT_EQ(t->shapeFilterFlags(), 15);
        EXPECT_FALSE(t->multiIntersection());
        EXPECT_EQ(t->pathPickRandVectorSize(), 2);
        i++;
    }
    EXPECT_EQ(k.plain.getUvIndex(), 0u);
    EXPECT_EQ(k.uv.getUvIndex(), 3u);
    EXPECT_EQ(k.nrmSs.getUvIndex(), 3u);
    // The plain record stays small: the shape head and the plane record, area included.
    EXPECT_LE(sizeof(ShapeTriangle), 80u);
}

struct RayCase {
    const char* what;
    vec o, d;
    float dist, minDist;
    float twoSided, oneSided; // expected hit distance, FLT_MAX for a miss
};

// Triangle (0,0,0), (1,0,0), (0,1,0): normal +z.
const RayCase kFlatCases[] = {
    {"from the front", vec(0.25f, 0.25f, 1), vec(0, 0, -1), FLT_MAX, 0, 1, 1},
    {"from the back", vec(0.25f, 0.25f, -2), vec(0, 0, 1), FLT_MAX, 0, 2, FLT_MAX},
    {"direction not unit", vec(0.25f, 0.25f, 3), vec(0, 0, -2), FLT_MAX, 0, 1.5f, 1.5f},
    {"slanted", vec(-0.75f, 0.25f, 1), vec(1, 0, -1), FLT_MAX, 0, 1, 1},
    {"beside", vec(1, 1, 1), vec(0, 0, -1), FLT_MAX, 0, FLT_MAX, FLT_MAX},
    {"through edge AB", vec(0.5f, 0, 1), vec(0, 0, -1), FLT_MAX, 0, 1, 1},
    {"through edge BC", vec(0.5f, 0.5f, 1), vec(0, 0, -1), FLT_MAX, 0, 1, 1},
    {"through edge BC from the back", vec(0.5f, 0.5f, -1), vec(0, 0, 1), FLT_MAX, 0, 1, FLT_MAX},
    {"through corner C", vec(0, 1, 1), vec(0, 0, -1), FLT_MAX, 0, 1, 1},
    {"grazing outside edge AB", vec(0.5f, -1e-6f, 1), vec(0, 0, -1), FLT_MAX, 0, FLT_MAX, FLT_MAX},
    {"behind the origin", vec(0.25f, 0.25f, -1), vec(0, 0, -1), FLT_MAX, 0, FLT_MAX, FLT_MAX},
    {"origin in the plane", vec(0.25f, 0.25f, 0), vec(0, 0, 1), FLT_MAX, 0, FLT_MAX, FLT_MAX},
    {"parallel above", vec(0.25f, 0.25f, 1), vec(1, 0, 0), FLT_MAX, 0, FLT_MAX, FLT_MAX},
    {"along the plane", vec(-1, 0.25f, 0), vec(1, 0, 0), FLT_MAX, -1, FLT_MAX, FLT_MAX},
    {"exactly at the minimum distance", vec(0.25f, 0.25f, 1), vec(0, 0, -1), FLT_MAX, 1, FLT_MAX, FLT_MAX},
    {"exactly at the current hit", vec(0.25f, 0.25f, 1), vec(0, 0, -1), 1, 0, FLT_MAX, FLT_MAX},
    {"just before the current hit", vec(0.25f, 0.25f, 1), vec(0, 0, -1), 1.0001f, 0, 1, 1},
};

// A ray carrying light out from a light (a photon) meets a single-sided kind as its two-sided
// twin: the back stops it too.
TEST(Triangle, RaysAgainstEveryKind) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    for (ShapeTriangle* t : k.all()) {
        ShapeObject obj{};
        t->setObject(&obj);
        for (bool fromLight : {false, true})
            for (auto const& c : kFlatCases) {
                float want = AllKinds::singleSided(t) && !fromLight ? c.oneSided : c.twoSided;
                OctTravers r = ray(c.o, c.d, c.dist, c.minDist);
                if (fromLight) r.flags |= RAYF_FROM_LIGHT;
                t->collideCached(&r);
                std::string what = std::string(c.what) + (fromLight ? " (from a light)" : "");
                if (want == FLT_MAX) {
                    EXPECT_EQ(r.hitShape, nullptr) << what << " kind " << t->id();
                    EXPECT_EQ(r.dist, c.dist) << what << " kind " << t->id();
                } else {
                    EXPECT_EQ(r.hitShape, t) << what << " kind " << t->id();
                    EXPECT_FLOAT_EQ(r.dist, want) << what << " kind " << t->id();
                }
                EXPECT_EQ(r.obj, nullptr) << what; // collide never accepts
            }
    }
}

TEST(Triangle, TiltedTriangleDistanceAndNormal) {
    // Corners on the axes: plane 6x + 3y + 2z = 6, unit normal (6, 3, 2) / 7.
    AllKinds k(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    for (ShapeTriangle* t : k.all()) {
        ShapeObject obj{};
        t->setObject(&obj);
        // From the origin (behind the normal) towards the centroid (1/3, 2/3, 1): t = 1.
        vec centroid(1.0f / 3, 2.0f / 3, 1);
        OctTravers r = ray(vec(0, 0, 0), centroid);
        t->collide(&r);
        if (AllKinds::singleSided(t)) {
            EXPECT_EQ(r.hitShape, nullptr);
            // From the front: from (2, 4, 6) back to the centroid, t = 1 along centroid - (2,4,6).
            r = ray(vec(2, 4, 6), centroid - vec(2, 4, 6));
            t->collide(&r);
        }
        ASSERT_EQ(r.hitShape, t) << t->id();
        EXPECT_NEAR(r.dist, 1.0f, 1e-6f);
        r.hitPoint = r.origin + r.direction * r.dist;
        t->normal(&r);
        EXPECT_EQ(r.obj, &obj);
        expectVec(r.Ng, vec(6.0f / 7, 3.0f / 7, 2.0f / 7), 1e-6f);
        expectVec(r.N, r.Ng, 1e-6f);
    }
}

TEST(Triangle, DegenerateTrianglesAreNeverHitAndStayOutOfTheOctree) {
    float nan = std::nanf("");
    struct Case {
        const char* what;
        vec a, b, c;
    } cases[] = {
        {"collinear", vec(0, 0, 0), vec(1, 1, 1), vec(2, 2, 2)},
        {"A = B", vec(0, 0, 0), vec(0, 0, 0), vec(0, 1, 0)},
        {"all equal", vec(1, 2, 3), vec(1, 2, 3), vec(1, 2, 3)},
        {"NaN corner", vec(0, 0, 0), vec(nan, 0, 0), vec(0, 1, 0)},
        {"infinite corner", vec(0, 0, 0), vec(INFINITY, 0, 0), vec(0, 1, 0)},
    };
    RayCase const rays[] = {
        {"", vec(1, 1, 5), vec(0, 0, -1), FLT_MAX, 0, 0, 0},
        {"", vec(0, 0, 5), vec(0, 0, -1), FLT_MAX, 0, 0, 0},
        {"", vec(0.1f, 0.1f, 5), vec(0, 0, -1), FLT_MAX, 0, 0, 0},
        {"", vec(-5, 1, 1), vec(1, 0, 0), FLT_MAX, 0, 0, 0},
        {"", vec(5, 5, 5), vec(-1, -1, -1), FLT_MAX, 0, 0, 0},
        {"", vec(1, 2, 0), vec(0, 0, 1), FLT_MAX, 0, 0, 0},
    };
    for (auto const& c : cases) {
        AllKinds k(c.a, c.b, c.c);
        for (ShapeTriangle* t : k.all()) {
            for (auto const& rc : rays) {
                OctTravers r = ray(rc.o, rc.d);
                t->collide(&r);
                EXPECT_EQ(r.hitShape, nullptr) << c.what << " kind " << t->id();
            }
            EXPECT_EQ(t->cubesMode(), 0) << c.what;
            InstanceShapeBBoxInfo bb{0};
            EXPECT_FALSE(t->octCollide(bb, CubeTime(vec(-10, -10, -10), 0, vec(10, 10, 10), 1))) << c.what;
            EXPECT_EQ(t->pathPickChance(static_cast<p_ver const*>(nullptr)), 0.0f) << c.what;
            OctSizeInfo s;
            t->octSizeInfo(&s); // must not trap
        }
    }
}

TEST(Triangle, InterpolatedWeightsAndNormals) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    ShapeObject obj{};
    // The point (0.25, 0.5, 0) = 0.25 A + 0.25 B + 0.5 C: u = 0.25, v = 0.25.
    OctTravers r = ray(vec(0.25f, 0.5f, 1), vec(0, 0, -1));
    k.uv.setObject(&obj);
    k.uv.collide(&r);
    r.hitPoint = r.origin + r.direction * r.dist;
    r.flags = RAYF_NEW_RAY | 0x4;
    k.uv.normal(&r);
    EXPECT_EQ(r.obj, &obj);
    EXPECT_NEAR(r.u, 0.25f, 1e-6f);
    EXPECT_NEAR(r.v, 0.25f, 1e-6f);
    EXPECT_EQ(r.uvIndex, 3u);
    EXPECT_EQ(r.N, vec(0, 0, 1));
    EXPECT_EQ(r.flags, RAYF_NEW_RAY | 0x4u); // the UV kind keeps the flags

    // Corner normals +z, 2 * +y (scaled to unit length) and zero (becomes +x).
    k.nrm.NA = vec(0, 0, 1);
    k.nrm.NB = vec(0, 2, 0);
    k.nrm.NC = vec(0, 0, 0);
    k.nrm.fix_normals();
    EXPECT_EQ(k.nrm.NB, vec(0, 1, 0));
    EXPECT_EQ(k.nrm.NC, vec(1, 0, 0));
    k.nrm.setObject(&obj);
    OctTravers s = ray(vec(0.25f, 0.5f, 1), vec(0, 0, -1));
    k.nrm.collide(&s);
    s.hitPoint = s.origin + s.direction * s.dist;
    s.flags = RAYF_NEW_RAY | 0x4;
    k.nrm.normal(&s);
    // 0.25 (0,0,1) + 0.25 (0,1,0) + 0.5 (1,0,0) = (0.5, 0.25, 0.25), normalised.
    float l = std::sqrt(0.375f);
    expectVec(s.N, vec(0.5f / l, 0.25f / l, 0.25f / l), 1e-6f);
    EXPECT_EQ(s.Ng, vec(0, 0, 1));
    EXPECT_NEAR(s.u, 0.25f, 1e-6f);
    EXPECT_NEAR(s.v, 0.25f, 1e-6f);
    EXPECT_EQ(s.flags, 0x10000u | 0x4u); // only 0x20000 is cleared
}

TEST(Triangle, NormalDerivativesOfInterpolatedNormals) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    k.nrm.NA = vec(0, 0, 1);
    k.nrm.NB = vec(0, 1, 0);
    k.nrm.NC = vec(1, 0, 0);
    OctTravers r = ray(vec(0.25f, 0.5f, 1), vec(0, 0, -1));
    k.nrm.collide(&r);
    r.hitPoint = r.origin + r.direction * r.dist;
    r.flags |= RAYF_DIFFERENTIALS;
    r.rd.dDdx = vec(0, 0, 0);
    r.rd.dPdx = vec(0.1f, 0, 0);
    r.rd.dDdy = vec(0, 0, 0);
    r.rd.dPdy = vec(0, 0, 0.3f); // moved into the plane by the transfer: becomes zero
    k.nrm.normal(&r);
    expectVec(r.rd.dPdy, vec(0, 0, 0), 1e-7f);
    // dP = (0.1, 0, 0): du = -0.1, dv = 0.1, dn = (0, 0.1, -0.1); n = (0.5, 0.25, 0.25) with
    // n . dn = 0, so the derivative is dn / |n| = (0, 0.1, -0.1) / sqrt(0.375).
    float l = std::sqrt(0.375f);
    expectVec(r.dNdx, vec(0, 0.1f / l, -0.1f / l), 1e-6f);
    expectVec(r.dNdy, vec(0, 0, 0), 1e-7f);

    // The plain kinds carry the differentials and zero the derivatives.
    OctTravers p = ray(vec(0.25f, 0.25f, 1), vec(0, 0, -1));
    k.plain.collide(&p);
    p.flags |= RAYF_DIFFERENTIALS;
    p.rd.dDdx = vec(0.01f, 0, 0);
    p.rd.dPdx = vec(0, 0, 0);
    p.rd.dDdy = vec(0, 0, 0.02f);
    p.rd.dPdy = vec(0, 0, 0);
    p.dNdx = vec(5, 5, 5);
    k.plain.normal(&p);
    expectVec(p.rd.dPdx, vec(0.01f, 0, 0), 1e-8f);
    expectVec(p.rd.dPdy, vec(0, 0, 0), 1e-8f);
    EXPECT_EQ(p.dNdx, vec(0, 0, 0));
}

TEST(Triangle, AreaSampling) {
    // Area 3.5 (|(6, 3, 2)| / 2), so every pick has chance 1 / 3.5.
    AllKinds k(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    ShapeObject obj{};
    vec face(6.0f / 7, 3.0f / 7, 2.0f / 7);
    for (ShapeTriangle* t : k.all()) {
        t->setObject(&obj);
        p_ver v;
        std::memset(static_cast<void*>(&v), 0, sizeof(v));
        v.ray.Ns = vec(9, 9, 9);
        v.ray.bump = 9;
        // (0.75, 0.5) folds to (0.25, 0.5): 0.25 A + 0.5 B + 0.25 C.
        float rnd[2] = {0.75f, 0.5f};
        EXPECT_NEAR(t->pathPick(&v, rnd), 1.0f / 3.5f, 1e-6f) << t->id();
        expectVec(v.ray.origin, vec(0.25f, 1.0f, 0.75f), 1e-6f);
        expectVec(v.ray.Ng, face, 1e-6f);
        EXPECT_EQ(v.ray.obj, &obj);
        EXPECT_EQ(v.ray.hitShape, t);
        bool normalKind = t->id() >= SHAPE_ID_TRIANGLE_UV_NORMAL;
        if (normalKind) {
            expectVec(v.ray.N, face, 1e-6f); // corner normals are the face normal after init
            EXPECT_EQ(v.ray.Ns, vec(9, 9, 9));
            EXPECT_EQ(v.ray.bump, 9.0f);
        } else {
            expectVec(v.ray.N, face, 1e-6f);
            expectVec(v.ray.Ns, face, 1e-6f);
            EXPECT_EQ(v.ray.bump, 0.0f);
        }
        if (t->id() >= SHAPE_ID_TRIANGLE_UV) {
            EXPECT_EQ(v.ray.u, 0.25f);
            EXPECT_EQ(v.ray.v, 0.5f);
            EXPECT_EQ(v.ray.uvIndex, 3u);
        }
        // The inverse map gives back the numbers that pick the point (after folding).
        float back[2];
        EXPECT_NEAR(t->pathPickChance(&v, back), 1.0f / 3.5f, 1e-6f);
        EXPECT_NEAR(back[0], 0.25f, 1e-6f);
        EXPECT_NEAR(back[1], 0.5f, 1e-6f);
        EXPECT_NEAR(t->pathPickChance(&v), 1.0f / 3.5f, 1e-6f);
    }
}

TEST(Triangle, InterpolatedNormalOfAPickIsNotNormalised) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    k.nrm.NA = vec(0, 0, 1);
    k.nrm.NB = vec(0, 1, 0);
    k.nrm.NC = vec(1, 0, 0);
    p_ver v;
    std::memset(static_cast<void*>(&v), 0, sizeof(v));
    float rnd[2] = {0.5f, 0.5f};
    k.nrm.pathPick(&v, rnd);
    EXPECT_EQ(v.ray.N, vec(0, 0.5f, 0.5f));
}

TEST(Triangle, PickingWithTheVertexGenerator) {
    AllKinds k(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    RayRoot g1, g2;
    g1.initSplit(1234);
    g2.initSplit(1234);
    p_ver a, b;
    std::memset(static_cast<void*>(&a), 0, sizeof(a));
    std::memset(static_cast<void*>(&b), 0, sizeof(b));
    a.ray.root = &g1;
    k.uv.pathPick(&a);
    float rnd[2];
    rnd[0] = rand(&g2);
    rnd[1] = rand(&g2);
    k.uv.pathPick(&b, rnd);
    EXPECT_EQ(a.ray.origin, b.ray.origin);
    EXPECT_EQ(a.ray.u, b.ray.u);
    EXPECT_EQ(rand(&g1), rand(&g2)); // exactly two numbers were drawn
}

TEST(Triangle, GeometryServices) {
    ShapeTriangle t;
    t.init(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    EXPECT_NEAR(t.countArea(), 3.5f, 1e-5f);
    expectVec(t.getPos(0), vec(1.0f / 3, 2.0f / 3, 1), 1e-6f);
    vec c;
    t.center(&c);
    EXPECT_EQ(c, t.getPos(0));

    CubeTime box;
    InstanceShapeBBoxInfo bb{0};
    EXPECT_EQ(t.cubes(ShapeCubesInfo{&box, &bb, 0, 1}), 1);
    EXPECT_EQ(box.lower, vec(0, 0, 0));
    EXPECT_EQ(box.upper, vec(1, 2, 3));

    // Longest edge BC = sqrt(13); then 2 * area / sqrt(13), then 0.
    OctSizeInfo s;
    t.octSizeInfo(&s);
    EXPECT_NEAR(s.size[0], std::sqrt(13.0f), 1e-5f);
    EXPECT_NEAR(s.size[1], 7.0f / std::sqrt(13.0f), 1e-5f);
    EXPECT_EQ(s.size[2], 0.0f);

    struct Edges {
        int n = 0;
        vec a[3], b[3];
    } edges;
    CubeDrawInfo d{[](void* ctx, vec const& a, vec const& b) {
                       Edges* e = static_cast<Edges*>(ctx);
                       e->a[e->n] = a;
                       e->b[e->n++] = b;
                   },
                   &edges};
    t.draw(d);
    ASSERT_EQ(edges.n, 3);
    EXPECT_EQ(edges.a[0], vec(1, 0, 0));
    EXPECT_EQ(edges.b[0], vec(0, 2, 0));
    EXPECT_EQ(edges.a[1], vec(0, 2, 0));
    EXPECT_EQ(edges.b[1], vec(0, 0, 3));
    EXPECT_EQ(edges.a[2], vec(0, 0, 3));
    EXPECT_EQ(edges.b[2], vec(1, 0, 0));

    vec corners[3];
    t.getVertices(RayCore{}, corners);
    EXPECT_EQ(corners[2], vec(0, 0, 3));
}

TEST(Triangle, DebugIdHashesTheCorners) {
    // Worked out by hand from the bit patterns of 1, 0, 0, 0, 2, 0, 0, 0, 3.
    AllKinds k(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    for (ShapeTriangle* t : k.all())
        EXPECT_EQ(t->debugId(), 0xaaefece8u) << t->id();
    ShapeTriangle other;
    other.init(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3.0000002f));
    EXPECT_NE(other.debugId(), 0xaaefece8u);
}

TEST(Triangle, SerialisedRecord) {
    AllKinds k(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    ShapeObject obj{};
    for (ShapeTriangle* t : k.all()) {
        t->setObject(&obj);
        // Kind, the object handle (raw, 8-aligned), the corners and normal as three words each,
        // the plane offset's bit pattern; padded to the record's 8-byte alignment.
        Rebiner r;
        ASSERT_EQ(r.count(static_cast<Shape const*>(t)), 72u);
        unsigned char img[72];
        ASSERT_TRUE(r.write(static_cast<Shape const*>(t), img, sizeof(img), 0));
        int32_t code;
        std::memcpy(&code, img, 4);
        EXPECT_EQ(code, t->id());
        uint64_t p;
        std::memcpy(&p, img + 8, 8);
        EXPECT_EQ(p, uint64_t(reinterpret_cast<uintptr_t>(&obj)));
        float f[13];
        std::memcpy(f, img + 16, sizeof(f));
        float want[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 6.0f / 7, 3.0f / 7, 2.0f / 7};
        for (int i = 0; i < 12; i++)
            EXPECT_NEAR(f[i], want[i], 1e-6f) << i;
        EXPECT_NEAR(f[12], 6.0f / 7, 1e-6f); // the plane offset, as its bit pattern
    }
}

TEST(Triangle, CopyIsAWorkingTriangle) {
    ShapeTriangleUvSingleSide t;
    t.init(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), 2);
    ShapeObject obj{};
    t.setObject(&obj);
    alignas(ShapeTriangleUvSingleSide) unsigned char mem[sizeof(ShapeTriangleUvSingleSide)];
    ASSERT_EQ(t.copySelf(mem), int(sizeof(mem)));
    Shape const* c = reinterpret_cast<Shape const*>(reinterpret_cast<ShapeTriangleUvSingleSide const*>(mem));
    OctTravers front = ray(vec(0.2f, 0.2f, 1), vec(0, 0, -1)), back = ray(vec(0.2f, 0.2f, -1), vec(0, 0, 1));
    c->collideCached(&front);
    c->collideCached(&back);
    EXPECT_EQ(front.dist, 1.0f);
    EXPECT_EQ(back.hitShape, nullptr);
    EXPECT_EQ(c->getUvIndex(), 2u);
}

TEST(Triangle, WeightGradients) {
    AllKinds k(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    uv_data d;
    OctTravers r = ray(vec(0.25f, 0.25f, 1), vec(0, 0, -1));
    r.hitShape = &k.plain;
    k.plain.get_deltas(r, &d); // from the hit shape's corners
    expectVec(d.U, vec(-1, -1, 0), 1e-6f);
    expectVec(d.V, vec(1, 0, 0), 1e-6f);
    uv_data e;
    k.uv.get_deltas(r, &e);
    expectVec(e.U, vec(-1, -1, 0), 1e-6f);
    expectVec(e.V, vec(1, 0, 0), 1e-6f);
}

TEST(Triangle, CellsItReallyTouches) {
    // Plane x + y + z = 3: grazes the unit cell at its corner (1, 1, 1).
    ShapeTriangle corner;
    corner.init(vec(3, 0, 0), vec(0, 3, 0), vec(0, 0, 3));
    // Plane x + y = 2: contains the unit cell's edge x = y = 1.
    ShapeTriangle edge;
    edge.init(vec(3, -1, -5), vec(-1, 3, -5), vec(1, 1, 10));
    // Tilted triangle whose box reaches cells its plane misses.
    ShapeTriangle tilted;
    tilted.init(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3));
    struct Case {
        const char* what;
        ShapeTriangle const* t;
        CubeTime c;
        bool touches;
    } cases[] = {
        {"corner graze", &corner, CubeTime(vec(0, 0, 0), 0, vec(1, 1, 1), 1), true},
        {"corner graze, next cell", &corner, CubeTime(vec(1, 1, 1), 0, vec(2, 2, 2), 1), true},
        {"short of the corner", &corner, CubeTime(vec(0, 0, 0), 0, vec(0.999f, 0.999f, 0.999f), 1), false},
        {"edge graze", &edge, CubeTime(vec(0, 0, 0), 0, vec(1, 1, 1), 1), true},
        {"edge graze, cell across", &edge, CubeTime(vec(1, 1, 0), 0, vec(2, 2, 1), 1), true},
        {"short of the edge", &edge, CubeTime(vec(0, 0, 0), 0, vec(0.999f, 0.999f, 1), 1), false},
        {"in the box, beyond the plane", &tilted, CubeTime(vec(0.8f, 1.6f, 2.4f), 0, vec(1, 2, 3), 1), false},
        {"around the centroid", &tilted, CubeTime(vec(0.3f, 0.6f, 0.9f), 0, vec(0.4f, 0.7f, 1.1f), 1), true},
        {"outside the box", &tilted, CubeTime(vec(2, 2, 2), 0, vec(3, 3, 3), 1), false},
    };
    InstanceShapeBBoxInfo bb{0};
    for (auto const& k : cases)
        EXPECT_EQ(k.t->octCollide(bb, k.c), k.touches) << k.what;
    // A builder may hand the cell made ready: the answers stay the same, and a frame made from
    // another cell (the next case's) is not used in its place.
    size_t n = sizeof cases / sizeof cases[0];
    for (size_t i = 0; i < n; i++) {
        CellTestFrame own, other;
        own.init(cases[i].c);
        other.init(cases[(i + 1) % n].c);
        InstanceShapeBBoxInfo withOwn{0}, withOther{0};
        withOwn.frame = &own;
        withOther.frame = &other;
        EXPECT_EQ(cases[i].t->octCollide(withOwn, cases[i].c), cases[i].touches) << cases[i].what;
        EXPECT_EQ(cases[i].t->octCollide(withOther, cases[i].c), cases[i].touches) << cases[i].what;
    }
}

// The two-sided test as it was before its edge tests ran in vector lanes: the plane distance,
// its range, then the three edges one after the other.
void collideDsScalar(ShapeTriangleBase const& tri, OctTravers* r) {
    vec const& D = r->direction;
    vec const& O = r->origin;
    float den = dot(D, tri.n);
    float t = (tri.offset - dot(tri.n, O)) / den;
    if (!(t > r->minDist && t < r->dist)) return;
    vec o2 = O * 2.0f;
    bool outside = false;
    for (int i = 0; i < 3; i++) {
        vec const& a = tri.c[i];
        vec const& b = tri.c[i < 2 ? i + 1 : 0];
        float w = dot(cross(a - b, D), a + b - o2) * den;
        outside |= w > 0.0f;
    }
    if (outside) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeTriangleBase*>(&tri);
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Random triangles and rays of the kinds where a rounding step decides: rays aimed exactly at
// corners and along edges, rays lying in the plane, rays starting on the surface, triangles with
// coincident or collinear corners, corners on an integer grid (where edge values come out exactly
// 0), huge and tiny scales, and distance ranges that end exactly at the hit.
TEST(Triangle, VectorEdgeTestsGiveTheScalarHitsToTheBit) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 7), grid(-3, 3);
    auto rv = [&](float scale) { return vec(u(gen), u(gen), u(gen)) * scale; };
    auto gv = [&]() { return vec(float(grid(gen)), float(grid(gen)), float(grid(gen))); };
    float const scales[] = {1.0f, 1e-6f, 1e6f, 3.0f};
    int hits = 0, grazing = 0, onSurface = 0;
    for (int k = 0; k < 20000; k++) {
        float sc = scales[k & 3];
        vec a, b, c;
        switch (pick(gen)) {
        case 0: // coincident corners
            a = rv(sc);
            b = a;
            c = rv(sc);
            break;
        case 1: // collinear corners
            a = rv(sc);
            b = rv(sc);
            c = a + (b - a) * u(gen);
            break;
        case 2:
        case 3: // on the grid
            a = gv() * sc;
            b = gv() * sc;
            c = gv() * sc;
            break;
        default:
            a = rv(sc);
            b = rv(sc);
            c = rv(sc);
        }
        ShapeTriangle tri;
        tri.init(a, b, c);
        for (int j = 0; j < 40; j++) {
            // Weights of A and B: exact corners and edges often, else anywhere near the triangle.
            float wa, wb;
            switch (j % 5) {
            case 0:
                wa = float(j & 1);
                wb = float((j >> 1) & 1) * (1.0f - wa);
                break;
            case 1:
                wa = 0.0f;
                wb = u(gen) * 0.5f + 0.5f;
                break;
            case 2:
                wa = u(gen) * 0.5f + 0.5f;
                wb = 1.0f - wa;
                break;
            default:
                wa = u(gen) * 0.7f + 0.4f;
                wb = u(gen) * 0.7f + 0.4f;
            }
            vec target = a * wa + b * wb + c * (1.0f - wa - wb);
            vec o, d;
            int kind = pick(gen);
            if (kind == 0) { // in the plane (or as near as rounding puts it)
                o = target + cross(tri.n, rv(sc)) * 2.0f;
                d = target - o;
                grazing++;
            } else if (kind == 1) { // from the surface
                o = target;
                d = rv(1.0f);
                onSurface++;
            } else if (kind == 2) { // through a point on the grid
                o = gv() * sc * 2.0f;
                d = target - o;
            } else if (kind == 3) { // no direction
                o = rv(sc * 4.0f);
                d = vec(0.0f, 0.0f, 0.0f);
            } else {
                o = rv(sc * 4.0f);
                d = target - o;
                if (kind == 4) d = d * (1.0f / d.length());
            }
            float const minDists[] = {0.0f, -0.0f, 1e-4f, u(gen), -1.0f, NAN};
            float const dists[] = {FLT_MAX, __builtin_inff(), 1.0f, u(gen) + 1.0f, 0.0f};
            OctTravers r0 = ray(o, d, dists[j % 5], minDists[(j / 5) % 6]);
            OctTravers r1 = r0;
            collideDsScalar(tri, &r0);
            tri.collide_ds(&r1);
            ASSERT_EQ(r0.hitShape, r1.hitShape) << k << " " << j;
            ASSERT_EQ(bits(r0.dist), bits(r1.dist)) << k << " " << j;
            if (!r0.hitShape) continue;
            hits++;
            // The same ray with its range ending exactly at the hit, from either end.
            float const t = r0.dist;
            for (int e = 0; e < 2; e++) {
                OctTravers s0 = ray(o, d, e ? FLT_MAX : t, e ? t : 0.0f);
                OctTravers s1 = s0;
                collideDsScalar(tri, &s0);
                tri.collide_ds(&s1);
                ASSERT_EQ(s0.hitShape, s1.hitShape) << k << " " << j;
                ASSERT_EQ(bits(s0.dist), bits(s1.dist)) << k << " " << j;
            }
        }
    }
    EXPECT_GT(hits, 10000);
    EXPECT_GT(grazing, 1000);
    EXPECT_GT(onSurface, 1000);
}

} // namespace
