// The projection mappings: planar, spherical, projective, fish-eye, cylindrical, circular, camera
// front and cubic.
#include "shading/mapping_kinds.h"

#include <cfloat>
#include <cmath>
#include "core/math_constants.h"

namespace {

constexpr float kTinyDepth = 2.3283064e-10f; // 2^-32

// Height h (the sine of the latitude) to v in [0, 1]: the arcsine is taken in single precision
// and scaled in double, so that the ray forms' value at the lower pole is that expression's.
inline float latitudeV(float h) {
    return float(double(std::asin(h)) / math::piD + 0.5);
}

// v of the point forms: the plain height clamps to the poles.
inline float pointLatitudeV(float h) {
    if (h >= 1.0f) return 1.0f;
    if (h <= -1.0f) return 0.0f;
    return latitudeV(h);
}

// v of the ray forms: the lower pole keeps the value of the mixed-precision expression.
inline float rayLatitudeV(float h) {
    if (h >= 1.0f) return 1.0f;
    if (h <= -1.0f) return -1.39137679e-8f;
    return latitudeV(h);
}

// 1 / (pi sqrt(1 - h^2)), or 0 at the poles where v has no derivative.
inline float latitudeSlope(float h) {
    float c = 1.0f - h * h;
    if (!(c > 0.0f)) return 0.0f;
    float d = math::pi * std::sqrt(c);
    return d > 0.0f ? 1.0f / d : 0.0f;
}

// The change of the angle atan2(y, x) / (2 pi) for a step with components (dy, dx) along the
// two in-plane rows; 0 on the axis, where the angle has none.
inline float angleStep(float dy, float dx, float x, float y) {
    float q = math::twoPi * (x * x + y * y);
    if (!(q > 0.0f)) return 0.0f;
    return (dy * x - dx * y) / q;
}

} // namespace

// --- planar ---

void m_rect::position(vec2d* out, vec const& p) const {
    *out = vec2d(dot(A, p) - uOff, dot(B, p) - vOff);
}

void m_rect::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec2d uv;
    position(&uv, r.hitPoint);
    if (!hasDifferentials(r)) return setPosition(out, uv.x, uv.y);
    setPosition(out, uv.x, uv.y, dot(A, r.rd.dPdx), dot(B, r.rd.dPdx), dot(A, r.rd.dPdy), dot(B, r.rd.dPdy));
}

void m_rect::mapXy(vec const&, vec* out) const {
    out[0] = uDir;
    out[1] = vDir;
}

void m_rect::mapXy(RayCore const&, vec* out) const {
    out[0] = uDir;
    out[1] = vDir;
}

// --- spherical ---

void m_sphereDirections::position(vec2d* out, vec const& n) const {
    float u = std::atan2(dot(frame.r[2], n), dot(frame.r[0], n)) * k + 0.5f;
    *out = vec2d(u, pointLatitudeV(dot(frame.r[1], n)));
}

void m_sphereDirections::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec const& D = r.direction;
    vec const& X = frame.r[0];
    vec const& Y = frame.r[1];
    vec const& Z = frame.r[2];
    float g = dot(X, D), y = dot(Z, D);
    float u = std::atan2(y, g) * k + 0.5f;
    float h = dot(Y, D);
    float v = rayLatitudeV(h);
    if (!hasDifferentials(r)) return setPosition(out, u, v);
    // The hit point's change, carried onto the plane through the hit with the shading normal
    // (a grazing ray, N.D = 0, keeps the plain change).
    vec const& N = r.Ns;
    float nd = dot(N, D);
    float slope = latitudeSlope(h);
    float d[4];
    vec steps[2] = {r.rd.dPdx + r.rd.dDdx, r.rd.dPdy + r.rd.dDdy};
    for (int i = 0; i < 2; i++) {
        vec e = steps[i];
        if (nd != 0.0f) e = e - D * (dot(N, e) / nd);
        // u runs against the angle (k < 0) and v with the height: the steps follow them.
        d[2 * i] = -angleStep(dot(Z, e), dot(X, e), g, y);
        d[2 * i + 1] = dot(Y, e) * slope;
    }
    setPosition(out, u, v, d[0], d[1], d[2], d[3]);
}

void m_sphereDirections::mapXy(vec const& n, vec* out) const {
    out[0] = cross(n, frame.r[1]);
    out[1] = cross(out[0], n);
}

void m_sphereDirections::mapXy(RayCore const& r, vec* out) const {
    m_sphereDirections::mapXy(r.direction, out);
}

