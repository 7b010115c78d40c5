#include "lightwave/object/lw_surface_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/skyportal.h"
#include "shapes/oset_render_info.h"
#include "platform/text_stream.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "surfaces/colour_ops.h"
#include "surfaces/test_support/surface_scene.h"

namespace {

using Ch = OsLwo2Surface::Channel;

// An object's surfaces, a mesh tag table of one slot per surface and the group they compile into.
struct Object {
    Object() { info.addUse(); }
    OsLwo2Surface* surface(vec colour, float diffuse) {
        OsLwo2Surface* s = info.allocSurface();
        s->color = colour;
        s->channels[Ch::chDiffuse].value = diffuse;
        return s;
    }
    // One slot per surface, then the update.
    void update(float time, const Lwo2SurfaceItem* item = nullptr, PGTextStream* debug = nullptr) {
        if (info.surfaceTable.empty()) {
            info.allocSurfacesTab(0);
            for (uint64_t i = 0; i < info.surfaceCount(); ++i)
                info.surfaceTable[i] = info.surfaceRecord(i);
        }
        for (uint64_t i = tags.tags.count; i < info.surfaceCount(); ++i)
            tags.tags.getNew(i);
        lwo2UpdateSurfaces(source, &tags, time, &info, item, placement, nullptr, debug);
    }
    MLWSurface* node(unsigned long i) { return static_cast<MLWSurface*>(tags.tags.at(i)->material.get()); }
    Surface* compile(unsigned long i) { return node(i)->getSurface(ctx); }

    wsettings settings;
    OsMeshConfig config{settings};
    ObjectHolder group;
    Lwo2ClipList clips;
    Lwo2SurfaceSource source{&group, &config, &clips};
    Lwo2SurfaceInfo info;
    Mesh::TagsHolder tags;
    OsetRenderInfo placement{vec(0, 0, 0), vec(1, 1, 1), axis::identity()};
    MShaderCompileContext ctx{&group, config, 0, nullptr};
};

// A text stream that keeps its lines.
class Lines : public PGTextStream {
public:
    PGTextStream& operator<<(const char* text) override {
        line += text;
        return *this;
    }
    PGTextStream& operator<<(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) lines.push_back(line), line.clear();
        return *this;
    }
    std::string line;
    std::vector<std::string> lines;
};

TEST(LwSurfaceNode, AnswersWithTheConversion) {
    Object o;
    OsLwo2Surface* dull = o.surface(vec(0.25f, 0.5f, 1.0f), 1.0f);
    OsLwo2Surface* lit = o.surface(vec(1, 1, 1), 0.0f);
    lit->channels[Ch::chLuminosity].value = 0.5f;
    o.update(0.0f);
    ASSERT_EQ(o.tags.tags.count, 2u);
    MLWSurface* n = o.node(0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->surface, dull);
    EXPECT_EQ(o.tags.tags.at(0)->clipMap.get(), n);

    // Emission weight by the luminosity channel.
    MSurfaceLightInfo light;
    n->getSurfaceLightInfo(light);
    EXPECT_EQ(light.amount, 0.0f);
    o.node(1)->getSurfaceLightInfo(light);
    EXPECT_EQ(light.amount, 1.0f);
    EXPECT_EQ(light.group, 0);

    // The base colour is made once and shared with the surface.
    sh_node_extra_data a, b;
    n->getNodeExtras(o.ctx, a, 0);
    n->getNodeExtras(o.ctx, b, 7);
    ASSERT_NE(a.texture, nullptr);
    EXPECT_EQ(a.texture, b.texture);
    rgb k;
    ASSERT_TRUE(a.texture->color(&k));
    EXPECT_TRUE(surftest::near(k, rgb(0.25f, 0.5f, 1.0f), 0.0f));
    EXPECT_NE(n->getSurface(o.ctx), nullptr);
    EXPECT_EQ(n->shares.colorTexture, a.texture);

    EXPECT_EQ(n->getToneMapper(o.ctx), nullptr);
    EXPECT_EQ(n->getEnvironment(o.ctx), nullptr);
    EXPECT_EQ(n->postProcess(nullptr, nullptr), 0);
    EXPECT_NE(n->getBlend(o.ctx), nullptr);
    // No clip map anywhere: no clip texture.
    EXPECT_EQ(n->getTexture(o.ctx), nullptr);
}

