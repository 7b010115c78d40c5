#include "dialect2/dialect2_interpreter.h"
#include "commands/scene_content_commands.h"

#include <gtest/gtest.h>

#include "lights/area_lights.h"
#include "render/post_processors.h"
#include "shading/combining_nodes.h"
#include "shading/standard_surface_node.h"
#include "shading/bypass_low_level_node.h"
#include "shading/standard_texture_node.h"
#include "shading/w2_flag_switch_node.h"
#include "shading/tone_mapper_nodes.h"

#include <cfloat>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "gi/photon_settings.h"
#include "render/wsettings.h"
#include "bitmap/bitmap.h"
#include "bitmap/test_support/bmp_pair.h"
#include "lights/background_nodes.h"
#include "mesh/mesh_ext.h"
#include "scene/vertex_map.h"
#include "mesh/vmap_links.h"
#include "sampling/edge_detector.h"
#include "script/shared_link.h"
#include "script/symbol_objects.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

using DialectVariables = ScriptRunTest;

TEST_F(DialectVariables, MissingNamesAreCreatedExistingOnesShared) {
    run("var b = 3; vector v = (1, 2, 3);");
    scene_parser dialect(*parser);
    sl_double* a = dialect.findOrInitSymbol<sl_double>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value.value, 0.0);
    a->value.value = 5;
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("a"), a);
    sl_double* b = dialect.findOrInitSymbol<sl_double>("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->value.value, 3.0);
    b->value.value = 4;
    EXPECT_EQ(run("echo a + b;"), "9\n");
    sl_array* list = dialect.findOrInitSymbol<sl_array>("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->value.size(), 0u);
    EXPECT_TRUE(parser->ok());
}

TEST_F(DialectVariables, WrongKindAndDescribeModeGiveNothing) {
    run("vector v = (1, 2, 3);");
    scene_parser dialect(*parser);
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("v"), nullptr);
    EXPECT_EQ(parser->source->error.code, ParseError::TypeMismatch);
    parser->clearError();
    parser->execute = false;
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("fresh"), nullptr);
    EXPECT_STREQ(parser->source->error.message.c_str(), "Bad symbol id");
    parser->execute = true;
    parser->clearError();
    EXPECT_EQ(parser->symbh()->find("fresh"), nullptr);
}

} // namespace

namespace {

class Dialect : public ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        registerSceneContentCommands();
        registerDialect2();
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptFilesTest::TearDown();
    }
    // Runs the text as one w2 block; what was printed.
    std::string block(const std::string& text, int* result = nullptr) {
        return run("w2 {\n" + text + "\n}\n", result);
    }
    wsettings& settings() { return parser->sett(); }
    Scene& scene() { return *w->scene(); }
    uint64_t lightsInDefaultGroup() { return parser->defaultHolder()->lightCount(); }
};

// The statement loop: separators, comments, remarks, unknown words and commands without a
// translation.
TEST_F(Dialect, StatementLoopReadsCommandsWordsAndComments) {
    struct Case {
        const char* block;
        const char* printed;
    } const cases[] = {
        {"", ""},
        {"# comment\n% comment\n/ comment\n// comment", ""},
        {"echo 'a'; echo 'b';;; echo 'c'", "a\nb\nc\n"},
        {"echo 'a', echo 'b'", "a\nb\n"},
        {"rem echo 'skipped'\necho 'after'", "after\n"},
        // An unknown word is told and the next word is read as a command.
        {"frobnicate echo 'next'", "**! Unknown W2 command 'frobnicate'\nnext\n"},
        // After an untranslated command the rest of its line goes, the second command with it.
        {"render 1; echo 'gone'\necho 'kept'", "**! W2 command 'render' not supported and ignored.\nkept\n"},
        {"eval 1.5 * 3", "4.500\n"},
        {"var 'a' 2; variable \"b\" a + 1; eval a * b", "6.000\n"},
    };
    for (Case const& c : cases) {
        int result = -1;
        EXPECT_EQ(block(c.block, &result), c.printed) << c.block;
        EXPECT_EQ(result, 0) << c.block;
    }
}

TEST_F(Dialect, UntranslatedCommandsWarnOnceForTheInterpreterLife) {
    EXPECT_EQ(block("shape a\nshape b\nshape c\nobject 1\n"),
              "**! W2 command 'shape' not supported and ignored.\n"
              "**! W2 command 'object' not supported and ignored.\n");
    // A second block runs on the same interpreter: nothing is told again.
    EXPECT_EQ(block("shape d\nobject 2\necho 'done'"), "done\n");
}

// The block ends at the end of its section even without a "}": the statement after it runs once.
TEST_F(Dialect, BlockWithoutBracesEndsWithItsStatement) {
    EXPECT_EQ(run("w2 echo 'in'; echo \"out\";"), "in\nout\n");
}

TEST_F(Dialect, IncludedFilesRunTheirCommandsUpToAClosingBrace) {
    std::string path = writeFile("part.w2", "' a remark\necho 'from file'\n}\necho 'not read'\n");
    EXPECT_EQ(block("include '" + path + "'\necho 'back'"), "from file\nback\n");
}

