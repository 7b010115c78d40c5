/*
 * Checks who keeps a script symbol core alive and what the cores answer and print. Counters bumped
 * by destructors show the moment an object dies, and use counts read in between show who still
 * holds it. Cores are shared through symbol tables, copied tables and references on a parser's
 * value stack, and each holder's departure is checked against the count. Other tests cover the
 * null core's refusals, the exact text of a table listing, and the counted pointers used for
 * shader nodes.
 */
#include "script/script_symbol.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "script/parser.h"
#include "script/script_test_support.h"
#include "script/shader_node.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

// Adds one to the caller's counter when destroyed, so the counter must outlive every pointer that
// holds the node.
class CountedNode : public MTexture {
public:
    explicit CountedNode(int* d) : deaths(d) {}
    ~CountedNode() override { ++*deaths; }
    Texture* getTexture(MShaderCompileContext&) const override { return nullptr; }
    int* deaths;
};

class PlainSurfaceNode : public MSurface {
public:
    Surface* getSurface(MShaderCompileContext&) const override { return nullptr; }
    Blend* getBlend(MShaderCompileContext&) const override { return nullptr; }
};

TEST(ScriptSymbolCore, NullCoreAnswersFalseAndKeepsOutputs) {
    ScriptSymbolCore* n = ScriptSymbolCore::null_core();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(ScriptSymbolCore::null_core(), n);
    EXPECT_EQ(n->getType(), 0);
    EXPECT_STREQ(n->getTypeName(), "{unknown}");
    EXPECT_EQ(n->dtType(), 8);
    EXPECT_EQ(n->dtSymbolType(), 8);
    EXPECT_EQ(n->symbolcore(), n);

    int deaths = 0;
    // The two pointers below each take a use, so the count is 2. A failed getter must neither
    // release the held node nor take another use, which the count of 2 after the calls confirms.
    CountedNode* node = new CountedNode(&deaths);
    typepointer<MShaderNode> shader(node);
    typepointer<MTexture> texture(node);
    typepointer<MSurface> surface;
    EXPECT_FALSE(n->get(shader));
    EXPECT_FALSE(n->get(texture));
    EXPECT_FALSE(n->get(surface));
    EXPECT_EQ(shader.get(), node);
    EXPECT_EQ(texture.get(), node);
    EXPECT_EQ(node->getUseCount(), 2u);

    // The address of the counter serves only as a recognizable non-null marker. It is compared and
    // never dereferenced, so no real scene object is needed.
    Shape* shape = reinterpret_cast<Shape*>(&deaths);
    Light* light = nullptr;
    Surface* surf = reinterpret_cast<Surface*>(&deaths);
    EXPECT_FALSE(n->get(shape, nullptr));
    EXPECT_FALSE(n->get(light, nullptr));
    EXPECT_FALSE(n->get(surf, nullptr));
    EXPECT_EQ(shape, reinterpret_cast<Shape*>(&deaths));
    EXPECT_EQ(surf, reinterpret_cast<Surface*>(&deaths));
    EXPECT_EQ(n->getHolder(), nullptr);
    EXPECT_EQ(n->getMappingVertexMap(), nullptr);
    EXPECT_EQ(n->data(), nullptr);
    EXPECT_EQ(n->oocore(), nullptr);
    EXPECT_FALSE(n->setdata(&deaths));
    EXPECT_FALSE(n->setHolder(nullptr));

    // References to it come and go without destroying it.
    {
        Parser p;
        p.putSymbol(n);
        p.putSymbol(n);
        p.clearStack();
    }
    EXPECT_EQ(ScriptSymbolCore::null_core()->getType(), 0);

    // Assigning to it fails.
    Parser p;
    p.put(1.0);
    EXPECT_FALSE(n->execute(p, pf_assign));

    // Clones and copies are separate heap objects without the pinned count of the shared core, so
    // the test owns them and deletes them directly. The shared core is a static object and must
    // never be deleted.
    ScriptSymbolCore* c = n->clone();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, n);
    EXPECT_EQ(c->getType(), 0);
    delete c;
    datatype* d = n->allocCopy(nullptr);
    EXPECT_EQ(d->getType(), 0);
    EXPECT_NE(d->symbolcore(), n);
    delete d;

    // Released by hand because the pointers' destructors would run only after the check on the
    // counter. The two releases take the count from 2 to 0, and the node dies once.
    shader.release();
    texture.release();
    EXPECT_EQ(deaths, 1);
}

