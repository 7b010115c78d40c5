#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/vec_time.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/low_level_anim_info.h"
#include "lightwave/anim_scene_lw.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "script/parse_prototyper.h"
#include "script/vertex_map_base.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"

namespace {

class Readers : public ArgumentReaderTest {};

TEST_F(Readers, Colours) {
    at("(0.5, 0.25, 1)");
    rgb c = parser->get_rgb();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.b, 1.0f);
    at("(1, 2)");
    c = parser->get_rgb();
    EXPECT_EQ(error(), "Vector of length 3 required");
    EXPECT_EQ(c.r, 0.0f);

    struct Case {
        const char* text;
        const char* error;
        float r, a;
    } cases[] = {
        {"(0.1, 0.2, 0.3, 0.4)", "", 0.1f, 0.4f},
        {"(0.1, 0.2, 0.3)", "", 0.1f, 1.0f},
        {"0.7", "", 0.7f, 1.0f},
        {"(0.7)", "", 0.7f, 1.0f},
        {"(1, 2)", "Vector of length 1, 3 or 4 required", 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        at(k.text);
        rgba v = parser->get_rgba(1.0f);
        EXPECT_EQ(error(), k.error) << k.text;
        EXPECT_EQ(v.r, k.r) << k.text;
        EXPECT_EQ(v.a, k.a) << k.text;
    }
    // A grey keeps its value in all three channels.
    at("0.25");
    rgba grey = parser->get_rgba(1.0f);
    EXPECT_EQ(grey.g, 0.25f);
    EXPECT_EQ(grey.b, 0.25f);
}

TEST_F(Readers, ShortVectors) {
    float v[4];
    at("(1, 2, 3)");
    parser->getVec4d(v, "xyzw", 9.0f);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(v[3], 9.0f);
    at("(1, 2, 3)");
    parser->getVec4d(v, "xyzw", -1.0f);
    EXPECT_EQ(error(), "Vector of length 4 required");
    EXPECT_EQ(v[0], 0.0f);
    at("(1, 2)");
    parser->getVec4d(v, "xyzw", 0.0f);
    EXPECT_EQ(error(), "Vector of length 3 or 4 required");
    at("(1, 2, 3, 4)");
    parser->getVec4d(v, "xyzw", -1.0f);
    EXPECT_EQ(v[3], 4.0f);

    at("(3, 4)");
    vec2d d = parser->getVec2d();
    EXPECT_EQ(d.y, 4.0f);
    at("(3, 4, 5)");
    d = parser->getVec2d();
    EXPECT_EQ(error(), "Vector of length 2 required");
    EXPECT_EQ(d.x, 0.0f);

    // setnum changes its target only when the value was read.
    vec target(7, 7, 7);
    at("(1, 2)");
    parser->setnum(target);
    EXPECT_EQ(error(), "Vector of length 3 required");
    EXPECT_EQ(target.x, 7.0f);
    at("(1, 2, 3)");
    parser->setnum(target);
    EXPECT_EQ(target.z, 3.0f);
    void* id = nullptr;
    at("12");
    parser->setnum(id);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(id), 12u);
}

TEST_F(Readers, EnumerationsAndSymbols) {
    at("lightAdd");
    EXPECT_EQ(parser->get_enum(parser->tokens().w_commands, "cmd"), 11);
    at("nonsense");
    EXPECT_EQ(parser->get_enum(parser->tokens().w_commands), 0);
    EXPECT_EQ(error(), "Unknown enum string");

    at("missing");
    EXPECT_EQ(parser->gs(), ScriptSymbolCore::null_core());
    EXPECT_EQ(error(), "Unknown symbol");
    EXPECT_EQ(parser->source->error.code, ParseError::UnknownSymbol);
    // Describe mode reports nothing.
    parser->execute = false;
    at("missing");
    EXPECT_EQ(parser->gss(), nullptr);
    EXPECT_EQ(error(), "");
    parser->execute = true;
}