void m_sphereDirections::unPosition(vec2d const& uv, RayCore& r) const {
    float a = k != 0.0f ? (uv.x - 0.5f) / k : 0.0f;
    float b = (uv.y - 0.5f) * math::pi;
    r.direction =
        (frame.r[0] * std::cos(a) + frame.r[2] * std::sin(a)) * std::cos(b) + frame.r[1] * std::sin(b);
}

void m_sphere::position(vec2d* out, vec const& p) const {
    vec d = p - centre;
    float u = std::atan2(dot(frame.r[2], d), dot(frame.r[0], d)) * k + 0.5f;
    *out = vec2d(u, pointLatitudeV(dot(frame.r[1], d)));
}

void m_sphere::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec const& X = frame.r[0];
    vec const& Y = frame.r[1];
    vec const& Z = frame.r[2];
    vec d = r.hitPoint - centre;
    float x = dot(X, d), y = dot(Z, d);
    float u = std::atan2(y, x) * k + 0.5f;
    float len = d.length();
    // At the centre itself the height is taken as 0.
    float h = len > 0.0f ? dot(Y, d) / len : 0.0f;
    float v = rayLatitudeV(h);
    if (!hasDifferentials(r)) return setPosition(out, u, v);
    float vSlope = len > 0.0f ? latitudeSlope(h) / len : 0.0f;
    vec const& px = r.rd.dPdx;
    vec const& py = r.rd.dPdy;
    // u runs against the angle (k < 0) and v with the height: the steps follow them.
    setPosition(out, u, v, -angleStep(dot(Z, px), dot(X, px), x, y), dot(Y, px) * vSlope,
                -angleStep(dot(Z, py), dot(X, py), x, y), dot(Y, py) * vSlope);
}

void m_sphere::mapXy(RayCore const& r, vec* out) const {
    m_sphereDirections::mapXy(normalized(r.hitPoint - centre), out);
}

void m_sphere3::position(vec2d* out, vec const& p) const {
    m_sphere::position(out, p);
    out->x *= su;
    out->y *= sv;
}

void m_sphere3::position(MappingDifferentialPosition* out, RayCore const& r) const {
    m_sphere::position(out, r);
    out->u *= su;
    out->du1 *= su;
    out->du2 *= su;
    out->v *= sv;
    out->dv1 *= sv;
    out->dv2 *= sv;
}

// --- projections ---

void m_projectionDirections::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec const& D = r.direction;
    float w = std::fabs(dot(frame.r[2], D));
    if (!(w > kTinyDepth)) w = kTinyDepth;
    float u = dot(frame.r[0], D) * ku / w + 0.5f;
    float v = dot(frame.r[1], D) * kv / w + 0.5f;
    if (!hasDifferentials(r)) return setPosition(out, u, v);
    float t = r.dist > kTinyDepth ? r.dist : kTinyDepth;
    float m = 1.0f / t;
    setPosition(out, u, v, dot(frame.r[0], r.rd.dPdx) * m, dot(frame.r[1], r.rd.dPdx) * m,
                dot(frame.r[0], r.rd.dPdy) * m, dot(frame.r[1], r.rd.dPdy) * m);
}

void m_projectionDirections::mapXy(RayCore const&, vec* out) const {
    out[0] = frame.r[0];
    out[1] = frame.r[1];
}

void m_projection::position(vec2d* out, vec const& p) const {
    vec d = p - centre;
    float w = std::fabs(dot(frame.r[2], d));
    if (!(w > kTinyDepth)) w = kTinyDepth;
    *out = vec2d(dot(frame.r[0], d) * ku / w + 0.5f, dot(frame.r[1], d) * kv / w + 0.5f);
}

void m_projection::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec2d uv;
    position(&uv, r.hitPoint);
    if (!hasDifferentials(r)) return setPosition(out, uv.x, uv.y);
    float len = (r.hitPoint - centre).length();
    float m = 1.0f / (len > kTinyDepth ? len : kTinyDepth);
    setPosition(out, uv.x, uv.y, dot(frame.r[0], r.rd.dPdx) * m, dot(frame.r[1], r.rd.dPdx) * m,
                dot(frame.r[0], r.rd.dPdy) * m, dot(frame.r[1], r.rd.dPdy) * m);
}

// --- fish-eye ---

