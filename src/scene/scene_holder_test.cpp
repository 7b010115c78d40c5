#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "scene/os_base.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "shapes/shape_triangle.h"
#include "shapes/ray_root.h"
#include "script/vertex_map_base.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/value_symbols.h"
#include "scene/test_support/test_shape.h"
#include "surfaces/surface.h"

namespace {

class TestSurface : public Surface {
public:
    explicit TestSurface(int uses, int answer = 1) : uses(uses), answer(answer) {}
    int usesMap(ShapeObject const*) const override { return uses; }
    int nrgHandle(NrgHandleInfo& info) override {
        modes.push_back(info.mode);
        lastHolder = info.holder;
        lastObject = info.object;
        return answer;
    }
    int uses;
    int answer;
    std::vector<int> modes;
    ObjectHolder* lastHolder = nullptr;
    ShapeObject* lastObject = nullptr;
};

class TestLight : public Light {
public:
    explicit TestLight(bool ok = true, float power = 2.5f) : ok(ok), power(power) {}
    bool initExitRaytrace(LightInitInfo* info) override {
        ++inits;
        lastHolder = info->holder;
        return ok;
    }
    void free(ObjectHolder const&) override { ++freed; }
    float mPowerSlow(SceneCore const&) const override { return power; }
    bool ok;
    float power;
    int inits = 0;
    int freed = 0;
    ObjectHolder* lastHolder = nullptr;
};

class SceneStore : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    std::string name(ObjectHolder* g) { return g && g->handle ? g->handle->name.c_str() : "<none>"; }
    std::string info(int flags) {
        output();
        sh().displayInfo(flags, *stream);
        return output();
    }
};

TEST_F(SceneStore, DefaultGroupAndLookupsByName) {
    ObjectHolder* def = sh().uh();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(sh().get_oh(""), def);
    EXPECT_EQ(sh().get_oh(nullptr), def);
    EXPECT_EQ(w->scene()->defaultHolder(), def);
    EXPECT_STREQ(def->handle->getDisplayableName(), "");
    EXPECT_EQ(def->sc(), w->scene());

    // Unknown names: get_oh finds nothing, get_oh_safe creates; the cache built by the first
    // lookup (empty with a single group) takes the new group.
    EXPECT_EQ(sh().get_oh("a"), nullptr);
    ObjectHolder* a = sh().get_oh_safe("a", nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, def);
    EXPECT_EQ(sh().get_oh("a"), a);
    EXPECT_EQ(sh().get_oh_safe("a", nullptr, 0), a);
    EXPECT_EQ(a->octree, w->scene()->octree());
    EXPECT_EQ(a->node, nullptr);

    // A group made with a null name is shown as unnamed.
    ObjectHolder* unnamed = sh().add_oh(nullptr, nullptr, 0);
    EXPECT_STREQ(unnamed->handle->getDisplayableName(), "<unnamed object group>");

    // Deleting by empty name only empties the default group.
    EXPECT_EQ(sh().del_oh(""), 0);
    EXPECT_EQ(sh().uh(), def);
    EXPECT_EQ(sh().del_oh("a"), 1);
    EXPECT_EQ(sh().get_oh("a"), nullptr);
    EXPECT_EQ(sh().del_oh("a"), 0);
    EXPECT_EQ(sh().groupCount(), 2u);
}

TEST_F(SceneStore, UniqueNamesShareOneCounter) {
    t_string out;
    sh().getUniqueName(out, "g");
    EXPECT_STREQ(out.c_str(), "g0");
    sh().initHolder();
    sh().add_oh("p0", nullptr, 0);
    sh().add_oh("p1", nullptr, 0);
    sh().getUniqueName(out, "p");
    EXPECT_STREQ(out.c_str(), "p2");
    sh().getUniqueName(out, "q"); // the counter went on to 3
    EXPECT_STREQ(out.c_str(), "q3");
    sh().getUniqueName(out, nullptr);
    EXPECT_STREQ(out.c_str(), "4");
}

