// Maps derived from a ray cast: hit positions from origins, directions and distances, and the
// surface normals of a position map.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bitmap/bitmap.h"

namespace {

// A position-map pixel where nothing was hit (FLT_MAX, or a value that is not a number).
bool isMiss(float r) {
    // Negated on purpose: a comparison with NaN is false, so NaN counts as a miss here, while r >=
    // FLT_MAX would let it through as a hit.
    return !(r < FLT_MAX);
}

// With border 0 the bounds test is compiled out, so the caller must guarantee that (x, y) lies
// inside the map. A false result can leave *out unset or holding a miss, so it must not be used
// then.
template <char border> bool neighbour(Bitmap const& positions, int x, int y, rgba* out) {
    if constexpr (border != 0) {
        if (x < 0 || y < 0 || x >= positions.width() || y >= positions.height()) return false;
    }
    positions.getcol(x, y, out);
    return !isMiss(out->r);
}

// n += (c - a) x (c - b).
void addCross(vec& n, rgba const& c, rgba const& a, rgba const& b) {
    vec const p(c.r - a.r, c.g - a.g, c.b - a.b), q(c.r - b.r, c.g - b.g, c.b - b.b);
    n.x += p.y * q.z - p.z * q.y;
    n.y += p.z * q.x - p.x * q.z;
    n.z += p.x * q.y - p.y * q.x;
}

} // namespace

// Sums the cross products of two neighbour pairs, left with up and right with down, then
// normalises. For the second pair both differences change sign, so the two products point the same
// way and add up instead of cancelling. A pair counts only when both of its neighbours are hits.
template <char border> void computeNormal(Bitmap& target, Bitmap const& positions, int x, int y) {
    vec n(0.0f, 0.0f, 0.0f);
    rgba c;
    positions.getcol(x, y, &c);
    if (!isMiss(c.r)) {
        rgba a, b;
        bool const left = neighbour<border>(positions, x - 1, y, &a);
        bool const up = neighbour<border>(positions, x, y - 1, &b);
        if (left && up) addCross(n, c, a, b);
        bool const right = neighbour<border>(positions, x + 1, y, &a);
        bool const down = neighbour<border>(positions, x, y + 1, &b);
        if (right && down) addCross(n, c, a, b);
        float const lengthSq = n.x * n.x + n.y * n.y + n.z * n.z;
        // Without a complete pair, or with collinear neighbours, n stays zero; dividing by its
        // length would give NaN.
        if (lengthSq > 0.0f) {
            float const inverse = 1.0f / std::sqrt(lengthSq);
            n = vec(n.x * inverse, n.y * inverse, n.z * inverse);
        }
    }
    target.putcol(x, y, rgba(n.x, n.y, n.z, 0.0f));
}

// The template body is visible only in this source file, so other sources can link against these
// two instances alone.
template void computeNormal<(char)0>(Bitmap&, Bitmap const&, int, int);
template void computeNormal<(char)1>(Bitmap&, Bitmap const&, int, int);

void Bitmap::computeHitMap(Bitmap const& positions, Bitmap const& directions, Bitmap const& distances) {
    int const w = std::min({positions.width(), directions.width(), distances.width()});
    int const h = std::min({positions.height(), directions.height(), distances.height()});
    alloc(w, h);
    if (!ok()) return;
    rgba p, d;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const t = distances.getgray(x, y);
            if (t >= FLT_MAX) {
                // FLT_MAX in r is what isMiss tests, so computeNormalMap recognises these pixels
                // when it is given this map.
                putcol(x, y, rgba(FLT_MAX, FLT_MAX, FLT_MAX, 1.0f));
                continue;
            }
            positions.getcol(x, y, &p);
            directions.getcol(x, y, &d);
            putcol(x, y, rgba(p.r + d.r * t, p.g + d.g * t, p.b + d.b * t, p.a + d.a * t));
        }
}

void Bitmap::computeNormalMap(Bitmap const& positions) {
    int const w = positions.width(), h = positions.height();
    alloc(w, h);
    if (!ok()) return;
    // Inner pixels have all four neighbours, so they take the variant without bounds tests. The
    // loops below add the edges; corners are computed twice with the same result.
    if (w >= 3)
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                computeNormal<(char)0>(*this, positions, x, y);
    for (int y = 0; y < h; ++y) {
        computeNormal<(char)1>(*this, positions, 0, y);
        computeNormal<(char)1>(*this, positions, w - 1, y);
    }
    for (int x = 0; x < w; ++x) {
        computeNormal<(char)1>(*this, positions, x, 0);
        computeNormal<(char)1>(*this, positions, x, h - 1);
    }
}
