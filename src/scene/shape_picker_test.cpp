// The area picker over object groups: which objects take part, the probabilities written into
// them, picking in proportion to area, and the scene store's pickers over its groups and nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "instance/test_support/script_run_fixture.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "scene/shape_picker.h"
#include "shapes/shape_rectangle.h"
#include "surfaces/surface.h"

namespace {

class MapSurface : public Surface {
public:
    explicit MapSurface(int uses) : uses(uses) {}
    int usesMap(ShapeObject const*) const override { return uses; }
    int uses;
};

// Rectangles of the given edge lengths, kept alive for the groups that hold them.
struct Rects {
    ShapeRectangle* make(float w, float h) {
        store.emplace_back();
        store.back().init(vec(0, 0, 0), vec(w, 0, 0), vec(0, h, 0), 0);
        return &store.back();
    }
    std::deque<ShapeRectangle> store;
};

constexpr int kTaken = 0x800;    // a bit of both modes' masks
constexpr int kModeZero = 0x4;   // a bit of mode 0's mask only (0xC3D, not 0xC00)
constexpr int kOutside = 0x1000; // a bit of neither

TEST(ShapePicker, PicksObjectsInProportionToTheirAreas) {
    // Rectangles of areas 1, 2 and 7 among objects outside the mask (one of them far larger):
    // the probabilities are 0.1, 0.2 and 0.7, and many uniform draws find each rectangle that
    // often (binomial counts within 5 sigma); the others are never picked and keep 0.
    Rects rects;
    MapSurface in(kTaken | kOutside), out(kOutside);
    ObjectHolder first, second;
    ShapeObject* big = first.addObject(rects.make(10, 10), &out, nullptr, 0);
    ShapeObject* a = first.addObject(rects.make(1, 1), &in, nullptr, 0);
    ShapeObject* b = first.addObject(rects.make(1, 2), &in, nullptr, 0);
    ShapeObject* c = second.addObject(rects.make(7, 1), &in, nullptr, 0);
    ShapeObject* small = second.addObject(rects.make(1, 1), &out, nullptr, 0);
    first.octNext = &second; // a chain of two groups, as an octree links them

    ShapePicker p;
    p.create(abstract_iterator(&first, true), kTaken);
    ASSERT_EQ(p.count, 3u);
    ShapeObject* objects[3] = {a, b, c};
    double const expect[3] = {0.1, 0.2, 0.7};
    double cumulative = 0;
    for (int i = 0; i < 3; i++) {
        cumulative += expect[i];
        EXPECT_EQ(p.table[i].object, objects[i]);
        EXPECT_NEAR(objects[i]->pickProbability, expect[i], 1e-6);
        EXPECT_NEAR(p.table[i].sort_float(), cumulative, 1e-6);
    }
    EXPECT_EQ(big->pickProbability, 0.0f);
    EXPECT_EQ(small->pickProbability, 0.0f);

    const int n = 200000;
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int counts[3] = {0, 0, 0};
    for (int k = 0; k < n; k++) {
        uint64_t i = p.pick(uniform(gen));
        ASSERT_LT(i, 3u);
        counts[i]++;
    }
    for (int i = 0; i < 3; i++) {
        double sigma = std::sqrt(n * expect[i] * (1 - expect[i]));
        EXPECT_NEAR(counts[i], n * expect[i], 5 * sigma) << "rectangle " << i;
    }
    // The ends of the unit interval.
    EXPECT_EQ(p.pick(0.0f), 0u);
    EXPECT_EQ(p.pick(1.0f), 2u);
    first.octNext = nullptr;
}

TEST(ShapePicker, ModesMasksAndEmptyPickers) {
    // Mode 0 takes 0xC3D, mode 1 0xC00, any other mode nothing; a picker that took nothing is
    // not kept.
    Rects rects;
    MapSurface shared(kTaken), modeZeroOnly(kModeZero), outside(kOutside);
    ObjectHolder g;
    ShapeObject* s = g.addObject(rects.make(1, 3), &shared, nullptr, 0);
    ShapeObject* c = g.addObject(rects.make(1, 1), &modeZeroOnly, nullptr, 0);
    g.addObject(rects.make(2, 2), &outside, nullptr, 0);
    struct Case {
        char mode;
        uint64_t count;
        float shared, caustics;
    };
    Case const cases[] = {{0, 2, 0.75f, 0.25f}, {1, 1, 1.0f, 0.0f}, {2, 0, 0, 0}, {-1, 0, 0, 0}};
    for (Case const& k : cases) {
        ShapePicker* p = abstract_iterator(&g).createPicker(k.mode);
        if (k.count == 0) {
            EXPECT_EQ(p, nullptr) << "mode " << int(k.mode);
            continue;
        }
        ASSERT_NE(p, nullptr) << "mode " << int(k.mode);
        EXPECT_EQ(p->count, k.count);
        EXPECT_FLOAT_EQ(s->pickProbability, k.shared) << "mode " << int(k.mode);
        // An object the earlier mode took, and this one does not, loses its old share.
        EXPECT_FLOAT_EQ(c->pickProbability, k.caustics) << "mode " << int(k.mode);
        delete p;
    }
    ObjectHolder none;
    none.addObject(rects.make(1, 1), &outside, nullptr, 0);
    EXPECT_EQ(abstract_iterator(&none).createPicker(0), nullptr);
    ObjectHolder nothing;
    EXPECT_EQ(abstract_iterator(&nothing).createPicker(0), nullptr);

    // Rebuilding over groups where nothing qualifies (mask 0 here) keeps the old table.
    ShapePicker p;
    p.create(abstract_iterator(&g), shapePickerMaskMode0);
    ASSERT_EQ(p.count, 2u);
    ShapePickerElement* before = p.table;
    p.create(abstract_iterator(&g), 0);
    EXPECT_EQ(p.table, before);
    EXPECT_EQ(p.count, 2u);
    EXPECT_FLOAT_EQ(s->pickProbability, 0.75f);
}

TEST(ShapePicker, FilledByTheCallerThenProbabilities) {
    // Elements filled by hand get shares of their areas; a table whose total area is 0 divides
    // by 1, leaving every value at its plain area sum (0).
    Rects rects;
    MapSurface any(kTaken);
    ObjectHolder g;
    ShapeObject* a = g.addObject(rects.make(1, 1), &any, nullptr, 0);
    ShapeObject* b = g.addObject(rects.make(3, 1), &any, nullptr, 0);
    ShapeObject* flat = g.addObject(rects.make(0, 1), &any, nullptr, 0);
    ShapePicker p;
    ASSERT_TRUE(p.alloc(2));
    p.table[0].object = b;
    p.table[1].object = a;
    p.initProbabilities();
    EXPECT_FLOAT_EQ(b->pickProbability, 0.75f);
    EXPECT_FLOAT_EQ(a->pickProbability, 0.25f);
    EXPECT_FLOAT_EQ(p.table[0].cumulative, 0.75f);
    EXPECT_FLOAT_EQ(p.table[1].cumulative, 1.0f);

    ASSERT_TRUE(p.alloc(1));
    p.table[0].object = flat;
    p.initProbabilities();
    EXPECT_EQ(flat->pickProbability, 0.0f);
    EXPECT_EQ(p.table[0].cumulative, 0.0f);
    ASSERT_TRUE(p.alloc(0));
    EXPECT_TRUE(p.empty());
}

class ScenePickers : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
    // Outlive the instance's groups, which are freed when the test ends.
    Rects rects;
    MapSurface taken{kTaken}, outside{kOutside}, inAndOut{kTaken | kOutside};
};

