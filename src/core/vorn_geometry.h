// Double-precision geometry of script values and the host interface: vectors of
// up to four items, 3x3 matrices, axes in three forms and coordinate systems.
//
// Conventions (shared with the single-precision geometry): vectors are rows,
// v*M = x*row0 + y*row1 + z*row2 maps local to parent coordinates, products
// compose left to right (A*B applies A first), angles are radians, and the
// orientation of heading h, pitch p and bank b is M = B(b)*P(p)*H(h).
//
// All types are plain values: nothing allocates and nothing reports errors.
#pragma once

#include <cstdint>

// Data of Vorn::Vector: up to four items and the number of valid ones (0..4) in len.
struct VornVectorCore {
    double v[4];
    int32_t len;
};

// Data of Vorn::Axes. The row count states the form:
//   0: identity (no row is meaningful);
//   2: row 0 = heading, pitch, bank (radians), row 1 = the three scales;
//   3: the three rows of a 3x3 matrix.
// Script values use -1 to mark a failed conversion.
struct VornAxesCore {
    double m[3][3];
    int32_t count;
};

namespace Vorn {

// Angles in scripts and files are degrees; the geometry works in radians.
constexpr double degToRad = 0.017453292519943295;
constexpr double radToDeg = 57.29577951308232;

class AxesHpb;

class Vector : public VornVectorCore {
public:
    Vector() : VornVectorCore{{0.0, 0.0, 0.0, 0.0}, 0} {}
    Vector(double x, double y, double z) : VornVectorCore{{x, y, z, 0.0}, 3} {}
    Vector(VornVectorCore const& c) : VornVectorCore(c) {}

    // Multiplies the valid items.
    Vector& operator*=(double f);
    // Adds item by item when both lengths are equal; otherwise nothing changes.
    Vector& operator+=(Vector const& o);
    // Euclidean length of the valid items; 0 for length 0.
    double length() const;
    // this = a x b of the first three items of a and b; the length becomes 3.
    void cross(Vector const& a, Vector const& b);

    // Number of valid items, kept inside 0..4 whatever the stored length holds.
    int validCount() const { return len < 0 ? 0 : (len > 4 ? 4 : len); }
};

class Matrix3x3 {
public:
    double m[3][3];

    Matrix3x3() : m{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

    void setIdentity();
    // The three doubles become v*M.
    void rotateVector(double* v) const;
    // Writes the inverse (adjugate over determinant) into out; a singular matrix is not guarded.
    void inverse(Matrix3x3& out) const;
    // Replaces the matrix by its inverse.
    void inverse();
    // (row0 x row1) . row2 > 0
    bool isRightHanded() const;
    // M = Z(z)*Y(y)*X(x): about z first, then y, then x.
    void fromXYZ(double x, double y, double z);
    // M = X(roll)*Y(pitch)*Z(yaw): roll about x first, then pitch about y, then yaw about z.
    void fromRPY(double roll, double pitch, double yaw);
    // Decomposes work into heading, pitch, bank (row 0 of out) and scales (row 1);
    // work is changed. The record's count is not written.
    static void toAxes(AxesHpb* out, Matrix3x3& work);

    // this*o (this applied first).
    Matrix3x3 operator*(Matrix3x3 const& o) const;
    double determinant() const;
};

class Axes : public VornAxesCore {
public:
    // Identity.
    Axes() : VornAxesCore{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0} {}
    Axes(VornAxesCore const& c) : VornAxesCore{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0} { copy(*this, c); }
    Axes& operator=(VornAxesCore const& c) {
        copy(*this, c);
        return *this;
    }

    // Copies the count and as many rows as the count says.
    static void copy(VornAxesCore& dst, VornAxesCore const& src);
    static bool isEye(VornAxesCore const& a);
    // The matrix of the value: identity, the stored rows, or S*B(b)*P(p)*H(h).
    static void toMatrix(VornAxesCore const& a, Matrix3x3& out);
    // The value as angles and scales (out should start in its initial state).
    static void toAxesHpb(VornAxesCore const& a, AxesHpb& out);

    // Form 2: scales multiplied; form 3: column j multiplied by factor j; otherwise nothing.
    Axes& scale(double sx, double sy, double sz);
    // Form 3: row lengths; form 2: stored scales; otherwise 1, 1, 1.
    void getScale(double* out) const;
    // Composes target with this value in place (target applied first); inverse uses
    // the inverse of this value's matrix.
    void transform(VornAxesCore& target, char inverse) const;
};

// Axes always in the heading-pitch-bank form; starts as angles 0, scales 1.
class AxesHpb : public VornAxesCore {
public:
    AxesHpb() : VornAxesCore{{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, 2} {}
    AxesHpb(double h, double p, double b, double sx = 1, double sy = 1, double sz = 1)
        : VornAxesCore{{{h, p, b}, {sx, sy, sz}, {0, 0, 0}}, 2} {}
};

class CoordSys {
public:
    double position[3];
    Axes axes;

    CoordSys() : position{0, 0, 0} {}

    // Position 0 and identity axes.
    void clear();
    // Takes the first three items as the position when the vector has length 3.
    void set(VornVectorCore const& v);
    void set(VornAxesCore const& a);
    bool isCenteredAtZero() const;
    bool isEyeAxes() const;
    // Forward: v*M, then + position when the length is 3.
    // Inverse: - position when the length is 3, then v times the inverse of M. Returns 1.
    int transform(Vector& v, char inverse) const;
    // Transforms the argument's position and then its axes with the same flag. Returns 1.
    int transform(CoordSys& cs, char inverse) const;
};

} // namespace Vorn
