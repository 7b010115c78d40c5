// Checks of the values a shape is built from, for the commands that build shapes from a script.
#include "shapes/shape_checks.h"

#include <cmath>

#include "shapes/fast_normalize.h"

const char* sphereProblem(vec const& centre, float radius) {
    if (!centre.isFinite()) return "Sphere centre is not a finite vector";
    // A negative radius would turn the normals inward; 0 leaves a point that nothing can hit.
    if (!(radius > 0.0f) || !std::isfinite(radius)) return "Sphere radius must be a positive finite number";
    // The ray test keeps the squared radius.
    if (!std::isfinite(radius * radius)) return "Sphere radius is too large";
    return nullptr;
}

const char* wallProblem(vec const& point, vec const& normal) {
    if (!point.isFinite()) return "Wall point is not a finite vector";
    if (!normal.isFinite()) return "Wall normal is not a finite vector";
    if (normal.isZero()) return "Wall normal must not be a zero vector";
    if (!fastNormalized(normal).isFinite()) return "Wall normal is too short or too long to give a direction";
    return nullptr;
}

const char* triangleProblem(vec const& a, vec const& b, vec const& c) {
    if (!a.isFinite() || !b.isFinite() || !c.isFinite()) return "Triangle corner is not a finite vector";
    // The normal as the triangle computes it: corners on one line (or one point) have none.
    const vec n = cross(b - a, c - a);
    if (!(n.length2() > 0.0f) || !fastNormalized(n).isFinite()) return "Triangle corners span no area";
    return nullptr;
}

const char* circleProblem(vec const& centre, vec const& direction, float radius) {
    if (!centre.isFinite()) return "Circle position is not a finite vector";
    if (!direction.isFinite()) return "Circle direction is not a finite vector";
    if (direction.isZero() || !fastNormalized(direction).isFinite())
        return "Circle direction must not be a zero vector";
    if (!std::isfinite(radius) || radius == 0.0f || !std::isfinite(radius * radius))
        return "Circle radius must be a finite number other than 0";
    return nullptr;
}
