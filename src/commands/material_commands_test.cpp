// The material, shader-node and meta-texture commands: what each statement leaves in the nodes
// the symbols hold, and what a bad statement reports.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_symbol.h"
#include "shading/bypass_low_level_node.h"
#include "shading/combining_nodes.h"
#include "shading/scene_nodes.h"
#include "shading/standard_surface_node.h"
#include "shading/standard_texture_node.h"
#include "shading/tone_mapper.h"
#include "shading/tone_mapper_nodes.h"

namespace {

// Adds typed access to the nodes that the script's symbols hold. Both helpers give null when the
// name holds no node and also when the node is of another kind, so a test should assert the result
// before using it.
class MaterialCommands : public SceneCommandsRun {
protected:
    MStandardSurface* material(const char* name) {
        MShaderNode* n = held(name);
        return n ? n->isMStandardSurface() : nullptr;
    }
    MStandardTexture* texture(const char* name) {
        MShaderNode* n = held(name);
        return n ? n->isMStandardTexture() : nullptr;
    }
};

// First checks the values of an untouched material, then runs one statement after another on that
// same node. The pointer m stays good throughout because materialSet changes the node in place and
// the symbol keeps it alive.
TEST_F(MaterialCommands, AFreshMaterialHasTheDefaultsAndEachAttributeLandsInItsValue) {
    ok("material m;");
    MStandardSurface* m = material("m");
    ASSERT_NE(m, nullptr);
    // The one use is the symbol's own.
    EXPECT_EQ(m->getUseCount(), 1u);
    struct Default {
        int id;
        double value;
    };
    // The numbers are attribute ids as value() takes them. The defaults 0.8 and 0.4 are held at
    // float precision, so an exact comparison needs double(0.8f) and not 0.8.
    const Default defaults[] = {{1, double(0.8f)},  {7, 1},   {8, 1}, {11, 1}, {14, 1}, {15, 0}, {17, -1},
                                {26, double(0.4f)}, {28, 15}, {29, 2}};
    for (Default const& d : defaults)
        EXPECT_EQ(m->value(d.id), d.value) << d.id;

    struct Case {
        const char* statement;
        int id;
        double value;
    };
    // Several rows repeat a statement to look at different ids it fills: color 0.5 must give 0.5
    // in 11 and 13 but an alpha of 1 in 14. Colour components and the noise tolerance pass through
    // float, hence double(0.2f), while a plain number such as 0.3 keeps double precision. The last
    // row shows that blurMaxRays overwrites the maximum that blurRays had set.
    const Case cases[] = {
        {"materialSet m diffuse 0.3;", 1, 0.3},
        {"materialSet m transparency 0.7;", 15, 0.7},
        {"materialSet m reflection 1;", 18, 1},
        {"materialSet m ior 2.5;", 7, 2.5},
        {"materialSet m glossiness -3;", 26, -3},
        {"materialSet m flags 1536;", 24, 1536},
        {"materialSet m color 0.5;", 11, 0.5},
        {"materialSet m color 0.5;", 13, 0.5},
        {"materialSet m color 0.5;", 14, 1},
        {"materialSet m color (0.1, 0.2, 0.3);", 12, double(0.2f)},
        {"materialSet m color (0.1, 0.2, 0.3, 0.4);", 14, double(0.4f)},
        {"materialSet m ambientOcclusionColor (0.1, 0.2, 0.3);", 32, double(0.3f)},
        {"materialSet m blurRays 10.9, 20.2, 0.05;", 21, 10},
        {"materialSet m blurRays 10.9, 20.2, 0.05;", 22, 20},
        {"materialSet m blurRays 10.9, 20.2, 0.05;", 23, double(0.05f)},
        {"materialSet m blurRays 10.9, 20.2, 0.05; materialSet m blurMaxRays 30;", 22, 30},
    };
    // The rows share one node and run in order, so a value left by an earlier row is still there
    // unless the next statement sets it.
    for (Case const& c : cases) {
        ok(c.statement);
        EXPECT_DOUBLE_EQ(m->value(c.id), c.value) << c.statement;
    }
}

// Follows the use count of t through a slot being filled, filled again with the same node and
// emptied.
TEST_F(MaterialCommands, TextureSlotsTakeAndDropUsesOfTheirNodes) {
    ok("material m; metaTexture t; material other;");
    MStandardSurface* m = material("m");
    MShaderNode* t = held("t");
    ASSERT_TRUE(m && t);
    ok("materialSet m texture bump t;");
    EXPECT_EQ(m->input(MStandardSurface::inputBump), t);
    // One use from the symbol t and one from the slot.
    EXPECT_EQ(t->getUseCount(), 2u);
    ok("materialSet m texture bump t;");
    EXPECT_EQ(t->getUseCount(), 2u) << "the same node again changes nothing";
    // Any shader node is taken, a material too.
    ok("materialSet m texture color other;");
    EXPECT_EQ(m->input(MStandardSurface::inputColor), held("other"));
    // A slot word with no node after it empties the slot, and the slot's use of t goes with it.
    ok("materialSet m texture bump;");
    EXPECT_EQ(m->input(MStandardSurface::inputBump), nullptr);
    EXPECT_EQ(t->getUseCount(), 1u);
}

// The targets cover the ways a name can be wrong: t holds a texture node, x holds a number and
// nosuch is not declared.
TEST_F(MaterialCommands, BadStatementsReportAndLeaveTheMaterialAsItWas) {
    ok("material m; metaTexture t; var x = 2;");
    // Two kinds of failure are mixed here: arguments that cannot be read, and numbers that are
    // read but refused by the node. 1e39 is a valid double but lies beyond the range of a float,
    // which ends near 3.4e38.
    const Failing cases[] = {
        {"materialSet t diffuse 0.1;", "!!! MetaSurface required"},
        {"materialSet x diffuse 0.1;", "!!! MetaSurface required"},
        {"materialSet nosuch diffuse 0.1;", "!!! Unknown symbol"},
        {"materialSet m shininess 0.1;", "!!! Unknown enum string"},
        {"materialSet m color (0.1, 0.2);", "!!! Vector of length 1, 3 or 4 required"},
        {"materialSet m ambientOcclusionColor (0.1, 0.2, 0.3, 0.4);", "!!! Vector of length 3 required"},
        {"materialSet m texture shine t;", "!!! Unknown enum string"},
        {"materialSet m texture bump x;", "!!! ShaderNode required"},
        {"materialSet m blurRays -1, 5, 0.1;", "!!! Material value out of range"},
        {"materialSet m ior -2.5;", "!!! Material value out of range"},
        {"materialSet m bumpDepth 1e39;", "!!! Material value out of range"},
        {"material q fromMeshTag nosuch 0;", "!!! Unknown symbol"},
        {"material q fromMeshTag x 0;", "!!! Mesh required"},
        {"material q fromWhatever;", "!!! Unknown enum string"},
    };
    expectFailures(cases);
    // After all the failures the symbol must still hold a material with its first values.
    MStandardSurface* m = material("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value(1), double(0.8f));
    // The refused -1 was the first of the three blurRays values, so storing stopped before
    // anything was written.
    EXPECT_EQ(m->value(21), 0);
    EXPECT_EQ(m->input(MStandardSurface::inputBump), nullptr);
}

TEST_F(MaterialCommands, DeclaringTheNameAgainReplacesTheMaterial) {
    ok("material m; materialSet m diffuse 0.1;");
    // This extra use keeps the first node alive after its symbol is replaced. Without it the
    // pointer would dangle, and a new node could even be given the same address, which would
    // defeat the comparison below.
    typepointer<MShaderNode> first(held("m"));
    // The other word for the same command; it must replace the symbol just as material does.
    ok("metaSurface m;");
    ASSERT_NE(material("m"), nullptr);
    EXPECT_NE(held("m"), first.get());
    EXPECT_EQ(material("m")->value(1), double(0.8f));
    EXPECT_EQ(first->getUseCount(), 1u) << "only this test holds the old node";
}

// Builds one node after another over the same three materials, so the use counts of a and b grow
// as the test goes on. The expected counts further down depend on which earlier nodes are still
// held.
TEST_F(MaterialCommands, ShaderNodeKindsBuildTheirNodes) {
    ok("material a; material b; material c;");
    struct AlphaCase {
        const char* args;
        float start, stop, alphaDefault;
    };
    // Without a range the node gets 0 to 1. With a range but no third number, the default alpha
    // takes the range's end, 0.8 here; a third number replaces it.
    const AlphaCase alphas[] = {
        {"a", 0, 1, 1}, {"a, 0.2, 0.8", 0.2f, 0.8f, 0.8f}, {"a, 0.2, 0.8, 0.5", 0.2f, 0.8f, 0.5f}};
    for (AlphaCase const& c : alphas) {
        ok(std::string("shaderNode e extractAlpha ") + c.args + ";");
        MShaderNode* n = held("e");
        ASSERT_NE(n, nullptr);
        MExtractAlpha* e = n->isMExtractAlpha();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->rangeStart, c.start) << c.args;
        EXPECT_EQ(e->rangeStop, c.stop) << c.args;
        EXPECT_EQ(e->defaultAlpha, c.alphaDefault) << c.args;
    }

    struct DesaturateCase {
        const char* args;
        float multiplier, limit;
    };
    // The multiplier is 1 when left out. A missing limit and a negative one such as -3 both mean
    // no limit, stored as FLT_MAX.
    const DesaturateCase desaturates[] = {
        {"a, 0.5", 1, FLT_MAX}, {"a, 0.5, 2, -3", 2, FLT_MAX}, {"a, 0.5, 2, 4", 2, 4}};
    for (DesaturateCase const& c : desaturates) {
        ok(std::string("shaderNode g giDesaturate ") + c.args + ";");
        // The node kinds are plain classes: the statement's node is the one made for it.
        MGIDesaturate* g = static_cast<MGIDesaturate*>(held("g"));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->desaturation, 0.5f);
        EXPECT_EQ(g->multiplier, c.multiplier) << c.args;
        EXPECT_EQ(g->limit, c.limit) << c.args;
    }

