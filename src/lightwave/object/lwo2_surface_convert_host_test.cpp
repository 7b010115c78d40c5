// The LightWave surface conversion with a host of our own: a surface whose record holds one of
// the host's node handles, or which the host shades itself, is built from the host's shading
// objects and renders the host's answers; without the handle, without a port, or with the
// settings switching the host's nodes off, the surface's own values render.
#include "lightwave/object/lwo2_surface_convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lightwave/object/blend_lw_host.h"
#include "lightwave/object/host_shading.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/test_support/surface_converting.h"
#include "lightwave/test_support/fake_host.h"
#include "shapes/ray_root.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/hit_ray.h"
#include "shading/test_support/same_kind.h"
#include "surfaces/blend_dissolve.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/test_support/surface_scene.h"

namespace {

using Ch = OsLwo2Surface::Channel;

// A host that shades the surfaces it is asked to shade itself, and prepares their records.
class DirectHost : public FakeHost {
public:
    int directShader(const OsLwo2Surface* s) override {
        asked = s;
        return direct;
    }
    int direct = 0;
    const OsLwo2Surface* asked = nullptr;
};

class Preparer : public LwRecordPreparer {
public:
    void initShaderAccess(st_LWShaderAccess* a, void* surface) override {
        seen = surface;
        a->roughness = 0.3; // the host's own value, which the surface does not overwrite
        a->transparency = 0.77;
    }
    void* seen = nullptr;
};

// One surface converted with the host's port, in a group with the default settings.
struct HostConverting : ::testing::Test, SurfaceConverting {
    void SetUp() override {
        host.coreTools = &tools;
        host.preparer = &preparer;
        tools.init(&host);
        tools.initRaytrace(1, 8);
        object.port = &host;
    }
    void TearDown() override { group.free(); }

    // A luminous surface of the colour, nothing else used.
    OsLwo2Surface* surface() {
        OsLwo2Surface* s = info.allocSurface();
        s->color = vec(0.2f, 0.9f, 0.4f);
        s->channels[Ch::chLuminosity].value = 1.0f;
        s->hostId[0] = &hostSurfaceId;
        return s;
    }
    void handle(OsLwo2Surface* s, int list) {
        s->further[list].blocks = reinterpret_cast<OsLwo2BlokElement**>(&nodes[list]);
    }
    // What a camera ray through the middle of a unit ball of the surface sees; the ray that
    // misses the ball sees the black background.
    rgb centre(Surface* s) {
        surftest::TestScene picture;
        picture.sphere(vec(0, 0, 0), 1.0f, s);
        expectRgb(picture.trace(vec(3, 0, 10), vec(0, 0, -1)), rgb(0, 0, 0), 0.0f);
        return picture.trace(vec(0, 0, 10), vec(0, 0, -1));
    }