TEST_F(SceneStore, FlushingUnusedGroupsKeepsTheDefaultGroup) {
    TestShape shape;
    TestSurface surface(0);
    ObjectHolder* empty = sh().add_oh("A", nullptr, 0);
    ObjectHolder* full = sh().add_oh("B", nullptr, 0);
    ASSERT_NE(full->addObject(&shape, &surface, nullptr, 0), nullptr);
    (void)empty;
    sh().flushGroups(1);
    EXPECT_EQ(sh().get_oh("A"), nullptr);
    EXPECT_EQ(sh().get_oh("B"), full);
    EXPECT_NE(sh().uh(), nullptr);
    EXPECT_EQ(sh().groupCount(), 2u);

    // Mode 2: groups of nodes without instances go, whatever they hold.
    ObjectHolder* noded = sh().add_oh("N", nullptr, 1);
    ASSERT_NE(noded->node, nullptr);
    noded->addObject(&shape, &surface, nullptr, 0);
    sh().flushGroups(1);
    EXPECT_EQ(sh().get_oh("N"), noded);
    sh().flushGroups(2);
    EXPECT_EQ(sh().get_oh("N"), nullptr);
    EXPECT_EQ(sh().nodeCount(), 0u);
    EXPECT_EQ(sh().get_oh("B"), full);
    sh().initHolder(); // the shapes above go out of scope
}

TEST_F(SceneStore, AnInstancedNodeKeepsItsLastGroup) {
    ObjectHolder* g = sh().add_oh("n", nullptr, 1);
    ShapeNode* node = g->node;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(g->octree, &node->octree);
    EXPECT_EQ(sh().nodeCount(), 1u);
    // A second group over the same node.
    ObjectHolder* g2 = sh().add_oh("n2", node, 0);
    EXPECT_EQ(g2->node, node);
    node->instanceCount = 2;
    EXPECT_EQ(sh().del_oh("n2"), 1); // not the last group of the node
    EXPECT_EQ(sh().del_oh("n"), 0);  // the last one, still instanced
    EXPECT_EQ(sh().get_oh("n"), g);
    node->instanceCount = 0;
    EXPECT_EQ(sh().del_oh("n"), 1);
    EXPECT_EQ(sh().nodeCount(), 0u);
}

TEST_F(SceneStore, StatisticsAndListing) {
    // Only an empty default group: nothing at all.
    EXPECT_EQ(info(0x1f), "");

    TestShape s1, s2, s3;
    TestSurface surface(0);
    TestLight light;
    ObjectHolder* a = sh().add_oh("alpha", nullptr, 0);
    ObjectHolder* b = sh().add_oh("beta", nullptr, 1);
    a->addObject(&s1, &surface, nullptr, 0);
    a->addObject(&s2, &surface, nullptr, 0);
    b->addObject(&s3, &surface, nullptr, 0);
    a->addLight(&light);
    SkyportalGeometry* sel = b->allocShapeSelection();
    ASSERT_NE(sel, nullptr);
    ASSERT_NE(sel->alloc(), nullptr);
    for (int i = 0; i < 3; ++i)
        a->crossLinks.alloc();
    for (int i = 0; i < 4; ++i)
        b->crossLinks.alloc();

    SceneStats st;
    sh().stats(&st);
    EXPECT_EQ(st.objects, 3u);
    EXPECT_EQ(st.lights, 1u);
    EXPECT_EQ(st.selections, 1u);
    EXPECT_EQ(st.links, 7u);

    EXPECT_EQ(info(0x7), "     Object groups (3)\n"
                         "      Default group ''\n"
                         "      Group 'alpha'\n"
                         "       Objects (2)\n"
                         "       Lights (1)\n"
                         "        Light mpower=2.500\n" // the stream writes floats with three decimals
                         "      Group 'beta' instanced=0\n"
                         "       Objects (1)\n"
                         "       Selections (1)\n"
                         "        Selection (1) \n"
                         "     Statistics\n"
                         "      Groups     : 3\n"
                         "      Nodes      : 1\n"
                         "      Objects    : 3\n"
                         "      Lights     : 1\n"
                         "      Selections : 1\n"
                         "      Links      : 7\n");
    // Header lines only without the content flags.
    std::string headers = info(0);
    EXPECT_EQ(headers.find("Objects ("), std::string::npos);
    EXPECT_NE(headers.find("      Group 'beta' instanced=0\n"), std::string::npos);
    sh().initHolder();
}

