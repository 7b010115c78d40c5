/*
 * Runs `surface` statements of the script language through the parser and checks the objects they
 * make: the class, the stored arguments, the flag word and the bits of usesMap. A statement that
 * should succeed goes through made(), which runs it and takes the surface behind the symbol s out
 * of the default group; madeAs() casts that to the class under test. Statements that should fail
 * go to run() directly, and the test looks for the message in the output. Tests that depend on
 * render settings write them before the statement runs, since the values checked are those the
 * surface was built with.
 */
#include "commands/surface_kinds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "commands/scene_content_commands.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/script_test_support.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/nesting_budget.h"
#include "script/symbols_stack.h"
#include "script/vertex_map_base.h"
#include "shading/texture.h"
#include "shapes/shape.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_final_gathered.h"
#include "render/wsettings.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_sss.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_occlusion.h"
#include "surfaces/surface_pm.h"
#include "surfaces/surface_radiosity.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/surface_transparent.h"

namespace {

// The symbols tx and mirror point at members of the fixture, so a test can compare a stored
// pointer with &texture or &mirror. The members are destroyed only after TearDown has returned, so
// they outlast its work.
class SurfaceCommands : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would go on to use w and parser although their setup had stopped.
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        define("tx", new sl_texture, &texture);
        define("mirror", new sl_surface, &mirror);
        // foreignTexture has the same data as tx, but its core names the holder "other". Looking
        // it up therefore succeeds, and it is the use from the default group that is refused, with
        // "Cross group reference".
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        auto* foreign = new sl_texture;
        foreign->setdata(&texture);
        foreign->setHolder(other, other->handle);
        parser->symbh()->replace("foreignTexture", new ScriptSymbol(foreign));
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    // Binds a script name in the current group's symbols to an object the test owns. The object
    // comes in as void*, so nothing checks its type: the caller must pass a core class that fits
    // the pointer.
    void define(const char* name, ScriptSymbolCore* core, void* object) {
        ObjectHolder* g = group();
        core->setdata(object);
        core->setHolder(g, g->handle);
        parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName(name),
                               new ScriptSymbol(core));
    }
    // The group that define() gives to its cores and that the tests name when they read a symbol
    // back. The two have to agree, as a core belonging to another group is refused.
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    // Runs the statement, which must succeed; the surface of the symbol s.
    Surface* made(const char* statement) {
        // Starts as a failure, so a run that never wrote the result could not pass as a success.
        int result = 1;
        std::string out = run(statement, &result);
        EXPECT_EQ(result, 0) << statement << "\n" << out;
        ScriptSymbol* s = group()->findSymbol("s");
        Surface* surface = nullptr;
        // Null comes back both when s is missing and when its core yields no surface. Callers
        // assert on the pointer before they read fields.
        return s && s->core->get(surface, group()) ? surface : nullptr;
    }
    // The cast is unchecked: T must be the class the kind makes or a base of it, otherwise the
    // field checks read the wrong memory instead of failing cleanly. A null passes through as
    // null.
    template <class T> T* madeAs(const char* statement) { return static_cast<T*>(made(statement)); }

    TextureColor texture{rgba(0.5f, 0.5f, 0.5f, 1.0f)};
    // Several tests lean on this surface reporting reflection in usesMap: blur2 passes the bit on,
    // noCC removes it, and the hybrid kinds move the mirror ahead of their other entries because
    // of it.
    SurfaceMirror mirror{SURFF_DIFFUSE_WEIGHT};
};

TEST_F(SurfaceCommands, FlaggedKindsStartWithTheDiffuseWeightBit) {
    const char* statements[] = {"surface s metalic;",
                                "surface s default;",
                                "surface s shaded tx;",
                                "surface s glass2 1.5;",
                                "surface s filterMetalic tx;",
                                "surface s glassTransparent2 1.5, 2;",
                                "surface s glassTransparentText2 1.5, 2, tx, 0.1;"};
    for (const char* st : statements) {
        // The common base gives access to the flag word of seven different kinds in one loop. The
        // word is compared whole, not masked, so a kind that started with an additional bit would
        // fail too.
        auto* s = madeAs<SurfaceFlagged>(st);
        ASSERT_NE(s, nullptr) << st;
        EXPECT_EQ(s->flags, 0x8000) << st;
    }
    auto* ids = madeAs<SurfaceExtraBuffersData>("surface s ids mirror, (1, 0, 0), (0, 1, 0), 0, 0, 0, 0;");
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->flags, 0x8000);
}