    // One weight for three shaders: the other two share what it leaves.
    uint64_t uses = held("a")->getUseCount();
    // The count of a was taken just before because nodes made above may already use it. Each of
    // the two shaders without a weight gets the full 1 - 0.25 = 0.75, not half of it, and alpha
    // stays 1 for all three.
    ok("shaderNode m mix {a, b, c}, {0.25};");
    MMix* mix = static_cast<MMix*>(held("m"));
    ASSERT_NE(mix, nullptr);
    const float expected[3] = {0.25f, 0.75f, 0.75f};
    for (int i = 0; i < 3; i++) {
        rgba w = mix->weight(i);
        EXPECT_FLOAT_EQ(w.r, expected[i]) << i;
        EXPECT_FLOAT_EQ(w.b, expected[i]) << i;
        EXPECT_EQ(w.a, 1.0f) << i;
    }
    EXPECT_EQ(held("a")->getUseCount(), uses + 1) << "the mix holds a use of each shader";

    ok("shaderNode v visibilityFlags a, 6;");
    EXPECT_EQ(static_cast<MVisibilityFlags*>(held("v"))->visibility, 6);
    ok("shaderNode d dummy; shaderNode w wire; shaderNode ch chain {a, b};");
    // 0x20000 is the bit that the material flags list as needUv.
    EXPECT_EQ(held("w")->flags(parser->sett().osMesh), 0x20000);
    EXPECT_EQ(held("b")->getUseCount(), 3u) << "held by its symbol, the mix and the chain";
    // Nothing refers to the dummy node but its symbol.
    EXPECT_EQ(held("d")->getUseCount(), 1u);
}

