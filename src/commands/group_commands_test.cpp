/*
 * Runs scene-description statements through the script parser and checks what they leave in the
 * octree settings, the current group and the scene's groups. Within a test the parser keeps its
 * state between calls: the group selected by one string is the one later strings build in, so the
 * order of statements matters. Statements meant to fail are paired with the message expected, and
 * object counts taken afterwards show that a refused instance added nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/object_group_handle.h"

namespace {

class GroupCommands : public SceneCommandsRun {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    std::string current() {
        ObjectHolder* g = parser->currentHolder();
        return g && g->handle ? g->handle->name.c_str() : "<none>";
    }
};

TEST_F(GroupCommands, OctreeSettings) {
    // A reference to the live settings, so each check below sees what the statement before it
    // stored.
    OctreeBuildSettings& s = w->settings()->octree;
    ok("oct limits 300, 2.5;");
    // The recursion limit is clamped to 0..255: 300 becomes 255 and -5 becomes 0, while the leaf
    // weight beside it is stored as given.
    EXPECT_EQ(s.recurse_max, 255);
    EXPECT_FLOAT_EQ(s.min_leaf_weight, 2.5f);
    ok("oct limits -5, 3;");
    EXPECT_EQ(s.recurse_max, 0);
    int result = 0;
    // A statement that fails on its first argument stores nothing: the limit stays 0 and the
    // weight stays 3, although 9 was a valid second argument.
    run("oct limits 'x', 9;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.recurse_max, 0);
    EXPECT_FLOAT_EQ(s.min_leaf_weight, 3.0f);
    ok("oct build 0.7, (1, 2, 3), (4, 5, 6); oct flags 5;");
    EXPECT_FLOAT_EQ(s.separation_threshold, 0.7f);
    EXPECT_FLOAT_EQ(s.dontSplitRatios[1], 2.0f);
    EXPECT_FLOAT_EQ(s.forceSplitRatios[2], 6.0f);
    EXPECT_EQ(s.flags, 5u);
    const Failing failures[] = {
        {"oct invalidate (0, 0), (1, 1, 1);", "!!! Vector of length 3 or 4 required"}};
    expectFailures(failures);
    // Statistics of the current group's octree, named after it; the render builds it.
    ok("oct flags 7; texture w color 0.5; surface s shaded w; blend b total; objectAdd sphere (0, 0, 0), 1, "
       "s, b; camera perspective (8, 8), 8, (0, 0, -5) @ <0, 0, 0>; "
       "sett outputTo ''; render;");
    // No group has been selected in this test, so the sphere went into the default group, which
    // the statistics head as <global>.
    std::string out = ok("oct stats; oct invalidate (-1, -1, -1), (1, 1, 1);");
    EXPECT_NE(out.find("--- Raycache <global>"), std::string::npos) << out;
}

TEST_F(GroupCommands, SelectingAddingAndRemovingGroups) {
    // Counts are compared with this starting value, so the test does not depend on how many groups
    // a new scene has.
    const unsigned long start = sh().groupCount();
    // The first select creates 'a' and the second finds it again, so the count rises by one, not
    // two.
    ok("group select 'a'; group select 'a';");
    EXPECT_EQ(current(), "a");
    EXPECT_EQ(sh().groupCount(), start + 1);
    ok("group select;");
    EXPECT_EQ(parser->currentHolder(), parser->defaultHolder());
    ok("group add;");
    EXPECT_EQ(sh().groupCount(), start + 2);
    EXPECT_NE(current(), "a");
    // Without a name, remove takes the current group, here the one just added, and the parser
    // falls back to the default group. 'a' is still there for the named remove below.
    ok("group remove;");
    EXPECT_EQ(sh().groupCount(), start + 1);
    EXPECT_EQ(parser->currentHolder(), parser->defaultHolder());
    ok("group remove 'a';");
    EXPECT_EQ(sh().groupCount(), start);
    ok("group select 'b'; texture w color 0.5; surface s shaded w; blend b total; objectAdd sphere (0, 0, "
       "0), 1, s, b;");
    EXPECT_EQ(parser->currentHolder()->objectCount(), 1u);
    ok("group clear;");
    EXPECT_EQ(parser->currentHolder()->objectCount(), 0u);
    // Empty groups go with removeUnused; the default group stays.
    ok("group select; group removeUnused;");
    EXPECT_EQ(sh().get_oh("b"), nullptr);
    // The current group 'd' goes too, so the parser must return to the default group rather than
    // keep a pointer to a removed one.
    ok("group select 'c'; group select 'd'; group removeAll;");
    EXPECT_EQ(sh().get_oh("c"), nullptr);
    EXPECT_EQ(parser->currentHolder(), parser->defaultHolder());
    // A function plot on a 2 x 2 grid: 8 top, 16 wall and 2 base triangles.
    ok("group select 'f'; texture w color 0.5; surface s shaded w; blend b total;"
       "group attachSet function 'u', (0, 0, 0) @ <0, 0, 0>, 1, 1, 2, 2, s, b;");
    EXPECT_TRUE(parser->currentHolder()->attached());
    // 2 x 2 cells of two triangles give 8, four sides of two segments with two triangles each
    // give... 16, and the base adds 2.
    EXPECT_EQ(parser->currentHolder()->objectCount(), 26u);
}

TEST_F(GroupCommands, InstancesOfInstanceGroups) {
    ok("group selectInstance 'shape'; texture w color 0.5; surface s shaded w; blend b total; objectAdd "
       "sphere (0, 0, 0), 1, s, b; group select 'scene';");
    ObjectHolder* shape = sh().get_oh("shape");
    // An assertion that ends the test, because the next check dereferences the pointer.
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(shape->node, nullptr);
    ok("instanceAdd 'shape', (1, 2, 3) @ <0, 0, 0>; instanceAdd 'shape', (4, 0, 0) @ <0.5, 0, 0> * (2, 2, "
       "2), "
       "timeShift 0, 1, light 4, 8, 0.1;");
    EXPECT_EQ(parser->currentHolder()->objectCount(), 2u);
    ok("groupLink s group 'shape'; instanceLinkAdd s, (0, 0, 9) @ <0, 0, 0>;");
    EXPECT_EQ(parser->currentHolder()->objectCount(), 3u);
    // 'root' comes from a plain select and so has no node to instance. The texture t and surface
    // sf are made after returning to 'scene', the group the failing statements run in.
    ok("group select 'root'; texture w color 0.5; surface s shaded w; blend b total; objectAdd sphere (0, 0, "
       "0), 1, s, b; group select 'scene'; texture t color 0.5; surface sf shaded t;");
    const Failing failures[] = {
        {"instanceAdd 'nothing', (0, 0, 0) @ <0, 0, 0>;", "!!! Object group not found"},
        {"instanceAdd 'root', (0, 0, 0) @ <0, 0, 0>;", "!!! Object group is not a node"},
        {"instanceAdd 'shape', (0, 0, 0) @ <0, 0, 0>, timeShift 0, 1, clipMap t;",
         "!!! Wrong attribute order"},
        {"instanceAdd 'shape', (0, 0, 0) @ <0, 0, 0>, clipMap sf;", "!!! Texture required"},
    };
    expectFailures(failures);
    EXPECT_EQ(parser->currentHolder()->objectCount(), 3u);
    // A clipped instance is placed: its object holds the clip map around the instance.
    ok("instanceAdd 'shape', (0, 0, 0) @ <0, 0, 0>, clipMap t, timeShift 0, 1;");
    EXPECT_EQ(parser->currentHolder()->objectCount(), 4u);
}

// A group never comes to hold an instance of itself, directly or through other instance groups
// (a clipped instance counts the same): the statement fails and adds nothing.
TEST_F(GroupCommands, AnInstanceOfAGroupInsideItselfIsRefused) {
    // Builds a chain: 'c' holds 'b', and 'b' holds a clipped 'a'.
    ok("group selectInstance 'a'; texture w color 0.5; surface s shaded w; blend b total; "
       "objectAdd sphere (0, 0, 0), 1, s, b;"
       "group selectInstance 'b'; texture t color 0.2; instanceAdd 'a', (2, 0, 0) @ <0, 0, 0>, clipMap t;"
       "group selectInstance 'c'; instanceAdd 'b', (2, 0, 0) @ <0, 0, 0>;");
    // The first case is direct, the second closes a loop through 'c' and 'b', and the third does
    // so through a link symbol.
    const Failing failures[] = {
        {"group selectInstance 'a'; instanceAdd 'a', (3, 0, 0) @ <0, 0, 0>;",
         "!!! Object group would contain an instance of itself"},
        {"group selectInstance 'a'; instanceAdd 'c', (3, 0, 0) @ <0, 0, 0>;",
         "!!! Object group would contain an instance of itself"},
        {"group selectInstance 'b'; groupLink l group 'c'; instanceLinkAdd l, (3, 0, 0) @ <0, 0, 0>;",
         "!!! Object group would contain an instance of itself"},
    };
    expectFailures(failures);
    EXPECT_EQ(sh().get_oh("a")->objectCount(), 1u);
    EXPECT_EQ(sh().get_oh("b")->objectCount(), 1u);
    // The same groups placed side by side, or one into a root group, are fine.
    ok("group selectInstance 'c'; instanceAdd 'a', (0, 5, 0) @ <0, 0, 0>; group select; instanceAdd 'c', (0, "
       "0, 0) @ <0, 0, 0>;");
    // 'c' now reaches 'a' twice, directly and through 'b'; a repeat without a loop is allowed.
    EXPECT_EQ(sh().get_oh("c")->objectCount(), 2u);
}

TEST_F(GroupCommands, GroupLinks) {
    ok("groupLink plain;");
    // A link without a name makes a root group named after the symbol.
    const unsigned long before = sh().groupCount();
    // The count was taken after the first link, so the two new groups are 'doomed' and 'inst'.
    ok("groupLink kept attachGroup 'doomed'; groupLink other instance 'inst';");
    EXPECT_EQ(sh().groupCount(), before + 2);
    ASSERT_NE(sh().get_oh("inst"), nullptr);
    EXPECT_NE(sh().get_oh("inst")->node, nullptr);
    EXPECT_NE(sh().get_oh("doomed"), nullptr);
    // The attached group goes with its symbol.
    ok("delete kept;");
    EXPECT_EQ(sh().get_oh("doomed"), nullptr);
    const Failing failures[] = {
        {"groupLink bad instance 'x', 'no node group';", "!!! Object group not found"}};
    expectFailures(failures);
}

} // namespace