TEST_F(Dialect, IncludeFailuresStopTheBlock) {
    int result = 0;
    std::string printed = block("include 'missing.w2'\necho 'after'", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("File not found"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("after\n"), std::string::npos) << printed;

    // An error inside the file is told with the file's name and line.
    std::string bad = writeFile("bad.w2", "echo 'one'\nfloatmap f\necho 'two'\n");
    printed = block("include '" + bad + "'\necho 'after'", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("bad.w2' line 2"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to create bitmap"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("two\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("after\n"), std::string::npos) << printed;
}

// A file that includes itself ends with the error of sections nested too deeply, not with a
// stack overflow.
TEST_F(Dialect, SelfIncludeIsBoundedByTheNestingBudget) {
    std::string path = tmp.path("self.w2");
    writeFile("self.w2", "include '" + path + "'\n");
    int result = 0;
    std::string printed = block("include '" + path + "'", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find(VornScriptParser::sectionDepthMessage), std::string::npos)
        << printed.substr(0, 2000);
}

TEST_F(Dialect, SymbolCommandsDefineVectorsAndAxes) {
    EXPECT_EQ(block("vector v, (1, 2, 3)\naxes a 0, 1, 0, -1, 0, 0, 0, 0, 1\neyeaxes e\nhpbaxes h 0 0 0\n"),
              "");
    EXPECT_EQ(run("echo v;"), "(1,2,3)\n");
    ScriptSymbol* a = parser->findSymbol("a");
    ASSERT_TRUE(a && a->core->getType() == sstAxes);
    Vorn::Axes const& rows = static_cast<sl_axis*>(a->core)->value.value;
    EXPECT_EQ(rows.count, 3);
    EXPECT_EQ(rows.m[0][1], 1.0);
    EXPECT_EQ(rows.m[1][0], -1.0);
    EXPECT_EQ(rows.m[2][2], 1.0);
    struct Failing {
        const char* block;
        const char* message;
    } const failing[] = {
        {"axes b x", "Unsupported axis syntax"},
        {"vector w, (1, 2)", "Type mismatch"},
        {"floatmap f", "Unable to create bitmap"},
        {"axesmult v, e", "type_mismatch"},
    };
    for (Failing const& f : failing) {
        int result = 0;
        std::string printed = block(f.block, &result);
        EXPECT_EQ(result, 1) << f.block;
        EXPECT_NE(printed.find(f.message), std::string::npos) << f.block << "\n" << printed;
    }
}

TEST_F(Dialect, SettingsTakeTheMeaningOfTheCurrentCommands) {
    EXPECT_EQ(block("undersample 2 0.1 1\nrecurse 7\noutsidesize -0.25\ngradients 0 3\ngradients4 0 5 6\n"
                    "gradients2 0.5 0.75\ngradients3 0.125 0.25\nprerender 2 3 4\nremglobalpm 1\n"),
              "");
    wsettings& s = settings();
    EXPECT_EQ(s.underSample, 4);
    EXPECT_FLOAT_EQ(scene().edgeDetector().undersampleThreshold, 0.1f);
    EXPECT_EQ(scene().edgeDetector().undersampleEdge, 1);
    EXPECT_EQ(s.rays.recurseMax, 7);
    EXPECT_EQ(s.outsideSize, 0.25f);
    EXPECT_EQ(s.ilum.spatialDensity, 3.0f);
    EXPECT_EQ(s.ilum.gradientMaxDistance, 0.0f); // gradients4 keeps its 0
    EXPECT_EQ(s.ilum.gradientBackgroundHitDistance, 5.0f);
    EXPECT_EQ(s.ilum.normalDistance, 6.0f);
    EXPECT_EQ(s.ilum.gradientMinDistance, 0.5f);
    EXPECT_EQ(s.ilum.brightnessDensity, 0.75f);
    EXPECT_EQ(s.ilum.minWeight, 0.125f);
    EXPECT_EQ(s.ilum.angularDensity, 0.25f);
    EXPECT_EQ(s.prerenderValue, 2.0f);
    EXPECT_EQ(s.prerenderInt, 3);
    EXPECT_EQ(s.prerenderFloat, 4.0f);
    EXPECT_TRUE(s.photons.removeUnused);
    block("gradients 0 3");
    EXPECT_EQ(s.ilum.gradientMaxDistance, FLT_MAX);

    // This instance writes bmp and hdr only: other formats fall back to bmp, with a notice.
    EXPECT_EQ(block("outputformat hdr"), "");
    EXPECT_EQ(s.outputOptions.format.type, image_format_hdr);
    EXPECT_TRUE(s.outputOptions.format.flags & image_format_info::flagHdr);
    block("outputformat bmpa");
    EXPECT_EQ(s.outputOptions.format.type, image_format_bmp);
    EXPECT_TRUE(s.outputOptions.format.flags & image_format_info::flagAlpha);
    EXPECT_EQ(block("outputformat jpg 80"),
              "**! Image format 'jpg' is not supported. Using 'bmp' instead.\n");
    EXPECT_EQ(s.outputOptions.quality, 80);
    block("outputto 'picture.hdr'");
    EXPECT_STREQ(s.outputName.c_str(), "picture.hdr");
    EXPECT_EQ(s.outputOptions.format.type, image_format_hdr);

    EXPECT_EQ(block("squareplanar 0.05 1 5\nplanar 0.01 4 64\nlinadaptive 0.02 2 7"),
              "**! W2 settings for lights ignores improved rectangle lights sampling in W3\n");
    EXPECT_EQ(s.lights.rectangle.errorTolerance, 0.05f);
    EXPECT_EQ(s.lights.rectangle.maxRecursionLevel, 5);
    EXPECT_EQ(s.lights.rectangle.borderTestRecursionLevel, 0);
    EXPECT_EQ(s.lights.lemQuality.varianceThreshold, 0.01f); // the number itself
    EXPECT_EQ(s.lights.lemQuality.maxSamples, 64);
    EXPECT_EQ(s.lights.line.maxRecursionLevel, 7);

    EXPECT_EQ(block("causticspm 5000 40 0.5 2 4 0\npmcorner 0.3 6"), "");
    EXPECT_EQ(s.photons.caustics.photons, 5000.0);
    EXPECT_EQ(s.photons.causticsSearch.count, 40);
    EXPECT_EQ(s.photons.causticsSearch.radius, 0.5f);
    EXPECT_EQ(s.photons.causticsSearch.maxRadius, 2.0f);
    EXPECT_EQ(s.photons.causticsSearch.giveUpRadius, FLT_MAX);
    EXPECT_FLOAT_EQ(s.photons.causticsSearch.jitter, (s.photons.causticsSearch.stepFactor - 1.0f) * 0.75f);
    EXPECT_EQ(s.ilum.cornerDistance, 0.3f);
    EXPECT_EQ(s.ilum.cornerSamples, 6);
}

// Values the current commands refuse are refused here too, and the settings keep theirs.
TEST_F(Dialect, RefusedValuesKeepTheSettings) {
    block("recurse 7\nundersample 1 0.1 0\nplanar 0.01 4 64");
    struct Failing {
        const char* block;
        const char* message;
    } const failing[] = {
        {"recurse 5000", "Ray recursion depth must be between 0 and 1000"},
        {"undersample 31 0.1 0", "Undersampling level must wrap to 0 .. 30"},
        {"planar 0.01 4 100000", "above the limit of 16384"},
    };
    for (Failing const& f : failing) {
        int result = 0;
        std::string printed = block(f.block, &result);
        EXPECT_EQ(result, 1) << f.block;
        EXPECT_NE(printed.find(f.message), std::string::npos) << f.block << "\n" << printed;
    }
    EXPECT_EQ(settings().rays.recurseMax, 7);
    EXPECT_EQ(settings().underSample, 2);
    EXPECT_EQ(settings().lights.lemQuality.maxSamples, 64);
}

TEST_F(Dialect, CameraReplacesTheViewCamera) {
    EXPECT_EQ(block("camera picture 96 72 80, (0, 7, 8), axes((1, 0, 0), (0, 1, 0), (0, 0, 1))"), "");
    MetaCamera const& cd = parser->view()->cd;
    EXPECT_EQ(cd.kind, MetaCamera::kindPerspective);
    EXPECT_EQ(cd.renderWidth, 96);
    EXPECT_EQ(cd.renderHeight, 72);
    EXPECT_EQ(cd.focalDistance, 80.0f);
    EXPECT_EQ(cd.pos.y, 7.0f);
    // A kind without translation keeps the size and gives the default description.
    EXPECT_EQ(block("camera stereo 1 2 3"), "**! Camera type not supported\n");
    EXPECT_EQ(parser->view()->cd.renderWidth, 96);
    EXPECT_EQ(parser->view()->cd.renderHeight, 72);
    EXPECT_EQ(parser->view()->cd.pos.y, 0.0f);
}

TEST_F(Dialect, BackgroundAndAmbient) {
    EXPECT_EQ(block("background color (0.25, 0.5, 0.75)"), "");
    MShaderNode* sky = scene().backgroundNode();
    rgba zenith = static_cast<MBackgroundSky*>(sky)->zenith;
    EXPECT_EQ(zenith.g, 0.5f);
    EXPECT_EQ(zenith.a, 1.0f);
    // A model without translation is told by its number and leaves no background of its own.
    EXPECT_EQ(block("background sky 1 2 3\necho 'next line'"),
              "**! Background model 2 not supported\nnext line\n");
    EXPECT_NE(scene().backgroundNode(), sky);

    EXPECT_EQ(block("ambient (0.1, 0.1, 0.1)"), "");
    ObjectHolder* ambient = scene().sh().get_oh("ambientLightGroup");
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->lightCount(), 1u);
}

TEST_F(Dialect, LightsJoinTheCurrentGroupOrASymbol) {
    EXPECT_EQ(
        block("light point (0, 5, 0), (1, 1, 1)\nlight softspot (0, 5, 0), (0, -1, 0), (1, 1, 1), 0.3, 0.5\n"
              "lightdefine lamp fadepoint (0, 5, 0), (10, 10, 10)\nlight fade lamp"),
        "");
    EXPECT_EQ(lightsInDefaultGroup(), 3u);
    ScriptSymbol* lamp = parser->defaultHolder()->findSymbol("lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->core->getType(), sstLight);

    // A kind without translation: "light" only tells it, "lightdefine" then fails.
    EXPECT_EQ(block("light sharpspot 1 2 3\necho 'next'"), "**! Light model 2 not supported\nnext\n");
    int result = 0;
    std::string printed = block("lightdefine other sharpspot 1 2 3", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("**! Light model 2 not supported"), std::string::npos) << printed;
    EXPECT_NE(printed.find("no_mem"), std::string::npos) << printed;
    EXPECT_EQ(lightsInDefaultGroup(), 3u);
}

// The sky's sun as a square light: placed at the distance along the sun direction, facing it,
// sending the irradiance of the sun disc (colour x area / d^2 = the disc's radiance x its solid
// angle: pi x the sun colour given to this sky); corners that would lie below the sky's horizon
// are lifted onto it.
TEST_F(Dialect, SkySunAsASquareLight) {
    auto sun = [&](const char* name) -> LightRectangle* {
        ScriptSymbol* symbol = parser->defaultHolder()->findSymbol(name);
        Light* light = nullptr;
        if (!symbol || !symbol->core->get(light, parser->defaultHolder())) return nullptr;
        return static_cast<LightRectangle*>(light);
    };
    // The sky takes the direction light travels; the sun lies the other way. With this
    // orientation the sky frame's height is -z.
    ASSERT_EQ(run("shOb sky physky0 (0, 0.6, 0.8), (2, 1, 0.5), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1;"), "");
    EXPECT_EQ(block("lightdefine high physky sky adaptive 100 0.02 2 5\n"
                    "lightdefine far physky sky adaptive 0 0.02 2 5"),
              "");
    LightRectangle* l = sun("high");
    ASSERT_NE(l, nullptr);
    vec const S(0.0f, -0.6f, -0.8f);
    EXPECT_NEAR((l->position - S * 100.0f).length(), 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(dot(l->axes.r[2], S)), 1.0f, 1e-4f) << "the square faces the sun direction";
    EXPECT_NEAR(l->width, l->height, 1e-4f * l->width);
    EXPECT_NEAR(l->words.color.r * l->width * l->height / (100.0f * 100.0f), 2.0f * 3.1415927f, 1e-3f);
    EXPECT_NEAR(l->words.color.b / l->words.color.r, 0.25f, 1e-5f);
    EXPECT_EQ(l->minLevel, 2);
    EXPECT_EQ(l->maxLevel, 5);
    EXPECT_FLOAT_EQ(l->tolerance, 0.02f);
    LightRectangle* far = sun("far");
    ASSERT_NE(far, nullptr);
    EXPECT_NEAR(far->position.length() / 1.496e11f, 1.0f, 1e-4f) << "distance 0 is the sun's own";

    // Below the horizon: every corner is lifted to height 0 (z = 0 here).
    ASSERT_EQ(run("shOb low physky0 (0, 0.6, -0.8), (1, 1, 1), axes((1,0,0),(0,1,0),(0,0,1)), 1, 1;"), "");
    EXPECT_EQ(block("lightdefine flat physky low adaptive 100 0.02 2 5"), "");
    LightRectangle* flat = sun("flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_NEAR(flat->position.z, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(flat->axes.r[2].z), 1.0f, 1e-4f) << "the lifted square lies in the horizon plane";
}

// Tone mappers and post-processors: each form makes the node it names; a non-linear tone mapper
// before a new one is kept in a chain (previous first), a linear one is replaced; the words this
// dialect never had warn and change nothing.
TEST_F(Dialect, ToneMappersAndPostProcessorsChainOntoTheScene) {
    auto single = [](MShaderNode* n) -> MToneMapperSingle* {
        return n && n->isMToneMapper() && !n->isLinearToneMapper() ? static_cast<MToneMapperSingle*>(n)
                                                                   : nullptr;
    };
    EXPECT_EQ(block("tonemapper reverse limitdr 2"), "");
    MShaderNode* ray = scene().rayToneMapperNode();
    ASSERT_NE(ray, nullptr);
    auto* reverse = static_cast<MToneMapperReverse*>(ray);
    MToneMapperSingle* limit = single(reverse->linkedNode());
    ASSERT_NE(limit, nullptr) << "a reverse node over the limit";
    EXPECT_EQ(limit->description.kind, MToneMapDescription::kindLimitDr);
    EXPECT_EQ(limit->description.a, 2.0f);
    EXPECT_EQ(limit->description.b, 1.0f);

    // A second non-linear tone mapper chains after the first.
    EXPECT_EQ(block("limitdr -3"), "");
    auto* chain = static_cast<MChain*>(scene().rayToneMapperNode());
    ASSERT_EQ(chain->inputCount(), 2);
    EXPECT_EQ(chain->input(0), ray);
    MToneMapperSingle* second = single(chain->input(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->description.a, 3.0f) << "the limit's absolute value";

    // "reverse linear" makes nothing.
    MShaderNode* before = scene().rayToneMapperNode();
    EXPECT_EQ(block("tonemapper reverse linear 1 2\necho 'next'"), "**! Tonemapper not supported\nnext\n");
    EXPECT_EQ(scene().rayToneMapperNode(), before);

    // Named nodes and their blend.
    EXPECT_EQ(block("tonemapdefine a gamma_exposure 2.2 1.5\ntonemapdefine b desaturate 0.5\n"
                    "tonemapdefine m blend 0.25 a b\ninputtonemapper name m"),
              "");
    auto node = [&](const char* name) -> MShaderNode* {
        ScriptSymbol* s = parser->findSymbol(name);
        return s && s->core && s->core->getType() == sstShaderNode
                   ? static_cast<sl_shaderNode*>(s->core)->node.get()
                   : nullptr;
    };
    MToneMapperSingle* a = single(node("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->description.kind, MToneMapDescription::kindGamma);
    EXPECT_EQ(a->description.b, 2.2f);
    EXPECT_EQ(a->description.a, 1.5f);
    MToneMapperSingle* b = single(node("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->description.kind, MToneMapDescription::kindDesaturate);
    EXPECT_EQ(b->description.b, 0.5f);
    auto* mix = static_cast<MMix*>(node("m"));
    ASSERT_NE(mix, nullptr);
    ASSERT_EQ(mix->inputCount(), 2);
    EXPECT_EQ(mix->input(0), node("a"));
    EXPECT_EQ(mix->weight(0).r, 0.25f);
    EXPECT_EQ(mix->weight(1).g, 0.75f);
    EXPECT_EQ(mix->weight(1).a, 1.0f);
    int result = 0;
    EXPECT_NE(block("tonemapper name nosuch", &result).find("Unknown symbol"), std::string::npos);
    EXPECT_EQ(result, 1);

    // Post-processing: only desaturation; the first takes the place of the scene's do-nothing
    // node, the next follows it.
    MShaderNode* post = scene().postProcessorNode();
    EXPECT_EQ(
        block("postprocess glow"),
        "**! W2 postprocessor 'glow' not supported (only desaturate): the rest of the line is skipped\n");
    // Its arguments are skipped with it, not read as further words.
    EXPECT_EQ(
        block("postprocess gamma 2.2"),
        "**! W2 postprocessor 'gamma' not supported (only desaturate): the rest of the line is skipped\n");
    EXPECT_EQ(scene().postProcessorNode(), post);
    EXPECT_EQ(block("postprocess desaturate 0.5"), "");
    MShaderNode* first = scene().postProcessorNode();
    ASSERT_NE(first, post);
    EXPECT_EQ(static_cast<p_desaturate*>(first)->value, 0.5f);
    EXPECT_EQ(block("postprocess desaturate 0.25"), "");
    auto* posts = static_cast<MChain*>(scene().postProcessorNode());
    ASSERT_EQ(posts->inputCount(), 2);
    EXPECT_EQ(posts->input(0), first);
    ASSERT_NE(posts->input(1), nullptr);
    EXPECT_EQ(static_cast<p_desaturate*>(posts->input(1))->value, 0.25f);
}

// Materials: a new name makes a standard surface on which transparency does not affect the
// other layers; each statement sets one attribute (by word or number); the colour, blur, flags
// and texture forms; a second statement changes the same surface.
TEST_F(Dialect, MaterialsSetOneAttributeAStatement) {
    auto surface = [&](const char* name) -> MStandardSurface* {
        ScriptSymbol* s = parser->findSymbol(name);
        if (!s || !s->core || s->core->getType() != sstShaderNode) return nullptr;
        MShaderNode* n = static_cast<sl_shaderNode*>(s->core)->node.get();
        return n ? n->isMStandardSurface() : nullptr;
    };
    EXPECT_EQ(block("material m diffuse 0.25\nmetasurface m color 0.5 0.25 1\nmaterial m 20 0.75\n"
                    "material m nocastshadow 1\nmaterial m transparency 0.5"),
              "");
    MStandardSurface* m = surface("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value(MStandardSurface::attrTransparencyAffects), 0.0);
    EXPECT_EQ(m->value(MStandardSurface::attrDiffuse), 0.25);
    EXPECT_EQ(m->value(MStandardSurface::attrColor), 0.5);
    EXPECT_EQ(m->value(MStandardSurface::attrColor + 1), 0.25);
    EXPECT_EQ(m->value(MStandardSurface::attrColor + 2), 1.0);
    EXPECT_EQ(m->value(MStandardSurface::attrReflection), 0.75) << "attribute 20 by number";
    EXPECT_EQ(m->value(MStandardSurface::attrTransparency), 0.5);
    EXPECT_EQ(static_cast<int>(m->value(MStandardSurface::attrFlags)) & MStandardSurface::matNoCastShadow,
              MStandardSurface::matNoCastShadow);
    EXPECT_EQ(m->name.c_str(), std::string("m"));

    // Flags: bits 0x3c go to the back-side flags; the word replaces the shadow bit too.
    EXPECT_EQ(block("material m flags 0x24"), "");
    EXPECT_EQ(surface("m"), m) << "the same surface";
    int f = static_cast<int>(m->value(MStandardSurface::attrFlags));
    EXPECT_EQ(f & 0x3c, 0);
    EXPECT_EQ(f & MStandardSurface::matNoCastShadow, 0);
    EXPECT_EQ(m->value(MStandardSurface::attrBackSideFlags), 8 | 4);

    // Blur rays warn once in the interpreter's life.
    std::string first = block("material m blur_rays 4 64 0.01");
    EXPECT_NE(first.find("**! Blurring settings are changed"), std::string::npos) << first;
    EXPECT_EQ(block("material m blur_rays 8 32 0.02"), "");
    EXPECT_EQ(m->value(MStandardSurface::attrBlurRays), 8.0);
    EXPECT_EQ(m->value(MStandardSurface::attrBlurRays + 1), 32.0);

    // A texture channel takes a node; a symbol without one tells so.
    EXPECT_EQ(block("tonemapdefine t limitdr 2\nmaterial m texture reflection t"), "");
    ScriptSymbol* t = parser->findSymbol("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(m->input(MStandardSurface::inputReflection), static_cast<sl_shaderNode*>(t->core)->node.get());
    run("var v = 1;");
    EXPECT_EQ(block("material m texture color v"), "**! Direct 'texture' not supported (yet)\n");
    EXPECT_EQ(block("material m addsurface"), "**! Direct 'addsurface' not supported (yet)\n");
    int result = 0;
    EXPECT_NE(block("material m nosuch 1", &result).find("unk_command"), std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_NE(block("material m texture nosuch t", &result).find("unk_command"), std::string::npos);
}

// A 2 x 1 picture: a red pixel, then a blue one.
std::string twoPixelBmp() {
    return pixelPairBmp({255, 0, 0}, {0, 0, 255});
}

TEST_F(Dialect, BitmapsMappingsAndMeshOptions) {
    std::string path = writeFile("two.bmp", twoPixelBmp());
    EXPECT_EQ(block("bitmap pic '" + path + "'"), "");
    ScriptSymbol* pic = parser->findSymbol("pic");
    ASSERT_NE(pic, nullptr);
    SharedLinkAuto<Bitmap> link;
    ASSERT_TRUE(pic->core->get(link));
    ASSERT_NE(link.get(), nullptr);
    EXPECT_EQ(link.get()->width(), 2);

    int result = 0;
    std::string printed = block("bitmap gone 'missing.bmp'", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("!!! File missing.bmp not found\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to create bitmap"), std::string::npos) << printed;
    EXPECT_EQ(parser->findSymbol("gone"), nullptr);

    // A uv mapping over a static map of pairs; another kind leaves its symbol without a mapping.
    ObjectHolder* group = parser->defaultHolder();
    run("vertexMap f,2,fixedSize,3;");
    EXPECT_EQ(block("mapping m uv f"), "");
    Mapping* mapping = nullptr;
    ScriptSymbol* m = group->findSymbol("m");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->core->get(mapping, group) && mapping);
    EXPECT_EQ(block("mapping r rect 1 2 3\necho 'next'"), "**! Mapping type unsupported\nnext\n");
    ScriptSymbol* r = group->findSymbol("r");
    ASSERT_NE(r, nullptr);
    mapping = nullptr;
    r->core->get(mapping, group);
    EXPECT_EQ(mapping, nullptr);

    // Bit 0x10 stays with the dialect; the mesh options get the rest.
    EXPECT_EQ(block("3dsimport 1 0x13"), "");
    EXPECT_EQ(settings().osMesh.diffuseModel, 1);
    EXPECT_EQ(settings().osMesh.bitFlags, 0x3);
}

// Textures: a new name makes a standard texture whose input tone mapper is the dialect's, switched
// by the 2.x flags; each statement sets one attribute; an alpha extractor takes the texture's place
// once and keeps it.
TEST_F(Dialect, MetaTexturesSetOneAttributeAStatement) {
    auto node = [&](const char* name) -> MShaderNode* {
        ScriptSymbol* s = parser->findSymbol(name);
        return s && s->core && s->core->getType() == sstShaderNode
                   ? static_cast<sl_shaderNode*>(s->core)->node.get()
                   : nullptr;
    };
    std::string path = writeFile("two.bmp", twoPixelBmp());
    run("mapping plane rect (1, 0, 0), (0, 0, 1), (0, 0, 0);");
    EXPECT_EQ(block("bitmap pic '" + path +
                    "'\ninputtonemapper gamma_exposure 2.2 1\n"
                    "metatexture t mapping bypass plane\nmetatexture t lodbitmap pic"),
              "");
    MShaderNode* held = node("t");
    ASSERT_NE(held, nullptr);
    MStandardTexture* t = held->isMStandardTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mapping.kind, MMapping::kindExternal);
    ASSERT_NE(t->mapping.linkedNode(), nullptr);
    ASSERT_NE(t->mapping.linkedNode()->isMBypassLowLevel(), nullptr);
    EXPECT_STREQ(t->mapping.linkedNode()->isMBypassLowLevel()->symbolName(), "plane");
    ASSERT_NE(t->bitmap.get(), nullptr);
    EXPECT_EQ(t->bitmap.get()->width(), 2);
    EXPECT_EQ(t->lod & 1, 1) << "a level-of-detail bitmap";

    // The input tone mapper goes through the flag switch: off until "3dsimport" sets bit 0x10.
    auto* toneSwitch = static_cast<MToneMapW2FlagSwitch*>(t->inputTone.get());
    ASSERT_NE(toneSwitch, nullptr);
    ASSERT_NE(toneSwitch->input(0), nullptr);
    EXPECT_FALSE(toneSwitch->input(0)->isLinearToneMapper()) << "the dialect's input tone mapper";
    EXPECT_TRUE(t->inputTone->isLinearToneMapper());
    EXPECT_EQ(block("3dsimport 0 0x10"), "");
    EXPECT_FALSE(t->inputTone->isLinearToneMapper());
    EXPECT_EQ(block("3dsimport 0 0"), "");
    EXPECT_TRUE(t->inputTone->isLinearToneMapper());

    // A plain bitmap clears the level-of-detail bit; a uv map by name; the same texture changes.
    EXPECT_EQ(block("metatexture t bitmap pic\nmetatexture t mapping uvmeta 'UV one'"), "");
    EXPECT_EQ(node("t"), t);
    EXPECT_EQ(t->lod & 1, 0);
    EXPECT_EQ(t->mapping.kind, MMapping::kindUv);
    EXPECT_STREQ(t->mapping.name.get(), "UV one");

    // The alpha extractor is made once; its values are overwritten.
    EXPECT_EQ(block("metatexture t extractalpha 0.25 0.5 0.75\nmetatexture t extractalpha 0.1 0.2 0.3"), "");
    MShaderNode* top = node("t");
    ASSERT_NE(top, nullptr);
    MExtractAlpha* alpha = top->isMExtractAlpha();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->input(0), t);
    EXPECT_EQ(alpha->rangeStart, 0.1f);
    EXPECT_EQ(alpha->rangeStop, 0.2f);
    EXPECT_EQ(alpha->defaultAlpha, 0.3f);
    EXPECT_EQ(block("metatexture t lodbitmap pic"), "");
    EXPECT_EQ(node("t"), alpha) << "the extractor stays in the symbol";
    EXPECT_EQ(t->lod & 1, 0) << "lodbitmap only links the image";

    // Unsupported forms warn and skip their line; a bypass to no symbol changes nothing.
    EXPECT_EQ(block("metatexture t mapping uv 'a' 1 2\necho 'next'"), "**! Mapping mode unsupported\nnext\n");
    EXPECT_EQ(block("metatexture t texture x y\necho 'next'"), "**! Texture mode unsupported\nnext\n");
    MShaderNode* linked = t->mapping.linkedNode();
    EXPECT_EQ(block("metatexture t mapping bypass nosuch"), "");
    EXPECT_EQ(t->mapping.kind, MMapping::kindUv);
    EXPECT_EQ(t->mapping.linkedNode(), linked);

    // Another kind of node in the symbol is replaced by a new texture.
    EXPECT_EQ(block("tonemapdefine g limitdr 2\nmetatexture g bitmap pic"), "");
    ASSERT_NE(node("g"), nullptr);
    ASSERT_NE(node("g")->isMStandardTexture(), nullptr);
    int result = 0;
    EXPECT_NE(block("metatexture t bitmap nosuch", &result).find("!!!"), std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(node("t"), alpha);
}

TEST_F(Dialect, SamplingAndFinalGatherSettings) {
    EXPECT_EQ(block("imagesampler total_uniform 3\nusemultipass 1\nedgedetector 0.1, 0, 0.5, 0, 1, -2, 3\n"
                    "edgedetectorslot 20 0.2 0.3 0 0 0\npixelfilter cone 1.5\n"
                    "irradiancerays 8 64 2 0.05\nirradiancepixels 1.5, 2, -1, 0, 0.5\nirradianceblur 0.5 0\n"
                    "irradianceblurgamma 2.2\ngradients_flags 5\nneedbuffers 12\nrenderinfo 'stamp'"),
              "");
    wsettings& s = settings();
    EXPECT_EQ(s.imageSamplerKind, 101);
    EXPECT_EQ(s.imageSampler.minSamples, 3);
    EXPECT_TRUE(s.imageSamplerMultiPass);
    EdgeDetector const& edges = scene().edgeDetector();
    EXPECT_EQ(edges.slots[0].absolutePixel, 0.1f);
    EXPECT_EQ(edges.slots[0].relativePixel, FLT_MAX); // 0 turns a test off
    EXPECT_EQ(edges.slots[0].maxPixelBrightness, 2.0f);
    EXPECT_EQ(edges.enhancedAA, 1);
    EXPECT_EQ(edges.upsample, 3);
    EXPECT_EQ(edges.slots[15].absolutePixel, 0.2f); // slot 20 is the last slot
    block("edgedetectorslot -3, 0, 0, 0, 0.4, 0");
    EXPECT_EQ(edges.slots[0].zBuffer, 0.4f); // slot -3 is the first
    EXPECT_EQ(edges.slots[0].absolutePixel, FLT_MAX);
    EXPECT_EQ(s.pixelFilter, 2);
    EXPECT_EQ(s.pixelFilterSize, 1.5f);
    EXPECT_EQ(s.misc.fgRays.minSamples, 8);
    EXPECT_EQ(s.misc.fgRays.maxSamples, 64);
    EXPECT_EQ(s.misc.fgRays.varianceThreshold, 0.05f);
    EXPECT_EQ(s.misc.raysNMultiplier, 2);
    EXPECT_EQ(s.ilum.pixelMultiplier, 1.5f);
    EXPECT_EQ(s.ilum.aaMultiplies, 0);
    EXPECT_EQ(s.ilum.maxAnisotropy, 0.5f);
    EXPECT_EQ(s.ilum.blurOnline, 1.0f);
    EXPECT_EQ(s.ilum.blurOffline, 1.0f);
    EXPECT_EQ(s.ilum.blurGamma, 2.2f);
    EXPECT_EQ(s.ilum.gradientsFlags, 5);
    EXPECT_EQ(s.buffersMask, 12);
    EXPECT_STREQ(s.renderInfo.c_str(), "stamp");

    // An unknown sampler word means none and reads nothing more.
    EXPECT_EQ(block("imagesampler fancy\necho 'next'"), "next\n");
    EXPECT_EQ(s.imageSamplerKind, 0);
    block("imagesampler total_mb_random 4 9");
    EXPECT_EQ(s.imageSamplerKind, 106);
    EXPECT_EQ(s.imageSampler.maxSamples, 9);

    struct Failing {
        const char* block;
        const char* message;
    } const failing[] = {
        {"imagesampler uniform 65", "Sample count must be between 1 and 64"},
        {"edgedetector 0.1 0 0 0 1 1 17", "Edge upsampling must be between 0 and 16"},
        {"pixelfilter box 0", "Pixel filter size must be a finite number above 0 and at most 511"},
        {"irradiancerays 8 20000 1 0.1", "above the limit of 16384"},
    };
    for (Failing const& f : failing) {
        int result = 0;
        std::string printed = block(f.block, &result);
        EXPECT_EQ(result, 1) << f.block;
        EXPECT_NE(printed.find(f.message), std::string::npos) << f.block << "\n" << printed;
    }
    EXPECT_EQ(s.imageSamplerKind, 106);
    EXPECT_EQ(edges.upsample, 3);
    EXPECT_EQ(s.pixelFilterSize, 1.5f);
}

TEST_F(Dialect, PhotonMapSettings) {
    EXPECT_EQ(block("globallm 20000 50 0.25 1.5 1.4 1\nglobalmultiplier 2\ncausticsmultiplier 3\n"
                    "precachedblur 0.5\nprecachedpm 0.2 9 9 4 1.5"),
              "");
    PhotonSettings const& s = settings().photons;
    EXPECT_EQ(s.global.photons, 20000.0);
    EXPECT_EQ(s.globalSearch.count, 50);
    EXPECT_EQ(s.globalSearch.radius, 0.25f);
    EXPECT_EQ(s.globalSearch.maxRadius, 1.5f);
    EXPECT_EQ(s.globalSearch.stepFactor, 1.4f);
    EXPECT_FLOAT_EQ(s.globalSearch.jitter, 0.4f * 0.75f);
    EXPECT_EQ(s.globalBuildMode, 2);
    EXPECT_EQ(s.global.multiplier, 2.0f);
    EXPECT_EQ(s.caustics.multiplier, 3.0f);
    EXPECT_EQ(s.precachedBlur, 0.5f);
    EXPECT_EQ(s.precachedMinFilterSize, 0.2f);
    EXPECT_EQ(s.precacheEvery, 4);
    EXPECT_EQ(s.precacheMinDistToFilterSizeRatio, 1.5f);
    block("globallm 20000 50 0.25 1.5 1.4 256");
    EXPECT_EQ(s.globalBuildMode, 1); // only the low byte counts
    int result = 0;
    EXPECT_NE(block("precachedpm 0 1 1 1 1", &result).find("imp_data_err"), std::string::npos);
    EXPECT_EQ(result, 1);
}

// Automatic photon sizing: explicit values, the defaults a negative count stands for, the scales
// that follow the global bounds, and the words this dialect never had.
TEST_F(Dialect, AutoPhotonSettings) {
    PhotonSettings const& s = settings().photons;
    EXPECT_EQ(block("autophotons global 50 0.3 0.7 2 1.5\nautophotons caustics 60 0.2 0.6 3 2"), "");
    EXPECT_EQ(s.globalAuto.samples, 50);
    EXPECT_EQ(s.globalAuto.minFilterBound, 0.3f);
    EXPECT_EQ(s.globalAuto.maxFilterBound, 0.7f);
    EXPECT_EQ(s.globalAuto.relativeStep, 2.0f);
    EXPECT_EQ(s.globalAuto.reSize, 1.5f);
    EXPECT_EQ(s.causticsAuto.samples, 60);
    EXPECT_EQ(s.causticsAuto.reSize, 2.0f);
    // The count -1 ends the statement: what follows is the next command.
    EXPECT_EQ(block("autophotons global -1\nautophotons caustics -1 echo 'next'"), "next\n");
    EXPECT_EQ(s.globalAuto.samples, 100);
    EXPECT_EQ(s.globalAuto.minFilterBound, 0.4f);
    EXPECT_EQ(s.globalAuto.maxFilterBound, 0.8f);
    EXPECT_EQ(s.globalAuto.relativeStep, 4.0f);
    EXPECT_EQ(s.globalAuto.reSize, 1.0f);
    EXPECT_EQ(s.causticsAuto.minFilterBound, 0.15f);
    EXPECT_EQ(s.causticsAuto.maxFilterBound, 0.9f);
    EXPECT_EQ(s.causticsAuto.relativeStep, 10.0f);
    EXPECT_EQ(s.causticsAuto.reSize, 2.0f) << "the caustics defaults keep the resize";

    EXPECT_EQ(
        block("autophotons gscalecaustics 3\nautophotons gscaleprecached 5\nautophotons gscalegradients 7"),
        "");
    EXPECT_EQ(s.gScaleCaustics, 3.0f);
    EXPECT_FLOAT_EQ(s.causticsFromAutoGlobalScale, 0.6f); // (0.4 + 0.8) / 2
    EXPECT_EQ(s.gScalePrecached, 5.0f);
    EXPECT_FLOAT_EQ(s.precachedFromAutoGlobalScale, 0.6f);
    EXPECT_EQ(settings().ilum.scaleMode, 1);
    EXPECT_EQ(settings().ilum.scaleFactor, 7.0f);

    EXPECT_EQ(block("autophotons precached 1 2 3\necho 'after'"),
              "**! Autophotons 'precached' unsupported\nafter\n");
    EXPECT_EQ(block("autophotons nosuch 1\necho 'after'"), "**! Autophotons 'nosuch' unsupported\nafter\n");
}

TEST_F(Dialect, VectorNormalisationAndClearing) {
    EXPECT_EQ(block("vector v, (3, 0, 4)\nvecnormalize v"), "");
    EXPECT_EQ(run("echo v;"), "(0.6,0,0.8)\n");
    int result = 0;
    EXPECT_NE(block("vecnormalize nothing", &result).find("Unknown symbol 'nothing'"), std::string::npos);
    EXPECT_EQ(result, 1);
    run("var n = 5; string s = 'abc';");
    EXPECT_EQ(block("clear n"), "");
    EXPECT_EQ(run("echo n;"), "0\n");
    EXPECT_NE(block("clear s", &result).find("Type mismatch"), std::string::npos);
    EXPECT_EQ(result, 1);
}

TEST_F(Dialect, VertexMapsAreDeclaredResizedAndFilled) {
    auto mapOf = [this](const char* name) -> VertexMap* {
        ScriptSymbol* symbol = parser->findSymbol(name);
        VmapLink link;
        return symbol && symbol->core->get(link) ? vmapOf(link) : nullptr;
    };
    // No growing count and no size: a static map of one entry.
    EXPECT_EQ(block("vertexmap one 2 0 0\nvertexdata one 0 0.5 0.25"), "");
    VertexMap* one = mapOf("one");
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->growable());
    EXPECT_EQ(one->dimension, 2);
    EXPECT_EQ(one->size, 1u);
    double values[2] = {0, 0};
    one->getSample(0, 0, values);
    EXPECT_EQ(values[0], 0.5);
    EXPECT_EQ(values[1], 0.25);
    // Declared again under the same name: resized.
    EXPECT_EQ(block("vertexmap one 3 0 4"), "");
    EXPECT_EQ(mapOf("one"), one);
    EXPECT_EQ(one->dimension, 3);
    EXPECT_EQ(one->size, 4u);
    // A growing count gives a map that grows as entries are written.
    EXPECT_EQ(block("vertexmap grows 3 5 10\nvertexdata grows 7 1 2 3"), "");
    ASSERT_NE(mapOf("grows"), nullptr);
    EXPECT_TRUE(mapOf("grows")->growable());

    struct Failing {
        const char* block;
        const char* message;
    } const failing[] = {
        {"vertexmap bad 2 5 1", "imp_data_err"},
        {"vertexmap bad -2 0 1", "dimension must not be negative"},
        {"vertexmap bad 4 0 100000000", "Vertex map of 100000000 entries"},
        {"vertexdata one 9 1 2 3", "Vertex index out of range"},
        {"vertexdata nothing 0 1", "Unknown symbol"},
    };
    for (Failing const& f : failing) {
        int result = 0;
        std::string printed = block(f.block, &result);
        EXPECT_EQ(result, 1) << f.block;
        EXPECT_NE(printed.find(f.message), std::string::npos) << f.block << "\n" << printed;
    }
    EXPECT_EQ(mapOf("bad"), nullptr);
}

// Meshes built polygon by polygon: a mesh group collects meshes, and the commands naming the group
// edit its newest mesh with the current commands' checks.
TEST_F(Dialect, MeshGroupsAreBuiltPolygonByPolygon) {
    auto mapOf = [this](const char* name) -> VertexMap* {
        ScriptSymbol* symbol = parser->findSymbol(name);
        VmapLink link;
        return symbol && symbol->core->get(link) ? vmapOf(link) : nullptr;
    };
    EXPECT_EQ(block("vertexmap pts 3 0 4\n"
                    "vertexdata pts 0, 0, 0, 0\nvertexdata pts 1, 1, 0, 0\n"
                    "vertexdata pts 2, 1, 1, 0\nvertexdata pts 3, 0, 1, 0\n"
                    "vertexmap nrm 3 0 4\n"
                    "material mat diffuse 0.5\n"
                    "meshgroupadd grp\nmeshgroupadd grp\n"
                    "meshpoints grp pts\n"
                    "meshaddpoly grp 2 3 0 1 2\n"
                    "meshaddpolygroup grp 7, -1, 3, -4, 2, 3\n"
                    "meshpolynormals grp nrm\n"
                    "meshuvindexshift grp 5\n"
                    "meshtag grp 0 material mat\n"
                    "meshtag grp 3 smoothing 4 1.0471976\n"
                    "meshtag grp 1 flags 12\n"),
              "");
    ScriptSymbol* symbol = parser->findSymbol("grp");
    ASSERT_NE(symbol, nullptr);
    ASSERT_EQ(symbol->core->getType(), sstArray);
    const DtArray& group = static_cast<sl_array*>(symbol->core)->value;
    ASSERT_EQ(group.size(), 2u);
    typepointer<MeshExt> first, second;
    ASSERT_TRUE(group.at(0)->symbolcore()->get(first));
    ASSERT_TRUE(group.at(1)->symbolcore()->get(second));
    // The first mesh stays empty; the second has every edit.
    EXPECT_EQ(first->pointsMap(), nullptr);
    EXPECT_EQ(first->polyCount, 0u);
    MeshExt* m = second.get();
    EXPECT_EQ(static_cast<const VertexMap*>(m->pointsMap()), mapOf("pts"));
    EXPECT_EQ(vmapOf(m->normals), mapOf("nrm"));
    EXPECT_EQ(mapOf("nrm")->indexKind(), uint32_t(VertexMap::indexPerCorner));
    EXPECT_EQ(m->uvIndexShift, 5u);
    m->submitDynPolys();
    ASSERT_EQ(m->polyCount, 2u);
    const MeshPolygon& a = m->polys[0];
    ASSERT_EQ(a.count, 3u);
    EXPECT_EQ(a.indices[0], 0u);
    EXPECT_EQ(a.indices[2], 2u);
    EXPECT_EQ(a.tag, 2);
    EXPECT_EQ(a.group, 0);
    // A negative tag or corner index counts as 0.
    const MeshPolygon& b = m->polys[1];
    ASSERT_EQ(b.count, 3u);
    EXPECT_EQ(b.indices[0], 0u);
    EXPECT_EQ(b.indices[1], 2u);
    EXPECT_EQ(b.indices[2], 3u);
    EXPECT_EQ(b.tag, 0);
    EXPECT_EQ(b.group, 7);
    ASSERT_NE(m->tags, nullptr);
    ASSERT_NE(m->tags->tags.at(0), nullptr);
    typepointer<MShaderNode> material;
    ASSERT_TRUE(parser->findSymbol("mat")->core->get(material));
    EXPECT_EQ(m->tags->tags.at(0)->material.get(), material.get());
    EXPECT_EQ(m->tags->tags.at(1)->flags, 12u);
    EXPECT_EQ(m->tags->tags.at(3)->smoothingGroup, 4);
    EXPECT_NEAR(m->tags->tags.at(3)->smoothingCos, 0.5f, 1e-6f);
    // "point normals" index the same map per point.
    EXPECT_EQ(block("meshpointnormals grp nrm"), "");
    EXPECT_EQ(mapOf("nrm")->indexKind(), uint32_t(VertexMap::indexPerPoint));

    struct Failing {
        const char* block;
        const char* message;
    } const failing[] = {
        {"meshpoints nothing pts", "Unknown symbol 'nothing'"},
        {"var 'num' 1\nmeshpoints num pts", "Type mismatch"},
        {"meshgroupadd empty\nclear empty\nmeshaddpoly empty 0 3 0 1 2", "Type mismatch"},
        {"vertexmap flat 2 0 4\nmeshpoints grp flat", "dimension"},
        {"meshaddpoly grp 0 3 0 1 9", "Polygon point index 9 is out of range (the mesh has 4 points)"},
        {"meshtag grp 5e9 flags 1", "Tag index 5000000000 is out of range"},
        {"meshaddpoly grp 0 1e12 0 1 2", "Polygon has too many points"},
        {"meshtag grp 0 material nosuch", "Unknown symbol"},
        {"meshtag grp 0 material pts", "ShaderNode required"},
        {"meshtag grp 9 bogus", "unk_symb"},
        {"meshtag grp 6 surface", "Tag not supported"},
        {"meshtag grp 6 blend", "Tag not supported"},
        {"objectset mesh (0, 0, 0), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), nothing, 0",
         "Unknown symbol 'nothing'"},
        {"objectset mesh (0, 0, 0), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), num, 0", "io_err"},
    };
    for (Failing const& f : failing) {
        int result = 0;
        std::string printed = block(f.block, &result);
        EXPECT_EQ(result, 1) << f.block;
        EXPECT_NE(printed.find(f.message), std::string::npos) << f.block << "\n" << printed;
    }
    // Failed polygons add nothing; a tag word that is refused still made its slot.
    m->submitDynPolys();
    EXPECT_EQ(m->polyCount, 2u);
    EXPECT_NE(m->tags->tags.at(6), nullptr);
    EXPECT_NE(m->tags->tags.at(9), nullptr);
    // Another kind of object set is told and its line skipped.
    EXPECT_EQ(block("objectset lwo 'x.lwo' 1 2; echo 'gone'\necho 'kept'"),
              "**! Objectset not supported\nkept\n");
}

// "objectset" adds the shapes of a mesh, or of every mesh of a group, to the current object group
// next to what it holds; no object set stays attached.
TEST_F(Dialect, ObjectSetAddsMeshObjectsToTheCurrentGroup) {
    const char* square = "vertexmap pts 3 0 4\n"
                         "vertexdata pts 0, 0, 0, 0\nvertexdata pts 1, 1, 0, 0\n"
                         "vertexdata pts 2, 1, 1, 0\nvertexdata pts 3, 0, 1, 0\n"
                         "meshgroupadd grp\nmeshpoints grp pts\nmeshaddpoly grp 0 4 0 1 2 3\n"
                         "meshgroupadd grp\nmeshpoints grp pts\nmeshaddpoly grp 0 3 0 1 2\n";
    EXPECT_EQ(block(square), "");
    ObjectHolder* holder = parser->defaultHolder();
    const uint64_t before = holder->objectCount();
    EXPECT_EQ(block("objectset meshgroup (0, 0, 0), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), grp, 0"), "");
    const uint64_t both = holder->objectCount();
    EXPECT_GT(both, before + 1);
    EXPECT_FALSE(holder->attached());
    // A group named by the single mesh form still adds every mesh, next to what the group holds.
    EXPECT_EQ(block("objectset mesh (0, 0, 2), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), grp, 1"), "");
    EXPECT_EQ(holder->objectCount() - both, both - before);
}

} // namespace