// In these rows a good first argument is often followed by a bad one, so a node may be read before
// the statement fails. The checks at the end make sure that no use of it is left behind.
TEST_F(MaterialCommands, BadShaderNodesReportAndStoreNothing) {
    ok("material a; material b; var x = 2;");
    // The mix rows differ in what is wrong: the first gives three weights for two shaders, the
    // second a single weight with two components. In the others x is a number where a node is
    // expected, or the word is unknown.
    const Failing cases[] = {
        {"shaderNode m mix {a, b}, {0.1, 0.2, 0.3};", "!!! There is more weights than shaders"},
        {"shaderNode m mix {a, b}, {(0.1, 0.2)};", "!!! Vector of length 1, 3 or 4 required"},
        {"shaderNode m chain {a, x};", "!!! Type mismatch"},
        {"shaderNode m twoSided a, x;", "!!! ShaderNode required"},
        {"shaderNode m toneMapFilter a, x;", "!!! Tonemaper required"},
        {"shaderNode m colorFilter a, (1, 2);", "!!! Vector of length 3 required"},
        {"shaderNode m sparkle;", "!!! Unknown enum string"},
        {"shaderNode m toneMap reverse x;", "!!! Tonemaper required"},
        {"shaderNode m toneMap sepia;", "!!! Unknown enum string"},
    };
    expectFailures(cases);
    // The failed statements did not even declare the name. That differs from a material taken from
    // a tag of the wrong kind, which declares a name without a value.
    EXPECT_EQ(parser->findSymbol("m"), nullptr);
    EXPECT_EQ(held("a")->getUseCount(), 1u) << "no failed node kept a use";
}