TEST_F(Readers, BitFlagsWithMask) {
    struct Case {
        const char* text;
        int before;
        char maskOptional;
        int after;
    } cases[] = {
        {"5, 4;", 0x3, 0, 0x7},   // only bit 2 may change: set
        {"0, 1;", 0x3, 0, 0x2},   // only bit 0 may change: cleared
        {"8;", 0x3, 1, 0x8},      // no mask: every bit
        {"8, -1;", 0xff, 0, 0x8}, // mask -1: every bit
    };
    for (const Case& c : cases) {
        at(c.text);
        int flags = c.before;
        EXPECT_EQ(parser->parseBitFlagsWithMask(&flags, c.maskOptional), c.after) << c.text;
        EXPECT_EQ(flags, c.after) << c.text;
        EXPECT_EQ(error(), "") << c.text;
    }
    // A mask that is not optional must be there.
    at("8;");
    int flags = 1;
    parser->parseBitFlagsWithMask(&flags, 0);
    EXPECT_EQ(error(), "Unexpected end of expression");
    EXPECT_EQ(flags, 1);
}

TEST_F(Readers, DataSections) {
    at("{1, 2; 3, 4}");
    ASSERT_EQ(parser->getDoubleVarlen(), 4u);
    EXPECT_EQ(parser->numbers.items[3], 4.0);
    ASSERT_EQ(parser->rowEnds.count, 1u); // the last row is not marked
    EXPECT_EQ(parser->rowEnds.items[0], 2u);

    at("{}");
    EXPECT_EQ(parser->getDoubleVarlen(), 0u);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(parser->rowEnds.count, 0u);

    // A single vector without braces where single values are allowed, and where they are not.
    at("(1, 2)");
    EXPECT_EQ(parser->getAnimUv(), 1u);
    at("(1, 2)");
    EXPECT_EQ(parser->getColorsVarlen(), 0u);

    at("{(1, 2), (3, 4, 5)}");
    EXPECT_EQ(parser->getVectorSection(2, 0), 2u);
    EXPECT_EQ(error(), "Vector does not match dim==2");

    at("{(1, 2, 3), (4, 5, 6)}, next");
    EXPECT_EQ(parser->getVecVarlen(), 2u);
    EXPECT_EQ(parser->vecs.items[1].z, 6.0f);
    EXPECT_STREQ(parser->source->cursor(), " next");

    // Stacks are reused: a smaller section does not shrink the capacity.
    size_t capacity = parser->numbers.capacity;
    at("{9}");
    EXPECT_EQ(parser->getDoubleVarlen(), 1u);
    EXPECT_EQ(parser->numbers.capacity, capacity);

    // A bad value ends the section with 0.
    at("{1, 'x', 3}");
    EXPECT_EQ(parser->getDoubleVarlen(), 0u);
    EXPECT_EQ(error(), "Number required");

    // Symbols: a missing one is an unknown symbol.
    parser->parseScene("var s1 = 1; var s2 = 2;", "decl", 0);
    at("{s1, s2}");
    EXPECT_EQ(parser->getSymbolsVarlen(0), 2u);
    EXPECT_EQ(parser->symbolCores.items[1], parser->findSymbol("s2")->core);
    at("{s1}");
    EXPECT_EQ(parser->getSymbolsVarlen(1), 1u);
    EXPECT_EQ(parser->symbolCores.count, 3u);
    at("{s1, nope}");
    EXPECT_EQ(parser->getSymbolsVarlen(0), 0u);
    EXPECT_EQ(error(), "Unknown symbol");
}

// ---- Symbols of scene objects ----

// A registry entry that records when its last use went.
class TestEntry : public SharedHolderEntry {
public:
    explicit TestEntry(void* o) { object = o; }
    int released = 0;
    void lastUseReleased() override { ++released; }
};

class TestMiscObject : public MiscSharedObject {
public:
    const char* getTypeName() const override { return "test"; }
};

class TestItem : public AnimObject {
public:
    explicit TestItem(const char* n) : AnimObject(n) {}
    void displayObjectInfo(PGTextStream&) override {}
};

