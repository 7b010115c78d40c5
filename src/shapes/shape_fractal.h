// Fractal solids rendered as fields along the ray: a Mandelbulb (z <- z^n + p in spherical
// coordinates, marched by its escape time) and a quaternion Julia set (q <- q^2 + c on a 3-D
// slice of quaternion space, marched by its distance estimate). Both live inside a bounding
// sphere that limits the march and places them in the octree.
//
// A march that meets a value that is not a number stops the ray there without a hit; every
// march is bounded by its step limit. All state lives on the caller's stack.
#pragma once

#include "core/vec.h"
#include "shapes/box_tests.h"
#include "shapes/shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Narrows (lo, hi], over which the field along the ray turned from positive to not positive,
// until it is no wider than the tolerance (or cannot be split further); the last positive end.
template <class Field> float bisectEntry(Field const& field, float lo, float hi, float tolerance) {
    while (hi - lo > tolerance) {
        float mid = (lo + hi) * 0.5f;
        if (mid == lo || mid == hi) break;
        if (field(mid) > 0.0f)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The march of a distance bound along a ray, over (start, end): steps by the field's value, a
// hit where it falls below epsilon (beyond the start) or where the ray has entered the body
// (refined by bisection). The field is field(t) at distance t along a direction of length
// `length`: a step of d in space is d / length in t (rays need not have unit directions, and a
// step of d in t would overshoot along a longer one). The hit's distance into *hit; true when
// there was one. A march that used up its steps before it met the body or passed the end sets
// *outOfSteps (when given): the field may not bound the distance to its surface.
template <class Field>
bool marchDistanceField(Field const& field, int32_t maxSteps, float epsilon, float start, float end,
                        float length, float* hit, bool* outOfSteps = nullptr) {
    if (maxSteps <= 0 || !(length > 0.0f)) return false;
    const float perUnit = 1.0f / length;
    float t = start, previous = start;
    for (int32_t i = 0;; ++i) {
        float d = field(t);
        if (d != d) return false;
        if (d < 0.0f) {
            *hit = bisectEntry(field, previous, t, epsilon);
            return true;
        }
        if (d < epsilon && t > start) {
            *hit = t;
            return true;
        }
        float next = t + d * perUnit;
        if (!(next <= end)) return false;
        if (i + 1 >= maxSteps) {
            if (outOfSteps) *outOfSteps = true;
            return false;
        }
        previous = t;
        t = next;
    }
}

// The distances (near, far) at which the ray o + t d crosses the sphere; false when it does not.
bool sphereCrossings(ctsh_sphere const& s, vec const& o, vec const& d, float* near, float* far);

// The normal of a field f at the point h from forward differences over e = max |h_i| * 5/8192,
// normalised; (1, 0, 0) where the differences vanish.
template <class Field> vec fieldNormal(Field const& f, vec const& h) {
    float e = std::max(std::fabs(h.x), std::max(std::fabs(h.y), std::fabs(h.z))) * 0.0006103515625f;
    float f0 = f(h);
    vec n(f(h + vec(e, 0, 0)) - f0, f(h + vec(0, e, 0)) - f0, f(h + vec(0, 0, e)) - f0);
    float l2 = n.length2();
    if (!(l2 > 0.0f)) return vec(1.0f, 0.0f, 0.0f);
    return n * (1.0f / std::sqrt(l2));
}

class sh_mandelbrot : public Shape {
public:
    enum { kindId = 26 };

    int32_t maxRayIterations; // the march's step limit
    float error;              // march and refinement tolerance
    ctsh_sphere bound;        // radius 2 for exponents below 3, else 1
    axis axes;                // the local frame
    int32_t iterations;
    float exponent;
    float escape2; // escape radius squared
    float maxStep, minStep, stepPower;

    sh_mandelbrot(vec const& centre, axis const& frame, int iterationCount, float power, float escapeRadius,
                  int maxRaySteps, float tolerance, float stepMax, float stepMin, float stepBase);

    // The escape-time field at a local point: iterations left at escape, less the last squared
    // radius over the escape radius squared; at most 0 for points that never escape.
    float evaluate(vec const& p, float time) const;

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    vec getPos(float) const override { return bound.centre; }
    int id() const override { return kindId; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_mandelbrot>; }
    int copySelfSize() const override { return int(sizeof(sh_mandelbrot)); }

private:
    float field(vec const& p) const { return sh_mandelbrot::evaluate(p, 0.0f); }
};

class sh_qjulia : public Shape {
public:
    enum { kindId = 25 };

    int32_t maxSteps = 256;
    float epsilon = 0.001f;
    ctsh_sphere bound; // radius 2
    quaternion c;
    float slice[3][4]; // row k = (axes[k].y, axes[k].z, w[k], axes[k].x), as (i, j, k, real)
    int32_t iterations;
    float escape2;
    // At most how far the slice moves a point of the quaternion space for a unit step in the
    // scene: the estimate measures distances there, and scaled axes stretch them.
    float stretch = 1.0f;

    sh_qjulia(int iterationCount, float escapeRadius, quaternion const& constant, vec const& centre,
              axis const& frame, vec const& w);

    // The distance estimate at a point relative to the centre.
    float evaluate(vec const& p, float time) const;

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int id() const override { return kindId; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_qjulia>; }
    int copySelfSize() const override { return int(sizeof(sh_qjulia)); }
};