// Checks how the numbers after a tone mapper word are sorted into the two fields of its
// description.
TEST_F(MaterialCommands, ToneMapperWordsGiveTheirKindsAndParameters) {
    struct Case {
        const char* words;
        int32_t kind;
        float exposure, parameter;
    };
    // Field a holds the exposure and b the parameter, but the words give the parameter first:
    // vExponential 0.5, 3 ends as a = 3 and b = 0.5. With a single number the kind decides: for
    // gamma it is the parameter, for limitDr the exposure. The field not given is 1.
    const Case cases[] = {
        {"linear", MToneMapDescription::kindLinear, 1, 1},
        {"gamma 2.2", MToneMapDescription::kindGamma, 1, 2.2f},
        {"vExponential 0.5, 3", MToneMapDescription::kindVExponential, 3, 0.5f},
        {"limitDr 3", MToneMapDescription::kindLimitDr, 3, 1},
        {"desaturate 0.4", MToneMapDescription::kindDesaturate, 1, 0.4f},
        {"gammaAlpha 2, 3", MToneMapDescription::kindGammaAlpha, 3, 2},
        {"vGammaAlpha 2, 3", MToneMapDescription::kindVGammaAlpha, 3, 2},
    };
    for (Case const& c : cases) {
        ok(std::string("shaderNode t toneMap ") + c.words + ";");
        MShaderNode* n = held("t");
        ASSERT_NE(n, nullptr) << c.words;
        // The cast of a null result stays null, so the assertion below also catches a node that is
        // no tone mapper.
        MToneMapperSingle* t = static_cast<MToneMapperSingle*>(n->isMToneMapper());
        ASSERT_NE(t, nullptr) << c.words;
        EXPECT_EQ(t->description.kind, c.kind) << c.words;
        EXPECT_FLOAT_EQ(t->description.a, c.exposure) << c.words;
        EXPECT_FLOAT_EQ(t->description.b, c.parameter) << c.words;
    }
    // t still holds the mapper of the last row. The reversed mapper must link to that very node
    // and not to a copy.
    ok("shaderNode r toneMap reverse t;");
    MToneMapperReverse* r = static_cast<MToneMapperReverse*>(held("r"));
    EXPECT_EQ(r->linkedNode(), held("t"));
}

// The scene and the view each take their own use of the node, so clearing the view's mapper must
// leave the scene's in place.
TEST_F(MaterialCommands, SettingsAndViewTakeToneMapperNodes) {
    ok("shaderNode g toneMap gamma 2.2; shaderNode e toneMap limitDr 3;");
    ok("sett toneMapping ray g; sett toneMapping edge e;");
    Scene* scene = parser->ki().scene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->rayToneMapperNode(), held("g"));
    EXPECT_EQ(scene->edgeToneMapperNode(), held("e"));
    ok("view toneMapping g;");
    ASSERT_NE(parser->view(), nullptr);
    EXPECT_EQ(parser->view()->toneMapperNode(), held("g"));
    EXPECT_EQ(held("g")->getUseCount(), 3u) << "its symbol, the scene and the view";
    // With no node given the view drops g, and the uses left are those of the symbol and the
    // scene.
    ok("view toneMapping;");
    EXPECT_NE(parser->view()->toneMapperNode(), held("g")) << "no node: the neutral one";
    EXPECT_EQ(held("g")->getUseCount(), 2u);
}

