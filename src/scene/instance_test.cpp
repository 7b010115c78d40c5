// Instances placed into the scene: rays reach the node's shapes through each instance's
// placement, nested instances stop at the nesting limit, areas and surface flags come through,
// and the node counts its instances until their group lets go of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "mesh/test_support/mesh_fixtures.h"
#include "scene/vmap_kinds.h"
#include "shading/texture.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "mesh/instance_templates.h"
#include "scene/instance_add.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "script/typepointer.h"
#include "shapes/shape_filter.h"
#include "scene/shape_instance.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface.h"

namespace {

class FlagSurface : public Surface {
public:
    explicit FlagSurface(int uses) : uses(uses) {}
    int usesMap(ShapeObject const*) const override { return uses; }
    int uses;
};

struct Hit {
    bool hit;
    float dist;
    vec normal;
    ShapeObject* obj;
};

class InstanceTest : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }

    void TearDown() override {
        // The groups let go of their shapes while the shapes still live.
        sh().flush();
        for (char const* n : {"scene", "node", "outer"})
            if (sh().get_oh(n)) sh().del_oh(n);
        ScriptRunTest::TearDown();
    }

    ShapeSphere* sphere(ObjectHolder* g, vec const& c, float r, Surface* s = nullptr) {
        spheres.emplace_back(new ShapeSphere(c, r));
        EXPECT_NE(g->addObject(spheres.back().get(), s, nullptr, 0), nullptr);
        return spheres.back().get();
    }

    // Builds the scene's octrees for a frame; the scene's own is the first.
    GroupOctree* frame() {
        std::vector<GroupOctree*> trees(size_t(sh().initAndGetOctrees(nullptr)) + 1);
        EXPECT_GT(sh().initAndGetOctrees(trees.data()), 0);
        return trees[0];
    }

    Hit trace(GroupOctree* scene, vec const& from, vec const& dir) {
        RayRoot root;
        ShapeObject noHit{};
        root.noHit = &noHit;
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = from;
        r.direction = dir;
        r.root = &root;
        scene->tree->collide(r, 1000.0f);
        Hit h{r.hitShape != nullptr, r.dist, r.Ng, r.obj};
        if (!h.hit) h.obj = nullptr;
        return h;
    }

    static axis scaled(axis a, vec const& s) {
        a.dot_multiply(s);
        return a;
    }

    std::vector<std::unique_ptr<ShapeSphere>> spheres;
};

