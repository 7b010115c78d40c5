// The LightWave scene reader over scene text written by the tests' own writer: identifiers by
// version, the properties handed to items, the scene values, names, and hostile text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/scene/lwsc_loader.h"
#include "lightwave/scene/test_support/lwsc_writer.h"

namespace {

class Lwsc_ : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        scene = new RecordingLwScene(*w);
    }
    void TearDown() override {
        delete scene;
        ScriptRunTest::TearDown();
    }
    // Reads the text without script chunks; the reader's answer.
    int read(const std::string& text) { return scene->parseLwsc(text.c_str(), "t.lws", 0); }
    RecordingItem* item(size_t i) {
        auto v = scene->items();
        return i < v.size() ? v[i] : nullptr;
    }
    static float key0(EnvelopesBase* e, int channel = 0) {
        return e && e->channel(channel)->first ? e->channel(channel)->first->value : NAN;
    }

    RecordingLwScene* scene = nullptr;
};

// Version 3 numbers items as LightWave does (bones carry their number and their object's);
// versions 4 and 5 take the identifiers the file writes.
TEST_F(Lwsc_, IdentifiersFollowTheVersion) {
    const unsigned written[] = {0x10000004, 0x40000007, 0x40010007, 0x40020007, 0x10000009,
                                0x20000003, 0x30000001, 0x1000000A, 0x40000005};
    const unsigned numbered[] = {0x10000000, 0x40000000, 0x40010000, 0x40020000, 0x10000001,
                                 0x20000000, 0x30000000, 0x10000002, 0x40000002};
    for (int version : {3, 4, 5}) {
        LwscWriter s(version);
        s.object(written[0], "Objects/Body.lwo").line("BoneFalloffType 3");
        s.bone(written[1]).bone(written[2]).bone(written[3]);
        s.null(written[4], "Pivot").light(written[5]).camera(written[6]);
        s.object(written[7], "Objects/Arm.lwo").bone(written[8]);
        ASSERT_EQ(read(s.text), 1) << version;
        auto items = scene->items();
        ASSERT_EQ(items.size(), 9u) << version;
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->getId(), version == 3 ? numbered[i] : written[i]) << version << " item " << i;
        EXPECT_TRUE(items[4]->isNull);
        EXPECT_EQ(std::string(items[4]->lwName.c_str()), "Pivot");
        // Bones go to the object loaded before them, with the falloff type given before them.
        ASSERT_EQ(items[0]->bones.size(), 3u) << version;
        EXPECT_EQ(items[0]->bones[2], items[3]);
        EXPECT_EQ(items[3]->falloff, 3);
        ASSERT_EQ(items[7]->bones.size(), 1u);
        EXPECT_EQ(scene->activeCamera, items[6]);
        EXPECT_EQ(std::string(items[0]->name.c_str()), version == 3 ? "lw:10000000" : "lw:10000004");
    }
}

TEST_F(Lwsc_, HeadersOutsideVersionsThreeToFiveAreRefused) {
    struct Case {
        const char* text;
        int result;
    } const cases[] = {{"LWSC\n2\nAddLight 20000000\n", -3},
                       {"LWSC\n6\nAddLight 20000000\n", -3},
                       {"LWSX\n3\nAddLight\n", 0},
                       {"", 0},
                       {"LWSC\n5\nAddLight 20000000\n", 1}};
    for (Case const& c : cases) {
        EXPECT_EQ(read(c.text), c.result) << c.text;
        EXPECT_EQ(scene->items().size(), c.result == 1 ? 1u : 0u) << c.text;
    }
}

TEST_F(Lwsc_, ObjectNamesComeFromTheFileBaseName) {
    struct Case {
        int layer;
        const char* path;
        const char* name;
    } const cases[] = {{2, "Objects/Rock.old.lwo", "Rock.old"},
                       {1, "C:\\Scenes\\Objects\\Box", "Box"},
                       {1, "Objects/", ""},
                       {3, "\"Objects/With Space.lwo\"", "With Space"}};
    for (Case const& c : cases) {
        LwscWriter s(5);
        s.object(0x10000000, c.path, c.layer);
        ASSERT_EQ(read(s.text), 1);
        RecordingItem* it = item(0);
        ASSERT_NE(it, nullptr) << c.path;
        EXPECT_EQ(std::string(it->lwName.c_str()), c.name) << c.path;
        EXPECT_TRUE(it->lwName.get() != nullptr);
        EXPECT_EQ(it->loadLayer, c.layer - 1);
    }
}

