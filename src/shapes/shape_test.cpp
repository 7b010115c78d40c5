/*
 * Checks what the base shape supplies to kinds that define little more than a ray test. Two small
 * kinds serve as subjects: an endless plane at z = 5 and a unit sphere at the origin, both simple
 * enough for hits and normals to be known by hand. The tests follow a ray through collide, which
 * records distance and shape, then through normal, which derives the surface direction and accepts
 * the hit by setting its object. Others cover the neutral default answers, copying, rebuilding and
 * ray differentials.
 */
#include "shapes/shape.h"

#include "shapes/p_ver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

OctTravers ray(vec o, vec d, float dist = FLT_MAX) {
    OctTravers r;
    // Clearing the whole record gives a minimum distance of zero and no hit shape or object, so
    // the tests can tell what a call has set.
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.origin = o;
    r.direction = d;
    r.dist = dist;
    r.flags = RAYF_NEW_RAY;
    return r;
}

void hit(Shape const* s, float t, OctTravers* r) {
    // Both limits are strict, and NaN or infinite distances fail here, which lets the kinds below
    // divide without checking for a parallel ray.
    if (t > r->minDist && t < r->dist) {
        r->dist = t;
        r->hitShape = const_cast<Shape*>(s);
    }
}

// Kinds that implement only what every kind must: a ray test (and the kind code and size).
class PlaneZ5 : public Shape {
public:
    void collide(OctTravers* r) const override { hit(this, (5.0f - r->origin.z) / r->direction.z, r); }
    int id() const override { return 99; }
    int copySelfSize() const override { return 0; }
};

class UnitSphere : public Shape {
public:
    void collide(OctTravers* r) const override {
        vec o = r->origin, d = r->direction;
        float a = dot(d, d), b = dot(o, d), c = dot(o, o) - 1.0f;
        float disc = b * b - a * c;
        // The quadratic is taken with half its linear term, so no factors 4 and 2 appear. From (0,
        // 0, -5) along z: a = 1, b = -5, c = 24, the root is 1 and the hits are at 4 and 6.
        if (disc < 0.0f) return;
        float q = std::sqrt(disc);
        float t0 = (-b - q) / a, t1 = (-b + q) / a;
        // Takes the nearer crossing unless it is not past the minimum distance, as for a ray that
        // starts inside; then the far one is offered.
        hit(this, t0 > r->minDist ? t0 : t1, r);
    }
    int id() const override { return 98; }
    int copySelfSize() const override { return int(sizeof(UnitSphere)); }
};

void expectVec(vec const& got, vec const& want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

TEST(ShapeDefaults, AKindWithOnlyARayTestIsUnbounded) {
    PlaneZ5 s;
    EXPECT_EQ(s.cubesMode(), -1);
    InstanceShapeBBoxInfo bb{0};
    CubeTime cells[] = {CubeTime(vec(0, 0, 0), 0, vec(1, 1, 1), 1),
                        CubeTime(vec(-1e30f, 7, 7), 0, vec(-1e29f, 8, 8), 1)};
    for (auto const& c : cells)
        EXPECT_TRUE(s.octCollide(bb, c));
    OctSizeInfo size;
    s.octSizeInfo(&size);
    EXPECT_EQ(size.size[0], 0.0f);
    EXPECT_EQ(size.size[2], 0.0f);
    EXPECT_EQ(s.countArea(), 0.0f);
    vec c(9, 9, 9);
    s.center(&c);
    EXPECT_EQ(c, vec(0, 0, 0));
    EXPECT_EQ(s.getPos(0.5f), vec(0, 0, 0));
    EXPECT_EQ(s.octWeight(), 1.0f);
    EXPECT_FALSE(s.animated());
    EXPECT_TRUE(s.multiIntersection());
    EXPECT_EQ(s.getUvIndex(), 0u);
    EXPECT_EQ(s.pathPickRandVectorSize(), 0);
    EXPECT_EQ(s.pathPickXToY(), 1.0f);
    EXPECT_EQ(s.debugId(), uint32_t(reinterpret_cast<uintptr_t>(&s)));
    EXPECT_EQ(s.is_sh_node(), nullptr);
    EXPECT_EQ(s.getNode(), nullptr);
    MultiByteAllocator a(1 << 16, 1 << 10, 8);
    EXPECT_EQ(s.allocNrgExtras(a), 1);
    // Filled with ones so that the zeros expected afterwards must have been written by the call.
    vec corners[3] = {vec(1, 1, 1), vec(1, 1, 1), vec(1, 1, 1)};
    s.getVertices(ray(vec(0, 0, 0), vec(0, 0, 1)), corners);
    for (auto const& v : corners)
        EXPECT_EQ(v, vec(0, 0, 0));
}

TEST(ShapeDefaults, PickingNothingLeavesTheVertexAlone) {
    PlaneZ5 s;
    p_ver v;
    // A nonzero byte pattern makes a stray write visible in the byte comparison at the end, even a
    // write of zero.
    std::memset(static_cast<void*>(&v), 0x5a, sizeof(v));
    p_ver before = v;
    float rnd[2] = {0.25f, 0.5f};
    EXPECT_EQ(s.pathPick(&v, rnd), 0.0f);
    EXPECT_EQ(s.pathPick(&v), 0.0f);
    EXPECT_EQ(s.pathPickChance(&v), 0.0f);
    float out[2] = {7, 7};
    EXPECT_EQ(s.pathPickChance(&v, out), 0.0f);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof(v)), 0);
}

