/*
 * Runs scene content commands as script text and checks what they leave in the scene's default
 * group. The fixture defines a surface, a blend and a shape as symbols of that group, and a second
 * shape and surface whose symbols belong to another group, so that ownership checks have something
 * to refuse. Tests that need a buildable shape or light install TestReaders, whose objects are
 * members of a local variable. The scene then holds plain pointers into that variable, so such a
 * test must empty the scene with initHolder() before it returns.
 */
#include "commands/scene_content_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/blend_kinds.h"
#include "commands/light_kinds.h"
#include "commands/mapping_kinds.h"
#include "commands/shape_kinds.h"
#include "commands/surface_kinds.h"
#include "commands/texture_kinds.h"

#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "scene/os_base.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/keyword_tables.h"
#include "script/vertex_map_base.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "scene/test_support/test_shape.h"
#include "surfaces/surface.h"

namespace {

// A surface that records its flag changes.
class FlagSurface : public Surface {
public:
    // Keeps order and direction in one list: setting 12 records 12, clearing 4 records -4. A flag
    // value of 0 would look the same either way.
    int setFlags(int flags, char set) override {
        calls.push_back(set ? flags : -flags);
        return 0;
    }
    std::vector<int> calls;
};

// Readers with one kind of each built ("sphere" shapes, "point" lights) over test objects.
class TestReaders : public SceneContentCommands {
public:
    // Kinds are 1-based positions in the keyword table. Each executed "sphere" takes the next
    // element of shapes, so one reader can serve eight at most. While describing it returns null
    // and leaves made alone, which lets a test prove that nothing was built.
    Shape* parseShape(VornScriptParser& p, int kind) override {
        if (kind != 2) return SceneContentCommands::parseShape(p, kind); // "sphere"
        return p.executing() ? &shapes[made++] : nullptr;
    }
    // Every executed "point" gives the same light, so a test can compare addresses to see that a
    // symbol reached this object.
    Light* parseLight(VornScriptParser& p, int kind) override {
        if (kind != 1) return SceneContentCommands::parseLight(p, kind); // "point"
        return p.executing() ? &light : nullptr;
    }
    TestShape shapes[8];
    // Shapes handed out so far, and so also the index of the next one.
    int made = 0;
    Light light;
};

class ContentCommands : public ScriptRunTest {
protected:
    // The base set-up creates the window and the parser used below. A fatal assertion in it only
    // leaves that function, hence the check before either is touched.
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
        // Surface and blend symbols of the default group, and objects of another group.
        defineInGroup("su", new sl_surface, &surface);
        defineInGroup("bl", new sl_blend, blend());
        defineInGroup("mysh", new sl_shape, &shape);
        // The foreign symbols go into the interpreter's own table, not a group's, so their names
        // are found from the default group. Their holder is "other", so using them fails on
        // ownership and not on an unknown name.
        ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
        auto* foreign = new sl_shape;
        foreign->setdata(&otherShape);
        foreign->setHolder(other, other->handle);
        parser->symbh()->replace("foreign", new ScriptSymbol(foreign));
        auto* foreignSurface = new sl_surface;
        foreignSurface->setdata(&otherSurface);
        foreignSurface->setHolder(other, other->handle);
        parser->symbh()->replace("foreignSurface", new ScriptSymbol(foreignSurface));
    }
    void TearDown() override {
        // The shapes and surfaces live in this fixture: empty the scene before they go.
        w->scene()->sh().initHolder();
        // The readers were local to the test body, which has ended by now; the pointer to them
        // must not outlive this test.
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    // Stamps the default group as the holder, but registers the name in the table of the current
    // group, so the two agree only while the default group is current. It replaces an earlier
    // symbol of that name, so a test may call it again after the group was emptied.
    void defineInGroup(const char* name, ScriptSymbolCore* core, void* object) {
        ObjectHolder* g = group();
        core->setdata(object);
        core->setHolder(g, g->handle);
        parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName(name),
                               new ScriptSymbol(core));
    }
    // Looked up on each call and not cached, because a script "reset" replaces the scene and its
    // groups.
    ObjectHolder* group() { return w->scene()->defaultHolder(); }

