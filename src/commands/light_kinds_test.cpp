#include "commands/light_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/wsettings.h"
#include "lights/area_lights.h"
#include "lights/fade_wrappers.h"
#include "lights/light.h"
#include "lights/light_anim.h"
#include "lights/light_group.h"
#include "lights/light_test_support.h"
#include "lights/light_wrappers.h"
#include "lights/phy_sky.h"
#include "lights/phy_sun_texture.h"
#include "lights/point_lights.h"
#include "lights/shadow_map.h"
#include "lights/shadow_map_light.h"
#include "lights/shape_lights.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/surface_filter.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/test_support/kept_entry.h"
#include "script/nesting_budget.h"
#include "script/symbols_stack.h"
#include "script/vertex_map_base.h"
#include "lights/background_lights.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"

namespace {

class LightCommands : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        shadowMap = new ShadowMap(*w->scene(), vec(1, 2, 3), 8, 4);
        shadowEntry = new KeptEntry(shadowMap);
        auto* sm = new sl_shadowmap;
        sm->setsharedlink(SharedHolderLinkBase(shadowEntry));
        parser->replace_symbol(nullptr, SymbolName("sm"), new ScriptSymbol(sm));
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        auto* foreign = new sl_light;
        foreign->setdata(&foreignLight);
        foreign->setHolder(other, other->handle);
        parser->symbh()->replace("foreign", new ScriptSymbol(foreign));
    }
    void TearDown() override {
        w->scene()->sh().initHolder();
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
        delete shadowEntry;
        delete shadowMap;
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // The group's lights in the order they were added.
    std::vector<Light*> lights() {
        std::vector<Light*> out;
        MultiAllocatorSmallBase::Pointer p;
        if (!group()->lights.init_firstl(&p)) return out;
        for (LightInfo* e = group()->lights.current(&p); e; e = group()->lights.next(&p))
            out.push_back(e->light);
        return out;
    }
    // Runs the statements, which must succeed.
    void ok(const std::string& statements) {
        int result = 1;
        std::string out = run(statements, &result);
        ASSERT_EQ(result, 0) << statements << "\n" << out;
    }
    // Runs each statement, which must fail with its message.
    struct Failing {
        const char* statement;
        const char* message;
    };
    template <size_t N> void expectFailing(Failing const (&cases)[N]) {
        for (Failing const& c : cases) {
            int result = 0;
            std::string out = run(c.statement, &result);
            EXPECT_EQ(result, 1) << c.statement;
            EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
        }
    }
    // Runs the statement, which must succeed and add one light: that light.
    Light* added(const std::string& statement) {
        size_t before = lights().size();
        int result = 1;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 0) << statement << "\n" << out;
        std::vector<Light*> all = lights();
        if (all.size() != before + 1) {
            ADD_FAILURE() << statement << " added " << all.size() - before << " lights";
            return nullptr;
        }
        return all.back();
    }
    // The light a symbol of the default group holds (null when none).
    Light* symbolLight(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        Light* l = nullptr;
        return s && s->core->get(l, group()) ? l : nullptr;
    }
    Texture* symbolTexture(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        Texture* t = nullptr;
        return s && s->core->get(t, group()) ? t : nullptr;
    }
    static float power(Light const* l) {
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        l->powerInfo(info);
        return info.power;
    }

    ShadowMap* shadowMap = nullptr;
    KeptEntry* shadowEntry = nullptr;
    LightFarPoint foreignLight;
};

void expectVec(vec const& got, vec const& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}

// Every colour kind here is given (1, 2, 3), whose mean is 2. The power reports tell the kinds
// apart: a point without fall-off reports -mean, with fall-off +mean; a directional point a
// quarter of that (it lights one half-space); a spot -mean/2 x (1 - cos outer angle); lights
// without a position or power report 0.
TEST_F(LightCommands, EachKindMakesItsLightWhereTheArgumentsPutIt) {
    struct Case {
        const char* statement;
        float power;
        bool positioned;
        vec position;
        bool shadows;
    };
    const float spot05 = -(1.0f - std::cos(0.5f)); // -2/2 x (1 - cos 0.5)
    const float spot08 = -(1.0f - std::cos(0.8f));
    const Case cases[] = {
        {"lightAdd point (1, 2, 3), (1, 2, 3);", -2.0f, true, vec(1, 2, 3), true},
        {"lightAdd fadePoint (4, 5, 6), (1, 2, 3);", 2.0f, true, vec(4, 5, 6), true},
        {"lightAdd dirPoint (0, 0, 5), (0, 0, -2), (1, 2, 3);", -0.5f, true, vec(0, 0, 5), true},
        {"lightAdd fadeDirPoint (0, 0, 5), (0, 0, -2), (1, 2, 3);", 0.5f, true, vec(0, 0, 5), true},
        {"lightAdd spot (0, 1, 5), (0, 0, -3), (1, 2, 3), 0.5;", spot05, true, vec(0, 1, 5), true},
        {"lightAdd spot (0, 1, 5), (0, 0, -3), (1, 2, 3), 0.5, 0.8;", spot08, true, vec(0, 1, 5), true},
        {"lightAdd parallel (0, 3, 4), (1, 2, 3);", 0.0f, false, vec(0, 0, 0), true},
        // The shadow map's own position; its strength (the path starts are told it negated).
        {"lightAdd shadowMapPoint sm, (1, 2, 3);", 2.0f, true, vec(1, 2, 3), true},
        // Light from everywhere casts no shadows.
        {"lightAdd ambient (1, 2, 3);", 0.0f, false, vec(0, 0, 0), false},
    };
    for (const Case& c : cases) {
        Light* l = added(c.statement);
        if (!l) continue;
        EXPECT_NEAR(power(l), c.power, 1e-6f) << c.statement;
        vec at(9, 9, 9);
        EXPECT_EQ(l->getPosition(&at, 0.5f), c.positioned) << c.statement;
        if (c.positioned) expectVec(at, c.position, c.statement);
        EXPECT_FALSE(l->flags & (LIGHTF_ANIMATED | LIGHTF_TEXTURED)) << c.statement;
        EXPECT_EQ((l->flags & LIGHTF_SHADOWS) != 0, c.shadows) << c.statement;
        expectVec(vec(l->words.color.r, l->words.color.g, l->words.color.b), vec(1, 2, 3), c.statement);
    }
    EXPECT_EQ(group()->lightCount(), sizeof(cases) / sizeof(cases[0]));
}

