// The animated scene through the script commands that edit it: world placements composed down the
// parent hierarchy, parent loops broken with a message, the update's decisions, and the commands'
// answers to missing items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/anim_actors.h"
#include "lights/light_test_support.h"
#include "render/scene.h"
#include "mesh/mesh_symbol.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "shapes/shape_triangle.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/script_symbol.h"
#include "script/script_test_support.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "shading/bypass_low_level_node.h"
#include "shading/combining_nodes.h"

namespace {

// Heading h turns about y, +z toward +x: the rows of the local x, y and z axes.
axis headingAxes(double h) {
    float c = static_cast<float>(std::cos(h)), s = static_cast<float>(std::sin(h));
    return axis(vec(c, 0, -s), vec(0, 1, 0), vec(s, 0, c));
}
// Row vector times matrix: p.x row0 + p.y row1 + p.z row2.
vec times(vec p, axis const& m) {
    return vec(p.x * m.r[0].x + p.y * m.r[1].x + p.z * m.r[2].x,
               p.x * m.r[0].y + p.y * m.r[1].y + p.z * m.r[2].y,
               p.x * m.r[0].z + p.y * m.r[1].z + p.z * m.r[2].z);
}
axis times(axis const& a, axis const& b) {
    return axis(times(a.r[0], b), times(a.r[1], b), times(a.r[2], b));
}

void expectNear(vec a, vec b, const char* what, float t) {
    EXPECT_NEAR(a.x, b.x, 1e-4) << what << " at t=" << t;
    EXPECT_NEAR(a.y, b.y, 1e-4) << what << " at t=" << t;
    EXPECT_NEAR(a.z, b.z, 1e-4) << what << " at t=" << t;
}

class AnimScene_ : public SceneCommandsRun {
protected:
    AnimSceneLW& scene() { return *w->ascene(); }
    AnimObject* item(const char* name) { return scene().findObject(name); }
};

// Keys at frames 0, 50 and 100 (50 per second): at every key time and past the last key, the
// child's world placement is its own placement times its parent's, and so is the grandchild's.
TEST_F(AnimScene_, ChildPlacementIsComposedWithItsParentsAtEveryTime) {
    ok("animOb 'root' typeNull; animOb 'arm' typeNull; animOb 'hand' typeNull;\n"
       "animOb 'arm' setParent 'root'; animOb 'hand' setParent 'arm';\n"
       // root: heading 0, 90, 30 degrees and a moving position.
       "animOb 'root' addKey 0, (1, 2, 3) @ <0, 0, 0>*(1, 1, 1);\n"
       "animOb 'root' addKey 1, (4, 0, -1) @ <90, 0, 0>*(1, 1, 1);\n"
       "animOb 'root' addKey 2, (0, 5, 0) @ <30, 0, 0>*(1, 1, 1);\n"
       // arm: its own heading and position, keyed at the same times.
       "animOb 'arm' addKey 0, (2, 0, 0) @ <45, 0, 0>*(1, 1, 1);\n"
       "animOb 'arm' addKey 1, (0, 1, 3) @ <-60, 0, 0>*(1, 1, 1);\n"
       "animOb 'arm' addKey 2, (-1, -1, 2) @ <10, 0, 0>*(1, 1, 1);\n"
       "animOb 'hand' setStatic (0, 0, 1.5) @ <20, 0, 0>*(1, 1, 1);\n");
    struct Case {
        int frame;
        double rootH, armH;
        vec rootP, armP;
    } const cases[] = {
        {0, 0, 45, vec(1, 2, 3), vec(2, 0, 0)},
        {50, 90, -60, vec(4, 0, -1), vec(0, 1, 3)},
        {100, 30, 10, vec(0, 5, 0), vec(-1, -1, 2)},
        {175, 30, 10, vec(0, 5, 0), vec(-1, -1, 2)}, // after the last key the values stay
    };
    const double deg = M_PI / 180;
    for (Case const& c : cases) {
        ok("anim setupFrame " + std::to_string(c.frame) + ";");
        float t = scene().time;
        axis rootA = headingAxes(c.rootH * deg), armA = headingAxes(c.armH * deg),
             handA = headingAxes(20 * deg);
        axis armWorld = times(armA, rootA);
        vec armPos = times(c.armP, rootA) + c.rootP;
        axis handWorld = times(handA, armWorld);
        vec handPos = times(vec(0, 0, 1.5f), armWorld) + armPos;
        AnimObject* arm = item("arm");
        AnimObject* hand = item("hand");
        ASSERT_TRUE(arm && hand);
        expectNear(arm->lastPosition, armPos, "arm position", t);
        for (int r = 0; r < 3; ++r)
            expectNear(arm->lastAxes.r[r], armWorld.r[r], "arm axes", t);
        expectNear(hand->lastPosition, handPos, "hand position", t);
        for (int r = 0; r < 3; ++r)
            expectNear(hand->lastAxes.r[r], handWorld.r[r], "hand axes", t);
        // The placement a camera would take agrees with the update's.
        AnimPosition p{vec(0, 0, 0), axis::identity()};
        hand->getWorldCoords(t, p);
        expectNear(p.pos, handPos, "hand world coordinates", t);
    }
}

// A parent that would close a loop is refused with a message: the item that closes it becomes a
// root, and the others keep their parents.
TEST_F(AnimScene_, AParentLoopIsRefusedWithAMessage) {
    struct Case {
        const char* script;  // the parents set before the one that closes the loop
        const char* closing; // the statement that would close it
        const char* refused; // the item left without parent
        const char* kept[2]; // items that keep their parent: name, parent
    } const cases[] = {
        {"", "animOb 'a' setParent 'a';", "a", {nullptr, nullptr}},
        {"animOb 'a' setParent 'b';", "animOb 'b' setParent 'a';", "b", {"a", "b"}},
        {"animOb 'a' setParent 'b'; animOb 'b' setParent 'c';", "animOb 'c' setParent 'a';", "c", {"b", "c"}},
    };
    for (Case const& c : cases) {
        ok("anim reset; animOb 'a' typeNull; animOb 'b' typeNull; animOb 'c' typeNull;");
        ok(c.script);
        std::string printed = ok(c.closing);
        EXPECT_NE(printed.find(std::string("!!! AnimOb '") + c.refused + "' cannot have the parent"),
                  std::string::npos)
            << c.closing << "\n"
            << printed;
        AnimObject* refused = item(c.refused);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->parentName.isEmpty()) << c.closing;
        if (c.kept[0]) {
            EXPECT_STREQ(item(c.kept[0])->parentName.c_str(), c.kept[1]) << c.closing;
        }
        // The update walks the broken hierarchy and ends.
        ok("anim setupFrame 0;");
    }
    // A parent that closes no loop is taken silently.
    ok("anim reset; animOb 'a' typeNull; animOb 'b' typeNull;");
    EXPECT_EQ(ok("animOb 'a' setParent 'b';").find("!!!"), std::string::npos);
}