    Blend* blend() { return reinterpret_cast<Blend*>(blendMemory); } // never looked into here

    TestShape shape, otherShape;
    FlagSurface surface, otherSurface;
    alignas(8) char blendMemory[16] = {};
};

TEST_F(ContentCommands, UnknownKindsAreErrors) {
    const Failing cases[] = {
        {"shape s noSuchShape;", "Unknown enum string"},
        // A surface word of the table with no surface behind it.
        {"surface s fresnel;", "Unknown symbol"},
    };
    expectFailures(cases);
    EXPECT_EQ(group()->objectCount(), 0u);
    EXPECT_EQ(group()->lightCount(), 0u);
    // A failed description leaves a symbol without an object.
    ScriptSymbol* s = group()->findSymbol("s");
    ASSERT_NE(s, nullptr);
    // Starts non-null so that both acceptable outcomes pass: get() may fail, or it may succeed and
    // hand back a null object.
    Shape* held = &shape;
    EXPECT_FALSE(s->core->get(held, group()) && held);
}

// Compares the printed help with the built-kind predicates. For each command it splits the help
// into variants and their descriptions, finds the variant that lists each keyword, and expects the
// mark exactly when the predicate says the kind is not built.
TEST_F(ContentCommands, TheReferenceMarksTheKindsNotInThisBuild) {
    struct Case {
        const char* command;
        char const* const* kinds;
        bool (*built)(int);
    } cases[] = {
        {"surface", __s_surfaces, surfaceKindBuilt}, {"lightAdd", __s_lights, lightKindBuilt},
        {"objectAdd", __s_shapes, shapeKindBuilt},   {"texture", __s_textures, textureKindBuilt},
        {"blend", __s_blends, blendKindBuilt},       {"mapping", __s_mappings, mappingKindBuilt},
    };
    const std::string mark = "Not available in this build.";
    for (const Case& c : cases) {
        const std::string help = run(std::string("help ") + c.command + ";");
        // Variant lines ("--- ..." for the first, "    ..." after it), each followed by its
        // description lines.
        std::vector<std::string> variants, descriptions;
        size_t at = 0;
        while (at < help.size()) {
            size_t end = help.find('\n', at);
            // The last line may lack a newline; it then runs to the end of the text, and the step
            // past it ends the loop.
            if (end == std::string::npos) end = help.size();
            const std::string line = help.substr(at, end - at);
            if (line.rfind("--- ", 0) == 0 || line.rfind("    .", 0) == 0) {
                variants.push_back(line);
                descriptions.emplace_back();
            } else if (!descriptions.empty()) {
                // Text before the first variant belongs to no kind and is dropped; later lines are
                // joined to the variant above them.
                descriptions.back() += line;
            }
            at = end + 1;
        }
        int checked = 0;
        // The table ends with a null pointer and ids start at 1, so the word at index 0 is kind 1.
        for (int id = 1; c.kinds[id - 1]; ++id) {
            const std::string word = c.kinds[id - 1];
            // An empty word takes up a number without naming a kind; skipping it here still
            // advances id, so later words keep their numbers.
            if (word.empty()) continue;
            for (size_t v = 0; v < variants.size(); ++v) {
                const std::string& line = variants[v];
                size_t p = line.find(word);
                // Accepts whole words only: "sphere" inside "hemisphere," is rejected because an
                // "i" stands before it. A word that ends the line also matches, since strchr finds
                // the terminating null character that a string yields at its own size.
                while (p != std::string::npos && !((line[p - 1] == ',' || line[p - 1] == ' ') &&
                                                   std::strchr(",;[", line[p + word.size()])))
                    p = line.find(word, p + 1);
                if (p == std::string::npos) continue;
                const bool shown = descriptions[v].find(mark) != std::string::npos;
                EXPECT_EQ(shown, !c.built(id)) << c.command << " " << word << "\n" << line;
                ++checked;
                // The first variant that lists the word decides; later mentions are not compared.
                break;
            }
        }
        // Without this, a change in the help layout that matches no keyword would let the test
        // pass with nothing compared.
        EXPECT_GT(checked, 0) << c.command << "\n" << help.substr(0, 2000);
        // The command itself is built: only kinds carry the mark.
        EXPECT_EQ(help.find("--- " + std::string(c.command) + ";\n " + mark), std::string::npos);
    }
}