TEST_F(SceneStore, DebugLinesAndSymbolListing) {
    ObjectHolder* g = sh().add_oh("sym", nullptr, 0);
    g->symbols = new SymbolHolder(2);
    g->symbols->replace("radius", new ScriptSymbol(new sl_double(1)));
    EXPECT_EQ(info(0x8), "     Object groups (2)\n"
                         "      Default group ''\n"
                         "      Group 'sym'\n"
                         "       Symbols\n"
                         "        radius                           : double uc:1\n"
                         "     Statistics\n"
                         "      Groups     : 2\n");

    w->debugFlags = SceneHolder::debugStore;
    output();
    sh().freeHolder();
    EXPECT_EQ(output(), "DBG Flush holder list\n"
                        "DBG Flush node list\n"
                        "DBG Clear engTrees\n"
                        "DBG ObjHolderList delete\n"
                        "DBG ShpNodesList delete\n");
    w->debugFlags = 0;
    EXPECT_EQ(sh().uh(), nullptr);
    EXPECT_EQ(sh().get_oh(""), nullptr);
    EXPECT_NE(sh().initHolder(), nullptr);
}

TEST_F(SceneStore, BoundingBoxIsListedOnlyWithVolume) {
    GroupOctree* tree = w->scene()->octree();
    struct Case {
        Cube box;
        const char* listing;
    } cases[] = {
        {Cube(vec(-1, 0, 2), vec(1, 0.5f, 4)),
         "     BoundBox : \n      ([-1.000 1.000],[0.000 0.500],[2.000 4.000])\n"},
        {Cube(vec(0, 0, 0), vec(1, 0, 1)), ""}, // flat: no volume
        {Cube(vec(1, 1, 1), vec(0, 2, 2)), ""}, // upper below lower on x
        {Cube(vec(1, 1, 1), vec(0, 0, 2)), ""}, // below on two axes: the product alone is positive
    };
    for (const Case& c : cases) {
        tree->boundingBox = c.box;
        EXPECT_EQ(info(0x1f), c.listing);
    }
}

TEST_F(SceneStore, GroupFlagsOverAllGroups) {
    sh().add_oh("x", nullptr, 0);
    EXPECT_EQ(sh().hasAllFlag(ObjectHolder::flagPhotonEnergy, 0), 1);
    sh().setAllFlag(ObjectHolder::flagPhotonEnergy | ObjectHolder::flagPhotonLight, 1);
    EXPECT_EQ(sh().hasAllFlag(ObjectHolder::flagPhotonEnergy, 1), 1);
    sh().get_oh("x")->removeNrgCache(); // clears both bits on that group only
    EXPECT_EQ(sh().hasAllFlag(ObjectHolder::flagPhotonLight, 1), 0);
    EXPECT_EQ(sh().hasAllFlag(ObjectHolder::flagPhotonLight, 0), 0);
}

// ---------------------------------------------------------------- object groups