// Property commands act on the item added last; envelopes keep their keys and behaviours, plain
// angles are stored in radians.
TEST_F(Lwsc_, PropertiesReachTheItemAddedLast) {
    LwscWriter s(5);
    s.line("LightType 2").line("FrameSize 10 10"); // before any item: nothing to act on
    s.object(0x10000000, "Objects/Ball.lwo").line("ShadowOptions 7").line("ItemActive 0");
    s.line("NumChannels 9").line("Channel 1");
    s.envelope({{2.5, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 1, 3, 0, 0, 0, 0, 0, 0}}, 2, 3);
    s.line("PivotPosition 1 -2 3.5").line("BoneWeightMapOnly 3.7");
    s.light(0x20000000).line("ShadowOptions 5").line("LightType 2").line("LightConeAngle 30");
    s.line("LightIntensity (envelope)")
        .envelope({{0.5, 0, 0, 0, 0, 0, 0, 0, 0}, {1.5, 2, 0, 0, 0, 0, 0, 0, 0}}, 4, 5);
    s.line("LightColor 0.25 0.5 1");
    s.light(0x20000001).line("LightConeAngle (envelope)").envelope({{30, 0, 0, 0, 0, 0, 0, 0, 0}});
    s.camera(0x30000000).line("FrameSize 640 480").line("PixelAspect 1.25");
    ASSERT_EQ(read(s.text), 1);
    RecordingItem *mesh = item(0), *spot = item(1), *spot2 = item(2), *cam = item(3);
    ASSERT_TRUE(mesh && spot && spot2 && cam);
    EXPECT_EQ(mesh->shadows, 7);
    EXPECT_EQ(mesh->active, 0);
    EXPECT_EQ(mesh->channels, 9);
    EnvelopeCore* y = mesh->motion.channel(1);
    ASSERT_EQ(y->count, 2);
    EXPECT_FLOAT_EQ(y->last->value, 4);
    EXPECT_FLOAT_EQ(y->last->time, 1);
    EXPECT_EQ(y->last->shape, 3);
    EXPECT_EQ(y->pre, 2);
    EXPECT_EQ(y->post, 3);
    EXPECT_EQ(mesh->pivot.y, -2.0f);
    EXPECT_EQ(mesh->wmapOnly, 3);
    EXPECT_EQ(spot->shadows, -1); // only meshes take shadow options
    EXPECT_EQ(spot->lightType, 2);
    EXPECT_FLOAT_EQ(key0(spot->cone), static_cast<float>(30 * M_PI / 180));
    ASSERT_NE(spot->intensity, nullptr);
    EXPECT_EQ(spot->intensity->channel(0)->count, 2);
    EXPECT_EQ(spot->intensity->channel(0)->pre, 4); // the light's envelope, not a motion channel
    EXPECT_EQ(spot->intensity->channel(0)->post, 5);
    EXPECT_FLOAT_EQ(key0(spot->color, 1), 0.5f);
    EXPECT_FLOAT_EQ(key0(spot2->cone), 30.0f); // keys of an envelope are kept as written
    EXPECT_EQ(cam->width, 640);
    EXPECT_FLOAT_EQ(cam->aspect, 1.25f);
    EXPECT_EQ(spot->width, 0);
}

