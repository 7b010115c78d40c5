// Instance transformers: their seeding, their quasi-random sequence, the frames they make, and the
// axes copied from an item, which must be defined whatever memory the transformer was made in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/instance_transformers.h"
#include "mesh/mesh_processor.h"

namespace {

// Records the running seed each init_seed saw.
class SeedProbe : public instance_transformer {
public:
    int seen = -1;
    int init_seed(int& seed) override {
        seen = seed;
        return instance_transformer::init_seed(seed);
    }
};

TEST(InstanceTransformers, ListSeedsEachTransformerFromTheRunningSeed) {
    it_list list;
    auto* t1 = new SeedProbe;
    auto* t2 = new SeedProbe;
    list.append(t1);
    list.append(t2);
    list.init_seed(0);
    EXPECT_EQ(t1->seen, 0);
    EXPECT_EQ(t2->seen, 1);

    it_list stepped;
    auto* s1 = new SeedProbe;
    auto* s2 = new SeedProbe;
    stepped.append(s1);
    stepped.append(new it_reseed(10));
    stepped.append(s2);
    stepped.init_seed(0);
    EXPECT_EQ(s1->seen, 0);
    EXPECT_EQ(s2->seen, 12);
    // The same seed gives the same sequence.
    float a = s2->next();
    stepped.init_seed(0);
    EXPECT_EQ(s2->next(), a);
}

// The base-2 van der Corput step from a state.
TEST(InstanceTransformers, SequenceSteps) {
    struct Case {
        float from, to;
    } const cases[] = {{0.0f, 0.5f}, {0.5f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.125f}, {0.7f, 0.45f}};
    for (Case const& c : cases) {
        instance_transformer t;
        t.state = c.from;
        float drawn = t.next();
        EXPECT_NEAR(drawn, c.to, 1e-6) << c.from;
        EXPECT_EQ(t.state, drawn) << "the draw is stored";
    }
    // The seed value is the hashed seed scaled into [0, 1].
    instance_transformer t;
    int seed = 7;
    t.init_seed(seed);
    EXPECT_EQ(seed, 7) << "the running seed is left alone";
    EXPECT_GE(t.state, 0.0f);
    EXPECT_LE(t.state, 1.0f);
    EXPECT_EQ(t.state, t.seedValue);
}

TEST(InstanceTransformers, ScalerAndRotatorChangeOnlyTheFrame) {
    InstanceAddData d;
    d.position = vec(1, 2, 3);
    it_scaler scaler(5, 2.0f, 2.0f); // x and z rows, factor 2 whatever the draw
    scaler.transform(nullptr, d);
    EXPECT_EQ(d.axes.r[0], vec(2, 0, 0));
    EXPECT_EQ(d.axes.r[1], vec(0, 1, 0));
    EXPECT_EQ(d.axes.r[2], vec(0, 0, 2));
    EXPECT_EQ(d.position, vec(1, 2, 3));

    InstanceAddData r;
    const float quarter = static_cast<float>(M_PI / 2);
    it_rotator rotator(quarter, quarter, vec(0, 0, 5)); // a quarter turn about z
    rotator.transform(nullptr, r);
    EXPECT_NEAR(std::fabs(r.axes.r[0].y), 1.0f, 1e-6);
    EXPECT_NEAR(r.axes.r[0].x, 0.0f, 1e-6);
    EXPECT_NEAR(r.axes.r[2].z, 1.0f, 1e-6);
}

// The normal-based transformers point the frame's y axis against the normal, and leave points no
// polygon uses (and vertex-map rows) alone.
TEST(InstanceTransformers, NormalFrames) {
    MeshProcessor::PointInfo used{};
    used.polyCount = 2;
    used.normal = vec(0, 0, 1);
    MeshProcessor::PointInfo unused{};
    unused.normal = vec(0, 0, 1);
    it_normalrot normal;
    it_normalrandrot random;
    it_normaldirrot fixed(vec(1, 0, 0));
    it_normaldirrot parallel(vec(0, 0, 3)); // along the normal: completed from y alone
    instance_transformer* all[] = {&normal, &random, &fixed, &parallel};
    for (instance_transformer* t : all) {
        InstanceAddData d;
        int seed = 3;
        t->init_seed(seed);
        t->transform(&used, d);
        EXPECT_NEAR(d.axes.r[1].z, -1.0f, 1e-5);
        EXPECT_NEAR(std::fabs(d.axes.determinant()), 1.0f, 1e-4);
        InstanceAddData untouched;
        t->transform(&unused, untouched);
        EXPECT_TRUE(untouched.axes == axis::identity());
        t->transform(nullptr, untouched);
        EXPECT_TRUE(untouched.axes == axis::identity());
    }
    InstanceAddData d;
    fixed.transform(&used, d);
    EXPECT_NEAR(d.axes.r[0].y, -1.0f, 1e-5) << "x = direction x normal";
}

class CopiedAxes : public SceneCommandsRun {};

// The copied frame is defined from the start, whatever the memory held (identity: instances are
// left as they are), and after init_time it is the item's world axes, or their inverse.
TEST_F(CopiedAxes, FrameIsDefinedAndFollowsTheItem) {
    ok("animOb 'p' typeNull; animOb 'p' setStatic (5, 0, 0) @ <90, 0, 0>*(2, 1, 1);");
    AnimSceneLW& scene = *w->ascene();
    for (bool reverse : {false, true}) {
        alignas(it_copyaxes) unsigned char memory[sizeof(it_copyaxes)];
        std::memset(memory, 0xA5, sizeof memory);
        auto* t = new (memory) it_copyaxes(&scene, "p", reverse);
        InstanceAddData d;
        t->transform(nullptr, d);
        EXPECT_TRUE(d.axes == axis::identity()) << "before init_time, reverse " << reverse;

        t->init_time(0.0f);
        InstanceAddData placed;
        t->transform(nullptr, placed);
        // Heading 90: x goes to -z, z to +x; the x row is scaled by 2.
        axis expected(vec(0, 0, -2), vec(0, 1, 0), vec(1, 0, 0));
        if (reverse) expected = axis(vec(0, 0, 1), vec(0, 1, 0), vec(-0.5f, 0, 0));
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(placed.axes.r[r].x, expected.r[r].x, 1e-6) << reverse;
            EXPECT_NEAR(placed.axes.r[r].y, expected.r[r].y, 1e-6) << reverse;
            EXPECT_NEAR(placed.axes.r[r].z, expected.r[r].z, 1e-6) << reverse;
        }
        t->~it_copyaxes();
    }
    // An item that does not exist gives the identity.
    it_copyaxes missing(&scene, "nobody", false);
    missing.init_time(0.0f);
    EXPECT_TRUE(missing.frame == axis::identity());
}

} // namespace