// Symbols of every shared kind, defined in the instance's global table; the objects outlive the
// instance, and the group outlives the parser that links it.
class SceneSymbols : public Readers {
protected:
    void SetUp() override {
        Readers::SetUp();
        misc.addUse(); // the test's own use
        vertexMap.size = 10;
        vertexMap.dimension = 3;
        linkTo<sl_bitmap>("bm", &bitmapEntry);
        linkTo<sl_displacemap>("dm", &displaceEntry);
        linkTo<sl_shadowmap>("sm", &shadowEntry);
        linkTo<sl_fiberpack>("fp", &fiberEntry);
        linkTo<sl_vertexmap>("vm", &vmapEntry);
        define("emptyBm", new sl_bitmap);
        auto* so = new sl_sharedObject;
        so->setsharedlink(SharedHolderLinkBase(&misc, 0));
        define("so", so);
        parser->parseScene("var num = 1;", "decl", 0);
    }
    template <class Core> void linkTo(const char* name, TestEntry* entry) {
        Core* core = new Core;
        core->setsharedlink(SharedHolderLinkBase(entry));
        define(name, core);
    }
    void define(const char* name, ScriptSymbolCore* core) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(core));
    }
    // Makes `group` the current group.
    void enterGroup() { parser->currentGroup.set(new ObjectHolderPointer("g", &group)); }

    int bitmapObject = 0, displaceObject = 0, shadowObject = 0, fiberObject = 0;
    VertexMapBase vertexMap;
    TestEntry bitmapEntry{&bitmapObject}, displaceEntry{&displaceObject}, shadowEntry{&shadowObject},
        fiberEntry{&fiberObject}, vmapEntry{&vertexMap};
    TestMiscObject misc;
    ObjectHolder group;
};

TEST_F(SceneSymbols, LinkReaders) {
    struct Case {
        const char* kind;
        std::function<const void*(VornScriptParser&)> read;
        TestEntry* entry;
        const char* rightSymbol;
        const char* message;
    };
    auto ptr = [](const SharedHolderLinkRaw& l) -> const void* { return l.linkedPointer(); };
    Case cases[] = {
        {"bitmap", [&](VornScriptParser& q) { return ptr(q.getBitmapLink()); }, &bitmapEntry, "bm",
         "Bitmap required"},
        {"displace", [&](VornScriptParser& q) { return ptr(q.getDisplaceMapLink()); }, &displaceEntry, "dm",
         "Displace map required"},
        {"shadow", [&](VornScriptParser& q) { return ptr(q.getShadowMapLink()); }, &shadowEntry, "sm",
         "Shadow map required"},
        {"fiber", [&](VornScriptParser& q) { return ptr(q.getFiberPack()); }, &fiberEntry, "fp",
         "Fiber pack required"},
        {"vmap", [&](VornScriptParser& q) { return ptr(q.getVertexMapLink(0)); }, &vmapEntry, "vm",
         "Vertex map required"},
        {"misc", [&](VornScriptParser& q) { return ptr(q.getMiscObjectSharedLink()); }, nullptr, "so",
         "Shared object required"},
    };
    for (const Case& c : cases) {
        // The right kind: the object, and the reader's use is gone once the caller drops the link.
        at(c.rightSymbol);
        const void* object = c.read(*parser);
        EXPECT_EQ(error(), "") << c.kind;
        EXPECT_EQ(object, c.entry ? c.entry->object : static_cast<void*>(&misc)) << c.kind;
        if (c.entry) {
            EXPECT_EQ(c.entry->useCount, 1) << c.kind;
        }
        // A number, or a bitmap symbol for the other kinds, holds none.
        for (const char* wrong : {"num", c.entry == &bitmapEntry ? "vm" : "bm"}) {
            at(wrong);
            EXPECT_EQ(c.read(*parser), nullptr) << c.kind << " " << wrong;
            EXPECT_EQ(error(), c.message) << c.kind << " " << wrong;
        }
        at("missing");
        EXPECT_EQ(c.read(*parser), nullptr) << c.kind;
        EXPECT_EQ(error(), "Unknown symbol") << c.kind;
        // Describe mode neither reports nor fails.
        parser->execute = false;
        at("num");
        c.read(*parser);
        EXPECT_EQ(error(), "") << c.kind;
        parser->execute = true;
    }
    EXPECT_EQ(misc.useCount, 2u); // the test's and the symbol's
    // A bitmap symbol whose declaration linked nothing holds no bitmap.
    at("emptyBm");
    EXPECT_EQ(parser->getBitmapLink().get(), nullptr);
    EXPECT_EQ(error(), "Bitmap required");
    // Displacement and shadow maps are bitmaps too.
    at("dm");
    EXPECT_EQ(ptr(parser->getBitmapLink()), &displaceObject);
    EXPECT_EQ(bitmapEntry.released + displaceEntry.released + vmapEntry.released, 0);
}