TEST_F(Lwsc_, SceneValues) {
    LwscWriter s(4);
    s.line("FirstFrame 3").line("LastFrame 60").line("FrameStep 0").line("FramesPerSecond 25");
    s.line("AmbientColor 0.5 0.25 1").line("RegionLimits 0.1 0.9 0.2 0.8").line("LimitedRegion 2");
    s.line("MotionBlur 1").line("BlurLength 0.5").line("SolidBackdrop 257").line("ZenithColor 0.1 0.2 0.3");
    s.line("RenderRangeType 1").line("RenderRangeArbitrary 5-2,8");
    s.camera(0x30000000).camera(0x30000001).line("CurrentCamera 0");
    ASSERT_EQ(read(s.text), 1);
    AnimSceneLW& sc = *scene;
    EXPECT_EQ(sc.frameServer.frameStep, 1);
    EXPECT_FLOAT_EQ(sc.framesPerSecond, 25);
    EXPECT_FLOAT_EQ(sc.ambient.intensity, 1); // a colour without an intensity sets it to 1
    EXPECT_FLOAT_EQ(key0(sc.ambient.color, 2), 1.0f);
    EXPECT_EQ(sc.limitedRegion[0], 0.1f);
    EXPECT_EQ(sc.limitedRegion[1], 0.2f);
    EXPECT_EQ(sc.limitedRegion[2], 0.9f);
    EXPECT_EQ(sc.limitedRegion[3], 0.8f);
    EXPECT_EQ(sc.options & 0x70, 0x70);
    EXPECT_EQ(sc.backdrop.solid, 1);
    EXPECT_FLOAT_EQ(sc.backdrop.colours[1].g, 0.2f);
    ASSERT_EQ(sc.frameServer.ranges.size(), 2u);
    EXPECT_EQ(sc.frameServer.ranges[0].first, 2);
    EXPECT_EQ(sc.frameServer.ranges[0].last, 5);
    EXPECT_EQ(sc.frameServer.ranges[1].first, 8);
    EXPECT_EQ(sc.frameServer.firstFrame, 2);
    EXPECT_EQ(sc.frameServer.lastFrame, 8);
    EXPECT_EQ(sc.activeCamera, item(0)); // the camera of index 0, chosen after the second was added

    // A later intensity overrides; range type 0 reads no ranges; a new range type drops them.
    LwscWriter t(4);
    t.line("AmbientColor 1 1 1").line("AmbientIntensity 0.25").line("RenderRangeType 0");
    t.line("RenderRangeArbitrary 1-4").line("LimitedRegion 0").line("MotionBlur 0");
    ASSERT_EQ(read(t.text), 1);
    EXPECT_FLOAT_EQ(sc.ambient.intensity, 0.25f);
    EXPECT_TRUE(sc.frameServer.ranges.empty());
    EXPECT_EQ(sc.options & 0x70, 0);
}

// Items sharing a LightWave name are numbered in list order; a name nobody shares stays plain.
TEST_F(Lwsc_, SharedNamesAreNumbered) {
    LwscWriter s(5);
    s.object(0x10000000, "a/Chair.lwo").object(0x10000001, "Table.lwo").object(0x10000002, "b/Chair.lwo");
    s.null(0x10000003, "Chair").light(0x20000000).line("LightName Lamp");
    ASSERT_EQ(read(s.text), 1);
    const char* expected[] = {"Chair (1)", "Table", "Chair (2)", "Chair (3)", "Lamp"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(item(i)->displayName()), expected[i]);
    EXPECT_EQ(item(1)->uniqueName.get(), nullptr);

    // A command line adds to the scene as it is, with hexadecimal identifiers.
    EXPECT_EQ(scene->parseLwscCommand("AddNullObject 1000000A Table"), 1);
    ASSERT_EQ(scene->items().size(), 6u);
    EXPECT_EQ(item(5)->getId(), 0x1000000Au);
    EXPECT_EQ(std::string(item(1)->displayName()), "Table (1)");
}

TEST_F(Lwsc_, LightPluginsAndClips) {
    LwscWriter s(5);
    s.light(0x20000000).line("Plugin LightHandler 1 SphericalLight");
    s.line("{ SphericalLight")
        .line("  { Size")
        .line("    { VariantParameter 1 0")
        .line("      { ParameterValue");
    s.line("        0.75 0").line("      }").line("    }").line("  }").line("}").line("EndPlugin");
    s.light(0x20000001)
        .line("Plugin LightHandler 1 NGonLight")
        .line("{ NGonLight")
        .line("  Sides 6")
        .line("}");
    s.line("EndPlugin").line("LightProjImage").line("{ Clip").line("  Still \"Images/Slide.png\"").line("}");
    s.line("LightType 1");
    ASSERT_EQ(read(s.text), 1);
    EXPECT_EQ(item(0)->lightType, 101);
    EXPECT_FLOAT_EQ(key0(item(0)->sphereSize), 0.75f);
    EXPECT_EQ(item(1)->sides, 6);
    EXPECT_EQ(item(1)->lightType, 1); // the command after the clip was read
    ASSERT_EQ(scene->clips.count(), 1u);
    EXPECT_EQ(item(1)->clip, scene->clips.at(0));
    EXPECT_EQ(scene->clips.at(0)->kind, lwoId("STIL"));
    EXPECT_EQ(std::string(scene->clips.at(0)->fileName.c_str()), "Images/Slide.png");
}

