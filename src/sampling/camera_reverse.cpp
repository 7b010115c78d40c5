// Projection of world points onto the film for cameras without a closed-form inverse, through
// a pyramid of the camera's own rays at every film position.
#include "sampling/camera_reverse.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "shapes/fast_normalize.h"
#include "shapes/ray_core.h"

namespace {

constexpr float farAway = 3.4028235e37f;

bool hasRay(CameraReverseLookup::PixelValue const& v) {
    return v.direction.x != 0.0f || v.direction.y != 0.0f || v.direction.z != 0.0f;
}

// Squared distance of p from the entry's ray over the distance along it: small for rays passing
// close to p, negative for rays pointing away from it.
float rayScore(vec const& p, CameraReverseLookup::PixelValue const& e) {
    // A position without a ray is never the closest (0 / -0 would make it minus infinity).
    if (!hasRay(e)) return FLT_MAX;
    vec v = p - e.origin;
    float u = dot(v, e.direction);
    return (v - e.direction * u).length2() / u;
}

double dotd(vec const& a, vec const& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

// Barycentric pair of q (projected onto the triangle's plane) so that q = P2 + s (P0 - P2) +
// t (P1 - P2), and the triangle's quality; false for a triangle without area.
bool triangleUv(vec const& q, vec const& p0, vec const& p1, vec const& p2, double* s, double* t,
                float* quality) {
    vec e0 = p0 - p2, e1 = p1 - p2, w = q - p2;
    double a = dotd(e0, e0), b = dotd(e0, e1), c = dotd(e1, e1), d = dotd(w, e0), e = dotd(w, e1);
    double det = a * c - b * b;
    double l01 = std::sqrt(dotd(p0 - p1, p0 - p1)), l12 = std::sqrt(c), l20 = std::sqrt(a);
    double F = l01 > l12 ? l01 : l12;
    if (l20 > F) F = l20;
    if (!(det != 0.0) || F == 0.0) {
        *quality = 0.0f;
        return false;
    }
    *s = (c * d - b * e) / det;
    *t = (a * e - b * d) / det;
    *quality = static_cast<float>((l01 + l12 + l20 - 2.0 * F) / F);
    return true;
}

} // namespace

// ---------------------------------------------------------------- pyramid

void CameraReverseLookup::PixelValue::average(PixelValue const** four) {
    vec o(0.0f, 0.0f, 0.0f), d(0.0f, 0.0f, 0.0f);
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (!hasRay(*four[i])) continue;
        o += four[i]->origin;
        d += four[i]->direction;
        n++;
    }
    if (n == 0) {
        origin = vec(farAway, farAway, farAway);
        direction = vec(0.0f, 0.0f, 0.0f);
        return;
    }
    origin = o * (1.0f / static_cast<float>(n));
    float l2 = d.length2();
    direction = l2 > 0.0f ? d * fastInvSqrt(l2) : d;
}

void CameraReverseLookup::freeLevels() {
    if (!levels) return;
    for (int i = 0; i < levelCount; i++)
        delete[] levels[i].entries;
    delete[] levels;
    levels = nullptr;
}

