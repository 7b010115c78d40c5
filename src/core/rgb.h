// Float colours, the Radiance RGBE byte packing and random colours.
#pragma once

#include <cmath>
#include <cstdint>

struct prand_ctx;
struct vec;

struct Vec2RG {
    float r, g;
};

struct CharRGBE;

struct rgb {
    float r, g, b;

    rgb() = default;
    constexpr rgb(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}

    bool isFinite() const { return std::isfinite(r) && std::isfinite(g) && std::isfinite(b); }

    // r, g, b become three successive draws of the generator.
    void frand(prand_ctx* ctx);
    // r, g, b become the first three draws of a generator seeded once from seed,
    // so that an identifier always gets the same colour.
    void frand(int seed);

    void copy(vec const& v);
    void copyto(vec* v) const;
    // A unit normal stored as a colour: c = 0.5 n + 0.5 per component.
    void copy_normal(vec const& n);
    // Back from the colour: n = 2 (c - 0.5).
    void copyto_normal(vec* n) const;

    rgb& operator=(Vec2RG const& v) {
        r = v.r;
        g = v.g;
        b = 0.0f;
        return *this;
    }

    // The colour at x in [0, 1] across the visible spectrum: three unit-area
    // Gaussians centred at 1/3 (red), 1/2 (green) and 2/3 (blue).
    void spectrum(float x);

    // Raises all three by the most negative component; true when it did.
    bool constrain();

    void torgbe(CharRGBE* out) const;
};

struct rgba : rgb {
    float a;

    rgba() = default;
    constexpr rgba(float r_, float g_, float b_, float a_) : rgb(r_, g_, b_), a(a_) {}

    rgba& operator=(Vec2RG const& v) {
        r = g = b = 0.0f;
        a = 1.0f;
        (void)v;
        return *this;
    }
};

// Radiance RGBE: three mantissa bytes and a shared exponent byte.
struct CharRGBE {
    uint8_t r, g, b, e;

    void torgb(rgb* out) const;
};

rgb vec2rgb(vec const& v);
