/*
 * Exercises the script value classes for scene objects, linked registry entries and counted
 * objects: which outputs get() accepts, what allocCopy() and clone() carry over, what info()
 * prints and when a use is given back. Small subclasses count releases, clears and group removals,
 * so a lifetime shows up as a number. Several tests put the values in an inner block and read the
 * counters after it, once the destructors have run. Tests that run script text first put the value
 * into the fixture's symbol table, which then owns it; replacing the name with null destroys it.
 */
#include "script/symbol_objects.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "script/vertex_map_base.h"
#include "script/parser.h"
#include "script/script_test_support.h"
#include "script/shader_node.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

class Shape;
class Texture;

namespace {

// A registry entry that records when the registry would free its object.
class TestEntry : public SharedHolderEntry {
public:
    int released = 0;
    int width = 640, height = 400;
    // Counts instead of freeing, because the tests keep their entries on the stack and read the
    // counters after the last link has gone.
    void lastUseReleased() override { ++released; }
    bool bitmapSize(int* wh) const override {
        wh[0] = width;
        wh[1] = height;
        return true;
    }
    void displayBitmap(PGTextStream& stream, NamedObjectInfo const* info, int level) const override {
        stream << "bitmap " << width << "x" << height << " level " << level << (info ? " named" : "")
               << pgtsEndLine;
    }
};

// ---------------------------------------------------------------- object-group objects

TEST_F(ScriptFixture, GroupObjectsHoldPointerAndGroup) {
    Held<sl_shape> shape(new sl_shape);
    // Starts as a non-null pointer so that the null written by get() can be told from an output
    // left untouched.
    Shape* out = reinterpret_cast<Shape*>(&error);
    EXPECT_TRUE(shape->get(out, nullptr)); // a failed declaration leaves a null shape
    EXPECT_EQ(out, nullptr);
    // Made-up addresses: the test compares them and never dereferences them.
    Shape* object = reinterpret_cast<Shape*>(0x1000);
    ObjectHolder* group = reinterpret_cast<ObjectHolder*>(0x2000);
    EXPECT_TRUE(shape->setdata(object));
    EXPECT_TRUE(shape->setHolder(group));
    EXPECT_EQ(shape->getHolder(), group);
    EXPECT_STREQ(shape->getTypeName(), "shape");
    Light* light = nullptr;
    EXPECT_FALSE(shape->get(light, nullptr));

    // allocCopy() keeps the object and its group, while clone() further down gives a value of the
    // same kind that holds neither.
    std::unique_ptr<datatype> copy(shape->allocCopy(nullptr));
    ScriptSymbolCore* copied = copy->symbolcore();
    EXPECT_TRUE(copied->get(out, nullptr));
    EXPECT_EQ(out, object);
    EXPECT_EQ(copied->getHolder(), group);
    std::unique_ptr<ScriptSymbolCore> empty(shape->clone());
    empty->get(out, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(empty->getHolder(), nullptr);

    // Reports the same type name as sl_light, so the name alone does not tell the two apart.
    sl_portalGeom selection;
    EXPECT_STREQ(selection.getTypeName(), "light");
    sl_light lamp;
    EXPECT_STREQ(lamp.getTypeName(), "light");
}

TEST_F(ScriptFixture, GroupObjectCannotBeAssigned) {
    symbols.replace("s", new ScriptSymbol(new sl_shape));
    eval("s = 1");
    EXPECT_FALSE(error.ok());
    EXPECT_STREQ(error.reportText(), "Type mismatch");
}

TEST(SymbolObjects, MappingCountsItsVertexMapLink) {
    TestEntry entry;
    {
        Held<sl_mapping> mapping(new sl_mapping);
        ASSERT_NE(mapping->getMappingVertexMap(), nullptr);
        // The temporary link has gone by the next line, so the one use left is the mapping's own.
        mapping->getMappingVertexMap()->assign(SharedHolderLinkBase(&entry));
        EXPECT_EQ(entry.useCount, 1);
        // A copy takes a use of its own (1 to 2) and gives it back when deleted (2 to 1); the
        // clone starts with an empty link and adds nothing.
        std::unique_ptr<datatype> copy(mapping->allocCopy(nullptr));
        EXPECT_EQ(entry.useCount, 2);
        copy.reset();
        EXPECT_EQ(entry.useCount, 1);
        std::unique_ptr<ScriptSymbolCore> empty(mapping->clone());
        EXPECT_TRUE(empty->getMappingVertexMap()->isEmpty());
    }
    // The mapping went with the block, taking the last use to 0, and that reports the release
    // exactly once.
    EXPECT_EQ(entry.useCount, 0);
    EXPECT_EQ(entry.released, 1);
}

// ---------------------------------------------------------------- shared objects

TEST(SymbolObjects, SharedLinksCountThroughTheEntry) {
    TestEntry entry;
    {
        Held<sl_shadowmap> map(new sl_shadowmap);
        EXPECT_TRUE(map->setsharedlink(SharedHolderLinkBase(&entry)));
        // Count 1 with released still 0 shows that setting the same link again neither adds a use
        // nor reports a release on the way.
        EXPECT_TRUE(map->setsharedlink(SharedHolderLinkBase(&entry))); // the same link again
        EXPECT_EQ(entry.useCount, 1);
        EXPECT_EQ(entry.released, 0);
        EXPECT_STREQ(map->getTypeName(), "shadowMap");
        {
            SharedLinkAuto<Bitmap> bitmap;
            SharedLinkAuto<ShadowMap> shadow;
            SharedLinkAuto<DisplaceMap> displace;
            // Both accepted outputs take a use: 1 for the map plus 2 makes 3. The refused displace
            // output takes none.
            EXPECT_TRUE(map->get(bitmap));
            EXPECT_TRUE(map->get(shadow));
            EXPECT_FALSE(map->get(displace));
            EXPECT_EQ(entry.useCount, 3);
            EXPECT_TRUE(map->get(bitmap)); // the output lets go of what it held
            EXPECT_EQ(entry.useCount, 3);
        }
        EXPECT_EQ(entry.useCount, 1);
        // Declared after map, so it is destroyed first: the count goes 2, 1, 0 and the release
        // comes with the map.
        std::unique_ptr<datatype> copy(map->allocCopy(nullptr));
        EXPECT_EQ(entry.useCount, 2);
        EXPECT_EQ(copy->getType(), sstShadowMap);
    }
    EXPECT_EQ(entry.useCount, 0);
    EXPECT_EQ(entry.released, 1);
}

TEST_F(ScriptFixture, BitmapSizeMemberAndDescription) {
    TestEntry entry;
    // The symbol owns this value once it is in the table; the raw pointer stays usable only until
    // "b" is replaced with null.
    auto* core = new sl_bitmap;
    core->setsharedlink(SharedHolderLinkBase(&entry));
    symbols.replace("b", new ScriptSymbol(core));

    Vorn::Vector v;
    ASSERT_TRUE(eval("b.size()")->get(v)) << error.reportText();
    EXPECT_EQ(v.len, 2);
    EXPECT_EQ(v.v[0], 640);
    EXPECT_EQ(v.v[1], 400);
    parser.clearStack();
    // size() takes no argument, and the entry's width is not reachable as a member of its own, so
    // both calls must raise an error.
    eval("b.size(1)");
    EXPECT_FALSE(error.ok());
    parser.clearStack();
    eval("b.width()");
    EXPECT_FALSE(error.ok());
    parser.clearStack();

    CollectStream out;
    // Asked for level 0, the entry is told level 1, and the missing " named" shows that it got no
    // object info.
    core->info(parser, out, 0, 0);
    EXPECT_EQ(out.text, "bitmap 640x400 level 1\n");
    // Deletes the symbol and its value, whose link was the last use of the entry; core dangles
    // from here on.
    symbols.replace("b", nullptr);
    EXPECT_EQ(entry.released, 1);
}

class WaterSim : public MiscSharedObject {
public:
    SharedHolderEntry* bitmapEntry = nullptr;
    const char* getTypeName() const override { return "waterSim"; }
    void info(Parser&, PGTextStream& stream, int level, unsigned long) override {
        stream << "level " << level << pgtsEndLine;
    }
    // Lets the object hand out a bitmap link of its own; the link types it does not override are
    // refused, as displace shows below.
    bool get(SharedLinkAuto<Bitmap>& out) override {
        out.assign(SharedHolderLinkBase(bitmapEntry));
        return true;
    }
};

TEST_F(ScriptFixture, SharedObjectAnswersThroughItsObject) {
    TestEntry bitmapEntry;
    auto* sim = new WaterSim;
    sim->bitmapEntry = &bitmapEntry;
    // Keeps sim alive after the block, so that its count can still be read there.
    sim->addUse(); // the registry's use
    {
        Held<sl_sharedObject> core(new sl_sharedObject);
        core->setsharedlink(SharedHolderLinkBase(sim, 0));
        EXPECT_EQ(sim->useCount, 2u);
        SharedLinkAuto<Bitmap> bitmap;
        EXPECT_TRUE(core->get(bitmap));
        EXPECT_EQ(bitmapEntry.useCount, 1);
        SharedLinkAuto<DisplaceMap> displace;
        EXPECT_FALSE(core->get(displace));
        Texture* texture = nullptr;
        EXPECT_FALSE(core->get(texture, nullptr));
        SharedLinkAuto<MiscSharedObject> same;
        // Asking for the shared object itself yields another link to sim, the third use after the
        // registry's and the value's.
        EXPECT_TRUE(core->get(same));
        EXPECT_EQ(same.get(), sim);
        CollectStream out;
        EXPECT_EQ(core->info(parser, out, 2, 0), 1);
        // The value prints the indented type name, then lets the object print its own lines with
        // the level passed on unchanged, here 2.
        EXPECT_EQ(out.text, "    waterSim\nlevel 2\n");
        EXPECT_EQ(sim->useCount, 3u);
    }
    EXPECT_EQ(sim->useCount, 1u);
    // Gives up the last use; sim must not be touched after this.
    sim->dropUse();
}

TEST_F(ScriptFixture, VertexMapDescription) {
    TestEntry entry;
    VertexMapBase map;
    map.size = 12;
    map.dimension = 2;
    // Both entry and map are declared before the value and the link, so they outlive whatever
    // points to them.
    entry.object = &map;
    Held<sl_vertexmap> core(new sl_vertexmap);
    core->setsharedlink(SharedHolderLinkBase(&entry));
    CollectStream out;
    core->info(parser, out, 0, 0);
    EXPECT_EQ(out.text, "    size=12 dim=2\n");
    VmapLink link;
    EXPECT_TRUE(core->get(link));
    EXPECT_EQ(vertexMapBaseOf(link), &map);
}

// ---------------------------------------------------------------- counted objects

class CountingTexture : public MTexture {
public:
    // Points to a counter in the test, since the node itself belongs to the value that holds it.
    int* cleared;
    explicit CountingTexture(int* c) : cleared(c) {}
    void clear() override { ++*cleared; }
    Texture* getTexture(MShaderCompileContext&) const override { return nullptr; }
};

class PlainSurfaceNode : public MSurface {
public:
    Surface* getSurface(MShaderCompileContext&) const override { return nullptr; }
    Blend* getBlend(MShaderCompileContext&) const override { return nullptr; }
};

TEST(SymbolObjects, ShaderNodeViews) {
    int cleared = 0;
    Held<sl_shaderNode> empty(new sl_shaderNode);
    typepointer<MTexture> texture;
    EXPECT_FALSE(empty->get(texture));
    EXPECT_TRUE(empty->clear());
    typepointer<MShaderNode> node;
    // With no node inside, the general node output succeeds and yields null, whereas the typed
    // texture output above fails.
    EXPECT_TRUE(empty->get(node));
    EXPECT_FALSE(node);

    Held<sl_shaderNode> core(new sl_shaderNode(new CountingTexture(&cleared)));
    EXPECT_TRUE(core->get(texture));
    EXPECT_TRUE(texture);
    // Holds a node beforehand, so that the failed get() can be seen to empty the output.
    typepointer<MSurface> surface(new PlainSurfaceNode);
    EXPECT_FALSE(core->get(surface));
    EXPECT_FALSE(surface); // the answer (none) replaced what it held
    EXPECT_TRUE(core->clear());
    EXPECT_EQ(cleared, 1);
    EXPECT_STREQ(core->getTypeName(), "shaderNode");
}

class Item : public AnimObject {
public:
    bool envelope;
    Item(const char* n, bool e) : AnimObject(n), envelope(e) {}
    void displayObjectInfo(PGTextStream& stream) override { stream << "item info" << pgtsEndLine; }
    void showEnvelopeKeys(PGTextStream& stream) override {
        // Without an envelope the base class answers, which prints the "does not use envelope
        // keys" line expected below.
        if (envelope)
            stream << "keys" << pgtsEndLine;
        else
            AnimObject::showEnvelopeKeys(stream);
    }
};

TEST_F(ScriptFixture, AnimatedItems) {
    Held<sl_animob> light(new sl_animob(new Item("Light", false)));
    Held<sl_animob> camera(new sl_animob(new Item("Camera", true)));
    t_string name;
    EXPECT_TRUE(light->get(parser, name));
    EXPECT_STREQ(name.c_str(), "Light");
    CollectStream out;
    light->info(parser, out, 1, 0);
    camera->info(parser, out, 1, 0);
    light->info(parser, out, 0, 0);
    // Level 1 prints the envelope keys, first the light's refusal and then the camera's "keys";
    // level 0 prints the light's name and its own info.
    EXPECT_EQ(out.text, "**! Object 'Light' does not use envelope keys.\nkeys\n    name=Light\nitem info\n");
    // A value without an object still answers the name query, with an empty string replacing
    // "Light".
    sl_animob none;
    EXPECT_TRUE(none.get(parser, name));
    EXPECT_STREQ(name.c_str(), "");
    EXPECT_STREQ(none.getTypeName(), "animOb");
}

class SceneGroupHandle : public ObjectHolderPointer {
public:
    int* removed;
    SceneGroupHandle(const char* n, int* r)
        : ObjectHolderPointer(n, reinterpret_cast<ObjectHolder*>(0x10)), removed(r) {}
    void delHolder() override {
        // Clearing group makes a repeated call count nothing, so removed tells how many times a
        // group was really taken out. The address 0x10 is only compared.
        if (group) ++*removed;
        group = nullptr;
    }
};

TEST_F(ScriptFixture, GroupSymbolOwnsItsGroupButCopiesNever) {
    int removed = 0;
    auto* handle = new SceneGroupHandle("walls", &removed);
    // Holds a use for the whole test: the handle outlives both group values and can be inspected
    // after the owner has gone.
    typepointer<ObjectHolderPointer> keep(handle);
    {
        // The false flag makes a value that does not own the group, so its destruction leaves
        // removed at 0.
        Held<sl_group> plain(new sl_group(handle, false));
        t_string name;
        EXPECT_TRUE(plain->get(parser, name));
        EXPECT_STREQ(name.c_str(), "walls");
    }
    EXPECT_EQ(removed, 0);

    auto* owner = new sl_group(handle, true);
    symbols.replace("g", new ScriptSymbol(owner));
    // Copies into an array and into an argument go away first.
    DtArray array;
    // Copies of an owning value do not own the group: freeing them through the array or as an
    // argument must leave it in place.
    array.append(owner->allocCopy(nullptr));
    array.free();
    { Held<ScriptSymbolCore> argument(static_cast<sl_group*>(owner->allocCopy(nullptr))); }
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(handle->group, reinterpret_cast<ObjectHolder*>(0x10));
    typepointer<ObjectHolderPointer> out;
    EXPECT_TRUE(owner->get(out));
    EXPECT_EQ(out.get(), handle);
    symbols.replace("g", nullptr); // the owning symbol goes: the group leaves the scene
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(handle->group, nullptr);

    // With no handle the get() fails, unlike the empty shape and animated object, which succeed
    // with an empty result.
    sl_group none;
    EXPECT_FALSE(none.get(out));
    EXPECT_STREQ(none.getTypeName(), "group");
}

} // namespace
