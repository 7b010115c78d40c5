// The screen derivatives a mapping reports against central differences of the same mapping: the
// hit point (or, for the directional kinds, the direction) moved a little along each differential.
#include "shading/mapping_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kAngle = -0.15915494f; // -1 / (2 pi), as the mapping nodes build the round kinds

RayCore rayAt(vec const& P, vec const& D, vec const& dPdx, vec const& dPdy, vec const& dDdx,
              vec const& dDdy) {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = P;
    r.direction = D;
    r.dist = 1.0f;
    r.Ng = r.N = r.Ns = D * -1.0f;
    r.flags = RAYF_DIFFERENTIALS;
    r.rd.dPdx = dPdx;
    r.rd.dPdy = dPdy;
    r.rd.dDdx = dDdx;
    r.rd.dDdy = dDdy;
    return r;
}

struct Case {
    char const* name;
    Mapping const* m;
    vec P, D;
    vec dPdx, dPdy; // steps of the hit point
    vec dDdx, dDdy; // steps of the direction (directional kinds)
};

// (u, v) at the ray moved by s times the x (axis 0) or y (axis 1) step.
MappingDifferentialPosition movedBy(Case const& c, int axisIndex, float s) {
    vec dP = axisIndex == 0 ? c.dPdx : c.dPdy;
    vec dD = axisIndex == 0 ? c.dDdx : c.dDdy;
    RayCore r = rayAt(c.P + dP * s, c.D + dD * s, c.dPdx, c.dPdy, c.dDdx, c.dDdy);
    MappingDifferentialPosition p;
    c.m->position(&p, r);
    return p;
}

TEST(MappingDerivatives, FollowTheMappingItself) {
    m_rect rect(1.0f, 2.0f, normalized(vec(1, 1, 0)), vec(0, 0, 1), vec(1, 1, 0), vec(0, 0, 0.5f),
                vec(0, 0, 0));
    m_sphere sphere(axis::identity(), kAngle, vec(0, 0, 0));
    m_sphere3 sphere3(axis::identity(), kAngle, vec(0, 0, 0), 2.0f, 3.0f);
    m_sphereDirections sphereDir(axis::identity(), kAngle);
    m_tube tube;
    tube.init(vec(0, 0, 0), axis::identity(), 2.0f);
    m_tube2 tube2;
    tube2.init(vec(0, 0, 0), axis::identity(), 2.0f);
    tube2.s = 3.0f;
    m_front front;
    front.init(axis::identity(), vec(0, 0, 0), 640.0f, 480.0f, 240.0f);
    m_cubic cubic(axis::identity(), axis::identity(), vec(0, 0, 0));
    m_fishEyeDirections fishEye(axis::identity());
    // The projection's footprint leaves its factors out; with factors 1 on the axis it is exact.
    m_projection projection(axis::identity(), 1.0f, 1.0f, vec(0, 0, 0));

    vec const none(0, 0, 0);
    vec const down(0, 0, -1);
    // A point on the unit sphere at 30 degrees latitude, 40 degrees around, with two tangent steps.
    float lat = 0.5235988f, lon = 0.6981317f;
    vec onSphere(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
    vec east(-std::sin(lon), 0.0f, std::cos(lon));
    vec north(-std::sin(lat) * std::cos(lon), std::cos(lat), -std::sin(lat) * std::sin(lon));
    vec tangentMix = east * 0.6f + north * 0.8f;
    Case cases[] = {
        {"rect", &rect, vec(0.3f, 0.2f, 0.1f), down, vec(0.01f, 0.02f, 0), vec(0, 0.01f, 0.03f), none, none},
        {"sphere", &sphere, onSphere, down, east * 0.01f, tangentMix * 0.01f, none, none},
        {"sphere3", &sphere3, onSphere, down, north * 0.01f, tangentMix * 0.01f, none, none},
        {"sphere directions", &sphereDir, none, onSphere, none, none, east * 0.01f, tangentMix * 0.01f},
        // A tube of radius 2 around Z: one step around it, one along the axis and around.
        {"tube", &tube, vec(1.2f, 1.6f, 0.5f), down, vec(-0.016f, 0.012f, 0), vec(-0.008f, 0.006f, 0.02f),
         none, none},
        {"tube2", &tube2, vec(1.2f, 1.6f, 0.5f), down, vec(-0.016f, 0.012f, 0), vec(-0.008f, 0.006f, 0.02f),
         none, none},
        {"front", &front, vec(1.0f, 0.5f, 4.0f), down, vec(0.01f, 0, 0.02f), vec(0, 0.01f, -0.01f), none,
         none},
        {"cubic Z", &cubic, vec(0.1f, 0.2f, 0.4f), down, vec(0.01f, 0.02f, 0), vec(0.005f, -0.01f, 0), none,
         none},
        {"cubic Y", &cubic, vec(0.1f, 0.4f, 0.2f), vec(0, -1, 0), vec(0.01f, 0, 0.02f),
         vec(-0.01f, 0, 0.005f), none, none},
        {"cubic X", &cubic, vec(0.4f, 0.1f, 0.2f), vec(-1, 0, 0), vec(0, 0.01f, 0.02f),
         vec(0, -0.01f, 0.005f), none, none},
        {"fish-eye", &fishEye, none, normalized(vec(0.5f, 0.3f, 0.4f)), none, none, vec(0, 0.01f, 0),
         vec(0, 0.004f, -0.01f)},
        {"projection on its axis", &projection, vec(0, 0, 4.0f), down, vec(0.02f, 0, 0), vec(0.01f, 0.02f, 0),
         none, none},
    };
    float const h = 1e-2f;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RayCore r = rayAt(c.P, c.D, c.dPdx, c.dPdy, c.dDdx, c.dDdy);
        MappingDifferentialPosition p;
        c.m->position(&p, r);
        float got[2][2] = {{p.du1, p.dv1}, {p.du2, p.dv2}};
        for (int a = 0; a < 2; a++) {
            MappingDifferentialPosition plus = movedBy(c, a, h), minus = movedBy(c, a, -h);
            float du = (plus.u - minus.u) / (2.0f * h), dv = (plus.v - minus.v) / (2.0f * h);
            float scale = std::fabs(du) + std::fabs(dv);
            EXPECT_NEAR(got[a][0], du, 2e-3f * scale + 1e-6f) << "du along " << a;
            EXPECT_NEAR(got[a][1], dv, 2e-3f * scale + 1e-6f) << "dv along " << a;
        }
    }
}

} // namespace
