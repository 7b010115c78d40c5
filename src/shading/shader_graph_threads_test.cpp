// A graph is compiled once on the building thread; its products are then read by every render
// thread at once. Each thread must see what one thread alone sees (run under ThreadSanitizer in a
// build of its own to see that compiling left nothing that reading writes).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "bitmap/test_support/one_bitmap_entry.h"
#include "shading/mapping_node.h"
#include "shading/shader_compile_context.h"
#include "shading/standard_texture_node.h"
#include "shading/texture.h"
#include "shading/tone_mapper_nodes.h"

namespace {

TEST(CompiledGraphShared, ManyThreadsReadOneCompiledGraph) {
    // An image node over the plane z = 0 (u = x, v = y), seen through the inverse of a gamma 2
    // tone mapper and halved; and the reverse of that tone mapper on its own.
    BitmapFloatRGB* image = new BitmapFloatRGB;
    image->alloc(4, 4);
    ASSERT_TRUE(image->ok());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image->putcol(x, y, rgb(0.25f * float(x), 0.25f * float(y), 0.5f));
    OneBitmapEntry entry(image);
    MMapping mapping;
    mapping.kind = MMapping::kindRect;
    auto* node = new MStandardTexture(entry.link(), mapping);
    node->addUse();
    MToneMapDescription gamma;
    gamma.kind = MToneMapDescription::kindGamma;
    gamma.b = 2.0f;
    auto* reverse = new MToneMapperReverse(new MToneMapperSingle(gamma));
    reverse->addUse();

    MultiByteAllocator arena(1 << 16, 1 << 10, 8);
    MShaderCompileContext ctx(&arena);
    Texture* t = ctx.addConstFilter(ctx.addToneFilter(ctx.getTexture(node), reverse->linkedNode()), 0.5f);
    ToneMapper* inverse = ctx.compileToneMapper(reverse);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(inverse, nullptr);
    ASSERT_EQ(ctx.problems(), 0);

    const int n = 4000;
    auto point = [](int i) {
        return vec(float(i % 61) / 61.0f * 0.999f, float(i % 53) / 53.0f * 0.999f, 0.0f);
    };
    std::vector<rgba> expected(n);
    std::vector<rgb> expectedInverse(n);
    for (int i = 0; i < n; ++i) {
        t->getcol(&expected[i], point(i));
        expectedInverse[i] = rgb(float(i % 7) / 7.0f, 0.5f, 1.0f);
        inverse->map(&expectedInverse[i]);
    }
    // One closed-form check: the inverse of gamma 2 squares, then the half.
    rgba c0;
    t->getcol(&c0, vec(0.625f, 0.375f, 0.0f)); // the centre of pixel (2, 1): (0.5, 0.25, 0.5)
    EXPECT_NEAR(c0.r, 0.5f * 0.25f, 1e-6f);
    EXPECT_NEAR(c0.g, 0.5f * 0.0625f, 1e-6f);
    EXPECT_NEAR(expectedInverse[3].r, (3.0 / 7.0) * (3.0 / 7.0), 1e-6);

    const int threads = 8;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            for (int i = k; i < n; i += 3) {
                rgba c;
                t->getcol(&c, point(i));
                if (c.r != expected[i].r || c.g != expected[i].g || c.b != expected[i].b ||
                    c.a != expected[i].a)
                    ++mismatches[k];
                rgb m(float(i % 7) / 7.0f, 0.5f, 1.0f);
                inverse->map(&m);
                if (m.r != expectedInverse[i].r || m.g != expectedInverse[i].g || m.b != expectedInverse[i].b)
                    ++mismatches[k];
            }
        });
    for (std::thread& th : pool)
        th.join();
    for (int k = 0; k < threads; ++k)
        EXPECT_EQ(mismatches[k], 0) << "thread " << k;

    reverse->dropUse();
    node->dropUse();
}

} // namespace
