#include "shading/mapping_kinds.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr float kAngle = -0.15915494f; // -1 / (2 pi), as the mapping nodes build the round kinds
constexpr double kPiD = 3.14159265358979;

axis ident() {
    return axis::identity();
}

RayCore hitRay(vec const& P, vec const& D = vec(0.0f, 0.0f, -1.0f)) {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = P;
    r.direction = D;
    r.dist = 1.0f;
    r.Ng = r.N = r.Ns = vec(0.0f, 0.0f, 1.0f);
    r.flags = RAYF_DIFFERENTIALS;
    return r;
}

void expectPos(MappingDifferentialPosition const& p, float u, float v, float dudx, float dvdx, float dudy,
               float dvdy, float tol = 1e-5f) {
    EXPECT_NEAR(p.u, u, tol);
    EXPECT_NEAR(p.v, v, tol);
    EXPECT_NEAR(p.du1, dudx, tol);
    EXPECT_NEAR(p.dv1, dvdx, tol);
    EXPECT_NEAR(p.du2, dudy, tol);
    EXPECT_NEAR(p.dv2, dvdy, tol);
}

void expectVec(vec const& a, vec const& b, float tol = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

struct Kinds {
    m_rect rect{1.0f, 2.0f, vec(1, 0, 0), vec(0, 1, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 2, 3)};
    m_sphere sphere{ident(), kAngle, vec(0, 0, 0)};
    m_sphere3 sphere3{ident(), kAngle, vec(0, 0, 0), 2.0f, 3.0f};
    m_sphereDirections sphereDir{ident(), kAngle};
    m_projection projection{ident(), 1.0f, 1.0f, vec(0, 0, 0)};
    m_projectionDirections projectionDir{ident(), 1.0f, 1.0f};
    m_fishEyeDirections fishEye{ident()};
    m_tube tube;
    m_tube2 tube2;
    m_circle circle{2.0f, 1.0f, ident(), vec(0, 0, 0)};
    m_front front;
    m_cubic cubic{ident(), ident(), vec(0, 0, 0)};

    Kinds() {
        tube.init(vec(0, 0, 0), ident(), 2.0f);
        tube2.init(vec(0, 0, 0), ident(), 1.0f);
        tube2.s = 2.0f;
        // A 640 x 480 camera at the origin looking along +Z, zoom 1: f = 1 * 480 / 2.
        front.init(ident(), vec(0, 0, 0), 640.0f, 480.0f, 240.0f);
    }

    std::vector<std::pair<char const*, Mapping const*>> all() const {
        return {{"rect", &rect},
                {"sphere", &sphere},
                {"sphere3", &sphere3},
                {"sphereDir", &sphereDir},
                {"projection", &projection},
                {"projectionDir", &projectionDir},
                {"fishEye", &fishEye},
                {"tube", &tube},
                {"tube2", &tube2},
                {"circle", &circle},
                {"front", &front},
                {"cubic", &cubic}};
    }
};

TEST(Mappings, PointFormsGiveTheCoordinatesOfTheirProjection) {
    Kinds k;
    struct Case {
        Mapping const* m;
        vec p;
        float u, v;
    };
    float h = float(std::sqrt(0.5));
    float sixth = float(std::asin(0.5) / kPiD + 0.5); // latitude 30 degrees
    Case cases[] = {
        // Planar: u = x - 1, v = y - 2.
        {&k.rect, vec(1.5f, 2.25f, 9.0f), 0.5f, 0.25f},
        // Spherical: the angle from +X towards +Z runs u from 0.5 down (clockwise); v from the height.
        {&k.sphere, vec(1, 0, 0), 0.5f, 0.5f},
        {&k.sphere, vec(0, 0, 1), 0.25f, 0.5f},
        {&k.sphere, vec(0, 0, -1), 0.75f, 0.5f},
        {&k.sphere, vec(-1, 0, 0), 0.0f, 0.5f},
        {&k.sphere, vec(0, 0.5f, 0.8660254f), 0.25f, sixth},
        {&k.sphere, vec(0, 2, 0), 0.5f, 1.0f}, // the height is not normalised in the point form
        {&k.sphere, vec(0, -1, 0), 0.5f, 0.0f},
        {&k.sphere, vec(0, 0, 0), 0.5f, 0.5f},  // the centre itself
        {&k.sphere3, vec(0, 0, 1), 0.5f, 1.5f}, // repeated twice around, three times up
        {&k.sphere3, vec(1, 0, 0), 1.0f, 1.5f},
        {&k.sphereDir, vec(0, 0, 1), 0.25f, 0.5f},
        {&k.sphereDir, vec(0, 1, 0), 0.5f, 1.0f},
        // Projection: (x / |z| + 0.5, y / |z| + 0.5).
        {&k.projection, vec(1, 2, 4), 0.75f, 1.0f},
        {&k.projection, vec(1, 2, -4), 0.75f, 1.0f},
        {&k.projectionDir, vec(1, 2, 4), 0.5f, 0.5f}, // no point form: the image centre
        // Fish-eye around +X: 90 degrees off the axis is a quarter of the image away.
        {&k.fishEye, vec(0, 0, 1), 0.25f, 0.5f},
        {&k.fishEye, vec(0, 1, 0), 0.5f, 0.75f},
        {&k.fishEye, vec(h, 0, h), 0.375f, 0.5f},
        {&k.fishEye, vec(1, 0, 0), 0.5f, 0.5f},
        {&k.fishEye, vec(-1, 0, 0), 0.5f, 0.5f},
        // Tube of radius 2 around Z: u clockwise from +X, v = z / 2.
        {&k.tube, vec(1, 0, 3), 0.5f, 1.5f},
        {&k.tube, vec(0, 1, 0), 0.25f, 0.0f},
        {&k.tube, vec(0, 0, 5), 0.5f, 2.5f}, // on the axis
        // Tube2: anticlockwise, from -0.5 to 0.5, times 2.
        {&k.tube2, vec(1, 0, 0), 1.0f, 0.0f},
        {&k.tube2, vec(-1, 0, 0), 0.0f, 0.0f},
        {&k.tube2, vec(0, 1, 1), -0.5f, 1.0f},
        // Circle of radius 2: u = 0.5 - angle / (2 pi), v = distance / 2.
        {&k.circle, vec(0, 2, 7), 0.25f, 1.0f},
        {&k.circle, vec(-1, 0, 0), 0.0f, 0.5f},
        {&k.circle, vec(0, 0, 0), 0.5f, 0.0f},
        // Front: (x / z) 240 / 640 + 0.5, 0.5 - (y / z) 240 / 480.
        {&k.front, vec(1, 1, 2), 0.6875f, 0.25f},
        {&k.front, vec(0, 0, 7), 0.5f, 0.5f},
        // Cubic: Z face (x + 0.5, y + 0.5), Y face (0.5 - z, 0.5 - x), X face (0.5 - z, 0.5 + y).
        {&k.cubic, vec(0.1f, 0.2f, 0.3f), 0.6f, 0.7f},
        {&k.cubic, vec(0.1f, 0.3f, 0.2f), 0.3f, 0.4f},
        {&k.cubic, vec(0.3f, 0.1f, 0.2f), 0.3f, 0.6f},
        {&k.cubic, vec(0.2f, 0.2f, 0.2f), 0.3f, 0.7f},    // a three-way tie is face X
        {&k.cubic, vec(0.2f, 0.2f, 0.2001f), 0.7f, 0.7f}, // a larger z is face Z
        {&k.cubic, vec(-0.3f, 0.3f, 0.1f), 0.4f, 0.8f},   // |y| = |x|: face X
    };
    int i = 0;
    for (Case const& c : cases) {
        vec2d uv;
        c.m->position(&uv, c.p);
        EXPECT_NEAR(uv.x, c.u, 2e-6f) << "case " << i;
        EXPECT_NEAR(uv.y, c.v, 2e-6f) << "case " << i;
        i++;
    }
    // Tube2 just past the seam on the +Y side starts again from -0.5 s.
    vec2d uv;
    k.tube2.position(&uv, vec(1.0f, 1e-4f, 0.0f));
    EXPECT_LT(uv.x, -0.99f);
    EXPECT_GT(uv.x, -1.0f);
}

TEST(Mappings, RayFormsGiveDerivativesForOnePixelStep) {
    Kinds k;
    struct Case {
        char const* name;
        Mapping const* m;
        vec P, D, Ns;
        float dist;
        vec dPdx, dDdx, dPdy, dDdy;
        float u, v, dudx, dvdx, dudy, dvdy;
    };
    vec zero(0, 0, 0);
    float inv2pi = float(1.0 / (2.0 * kPiD)), invPi = float(1.0 / kPiD);
    Case cases[] = {
        {"rect", &k.rect, vec(1.5f, 2.25f, 0), vec(0, 0, -1), vec(0, 0, 1), 1.0f, vec(0.1f, 0.2f, 0.3f), zero,
         vec(-0.5f, 0, 1), zero, 0.5f, 0.25f, 0.1f, 0.2f, -0.5f, 0.0f},
        // On the equator facing +X: a step up raises v by step / pi, a step towards +Z lowers u by
        // step / (2 pi) (u runs clockwise).
        {"sphere", &k.sphere, vec(1, 0, 0), vec(-1, 0, 0), vec(1, 0, 0), 1.0f, vec(0, 0.01f, 0), zero,
         vec(0, 0, 0.01f), zero, 0.5f, 0.5f, 0.0f, 0.01f * invPi, -0.01f * inv2pi, 0.0f},
        // Radius 2: the height is normalised, the slopes scale with 1 / |d|.
        {"sphere r2", &k.sphere, vec(0, 0, 2), vec(0, 0, -1), vec(0, 0, 1), 1.0f, vec(0.02f, 0, 0), zero,
         vec(0, 0.02f, 0), zero, 0.25f, 0.5f, 0.02f * 2.0f * inv2pi / 4.0f, 0.0f, 0.0f, 0.01f * invPi},
        {"sphere3", &k.sphere3, vec(1, 0, 0), vec(-1, 0, 0), vec(1, 0, 0), 1.0f, vec(0, 0.01f, 0), zero,
         vec(0, 0, 0.01f), zero, 1.0f, 1.5f, 0.0f, 0.03f * invPi, -0.02f * inv2pi, 0.0f},
        // Directions: only the part of the step off the hit plane counts.
        {"sphereDir", &k.sphereDir, zero, vec(1, 0, 0), vec(-1, 0, 0), 1.0f, zero, vec(0, 0.01f, 0), zero,
         vec(0, 0, 0.02f), 0.5f, 0.5f, 0.0f, 0.01f * invPi, -0.02f * inv2pi, 0.0f},
        {"sphereDir along", &k.sphereDir, zero, vec(1, 0, 0), vec(-1, 0, 0), 1.0f, vec(0.1f, 0, 0), zero,
         vec(0.3f, 0, 0), zero, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
        // Projection: the slope of the step over the distance from the centre.
        {"projection", &k.projection, vec(1, 2, 4), vec(0, 0, 1), vec(0, 0, -1), 1.0f, vec(0.5f, 0.25f, 0),
         zero, vec(0, 1, 0), zero, 0.75f, 1.0f, 0.5f / 4.5825757f, 0.25f / 4.5825757f, 0.0f,
         1.0f / 4.5825757f},
        // Projection of directions: the slope over the hit distance.
        {"projectionDir", &k.projectionDir, vec(9, 9, 9), vec(1, 2, 4), vec(0, 0, -1), 2.0f,
         vec(0.5f, 0.25f, 0), zero, vec(0, 1, 0), zero, 0.75f, 1.0f, 0.25f, 0.125f, 0.0f, 0.5f},
        // Fish-eye at 90 degrees off the axis: r = 1/4, a' = -1 / (2 pi).
        {"fishEye", &k.fishEye, zero, vec(0, 0.6f, 0.8f), vec(0, 0, 1), 1.0f, zero, vec(0.1f, 0.05f, 0.02f),
         zero, vec(0, 0, 0), 0.3f, 0.65f, 0.1f * 0.8f * inv2pi - 0.02f * 0.25f,
         -0.1f * 0.6f * inv2pi + 0.05f * 0.25f, 0.0f, 0.0f},
        {"fishEye axis", &k.fishEye, zero, vec(1, 0, 0), vec(0, 0, 1), 1.0f, zero, vec(0.1f, 0.1f, 0.1f),
         zero, vec(0.1f, 0.1f, 0.1f), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // Tube of radius 2: u runs clockwise, v = z / 2.
        {"tube", &k.tube, vec(1, 0, 3), vec(-1, 0, 0), vec(1, 0, 0), 1.0f, vec(0, 0.1f, 0.2f), zero,
         vec(0.3f, 0, 0), zero, 0.5f, 1.5f, -0.1f * inv2pi, 0.1f, 0.0f, 0.0f},
        {"tube axis", &k.tube, vec(0, 0, 1), vec(-1, 0, 0), vec(1, 0, 0), 1.0f, vec(0, 0.1f, 0.2f), zero,
         vec(0.3f, 0, 0), zero, 0.5f, 0.5f, 0.0f, 0.1f, 0.0f, 0.0f},
        // Tube2 runs anticlockwise, twice round (s = 2).
        {"tube2", &k.tube2, vec(-1, 0, 0), vec(1, 0, 0), vec(-1, 0, 0), 1.0f, vec(0, 0.1f, 0), zero, zero,
         zero, 0.0f, 0.0f, -0.2f * inv2pi, 0.0f, 0.0f, 0.0f},
        // Circle: point form only.
        {"circle", &k.circle, vec(0, 2, 0), vec(0, 0, -1), vec(0, 0, 1), 1.0f, vec(1, 1, 1), zero,
         vec(1, 1, 1), zero, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // Front: a sideways step and a step in depth.
        {"front", &k.front, vec(1, 1, 2), vec(0, 0, 1), vec(0, 0, -1), 1.0f, vec(0.2f, 0, 0), zero,
         vec(0, 0, 0.4f), zero, 0.6875f, 0.25f, 0.0375f, 0.0f, -0.0375f, 0.05f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RayCore r = hitRay(c.P, c.D);
        r.Ns = c.Ns;
        r.dist = c.dist;
        r.rd.dPdx = c.dPdx;
        r.rd.dDdx = c.dDdx;
        r.rd.dPdy = c.dPdy;
        r.rd.dDdy = c.dDdy;
        MappingDifferentialPosition p;
        c.m->position(&p, r);
        expectPos(p, c.u, c.v, c.dudx, c.dvdx, c.dudy, c.dvdy);
        // Without ray differentials the same place has no derivatives.
        r.flags = 0;
        c.m->position(&p, r);
        expectPos(p, c.u, c.v, 0.0f, 0.0f, 0.0f, 0.0f);
    }
}

TEST(Mappings, SphereRayFormAtThePoles) {
    Kinds k;
    RayCore r = hitRay(vec(0, -1, 0));
    r.rd.dPdx = vec(0.1f, 0.1f, 0.1f);
    r.rd.dPdy = vec(0.1f, -0.1f, 0.1f);
    MappingDifferentialPosition p;
    k.sphere.position(&p, r);
    // The mixed-precision value of the lower pole, not 0.
    EXPECT_EQ(p.v, -1.39137679e-8f);
    EXPECT_EQ(p.du1, 0.0f);
    EXPECT_EQ(p.dv1, 0.0f);
    r.hitPoint = vec(0, 3, 0);
    k.sphere.position(&p, r);
    EXPECT_EQ(p.v, 1.0f);
    EXPECT_EQ(p.du2, 0.0f);
    EXPECT_EQ(p.dv2, 0.0f);
    // The point form at the same places: 0 and 1.
    vec2d uv;
    k.sphere.position(&uv, vec(0, -1, 0));
    EXPECT_EQ(uv.y, 0.0f);
    // Directions: an unnormalised direction below the pole also gives the pole value.
    r.direction = vec(0, -2, 0);
    k.sphereDir.position(&p, r);
    EXPECT_EQ(p.v, -1.39137679e-8f);
}

TEST(Mappings, CubicRayFormChoosesTheFaceByTheNormal) {
    m_cubic c(ident(), ident(), vec(0, 0, 0));
    RayCore r = hitRay(vec(0.1f, 0.2f, 0.3f));
    r.Ng = vec(-1, 0, 0); // the point alone would pick face Z
    r.rd.dPdx = vec(0.01f, 0.02f, 0.03f);
    r.rd.dPdy = vec(0.04f, 0.05f, 0.06f);
    MappingDifferentialPosition p;
    c.position(&p, r);
    expectPos(p, 0.2f, 0.7f, -0.03f, 0.02f, -0.06f, 0.05f);
    vec xy[2];
    c.mapXy(r, xy);
    expectVec(xy[0], vec(0, 0, -1));
    expectVec(xy[1], vec(0, 1, 0));
    c.mapXy(r.hitPoint, xy); // the point picks face Z
    expectVec(xy[0], vec(1, 0, 0));
    expectVec(xy[1], vec(0, 1, 0));
    r.Ng = vec(0, 0.9f, 0.2f);
    c.position(&p, r);
    expectPos(p, 0.2f, 0.4f, -0.03f, -0.01f, -0.06f, -0.04f);
    c.mapXy(r, xy);
    expectVec(xy[0], vec(1, 0, 0));
    expectVec(xy[1], vec(0, 0, 1));
}

TEST(Mappings, SurfaceDirections) {
    Kinds k;
    vec xy[2];
    // Sphere: first = n x Y (east), second = first x n (north).
    k.sphereDir.mapXy(vec(1, 0, 0), xy);
    expectVec(xy[0], vec(0, 0, 1));
    expectVec(xy[1], vec(0, 1, 0));
    RayCore r = hitRay(vec(0, 0, 2));
    k.sphere.mapXy(r, xy);
    expectVec(xy[0], vec(-1, 0, 0));
    expectVec(xy[1], vec(0, 1, 0));
    r.direction = vec(0, 0, 3); // directions are not normalised
    k.sphereDir.mapXy(r, xy);
    expectVec(xy[0], vec(-3, 0, 0));
    expectVec(xy[1], vec(0, 9, 0));
    // Tube: around (Z x n, n the unit direction from the centre, axial part included) and along
    // the axis.
    r.hitPoint = vec(2, 0, 5);
    k.tube.mapXy(r, xy);
    expectVec(xy[0], vec(0, 2.0f / std::sqrt(29.0f), 0));
    expectVec(xy[1], vec(0, 0, 1));
    k.rect.mapXy(r, xy);
    expectVec(xy[0], vec(1, 0, 0));
    expectVec(xy[1], vec(0, 1, 0));
    k.projection.mapXy(r, xy);
    expectVec(xy[0], vec(1, 0, 0));
    expectVec(xy[1], vec(0, 1, 0));
    k.front.mapXy(r.hitPoint, xy);
    expectVec(xy[1], vec(0, 1, 0));
    // Kinds without directions leave the caller's vectors alone.
    xy[0] = xy[1] = vec(7, 7, 7);
    k.circle.mapXy(r, xy);
    k.fishEye.mapXy(r, xy);
    k.projection.mapXy(r.hitPoint, xy);
    expectVec(xy[0], vec(7, 7, 7));
    expectVec(xy[1], vec(7, 7, 7));
}

TEST(Mappings, SphericalInverseGivesTheDirectionBack) {
    axis f(vec(0, 0, 1), vec(1, 0, 0), vec(0, 1, 0)); // a rotated frame
    m_sphereDirections m(f, kAngle);
    m_sphere s(f, kAngle, vec(5, 5, 5)); // shares the inverse
    vec dirs[] = {vec(1, 0, 0), vec(0.6f, 0.8f, 0), vec(-0.36f, 0.48f, 0.8f), vec(0, -0.6f, -0.8f)};
    for (Mapping const* mp : {static_cast<Mapping const*>(&m), static_cast<Mapping const*>(&s)}) {
        for (vec const& d : dirs) {
            vec2d uv;
            m.position(&uv, d);
            RayCore r = hitRay(vec(0, 0, 0));
            mp->unPosition(uv, r);
            expectVec(r.direction, d, 2e-6f);
        }
    }
    // A zero angle factor cannot be inverted around: the azimuth is taken as 0.
    m_sphereDirections flat(ident(), 0.0f);
    RayCore r = hitRay(vec(0, 0, 0));
    flat.unPosition(vec2d(0.3f, 0.5f), r);
    expectVec(r.direction, vec(1, 0, 0));
}

TEST(Mappings, DegeneratePlacesGiveNoNaN) {
    Kinds k;
    m_tube zeroTube;
    zeroTube.init(vec(0, 0, 0), ident(), 0.0f);
    m_circle zeroCircle(0.0f, 1.0f, ident(), vec(0, 0, 0));
    m_front badFront;
    EXPECT_FALSE(badFront.init(ident(), vec(0, 0, 0), 0.0f, 480.0f, 240.0f));
    m_sphere3 zeroRepeat(ident(), kAngle, vec(0, 0, 0), 0.0f, 0.0f);
    m_projection zeroFactors(ident(), 0.0f, 0.0f, vec(0, 0, 0));
    m_circle zeroTiling(1.0f, 0.0f, ident(), vec(0, 0, 0));
    m_tube2 zeroTube2;
    zeroTube2.init(vec(0, 0, 0), ident(), 0.0f);
    zeroTube2.s = 0.0f;
    std::vector<std::pair<char const*, Mapping const*>> kinds = k.all();
    kinds.push_back({"zero tube", &zeroTube});
    kinds.push_back({"zero circle", &zeroCircle});
    kinds.push_back({"refused front", &badFront});
    kinds.push_back({"zero repeats", &zeroRepeat});
    kinds.push_back({"zero factors", &zeroFactors});
    kinds.push_back({"zero tiling", &zeroTiling});
    kinds.push_back({"zero tube2", &zeroTube2});
    // Centres, poles, axes, seams, the camera plane, tiny and huge values.
    vec points[] = {vec(0, 0, 0),           vec(0, 1, 0),       vec(0, -1, 0),      vec(0, 0, 1),
                    vec(-1, 0, 0),          vec(-1, -0.0f, 0),  vec(-1, 1e-30f, 0), vec(1, 0, 0),
                    vec(1e-30f, 1, 0),      vec(0, 0, -1e-30f), vec(1, 1, 0),       vec(1e15f, 1e15f, 1e15f),
                    vec(0, -1.0000001f, 0), vec(0.5f, 0.5f, 0)};
    vec steps[] = {vec(0, 0, 0), vec(0.01f, 0.01f, 0.01f), vec(0, 1, 0)};
    auto finite = [](float x) { return std::isfinite(x); };
    for (auto const& km : kinds) {
        for (vec const& p : points)
            for (vec const& s : steps) {
                SCOPED_TRACE(testing::Message() << km.first << " at " << p.x << "," << p.y << "," << p.z
                                                << " step " << s.x << "," << s.y << "," << s.z);
                vec2d uv;
                km.second->position(&uv, p);
                EXPECT_TRUE(finite(uv.x) && finite(uv.y));
                // The point as hit point, as direction, and as the normal picking a cube face.
                vec dir = p.isZero() ? vec(0, 0, 1) : p;
                for (vec const& P : {p, vec(0, 0, 0)}) {
                    RayCore r = hitRay(P, dir);
                    r.Ns = r.Ng = p;
                    r.dist = 0.0f;
                    r.rd.dPdx = r.rd.dDdx = s;
                    r.rd.dPdy = r.rd.dDdy = s * -2.0f;
                    MappingDifferentialPosition d;
                    km.second->position(&d, r);
                    EXPECT_TRUE(finite(d.u) && finite(d.v) && finite(d.du1) && finite(d.dv1) &&
                                finite(d.du2) && finite(d.dv2));
                    vec xy[2] = {vec(0, 0, 0), vec(0, 0, 0)};
                    km.second->mapXy(r, xy);
                    EXPECT_TRUE(finite(xy[0].x) && finite(xy[0].y) && finite(xy[0].z) && finite(xy[1].x) &&
                                finite(xy[1].y) && finite(xy[1].z));
                    km.second->mapXy(p, xy);
                    EXPECT_TRUE(finite(xy[0].x) && finite(xy[0].y) && finite(xy[0].z) && finite(xy[1].x) &&
                                finite(xy[1].y) && finite(xy[1].z));
                }
            }
    }
    // The refused front mapping gives the image centre.
    vec2d uv;
    badFront.position(&uv, vec(3, 4, 5));
    EXPECT_EQ(uv.x, 0.5f);
    EXPECT_EQ(uv.y, 0.5f);
    // A point in the projection plane is taken at depth 2^-32: very large, finite.
    k.projection.position(&uv, vec(1, 0, 0));
    EXPECT_NEAR(uv.x, 4294967296.5f, 1.0f);
}

} // namespace