TEST_F(SceneStore, AddingObjectsMakesTheExtrasTheSurfaceAsks) {
    ObjectHolder* g = sh().uh();
    TestShape shape;

    // Flags -1: the surface's own bits; 0x2000 gives an extras record without energy record
    // and asks the surface's energy handle to prepare.
    TestSurface handled(0x2000);
    ShapeObject* o = g->addObject(&shape, &handled, nullptr, -1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->shape, &shape);
    EXPECT_EQ(shape.object, o);
    EXPECT_EQ(o->surface, &handled);
    EXPECT_EQ(o->pickProbability, 0.0f);
    ASSERT_NE(o->extras, nullptr);
    auto* x = static_cast<ShapeObjectExtras*>(o->extras);
    EXPECT_EQ(x->energy, nullptr);
    ASSERT_EQ(handled.modes.size(), 1u);
    EXPECT_EQ(handled.modes[0], NrgHandleInfo::opPrepare);
    EXPECT_EQ(handled.lastHolder, g);
    EXPECT_EQ(handled.lastObject, o);

    // 0x80: an energy record with the shape's energy data, and the energy handle.
    TestShape baked;
    TestSurface bakedSurface(0);
    o = g->addObject(&baked, &bakedSurface, nullptr, 0x80);
    ASSERT_NE(o, nullptr);
    x = static_cast<ShapeObjectExtras*>(o->extras);
    ASSERT_NE(x->energy, nullptr);
    EXPECT_NE(x->energy->shapeExtras, nullptr);
    EXPECT_EQ(baked.energyAsks, 1);
    EXPECT_EQ(bakedSurface.modes.size(), 1u);

    // No extras bits: no record.
    TestShape plain;
    o = g->addObject(&plain, &bakedSurface, nullptr, 0x10);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->extras, nullptr);

    // Failures: a shape without energy data, a refusing energy handle.
    TestShape none;
    none.energyData = false;
    EXPECT_EQ(g->addObject(&none, &bakedSurface, nullptr, 0xb0), nullptr);
    TestSurface refusing(0x2000, -1);
    EXPECT_EQ(g->addObject(&plain, &refusing, nullptr, -1), nullptr);
    EXPECT_EQ(g->objectCount(), 5u); // failed objects stay in the arena

    // An entry with flags that ask for no extras is not stored.
    EXPECT_EQ(g->allocObjectExtras(o, 0, reinterpret_cast<LightShapeGroupEntryInfo*>(o)), 1);
    EXPECT_EQ(o->extras, nullptr);

    // Emptying the group frees every shape and clears the energy records.
    g->free();
    EXPECT_EQ(shape.freed, 1);
    EXPECT_EQ(baked.freed, 1);
    EXPECT_EQ(g->objectCount(), 0u);
}

TEST_F(SceneStore, OpeningAndClosingSignalTheOctree) {
    ObjectHolder* g = sh().add_oh("g", nullptr, 0);
    GroupOctree* tree = g->octree;
    EXPECT_TRUE(g->isOpen());
    g->openForAdding(0); // already open: the octree is not touched
    EXPECT_FALSE(tree->rebuildNeeded());
    g->openForAdding(1);
    EXPECT_TRUE(tree->rebuildNeeded());
    tree->surfaceFlags = 5;
    tree->area = 2.0;
    int flags = g->closeForAdding(1);
    EXPECT_EQ(flags & ObjectHolder::flagOpen, 0);
    EXPECT_EQ(tree->surfaceFlags, -1);
    EXPECT_EQ(tree->area, -1.0);
    // Closing a closed group changes nothing.
    tree->surfaceFlags = 5;
    g->flags |= ObjectHolder::flagPhotonLight;
    EXPECT_EQ(g->closeForAdding(0), ObjectHolder::flagPhotonLight);
    EXPECT_EQ(tree->surfaceFlags, 5);
}

TEST_F(SceneStore, LightsArePreparedAndReleasedWithTheGroup) {
    ObjectHolder* g = sh().add_oh("lit", nullptr, 0);
    EXPECT_EQ(g->addLight(nullptr), nullptr);
    TestLight good, bad(false);
    LightInfo* info = g->addLight(&good);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->light, &good);
    EXPECT_EQ(g->initExitRaytrace(0x100), 1); // the first phase does not reach the lights
    EXPECT_EQ(good.inits, 0);
    EXPECT_EQ(g->initExitRaytrace(0x200), 1);
    EXPECT_EQ(good.inits, 1);
    EXPECT_EQ(good.lastHolder, g);
    g->addLight(&bad);
    EXPECT_EQ(g->initExitRaytrace(0x200), 0);

    // Emptying: the lights are released, the group keeps its name and handle and takes content
    // again.
    ObjectHolderPointer* handle = g->handle;
    g->free();
    EXPECT_EQ(good.freed, 1);
    EXPECT_EQ(bad.freed, 1);
    EXPECT_EQ(g->lightCount(), 0u);
    EXPECT_EQ(g->handle, handle);
    EXPECT_EQ(sh().get_oh("lit"), g);
    EXPECT_NE(g->addLight(&good), nullptr);
    sh().initHolder();
}

