// Host-backed shading against a host of our own that answers fixed colours: a rendered object
// shows the host's colour, the records the host is handed describe the hit, the answers are read
// as the channel modes say, the ray stacks bracket every host call, and without a host nothing
// is asked.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "bitmap/bitmap_multi_channel.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/light_test_support.h"
#include "lights/point_lights.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/object/host_shading_nodes.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/test_support/fake_host.h"
#include "scene/vmap_kinds.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/texture_bitmap.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "shapes/shape_object.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_triangle.h"
#include "shading/blend.h"

namespace {

// ---------------------------------------------------------------- a rendered picture

class HostShadedRender : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        host.instance = w;
        host.coreTools = &tools;
        tools.init(&host);
    }

    FakeHost host; // outlives the instance
    LwCoreTools tools;
    b_total opaque;
    ShapeSphere left{vec(-1.5f, 0.0f, 5.0f), 0.8f};
    ShapeSphere right{vec(1.5f, 0.0f, 5.0f), 0.8f};
};

// Two balls in front of the eye: the left one coloured by a host channel texture, the right one
// by a host node as a self-coloured surface. Each shows its host answer; between and around them
// nothing. Every host call found its ray on the calling thread's stack.
TEST_F(HostShadedRender, BallsShowTheHostsColours) {
    t_lw_node_texture texture(&host, 0.5f, 3, &host, nullptr, rgb(1.0f, 1.0f, 1.0f), 0);
    SurfaceColored byTexture(&texture);
    t_lw_node_nodal node(&host, &host, nullptr, 0, 100);
    s_color_lw_node byNode(&node, &host);

    int result = -1;
    std::string printed = run("threads 1;", &result);
    tools.initRaytrace();
    ObjectHolder* group = w->scene()->defaultHolder();
    group->openForAdding(0);
    ASSERT_NE(group->addObject(&left, &byTexture, &opaque, 0), nullptr);
    ASSERT_NE(group->addObject(&right, &byNode, &opaque, 0), nullptr);
    RenderView& view = *w->scene()->getActiveView();
    view.setRenderSize(40, 20);
    view.cd.focalDistance = 20.0f;
    printed += run("render;", &result);
    ASSERT_EQ(result, 0) << printed;

    auto pixel = [&](int x, int y) {
        rgb c(-1.0f, -1.0f, -1.0f);
        view.screen()->getcol(x, y, &c);
        return c;
    };
    // Centres at columns 20 -/+ 20 x 1.5 / 5 = 14 and 26, radius about 3 pixels.
    for (int dx = -1; dx <= 1; dx++) {
        rgb a = pixel(14 + dx, 10), b = pixel(26 + dx, 10);
        EXPECT_NEAR(a.r, 0.2f, 1e-4f) << dx;
        EXPECT_NEAR(a.g, 0.6f, 1e-4f) << dx;
        EXPECT_NEAR(a.b, 0.9f, 1e-4f) << dx;
        EXPECT_NEAR(b.r, 0.7f, 1e-4f) << dx;
        EXPECT_NEAR(b.g, 0.1f, 1e-4f) << dx;
        EXPECT_NEAR(b.b, 0.3f, 1e-4f) << dx;
    }
    for (int x : {2, 20, 37}) {
        rgb c = pixel(x, 10);
        EXPECT_EQ(c.r + c.g + c.b, 0.0f) << x;
    }
    EXPECT_GT(host.textureCalls, 0);
    EXPECT_GT(host.nodeCalls, 0);
    EXPECT_EQ(host.notCurrent, 0);
    // Every stack is back to empty.
    for (int i = 0; i < tools.stackCount; i++)
        EXPECT_EQ(tools.stacks[i].top, -1) << i;
    EXPECT_EQ(tools.stackCount, 1);
    EXPECT_EQ(tools.stacks[0].capacity, w->scene()->maxRayRecurse());
    group->free();
}

// The host's backdrop is sampled into an image once per node, over every direction: the sky up,
// the ground down. A second compilation binds the same image without asking the host again.
TEST_F(HostShadedRender, BackdropIsPresampledOncePerNode) {
    MLWBackground* node = new MLWBackground(&host);
    node->addUse();
    OsMeshConfig config(parser->sett());
    RayCore up{}, down{};
    up.direction = vec(0.0f, 1.0f, 0.0f);
    down.direction = vec(0.3f, -0.9f, 0.3f);
    up.flags = down.flags = RAYF_NEW_RAY;
    rgba c;
    long firstCalls = 0;
    for (int pass = 0; pass < 2; pass++) {
        MShaderCompileContext ctx(w->scene()->defaultHolder(), config, 0, nullptr);
        long before = host.backdropCalls.load();
        Texture* t = node->getTexture(ctx);
        ASSERT_NE(t, nullptr);
        long calls = host.backdropCalls.load() - before;
        if (pass == 0) {
            EXPECT_GE(calls, 512 * 256); // the image's first level, one request a pixel
            firstCalls = calls;
        } else {
            EXPECT_EQ(calls, 0);
        }
        EXPECT_EQ(ctx.flags & MShaderNode::flagDummyUsed, 0);
        t->getcol(&c, up);
        EXPECT_NEAR(c.b, 0.8f, 1e-4f);
        t->getcol(&c, down);
        EXPECT_NEAR(c.r, 0.3f, 1e-4f);
        EXPECT_NEAR(c.b, 0.1f, 1e-4f);
        w->scene()->defaultHolder()->free(); // the group drops what the compilation made
    }
    EXPECT_GT(firstCalls, 0);

    // Without a scene to hold an image, the host answers each ray.
    MultiAllocatorTemplate<char, MultiAllocatorSmallBase> arena{4096, 32, 8};
    MShaderCompileContext bare(&arena);
    Texture* direct = node->getTexture(bare);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->usesMapping(), 256);
    long before = host.backdropCalls.load();
    direct->getcol(&c, down);
    EXPECT_EQ(host.backdropCalls.load(), before + 1);
    EXPECT_EQ(c.g, 0.2f);
    EXPECT_EQ(c.a, 1.0f);
    node->dropUse();
}

