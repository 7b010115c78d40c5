// The `lw` sub-commands for tone mappers, light replacement, the scene-wide items, shader nodes and
// clip bitmaps, run in scripts through an instance with the scene-description commands: what each
// changes in the LightWave scene and what each refuses, then pictures of a LightWave scene whose
// light, light table and backdrop the commands change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "commands/test_support/scene_commands_run.h"
#include "instance/test_support/script_run_fixture.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "lights/background_nodes.h"
#include "lights/light.h"
#include "render/render_view.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/script_symbol.h"
#include "script/symbol_objects.h"
#include "shading/combining_nodes.h"

namespace {

template <class T, class Base> T* sameKind(Base* x, T const& probe) {
    return x && *reinterpret_cast<void* const*>(x) == *reinterpret_cast<void const* const*>(&probe)
               ? static_cast<T*>(x)
               : nullptr;
}
bool isSky(MShaderNode* node) {
    static const MBackgroundSky probe(rgba(0, 0, 0, 0));
    return sameKind(node, probe) != nullptr;
}
bool isToneFilter(MShaderNode* node) {
    static const MFilterToneMap probe(nullptr, nullptr);
    return sameKind(node, probe) != nullptr;
}

constexpr int W = 24, H = 24;
using Picture = std::vector<rgb>;

// A grey floor y = 0 of the default group seen straight down from (0, 4, 0).
const char* const floorAndCamera =
    "texture t color (0.8, 0.8, 0.8); surface s shaded t; blend opaque total;\n"
    "objectAdd wall (0, 0, 0), (0, 1, 0), s, opaque;\n"
    "camera perspective (24, 24), 24, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
    "sett outputTo '';\n";

class LwToneCommands : public SceneCommandsOver<ScriptFilesTest> {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        SceneCommandsOver<ScriptFilesTest>::TearDown();
    }
    using SceneCommandsOver<ScriptFilesTest>::ok;
    AnimSceneLW& lw() { return *w->ascene(); }
    // Loads a scene of one light item ("Lamp", id 0x20000000 unless given) pointing down from
    // (0, 3, 0) with the lines, and the scene lines after it.
    void loadLight(const std::string& lines, const std::string& sceneLines = "", unsigned id = 0x20000000) {
        LwscWriter s(5);
        s.light(id).line("LightName Lamp").line("NumChannels 6");
        const double v[6] = {0, 3, 0, 0, 3.14159265358979323846 / 2, 0};
        for (int i = 0; i < 6; ++i)
            s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
        s.text += lines + sceneLines;
        ok("lw sceneLoad \"" + writeFile("lamp.lws", s.text) + "\", 0;");
    }
    MShaderNode* node(const char* name) { return heldObject<MShaderNode>(name); }
    Picture render() { return renderPicture("anim renderFrame 0;", W, H); }
    static rgb mean(Picture const& p) {
        double r = 0, g = 0, b = 0;
        for (rgb const& c : p)
            r += c.r, g += c.g, b += c.b;
        const double n = double(p.size());
        return rgb(float(r / n), float(g / n), float(b / n));
    }
};