TEST_F(SurfaceCommands, KindsHoldTheirArguments) {
    auto* shaded = madeAs<SurfaceDiffuseShaded>("surface s shaded tx;");
    ASSERT_NE(shaded, nullptr);
    // Comparing addresses shows that the surface refers to the texture it was given and has not
    // made a copy.
    EXPECT_EQ(shaded->texture, &texture);

    auto* bump = madeAs<SurfaceBumpMap>("surface s bump mirror, tx, 0.25;");
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(bump->inner, &mirror);
    EXPECT_EQ(bump->texture, &texture);
    EXPECT_EQ(bump->strength, 0.25f);

    auto* glass = madeAs<SurfaceGlass>("surface s glass2 1.5;");
    ASSERT_NE(glass, nullptr);
    EXPECT_EQ(glass->ior, 1.5f);
    EXPECT_EQ(glass->texture, nullptr);
    EXPECT_EQ(glass->usesMap(nullptr), USES_REFRACTION);

    auto* texturedMirror = madeAs<SurfaceTexturedMirror>("surface s filterMetalic tx;");
    ASSERT_NE(texturedMirror, nullptr);
    EXPECT_EQ(texturedMirror->filter, &texture);

    auto* filter = madeAs<SurfaceTextureFilter>("surface s filter mirror, tx;");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->inner, &mirror);
    EXPECT_EQ(filter->texture, &texture);
    // The third argument was left out, so its default of 0 applies; the statement after this one
    // gives 1 and turns the option on.
    EXPECT_FALSE(filter->alphaFromFilter);
    filter = madeAs<SurfaceTextureFilter>("surface s filter mirror, tx, 1;");
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->alphaFromFilter);

    auto* coloured = madeAs<SurfaceColored>("surface s color tx;");
    ASSERT_NE(coloured, nullptr);
    EXPECT_EQ(coloured->texture, &texture);

    // The index at the blue end is the base plus the change.
    auto* dispersive = madeAs<SurfaceGlassDispersive>("surface s dispGlass2 1.5, 0.1, 8.7;");
    ASSERT_NE(dispersive, nullptr);
    EXPECT_FLOAT_EQ(dispersive->indexAt(1.0f), 1.6f);
    // The statement asks for 8.7 samples. The fraction is cut off, giving 8; rounding would have
    // given 9.
    EXPECT_EQ(dispersive->samples, 8);

    Surface* black = made("surface s black;");
    ASSERT_NE(black, nullptr);
    EXPECT_TRUE(black->isBlack());

    Surface* mirrorSurface = made("surface s metalic;");
    ASSERT_NE(mirrorSurface, nullptr);
    EXPECT_EQ(mirrorSurface->usesMap(nullptr), USES_REFLECTION);

    Surface* transparent = made("surface s zeroTransparent2;");
    ASSERT_NE(transparent, nullptr);
    EXPECT_EQ(transparent->usesMap(nullptr), USES_TRANSPARENCY);

    // The mirror inside no longer counts as a caustics cause.
    Surface* noCC = made("surface s noCC mirror;");
    ASSERT_NE(noCC, nullptr);
    // Only the reflection bit is tested, so the check says nothing about other bits the wrapper
    // may report.
    EXPECT_EQ(noCC->usesMap(nullptr) & USES_REFLECTION, 0);
}

TEST_F(SurfaceCommands, TransparentKindsHoldTheirArguments) {
    // A colour of one component is grey; alpha is dropped.
    auto* glass = madeAs<SurfaceGlassVolumeColor>("surface s glassTransparent2 1.25, (1, 2, 3, 0.5);");
    ASSERT_NE(glass, nullptr);
    // The single index argument is stored for both directions: its reciprocal on entering, 1 /
    // 1.25 = 0.8, and the index itself on leaving.
    EXPECT_EQ(glass->entering, 0.8f);
    EXPECT_EQ(glass->leaving, 1.25f);
    // The third component of (1, 2, 3, 0.5) is the blue one; the 0.5 after it is the alpha that
    // gets dropped.
    EXPECT_EQ(glass->db, 3.0f);
    EXPECT_EQ(glass->usesMap(nullptr), USES_REFRACTION);

    auto* volume = madeAs<SurfaceTransparentVolumeColor>("surface s transparent 4;");
    ASSERT_NE(volume, nullptr);
    // The one number 4 fills red, green and blue alike.
    EXPECT_EQ(volume->dr, 4.0f);
    EXPECT_EQ(volume->dg, 4.0f);
    EXPECT_EQ(volume->db, 4.0f);
    EXPECT_EQ(volume->usesMap(nullptr), USES_TRANSPARENCY);

    auto* textured = madeAs<SurfaceGlassVolumeTexture>("surface s glassTransparentText2 2, 3, tx, 0.5;");
    ASSERT_NE(textured, nullptr);
    // Index 2 gives 1 / 2 = 0.5 on entering. The step below is also 0.5, but that one comes from
    // the last argument.
    EXPECT_EQ(textured->entering, 0.5f);
    EXPECT_EQ(textured->leaving, 2.0f);
    EXPECT_EQ(textured->falloff, 3.0f);
    EXPECT_EQ(textured->step, 0.5f);
    EXPECT_EQ(textured->texture, &texture);

    auto* filtered = madeAs<s_stransparent>("surface s sTransparent tx;");
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->texture, &texture);
    EXPECT_EQ(filtered->usesMap(nullptr), USES_TRANSPARENCY);

    CollectStream text;
    parser->displayProto(text, 0, 0, 23);
    const char* expected = ",glassTransparentText2,<double> n,<double> f,<texture> t5,<double> spd;";
    EXPECT_NE(text.text.find(expected), std::string::npos) << text.text;
}

