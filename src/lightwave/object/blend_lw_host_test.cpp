// Shadows through surfaces a LightWave host shades, rendered against a host of our own: a floor
// lit by a point light, with thin triangles between the two. Each picture is rendered once
// without and once with the triangles; in the second, a floor point whose way to the light
// crosses a triangle keeps the fraction of its light that the triangle's blend lets through, any
// other floor point keeps all of it. Which points are crossed is worked out from the geometry.
#include "lightwave/object/blend_lw_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "lights/point_lights.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/test_support/fake_host.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_triangle.h"
#include "surfaces/surface_diffuse.h"

namespace {

struct Tri {
    vec a, b, c;
};

// Where the segment from p to q crosses the triangle: false when it does not, or when the
// crossing lies within margin (in barycentric units) of an edge, where a pixel may go either way.
bool crosses(vec const& p, vec const& q, Tri const& t, float margin, bool& clear) {
    const vec d = q - p, e1 = t.b - t.a, e2 = t.c - t.a;
    const vec h = cross(d, e2);
    const float det = dot(e1, h);
    clear = true;
    if (std::fabs(det) < 1e-9f) return false;
    const vec s = p - t.a;
    const float u = dot(s, h) / det;
    const vec k = cross(s, e1);
    const float v = dot(d, k) / det, w = dot(e2, k) / det;
    if (w <= 0.0f || w >= 1.0f) return false;
    const float m = std::fmin(std::fmin(u, v), 1.0f - u - v);
    clear = std::fabs(m) > margin;
    return m > 0.0f;
}

class HostBlendRender : public ScriptRunTest {
protected:
    static constexpr int W = 48, H = 48;
    static constexpr float focal = 48.0f;
    const vec lightAt{-3.0f, 0.0f, 4.0f};

    void SetUp() override {
        ScriptRunTest::SetUp();
        host.instance = w;
        host.coreTools = &tools;
        tools.init(&host);
        run("threads 4;"); // the blends are called by several render threads at once
        light.init(lightAt, rgb(1.0f, 1.0f, 1.0f));
        group = w->scene()->defaultHolder();
        group->openForAdding(0);
        ASSERT_NE(group->addObject(&floor, &white, &opaque, 0), nullptr);
        ASSERT_NE(group->addLight(&light), nullptr);
        RenderView& view = *w->scene()->getActiveView();
        view.setRenderSize(W, H);
        view.cd.focalDistance = focal;
        tools.initRaytrace();
        render(bare);
    }
    void TearDown() override {
        group->free();
        ScriptRunTest::TearDown();
    }

    void render(std::vector<rgb>& out) {
        int result = -1;
        std::string printed = run("render;", &result);
        ASSERT_EQ(result, 0) << printed;
        RenderView& view = *w->scene()->getActiveView();
        out.assign(W * H, rgb(-1.0f, -1.0f, -1.0f));
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                view.screen()->getcol(x, y, &out[y * W + x]);
    }
    // The triangles made into occluders, then the second picture.
    void addAndRender(std::vector<Tri> const& tris, std::vector<Surface*> const& surfaces,
                      std::vector<Blend const*> const& blends) {
        shapes.resize(tris.size());
        group->openForAdding(0);
        for (size_t i = 0; i < tris.size(); i++) {
            shapes[i].init(tris[i].a, tris[i].b, tris[i].c);
            ASSERT_NE(group->addObject(&shapes[i], surfaces[i], const_cast<Blend*>(blends[i]), 0), nullptr);
        }
        render(shaded);
    }
    // For every pixel that sees the floor clearly: which triangles its floor point's way to the
    // light crosses (bit i for triangle i), and the ratio of the two pictures. Pixels that see a
    // triangle, or whose way passes near a triangle's edge, are left out.
    void expectStacksEmpty() const {
        ASSERT_EQ(tools.stackCount, 4);
        for (int i = 0; i < tools.stackCount; i++)
            EXPECT_EQ(tools.stacks[i].top, -1) << i;
    }
    struct Sample {
        int crossed;
        rgb ratio;
    };
    std::vector<Sample> samples(std::vector<Tri> const& tris) const {
        std::vector<Sample> out;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                vec d(x + 0.5f - W / 2.0f, y + 0.5f - H / 2.0f, focal);
                const vec p = d * (10.0f / d.z);
                bool clear = true, skip = false;
                int crossed = 0;
                for (size_t i = 0; i < tris.size(); i++) {
                    bool c1 = true;
                    if (crosses(vec(0, 0, 0), p, tris[i], 0.05f, c1) || !c1) skip = true;
                    bool c2 = true;
                    if (crosses(p, lightAt, tris[i], 0.05f, c2)) crossed |= 1 << i;
                    clear = clear && c2;
                }
                if (skip || !clear) continue;
                rgb const& a = bare[y * W + x];
                rgb const& b = shaded[y * W + x];
                if (a.r < 1e-3f) continue; // the floor is lit everywhere in view
                out.push_back(Sample{crossed, rgb(b.r / a.r, b.g / a.g, b.b / a.b)});
            }
        return out;
    }