TEST_F(ScenePickers, SceneAndNodePickersAreBuiltAndFreedTogether) {
    ObjectHolder* def = sh().uh();
    ObjectHolder* other = sh().add_oh("g", nullptr, 0);
    ObjectHolder* noded = sh().add_oh("n", nullptr, 1);
    ObjectHolder* bare = sh().add_oh("m", nullptr, 1);
    ASSERT_NE(noded->node, nullptr);
    ASSERT_NE(bare->node, nullptr);
    ShapeObject* a = def->addObject(rects.make(1, 1), &taken, nullptr, 0);
    ShapeObject* b = other->addObject(rects.make(3, 1), &taken, nullptr, 0);
    ShapeObject* inNode = noded->addObject(rects.make(5, 5), &taken, nullptr, 0);
    bare->addObject(rects.make(1, 1), &outside, nullptr, 0);

    // The scene's picker covers the global octree's groups only; each node has its own, and a
    // node with nothing to pick has none.
    EXPECT_EQ(sh().initGeometryPickers(1), 1);
    ASSERT_NE(sh().shapePicker, nullptr);
    EXPECT_EQ(sh().shapePicker->count, 2u);
    EXPECT_FLOAT_EQ(a->pickProbability, 0.25f);
    EXPECT_FLOAT_EQ(b->pickProbability, 0.75f);
    ASSERT_NE(noded->node->shapePicker, nullptr);
    EXPECT_EQ(noded->node->shapePicker->count, 1u);
    EXPECT_FLOAT_EQ(inNode->pickProbability, 1.0f);
    EXPECT_EQ(bare->node->shapePicker, nullptr);
    EXPECT_EQ(bare->node->initShapePicker(1), 1);
    EXPECT_EQ(bare->node->shapePicker, nullptr);

    sh().freeGeometryPickers();
    EXPECT_EQ(sh().shapePicker, nullptr);
    EXPECT_EQ(noded->node->shapePicker, nullptr);

    // With nothing to pick in the global groups the scene has no picker, and the nodes are left
    // as they were.
    EXPECT_EQ(sh().initGeometryPickers(1), 1);
    taken.uses = kOutside;
    EXPECT_EQ(sh().initGeometryPickers(1), 0);
    EXPECT_EQ(sh().shapePicker, nullptr);
    EXPECT_NE(noded->node->shapePicker, nullptr);
    // A flush of the store frees every picker.
    taken.uses = kTaken;
    EXPECT_EQ(sh().initGeometryPickers(0), 1);
    sh().flush();
    EXPECT_EQ(sh().shapePicker, nullptr);
    EXPECT_EQ(noded->node->shapePicker, nullptr);
}