TEST_F(SurfaceCommands, GlossyKindsHoldTheirWidthsSamplingAndFlags) {
    auto* phong = madeAs<SurfaceSpecular>("surface s reflect 20;");
    ASSERT_NE(phong, nullptr);
    EXPECT_EQ(phong->exponent, 20.0f);

    auto* highlight = madeAs<s_dreflect>("surface s dReflect 1;");
    ASSERT_NE(highlight, nullptr);
    EXPECT_EQ(highlight->flags, 0x8000);
    // The width in the script is not stored as written but passed through transform(). The
    // expected value calls the same function, so this test checks that the conversion is applied,
    // not what its formula is.
    EXPECT_EQ(highlight->w, SurfaceBlurringFilter::transform(1.0f));
    EXPECT_EQ(highlight->texture, nullptr);

    // The three traced kinds differ in their direct-light and random-sequence bits.
    struct Case {
        const char* statement;
        int flags;
        // Without counts in the statement both bounds are 100. A single count serves as minimum
        // and maximum, so 4 gives 4 and 4, while 8, 32 are taken as they stand.
        int minimum, maximum;
    } cases[] = {
        {"surface s statReflect 0.5;", 0x18000, 100, 100},
        {"surface s qStatReflect 0.5, 8, 32;", 0x8000, 8, 32},
        {"surface s qStatDReflect 0.5, 4;", 0x8200, 4, 4},
    };
    for (Case const& c : cases) {
        auto* s = madeAs<s_astatreflect>(c.statement);
        ASSERT_NE(s, nullptr) << c.statement;
        EXPECT_EQ(s->flags, c.flags) << c.statement;
        // Exact comparison of floats works here because both sides come from the same function
        // with the same input.
        EXPECT_EQ(s->w, SurfaceBlurringFilter::transform(0.5f));
        EXPECT_EQ(s->sampling.minSamples, c.minimum) << c.statement;
        EXPECT_EQ(s->sampling.maxSamples, c.maximum) << c.statement;
        EXPECT_EQ(s->usesMap(nullptr), USES_REFLECTION);
    }

    auto* blur = madeAs<SurfaceBlurringFilter>("surface s blur2 mirror, 2, 1, 10;");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->inner, &mirror);
    EXPECT_EQ(blur->w, SurfaceBlurringFilter::transform(2.0f));
    // The arguments after the inner surface are the width 2, the switch for accurate reflection
    // and the sample count 10.
    EXPECT_TRUE(blur->accurateReflection);
    EXPECT_EQ(blur->sampling.minSamples, 10);
    EXPECT_EQ(blur->usesMap(nullptr), USES_REFLECTION); // the mirror's
}

TEST_F(SurfaceCommands, EmissionAndDiagnosticKindsHoldTheirArguments) {
    struct Case {
        const char* statement;
        // A second argument of 1 adds 0x40000 to the starting word 0x8000. Giving 0 is the same as
        // leaving the argument out.
        int flags;
    } lights[] = {{"surface s light tx;", 0x8000},
                  {"surface s light tx, 1;", 0x48000},
                  {"surface s light tx, 0;", 0x8000}};
    for (Case const& c : lights) {
        auto* s = madeAs<SurfaceLightEmission>(c.statement);
        ASSERT_NE(s, nullptr) << c.statement;
        EXPECT_EQ(s->flags, c.flags) << c.statement;
        ASSERT_NE(s->isLight(), nullptr);
        // The texture is reached through what isLight() returns, which is why that pointer is
        // asserted first.
        EXPECT_EQ(s->isLight()->texture, &texture);
        EXPECT_EQ(s->usesMap(nullptr), USES_EMISSION);
    }

    auto* toon = madeAs<SurfaceToonShader>("surface s cell (1, 0, 0), 0.8, (0, 1, 0), 0.4, (0, 0, 1), (0.1, "
                                           "0.1, 0.1), 0.05, (0, 0, 0), 0.2, 0.25;");
    ASSERT_NE(toon, nullptr);
    EXPECT_EQ(toon->upc.r, 1.0f);
    EXPECT_EQ(toon->midc.g, 1.0f);
    EXPECT_EQ(toon->lowc.b, 1.0f);
    EXPECT_EQ(toon->shadc.r, 0.1f);
    // Two thresholds separate three colours: 0.8 follows the upper colour and 0.4 the middle one,
    // so the lower colour has no threshold of its own.
    EXPECT_EQ(toon->upt, 0.8f);
    EXPECT_EQ(toon->lowt, 0.4f);
    EXPECT_EQ(toon->shadt, 0.05f);
    EXPECT_EQ(toon->bordt, 0.2f);
    // The last argument is stored as its complement: 1 - 0.25 = 0.75.
    EXPECT_EQ(toon->highCos, 0.75f);

    auto* dist3 = madeAs<s_dist3>("surface s dist3 2, 0.5;");
    ASSERT_NE(dist3, nullptr);
    EXPECT_EQ(dist3->scale, 2.0f);
    EXPECT_EQ(dist3->offset, 0.5f);
    // dist takes no arguments and makes the same class as dist3, with scale 1 and offset 0 filled
    // in.
    auto* dist = madeAs<s_dist3>("surface s dist;");
    ASSERT_NE(dist, nullptr);
    EXPECT_EQ(dist->scale, 1.0f);
    EXPECT_EQ(dist->offset, 0.0f);
    auto* cosine = madeAs<s_coscolor>("surface s cosColor tx;");
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine->texture, &texture);
    for (const char* st : {"surface s dist2;", "surface s normal;", "surface s uvColors;"})
        EXPECT_NE(made(st), nullptr) << st;
    // The wire overlay is black, one footprint wide, fading over one more onto a clear fill.
    auto* wire = madeAs<SurfaceWireFrame>("surface s wireNormal;");
    ASSERT_NE(wire, nullptr);
    rgba const& w = wire->wire.wire;
    rgba const& f = wire->wire.fill;
    EXPECT_TRUE(w.r == 0 && w.g == 0 && w.b == 0 && w.a == 1);
    EXPECT_TRUE(f.r == 0 && f.g == 0 && f.b == 0 && f.a == 0);
    EXPECT_EQ(wire->wire.lineWidth, 1.0f);
    EXPECT_EQ(wire->wire.fade, 1.0f);
}

