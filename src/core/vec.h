// Single-precision geometry values: points and directions, 3x3 matrices, rotations and 2-D segments.
//
// Conventions used by the whole renderer:
// - Vectors are rows: v*M = x*row0 + y*row1 + z*row2 takes local coordinates to parent
//   coordinates; products compose left to right, v*(A*B) = (v*A)*B.
// - v/M multiplies by the transpose (component i = v . row i): parent to local for an orthonormal M.
// - Angles are radians. Heading turns about y (+z toward +x), pitch about x (+z toward -y),
//   bank about z (+x toward +y). The orientation is M = B(bank)*P(pitch)*H(heading).
// - An axis is right-handed when row2 . (row0 x row1) > 0.
// All types are plain values: no heap memory, no virtual functions, no error reports.
#pragma once

#include <cmath>

struct axis;

struct vec2d {
    float x, y;

    vec2d() = default;
    vec2d(float ax, float ay) : x(ax), y(ay) {}

    vec2d operator+(vec2d const& o) const { return vec2d(x + o.x, y + o.y); }
    vec2d operator-(vec2d const& o) const { return vec2d(x - o.x, y - o.y); }
    vec2d operator*(float s) const { return vec2d(x * s, y * s); }
    bool operator==(vec2d const& o) const { return x == o.x && y == o.y; }
    bool operator!=(vec2d const& o) const { return !(*this == o); }
};

struct vec {
    float x, y, z;