TEST_F(LightCommands, DirectionsAndAnglesAreStoredAsTheLightsUseThem) {
    auto* spot = static_cast<LightSpot*>(added("lightAdd spot (0, 0, 5), (0, 0, -3), (1, 1, 1), 0.5;"));
    ASSERT_NE(spot, nullptr);
    expectVec(spot->direction, vec(0, 0, -1), "spot direction");
    // Without a soft end the edge is hard: both cones are the spot angle.
    EXPECT_FLOAT_EQ(spot->cosInner, std::cos(0.5f));
    EXPECT_FLOAT_EQ(spot->cosOuter, std::cos(0.5f));
    spot = static_cast<LightSpot*>(added("lightAdd spot (0, 0, 5), (3, 0, 0), (1, 1, 1), 0.25, 0.5;"));
    ASSERT_NE(spot, nullptr);
    expectVec(spot->direction, vec(1, 0, 0), "spot direction");
    EXPECT_FLOAT_EQ(spot->cosInner, std::cos(0.25f));
    EXPECT_FLOAT_EQ(spot->cosOuter, std::cos(0.5f));

    auto* dir =
        static_cast<LightFarPointOnPlane*>(added("lightAdd dirPoint (0, 0, 5), (3, 0, 4), (1, 1, 1);"));
    ASSERT_NE(dir, nullptr);
    expectVec(dir->normal, vec(0.6f, 0, 0.8f), "emission normal");
    auto* faded =
        static_cast<l_fadedpoint*>(added("lightAdd fadeDirPoint (0, 0, 5), (0, -2, 0), (1, 1, 1);"));
    ASSERT_NE(faded, nullptr);
    expectVec(faded->normal, vec(0, -1, 0), "emission normal");

    // A parallel light gives the unit direction toward itself from anywhere.
    Light* sun = added("lightAdd parallel (0, 3, 4), (1, 1, 1);");
    ASSERT_NE(sun, nullptr);
    vec d;
    EXPECT_TRUE(sun->getDirection(vec(7, -3, 2), &d, 0.5f));
    expectVec(d, vec(0, 0.6f, 0.8f), "parallel direction");

    auto* mapped = static_cast<LightShadowMap*>(added("lightAdd shadowMapPoint sm, (1, 1, 1);"));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->map, shadowMap);
    // The group keeps the map's registry entry in use for as long as it lives.
    EXPECT_EQ(shadowEntry->useCount, 2); // the symbol's and the group's
}

// The samples a motion channel holds, in order.
std::vector<vec> channelKeys(LightPosBase const* l, int channel) {
    interpolator<vec, 1> const* c = l->motion->channel(channel);
    return std::vector<vec>(c->keys(), c->keys() + c->count);
}

// Animated arguments: the light carries all samples behind it (the static value is the middle
// one); samples that are all equal make no motion.
TEST_F(LightCommands, SampledPositionsMoveTheLight) {
    auto* l = static_cast<LightPos*>(added("lightAdd point {(0, 0, 0), (2, 0, 0), (4, 0, 0)}, (1, 1, 1);"));
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->flags & LIGHTF_ANIMATED);
    EXPECT_EQ(l->motion->offset[0], 16);
    std::vector<vec> keys = channelKeys(l, 0);
    ASSERT_EQ(keys.size(), 3u);
    expectVec(keys[0], vec(0, 0, 0), "first sample");
    expectVec(keys[2], vec(4, 0, 0), "last sample");
    // Neither of the other channels was given: they take no room.
    EXPECT_EQ(l->motion->offset[1], l->motion->offset[2]);

    // Five evenly spaced samples along x: the shutter runs from the second to the fourth.
    l = static_cast<LightPos*>(
        added("lightAdd fadePoint {(0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0)}, (1, 1, 1);"));
    ASSERT_NE(l, nullptr);
    vec at;
    l->getPosition(&at, 0.0f);
    expectVec(at, vec(1, 0, 0), "start of the shutter");
    l->getPosition(&at, 1.0f);
    expectVec(at, vec(3, 0, 0), "end of the shutter");

    Light* still = added("lightAdd point {(1, 1, 1), (1, 1, 1), (1, 1, 1)}, (1, 1, 1);");
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->flags & LIGHTF_ANIMATED);
    still->getPosition(&at, 0.0f);
    expectVec(at, vec(1, 1, 1), "still light");

    // A turning spot keeps its axis samples in channel 2 and stands where its one position is.
    auto* spot = static_cast<LightSpot*>(
        added("lightAdd spot (0, 0, 5), {(0, 0, -1), (2, 0, 0), (0, 0, 4)}, (1, 1, 1), 0.5;"));
    ASSERT_NE(spot, nullptr);
    ASSERT_TRUE(spot->flags & LIGHTF_ANIMATED);
    expectVec(spot->direction, vec(1, 0, 0), "middle direction");
    spot->getPosition(&at, 1.0f);
    expectVec(at, vec(0, 0, 5), "spot stays");
    EXPECT_EQ(channelKeys(spot, 2).size(), 3u);

    // The emission normal of a directional point is unit length at every sample.
    auto* dir = static_cast<LightFarPointOnPlane*>(
        added("lightAdd dirPoint (0, 0, 5), {(0, 0, -2), (0, -5, 0)}, (1, 1, 1);"));
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->flags & LIGHTF_ANIMATED);
    // Two samples: the middle one is the second.
    expectVec(dir->normal, vec(0, -1, 0), "middle normal");
    keys = channelKeys(dir, 2);
    ASSERT_EQ(keys.size(), 2u);
    expectVec(keys[0], vec(0, 0, -1), "first normal");
    expectVec(keys[1], vec(0, -1, 0), "second normal");
}