TEST_F(SceneSymbols, VertexMapDimension) {
    struct Case {
        int dim;
        const char* error;
    } cases[] = {{0, ""}, {3, ""}, {2, "Vertex map with dimension 2 required"}};
    for (const Case& c : cases) {
        at("vm");
        VmapLink link = parser->getVertexMapLink(c.dim);
        EXPECT_EQ(error(), c.error) << c.dim;
        EXPECT_EQ(vertexMapBaseOf(link), *c.error ? nullptr : &vertexMap) << c.dim;
    }
    EXPECT_EQ(vmapEntry.useCount, 1);
}

TEST_F(SceneSymbols, BindingToTheCurrentGroup) {
    // Without a current group the statement fails cleanly and nothing is kept. (An interpreter
    // starts linked to the scene's default group: drop the link.)
    parser->currentGroup.release();
    at("bm");
    EXPECT_EQ(parser->getBitmapLinkCurrentHolder(0x100, 0), nullptr);
    EXPECT_EQ(error(), "No current object group");
    EXPECT_EQ(bitmapEntry.useCount, 1);
    parser->parseScene("var x = 1;", "after", 0); // the interpreter goes on

    enterGroup();
    at("bm");
    EXPECT_EQ(parser->getBitmapLinkCurrentHolder(0x300, 0x4), static_cast<void*>(&bitmapObject));
    EXPECT_EQ(error(), "");
    // One use per link set; the reader's own use is gone.
    EXPECT_EQ(bitmapEntry.useCount, 3);
    ASSERT_NE(group.firstLinks.find(&bitmapEntry), nullptr);
    EXPECT_EQ(group.firstLinks.find(&bitmapEntry)->flags, 0x4u);
    // The same target again: no new use, the flags are ORed in.
    at("bm");
    parser->getBitmapLinkCurrentHolder(0x200, 0x8);
    EXPECT_EQ(bitmapEntry.useCount, 3);
    EXPECT_EQ(group.secondLinks.find(&bitmapEntry)->flags, 0xcu);
    EXPECT_EQ(group.firstLinks.count(), 1u);

    at("dm");
    EXPECT_EQ(parser->getDisplaceMapLinkCurrentHolder(), static_cast<void*>(&displaceObject));
    EXPECT_EQ(group.firstLinks.find(&displaceEntry)->flags, 0x800u);
    at("sm");
    EXPECT_EQ(parser->getShadowMapLinkCurrentHolder(), static_cast<void*>(&shadowObject));
    EXPECT_EQ(group.firstLinks.find(&shadowEntry)->flags, 0x1000u);
    at("so");
    EXPECT_EQ(parser->getMiscObjectLinkCurrentHolder(), &misc);
    ASSERT_NE(group.secondLinks.find(&misc), nullptr);
    EXPECT_EQ(group.secondLinks.find(&misc)->flags & ~uint64_t(1), 0u);
    EXPECT_EQ(misc.useCount, 3u);
    EXPECT_EQ(displaceEntry.useCount, 2);

    // A wrong symbol keeps nothing; describe mode neither.
    at("num");
    EXPECT_EQ(parser->getShadowMapLinkCurrentHolder(), nullptr);
    EXPECT_EQ(error(), "Shadow map required");
    parser->execute = false;
    at("fp");
    parser->getBitmapLinkCurrentHolder(0x300, 0);
    parser->execute = true;
    EXPECT_EQ(fiberEntry.useCount, 1);

    // Freeing the content releases the second set's uses.
    group.secondLinks.free();
    EXPECT_EQ(bitmapEntry.useCount, 2);
    EXPECT_EQ(misc.useCount, 2u);
}