// Each tone input takes the node, or none; a change marks for update what the input feeds, and
// `inputTone` sets all three at once.
TEST_F(LwToneCommands, ToneInputsAndTheirMarks) {
    // The file numbers its only light 3: the marks reach lights whatever their ids.
    loadLight("LightType 1\n", "", 0x20000003);
    ok("anim setupFrame 0;\nshaderNode tm toneMap gamma, 1, 2;\nshaderNode other toneMap gamma, 2, 1;");
    MShaderNode* tm = node("tm");
    ASSERT_NE(tm, nullptr);
    AnimObject* item = lw().find_object(0x20000003);
    AnimObject* backdrop = lw().lwGlobalItem(AnimSceneLW::globalBackdrop);
    ASSERT_NE(item, nullptr);
    auto clean = [&] {
        for (AnimSceneNode* n = lw().firstItem(); n; n = n->next) {
            n->item->setDirtyFlagSurfaces(false);
            n->item->setDirtyFlagGeometry(false);
        }
    };
    auto surfacesDirty = [](AnimObject* o) { return (o->flags & AnimObject::flagDirtySurfaces) != 0; };
    auto geometryDirty = [](AnimObject* o) { return (o->flags & AnimObject::flagDirtyGeometry) != 0; };

    clean();
    ok("lw lightInputTone tm;");
    EXPECT_EQ(lw().lightInputTone.get(), tm);
    EXPECT_TRUE(surfacesDirty(item)) << "the lights are built again";
    EXPECT_TRUE(surfacesDirty(lw().lwGlobalItem(AnimSceneLW::globalAmbient))) << "and the ambient light";
    EXPECT_FALSE(geometryDirty(item));
    EXPECT_FALSE(surfacesDirty(backdrop));

    clean();
    ok("lw backgroundInputTone tm;");
    EXPECT_EQ(lw().backdrop.toneNode.get(), tm);
    EXPECT_TRUE(surfacesDirty(backdrop) && geometryDirty(backdrop));
    EXPECT_FALSE(surfacesDirty(item));

    clean();
    ok("lw textureInputTone tm;");
    EXPECT_EQ(lw().textureInputTone.get(), tm);
    EXPECT_TRUE(surfacesDirty(item) && surfacesDirty(backdrop)) << "every item";

    // None given: each input loses its node, and the change is marked.
    clean();
    ok("lw lightInputTone;");
    EXPECT_EQ(lw().lightInputTone.get(), nullptr);
    EXPECT_TRUE(surfacesDirty(item));
    // Nothing before and nothing after: no mark.
    clean();
    ok("lw lightInputTone;");
    EXPECT_FALSE(surfacesDirty(item));

    clean();
    ok("lw inputTone other;");
    EXPECT_EQ(lw().lightInputTone.get(), node("other"));
    EXPECT_EQ(lw().backdrop.toneNode.get(), node("other"));
    EXPECT_EQ(lw().textureInputTone.get(), node("other"));
    EXPECT_TRUE(surfacesDirty(item) && surfacesDirty(backdrop) && geometryDirty(backdrop));
    ok("lw inputTone;");
    EXPECT_EQ(lw().lightInputTone.get(), nullptr);
    EXPECT_EQ(lw().backdrop.toneNode.get(), nullptr);
    EXPECT_EQ(lw().textureInputTone.get(), nullptr);
    // The symbol keeps its node when the scene lets go.
    EXPECT_EQ(node("other")->getUseCount(), 1u);

    // A new scene starts without tone mappers.
    ok("lw inputTone tm;");
    loadLight("LightType 1\n");
    EXPECT_EQ(lw().lightInputTone.get(), nullptr);
    EXPECT_EQ(lw().backdrop.toneNode.get(), nullptr);
    EXPECT_EQ(lw().textureInputTone.get(), nullptr);
}