TEST_F(LightCommands, TexturedKindsTakeTheirColourFromTheTexture) {
    ok("texture tx color (0.3, 0.6, 0.9);");
    Texture* tx = symbolTexture("tx");
    ASSERT_NE(tx, nullptr);
    const char* statements[] = {
        "lightAdd pointTextured (1, 0, 0), tx;",
        "lightAdd fadePointTextured (1, 0, 0), tx;",
        "lightAdd dirPointTextured (1, 0, 0), (0, 0, 1), tx;",
        "lightAdd fadeDirPointTextured (1, 0, 0), (0, 0, 1), tx;",
        "lightAdd spotTextured (1, 0, 0), (0, 0, 1), tx, 0.3;",
        "lightAdd parallelTextured (1, 0, 0), tx;",
        "lightAdd shadowMapPointTextured sm, tx;",
        "lightAdd ambientTextured tx;",
    };
    for (const char* s : statements) {
        Light* l = added(s);
        if (!l) continue;
        EXPECT_TRUE(l->flags & LIGHTF_TEXTURED) << s;
        EXPECT_EQ(l->texture(), tx) << s;
        // A constant texture is as strong as its mean colour, the ambient light's weight is 1.
        float intensity = std::string(s).find("ambient") != std::string::npos ? 1.0f : 0.6f;
        EXPECT_NEAR(l->intensity(), intensity, 1e-6f) << s;
    }
}

// The filters wrap a light of the group: they start white with the inner light's flags and keep
// their own factors.
TEST_F(LightCommands, FiltersWrapALightOfTheGroup) {
    ok("light inner dirPoint (0, 0, 5), (0, 0, -1), (1, 1, 1);");
    Light* inner = symbolLight("inner");
    ASSERT_NE(inner, nullptr);
    inner->flags |= LIGHTF_TWO_SIDED; // a flag the wrappers must copy

    auto* fade = static_cast<l_fadedist*>(added("lightAdd fade inner;"));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->inner, inner);
    EXPECT_FLOAT_EQ(fade->multiplier, 1.0f);
    EXPECT_EQ(fade->flags, inner->flags);
    expectVec(vec(fade->words.color.r, fade->words.color.g, fade->words.color.b), vec(1, 1, 1),
              "wrapper colour");
    fade = static_cast<l_fadedist*>(added("lightAdd fade inner, 2;"));
    ASSERT_NE(fade, nullptr);
    EXPECT_FLOAT_EQ(fade->multiplier, 2.0f);

    auto* range = static_cast<LightRangeLimiter*>(added("lightAdd rangeLimiter inner, 3;"));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->inner, inner);
    EXPECT_FLOAT_EQ(range->range2, 9.0f);
    EXPECT_FLOAT_EQ(range->offset, 0.0f);
    range = static_cast<LightRangeLimiter*>(added("lightAdd rangeLimiter inner, 3, 0.25;"));
    ASSERT_NE(range, nullptr);
    EXPECT_FLOAT_EQ(range->offset, 0.25f);

    auto* fake = static_cast<LightFakePhotonEmitter*>(added("lightAdd fakePhotonEmitter inner;"));
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->inner, inner);
    EXPECT_FLOAT_EQ(fake->power, 1.0f);
    fake = static_cast<LightFakePhotonEmitter*>(added("lightAdd fakePhotonEmitter inner, 0.5;"));
    ASSERT_NE(fake, nullptr);
    EXPECT_FLOAT_EQ(fake->power, 0.5f);

    auto* photons = static_cast<LightPhotonMultiplier*>(added("lightAdd photonMultiplier inner, 4;"));
    ASSERT_NE(photons, nullptr);
    EXPECT_EQ(photons->inner, inner);
    EXPECT_FLOAT_EQ(photons->numberMultiplier, 4.0f);
    EXPECT_FLOAT_EQ(photons->powerMultiplier, 1.0f);
    photons = static_cast<LightPhotonMultiplier*>(added("lightAdd photonMultiplier inner, 4, 0.25;"));
    ASSERT_NE(photons, nullptr);
    EXPECT_FLOAT_EQ(photons->powerMultiplier, 0.25f);

    // Before the scene's extent is known the far caster passes the inner light's whole power.
    ok("light bulb fadePoint (0, 0, 5), (3, 3, 3);");
    auto* far = static_cast<LightFarSpotCaster*>(added("lightAdd far bulb;"));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->inner, symbolLight("bulb"));
    EXPECT_FLOAT_EQ(power(far), 3.0f);

    auto* cache = static_cast<LightShadowCache*>(added("lightAdd shadowCache inner, 5, 0.1;"));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->inner, inner);
    EXPECT_EQ(cache->n, 5);
    EXPECT_FLOAT_EQ(cache->factor, 1.1f);
}

TEST_F(LightCommands, ASymbolAddedTwiceIsOneLightTwice) {
    ok("light l fadePoint (0, 0, 1), (1, 1, 1); lightAdd symbol l; lightAdd symbol l;");
    std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], symbolLight("l"));
    EXPECT_EQ(all[1], all[0]);
}