// The hierarchy listing: an unknown parent name leaves the item at the root with a line naming
// that parent; children are indented under their parents.
TEST_F(AnimScene_, ListingShowsTheTreeAndUnknownParents) {
    ok("animOb 'top' typeNull; animOb 'kid' typeNull; animOb 'lost' typeNull;\n"
       "animOb 'kid' setParent 'top'; animOb 'lost' setParent 'nowhere';");
    CollectStream text;
    scene().display(text);
    EXPECT_EQ(text.text,
              "     + 'top'\n      + 'kid'\n    . (nowhere)\n     + 'lost'\n    Total objects: 3\n");
}

// What the commands answer for items that do not exist or cannot take the change.
TEST_F(AnimScene_, CommandsOnMissingItems) {
    expectFailures({
        {"animOb 'ghost' addKey 0, (0, 0, 0) @ <0, 0, 0>*(1, 1, 1);", "Cannot set key for 'ghost'"},
        {"animOb 'ghost' addPositionKey 0, (0, 0, 0);", "Cannot set key for 'ghost'"},
        {"animOb 'ghost' clearKeys;", "Cannot clear keys for 'ghost'"},
        // A rate of 0 is taken (with a warning); the frame set up at it fails.
        {"anim setFps 0; anim setupFrame 1;", "Animscene FPS==0"},
    });
    ok("anim setFps 50;");
    EXPECT_NE(ok("animOb 'ghost' showKeys;").find("**! Object 'ghost' does not use envelope keys."),
              std::string::npos);
    // Editing commands do nothing on a missing item.
    ok("animOb 'ghost' setParent 'x'; animOb 'ghost' rename 'y'; animOb 'ghost' setActive 0; animOb 'ghost' "
       "remove;");
    EXPECT_EQ(scene().itemCount(), 0u);
    // A transformer needs an item with a transformer list; a transformer that changes nothing is
    // not even made.
    EXPECT_NE(
        ok("animOb 'ghost' addInstanceTransformer randScale 0.5, 2;").find("**! AnimOb 'ghost' not found"),
        std::string::npos);
    ok("animOb 'n' typeNull;");
    EXPECT_NE(ok("animOb 'n' addInstanceTransformer normalRotate;")
                  .find("**! AnimOb does not have instance transformation list"),
              std::string::npos);
    EXPECT_EQ(ok("animOb 'n' addInstanceTransformer randScale 1, 1;").find("**!"), std::string::npos);
    EXPECT_EQ(ok("animOb 'n' addInstanceTransformer randRotate 0, 0, (0, 1, 0);").find("**!"),
              std::string::npos);
}

