// Ray tables for shape tests: a ray record as the octree hands it over, and a runner that
// offers each ray to a shape, completes the hit as the octree does and checks distance and normal.
// Header-only so that it enters no library.
#pragma once

#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shapes/shape.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <thread>
#include <vector>

inline OctTravers shapeTestRay(vec o, vec d, float dist = FLT_MAX, float minDist = 0.0f) {
    OctTravers r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.origin = o;
    r.direction = d;
    r.dist = dist;
    r.minDist = minDist;
    r.flags = RAYF_NEW_RAY;
    return r;
}

inline void expectNearVec(vec const& got, vec const& want, float tol, char const* what = "") {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// Offers the ray through the shape's cached entry; on a hit sets the hit point and calls normal,
// as the octree does after its walk. True when the shape hit.
inline bool shootAndShade(Shape const& s, OctTravers& r) {
    s.collideCached(&r);
    if (!r.hitShape) return false;
    r.hitPoint = r.origin + r.direction * r.dist;
    s.normal(&r);
    return true;
}

struct RayCase {
    char const* what;
    vec o, d;
    float dist, minDist; // the ray's current hit and minimum distance
    float t;             // expected hit distance; FLT_MAX for a miss
    vec n;               // expected geometric (and shading) normal of a hit
};

// Every case against a shape whose object is set: a miss leaves the record alone; a hit is
// accepted by normal() with the expected distance and normals. The rays carry the new-ray flags
// and extraFlags.
template <size_t N>
void expectRays(Shape& s, RayCase const (&cases)[N], float tol, char const* kind = "",
                uint32_t extraFlags = 0) {
    ShapeObject obj{};
    s.setObject(&obj);
    for (RayCase const& c : cases) {
        OctTravers r = shapeTestRay(c.o, c.d, c.dist, c.minDist);
        r.flags |= extraFlags;
        bool hit = shootAndShade(s, r);
        if (c.t == FLT_MAX) {
            EXPECT_FALSE(hit) << kind << ": " << c.what << " (hit at " << r.dist << ")";
            EXPECT_EQ(r.dist, c.dist) << kind << ": " << c.what;
            continue;
        }
        ASSERT_TRUE(hit) << kind << ": " << c.what;
        EXPECT_EQ(r.hitShape, &s) << kind << ": " << c.what;
        EXPECT_NEAR(r.dist, c.t, tol) << kind << ": " << c.what;
        EXPECT_EQ(r.obj, &obj) << kind << ": " << c.what;
        expectNearVec(r.Ng, c.n, tol, c.what);
        expectNearVec(r.N, c.n, tol, c.what);
    }
}

inline p_ver blankVertex() {
    p_ver v;
    std::memset(static_cast<void*>(&v), 0, sizeof(v));
    return v;
}

// The one-argument pick draws exactly two numbers from the vertex's generator and picks what the
// two-argument form picks with them.
inline void expectPickDrawsTwoNumbers(Shape const& s) {
    RayRoot g1, g2;
    g1.initSplit(77);
    g2.initSplit(77);
    p_ver a = blankVertex(), b = blankVertex();
    a.ray.root = &g1;
    s.pathPick(&a);
    float drawn[2];
    drawn[0] = rand(&g2);
    drawn[1] = rand(&g2);
    s.pathPick(&b, drawn);
    EXPECT_EQ(a.ray.origin, b.ray.origin);
    EXPECT_EQ(rand(&g1), rand(&g2));
}

// A box request for the whole frame.
struct BoxAsk {
    CubeTime box;
    InstanceShapeBBoxInfo bb{0};
    int ask(Shape const& s) { return s.cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f}); }
};

inline CubeTime testCell(vec lo, vec hi) {
    return CubeTime(lo, 0.0f, hi, 1.0f);
}

// Offers every ray to the shape on the calling thread, then on `threads` threads at once, each
// thread all rays in order; the number of answers (hit distance, or none) that differ from the
// single-threaded ones. Run under ThreadSanitizer it also shows whether the ray tests write
// anything the threads share.
inline int threadedMismatches(Shape const& s, std::vector<OctTravers> const& rays, int threads = 4) {
    auto answer = [&](OctTravers r) {
        s.collideCached(&r);
        return r.hitShape ? r.dist : FLT_MAX;
    };
    std::vector<float> want;
    for (OctTravers const& r : rays)
        want.push_back(answer(r));
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (size_t i = 0; i < rays.size(); ++i)
                if (answer(rays[i]) != want[i]) wrong++;
        });
    for (auto& t : pool)
        t.join();
    return wrong.load();
}
