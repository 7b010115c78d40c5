#include "shapes/p_ver.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "gi/gi_test_support.h"
#include "shapes/oset_render_info.h"
#include "surfaces/surface.h"

namespace {

void expectVec(vec const& a, vec const& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

p_ver vertexAt(vec const& p, mlt_el* el, RayRoot* root = nullptr) {
    p_ver v{};
    v.ray.origin = p;
    v.ray.flags = p_ver::freshRayFlags;
    v.ray.root = root;
    v.el = el;
    v.elChance = 1.0f;
    v.elWeight = 1.0f;
    return v;
}

// An element that overrides nothing.
class Bare : public mlt_el {};

// Counts the calls that the supplied-number forms forward.
class Forwarding : public mlt_el {
public:
    float pathPick(p_ver*) const override {
        picks++;
        return 2.0f;
    }
    using mlt_el::pathPick;
    float pathTrace(p_ver*) const override {
        traces++;
        return 3.0f;
    }
    using mlt_el::pathTrace;
    mutable int picks = 0, traces = 0;
};

// Records the numbers its supplied-number pick gets.
class RecordingPick : public mlt_el {
public:
    float pathPick(p_ver*, float const* u) const override {
        got[0] = u[0];
        got[1] = u[1];
        return 0.5f;
    }
    using mlt_el::pathPick;
    mutable float got[2] = {-1, -1};
};

TEST(MltEl, DefaultsStartNothingAndEndEverything) {
    Bare e;
    p_ver v = vertexAt(vec(1, 2, 3), &e);
    v.brdf = rgb(9, 9, 9);
    float u[2] = {0.5f, 0.5f};
    EXPECT_EQ(e.pathPick(&v), 0.0f);
    EXPECT_EQ(e.pathPick(&v, u), 0.0f);
    EXPECT_EQ(e.pathPickChance(&v), 0.0f);
    EXPECT_EQ(e.pathPickChance(&v, u), 0.0f);
    EXPECT_EQ(u[0], 0.5f); // untouched
    EXPECT_EQ(e.pathTrace(&v), 0.0f);
    EXPECT_EQ(e.pathTrace(&v, u), 0.0f);
    EXPECT_EQ(e.pathTraceChance(&v), 0.0f);
    vec d(1, 1, 1);
    EXPECT_EQ(e.pathTraceChance(&v, d), 0.0f);
    EXPECT_EQ(e.pathTrace(&v, &d), 0.0f);
    EXPECT_EQ(e.pathTrace(&v, &d, u), 0.0f);
    EXPECT_EQ(e.pathFlags(), 15);
    e.pathBrdf(&v);
    EXPECT_EQ(v.brdf.r, 0.0f);
    EXPECT_EQ(v.brdf.b, 0.0f);

    Forwarding f;
    EXPECT_EQ(f.pathPick(&v, u), 2.0f);
    EXPECT_EQ(f.pathTrace(&v, u), 3.0f);
    EXPECT_EQ(f.picks, 1);
    EXPECT_EQ(f.traces, 1);
}

TEST(MltEl, PickWithTheVertexGenerator) {
    RayRoot root(2, 5);
    prand_ctx twin = root;
    RecordingPick e;
    p_ver v = vertexAt(vec(0, 0, 0), &e, &root);
    EXPECT_EQ(e.pathPickOnPathPickRnd(&v), 0.5f);
    EXPECT_EQ(e.got[0], rand(&twin));
    EXPECT_EQ(e.got[1], rand(&twin));
    EXPECT_EQ(rand(&root), rand(&twin)); // exactly two numbers taken
}

TEST(MltEl, ConnectAndVisibility) {
    Bare e;
    PathOctree octree;
    RayRoot root;
    root.octree = &octree;
    p_ver a = vertexAt(vec(0, 0, 0), &e, &root);
    p_ver b = vertexAt(vec(3, 4, 0), &e, &root);
    a.next = &b;
    EXPECT_NEAR(e.pathConnect(&a), 5.0f, 1e-5f);
    expectVec(a.ray.direction, vec(0.6f, 0.8f, 0));

    // Coinciding positions: distance 0 and no direction.
    p_ver c = vertexAt(vec(3, 4, 0), &e, &root);
    b.next = &c;
    EXPECT_EQ(e.pathConnect(&b), 0.0f);
    EXPECT_EQ(b.ray.direction, vec(0, 0, 0));

    EXPECT_NEAR(e.pathIsVisible(&a, &b), 5.0f, 1e-5f);
    EXPECT_EQ(e.pathIsVisible(&b, &c), 0.0f);
    octree.blockBeyond = 4.0f;
    EXPECT_EQ(e.pathIsVisible(&a, &b), 0.0f);
}

TEST(PVer, VisibilityRayLeavesBothSurfaces) {
    PathOctree octree;
    RayRoot rootA, rootB;
    rootA.octree = &octree;
    rootB.octree = &octree;
    Bare e;
    p_ver a = vertexAt(vec(0, 0, 8), &e, &rootA);
    a.ray.N = vec(0, 0, -1);
    a.ray.flags = 0x30000u | RAYF_DIFFERENTIALS | 0x4u;
    p_ver b = vertexAt(vec(0, 0, -4), &e, &rootB);
    b.ray.N = vec(0, 0, 1);
    // From a (moved down by 8 / 2^14) to b (moved up by 4 / 2^14).
    EXPECT_TRUE(b.isVisible(&a));
    float expected = 12.0f - 8.0f / 16384.0f - 4.0f / 16384.0f;
    EXPECT_NEAR(octree.lastDistance, expected, 1e-6f);
    expectVec(octree.last.origin, vec(0, 0, 8.0f - 8.0f / 16384.0f), 1e-7f);
    expectVec(octree.last.direction, vec(0, 0, -1));
    EXPECT_EQ(octree.last.root, &rootA);
    EXPECT_EQ(octree.last.flags, 0x30000u | 0x4u | 0x2000u);
    octree.blockBeyond = 11.0f;
    EXPECT_FALSE(b.isVisible(&a));
}

// A vertex at infinity keeps the direction toward it in its position: a neighbour sees it one
// unit away in that direction, and the shadow test runs from the neighbour along it without an
// end, whichever of the two asks.
TEST(PVer, AVertexAtInfinityIsMetAlongItsDirection) {
    PathOctree octree;
    RayRoot root;
    root.octree = &octree;
    Bare e;
    p_ver far = vertexAt(vec(0, 0.6f, 0.8f), &e, &root);
    far.atInfinity = true;
    p_ver near = vertexAt(vec(4, 0, -4), &e, &root);
    near.ray.N = vec(0, 1, 0);
    expectVec(far.seenFrom(near.ray.origin), vec(4, 0.6f, -3.2f));
    expectVec(near.seenFrom(far.ray.origin), vec(4, 0, -4));
    for (bool farAsks : {true, false}) {
        octree.lastDistance = -1.0f;
        EXPECT_TRUE(farAsks ? far.isVisible(&near) : near.isVisible(&far));
        EXPECT_EQ(octree.lastDistance, FLT_MAX);
        expectVec(octree.last.origin, vec(4, 4.0f / 16384.0f, -4), 1e-7f);
        expectVec(octree.last.direction, vec(0, 0.6f, 0.8f));
    }
    octree.blockBeyond = 1e30f;
    EXPECT_FALSE(far.isVisible(&near)) << "anything along the way blocks";
}

// The background that the rays meet and the scene's background light are one emitter at
// infinity. A camera subpath's first vertex on the background starts paths and takes
// connections where the light picks its direction (and has that density from the light end); a
// background light's first vertex is reached by rays only when it is the scene's background light.
// So does an emitter in the scene where a light picks points on it.
TEST(PVer, TheBackgroundAndItsLightAnswerForEachOther) {
    TestElement background(18), light(14), distant(14), floor(11);
    background.pickChance = 0.25f;
    RayRoot root;
    root.backgroundLightElement = &light;
    struct Case {
        TestElement* el;
        bool atInfinity, hasPrev;
        float pickChance;
        int flags;
    } cases[] = {
        {&background, true, false, 0.25f, 18 | 0x04 | 0x08},
        {&background, true, false, 0.0f, 18}, // a direction the light never picks
        // An emitter in the scene that a light picks points on (an object of a shape light).
        {&background, false, false, 0.25f, 18 | 0x04 | 0x08},
        {&background, false, false, 0.0f, 18},
        {&background, true, true, 0.25f, 18},
        {&light, true, false, 0.25f, 14},
        {&distant, true, false, 0.25f, 14 & ~0x02},
        {&distant, false, false, 0.25f, 14},
    };
    p_ver other = vertexAt(vec(0, 0, 0), &floor, &root);
    for (Case const& c : cases) {
        c.el->pickChance = c.pickChance;
        p_ver v = vertexAt(vec(0, 1, 0), c.el, &root);
        v.atInfinity = c.atInfinity;
        v.prev = c.hasPrev ? &other : nullptr;
        EXPECT_EQ(v.pathFlags(), c.flags) << c.el->flags << " " << c.atInfinity << c.hasPrev;
    }
    root.backgroundLightElement = nullptr;
    background.pickChance = 0.25f;
    p_ver v = vertexAt(vec(0, 1, 0), &background, &root);
    v.atInfinity = true;
    EXPECT_EQ(v.pathFlags(), 18) << "no background light";

    // The distant light's first vertex gets no density from the camera end.
    floor.traceChance = 0.5f;
    p_ver d = vertexAt(vec(0, 1, 0), &distant, &root);
    d.atInfinity = true;
    d.next = &other;
    other.prev = &d;
    d.ray.direction = vec(0, -1, 0);
    d.geom = 1.0f;
    other.ray.Ng = vec(0, 1, 0);
    d.count_cache();
    EXPECT_EQ(d.chanceBwd, 0.0f);
    root.backgroundLightElement = &distant;
    d.count_cache();
    EXPECT_EQ(d.chanceBwd, 0.5f);
}

TEST(PVer, TraceFindsTheNextVertex) {
    PathOctree octree;
    RayRoot root;
    root.octree = &octree;
    Surface surface;
    ShapeObject obj{};
    obj.surface = &surface;
    Bare e;
    p_ver from = vertexAt(vec(1, 1, 1), &e, &root);
    from.ray.direction = vec(0, 0, 1);
    p_ver to{};
    to.el = &e;
    to.ray.origin = vec(7, 7, 7);

    // Nothing hit: the largest float, the other vertex untouched.
    EXPECT_EQ(from.traceZ(&to), FLT_MAX);
    EXPECT_EQ(to.ray.origin, vec(7, 7, 7));
    EXPECT_EQ(to.el, &e);

    octree.hitAt = 2.0f;
    octree.hitObject = &obj;
    EXPECT_EQ(from.traceZ(&to), 2.0f);
    EXPECT_EQ(to.ray.origin, vec(1, 1, 3));
    EXPECT_EQ(to.ray.hitPoint, vec(1, 1, 3));
    EXPECT_EQ(to.ray.dist, 2.0f);
    EXPECT_EQ(to.ray.obj, &obj);
    EXPECT_EQ(to.ray.Ng, vec(0, 0, -1));
    EXPECT_EQ(to.ray.Ns, vec(0, 1, 0));
    EXPECT_EQ(to.ray.u, 0.25f);
    EXPECT_EQ(to.ray.uvIndex, 17u);
    EXPECT_EQ(to.el, static_cast<mlt_el*>(&surface));
    EXPECT_EQ(surface.pathFlags(), 11);
    to.el = nullptr;
    to.elChance = 0.25f;
    to.elWeight = 3.0f;
    surface.pathSurface(&to);
    EXPECT_EQ(to.el, static_cast<mlt_el*>(&surface));
    EXPECT_EQ(to.elChance, 1.0f);
    EXPECT_EQ(to.elWeight, 1.0f);
}

TEST(PVer, ResponsesWhereTheyAreDefined) {
    TestElement light(13), surface(11), camera(45), emitter(18);
    struct Case {
        TestElement* el;
        bool prev, next, evaluated;
    } cases[] = {
        {&light, false, true, false}, // a light path's first vertex keeps (1, 1, 1)
        {&surface, true, true, true},   {&surface, true, false, false}, {&surface, false, true, false},
        {&camera, true, false, true},   {&camera, false, true, false},  {&emitter, false, true, true},
        {&emitter, true, false, false},
    };
    p_ver other{};
    for (auto const& c : cases) {
        p_ver v = vertexAt(vec(0, 0, 0), c.el);
        v.prev = c.prev ? &other : nullptr;
        v.next = c.next ? &other : nullptr;
        v.elWeight = 2.0f;
        v.count_brdf_safe();
        if (c.evaluated) {
            EXPECT_EQ(v.brdf.r, 1.0f);
            EXPECT_EQ(v.brdf.g, 0.5f);
            EXPECT_EQ(v.brdf.b, 4.0f);
        } else {
            EXPECT_EQ(v.brdf.r, 1.0f);
            EXPECT_EQ(v.brdf.g, 1.0f);
            EXPECT_EQ(v.brdf.b, 1.0f);
        }
    }
}

TEST(PVer, AreaDensitiesFromBothEnds) {
    // light -> surface -> camera
    TestElement light(13), surface(11), camera(45);
    light.pickChance = 0.5f;
    light.traceChance = 0.4f;
    surface.traceChance = 0.3f;
    camera.pickChance = 1.0f;
    camera.traceChance = 0.7f;
    p_ver l = vertexAt(vec(0, 0, 0), &light), s = vertexAt(vec(0, 0, 2), &surface),
          c = vertexAt(vec(0, 2, 2), &camera);
    l.next = &s;
    s.prev = &l;
    s.next = &c;
    c.prev = &s;
    // The light's normal faces away from the edge (as glass sends paths into its back): the
    // cosine counts whole.
    l.ray.Ng = vec(0, -0.6f, -0.8f);
    l.ray.direction = vec(0, 0, 1);
    l.geom = 0.125f;
    l.elChance = 0.5f;
    s.elChance = 0.25f; // the layer chosen where s was hit
    s.ray.Ng = vec(0, 0, -1);
    s.ray.direction = vec(0, 1, 0);
    s.geom = 0.25f;
    c.ray.Ng = vec(0, -0.8f, 0.6f);
    c.ray.direction = vec(0, 0, 1);
    c.elChance = 0.75f;

    l.count_cache();
    s.count_cache();
    c.count_cache();
    EXPECT_EQ(l.flags, 13);
    EXPECT_EQ(l.chanceFwd, 0.5f); // the light's pick density
    EXPECT_EQ(l.chanceBwd, 0.0f); // lights are not reached by traced rays
    // Forward: light's trace density x l.geom / |l.dir . l.Ng| x the chance of s's own layer; the
    // neighbours' layer chances were paid where they were made.
    EXPECT_NEAR(s.chanceFwd, 0.4f * 0.125f / 0.8f * 0.25f, 1e-7f);
    // Backward: the camera's density toward -s.dir x s.geom / |-s.dir . c.Ng| x the same chance.
    EXPECT_NEAR(s.chanceBwd, 0.7f * 0.25f / 0.8f * 0.25f, 1e-7f);
    EXPECT_EQ(camera.seenDirection, vec(0, -1, 0));
    EXPECT_EQ(c.ray.direction, vec(0, 0, 1)); // restored
    EXPECT_EQ(c.chanceFwd, 0.0f);
    EXPECT_EQ(c.chanceBwd, 1.0f);
}

TEST(PVer, InstanceTransforms) {
    OsetRenderInfo t;
    t.position = vec(10, 0, 0);
    t.scale = vec(2, 3, 4);
    t.axes = axis(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1)); // a quarter turn about z
    p_ver v{};
    v.ray.origin = vec(1, 2, 3);
    v.ray.Ng = vec(0, 0, 1);
    v.ray.N = vec(1, 0, 0);
    v.ray.Ns = vec(0, 1, 0);
    // Tangent rows (1, 0, 0) and (0, 1, 0) scaled to lengths 2 and 3.
    EXPECT_NEAR(v.instancePickTransform(t), 1.0f / 6.0f, 1e-6f);
    expectVec(v.ray.origin, vec(4, 2, 12));
    expectVec(v.ray.Ng, vec(0, 0, 1));
    expectVec(v.ray.N, vec(0, 1, 0));
    expectVec(v.ray.Ns, vec(-1, 0, 0));
    EXPECT_NEAR(v.instancePickTransformChance(t), 1.0f / 6.0f, 1e-6f);

    // A local normal along x: tangents z and y, lengths 4 and 3.
    p_ver w{};
    w.ray.Ng = vec(1, 0, 0);
    w.ray.N = vec(1, 0, 0);
    w.ray.Ns = vec(1, 0, 0);
    EXPECT_NEAR(w.instancePickTransform(t), 1.0f / 12.0f, 1e-6f);
    expectVec(w.ray.Ng, vec(0, 1, 0));
    EXPECT_NEAR(w.instancePickTransformChance(t), 1.0f / 12.0f, 1e-6f);
}

} // namespace
