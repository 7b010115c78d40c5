#include "core/vorn_geometry.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Vorn;

namespace {

const double kPi = 3.14159265358979323846;

void expectRows(VornAxesCore const& a, Matrix3x3 const& e, double tol = 1e-12) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(a.m[i][j], e.m[i][j], tol) << "element " << i << "," << j;
}

void expectMatrix(Matrix3x3 const& a, Matrix3x3 const& e, double tol = 1e-12) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(a.m[i][j], e.m[i][j], tol) << "element " << i << "," << j;
}

Matrix3x3 rows(double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1,
               double c2) {
    Matrix3x3 r;
    double v[9] = {a0, a1, a2, b0, b1, b2, c0, c1, c2};
    for (int i = 0; i < 9; i++)
        r.m[i / 3][i % 3] = v[i];
    return r;
}

Axes matrixAxes(Matrix3x3 const& m) {
    Axes a;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            a.m[i][j] = m.m[i][j];
    a.count = 3;
    return a;
}

Axes hpbAxes(double h, double p, double b, double sx = 1, double sy = 1, double sz = 1) {
    Axes a;
    a = AxesHpb(h, p, b, sx, sy, sz);
    return a;
}

} // namespace

TEST(VornVector, ArithmeticRespectsLength) {
    Vector a(1, 2, 2);
    EXPECT_DOUBLE_EQ(a.length(), 3.0);
    a *= 2;
    EXPECT_DOUBLE_EQ(a.v[2], 4.0);

    Vector four = a;
    four.len = 4;
    four.v[3] = 7;
    Vector before = a;
    a += four; // lengths 3 and 4: nothing changes
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(a.v[i], before.v[i]);
    a += Vector(1, 1, 1);
    EXPECT_EQ(a.v[0], 3.0);

    Vector empty;
    EXPECT_EQ(empty.length(), 0.0);
    // A garbage length never reads past the four items.
    Vector bad(1, 1, 1);
    bad.len = 1000;
    EXPECT_DOUBLE_EQ(bad.length(), std::sqrt(3.0));

    Vector c;
    c.cross(Vector(1, 0, 0), Vector(0, 1, 0));
    EXPECT_EQ(c.len, 3);
    EXPECT_EQ(c.v[2], 1.0);
    // Crossing into an argument uses the original values.
    Vector x(1, 0, 0);
    x.cross(x, Vector(0, 1, 0));
    EXPECT_EQ(x.v[0], 0.0);
    EXPECT_EQ(x.v[2], 1.0);
}

TEST(VornMatrix, RotationsInverseAndHandedness) {
    Matrix3x3 id, m;
    m.fromXYZ(0, 0, 0);
    expectMatrix(m, id, 0);
    m.fromRPY(0, 0, 0);
    expectMatrix(m, id, 0);

    Matrix3x3 a, b;
    a.fromRPY(0.7, 0, 0);
    b.fromXYZ(0.7, 0, 0);
    expectMatrix(a, b, 0);

    // Order: fromXYZ rotates about z first; fromRPY about z last.
    Matrix3x3 xyz, rpy;
    xyz.fromXYZ(kPi / 2, 0, kPi / 2);
    rpy.fromRPY(kPi / 2, 0, kPi / 2);
    double v1[3] = {1, 0, 0}, v2[3] = {1, 0, 0};
    xyz.rotateVector(v1); // z: x -> y, then x: y -> z
    rpy.rotateVector(v2); // x: x stays, then z: x -> y
    EXPECT_NEAR(v1[2], 1.0, 1e-12);
    EXPECT_NEAR(v2[1], 1.0, 1e-12);

    Matrix3x3 g = rows(2, 1, 0, 0, 3, 1, 1, 0, 4), gi;
    g.inverse(gi);
    expectMatrix(g * gi, id);
    Matrix3x3 g2 = g;
    g2.inverse();
    expectMatrix(g2, gi, 0);

    EXPECT_TRUE(id.isRightHanded());
    EXPECT_FALSE(rows(1, 0, 0, 0, 1, 0, 0, 0, -1).isRightHanded());
    EXPECT_FALSE(rows(1, 0, 0, 0, 1, 0, 0, 0, 0).isRightHanded());
}

TEST(VornMatrix, ToAxesRecoversAnglesAndScales) {
    Axes src = hpbAxes(0.3, 0.2, 0.1, 1, 2, 3);
    Matrix3x3 m;
    Axes::toMatrix(src, m);

    Matrix3x3 w = m;
    AxesHpb r;
    Matrix3x3::toAxes(&r, w);
    EXPECT_EQ(r.count, 2);
    double expect[2][3] = {{0.3, 0.2, 0.1}, {1, 2, 3}};
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(r.m[i][j], expect[i][j], 1e-12);

    for (int j = 0; j < 3; j++)
        m.m[2][j] = -m.m[2][j];
    AxesHpb mirrored;
    Matrix3x3::toAxes(&mirrored, m);
    expect[1][2] = -3;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(mirrored.m[i][j], expect[i][j], 1e-12);
}

