// A compiled environment: what the medium along a ray does to the colour the ray brings back (the
// aerial perspective of a physical sky, for instance). The scene compiles its environment node
// into one of these once per frame; tracing then hands it the colour of every traced ray.
//
// The operations bear the names of the surface blends' colour operations: the multi-channel form,
// the plain colour form, a second colour form for the power photons carry, and the shadow-ray
// form. The base is the neutral environment: it changes nothing and lets every shadow ray pass.
//
// Environments live in a compile context's allocator (never deleted one by one) and are read by
// every render thread at once: an operation writes only into what the caller hands it.
#pragma once

#include "shapes/rgb_multi.h"

struct OctTraversBlend;
class Ray;

class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The multi-channel colour of a ray: the plain form on the main colour, the other channels
    // untouched.
    virtual void modifycol(RgbMulti& sample, Ray& ray) const { modifycol(sample.c[mbc_rgb], ray); }
    // The plain colour of a ray. Unchanged.
    virtual void modifycol(rgb& colour, Ray& ray) const {
        (void)colour;
        (void)ray;
    }
    // The power a photon carries along the ray. Unchanged.
    virtual void cmodifycol(rgb& power, Ray& ray) const {
        (void)power;
        (void)ray;
    }
    // A shadow ray's stretch from start to the ray's distance: true lets it go on, false blocks
    // it after blackening the transmitted colour. True.
    virtual bool smodifycol(OctTraversBlend const& blend, float start) const {
        (void)blend;
        (void)start;
        return true;
    }
    // Surface flags the environment needs. None.
    virtual int usesmap() const { return 0; }

protected:
    ~Environment() = default;
};
