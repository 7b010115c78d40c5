// Float colours: random colours, spectrum colours, clamping and the RGBE byte packing.
#include "core/rgb.h"

#include <cmath>

#include "core/prand.h"
#include "core/vec.h"

void rgb::frand(prand_ctx* ctx) {
    r = rand(ctx);
    g = rand(ctx);
    b = rand(ctx);
}

void rgb::frand(int seed) {
    prand_ctx ctx;
    ctx.initSplit(uint32_t(seed));
    frand(&ctx);
}

void rgb::spectrum(float x) {
    // sqrt(31.36 / pi): each curve integrates to 1 over the real line.
    const float k = 3.1594615f;
    // Red peaks at x = 1/3, green at 1/2, blue at 2/3. At x = 0.5 green is k, about 3.16, and red
    // and blue are about 1.32.
    float dr = 1.0f / 3.0f - x, dg = 0.5f - x, db = 2.0f / 3.0f - x;
    r = k * std::exp(-31.36f * dr * dr);
    g = k * std::exp(-31.36f * dg * dg);
    b = k * std::exp(-31.36f * db * db);
}

bool rgb::constrain() {
    // Starting from 0 means only negative channels count. (-0.2, 0.5, 1) is shifted by 0.2 to (0,
    // 0.7, 1.2).
    float m = 0.0f;
    if (r < m) m = r;
    if (g < m) m = g;
    if (b < m) m = b;
    if (m < 0.0f) {
        r -= m;
        g -= m;
        b -= m;
        return true;
    }
    return false;
}

void rgb::torgbe(CharRGBE* out) const {
    float v = r;
    if (g > v) v = g;
    if (b > v) v = b;
    // Also keeps the division below away from zero; exponent byte 0 is what torgb reads as black.
    if (v < 1e-32f) {
        out->r = out->g = out->b = out->e = 0;
        return;
    }
    int e;
    // frexp gives f in [0.5, 1), so the largest channel lands in 128 to 255. For (1, 0.5, 0.25), e
    // is 1 and s is 128: bytes 128, 64, 32 and exponent 129.
    float f = std::frexp(v, &e);
    float s = f * 256.0f / v;
    out->r = uint8_t((r > 0.0f ? r : 0.0f) * s);
    out->g = uint8_t((g > 0.0f ? g : 0.0f) * s);
    out->b = uint8_t((b > 0.0f ? b : 0.0f) * s);
    // The largest floats have e = 128, and 256 would wrap to 0, the mark for black.
    out->e = e >= 128 ? 255 : uint8_t(e + 128);
}

void CharRGBE::torgb(rgb* out) const {
    if (e == 0) {
        out->r = out->g = out->b = 0.0f;
        return;
    }
    // Undoes the bias of 128 and the scale of 2^8: exponent 129 gives -7, and 128 / 2^7 is 1
    // again.
    int x = int(e) - 136;
    out->r = std::ldexp(float(r), x);
    out->g = std::ldexp(float(g), x);
    out->b = std::ldexp(float(b), x);
}

void rgb::copy(vec const& v) {
    r = v.x;
    g = v.y;
    b = v.z;
}

void rgb::copyto(vec* v) const {
    v->x = r;
    v->y = g;
    v->z = b;
}

// Maps components from -1..1 to 0..1; copyto_normal is the inverse.
void rgb::copy_normal(vec const& n) {
    r = 0.5f * n.x + 0.5f;
    g = 0.5f * n.y + 0.5f;
    b = 0.5f * n.z + 0.5f;
}

void rgb::copyto_normal(vec* n) const {
    n->x = 2.0f * (r - 0.5f);
    n->y = 2.0f * (g - 0.5f);
    n->z = 2.0f * (b - 0.5f);
}

rgb vec2rgb(vec const& v) {
    return rgb(v.x, v.y, v.z);
}