TEST(VornAxes, HpbMatrixFollowsRotationConventions) {
    // Heading pi/2 turns +z toward +x; pitch pi/2 turns +z toward -y; bank turns +x toward +y.
    Matrix3x3 m;
    Axes::toMatrix(hpbAxes(kPi / 2, 0, 0), m);
    expectRows(matrixAxes(m), rows(0, 0, -1, 0, 1, 0, 1, 0, 0));
    Axes::toMatrix(hpbAxes(0, kPi / 2, 0), m);
    EXPECT_NEAR(m.m[2][1], -1.0, 1e-12);
    Axes::toMatrix(hpbAxes(0, 0, kPi / 2), m);
    EXPECT_NEAR(m.m[0][1], 1.0, 1e-12);
    // Scales multiply the rows.
    Axes::toMatrix(hpbAxes(0, 0, 0, 2, 3, 4), m);
    expectMatrix(m, rows(2, 0, 0, 0, 3, 0, 0, 0, 4), 0);
    // M = B*P*H: compare with elementary products.
    Matrix3x3 bm, pm, hm;
    bm.fromXYZ(0, 0, 0.4);  // Z(b) is the bank matrix
    pm.fromXYZ(0.25, 0, 0); // X(p) is the pitch matrix
    hm.fromXYZ(0, -0.6, 0); // Y(-h) is the heading matrix
    Axes::toMatrix(hpbAxes(0.6, 0.25, 0.4), m);
    expectMatrix(m, bm * pm * hm);
    // Any count other than 0 and 3 is read as angles and scales.
    Axes odd = hpbAxes(0.6, 0.25, 0.4);
    odd.count = -1;
    Matrix3x3 m2;
    Axes::toMatrix(odd, m2);
    expectMatrix(m2, m, 0);
}

TEST(VornAxes, IsEyeCopyAndScale) {
    Axes id;
    EXPECT_TRUE(Axes::isEye(id));
    EXPECT_TRUE(Axes::isEye(hpbAxes(0, 0, 0)));
    EXPECT_FALSE(Axes::isEye(hpbAxes(0, 0, 0, 1, 1, 2)));
    EXPECT_TRUE(Axes::isEye(matrixAxes(Matrix3x3())));
    EXPECT_FALSE(Axes::isEye(matrixAxes(rows(1, 0, 0, 0, 1, 0, 0, 0, 2))));
    Axes failed = id;
    failed.count = -1;
    EXPECT_FALSE(Axes::isEye(failed));

    double s[3];
    id.getScale(s);
    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 1.0);
    EXPECT_EQ(s[2], 1.0);
    failed.getScale(s);
    EXPECT_EQ(s[2], 1.0);
    matrixAxes(rows(0, 3, 4, 2, 0, 0, 0, 0, -1)).getScale(s);
    EXPECT_EQ(s[0], 5.0);
    EXPECT_EQ(s[1], 2.0);
    EXPECT_EQ(s[2], 1.0);

    // Matrix form scales columns; angle form scales its stored scales.
    Axes mx = matrixAxes(rows(0, 1, 0, 1, 0, 0, 0, 0, 1));
    mx.scale(2, 1, 1);
    expectRows(mx, rows(0, 1, 0, 2, 0, 0, 0, 0, 1), 0);
    Axes hp = hpbAxes(0.1, 0.2, 0.3, 1, 5, 1);
    hp.scale(2, 1, 1).scale(1, 1, 3);
    EXPECT_EQ(hp.m[1][0], 2.0);
    EXPECT_EQ(hp.m[1][1], 5.0);
    EXPECT_EQ(hp.m[1][2], 3.0);
    EXPECT_EQ(hp.m[0][0], 0.1);
    Axes idc = id;
    idc.scale(2, 2, 2);
    EXPECT_EQ(idc.count, 0);

    // copy takes only the rows its count names.
    Axes dst = matrixAxes(rows(9, 9, 9, 9, 9, 9, 9, 9, 9));
    Axes::copy(dst, hpbAxes(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(dst.count, 2);
    EXPECT_EQ(dst.m[1][2], 6.0);
    EXPECT_EQ(dst.m[2][0], 9.0);
}

TEST(VornAxes, ToAxesHpbByForm) {
    AxesHpb r;
    Axes::toAxesHpb(Axes(), r);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.m[0][0], 0.0);
    EXPECT_EQ(r.m[1][2], 1.0);

    AxesHpb s;
    s.m[1][1] = 3; // scales of the record are multiplied by the stored ones
    Axes::toAxesHpb(hpbAxes(0.5, 0.25, 0.125, 2, 2, 2), s);
    EXPECT_EQ(s.m[0][0], 0.5);
    EXPECT_EQ(s.m[1][0], 2.0);
    EXPECT_EQ(s.m[1][1], 6.0);

    Matrix3x3 m;
    Axes::toMatrix(hpbAxes(0.3, -0.2, 0.1, 1, 2, 3), m);
    AxesHpb t;
    Axes::toAxesHpb(matrixAxes(m), t);
    EXPECT_NEAR(t.m[0][1], -0.2, 1e-12);
    EXPECT_NEAR(t.m[1][2], 3.0, 1e-12);
}