TEST_F(LightCommands, GroupsTakePhysicalMembersAndImportanceGroupsAny) {
    ok("light a fadePoint (0, 0, 1), (1, 1, 1); light b fadePoint (0, 0, 2), (3, 3, 3);"
       "light c point (0, 0, 3), (1, 1, 1);");
    // Powers 1 and 3: picked a quarter and three quarters of the time.
    auto* g = static_cast<LightGroup*>(added("lightAdd group {a, b}, 10, 20;"));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->size(), 2u);
    EXPECT_EQ(g->lightAt(0), symbolLight("a"));
    EXPECT_EQ(g->lightAt(1), symbolLight("b"));
    EXPECT_FLOAT_EQ(g->chance(0), 0.25f);
    EXPECT_FLOAT_EQ(g->chance(1), 0.75f);
    EXPECT_EQ(g->settings.minSamples, 10);
    EXPECT_EQ(g->settings.maxSamples, 20);
    g = static_cast<LightGroup*>(added("lightAdd group {a};"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->settings.minSamples, 100);
    EXPECT_EQ(g->settings.maxSamples, 100);

    int result = 0;
    std::string out = run("lightAdd group {a, c};", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! Only physically correct lights can belong to the group"), std::string::npos)
        << out;
    EXPECT_NE(added("lightAdd groupImportance {a, c};"), nullptr);
}

TEST_F(LightCommands, DescribingMakesNothing) {
    parser->execute = false;
    run("light l point (1, 2, 3), (1, 1, 1); lightAdd spot (0, 0, 0), (0, 0, 1), (1, 1, 1), 1;");
    parser->execute = true;
    EXPECT_EQ(group()->lightCount(), 0u);
    EXPECT_EQ(group()->findSymbol("l"), nullptr);
}

TEST_F(LightCommands, BadArgumentsAreReported) {
    ok("light l point (0, 0, 1), (1, 1, 1); texture tx color (1, 1, 1); var n = 1;");
    const Failing cases[] = {
        {"lightAdd point (1, 2), (1, 1, 1);", "Vector of length 3 required"},
        {"lightAdd point (1, 2, 3), (1, 1);", "Vector of length 3 required"},
        {"lightAdd point {}, (1, 1, 1);", "Bad argument"},
        {"lightAdd spot (0, 0, 0), (0, 0, 1), (1, 1, 1);", "Unexpected end of expression"},
        {"lightAdd pointTextured (0, 0, 0), l;", "!!! Texture required"},
        {"lightAdd pointTextured (0, 0, 0), nothing;", "Unknown symbol"},
        {"lightAdd fade tx;", "!!! Light required"},
        {"lightAdd fade foreign;", "!!! Cross group reference"},
        {"lightAdd symbol n;", "!!! Light required"},
        {"lightAdd groupImportance {l, tx};", "Type mismatch"},
        {"lightAdd groupImportance {l, foreign};", "!!! Cross group reference"},
        {"lightAdd shadowMapPoint tx, (1, 1, 1);", "!!! Shadow map required"},
        // No cache grid without cells, nor one past the largest grid.
        {"lightAdd shadowCache l, 0, 0.1;", "!!! Shadow cache size must be between 1 and 4096 (0)"},
        {"lightAdd shadowCache l, 4097, 0.1;", "!!! Shadow cache size must be between 1 and 4096 (4097)"},
        {"lightAdd candle (0, 0, 0);", "Unknown enum string"},
        {"light x linear (0, 0, 0), (1, 0, 0), l;", "!!! Texture required"},
        {"lightAdd ies l, (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));", "!!! Shared object required"},
        {"lightAdd rectangleSpot (0, 0, 1) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), (1, 1), (1, 1, 1), 0.3, "
         "0.4, (1, 2);",
         "Vector of length 3 required"},
        {"lightAdd sphere (0, 0, 0), (1, 1, 1);", "Number required"},
        {"lightAdd line (0, 0, 0), (1, 0, 0), (1, 1);", "Vector of length 3 required"},
        {"lightOp tx, shadow, 0;", "!!! Light required"},
        {"lightOp l, glow, 0;", "Unknown enum string"},
        {"shadowMap big (0, 0, 0), (100000, 2);", "!!! Shadow map size must be between 1 and 16384"},
        {"lightAdd phySun l;", "!!! Shared object required"},
        {"shOb sky physky0 (0, 1, 1), (1, 1, 1), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1; lightAdd phySun sky, "
         "glow;",
         "Unknown enum string"},
        {"lopt brightness;", "Unknown enum string"},
    };
    expectFailing(cases);
    EXPECT_EQ(group()->lightCount(), 0u);
    // A failed declaration leaves its symbol without a light.
    EXPECT_EQ(symbolLight("x"), nullptr);
}

// The area kinds: power is the emitting area times the colour's mean (2 here), twice that when
// both sides emit; a sphere's area is 4 pi r^2; a segment's power is pi / 4 of its colour.
TEST_F(LightCommands, AreaKindsMakeTheirLightsFromTheArguments) {
    ok("texture tx color (1, 2, 3); lopt rectangleQuality 1, 3, 0.05;");
    const char* down = "(0, 5, 1) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0))";
    struct Case {
        std::string statement;
        float power;
        vec position;
        uint32_t flags;
    };
    const float pi = 3.14159265f;
    const Case cases[] = {
        {std::string("lightAdd rectangle ") + down + ", (2, 0.5), (1, 2, 3);", 2.0f, vec(0, 5, 1), 0x9},
        {std::string("lightAdd rectangleDS ") + down + ", (2, 0.5), (1, 2, 3);", 4.0f, vec(0, 5, 1), 0x19},
        {std::string("lightAdd rectangleTexturedDS ") + down + ", (2, 0.5), tx, 0, 4, 0.01, 2;", 4.0f,
         vec(0, 5, 1), 0x1d},
        {"lightAdd adaptive (0, 0, 0), (2, 0, 0), (0, 0, 1), tx, 0.02, 1, 3;", 4.0f, vec(1, 0, 0.5f), 0xd},
        {"lightAdd line (1, 2, 3), (0, 0, 2), (1, 2, 3), 1, 5, 0.02;", 2.0f * pi / 4.0f, vec(1, 2, 3), 0x9},
        {"lightAdd lineTextured (1, 2, 3), (0, 0, 2), tx;", 2.0f * pi / 4.0f, vec(1, 2, 3), 0xd},
        // The older form: from a point along a direction, its middle the light's place.
        {"lightAdd linear (1, 2, 2), (0, 0, 2), tx;", 2.0f * pi / 4.0f, vec(1, 2, 3), 0xd},
        {"lightAdd sphere (0, 1, 0), 0.5, (1, 2, 3), 16, 32;", 2.0f * pi, vec(0, 1, 0), 0x9},
        {"lightAdd sphereTextured (0, 1, 0), 0.5, tx;", 2.0f * pi, vec(0, 1, 0), 0xd},
    };
    for (const Case& c : cases) {
        Light* l = added(c.statement);
        if (!l) continue;
        EXPECT_NEAR(power(l), c.power, 1e-4f) << c.statement;
        vec at;
        EXPECT_TRUE(l->getPosition(&at, 0.5f));
        expectVec(at, c.position, c.statement);
        EXPECT_EQ(l->flags, c.flags) << c.statement;
    }
    std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), sizeof(cases) / sizeof(cases[0]));
    // The rectangle's axes, size and the render settings' quality; the textured one's own.
    auto* r = static_cast<LightRectangle*>(all[0]);
    expectVec(r->axes.r[2], vec(0, -1, 0), "emitting normal");
    EXPECT_FLOAT_EQ(r->width, 2.0f);
    EXPECT_FLOAT_EQ(r->height, 0.5f);
    EXPECT_EQ(r->minLevel, 1);
    EXPECT_EQ(r->maxLevel, 3);
    EXPECT_FLOAT_EQ(r->tolerance, 0.05f);
    auto* t = static_cast<LightRectangle*>(all[2]);
    EXPECT_EQ(t->maxLevel, 4);
    EXPECT_EQ(t->borderStride, 4);
    // The corner form: tolerance and levels from the statement, the border from the settings.
    auto* a = static_cast<LightRectangle*>(all[3]);
    EXPECT_FLOAT_EQ(a->tolerance, 0.02f);
    EXPECT_EQ(a->minLevel, 1);
    EXPECT_EQ(a->maxLevel, 3);
    expectVec(a->axes.r[2], vec(0, 1, 0), "corner form normal");
    auto* line = static_cast<LightLine*>(all[4]);
    EXPECT_FLOAT_EQ(line->length, 4.0f);
    expectVec(line->direction, vec(0, 0, 1), "line direction");
    EXPECT_EQ(line->maxLevel, 5);
    auto* linear = static_cast<LightLine*>(all[6]);
    EXPECT_FLOAT_EQ(linear->length, 2.0f);
    expectVec(linear->direction, vec(0, 0, 1), "linear direction");
    EXPECT_EQ(linear->maxLevel, w->settings()->lights.line.maxRecursionLevel)
        << "the render settings' quality";
    auto* sphere = static_cast<LightSphere*>(all[7]);
    EXPECT_EQ(sphere->sampling.minSamples, 16);
    EXPECT_EQ(sphere->sampling.maxSamples, 32);
    // Every rectangle is registered with the scene's scratch cache: the frame's buffer holds the
    // largest grid (16 x 16 cells) for each thread.
    ASSERT_TRUE(w->scene()->areaLightCache()->alloc(2));
    EXPECT_EQ(r->cacheEntry->cache, w->scene()->areaLightCache());
    EXPECT_GE(r->cacheEntry->stride, 16u * 16u * 16u + 8u);
    w->scene()->areaLightCache()->free();
}