TEST_F(ScenePickers, APassingSurfaceIsMetThroughInstancesAtAnyDepth) {
    // The scene's picker walks only the global octree's groups: a pane that lets rays through
    // inside a node is met through the instance that places it, whose surface tells what the
    // node's own surfaces (and those of the nodes it places in turn) use.
    ObjectHolder* def = sh().uh();
    ObjectHolder* window = sh().add_oh("window", nullptr, 1);
    ObjectHolder* frame = sh().add_oh("frame", nullptr, 1);
    ASSERT_NE(window->node, nullptr);
    ASSERT_NE(frame->node, nullptr);
    def->addObject(rects.make(1, 1), &taken, nullptr, 0);
    ShapeObject* pane = window->addObject(rects.make(2, 2), &taken, nullptr, 0);
    ASSERT_NE(frame->allocShNode(window->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    ASSERT_NE(def->allocShNode(frame->node, vec(0, 0, 0), axis::identity(), nullptr, 0, nullptr), nullptr);
    // Nothing passes rays yet.
    ASSERT_EQ(sh().initGeometryPickers(0), 1);
    EXPECT_FALSE(sh().shapePicker->metPassingSurface);
    // The pane, two instances down, now passes them.
    pane->surface = &inAndOut;
    window->invalidateSurfaceFlags();
    frame->invalidateSurfaceFlags();
    ASSERT_EQ(sh().initGeometryPickers(0), 1);
    EXPECT_TRUE(sh().shapePicker->metPassingSurface);
    sh().freeGeometryPickers();
}

} // namespace