// Without a host the backdrop and environment nodes give the default products, and say so in
// the context.
TEST(HostNodesWithoutHost, GiveTheDefaults) {
    MultiAllocatorTemplate<char, MultiAllocatorSmallBase> arena{4096, 32, 8};
    MShaderCompileContext ctx(&arena);
    MLWBackground background(nullptr);
    EXPECT_NE(background.getTexture(ctx), nullptr);
    EXPECT_NE(ctx.flags & MShaderNode::flagDummyUsed, 0);
    MShaderCompileContext other(&arena);
    MLWEnvironment environment(nullptr);
    EXPECT_NE(environment.getEnvironment(other), nullptr);
    EXPECT_NE(other.flags & MShaderNode::flagDummyUsed, 0);
}

// The LightWave environment node over a host with an active environment gives the host's
// environment, with the object settings' flags and ray samples: a ball of one colour renders as
// colour x factor + add. Without an active environment the node is neutral and the host is not
// asked. Four render threads ask the host at once.
TEST_F(HostShadedRender, HostEnvironmentShowsOnTheBall) {
    TextureColor paint(rgba(0.4f, 0.8f, 0.2f, 1.0f));
    SurfaceColored ballSurface(&paint);
    int result = -1;
    std::string printed = run("threads 4; lw raySamples 3; lw environmentFlags 2;", &result);
    ASSERT_EQ(result, 0) << printed;
    tools.initRaytrace(); // a stack for every render thread
    host.keepEnvironment = false;
    MLWEnvironment* node = new MLWEnvironment(&host);
    w->scene()->setEnvironment(node);
    ObjectHolder* group = w->scene()->defaultHolder();
    group->openForAdding(0);
    ASSERT_NE(group->addObject(&left, &ballSurface, &opaque, 0), nullptr);
    RenderView& view = *w->scene()->getActiveView();
    view.setRenderSize(40, 20);
    view.cd.focalDistance = 20.0f;
    auto ball = [&](int dx) {
        rgb c(-1.0f, -1.0f, -1.0f);
        view.screen()->getcol(14 + dx, 10, &c);
        return c;
    };
    for (int active : {1, 0}) {
        SCOPED_TRACE(active);
        host.hasEnvironment = active;
        w->scene()->setEnvironment(node);
        const long before = host.environmentCalls.load();
        printed = run("render;", &result);
        ASSERT_EQ(result, 0) << printed;
        for (int dx = -1; dx <= 1; dx++) {
            rgb c = ball(dx);
            if (active) {
                EXPECT_NEAR(c.r, 0.4f * 0.5f + 0.1f, 1e-4f) << dx;
                EXPECT_NEAR(c.g, 0.8f * 0.25f + 0.2f, 1e-4f) << dx;
                EXPECT_NEAR(c.b, 0.2f * 0.75f + 0.3f, 1e-4f) << dx;
            } else {
                EXPECT_NEAR(c.r, 0.4f, 1e-4f) << dx;
                EXPECT_NEAR(c.g, 0.8f, 1e-4f) << dx;
                EXPECT_NEAR(c.b, 0.2f, 1e-4f) << dx;
            }
        }
        if (active)
            EXPECT_GT(host.environmentCalls.load(), before);
        else
            EXPECT_EQ(host.environmentCalls.load(), before);
    }
    for (int i = 0; i < tools.stackCount; i++)
        EXPECT_EQ(tools.stacks[i].top, -1) << i;
    group->free();
}

// A ball shaded by a host surface shader that asks for diffuse 0.8 of its colour, lit by a point
// light at the eye without fall-off: each pixel is colour x 0.8 x the cosine between the normal
// and the way to the light, worked out from the pixel's camera ray.
TEST_F(HostShadedRender, ShaderSurfaceIsLitByTheRenderersLights) {
    host.shaderDiffuse = 0.8;
    host.keepShader = false; // render threads call it at once
    LwShaderAccessExt prepared{};
    prepared.prepared.color[0] = 1.0;
    prepared.prepared.color[1] = 0.5;
    prepared.prepared.color[2] = 0.25;
    SurfaceLwShaderMeister surface(prepared, nullptr, &host, 100);
    run("threads 4;"); // before the scene is built: the command renews the scene's threads
    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    LightFarPoint light{};
    light.init(vec(0.0f, 0.0f, 0.0f), rgb(1.0f, 1.0f, 1.0f));
    ObjectHolder* group = w->scene()->defaultHolder();
    group->openForAdding(0);
    ASSERT_NE(group->addObject(&ball, &surface, &opaque, 0), nullptr);
    ASSERT_NE(group->addLight(&light), nullptr);
    RenderView& view = *w->scene()->getActiveView();
    const int W = 16, H = 16;
    const float focal = 16.0f;
    view.setRenderSize(W, H);
    view.cd.focalDistance = focal;
    tools.initRaytrace(); // a stack for every render thread
    int result = -1;
    std::string printed = run("render;", &result);
    ASSERT_EQ(result, 0) << printed;
    EXPECT_EQ(tools.stackCount, 4);
    for (int i = 0; i < tools.stackCount; i++)
        EXPECT_EQ(tools.stacks[i].top, -1) << i;
    int checked = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            vec d(x + 0.5f - W / 2.0f, y + 0.5f - H / 2.0f, focal);
            d = d / d.length();
            // Nearest hit of the ray from the origin on the ball: t^2 - 2 t (d . c) + |c|^2 - 1 = 0.
            const float b = d.z * 5.0f, disc = b * b - 24.0f;
            if (disc < 0.05f) continue; // misses or grazes the ball
            const float t = b - std::sqrt(disc);
            vec p = d * t;
            vec n = p - vec(0.0f, 0.0f, 5.0f);
            const float cosine = dot(n, d * -1.0f);
            rgb c(-1.0f, -1.0f, -1.0f);
            view.screen()->getcol(x, y, &c);
            EXPECT_NEAR(c.r, 0.8f * cosine, 5e-3f) << x << "," << y;
            EXPECT_NEAR(c.g, 0.4f * cosine, 5e-3f) << x << "," << y;
            EXPECT_NEAR(c.b, 0.2f * cosine, 5e-3f) << x << "," << y;
            checked++;
        }
    EXPECT_GT(checked, 20);
    group->free();
}