TEST_F(LightCommands, LightOpSwitchesShadowsAndShadowMapsBecomeSymbols) {
    ok("light l point (0, 0, 1), (1, 1, 1); lightOp l, shadow, 0;");
    Light* l = symbolLight("l");
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->flags & LIGHTF_SHADOWS);
    ok("lightOp l, shadow, 1;");
    EXPECT_TRUE(l->flags & LIGHTF_SHADOWS);
    // A shadow map declared by script serves a shadow-map light at its position.
    Light* s = added("shadowMap map (2, 3, 4), (32.7, 16); lightAdd shadowMapPoint map, (1, 1, 1);");
    ASSERT_NE(s, nullptr);
    auto* sl = static_cast<LightShadowMap*>(s);
    expectVec(sl->map->position, vec(2, 3, 4), "map position");
    EXPECT_EQ(sl->map->W, 32);
    EXPECT_EQ(sl->map->H, 16);
}

TEST_F(LightCommands, QualityOptionsWriteTheRenderSettings) {
    LightsSettings& s = w->settings()->lights;
    ok("lopt rectangleQuality 1, 5, 0.02, 2; lopt lineQuality 2, 7, 0.05;"
       "lopt lemQuality 10, 20, 0.5; lopt backgroundQuality 30;"
       "lopt lemPresample 0.5, 0.05, 9; lopt backgroundPresample 0.6;");
    EXPECT_EQ(s.rectangle.minRecursionLevel, 1);
    EXPECT_EQ(s.rectangle.maxRecursionLevel, 5);
    EXPECT_FLOAT_EQ(s.rectangle.errorTolerance, 0.02f);
    EXPECT_EQ(s.rectangle.borderTestRecursionLevel, 2);
    EXPECT_EQ(s.line.minRecursionLevel, 2);
    EXPECT_EQ(s.line.maxRecursionLevel, 7);
    EXPECT_FLOAT_EQ(s.line.errorTolerance, 0.05f);
    EXPECT_EQ(s.lemQuality.minSamples, 10);
    EXPECT_EQ(s.lemQuality.maxSamples, 20);
    EXPECT_FLOAT_EQ(s.lemQuality.varianceThreshold, 0.0625f); // 0.5^4
    EXPECT_EQ(s.backgroundQuality.minSamples, 30);
    EXPECT_EQ(s.backgroundQuality.maxSamples, 30);
    EXPECT_FLOAT_EQ(s.lemPresample.powerMax, 0.5f);
    EXPECT_FLOAT_EQ(s.lemPresample.dynamicMax, 0.05f);
    EXPECT_EQ(s.lemPresample.minGridSize, 9);
    EXPECT_FLOAT_EQ(s.backgroundPresample.powerMax, 0.6f);
    EXPECT_FLOAT_EQ(s.backgroundPresample.dynamicMax, 0.03f);
    EXPECT_EQ(s.backgroundPresample.minGridSize, 7);

    // Without arguments a sampling record returns to 100, 100, 0; the rectangle record keeps
    // what it has.
    ok("lopt lemQuality; lopt rectangleQuality;");
    EXPECT_EQ(s.lemQuality.minSamples, 100);
    EXPECT_EQ(s.lemQuality.maxSamples, 100);
    EXPECT_FLOAT_EQ(s.lemQuality.varianceThreshold, 0.0f);
    EXPECT_EQ(s.rectangle.maxRecursionLevel, 5);
}