TEST(LwSurfaceUpdate, SlotsPortalsFlagsAndTrace) {
    Object o;
    OsLwo2Surface* s = o.surface(vec(1, 1, 1), 1.0f);
    o.surface(vec(1, 1, 1), 1.0f)->sides = 3;

    // Two lights behind one portal record set: an entry per enabled portal of positive
    // importance, photons first.
    SurfaceExtHolder holder;
    SkyportalData* data = new SkyportalData(&holder);
    auto* sun = new SkyportalLightData(&holder, data, "Sun", reinterpret_cast<void*>(uintptr_t(0x20000001)));
    auto* lamp =
        new SkyportalLightData(&holder, data, "Lamp", reinterpret_cast<void*>(uintptr_t(0x2000000a)));
    sun->photons.enabled.value = 1;
    sun->photons.importance.value = 0.5;
    sun->caustics.enabled.value = 1;
    sun->caustics.importance.value = 0.0;
    lamp->photons.enabled.value = 0;
    lamp->photons.importance.value = 0.8; // disabled: no entry
    lamp->caustics.enabled.value = 1;
    lamp->caustics.importance.value = 0.25;
    s->skyPortal = data;

    Lines debug;
    o.update(0.0f, nullptr, &debug);
    EXPECT_EQ(debug.lines, std::vector<std::string>{"DBG lwo2 updater start"});
    Mesh::SurfaceSkyportals* portals = o.tags.tags.at(0)->skyportals.get();
    ASSERT_NE(portals, nullptr);
    ASSERT_EQ(portals->entries.size(), 2u);
    EXPECT_STREQ(portals->entries[0].light.c_str(), "lw:20000001");
    EXPECT_EQ(portals->entries[0].kind, 0);
    EXPECT_FLOAT_EQ(portals->entries[0].importance, 0.5f);
    EXPECT_STREQ(portals->entries[1].light.c_str(), "lw:2000000A");
    EXPECT_EQ(portals->entries[1].kind, 1);
    EXPECT_FLOAT_EQ(portals->entries[1].importance, 0.25f);
    EXPECT_EQ(o.tags.tags.at(1)->skyportals.get(), nullptr);
    EXPECT_EQ(o.tags.tags.at(0)->flags & 0x20, 0u);
    EXPECT_EQ(o.tags.tags.at(1)->flags & 0x20, 0x20u);

    // An item clip map read through UV coordinates asks every slot for them; each update gives
    // every slot a new node.
    MLWSurface* before = o.node(0);
    before->addUse();
    OsLwo2TextureBloks clip;
    clip.add()->projection = OsLwo2BlokElement::projUv;
    ASSERT_TRUE(clip.init());
    Lwo2SurfaceItem item{&clip, &o.clips};
    o.update(0.0f, &item);
    for (unsigned long i = 0; i < 2; ++i)
        EXPECT_EQ(o.tags.tags.at(i)->flags & 0x2, 0x2u) << i;
    EXPECT_NE(o.node(0), before);
    EXPECT_EQ(before->getUseCount(), 1u);
    before->dropUse();
    EXPECT_EQ(o.node(0)->item, &item);
    // The item's clip map is the node's texture.
    EXPECT_NE(o.node(0)->getTexture(o.ctx), nullptr);

    // Without a surface table nothing is filled, but the trace is written.
    Object empty;
    Lines quiet;
    lwo2UpdateSurfaces(empty.source, &empty.tags, 0.0f, nullptr, nullptr, empty.placement, nullptr, &quiet);
    EXPECT_EQ(quiet.lines.size(), 1u);
    // The records belong to no holder list here; they go with the test, and the data with them.
    delete sun;
    delete lamp;
}