TEST_F(ContentCommands, ShapeAddPutsAnExistingShapeIntoTheCurrentGroup) {
    // Starts at 1 so that the 0 expected below must have been written by the run.
    int result = 1;
    run("shapeAdd mysh su bl;", &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(group()->objectCount(), 1u);
    ASSERT_NE(shape.object, nullptr);
    EXPECT_EQ(shape.object->shape, &shape);
    EXPECT_EQ(shape.object->surface, &surface);
    EXPECT_EQ(shape.object->blend, blend());
    EXPECT_TRUE(group()->isOpen());
}

TEST_F(ContentCommands, ObjectArgumentsMustFitAndBelongToTheGroup) {
    // The first three cases each put a symbol of the wrong type in one position, first, second,
    // then third, so each message can be tied to its argument.
    const Failing cases[] = {
        {"shapeAdd su su bl;", "!!! Shape required"},
        {"shapeAdd mysh bl bl;", "!!! Surface required"},
        {"shapeAdd mysh su su;", "!!! Blend required"},
        {"shapeAdd nothing su bl;", "Unknown symbol"},
        {"shapeAdd foreign su bl;", "Cross group reference"},
    };
    expectFailures(cases);
    EXPECT_EQ(group()->objectCount(), 0u);
}

TEST_F(ContentCommands, AGroupAttachedToAnObjectSetTakesNothingByHand) {
    // With readers installed "sphere" and "point" can be built, so the refusals below come from
    // the attached set and not from a missing kind.
    TestReaders readers;
    setSceneContentParsers(&readers);
    auto* set = new OsBase;
    group()->attachObjectSet(set);
    // The attached group lost its symbols; define them again.
    defineInGroup("su", new sl_surface, &surface);
    defineInGroup("bl", new sl_blend, blend());
    defineInGroup("mysh", new sl_shape, &shape);
    const Failing cases[] = {
        {"objectAdd sphere su bl;", "!!! Group is attachet to object set"},
        {"shapeAdd mysh su bl;", "!!! Group is attached to object set"},
        {"lightAdd point;", "!!! Group is attached to object set"},
    };
    expectFailures(cases);
    EXPECT_EQ(group()->objectCount(), 0u);
    EXPECT_EQ(group()->lightCount(), 0u);
    // The shape was not linked to an object before the command was refused.
    EXPECT_EQ(shape.object, nullptr);
    w->scene()->sh().initHolder();
}

TEST_F(ContentCommands, BuiltKindsMakeObjectsSymbolsAndLights) {
    TestReaders readers;
    setSceneContentParsers(&readers);
    int result = 1;
    // "objectAdd" takes shapes[0] and "shape s" takes shapes[1]; "shapeAdd s" reuses the latter.
    // That gives two objects from two shapes, and one light.
    run("objectAdd sphere su bl; shape s sphere; shapeAdd s su bl; lightAdd point;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(group()->objectCount(), 2u);
    EXPECT_EQ(group()->lightCount(), 1u);
    ASSERT_EQ(readers.made, 2);
    EXPECT_NE(readers.shapes[0].object, nullptr);
    EXPECT_NE(readers.shapes[1].object, nullptr);
    ScriptSymbol* s = group()->findSymbol("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->core->getHolder(), group());

    // Describing makes nothing.
    parser->execute = false;
    run("shape t sphere;");
    parser->execute = true;
    EXPECT_EQ(group()->findSymbol("t"), nullptr);
    EXPECT_EQ(readers.made, 2);
    w->scene()->sh().initHolder();
}

// A symbol of a group object kept elsewhere (here a reference in the global table) is dropped
// from use when its group's content goes: the object is reported missing, never reached.
TEST_F(ContentCommands, ReferencesToGroupObjectsGoStaleWithTheGroup) {
    TestReaders readers;
    setSceneContentParsers(&readers);
    int result = 1;
    run("shape s sphere; reference r s;", &result);
    ASSERT_EQ(result, 0);
    w->scene()->sh().del_oh(""); // empties the default group: its shapes and symbols go
    EXPECT_EQ(group()->findSymbol("s"), nullptr);
    // The group slot of the interpreter no longer shows the deleted table.
    EXPECT_EQ(parser->symbh()->get_external(VornScriptParser::slotGroup), nullptr);
    // The surface and blend went with the group's content. Defining them again leaves the stale
    // reference as the only argument that can fail.
    defineInGroup("su", new sl_surface, &surface);
    defineInGroup("bl", new sl_blend, blend());
    std::string out = run("shapeAdd r su bl;", &result);
    EXPECT_EQ(result, 1);
    // The name r still resolves, since the error is not "Unknown symbol"; it just no longer yields
    // a shape.
    EXPECT_NE(out.find("!!! Shape required"), std::string::npos) << out;
    EXPECT_EQ(group()->objectCount(), 0u);

    // A reset replaces the scene: the interpreter follows to the new default group.
    run("reset; shape s3 sphere;", &result);
    ASSERT_EQ(result, 0);
    EXPECT_NE(w->scene()->defaultHolder(), nullptr);
    EXPECT_EQ(parser->currentHolder(), w->scene()->defaultHolder());
    ASSERT_NE(group()->findSymbol("s3"), nullptr);
    EXPECT_EQ(group()->findSymbol("s3")->core->getHolder(), group());
    w->scene()->sh().initHolder(); // the readers' shapes go with this test
}

TEST_F(ContentCommands, SurfaceOperationsSetAndClearFlags) {
    int result = 1;
    // The flag argument is cut to an integer, so 4.9 clears flag 4 and is recorded as -4.
    run("surfaceOp su setFlag 12; surfaceOp su clearFlag 4.9;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(surface.calls, (std::vector<int>{12, -4}));
    std::string out = run("surfaceOp foreignSurface setFlag 1;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Cross group reference"), std::string::npos) << out;
    out = run("surfaceOp su toggle 1;", &result);
    EXPECT_NE(out.find("Unknown enum string"), std::string::npos) << out;
    // Neither refused statement reached a surface: the foreign one saw no call and su keeps its
    // first two.
    EXPECT_TRUE(otherSurface.calls.empty());
    EXPECT_EQ(surface.calls.size(), 2u);
}

TEST_F(ContentCommands, LightAndSelectionSymbolsBelongToTheCurrentGroup) {
    TestReaders readers;
    setSceneContentParsers(&readers);
    int result = 1;
    run("light l point; shapeSelection sel;", &result);
    EXPECT_EQ(result, 0);
    ScriptSymbol* l = group()->findSymbol("l");
    ASSERT_NE(l, nullptr);
    Light* light = nullptr;
    EXPECT_TRUE(l->core->get(light, group()));
    EXPECT_EQ(light, &readers.light);
    EXPECT_EQ(l->core->getHolder(), group());
    // A declared light is not added to the group's lights by itself.
    EXPECT_EQ(group()->lightCount(), 0u);

    ScriptSymbol* sel = group()->findSymbol("sel");
    ASSERT_NE(sel, nullptr);
    // No reader supplies this object; the declaration alone creates it and, unlike a light, counts
    // it in the group at once.
    SkyportalGeometry* selection = nullptr;
    EXPECT_TRUE(sel->core->get(selection, group()));
    EXPECT_NE(selection, nullptr);
    EXPECT_EQ(group()->selectionCount(), 1u);
    w->scene()->sh().initHolder();
}

} // namespace
