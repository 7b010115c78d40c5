// The dissolve blend: off instance nodes the blend it wraps decides; on a node a fraction d of the
// light passes by and the rest crosses the node's own contents.
#include "surfaces/blend_dissolve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "shapes/shape_object.h"
#include "scene/shape_instance.h"
#include "shapes/shape_plane_sphere.h"

namespace {

// Lets a share of the light through at each crossing.
class ShareBlend : public Blend {
public:
    explicit ShareBlend(float k) : share(k) {}
    bool smodifycol(OctTraversBlend& b, float) const override {
        *b.filter = rgb(b.filter->r * share, b.filter->g * share, b.filter->b * share);
        return share != 0.0f;
    }
    float share;
};

class DissolveBlend : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    void TearDown() override {
        sh().flush();
        for (char const* n : {"scene", "node"})
            if (sh().get_oh(n)) sh().del_oh(n);
        ScriptRunTest::TearDown();
    }
    // The filter left by the blend for a shadow segment from (0, 0, -10) along +z, crossing the
    // shape as the object's.
    rgb cross(Blend const& blend, Shape* shape, uint32_t flags, bool& on) {
        RayRoot root;
        ShapeObject noHit{};
        root.noHit = &noHit;
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = vec(0, 0, -10);
        r.direction = vec(0, 0, 1);
        r.root = &root;
        r.dist = 20.0f;
        r.flags = flags;
        ShapeObject crossed{shape, 0.0f, nullptr, nullptr, nullptr};
        r.obj = &crossed;
        rgb filter(1, 1, 1);
        OctTraversBlend b{&r, &filter};
        on = blend.smodifycol(b, 0.0f);
        return filter;
    }
    std::vector<std::unique_ptr<ShapeSphere>> spheres;
};

TEST_F(DissolveBlend, SplitsTheLightAtInstanceNodesOnly) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    spheres.emplace_back(new ShapeSphere(vec(0, 0, 0), 1.0f));
    ShareBlend half(0.5f);
    ASSERT_NE(node->addObject(spheres.back().get(), nullptr, &half, 0), nullptr);
    sh_node* instance = scene->allocShNode(node->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr);
    ASSERT_NE(instance, nullptr);
    std::vector<GroupOctree*> trees(size_t(sh().initAndGetOctrees(nullptr)) + 1);
    ASSERT_GT(sh().initAndGetOctrees(trees.data()), 0);

    const b_total opaque;
    const Blend clear;
    bool on = false;
    // On the node: d passes by, 1 - d crosses the sphere twice at half each.
    b_dissolve dissolve(&opaque, 0, 0.25f);
    rgb f = cross(dissolve, instance, 0, on);
    EXPECT_TRUE(on);
    EXPECT_FLOAT_EQ(f.r, 0.25f + 0.75f * 0.25f);
    // Off a node the wrapped blend alone decides.
    ShapeSphere plain(vec(0, 0, 0), 1.0f);
    f = cross(dissolve, &plain, 0, on);
    EXPECT_FALSE(on);
    EXPECT_EQ(f.r, 0.0f);
    b_dissolve passing(&clear, 0, 0.25f);
    f = cross(passing, &plain, 0, on);
    EXPECT_TRUE(on);
    EXPECT_EQ(f.r, 1.0f);
    // The gate of the filtering blends: a ray marked 0x800 passes only straight transparency.
    f = cross(passing, instance, 0x800, on);
    EXPECT_FALSE(on);
    EXPECT_EQ(f.r, 0.0f);
    b_dissolve straight(&clear, USES_TRANSPARENCY, 0.25f);
    f = cross(straight, instance, 0x800, on);
    EXPECT_TRUE(on);
    EXPECT_FLOAT_EQ(f.r, 0.4375f);
}

} // namespace