// The core tools' queries: whether the render goes to the host, a holder bound to the port; and
// the light samples a light hands the host through the callback (colour, then direction).
TEST_F(HostShadedRender, CoreToolsAnswerTheHost) {
    EXPECT_EQ(tools.settSendRenderToLw(), 0); // the host gives no settings
    host.hostSettings = &parser->sett();
    EXPECT_EQ(tools.settSendRenderToLw(), 0);
    parser->sett().outputToHost = true;
    EXPECT_EQ(tools.settSendRenderToLw(), 1);
    SurfaceExtHolder* holder = tools.createSurfaceExtHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->port, &host);
    delete holder;

    // A point light at (0, 3, 4) without fall-off seen from the origin facing up: cosine 0.6.
    LightFarPoint light{};
    light.init(vec(0.0f, 3.0f, 4.0f), rgb(1.0f, 0.5f, 0.25f));
    RayRoot root(0, 1);
    RayCore ray{};
    ray.root = &root;
    ray.Ng = ray.N = ray.Ns = vec(0.0f, 1.0f, 0.0f);
    ray.weight = 1.0f;
    ray.flags = RAYF_NEW_RAY & ~uint32_t(RAYF_SHADOW_TESTS); // no octree to test shadows against
    int data = 0;
    l_c_lwcallback callback(&host, &data);
    LightRDFDiffuseBase lambert;
    light.irradianceCallback(ray, lambert, callback);
    EXPECT_EQ(host.samplesPosted, 1);
    EXPECT_EQ(host.callbackData, &data);
    EXPECT_NEAR(host.lastSample[0], 0.6, 1e-5);
    EXPECT_NEAR(host.lastSample[1], 0.3, 1e-5);
    EXPECT_NEAR(host.lastSample[4], 0.6, 1e-5);
    EXPECT_NEAR(host.lastSample[5], 0.8, 1e-5);
}

// ---------------------------------------------------------------- records and answers

// A ray hit on triangle 1 of an object placed at (1, 2, 3), scaled 2 and turned a quarter about
// z; the special map's rows give the host ids of each corner.
struct HitFixture : ::testing::Test {
    FakeHost host;
    LwCoreTools tools;
    RayRoot root{0, 7};
    ShapeTriangle triangle;
    ShapeObject object{&triangle, 0.0f, nullptr, nullptr, nullptr};
    OsetRenderInfo place{vec(1, 2, 3), vec(2, 2, 2), axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1))};
    VertexLwSpecialMap* map = nullptr;
    char ids[6] = {};
    Ray ray{};

    void SetUp() override {
        host.coreTools = &tools;
        tools.init(&host);
        tools.initRaytrace(2, 2);
        triangle.init(vec(0, 0, 4), vec(2, 0, 4), vec(0, 2, 4));
        map = new VertexLwSpecialMap(&host, place, &host, nullptr);
        map->resize(3, 6);
        for (int i = 0; i < 6; i++)
            map->rows[i] = VertexLwSpecialMap::Row{uint64_t(10 + i), &ids[i / 3], &ids[i]};
        ray.root = &root;
        ray.obj = &object;
        ray.hitShape = &triangle;
        ray.origin = vec(0.5f, 0.5f, 0.0f);
        ray.direction = vec(0.0f, 0.0f, 1.0f);
        ray.dist = 4.0f;
        ray.hitPoint = vec(0.5f, 0.5f, 4.0f);
        ray.Ng = ray.N = ray.Ns = vec(0.0f, 0.0f, -1.0f); // facing the ray
        ray.u = 0.25f;
        ray.v = 0.5f;
        ray.uvIndex = 1;
        ray.weight = 1.0f;
        ray.flags = RAYF_NEW_RAY;
        root.recurse = 1;
    }
    void TearDown() override { delete map; }
};

TEST_F(HitFixture, TheHostsRecordDescribesTheHit) {
    RayDataWritter writer(&ray, 0);
    st_LWMicropol rec{};
    map->ray2micropol(writer, rec);
    LwHitRecord const& h = rec.hit;
    EXPECT_EQ(h.slot, &writer);
    EXPECT_EQ(h.objectId, &host);
    // Triangle 1: rows 3 to 5; the fourth point repeats the first, the fourth weight is 0.
    EXPECT_EQ(h.polygon, &ids[1]);
    EXPECT_EQ(h.points[0], &ids[3]);
    EXPECT_EQ(h.points[2], &ids[5]);
    EXPECT_EQ(h.points[3], &ids[3]);
    EXPECT_EQ(h.corners[1][0], 2.0);
    EXPECT_EQ(h.corners[3][1], h.corners[0][1]);
    EXPECT_EQ(h.weights[0], 0.25);
    EXPECT_EQ(h.weights[2], 0.25);
    EXPECT_EQ(h.weights[3], 0.0);
    // World (0.5, 0.5, 4) in the object's space: (hit - position) turned back, halved.
    EXPECT_NEAR(h.oPos[0], (-1.5) / 2.0, 1e-6); // . row 0 (0, 1, 0) of the offset (-0.5, -1.5, 1)
    EXPECT_NEAR(h.oPos[1], 0.5 / 2.0, 1e-6);
    EXPECT_NEAR(h.oPos[2], 1.0 / 2.0, 1e-6);
    EXPECT_EQ(h.wPos[2], 4.0);
    // Object matrix: axes over the scale; world matrix: axes transposed times the scale.
    EXPECT_EQ(h.objectMatrix[0][1], 0.5);
    EXPECT_EQ(h.worldMatrix[1][0], 2.0);
    EXPECT_EQ(h.worldMatrix[0][1], -2.0);
    EXPECT_EQ(h.cosine, 1.0);
    EXPECT_EQ(h.rayLength, 4.0);
    // Depth 1 of a fresh ray: no source; a front hit keeps its normals.
    EXPECT_EQ(h.flags, LWHIT_NO_SOURCE);
    EXPECT_EQ(h.bounces, 0);
    EXPECT_EQ(h.gNorm[2], -1.0);
    // The normal's dominant axis: z in the world and in the object's space.
    EXPECT_EQ(rec.wAxis, 2);
    EXPECT_EQ(rec.oAxis, 2);

    // From behind: both normals negated, flags 4 and 0x20; deeper rays name their source.
    ray.Ng = ray.N = ray.Ns = vec(0.0f, 0.0f, 1.0f);
    root.recurse = 3;
    ray.weight = 0.0f;
    st_LWMicropol back{};
    map->ray2micropol(writer, back);
    EXPECT_EQ(back.hit.gNorm[2], -1.0);
    EXPECT_EQ(back.hit.wNorm[2], -1.0);
    EXPECT_EQ(back.hit.flags, LWHIT_BACK | LWHIT_BACK_ONE_SIDED | LWHIT_WEIGHTLESS);
    EXPECT_EQ(back.hit.sourceId, &host);
    EXPECT_EQ(back.hit.bounces, 2);
    // A record that says double-sided gets no 0x20.
    LWNodalAccess_t nodal{};
    nodal.hit.flags = LWHIT_DOUBLE_SIDED;
    LwNodeEvalData eval{&root, 5};
    map->ray2nodal(writer, eval, nodal);
    EXPECT_EQ(nodal.hit.flags, LWHIT_DOUBLE_SIDED | LWHIT_BACK | LWHIT_WEIGHTLESS);
    EXPECT_EQ(nodal.hit.sampler, &eval);
}