void expectNear(vec const& a, vec const& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// One unit sphere placed twice: once scaled by 2 at (10, 0, 0), once turned a quarter about z
// (its x axis along world y) and stretched 3 times along that axis at (0, 10, 0).
TEST_F(InstanceTest, RaysHitWhereThePlacementsPutTheNodesShapes) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    ShapeSphere* ball = sphere(node, vec(0, 0, 0), 1.0f);
    sh_node* a = scene->allocShNode(node->node, vec(10, 0, 0), scaled(axis::identity(), vec(2, 2, 2)),
                                    nullptr, 0, nullptr);
    axis turned(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1));
    sh_node* b =
        scene->allocShNode(node->node, vec(0, 10, 0), scaled(turned, vec(3, 1, 1)), nullptr, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(node->node->instanceCount, 2);
    expectNear(a->node->info.scale, vec(2, 2, 2));
    expectNear(b->node->info.scale, vec(3, 1, 1));
    expectNear(b->node->info.axes.r[0], vec(0, 1, 0));
    EXPECT_EQ(b->id(), 31);
    EXPECT_EQ(b->getNode(), b->node);
    EXPECT_EQ(b->is_sh_node(), b);

    GroupOctree* tree = frame();
    ASSERT_NE(tree, nullptr);
    float const r3 = std::sqrt(3.0f), r075 = std::sqrt(0.75f);
    struct Case {
        vec from, dir;
        bool hit;
        float dist;
        vec normal;
    } cases[] = {
        // Sphere of radius 2 about (10, 0, 0).
        {vec(10, 0, -10), vec(0, 0, 1), true, 8.0f, vec(0, 0, -1)},
        {vec(10, 1, -10), vec(0, 0, 1), true, 10.0f - r3, vec(0, 0.5f, -r3 / 2)},
        // A direction that is not unit length: the distance counts in its units.
        {vec(10, 0, -10), vec(0, 0, 2), true, 4.0f, vec(0, 0, -1)},
        // The ellipsoid (x^2 + (y - 10)^2 / 9 = 1, |z| <= 1) about (0, 10, 0).
        {vec(0, 20, 0), vec(0, -1, 0), true, 7.0f, vec(0, 1, 0)},
        {vec(-10, 10, 0), vec(1, 0, 0), true, 9.0f, vec(-1, 0, 0)},
        // Where the gradient (2x, 2(y - 10) / 9) at (-sqrt(3/4), 11.5) points.
        {vec(-10, 11.5f, 0), vec(1, 0, 0), true, 10.0f - r075,
         vec(-r075 * 2, 1.0f / 3, 0) / std::sqrt(3.0f + 1.0f / 9)},
        // Between the two, and beside the ellipsoid's short axis.
        {vec(5, 5, -10), vec(0, 0, 1), false, 0, vec()},
        {vec(1.5f, 10, -10), vec(0, 0, 1), false, 0, vec()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from.x << " " << c.from.y << " " << c.from.z);
        Hit h = trace(tree, c.from, c.dir);
        ASSERT_EQ(h.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(h.dist, c.dist, 2e-5f);
        expectNear(h.normal, c.normal, 2e-5f);
        EXPECT_EQ(h.obj, ball->object); // the hit is the node's own object, shaded by its surface
    }

    // Ray differentials at the hit on the sphere of radius 2: the position moves by dD x 8 and
    // the normal by that over the radius.
    RayRoot root;
    ShapeObject noHit{};
    root.noHit = &noHit;
    OctTravers r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.origin = vec(10, 0, -10);
    r.direction = vec(0, 0, 1);
    r.root = &root;
    r.flags = RAYF_DIFFERENTIALS;
    r.rd.dDdx = vec(0.01f, 0, 0);
    r.rd.dDdy = vec(0, 0.02f, 0);
    tree->tree->collide(r, 1000.0f);
    ASSERT_EQ(r.obj, ball->object);
    expectNear(r.rd.dPdx, vec(0.08f, 0, 0), 1e-6f);
    expectNear(r.rd.dPdy, vec(0, 0.16f, 0), 1e-6f);
    expectNear(r.rd.dDdx, vec(0.01f, 0, 0), 1e-7f);
    expectNear(r.dNdx, vec(0.04f, 0, 0), 1e-6f);
    expectNear(r.dNdy, vec(0, 0.08f, 0), 1e-6f);

    // The group lets go of its instances with its geometry.
    scene->removeGeometry(0);
    EXPECT_EQ(node->node->instanceCount, 0);
}

// A node holding a sphere and an instance of itself three units along x: each level of nesting
// the limit allows adds one more sphere along the row.
// A group deleted through its handle between frames leaves the scene's octree: the next frame's
// rays pass where its shapes were, and still meet the shapes of the groups that stay.
TEST_F(InstanceTest, AGroupDeletedThroughItsHandleLeavesTheOctree) {
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    ObjectHolder* gone = sh().add_oh("gone", nullptr, 0);
    sphere(scene, vec(0, 0, 0), 1.0f);
    sphere(gone, vec(5, 0, 0), 1.0f);
    GroupOctree* tree = frame();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(trace(tree, vec(5, 0, -10), vec(0, 0, 1)).hit);
    typepointer<ObjectHolderPointer> handle(gone->handle);
    handle->delHolder();
    ASSERT_EQ(sh().get_oh("gone"), nullptr);
    tree = frame();
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(trace(tree, vec(5, 0, -10), vec(0, 0, 1)).hit);
    EXPECT_TRUE(trace(tree, vec(0, 0, -10), vec(0, 0, 1)).hit);
}

TEST_F(InstanceTest, NestedInstancesStopAtTheNestingLimit) {
    for (int limit = 1; limit <= 3; limit++) {
        SCOPED_TRACE(limit);
        ObjectHolder* node = sh().add_oh("node", nullptr, 1);
        ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
        node->node->nestingLimit = limit;
        sphere(node, vec(0, 0, 0), 1.0f);
        ASSERT_NE(node->allocShNode(node->node, vec(3, 0, 0), axis::identity(), nullptr, 0, nullptr),
                  nullptr);
        sh_node* top = scene->allocShNode(node->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr);
        ASSERT_NE(top, nullptr);
        GroupOctree* tree = frame();
        for (int k = 0; k < 4; k++) {
            Hit h = trace(tree, vec(3.0f * k, 0, -10), vec(0, 0, 1));
            EXPECT_EQ(h.hit, k < limit) << "sphere " << k;
            if (h.hit) {
                EXPECT_NEAR(h.dist, 9.0f, 1e-5f);
            }
        }
        // Areas stop at the same depth: one sphere of area 4 pi per level.
        EXPECT_NEAR(top->countArea(), float(limit) * 4.0f * 3.14159265f, 1e-3f);
        EXPECT_EQ(sh_node::nestingOfThread(), 0);
        sh().flush();
        scene->removeGeometry(0);
        node->removeGeometry(0);
        EXPECT_EQ(node->node->instanceCount, 0);
        sh().del_oh("scene");
        sh().del_oh("node");
    }
}

// An instance of a node that holds an instance of another node: the inner placement is
// composed with the outer one.
TEST_F(InstanceTest, AnInstanceInsideAnInstanceComposesThePlacements) {
    ObjectHolder* inner = sh().add_oh("node", nullptr, 1);
    ObjectHolder* outer = sh().add_oh("outer", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    inner->node->nestingLimit = 2;
    sphere(inner, vec(0, 0, 0), 1.0f);
    // In the outer node: the sphere at (1, 0, 0); the outer instance doubles and moves by z 5.
    ASSERT_NE(outer->allocShNode(inner->node, vec(1, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    ASSERT_NE(scene->allocShNode(outer->node, vec(0, 0, 5), scaled(axis::identity(), vec(2, 2, 2)), nullptr,
                                 0, nullptr),
              nullptr);
    GroupOctree* tree = frame();
    // The sphere of radius 2 about (2, 0, 5).
    Hit h = trace(tree, vec(2, 0, -5), vec(0, 0, 1));
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.dist, 8.0f, 1e-5f);
    expectNear(h.normal, vec(0, 0, -1));
    EXPECT_FALSE(trace(tree, vec(-0.5f, 0, -5), vec(0, 0, 1)).hit);
}

TEST_F(InstanceTest, AreaSurfaceFlagsBoxesAndTheDescriptionOfOneInstance) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    FlagSurface s1(0x4), s2(0x100);
    sphere(node, vec(0, 0, 0), 1.0f, &s1);
    sphere(node, vec(0, 0, 0), 0.5f, &s2);

    InstanceAddData d;
    d.node = node->node;
    d.position = vec(1, 2, 3);
    d.axes = scaled(axis::identity(), vec(1, 2, 3));
    int colourRecord = 0;
    d.extras[1] = &colourRecord;
    d.add(nullptr); // no group: nothing
    EXPECT_EQ(node->node->instanceCount, 0);
    d.add(scene);
    ASSERT_EQ(scene->objectCount(), 1u);
    EXPECT_EQ(node->node->instanceCount, 1);
    MultiAllocatorSmallBase::Pointer p;
    ASSERT_TRUE(scene->objects.init_firstl(&p));
    ShapeObject* o = scene->objects.current(&p);
    sh_node* s = static_cast<sh_node*>(o->shape);
    EXPECT_EQ(s->node->extras[1], &colourRecord);
    EXPECT_EQ(s->node->light, nullptr); // no variance record: the lights are not sampled
    EXPECT_EQ(scene->lightCount(), 0u);

    // The one shared instance surface answers the node's surface flags.
    EXPECT_EQ(o->surface, ShNodeSurface::shared());
    EXPECT_EQ(o->surface->usesMap(o), 0x104);
    EXPECT_EQ(o->pickProbability, 0.0f);

    // Areas grow with the mean product of the scales across the three planes: (6 + 3 + 2) / 3.
    float local = 4.0f * 3.14159265f * (1.0f + 0.25f);
    EXPECT_NEAR(s->countArea(), local * 11.0f / 3.0f, 1e-3f);
    EXPECT_EQ(ShapeNode::countScale(OsetRenderInfo{vec(), vec(2, 2, 2), axis::identity()}), 4.0f);

    // The box: the unit sphere's box stretched by (1, 2, 3) about (1, 2, 3).
    CubeTime box;
    InstanceShapeBBoxInfo bb{0};
    ASSERT_EQ(s->cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f}), 1);
    EXPECT_EQ(bb.nesting, 0);
    expectNear(box.lower, vec(0, 0, 0));
    expectNear(box.upper, vec(2, 4, 6));
    EXPECT_TRUE(s->octCollide(bb, CubeTime(vec(1.5f, 3.5f, 5.5f), 0.0f, vec(3, 5, 7), 1.0f)));
    EXPECT_FALSE(s->octCollide(bb, CubeTime(vec(2.5f, 0, 0), 0.0f, vec(3, 1, 1), 1.0f)));
    bb.nesting = node->node->nestingLimit;
    EXPECT_EQ(s->cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f}), 2);
    EXPECT_FALSE(s->octCollide(bb, CubeTime(vec(0, 0, 0), 0.0f, vec(3, 5, 7), 1.0f)));
    EXPECT_EQ(s->octWeight(), node->node->weight);

    // An empty node has no box.
    ObjectHolder* empty = sh().add_oh("outer", nullptr, 1);
    sh_node* e = scene->allocShNode(empty->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    bb.nesting = 0;
    EXPECT_EQ(e->cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f}), 0);
}