TEST_F(SurfaceCommands, TwoSidedKindHoldsTheSurfaceOnBothSides) {
    // Both statements run as one script, and made() returns the surface of s, the outer one. The
    // inner surface stays in the group, where the switch points to it.
    auto* shaded = made("surface inner shaded tx; surface s dSide inner;");
    ASSERT_NE(shaded, nullptr);
    auto* sides = static_cast<SurfaceSideFlipSwitch*>(shaded);
    EXPECT_EQ(sides->count, 2);
    // One object fills both entries; the inner surface is not duplicated for the second side.
    EXPECT_EQ(sides->entries[0].surface, sides->entries[1].surface);
    ASSERT_NE(sides->entries[0].surface, nullptr);
    // The diffuse texture is the inner surface's, found in the last entry that has one.
    EXPECT_EQ(sides->diffuseEntry, 1);
    EXPECT_EQ(sides->surfaceDiffuseTexture(), &texture);
    // The inner surface counts one level and the switch adds one. Nesting is a depth and not a
    // sum, so holding the same surface twice does not make it 3.
    EXPECT_EQ(sides->nesting(), 2);
}

TEST_F(SurfaceCommands, IdsKeepTheirColoursAlphaAndEdgeIndex) {
    // The four cases fit one rule: only the low byte counts, so 0x103 (259) becomes 3; within it
    // 16 is kept and larger values, here 17 and 200, become 15.
    struct Case {
        int edgeFlags;
        int stored;
    } const cases[] = {{16, 16}, {17, 15}, {200, 15}, {0x103, 3}};
    for (const Case& c : cases) {
        std::string st =
            "surface s ids mirror, (1, 0, 0), (0, 1, 0), 1, " + std::to_string(c.edgeFlags) + ", 1, 0.5;";
        auto* ids = madeAs<SurfaceExtraBuffersData>(st.c_str());
        ASSERT_NE(ids, nullptr) << st;
        EXPECT_EQ(ids->extra.v, c.stored) << st;
        EXPECT_EQ(ids->inner, &mirror);
        EXPECT_EQ(ids->surfaceIdColour.r, 1.0f);
        EXPECT_EQ(ids->objectIdColour.g, 1.0f);
        // The 1 before the last argument selects the fixed alpha mode, which goes with the value
        // 0.5.
        EXPECT_EQ(ids->alphaMode, ALPHA_FIXED);
        EXPECT_EQ(ids->alphaValue, 0.5f);
    }
}

TEST_F(SurfaceCommands, BadArgumentsGiveTheirMessagesAndLeaveTheSymbolEmpty) {
    // The message is searched for anywhere in the output, so an entry may hold just its beginning.
    // The ids statement that lacks its last argument is matched by the error prefix alone. For the
    // vectors of sss one bad component is enough: (1, 0, 1) is refused.
    const struct {
        const char* statement;
        const char* message;
    } cases[] = {
        {"surface s shaded mirror;", "!!! Texture required"},
        {"surface s noCC tx;", "!!! Surface required"},
        {"surface s bump tx, tx, 1;", "!!! Surface required"},
        {"surface s shaded nothing;", "Unknown symbol"},
        {"surface s shaded foreignTexture;", "Cross group reference"},
        {"surface s glass2 \"thick\";", "Number required"},
        {"surface s ids mirror, (1, 0), (0, 1, 0), 0, 0, 0, 0;", "!!! Vector of length 3 required"},
        {"surface s ids mirror, (1, 0, 0), (0, 1, 0), 0, 0, 0;", "!!! "},
        {"surface s fresnel;", "Unknown symbol"},
        {"surface s noSuchKind;", "Unknown enum string"},
        {"surface s fromShader nothing;", "Unknown symbol"},
        {"surface s hybrid {mirror, mirror, mirror}, {0.5, 0.5};",
         "!!! Surface list length does not match weights list length"},
        {"surface s fHybrid 1.5, {mirror}, {0.5, 0.5};",
         "!!! Surface list length does not match weights list length"},
        {"surface s hybrid {mirror, tx}, {0.5, 0.5};", "Type mismatch"},
        {"surface s mltHybrid -1;", "!!! Entry count must be between 0 and 65535"},
        {"surface s mltHybrid 1, tx, 1, 1;", "!!! Surface required"},
        {"surface s btHybrid mirror, mirror, mirror;", "!!! Texture required"},
        {"surface s sss (1, 0, 1), (1, 1, 1), 1.3, tx, mirror;",
         "!!! Scattering mean free paths must be above 0"},
        {"surface s sss (1, 1, 1), (1, -1, 1), 1.3, tx, mirror;",
         "!!! Absorption mean free paths must be above 0"},
        {"surface s sss (1, 1, 1), (1, 1, 1), 0, tx, mirror;", "!!! Index of refraction must be above 0"},
        {"surface s sss (1, 1, 1), (1, 1, 1), 1.3, tx, tx;", "!!! Surface required"},
        {"surface s sst (1, 1, 1), (1, 1, 1), 1.3, -1, 0, 0.1, tx;",
         "!!! Light samples must be between 0 and 16384"},
        {"surface s gisst (1, 1, 1), (1, 1, 1), 1.3, 4, 20000, 0.1, tx;",
         "!!! Photon samples must be between 0 and 16384"},
        {"surface s diffuse mirror;", "!!! Texture required"},
        {"surface s transparent (1, 2);", "!!! Vector of length 1, 3 or 4 required"},
        {"surface s glassTransparent2 1.5, (1, 2);", "!!! Vector of length 1, 3 or 4 required"},
        {"surface s glassTransparent2 0, 1;", "!!! Index of refraction must be above 0"},
        {"surface s glassTransparentText2 1.5, 1, tx, 0;", "!!! Step length must be above 0"},
        {"surface s glassTransparentText2 1.5, -1, tx, 0.1;", "!!! Falloff distance must be above 0"},
        {"surface s glassTransparentText2 1.5, 1, mirror, 0.1;", "!!! Texture required"},
        {"surface s sTransparent mirror;", "!!! Texture required"},
        {"surface s blur2 tx, 1, 0;", "!!! Surface required"},
        {"surface s light mirror;", "!!! Texture required"},
        {"surface s dSide tx;", "!!! Surface required"},
        {"surface s cell (1, 0), 0.8, (0, 1, 0), 0.4, (0, 0, 1), (0, 0, 0), 0.05, (0, 0, 0), 0.2, 0.25;",
         "!!! Vector of length 3 required"},
        {"surface s shadeMap tx, tx;", "!!! Bitmap required"},
        {"surface s envMap tx, tx;", "Type mismatch"},
        {"surface s statReflect 1, 100000;", "!!! Sample count 100000 is above the limit"},
    };
    for (const auto& c : cases) {
        // Starts at 0, the value of success, so the 1 expected below has to come from the run.
        int result = 0;
        std::string out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.statement << "\n" << out;
        ScriptSymbol* s = group()->findSymbol("s");
        Surface* surface = nullptr;
        // A failed statement may leave no symbol at all or a symbol without a surface, and both
        // are accepted. What must not happen is that s hands out a surface.
        if (s) {
            EXPECT_FALSE(s->core->get(surface, group()) && surface) << c.statement;
        }
    }
}