// As a vertex map: each row reads its vector from the vector map; a clone has the same object and
// a vector map of its own, and rows copied into it keep their handles and vectors, while the
// original keeps its own.
TEST_F(HitFixture, SpecialMapRowsCopyWithTheirVectors) {
    VmapNDim* vectors = new VmapNDim;
    VertexLwSpecialMap withVectors(&host, place, &host, vectors);
    withVectors.resize(3, 2);
    ASSERT_EQ(vectors->size, 2u);
    ASSERT_EQ(vectors->dimension, 3);
    const double v1[3] = {1.0, 2.0, 3.0};
    vectors->storeSample(1, 0, v1);
    withVectors.rows[0] = VertexLwSpecialMap::Row{1, &ids[0], &ids[1]};
    withVectors.rows[1] = VertexLwSpecialMap::Row{0, &ids[2], &ids[3]};
    float got[3];
    withVectors.getTime(0.5f, 0, got);
    EXPECT_EQ(got[2], 3.0f);

    VertexMap* cloned = withVectors.allocClone();
    ASSERT_NE(cloned, nullptr);
    VertexLwSpecialMap* clone = static_cast<VertexLwSpecialMap*>(cloned);
    EXPECT_EQ(clone->rowCount, 0u);
    EXPECT_EQ(clone->objectId, &host);
    ASSERT_NE(vmapOf(clone->vectors), nullptr);
    EXPECT_NE(vmapOf(clone->vectors), vectors);
    clone->resize(3, 1);
    clone->copyRow(0, &withVectors, 0);
    EXPECT_EQ(clone->rows[0].polygon, &ids[0]);
    EXPECT_EQ(clone->rows[0].point, &ids[1]);
    clone->getTime(0.5f, 0, got);
    EXPECT_EQ(got[1], 2.0f);
    withVectors.getTime(0.5f, 0, got); // the original's vectors are still there
    EXPECT_EQ(got[0], 1.0f);
    EXPECT_EQ(vectors->size, 2u);
    delete clone;
}

// A texture call pushes its ray for the length of the host call and pops it after; pushes past
// a stack's capacity are counted, not stored, and leave no current ray until popped back.
TEST_F(HitFixture, HostCallsAreBracketedOnTheThreadsStack) {
    t_lw_node_texture texture(&host, 0.0f, 0, &host, map, rgb(0.5f, 0.5f, 0.5f), 0);
    rgba c;
    texture.getcol(&c, ray);
    EXPECT_EQ(host.notCurrent, 0);
    EXPECT_EQ(tools.stacks[0].top, -1);
    EXPECT_EQ(tools.currentWriter(nullptr), nullptr);

    Ray deeper[4] = {}; // no root: thread 0
    {
        HostCallBracket a(&tools, &deeper[0], 0), b(&tools, &deeper[1], 0), b3(&tools, &deeper[2], 0);
        EXPECT_EQ(tools.currentWriter(nullptr), &b3.writer);
        {
            HostCallBracket d(&tools, &deeper[3], 0); // capacity 2: counted, not stored
            EXPECT_EQ(tools.stacks[0].top, 3);
            EXPECT_EQ(tools.currentWriter(nullptr), nullptr);
            EXPECT_EQ(tools.currentWriter(&d.writer), &d.writer); // a record's own slot wins
        }
        EXPECT_EQ(tools.currentWriter(nullptr), &b3.writer);
        // Another thread's stack is its own.
        host.hostThread = 1;
        EXPECT_EQ(tools.currentWriter(nullptr), nullptr);
        host.hostThread = 0;
    }
    EXPECT_EQ(tools.stacks[0].top, -1);
}