// A clipped instance: its object holds the clip map around the instance shape. A clip texture
// whose grey is exactly the threshold keeps the hit, one unit in the last place more cuts it;
// a kept hit comes back through the placement like an unclipped one.
TEST_F(InstanceTest, AClippedInstanceKeepsOrCutsItsHitsByTheTexture) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    FlagSurface flags(0x40);
    ShapeSphere* ball = sphere(node, vec(0, 0, 0), 1.0f, &flags);
    float const half = 0.5f, above = std::nextafter(0.5f, 1.0f);
    TextureColor keep(rgba(half, half, half, 1.0f)), cut(rgba(above, above, above, 1.0f));
    sh_node* kept = scene->allocShNode(node->node, vec(10, 0, 0), scaled(axis::identity(), vec(2, 2, 2)),
                                       &keep, 0, nullptr);
    sh_node* gone = scene->allocShNode(node->node, vec(-10, 0, 0), axis::identity(), &cut, 0, nullptr);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(node->node->instanceCount, 2);
    MultiAllocatorSmallBase::Pointer p;
    ASSERT_TRUE(scene->objects.init_firstl(&p));
    ShapeObject* o = scene->objects.current(&p);
    ASSERT_EQ(o->shape->id(), shapeIdClipMap);
    auto* clip = static_cast<sh_clipmap_1*>(o->shape);
    EXPECT_EQ(clip->inner, kept);
    EXPECT_EQ(clip->threshold, 0.5f);
    EXPECT_EQ(kept->object, o) << "the instance belongs to the clip map's object";
    EXPECT_EQ(o->surface->usesMap(o), 0x40) << "the node's surface flags reach through the clip map";

    GroupOctree* tree = frame();
    float const r3 = std::sqrt(3.0f);
    Hit h = trace(tree, vec(10, 1, -10), vec(0, 0, 1));
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.obj, ball->object);
    EXPECT_NEAR(h.dist, 10.0f - r3, 2e-5f);
    expectNear(h.normal, vec(0, 0.5f, -r3 / 2), 2e-5f);
    EXPECT_FALSE(trace(tree, vec(-10, 0, -10), vec(0, 0, 1)).hit);
    EXPECT_EQ(sh_node::nestingOfThread(), 0);

    scene->removeGeometry(0);
    EXPECT_EQ(node->node->instanceCount, 0);
}

