// The `lw` command: the scene options it sets, the object settings, a failed scene load, the
// host-only sub-commands standalone, and a LightWave scene loaded by a script whose mesh item
// renders its object with its surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "cext/file_path_holder.h"
#include "commands/test_support/lw_command_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/lw_items.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "render/render_view.h"

namespace {

class LwCommand : public LwCommandRun {};

TEST_F(LwCommand, SetsTheSceneOptionsAndObjectSettings) {
    struct Case {
        const char* script;
        int32_t set, clear;
    };
    const Case cases[] = {
        {"lw areaLights 2, 1, 0;", 0x4 | 0x2000 | 0x400, 0x200},
        {"lw areaLights 1, 0, 1;", 0x4 | 0x200, 0x2000 | 0x400},
        {"lw areaLights 0, 0, 0;", 0, 0x4 | 0x2000 | 0x400 | 0x200},
        {"lw coneToArea 1;", 0x8, 0},
        {"lw coneToArea 0;", 0, 0x8},
        {"lw directLoader 0;", 0, 0x2},
        {"lw nonPhyLightsCastsPhotons 0;", 0, 0x4000},
        {"lw nonPhyLightsCastsPhotons 1;", 0x4000, 0},
    };
    for (const Case& c : cases) {
        ok(c.script);
        EXPECT_EQ(lw().options & c.set, c.set) << c.script;
        EXPECT_EQ(lw().options & c.clear, 0) << c.script;
    }
    oslwo_config* config = lw().osLwoConfig();
    ASSERT_NE(config, nullptr);
    ok("lw raySamples 7.9;\nlw environmentFlags 3;\nlw selfInstance 5;\nlw pathMode 1;");
    EXPECT_EQ(config->raySamples, 7);
    EXPECT_EQ(config->environmentFlags, 3);
    EXPECT_EQ(config->changed, 1);
    EXPECT_EQ(lw().selfInstanceMask, 5);
    EXPECT_NE(w->paths()->flags & FilePathHolder::flagLightWave, 0);
    ok("lw pathMode 0;");
    EXPECT_EQ(w->paths()->flags & FilePathHolder::flagLightWave, 0);
}

TEST_F(LwCommand, FailuresAndTheHostOnlyCommands) {
    // A scene file that cannot be loaded as a file (missing, no scene at all, a version not
    // read, with and without its scripts) says so and fails the statement with an I/O error.
    writeFile("text.lws", "Hello\n");
    // A version not read is named with the file and the versions that load; with its scripts
    // the file is called no scene file, as one without the header is.
    writeFile("old.lws", "LWSC\n2\n");
    writeFile("v9.lws", "LWSC\n9\n");
    writeFile("v1.lws", "LWSC\n1\n\nAddCamera 30000000\n");
    writeFile("v12.lws", "LWSC 12\n");
    writeFile("none.lws", "LWSC\nAddCamera 30000000\n");
    const char* const notLwsc = "!!! File is not LWSC file. Cannot load.\n";
    const char* const old = "!!! This is an old version of LWSC file. Cannot load.\n";
    const char* const loads = "; the versions that load are 3 to 5\n";
    struct Case {
        const char* file;
        const char* flags;
        std::vector<std::string> said;
    } const cases[] = {
        {"missing.lws", "", {"!!! Scene load error\n"}},
        {"missing.lws", ", 0", {"!!! Scene load error\n"}},
        {"text.lws", "", {notLwsc, "!!! Scene load error\n"}},
        {"old.lws", "", {notLwsc, "' is of version 2" + std::string(loads), "!!! Scene load error\n"}},
        {"old.lws", ", 0", {old, "' is of version 2" + std::string(loads)}},
        {"v9.lws", "", {notLwsc, "' is of version 9" + std::string(loads), "!!! Scene load error\n"}},
        {"v9.lws", ", 0", {old, "' is of version 9" + std::string(loads)}},
        {"v1.lws", "", {notLwsc, "' is of version 1" + std::string(loads)}},
        {"v1.lws", ", 0", {old, "' is of version 1" + std::string(loads)}},
        {"v12.lws", "", {notLwsc, "' is of version 12" + std::string(loads)}},
        {"v12.lws", ", 0", {old, "' is of version 12" + std::string(loads)}},
        {"none.lws", "", {notLwsc, "' gives no version number" + std::string(loads)}},
        {"none.lws", ", 0", {old, "' gives no version number" + std::string(loads)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.flags);
        int result = 0;
        const std::string printed = run("lw sceneLoad \"" + tmp.path(c.file) + "\"" + c.flags + ";", &result);
        EXPECT_NE(result, 0);
        size_t at = 0;
        for (std::string const& line : c.said) {
            const std::string whole =
                line[0] == '\'' ? "!!! The scene file '" + tmp.path(c.file) + line : line;
            const size_t found = printed.find(whole, at);
            EXPECT_NE(found, std::string::npos) << whole << "\n" << printed;
            if (found != std::string::npos) at = found + whole.size();
        }
        // The line of the other case is not said.
        if (c.said.size() > 1) {
            EXPECT_EQ(printed.find(c.said[0] == notLwsc ? old : notLwsc), std::string::npos) << printed;
        }
        EXPECT_NE(printed.find("I/O error"), std::string::npos) << printed;
    }
    std::string printed;

    printed =
        ok("lw commRingEvent 1, 2, 3.5, \"x\";\nlw itemReload 5;\nlw outputTo 1;\nlw ignoreItemId 12345;");
    EXPECT_NE(printed.find("**! Not connected with LW"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
}

// The object: a red unit square at x, z in [0.5, 1.5] and a blue one at [-1.5, -0.5], in the
// y = 0 plane. The scene: the object, and a camera 6 above looking down with a focal length of 24
// pixels on a 24 x 24 frame (+z up in the picture), so that the red square covers columns 14 to
// 18 and rows 6 to 10, the blue one columns 6 to 10 and rows 14 to 18.
TEST_F(LwCommand, AScriptLoadsASceneAndRendersItsObject) {
    const std::string object =
        writeFile("squares.lwo", lwoGlowSquares({{"Red", 1, 0, 0}, {"Blue", 0, 0, 1}}));

    const double pitch = 3.14159265358979323846 / 2;
    LwscWriter s(5);
    s.object(0x10000000, object);
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, pitch, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    const std::string scene = writeFile("squares.lws", s.text);

    auto render = [&](const std::string& script) {
        std::string printed = ok(script + "sett outputTo '';\nanim renderFrame 0;");
        EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
        std::vector<rgb> p(24 * 24, rgb(0, 0, 0));
        Bitmap* b = parser->view()->screen();
        if (!b || b->width() != 24 || b->height() != 24) {
            ADD_FAILURE() << "no picture";
            return p;
        }
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 24; x++)
                b->getcol(x, y, &p[size_t(y * 24 + x)]);
        return p;
    };
    auto near = [](rgb a, rgb b) {
        return std::fabs(a.r - b.r) < 0.02f && std::fabs(a.g - b.g) < 0.02f && std::fabs(a.b - b.b) < 0.02f;
    };
    std::vector<rgb> p = render("lw sceneLoad \"" + scene + "\", 0;\n");
    auto at = [&](int x, int y) { return p[size_t(y * 24 + x)]; };
    EXPECT_TRUE(near(at(16, 8), rgb(1, 0, 0))) << at(16, 8).r << " " << at(16, 8).b;
    EXPECT_TRUE(near(at(8, 16), rgb(0, 0, 1))) << at(8, 16).r << " " << at(8, 16).b;
    EXPECT_TRUE(near(at(16, 16), rgb(0, 0, 0)));
    EXPECT_TRUE(near(at(8, 8), rgb(0, 0, 0)));

    // Reloaded from its file, the scene shows the same.
    p = render("lw sceneReLoad 1;\n");
    EXPECT_TRUE(near(at(16, 8), rgb(1, 0, 0)));
    EXPECT_TRUE(near(at(8, 16), rgb(0, 0, 1)));
}

} // namespace

namespace {

// A scene of the squares object, with the object's set made by a first update.
class LwItemCommands : public LwCommand {
protected:
    void SetUp() override {
        LwCommand::SetUp();
        const std::string object =
            writeFile("squares.lwo", lwoGlowSquares({{"Red", 1, 0, 0}, {"Blue", 0, 0, 1}}));
        LwscWriter s(5);
        s.object(0x10000000, object).null(0x10000001, "Spot").object(0x10000002, object);
        ok("lw sceneLoad \"" + writeFile("squares.lws", s.text) + "\", 0;\nanim setupFrame 0;");
    }
    OsLwo2* objectSet(uint32_t id = 0x10000000) {
        AnimLwItem* item = lw().find_object(id);
        return item && item->is_ae_mesh() ? static_cast<AnimMeshLw*>(item->is_ae_mesh())->objectSet : nullptr;
    }
};

// Each LightWave object option lands in the scene's object settings, marks them changed, and the
// next update converts the objects again with it.
TEST_F(LwItemCommands, MeshOptionsReachTheNextConversion) {
    using S = SettingsOsLwo2;
    struct Case {
        const char* option;
        std::function<bool(S const&)> holds;
    };
    const Case cases[] = {
        {"textureSystem 0", [](S const& s) { return s.textureSystem == 0; }},
        {"blur 7, 9, 0.5",
         [](S const& s) {
             return s.blur.minSamples == 7 && s.blur.maxSamples == 9 && s.blur.varianceThreshold == 0.0625f &&
                    s.blurPmAproxModeThreshold == 1.0f;
         }},
        {"blur 3, 4, 1, 0.25",
         [](S const& s) {
             return s.blur.minSamples == 3 && s.blur.maxSamples == 4 && s.blurPmAproxModeThreshold == 0.25f;
         }},
        {"airPolys 1, 0",
         [](S const& s) { return s.needAirPolysFlag == 1 && s.backSidePureTransmission == 0; }},
        {"baseNormalGrab 2", [](S const& s) { return s.baseNormalGrab == 1; }},
        {"raysLimit 12.7, 0.5", [](S const& s) { return s.raysLimit == 12 && s.raysLimitValue == 0.5f; }},
        {"blurDoubleSide 1", [](S const& s) { return s.blurDoubleSide == 1; }},
        {"unseenByRaysAffectsGi 1", [](S const& s) { return s.unseenByRaysAffectsGI == 1; }},
        {"reflectBlurModel 3.9", [](S const& s) { return s.reflectionBlurModel == 3; }},
    };
    oslwo_config* config = lw().osLwoConfig();
    ASSERT_NE(objectSet(), nullptr);
    for (const Case& c : cases) {
        config->lw = SettingsOsLwo2();
        config->changed = 0;
        ok("anim setupFrame 0;");
        ok(std::string("lw meshesOptions ") + c.option + ";");
        EXPECT_TRUE(c.holds(config->lw)) << c.option;
        EXPECT_EQ(config->changed, 1) << c.option;
        EXPECT_FALSE(c.holds(objectSet()->conversionObject().lw))
            << c.option << ": converted before the update";
        ok("anim setupFrame 0;");
        EXPECT_EQ(config->changed, 0) << c.option;
        EXPECT_TRUE(c.holds(objectSet()->conversionObject().lw)) << c.option;
    }
    // The reference reads the options and changes nothing.
    config->lw = SettingsOsLwo2();
    config->changed = 0;
    std::string help = run("help lw;");
    EXPECT_EQ(config->changed, 0);
    EXPECT_EQ(config->lw.raysLimit, 2147483647);
    EXPECT_EQ(config->lw.textureSystem, 1);
}

// An object unseen by rays is unseen by indirect light too once the option says so.
TEST_F(LwItemCommands, UnseenByRaysAffectsIndirectLightWhenAsked) {
    // The line acts on the item read last.
    ok("lw sceneParse \"UnseenByRays 1\";");
    lw().find_object(0x10000002)->setDirtyFlagGeometry(true);
    ok("anim setupFrame 0;");
    ASSERT_NE(objectSet(0x10000002), nullptr);
    EXPECT_EQ(objectSet(0x10000002)->shadowFlags & 0x40000, 0);
    ok("lw meshesOptions unseenByRaysAffectsGi 1;\nanim setupFrame 0;");
    EXPECT_NE(objectSet(0x10000002)->shadowFlags & 0x40000, 0);
    EXPECT_EQ(objectSet()->shadowFlags & 0x40000, 0) << "seen by rays";
}

// The template of a null: the mesh it shows copies of and how; wrong kinds of item and an
// unknown null are said and change nothing.
TEST_F(LwItemCommands, InstanceTemplateItem) {
    auto data = [&](uint32_t id) -> AnimNullLw::InstanceTemplateData& {
        return static_cast<AnimNullLw*>(lw().find_object(id)->is_ae_null())->instanceTemplate;
    };
    std::string printed = ok("lw instanceTemplateItem 0x10000001, 0x10000000, 0x10002;");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(data(0x10000001).templateItemId, 0x10000000u);
    EXPECT_EQ(data(0x10000001).templateFlags, 0x10002);
    // A mesh is a null too: it may take a template.
    ok("lw instanceTemplateItem 0x10000002, 0x10000000;");
    EXPECT_EQ(data(0x10000002).templateItemId, 0x10000000u);
    EXPECT_EQ(data(0x10000002).templateFlags, 0);

    struct Case {
        const char* script;
        const char* said;
    } const cases[] = {
        {"lw instanceTemplateItem 0x10000001, 0x10000002, 7;", ""}, // to another mesh: taken
        {"lw instanceTemplateItem 0x10000000, 0x10000001;", "**! Bad LW object types"}, // a null is no mesh
        {"lw instanceTemplateItem 0x20000000, 0x10000000;", "**! AnimOb 'lw:20000000' not found"},
        {"lw instanceTemplateItem 0x10000009, 0x10000000;", "**! AnimOb 'lw:10000009' not found"},
        {"lw instanceTemplateItem 0x10000009;", ""}, // nothing asked of an unknown item
    };
    for (const Case& c : cases) {
        printed = ok(c.script);
        if (*c.said)
            EXPECT_NE(printed.find(c.said), std::string::npos) << c.script << "\n" << printed;
        else
            EXPECT_EQ(printed, "") << c.script;
    }
    EXPECT_EQ(data(0x10000001).templateItemId, 0x10000002u);
    EXPECT_EQ(data(0x10000001).templateFlags, 7);
    EXPECT_EQ(data(0x10000000).templateItemId, 0u) << "refused";

    std::string help = run("help lw;");
    for (const char* line :
         {"Sets up instance template for LW item. Flags are:\n",
          "color_filter         | 0x2       - Instance uses color filtering\n",
          "use_mesh_template    | 0x10000   - Instance uses mesh points as a template\n",
          "use_vmap_template    | 0x20000   - Instance uses vertex map points as a template\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

} // namespace