// Runs attribute after attribute on one texture. The order matters, since several checks rely on
// the mapping kind set by an earlier statement.
TEST_F(MaterialCommands, MetaTextureAttributesChangeTheTexture) {
    ok("metaTexture t; shaderNode g toneMap gamma 2;");
    MStandardTexture* t = texture("t");
    ASSERT_NE(t, nullptr);
    ok("metaTextureSet t mapping projection (0, 0, 0) @, (320, 240), 0;");
    EXPECT_EQ(t->mapping.kind, MMapping::kindProjection);
    EXPECT_EQ(t->mapping.factors.x, 320.0f) << "a focal length of 0 counts as 1";
    EXPECT_EQ(t->mapping.factors.y, 240.0f);
    // The factors are the size divided by the focal length: 320 / 2 = 160.
    ok("metaTextureSet t mapping projection (0, 0, 0) @, (320, 240), 2;");
    EXPECT_EQ(t->mapping.factors.x, 160.0f);
    // The scale (1, 2, 3) stretches the rows of the frame, and the third row is stretched once
    // more by the tube's length: 3 * 2 = 6.
    ok("metaTextureSet t mapping tube (4, 5, 6) @ <> * (1, 2, 3), 2;");
    EXPECT_EQ(t->mapping.kind, MMapping::kindTube);
    EXPECT_FLOAT_EQ(t->mapping.frame.r[1].y, 2.0f);
    EXPECT_FLOAT_EQ(t->mapping.frame.r[2].z, 6.0f) << "the third row scaled by its scale and the length";
    EXPECT_EQ(t->mapping.position.x, 4.0f);
    ok("metaTextureSet t mapping uv 'uvmap';");
    EXPECT_EQ(t->mapping.kind, MMapping::kindUv);
    EXPECT_STREQ(t->mapping.name.get(), "uvmap");
    // The wrap code keeps its low eight bits, so 300 becomes 300 - 256 = 44.
    ok("metaTextureSet t wraping 300, 2;");
    EXPECT_EQ(t->wrapU, 44);
    EXPECT_EQ(t->wrapV, 2);
    ok("metaTextureSet t lod 0;");
    EXPECT_EQ(t->lod, 0);
    ok("metaTextureSet t inputTone g;");
    EXPECT_EQ(t->inputTone.get(), held("g"));
    // Leaving out the node clears the input tone instead of raising an error.
    ok("metaTextureSet t inputTone;");
    EXPECT_EQ(t->inputTone.get(), nullptr);
    ok("metaTextureSet t colorVmap 'paint';");
    EXPECT_EQ(t->mapping.kind, MMapping::kindUv) << "a colour map leaves the mapping";
    EXPECT_STREQ(t->colorVmap.c_str(), "paint");
    // The image is read when the name is set: a file that gives none is refused (one that gives
    // an image is taken in the program's run, where image files can be read).
    int result = 0;
    EXPECT_NE(run("metaTextureSet t bitmapFilename 'a.png';", &result)
                  .find("!!! Unable to load texture image 'a.png': not found"),
              std::string::npos);
    EXPECT_EQ(result, 1);
    // The refused name must not remain in the texture.
    EXPECT_TRUE(t->fileName.isEmpty());
    // The bitmap attribute is accepted without a bitmap.
    ok("metaTextureSet t bitmap;");
    // get() may return null, and building a std::string from null is undefined, so null is read as
    // an empty name.
    EXPECT_EQ(t->fileName.get() ? std::string(t->fileName.get()) : std::string(), "");
    // Setting a colour also switches the mapping kind, so the colour takes the place of the uv
    // mapping set earlier.
    ok("metaTextureSet t color (0.1, 0.2, 0.3);");
    EXPECT_EQ(t->mapping.kind, MStandardTexture::kindColor);
    EXPECT_FLOAT_EQ(t->colour.g, 0.2f);

    // The mapping is put back to uv first. Otherwise the kind would already be kindColor, and the
    // check after the failures could not show that the bad colour statement had changed it.
    ok("metaTextureSet t mapping uv 'uvmap'; material m; var x = 1;");
    const Failing cases[] = {
        {"metaTextureSet m lod 1;", "!!! MetaTexture required"},
        {"metaTextureSet t shine 1;", "!!! Unknown enum string"},
        {"metaTextureSet t mapping warp;", "!!! Unknown enum string"},
        {"metaTextureSet t mapping external x;", "!!! ShaderNode required"},
        {"metaTextureSet t inputTone x;", "!!! Tonemaper required"},
        {"metaTextureSet t bitmap x;", "!!! Bitmap required"},
        {"metaTextureSet t color (1, 2);", "!!! Vector of length 1, 3 or 4 required"},
    };
    expectFailures(cases);
    EXPECT_EQ(t->mapping.kind, MStandardTexture::kindColor)
        << "a bad colour still makes the colour the source";
    // The colour itself is still the one from the last good statement.
    EXPECT_FLOAT_EQ(t->colour.g, 0.2f);
}

} // namespace

