// Double-precision geometry of script values and the host interface: vectors, matrices, axes
// and coordinate systems.
#include "core/vorn_geometry.h"

#include <cmath>

namespace Vorn {

// ---------------------------------------------------------------- Vector

Vector& Vector::operator*=(double f) {
    // The clamped count keeps the loop inside the four stored items even when len holds something
    // else.
    int n = validCount();
    for (int i = 0; i < n; i++)
        v[i] *= f;
    return *this;
}

Vector& Vector::operator+=(Vector const& o) {
    // Compares the stored lengths, not the clamped ones: 4 and 5 do not match, although both give
    // four valid items.
    if (len != o.len) return *this;
    int n = validCount();
    for (int i = 0; i < n; i++)
        v[i] += o.v[i];
    return *this;
}

double Vector::length() const {
    int n = validCount();
    double s = 0.0;
    for (int i = 0; i < n; i++)
        s += v[i] * v[i];
    return std::sqrt(s);
}

// Reads the first three items whatever the lengths of a and b are. v[3] keeps its old value but is
// no longer valid once len is 3.
void Vector::cross(Vector const& a, Vector const& b) {
    // Computed into locals first: a or b may be this vector.
    double x = a.v[1] * b.v[2] - a.v[2] * b.v[1];
    double y = a.v[2] * b.v[0] - a.v[0] * b.v[2];
    double z = a.v[0] * b.v[1] - a.v[1] * b.v[0];
    v[0] = x;
    v[1] = y;
    v[2] = z;
    len = 3;
}

// ---------------------------------------------------------------- Matrix3x3

namespace {

void setRows(Matrix3x3& r, double a0, double a1, double a2, double b0, double b1, double b2, double c0,
             double c1, double c2) {
    r.m[0][0] = a0, r.m[0][1] = a1, r.m[0][2] = a2;
    r.m[1][0] = b0, r.m[1][1] = b1, r.m[1][2] = b2;
    r.m[2][0] = c0, r.m[2][1] = c1, r.m[2][2] = c2;
}

// Elementary rotations, row by row:
// X(a) = (1,0,0),(0,c,s),(0,-s,c); Y(a) = (c,0,s),(0,1,0),(-s,0,c); Z(a) = (c,s,0),(-s,c,0),(0,0,1).
Matrix3x3 rotX(double a) {
    Matrix3x3 r;
    double c = std::cos(a), s = std::sin(a);
    setRows(r, 1, 0, 0, 0, c, s, 0, -s, c);
    return r;
}

// Turns the opposite way to heading: Y(pi/2) takes +x to +z, while heading pi/2 takes it to -z. X
// and Z have the same signs as pitch and bank.
Matrix3x3 rotY(double a) {
    Matrix3x3 r;
    double c = std::cos(a), s = std::sin(a);
    setRows(r, c, 0, s, 0, 1, 0, -s, 0, c);
    return r;
}

Matrix3x3 rotZ(double a) {
    Matrix3x3 r;
    double c = std::cos(a), s = std::sin(a);
    setRows(r, c, s, 0, -s, c, 0, 0, 0, 1);
    return r;
}

double rowLength(double const* r) {
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

} // namespace

void Matrix3x3::setIdentity() {
    setRows(*this, 1, 0, 0, 0, 1, 0, 0, 0, 1);
}

void Matrix3x3::rotateVector(double* v) const {
    // All three inputs are saved first, since each output item needs them and v is overwritten in
    // the loop.
    double x = v[0], y = v[1], z = v[2];
    for (int j = 0; j < 3; j++)
        v[j] = x * m[0][j] + y * m[1][j] + z * m[2][j];
}

// Row i of the result is row i of this matrix sent through o, which is why this matrix acts first
// on a row vector.
Matrix3x3 Matrix3x3::operator*(Matrix3x3 const& o) const {
    Matrix3x3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
    return r;
}

double Matrix3x3::determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Entry [i][j] is the cofactor of [j][i] divided by the determinant. For diag(2,4,5) the
// determinant is 40 and the first entry is 20/40 = 0.5.
void Matrix3x3::inverse(Matrix3x3& out) const {
    double d = determinant();
    Matrix3x3 r; // out may be this matrix
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
    out = r;
}

void Matrix3x3::inverse() {
    // Passing itself as the output works because the other overload writes out only after its last
    // read of m.
    inverse(*this);
}

// The triple product equals the determinant. A flat matrix gives 0 and counts as not right-handed.
bool Matrix3x3::isRightHanded() const {
    double cx = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    double cy = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    double cz = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    return cx * m[2][0] + cy * m[2][1] + cz * m[2][2] > 0.0;
}

void Matrix3x3::fromXYZ(double x, double y, double z) {
    *this = rotZ(z) * rotY(y) * rotX(x);
}

void Matrix3x3::fromRPY(double roll, double pitch, double yaw) {
    *this = rotX(roll) * rotY(pitch) * rotZ(yaw);
}

// Peels the factors of S*B*P*H off one by one: row lengths give S, then heading and pitch are read
// and undone from the right, and what remains is the bank. Each row needs a nonzero length, as it
// is divided by it. Heading and pitch come from row 2 and bank from row 0, so for a sheared matrix
// row 1 affects only its own scale and the handedness test.
void Matrix3x3::toAxes(AxesHpb* out, Matrix3x3& w) {
    for (int i = 0; i < 3; i++) {
        double len = rowLength(w.m[i]);
        out->m[1][i] = len;
        for (int j = 0; j < 3; j++)
            w.m[i][j] /= len;
    }
    // No rotation can produce a mirrored frame, so the mirroring moves into the third scale:
    // diag(2,3,-4) gives angles 0 and scales 2, 3, -4.
    if (!w.isRightHanded()) {
        for (int j = 0; j < 3; j++)
            w.m[2][j] = -w.m[2][j];
        out->m[1][2] = -out->m[1][2];
    }
    // Row 2 is now (sin h * cos p, -sin p, cos h * cos p). The common cos p cancels in atan2 as
    // long as it is positive.
    double h = std::atan2(w.m[2][0], w.m[2][2]);
    double ch = std::cos(h), sh = std::sin(h);
    // Multiplies by the inverse heading, which turns row 2 into (0, -sin p, cos p). Pitch can be
    // read only after this, because until then the last item still contains cos h.
    for (int i = 0; i < 3; i++) {
        double* r = w.m[i];
        double x = r[0] * ch - r[2] * sh;
        double z = r[2] * ch + r[0] * sh;
        r[0] = x;
        r[2] = z;
    }
    double p = std::atan2(-w.m[2][1], w.m[2][2]);
    double cp = std::cos(p), sp = std::sin(p);
    // Undoing the pitch leaves the pure bank matrix, whose row 0 is (cos b, sin b, 0).
    for (int i = 0; i < 3; i++) {
        double* r = w.m[i];
        double y = r[1] * cp + r[2] * sp;
        double z = r[2] * cp - r[1] * sp;
        r[1] = y;
        r[2] = z;
    }
    double b = std::atan2(w.m[0][1], w.m[0][0]);
    out->m[0][0] = h;
    out->m[0][1] = p;
    out->m[0][2] = b;
}

// ---------------------------------------------------------------- Axes

void Axes::copy(VornAxesCore& dst, VornAxesCore const& src) {
    // Only the row loop is clamped. The count itself is copied as it is, so a -1 marker survives
    // with no rows copied, and rows of dst beyond the count keep their old contents.
    int rows = src.count < 0 ? 0 : (src.count > 3 ? 3 : src.count);
    dst.count = src.count;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < 3; j++)
            dst.m[i][j] = src.m[i][j];
}

// Compares exactly, without tolerance: a heading of 2*pi turns nothing but is not reported as
// identity. Counts other than 0, 2 and 3 give false.
bool Axes::isEye(VornAxesCore const& a) {
    switch (a.count) {
    case 0:
        return true;
    case 2:
        return a.m[0][0] == 0.0 && a.m[0][1] == 0.0 && a.m[0][2] == 0.0 && a.m[1][0] == 1.0 &&
               a.m[1][1] == 1.0 && a.m[1][2] == 1.0;
    case 3:
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                if (a.m[i][j] != (i == j ? 1.0 : 0.0)) return false;
        return true;
    default:
        return false;
    }
}

void Axes::toMatrix(VornAxesCore const& a, Matrix3x3& out) {
    if (a.count == 0) {
        out.setIdentity();
        return;
    }
    if (a.count == 3) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                out.m[i][j] = a.m[i][j];
        return;
    }
    // S*B*P*H multiplied out. The scales act first, so each one multiplies a whole row. Heading
    // pi/2 with scales 1 gives rows (0,0,-1), (0,1,0), (1,0,0) up to rounding.
    double ch = std::cos(a.m[0][0]), sh = std::sin(a.m[0][0]);
    double cp = std::cos(a.m[0][1]), sp = std::sin(a.m[0][1]);
    double cb = std::cos(a.m[0][2]), sb = std::sin(a.m[0][2]);
    double sx = a.m[1][0], sy = a.m[1][1], sz = a.m[1][2];
    out.m[0][0] = sx * (ch * cb + sh * sp * sb);
    out.m[0][1] = sx * (cp * sb);
    out.m[0][2] = sx * (ch * sp * sb - sh * cb);
    out.m[1][0] = sy * (sh * sp * cb - ch * sb);
    out.m[1][1] = sy * (cp * cb);
    out.m[1][2] = sy * (ch * sp * cb + sh * sb);
    out.m[2][0] = sz * (sh * cp);
    out.m[2][1] = sz * -sp;
    out.m[2][2] = sz * (ch * cp);
}

