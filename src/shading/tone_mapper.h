// Tone mappers: rendered radiance to display values (map) and back (unmap), in place.
//
// The output stage maps pixels with them; textures take the inverse so that an authored colour
// survives the final mapping. Products live in a compile context's allocator and are read-only
// once built, so any number of threads map through one at once. Negative components are clamped
// to 0 before powers and exponentials; logarithmic inverses clamp their results to
// [0, toneMapCeiling]; a power that overflows also stops at that ceiling, so no input (black,
// white, very bright, not a number) gives a non-finite result.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_lookup_types.h"
#include "core/rgb.h"

class MShaderCompileContext;

// Largest result of an inverse (and of an overflowing power).
constexpr float toneMapCeiling = 3.4028233e32f;

class ToneMapperLinear : public ToneMapper {
public:
    using ToneMapper::map;
    void map(rgba*) const override {}
    void unmap(rgba*) const override {}
    void map(rgb*) const override {}
    void unmap(rgb*) const override {}
    bool linear() const override { return true; }
};

// Kinds whose rgba forms apply the rgb form to r, g, b and keep alpha.
class ToneMapperRgb : public ToneMapper {
public:
    using ToneMapper::map;
    using ToneMapper::unmap;
    void map(rgba* c) const override { map(static_cast<rgb*>(c)); }
    void unmap(rgba* c) const override { unmap(static_cast<rgb*>(c)); }
};

// c = (max(c, 0) e)^p per component.
class tm_gamma_exposure : public ToneMapperRgb {
public:
    tm_gamma_exposure(float power, float exposure) : p(power), e(exposure) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float p, e;
};

// c = (1 - exp(max(c, 0) s)) k per component.
class tm_exp_exposure : public ToneMapperRgb {
public:
    tm_exp_exposure(float scale, float rate) : k(scale), s(rate) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float k, s;
};

// The gamma curve applied to the mean m = (r + g + b) / 3; the colour is scaled by e m^p / m.
class tm_v_gamma_exposure : public ToneMapperRgb {
public:
    tm_v_gamma_exposure(float power, float exposure) : p(power), e(exposure) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float p, e;
};

// The exponential curve applied to the mean.
class tm_v_exp_exposure : public ToneMapperRgb {
public:
    tm_v_exp_exposure(float scale, float rate) : k(scale), s(rate) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float k, s;
};

// Each component limited to L; not invertible, so unmap changes nothing.
class tm_limitdr : public ToneMapperRgb {
public:
    explicit tm_limitdr(float limit) : L(limit) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb*) const override {}

    float L;
};

// The mean limited to L by scaling the colour; unmap changes nothing.
class tm_v_limitdr : public ToneMapperRgb {
public:
    explicit tm_v_limitdr(float limit) : L(limit) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb*) const override {}

    float L;
};

// Moves the colour towards its mean by the amount d. With d = 1 every colour becomes grey and
// cannot be restored: unmap then leaves the colour as it is.
class tm_desaturate : public ToneMapperRgb {
public:
    explicit tm_desaturate(float amount) : d(amount) {}
    using ToneMapperRgb::map;
    using ToneMapperRgb::unmap;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float d;
};

// Powers of all four components: r, g, b to p, alpha to pa.
class tm_gamma_alpha : public ToneMapper {
public:
    tm_gamma_alpha(float power, float alphaPower) : p(power), pa(alphaPower) {}
    using ToneMapper::map;
    void map(rgba* c) const override;
    void unmap(rgba* c) const override;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float p, pa;
};

// The power p applied to the mean of r, g, b; alpha to pa.
class tm_v_gamma_alpha : public ToneMapper {
public:
    tm_v_gamma_alpha(float power, float alphaPower) : p(power), pa(alphaPower) {}
    using ToneMapper::map;
    void map(rgba* c) const override;
    void unmap(rgba* c) const override;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    float p, pa;
};

// The inverse of another mapper.
class tm_reverse : public ToneMapper {
public:
    explicit tm_reverse(ToneMapper const* m) : inner(m) {}
    using ToneMapper::map;
    void map(rgba* c) const override { inner->unmap(c); }
    void unmap(rgba* c) const override { inner->map(c); }
    void map(rgb* c) const override { inner->unmap(c); }
    void unmap(rgb* c) const override { inner->map(c); }

    ToneMapper const* inner;
};

// A chain: maps through the entries in order and unmaps in reverse order. The entries follow
// the record in the same allocation.
class tm_table : public ToneMapper {
public:
    // Room for n entries (all null until set); null without an allocator, memory or for n < 0.
    static tm_table* create(MShaderCompileContext& ctx, int n);

    using ToneMapper::map;
    void map(rgba* c) const override;
    void unmap(rgba* c) const override;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    ToneMapper const** entries() { return reinterpret_cast<ToneMapper const**>(this + 1); }
    ToneMapper const* const* entries() const { return reinterpret_cast<ToneMapper const* const*>(this + 1); }

    int32_t n;

private:
    explicit tm_table(int count) : n(count) {}
};

// A weighted sum of several mappers' results; the alphas are summed unweighted.
class tm_mix : public ToneMapper {
public:
    struct Entry {
        rgb weight;
        ToneMapper const* mapper;
    };
    // Room for n entries (weight 0, no mapper until set); null as tm_table::create.
    static tm_mix* create(MShaderCompileContext& ctx, int n);

    using ToneMapper::map;
    void map(rgba* c) const override;
    void unmap(rgba* c) const override;
    void map(rgb* c) const override;
    void unmap(rgb* c) const override;

    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    Entry const* entries() const { return reinterpret_cast<Entry const*>(this + 1); }

    int32_t n;

private:
    explicit tm_mix(int count) : n(count) {}
};

// Depth to grey for depth previews and depth output. Modes: 0 linear, 1 inverse (1 / z),
// 2 logarithmic (ln(1 + z)).
class z_tone_mapper {
public:
    enum : int32_t { modeLinear = 0, modeInverse = 1, modeLog = 2 };

    void set(int mode, float nearZ, float farZ, float valueNear, float valueFar);
    float map(float z) const;

    int32_t mode = modeLinear;
    float nearZ = 0.0f, farZ = 1.0f;
    float valueNear = 0.0f, valueFar = 1.0f;
};

// The choice of one tone-mapper kind with its two parameters, as a tone-mapper node holds it.
// Kinds (with their script keywords): 1 "linear", 2 "gamma", 3 "exponential", 4 "vGamma",
// 5 "vExponential", 6 "limitDr", 7 "vLimitDr", 10 "desaturate", 11 "gammaAlpha",
// 12 "vGammaAlpha"; 8, 9 and any other kind are linear.
struct MToneMapDescription {
    enum : int32_t {
        kindLinear = 1,
        kindGamma = 2,
        kindExponential = 3,
        kindVGamma = 4,
        kindVExponential = 5,
        kindLimitDr = 6,
        kindVLimitDr = 7,
        kindDesaturate = 10,
        kindGammaAlpha = 11,
        kindVGammaAlpha = 12,
    };

    float a = 1.0f, b = 1.0f;
    int32_t kind = kindLinear;

    // The product in the context's allocator; null without an allocator. Parameters that would
    // make the curve give no finite result (a zero, negative or non-finite exponent, exposure or
    // scale) give the linear product instead.
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const;
    // Whether compiling may skip tone filtering for this node.
    bool isLinear() const;
};