    vec() = default;
    vec(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    vec operator+(vec const& o) const { return vec(x + o.x, y + o.y, z + o.z); }
    vec operator-(vec const& o) const { return vec(x - o.x, y - o.y, z - o.z); }
    vec operator-() const { return vec(-x, -y, -z); }
    vec operator*(float s) const { return vec(x * s, y * s, z * s); }
    vec operator/(float s) const { return vec(x / s, y / s, z / s); }
    vec& operator+=(vec const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    vec& operator-=(vec const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    vec& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    vec& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(vec const& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(vec const& o) const { return !(*this == o); }

    float length2() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(length2()); }
    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    // Scales to unit length; a zero vector stays zero. Returns the length it had.
    float normalize() {
        float l = length();
        if (l > 0.0f) *this *= 1.0f / l;
        return l;
    }

    // v becomes v times the transpose of m, each dot product in double precision.
    void accurateTransMult(axis const& m);
    // Reorders x, y, z into decreasing order.
    void sort();
    // Writes the indices 0..2 of the components in decreasing order; equal values keep index order.
    void sortOrder(char* order) const;
    // The two components other than i (0: y,z; 1: x,z; 2: x,y); any other i writes nothing.
    void dropDim(int i, vec2d* out) const {
        if (i == 0)
            *out = vec2d(y, z);
        else if (i == 1)
            *out = vec2d(x, z);
        else if (i == 2)
            *out = vec2d(x, y);
    }
};

inline vec operator*(float s, vec const& v) {
    return v * s;
}
inline float dot(vec const& a, vec const& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vec cross(vec const& a, vec const& b) {
    return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline vec normalized(vec v) {
    v.normalize();
    return v;
}

struct quaternion {
    float x, y, z, w; // vector part first, scalar last

    quaternion() = default;
    quaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    // Rotation by angle about a unit axis.
    quaternion(vec const& ax, float angle) {
        float s = std::sin(angle * 0.5f);
        x = ax.x * s;
        y = ax.y * s;
        z = ax.z * s;
        w = std::cos(angle * 0.5f);
    }

    vec v() const { return vec(x, y, z); }
    quaternion conj() const { return quaternion(-x, -y, -z, w); }

    // p*q: vector part pw*qv + qw*pv + qv x pv, scalar pw*qw - pv.qv (the Hamilton product q then p).
    quaternion operator*(quaternion const& q) const {
        vec pv(x, y, z), qv(q.x, q.y, q.z);
        vec r = qv * w + pv * q.w + cross(qv, pv);
        return quaternion(r.x, r.y, r.z, w * q.w - dot(pv, qv));
    }
};

struct axis {
    vec r[3]; // rows: the local x, y and z axes in the parent frame

    axis() = default;
    axis(vec const& r0, vec const& r1, vec const& r2) {
        r[0] = r0;
        r[1] = r1;
        r[2] = r2;
    }
    static axis identity() { return axis(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)); }

    vec& operator[](int i) { return r[i]; }
    vec const& operator[](int i) const { return r[i]; }

    bool operator==(axis const& o) const { return r[0] == o.r[0] && r[1] == o.r[1] && r[2] == o.r[2]; }

    float determinant() const { return dot(r[2], cross(r[0], r[1])); }
    bool isRightHanded() const { return determinant() > 0.0f; }

    // Writes heading, pitch and bank into x, y, z; true when the axis is right-handed.
    bool get_hpb(vec* hpb) const;
    // Writes the inverse (adjugate divided by the determinant); returns the determinant.
    // A zero determinant is not checked.
    float reverse(axis* out) const;
    void transpose();
    void get_lengths(vec* out) const {
        out->x = r[0].length();
        out->y = r[1].length();
        out->z = r[2].length();
    }
    // Divides each row by its length (rows must not be zero).
    void normalize_lengths() {
        for (int i = 0; i < 3; i++)
            r[i] *= 1.0f / r[i].length();
    }
    void dot_multiply(vec const& s) {
        r[0] *= s.x;
        r[1] *= s.y;
        r[2] *= s.z;
    }
    void dot_divide(vec const& s) {
        r[0] *= 1.0f / s.x;
        r[1] *= 1.0f / s.y;
        r[2] *= 1.0f / s.z;
    }
    // Complete an orthonormal frame from row 1 or row 2 (the row itself is kept as it is).
    void fromvecy();
    void fromvecz();
    // Makes the rows mutually perpendicular, keeping each row's length and the handedness.
    void orthogonalize();
    // Rotates each row by the quaternion.
    void rotate(quaternion const& q);
};

// v*M = x*row0 + y*row1 + z*row2.
inline vec operator*(vec const& v, axis const& m) {
    return m.r[0] * v.x + m.r[1] * v.y + m.r[2] * v.z;
}
inline vec& operator*=(vec& v, axis const& m) {
    return v = v * m;
}
// v times the transpose of M: component i = v . row i.
inline vec& operator/=(vec& v, axis const& m) {
    v = vec(dot(v, m.r[0]), dot(v, m.r[1]), dot(v, m.r[2]));
    return v;
}
inline axis operator*(axis const& a, axis const& b) {
    return axis(a.r[0] * b, a.r[1] * b, a.r[2] * b);
}
inline axis& operator*=(axis& a, axis const& b) {
    return a = a * b;
}
// A times the transpose of B.
inline axis& operator/=(axis& a, axis const& b) {
    for (int i = 0; i < 3; i++)
        a.r[i] /= b;
    return a;
}
inline axis& operator*=(axis& a, float s) {
    for (int i = 0; i < 3; i++)
        a.r[i] *= s;
    return a;
}
inline axis& operator/=(axis& a, float s) {
    for (int i = 0; i < 3; i++)
        a.r[i] /= s;
    return a;
}

inline void vec::accurateTransMult(axis const& m) {
    double dx = x, dy = y, dz = z;
    float o[3];
    for (int i = 0; i < 3; i++)
        o[i] = float(dx * m.r[i].x + dy * m.r[i].y + dz * m.r[i].z);
    x = o[0];
    y = o[1];
    z = o[2];
}

// out = B(b)*P(p)*H(h).
void HPBrad2axis(float h, float p, float b, axis* out);
// out = P(a1) * H(-a0) * B(a2): the rotation order of texture-mapping angles.
void PHBrad2axis(float a0, float a1, float a2, axis* out);
// An orientation whose row 2 points along d, banked by roll.
void lookataxis(vec const& d, float roll, axis* out);

// An axis decomposed into heading, pitch, bank (radians) and the three row lengths; the third
// scale is negative for a mirrored (not right-handed) axis.
struct vec_hpb_scl {
    vec hpb;
    vec scl;

    vec_hpb_scl() = default;
    explicit vec_hpb_scl(axis const& m);
};

// Area of the triangle p[0], p[1], p[2] (Heron's formula); 0 when degenerate.
float triangle_area(vec const* p);
// Heron's formula over the side lengths a = |p0 - p2|, b = |p0 - p1|, c = |p1 - p2|, as
// triangle_area computes it from them.
float triangle_area_of_sides(float a, float b, float c);

struct line {
    vec origin;
    vec direction; // not normalised

    line() = default;
    line(vec const& o, vec const& d) : origin(o), direction(d) {}
    vec at(float t) const { return origin + direction * t; }
};

struct box2d {
    vec2d lower, upper;
};

// 2-D segment from p to p + d.
struct line2d {
    vec2d p, d;

    line2d() = default;
    line2d(vec2d const& start, vec2d const& dir) : p(start), d(dir) {}

    // True when the two segments cross (parameters of both within [0, 1]); false when parallel.
    bool intersects(line2d const& o) const;
    // Horizontal distance from p to the segment a..b at p's height (half-open height range), or
    // none when the segment does not span that height.
    static float lineSideDistance(vec2d const& a, vec2d const& b, vec2d const& p, float none);
    // True when a..b and c..d cross strictly inside both; shared end points never count.
    static bool doesLinesIntersect(vec2d const& a, vec2d const& b, vec2d const& c, vec2d const& d);
};

// Plain copies of a vec and an axis for records exchanged with scene importers.
struct bpvec {
    float x, y, z;
    bpvec() = default;
    explicit bpvec(vec const& v) : x(v.x), y(v.y), z(v.z) {}
};

struct bpaxis {
    float m[3][3];
    bpaxis() = default;
    explicit bpaxis(axis const& a) {
        for (int i = 0; i < 3; i++) {
            m[i][0] = a.r[i].x;
            m[i][1] = a.r[i].y;
            m[i][2] = a.r[i].z;
        }
    }
};
