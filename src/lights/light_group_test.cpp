#include "lights/light_group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/prand.h"
#include "core/quick_sorter.h"
#include "shapes/p_ver.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/light_cache.h"
#include "shapes/ray_root.h"
#include "scene/object_holder.h"

namespace {

// A light of fixed power, colour and importance that records what it is asked.
class FixedLight : public Light {
public:
    FixedLight(float p, rgb c = rgb(1, 1, 1), float imp = 1.0f) : power(p), colour(c), imp(imp) {}
    void powerInfo(LightPowerInfo& info) const override {
        seenLocality = info.locality;
        seenNesting = info.nesting;
        info.power = power;
    }
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        calls++;
        lastWeight = ray.weight;
        out = colour;
    }
    float importance(RayCore const&, LightRDF const&) const override { return imp; }
    float pathPick(p_ver*) const override { return 3.0f; }
    float power;
    rgb colour;
    float imp;
    mutable int calls = 0;
    mutable float lastWeight = -1;
    mutable GlobalLocalityInfo const* seenLocality = nullptr;
    mutable int* seenNesting = nullptr;
};

// A group with room for its members, filled as a creator would.
struct GroupBox {
    std::unique_ptr<char[]> memory;
    LightGroup* group;
    template <class G> static GroupBox make(std::vector<Light*> const& lights, int samples) {
        GroupBox b;
        b.memory.reset(new char[LightGroup::allocSize(int(lights.size()))]);
        b.group = new (b.memory.get()) G();
        for (size_t i = 0; i < lights.size(); i++) {
            b.group->entries()[i].light = lights[i];
            b.group->entries()[i].probability = 0;
            b.group->entries()[i].cumulative = 0;
        }
        AdaptiveVarianceInfo s;
        s.set(samples, samples, 0.0f);
        b.group->init(s, int(lights.size()));
        return b;
    }
};

struct RayFixture {
    RayRoot root{0, 7};
    RayCore ray{};
    RayFixture() {
        ray.root = &root;
        ray.weight = 1.0f;
        ray.flags = 0x30000;
        ray.N = ray.Ng = ray.Ns = vec(0, 0, 1);
    }
};

// The locality record comes with frame rendering; the lights here never read it, so any storage
// stands for it.
GlobalLocalityInfo const& locality() {
    alignas(16) static char storage[256] = {};
    return *reinterpret_cast<GlobalLocalityInfo const*>(storage);
}

// Expected tolerance: five standard deviations of a mean of n draws with the given variance.
double tol(double variance, int n) {
    return 5.0 * std::sqrt(variance / n);
}

} // namespace

// Over lights of power 1, 2 and 7 (and lights without power in between), many uniform draws pick
// them in the proportions 0.1, 0.2, 0.7; the powerless ones are never in the table.
TEST(LightPicker, PicksInProportionToPowerAndNeverWithoutPower) {
    FixedLight a(1), zero(0), b(2), negative(-4), c(7), nan(NAN);
    ObjectHolder g1, g2;
    g1.addLight(&a);
    g1.addLight(&zero);
    g1.addLight(&b);
    LightInfo* ineg = g2.addLight(&negative);
    g2.addLight(&c);
    g2.addLight(&nan);
    SceneHolder::GroupElement e2{&g2, nullptr, nullptr}, e1{&g1, &e2, nullptr};
    abstract_iterator it = abstract_iterator::from(&e1);
    LightPicker picker;
    picker.globalInit(locality(), it);
    ASSERT_EQ(picker.size(), 3u);
    EXPECT_EQ(picker.lightAt(0), &a);
    EXPECT_EQ(picker.lightAt(1), &b);
    EXPECT_EQ(picker.lightAt(2), &c);
    EXPECT_FLOAT_EQ(picker.chance(0), 0.1f);
    EXPECT_FLOAT_EQ(picker.chance(1), 0.2f);
    EXPECT_FLOAT_EQ(picker.chance(2), 0.7f);
    EXPECT_EQ(ineg->power, -4.0f); // the power stays written for lights left out
    EXPECT_EQ(c.seenLocality, &locality());
    EXPECT_EQ(c.seenNesting, nullptr);
    EXPECT_EQ(picker.table[2].key, 1.0f + 8.0f / 8388608.0f);

    const int n = 200000;
    prand_ctx rnd;
    rnd.initSplit(12345);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        uint64_t k = picker.pick(rand(&rnd));
        ASSERT_LT(k, 3u);
        counts[k]++;
    }
    double expect[3] = {0.1, 0.2, 0.7};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(counts[k] / double(n), expect[k], tol(expect[k] * (1 - expect[k]), n)) << k;

    // The ends of the uniform range.
    EXPECT_EQ(picker.pick(0.0f), 0u);
    EXPECT_EQ(picker.pick(0.99999994f), 2u);
    EXPECT_EQ(picker.pick(0.1f), 0u); // "not below": a number equal to a key stays on its entry
    picker.free();
    EXPECT_EQ(picker.size(), 0u);

    // Nothing with power: an empty table.
    ObjectHolder dark;
    dark.addLight(&zero);
    abstract_iterator one = abstract_iterator::of(&dark);
    picker.globalInit(locality(), one);
    EXPECT_EQ(picker.size(), 0u);
    EXPECT_EQ(picker.table, nullptr);
}