// typeNull makes a missing item; a type command on an item of another kind replaces it by an
// item with actor of the same name; animObLink links a symbol and numbers clashing names.
TEST_F(AnimScene_, ItemsAreMadeAndReplacedByName) {
    ok("animOb 'n' typeNull;");
    AnimObject* first = item("n");
    ASSERT_TRUE(first && first->isActor());
    ok("animOb 'n' typeInstance 'g';");
    EXPECT_EQ(item("n"), first) << "an item with actor keeps its place";
    EXPECT_STREQ(item("n")->getDescription(), "Instance (instanced)");
    parser->replace_symbol(
        nullptr, SymbolName("bg"),
        new ScriptSymbol(new sl_shaderNode(new MBypassLowLevel("tx", w->scene()->defaultHolder()))));
    ok("animOb 'n' typeBackground bg;");
    ASSERT_TRUE(item("n"));
    EXPECT_EQ(item("n")->isActor(), nullptr) << "replaced by a background item";
    ok("animOb 'n' typeNull;");
    EXPECT_TRUE(item("n")->isActor()) << "and back to an item with actor";
    EXPECT_EQ(scene().itemCount(), 1u);

    ok("animObLink n; animObLink n; animObLink m 'n';");
    EXPECT_TRUE(item("n_0") && item("n_1"));
    EXPECT_EQ(scene().itemCount(), 3u);
}

// A null item is never added; an instance item adds one instance into a group of its own name,
// removed again when the item goes inactive, and moves its instance when its keys move it.
TEST_F(AnimScene_, UpdateAddsMovesAndRemovesInstances) {
    ok("group selectInstance 'ball'; texture red color (0.8, 0.1, 0.1); surface matte shaded red;\n"
       "blend opaque total; objectAdd sphere (0, 0, 0), 1, matte, opaque; group select;\n"
       "animOb 'nothing' typeNull; animOb 'b' typeInstance 'ball';\n"
       "animOb 'b' addPositionKey 0, (0, 0, 0); animOb 'b' addPositionKey 1, (3, 0, 0);");
    SceneHolder& store = w->scene()->sh();
    ok("anim setupFrame 0;");
    EXPECT_EQ(store.get_oh_el("nothing"), nullptr);
    ASSERT_NE(store.get_oh_el("b"), nullptr);
    ObjectHolder* group = store.get_oh("b");
    EXPECT_EQ(group->objectCount(), 1u);
    EXPECT_TRUE(item("b")->isAddedToScene());
    ok("anim setupFrame 50;");
    EXPECT_EQ(item("b")->lastPosition, vec(3, 0, 0));
    ASSERT_NE(store.get_oh_el("b"), nullptr);
    EXPECT_EQ(store.get_oh("b")->objectCount(), 1u) << "re-added once, not added twice";
    ok("animOb 'b' setActive 0; anim setupFrame 50;");
    EXPECT_EQ(store.get_oh_el("b"), nullptr);
    ok("animOb 'b' setActive 1; anim setupFrame 50;");
    EXPECT_NE(store.get_oh_el("b"), nullptr);
    ok("anim reset;");
    EXPECT_EQ(store.get_oh_el("b"), nullptr);
    EXPECT_NE(store.get_oh_el("ball"), nullptr) << "the template stays";
    // An instance of a group that does not exist fails the update with the item's line.
    ok("animOb 'bad' typeInstance 'missing';");
    int result = 0;
    std::string printed = run("anim setupFrame 0;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("!!! Unable to import 'bad' (Instance (instanced))"), std::string::npos)
        << printed;
}

// A mesh item puts its mesh into a group of its own name at its keyed placement, and again with
// the new placement when its keys move it.
// With the instance flag, the mesh goes once into a template group that the item instances.
TEST_F(AnimScene_, MeshItemsPutTheirMeshAtTheirPlacement) {
    sl_mesh* core = new sl_mesh;
    parser->replace_symbol(nullptr, SymbolName("tri"), new ScriptSymbol(core));
    meshtest::setPoints(*core->mesh, meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
    meshtest::addPoly(*core->mesh, {0, 1, 2});
    ok("animOb 'm' typeMesh tri; animOb 'm' addPositionKey 0, (0, 0, 0); animOb 'm' addPositionKey 1, (5, 0, "
       "0);");
    SceneHolder& store = w->scene()->sh();
    auto corners = [&](const char* name, vec* out) {
        ObjectHolder* g = store.get_oh(name);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->objectCount(), 1u);
        MultiAllocatorSmallBase::Pointer p;
        ASSERT_TRUE(g->objects.init_firstl(&p));
        const ShapeTriangle* t = static_cast<const ShapeTriangle*>(g->objects.current(&p)->shape);
        for (int k = 0; k < 3; ++k)
            out[k] = t->c[k];
    };
    vec c[3];
    ok("anim setupFrame 0;");
    corners("m", c);
    EXPECT_EQ(c[1], vec(1, 0, 0));
    ok("anim setupFrame 50;");
    corners("m", c);
    EXPECT_EQ(c[0], vec(5, 0, 0));
    EXPECT_EQ(c[1], vec(6, 0, 0));

    ok("animOb 'i' typeMeshInstance tri; animOb 'i' addPositionKey 0, (0, 0, 9); anim setupFrame 0;");
    ObjectHolder* item = store.get_oh("i");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->objectCount(), 1u) << "one instance";
    ASSERT_NE(store.get_oh("i (instance)"), nullptr);
    EXPECT_EQ(store.get_oh("i (instance)")->objectCount(), 1u) << "the mesh itself, untransformed";
}