// ---------------------------------------------------------------- rendered

// Five unit spheres in a row, one converted surface each, in front of a luminous blue wall, a
// luminous green ceiling above the camera (seen only in reflections) and a point light up and to
// the right; parallel camera rays along -z, one per pixel.
struct Row {
    static constexpr int W = 150, H = 30; // 10 pixels per unit, x in [-7.5, 7.5], y in [-1.5, 1.5]
    static constexpr float I = 3200.0f;
    const vec lightAt{40.0f, 0.0f, 40.0f};

    Row() {
        light.reset(new surftest::PointLight(lightAt, rgb(I, I, I)));
        scene.light(light.get());
    }
    vec pixelOrigin(int x, int y) const {
        return vec(-7.5f + (static_cast<float>(x) + 0.5f) / 10.0f,
                   -1.5f + (static_cast<float>(y) + 0.5f) / 10.0f, 10.0f);
    }
    void render() {
        image.assign(W * H, rgb(0, 0, 0));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                image[y * W + x] = scene.trace(pixelOrigin(x, y), vec(0, 0, -1));
    }
    // The mean over the pixels whose rays pass within r of (cx, 0) of the picture, and the mean of
    // what the function expects there.
    template <class F> void region(float cx, float r, F expected, rgb& got, rgb& want) const {
        got = want = rgb(0, 0, 0);
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const vec o = pixelOrigin(x, y);
                const float dx = o.x - cx, dy = o.y;
                if (dx * dx + dy * dy > r * r) continue;
                got = add(got, image[y * W + x]);
                want = add(want, expected(o));
                ++n;
            }
        got = scaled(got, 1.0f / static_cast<float>(n));
        want = scaled(want, 1.0f / static_cast<float>(n));
    }
    // Irradiance from the light at the point of the sphere at (cx, 0, 0) that the ray from o hits.
    float irradiance(float cx, vec o) const {
        const float dx = o.x - cx, dy = o.y;
        const vec p(o.x, o.y, std::sqrt(std::fmax(0.0f, 1.0f - dx * dx - dy * dy)));
        const vec n(dx, dy, p.z);
        const vec d = lightAt - p;
        const float r2 = dot(d, d);
        return I * std::fmax(0.0f, dot(n, d) / std::sqrt(r2)) / r2;
    }

    surftest::TestScene scene;
    std::unique_ptr<surftest::PointLight> light;
    std::vector<rgb> image;
};