TEST(LightGroup, BuildsItsTableAndDropsPowerlessMembers) {
    FixedLight a(1), zero(0), b(3), neg(-1);
    GroupBox box = GroupBox::make<LightGroup>({&a, &zero, &b, &neg}, 10);
    LightGroup& g = *box.group;
    ASSERT_EQ(g.count, 2u);
    EXPECT_EQ(g.members, g.entries());
    EXPECT_EQ(g.lightAt(0), &a);
    EXPECT_EQ(g.lightAt(1), &b);
    EXPECT_FLOAT_EQ(g.chance(0), 0.25f);
    EXPECT_FLOAT_EQ(g.members[0].cumulative, 0.25f);
    EXPECT_EQ(g.members[1].cumulative, lightPickTableEnd);
    EXPECT_EQ(g.flags, 1u);
    EXPECT_EQ(g.words.color.r, 4.0f);
    // The group reports its members' total, so that the scene's picker starts as many photons
    // and paths on it as on its members added alone.
    LightPowerInfo power{nullptr, nullptr, 0.0f};
    g.powerInfo(power);
    EXPECT_EQ(power.power, 4.0f);

    FixedLight z1(0), z2(-2);
    GroupBox empty = GroupBox::make<LightGroup>({&z1, &z2}, 10);
    EXPECT_EQ(empty.group->count, 0u);
    EXPECT_EQ(empty.group->words.color.r, 0.0f);
    EXPECT_FALSE(empty.group->isPhysicall());
    RayFixture f;
    rgb out(5, 5, 5);
    empty.group->irradiance(f.ray, LightRDFOne(), out);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_EQ(z1.calls + z2.calls, 0);
}

// A light whose power is its strength but which sends none: it gives direct light only.
class DirectOnlyLight : public FixedLight {
public:
    using FixedLight::FixedLight;
    void pathStartPowerInfo(LightPowerInfo& info) const override { info.power = -power; }
};

