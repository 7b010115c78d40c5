#include "script/shader_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "bitmap/bitmap_types.h"
#include "core/dirt_trace_op.h"
#include "lights/background.h"
#include "lights/background_nodes.h"
#include "render/post_processors.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "sampling/camera_perspective.h"
#include "sampling/meta_camera.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/colour_node.h"
#include "shading/texture.h"
#include "shading/tone_mapper_nodes.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

namespace {

// A surface node that knows only its surface and blend.
class BlackSurfaceNode : public MSurface {
public:
    Surface* getSurface(MShaderCompileContext& ctx) const override { return ctx.make<s_black>(); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
};

// Counts its own deaths, to see who keeps it alive.
class MortalToneMapper : public MToneMapperSingle {
public:
    MortalToneMapper(MToneMapDescription const& d, int* d2) : MToneMapperSingle(d), deaths(d2) {}
    ~MortalToneMapper() override { ++*deaths; }
    int* deaths;
};

MToneMapDescription gammaDescription(float b) {
    MToneMapDescription d;
    d.kind = MToneMapDescription::kindGamma;
    d.a = 1.0f;
    d.b = b;
    return d;
}

class ShaderNodes : public ::testing::Test {
protected:
    ShaderNodes() : config(settings()) {}
    static wsettings& settings() {
        static wsettings s;
        s.lights.backgroundQuality.minSamples = 7;
        s.lights.lemQuality.minSamples = 5;
        return s;
    }