void Axes::toAxesHpb(VornAxesCore const& a, AxesHpb& out) {
    if (a.count == 3) {
        // A working copy, because toAxes changes its matrix and a is const.
        Matrix3x3 w;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                w.m[i][j] = a.m[i][j];
        Matrix3x3::toAxes(&out, w);
        return;
    }
    if (a.count == 0) {
        out = AxesHpb();
        return;
    }
    for (int j = 0; j < 3; j++) {
        out.m[0][j] = a.m[0][j];
        // Multiplies into the scales already in out, so they must start at 1: a leftover 2 and a
        // stored 3 would give 6. The angles are simply overwritten.
        out.m[1][j] *= a.m[1][j];
    }
    out.count = 2;
}

Axes& Axes::scale(double sx, double sy, double sz) {
    double f[3] = {sx, sy, sz};
    if (count == 2) {
        for (int j = 0; j < 3; j++)
            m[1][j] *= f[j];
    } else if (count == 3) {
        // Column factors stretch along the parent axes, after the rotation, whereas the scales of
        // form 2 stretch along the local axes before it. With heading pi/2, a factor sx = 2
        // doubles row 2, (1,0,0), in this form but row 0 in the other.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                m[i][j] *= f[j];
    }
    return *this;
}

// Row lengths carry no sign, so a mirrored matrix reports three positive scales here, while
// toAxesHpb gives it a negative third one.
void Axes::getScale(double* out) const {
    if (count == 3) {
        for (int i = 0; i < 3; i++)
            out[i] = rowLength(m[i]);
    } else if (count == 2) {
        for (int i = 0; i < 3; i++)
            out[i] = m[1][i];
    } else {
        out[0] = out[1] = out[2] = 1.0;
    }
}

