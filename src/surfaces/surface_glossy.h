// Materials whose reflection spreads around the mirror direction: highlights of the scene's
// lights only (Phong, half-vector and a cosine lobe), a traced glossy reflection sampled
// adaptively, and a filter that blurs any wrapped surface (a mirror becomes glossy, a glass
// frosted) by jittering the incoming direction inside a cone.
//
// Every lobe kind keeps a width w, the largest 1 - cos(theta) the lobe reaches about its axis,
// made from a blur amount by SurfaceBlurringFilter::transform; directions inside it are drawn
// with cos(theta) = 1 - asin(u) w 2 / pi, the shape of the cosine lobe response.
#pragma once

#include "shapes/adaptive_variance.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

class Texture;

// The highlight of each light: pow(max(0, R.L), exponent) max(0, Ns.L), R the mirror direction.
class SurfaceSpecular : public Surface {
public:
    explicit SurfaceSpecular(float e) : exponent(e) {}
    void getcol(Ray const& r, rgb& c) const override;
    char const* pathlessKind() const override { return "reflect"; }
    // The highlight is the lights' light leaving the front: from behind, a ray that gathers
    // light for another surface would take the light of lamps on the far side.
    bool bouncesFrontOnly() const override { return true; }

    float exponent;
};

// The half-vector highlight: pow(max(0, Ns.h / |h|), exponent), h = L - D.
class SurfaceSpecularLw : public Surface {
public:
    explicit SurfaceSpecularLw(float e) : exponent(e) {}
    void getcol(Ray const& r, rgb& c) const override;
    bool bouncesFrontOnly() const override { return true; } // as SurfaceSpecular's

    float exponent;
};

// The half-vector highlight with its exponent from a glossiness texture: 2^(10 mean + 2), from 4
// for black to 4096 for white.
class SurfaceTexturedSpecularLw : public Surface {
public:
    explicit SurfaceTexturedSpecularLw(Texture const* t) : exponent(1.0f), texture(t) {}
    void getcol(Ray const& r, rgb& c) const override;
    bool bouncesFrontOnly() const override { return true; } // as SurfaceSpecular's

    float exponent; // not read: the texture gives it
    Texture const* texture;
};

// The lights' highlight through the cosine lobe about the mirror direction; nothing is traced.
class s_dreflect : public SurfaceFlagged {
public:
    s_dreflect(int f, Texture const* widthTexture, float width)
        : SurfaceFlagged(f), texture(widthTexture), w(width) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    bool bouncesFrontOnly() const override { return true; } // as SurfaceSpecular's

    Texture const* texture; // may be null: then w
    float w;
};

// Traced glossy reflection: continuation rays drawn inside the cosine lobe about the mirror
// direction, as many as the adaptive settings ask at the ray's importance. Flag 0x200 adds the
// lights' highlight through the lobe, 0x10000 draws plain random numbers instead of the
// quasi-random sequence, 0x80000 keeps photons drawn below the surface.
class s_astatreflect : public SurfaceFlagged {
public:
    enum : int { FLAG_DIRECT = 0x200, FLAG_RANDOM = 0x10000, FLAG_KEEP_LOW_PHOTONS = 0x80000 };

    s_astatreflect(int f, Texture const* widthTexture, float width, AdaptiveVarianceInfo const& s)
        : SurfaceFlagged(f), texture(widthTexture), w(width), sampling(s) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFLECTION; }
    // The script kinds set the flags: "statReflect" random numbers, "qStatDReflect" the direct
    // light, "qStatReflect" neither.
    char const* pathlessKind() const override {
        return (flags & FLAG_RANDOM)   ? "statReflect"
               : (flags & FLAG_DIRECT) ? "qStatDReflect"
                                       : "qStatReflect";
    }

    Texture const* texture; // may be null: then w
    float w;
    AdaptiveVarianceInfo sampling;
};

// Blurs the wrapped surface: the incoming direction is jittered inside the lobe and the wrapped
// surface shades each jittered ray; the mean is the colour.
class SurfaceBlurringFilter : public SurfaceFilterShading {
public:
    SurfaceBlurringFilter(Surface* s, AdaptiveVarianceInfo const& a, Texture const* widthTexture, float width,
                          bool accurate)
        : SurfaceFilterShading(s), sampling(a), texture(widthTexture), w(width),
          accurateReflection(accurate) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // A path takes the wrapped surface's own response: a mirror stays sharp.
    char const* pathInnerKind() const override { return "blur2"; }

    // The lobe width of a blur amount x: 1 - sin(atan2(1, 1.0203839540481567 x)); 0 for 0 (a
    // mirror), about 0.3 for 1, approaching 1 as x grows.
    static float transform(float x);

    // The cone sampling of the wrapped surface, for either colour type; scratch is working room.
    template <class C> void blurTemplate(Ray const& r, C& result, C& scratch) const;

    AdaptiveVarianceInfo sampling;
    Texture const* texture; // may be null: then w
    float w;
    bool accurateReflection; // kept for the material; shading here does not read it
};
