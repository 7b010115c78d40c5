// The GI frame window: a new irradiance sample becomes the weighted mean of its own value and the
// stored frames' values where they have samples; stored frames are read from ".fgi" files named
// after the frame's output, on demand, and the window moves with the frame; precomputed photon
// maps are blended photon by photon; concurrent sample blends only read the stored octrees.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/test_support/file_system_test.h"
#include "core/test_support/temp_dir.h"
#include "gi/illum_time_holder.h"
#include "gi/irradiance_octree.h"
#include "gi/irradiance_search.h"
#include "gi/photon_map.h"
#include "gi/test_support/photon_scene.h"
#include "render/wsettings.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"

namespace {

illumdata sampleAt(vec const& p, float radius, rgb const& e, float rotGradX = 0.0f) {
    illumdata d;
    d.position = p;
    d.normal = vec(0, 0, 1);
    d.radius = radius;
    d.radiusWeight = 1.0f;
    d.irradiance = e;
    for (int c = 0; c < 3; c++)
        d.rotGrad[c] = d.transGrad[c] = vec(0, 0, 0);
    d.rotGrad[0].x = rotGradX;
    return d;
}

// A hit on the plane z = 0 facing up.
Ray hitAt(vec const& p) {
    Ray r{};
    r.hitPoint = p;
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

// A scene whose irradiance cache spans the cube of half edge 8 around the origin.
struct Window {
    explicit Window(int threads = 1) : ps(threads) {
        cache().initSceneCube(Cube(vec(-8, -8, -8), vec(8, 8, 8)), threads);
        cache().resetTree();
    }
    IrradianceOctree& cache() { return ps.scene().irradianceTree(); }
    illum_time_holder& holder() { return ps.scene().timeWindow(); }
    // What was printed since the last call.
    std::string printed() { return ps.run.out.take(); }
    // An octree of the cache's kind holding one sample of radius 1 at the point (a search at a
    // distance d from it weighs it 1 - d).
    IrradianceOctree* treeWith(vec const& p, rgb const& e, float rotGradX = 0.0f) {
        IrradianceOctree* t = cache().allocClone();
        illumdata s = sampleAt(p, 1.0f, e, rotGradX);
        t->add_sample(0.0f, p, &s);
        return t;
    }
    // Sets the irradiance window's weights and makes its slots (empty).
    void weights(float current, std::vector<std::pair<float, float>> const& pairs) {
        illum_part_info& part = holder().irradiance;
        ASSERT_TRUE(part.init(static_cast<int>(pairs.size())));
        part.current = current;
        for (size_t k = 0; k < pairs.size(); k++) {
            part.weightsA[k] = pairs[k].first;
            part.weightsB[k] = pairs[k].second;
        }
        holder().free_frames();
        holder().initFrame(holder().currentFrame, ps.view());
    }
    PhotonScene ps;
};

TEST(GiTimeWindow, ANewSampleBecomesTheWeightedMeanOfTheFramesThatHaveOne) {
    // Two stored frames; the sample's own irradiance 1 with rotational gradient 0.3, frame 0
    // holds 4 (gradient 0.9) and frame 1 holds 10 (gradient 0) near the point, when present
    // (0.3 and 0.6 away: their interpolation there is their value, whatever its weight).
    vec const p(1, 2, 0), elsewhere(5, 5, 0), near0(1.3f, 2, 0), near1(1, 1.4f, 0);
    struct Case {
        char const* what;
        float current, a0, b0, a1;
        bool inFrame0, inFrame1, secondOctree0;
        float expected, expectedGrad;
    } const cases[] = {
        {"in neither", 1.0f, 0.5f, 0.0f, 0.25f, false, false, false, 1.0f, 0.3f},
        {"in frame 0 only", 1.0f, 0.5f, 0.0f, 0.25f, true, false, false, (1 + 0.5f * 4) / 1.5f,
         (0.3f + 0.5f * 0.9f) / 1.5f},
        {"in frame 1 only", 1.0f, 0.5f, 0.0f, 0.25f, false, true, false, (1 + 0.25f * 10) / 1.25f,
         0.3f / 1.25f},
        {"in both", 1.0f, 0.5f, 0.0f, 0.25f, true, true, false, (1 + 0.5f * 4 + 0.25f * 10) / 1.75f,
         (0.3f + 0.5f * 0.9f) / 1.75f},
        {"frame 0's second octree, weight B", 2.0f, 0.0f, 1.0f, 0.0f, true, false, true, (2 + 4) / 3.0f,
         (0.6f + 0.9f) / 3.0f},
        {"a weight of 0 leaves a frame out", 1.0f, 0.0f, 0.0f, 0.25f, true, false, false, 1.0f, 0.3f},
        {"no current weight, in frame 0", 0.0f, 0.5f, 0.0f, 0.25f, true, false, false, 4.0f, 0.9f},
        {"no current weight, in neither: kept as gathered", 0.0f, 0.5f, 0.0f, 0.25f, false, false, false,
         1.0f, 0.3f},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        Window w;
        w.weights(k.current, {{k.a0, k.b0}, {k.a1, 0.0f}});
        illum_time_holder& h = w.holder();
        h.irradianceFrames[0] = new frame_illum_info;
        h.irradianceFrames[1] = new frame_illum_info;
        IrradianceOctree* t0 = w.treeWith(k.inFrame0 ? near0 : elsewhere, rgb(4, 4, 4), 0.9f);
        (k.secondOctree0 ? h.irradianceFrames[0]->second : h.irradianceFrames[0]->first) = t0;
        h.irradianceFrames[1]->first = w.treeWith(k.inFrame1 ? near1 : elsewhere, rgb(10, 10, 10));
        illumdata s = sampleAt(p, 1.0f, rgb(1, 1, 1), 0.3f);
        w.cache().mix_time(hitAt(p), &s);
        EXPECT_NEAR(s.irradiance.r, k.expected, 1e-5f);
        EXPECT_NEAR(s.irradiance.b, k.expected, 1e-5f);
        EXPECT_NEAR(s.rotGrad[0].x, k.expectedGrad, 1e-5f);
    }
}

TEST(GiTimeWindow, WithoutAWindowNothingIsBlendedOrRead) {
    Window w;
    illumdata s = sampleAt(vec(0, 0, 0), 1.0f, rgb(3, 2, 1));
    w.cache().mix_time(hitAt(vec(0, 0, 0)), &s);
    EXPECT_EQ(s.irradiance.r, 3.0f);
    w.ps.run.w->settings()->outputName = "/nonexistent/out.png";
    w.holder().initFrame(7, w.ps.view());
    std::string printed = w.printed();
    EXPECT_EQ(printed.find("GI"), std::string::npos) << printed;
    EXPECT_EQ(w.holder().irradianceSlots, 0);
}

// With the window's first-copy flag the frame collects copies of its new samples, and the next
// frame finds them in slot 0 without reading a file.
TEST(GiTimeWindow, WhatAFrameCollectedBecomesTheNextFramesFirstSlot) {
    Window w;
    illum_time_holder& h = w.holder();
    ASSERT_TRUE(h.irradiance.init(2));
    h.irradiance.flags = illum_part_info::keepFirst;
    h.initFrame(1, w.ps.view());
    IrradianceOctree* collecting = w.cache().sharp_org_x();
    ASSERT_NE(collecting, nullptr);
    EXPECT_EQ(w.cache().sharp_org_y(), nullptr);
    illumdata s = sampleAt(vec(0, 0, 0), 1.0f, rgb(9, 9, 9));
    collecting->add_sample(0.0f, s.position, &s);
    w.printed();
    h.initFrame(2, w.ps.view());
    std::string printed = w.printed();
    EXPECT_EQ(printed.find("frame 1 GI"), std::string::npos) << printed;
    ASSERT_NE(h.irradianceFrames[0], nullptr);
    EXPECT_EQ(h.irradianceFrames[0]->first, collecting);
    EXPECT_NE(w.cache().sharp_org_x(), collecting);
    EXPECT_EQ(w.cache().sharp_org_x()->sampleCount(), 0u);
}

// Offline blurring of new samples reads the unblurred samples, which the frame set-up keeps in a
// clone of the cache whenever the offline level exceeds 1.
TEST(GiTimeWindow, TheFrameSetUpMakesTheUnblurredCloneForOfflineBlurring) {
    for (float level : {1.0f, 2.0f}) {
        SCOPED_TRACE(level);
        Window w;
        w.ps.run.w->settings()->ilum.blurOffline = level;
        w.holder().initFrame(0, w.ps.view());
        IrradianceOctree* y = w.cache().sharp_org_y();
        EXPECT_EQ(y != nullptr, level > 1.0f);
        if (y) {
            EXPECT_NE(y->root(), nullptr);
        }
    }
}

// Writes a frame's GI file: the tags, then the first tree (one sample of irradiance e at the
// origin) and no second tree.
void writeFrameFile(Window& w, std::string const& path, rgb const& e, char const* secondTag = "fgiA") {
    IrradianceOctree* t = w.treeWith(vec(0, 0, 0), e);
    cext_object* s = cext_fopen(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    auto tag = [&](char const* x) {
        s->write(static_cast<int>((static_cast<unsigned>(static_cast<unsigned char>(x[0])) << 24) |
                                  (static_cast<unsigned char>(x[1]) << 16) |
                                  (static_cast<unsigned char>(x[2]) << 8) |
                                  static_cast<unsigned char>(x[3])));
    };
    tag("VORN");
    tag(secondTag);
    tag("gisF");
    s->write(static_cast<char>(1));
    t->save(s);
    s->write(static_cast<char>(0));
    fclose(s);
    delete t;
}

// The irradiance a stored frame's first octree gives at the origin, -1 for an empty slot.
float storedAt(Window& w, int slot) {
    frame_illum_info* f = w.holder().irradianceFrames[slot];
    if (!f || !f->first) return -1.0f;
    Ray r = hitAt(vec(0, 0, 0));
    ioctree_search<ioctree_fast> q;
    q.query = &r.hitPoint;
    q.hit = &r;
    q.cache = f->first;
    q.clear();
    f->first->ioctree_search_func(r, q, -1);
    return q.weightSum > 0.0f ? q.sum.r / q.weightSum : -1.0f;
}

// The instance's registry gets the file-system module while a test runs.
class GiTimeWindowFiles : public FileSystemTest {
protected:
    void SetUp() override {
        registry = &winstance::mods;
        FileSystemTest::SetUp();
    }
};

TEST_F(GiTimeWindowFiles, StoredFramesAreReadFromTheFilesNamedAfterTheirOutput) {
    TempDir dir("gi_window");
    ASSERT_TRUE(dir.ok());
    Window w;
    // Frame f's file holds irradiance f, except frame 6, whose file has a wrong second tag, and
    // frame 2, which has none.
    w.ps.run.w->settings()->outputName = dir.path("shot.png").c_str();
    for (int f : {1, 3, 4, 5, 7, 8})
        writeFrameFile(w,
                       dir.path("shot" + std::string(f < 10 ? "0000" : "000") + std::to_string(f) + ".fgi"),
                       rgb(float(f), 0, 0));
    writeFrameFile(w, dir.path("shot00006.fgi"), rgb(6, 0, 0), "fgiB");
    illum_time_holder& h = w.holder();
    ASSERT_TRUE(h.irradiance.init(3));
    h.irradiance.current = 1.0f;

    struct Step {
        int frame;
        float slots[3];    // irradiance of each stored frame, -1 for empty
        char const* lines; // what the move printed, in order
    } const steps[] = {
        // Frames below 0 are not opened.
        {1, {0.0f, -1, -1}, "no file for frame 0"},
        // One step on: the new slot 0 is read, and the empty slot of frame 0 is tried again.
        {2, {1, -1, -1}, "*** Loading frame 1 GI"},
        {5, {4, 3, -1}, "**! Failed to load frame 2 GI."},
        {7, {-1, 5, 4}, "**! Bad file format."},
        // Backwards: the whole window goes and is read again.
        {6, {5, 4, 3}, "*** Loading frame 3 GI"},
        // Two steps on: one frame falls out, slot 2 keeps frame 5.
        {8, {7, -1, 5}, "*** Loading frame 7 GI"},
        // More steps than the window holds: all of it is read again.
        {12, {-1, -1, -1}, "**! Failed to load frame 9 GI."},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.frame);
        w.printed();
        h.initFrame(s.frame, w.ps.view());
        std::string printed = w.printed();
        if (s.frame == 1) {
            // Frame 0 has no file: it is tried (and missing) but nothing below it.
            EXPECT_NE(printed.find("**! Failed to load frame 0 GI."), std::string::npos) << printed;
            EXPECT_EQ(printed.find("frame -1"), std::string::npos) << printed;
            EXPECT_EQ(storedAt(w, 0), -1.0f);
            continue;
        }
        EXPECT_NE(printed.find(s.lines), std::string::npos) << printed;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(storedAt(w, k), s.slots[k]) << "slot " << k;
    }
    // A step that is not a whole multiple of the window's step empties it.
    h.step = 2;
    w.printed();
    h.initFrame(15, w.ps.view());
    std::string printed = w.printed();
    for (char const* line : {"**! Failed to load frame 13 GI.", "**! Failed to load frame 11 GI.",
                             "**! Failed to load frame 9 GI."})
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
}

// The precomputed map of the current frame blended with a stored frame's map: each point moves
// to the weighted mean of its own value and the stored map's interpolation there.
TEST(GiTimeWindow, APrecomputedMapIsBlendedPointByPoint) {
    Window w(2);
    PhotonData& d = w.ps.data();
    auto addPoint = [](PhotonMap& m, float x, float y, rgb const& power) {
        if (m.empty()) m.startCollecting();
        Photon* p = m.allocPackPhoton();
        ASSERT_NE(p, nullptr);
        vec up(0, 0, 1);
        p->set(vec(x, y, 0.0f), power, &up);
    };
    // The stored map: a uniform field 6 over [0, 1] x [0, 1]; the current map: values 1 to 3
    // inside it and one point far outside.
    PhotonMap* stored = new PhotonMap(&d.sentinel);
    for (int i = 0; i <= 20; i++)
        for (int j = 0; j <= 20; j++)
            addPoint(*stored, i * 0.05f, j * 0.05f, rgb(6, 6, 6));
    stored->flags |= PhotonMap::flagPrecomputed;
    ASSERT_EQ(d.buildTree(stored, w.ps.view()), 1);
    PhotonMap& current = d.precomputed;
    float const values[] = {1, 2, 3};
    for (int i = 0; i < 3; i++)
        addPoint(current, 0.3f + 0.2f * i, 0.5f, rgb(values[i], values[i], values[i]));
    addPoint(current, 40, 40, rgb(5, 5, 5));
    current.flags |= PhotonMap::flagPrecomputed;
    ASSERT_EQ(d.buildTree(&current, w.ps.view()), 1);
    d.filters.precached.radius = 0.2f;

    illum_time_holder& h = w.holder();
    ASSERT_TRUE(h.photons.init(1));
    h.photons.current = 1.0f;
    h.photons.weightsA[0] = 3.0f;
    h.initFrame(0, w.ps.view());
    ASSERT_EQ(h.photonSlots, 1);
    h.photonFrames[0] = new frame_photons_info;
    h.photonFrames[0]->maps[0] = stored;

    ASSERT_EQ(h.mix_precached(w.ps.view()), 1);
    EXPECT_NE(w.printed().find("*** Interpolating photon map."), std::string::npos);
    std::vector<float> after;
    current.forEachPhoton([&](Photon* p) { after.push_back(p->power.g); });
    ASSERT_EQ(after.size(), 4u);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(after[i], (values[i] + 3 * 6) / 4.0f, 1e-4f) << i;
    EXPECT_EQ(after[3], 5.0f) << "no stored point within reach";
    // Nothing stored for the indirect map: it is left alone without a word.
    w.printed();
    EXPECT_EQ(h.mix_iprecached(w.ps.view()), 1);
    EXPECT_EQ(w.printed().find("Interpolating"), std::string::npos);

    // A blend stopped by the user reports it and leaves every point as it was (the keys are
    // looked at once per 65536 points).
    PhotonMap& indirect = d.precomputedIndirect;
    for (int i = 0; i < 300; i++)
        for (int j = 0; j < 300; j++)
            addPoint(indirect, i * 0.004f, j * 0.004f, rgb(1, 1, 1));
    indirect.flags |= PhotonMap::flagPrecomputed;
    ASSERT_EQ(d.buildTree(&indirect, w.ps.view()), 1);
    h.photonFrames[0]->maps[1] = stored;
    h.photonFrames[0]->maps[0] = nullptr;
    d.filters.precachedIndirect.radius = 0.2f;
    w.ps.run.stream->interrupt(PGTextStream::si_user);
    EXPECT_EQ(h.mix_iprecached(w.ps.view()), 0);
    bool unchanged = true;
    indirect.forEachPhoton([&](Photon* p) { unchanged = unchanged && p->power.r == 1.0f; });
    EXPECT_TRUE(unchanged);
}

// Render threads make samples at once as the gatherer does: a copy into the frame's collecting
// octree, the blend with the stored frames (read with each thread's reader token), the insertion
// into the cache.
TEST(GiTimeWindow, ConcurrentBlendsOnlyReadTheStoredFrames) {
    int const threads = 4;
    Window w(threads);
    w.weights(1.0f, {{1.0f, 0.0f}});
    w.holder().irradiance.flags = illum_part_info::keepFirst;
    w.holder().initFrame(0, w.ps.view());
    IrradianceOctree* collecting = w.cache().sharp_org_x();
    ASSERT_NE(collecting, nullptr);
    w.holder().irradianceFrames[0] = new frame_illum_info;
    w.holder().irradianceFrames[0]->first = w.treeWith(vec(0, 0, 0), rgb(3, 3, 3));
    std::vector<float> results(threads * 200);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            RayRoot root(t, 5);
            for (int i = 0; i < 200; i++) {
                Ray r = hitAt(vec(0.001f * i, 0, 0));
                r.root = &root;
                illumdata s = sampleAt(r.hitPoint, 1.0f, rgb(1, 1, 1));
                collecting->add_sample(0.0f, s.position, &s);
                w.cache().mix_time(r, &s);
                w.cache().add_sample(0.0f, s.position, &s);
                results[t * 200 + i] = s.irradiance.r;
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (float r : results)
        EXPECT_NEAR(r, 2.0f, 1e-5f);
    EXPECT_EQ(collecting->sampleCount(), static_cast<uint64_t>(threads * 200));
    EXPECT_EQ(w.cache().sampleCount(), static_cast<uint64_t>(threads * 200));
}

} // namespace
