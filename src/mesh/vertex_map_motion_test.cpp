// A mesh's moving points drive a motion-blurred triangle: the triangle is found where the
// points are at the ray's time, and the octree bound follows their paths.
#include <gtest/gtest.h>

#include "scene/vmap_kinds.h"
#include "shapes/ray_root.h"
#include "shapes/shape_mbtriangle.h"
#include "shapes/test_support/shape_rays.h"

namespace {

TEST(MovingPoints, AMotionMapDrivesAMotionBlurredTriangle) {
    // Samples at times -1/3, 0, 1/3, 2/3, 1, 4/3 on straight paths: x moves by 3 over the
    // exposure. Point 3 stands still.
    VmapMb3Dim map(4);
    vec const base[3] = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    for (uint64_t p = 0; p < 3; ++p) {
        vec s[6];
        for (int k = 0; k < 6; ++k)
            s[k] = base[p] + vec(3.0f * (k - 1) / 3.0f, 0, 0);
        map.storeVecSamples(p, 6, s);
    }
    vec still = vec(5, 5, 5);
    map.storeVecSamples(3, 1, &still);
    TimedPoints const& points = map;
    EXPECT_TRUE(points.pointAnimated(0));
    EXPECT_FALSE(points.pointAnimated(3));
    Cube path;
    points.pathBox(1, 0.0f, 1.0f / 3.0f, &path);
    expectNearVec(path.lower, vec(1, 0, 0), 1e-5f, "path from time 0");
    expectNearVec(path.upper, vec(2, 0, 0), 1e-5f, "path to time 1/3");

    sh_mbtriangle tri;
    tri.init(&map, 0, 1, 2);
    ShapeObject obj{};
    tri.setObject(&obj);
    EXPECT_TRUE(tri.animated());
    RayRoot root;
    root.initSplit(3);
    for (float time : {0.0f, 1.0f / 3.0f, 0.5f, 1.0f}) {
        float x = 3.0f * time;
        root.time = time;
        OctTravers inside = shapeTestRay(vec(x + 0.25f, 0.25f, 2), vec(0, 0, -1));
        inside.root = &root;
        EXPECT_TRUE(shootAndShade(tri, inside)) << time;
        EXPECT_NEAR(inside.dist, 2.0f, 1e-5f) << time;
        OctTravers behind = shapeTestRay(vec(x - 0.25f, 0.25f, 2), vec(0, 0, -1));
        behind.root = &root;
        EXPECT_FALSE(shootAndShade(tri, behind)) << time;
    }
}

} // namespace