// The host's environment along a hit ray: the host is handed the ray's colour, its origin and the
// way to the hit (taken a little off the surface), the sample budget scaled by the ray's weight,
// the footprint of its differentials and the depth; the colour becomes colour x factor + add.
// Rays of weight 0 are left alone unless the flags ask for every ray, and then get one sample.
TEST_F(HitFixture, HostEnvironmentAlongTheRay) {
    ev_lightwave environment(&host, 0, 5);
    ray.origin = vec(0.0f, 0.0f, 0.0f);
    ray.rd.dDdx = vec(0.01f, 0.0f, 0.0f);
    ray.rd.dDdy = vec(0.0f, 0.02f, 0.0f);
    rgb c(0.4f, 0.4f, 0.4f);
    environment.modifycol(c, ray);
    EXPECT_NEAR(c.r, 0.4f * 0.5f + 0.1f, 1e-6f);
    EXPECT_NEAR(c.g, 0.4f * 0.25f + 0.2f, 1e-6f);
    EXPECT_NEAR(c.b, 0.4f * 0.75f + 0.3f, 1e-6f);
    const FakeHost::EnvironmentCall& seen = host.environmentSeen;
    EXPECT_EQ(seen.access, &host.environmentHandle);
    EXPECT_EQ(seen.addIn.r, 0.4f);
    EXPECT_EQ(seen.sampling.samples, 5);
    EXPECT_EQ(seen.sampling.root, &root);
    // (|Dx|^2 |Dy|^2)^(1/4) = sqrt(0.01 x 0.02).
    EXPECT_NEAR(seen.sampling.footprint, std::sqrt(0.01 * 0.02), 1e-7);
    EXPECT_EQ(seen.zero, 0.0);
    EXPECT_EQ(seen.codeA, 7);
    EXPECT_EQ(seen.codeB, 6);
    EXPECT_EQ(seen.depth, 0); // the root's depth 1, less one
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(seen.origin[i], 0.0) << i;
    // Toward the hit (0.5, 0.5, 4), unit length.
    const double len = std::sqrt(0.5 * 0.5 * 2 + 16.0);
    EXPECT_NEAR(seen.direction[0], 0.5 / len, 1e-5);
    EXPECT_NEAR(seen.direction[1], 0.5 / len, 1e-5);
    EXPECT_NEAR(seen.direction[2], 4.0 / len, 1e-5);
    EXPECT_EQ(host.accessWriter->ray, &ray);
    // A ray that hit nothing looks along its own direction.
    ray.dist = FLT_MAX;
    ray.hitPoint = vec(FLT_MAX, FLT_MAX, FLT_MAX);
    ray.direction = vec(0.0f, 3.0f, 4.0f);
    c = rgb(0.4f, 0.4f, 0.4f);
    environment.modifycol(c, ray);
    EXPECT_NEAR(host.environmentSeen.direction[0], 0.0, 1e-6);
    EXPECT_NEAR(host.environmentSeen.direction[1], 0.6, 1e-6);
    EXPECT_NEAR(host.environmentSeen.direction[2], 0.8, 1e-6);
    ray.dist = 4.0f;
    EXPECT_EQ(host.notCurrent, 0);
    EXPECT_EQ(tools.stacks[0].top, -1);

    // The multi-channel form: the main colour and the "other" channel, and the alpha grows with
    // the mean absorption 1 - (0.5 + 0.25 + 0.75) / 3 = 0.5.
    RgbMulti sample{};
    sample.c[mbc_rgb] = rgb(0.2f, 0.2f, 0.2f);
    sample.c[mbc_other] = rgb(1.0f, 1.0f, 1.0f);
    sample.c[mbc_direct] = rgb(0.7f, 0.7f, 0.7f);
    sample.alpha = 0.2f;
    environment.modifycol(sample, ray);
    EXPECT_NEAR(sample.c[mbc_rgb].g, 0.2f * 0.25f + 0.2f, 1e-6f);
    EXPECT_NEAR(sample.c[mbc_other].b, 0.75f + 0.3f, 1e-6f);
    EXPECT_EQ(sample.c[mbc_direct].r, 0.7f);
    EXPECT_NEAR(sample.alpha, 0.5f + 0.2f * 0.5f, 1e-6f);
    EXPECT_NEAR(host.environmentSeen.addIn.r, 0.2f, 1e-7f);

    // A quarter weight: 5 x 0.25^0.5 = 2.5 samples, 2 or 3 by the root's draw.
    ray.weight = 0.25f;
    c = rgb(0.0f, 0.0f, 0.0f);
    environment.modifycol(c, ray);
    EXPECT_GE(host.environmentSeen.sampling.samples, 2);
    EXPECT_LE(host.environmentSeen.sampling.samples, 3);

    // Weight 0: untouched and not asked; with flag 0x02 asked for at least one sample.
    ray.weight = 0.0f;
    const long calls = host.environmentCalls.load();
    c = rgb(0.4f, 0.4f, 0.4f);
    environment.modifycol(c, ray);
    EXPECT_EQ(c.r, 0.4f);
    EXPECT_EQ(host.environmentCalls.load(), calls);
    ev_lightwave everyRay(&host, ev_lightwave::flagAllRays, 5);
    everyRay.modifycol(c, ray);
    EXPECT_EQ(host.environmentCalls.load(), calls + 1);
    EXPECT_EQ(host.environmentSeen.sampling.samples, 1);
    EXPECT_NEAR(c.r, 0.4f * 0.5f + 0.1f, 1e-6f);
}