    MultiByteAllocator arena{1 << 16, 1 << 10, 8};
    OsMeshConfig config;
};

// Asked for a kind it does not describe, every node gives a product (never null with an
// allocator), and the stand-ins mark the context while the products made from the node's own
// texture do not.
TEST_F(ShaderNodes, EveryKindAnswersEveryRequestAndDefaultsMarkTheContext) {
    ColourNode texture(rgba(0.25f, 0.5f, 0.75f, 1.0f));
    BlackSurfaceNode surface;
    MToneMapperSingle toneMapper(gammaDescription(2.2f));
    MDummy dummy;
    MBackgroundSky background(rgba(0.1f, 0.2f, 0.3f, 1.0f));
    MBackgroundPhySky noSky(nullptr, SharedLinkAuto<MiscSharedObject>(), 1.0f, 0, 0);
    p_add post(rgb(0.1f, 0.1f, 0.1f));
    struct Case {
        const char* what;
        MShaderNode const* node;
        std::function<void const*(MShaderNode const&, MShaderCompileContext&)> ask;
        bool marks;
    };
    auto tm = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* {
        return n.getToneMapper(c);
    };
    auto tex = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* { return n.getTexture(c); };
    auto sfc = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* { return n.getSurface(c); };
    auto bld = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* { return n.getBlend(c); };
    auto env = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* {
        return n.getEnvironment(c);
    };
    auto bg = [](MShaderNode const& n, MShaderCompileContext& c) -> void const* {
        return n.getBackground(c);
    };
    const Case cases[] = {
        {"texture's tone mapper", &texture, tm, true},
        {"texture's surface (emits it)", &texture, sfc, false},
        {"texture's blend", &texture, bld, true},
        {"texture's environment", &texture, env, true},
        {"texture's background (emits it)", &texture, bg, false},
        {"texture's own texture", &texture, tex, false},
        {"surface's texture", &surface, tex, true},
        {"surface's tone mapper", &surface, tm, true},
        {"surface's environment", &surface, env, true},
        {"tone mapper's texture", &toneMapper, tex, true},
        {"tone mapper's surface", &toneMapper, sfc, true},
        {"tone mapper's blend", &toneMapper, bld, true},
        {"tone mapper's environment", &toneMapper, env, true},
        {"tone mapper's own", &toneMapper, tm, false},
        {"dummy's background", &dummy, bg, true},
        {"dummy's surface", &dummy, sfc, true},
        {"sky background's own texture", &background, tex, false},
        {"background's texture", &noSky, tex, true},
        {"background without its sky", &noSky, bg, true},
        {"background's blend", &background, bld, true},
        {"background's surface (emits its texture)", &background, sfc, false},
        {"post-processor's texture", &post, tex, true},
        {"post-processor's surface", &post, sfc, true},
    };
    for (Case const& c : cases) {
        MShaderCompileContext ctx(&arena);
        ctx.config = &config;
        EXPECT_NE(c.ask(*c.node, ctx), nullptr) << c.what;
        EXPECT_EQ((ctx.flags & MShaderNode::flagDummyUsed) != 0, c.marks) << c.what;
        // Without an allocator nothing is made, and nothing crashes.
        MShaderCompileContext none;
        EXPECT_EQ(c.ask(*c.node, none), nullptr) << c.what;
    }

    // The stand-in texture renders black but is no constant, so it is never folded away.
    MShaderCompileContext ctx(&arena);
    Texture* error = surface.getTexture(ctx);
    rgb c;
    EXPECT_FALSE(error->color(&c));
    EXPECT_TRUE(toneMapper.getDummyToneMapper(ctx)->linear());
}

// The products made from a node's own texture carry that texture and the sample weight of the
// light that will sample them: the background light's for backgrounds, the luminous meshes' for
// surfaces.
TEST_F(ShaderNodes, EmittingProductsCarryTheTextureAndTheirLightsWeight) {
    ColourNode node(rgba(0.25f, 0.5f, 0.75f, 1.0f));
    MShaderCompileContext ctx(&arena);
    ctx.config = &config;
    Surface* bg = node.getBackground(ctx);
    ASSERT_NE(bg, nullptr);
    LemSurfaceInfo* lem = bg->isLight();
    ASSERT_NE(lem, nullptr);
    rgb c;
    ASSERT_TRUE(lem->texture->color(&c));
    EXPECT_EQ(c.g, 0.5f);
    EXPECT_EQ(lem->sampleWeight, 7.0f);

    Surface* s = node.getSurface(ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->isLight(), nullptr);
    EXPECT_EQ(s->isLight()->sampleWeight, 5.0f);
    ASSERT_TRUE(s->isLight()->texture->color(&c));
    EXPECT_EQ(c.b, 0.75f);
}

// getSurfaceExtended picks the surface with switch 0 and the background with any other value.
TEST_F(ShaderNodes, SurfaceExtendedSwitchesBetweenSurfaceAndBackground) {
    struct Which : MDummy {
        mutable std::string asked;
        Surface* getSurface(MShaderCompileContext& ctx) const override {
            asked += "s";
            return MDummy::getSurface(ctx);
        }
        Surface* getBackground(MShaderCompileContext& ctx) const override {
            asked += "b";
            return MDummy::getBackground(ctx);
        }
    } node;
    MShaderCompileContext ctx(&arena);
    for (int sw : {0, 1, -1, 7})
        EXPECT_NE(node.getSurfaceExtended(ctx, sw), nullptr);
    EXPECT_EQ(node.asked, "sbbb");
}

// The plain camera every node gives: film size signed by the meta camera's mirror flags, half
// sizes positive, signs -1 only for a mirrored axis of at least 2 pixels.
TEST_F(ShaderNodes, DummyCameraFollowsTheMetaCamerasSizeAndMirrors) {
    struct Case {
        int w, h;
        int8_t mx, my;
        int width, halfW, signX, halfH, signY;
    };
    const Case cases[] = {
        {640, 400, 1, 1, 640, 320, 1, 200, 1},
        {640, 400, -1, 1, -640, 320, -1, 200, 1},
        {640, 401, 1, -1, 640, 320, 1, 200, -1},
        {1, 400, -1, 1, -1, 0, 1, 200, 1},
    };
    for (Case const& c : cases) {
        MetaCamera meta;
        meta.renderWidth = c.w;
        meta.renderHeight = c.h;
        meta.mirrorX = c.mx;
        meta.mirrorY = c.my;
        MShaderCompileContext ctx(&arena);
        MDummy node;
        auto* cam = static_cast<CameraPerspective*>(node.getCamera(ctx, meta));
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(cam->halfWidth, c.halfW) << c.w;
        EXPECT_EQ(cam->signX, c.signX) << c.w;
        EXPECT_EQ(cam->halfHeight, c.halfH) << c.h;
        EXPECT_EQ(cam->signY, c.signY) << c.h;
        EXPECT_EQ(cam->pixelCount, float(c.w) * float(c.h));
        EXPECT_EQ(ctx.flags & MShaderNode::flagDummyUsed, 0) << "a camera is no stand-in";
    }
}

TEST_F(ShaderNodes, BaseLightInfoAndChangeTrace) {
    MDummy node;
    MSurfaceLightInfo info;
    info.amount = 3.0f;
    info.group = 4;
    node.getSurfaceLightInfo(info);
    EXPECT_EQ(info.amount, 0.0f);
    EXPECT_EQ(info.group, 0);

    // A compare-stamps trace whose stamp is ahead of the node's reports a change; other states
    // pass untouched.
    node.modified.counter = 3;
    DirtTraceOp ahead;
    ahead.stamp.counter = 5;
    ahead.flags = 0x32;
    node.dirtOp(ahead);
    EXPECT_EQ(ahead.flags, 0x30u);
    DirtTraceOp behind;
    behind.stamp.counter = 2;
    behind.flags = 0x2;
    node.dirtOp(behind);
    EXPECT_EQ(behind.flags, 0x2u);
    DirtTraceOp otherState;
    otherState.stamp.counter = 5;
    otherState.flags = 0x4;
    node.dirtOp(otherState);
    EXPECT_EQ(otherState.flags, 0x4u);
}

// ---------------------------------------------------------------- tone-mapper nodes

// The reverse node maps with its inner node's inverse: gamma 2.2 forward takes 0.5 to
// 0.5^(1/2.2), so the reverse takes 0.5 to 0.5^2.2 and back.
TEST_F(ShaderNodes, ReverseToneMapperInvertsItsInnerNode) {
    MToneMapperReverse reverse(new MToneMapperSingle(gammaDescription(2.2f)));
    MShaderCompileContext ctx(&arena);
    ToneMapper* m = reverse.getToneMapper(ctx);
    ASSERT_NE(m, nullptr);
    rgb c(0.5f, 0.25f, 1.0f);
    m->map(&c);
    EXPECT_NEAR(c.r, std::pow(0.5, 2.2), 1e-6);
    EXPECT_NEAR(c.g, std::pow(0.25, 2.2), 1e-6);
    EXPECT_NEAR(c.b, 1.0, 1e-6);
    m->unmap(&c);
    EXPECT_NEAR(c.r, 0.5, 1e-6);
    EXPECT_NEAR(c.g, 0.25, 1e-6);
    EXPECT_FALSE(reverse.isLinearToneMapper());
    EXPECT_EQ(reverse.isMToneMapper(), &reverse);

    MToneMapDescription linear;
    MToneMapperReverse reverseOfLinear(new MToneMapperSingle(linear));
    EXPECT_TRUE(reverseOfLinear.isLinearToneMapper()) << "texture tone filtering is skipped";
}

// The inner node lives as long as a reverse node holds it, even when every other holder let go.
TEST_F(ShaderNodes, ReverseNodeKeepsItsInnerNodeAlive) {
    int deaths = 0;
    auto* inner = new MortalToneMapper(gammaDescription(2.0f), &deaths);
    inner->addUse(); // the script symbol's use
    auto* reverse = new MToneMapperReverse(inner);
    reverse->addUse();
    inner->dropUse(); // the symbol goes
    EXPECT_EQ(deaths, 0);
    MShaderCompileContext ctx(&arena);
    ToneMapper* m = reverse->getToneMapper(ctx);
    ASSERT_NE(m, nullptr);
    rgb c(0.5f, 0.5f, 0.5f);
    m->map(&c);
    EXPECT_NEAR(c.r, 0.25, 1e-6);
    reverse->dropUse();
    EXPECT_EQ(deaths, 1) << "the reverse node released its link";
}

// As a post-processor a tone-mapper node maps every pixel through its mapper.
TEST_F(ShaderNodes, ToneMapperNodePostProcessesAnImage) {
    BitmapFloatRGB image;
    image.alloc(3, 2);
    ASSERT_TRUE(image.ok());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.putcol(x, y, rgb(0.5f, 0.25f * float(x), 2.0f * float(y)));
    MToneMapperSingle gamma(gammaDescription(2.2f));
    EXPECT_NE(gamma.postProcess(&image, nullptr), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            rgb const& p = image.at(x, y);
            EXPECT_NEAR(p.r, std::pow(0.5, 1 / 2.2), 1e-6);
            EXPECT_NEAR(p.g, std::pow(0.25 * x, 1 / 2.2), 1e-6);
            EXPECT_NEAR(p.b, std::pow(2.0 * y, 1 / 2.2), 1e-5);
        }
    EXPECT_EQ(gamma.postProcess(nullptr, nullptr), 0);
}

} // namespace
