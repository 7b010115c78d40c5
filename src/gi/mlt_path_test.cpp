#include "gi/mlt_path.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gi/gi_test_support.h"
#include "gi/mlt_engine.h"
#include "gi/test_support/mlt_scene.h"

namespace {

// Links vertices in the order given.
void link(path& p, std::vector<p_ver*> const& order) {
    p.head = order.empty() ? nullptr : order.front();
    p.tail = order.empty() ? nullptr : order.back();
    for (size_t i = 0; i < order.size(); i++) {
        order[i]->prev = i ? order[i - 1] : nullptr;
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
}

// The chance field of the vertices head to tail (the tests use it as an identity).
std::vector<float> ids(path const& p) {
    std::vector<float> out;
    for (p_ver const* v = p.head; v; v = v->next) {
        out.push_back(v->chance);
        if (v->next) {
            EXPECT_EQ(v->next->prev, v);
        }
    }
    return out;
}

TEST(Path, VertexIndexAndClosedPaths) {
    TestElement background(18), camera(45), light(13), surface(11);
    p_ver v[4]{};
    path p{};

    // Camera path from the background to the camera: closed, the last vertex not usable.
    v[0].el = &background;
    v[1].el = &surface;
    v[2].el = &camera;
    link(p, {&v[0], &v[1], &v[2]});
    p.createpvc();
    ASSERT_NE(p.index, nullptr);
    EXPECT_EQ(p.index->count, 3);
    EXPECT_TRUE(p.index->closed);
    EXPECT_EQ(p.index->usable, 2);
    EXPECT_EQ(p.index->items[1], &v[1]);

    // A light path is never closed, even when it reaches the camera.
    v[0].el = &light;
    p.createpvc();
    EXPECT_FALSE(p.index->closed);
    EXPECT_EQ(p.index->usable, 3);
    // An emitter head without the camera at the tail is open too.
    v[0].el = &background;
    v[2].el = &surface;
    p.createpvc();
    EXPECT_FALSE(p.index->closed);

    path empty{};
    empty.createpvc();
    EXPECT_EQ(empty.index->items, nullptr);
    EXPECT_EQ(empty.index->usable, 0);
    EXPECT_EQ(empty.index->count, 0);
    empty.freepvc();
    p.freepvc();
    EXPECT_EQ(p.index, nullptr);
}

TEST(Path, CopyIntoTheEngineArena) {
    mlt_engine engine(4, 1);
    p_ver_arena arena;
    engine.setVertexArena(&arena);
    RayRoot rootA, rootB;
    TestElement e;
    p_ver src[2]{};
    path s{};
    s.owner = &engine;
    link(s, {&src[0], &src[1]});
    for (int i = 0; i < 2; i++) {
        p_ver& v = src[i];
        v.ray.origin = vec(float(i), 1, 2);
        v.ray.Ng = vec(0, 0, 1);
        v.ray.N = vec(0, 1, 0);
        v.ray.Ns = vec(1, 0, 0);
        v.ray.direction = vec(0, 0, -1);
        v.ray.root = i ? &rootB : &rootA;
        v.ray.flags = 0x8004;
        v.brdf = rgb(0.5f, 0.5f, 0.5f);
        v.geom = 0.125f;
        v.el = &e;
        v.chance = float(i + 1);
        v.elChance = 0.5f;
        v.elWeight = 2.0f;
        v.chanceFwd = 7.0f;
        v.flags = 15;
    }
    // The second lies in an instance: its placement goes with it, and the flag that marks it.
    src[1].ray.flags |= RAYF_INSTANCE;
    src[1].ray.instance = OsetRenderInfo{vec(0, 3, 0), vec(2, 2, 2), axis::identity()};
    path d{};
    d.copy(&s);
    EXPECT_EQ(d.owner, &engine);
    EXPECT_EQ(ids(d), (std::vector<float>{1.0f, 2.0f}));
    p_ver* c = d.head;
    EXPECT_NE(c, &src[0]);
    EXPECT_EQ(d.tail, c->next);
    EXPECT_EQ(c->ray.origin, vec(0, 1, 2));
    EXPECT_EQ(c->ray.N, vec(0, 1, 0));
    EXPECT_EQ(c->ray.direction, vec(0, 0, -1));
    EXPECT_EQ(c->brdf.g, 0.5f);
    EXPECT_EQ(c->geom, 0.125f);
    EXPECT_EQ(c->el, &e);
    EXPECT_EQ(c->elWeight, 2.0f);
    EXPECT_EQ(c->ray.root, &rootA);
    EXPECT_EQ(d.tail->ray.root, &rootB);
    EXPECT_EQ(c->ray.flags, 0x30000u);
    EXPECT_EQ(d.tail->ray.flags, 0x30000u | RAYF_INSTANCE);
    EXPECT_EQ(d.tail->ray.instance.position, vec(0, 3, 0));
    EXPECT_EQ(d.tail->ray.instance.scale, vec(2, 2, 2));
    // Not carried by a plain copy.
    EXPECT_EQ(c->chanceFwd, 0.0f);
    EXPECT_EQ(c->flags, 0);
    EXPECT_EQ(c->ray.Ns, vec(0, 0, 0));

    // Fresh arena records start as new rays.
    p_ver* fresh = engine.vertexArena()->alloc();
    EXPECT_EQ(fresh->ray.flags, 0x30000u);
    EXPECT_EQ(fresh->ray.leaf, nullptr);
    path_arena paths;
    path* rec = paths.alloc();
    EXPECT_EQ(rec->index, nullptr);
    rec->copy(&s);
    rec->createpvc(); // released with the arena's frame
}

// A light path starts on a record that held another vertex (the path mutations reuse theirs):
// the light's pick sees no choice of an earlier light group and no instance placement, which an
// instance's lights would compose their own with.
TEST(Path, ALightPathStartsFromAClearedRecord) {
    struct Recorder : mlttest::SquareLight {
        using SquareLight::SquareLight;
        float pathPick(p_ver* v) const override {
            seen = *v;
            return SquareLight::pathPick(v);
        }
        mutable p_ver seen{};
    } light(vec(0, 1, 0), vec(0, -1, 0), vec(1, 0, 0), vec(0, 0, 1), 1.0f, rgb(1, 1, 1));
    mlttest::TestHost host(4, 4);
    host.light(&light);
    RayRoot root(0, 5);
    TestElement other;
    p_ver v{};
    v.ray.root = &root;
    v.ray.flags = p_ver::freshRayFlags | RAYF_INSTANCE;
    v.ray.instance = OsetRenderInfo{vec(0, 3, 0), vec(2, 2, 2), axis::identity()};
    v.picked = &other;
    v.pickWeight = 0.25f;
    v.groupEntry = 3;
    path p{};
    p.root = &root;
    p.start_light(host.picker, &v);
    EXPECT_EQ(light.seen.ray.flags & RAYF_INSTANCE, 0u);
    EXPECT_EQ(light.seen.picked, nullptr);
    EXPECT_EQ(light.seen.pickWeight, 1.0f);
    EXPECT_EQ(light.seen.groupEntry, 0u);
    EXPECT_EQ(v.el, &light);
    EXPECT_EQ(v.chance, 1.0f);
}

// A chain whose list order differs from its block order: 2 0 4 1 3.
struct Chain : testing::Test {
    p_ver block[5]{};
    path_ext p{};
    void SetUp() override {
        for (int i = 0; i < 5; i++)
            block[i].chance = float(i);
        p.block = block;
        p.count = 5;
        link(p, {&block[2], &block[0], &block[4], &block[1], &block[3]});
    }
};

TEST_F(Chain, RemovingKeepsTheBlockDense) {
    struct Case {
        int remove;
        std::vector<float> order;
        float returnedId; // -1: none
        int returnedRecord;
    } cases[] = {
        {0, {2, 4, 1, 3}, 4, 0},   // record 4 moves into record 0, and was the follower
        {4, {2, 0, 1, 3}, 1, 1},   // the last record itself: nothing moves
        {2, {0, 4, 1, 3}, 0, 0},   // the head: the follower becomes the head; record 4 moves to 2
        {3, {2, 0, 4, 1}, -1, -1}, // the tail: record 4 moves into record 3
        {1, {2, 0, 4, 3}, 3, 3},   // follower 3 stays where it is
    };
    for (auto const& c : cases) {
        SetUp();
        p_ver* r = p.path_remnode(&block[c.remove]);
        SCOPED_TRACE(c.remove);
        EXPECT_EQ(p.count, 4);
        EXPECT_EQ(ids(p), c.order);
        for (p_ver* v = p.head; v; v = v->next)
            EXPECT_LT(v - block, 4); // every vertex in the first count records
        EXPECT_EQ(p.tail->next, nullptr);
        EXPECT_EQ(p.head->prev, nullptr);
        if (c.returnedId < 0) {
            EXPECT_EQ(r, nullptr);
        } else {
            EXPECT_EQ(r, &block[c.returnedRecord]);
            EXPECT_EQ(r->chance, c.returnedId);
        }
    }
}

TEST_F(Chain, MovedRecordCarriesItsDensities) {
    block[4].chanceFwd = 0.5f;
    block[4].chanceBwd = 0.25f;
    block[4].flags = 27;
    block[4].ray.origin = vec(4, 4, 4);
    p.path_remnode(&block[1]);
    EXPECT_EQ(block[1].chance, 4.0f);
    EXPECT_EQ(block[1].chanceFwd, 0.5f);
    EXPECT_EQ(block[1].chanceBwd, 0.25f);
    EXPECT_EQ(block[1].flags, 27);
    EXPECT_EQ(block[1].ray.origin, vec(4, 4, 4));
}

TEST(PathLenInfo, ResponsesAndGeometry) {
    TestElement light(13), surface(11), camera(45);
    p_ver v[3]{};
    v[0].el = &light;
    v[0].ray.origin = vec(0, 0, 0);
    v[0].ray.Ng = vec(0, 0, 1);
    v[1].el = &surface;
    v[1].ray.origin = vec(0, 3, 4);
    v[1].ray.Ng = vec(0, 0, -1);
    v[2].el = &camera;
    v[2].ray.origin = vec(0, 3, 4); // on top of v[1]: no edge
    v[2].geom = 9.0f;
    for (p_ver& x : v)
        x.elWeight = 1.0f;
    v[1].geom = 5.0f;
    path p{};
    link(p, {&v[0], &v[1], &v[2]});
    path_leninfo info{1, &p, nullptr};
    info.count_brdf_G();
    EXPECT_EQ(v[0].brdf.r, 1.0f); // first vertex on a light
    EXPECT_EQ(v[1].brdf.b, 2.0f);
    EXPECT_EQ(v[2].brdf.g, 0.25f);
    // Distance 5, cosines 0.8 and -0.8.
    EXPECT_NEAR(v[0].geom, 0.64f / 25.0f, 1e-7f);
    EXPECT_EQ(v[1].geom, 0.0f);
    EXPECT_EQ(v[2].geom, 9.0f); // no next: kept
}

TEST(PathLenInfo, Statistics) {
    TestElement background(18), camera(45), light(13);
    p_ver a[3]{}, b[2]{};
    a[0].el = &background;
    a[1].el = &light;
    a[2].el = &camera;
    b[0].el = &light;
    b[1].el = &camera;
    path paths[2]{};
    link(paths[0], {&a[0], &a[1], &a[2]});
    link(paths[1], {&b[0], &b[1]});
    LineCatcher out;
    path_leninfo info{2, paths, nullptr};
    info.displaystats("Camera", out);
    path_leninfo none{0, nullptr, nullptr};
    none.displaystats("Light", out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "*** Camera Paths:2 AvgLen:2.500 Closed:50% ");
    EXPECT_EQ(out.lines[1], "*** Light No paths");
}

TEST(DiscreteDistribution, EntriesSortByCumulativeWeight) {
    drv_disc_entry<int> e[3];
    float cumulative[] = {0.75f, 0.25f, 1.000001f};
    for (int i = 0; i < 3; i++) {
        e[i].value = i;
        e[i].weight = 0.0f;
        e[i].cumulative = cumulative[i];
    }
    _comparable_ptr order[3] = {&e[0], &e[1], &e[2]};
    QuickSorter::doQuickSort(static_cast<const QuickSorter*>(nullptr), order, 3);
    EXPECT_EQ(static_cast<drv_disc_entry<int>*>(order[0])->value, 1);
    EXPECT_EQ(static_cast<drv_disc_entry<int>*>(order[1])->value, 0);
    EXPECT_EQ(static_cast<drv_disc_entry<int>*>(order[2])->value, 2);
    EXPECT_EQ(e[2].sort_float(), 1.000001f);
    EXPECT_EQ(e[0].compare(e[0], nullptr), 0);
}

TEST(SampleBuffer, FlushesAndCounts) {
    mlttest::TestHost host(4, 4);
    mlt_engine engine(4, 1);
    ASSERT_TRUE(engine.init(&host));
    mlt_thread thread{&engine};
    auto* b = new mlt_engine::mlt_sample_buffer(&thread);

    // Entries with a coordinate at 0 or below are dropped at the flush, but counted.
    b->addsample(vec2d(1.5f, 2.5f), rgb(1, 2, 3));
    b->addsample(vec2d(0.0f, 2.5f), rgb(5, 5, 5));
    b->addsample(vec2d(1.2f, -1.0f), rgb(5, 5, 5));
    b->addsample(vec2d(1.9f, 2.1f), rgb(1, 1, 1));
    b->mutations = 4;
    b->accepted = 3;
    EXPECT_TRUE(engine.addstatssamples_safe(*b, 0));
    EXPECT_EQ(host.bitmap.at(1, 2).r, 2.0f);
    EXPECT_EQ(host.bitmap.at(1, 2).b, 4.0f);
    EXPECT_EQ(host.bitmap.at(0, 2).r, 0.0f);
    EXPECT_EQ(engine.mutationCount(), 4u);
    EXPECT_EQ(engine.acceptedCount(), 3u);

    // A held mutex: a non-blocking flush fails and changes nothing.
    engine.mutex.lock();
    EXPECT_FALSE(engine.addstatssamples_safe(*b, 0));
    engine.mutex.unlock();
    EXPECT_EQ(engine.mutationCount(), 4u);
    delete b;
}

TEST(SampleBuffer, TriesAfterThresholdEveryPeriodAndWaitsWhenFull) {
    mlttest::TestHost host(4, 4);
    mlt_engine engine(4, 1);
    ASSERT_TRUE(engine.init(&host));
    mlt_thread thread{&engine};
    auto* b = new mlt_engine::mlt_sample_buffer(&thread);

    // With the mutex free: additions 501 to 600 count down from 100; the 601st flushes the 600
    // entries before it is stored.
    for (int i = 0; i < 600; i++)
        b->addsample(vec2d(1.5f, 1.5f), rgb(1, 0, 0));
    EXPECT_EQ(b->used, 600);
    EXPECT_EQ(b->countdown, 0);
    EXPECT_EQ(host.bitmap.at(1, 1).r, 0.0f);
    b->addsample(vec2d(1.5f, 1.5f), rgb(1, 0, 0));
    EXPECT_EQ(b->used, 1);
    EXPECT_EQ(host.bitmap.at(1, 1).r, 600.0f);

    // With the mutex held every try fails: the countdown restarts and the entries stay.
    b->empty();
    engine.mutex.lock();
    for (int i = 0; i < 1000; i++)
        b->addsample(vec2d(2.5f, 1.5f), rgb(1, 0, 0));
    EXPECT_EQ(b->used, 1000);
    EXPECT_EQ(host.bitmap.at(2, 1).r, 0.0f);
    engine.mutex.unlock();
    // Full: the next addition waits for the mutex and flushes everything.
    b->addsample(vec2d(2.5f, 1.5f), rgb(1, 0, 0));
    EXPECT_EQ(b->used, 1);
    EXPECT_EQ(host.bitmap.at(2, 1).r, 1000.0f);
    delete b;
}

TEST(SampleBuffer, ThreadsWithTheirOwnBuffers) {
    mlttest::TestHost host(4, 4);
    mlt_engine engine(4, 1);
    ASSERT_TRUE(engine.init(&host));
    const int threads = 4, samples = 25000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&engine, t] {
            mlt_thread me{&engine};
            auto* b = new mlt_engine::mlt_sample_buffer(&me);
            for (int i = 0; i < samples; i++) {
                b->addsample(vec2d(1.5f + float(t % 2), 2.5f), rgb(1, 0, 0));
                b->mutations++;
            }
            engine.addstatssamples_safe(*b, 1);
            delete b;
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(host.bitmap.at(1, 2).r + host.bitmap.at(2, 2).r, float(threads * samples));
    EXPECT_EQ(host.bitmap.at(1, 2).r, float(threads / 2 * samples));
}

} // namespace