TEST(ScriptSymbolCore, SharedCoreLivesUntilItsLastSymbol) {
    int deaths = 0;
    MortalCore* core = new MortalCore(&deaths);
    SymbolHolder a(SymbolBaseHolder::kindGlobals);
    {
        SymbolHolder b(SymbolBaseHolder::kindLocal);
        a.replace("x", new ScriptSymbol(core));
        b.replace("y", new ScriptSymbol(core));
        EXPECT_EQ(core->useCount, 2u);
        // A copied table shares the cores.
        SymbolHolder c(SymbolBaseHolder::kindLocal);
        c.copy(a);
        EXPECT_EQ(core->useCount, 3u);
        EXPECT_EQ(c.find("x")->core, core);
    }
    // Leaving the block destroyed both inner tables and their symbols, taking the count from 3 to
    // 1. The symbol in the outer table still holds the core, so reading its count here is valid.
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(core->useCount, 1u);
    a.replace("x", nullptr);
    EXPECT_EQ(deaths, 1);
}

TEST(ScriptSymbolCore, ReferencesAndAssignmentThroughTheParser) {
    int deaths = 0;
    SymbolHolder globals(SymbolBaseHolder::kindGlobals);
    MortalCore* core = new MortalCore(&deaths);
    globals.replace("x", new ScriptSymbol(core));
    SymbolsStack stack;
    // The parser looks names up through this stack, so the table has to be attached before "x" can
    // be parsed.
    stack.set_external(2, &globals);
    stack.setDefaultSlot(2);
    ParseError error;
    Parser p(&error, &stack);

    const char* text = "x = 4";
    datatype* v = p.parseDt(&text, false);
    ASSERT_TRUE(error.ok());
    // The value of an assignment is the assigned symbol itself.
    EXPECT_EQ(v->symbolcore(), core);
    EXPECT_EQ(core->value.value, 4);
    // One use belongs to the symbol and one to the reference that the assignment left on the value
    // stack. Clearing the stack drops the second.
    EXPECT_EQ(core->useCount, 2u);
    p.clearStack();
    EXPECT_EQ(core->useCount, 1u);

    // The symbol disappears while a reference still holds the core.
    text = "x";
    // Parsing the bare name pushes a reference, raising the count to 2. Removing the symbol leaves
    // 1, and clearing the stack brings it to 0, which deletes the core.
    p.parseDt(&text, false);
    globals.replace("x", nullptr);
    EXPECT_EQ(deaths, 0);
    p.clearStack();
    EXPECT_EQ(deaths, 1);
}

TEST(SymbolHolder, DisplayLinesAreAlignedAt32Characters) {
    SymbolHolder t(SymbolBaseHolder::kindGlobals);
    t.replace("radius", new ScriptSymbol(new sl_double(2)));
    CollectStream s;
    t.display(s, 6);
    // The indent is not part of the name field: 6 blanks come first, then "radius" with 32 - 6 =
    // 26 blanks of padding.
    EXPECT_EQ(s.text, "      radius" + std::string(26, ' ') + " : double uc:1\n");

    sl_string* shared = new sl_string;
    t.replace("s", new ScriptSymbol(shared));
    t.replace("t", new ScriptSymbol(shared));
    // At 40 characters the name exceeds the field, so it is printed whole and without padding. It
    // was added last and is listed last, although it would sort before "radius".
    const std::string longName(40, 'n');
    t.replace(longName.c_str(), new ScriptSymbol(new sl_array));
    CollectStream all;
    t.display(all, 0);
    EXPECT_EQ(all.text, "radius" + std::string(26, ' ') + " : double uc:1\n" + "s" + std::string(31, ' ') +
                            " : string uc:2\n" + "t" + std::string(31, ' ') + " : string uc:2\n" + longName +
                            " : array uc:1\n");
}

TEST(ShaderNodeAndMeshStandIns, CountedPointersAndViews) {
    int deaths = 0;
    {
        typepointer<MShaderNode> a(new CountedNode(&deaths));
        typepointer<MShaderNode> b = a;
        EXPECT_EQ(a->getUseCount(), 2u);
        EXPECT_NE(a->isMTexture(), nullptr);
        EXPECT_EQ(a->isMSurface(), nullptr);
        b.set(b.get()); // setting the held object keeps it
        EXPECT_EQ(a->getUseCount(), 2u);
        b.release();
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);

    // Lives on the stack, so no counted pointer may hold it: the last release would delete it.
    PlainSurfaceNode surface;
    EXPECT_EQ(surface.isMSurface(), &surface);
    EXPECT_EQ(surface.isMTexture(), nullptr);
}

} // namespace