TEST(ShapeDefaults, ObjectFlagsAndTheCachedCollideEntry) {
    UnitSphere s;
    EXPECT_EQ(s.shapeFilterFlags(), 1);
    ShapeObject obj{};
    s.setObject(&obj);
    EXPECT_EQ(s.object, &obj);
    // Having an object adds 8 to the flags: 1 becomes 9.
    EXPECT_EQ(s.shapeFilterFlags(), 9);
    OctTravers r = ray(vec(0, 0, -5), vec(0, 0, 1));
    s.collideCached(&r);
    EXPECT_FLOAT_EQ(r.dist, 4.0f);
    EXPECT_EQ(r.hitShape, &s);
    EXPECT_EQ(r.obj, nullptr); // collide does not accept the hit
}

TEST(ShapeDefaults, SerialiseCopyAndRebuild) {
    PlaneZ5 p;
    Rebiner rb;
    EXPECT_EQ(rb.count(static_cast<Shape const*>(&p)), 0u);
    EXPECT_EQ(rb.status, 2);

    unsigned char buf[64];
    std::memset(buf, 0xee, sizeof(buf));
    // The plane reports a size of 0, so nothing is copied and the first byte keeps its filler.
    EXPECT_EQ(p.copySelf(buf), 0);
    EXPECT_EQ(buf[0], 0xee);

    UnitSphere s;
    ShapeObject obj{};
    s.setObject(&obj);
    // Raw storage needs the class's alignment, because the copied bytes are then used as a
    // UnitSphere, virtual call included.
    alignas(UnitSphere) unsigned char mem[sizeof(UnitSphere)];
    EXPECT_EQ(s.copySelf(mem), int(sizeof(UnitSphere)));
    Shape const* copy = reinterpret_cast<UnitSphere const*>(mem);
    EXPECT_EQ(copy->object, &obj);
    OctTravers r = ray(vec(0, 0, -5), vec(0, 0, 1));
    copy->collide(&r);
    EXPECT_FLOAT_EQ(r.dist, 4.0f);

    Shape* list[2] = {nullptr, nullptr};
    OctRebuildInfo info{{list, 0, 2}};
    // Each shape adds itself to the list, so the count goes from 0 to 2 in call order.
    s.octreeRebuild(info);
    p.octreeRebuild(info);
    EXPECT_EQ(info.core.count, 2);
    EXPECT_EQ(list[0], &s);
    EXPECT_EQ(list[1], &p);
}

TEST(ShapeNumericalNormal, PlaneFacingTheRay) {
    PlaneZ5 s;
    ShapeObject obj{};
    s.setObject(&obj);
    // Perturbing the direction's x and y moves the hit by 5 per unit, z not at all: the normal
    // (d1 x d0) points back towards the origin.
    OctTravers r = ray(vec(0, 0, 0), vec(0, 0, 1));
    s.collide(&r);
    ASSERT_FLOAT_EQ(r.dist, 5.0f);
    s.normal(&r);
    EXPECT_EQ(r.obj, &obj);
    expectVec(r.Ng, vec(0, 0, -1), 1e-3f);
    expectVec(r.N, r.Ng, 0.0f);
}