void Axes::transform(VornAxesCore& target, char inverse) const {
    Matrix3x3 a, b;
    toMatrix(target, a);
    toMatrix(*this, b);
    if (inverse) b.inverse();
    Matrix3x3 c = a * b;
    // The result stays a matrix unless an operand holds angles; even two identities give count 3.
    if (target.count != 2 && count != 2) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                target.m[i][j] = c.m[i][j];
        target.count = 3;
        return;
    }
    // Scales of both operands as their heading-pitch-bank forms hold them; this
    // operand's are taken from its stored, not its inverted, matrix.
    AxesHpb ts, bs, r;
    // ts and bs are fresh, with scales 1, as toAxesHpb needs for its multiplication.
    toAxesHpb(target, ts);
    toAxesHpb(*this, bs);
    // This overwrites c, which is not read again afterwards.
    Matrix3x3::toAxes(&r, c);
    if (inverse)
        r.m[1][0] = ts.m[1][0] / bs.m[1][0];
    else
        r.m[1][0] = ts.m[1][0] * bs.m[1][0];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            target.m[i][j] = r.m[i][j];
    // Row 2 of target may still hold old matrix values; with count 2 it has no meaning.
    target.count = 2;
}

// ---------------------------------------------------------------- CoordSys

void CoordSys::clear() {
    position[0] = position[1] = position[2] = 0.0;
    axes = Axes();
}

void CoordSys::set(VornVectorCore const& v) {
    // A vector of another length leaves the position as it was.
    if (v.len != 3) return;
    for (int i = 0; i < 3; i++)
        position[i] = v.v[i];
}

void CoordSys::set(VornAxesCore const& a) {
    Axes::copy(axes, a);
}

bool CoordSys::isCenteredAtZero() const {
    return position[0] == 0.0 && position[1] == 0.0 && position[2] == 0.0;
}

bool CoordSys::isEyeAxes() const {
    return Axes::isEye(axes);
}

// Length 3 marks a point, which takes part in the translation; other lengths are only turned and
// scaled, through their first three items. The inverse runs the steps backwards. With position
// (10,0,0) and heading pi/2, (0,0,1) becomes (1,0,0) and then (11,0,0); going back, the
// subtraction must come first to recover (1,0,0) before the inverse matrix restores (0,0,1).
int CoordSys::transform(Vector& v, char inverse) const {
    Matrix3x3 mat;
    Axes::toMatrix(axes, mat);
    if (!inverse) {
        mat.rotateVector(v.v);
        if (v.len == 3)
            for (int i = 0; i < 3; i++)
                v.v[i] += position[i];
    } else {
        if (v.len == 3)
            for (int i = 0; i < 3; i++)
                v.v[i] -= position[i];
        mat.inverse();
        mat.rotateVector(v.v);
    }
    return 1;
}

int CoordSys::transform(CoordSys& cs, char inverse) const {
    // The three-argument constructor sets length 3, so the origin of cs is treated as a point and
    // receives the translation.
    Vector p(cs.position[0], cs.position[1], cs.position[2]);
    transform(p, inverse);
    for (int i = 0; i < 3; i++)
        cs.position[i] = p.v[i];
    axes.transform(cs.axes, inverse);
    return 1;
}

} // namespace Vorn