TEST_F(SceneStore, HandlesTakeTheirGroupOutOfTheScene) {
    ObjectHolder* g = sh().add_oh("gone", nullptr, 0);
    typepointer<ObjectHolderPointer> handle(g->handle);
    handle->delHolder();
    EXPECT_EQ(handle->group, nullptr);
    EXPECT_EQ(sh().get_oh("gone"), nullptr);

    // The default group is only emptied.
    ObjectHolder* def = sh().uh();
    TestLight light;
    def->addLight(&light);
    typepointer<ObjectHolderPointer> defHandle(def->handle);
    defHandle->delHolder();
    EXPECT_EQ(sh().uh(), def);
    EXPECT_EQ(def->lightCount(), 0u);
    EXPECT_EQ(def->handle, defHandle.get());
}

TEST_F(SceneStore, AttachingAnObjectSetEmptiesTheGroup) {
    ObjectHolder* g = sh().add_oh("set", nullptr, 0);
    TestShape shape;
    TestSurface surface(0);
    g->addObject(&shape, &surface, nullptr, 0);
    auto* set = new OsBase;
    set->addUse();
    g->attachObjectSet(set);
    EXPECT_TRUE(g->attached());
    EXPECT_EQ(set->group, g);
    EXPECT_EQ(set->useCount, 2u);
    EXPECT_EQ(shape.freed, 1);
    g->free(); // releases the set
    EXPECT_FALSE(g->attached());
    EXPECT_EQ(set->useCount, 1u);
    set->dropUse();
}

// ---------------------------------------------------------------- symbols of group objects

// Symbols of group objects copied out of their group's table (into arrays, references, function
// arguments) must not reach the objects after the group, or its content, is gone.
TEST_F(SceneStore, SymbolCopiesGoStaleWithTheirGroup) {
    TestShape shape;
    TestSurface surface(0);
    for (bool deleteGroup : {true, false}) {
        ObjectHolder* g = deleteGroup ? sh().add_oh("owner", nullptr, 0) : sh().uh();
        ShapeObject* o = g->addObject(&shape, &surface, nullptr, 0);
        ASSERT_NE(o, nullptr);
        auto* core = new sl_shape;
        core->addUse();
        core->setdata(&shape);
        core->setHolder(g, g->handle);
        auto* copy = static_cast<sl_shape*>(core->allocCopy(nullptr));
        copy->addUse();
        Shape* out = nullptr;
        EXPECT_TRUE(copy->get(out, nullptr));
        EXPECT_EQ(out, &shape);
        EXPECT_EQ(copy->getHolder(), g);

        if (deleteGroup)
            EXPECT_EQ(sh().del_oh("owner"), 1);
        else
            sh().del_oh(""); // the default group is emptied, not deleted
        for (sl_shape* c : {core, copy}) {
            out = &shape;
            EXPECT_TRUE(c->get(out, nullptr));
            EXPECT_EQ(out, nullptr) << deleteGroup;
            EXPECT_EQ(c->getHolder(), nullptr) << deleteGroup;
        }
        core->dropUse();
        copy->dropUse();
    }
}

// ---------------------------------------------------------------- frames

class CountingBuilder : public OctreeBuildService {
public:
    int octInit(GroupOctree& tree, RenderHost&, PGTextStream*) override {
        built.push_back(&tree);
        return fail ? 0 : 1;
    }
    void octRebuild(GroupOctree&, Cube const&, ObjectHolder*) override { ++rebuilds; }
    Cube countCubeAndShapes(GroupOctree&, ObjectHolder&) override { return Cube(vec(0, 0, 0)); }
    void octExit(GroupOctree&, PGTextStream*) override { ++exits; }
    std::vector<GroupOctree*> built;
    int rebuilds = 0;
    int exits = 0;
    bool fail = false;
};