TEST_F(SceneSymbols, GroupsAndCrossGroupReferences) {
    ObjectHolder other;
    define("gsym", new sl_group(new ObjectHolderPointer("named", &group)));
    t_string name;
    at("gsym");
    EXPECT_EQ(parser->getGroup(name, 0), &group);
    EXPECT_STREQ(name.c_str(), "named");
    at("num");
    EXPECT_EQ(parser->getGroup(name, 0), nullptr);
    EXPECT_EQ(error(), "");
    at("missing");
    EXPECT_EQ(parser->getGroup(name, 0), nullptr);
    EXPECT_EQ(error(), "Unknown symbol");
    // By name: the text is read; the scene has no groups to find.
    at("'g1'");
    EXPECT_EQ(parser->getGroup(name, 1), nullptr);
    EXPECT_STREQ(name.c_str(), "g1");
    EXPECT_EQ(error(), "");

    auto* shape = new sl_shape;
    shape->setHolder(&other);
    define("shp", shape);
    auto* mine = new sl_shape;
    mine->setHolder(&group);
    define("mine", mine);
    at("shp");
    parser->gsch();
    EXPECT_EQ(error(), "Cross group reference");
    enterGroup();
    at("mine");
    EXPECT_EQ(parser->gsch(), mine);
    EXPECT_EQ(error(), "");
    at("shp");
    parser->gsch();
    EXPECT_EQ(error(), "Cross group reference");
    at("num");
    parser->gsch(); // values belong to no group
    EXPECT_EQ(error(), "");
}

TEST_F(SceneSymbols, AnimatedItems) {
    ASSERT_NE(w->ascene(), nullptr);
    auto* item = new TestItem("cube");
    w->ascene()->add(item);
    t_string name;
    at("'cube'");
    EXPECT_EQ(parser->getAnimOb(name), item);
    at("'sphere'");
    EXPECT_EQ(parser->getAnimOb(name), nullptr);
    EXPECT_STREQ(name.c_str(), "sphere");
    EXPECT_EQ(error(), "");
    parser->execute = false;
    at("'cube'");
    EXPECT_EQ(parser->getAnimOb(name), nullptr);
    parser->execute = true;
    // An emptied scene has no items.
    w->ascene()->defaults();
    at("'cube'");
    EXPECT_EQ(parser->getAnimOb(name), nullptr);
}

TEST_F(Readers, PointWithTime) {
    vec_time t(9, 9, 9, 9);
    at("(1, 2, 3, 0.5)");
    parser->setnum(t);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(t, vec_time(1, 2, 3, 0.5f));
    at("(4, 5, 6)");
    parser->setnum(t);
    EXPECT_EQ(error(), "Vector of length 4 required");
    EXPECT_EQ(t, vec_time(1, 2, 3, 0.5f));
}

TEST_F(Readers, AnimationPositions) {
    LowLevelAnimInfo info(vec(0, 0, 0), axis::identity());
    at("{(1, 2, 3), (4, 5, 6)}");
    EXPECT_EQ(parser->getAnimVectors(info, 2), 2u);
    ASSERT_EQ(info.rows[2].count, 2);
    EXPECT_EQ(info.rows[2].samples[1], vec(4, 5, 6));
    // A single position replaces the row.
    at("(7, 8, 9)");
    EXPECT_EQ(parser->getAnimVectors(info, 0), 1u);
    ASSERT_EQ(info.rows[0].count, 1);
    EXPECT_EQ(info.rows[0].samples[0], vec(7, 8, 9));
    EXPECT_EQ(parser->animElements.items[0].scl, vec(1, 1, 1));
    // A bad value leaves the record alone.
    at("{(1, 2)}");
    EXPECT_EQ(parser->getAnimVectors(info, 0), 0u);
    EXPECT_EQ(error(), "Vector of length 3 required");
    EXPECT_EQ(info.rows[0].samples[0], vec(7, 8, 9));
}