namespace {

// The reference of the material and shader-node commands carries the attribute help and the
// generated flag lists (names padded to their column, values in hexadecimal), "needUv" first;
// describing makes and changes nothing.
TEST_F(MaterialCommands, ReferenceListsHelpAndFlagTables) {
    // Declared before the help is asked for, so the last check can show that describing
    // materialSet left a real material as it was.
    ok("material m;");
    std::string help = run("help materialSet; help shaderNode; help material; help metaTextureSet;");
    // Each entry is looked for anywhere in the combined text of the four commands. The entries
    // that end in "- " and a line break also pin down that a flag without a description still gets
    // its full row.
    for (const char* line : {
             "Amount of diffuse reflection. A new material has 0.8 (80%)",
             "meshesOptions diffuseModel",
             "Material flags. Meaning of flags:",
             "needUv                    | 0x20000   - \n",
             "lemNoColor                | 0x200000  - \n",
             "Flags are:",
             "diffuse                   | 0x1       - \n",
             "doubleSidedFlipNormal     | 0x20      - Flip back side normals, so shading is symetrical",
             "Filter that allows to hide/show object depending following flags:",
             "UnseenByRays | 0x1       - \n",
             "UnseenByGi | 0x4       - \n",
             "Creates weighted mix (blend) of shaders",
             "Creates new material object",
             "Projection mapping of ray direction",
         })
        EXPECT_NE(help.find(line), std::string::npos) << line;
    // find returns the first position of a name, so this compares where the two rows start.
    EXPECT_LT(help.find("needUv"), help.find("usesSurfaceIds")) << "the flags in their order";
    EXPECT_EQ(parser->findSymbol("e"), nullptr);
    EXPECT_EQ(material("m")->value(1), double(0.8f));
}

} // namespace