// A member that gives direct light only (a shadow-map point light) still belongs to a group and
// takes its share of the group's direct light by its strength, but no photon or path starts on
// it: the group reports, and shares out, only what its other members send.
TEST(LightGroup, AMemberThatGivesDirectLightOnlyTakesNoPathStarts) {
    DirectOnlyLight mapped(2);
    FixedLight faded(6);
    GroupBox box = GroupBox::make<LightGroup>({&mapped, &faded}, 10);
    LightGroup& g = *box.group;
    ASSERT_EQ(g.count, 2u);
    EXPECT_TRUE(g.isPhysicall());
    EXPECT_FLOAT_EQ(g.chance(0), 0.25f) << "its direct light is drawn by its strength";
    EXPECT_FLOAT_EQ(g.members[0].startProbability, 0.0f);
    EXPECT_FLOAT_EQ(g.members[1].startProbability, 1.0f);
    LightPowerInfo power{nullptr, nullptr, 0.0f};
    g.powerInfo(power);
    EXPECT_EQ(power.power, 8.0f);
    g.pathStartPowerInfo(power);
    EXPECT_EQ(power.power, 6.0f) << "photons and paths start by what the members send";
    RayRoot root{0, 11};
    int mappedPicks = 0;
    for (int i = 0; i < 2000; i++) {
        p_ver v{};
        v.ray.root = &root;
        v.pickWeight = 1.0f;
        float density = g.pathPick(&v);
        if (v.picked == &mapped) mappedPicks++;
        EXPECT_EQ(density, 3.0f);
    }
    EXPECT_EQ(mappedPicks, 0);
    EXPECT_FLOAT_EQ(g.pathStartShare(&mapped), 0.0f);
    EXPECT_FLOAT_EQ(g.pathStartShare(&faded), 1.0f);
    // Its direct light is still sampled.
    RayFixture f;
    rgb out(0, 0, 0);
    g.irradiance(f.ray, LightRDFOne(), out);
    EXPECT_GT(mapped.calls, 0);

    // A group of such members gives direct light only itself.
    DirectOnlyLight first(1), second(3);
    GroupBox only = GroupBox::make<LightGroup>({&first, &second}, 10);
    EXPECT_TRUE(only.group->isPhysicall());
    EXPECT_FALSE(only.group->startsPaths());
    p_ver v{};
    v.ray.root = &root;
    EXPECT_EQ(only.group->pathPick(&v), 0.0f);
    EXPECT_EQ(v.picked, nullptr);
}

// The power loop is an unbiased estimate of the members' sum: each draw gives c_i / p_i, whose
// mean is sum c_i and whose variance is sum c_i^2 / p_i - (sum c_i)^2.
TEST(LightGroup, PowerSamplingEstimatesTheSumAndRestoresTheRay) {
    FixedLight a(1, rgb(2, 0, 1)), b(2, rgb(1, 1, 1)), c(7, rgb(0.5f, 3, 1));
    const int n = 20000;
    GroupBox box = GroupBox::make<LightGroup>({&a, &b, &c}, n);
    RayFixture f;
    f.ray.weight = 0.5f;
    rgb out;
    box.group->irradiance(f.ray, LightRDFOne(), out);
    // The count scales with the ray's importance, weight^0.5, plus a dither below 1.
    int taken = a.calls + b.calls + c.calls;
    EXPECT_GE(taken, int(n * std::sqrt(0.5)));
    EXPECT_LE(taken, int(n * std::sqrt(0.5)) + 1);
    EXPECT_EQ(f.ray.weight, 0.5f);
    EXPECT_EQ(f.ray.flags, 0x30000u);
    double p[3] = {0.1, 0.2, 0.7};
    rgb col[3] = {a.colour, b.colour, c.colour};
    for (int ch = 0; ch < 3; ch++) {
        double mean = 0, second = 0;
        for (int i = 0; i < 3; i++) {
            double v = ch == 0 ? col[i].r : (ch == 1 ? col[i].g : col[i].b);
            mean += v;
            second += v * v / p[i];
        }
        double got = ch == 0 ? out.r : (ch == 1 ? out.g : out.b);
        EXPECT_NEAR(got, mean, tol(second - mean * mean, taken)) << ch;
    }
    // The members saw the ray's weight scaled by min(w / p, 1).
    EXPECT_GT(c.lastWeight, 0.0f);
    EXPECT_LE(c.lastWeight, 0.5f);

    // One member: every sample picks it and the estimate is its own.
    FixedLight solo(3, rgb(0.25f, 0.5f, 2));
    GroupBox one = GroupBox::make<LightGroup>({&solo}, 16);
    f.ray.weight = 1.0f;
    one.group->irradiance(f.ray, LightRDFOne(), out);
    EXPECT_EQ(solo.calls, 16);
    EXPECT_EQ(out.r, 0.25f);
    EXPECT_EQ(out.b, 2.0f);
}

