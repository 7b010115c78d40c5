// Light groups and animated wrappers as path elements: which member starts a path, the pick weight
// the vertex keeps, forwarding to the picked member, and the wrapper's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>

#include "core/multi_allocator.h"
#include "shapes/p_ver.h"
#include "lights/light_anim.h"
#include "lights/light_anim_filter.h"
#include "lights/light_group.h"
#include "lights/low_level_anim_info.h"
#include "lights/light_test_support.h"
#include "lights/point_lights.h"

namespace {

// A light of fixed power that starts paths at a fixed local point and records what it is asked.
class PathLight : public Light {
public:
    PathLight(float p, float density) : power(p), density(density) {
        flags = 0;
        words.color = rgb(1, 1, 1);
    }
    void powerInfo(LightPowerInfo& info) const override { info.power = power; }
    float pathPick(p_ver* v) const override {
        ++picks;
        v->ray.origin = vec(1, 0, 0);
        v->ray.Ng = v->ray.N = v->ray.Ns = vec(0, 0, 1);
        v->el = const_cast<PathLight*>(this);
        return density;
    }
    float pathPickChance(p_ver const*) const override { return 2.0f * density; }
    void pathBrdf(p_ver* v) const override { v->brdf = rgb(power, power, power); }
    float pathTraceChance(p_ver const*) const override { return power + 0.5f; }
    float pathTrace(p_ver*) const override { return power + 0.25f; }
    void irradiance(RayCore const& ray, LightRDF const&, rgb& out) const override {
        seenFlags = ray.flags;
        seenFrame = ray.lightInstance ? *ray.lightInstance : OsetRenderInfo{};
        out = rgb(1, 2, 3);
    }
    float power, density;
    mutable int picks = 0;
    mutable uint32_t seenFlags = 0;
    mutable OsetRenderInfo seenFrame{};
};

struct Group {
    std::unique_ptr<char[]> memory;
    LightGroup* group;
    explicit Group(std::initializer_list<Light*> lights) {
        memory.reset(new char[LightGroup::allocSize(int(lights.size()))]);
        group = new (memory.get()) LightGroup();
        int i = 0;
        for (Light* l : lights)
            group->entries()[i++] = LightGroupMember{0, 0, l};
        AdaptiveVarianceInfo s;
        s.set(1, 1, 0.0f);
        group->init(s, i);
    }
};

TEST(LightGroupPaths, MembersStartPathsByPowerAndTheVertexRemembersThePick) {
    PathLight a(1, 0.5f), dark(0, 9.0f), b(3, 2.0f);
    Group g{&a, &dark, &b};
    RayRoot root(0, 99);
    int n = 20000, fromA = 0;
    for (int i = 0; i < n; i++) {
        p_ver v{};
        v.ray.root = &root;
        float density = g.group->pathPick(&v);
        EXPECT_EQ(v.el, g.group);
        ASSERT_TRUE(v.picked == &a || v.picked == &b);
        bool isA = v.picked == &a;
        fromA += isA;
        float p = isA ? 0.25f : 0.75f;
        EXPECT_FLOAT_EQ(v.pickWeight, p);
        EXPECT_FLOAT_EQ(density, (isA ? 0.5f : 2.0f) * p);
        // Densities and path steps are the picked member's.
        EXPECT_FLOAT_EQ(g.group->pathPickChance(&v), 2.0f * (isA ? 0.5f : 2.0f) * p);
        EXPECT_EQ(g.group->pathTraceChance(&v), (isA ? 1.0f : 3.0f) + 0.5f);
        EXPECT_EQ(g.group->pathTrace(&v), (isA ? 1.0f : 3.0f) + 0.25f);
        g.group->pathBrdf(&v);
        EXPECT_EQ(v.brdf.g, isA ? 1.0f : 3.0f);
        if (HasFailure()) break;
    }
    EXPECT_EQ(dark.picks, 0);

    // A copy of the vertex (as path mutations make) keeps forwarding to the same member.
    p_ver v{};
    v.ray.root = &root;
    g.group->pathPick(&v);
    p_ver copy{};
    copy.copyFrom(v);
    EXPECT_EQ(copy.picked, v.picked);
    EXPECT_EQ(g.group->pathTrace(&copy), g.group->pathTrace(&v));
    EXPECT_EQ(g.group->pathPickChance(&copy), g.group->pathPickChance(&v));

    double share = double(fromA) / n;
    EXPECT_NEAR(share, 0.25, 5.0 * std::sqrt(0.25 * 0.75 / n));
}

TEST(LightGroupPaths, GroupWithoutMembersStartsNothing) {
    PathLight dark(0, 1.0f);
    Group g{&dark};
    RayRoot root(0, 1);
    p_ver v{};
    v.ray.root = &root;
    EXPECT_EQ(g.group->pathPick(&v), 0.0f);
    EXPECT_EQ(v.picked, nullptr);
    EXPECT_EQ(v.pickWeight, 1.0f);
    EXPECT_EQ(g.group->pathPickChance(&v), 0.0f);
    EXPECT_EQ(g.group->pathTrace(&v), 0.0f);
}

TEST(LightAnimFilter, InnerLightIsAskedInTheWrappersFrameAtTheRaysTime) {
    MultiAllocator<char> arena{65536, 65536, 8};
    LowLevelAnimInfo info{vec(0, 0, 0), axis::identity()};
    setRow(info, 0, {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0), vec(4, 0, 0)});
    setRow(info, 1, {vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)});
    setRow(info, 2, {vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2)});
    LightAnimFilter* f = lowLevelAnimAlloc<LightAnimFilter>(&arena, &info);
    ASSERT_NE(f, nullptr);
    f->axes = axis::identity();
    PathLight ies(1, 3.0f);
    f->wrap(&ies);
    EXPECT_TRUE(f->flags & LIGHTF_ANIMATED); // the wrapper still moves

    RayRoot root(0, 1);
    root.time = 0.5f;
    RayCore ray{};
    ray.root = &root;
    rgb c;
    f->irradiance(ray, LightRDFOne(), c);
    EXPECT_EQ(c.b, 3.0f);
    EXPECT_TRUE(ies.seenFlags & RAYF_INSTANCE);
    EXPECT_EQ(ies.seenFrame.position, vec(2, 0, 0));
    EXPECT_EQ(ies.seenFrame.scale, vec(2, 2, 2));
    EXPECT_EQ(ray.flags & RAYF_INSTANCE, 0u); // the ray leaves the frame
    EXPECT_EQ(ray.lightInstance, nullptr);

    // A path starts at the inner light's local point (1, 0, 0), moved into the frame at time 1:
    // (1 x 2) + (3, 0, 0); a local area grows by 2 x 2, so the density shrinks by 4.
    root.time = 1.0f;
    p_ver v{};
    v.ray.root = &root;
    EXPECT_FLOAT_EQ(f->pathPick(&v), 3.0f / 4.0f);
    EXPECT_EQ(v.el, f);
    EXPECT_EQ(v.ray.origin, vec(5, 0, 0));
    EXPECT_FLOAT_EQ(f->pathPickChance(&v), 2.0f * 3.0f / 4.0f);
}

