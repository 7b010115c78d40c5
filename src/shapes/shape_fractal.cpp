// Fractal solids marched along the ray: the Mandelbulb and the quaternion Julia set.
#include "shapes/shape_fractal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shapes/fast_normalize.h"

bool sphereCrossings(ctsh_sphere const& s, vec const& o, vec const& d, float* near, float* far) {
    vec oc = o - s.centre;
    float a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - s.radius * s.radius;
    float disc = b * b - a * c;
    if (!(disc >= 0.0f) || !(a > 0.0f)) return false;
    float q = std::sqrt(disc);
    *near = (-b - q) / a;
    *far = (-b + q) / a;
    return true;
}

namespace {

// A cell meets the ball when the cell's point nearest the centre lies within the radius: the
// fractal fills its sphere, so a cell wholly inside it counts as well as one its surface crosses.
bool cellMeetsBall(ctsh_sphere const& s, Cube const& cell) {
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
        float v = s.centre[i];
        float e = v < cell.lower[i] ? cell.lower[i] - v : (v > cell.upper[i] ? v - cell.upper[i] : 0.0f);
        d2 += e * e;
    }
    return d2 <= s.radius * s.radius;
}

int ballCubes(ctsh_sphere const& s, ShapeCubesInfo const& info) {
    if (!s.centre.isFinite() || !std::isfinite(s.radius)) return 0;
    s.bbox(info.box);
    return 1;
}

} // namespace

// ------------------------------------------------------------------------------ Mandelbulb

sh_mandelbrot::sh_mandelbrot(vec const& centre, axis const& frame, int iterationCount, float power,
                             float escapeRadius, int maxRaySteps, float tolerance, float stepMax,
                             float stepMin, float stepBase)
    : maxRayIterations(maxRaySteps), error(tolerance), axes(frame), iterations(iterationCount),
      exponent(power), escape2(escapeRadius * escapeRadius), maxStep(stepMax), minStep(stepMin),
      stepPower(stepBase) {
    bound.centre = centre;
    bound.radius = power < 3.0f ? 2.0f : 1.0f;
}

float sh_mandelbrot::evaluate(vec const& p, float) const {
    int32_t k = iterations;
    if (k < 1) return float(k);
    vec z = p;
    float last = 0.0f;
    for (;;) {
        float r2 = z.length2();
        if (r2 > escape2) break;
        float r = std::sqrt(r2);
        double rho = std::pow(double(r), double(exponent));
        float theta = std::atan2(z.z, std::sqrt(z.x * z.x + z.y * z.y));
        float phi = std::atan2(z.y, z.x);
        float th = exponent * theta, ph = exponent * phi;
        z = vec(float(rho * std::cos(th) * std::cos(ph)) + p.x,
                float(rho * std::cos(th) * std::sin(ph)) + p.y, p.z - float(rho * std::sin(th)));
        last = r2;
        if (--k == 0) break;
    }
    return float(k) - last / escape2;
}

void sh_mandelbrot::collide(OctTravers* r) const {
    float near, far;
    if (!sphereCrossings(bound, r->origin, r->direction, &near, &far) || maxRayIterations < 1) return;
    const float start = std::max(std::max(4.0f * error, r->minDist), near);
    const float end = std::min(r->dist, far);
    if (!(start < end)) return;
    vec o = r->origin - bound.centre;
    o /= axes;
    vec d = r->direction;
    d /= axes;
    auto at = [&](float t) { return field(o + d * t); };
    float t = start, previous = start;
    for (int32_t i = 0;;) {
        float v = at(t);
        if (v != v) return;
        if (v < 0.0f) {
            r->dist = bisectEntry(at, previous, t, error);
            r->hitShape = const_cast<sh_mandelbrot*>(this);
            return;
        }
        float step = float(std::pow(double(stepPower), double(v) - double(iterations) - 1.0)) * maxStep;
        step = std::max(minStep, std::min(maxStep, step));
        float next = t + step;
        if (!(next <= end) || ++i >= maxRayIterations) return;
        previous = t;
        t = next;
    }
}