// By importance: members are drawn in proportion to their importance at the point; members of
// importance 0 are never evaluated, and all-zero importance gives black.
TEST(LightGroup, ImportanceSamplingFollowsTheImportances) {
    FixedLight a(1, rgb(1, 1, 1), 1.0f), dark(1, rgb(9, 9, 9), 0.0f), b(1, rgb(3, 3, 3), 3.0f);
    const int n = 20000;
    GroupBox box = GroupBox::make<LightGroupImportance>({&dark, &a, &b}, n);
    RayFixture f;
    uint64_t fillBefore = LightScratchBuffer::forThread().fill;
    rgb out;
    box.group->irradiance(f.ray, LightRDFOne(), out);
    EXPECT_EQ(dark.calls, 0);
    EXPECT_NEAR(a.calls / double(n), 0.25, tol(0.25 * 0.75, n));
    // Mean 1 + 3; draws are 1 / 0.25 or 3 / 0.75: variance 0.25 x 16 + 0.75 x 16 - 16 = 0.
    EXPECT_NEAR(out.r, 4.0, 1e-3);
    EXPECT_EQ(LightScratchBuffer::forThread().fill, fillBefore);

    FixedLight z1(1, rgb(1, 1, 1), 0.0f), z2(1, rgb(1, 1, 1), 0.0f);
    GroupBox none = GroupBox::make<LightGroupImportance>({&z1, &z2}, 8);
    out = rgb(5, 5, 5);
    none.group->irradiance(f.ray, LightRDFOne(), out);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_EQ(z1.calls + z2.calls, 0);

    // The same loop over a scene picker.
    ObjectHolder g;
    g.addLight(&a);
    g.addLight(&b);
    abstract_iterator it = abstract_iterator::of(&g);
    LightPicker picker;
    picker.globalInit(locality(), it);
    AdaptiveVarianceInfo s;
    s.set(1000, 1000, 0);
    irradianceLightGroupImportance(picker, s, f.ray, LightRDFOne(), out);
    EXPECT_NEAR(out.g, 4.0, 1e-3);
}

TEST(LightGroup, ImportancePickSkipsMembersWithoutImportance) {
    float g[4] = {0, 2, 0, 1};
    float sums[4] = {0, 2, 2, FLT_MAX};
    EXPECT_EQ(lightImportancePick(g, sums, 4, 0.0f), 1u); // a draw of 0 lands on member 0
    EXPECT_EQ(lightImportancePick(g, sums, 4, 1.0f), 1u);
    EXPECT_EQ(lightImportancePick(g, sums, 4, 2.0f), 1u);
    EXPECT_EQ(lightImportancePick(g, sums, 4, 2.5f), 3u);
}

TEST(LightGroup, ScratchBufferGrowsAndKeepsItsContents) {
    LightScratchBuffer b;
    float* p = b.reserve(2);
    p[0] = 1;
    p[1] = 2;
    EXPECT_EQ(b.capacity, 3u); // 0 -> 1 -> 3
    float* q = b.reserve(5);
    EXPECT_EQ(b.capacity, 7u); // 3 -> 7
    EXPECT_EQ(q, b.data + 2);
    b.reserve(1);
    EXPECT_EQ(b.capacity, 15u);
    EXPECT_EQ(b.data[0], 1.0f);
    EXPECT_EQ(b.data[1], 2.0f);
    EXPECT_EQ(b.fill, 8u);
}

class LightCacheTest : public ScriptRunTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }
};