// Lighting a point recurses through every wrapper and group of a chain: a chain may nest as deep
// as a script may, and a light that would go one level deeper is refused where it is built.
TEST_F(LightCommands, ChainsNestAsDeepAsScriptsAndNoDeeper) {
    const int levels = NestingBudget::maxLevels;
    // A group is a level too; it comes first, since wrappers around a group report no power and
    // groups take only lights that do.
    std::string script = "light l1 fadePoint (0, 0, 1), (1, 1, 1);\nlight l2 group {l1};\n";
    const char* const kinds[] = {"fade l%d", "photonMultiplier l%d, 1", "rangeLimiter l%d, 100"};
    for (int i = 3; i <= levels; ++i) {
        char body[64];
        std::snprintf(body, sizeof body, kinds[i % 3], i - 1);
        script += "light l" + std::to_string(i) + " " + body + ";\n";
    }
    ok(script);
    Light* deepest = symbolLight(("l" + std::to_string(levels)).c_str());
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->nesting(), levels);
    // Adding the deepest light itself builds nothing around it.
    ok("lightAdd symbol l" + std::to_string(levels) + ";");

    const std::string top = "l" + std::to_string(levels);
    const std::string statements[] = {
        "light x fade " + top + ";",        "light x photonMultiplier " + top + ", 1;",
        "light x group {l1, " + top + "};", "light x groupImportance {" + top + "};",
        "light x far " + top + ";",
    };
    for (const std::string& st : statements) {
        int result = 0;
        std::string out = run(st, &result);
        EXPECT_EQ(result, 1) << st;
        EXPECT_NE(out.find("!!! Lights nested more than " + std::to_string(levels) + " levels deep"),
                  std::string::npos)
            << st << "\n"
            << out;
        EXPECT_EQ(symbolLight("x"), nullptr) << st;
    }
}

// A group is one level deeper than its deepest member.
TEST_F(LightCommands, GroupIsOneLevelDeeperThanItsDeepestMember) {
    ok("light a fadePoint (0, 0, 1), (1, 1, 1); light m1 fade a; light m2 fade m1;"
       "light g group {a, m2, m1}; light h groupImportance {m1, a};");
    EXPECT_EQ(symbolLight("a")->nesting(), 1);
    EXPECT_EQ(symbolLight("m2")->nesting(), 3);
    EXPECT_EQ(symbolLight("g")->nesting(), 4);
    EXPECT_EQ(symbolLight("h")->nesting(), 3);
    ok("light f fade g;");
    EXPECT_EQ(symbolLight("f")->nesting(), 5);
}

// A spot-shaped rectangle 2 above the floor, facing down, held to a cone of 20 degrees: floor
// points seen from it within the cone get what the plain rectangle gives them, points outside
// get nothing. The statements differ only in the kind and the spot arguments.
TEST_F(LightCommands, SpotConesLimitWhereTheLightLands) {
    ok("texture tx color (1, 2, 3); lopt rectangleQuality 0, 4, 0.01;");
    const char* down = "(0, 0, 2) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1))";
    const std::string size = ", (0.2, 0.2), ";
    const std::string angles = ", 0.2, 0.349066"; // spot angle, soft end 20 degrees
    struct Case {
        std::string plain, spot;
    } cases[] = {
        {std::string("lightAdd rectangle ") + down + size + "(1, 2, 3);",
         std::string("lightAdd rectangleSpot ") + down + size + "(1, 2, 3)" + angles + ";"},
        {std::string("lightAdd rectangleTextured ") + down + size + "tx;",
         std::string("lightAdd rectangleSpotTextured ") + down + size + "tx" + angles +
             ", (0, 0, -1), 0, 4, 0.01;"},
        {std::string("lightAdd rectangleDS ") + down + size + "(1, 2, 3);",
         std::string("lightAdd rectangleSpotDS ") + down + size + "(1, 2, 3)" + angles + ", 0, 4, 0.01;"},
        {"lightAdd adaptive (-0.1, -0.1, 2), (0.2, 0, 0), (0, 0.2, 0), tx, 0.01, 0, 4;",
         "lightAdd adaptiveSpot (-0.1, -0.1, 2), (0.2, 0, 0), (0, 0.2, 0), tx, 0.01, 0, 4" + angles +
             ", (0, 0, -1);"},
    };
    const float softEnd = 0.349066f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spot);
        Light* plain = added(c.plain);
        Light* spot = added(c.spot);
        if (!plain || !spot) continue;
        auto* cone = static_cast<LightConeArea*>(spot);
        EXPECT_NEAR(cone->cosAngle, std::cos(softEnd), 1e-6f);
        expectVec(cone->spotDirection, vec(0, 0, -1), "spot direction");
        ASSERT_TRUE(w->scene()->areaLightCache()->alloc(1));
        LightRDFDiffuseBase lambert;
        // Floor points 5 to 45 degrees off the light's axis, as seen from its centre.
        for (float degrees : {5.0f, 12.0f, 28.0f, 45.0f}) {
            float off = 2.0f * std::tan(degrees * 3.14159265f / 180.0f);
            Receiver at(vec(off, 0, 0), vec(0, 0, 1));
            rgb lit, seen;
            plain->irradiance(at.ray, lambert, lit);
            Receiver again(vec(off, 0, 0), vec(0, 0, 1));
            spot->irradiance(again.ray, lambert, seen);
            ASSERT_GT(lit.g, 0.0f) << degrees;
            if (degrees < 18.0f) {
                // The light's own colour (or texture) passes inside the cone.
                EXPECT_NEAR(seen.r / lit.r, 1.0f, 0.02f) << degrees;
                EXPECT_NEAR(seen.b / lit.b, 1.0f, 0.02f) << degrees;
                EXPECT_NEAR(seen.b / seen.r, 3.0f, 0.01f) << degrees;
            } else {
                EXPECT_EQ(seen.r + seen.g + seen.b, 0.0f) << degrees;
            }
        }
        w->scene()->areaLightCache()->free();
    }
}