// "diffuse" makes the diffuse factory's surface of the given model, or of the settings' model.
TEST_F(SurfaceCommands, DiffuseKindBuildsTheSurfaceOfTheDiffuseModel) {
    // This relies on the settings starting with a model that shades plainly. The same statement
    // runs again further down, after the model in the settings has changed, and then gives another
    // class.
    auto* plain = madeAs<SurfaceDiffuseShaded>("surface s diffuse tx;");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->texture, &texture);
    EXPECT_EQ(plain->usesMap(nullptr), 0);
    auto* cached = madeAs<SurfacePathFg>("surface s diffuse tx, 41100;");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->texture, &texture);
    EXPECT_EQ(cached->usesMap(nullptr), 0x400100);
    EXPECT_EQ(cached->flags, 0x408200);
    w->settings()->osMesh.diffuseModel = 40101;
    auto* fromSettings = madeAs<SurfacePathFg>("surface s diffuse tx;");
    ASSERT_NE(fromSettings, nullptr);
    // 40101 adds the caustics estimate: it asks for the caustics map (0x2).
    EXPECT_EQ(fromSettings->usesMap(nullptr), 0x400002);
    // Compared with the 0x408200 of model 41100, this word has 0x200000 in addition.
    EXPECT_EQ(fromSettings->flags, 0x608200);
    // -1 keeps the settings' model, 0 sets model 0.
    EXPECT_EQ(made("surface s diffuse tx, -1;")->usesMap(nullptr), 0x400002);
    // The settings still say 40101 here, so getting 0 proves that a written 0 selects model 0 and
    // is not mistaken for an argument left out.
    EXPECT_EQ(made("surface s diffuse tx, 0;")->usesMap(nullptr), 0);
    // A code that names no model would shade black: it is refused.
    int result = 0;
    EXPECT_NE(run("surface s diffuse tx, 5;", &result).find("!!! Diffuse model 5 does not exist"),
              std::string::npos);
    EXPECT_EQ(result, 1);
}