// The host's answers by channel mode; what each lookup presets and hands over.
TEST_F(HitFixture, AnswersAreReadAsTheModesSay) {
    rgba c;
    // Colour mode: alpha 1 - h3, so a host that leaves the preset 1 gives alpha 0.
    t_lw_node_texture colour(&host, 0.25f, 2, &host, map, rgb(0.1f, 0.2f, 0.3f), 0);
    host.textureAnswer[3] = 1.0;
    colour.getcol(&c, ray);
    EXPECT_FLOAT_EQ(c.r, 0.2f);
    EXPECT_FLOAT_EQ(c.a, 0.0f);
    EXPECT_FLOAT_EQ(host.presetSeen[0], 0.1f);
    EXPECT_EQ(host.presetSeen[3], 1.0);
    EXPECT_NEAR(host.lastMicropol.txVal, 0.3011 * 0.1 + 0.592 * 0.2 + 0.1069 * 0.3, 1e-6);
    // Scalar mode: grey h0 with alpha h1.
    t_lw_node_texture scalar(&host, 0.25f, 2, &host, map, rgb(0.1f, 0.2f, 0.3f), 1);
    scalar.getcol(&c, ray);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_FLOAT_EQ(c.b, 0.2f);
    EXPECT_FLOAT_EQ(c.a, 0.6f);
    // At a bare point both positions are the point.
    scalar.getcol(&c, vec(7, 8, 9));
    EXPECT_EQ(host.lastMicropol.hit.oPos[1], 8.0);
    EXPECT_EQ(host.lastMicropol.hit.wPos[2], 9.0);
    EXPECT_EQ(host.notCurrent, 0); // the default ray was current

    // A layer at a point hands over the object-space point.
    t_lw_texture_layer_proc layer(&host, &ids[0], map, 0);
    layer.getcol(&c, vec(1, 4, 3)); // offset (0, 2, 0): row-wise (2, 0, 0), halved
    EXPECT_NEAR(host.lastMicropol.hit.oPos[0], 1.0, 1e-6);
    EXPECT_NEAR(host.lastMicropol.hit.oPos[1], 0.0, 1e-6);
    EXPECT_EQ(host.lastMicropol.hit.wPos[1], 4.0);
    EXPECT_EQ(host.presetSeen[3], 1.0);
    EXPECT_FLOAT_EQ(c.a, 0.75f);
    vec_bump bump;
    EXPECT_FLOAT_EQ(layer.getBump(&bump, ray), 0.75f);
    EXPECT_EQ(host.presetSeen[2], -1.0); // the smoothed normal
    EXPECT_FLOAT_EQ(bump.value, 0.125f);

    // A node: transparent black at a bare point; (h0, h1, h2, 1) at a hit, grey in scalar mode;
    // mode bit 0x2 goes to the host as flag 1; the sample count falls with the ray's weight.
    t_lw_node_nodal node(&ids[0], &host, map, 0x2, 100);
    node.getcol(&c, vec(0, 0, 0));
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
    EXPECT_EQ(host.nodeCalls, 0);
    ray.weight = 0.25f;
    node.getcol(&c, ray);
    EXPECT_FLOAT_EQ(c.r, 0.7f);
    EXPECT_FLOAT_EQ(c.g, 0.1f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    EXPECT_EQ(host.lastNodal.hit.flags & 0x1, 1);
    EXPECT_EQ(host.nodeSamples, 50); // 100 x 0.25^0.5
    EXPECT_EQ(host.lastNodal.factor, 1.0);
    t_lw_node_nodal grey(&ids[0], &host, map, 0x1, 100);
    grey.getcol(&c, ray);
    EXPECT_FLOAT_EQ(c.b, 0.7f);
}

// The host surface shader gets the prepared record with the renderer's channel textures applied,
// its ray current on the stack; what it leaves is lit by the renderer: a replacement fraction of
// 1 gives exactly the replacement colour, 0.5 half of it over the (unlit) rest.
TEST_F(HitFixture, ShaderRecordGoesToTheHostAndComesBack) {
    TextureColor red(rgba(0.9f, 0.1f, 0.1f, 1.0f)), tint(rgba(0.5f, 0.6f, 0.7f, 1.0f));
    LwShaderAccessExt prepared{};
    prepared.prepared.color[0] = 0.5;
    prepared.prepared.eta = 1.33;
    prepared.textures.slot[0] = &red;
    prepared.textures.slot[14] = &tint; // the diffuse tint
    host.tintAnswer = LWTINT_SPECULAR;
    host.shaderReplacement = 1.0;
    SurfaceLwShaderMeister surface(prepared, map, &host, 100);
    st_LWShaderAccess record;
    EXPECT_EQ(surface.getcol(ray, record), LWTINT_SPECULAR);
    st_LWShaderAccess const& seen = host.lastShaderIn;
    EXPECT_FLOAT_EQ(seen.color[0], 0.9f);
    EXPECT_EQ(seen.eta, 1.33);
    EXPECT_FLOAT_EQ(seen.diffuseTint[2], 0.7f);
    EXPECT_EQ(host.slotRay, &ray);
    EXPECT_EQ(seen.hit.objectId, &host);
    EXPECT_EQ(host.notCurrent, 0);
    st_LWShaderAccess again;
    EXPECT_EQ(prepared.init(ray, again, 0), LWTINT_DIFFUSE);

    rgb c;
    surface.getcol(ray, c);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_FLOAT_EQ(c.b, 0.3f);
    host.shaderReplacement = 0.5;
    RgbMulti sample{};
    for (int ch : {mbc_rgb, mbc_texture, mbc_other})
        sample.addChannel(uint8_t(ch));
    surface.getcol(ray, sample);
    EXPECT_FLOAT_EQ(sample.c[mbc_rgb].b, 0.15f);
    EXPECT_FLOAT_EQ(sample.c[mbc_other].g, 0.1f);
    EXPECT_FLOAT_EQ(sample.c[mbc_texture].r, 0.45f); // the colour, halved
    EXPECT_EQ(sample.alpha, 1.0f);
}

// A host shader asks the renderer to trace a ray from the current hit and shade what it meets:
// the ray leaves the surface, a hit gives its length and the hit surface's colour, a miss the
// background's; rays of kind 6 are not traced; without a current ray nothing is written. With a
// start depth the deeper rays survive by chance and are weighted up: the mean stays the colour.
TEST_F(HitFixture, HostTracesAndShadesThroughTheRenderer) {
    FakeOctree octree;
    octree.hitAt = 4.0f;
    TextureColor redPaint(rgba(0.9f, 0.1f, 0.1f, 1.0f)), bluePaint(rgba(0.1f, 0.2f, 0.9f, 1.0f));
    SurfaceColored red(&redPaint), sky(&bluePaint);
    ShapeSphere far(vec(0.0f, 0.0f, 9.0f), 1.0f);
    ShapeObject target{&far, 0.0f, &red, nullptr, nullptr};
    octree.hitObject = &target;
    root.octree = &octree;
    root.background.surface = &sky;

    auto request = [](double dz, int kind) {
        st_LWRayTraceData t{};
        t.rayStart[0] = t.rayStart[1] = 0.5;
        t.rayStart[2] = 4.0;
        t.rayDir[2] = dz;
        t.kind = int8_t(kind);
        t.length = -1.0;
        t.shaded[0] = -7.0;
        return t;
    };
    {
        HostCallBracket call(&tools, &ray, 0);
        st_LWRayTraceData t = request(1.0, 0);
        LwRaytraceData d{nullptr, &t};
        tools.raytraceData(d);
        EXPECT_EQ(t.length, 4.0);
        EXPECT_EQ(t.slot, &call.writer);
        EXPECT_LT(call.writer.scratch.origin.z, 4.0f); // pushed off along the normal (0, 0, -1)
        tools.raytraceShade(&t);
        EXPECT_FLOAT_EQ(t.shaded[0], 0.9f);
        EXPECT_FLOAT_EQ(t.shaded[2], 0.1f);
        EXPECT_EQ(root.recurse, 1);

        st_LWRayTraceData behind = request(1.0, 2);
        LwRaytraceData b{nullptr, &behind};
        tools.raytraceData(b);
        EXPECT_GT(call.writer.scratch.origin.z, 4.0f);

        st_LWRayTraceData untraced = request(1.0, 6);
        LwRaytraceData u{nullptr, &untraced};
        tools.raytraceData(u);
        EXPECT_EQ(untraced.length, -1.0);
        EXPECT_FLOAT_EQ(untraced.backdrop[2], 0.9f);
        EXPECT_FLOAT_EQ(untraced.shaded[1], 0.2f);

        octree.hitAt = FLT_MAX;
        st_LWRayTraceData miss = request(-1.0, 0);
        LwRaytraceData m{nullptr, &miss};
        tools.raytraceData(m);
        EXPECT_EQ(miss.length, -1.0);
        EXPECT_FLOAT_EQ(miss.shaded[2], 0.9f);
        octree.hitAt = 4.0f;

        // The cut-off: at depth 2 with start depth 1 and survival 0.5, half the shades survive,
        // doubled. (The scratch ray shades what it met last: trace the first request again.)
        t = request(1.0, 0);
        tools.raytraceData(d);
        tools.cutoffStartDepth = 1;
        tools.cutoffSurvival = 0.5f;
        root.recurse = 2;
        double sum = 0.0;
        int dark = 0;
        for (int i = 0; i < 4000; i++) {
            tools.raytraceShade(&t);
            sum += t.shaded[0];
            dark += t.shaded[0] == 0.0;
            ASSERT_TRUE(t.shaded[0] == 0.0 || std::fabs(t.shaded[0] - 1.8) < 1e-5) << t.shaded[0];
        }
        EXPECT_NEAR(sum / 4000.0, 0.9, 0.05);
        EXPECT_NEAR(dark / 4000.0, 0.5, 0.05);
        root.recurse = 1;
    }
    // No current ray: nothing is written.
    st_LWRayTraceData t = request(1.0, 0);
    LwRaytraceData d{nullptr, &t};
    tools.raytraceData(d);
    EXPECT_EQ(t.length, -1.0);
    t.length = 4.0;
    tools.raytraceShade(&t);
    EXPECT_EQ(t.shaded[0], -7.0);
}

// The host asks for light at a point: light ids reach the LightWave scene's light table by their
// low 24 bits (here a table whose entry 3 is a point light at (0, 3, 4) without fall-off), 0x21000000
// asks the receiver object's surface, other codes above the light ids answer nothing; rays the
// host or the ray itself turned off get black.
TEST_F(HitFixture, HostAsksForLightAtAPoint) {
    struct LightTable : LwCoreTools {
        Light const* lightByIndex(int index) const override { return index == 3 ? three : nullptr; }
        Light const* three = nullptr;
    } table;
    table.init(&host);
    LightFarPoint light{};
    light.init(vec(0.0f, 3.0f, 4.0f), rgb(1.0f, 0.5f, 0.25f));
    table.three = &light;
    TextureColor redPaint(rgba(0.9f, 0.1f, 0.1f, 1.0f));
    SurfaceColored red(&redPaint);
    ShapeObject receiver{&triangle, 0.0f, &red, nullptr, nullptr};
    host.receiver = &receiver;
    ray.flags &= ~uint32_t(RAYF_SHADOW_TESTS);
    RayDataWritter writer(&ray, 1);

    LwIlluminateNormalData n{&writer, 0x20000003, {0, 0, 0}, {9, 9, 9}, nullptr, {-1, -1, -1}};
    EXPECT_EQ(table.illuminateNormal(n), 1);
    EXPECT_FLOAT_EQ(n.colour[1], 0.5f); // the light whole: the receiver takes every direction
    EXPECT_EQ(n.vector[2], 1.0);        // a point light gives no direction: the ray's is kept
    const double down[3] = {0.0, -1.0, 0.0};
    n.normal = down; // facing away from the light: nothing
    EXPECT_EQ(table.illuminateNormal(n), 0);
    EXPECT_EQ(n.colour[0], 0.0);
    n.normal = nullptr;
    for (int32_t id : {0x20000005, 0x23000000}) { // no light there; no such request
        n.light = id;
        n.colour[0] = -1.0;
        EXPECT_EQ(table.illuminateNormal(n), 0) << id;
        EXPECT_EQ(n.colour[0], -1.0) << id;
    }
    n.light = LwCoreTools::requestCaustics; // no caustics map
    EXPECT_EQ(table.illuminateNormal(n), 0);
    EXPECT_EQ(n.colour[0], 0.0);

    // A ray that asks for no light: lights are skipped (cleared), the indirect request is not.
    ray.flags |= 0x2;
    n.light = 0x20000003;
    EXPECT_EQ(table.illuminateNormal(n), 0);
    EXPECT_EQ(n.colour[1], 0.0);
    n.light = LwCoreTools::requestIndirect;
    EXPECT_EQ(table.illuminateNormal(n), 1);
    EXPECT_FLOAT_EQ(n.colour[0], 0.9f);
    ray.flags &= ~uint32_t(0x2);
    // Weightless rays are skipped when the host says so.
    ray.weight = 0.0f;
    host.flags = 0x1;
    n.light = 0x20000003;
    EXPECT_EQ(table.illuminateNormal(n), 0);
    host.flags = 0;
    ray.weight = 1.0f;

    // Samples go to the host's callback with its data; the direction is (1, 0, 0) when the
    // light gives none.
    int data = 0;
    double direction[3] = {0, 0, 0};
    LwIlluminateSampleData sd{&writer, 3, {0, 0, 0}, direction, nullptr, &data};
    EXPECT_EQ(table.illuminateSample(sd), 1);
    EXPECT_EQ(host.samplesPosted, 1);
    EXPECT_EQ(host.callbackData, &data);
    EXPECT_FLOAT_EQ(host.lastSample[2], 0.25f);
    EXPECT_EQ(direction[0], 1.0);
    sd.light = 4;
    EXPECT_EQ(table.illuminateSample(sd), 0);
    // Without a current ray there is no answer.
    sd.slot = nullptr;
    sd.light = 3;
    EXPECT_EQ(table.illuminateSample(sd), 0);
    EXPECT_EQ(host.samplesPosted, 1);
}

// Node materials: t = 0.25; diffuse (0.4, 0, 0), specular (0, 0.4, 0), reflection (0, 0, 0.2),
// refraction (0.1, 0.1, 0.1).
TEST(HostNodeMaterial, IntoColours) {
    LWNodalMaterial_t m{{0.4, 0, 0}, {0, 0.4, 0}, {0, 0, 0.2}, {0.1, 0.1, 0.1}, 0.25};
    rgb c;
    LwCoreResults::lwres2rgb(m, &c);
    EXPECT_FLOAT_EQ(c.r, 0.3f + 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.3f + 0.1f);
    EXPECT_FLOAT_EQ(c.b, 0.2f + 0.1f);
    LwCoreResults::lwres2rgb_shadow(m, &c);
    EXPECT_FLOAT_EQ(c.r, 0.025f);
    RgbMulti multi{};
    for (int ch : {mbc_rgb, mbc_direct, mbc_reflection, mbc_refraction, mbc_other})
        multi.addChannel(uint8_t(ch));
    LwCoreResults::lwres2rgb(m, multi);
    EXPECT_FLOAT_EQ(multi.alpha, 0.75f);
    EXPECT_FLOAT_EQ(multi.c[mbc_direct].r, 0.3f);
    EXPECT_FLOAT_EQ(multi.c[mbc_other].g, 0.3f);
    EXPECT_FLOAT_EQ(multi.c[mbc_reflection].b, 0.2f);
    EXPECT_FLOAT_EQ(multi.c[mbc_rgb].b, 0.3f);
}

// A host node material as the surface: the side value goes to the host unless the ray's bit
// 0x80 asks for flags 0 (the multi-channel form always hands it).
TEST_F(HitFixture, NodeSurfaceHandsTheSideValue) {
    host.nodeAnswerCount = 13;
    double answer[13] = {0.4, 0, 0, 0, 0.4, 0, 0, 0, 0.2, 0.1, 0.1, 0.1, 0.25};
    std::memcpy(host.nodeAnswer, answer, sizeof answer);
    t_lw_node_nodal node(&ids[0], &host, map, 0, 100);
    SurfaceLw surface(&node, true);
    rgb c;
    surface.getcol(ray, c);
    EXPECT_FLOAT_EQ(c.r, 0.4f);
    EXPECT_EQ(host.lastNodal.hit.flags & LWHIT_DOUBLE_SIDED, LWHIT_DOUBLE_SIDED);
    ray.flags |= 0x80;
    surface.getcol(ray, c);
    EXPECT_EQ(host.lastNodal.hit.flags & LWHIT_DOUBLE_SIDED, 0);
    EXPECT_EQ(surface.usesMap(nullptr), 0);
    surface.setFlags(0x200000, 1);
    EXPECT_EQ(surface.usesMap(nullptr), 0x2);
    s_color_lw_node coloured(&node, &host);
    // Mode 2 replaces the bits of the mask 0x798200 (0x8000 among them); 0x1 lies outside it.
    EXPECT_EQ(coloured.setFlags(0x200000 | 0x1, 2), 0x200000);
    EXPECT_EQ(coloured.usesMap(nullptr), 0x2);
}

// The host's bump lists: without the second list the weighted sum alone; a second-list bump
// facing the geometric normal is taken away and the smoothed normal added.
TEST(HostBumpNormal, CombinesTheLists) {
    struct FixedBump : Texture {
        explicit FixedBump(vec v) : v(v) {}
        float getBump(vec_bump* out, RayCore const&) const override {
            *out = vec_bump{v, 0.5f};
            return 1.0f;
        }
        vec v;
    };
    FixedBump surfaceBump(vec(1, 0, 0)), firstList(vec(0, 1, 0)), secondList(vec(0, 0, 0.5f));
    RayCore ray{};
    ray.Ng = vec(0, 0, 1);
    ray.N = vec(0, 0.6f, 0.8f);
    vec_bump out;
    t_lw_bump_normal two(nullptr, &surfaceBump, &firstList, 2.0f);
    EXPECT_EQ(two.getBump(&out, ray), 1.0f);
    EXPECT_EQ(out.v, vec(2, 1, 0));
    EXPECT_EQ(out.value, 1.0f);
    t_lw_bump_normal second(&secondList, nullptr, nullptr, 2.0f);
    second.getBump(&out, ray);
    EXPECT_EQ(out.v, vec(0, 0.6f, 0.3f));
    EXPECT_EQ(out.value, 0.0f);
    ray.Ng = vec(0, 0, -1); // against the normal: added, with its value
    second.getBump(&out, ray);
    EXPECT_EQ(out.v, vec(0, 0.6f, 1.3f));
    EXPECT_EQ(out.value, 0.5f);
}

// Without a host nothing is asked: a channel texture gives its plain value, layers and nodes
// black, no bump; the texture-time request is not made either.
TEST(HostShadingWithoutHost, AnswersWithoutAsking) {
    RayCore ray{};
    rgba c;
    vec_bump bump{vec(1, 1, 1), 1.0f};
    t_lw_node_texture texture(nullptr, 0.0f, 0, nullptr, nullptr, rgb(0.1f, 0.2f, 0.3f), 0);
    texture.getcol(&c, ray);
    EXPECT_EQ(c.g, 0.2f);
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_EQ(texture.getBump(&bump, ray), 0.0f);
    EXPECT_EQ(bump.v, vec(0, 0, 0));
    t_lw_texture_layer_proc layer(nullptr, nullptr, nullptr, 0);
    layer.getcol(&c, vec(1, 2, 3));
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
    t_lw_node_nodal node(nullptr, nullptr, nullptr, 0, 100);
    node.getcol(&c, ray);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    SurfaceLw surface(&node, false);
    Ray r{};
    rgb s(1, 1, 1);
    surface.getcol(r, s);
    EXPECT_EQ(s.r + s.g + s.b, 0.0f);
}

} // namespace