TEST_F(Readers, AnimationAxes) {
    struct Case {
        const char* text;
        size_t samples;
        const char* error;
        int positions; // samples of the position row
    } cases[] = {
        {"(1, 2, 3) @ <90, 0, 0>", 0, "", 1},
        {"{(1, 0, 0) @ <>, (2, 0, 0) @ <10, 0, 0>, (3, 0, 0) @ <20, 0, 0>}", 3, "", 3},
        {"{(10, 0, 0) @ <90, 0, 0>; (1, 0, 0) @ <>, (2, 0, 0) @ <>}", 2, "", 2},
        {"{(1, 0, 0) @ <>; (2, 0, 0) @ <>; (3, 0, 0) @ <>;}", 0, "Bad anim axis data foramt", 1},
        {"{(1, 0, 0) @ <>, (2, 0, 0) @ <>; (3, 0, 0) @ <>}", 0, "Bad anim axis data foramt", 1},
        {"{}", 0, "Bad anim axis data foramt", 1},
        {"{'x'}", 0, "Type mismatch", 1},
    };
    for (const Case& c : cases) {
        LowLevelAnimInfo info(vec(5, 5, 5), axis::identity());
        at(c.text);
        EXPECT_EQ(parser->getAnimVectorAxis(info), c.samples) << c.text;
        EXPECT_EQ(error(), c.error) << c.text;
        EXPECT_EQ(info.rows[0].count, c.positions) << c.text;
    }

    // One element: its rotation becomes the axes and its position the one sample.
    LowLevelAnimInfo one(vec(5, 5, 5), axis::identity());
    at("(1, 2, 3) @ <90, 0, 0>");
    parser->getAnimVectorAxis(one);
    const vec_hpb_scl_pos& e = parser->animElements.items[0];
    axis expected;
    HPBrad2axis(e.hpb.x, e.hpb.y, e.hpb.z, &expected);
    expected.dot_multiply(e.scl);
    EXPECT_EQ(one.axes, expected);
    EXPECT_FALSE(one.axes == axis::identity());
    EXPECT_EQ(one.rows[0].samples[0], vec(1, 2, 3));
    EXPECT_EQ(one.rows[1].count, 0);

    // A base and two samples: positions relative to the base, the others' rotations and scales.
    LowLevelAnimInfo based(vec(5, 5, 5), axis::identity());
    at("{(10, 0, 0) @ <90, 0, 0>; (1, 0, 0) @ <>, (2, 0, 0) @ <0, 0, 0>}");
    EXPECT_EQ(parser->getAnimVectorAxis(based), 2u);
    EXPECT_FALSE(based.axes == axis::identity());
    EXPECT_EQ(based.rows[0].samples[1], vec(12, 0, 0));
    ASSERT_EQ(based.rows[1].count, 2);
    ASSERT_EQ(based.rows[2].count, 2);
    EXPECT_EQ(based.rows[2].samples[0], vec(1, 1, 1));

    // Several samples without a base: identity axes.
    LowLevelAnimInfo plain(vec(5, 5, 5), axis::identity());
    plain.axes = axis(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2));
    at("{(1, 0, 0) @ <>, (2, 0, 0) @ <>}");
    EXPECT_EQ(parser->getAnimVectorAxis(plain), 2u);
    EXPECT_EQ(plain.axes, axis::identity());

    // Describe mode changes nothing and reports nothing.
    parser->execute = false;
    at("{}");
    EXPECT_EQ(parser->getAnimVectorAxis(plain), 0u);
    EXPECT_EQ(error(), "");
    parser->execute = true;
}

} // namespace

namespace {

// Keeps the arguments the prototype reader closes.
class ArgumentRecorder : public ProtoCmdListner {
public:
    void displayCommandDescription(const DescriptionData&) override {}
    void displayCommandHead(int, const char*) override {}
    void displayArg(const PrototyperArgumentInfo& a) override {
        shown.push_back(std::string(prototyperTypeName(a.type)) + (a.repeated ? " repeated" : ""));
    }
    std::vector<std::string> shown;
};

} // namespace

TEST_F(Readers, DataSectionsAreDescribedAsOneRepeatedValue) {
    ArgumentRecorder recorder;
    pi_dtproto reader(&recorder);
    ParserInterface* own = parser->source;
    parser->source = &reader;
    parser->execute = false;
    EXPECT_EQ(parser->getDoubleVarlen(), 1u);
    EXPECT_EQ(parser->getVecVarlen(), 1u);
    reader.gotoLineEnd();
    parser->source = own;
    parser->execute = true;
    EXPECT_EQ(recorder.shown, (std::vector<std::string>{"double repeated", "vector repeated"}));
}