// The photon-map, final-gather, occlusion and energy kinds: their class, flag word and map use.
TEST_F(SurfaceCommands, GlobalIlluminationKindsHaveTheirFlagWords) {
    // The rows follow patterns that help when one is added. Each photon-map kind with the
    // additional c, such as pmcShaded beside pmShaded, has 0x200002 more in its flags and 0x2 more
    // in its map use: 0x408304 becomes 0x608306 and 0x400104 becomes 0x400106. pmbShaded adds 0x10
    // to both words of pmShaded. For pmDirect, cShaded and pmLight the map use equals the whole
    // flag word.
    struct Case {
        const char* statement;
        int flags; // -1: a kind without a flag word
        int usesMap;
    } const cases[] = {
        {"surface s statd tx;", 0x18200, 0x400000},
        {"surface s stat tx;", 0x18000, 0x400000},
        {"surface s qStat tx;", 0x8000, 0x400000},
        {"surface s qStatD tx, 10, 20;", 0x8200, 0x400000},
        {"surface s gStat tx;", 0x8000, 0x400100},
        {"surface s pmShaded tx;", 0x408304, 0x400104},
        {"surface s pmcShaded tx;", 0x608306, 0x400106},
        {"surface s pmmcShaded tx;", 0x408204, 0x400004},
        {"surface s pmcmcShaded tx;", 0x608206, 0x400006},
        {"surface s pmbShaded tx;", 0x408314, 0x400114},
        {"surface s pmbcShaded tx;", 0x608316, 0x400116},
        {"surface s pmPrecached tx;", 0x408204, 0x4},
        {"surface s pmBaked tx;", 0x408214, 0x14},
        {"surface s pmDirect tx;", 0x408201, 0x408201},
        {"surface s cShaded tx;", 0x608202, 0x608202},
        {"surface s pmLight tx;", 0x40c214, 0x40c214},
        {"surface s ambientOcclusion tx, (1, 1, 1), 2;", 0x408200, 0x400000},
        {"surface s occlusionMap 0;", 0x8000, 0x400000},
        {"surface s energetic tx, tx, 0.5;", -1, 0x80},
        {"surface s nrgShaded tx, 0.5;", -1, 0x80},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.statement);
        Surface* s = made(c.statement);
        ASSERT_NE(s, nullptr);
        if (c.flags >= 0) {
            // setFlags is called for the value it returns, the flag word. Going through Surface
            // lets one loop cover many classes without a cast for each.
            EXPECT_EQ(s->setFlags(0, 1), c.flags);
        }
        EXPECT_EQ(s->usesMap(nullptr), c.usesMap);
    }
    // Sampling values go to the gatherer; without them the settings' final-gather rays.
    auto* q = madeAs<SurfacePathFg>("surface s qStat tx, 10, 20;");
    ASSERT_NE(q, nullptr);
    // The surface holds its gatherer through a more general type, so the sample counts need a
    // cast. Like madeAs(), it is unchecked and holds only for kinds that gather this way.
    EXPECT_EQ(static_cast<FinalGathererAcc const*>(q->gatherer)->samples.minSamples, 10);
    EXPECT_EQ(static_cast<FinalGathererAcc const*>(q->gatherer)->samples.maxSamples, 20);
    // Must come before the next statements, which give no sample counts and so take 33 and 44 from
    // here. The qStat surface above had its own 10 and 20.
    w->settings()->misc.fgRays.set(33, 44, 0.0f);
    auto* fromSettings = madeAs<SurfacePmFg>("surface s pmShaded tx;");
    ASSERT_NE(fromSettings, nullptr);
    EXPECT_EQ(static_cast<FinalGathererAcc const*>(fromSettings->gatherer)->samples.maxSamples, 44);
    // pmLight keeps its sampling in the member forward, not in a gatherer, but falls back to the
    // same settings.
    EXPECT_EQ(madeAs<SurfacePmLight>("surface s pmLight tx;")->forward.samples.maxSamples, 44);
    auto* forwardLit = madeAs<SurfacePmLight>("surface s pmLight tx, 5, 7;");
    ASSERT_NE(forwardLit, nullptr);
    EXPECT_EQ(forwardLit->forward.samples.minSamples, 5);
    EXPECT_EQ(forwardLit->forward.samples.maxSamples, 7);
    // "occlusionMap" is normalised (white) for a positive distance only.
    auto* normalised = madeAs<SurfaceOcclusionMapNormalized>("surface s occlusionMap 10;");
    ASSERT_NE(normalised, nullptr);
    EXPECT_EQ(normalised->maxDistance, 10.0f);
    EXPECT_EQ(normalised->colour.g, 1.0f);
    auto* ao = madeAs<SurfaceFinalGathered>("surface s ambientOcclusion tx, (0.5, 0.25, 1), 3, 8, 8;");
    ASSERT_NE(ao, nullptr);
    // The gatherer of an ambient occlusion surface is itself a normalised occlusion map; the
    // colour, distance and sample counts of the statement end up there and not in the outer
    // surface.
    auto const* aoGather = static_cast<SurfaceOcclusionMapNormalized const*>(ao->gatherer);
    EXPECT_EQ(aoGather->colour.g, 0.25f);
    EXPECT_EQ(aoGather->maxDistance, 3.0f);
    EXPECT_EQ(aoGather->accuracy.minSamples, 8);
    // Optional values: "pmUnfiltered" stores twice its scale; "nrgTest" reads "value" only after
    // "flags".
    EXPECT_EQ(madeAs<SurfacePmDirectUnfiltered>("surface s pmUnfiltered tx;")->scale, 2.0f);
    EXPECT_EQ(madeAs<SurfacePmDirectUnfiltered>("surface s pmUnfiltered tx, 0.5;")->scale, 1.0f);
    struct NrgCase {
        const char* statement;
        // The columns are not in script order: the statement gives the size, then the flags stored
        // as mode, then the value. So "2, 5" sets mode to 5 and leaves value at 0.
        float size, value;
        int mode;
    } const nrg[] = {{"surface s nrgTest 2;", 2, 0, 0},
                     {"surface s nrgTest 2, 5;", 2, 0, 5},
                     {"surface s nrgTest 2, 5, 0.5;", 2, 0.5f, 5}};
    for (NrgCase const& c : nrg) {
        auto* t = madeAs<SurfaceNrgTest>(c.statement);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->divisionSize, c.size);
        EXPECT_EQ(t->value, c.value);
        EXPECT_EQ(t->mode, c.mode);
    }
}

TEST_F(SurfaceCommands, DescribingMakesNothingButFresnelStillFails) {
    // With execute off, statements are read and their arguments checked for form, but no surface
    // is made.
    parser->execute = false;
    int result = 1;
    run("surface s ids mirror, (1, 0, 0), (0, 1, 0), 0, 0, 0, 0; surface t color; surface h hybrid {mirror}, "
        "{1}; "
        "surface m mltHybrid 1, mirror, 1, 1; surface b btHybrid tx, mirror, mirror; "
        "surface x sss (1, 1, 1), (1, 1, 1), 1.3, tx, mirror; surface g gisst (1, 1, 1), (1, 1, 1), 1.3, 4, "
        "0, 0.1, tx;",
        &result);
    EXPECT_EQ(result, 0);
    // The run before left result at 0, so the 1 expected below can only come from this statement.
    run("surface f fresnel;", &result);
    parser->execute = true;
    EXPECT_EQ(result, 1);
    // No earlier statement of this test made an s, so a missing symbol shows that describing did
    // not even create the name.
    EXPECT_EQ(group()->findSymbol("s"), nullptr);
}

