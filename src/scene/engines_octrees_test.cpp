// The compute engines' octrees of a scene: built per key over every group with the key's shape
// filter, shared by equal keys, and dropped whenever the scene's objects change.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "render/scene.h"
#include "scene/engines_octrees.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "shapes/shape_triangle.h"

namespace {

// A shape that a device cannot take: it reports the filter flags of a non-triangle kind.
class OtherKind : public ShapeTriangle {
public:
    int shapeFilterFlags() const override { return object ? 9 : 1; }
};

class EngineOctrees : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    void addScene() {
        for (int i = 0; i < 6; i++) {
            shapes.emplace_back(new ShapeTriangle);
            shapes.back()->init(vec(float(i), 0, 0), vec(float(i) + 1, 0, 0), vec(float(i), 1, 0));
            ASSERT_NE(sh().uh()->addObject(shapes.back().get(), nullptr, nullptr, 0), nullptr);
        }
        shapes.emplace_back(new OtherKind);
        shapes.back()->init(vec(0, 0, 2), vec(1, 0, 2), vec(0, 1, 2));
        // In a second group: the engine trees cover every group of the scene.
        ASSERT_NE(sh().get_oh_safe("other", nullptr, 0)->addObject(shapes.back().get(), nullptr, nullptr, 0),
                  nullptr);
    }
    EngineOctreeBuild how() { return EngineOctreeBuild{&group, 2, nullptr, nullptr}; }

    ez_group_implementation group;
    std::vector<std::unique_ptr<ShapeTriangle>> shapes;
};

} // namespace

TEST_F(EngineOctrees, BuiltPerKeyAndDroppedWithTheScene) {
    addScene();
    EnginesOctreesHolder& h = sh().engOctrees();
    OctEngineSettings device;
    device.defaults();
    Octree* triangles = h.get(device, how());
    ASSERT_NE(triangles, nullptr);
    EXPECT_STREQ(triangles->name.get(), "GPGPU octree 16/40");
    EXPECT_EQ(triangles->counts.tree, 6u);
    // An equal key shares the tree; the complement key gets one of its own with the rest.
    OctEngineSettings same = device;
    EXPECT_EQ(h.get(same, how()), triangles);
    OctEngineSettings complement;
    complement.defaults();
    complement.include = -1;
    complement.exclude = 2;
    Octree* rest = h.get(complement, how());
    ASSERT_NE(rest, nullptr);
    EXPECT_NE(rest, triangles);
    EXPECT_STREQ(rest->name.get(), "CMPL octree 16/40");
    EXPECT_EQ(rest->counts.tree, 1u);
    Octree* listed[2] = {nullptr, nullptr};
    EXPECT_EQ(h.getOctrees(nullptr), 2);
    EXPECT_EQ(h.getOctrees(listed), 2);
    EXPECT_EQ(listed[0], triangles);
    EXPECT_EQ(listed[1], rest);
    // A different build setting is a different key.
    OctEngineSettings deeper = device;
    deeper.build.recurse_max = 12;
    EXPECT_NE(h.get(deeper, how()), triangles);
    EXPECT_EQ(h.getOctrees(nullptr), 3);

    // The scene's global octree going (a group of it signalled) drops them.
    sh().uh()->signalOctrees(0);
    EXPECT_EQ(h.getOctrees(nullptr), 0);
    ASSERT_NE(h.get(device, how()), nullptr);
    sh().flush();
    EXPECT_EQ(h.getOctrees(nullptr), 0);
    // Without threads to build on there is no tree.
    EXPECT_EQ(h.get(device, EngineOctreeBuild{nullptr, 1, nullptr, nullptr}), nullptr);
}