// The sun of a physical sky lights a receiver from the sun's direction with the sky's sun
// colour: as a parallel light, as a point at its distance and as the disc's square (plain, or
// wearing the disc as its texture) all four give the same light, by the cosine of the receiver's
// tilt towards the sun, and none behind it.
TEST_F(LightCommands, SunLightsFromTheSunsDirectionWithItsColour) {
    // The sky's argument is the way sunlight travels: the sun stands at (0, 0.6, 0.8).
    ok("shOb sky physky0 (0, -0.6, -0.8), (1, 0.5, 0.25), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1;");
    const char* statements[] = {
        "lightAdd phySun sky, parallel;",
        "lightAdd phySun sky, point;",
        "lightAdd phySun sky, point, 1000;",
        "lightAdd phySun sky;",
        "lightAdd phySun sky, rectangle, 1000, 1, 0, 4, 0.001;",
        "lightAdd phySun sky, rectangleTextured, 1000;",
    };
    vec const sunDir(0, 0.6f, 0.8f);
    double reference = -1.0;
    ASSERT_TRUE(w->scene()->areaLightCache()->alloc(1));
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        Light* l = added(statement);
        if (!l) continue;
        ASSERT_TRUE(w->scene()->areaLightCache()->alloc(1));
        LightRDFDiffuseBase lambert;
        auto irradiance = [&](vec const& n) {
            Receiver at(vec(0, 0, 0), n);
            rgb e;
            l->irradiance(at.ray, lambert, e);
            return e;
        };
        rgb facing = irradiance(sunDir), up = irradiance(vec(0, 0, 1)), away = irradiance(-sunDir);
        ASSERT_GT(facing.r, 0.0f);
        // The sky's sun colour (1, 0.5, 0.25).
        EXPECT_NEAR(facing.g / facing.r, 0.5f, 0.002f);
        EXPECT_NEAR(facing.b / facing.r, 0.25f, 0.002f);
        EXPECT_NEAR(up.r / facing.r, 0.8f, 0.01f);
        EXPECT_EQ(away.r + away.g + away.b, 0.0f);
        if (reference < 0.0)
            reference = facing.r;
        else
            EXPECT_NEAR(facing.r / reference, 1.0, 0.02);
    }
    w->scene()->areaLightCache()->free();
    std::vector<Light*> all = lights();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_NE(static_cast<LightRectangle*>(all[5])->words.tex.texture, nullptr);

    // The older name says so and makes the same light; a black sun, a sun without intensity as a
    // square and a square without exposure make none, and say nothing.
    std::string out = run("lightAdd phySky sky, parallel;");
    EXPECT_NE(out.find("**! Please rename 'physky' light to 'physun'"), std::string::npos) << out;
    EXPECT_EQ(lights().size(), 7u);
    ok("shOb dark physky0 (0, -0.6, -0.8), (0, 0, 0), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1;"
       "shOb off physky0 (0, -0.6, -0.8), (1, 1, 1), axes((1,0,0),(0,1,0),(0,0,1)), 0, 1;"
       "lightAdd phySun dark, parallel; lightAdd phySun off; light none phySun dark, point;"
       "lightAdd phySun sky, rectangle, 10, 0;");
    EXPECT_EQ(lights().size(), 7u);
    EXPECT_EQ(symbolLight("none"), nullptr);
}

// A shared object that is not a sky is refused.
TEST_F(LightCommands, SunNeedsASky) {
    struct NotASky : public MiscSharedObject {
        const char* getTypeName() const override { return "other"; }
    };
    // Outlive the test's symbols, which the fixture releases afterwards.
    static NotASky other;
    static KeptEntry entry(&other);
    auto* core = new sl_sharedObject;
    core->setsharedlink(SharedHolderLinkBase(&entry));
    parser->replace_symbol(nullptr, SymbolName("other"), new ScriptSymbol(core));
    int result = 0;
    std::string out = run("lightAdd phySun other, parallel;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Type mismatch"), std::string::npos) << out;
    EXPECT_EQ(lights().size(), 0u);
}

} // namespace