TEST(VornAxes, TransformComposes) {
    Matrix3x3 ma = rows(1, 2, 0, 0, 1, 0, 0, 0, 1), mb;
    mb.fromXYZ(0.1, 0.2, 0.3);
    // Matrix forms stay matrix forms: target = A*B.
    Axes target = matrixAxes(ma);
    matrixAxes(mb).transform(target, 0);
    EXPECT_EQ(target.count, 3);
    expectRows(target, ma * mb);
    // The inverse flag undoes it.
    matrixAxes(mb).transform(target, 1);
    expectRows(target, ma);
    // Identity with identity stays a matrix form.
    Axes idTarget;
    Axes().transform(idTarget, 0);
    EXPECT_EQ(idTarget.count, 3);

    // An angle-form operand gives the angle form; the first scale is the product.
    // (Pitch turns about x, so x scales commute with it and the angles add.)
    Axes h1 = hpbAxes(0, 0.2, 0, 2, 1, 1);
    Axes h2 = hpbAxes(0, 0.3, 0, 3, 1, 1);
    h2.transform(h1, 0);
    EXPECT_EQ(h1.count, 2);
    EXPECT_NEAR(h1.m[0][1], 0.5, 1e-12);
    EXPECT_NEAR(h1.m[1][0], 6.0, 1e-12);
    h2.transform(h1, 1);
    EXPECT_NEAR(h1.m[0][1], 0.2, 1e-12);
    EXPECT_NEAR(h1.m[1][0], 2.0, 1e-12);
    EXPECT_NEAR(h1.m[1][1], 1.0, 1e-12);

    // Second and third scales come from the composed matrix.
    Axes rotTarget = matrixAxes(rows(1, 0, 0, 0, 4, 0, 0, 0, 5));
    hpbAxes(0.3, 0, 0).transform(rotTarget, 0);
    EXPECT_EQ(rotTarget.count, 2);
    EXPECT_NEAR(rotTarget.m[1][1], 4.0, 1e-12);
    EXPECT_NEAR(rotTarget.m[1][2], 5.0, 1e-12);
}

TEST(VornCoordSys, TransformsPointsAndSystems) {
    CoordSys cs;
    cs.clear();
    EXPECT_TRUE(cs.isCenteredAtZero());
    EXPECT_TRUE(cs.isEyeAxes());
    Vector pos(0, 0, 5);
    cs.set(pos);
    cs.set(hpbAxes(kPi / 2, 0, 0));
    EXPECT_FALSE(cs.isCenteredAtZero());
    EXPECT_FALSE(cs.isEyeAxes());

    Vector two;
    two.len = 2;
    two.v[0] = 7;
    two.v[1] = 8;
    cs.set(two); // only length 3 sets a position
    EXPECT_EQ(cs.position[2], 5.0);
    EXPECT_EQ(cs.position[0], 0.0);

    Vector p(1, 0, 0);
    EXPECT_EQ(cs.transform(p, 0), 1);
    EXPECT_NEAR(p.v[0], 0.0, 1e-12);
    EXPECT_NEAR(p.v[1], 0.0, 1e-12);
    EXPECT_NEAR(p.v[2], 4.0, 1e-12);
    EXPECT_EQ(cs.transform(p, 1), 1);
    EXPECT_NEAR(p.v[0], 1.0, 1e-12);
    EXPECT_NEAR(p.v[2], 0.0, 1e-12);

    // A direction (length other than 3) is rotated, not moved.
    Vector d(1, 0, 0);
    d.len = 4;
    cs.transform(d, 0);
    EXPECT_NEAR(d.v[2], -1.0, 1e-12);

    // A child system: its position is transformed, its axes composed.
    CoordSys child;
    child.set(Vector(1, 0, 0));
    child.set(hpbAxes(0.25, 0, 0));
    cs.transform(child, 0);
    EXPECT_NEAR(child.position[2], 4.0, 1e-12);
    EXPECT_EQ(child.axes.count, 2);
    EXPECT_NEAR(child.axes.m[0][0], kPi / 2 + 0.25, 1e-12);
    cs.transform(child, 1);
    EXPECT_NEAR(child.position[0], 1.0, 1e-12);
    EXPECT_NEAR(child.axes.m[0][0], 0.25, 1e-12);
}