namespace {

// The fish-eye radius factor r = theta / sqrt(1 - x^2) / (2 pi) for the cosine x to the axis;
// false along the axis (1 - x^2 <= 0), where the direction has no azimuth.
inline bool fishEyeRadius(float x, float* theta, float* q, float* radius) {
    *q = 1.0f - x * x;
    if (!(*q > 0.0f)) return false;
    *theta = x >= 1.0f ? 0.0f : (x <= -1.0f ? math::pi : std::acos(x));
    *radius = *theta / std::sqrt(*q) / math::twoPi;
    return true;
}

} // namespace

void m_fishEyeDirections::position(vec2d* out, vec const& n) const {
    vec l = toLocal(frame, n);
    float theta, q, rad;
    if (!fishEyeRadius(l.x, &theta, &q, &rad)) {
        *out = vec2d(0.5f, 0.5f);
        return;
    }
    *out = vec2d(0.5f - l.z * rad, 0.5f + l.y * rad);
}

void m_fishEyeDirections::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec l = toLocal(frame, r.direction);
    float theta, q, rad;
    if (!fishEyeRadius(l.x, &theta, &q, &rad)) return setPosition(out, 0.0f, 0.0f);
    float u = 0.5f - l.z * rad, v = 0.5f + l.y * rad;
    if (!hasDifferentials(r)) return setPosition(out, u, v);
    float a = (-1.0f / q + theta * l.x / (q * std::sqrt(q))) / math::twoPi;
    vec hx = toLocal(frame, r.rd.dDdx);
    vec hy = toLocal(frame, r.rd.dDdy);
    // u = 0.5 - z r(x), v = 0.5 + y r(x): the radius changes with x, the offsets with z and y.
    setPosition(out, u, v, -hx.x * l.z * a - hx.z * rad, hx.x * l.y * a + hx.y * rad,
                -hy.x * l.z * a - hy.z * rad, hy.x * l.y * a + hy.y * rad);
}

// --- cylindrical ---

void m_tube::init(vec const& c, axis const& f, float r) {
    centre = c;
    frame = f;
    Zr = r > 0.0f && r <= FLT_MAX ? f.r[2] / r : vec(0.0f, 0.0f, 0.0f);
    o = dot(f.r[2], c);
}

void m_tube::position(vec2d* out, vec const& p) const {
    vec d = p - centre;
    float u = std::atan2(dot(frame.r[1], d), dot(frame.r[0], d)) * -math::invTwoPi + 0.5f;
    *out = vec2d(u, dot(Zr, p) - o);
}

void m_tube::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec2d uv;
    position(&uv, r.hitPoint); // through the table: m_tube2 brings its own angle
    if (!hasDifferentials(r)) return setPosition(out, uv.x, uv.y);
    vec d = r.hitPoint - centre;
    float x = dot(frame.r[0], d), y = dot(frame.r[1], d);
    vec const& px = r.rd.dPdx;
    vec const& py = r.rd.dPdy;
    // u runs against the angle around the axis.
    setPosition(out, uv.x, uv.y, -angleStep(dot(frame.r[1], px), dot(frame.r[0], px), x, y), dot(Zr, px),
                -angleStep(dot(frame.r[1], py), dot(frame.r[0], py), x, y), dot(Zr, py));
}

void m_tube::mapXy(vec const& p, vec* out) const {
    out[0] = cross(frame.r[2], normalized(p - centre));
    out[1] = frame.r[2];
}

void m_tube::mapXy(RayCore const& r, vec* out) const {
    m_tube::mapXy(r.hitPoint, out);
}

void m_tube2::position(vec2d* out, vec const& p) const {
    vec d = p - centre;
    float a = std::atan2(dot(frame.r[1], d), dot(frame.r[0], d)) / math::twoPi + 0.5f;
    if (a > 0.5f) a -= 1.0f;
    *out = vec2d(a * s, dot(Zr, p) - o);
}

void m_tube2::position(MappingDifferentialPosition* out, RayCore const& r) const {
    m_tube::position(out, r);
    // The angle runs the other way round here, s times over.
    out->du1 *= -s;
    out->du2 *= -s;
}

// --- circle ---

void m_circle::position(vec2d* out, vec const& p) const {
    vec d = p - centre;
    float x = dot(frame.r[0], d), y = dot(frame.r[1], d);
    float u = k * (0.5f - std::atan2(y, x) / math::twoPi);
    float v = r != 0.0f ? std::sqrt(x * x + y * y) / r : 0.0f;
    *out = vec2d(u, v);
}

// --- camera front ---