bool CameraReverseLookup::init() {
    freeLevels();
    int W = std::abs(camera->width), H = std::abs(camera->height);
    lastX = W - 1;
    lastY = H - 1;
    if (levelCount <= 0) {
        int i = 1;
        while ((int64_t(1) << i) < W + 3 || (int64_t(1) << i) < H + 3)
            i++;
        levelCount = i;
    }
    levels = new (std::nothrow) Level[static_cast<size_t>(levelCount)];
    if (!levels) return false;
    for (int e = 0; e < levelCount; e++) {
        Level& l = levels[e];
        l.width = e == 0 ? W + 3 : (levels[e - 1].width + 1) / 2;
        l.height = e == 0 ? H + 3 : (levels[e - 1].height + 1) / 2;
        l.entries =
            new (std::nothrow) PixelValue[static_cast<size_t>(l.width) * static_cast<size_t>(l.height)];
        if (!l.entries) {
            freeLevels();
            return false;
        }
    }
    Level& base = levels[0];
    for (int j = 0; j < base.height; j++)
        for (int k = 0; k < base.width; k++) {
            RayCore ray{};
            ray.flags = RAYF_NEW_RAY; // no differentials
            cam_pix_ray film{static_cast<float>(k - 1), static_cast<float>(j - 1), 0.0f, 0.0f};
            float w = camera->pix2ray(film, &ray);
            PixelValue& v = base.entries[static_cast<int64_t>(j) * base.width + k];
            bool ok = w > 0.0f && ray.origin.isFinite() && ray.direction.isFinite();
            v.origin = ok ? ray.origin : vec(0.0f, 0.0f, 0.0f);
            v.direction = ok ? ray.direction : vec(0.0f, 0.0f, 0.0f);
        }
    for (int e = 1; e < levelCount; e++) {
        Level const& prev = levels[e - 1];
        Level& l = levels[e];
        for (int m = 0; m < l.height; m++)
            for (int k = 0; k < l.width; k++) {
                int x0 = 2 * k, y0 = 2 * m;
                int x1 = x0 + 1 < prev.width ? x0 + 1 : prev.width - 1;
                int y1 = y0 + 1 < prev.height ? y0 + 1 : prev.height - 1;
                PixelValue const* four[4] = {&prev.at(x0, y0), &prev.at(x1, y0), &prev.at(x0, y1),
                                             &prev.at(x1, y1)};
                l.entries[static_cast<int64_t>(m) * l.width + k].average(four);
            }
    }
    return true;
}

// ---------------------------------------------------------------- projection

float CameraReverseLookup::FinalInterpolator::findUvw(vec const& q, vec2d* st, int* corners,
                                                      int extrapolate) const {
    static const int triangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (int k = 0; k < 2; k++) {
        int const* c = triangles[k];
        double s = 0.0, t = 0.0;
        float quality;
        if (!triangleUv(q, *corner[c[0]], *corner[c[1]], *corner[c[2]], &s, &t, &quality)) {
            if (k == 1) return 0.0f;
            continue;
        }
        bool inside = s >= 0.0 && t >= 0.0 && s + t <= 1.0;
        if (!extrapolate && !inside) {
            if (k == 1) return 0.0f;
            continue;
        }
        if (k == 0 && !(quality > 0.0f)) continue;
        *st = vec2d(static_cast<float>(s), static_cast<float>(t));
        corners[0] = c[0];
        corners[1] = c[1];
        corners[2] = c[2];
        return quality;
    }
    return 0.0f;
}

float CameraReverseLookup::finalInterpolate(vec const& p, int col, int row, Pixel* out,
                                            int extrapolate) const {
    if (col > lastX + 2 || row > lastY + 2 || col < 0 || row < 0) return 0.0f;
    Level const& base = levels[0];
    PixelValue const* e[4] = {&base.at(col, row), &base.at(col + 1, row), &base.at(col, row + 1),
                              &base.at(col + 1, row + 1)};
    // A quad with a film position that has no ray cannot be interpolated.
    for (PixelValue const* v : e)
        if (!hasRay(*v)) return 0.0f;
    float fx[4] = {float(col - 1), float(col), float(col - 1), float(col)};
    float fy[4] = {float(row - 1), float(row - 1), float(row), float(row)};

    vec q1 = p - e[0]->origin;
    float l2 = q1.length2();
    if (l2 > 0.0f) q1 *= 1.0f / std::sqrt(l2);
    FinalInterpolator byDirection{{&e[0]->direction, &e[1]->direction, &e[2]->direction, &e[3]->direction}};
    FinalInterpolator byOrigin{{&e[0]->origin, &e[1]->origin, &e[2]->origin, &e[3]->origin}};
    vec2d st1(0.0f, 0.0f), st2(0.0f, 0.0f);
    int c1[3] = {0, 1, 2}, c2[3] = {0, 1, 2};
    float Q1 = byDirection.findUvw(q1, &st1, c1, extrapolate);
    float Q2 = byOrigin.findUvw(p, &st2, c2, extrapolate);
    bool directionWins = Q1 > Q2;
    float Q = directionWins ? Q1 : Q2;
    if (!(Q > 0.0f)) return Q;
    vec2d st = directionWins ? st1 : st2;
    int const* c = directionWins ? c1 : c2;
    float s = st.x, t = st.y, r = 1.0f - s - t;
    out->x = fx[c[0]] * s + fx[c[1]] * t + fx[c[2]] * r;
    out->y = fy[c[0]] * s + fy[c[1]] * t + fy[c[2]] * r;
    out->value.origin = e[c[0]]->origin * s + e[c[1]]->origin * t + e[c[2]]->origin * r;
    out->value.direction = e[c[0]]->direction * s + e[c[1]]->direction * t + e[c[2]]->direction * r;
    return Q;
}