// A point's pick has no area for the frame's scale to grow: an inverse-square point light (whose
// pick writes its first direction into the normals) keeps its density 1 through the same
// frame, and the vertex still moves into it.
TEST(LightAnimFilter, APointInTheScaledFrameKeepsItsPickDensity) {
    MultiAllocator<char> arena{65536, 65536, 8};
    LowLevelAnimInfo info{vec(0, 0, 0), axis::identity()};
    setRow(info, 0, {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0), vec(4, 0, 0)});
    setRow(info, 1, {vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)});
    setRow(info, 2, {vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2)});
    LightAnimFilter* f = lowLevelAnimAlloc<LightAnimFilter>(&arena, &info);
    ASSERT_NE(f, nullptr);
    f->axes = axis::identity();
    l_fadepoint lamp{};
    lamp.init(vec(1, 0, 0), rgb(1, 1, 1));
    f->wrap(&lamp);
    RayRoot root(0, 1);
    root.time = 1.0f;
    p_ver v{};
    v.ray.root = &root;
    EXPECT_FLOAT_EQ(f->pathPick(&v), 1.0f);
    EXPECT_EQ(v.el, f);
    EXPECT_EQ(v.ray.origin, vec(5, 0, 0));
    EXPECT_FLOAT_EQ(f->pathPickChance(&v), 1.0f);
}

TEST(LightAnimFilter, StillWrapperUsesItsPositionAndAxesAtUnitScale) {
    LightAnimFilter f{};
    f.position = vec(0, 0, 5);
    f.axes = axis::identity();
    PathLight inner(1, 1.0f);
    f.wrap(&inner);
    RayRoot root(0, 1);
    RayCore ray{};
    ray.root = &root;
    rgb c;
    f.irradiance(ray, LightRDFOne(), c);
    EXPECT_EQ(inner.seenFrame.position, vec(0, 0, 5));
    EXPECT_EQ(inner.seenFrame.scale, vec(1, 1, 1));
}

} // namespace
