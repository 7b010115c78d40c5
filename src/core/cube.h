// Axis-aligned boxes: Cube (lower and upper corner) and CubeTime (a Cube with a time span).
//
// Each corner is four floats: x, y, z and a fourth value that Cube never reads or writes; in a
// CubeTime the fourth value of the lower corner is the start time, that of the upper corner the end
// time. Boxes are plain values; a box is valid when lower <= upper on every axis, which the
// operations do not check.
//
// Corner numbering: corner n takes x from the upper corner when bit 2 of n is set, y when bit 1 is
// set and z when bit 0 is set (corner 1 = (lower x, lower y, upper z), 4 = (upper x, lower y,
// lower z)). Octant numbering of divide() is different: child k is the upper half in x when bit 0
// of k is set, in y for bit 1 and in z for bit 2.
#pragma once

#include "core/vec.h"

#include <cfloat>
#include <cmath>

struct Cube {
    vec lower;
    float t0; // fourth value of the lower corner (CubeTime: start time)
    vec upper;
    float t1; // fourth value of the upper corner (CubeTime: end time)

    Cube() = default;
    explicit Cube(vec const& p) : lower(p), upper(p) {}
    Cube(vec const& lo, vec const& hi) : lower(lo), upper(hi) {}
    // Copies x, y, z of both corners; the fourth values are not copied.
    Cube(Cube const& o) : lower(o.lower), upper(o.upper) {}
    Cube& operator=(Cube const& o) = default;

    void set(vec const& p) { lower = upper = p; }

    void expand(vec const& p) {
        for (int i = 0; i < 3; i++) {
            if (p[i] < lower[i]) lower[i] = p[i];
            if (p[i] > upper[i]) upper[i] = p[i];
        }
    }
    void expand(Cube const& o) {
        for (int i = 0; i < 3; i++) {
            if (o.lower[i] < lower[i]) lower[i] = o.lower[i];
            if (o.upper[i] > upper[i]) upper[i] = o.upper[i];
        }
    }
    // Intersection; an axis where it is empty collapses to the midpoint of the two bounds.
    void logicAnd(Cube const& o);

    // Closed intervals overlap on all three axes (touching boxes intersect).
    bool intersects(Cube const& o) const {
        return lower.x <= o.upper.x && o.lower.x <= upper.x && lower.y <= o.upper.y && o.lower.y <= upper.y &&
               lower.z <= o.upper.z && o.lower.z <= upper.z;
    }
    // Both bounds of the argument lie within this box's closed interval on every axis.
    bool fitsIn(Cube const& o) const {
        for (int i = 0; i < 3; i++) {
            float lo = lower[i], hi = upper[i];
            if (!(o.lower[i] >= lo && o.lower[i] <= hi && o.upper[i] >= lo && o.upper[i] <= hi)) return false;
        }
        return true;
    }

    void sizeVector(vec* out) const { *out = upper - lower; }
    float volume() const {
        return std::fabs(upper.x - lower.x) * std::fabs(upper.y - lower.y) * std::fabs(upper.z - lower.z);
    }
    // The largest extent (a full side length).
    float maxRadius() const {
        vec s = upper - lower;
        float m = s.x > s.y ? s.x : s.y;
        return m > s.z ? m : s.z;
    }
    // The largest absolute bound coordinate, at least 0.
    float vabsmax() const;
    // Writes the centre; returns the squared distance from the centre to the lower corner.
    float boundingQSphere(vec* centre) const {
        *centre = (lower + upper) * 0.5f;
        return (lower - *centre).length2();
    }
    // Grows the box into a cube about its centre whose side is the largest extent.
    void cubize_center();

    void corner_index(int n, vec* out) const {
        if (n < 0 || n > 7) return;
        *out = vec((n & 4) ? upper.x : lower.x, (n & 2) ? upper.y : lower.y, (n & 1) ? upper.z : lower.z);
    }
    void corners(vec* out) const {
        for (int n = 0; n < 8; n++)
            corner_index(n, out + n);
    }
    // The eight octants (octant numbering); the children's fourth values are not written.
    void divide(Cube* children) const;
    // The 2-D box of the two axes other than i; any other i writes nothing.
    void dropDim(int i, box2d* out) const;
    // Edge n (0..11) from its start corner, direction = end - start; returns the edge length.
    float lineIndex(int n, line* out) const;
    // As lineIndex with a unit direction.
    float lineIndexLen(int n, line* out) const;

    // Face hit of a line o + t*d: side 0 tests the faces the line enters, side 1 those it leaves,
    // within [tmin, tmax], axes in the order x, y, z. On a hit side becomes the axis and t is
    // returned; otherwise side becomes -1 and FLT_MAX is returned.
    float cutSideLen(line const& l, int& side, float tmin, float tmax) const {
        for (int a = 0; a < 3; a++) {
            float d = l.direction[a];
            if (d == 0.0f) continue;
            float bound = ((side == 0 && d > 0.0f) || (side == 1 && d < 0.0f)) ? lower[a] : upper[a];
            float t = (bound - l.origin[a]) / d;
            if (t < tmin || t > tmax) continue;
            int a1 = (a + 1) % 3, a2 = (a + 2) % 3;
            float p1 = l.origin[a1] + t * l.direction[a1];
            float p2 = l.origin[a2] + t * l.direction[a2];
            if (p1 >= lower[a1] && p1 <= upper[a1] && p2 >= lower[a2] && p2 <= upper[a2]) {
                side = a;
                return t;
            }
        }
        side = -1;
        return FLT_MAX;
    }

    // Move every bound outwards by k float steps of its own magnitude (k * 2^(e-24) with e the binary
    // exponent); bounds below k times the smallest normal float get that amount as their bound.
    void addMinBorder(float k);
    // As addMinBorder, but both bounds of an axis move by the larger of their two amounts.
    void addMinBorderSymetric(float k);
};

struct CubeTime : Cube {
    CubeTime() = default;
    CubeTime(vec const& lo, float start, vec const& hi, float end) : Cube(lo, hi) {
        t0 = start;
        t1 = end;
    }
    CubeTime(CubeTime const& o) : Cube(o) {
        t0 = o.t0;
        t1 = o.t1;
    }
    CubeTime& operator=(CubeTime const& o) = default;

    float timeStart() const { return t0; }
    float timeEnd() const { return t1; }

    // The Cube tests over four axes, time included.
    bool intersects(CubeTime const& o) const { return Cube::intersects(o) && t0 <= o.t1 && o.t0 <= t1; }
    bool fitsIn(CubeTime const& o) const {
        return Cube::fitsIn(o) && o.t0 >= t0 && o.t0 <= t1 && o.t1 >= t0 && o.t1 <= t1;
    }
};