void CameraReverseLookup::reverse(vec const& p, cam_pix* out) const {
    static const int offsets[9][2] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                                      {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    int col = 0, row = 0;
    for (int lev = levelCount - 1; lev >= 0; lev--) {
        Level const& l = levels[lev];
        col *= 2;
        row *= 2;
        if (col == l.width - 1) col--;
        if (row == l.height - 1) row--;
        if (col < 0) col = 0;
        if (row < 0) row = 0;
        float best = FLT_MAX;
        // Every move lowers best, so the walk ends; the bound only guards against rounding.
        for (int steps = l.width + l.height + 2; steps > 0; steps--) {
            int choice = -1;
            for (int i = 0; i < 9; i++) {
                int x = col + offsets[i][0], y = row + offsets[i][1];
                if (x < 0 || y < 0 || x >= l.width || y >= l.height) continue;
                float score = rayScore(p, l.at(x, y));
                if (score < best) {
                    best = score;
                    choice = i;
                }
            }
            if (choice <= 0) break;
            col += offsets[choice][0];
            row += offsets[choice][1];
        }
    }
    out->weight = 1.0f;
    Pixel px{};
    float quality = 0.0f;
    // Level 0 reaches film position W + 1, so every cell up to the film's far edge has a quad.
    if (col >= 0 && row >= 0 && col <= lastX + 2 && row <= lastY + 2) {
        // The four quads that share the entry first; then the ones beside them, for entries that
        // repeat a neighbour's ray (film edges of a baked island) and so tie with it.
        static const int quads[9][2] = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}, {1, 0},
                                        {0, 1}, {1, 1},  {1, -1}, {-1, 1}};
        for (auto const& q : quads) {
            quality = finalInterpolate(p, col + q[0], row + q[1], &px, 0);
            if (quality > 0.0f) break;
        }
        if (!(quality > 0.0f)) quality = finalInterpolate(p, col, row, &px, 1);
    }
    if (!(quality > 0.0f)) {
        out->weight = 0.0f;
        out->distance = -1.0f;
        out->direction = vec(0.0f, 0.0f, 0.0f);
        out->x = out->y = 0.0f;
        return;
    }
    out->x = px.x;
    out->y = px.y;
    vec d = px.value.origin - p;
    float l2 = d.length2();
    out->distance = l2 > 0.0f ? std::sqrt(l2) : 0.0f;
    out->direction = px.value.direction;
}

// ---------------------------------------------------------------- reversible cameras

int CameraReversible::initPosToPixel() {
    if (lookup) return 1;
    lookup = new (std::nothrow) CameraReverseLookup(this);
    if (!lookup) return 0;
    if (!lookup->init()) {
        delete lookup;
        lookup = nullptr;
        return 0;
    }
    return 1;
}

void CameraReversible::free() {
    delete lookup;
    lookup = nullptr;
}

void CameraReversible::pos2pix(vec const& p, cam_pix* out) const {
    if (lookup) {
        lookup->reverse(p, out);
        return;
    }
    out->weight = 0.0f;
    out->distance = -1.0f;
    out->direction = vec(0.0f, 0.0f, 0.0f);
    out->x = out->y = 0.0f;
}

// ---------------------------------------------------------------- cast maps

CameraCastMaps* CameraCastMaps::init(vec const& eyeAt, axis const& orientation, int w, int h,
                                     Bitmap* directions, Bitmap* positions, Bitmap* weights) {
    eye = eyeAt;
    ori = orientation;
    width = w;
    height = h;
    directionsMap = directions;
    positionsMap = positions;
    weightsMap = weights;
    if (static_cast<int64_t>(w) * h == 0) {
        Bitmap* first = directions ? directions : (positions ? positions : weights);
        if (first) {
            width = first->width();
            height = first->height();
        }
    }
    rawDirections = 0;
    if (directions) {
        char plain = 0, packed = 0;
        directions->directionMapFormat(plain, packed);
        // The loose unit-length test also passes colour-coded maps (0.5 + 0.5 d has a squared
        // length between 0.13 and 1.87); when both readings pass, the map holds raw vectors only
        // if they are of unit length.
        rawDirections = plain && (!packed || holdsUnitVectors(*directions));
    }
    return this;
}