TEST(ShapeNumericalNormal, SphereHitFromOutside) {
    UnitSphere s;
    ShapeObject obj{};
    s.setObject(&obj);
    struct Case {
        vec o, d;
    } cases[] = {{vec(0, 0, -5), vec(0, 0, 1)},
                 {vec(0.3f, 0.2f, -5), vec(0, 0, 1)},
                 {vec(0, 0, -5), vec(0.1f, -0.15f, 1)}};
    for (auto const& c : cases) {
        OctTravers r = ray(c.o, c.d);
        s.collide(&r);
        ASSERT_LT(r.dist, FLT_MAX);
        vec p = c.o + c.d * r.dist; // on the unit sphere, so p is the outward normal
        s.normal(&r);
        EXPECT_EQ(r.obj, &obj);
        // The tolerance is loose because this normal comes from the hits of slightly turned rays,
        // not from the sphere's formula.
        expectVec(r.Ng, p, 2e-2f);
        EXPECT_NEAR(r.Ng.length(), 1.0f, 1e-5f);
    }
}

TEST(ShapeNumericalNormal, NoNeighbouringHitsLeavesTheHitUnaccepted) {
    // A plane seen exactly edge-on: every perturbed ray misses or hits at infinity.
    PlaneZ5 s;
    ShapeObject obj{};
    s.setObject(&obj);
    // The ray lies in the plane z = 5, and its distance of 3 is set by hand, since collide would
    // find no hit.
    OctTravers r = ray(vec(0, 0, 5), vec(1, 0, 0), 3.0f);
    ShapeObject other{};
    // Recognisable old values: if no normal can be formed, both the object and Ng must stay as
    // they were.
    r.obj = &other;
    r.Ng = vec(7, 7, 7);
    s.normal(&r);
    EXPECT_EQ(r.obj, &other);
    EXPECT_EQ(r.Ng, vec(7, 7, 7));
}

TEST(ShapeDifferentials, CarriedOntoThePlaneAndNormalDerivativesZeroed) {
    PlaneZ5 s;
    OctTravers r = ray(vec(0, 0, 0), vec(0, 0, 1));
    s.collide(&r);
    r.Ng = vec(0, 0, -1);
    // Over a distance of 5 this becomes (0.05, 0, 0.1); taking out the 0.1 along the ray leaves
    // (0.05, 0, 0).
    r.rd.dDdx = vec(0.01f, 0, 0.02f);
    r.rd.dPdx = vec(0, 0, 0);
    r.rd.dDdy = vec(0, 0.01f, 0);
    r.rd.dPdy = vec(0, 0.5f, 0);
    r.dNdx = r.dNdy = vec(3, 3, 3);
    r.flags |= RAYF_DIFFERENTIALS;
    s.nDerrive(&r);
    // dP += 5 dD, then moved back along D into the plane z = 5.
    expectVec(r.rd.dPdx, vec(0.05f, 0, 0), 1e-7f);
    expectVec(r.rd.dPdy, vec(0, 0.55f, 0), 1e-7f);
    EXPECT_EQ(r.dNdx, vec(0, 0, 0));
    EXPECT_EQ(r.dNdy, vec(0, 0, 0));

    // This ray lacks the differentials flag, so the call must leave both position and normal
    // derivatives untouched.
    OctTravers plain = ray(vec(0, 0, 0), vec(0, 0, 1));
    plain.rd.dPdx = vec(1, 2, 3);
    plain.dNdx = vec(3, 3, 3);
    s.nDerriveZero(&plain);
    EXPECT_EQ(plain.rd.dPdx, vec(1, 2, 3));
    EXPECT_EQ(plain.dNdx, vec(3, 3, 3));
}

TEST(ShapeDefaults, SavedHitsComeBack) {
    UnitSphere s;
    OctTravers r = ray(vec(0, 0, -5), vec(0, 0, 1));
    s.collide(&r);
    is_res_storeage saved;
    r.storeResult(&saved);
    // Spoils the live hit so that the values checked below can come only from the saved copy.
    r.dist = 1;
    r.hitShape = nullptr;
    r.restoreResult(&saved);
    EXPECT_FLOAT_EQ(r.dist, 4.0f);
    EXPECT_EQ(r.hitShape, &s);
}

} // namespace