TEST_F(SceneStore, FrameStartClosesGroupsAndHandsOutTheOctrees) {
    ObjectHolder* plain = sh().add_oh("plain", nullptr, 0);
    ObjectHolder* noded = sh().add_oh("noded", nullptr, 1);
    EXPECT_EQ(sh().initAndGetOctrees(nullptr), 2);
    GroupOctree* trees[4] = {nullptr, nullptr, nullptr, nullptr};

    CountingBuilder builder;
    setOctreeBuildService(&builder);
    plain->openForAdding(1);
    EXPECT_EQ(sh().initAndGetOctrees(trees), 2);
    EXPECT_FALSE(plain->isOpen());
    EXPECT_FALSE(noded->isOpen());
    EXPECT_EQ(trees[0], w->scene()->octree());
    EXPECT_EQ(trees[1], &noded->node->octree);
    EXPECT_TRUE(trees[0]->initialised());
    // Incremental rebuilds are on by default: closing the reopened group rebuilt its region.
    EXPECT_GE(builder.rebuilds, 1);

    builder.fail = true;
    EXPECT_EQ(sh().initAndGetOctrees(trees), 0);
    sh().flush(); // ends the built trees
    EXPECT_GE(builder.exits, 1);
    setOctreeBuildService(nullptr);
}

// The octree code builds real trees at frame start: the global one over the groups without a
// node, one per node over its own groups; content changed after a frame is in the next one.
TEST_F(SceneStore, FrameStartBuildsTheOctreesRaysAreTracedThrough) {
    ObjectHolder* plain = sh().add_oh("plain", nullptr, 0);
    ObjectHolder* noded = sh().add_oh("noded", nullptr, 1);
    std::vector<std::unique_ptr<ShapeTriangle>> shapes;
    auto pane = [&](ObjectHolder* g, float z) { // across the line x = y = 0.5 at height z
        shapes.emplace_back(new ShapeTriangle);
        shapes.back()->init(vec(0, 0, z), vec(2, 0, z), vec(0, 2, z));
        EXPECT_NE(g->addObject(shapes.back().get(), nullptr, nullptr, 0), nullptr);
        return shapes.back().get();
    };
    ShapeTriangle* a = pane(plain, 0.25f);
    ShapeTriangle* b = pane(sh().uh(), 0.75f);
    ShapeTriangle* inNode = pane(noded, 0.5f);

    GroupOctree* trees[2] = {nullptr, nullptr};
    ASSERT_EQ(sh().initAndGetOctrees(trees), 2);
    ASSERT_NE(trees[0]->tree, nullptr);
    ASSERT_NE(trees[1]->tree, nullptr);
    EXPECT_TRUE(trees[0]->tree->initialised());
    EXPECT_EQ(trees[0]->tree->counts.tree, 2u); // the node's pane is not in the scene's tree
    EXPECT_EQ(trees[1]->tree->counts.tree, 1u);
    EXPECT_LE(trees[0]->boundingBox.lower.z, 0.25f);
    EXPECT_GE(trees[0]->boundingBox.upper.z, 0.75f);

    auto trace = [&](GroupOctree* t, float fromZ) {
        RayRoot root;
        ShapeObject noHit{};
        root.noHit = &noHit;
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = vec(0.5f, 0.5f, fromZ);
        r.direction = vec(0, 0, 1);
        r.root = &root;
        t->tree->collide(r, 10.0f);
        return r.hitShape;
    };
    EXPECT_EQ(trace(trees[0], -1.0f), a);
    EXPECT_EQ(trace(trees[0], 0.5f), b);
    EXPECT_EQ(trace(trees[1], -1.0f), inNode);

    // New content reaches the next frame's tree.
    plain->openForAdding(0);
    ShapeTriangle* c = pane(plain, 0.1f);
    ASSERT_EQ(sh().initAndGetOctrees(trees), 2);
    EXPECT_EQ(trees[0]->tree->counts.tree, 3u);
    EXPECT_EQ(trace(trees[0], -1.0f), c);

    sh().flush(); // ends the trees
    EXPECT_FALSE(trees[0]->tree->initialised());
    // The groups let go of the shapes while they still live.
    sh().del_oh("plain");
    sh().del_oh("noded");
    sh().del_oh("");
}

} // namespace