bool CameraCastMaps::holdsUnitVectors(Bitmap const& map) {
    int w = map.width(), h = map.height();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgb c;
            map.getcol(x, y, &c);
            float s = c.r * c.r + c.g * c.g + c.b * c.b;
            if (s != 0.0f && !(std::fabs(s - 1.0f) <= 0.02f)) return false;
        }
    return true;
}

namespace {

// A map read at film position (x, y) of a w x h film: bilinear between the centres of the map's
// pixels, which are the film's pixel centres scaled to the map, and carried on linearly over the
// outer half pixel instead of wrapping round to the far edge. Map pixel (i, j) alone is read at
// the centre of film pixel (i, j) when map and film are of one size.
struct MapTaps {
    int x0, x1, y0, y1;
    float tx, ty;
    MapTaps(Bitmap const& map, float x, float y, int w, int h) {
        int mw = map.width(), mh = map.height();
        float fx = x / static_cast<float>(w) * static_cast<float>(mw) - 0.5f;
        float fy = y / static_cast<float>(h) * static_cast<float>(mh) - 0.5f;
        axisTaps(fx, mw, x0, x1, tx);
        axisTaps(fy, mh, y0, y1, ty);
    }
    static void axisTaps(float f, int n, int& a, int& b, float& t) {
        if (n < 2) {
            a = b = 0;
            t = 0.0f;
            return;
        }
        float lower = std::floor(f);
        a = lower < 0.0f ? 0 : (lower > static_cast<float>(n - 2) ? n - 2 : static_cast<int>(lower));
        b = a + 1;
        t = f - static_cast<float>(a);
    }
    float mix(float c00, float c10, float c01, float c11) const {
        return (c00 * (1.0f - tx) + c10 * tx) * (1.0f - ty) + (c01 * (1.0f - tx) + c11 * tx) * ty;
    }
    rgb colour(Bitmap const& map) const {
        rgb c00, c10, c01, c11;
        map.getcol(x0, y0, &c00);
        map.getcol(x1, y0, &c10);
        map.getcol(x0, y1, &c01);
        map.getcol(x1, y1, &c11);
        return rgb(mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                   mix(c00.b, c10.b, c01.b, c11.b));
    }
    float grey(Bitmap const& map) const {
        return mix(map.getgray(x0, y0), map.getgray(x1, y0), map.getgray(x0, y1), map.getgray(x1, y1));
    }
};

} // namespace

float CameraCastMaps::pixToLine(cam_pix_ray const& r, line* out) const {
    // Film positions run from 0 to the film's size; pixel centres lie half a pixel in.
    const int iw = std::abs(width), ih = std::abs(height);
    const float w = static_cast<float>(iw), h = static_cast<float>(ih);
    if (!(r.x >= 0.0f && r.x <= w) || !(r.y >= 0.0f && r.y <= h) || iw == 0 || ih == 0) return 0.0f;
    if (directionsMap) {
        rgb c = MapTaps(*directionsMap, r.x, r.y, iw, ih).colour(*directionsMap);
        vec d = rawDirections ? vec(c.r, c.g, c.b)
                              : vec(2.0f * (c.r - 0.5f), 2.0f * (c.g - 0.5f), 2.0f * (c.b - 0.5f));
        d = d * ori;
        float l2 = d.length2();
        if (!(l2 > 0.0f)) return 0.0f;
        out->direction = d * fastInvSqrt(l2);
    } else {
        out->direction = ori.r[2];
    }
    if (positionsMap) {
        rgb c = MapTaps(*positionsMap, r.x, r.y, iw, ih).colour(*positionsMap);
        out->origin = vec(c.r, c.g, c.b) + eye;
    } else {
        out->origin = eye;
    }
    return weightsMap ? MapTaps(*weightsMap, r.x, r.y, iw, ih).grey(*weightsMap) : 1.0f;
}