TEST_F(LightCacheTest, ListsEveryLightOnceInGroupOrderAndKeepsItsFirstArray) {
    FixedLight a(1), b(2), c(0);
    light_cache cache;
    EXPECT_EQ(cache.init(&sh()), 0); // no lights yet
    EXPECT_EQ(cache.entries, nullptr);

    ObjectHolder* g1 = sh().uh();
    ObjectHolder* g2 = sh().add_oh("second", nullptr, 0);
    ASSERT_NE(g2, nullptr);
    LightInfo* ib = g2->addLight(&b);
    LightInfo* ia = g1->addLight(&a);
    LightInfo* ic = g2->addLight(&c);
    ASSERT_EQ(cache.init(&sh()), 1);
    ASSERT_EQ(cache.length, 3u);
    EXPECT_EQ(cache.entries[0], ia);
    EXPECT_EQ(cache.entries[1], ib);
    EXPECT_EQ(cache.entries[2], ic);

    LightInfo** first = cache.entries;
    FixedLight d(1);
    g1->addLight(&d);
    EXPECT_EQ(cache.init(&sh()), 1);
    EXPECT_EQ(cache.entries, first);
    EXPECT_EQ(cache.length, 3u);
    cache.free();
    EXPECT_EQ(cache.init(&sh()), 1);
    EXPECT_EQ(cache.length, 4u);
    g1->removeLightCache();
    g2->removeLightCache();
}

TEST(LightInfoPick, PathPickIsTheLightsTimesTheProbability) {
    FixedLight lit(1);
    LightInfo info{&lit, nullptr, 0.25f};
    p_ver v{};
    EXPECT_EQ(info.pathPick(&v), 0.75f);
}

TEST(SkyPortals, PickerTakesUsablePortalsWithRunningWeights) {
    FixedLight sky(1);
    ObjectHolder g;
    LightInfo* info = g.addLight(&sky);
    SkyportalGeometry* full = g.allocShapeSelection();
    SkyportalGeometry* empty = g.allocShapeSelection();
    SkyportalGeometry* other = g.allocShapeSelection();
    ASSERT_NE(full->entries.alloc(), nullptr);
    ASSERT_NE(other->entries.alloc(), nullptr);
    Skyportal r1{info, full, 2.0f}, r2{info, empty, 5.0f}, r3{info, other, 0.0f}, r4{info, other, 1.5f};
    Skyportal* list[4] = {&r1, &r2, &r3, &r4};
    info->initPortalPicker(list, 4);
    ASSERT_NE(info->portalPicker, nullptr);
    ASSERT_EQ(info->portalPicker->count, 2u);
    EXPECT_EQ(info->portalPicker->table[0].geometry, full);
    EXPECT_EQ(info->portalPicker->table[0].key, 2.0f);
    EXPECT_EQ(info->portalPicker->table[1].geometry, other);
    EXPECT_EQ(info->portalPicker->table[1].key, 3.5f);
    EXPECT_EQ(info->portalPicker->table[1].weight, 1.5f);

    // One matched portal that is empty and one that is not: one element keyed by its weight.
    Skyportal* two[2] = {&r2, &r1};
    info->initPortalPicker(two, 2);
    ASSERT_EQ(info->portalPicker->count, 1u);
    EXPECT_EQ(info->portalPicker->table[0].key, 2.0f);

    // No usable portal: the picker goes.
    Skyportal* none[1] = {&r2};
    info->initPortalPicker(none, 1);
    EXPECT_EQ(info->portalPicker, nullptr);
}

TEST(SkyPortals, SortingGroupsRecordsOfOneLight) {
    LightInfo infos[2];
    Skyportal recs[5] = {{&infos[1], nullptr, 1},
                         {&infos[0], nullptr, 1},
                         {&infos[1], nullptr, 1},
                         {&infos[0], nullptr, 1},
                         {&infos[1], nullptr, 1}};
    Skyportal* ptrs[5] = {&recs[4], &recs[0], &recs[3], &recs[2], &recs[1]};
    sortTable(ptrs, 5, compareSkyportalPointers);
    EXPECT_EQ(ptrs[0], &recs[1]);
    EXPECT_EQ(ptrs[1], &recs[3]);
    EXPECT_EQ(ptrs[2], &recs[0]);
    EXPECT_EQ(ptrs[3], &recs[2]);
    EXPECT_EQ(ptrs[4], &recs[4]);
    EXPECT_EQ(compareSkyportalPointers(&ptrs[0], &ptrs[0]), 0);
}