    DirectHost host;
    LwCoreTools tools;
    Preparer preparer;
    char nodes[OsLwo2Surface::furtherCount] = {};
    char hostSurfaceId = 0;
};

const rgb own(0.2f, 0.9f, 0.4f);         // the luminous surface's colour
const rgb node(0.7f, 0.1f, 0.3f);        // the host node's colour (its first three answers)
const rgb replacement(0.1f, 0.2f, 0.3f); // the host shader's replacement colour

// Each host branch renders the host's answer; the same surface without the handle (or, for the
// direct shader, refused by the host) renders its own luminous colour. The node answers h0..h3 =
// (0.7, 0.1, 0.3, 0.1): a node material's diffuse is (h0, h1, h2) and its specular red h3.
TEST_F(HostConverting, EachHostBranchRendersTheHostsAnswer) {
    host.nodeAnswer[3] = 0.1;
    host.shaderReplacement = 1.0; // the host shader's colour replaces everything
    struct Case {
        const char* name;
        int list; // -1: the host's direct shader
        std::function<void(OsLwo2Surface*)> setup;
        rgb withHost;
    } const cases[] = {
        {"whole surface", OsLwo2Surface::furtherHostSurface, nullptr, rgb(0.8f, 0.1f, 0.3f)},
        // The diffuse node replaces the diffuse layer and leaves out the luminosity.
        {"diffuse", OsLwo2Surface::furtherHostDiffuse, nullptr, node},
        {"specular", OsLwo2Surface::furtherHostSpecular, nullptr, rgb(0.9f, 1.0f, 0.7f)},
        {"reflection", OsLwo2Surface::furtherHostReflection,
         [](OsLwo2Surface* s) { s->channels[Ch::chReflection].value = 0.5f; }, rgb(0.55f, 0.95f, 0.55f)},
        // Half transmitted, and the transmission is the node's colour: the luminosity shines on
        // the opaque half.
        {"transparency", OsLwo2Surface::furtherHostTransparency,
         [](OsLwo2Surface* s) { s->channels[Ch::chTransparency].value = 0.5f; }, rgb(0.45f, 0.5f, 0.35f)},
        {"direct shader", -1, nullptr, replacement},
    };
    for (const Case& c : cases) {
        for (bool withHost : {true, false}) {
            OsLwo2Surface* s = surface();
            if (c.setup) c.setup(s);
            if (withHost && c.list >= 0) handle(s, c.list);
            host.direct = withHost && c.list < 0;
            Surface* made = convert(s);
            ASSERT_NE(made, nullptr) << c.name;
            rgb want = withHost ? c.withHost : own;
            if (!withHost && c.list == OsLwo2Surface::furtherHostReflection)
                want = rgb(0.2f, 0.9f, 0.4f); // a mirror of the black sky
            if (!withHost && c.list == OsLwo2Surface::furtherHostTransparency)
                want = rgb(0.1f, 0.45f, 0.2f); // half of it, the rest the sky
            expectRgb(centre(made), want, 2e-4f);
            if (HasFailure()) FAIL() << c.name << (withHost ? " with the host" : " without");
        }
    }
    EXPECT_GT(host.nodeCalls, 0);
    EXPECT_EQ(host.notCurrent, 0);
    EXPECT_EQ(tools.stacks[0].top, -1);

    // Host node textures switched off: the diffuse node's layer has no texture and renders
    // black, and still keeps the luminosity out.
    config.mesh.overrideSurface = 0x800;
    OsLwo2Surface* s = surface();
    handle(s, OsLwo2Surface::furtherHostDiffuse);
    const long calls = host.nodeCalls;
    expectRgb(centre(convert(s)), rgb(0, 0, 0), 0.0f);
    EXPECT_EQ(host.nodeCalls, calls);
}

// The settings and the object choose: without a port, with host node textures off (0x800), with
// the whole-surface node off (0x2000), flat or plain diffuse surfaces, or a matte object, the
// whole-surface node is not used.
TEST_F(HostConverting, WholeSurfaceNodeOnlyWhereTheSettingsLetIt) {
    const SurfaceLw probeLw(nullptr, false);
    struct Case {
        const char* name;
        int32_t override;
        bool port;
        bool matte;
        bool used;
    } const cases[] = {
        {"plain", 0, true, false, true},        {"no port", 0, false, false, false},
        {"0x800", 0x800, true, false, false},   {"0x2000", 0x2000, true, false, false},
        {"0x8", 0x8, true, false, false},       {"0x400", 0x400, true, false, false},
        {"0x4000", 0x4000, true, false, false}, {"matte", 0, true, true, false},
    };
    for (const Case& c : cases) {
        config.mesh.overrideSurface = c.override;
        object.port = c.port ? &host : nullptr;
        object.texture.matteObject = c.matte;
        OsLwo2Surface* s = surface();
        handle(s, OsLwo2Surface::furtherHostSurface);
        Surface* made = convert(s);
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(sameKind(made, probeLw), c.used) << c.name;
    }
    // Double-sided and an odd diffuse model: the host is told the side, the surface asks for
    // the diffuse map.
    config.mesh.overrideSurface = 0;
    config.mesh.diffuseModel = 1;
    object.port = &host;
    object.texture.matteObject = false;
    OsLwo2Surface* s = surface();
    s->sides = 3;
    handle(s, OsLwo2Surface::furtherHostSurface);
    Surface* made = convert(s);
    ASSERT_TRUE(sameKind(made, probeLw));
    auto* lw = static_cast<SurfaceLw*>(made);
    EXPECT_EQ(lw->side, 0x40);
    EXPECT_EQ(lw->flags, 0x8000 | 0x200000);
    EXPECT_EQ(lw->usesMap(nullptr), 0x2);
    EXPECT_EQ(lw->node->node, &nodes[OsLwo2Surface::furtherHostSurface]);
    EXPECT_EQ(lw->node->budget, 100);
}

// Shadow blends: the host's shader, then its node material, decide before the surface's own
// values; a dissolved object wraps either.
TEST_F(HostConverting, ShadowBlendsOfTheHost) {
    const b_lw_material probeMaterial(nullptr, 0);
    const LwShaderAccessExt empty{};
    const b_lw_shadermeister probeShader(empty, nullptr, nullptr, 0);
    const b_dissolve probeDissolve(nullptr, 0, 0.0f);
    const b_sssuperficial probeSuperficial(0, nullptr, 0); // light passes from behind

    OsLwo2Surface* s = surface();
    s->channels[Ch::chTransparency].value = 0.25f;
    handle(s, OsLwo2Surface::furtherHostSurface);
    Blend* b = blend(s);
    ASSERT_TRUE(sameKind(b, probeMaterial));
    EXPECT_EQ(static_cast<b_lw_material*>(b)->materialIndex, 1);
    s->sides = 3;
    EXPECT_EQ(static_cast<b_lw_material*>(blend(s))->materialIndex, 65);

    // The host shades the surface itself: only the transparency is copied over the record the
    // host prepared.
    host.direct = 1;
    b = blend(s);
    ASSERT_TRUE(sameKind(b, probeShader));
    EXPECT_EQ(host.asked, s);
    EXPECT_EQ(preparer.seen, &hostSurfaceId);
    const st_LWShaderAccess& rec = static_cast<b_lw_shadermeister*>(b)->shader.prepared;
    EXPECT_DOUBLE_EQ(rec.transparency, 0.25);
    EXPECT_DOUBLE_EQ(rec.roughness, 0.3);
    EXPECT_EQ(rec.color[1], 0.0);
    EXPECT_EQ(rec.luminous, 0.0);
    // The table holds the host's transparency and whole-surface nodes, nothing else.
    const LwSurfaceTextures& t = static_cast<b_lw_shadermeister*>(b)->shader.textures;
    for (int i = 0; i < LwSurfaceTextures::slotCount; i++)
        EXPECT_EQ(t.slot[i] != nullptr, i == LwSurfaceTextures::slotHostSurface) << i;

    object.dissolve = 0.5f;
    b = blend(s);
    ASSERT_TRUE(sameKind(b, probeDissolve));
    EXPECT_TRUE(sameKind(static_cast<b_dissolve*>(b)->inner, probeShader));

    // Neither: a host transparency node lets light through as transparency x node colour.
    host.direct = 0;
    object.dissolve = 0.0f;
    OsLwo2Surface* glass = surface();
    glass->channels[Ch::chTransparency].value = 0.5f;
    handle(glass, OsLwo2Surface::furtherHostTransparency);
    b = blend(glass);
    ASSERT_TRUE(sameKind(b, probeSuperficial));
    RayRoot root(0, 3);
    RayCore at = hitRay();
    at.root = &root;
    at.weight = 1.0f;
    rgba through;
    static_cast<b_superficial*>(b)->texture->getcol(&through, at);
    expectRgb(through, rgb(0.35f, 0.05f, 0.15f), 1e-6f);
    // An opaque surface with a transparency node is not opaque to shadows.
    OsLwo2Surface* opaque = surface();
    handle(opaque, OsLwo2Surface::furtherHostTransparency);
    EXPECT_TRUE(sameKind(blend(opaque), probeSuperficial));
    opaque->further[OsLwo2Surface::furtherHostTransparency].blocks = nullptr;
    EXPECT_FALSE(sameKind(blend(opaque), probeSuperficial));
}

// The host's direct shader replaces the layered surface: its record holds the surface's values
// over the host's own, and its table the channel textures and the host's nodes.
TEST_F(HostConverting, DirectShaderRecordAndTable) {
    const SurfaceLwShaderMeister probe(LwShaderAccessExt{}, nullptr, nullptr, 0);
    host.direct = 1;
    config.mesh.overrideSurface = 0;
    OsLwo2Surface* s = surface();
    s->channels[Ch::chDiffuse].value = 0.6f;
    s->channels[Ch::chTransparency].value = 0.2f;
    s->channels[Ch::chRefractionIndex].value = 1.5f;
    s->channels[Ch::chBump].value = 0.7f;
    OsLwo2BlokElement* b = s->allocBlok(); // a diffuse image block without image
    b->channel = lwoId("DIFF");
    ASSERT_TRUE(s->loadBloks());
    handle(s, OsLwo2Surface::furtherHostDiffuse);
    handle(s, OsLwo2Surface::furtherHostReflection);
    Surface* made = convert(s);
    ASSERT_TRUE(sameKind(made, probe));
    auto* shader = static_cast<SurfaceLwShaderMeister*>(made);
    const st_LWShaderAccess& rec = shader->shader.prepared;
    EXPECT_DOUBLE_EQ(rec.color[0], 0.2f);
    EXPECT_DOUBLE_EQ(rec.color[1], 0.9f);
    EXPECT_DOUBLE_EQ(rec.luminous, 1.0);
    EXPECT_DOUBLE_EQ(rec.diffuse, 0.6f);
    EXPECT_DOUBLE_EQ(rec.transparency, 0.2f);
    EXPECT_DOUBLE_EQ(rec.eta, 1.5);
    EXPECT_DOUBLE_EQ(rec.bumpHeight, 0.7f);
    EXPECT_DOUBLE_EQ(rec.roughness, 0.3);
    EXPECT_EQ(shader->port, &host);
    EXPECT_EQ(shader->budget, 100);
    const LwSurfaceTextures& t = shader->shader.textures;
    EXPECT_NE(t.slot[LwSurfaceTextures::slotDiffuse], nullptr);      // the block
    EXPECT_EQ(t.slot[LwSurfaceTextures::slotTransparency], nullptr); // a plain value
    EXPECT_EQ(t.slot[LwSurfaceTextures::slotColor], nullptr);
    EXPECT_NE(t.slot[LwSurfaceTextures::slotHostDiffuse], nullptr);
    EXPECT_NE(t.slot[LwSurfaceTextures::slotHostReflection], nullptr);
    EXPECT_EQ(t.slot[LwSurfaceTextures::slotHostSpecular], nullptr);
    // Host node textures switched off: the node slots stay empty.
    config.mesh.overrideSurface = 0x800;
    shader = static_cast<SurfaceLwShaderMeister*>(convert(s));
    ASSERT_TRUE(sameKind(shader, probe));
    EXPECT_EQ(shader->shader.textures.slot[LwSurfaceTextures::slotHostDiffuse], nullptr);
    // Without a port nothing asks the host.
    object.port = nullptr;
    host.asked = nullptr;
    EXPECT_FALSE(sameKind(convert(s), probe));
    EXPECT_EQ(host.asked, nullptr);
}

} // namespace
