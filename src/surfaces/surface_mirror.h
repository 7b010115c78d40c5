// Perfectly specular materials: mirrors, texture-filtered mirrors, refracting glass and
// dispersive glass. Each answers a lookup by building one continuation ray and tracing it, and a
// photon by sending its power along the same ray.
#pragma once

#include "surfaces/surface.h"

class Texture;

class SurfaceMirror : public SurfaceFlagged {
public:
    explicit SurfaceMirror(int f = SURFF_DIFFUSE_WEIGHT) : SurfaceFlagged(f) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFLECTION; }
    int pathFlags() const override { return PATHF_CONTINUES | PATHF_REACHABLE; }
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
};

// A mirror whose reflection is filtered by a texture.
class SurfaceTexturedMirror : public SurfaceFlagged {
public:
    SurfaceTexturedMirror(Texture const* t, int f = SURFF_DIFFUSE_WEIGHT) : SurfaceFlagged(f), filter(t) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFLECTION; }

    Texture const* filter;
};

// Refracting glass: one continuation ray, refracted whenever refraction is possible and reflected
// (total internal reflection) otherwise. The normals keep the shape's orientation, so D.Ns < 0
// means the ray enters the body.
class SurfaceGlass : public SurfaceFlagged {
public:
    SurfaceGlass(int f, Texture const* indexTexture, float index)
        : SurfaceFlagged(f), texture(indexTexture), ior(index) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFRACTION; }
    int pathFlags() const override { return PATHF_CONTINUES | PATHF_REACHABLE; }
    void pathBrdf(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;

    // Fills the continuation of a hit: origin, direction and, with form 1 (shading rays), the
    // transformed differentials. The caller has set the flags and copied the differentials.
    template <char form> void prepareRayExt(Ray& out, Ray const& hit) const;

    Texture const* texture; // may be null: then ior
    float ior;
};

// Glass whose index grows linearly over the spectrum; shading splits a ray into wavelength
// samples, a photon takes one wavelength.
class SurfaceGlassDispersive : public Surface {
public:
    // The most wavelengths a sample takes at its first dispersive hit; the script command
    // refuses more.
    enum : int { samplesLimit = 1024 };

    SurfaceGlassDispersive(float baseIndex, float slope, int sampleCount)
        : n0(baseIndex), k(slope), samples(sampleCount) {}
    void getcol(Ray const& r, rgb& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;

    // Index at the wavelength parameter lambda (0 the red end, 1 the blue end).
    float indexAt(float lambda) const { return lambda * k + n0; }

    float n0;
    float k;
    int samples;
};
