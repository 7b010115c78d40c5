#include "lights/shadow_map.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/threads.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/light_test_support.h"
#include "lights/shadow_map_light.h"
#include "render/scene.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// The floor y = -1 seen from anywhere above it.
class FloorOctree : public RootOctree {
public:
    void collide(RayCore& ray, float maxDistance) const override {
        if (!(ray.direction.y < 0.0f)) return;
        float t = (-1.0f - ray.origin.y) / ray.direction.y;
        if (t < maxDistance) ray.dist = t;
    }
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}
};

// Maps render the scene of an instance whose traced octree is the floor.
class ShadowMapTest : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        w->scene()->setRootOctree(&floor);
    }
    Scene const& scene() { return *w->scene(); }
    FloorOctree floor;
};

float& cell(ShadowMap& m, int x, int y) {
    return static_cast<float*>(m.pixels())[y * m.W + x];
}

TEST_F(ShadowMapTest, RendersDistancesToTheFirstSurface) {
    // Four elevation rows from straight down: -90, -45, 0 and 45 degrees.
    ShadowMap map(scene(), vec(0, 0, 0), 8, 4);
    ASSERT_EQ(map.render(), 1);
    float expected[4] = {1.0f, std::sqrt(2.0f), FLT_MAX, FLT_MAX};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_NEAR(cell(map, x, y), expected[y], expected[y] * 1e-5f) << x << " " << y;
    EXPECT_EQ(map.getShadowMap(), &map);

    // Without a size there is nothing to render and the frame's initialisation fails.
    ShadowMap empty(scene(), vec(0, 0, 0), 0, 4);
    EXPECT_EQ(empty.render(), 0);
    EXPECT_EQ(empty.raytraceInit(0x1000), 0);
}

// The same over an instance with the threads module, so that its scene has a thread group.
class ShadowMapThreadsTest : public ::testing::Test, public ScriptRun {
protected:
    void SetUp() override {
        threadsModule = new EasyThreadsModule;
        winstance::mods.slots[ModulesList::slotThreads] = threadsModule;
        threadsModule->initialize(&winstance::mods);
        ModulesList::setBase(&winstance::mods);
        ASSERT_TRUE(startInstance());
        ASSERT_TRUE(w->setThreadsCount(4));
        w->scene()->setRootOctree(&floor);
    }
    void TearDown() override {
        stopInstance();
        ModulesList::setBase(nullptr);
        winstance::mods.slots[ModulesList::slotThreads] = nullptr;
        threadsModule->destroy();
    }
    Scene const& scene() { return *w->scene(); }
    EasyThreadsModule* threadsModule = nullptr;
    FloorOctree floor;
};

TEST_F(ShadowMapThreadsTest, TheScenesRenderThreadsFillEveryCell) {
    ASSERT_EQ(scene().threads(), 4);
    ASSERT_NE(w->threadGroup(), nullptr);
    ShadowMap map(scene(), vec(0, 0, 0), 64, 32);
    ASSERT_EQ(map.render(), 1);
    // Rows below the horizon meet the floor one unit down at 1 / sin(-elevation).
    for (int y = 0; y < 32; y++) {
        float theta = kPi * static_cast<float>(y) / 32.0f - kPi / 2.0f;
        float expected = theta < 0.0f ? -1.0f / std::sin(theta) : FLT_MAX;
        for (int x = 0; x < 64; x++)
            ASSERT_NEAR(cell(map, x, y), expected, expected * 1e-5f) << x << " " << y;
    }
}

TEST_F(ShadowMapTest, LookupCellsAtTheEdges) {
    ShadowMap map(scene(), vec(0, 0, 0), 8, 4);
    ASSERT_EQ(map.render(), 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            cell(map, x, y) = static_cast<float>(x + 100 * y);
    struct Case {
        vec D;
        float value;
    } cases[] = {
        {vec(0, 1, 0), 300 + 4},      // straight up: last row; atan2(0, 0) = 0 is column 4
        {vec(0, -5, 0), 0 + 4},       // straight down: row 0
        {vec(-1, 0, 0), 200 + 7},     // azimuth pi: last column
        {vec(-1, 0, -1e-6f), 200},    // just below -pi: column 0
        {vec(1, 0, 1), 200 + 5},      // azimuth pi/4: column (5 pi/4) 8 / (2 pi) = 5
        {vec(0, 1, -2), 100 * 2 + 2}, // elevation asin(1/sqrt 5) = 26.6 deg: row 2; azimuth -pi/2: column 2
    };
    for (Case const& k : cases)
        EXPECT_EQ(map.posval(k.D), k.value) << k.D.x << " " << k.D.y << " " << k.D.z;
}

TEST_F(ShadowMapTest, WideningTakesTheRightLowerNeighboursAndWraps) {
    ShadowMap map(scene(), vec(0, 0, 0), 3, 2);
    ASSERT_EQ(map.render(), 1);
    float in[2][3] = {{1, 5, 2}, {3, 0, 4}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            cell(map, x, y) = in[y][x];
    map.preprocess();
    // Row 0: max over (x, x+1) x (0, 1); the last column reads column 0 from before the row
    // (1, not 5). Row 1 reads row 0 already widened below it.
    float out[2][3] = {{5, 5, 4}, {5, 5, 5}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(cell(map, x, y), out[y][x]) << x << " " << y;
}

TEST_F(ShadowMapTest, ShadowMapLightIsLitOnlyBeforeTheStoredDistance) {
    ShadowMap map(scene(), vec(0, 0, 0), 16, 8);
    ASSERT_EQ(map.raytraceInit(0x1000), 1);
    LightShadowMap light{};
    light.init(&map, rgb(2, 2, 2));
    EXPECT_EQ(light.position, vec(0, 0, 0));
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    light.powerInfo(info);
    // Its strength is its power: a light group takes it and shares its direct light by it.
    EXPECT_EQ(info.power, 2.0f);
    EXPECT_TRUE(light.isPhysicall());
    // Its light does not fall off with distance: photon emission and the path engine are told
    // its strength negated, as the point light's, so no picker starts photons or paths on it.
    light.pathStartPowerInfo(info);
    EXPECT_EQ(info.power, -2.0f);
    EXPECT_FALSE(light.startsPaths());

    RayRoot root;
    struct Case {
        vec point;
        float expected;
    } cases[] = {
        {vec(0.3f, -0.999f, 0.2f), 2.0f * 0.999f / std::sqrt(0.999f * 0.999f + 0.13f)}, // on the floor
        {vec(0.3f, -3.0f, 0.2f), 0.0f},                                                 // under the floor
        {vec(0, 5, 0), 0.0f}, // above the light: lit, but the receiver faces away
        {vec(0, 0, 0), 0.0f}, // at the light
    };
    for (Case const& k : cases) {
        RayCore ray{};
        ray.hitPoint = k.point;
        ray.Ng = ray.N = ray.Ns = vec(0, 1, 0);
        ray.root = &root;
        rgb c;
        light.irradiance(ray, LightRDFDiffuseBase(), c);
        EXPECT_TRUE(std::isfinite(c.r));
        EXPECT_NEAR(c.g, k.expected, 1e-5f) << k.point.y;
    }
    RayCore up{};
    up.hitPoint = vec(0, 5, 0);
    up.root = &root;
    rgb c;
    light.irradiance(up, LightRDFOne(), c);
    EXPECT_EQ(c.r, 2.0f);
}

} // namespace