// Switching a scene-wide item on or off, and the nodes of the backdrop and environment.
TEST_F(LwToneCommands, GlobalItemsAndShaderNodes) {
    struct Case {
        const char* script;
        AnimSceneLW::GlobalItem item;
        bool active;
    };
    const Case cases[] = {
        {"lw controlAmbient 0;", AnimSceneLW::globalAmbient, false},
        {"lw controlAmbient 1;", AnimSceneLW::globalAmbient, true},
        {"lw controlBackground 0;", AnimSceneLW::globalBackdrop, false},
        {"lw controlBackground 1;", AnimSceneLW::globalBackdrop, true},
        {"lw controlEnvironment 0;", AnimSceneLW::globalEnvironment, false},
        {"lw controlEnvironment 2;", AnimSceneLW::globalEnvironment, true},
    };
    loadLight("LightType 1\n");
    for (const Case& c : cases) {
        for (int i = 0; i < AnimSceneLW::globalItemCount; ++i)
            lw().lwGlobalItem(AnimSceneLW::GlobalItem(i))->setDirtyFlagGeometry(false);
        ok(c.script);
        AnimObject* item = lw().lwGlobalItem(c.item);
        EXPECT_EQ((item->flags & AnimObject::flagActive) != 0, c.active) << c.script;
        for (int i = 0; i < AnimSceneLW::globalItemCount; ++i)
            EXPECT_TRUE(lw().lwGlobalItem(AnimSceneLW::GlobalItem(i))->flags & AnimObject::flagDirtyGeometry)
                << c.script << ": every scene-wide item is brought up to date";
    }
    // A new scene has them on again.
    ok("lw controlAmbient 0;");
    loadLight("LightType 1\n");
    EXPECT_TRUE(lw().lwGlobalItem(AnimSceneLW::globalAmbient)->flags & AnimObject::flagActive);

    ok("lw shaderNodeBackground bg;");
    EXPECT_TRUE(isSky(node("bg"))) << "standalone, the backdrop's own colours";
    EXPECT_EQ(node("bg")->getUseCount(), 1u);
    ok("shaderNode tm toneMap gamma, 1, 2;\nlw backgroundInputTone tm;\nlw shaderNodeBackground bg;");
    EXPECT_TRUE(isToneFilter(node("bg"))) << "seen through the backdrop's tone mapper";

    const Failing failing[] = {
        {"lw shaderNodeEnvironment env;", "Type mismatch"},
        {"var x = 2; lw lightInputTone x;", "Tonemaper required"},
        {"lw backgroundInputTone x;", "Tonemaper required"},
        {"lw inputTone x;", "Tonemaper required"},
        {"lw textureInputTone nothing;", "Unknown symbol"},
        {"lw replaceLight 536870912, x;", "Light required"},
        {"lw bitmapLoad x, 'a.bmp';", "Bitmap required"},
    };
    expectFailures(failing);
    int result = 0;
    std::string printed = run("bitmap b; lw bitmapLoad b, \"" + tmp.path("missing.bmp") + "\";", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("I/O error"), std::string::npos) << printed;
    EXPECT_EQ(parser->findSymbol("env"), nullptr);
}