TEST(LwSurfaceRender, EachChannelShowsInItsRegion) {
    Object o;
    o.surface(vec(1, 1, 1), 1.0f);        // 0: full diffuse
    o.surface(vec(1, 0.5f, 0.25f), 0.4f); // 1: diffuse level 0.4
    OsLwo2Surface* glow = o.surface(vec(0.2f, 0.4f, 0.6f), 0.0f);
    glow->channels[Ch::chLuminosity].value = 0.7f; // 2: luminosity
    OsLwo2Surface* mirror = o.surface(vec(1, 1, 1), 0.0f);
    mirror->channels[Ch::chReflection].value = 0.5f; // 3: reflection
    OsLwo2Surface* glass = o.surface(vec(1, 0, 0), 1.0f);
    glass->channels[Ch::chTransparency].value = 0.6f; // 4: transparency
    glass->channels[Ch::chRefractionIndex].value = 1.0f;
    OsLwo2Surface* wall = o.surface(vec(0, 0, 1), 0.0f);
    wall->channels[Ch::chLuminosity].value = 1.0f;
    OsLwo2Surface* ceiling = o.surface(vec(0, 1, 0), 0.0f);
    ceiling->channels[Ch::chLuminosity].value = 1.0f;
    o.update(0.0f);

    Row row;
    const float xs[5] = {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f};
    for (int i = 0; i < 5; ++i) {
        Surface* s = o.compile(static_cast<unsigned long>(i));
        ASSERT_NE(s, nullptr) << i;
        row.scene.sphere(vec(xs[i], 0, 0), 1.0f, s);
    }
    row.scene.plane(vec(0, 0, -5), vec(0, 0, 1), o.compile(5));
    row.scene.plane(vec(0, 0, 20), vec(0, 0, -1), o.compile(6));
    row.render();

    rgb got, want;
    // Diffuse: the light's irradiance times colour and level, brighter on the side facing it.
    row.region(
        -6.0f, 0.3f,
        [&](vec p) {
            float e = row.irradiance(-6.0f, p);
            return rgb(e, e, e);
        },
        got, want);
    EXPECT_TRUE(surftest::near(got, want, 0.01f * want.r)) << "full diffuse";
    EXPECT_GT(want.r, 0.5f);
    row.region(
        -3.0f, 0.3f,
        [&](vec p) {
            float e = 0.4f * row.irradiance(-3.0f, p);
            return rgb(e, 0.5f * e, 0.25f * e);
        },
        got, want);
    EXPECT_TRUE(surftest::near(got, want, 0.01f * want.r)) << "diffuse level";
    rgb right, left, unused;
    row.region(
        -5.5f, 0.2f, [](vec) { return rgb(0, 0, 0); }, right, unused);
    row.region(
        -6.5f, 0.2f, [](vec) { return rgb(0, 0, 0); }, left, unused);
    EXPECT_GT(right.r, 1.5f * left.r) << "the side facing the light is the lit one";

    // Luminosity: the colour times the level, whatever the light.
    row.region(
        0.0f, 0.8f, [](vec) { return rgb(0.14f, 0.28f, 0.42f); }, got, want);
    EXPECT_TRUE(surftest::near(got, want, 1e-4f)) << "luminosity";

    // Reflection: half of the green ceiling straight above.
    row.region(
        3.0f, 0.3f, [](vec) { return rgb(0, 0.5f, 0); }, got, want);
    EXPECT_TRUE(surftest::near(got, want, 1e-4f)) << "reflection";

    // Transparency: 0.6 of the blue wall behind, 0.4 of the red diffuse.
    row.region(
        6.0f, 0.3f, [&](vec p) { return rgb(0.4f * row.irradiance(6.0f, p), 0, 0.6f); }, got, want);
    EXPECT_TRUE(surftest::near(got, want, 0.01f)) << "transparency";

    // Between the spheres: the wall.
    row.region(
        -4.5f, 0.2f, [](vec) { return rgb(0, 0, 1); }, got, want);
    EXPECT_TRUE(surftest::near(got, want, 1e-6f)) << "wall";
}

// An animated diffuse level: the update at each frame changes what is rendered.
TEST(LwSurfaceRender, UpdateFollowsTheEnvelopes) {
    Object o;
    OsLwo2Surface* s = o.surface(vec(1, 1, 1), 1.0f);
    Envelope* e = o.info.allocEnvelope();
    e->core.identifier = 7;
    e->core.addkey()->init(0.2f, 0.0f, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
    e->core.addkey()->init(1.0f, 1.0f, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
    s->channels[Ch::chDiffuse].envelope = 7;

    rgb at[2];
    for (int frame = 0; frame < 2; ++frame) {
        o.update(static_cast<float>(frame));
        Row row;
        row.scene.sphere(vec(0, 0, 0), 1.0f, o.compile(0));
        row.render();
        rgb want;
        row.region(
            0.0f, 0.3f,
            [&](vec p) {
                float k = row.irradiance(0.0f, p);
                return rgb(k, k, k);
            },
            at[frame], want);
        const float level = frame ? 1.0f : 0.2f;
        EXPECT_TRUE(surftest::near(at[frame], scaled(want, level), 0.01f * want.r)) << frame;
    }
    EXPECT_NEAR(at[1].r / at[0].r, 5.0f, 0.01f);
}

} // namespace