// The test the instance command refuses cycles by: whether a node's groups reach an instance of
// another node, directly, through other nodes or through a clip map.
TEST_F(InstanceTest, ANodeKnowsTheNodesItsInstancesReach) {
    ObjectHolder* a = sh().add_oh("node", nullptr, 1);
    ObjectHolder* b = sh().add_oh("outer", nullptr, 1);
    ObjectHolder* c = sh().add_oh("scene", nullptr, 1);
    sphere(a, vec(0, 0, 0), 1.0f);
    EXPECT_FALSE(a->node->holdsInstanceOf(a->node));
    TextureColor dark(rgba(0, 0, 0, 1));
    ASSERT_NE(b->allocShNode(a->node, vec(0, 0, 0), axis::identity(), &dark, 0, nullptr), nullptr);
    ASSERT_NE(c->allocShNode(b->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    EXPECT_TRUE(b->node->holdsInstanceOf(a->node));
    EXPECT_TRUE(c->node->holdsInstanceOf(a->node));
    EXPECT_FALSE(a->node->holdsInstanceOf(c->node));
    EXPECT_FALSE(c->node->holdsInstanceOf(c->node));
    c->removeGeometry(0);
    b->removeGeometry(0);
}

// Halves the light at each crossing and records where, in the space the walk runs in.
class HalfBlend : public Blend {
public:
    bool smodifycol(OctTraversBlend& b, float) const override {
        *b.filter = rgb(b.filter->r * 0.5f, b.filter->g * 0.5f, b.filter->b * 0.5f);
        at.push_back(b.ray->hitPoint);
        return true;
    }
    mutable std::vector<vec> at;
};

// A shadow segment through an instance doubled about (10, 0, 0): the node's unit sphere is
// crossed in the node's space, once for every surface the segment passes.
TEST_F(InstanceTest, ShadowSegmentsPassTheNodesBlendsInTheInstancesSpace) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    spheres.emplace_back(new ShapeSphere(vec(0, 0, 0), 1.0f));
    HalfBlend half;
    ASSERT_NE(node->addObject(spheres.back().get(), nullptr, &half, 0), nullptr);
    sh_node* s = scene->allocShNode(node->node, vec(10, 0, 0), scaled(axis::identity(), vec(2, 2, 2)),
                                    nullptr, 0, nullptr);
    ASSERT_NE(s, nullptr);
    frame();
    RayRoot root;
    ShapeObject noHit{};
    root.noHit = &noHit;
    struct Case {
        float length; // world distance from (10, 0, -10) along +z
        float filter;
        size_t crossings;
    } cases[] = {{20.0f, 0.25f, 2}, {9.0f, 0.5f, 1}, {7.0f, 1.0f, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.length);
        half.at.clear();
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = vec(10, 0, -10);
        r.direction = vec(0, 0, 1);
        r.root = &root;
        r.dist = c.length;
        rgb filter(1, 1, 1);
        OctTraversBlend b{&r, &filter};
        EXPECT_TRUE(s->blending(b));
        EXPECT_FLOAT_EQ(filter.r, c.filter);
        ASSERT_EQ(half.at.size(), c.crossings);
        if (c.crossings) expectNear(half.at[0], vec(0, 0, -1));
        EXPECT_EQ(sh_node::nestingOfThread(), 0);
    }
}

// Counts what the templates hand it and moves every instance one unit up.
class CountingTransformers : public InstanceTransformers {
public:
    void init_seed(int seed) override { seeds.push_back(seed); }
    void transform(InstanceAddData& d, void const* point) override {
        points.push_back(point);
        d.position.z += 1.0f;
    }
    std::vector<int> seeds;
    std::vector<void const*> points;
};

std::vector<sh_node*> instancesOf(ObjectHolder* g) {
    std::vector<sh_node*> out;
    MultiAllocatorSmallBase::Pointer p;
    if (!g->objects.init_firstl(&p)) return out;
    for (ShapeObject* o = g->objects.current(&p); o; o = g->objects.next(&p))
        out.push_back(static_cast<sh_node*>(o->shape));
    return out;
}

// Values per point: position (0..2), scale (3..5), colour (6..9), seed (10).
TEST_F(InstanceTest, OneInstancePerPointOfAVertexMap) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    sphere(node, vec(0, 0, 0), 1.0f);
    VmapNDim map;
    map.resize(11, 3);
    double const rows[3][11] = {
        {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 7},
        {0, 2, 0, 2, 3, 4, 0.5, 1, 1, 1, 8},
        {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 9}, // white again after a colour: no filter
    };
    for (int i = 0; i < 3; i++)
        map.storeSample(uint64_t(i), 0, rows[i]);
    ShapeNode* target = node->node;
    CountingTransformers t;
    vmap_instance_info info{scaled(axis::identity(), vec(2, 2, 2)),
                            vec(10, 0, 0),
                            &target,
                            &t,
                            0,
                            &map,
                            {vmap_instance_info::packOffsets(0, -1), vmap_instance_info::packOffsets(3, 6)},
                            10};
    EXPECT_EQ(addInstancesFromVmap(scene, info), 1);
    EXPECT_EQ(t.seeds, (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(t.points, (std::vector<void const*>{nullptr, nullptr, nullptr}));
    std::vector<sh_node*> made = instancesOf(scene);
    ASSERT_EQ(made.size(), 3u);
    // Position (point + transformer's lift) x template axes + template position.
    expectNear(made[0]->node->info.position, vec(12, 0, 2));
    expectNear(made[1]->node->info.position, vec(10, 4, 2));
    expectNear(made[2]->node->info.position, vec(10, 0, 8));
    expectNear(made[0]->node->info.scale, vec(2, 2, 2));
    expectNear(made[1]->node->info.scale, vec(4, 6, 8));
    EXPECT_EQ(made[0]->node->extras[1], nullptr);
    ASSERT_NE(made[1]->node->extras[1], nullptr);
    TextureColor const* c = *static_cast<TextureColor**>(made[1]->node->extras[1]);
    EXPECT_EQ(c->value.r, 0.5f);
    EXPECT_EQ(c->value.g, 1.0f);
    EXPECT_EQ(made[2]->node->extras[1], nullptr);
    EXPECT_EQ(target->instanceCount, 3);

    // Without rotation and scale every instance has the template's axes; without a group the
    // points are still walked.
    info.offsets[1] = vmap_instance_info::packOffsets(-1, -1);
    info.seedOffset = -1;
    EXPECT_EQ(addInstancesFromVmap(nullptr, info), 1);
    EXPECT_EQ(t.points.size(), 6u);
    EXPECT_EQ(t.seeds.size(), 3u);
    EXPECT_EQ(addInstancesFromVmap(scene, info), 1);
    made = instancesOf(scene);
    ASSERT_EQ(made.size(), 6u);
    expectNear(made[4]->node->info.scale, vec(2, 2, 2));
    EXPECT_EQ(made[4]->node->info.axes, axis::identity());
    // Offsets past the point's values count as absent; without a position nothing is placed.
    info.offsets[0] = vmap_instance_info::packOffsets(9, -1);
    EXPECT_EQ(addInstancesFromVmap(scene, info), 1);
    EXPECT_EQ(instancesOf(scene).size(), 6u);
}

// A quad (grouped after the marker's polygons, so its points come first) and a marker: the
// triangle 0 1 2 and the line 0 3 in polygon group 5.
TEST_F(InstanceTest, OneInstancePerPointOfAMeshAndOneForEachMarker) {
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    sphere(node, vec(0, 0, 0), 1.0f);
    MeshExt mesh;
    meshtest::setPoints(mesh, meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 2),
                                                   vec(5, 0, 0), vec(6, 0, 0), vec(6, 1, 0), vec(5, 1, 0)}));
    meshtest::addPoly(mesh, {0, 1, 2}, 0, 5);
    meshtest::addPoly(mesh, {0, 3}, 0, 5);
    meshtest::addPoly(mesh, {4, 5, 6, 7}, 3, 0);
    int tagWords[2] = {0, 0};
    void* entries[2] = {&tagWords[0], &tagWords[1]};
    MeshNodeExtras extras{node->node, entries, 2};
    CountingTransformers t;
    MeshInstanceInfo info{axis::identity(), vec(0, 0, 10), &extras, &t, 0, &mesh};

    struct MarkerSpy : InstanceTransformers {
        void init_seed(int) override {}
        void transform(InstanceAddData& d, void const*) override {
            markers.push_back(d.marker);
            if (d.marker) frame = d.markerAxes;
        }
        std::vector<int> markers;
        axis frame;
    } spy;
    info.transformers = &spy;
    EXPECT_EQ(addInstancesFromMesh(scene, info), 1);
    EXPECT_EQ(spy.markers, (std::vector<int>{0, 0, 0, 0, 1}));
    // Rows B - P, L - P, A - P.
    EXPECT_EQ(spy.frame, axis(vec(0, 1, 0), vec(0, 0, 2), vec(1, 0, 0)));
    std::vector<sh_node*> made = instancesOf(scene);
    ASSERT_EQ(made.size(), 5u);
    for (int i = 0; i < 4; i++) {
        vec p = made[size_t(i)]->node->info.position;
        EXPECT_TRUE(p.x == 5.0f || p.x == 6.0f) << i;
        EXPECT_EQ(p.z, 10.0f);
        // Tag 3 is beyond the table: the last entry.
        EXPECT_EQ(made[size_t(i)]->node->extras[1], &tagWords[1]);
    }
    expectNear(made[4]->node->info.position, vec(0, 0, 10));
    EXPECT_EQ(made[4]->node->extras[1], &tagWords[0]);

    // Without a group the transformers still see every point that would get an instance.
    info.transformers = &t;
    EXPECT_EQ(addInstancesFromMesh(nullptr, info), 1);
    EXPECT_EQ(t.points.size(), 5u);
    EXPECT_EQ(instancesOf(scene).size(), 5u);
}

} // namespace