// At most one background item is active: the one added (or made active) last. An update of a
// scene without items succeeds and says so.
TEST_F(AnimScene_, OneBackgroundItemIsActive) {
    EXPECT_NE(ok("anim setupFrame 0;").find("*** Scene updated (t=0.000)"), std::string::npos);
    parser->replace_symbol(
        nullptr, SymbolName("bg"),
        new ScriptSymbol(new sl_shaderNode(new MBypassLowLevel("tx", w->scene()->defaultHolder()))));
    ok("animOb 'sky' typeBackground bg; animOb 'dusk' typeBackground bg;");
    AnimObject* sky = item("sky");
    AnimObject* dusk = item("dusk");
    ASSERT_TRUE(sky && dusk);
    EXPECT_FALSE(sky->activeItem());
    EXPECT_TRUE(dusk->activeItem());
    ok("animOb 'sky' setActive 1;");
    EXPECT_TRUE(sky->activeItem());
    EXPECT_FALSE(dusk->activeItem());
    EXPECT_NE(ok("anim setupFrame 0;").find("*** Scene updated"), std::string::npos);
    // Removing the active one leaves no background item active.
    ok("animOb 'sky' remove;");
    EXPECT_EQ(item("sky"), nullptr);
    EXPECT_FALSE(dusk->activeItem());
}

// A hierarchy deeper than the update walks, and subtree copies that contain each other, end the
// update with a message instead of exhausting the stack; a deep chain within the bound updates.
TEST_F(AnimScene_, TooDeepHierarchiesEndTheUpdate) {
    auto chain = [](int n) {
        std::string text = "anim reset; animOb 'c0' typeNull;";
        for (int i = 1; i < n; ++i)
            text += " animOb 'c" + std::to_string(i) + "' typeNull; animOb 'c" + std::to_string(i) +
                    "' setParent 'c" + std::to_string(i - 1) + "';";
        return text;
    };
    struct Case {
        std::string script;
        bool updates;
    } const cases[] = {
        {chain(200), true},
        {chain(AnimScene::maxWalkDepth + 50), false},
        {"anim reset; animOb 'p' typeNull; animOb 'q' typeCopyTree 'r'; animOb 'q' setParent 'p';"
         "animOb 'r' typeNull; animOb 's' typeCopyTree 'p'; animOb 's' setParent 'r';",
         false},
    };
    for (Case const& c : cases) {
        ok(c.script);
        int result = 0;
        std::string printed = run("anim setupFrame 0;", &result);
        EXPECT_EQ(result, c.updates ? 0 : 1) << printed;
        EXPECT_EQ(printed.find("the item hierarchy is deeper than") == std::string::npos, c.updates)
            << printed;
    }
    ok("anim reset;");
}