namespace {

// A mesh of tags: 0 "wood" a standard surface, 1 "metal" a dummy node, 2 no shader.
class MaterialFromMeshTags : public MaterialCommands {
protected:
    // The tag records are filled directly, not through script statements, so the tests can rely on
    // the exact nodes behind each index.
    void SetUp() override {
        MaterialCommands::SetUp();
        // A fatal failure in the base set-up returns from that function alone, so it has to be
        // looked for here before the parser is used.
        if (HasFatalFailure()) return;
        sl_mesh* core = new sl_mesh;
        // The symbol takes the mesh object under the name me, which the statements below use; core
        // is still used afterwards while the symbol holds it.
        parser->replace_symbol(nullptr, SymbolName("me"), new ScriptSymbol(core));
        typepointer<MeshExt> mesh;
        ASSERT_TRUE(core->get(mesh) && mesh.get());
        Mesh::TagsHolder* h = mesh->checkTagsAlloc();
        // Kept as a plain pointer for the tests. The tag takes the counted use that keeps the node
        // alive, which is why the first check below expects two uses and not three.
        surface = new MStandardSurface;
        Mesh::TagInfo* wood = h->tags.getNew(0);
        wood->name = "wood";
        wood->material.set(surface);
        Mesh::TagInfo* metal = h->tags.getNew(1);
        metal->name = "metal";
        metal->material.set(new MDummy);
        // Tag 2 exists but has neither a name nor a shader, unlike index 3, which does not exist
        // at all.
        h->tags.getNew(2);
        // The names were written straight into the records, so the name cache is flushed before a
        // tag is looked up by name.
        h->flushNameCache();
    }
    MStandardSurface* surface = nullptr;
};

// Shows that a tag's node is shared and not copied, then how the material and shaderNode commands
// differ over the same tags.
TEST_F(MaterialFromMeshTags, MaterialsAndNodesComeFromTheTags) {
    ok("material a fromMeshTag me -5;");
    EXPECT_EQ(material("a"), surface) << "a negative index is tag 0";
    // This has to come before the next statement, because b will take a further use of the same
    // node.
    EXPECT_EQ(surface->getUseCount(), 2u) << "shared by the tag and the symbol";
    ok("material b fromMeshTagName me 'wood';");
    EXPECT_EQ(material("b"), surface);
    ok("materialSet b diffuse 0.5;");
    EXPECT_DOUBLE_EQ(surface->value(1), 0.5) << "the tag's material itself changes";

    // A tag whose node is no standard surface declares the name without a value.
    ok("material c fromMeshTag me 1.7;");
    // Index 1.7 is cut to 1, the tag with the dummy node. The symbol must exist while holding no
    // node; both halves are needed to tell this from a statement that failed.
    ASSERT_NE(parser->findSymbol("c"), nullptr);
    EXPECT_EQ(held("c"), nullptr);
    // The same tag gives shaderNode its node, since that command does not ask for a standard
    // surface.
    ok("shaderNode n fromMeshTag me 1;");
    ASSERT_NE(held("n"), nullptr);
    EXPECT_EQ(held("n")->isMStandardSurface(), nullptr) << "the tag's dummy node, of whatever kind";
    ok("shaderNode empty fromMeshTag me 2;");
    EXPECT_EQ(held("empty"), nullptr) << "a tag without a shader is no error here";

    // The first row uses the name c declared above without a value, which now fails as a missing
    // material. Tag 2 is an error for material although shaderNode accepted it, and index 3 is the
    // first one past the end, an error for both commands.
    const Failing cases[] = {
        {"materialSet c diffuse 1;", "!!! MetaSurface required"},
        {"material d fromMeshTag me 2;", "!!! Tag 2 has no shader"},
        {"material d fromMeshTag me 3;", "!!! Tag 3 does not exist"},
        {"shaderNode d fromMeshTag me 3;", "!!! Tag 3 does not exist"},
        {"material d fromMeshTagName me 'glass';", "!!! Tag named 'glass' does not exist"},
        {"shaderNode d fromMeshTagName me 'glass';", "!!! Tag named 'glass' does not exist"},
    };
    expectFailures(cases);
    // Unlike c, the name d must not exist, because the failed statements stopped before declaring
    // it.
    EXPECT_EQ(parser->findSymbol("d"), nullptr);
}

// The low-level kind links a texture of the current group by its name.
TEST_F(MaterialCommands, LowLevelNodesNameTheirObject) {
    // The texture is declared first in the same run, so its name is known when the node is made.
    ok("texture tx color (1, 0, 0); shaderNode l lowLevel tx;");
    MShaderNode* n = held("l");
    ASSERT_NE(n, nullptr);
    // The kind is asserted first because the next line calls through the pointer it returns.
    ASSERT_NE(n->isMBypassLowLevel(), nullptr);
    EXPECT_STREQ(n->isMBypassLowLevel()->symbolName(), "tx");
}

} // namespace
