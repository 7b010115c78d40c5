#include "shading/w2_flag_switch_node.h"

#include <gtest/gtest.h>

#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_corners.h"
#include "shading/tone_mapper.h"
#include "shading/tone_mapper_nodes.h"

namespace {

class W2FlagSwitch : public ::testing::Test {
protected:
    W2FlagSwitch() : config(settings) {}
    wsettings settings;
    OsMeshConfig config;
    MShaderCompileContextWithHolder ctx{config, 0};
};

// The switch passes its tone mapper exactly while bit 0x10 of the shared flags is set, also when
// the flags change after the node was made; a texture seen through it is mapped only then.
TEST_F(W2FlagSwitch, FlagBitDecidesTheToneMapper) {
    MToneMapDescription d;
    d.kind = MToneMapDescription::kindGamma;
    d.a = 1.0f;
    d.b = 2.0f;
    auto* gamma = new MToneMapperSingle(d);
    auto* flags = new vorn_2_settings;
    flags->addUse();
    auto* node = new MToneMapW2FlagSwitch(gamma, flags);
    node->addUse();
    EXPECT_EQ(flags->getUseCount(), 2u) << "the node holds the flags";

    rgb grey(0.25f, 0.25f, 0.25f);
    auto seen = [&](MShaderNode const* through) {
        Texture* solid = ctx.make<TextureColor>(rgba(grey.r, grey.g, grey.b, 1.0f));
        Texture* t = ctx.addToneFilter(solid, through);
        rgba c;
        t->getcol(&c, vec(0.0f, 0.0f, 0.0f));
        return c.r;
    };
    const struct {
        int32_t flags;
        bool on;
    } cases[] = {{0, false}, {0x10, true}, {0x0f, false}, {0x13, true}, {0x20, false}};
    // What the gamma node itself makes of the texture.
    const float mapped = seen(gamma);
    ASSERT_NE(mapped, grey.r);
    for (auto const& c : cases) {
        flags->flags = c.flags;
        EXPECT_EQ(node->isLinearToneMapper(), !c.on) << c.flags;
        ToneMapper* m = node->getToneMapper(ctx);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->linear(), !c.on) << c.flags;
        EXPECT_FLOAT_EQ(seen(node), c.on ? mapped : grey.r) << c.flags;
    }

    // Without a tone mapper the switch stays linear.
    {
        MToneMapW2FlagSwitch empty(nullptr, flags);
        EXPECT_TRUE(empty.isLinearToneMapper());
        EXPECT_TRUE(empty.getToneMapper(ctx)->linear());
        node->dropUse();
        EXPECT_EQ(flags->getUseCount(), 2u) << "the empty switch still holds them";
    }
    EXPECT_EQ(flags->getUseCount(), 1u);
    flags->dropUse();
}

} // namespace
