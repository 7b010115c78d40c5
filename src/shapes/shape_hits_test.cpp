// Rays from origins far from the quadric shapes (sphere, ellipsoid, cones, paraboloids): their
// hits must lie on the surface as closely as the float hit distance allows, or shadow rays
// leaving a hit start inside the shape and the shape shadows its own lit side.
#include "shapes/shape_cone.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

namespace {

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(D3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double len(D3 a) {
    return std::sqrt(dot(a, a));
}
D3 d3(vec v) {
    return {v.x, v.y, v.z};
}
vec fv(D3 a) {
    return vec(float(a.x), float(a.y), float(a.z));
}

// A unit direction from two numbers in [0, 1).
D3 unitFrom(double a, double b) {
    double z = 2 * b - 1, s = std::sqrt(1 - z * z), phi = 6.283185307179586 * a;
    return {s * std::cos(phi), s * std::sin(phi), z};
}

// An orthonormal frame turned away from the world axes.
axis turnedFrame() {
    D3 u0 = unitFrom(0.13, 0.71);
    D3 t{0.3, -0.8, 0.52};
    D3 u1 = t - u0 * dot(t, u0);
    u1 = u1 * (1 / len(u1));
    D3 u2{u0.y * u1.z - u0.z * u1.y, u0.z * u1.x - u0.x * u1.z, u0.x * u1.y - u0.y * u1.x};
    return axis(fv(u0), fv(u1), fv(u2));
}

// A shape with its implicit function F (zero on the surface) and gradient, in double precision,
// and a point of its surface from two numbers in [0, 1).
struct Quadric {
    const char* name;
    Shape* shape;
    std::function<double(D3 p, D3* grad)> F;
    std::function<D3(double, double)> at;
};

// The world point whose dot products with the (orthogonal) rows are q.
D3 fromRows(axis const& f, D3 origin, D3 q) {
    D3 p = origin;
    double const qs[3] = {q.x, q.y, q.z};
    for (int i = 0; i < 3; i++) {
        D3 r = d3(f.r[i]);
        p = p + r * (qs[i] / dot(r, r));
    }
    return p;
}
D3 rowDots(axis const& f, D3 v) {
    return {dot(d3(f.r[0]), v), dot(d3(f.r[1]), v), dot(d3(f.r[2]), v)};
}

// x^2 + y^2 = (r0 + k z)^2 (cone) or r0^2 + k z^2 (paraboloid) in the rows' dot products.
Quadric revolved(char const* name, Shape* s, axis const& f, vec origin, float r0, float r1, float h,
                 bool cone) {
    D3 o = d3(origin);
    double k = cone ? (double(r1) - r0) / h : (double(r1) * r1 - double(r0) * r0) / (double(h) * h);
    Quadric q{name, s, nullptr, nullptr};
    q.F = [=](D3 p, D3* g) {
        D3 l = rowDots(f, p - o);
        double rho = cone ? r0 + k * l.z : 0, dz = cone ? -2 * rho * k : -2 * k * l.z;
        *g = d3(f.r[0]) * (2 * l.x) + d3(f.r[1]) * (2 * l.y) + d3(f.r[2]) * dz;
        return l.x * l.x + l.y * l.y - (cone ? rho * rho : double(r0) * r0 + k * l.z * l.z);
    };
    q.at = [=](double a, double b) {
        double z = h * (0.05 + 0.9 * b), phi = 6.283185307179586 * a;
        double rho = cone ? r0 + k * z : std::sqrt(double(r0) * r0 + k * z * z);
        return fromRows(f, o, D3{rho * std::cos(phi), rho * std::sin(phi), z});
    };
    return q;
}

struct FarRayShapes {
    vec c{0.3f, -0.2f, 0.1f};
    axis turned = turnedFrame();
    ShapeSphere sphere{c, 0.2f};
    // Radii 0.3, 0.2 and 0.15 along the turned frame.
    axis ellFrame{turned.r[0] * 0.3f, turned.r[1] * 0.2f, turned.r[2] * 0.15f};
    ShapeEllipsoid ellipsoid{c, ellFrame};
    ShapeCone tube{turned, c, 0.2f, 0.2f, 0.5f};
    ShapeCone cone{turned, c, 0.25f, 0.1f, 0.4f};
    // The elliptic makers scale the second row by rx / ry.
    axis elliptic{turned.r[0], turned.r[1] * (0.25f / 0.15f), turned.r[2]};
    ShapeCone elipCone{elliptic, c, 0.25f, 0.1f, 0.4f};
    ShapeParaboloid paraboloid{c, turned, 0.1f, 0.25f, 0.3f};
    ShapeParaboloid elipParaboloid{c, elliptic, 0.1f, 0.25f, 0.3f};

    std::vector<Quadric> all() {
        std::vector<Quadric> out;
        D3 centre = d3(c);
        Quadric s{"sphere", &sphere, nullptr, nullptr};
        s.F = [centre](D3 p, D3* g) {
            double r = double(0.2f);
            *g = (p - centre) * 2;
            return dot(p - centre, p - centre) - r * r;
        };
        s.at = [centre](double a, double b) { return centre + unitFrom(a, b) * double(0.2f); };
        out.push_back(s);
        Quadric e{"ellipsoid", &ellipsoid, nullptr, nullptr};
        axis t = turned;
        e.F = [centre, t](D3 p, D3* g) {
            double const r[3] = {double(0.3f), double(0.2f), double(0.15f)};
            D3 l = rowDots(t, p - centre);
            double const q[3] = {l.x / r[0], l.y / r[1], l.z / r[2]};
            *g = d3(t.r[0]) * (2 * q[0] / r[0]) + d3(t.r[1]) * (2 * q[1] / r[1]) +
                 d3(t.r[2]) * (2 * q[2] / r[2]);
            return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] - 1;
        };
        e.at = [centre, t](double a, double b) {
            D3 u = unitFrom(a, b);
            return centre + d3(t.r[0]) * (u.x * double(0.3f)) + d3(t.r[1]) * (u.y * double(0.2f)) +
                   d3(t.r[2]) * (u.z * double(0.15f));
        };
        out.push_back(e);
        out.push_back(revolved("tube", &tube, turned, c, 0.2f, 0.2f, 0.5f, true));
        out.push_back(revolved("cone", &cone, turned, c, 0.25f, 0.1f, 0.4f, true));
        out.push_back(revolved("elliptic cone", &elipCone, elliptic, c, 0.25f, 0.1f, 0.4f, true));
        out.push_back(revolved("paraboloid", &paraboloid, turned, c, 0.1f, 0.25f, 0.3f, false));
        out.push_back(
            revolved("elliptic paraboloid", &elipParaboloid, elliptic, c, 0.1f, 0.25f, 0.3f, false));
        return out;
    }
};

// Of two roots the nearer one counts when it lies strictly between the minimum distance and the
// current hit, else the farther one; a root that does not exist (SHAPE_NO_HIT, NaN) never does.
TEST(QuadricHits, NearerRootRule) {
    float const M = FLT_MAX, nan = std::nanf("");
    struct {
        char const* what;
        float near, far, minDist, dist, want; // want M: no hit
    } const cases[] = {
        {"both ahead", 1, 3, 0, M, 1},
        {"start inside", -1, 3, 0, M, 3},
        {"near at the minimum distance", 0, 3, 0, M, 3},
        {"near at the current hit", 2, 3, 0, 2, M},
        {"far beyond the current hit", 1, 5, 0, 2, 1},
        {"both behind", -3, -1, 0, M, M},
        {"far at the current hit", -1, 2, 0, 2, M},
        {"far at the minimum distance", -1, 0.5f, 0.5f, M, M},
        {"near not a number", nan, 2, 0, M, 2},
        {"both not a number", nan, nan, 0, M, M},
        {"far does not exist", 1, SHAPE_NO_HIT, 0, M, 1},
        {"neither exists", SHAPE_NO_HIT, SHAPE_NO_HIT, 0, M, M},
        {"negative minimum distance", -0.5f, 1, -1, M, -0.5f},
    };
    ShapeSphere owner(vec(0, 0, 0), 1);
    for (auto const& c : cases) {
        OctTravers r = shapeTestRay(vec(0, 0, 0), vec(1, 0, 0), c.dist, c.minDist);
        collideNearerRoot(&r, c.near, c.far, &owner);
        if (c.want == M) {
            EXPECT_EQ(r.hitShape, nullptr) << c.what;
            EXPECT_EQ(r.dist, c.dist) << c.what;
        } else {
            EXPECT_EQ(r.hitShape, &owner) << c.what;
            EXPECT_EQ(r.dist, c.want) << c.what;
        }
    }
}

// Rays aimed at points of each surface (sizes about 0.2) from 20 and 200 units away, in every
// direction, with unit and with long directions: the hit point lies on the surface within a few
// float steps of its distance and coordinates, the best a float hit point O + t D can do (from
// 20 units, under 1e-5 of the distance, 5e-5 of the radius). A quadratic formed from the far
// origin loses the digits that tell where on the small surface the ray hits: its hits lay
// hundreds of steps off.
TEST(QuadricHits, FarOriginsHitOnTheSurface) {
    FarRayShapes shapes;
    std::mt19937 rng(62);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (Quadric const& q : shapes.all()) {
        ShapeObject obj{};
        q.shape->setObject(&obj);
        for (double far : {20.0, 200.0}) {
            int hits = 0, tries = 0;
            double worst = 0;
            for (int i = 0; i < 400; i++) {
                D3 target = q.at(u(rng), u(rng));
                D3 from = target + unitFrom(u(rng), u(rng)) * far;
                vec o = fv(from);
                vec d = fv(target - from);
                if (i % 2) d = d / d.length();
                OctTravers r = shapeTestRay(o, d);
                tries++;
                if (!shootAndShade(*q.shape, r)) continue;
                hits++;
                D3 p = d3(r.hitPoint), g;
                double off = std::fabs(q.F(p, &g)) / len(g);
                // The float hit point itself is only as exact as its distance and coordinates.
                double scale = double(r.dist) * len(d3(d)) +
                               std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
                worst = std::fmax(worst, off / (scale * FLT_EPSILON));
            }
            EXPECT_GT(hits, tries * 9 / 10) << q.name << " from " << far;
            EXPECT_LT(worst, 4.0) << q.name << " from " << far << ": hits off the surface by " << worst
                                  << " float steps of their distance";
        }
    }
}

// Shadow rays leave a hit as the renderer starts them, 2^-14 of the largest coordinate off the
// surface along the geometric normal, toward a light on the viewer's side. From the lit side of
// a closed shape none may meet the shape itself (the black speckles of a small sphere seen from
// 20 units).
TEST(QuadricHits, ShadowRaysFromLitHitsLeaveTheShape) {
    FarRayShapes shapes;
    std::mt19937 rng(63);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Shape* closed[] = {&shapes.sphere, &shapes.ellipsoid};
    D3 centre = d3(shapes.c);
    for (Shape* s : closed) {
        ShapeObject obj{};
        s->setObject(&obj);
        D3 eye = centre + D3{0.0, 0.0, -20.0};
        D3 light = centre + D3{8.0, 12.0, -15.0};
        int lit = 0, blocked = 0;
        for (int i = 0; i < 2000; i++) {
            // Through a point of the shape's outline box, seen from the eye.
            D3 aim = centre + D3{0.6 * u(rng) - 0.3, 0.6 * u(rng) - 0.3, 0.0};
            OctTravers r = shapeTestRay(fv(eye), fv(aim - eye));
            if (!shootAndShade(*s, r)) continue;
            vec toLight = fv(light) - r.hitPoint;
            if (dot(r.Ng, toLight) <= 0.0f) continue;
            lit++;
            vec const& p = r.hitPoint;
            float m = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
            vec start = p + r.Ng * (m * 0.00006103515625f);
            vec way = fv(light) - start;
            float l = way.length();
            OctTravers shadow = shapeTestRay(start, way / l, l);
            s->collideCached(&shadow);
            if (shadow.hitShape) blocked++;
        }
        EXPECT_GT(lit, 500);
        EXPECT_EQ(blocked, 0) << "of " << lit << " lit hits of shape kind " << s->id();
    }
}

} // namespace
