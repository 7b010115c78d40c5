// The presampled shape draws its inner shape's points through a kd distribution over the
// triangle u + v <= 1, and the chance it reports for a point is the one its draw gave.
#include "shapes/shape_presampled.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/multi_allocator.h"
#include "core/threads.h"
#include "shapes/p_ver.h"
#include "shapes/shape_triangle.h"

namespace {

using Dist = KdSpaceDistribution<2>;

// Two leaves of equal weight split at u = 0.5 (rectangles whose inner corners lie in the
// triangle, as the presamplers make them): the left one covers three quarters of the
// triangle, the right one a quarter, so points on the right are three times as dense.
TEST(ShapePresampled, PicksFollowTheDistributionAndTheChanceMatchesThePick) {
    MultiAllocator<char> nodes{1 << 12, 1 << 10, 8};
    _c_mutex lock;
    lock.init();
    ShapeTriangle triangle;
    triangle.init(vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3)); // area 3.5
    ShapePresampled<1> shape;
    shape.init(&triangle);
    Dist::Builder builder;
    builder.setup(&nodes, &lock, &shape.dist);
    Dist::Node* root = builder.addInner(0, 0.5f);
    root->left = builder.addLeaf(KdOrtoSpace{{0, 0, 0}, {0.5f, 1, 0}, 2}, 1.0f);
    root->right = builder.addLeaf(KdOrtoSpace{{0.5f, 0, 0}, {1, 0.5f, 0}, 2}, 1.0f);
    ASSERT_GT(builder.finalize(root), 0.0f);
    ShapeObject obj{};
    shape.setObject(&obj);
    EXPECT_EQ(shape.id(), 41);
    EXPECT_EQ(triangle.object, &obj);

    float const plain = 1.0f / 3.5f;
    int right = 0, draws = 0;
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) {
            p_ver v;
            std::memset(static_cast<void*>(&v), 0, sizeof(v));
            float rnd[2] = {(i + 0.5f) / 16, (j + 0.5f) / 16};
            float picked = shape.pathPick(&v, rnd);
            float back[2];
            float chance = shape.pathPickChance(&v, back);
            SCOPED_TRACE(testing::Message() << rnd[0] << " " << rnd[1]);
            EXPECT_LE(back[0] + back[1], 1.0f + 1e-5f) << "inside the triangle";
            bool onRight = back[0] >= 0.5f;
            EXPECT_EQ(onRight, rnd[0] > 0.5f) << "the first number chooses the leaf";
            EXPECT_NEAR(picked, plain * (onRight ? 2.0f : 2.0f / 3.0f), 1e-4f);
            EXPECT_NEAR(chance, picked, 1e-4f);
            EXPECT_NEAR(shape.pathPickChance(&v), picked, 1e-4f);
            right += onRight;
            draws++;
        }
    EXPECT_EQ(right * 2, draws) << "each leaf gets half the draws";

    // Rays pass to the triangle and come back as hits on the filter.
    OctTravers r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.origin = vec(-1, -1, -1);
    r.direction = vec(1, 1, 1);
    r.dist = 100.0f;
    shape.collide(&r);
    EXPECT_EQ(r.hitShape, &shape);
    EXPECT_NEAR(r.dist, 1.0f + 6.0f / 11.0f, 1e-5f); // the plane 6x + 3y + 2z = 6 at t = 17 / 11
}

} // namespace