// Items that symbols hold outlive their scene, removed or not: they no longer reach it, and still
// describe themselves.
TEST_F(AnimScene_, HeldItemsOutliveTheirScene) {
    ok("animOb 's' typeNull; animOb 'c' typeCopy 's'; animOb 'k' typeCopy 's';");
    typepointer<AnimObject> removed(item("c")), kept(item("k"));
    ok("animOb 'c' remove;");
    EXPECT_EQ(removed->scene, nullptr);
    EXPECT_EQ(item("c"), nullptr);
    w->reset(1);
    EXPECT_EQ(kept->scene, nullptr);
    CollectStream text;
    removed->displayObjectInfo(text);
    kept->displayObjectInfo(text);
    EXPECT_EQ(text.text, "    + 'c' Copy of 's'\nCopy of (s)\n    + 'k' Copy of 's'\nCopy of (s)\n");
}

// setFrame: time = frame / frames per second + shift.
TEST_F(AnimScene_, FrameTimes) {
    struct Case {
        float fps;
        int frame;
        float shift, time;
    } const cases[] = {{50, 25, 0, 0.5f}, {50, 25, 0.25f, 0.75f}, {25, 0, 0.1f, 0.1f}, {24, 48, 0, 2.0f}};
    for (Case const& c : cases) {
        scene().framesPerSecond = c.fps;
        scene().setFrame(c.frame, c.shift);
        EXPECT_FLOAT_EQ(scene().time, c.time) << c.fps << " " << c.frame << " " << c.shift;
    }
}

} // namespace

// A background item with flag 0x1 puts the light its background sends into a group of its own
// (an even sky of radiance L lights an open plane like L) and makes it the render scene's
// background light; without the flag it makes none. The render scene's background is the node in
// both cases.
TEST_F(AnimScene_, BackgroundItemsSendTheirLight) {
    ok("shaderNode bg background color (0.5, 0.5, 0.5);\nanimOb 'sky' typeBackground bg, 1;\nanim setupFrame "
       "0;");
    SceneHolder& store = w->scene()->sh();
    ObjectHolder* group = store.get_oh("backgroundLight:sky");
    ASSERT_NE(group, nullptr);
    MultiAllocatorSmallBase::Pointer at;
    ASSERT_TRUE(group->lights.init_firstl(&at));
    Light* light = group->lights.current(&at)->light;
    ASSERT_NE(light, nullptr);
    Receiver up(vec(0, 0, 0), vec(0, 1, 0));
    EXPECT_NEAR(meanIrradiance(*light, up, 400), 0.5, 0.03);
    EXPECT_EQ(w->scene()->backgroundLight(), light);
    ASSERT_NE(w->scene()->backgroundNode(), nullptr);

    ok("anim reset;\nanimOb 'plain' typeBackground bg;\nanim setupFrame 0;");
    EXPECT_EQ(store.get_oh("backgroundLight:plain"), nullptr);
    EXPECT_EQ(w->scene()->backgroundLight(), nullptr);
}

// Environment nodes collected from several items act one after another: a chain of them in the
// order they were handed in; one node is the environment itself.
TEST_F(AnimScene_, SeveralEnvironmentNodesAreChained) {
    Scene& renderScene = *w->scene();
    typepointer<MShaderNode> a(new MDummy), b(new MDummy);
    AnimAddDataCollector one;
    one.add(a.get());
    one.postProcess(renderScene);
    EXPECT_EQ(renderScene.environmentNode(), a.get());
    AnimAddDataCollector two;
    two.add(a.get());
    two.add(b.get());
    two.postProcess(renderScene);
    static const MChain probe(0);
    MShaderNode* env = renderScene.environmentNode();
    ASSERT_TRUE(env && *reinterpret_cast<void* const*>(env) == *reinterpret_cast<void const* const*>(&probe));
    auto* chain = static_cast<MChain*>(env);
    ASSERT_EQ(chain->inputCount(), 2);
    EXPECT_EQ(chain->input(0), a.get());
    EXPECT_EQ(chain->input(1), b.get());
}
