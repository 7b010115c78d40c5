// Image textures over bitmaps that the bitmap commands make: once the group is prepared for
// rendering, render threads look the image up at once, each seeing what one thread alone sees
// (run under ThreadSanitizer in its own build).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/ray_core.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "shading/texture.h"

namespace {

class BitmapTextures : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
    }
    void TearDown() override {
        w->scene()->sh().initHolder();
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    Texture* texture(const char* name) {
        ObjectHolder* group = w->scene()->defaultHolder();
        ScriptSymbol* s = group->findSymbol(name);
        Texture* t = nullptr;
        return s && s->core->get(t, group) ? t : nullptr;
    }
};

// The colours of a 16 x 16 grid of points across the image, through a ray with footprints (the
// filtered lookup) and through a plain point.
std::vector<rgba> lookups(Texture const& t) {
    std::vector<rgba> out;
    RayCore ray{};
    ray.flags = RAYF_DIFFERENTIALS;
    ray.rd.dPdx = vec(0.05f, 0.0f, 0.0f);
    ray.rd.dPdy = vec(0.0f, 0.05f, 0.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            vec p((x + 0.5f) / 16.0f, (y + 0.5f) / 16.0f, 0.0f);
            ray.hitPoint = p;
            rgba filtered, plain;
            t.getcol(&filtered, ray);
            t.getcol(&plain, p);
            out.push_back(filtered);
            out.push_back(plain);
        }
    return out;
}

bool same(std::vector<rgba> const& a, std::vector<rgba> const& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].r == b[i].r && a[i].g == b[i].g && a[i].b == b[i].b && a[i].a == b[i].a)) return false;
    return true;
}

TEST_F(BitmapTextures, RenderThreadsShareAnImageMadeByTheCommands) {
    int result = -1;
    std::string printed = run("bitmap img, floatRgba, (32, 32); bitmapOp img, clear, (0, 0, 1);"
                              "bitmapOp img, circle, (16, 16), 9, (1, 0, 0); bitmapOp img, fill, (16, 16), (1, 1, 0);"
                              "bitmapOp img, line, (0, 31), (31, 0), (0, 1, 0, 0.5);"
                              "mapping m rect (1, 0, 0), (0, 1, 0), (0, 0, 0);"
                              "texture plain bitmap m, img; texture lod lodBitmap m, img;",
                              &result);
    ASSERT_EQ(result, 0) << printed;
    // The preparation of a frame: the filtered lookups get their mip maps.
    ASSERT_EQ(w->scene()->defaultHolder()->secondLinks.processElements(1), 1);

    for (const char* name : {"plain", "lod"}) {
        Texture const* t = texture(name);
        ASSERT_NE(t, nullptr) << name;
        const std::vector<rgba> alone = lookups(*t);
        // The middle of the image lies in the filled yellow disc, a corner in the blue.
        rgba centre = alone[2 * (8 * 16 + 8) + 1], corner = alone[1];
        EXPECT_GT(centre.r, 0.9f) << name;
        EXPECT_GT(centre.g, 0.9f) << name;
        EXPECT_LT(centre.b, 0.1f) << name;
        EXPECT_GT(corner.b, 0.9f) << name;
        EXPECT_LT(corner.r, 0.1f) << name;

        constexpr int threads = 4;
        std::vector<std::vector<rgba>> seen(threads);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                for (int round = 0; round < 8; ++round)
                    seen[i] = lookups(*t);
            });
        for (std::thread& worker : workers)
            worker.join();
        for (int i = 0; i < threads; ++i)
            EXPECT_TRUE(same(seen[i], alone)) << name << " thread " << i;
    }
}

} // namespace