namespace {

// Shape lights: one shape makes a shape light, more a group whose members take the second list's
// entries one each or all the same; the counts must match, and surfaced shapes join the group as
// objects whose emitter records the group's entries are.
TEST_F(LightCommands, ShapeKindsMakeShapeLightsAndGroups) {
    ok("shape a sphere (0, 0, 5), 1; shape b sphere (3, 0, 5), 2; shape c sphere (-3, 0, 5), 1;"
       "texture tx color (0.3, 0.6, 0.9); texture ty color (1, 1, 1);");
    Light* one = added("lightAdd shape {a}, {(1, 2, 3)}, 16, 32, 0.01;");
    ASSERT_NE(one, nullptr);
    auto* single = static_cast<LightShape*>(one);
    EXPECT_EQ(single->flags, 9u);
    expectVec(vec(single->words.color.r, single->words.color.g, single->words.color.b), vec(1, 2, 3),
              "colour");
    EXPECT_EQ(single->sampling.minSamples, 16);
    EXPECT_EQ(single->sampling.maxSamples, 32);

    auto* g = static_cast<LightShapeGroup*>(added("lightAdd shape {a, b, c}, {(2, 2, 2)};"));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->count, 3u);
    // Weights: area x mean colour, the same colour for all: 1 : 4 : 1.
    EXPECT_NEAR(g->entries[0].power, 1.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(g->entries[1].power, 4.0f / 6.0f, 1e-6f);
    for (unsigned long i = 0; i < g->count; i++) {
        rgb c;
        ASSERT_TRUE(g->entries[i].texture->color(&c));
        EXPECT_EQ(c.g, 2.0f);
    }
    EXPECT_EQ(g->sampling.minSamples, 100) << "default sampling";

    auto* t = static_cast<LightShapeGroup*>(added("lightAdd shapeTextured {a, b}, {tx, ty};"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entries[0].texture, symbolTexture("tx"));
    EXPECT_EQ(t->entries[1].texture, symbolTexture("ty"));
    auto* st = static_cast<LightShape*>(added("lightAdd shapeTextured {b}, {tx};"));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->texture(), symbolTexture("tx"));
    EXPECT_NEAR(st->intensity(), 16.0f * 3.14159265f * 0.6f, 1e-3f) << "area x mean texture x mean colour";

    const Failing cases[] = {
        {"lightAdd shape {a, b, c}, {(1, 1, 1), (2, 2, 2)};", "!!! Colors count must match shapes count"},
        {"lightAdd shapeTextured {a, b, c}, {tx, ty};", "!!! Textures count must match shapes count"},
        {"lightAdd shapeTextured {a}, {a};", "Type mismatch"},
        {"lightAdd shape {tx}, {(1, 1, 1)};", "Type mismatch"},
        {"blend bl total; surface su black; lightAdd shapeSurfaced {a}, {su}, {bl};",
         "!!! Surface has no light texture"},
    };
    size_t before = lights().size();
    expectFailing(cases);
    EXPECT_EQ(lights().size(), before);
}

TEST_F(LightCommands, SurfacedShapesBecomeEmittingObjects) {
    ok("shape a sphere (0, 0, 5), 1; shape b sphere (3, 0, 5), 2; texture tx color (0.5, 0.5, 0.5);"
       "blend bl total;");
    SurfaceLightTemplate<SurfaceFlagged> emitting;
    emitting.lem.texture = symbolTexture("tx");
    auto* core = new sl_surface;
    core->setdata(&emitting);
    core->setHolder(group(), group()->handle);
    parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName("glow"),
                           new ScriptSymbol(core));
    size_t objects = group()->objectCount();
    auto* g = static_cast<LightShapeGroup*>(added("lightAdd shapeSurfaced {a, b}, {glow}, {bl};"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->flags, 9u | LIGHTF_SURFACED);
    ASSERT_EQ(g->count, 2u);
    EXPECT_EQ(g->entries[1].texture, symbolTexture("tx"));
    ASSERT_EQ(group()->objectCount(), objects + 2);
    auto* one = static_cast<LightShape*>(added("lightAdd shapeSurfaced {a}, {glow}, {bl};"));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->flags & LIGHTF_SURFACED);
    EXPECT_EQ(one->texture(), symbolTexture("tx"));
    EXPECT_EQ(group()->objectCount(), objects + 3);
}

} // namespace

namespace {

// A background node whose background surface emits the texture's colours (none: a black one).
class EmittingBackgroundNode : public MDummy {
public:
    explicit EmittingBackgroundNode(Texture const* t) : texture(t) {}
    Surface* getBackground(MShaderCompileContext& ctx) const override {
        auto* s = ctx.make<SurfaceLightTemplate<SurfaceFlagged>>();
        if (s) s->lem.texture = texture;
        return s;
    }
    Texture const* texture;
};

// The background kinds make the light of a node's emission; `background` also makes node and
// light the scene's background, and a later one takes over from the earlier.
TEST_F(LightCommands, BackgroundKindsLightWithTheNodesEmission) {
    ok("texture sky color (0.5, 0.5, 0.5);");
    Texture* sky = symbolTexture("sky");
    ASSERT_NE(sky, nullptr);
    auto define = [&](const char* name, MShaderNode* node) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(new sl_shaderNode(node)));
    };
    define("glow", new EmittingBackgroundNode(sky));
    define("dark", new EmittingBackgroundNode(nullptr));

    Light* distant = added("lightAdd distantSphere glow, 16, 32;");
    ASSERT_NE(distant, nullptr);
    EXPECT_NEAR(distant->intensity(), 0.5f * 4.0f * 3.14159265f, 1e-3f) << "mean brightness x 4 pi";
    EXPECT_EQ(static_cast<LightBackground*>(distant)->sampling.minSamples, 16);
    EXPECT_EQ(static_cast<LightBackground*>(distant)->sampling.maxSamples, 32);
    EXPECT_EQ(w->scene()->backgroundLight(), nullptr) << "a distant sphere is not the background";

    Light* first = added("lightAdd background glow;");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(w->scene()->backgroundLight(), first);
    EXPECT_TRUE(first->flags & LIGHTF_SURFACED);
    Light* second = added("lightAdd background glow;");
    EXPECT_EQ(w->scene()->backgroundLight(), second);
    EXPECT_FALSE(first->flags & LIGHTF_SURFACED)
        << "the earlier light is told it is no longer the background";

    const Failing cases[] = {
        {"lightAdd distantSphere dark;", "!!! This background does not emit light"},
        {"lightAdd background sky;", "!!! ShaderNode required"},
    };
    expectFailing(cases);
}

} // namespace