// The layered kinds keep their entries and weights in the order given, after the caustics
// causes; the path hybrid keeps its cumulative table.
TEST_F(SurfaceCommands, HybridKindsHoldTheirEntries) {
    auto* h = madeAs<SurfaceHybrid>("surface b black; surface s hybrid {b, mirror, b}, {0.25, 0.5, 0.125};");
    ASSERT_NE(h, nullptr);
    Surface* black = nullptr;
    // b stays defined in the group, so the later statements of this test can name it and compare
    // with this pointer.
    ASSERT_TRUE(group()->findSymbol("b")->core->get(black, group()));
    ASSERT_EQ(h->count, 3);
    EXPECT_EQ(h->causticsCauses, 1);
    // The mirror was listed second but is the one caustics cause, so it moves to the front and
    // takes its weight 0.5 along. The two black entries follow in their given order, with 0.25 and
    // 0.125.
    EXPECT_EQ(h->entries[0].surface, &mirror);
    EXPECT_EQ(h->entries[0].percent, 0.5f);
    EXPECT_EQ(h->entries[1].surface, black);
    EXPECT_EQ(h->entries[1].percent, 0.25f);
    EXPECT_EQ(h->entries[2].percent, 0.125f);
    // One level for the hybrid and one for its deepest entry; the number of entries does not
    // matter.
    EXPECT_EQ(h->nesting(), 2);

    auto* f = madeAs<SurfaceFresnelHybrid>("surface s fHybrid 1.5, {b, mirror}, {-1, 1};");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ior, 1.5f);
    ASSERT_EQ(f->count, 2);
    // The same reordering as above: the mirror, listed last, comes first, and the weights 1 and -1
    // stay with their surfaces.
    EXPECT_EQ(f->entries[0].surface, &mirror);
    EXPECT_EQ(f->entries[0].fresnelWeight, 1.0f);
    EXPECT_EQ(f->entries[1].fresnelWeight, -1.0f);
    EXPECT_EQ(f->entries[1].baseWeight, 0.0f);

    auto* t = madeAs<SurfaceTransparencyHybrid>("surface s btHybrid tx, b, mirror;");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transparency, &texture);
    EXPECT_EQ(t->opaqueCount, 1);
    EXPECT_EQ(t->backTransparent, 0);
    EXPECT_EQ(t->backOpaqueOff, 0);
    ASSERT_EQ(t->count, 2);
    // Here the mirror is not moved to the front. opaqueCount says how many leading entries are the
    // opaque ones, so the black surface has to stay ahead of it.
    EXPECT_EQ(t->entries[0].surface, black);
    EXPECT_EQ(t->entries[1].surface, &mirror);

    auto* m = madeAs<s_mlthybrid>("surface s mltHybrid 3, mirror, 1, 2, b, 0, 1, mirror, 3, 0.5;");
    ASSERT_NE(m, nullptr);
    // Three entries were given, each a surface, a weight and a factor. The black one has weight 0
    // and is dropped, which leaves two.
    ASSERT_EQ(m->count, 2);
    // Probabilities are running sums over the total weight 1 + 3 = 4: the first entry ends at 1 /
    // 4 = 0.25 and the second at 4 / 4. That last bound is stored just above 1, so a value of
    // exactly 1 still lies below it.
    EXPECT_EQ(m->entries[0].probability, 0.25f);
    EXPECT_EQ(m->entries[0].brdf, 2.0f);
    EXPECT_EQ(m->entries[1].probability, 1.000001f);
    EXPECT_EQ(m->entries[1].brdf, 0.5f);

    // Empty lists are legal when both are empty; the result is a hybrid without entries, not an
    // error.
    auto* empty = madeAs<SurfaceHybrid>("surface s hybrid {}, {};");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
}

// The translucent kinds: the cached one over the scene's sample cache and the inner surface, the
// single-term ones with or without a gatherer, all from the scattering settings.
TEST_F(SurfaceCommands, ScatteringKindsHoldTheMediumAndTheSettings) {
    // This local reference hides the fixture's member w, which is why the rest of the test writes
    // this->w for the scene.
    wsettings& w = *this->w->settings();
    w.sssErr1 = 0.05f;
    w.sssErr3 = 0.5f;
    w.sssErr4 = 2.0f;
    w.rays.recurseMax = 7;
    auto* c =
        madeAs<SurfaceSubSurfaceScatteringCached>("surface s sss (2, 4, 1), (10, 10, 10), 1.3, tx, mirror;");
    ASSERT_NE(c, nullptr);
    // The surface refers to the scene's own cache and does not keep one for itself.
    EXPECT_EQ(&c->cache, &this->w->scene()->scatteringCache());
    EXPECT_EQ(c->inner, &mirror);
    EXPECT_EQ(c->texture, &texture);
    // The two vectors are mean free paths, scattering first, and their reciprocals are the
    // coefficients. For red that is 1 / 2 = 0.5 scattering and 1 / 10 = 0.1 absorption, together
    // 0.6, so the albedo is 0.5 / 0.6.
    EXPECT_FLOAT_EQ(c->albedo.r, 0.5f / 0.6f);
    // This is the shortest of the three channels' total paths: red 1 / 0.6, green 1 / 0.35 and
    // blue 1 / (1 + 0.1), of which blue is the smallest.
    EXPECT_FLOAT_EQ(c->scatteringMfp(), 1.0f / 1.1f);
    EXPECT_EQ(c->sssFace(), c);
    EXPECT_EQ(c->evl.epsilon, 0.05f);
    EXPECT_EQ(c->evl.realMin, 0.5f);
    EXPECT_EQ(c->evl.virtualMin, 2.0f);
    // The red entry is the reciprocal of the same total coefficient 0.6.
    EXPECT_FLOAT_EQ(c->evl.zr[0], 1.0f / 0.6f);

    auto* g =
        madeAs<SurfaceScatteringSingleTerm>("surface s gisst (1, 1, 1), (1, 2, 4), 1.5, 8, 16, 0.25, tx;");
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->gatherer, nullptr);
    EXPECT_EQ(g->lightSamples, 8);
    EXPECT_EQ(g->photonSamples, 16);
    EXPECT_EQ(g->photonRadius, 0.25f);
    // Taken from recurseMax in the settings, which was set to 7 above; the statement has no
    // argument for it.
    EXPECT_EQ(g->segmentLimit, 7);
    EXPECT_EQ(g->flags, SURFF_DIFFUSE_WEIGHT);
    // The sst surface below, which has no gatherer and 0 photon samples, reports 0x400; the 0x2
    // here is the request for the caustics map.
    EXPECT_EQ(g->usesMap(nullptr), 0x402);
    EXPECT_FLOAT_EQ(g->invEta, 1.0f / 1.5f);
    // The blue absorption path is 4, so its coefficient is 1 / 4 = 0.25.
    EXPECT_FLOAT_EQ(g->sigmaA.b, 0.25f);
    auto* plain =
        madeAs<SurfaceScatteringSingleTerm>("surface s sst (1, 1, 1), (1, 1, 1), 1.5, 8, 0, 0.25, tx;");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->gatherer, nullptr);
    EXPECT_EQ(plain->usesMap(nullptr), 0x400);
    EXPECT_EQ(plain->surfaceDiffuseTexture(), &texture);
}

