// Render threads share every texture: a stack of layers, gradients and filters evaluated from
// several threads at once gives each thread what one thread alone gets (run under ThreadSanitizer
// in a build of its own to see that nothing is written behind the readers' backs).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "lightwave/scene/envelope.h"
#include "shading/texture_filters.h"
#include "shading/texture_gradients.h"
#include "shading/texture_layers.h"

namespace {

// The ray depends on nothing but i, so each thread can rebuild the same ray without sharing one.
// Indexes repeat after 97: ray 100 equals ray 3, with t = 3 / 97.
RayCore rayFor(int i) {
    RayCore r;
    // Fields not set below must be equal for equal i; leftover stack bytes could make two
    // evaluations differ for a reason other than sharing.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    float t = float(i % 97) / 97.0f;
    r.hitPoint = vec(t, 1.0f - t, 0.5f * t);
    r.direction = normalized(vec(t - 0.5f, 0.3f, -1.0f));
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    r.bump = t;
    r.dist = 1.0f;
    r.instance.position = vec(1, 2, 3);
    r.instance.scale = vec(2, 1, 0.5f);
    r.instance.axes = axis::identity();
    return r;
}

TEST(TexturesShared, ManyThreadsSeeWhatOneThreadSees) {
    Envelope4 curve;
    for (int c = 0; c < 4; c++) {
        EnvelopeKey* a = curve.channel(c)->addkey();
        EnvelopeKey* b = curve.channel(c)->addkey();
        ASSERT_TRUE(a && b);
        a->init(0.1f * float(c), 0.0f, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
        b->init(1.0f, 90.0f, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
    }
    TextureColor base(rgba(0.3f, 0.6f, 0.9f, 1.0f));
    t_incidence_gradient incidence(&curve);
    t_bump_gradient bump(&curve);
    TextureNegativeFilter negative(&incidence);
    TextureShapeNodeFilter local(&bump);
    TextureFresnel fresnel(&base, 1.0f, 0.1f, 1.5f);
    TextureRevDirRotatorWithFilter rotated(&negative, rgb(1, 0.5f, 2), axis::identity(), nullptr);
    t_hybrid stack(rgba(0.5f, 0.5f, 0.5f, 1.0f));
    t_hyb_normal l1(&rotated, nullptr, 0.5f);
    t_hyb_multiplicative l2(&local, nullptr, 0.75f);
    t_hyb_divide l3(&fresnel, nullptr, 0.25f);
    stack.append(&l1);
    stack.append(&l2);
    stack.append(&l3);

    const int n = 2000;
    // Filled before the first thread starts and only read after that, so the threads need no lock
    // for it.
    std::vector<rgba> expected(n);
    for (int i = 0; i < n; i++) {
        RayCore r = rayFor(i);
        stack.getcol(&expected[i], r);
    }
    const int threads = 4;
    // One counter per thread: each thread increments its own element, and the main thread reads
    // them after the joins.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    // t is captured by value because the loop changes it; the captures by reference stay alive
    // until the joins below.
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < n; i++) {
                RayCore r = rayFor(i);
                rgba c;
                stack.getcol(&c, r);
                vec_bump b;
                // The bump result is not compared. The call makes bump evaluation overlap with the
                // colour evaluation of other threads.
                stack.getBump(&b, r);
                // Compared without a tolerance: the same code on the same ray must give equal
                // floats, and a small difference would already point to shared state.
                if (c.r != expected[i].r || c.g != expected[i].g || c.b != expected[i].b ||
                    c.a != expected[i].a)
                    mismatches[t]++;
            }
        });
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
