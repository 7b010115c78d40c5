// The host plug-in light against a host of our own that answers fixed illumination records: the
// light's irradiance, fall-off, shadows, photons and set-up, and its refusal without a host.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "lights/photon_cripled.h"
#include "lights/light_plugin.h"
#include "lights/light_test_support.h"
#include "lightwave/test_support/fake_host.h"
#include "scene/object_holder.h"

namespace {

// A receiver at the origin facing up; the host's light stands at (3, 4, 0), 5 away, so the
// cosine toward it is 0.8.
struct HostLight : ::testing::Test {
    FakeHost host;
    Receiver at{vec(0, 0, 0), vec(0, 1, 0)};
    ObjectHolder group;
    l_lw light{};
    int hostData = 0;
    const rgb colour{0.5f, 1.0f, 2.0f};

    void SetUp() override {
        host.lightAt[0] = 3.0;
        host.lightAt[1] = 4.0;
    }
    bool make(char falloff, float reference, int samples = 10, int slices = 1) {
        return light.init(&host, vec(3, 4, 0), axis::identity(), 1.5f, colour, &hostData, samples, falloff,
                          reference, 7, 0.25f, 0.75f, slices);
    }
    rgb lit() {
        LightRDFDiffuseBase lambert;
        rgb c(-1.0f, -1.0f, -1.0f);
        light.irradiance(at.ray, lambert, c);
        return c;
    }
    void TearDown() override { light.free(group); }
};

// cos x host colour x host intensity x fall-off x light colour, per channel.
TEST_F(HostLight, IrradianceIsTheHostsRecordUnderTheFalloffRule) {
    struct Case {
        char mode;
        float reference;
        double factor;
    } cases[] = {
        {l_lw::falloffNone, 2.0f, 1.0},           {l_lw::falloffLinear, 10.0f, 2.0}, // 1 / (1 - 5/10)
        {l_lw::falloffLinear, 4.0f, 0.0},         // beyond the reference distance: no light
        {l_lw::falloffInverse, 2.0f, 0.4},        // 2 / 5
        {l_lw::falloffInverseSquare, 2.0f, 0.16}, // (2 / 5)^2
    };
    for (Case const& c : cases) {
        light.free(group);
        ASSERT_TRUE(make(c.mode, c.reference)) << int(c.mode);
        rgb got = lit();
        const double k = 0.8 * 2.0 * c.factor;
        EXPECT_NEAR(got.r, k * 1.0 * 0.5, 1e-5) << int(c.mode) << " " << c.reference;
        EXPECT_NEAR(got.g, k * 0.5 * 1.0, 1e-5) << int(c.mode) << " " << c.reference;
        EXPECT_NEAR(got.b, k * 0.25 * 2.0, 1e-5) << int(c.mode) << " " << c.reference;
    }
    // What the host was handed: the hit point and shading normal, mode 2, the full sample count
    // for a ray of weight 1 and w^e = 1, and a copy of the access record (host data, time b).
    EXPECT_EQ(host.lastCall.point[0], 0.0);
    EXPECT_EQ(host.lastCall.normal[1], 1.0);
    EXPECT_EQ(host.lastCall.mode, 2);
    EXPECT_EQ(host.lastCall.samples, 10);
    EXPECT_EQ(host.lastCall.root, &at.root);
    EXPECT_EQ(host.lastCall.access.hostData, &hostData);
    EXPECT_EQ(host.lastCall.access.time, 0.75);
    EXPECT_EQ(host.lastWeight, 1.0);

    // A weightless ray: mode 3, one sample, weight 0 handed over.
    at.ray.weight = 0.0f;
    lit();
    EXPECT_EQ(host.lastCall.mode, 3);
    EXPECT_EQ(host.lastCall.samples, 1);
    EXPECT_EQ(host.lastWeight, 0.0);
}

// Every record adds its share; a host that claims more records than a slice holds is read up to
// the slice; a host with no records gives black.
TEST_F(HostLight, RecordsAddUpToWhatTheSliceHolds) {
    host.recordsPerSlice = 4;
    host.records = 3;
    ASSERT_TRUE(make(l_lw::falloffNone, 1.0f));
    EXPECT_NEAR(lit().g, 3 * 0.8 * 2.0 * 0.5, 1e-5);
    host.records = 50;
    EXPECT_NEAR(lit().g, 4 * 0.8 * 2.0 * 0.5, 1e-5);
    host.records = 0;
    EXPECT_EQ(lit().g, 0.0f);
    // A thread past the slices the light was made for gets no light rather than another's slice.
    host.records = 1;
    at.root.threadNumber = 1;
    EXPECT_EQ(lit().g, 0.0f);
}

// The shadow ray runs from the pushed-off hit toward the host's light for the record's distance,
// and what lies between filters the light.
TEST_F(HostLight, ShadowRayFollowsTheRecord) {
    ASSERT_TRUE(make(l_lw::falloffNone, 1.0f));
    at.octree.filter = rgb(0.5f, 0.25f, 0.0f);
    rgb got = lit();
    EXPECT_NEAR(got.r, 0.8 * 2.0 * 0.5 * 0.5, 1e-5);
    EXPECT_NEAR(got.g, 0.8 * 2.0 * 0.5 * 0.25, 1e-5);
    EXPECT_EQ(got.b, 0.0f);
    RayCore const& shadow = at.octree.lastBlend;
    EXPECT_NEAR(shadow.direction.x, 0.6f, 1e-6f);
    EXPECT_NEAR(shadow.direction.y, 0.8f, 1e-6f);
    EXPECT_NEAR(shadow.dist, 5.0f, 1e-6f);
    EXPECT_TRUE(shadow.flags & RAYF_SHADOW_RAY);
    EXPECT_FALSE(shadow.flags & RAYF_DIFFERENTIALS);
}

// Render threads light points at once: each writes only its own slice of the light's buffer, so
// every thread gets its own point's light.
TEST_F(HostLight, ThreadsUseTheirOwnSlices) {
    host.keepCalls = false;
    const int threads = 4;
    ASSERT_TRUE(make(l_lw::falloffNone, 1.0f, 10, threads));
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            // Thread t's point lies t along x: cosine 4 / |(3 - t, 4, 0)|.
            Receiver r(vec(float(t), 0, 0), vec(0, 1, 0));
            r.root.threadNumber = t;
            LightRDFDiffuseBase lambert;
            const double d = std::sqrt((3.0 - t) * (3.0 - t) + 16.0);
            const double expected = 4.0 / d * 2.0 * 0.5;
            for (int i = 0; i < 500; i++) {
                rgb c;
                light.irradiance(r.ray, lambert, c);
                if (std::fabs(c.g - expected) > 1e-5) wrong[t]++;
            }
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(wrong[t], 0) << t;
}

// The set-up record and the host's answer: bit 0 drops the photons, 0x30 the fall-off.
TEST_F(HostLight, SetUpRecordAndHostFlags) {
    host.initFlags = 0x1 | 0x10;
    ASSERT_TRUE(make(l_lw::falloffInverseSquare, 2.0f, 33));
    EXPECT_EQ(host.createdFrom, &hostData);
    EXPECT_EQ(host.setupSeen.item, 7);
    EXPECT_EQ(host.setupSeen.a, 0.25);
    EXPECT_EQ(host.setupSeen.zero, 0.0);
    EXPECT_EQ(host.setupSeen.b, 0.75);
    EXPECT_EQ(host.setupSeen.one, 1);
    EXPECT_EQ(host.accessSeen.hostData, &hostData);
    EXPECT_EQ(host.samplesSeen, 33);
    EXPECT_EQ(light.cripledPower(), 0.0f);
    EXPECT_EQ(light.falloff, l_lw::falloffNone);
    EXPECT_NEAR(lit().g, 0.8 * 2.0 * 0.5, 1e-5); // no (2/5)^2
    EXPECT_EQ(light.pathFlags(), 0);
    LightPowerInfo info{nullptr, nullptr, 7.0f};
    light.powerInfo(info);
    EXPECT_EQ(info.power, 0.0f);
}

// Photons: origin and direction as the host gives them, power = colour x power x photon power x
// light colour; at most the count asked, whatever the host claims.
TEST_F(HostLight, PhotonsComeFromTheHost) {
    host.photons = 9;
    host.photon = LwLightPhoton{{1.0, 0.5, 2.0}, 2.0, {0.0, -1.0, 0.0}, {3.0, 4.0, 0.0}};
    ASSERT_TRUE(make(l_lw::falloffNone, 1.0f));
    PhotonCripled out[5];
    ASSERT_EQ(light.cripledGetPhotons(5, out), 5ul);
    EXPECT_EQ(host.photonsAsked, 5);
    EXPECT_EQ(out[4].origin.y, 4.0f);
    EXPECT_EQ(out[4].direction.y, -1.0f);
    EXPECT_NEAR(out[4].power.r, 1.0 * 2.0 * 1.5 * 0.5, 1e-6);
    EXPECT_NEAR(out[4].power.g, 0.5 * 2.0 * 1.5 * 1.0, 1e-6);
    EXPECT_NEAR(out[4].power.b, 2.0 * 2.0 * 1.5 * 2.0, 1e-6);
    light.photonPower = 0.0f;
    EXPECT_EQ(light.cripledGetPhotons(5, out), 0ul);
}

// Without a host, or when the host refuses an instance, the light stays dark and sends nothing;
// freeing gives the host its instance back once.
TEST_F(HostLight, NoHostNoLight) {
    EXPECT_FALSE(light.init(nullptr, vec(3, 4, 0), axis::identity(), 1.5f, colour, &hostData, 10, 0, 1.0f, 7,
                            0.0f, 0.0f, 1));
    EXPECT_EQ(lit().g, 0.0f);
    PhotonCripled out[2];
    EXPECT_EQ(light.cripledGetPhotons(2, out), 0ul);

    host.refuseLight = true;
    EXPECT_FALSE(make(l_lw::falloffNone, 1.0f));
    EXPECT_EQ(lit().g, 0.0f);
    EXPECT_EQ(light.cripledGetPhotons(2, out), 0ul);

    host.refuseLight = false;
    ASSERT_TRUE(make(l_lw::falloffNone, 1.0f));
    light.free(group);
    light.free(group);
    EXPECT_EQ(host.lightsFreed, 1);
    EXPECT_EQ(lit().g, 0.0f);
}

// The host's sample count falls with the ray's weight: 100 at weight 1, 50 at 0.25 (exponent
// 0.5), never below 1.
TEST(HostSampleCount, FallsWithTheRaysWeight) {
    Receiver at;
    struct Case {
        float weight;
        int budget, expected;
    } cases[] = {{1.0f, 100, 100}, {0.25f, 100, 50}, {0.0f, 100, 1}, {4.0f, 10, 10}, {1.0f, 0, 1}};
    for (Case const& c : cases) {
        at.ray.weight = c.weight;
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(hostSampleCount(c.budget, at.ray), c.expected) << c.weight << " " << c.budget;
    }
    // A fraction adds one sample with its probability: weight 0.0025 gives 5 + a fraction 0.
    at.ray.weight = 0.000625f; // sqrt = 0.025: 100 x 0.025 = 2.5
    int three = 0;
    for (int i = 0; i < 4000; i++) {
        int n = hostSampleCount(100, at.ray);
        ASSERT_TRUE(n == 2 || n == 3) << n;
        three += n == 3;
    }
    EXPECT_NEAR(three / 4000.0, 0.5, 0.05);
}

} // namespace