// A 2 x 2 BMP written here byte by byte (rows bottom up, blue-green-red, each row padded to 4
// bytes) is loaded into the bitmap with its pixels in place.
TEST_F(LwToneCommands, BitmapLoadCopiesTheImage) {
    const unsigned char top[2][3] = {{255, 0, 0}, {0, 255, 0}}, bottom[2][3] = {{0, 0, 255}, {128, 64, 32}};
    std::string bmp = "BM";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp += char((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&](uint16_t v) { bmp += char(v & 0xff), bmp += char(v >> 8); };
    u32(14 + 40 + 16), u16(0), u16(0), u32(14 + 40);
    u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(16), u32(2835), u32(2835), u32(0), u32(0);
    for (auto row : {bottom, top}) {
        for (int x = 0; x < 2; ++x)
            bmp += char(row[x][2]), bmp += char(row[x][1]), bmp += char(row[x][0]);
        bmp += std::string(2, '\0');
    }
    const std::string file = writeFile("tiny.bmp", bmp);
    ok("bitmap b, floatRgba, (7, 5);\nlw bitmapLoad b, \"" + file + "\", 0.5;");
    ScriptSymbol* s = parser->findSymbol("b");
    SharedLinkAuto<Bitmap> link;
    ASSERT_TRUE(s && s->core && s->core->get(link) && link.get());
    Bitmap* b = link.get();
    ASSERT_EQ(b->width(), 2);
    ASSERT_EQ(b->height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const unsigned char* want = y == 0 ? top[x] : bottom[x];
            rgb got;
            b->getcol(x, y, &got);
            EXPECT_NEAR(got.r, want[0] / 255.0, 1e-3) << x << "," << y;
            EXPECT_NEAR(got.g, want[1] / 255.0, 1e-3) << x << "," << y;
            EXPECT_NEAR(got.b, want[2] / 255.0, 1e-3) << x << "," << y;
        }
}

// A distant light straight down on the grey floor, first as it is, then through a light tone
// mapper of exposure 2 (gamma 1): the light sends its colour through the mapper's inverse, so the
// floor shows what the script's own parallel light of half the colour shows; without the mapper
// again, what one of the full colour shows.
TEST_F(LwToneCommands, TheLightToneMapperScalesTheLitFloor) {
    auto scripted = [&](const char* colour) {
        ok(std::string("group clear;\n") + floorAndCamera + "lightAdd parallel (0, 1, 0), " + colour + ";");
        Picture p = render();
        ok(std::string("group clear;\n") + floorAndCamera);
        return p;
    };
    auto expectSame = [](Picture const& got, Picture const& want, const char* what) {
        int bad = 0;
        for (size_t i = 0; i < got.size() && bad < 3; ++i)
            if (std::fabs(got[i].r - want[i].r) > 1e-4 || std::fabs(got[i].g - want[i].g) > 1e-4 ||
                std::fabs(got[i].b - want[i].b) > 1e-4) {
                ADD_FAILURE() << what << ": pixel " << i << " is " << got[i].r << " " << got[i].g << " "
                              << got[i].b << ", want " << want[i].r << " " << want[i].g << " " << want[i].b;
                ++bad;
            }
    };
    const Picture full = scripted("(1, 0.5, 0.25)"), half = scripted("(0.5, 0.25, 0.125)");
    ASSERT_GT(mean(full).r, 0.05f) << "the floor is lit";

    loadLight("LightType 0\nLightColor 1 0.5 0.25\nLightIntensity 1\n");
    expectSame(render(), full, "the scene's light");
    ok("shaderNode tm toneMap gamma, 1, 2;\nlw lightInputTone tm;");
    expectSame(render(), half, "through the tone mapper");
    ok("lw lightInputTone;");
    expectSame(render(), full, "without the tone mapper again");
}

// The light item makes no light of its own (intensity 0), so the floor is black; after
// `replaceLight` the script's red point light above the middle stands in the light table for the
// item and lights the floor red, brightest under it.
TEST_F(LwToneCommands, ReplaceLightPutsTheScriptsLightInTheItemsPlace) {
    ok(floorAndCamera);
    loadLight("LightType 1\nLightIntensity 0\n");
    const Picture dark = render();
    EXPECT_NEAR(mean(dark).r, 0, 1e-6);
    EXPECT_EQ(lw().getLightInfoByIndex(0), nullptr);

    ok("light red fadePoint (0, 2, 0), (40, 0, 0);\nlw replaceLight 536870912, red;");
    LightInfo* entry = lw().getLightInfoByIndex(0);
    ASSERT_NE(entry, nullptr) << "the table entry of the item's index";
    bool inDefaultGroup = false;
    ObjectHolder* group = w->scene()->sh().uh();
    MultiAllocatorSmallBase::Pointer at;
    if (group->lights.init_firstl(&at))
        for (LightInfo* l = group->lights.current(&at); l && !inDefaultGroup; l = group->lights.next(&at))
            inDefaultGroup = l == entry;
    EXPECT_TRUE(inDefaultGroup) << "the default group holds the light";

    const Picture lit = render();
    const rgb centre = lit[size_t((H / 2) * W + W / 2)], corner = lit[0];
    EXPECT_GT(centre.r, 0.05f);
    EXPECT_GT(centre.r, corner.r) << "brightest under the light";
    EXPECT_NEAR(centre.g, 0, 1e-6);
    EXPECT_NEAR(centre.b, 0, 1e-6);
    EXPECT_EQ(lw().getLightInfoByIndex(0), entry) << "the item, making no light, leaves the entry";

    // The kind bits of the id are no part of the index; a negative id is index 0.
    ok("lw replaceLight 805306368, red;");
    EXPECT_NE(lw().getLightInfoByIndex(0), entry);
    entry = lw().getLightInfoByIndex(0);
    ok("lw replaceLight -7, red;");
    EXPECT_NE(lw().getLightInfoByIndex(0), entry);
}

// A solid backdrop fills the picture where nothing is; switched off, it leaves black; seen through
// a backdrop tone mapper of exposure 2 (gamma 1), it shows half its colour.
TEST_F(LwToneCommands, TheBackdropInThePicture) {
    ok("camera perspective (24, 24), 24, (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\nsett outputTo "
       "'';");
    loadLight("LightType 1\nLightIntensity 0\n", "SolidBackdrop 1\nBackdropColor 0.2 0.4 0.6\n");
    auto expectEverywhere = [](Picture const& p, rgb const& c, const char* what) {
        int bad = 0;
        for (size_t i = 0; i < p.size() && bad < 3; ++i)
            if (std::fabs(p[i].r - c.r) > 1e-3 || std::fabs(p[i].g - c.g) > 1e-3 ||
                std::fabs(p[i].b - c.b) > 1e-3) {
                ADD_FAILURE() << what << ": pixel " << i << " is " << p[i].r << " " << p[i].g << " "
                              << p[i].b;
                ++bad;
            }
    };
    expectEverywhere(render(), rgb(0.2f, 0.4f, 0.6f), "backdrop");
    ok("lw controlBackground 0;");
    expectEverywhere(render(), rgb(0, 0, 0), "backdrop switched off");
    ok("lw controlBackground 1;");
    expectEverywhere(render(), rgb(0.2f, 0.4f, 0.6f), "backdrop switched on again");
    ok("shaderNode tm toneMap gamma, 1, 2;\nlw backgroundInputTone tm;");
    expectEverywhere(render(), rgb(0.1f, 0.2f, 0.3f), "backdrop through its tone mapper");
}

// An object's colour is authored as seen through the texture tone mapper: with one of exposure 2
// (gamma 1) a glowing red square shows half its red, and without it again its full red. The
// object's squares: red over x, z in [0.5, 1.5], blue over [-1.5, -0.5]; the camera 6 above
// looking down with 24 pixels of focal length on 24 x 24 (+z up): red at columns 14 to 18, rows 6
// to 10.
TEST_F(LwToneCommands, TheTextureToneMapperScalesObjectColours) {
    const std::string object =
        writeFile("squares.lwo", lwoGlowSquares({{"Red", 1, 0, 0}, {"Blue", 0, 0, 1}}));
    LwscWriter s(5);
    s.object(0x10000000, object);
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double camera[6] = {0, 6, 0, 0, 3.14159265358979323846 / 2, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{camera[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
    ok("lw sceneLoad \"" + writeFile("squares.lws", s.text) + "\", 0;\nsett outputTo '';");
    auto red = [](Picture const& p) { return p[size_t(8 * W + 16)]; };
    const rgb plain = red(render());
    EXPECT_NEAR(plain.r, 1, 0.02);
    ok("shaderNode tm toneMap gamma, 1, 2;\nlw textureInputTone tm;");
    const rgb toned = red(render());
    EXPECT_NEAR(toned.r, plain.r / 2, 0.01);
    EXPECT_NEAR(toned.g + toned.b, 0, 1e-3);
    ok("lw textureInputTone;");
    EXPECT_NEAR(red(render()).r, plain.r, 1e-4);
}

// The ambient light is a light too: its colour goes through the light tone mapper's inverse, also
// when the mapper comes after the ambient light was made.
TEST_F(LwToneCommands, TheLightToneMapperScalesTheAmbientLight) {
    loadLight("LightType 1\nLightIntensity 0\n", "AmbientColor 1 0.5 0.25\nAmbientIntensity 0.5\n");
    auto ambient = [&]() -> rgb {
        ObjectHolder* g = w->scene()->sh().get_oh("lw:ambient");
        MultiAllocatorSmallBase::Pointer p;
        Light* l = g && g->lights.init_firstl(&p) ? g->lights.current(&p)->light : nullptr;
        return l ? l->words.color : rgb(-1, -1, -1);
    };
    ok("anim setupFrame 0;");
    EXPECT_NEAR(ambient().r, 0.5, 1e-6);
    ok("shaderNode tm toneMap gamma, 1, 4;\nlw lightInputTone tm;\nanim setupFrame 0;");
    const rgb c = ambient();
    EXPECT_NEAR(c.r, 0.125, 1e-6);
    EXPECT_NEAR(c.g, 0.0625, 1e-6);
    EXPECT_NEAR(c.b, 0.03125, 1e-6);
}

} // namespace