// A surface made by the command dresses objects of its group.
TEST_F(SurfaceCommands, MadeSurfacesServeObjects) {
    // Static storage, so the memory behind the symbol bl remains valid after the test body has
    // returned, while the fixture is still being torn down.
    alignas(8) static char blendMemory[16] = {};
    define("bl", new sl_blend, blendMemory);
    Surface* s = made("surface s glass2 1.33; shape ball sphere (0, 0, 0), 1; shapeAdd ball, s, bl;");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(group()->objectCount(), 1u);
    Shape* ball = nullptr;
    ASSERT_TRUE(group()->findSymbol("ball")->core->get(ball, group()));
    ASSERT_NE(ball->object, nullptr);
    // The object uses the very surface behind s. It holds a plain pointer, so the surface has to
    // live as long as the object does.
    EXPECT_EQ(ball->object->surface, s);
}

// The reference of `surface` shows the named arguments, with the defaults of optional ones.
TEST_F(SurfaceCommands, TheReferenceNamesTheArguments) {
    CollectStream text;
    // The [;] in the expected text marks where a statement may already end; what follows it is
    // optional and shown with its default, as alpha=0 for filter.
    parser->displayProto(text, 0, 0, 23);
    const char* expected[] = {
        ",filter,<surface> s3,<texture> t4[;]<bool> alpha=0;",
        ",ids,<surface> s3,<rgb> surface_id,<rgb> object_id,<int> buffers_flags,<int> edge_flags,<int> "
        "alpha_mode,"
        "<double> alpha_value;",
        ",color;",
    };
    for (const char* line : expected)
        EXPECT_NE(text.text.find(line), std::string::npos) << line << "\n" << text.text;
}

// Shading a hit recurses through every surface of a chain: a chain may nest as deep as a script
// may, and a surface that would go one level deeper is refused where it is built.
TEST_F(SurfaceCommands, ChainsNestAsDeepAsScriptsAndNoDeeper) {
    const int levels = NestingBudget::maxLevels;
    std::string script = "surface s1 metalic;\n";
    // Each filter kind that wraps a surface takes its turn.
    const char* const kinds[] = {"ids %s, (1, 0, 0), (0, 1, 0), 0, 0, 0, 0", "noCC %s", "filter %s, tx",
                                 "bump %s, tx, 0.1"};
    // Surface number i wraps number i - 1, so its nesting is i, and the last one built sits
    // exactly at the limit. The choice by i % 4 starts with filter at i = 2 and then goes on to
    // bump, ids and noCC.
    for (int i = 2; i <= levels; ++i) {
        char body[128];
        // The temporary string behind c_str() lives until the end of this full expression, so
        // snprintf can still read it.
        std::snprintf(body, sizeof body, kinds[i % 4], ("s" + std::to_string(i - 1)).c_str());
        script += "surface s" + std::to_string(i) + " " + body + ";\n";
    }
    int result = 1;
    std::string out = run(script, &result);
    // The script has a statement for each level, so the output shown on failure is cut to a
    // readable length.
    ASSERT_EQ(result, 0) << out.substr(0, 2000);
    ScriptSymbol* top = group()->findSymbol(("s" + std::to_string(levels)).c_str());
    ASSERT_NE(top, nullptr);
    Surface* deepest = nullptr;
    ASSERT_TRUE(top->core->get(deepest, group()));
    EXPECT_EQ(deepest->nesting(), levels);

    const std::string wrapTop = " s" + std::to_string(levels);
    // Each wrapping kind is tried on top of the full chain, where it would reach levels + 1. The
    // loop above proves only that they work up to the limit. The results go to s, which leaves the
    // numbered chain as it is.
    const std::string statements[] = {
        "surface s ids" + wrapTop + ", (1, 0, 0), (0, 1, 0), 0, 0, 0, 0;",
        "surface s noCC" + wrapTop + ";",
        "surface s filter" + wrapTop + ", tx;",
        "surface s bump" + wrapTop + ", tx, 0.1;",
    };
    for (const std::string& st : statements) {
        out = run(st, &result);
        EXPECT_EQ(result, 1) << st;
        EXPECT_NE(out.find("!!! Surfaces nested more than " + std::to_string(levels) + " levels deep"),
                  std::string::npos)
            << st << "\n"
            << out;
        // This local hides the method made() inside the loop; the call after the loop means the
        // method again.
        ScriptSymbol* made = group()->findSymbol("s");
        Surface* surface = nullptr;
        EXPECT_FALSE(made && made->core->get(surface, group()) && surface) << st;
    }
    // A shorter chain still takes one more level.
    EXPECT_NE(made(("surface s noCC s" + std::to_string(levels - 1) + ";").c_str()), nullptr);
}

} // namespace
