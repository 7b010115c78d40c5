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
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

// A fresh ray with every byte it does not set filled with `fill`; no shape hit yet.
inline OctTravers shapeTestRayFilled(int fill, vec o, vec d, float dist, float minDist) {
    OctTravers r;
    std::memset(static_cast<void*>(&r), fill, sizeof(r));
    r.origin = o;
    r.direction = d;
    r.dist = dist;
    r.minDist = minDist;
    r.flags = RAYF_NEW_RAY;
    r.hitShape = nullptr;
    return r;
}

inline OctTravers shapeTestRay(vec o, vec d, float dist = FLT_MAX, float minDist = 0.0f) {
    return shapeTestRayFilled(0, o, d, dist, minDist);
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

// shapeTestRay with every byte it does not set (the padding behind the direction, the leaf
// pointer, the hit point and so on) filled with 0xff, which reads as a NaN float: a ray test that
// reads a lane it should not gets a different answer.
inline OctTravers shapeTestRayAmidNoise(vec o, vec d, float dist = FLT_MAX, float minDist = 0.0f) {
    return shapeTestRayFilled(0xff, o, d, dist, minDist);
}

// The same hit shape and the same hit distance to the bit.
inline bool sameAnswer(OctTravers const& a, OctTravers const& b) {
    return a.hitShape == b.hitShape && std::memcmp(&a.dist, &b.dist, sizeof(float)) == 0;
}

// The rays that try a planar shape's test hardest: aimed at each target (its corners and points
// on its edges) and at points one and two floats beside it along every axis; along directions
// both steep and grazing the plane of normal n (from either side), of unit and other lengths;
// from near and far, from within the plane and from behind it; with the current hit and the
// minimum distance before, at and beyond the target. Calls each(ray) for every one.
template <class Each>
void planarProbeRays(std::vector<vec> const& targets, vec const& n, unsigned seed, Each&& each) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto unit = [&] {
        for (;;) {
            vec v(u(g), u(g), u(g));
            if (v.length2() > 0.01f && v.length2() <= 1.0f) return normalized(v);
        }
    };
    auto nudge = [](float v, int steps) {
        for (; steps > 0; steps--)
            v = std::nextafter(v, INFINITY);
        for (; steps < 0; steps++)
            v = std::nextafter(v, -INFINITY);
        return v;
    };
    for (vec const& target : targets)
        for (int axis = 0; axis < 3; axis++)
            for (int steps : {-2, -1, 0, 1, 2}) {
                vec aim = target;
                if (axis == 0) aim.x = nudge(aim.x, steps);
                if (axis == 1) aim.y = nudge(aim.y, steps);
                if (axis == 2) aim.z = nudge(aim.z, steps);
                for (int k = 0; k < 6; k++) {
                    vec d = unit();
                    // Grazing: nearly in the plane, a little towards or away from it.
                    if (k >= 4) d = normalized(d - n * dot(d, n) + n * (k == 4 ? 1e-4f : -3e-6f));
                    if (k % 2) d = d * 37.5f;
                    for (float back : {1.0f, 250.0f, 0.0f, -0.5f}) {
                        vec o = aim - d * back;
                        float at = back; // the aim's distance along the ray
                        float const dists[][2] = {{FLT_MAX, 0.0f},
                                                  {at, 0.0f},
                                                  {FLT_MAX, at},
                                                  {FLT_MAX, -1.0f},
                                                  {nudge(at, 1), nudge(at, -1)}};
                        for (auto const& dm : dists)
                            each(shapeTestRayAmidNoise(o, d, dm[0], dm[1]));
                    }
                }
            }
}