    FakeHost host; // outlives the instance
    LwCoreTools tools;
    LightFarPoint light{};
    b_total opaque;
    SurfaceDefault white;
    s_black black;
    ShapeInfinitePlane floor{vec(0.0f, 0.0f, -1.0f), -10.0f}; // z = 10, facing the eye
    std::vector<ShapeTriangle> shapes;
    ObjectHolder* group = nullptr;
    std::vector<rgb> bare, shaded;
};

// Two triangles halfway between light and floor, one facing the floor and one the light, over a
// host node material answering refraction (0.5, 0.25, 1) and transparency 0.8. A shadow ray
// enters the first from its front: the light through it is refraction x transparency. The
// second it leaves by its back: it passes whole. The host is handed the surface's material index.
TEST_F(HostBlendRender, NodeMaterialFiltersLightEnteringItsFront) {
    host.nodeAnswerCount = 13;
    const double answer[13] = {0.9, 0.9, 0.9, 0.1, 0.1, 0.1, 0.3, 0.3, 0.3, 0.5, 0.25, 1.0, 0.8};
    std::copy(answer, answer + 13, host.nodeAnswer);
    t_lw_node_nodal node(&host, &host, nullptr, 0, 100);
    b_lw_material material(&node, 65);
    // Normals by the corners' order: +z (towards the floor) and -z (towards the light).
    const std::vector<Tri> tris = {{vec(-2.5f, -1.0f, 7.0f), vec(-1.5f, -1.0f, 7.0f), vec(-2.0f, 1.0f, 7.0f)},
                                   {vec(0.0f, -1.0f, 7.0f), vec(0.5f, 1.0f, 7.0f), vec(1.0f, -1.0f, 7.0f)}};
    addAndRender(tris, {&black, &black}, {&material, &material});
    ASSERT_EQ(shapes[0].n.z > 0.0f, true);
    ASSERT_EQ(shapes[1].n.z < 0.0f, true);

    int inShadow = 0, behindBack = 0, open = 0;
    for (Sample const& s : samples(tris)) {
        rgb want(1.0f, 1.0f, 1.0f);
        if (s.crossed & 1)
            want = rgb(0.4f, 0.2f, 0.8f), inShadow++;
        else if (s.crossed & 2)
            behindBack++;
        else
            open++;
        EXPECT_NEAR(s.ratio.r, want.r, 1e-3f) << s.crossed;
        EXPECT_NEAR(s.ratio.g, want.g, 1e-3f) << s.crossed;
        EXPECT_NEAR(s.ratio.b, want.b, 1e-3f) << s.crossed;
    }
    EXPECT_GT(inShadow, 20);
    EXPECT_GT(behindBack, 10);
    EXPECT_GT(open, 100);
    EXPECT_GT(host.nodeCalls, 0);
    EXPECT_EQ(host.lastNodal.hit.flags, 65); // no special map adds bits
    EXPECT_EQ(host.notCurrent, 0);
    expectStacksEmpty();
}

// A host surface shader as the shadow blend: the light through the surface is the transparency
// the shader leaves in the record (0.4, over the prepared 0.9), whichever side the shadow ray
// crosses; two such surfaces one behind the other let through 0.4 x 0.4. The host is told the
// record is a shadow ray's.
TEST_F(HostBlendRender, SurfaceShaderPassesItsTransparency) {
    host.shaderTransparency = 0.4;
    LwShaderAccessExt prepared{};
    prepared.prepared.transparency = 0.9;
    b_lw_shadermeister shader(prepared, nullptr, &host, 100);
    const std::vector<Tri> tris = {
        {vec(-2.5f, -1.0f, 7.0f), vec(-1.5f, -1.0f, 7.0f), vec(-2.0f, 1.0f, 7.0f)},
        {vec(-2.5f, -1.0f, 6.0f), vec(-2.0f, 1.0f, 6.0f), vec(-1.5f, -1.0f, 6.0f)}};
    addAndRender(tris, {&black, &black}, {&shader, &shader});

    int both = 0, one = 0, open = 0;
    for (Sample const& s : samples(tris)) {
        float want = 1.0f;
        if (s.crossed == 3)
            want = 0.16f, both++;
        else if (s.crossed)
            want = 0.4f, one++;
        else
            open++;
        EXPECT_NEAR(s.ratio.r, want, 1e-3f) << s.crossed;
        EXPECT_NEAR(s.ratio.g, want, 1e-3f) << s.crossed;
        EXPECT_NEAR(s.ratio.b, want, 1e-3f) << s.crossed;
    }
    EXPECT_GT(both, 10);
    EXPECT_GT(one, 5);
    EXPECT_GT(open, 100);
    EXPECT_NE(host.lastShaderIn.hit.flags & LWHIT_SHADOW, 0);
    EXPECT_EQ(host.notCurrent, 0);
    expectStacksEmpty();

    // Standalone the prepared values decide.
    b_lw_shadermeister alone(prepared, nullptr, nullptr, 100);
    RayRoot root(0, 1);
    RayCore ray{};
    ray.root = &root;
    ray.weight = 1.0f;
    rgb filter(1.0f, 0.5f, 1.0f);
    OctTraversBlend walk{&ray, &filter};
    EXPECT_TRUE(alone.smodifycol(walk, 0.0f));
    EXPECT_NEAR(filter.g, 0.45f, 1e-6f);
}

} // namespace