namespace {

// Render threads tracing at once through instances: one node of many spheres placed plainly,
// clipped (a texture that keeps every hit) and nested inside another node. The node octrees
// grow their leaves as the rays need them (ray cache), so threads meet in them; each thread
// must see what one thread alone sees (run under ThreadSanitizer in its own build).
TEST_F(InstanceTest, RenderThreadsTraceThroughInstancesAtOnce) {
    int result = 1;
    std::string said = run("threads 4;", &result);
    ASSERT_EQ(result, 0) << said;
    ObjectHolder* node = sh().add_oh("node", nullptr, 1);
    ObjectHolder* outer = sh().add_oh("outer", nullptr, 1);
    ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
    node->node->nestingLimit = 2;
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            sphere(node, vec(0.4f * i, 0.4f * j, 0.1f * float((i * j) % 3)), 0.15f);
    TextureColor keep(rgba(0.2f, 0.2f, 0.2f, 1.0f));
    ASSERT_NE(scene->allocShNode(node->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    ASSERT_NE(scene->allocShNode(node->node, vec(3, 0, 0), scaled(axis::identity(), vec(1.5f, 1, 1)), &keep,
                                 0, nullptr),
              nullptr);
    ASSERT_NE(outer->allocShNode(node->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    ASSERT_NE(scene->allocShNode(outer->node, vec(0, 3, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    GroupOctree* tree = frame();
    ASSERT_NE(tree, nullptr);

    std::vector<vec> from;
    for (int i = 0; i < 48; i++)
        for (int j = 0; j < 48; j++)
            from.push_back(vec(-0.5f + 0.14f * i, -0.5f + 0.14f * j, -10));
    int const threads = w->scene()->threads();
    ASSERT_EQ(threads, 4);
    auto traceAll = [&](int thread, int step, std::vector<float>& out) {
        RayRoot root(thread, 0);
        ShapeObject noHit{};
        root.noHit = &noHit;
        for (size_t k = size_t(thread); k < from.size(); k += size_t(step)) {
            OctTravers r;
            std::memset(static_cast<void*>(&r), 0, sizeof(r));
            r.origin = from[k];
            r.direction = vec(0, 0, 1);
            r.root = &root;
            tree->tree->collide(r, 1000.0f);
            out[k] = r.hitShape ? r.dist : -1.0f;
        }
    };
    std::vector<float> together(from.size()), alone(from.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] { traceAll(t, threads, together); });
    for (std::thread& worker : workers)
        worker.join();
    traceAll(0, 1, alone);
    int hits = 0;
    for (size_t k = 0; k < from.size(); k++) {
        EXPECT_EQ(together[k], alone[k]) << "ray " << k;
        hits += alone[k] >= 0.0f;
    }
    EXPECT_GT(hits, 100);
    scene->removeGeometry(0);
    outer->removeGeometry(0);
}

} // namespace

namespace {

// A chain of instance groups, each holding an instance of the one before, under a nesting
// setting far beyond any stack: nodes take the setting only up to their limit, so a ray down the
// chain stops there instead of recursing through every level, and a chain within the limit is
// traced to its end.
TEST_F(InstanceTest, TheNestingSettingIsBoundedByTheNodesLimit) {
    w->scene()->sett().instanceRecurse = 1 << 30;
    // The thread sanitizer shadows every group's memory in mappings of its own, and a chain of
    // 20000 groups runs out of the mappings a process may have: there a shorter one, still far
    // past the limit.
#if defined(__SANITIZE_THREAD__)
    int const longChain = 2000;
#else
    int const longChain = 20000;
#endif
    for (int length : {ShapeNode::maxNestingLimit, longChain}) {
        SCOPED_TRACE(length);
        std::vector<ObjectHolder*> chain;
        for (int k = 0; k < length; k++) {
            chain.push_back(sh().add_oh(("link" + std::to_string(k)).c_str(), nullptr, 1));
            ASSERT_EQ(chain.back()->node->nestingLimit, ShapeNode::maxNestingLimit);
            if (k == 0)
                sphere(chain[0], vec(0, 0, 0), 1.0f);
            else
                ASSERT_NE(chain[k]->allocShNode(chain[k - 1]->node, vec(0, 0, 0), axis::identity(), nullptr,
                                                0, nullptr),
                          nullptr);
        }
        ObjectHolder* scene = sh().add_oh("scene", nullptr, 0);
        ASSERT_NE(scene->allocShNode(chain.back()->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr),
                  nullptr);
        GroupOctree* tree = frame();
        ASSERT_NE(tree, nullptr);
        // The scene's instance is the first level; the sphere lies `length` levels down.
        EXPECT_EQ(trace(tree, vec(0, 0, -10), vec(0, 0, 1)).hit, length <= ShapeNode::maxNestingLimit);
        sh().flush();
        scene->removeGeometry(0);
        sh().del_oh("scene");
        for (int k = length - 1; k >= 0; k--) {
            chain[size_t(k)]->removeGeometry(0);
            sh().del_oh(("link" + std::to_string(k)).c_str());
        }
    }
}

} // namespace