bool m_front::init(axis const& fr, vec const& c, float width, float height, float focal) {
    auto usable = [](float x) { return x != 0.0f && std::isfinite(x); };
    if (!usable(width) || !usable(height) || !std::isfinite(focal)) {
        *this = m_front();
        return false;
    }
    frame = fr;
    centre = c;
    ku = width;
    kv = height;
    f = focal;
    return true;
}

namespace {

// Depths closer to the camera plane than 2^-32 are taken at 2^-32 on their side, as the
// projection kinds clamp theirs: a point in the plane gives far-out but finite coordinates.
inline float frontDepth(float w) {
    if (w >= kTinyDepth || w <= -kTinyDepth) return w;
    return w < 0.0f ? -kTinyDepth : kTinyDepth;
}

} // namespace

void m_front::position(vec2d* out, vec const& p) const {
    vec l = toLocal(frame, p - centre);
    float w = frontDepth(l.z);
    *out = vec2d((l.x / w) * f / ku + 0.5f, 0.5f - (l.y / w) * f / kv);
}

void m_front::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec l = toLocal(frame, r.hitPoint - centre);
    float w = frontDepth(l.z);
    float u = (l.x / w) * f / ku + 0.5f, v = 0.5f - (l.y / w) * f / kv;
    if (!hasDifferentials(r)) return setPosition(out, u, v);
    float w2 = w * w;
    float d[4];
    vec steps[2] = {r.rd.dPdx, r.rd.dPdy};
    for (int i = 0; i < 2; i++) {
        vec e = toLocal(frame, steps[i]);
        d[2 * i] = (e.x * w - l.x * e.z) * f / (ku * w2);
        d[2 * i + 1] = (l.y * e.z - e.y * w) * f / (kv * w2);
    }
    setPosition(out, u, v, d[0], d[1], d[2], d[3]);
}

void m_front::mapXy(vec const&, vec* out) const {
    out[0] = frame.r[0];
    out[1] = frame.r[1];
}

void m_front::mapXy(RayCore const&, vec* out) const {
    out[0] = frame.r[0];
    out[1] = frame.r[1];
}

// --- cubic ---

m_cubic::Face m_cubic::face(vec const& s) {
    float ax = std::fabs(s.x), ay = std::fabs(s.y), az = std::fabs(s.z);
    if (az > (ax > ay ? ax : ay)) return faceZ;
    if (ay > ax) return faceY;
    return faceX;
}

namespace {

// (u, v) of the local point on the face, and the derivatives for a local step e.
inline vec2d cubicUv(m_cubic::Face f, vec const& l) {
    switch (f) {
    case m_cubic::faceZ:
        return vec2d(l.x + 0.5f, l.y + 0.5f);
    case m_cubic::faceY:
        return vec2d(0.5f - l.z, 0.5f - l.x);
    default:
        return vec2d(0.5f - l.z, 0.5f + l.y);
    }
}

inline vec2d cubicStep(m_cubic::Face f, vec const& e) {
    switch (f) {
    case m_cubic::faceZ:
        return vec2d(e.x, e.y);
    case m_cubic::faceY:
        return vec2d(-e.z, -e.x);
    default:
        return vec2d(-e.z, e.y);
    }
}

inline void cubicXy(m_cubic::Face f, axis const& B, vec* out) {
    switch (f) {
    case m_cubic::faceZ:
        out[0] = B.r[0];
        out[1] = B.r[1];
        break;
    case m_cubic::faceY:
        out[0] = B.r[0];
        out[1] = B.r[2];
        break;
    default:
        out[0] = -B.r[2];
        out[1] = B.r[1];
        break;
    }
}

} // namespace

void m_cubic::position(vec2d* out, vec const& p) const {
    vec l = toLocal(A, p - centre);
    *out = cubicUv(face(l), l);
}

void m_cubic::position(MappingDifferentialPosition* out, RayCore const& r) const {
    vec l = toLocal(A, r.hitPoint - centre);
    Face fc = face(toLocal(B, r.Ng));
    vec2d uv = cubicUv(fc, l);
    if (!hasDifferentials(r)) return setPosition(out, uv.x, uv.y);
    vec2d dx = cubicStep(fc, toLocal(A, r.rd.dPdx));
    vec2d dy = cubicStep(fc, toLocal(A, r.rd.dPdy));
    setPosition(out, uv.x, uv.y, dx.x, dx.y, dy.x, dy.y);
}

void m_cubic::mapXy(vec const& p, vec* out) const {
    cubicXy(face(toLocal(A, p - centre)), B, out);
}

void m_cubic::mapXy(RayCore const& r, vec* out) const {
    cubicXy(face(toLocal(B, r.Ng)), B, out);
}