void sh_mandelbrot::normal(OctTravers* r) const {
    r->obj = object;
    const float e = 0.1f * error;
    vec h = r->hitPoint - bound.centre;
    h /= axes;
    vec p = r->hitPoint - r->direction * e - bound.centre;
    p /= axes;
    vec n;
    for (int i = 0; i < 3; ++i) {
        vec step(0, 0, 0);
        step[i] = e;
        float f0 = field(p), fm = field(p - step), fp = field(p + step);
        float c;
        if (fm < 0.0f && fp < 0.0f)
            c = 0.0f;
        else if (fm >= 0.0f && fp >= 0.0f)
            c = (fm - fp) * 0.5f;
        else if (fp < 0.0f)
            c = fm - f0;
        else
            c = f0 - fp;
        n[i] = c;
        p[i] = h[i];
    }
    float l2 = n.length2();
    n = l2 > 0.0f ? n * (1.0f / std::sqrt(l2)) : vec(1.0f, 0.0f, 0.0f);
    n *= axes;
    n = fastNormalized(n);
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

int sh_mandelbrot::cubes(ShapeCubesInfo const& info) const {
    return ballCubes(bound, info);
}

bool sh_mandelbrot::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    return Shape::octCollide(bb, cell) && cellMeetsBall(bound, cell);
}

// --------------------------------------------------------------------------- Julia sets

sh_qjulia::sh_qjulia(int iterationCount, float escapeRadius, quaternion const& constant, vec const& centre,
                     axis const& frame, vec const& w)
    : c(constant), iterations(iterationCount), escape2(escapeRadius * escapeRadius) {
    bound.centre = centre;
    bound.radius = 2.0f;
    for (int k = 0; k < 3; ++k) {
        slice[k][0] = frame.r[k].y;
        slice[k][1] = frame.r[k].z;
        slice[k][2] = w[k];
        slice[k][3] = frame.r[k].x;
    }
    // The slice's largest singular value is the root of the largest eigenvalue of the rows'
    // Gram matrix, which no row sum of its magnitudes falls below (exact for orthogonal rows,
    // as for any rotation with a scale). At least 1: a march never takes longer steps than the
    // estimate itself gives.
    float widest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int j = 0; j < 3; ++j) {
            float g = 0.0f;
            for (int i = 0; i < 4; ++i)
                g += slice[k][i] * slice[j][i];
            sum += std::fabs(g);
        }
        widest = std::max(widest, sum);
    }
    if (std::isfinite(widest) && widest > 1.0f) stretch = std::sqrt(widest);
}

float sh_qjulia::evaluate(vec const& p, float) const {
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = p.x * slice[0][i] + p.y * slice[1][i] + p.z * slice[2][i];
    quaternion q(v[0], v[1], v[2], v[3]);
    quaternion dq(0.0f, 0.0f, 1.0f, 0.0f);
    auto norm2 = [](quaternion const& a) { return a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w; };
    // With no iteration the estimate comes from the point itself, dq staying a unit quaternion.
    for (int32_t k = 0; k < iterations; ++k) {
        quaternion t = q * dq;
        dq = quaternion(2.0f * t.x, 2.0f * t.y, 2.0f * t.z, 2.0f * t.w);
        q = quaternion(2.0f * q.w * q.x + c.x, 2.0f * q.w * q.y + c.y, 2.0f * q.w * q.z + c.z,
                       q.w * q.w - q.x * q.x - q.y * q.y - q.z * q.z + c.w);
        if (norm2(q) > escape2) break;
    }
    double q2 = norm2(q), d2 = norm2(dq);
    // Deep inside, q and its derivative fall to zero together and the estimate has no value:
    // the point lies in the body.
    if (!(q2 > 0.0) || !(d2 > 0.0)) return -1.0f;
    return float(0.25 * std::log(q2) * std::sqrt(q2 / d2));
}

void sh_qjulia::collide(OctTravers* r) const {
    float near, far;
    if (!sphereCrossings(bound, r->origin, r->direction, &near, &far)) return;
    const vec o = r->origin - bound.centre, d = r->direction;
    const float start = std::max(2.0f * epsilon + r->minDist, near), end = std::min(far, r->dist);
    if (!(start < end)) return;
    float t;
    // The estimate is a distance in the quaternion space: a step along the ray covers at most
    // stretch times its length there.
    if (marchDistanceField([&](float s) { return sh_qjulia::evaluate(o + d * s, 0.0f); }, maxSteps, epsilon,
                           start, end, d.length() * stretch, &t)) {
        r->dist = t;
        r->hitShape = const_cast<sh_qjulia*>(this);
    }
}

void sh_qjulia::normal(OctTravers* r) const {
    r->obj = object;
    vec n = fieldNormal([this](vec const& p) { return sh_qjulia::evaluate(p, 0.0f); },
                        r->hitPoint - bound.centre);
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

int sh_qjulia::cubes(ShapeCubesInfo const& info) const {
    return ballCubes(bound, info);
}

bool sh_qjulia::octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const {
    return Shape::octCollide(bb, cell) && cellMeetsBall(bound, cell);
}
