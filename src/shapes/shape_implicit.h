// Surfaces given by a scalar field f(p, time) of a script expression: an iso-surface (the first
// sign change of f along the ray, found by a bracketing root solver) and a distance field (f
// bounds the distance to the surface, and the ray marches by it). The expression is compiled
// once when the shape is made; the ray tests run its program. Both shapes are unbounded: the
// octree tests them for every ray.
//
// A field that gives no number (a division by zero, a function outside its domain) ends the
// ray's test without a hit.
#pragma once

#include "shapes/field_expression.h"
#include "shapes/shape.h"

#include <atomic>
#include <cstdint>

// The bracketing solver: on the field g(t) along the ray, finds a sign change within [a, b]
// and narrows it to the tolerance.
template <class Field> struct solver {
    int32_t n;      // step limit
    float eps;      // bracket width that counts as converged
    float h;        // relative step of the difference quotients
    Field const& g; // the field along the ray
    float a, b;     // the bracket
    float fa;       // g(a)
    signed char s;  // +1 when g(a) > 0, else -1

    solver(Field const& field, float from, float to, int32_t steps, float tolerance, float derivativeStep)
        : n(steps), eps(tolerance), h(derivativeStep), g(field), a(from), b(to), fa(field(from)),
          s(fa > 0.0f ? 1 : -1) {}

    float slope(float t) const {
        float d = std::fabs(t) * h + h;
        return (g(t + d) - g(t)) / d;
    }
    // Whether [a, b] brackets a sign change, looking for one between turning points when the
    // ends have the same sign.
    bool init();
    bool find_step();
    void solve_step();
};

class ShpFieldExpression : public Shape {
public:
    FieldExpression field; // the compiled expression (its program lives in the group's storage)

    float evaluate(vec const& p, float time) const { return float(field.evaluate(p, time)); }
    // Both kinds share the normal: forward differences of the field at the hit.
    void normal(OctTravers* r) const override;
    int id() const override { return 24; }

protected:
    ShpFieldExpression() = default;
};

// "isoSurface": the first sign change of the field beyond the ray's start.
class sh_userexp_isosurface : public ShpFieldExpression {
public:
    void collide(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<sh_userexp_isosurface>; }
    int copySelfSize() const override { return int(sizeof(sh_userexp_isosurface)); }
};

// "distanceField": a march by the field's value, at most maxSteps samples, hit within epsilon.
class sh_userexp_distance_field : public ShpFieldExpression {
public:
    int32_t maxSteps = 256;
    float epsilon = 0.001f;
    // Raised when a ray's march runs out of steps before it meets the surface or leaves the
    // ray's range (an expression that is no distance bound steps too short, or past the
    // surface, and shows nothing); the scene that made the shape reports and clears it once per
    // frame. Only ever set to true by render threads, relaxed, and only when not yet set. Null
    // for no report.
    std::atomic<bool>* unfinishedMarches = nullptr;

    void collide(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override {
        return &shapeCollideEntry<sh_userexp_distance_field>;
    }
    int copySelfSize() const override { return int(sizeof(sh_userexp_distance_field)); }
};