// Hostile or broken text ends with a message or an error, keeps what was read, and never reads
// past its end. A scene past a ceiling fails to load (it would be read only in part); a channel
// count outside an item's channels is clamped to them, with a warning.
TEST_F(Lwsc_, HostileText) {
    std::string manyKeys = "LWSC\n5\nAddLight 20000000\nLightIntensity (envelope)\n{ Envelope1\n";
    for (int i = 0; i < 70000; ++i)
        manyKeys += "Key 1 0 0 0 0 0 0 0 0\n";
    manyKeys += "}\nAddLight 20000001\n";
    struct Case {
        std::string text;
        size_t items;
        const char* message; // printed, or null
        int result = 1;
    } const cases[] = {
        {manyKeys, 1,
         "!!! LightWave scene: more than 65536 keys in one envelope channel; the scene is not loaded", 0},
        {"LWSC\n5\nAddLight 20000000\nNumChannels 2000000000\nAddLight 20000001\n", 2,
         "**! LightWave scene: NumChannels 2000000000 is outside 0 to 9; the item keeps 9 channels"},
        {"LWSC\n5\nAddLight 20000000\nNumChannels -4\n", 1,
         "**! LightWave scene: NumChannels -4 is outside 0 to 9; the item keeps 0 channels"},
        // An envelope that runs to the end of the text ends with it.
        {"LWSC\n5\nAddLight 20000000\nLightIntensity (envelope)\n{ Envelope1\n Key 1 0 0", 1, nullptr},
        // A block at command level is passed over whole.
        {"LWSC\n5\n{ AddLight 20000000\n { AddLight 20000001 }\n}\nAddLight 20000002\n", 1, nullptr},
        // The text ends inside a line being skipped: the loop stops there.
        {"LWSC\n5\nAddLight 20000000\nUnknownWord at the end", 1, nullptr},
        {"LWSC\n5\nAddLight 20000000\nLightProjImage { Clip\n Still", 1, nullptr},
        {"LWSC\n5\nAddNullObject", 0, nullptr},
        {"LWSC\n5\nAddLight 50000000\nAddLight 00000001\nLightType 3\n", 0, nullptr},
        {"LWSC\n3\nRenderRangeType 1\nRenderRangeArbitrary -,-5-,,99999999999-1\n", 0, nullptr},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(read(c.text), c.result) << c.text.substr(0, 80);
        EXPECT_EQ(scene->items().size(), c.items) << c.text.substr(0, 80);
        std::string printed = output();
        if (c.message) {
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        }
    }
}

// The item factory makes an item of every kind a host id names, named after the id; ids of no
// kind make none.
TEST_F(Lwsc_, TheFactoryMakesEveryKind) {
    AnimSceneLW plain(*w);
    struct Case {
        uint32_t id;
        int nullFlag;
        bool mesh, null, light, camera, bone;
    } const cases[] = {
        {0x10000002, 0, true, true, false, false, false},  {0x10000003, 1, false, true, false, false, false},
        {0x20000000, 0, false, false, true, false, false}, {0x30000000, 0, false, false, false, true, false},
        {0x40010000, 0, false, false, false, false, true},
    };
    for (Case const& c : cases) {
        AnimLwItem* item = plain.addLwItem(c.id, c.nullFlag);
        ASSERT_NE(item, nullptr) << std::hex << c.id;
        char name[16];
        std::snprintf(name, sizeof name, "lw:%X", c.id);
        EXPECT_STREQ(item->name.c_str(), name);
        EXPECT_EQ(plain.currentItem, item);
        EXPECT_EQ(item->is_ae_mesh() != nullptr, c.mesh) << name;
        EXPECT_EQ(item->is_ae_null() != nullptr, c.null) << name;
        EXPECT_EQ(item->is_ae_light() != nullptr, c.light) << name;
        EXPECT_EQ(item->is_ae_camera() != nullptr, c.camera) << name;
        EXPECT_EQ(item->isbone() != nullptr, c.bone) << name;
        EXPECT_EQ(plain.find_object(c.id), item);
    }
    EXPECT_EQ(plain.addLwItem(0x50000000, 0), nullptr);
    EXPECT_EQ(plain.addLwItem(0x00000001, 0), nullptr);
    EXPECT_EQ(plain.itemCount(), 5u);
    // A new camera is marked for adding; a find by kind index counts only that kind.
    EXPECT_TRUE(plain.find_type_index(0, 2)->flags & AnimObject::flagDirtyGeometry);
    EXPECT_EQ(plain.find_type_index(1, 0)->getId(), 0x10000003u);
    plain.removeAndFree();
}

} // namespace
