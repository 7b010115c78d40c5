// The tracing rays: RaySmall traces plain colours and photon power, Ray is the full shading ray
// that fills a multi-channel sample, RayWithRoot carries its own root for work outside the image
// sampler. Every trace counts its depth in the root; a ray at the root's limit costs no traversal.
// The record sits with the shapes, which test it and sit below everything that traces; its
// tracing calls are defined with the render scene they trace (render/ray.cpp), which the shapes
// may not include.
#pragma once

#include "core/rgb.h"
#include "shapes/ray_core.h"
#include "shapes/ray_root.h"

struct RgbMulti;
class Scene;
class LightRDF;

class RaySmall : public RayCore {
public:
    // The colour the ray sees (the background colour once the recursion limit is reached).
    void tracecol(rgb& colour);
    // Carries photon power to the nearest hit; nothing at the recursion limit.
    void ctracecol(rgb const& power);
    // Stores the hit in the scene's photon maps the mask asks for, only when the ray arrives on
    // the front side (against the geometric normal).
    void storePhotonSSided(rgb const& power, int mask) const;
    // Light-map points: the hit with the colour a light-map surface computed there, into the
    // global map when the mask holds any of 0x15, into the global indirect map for 0x28.
    void storeLightmapAll(rgb const& colour, int mask) const;
    void storeLightmapIndirect(rgb const& colour, int mask) const;

    // Sum over the scene's light cache (through the root) of each light's irradiance with the
    // given receiver; black without lights.
    void reflectLight(rgb& colour, LightRDF const* rdf) const;
    // The same sum with a diffuse receiver.
    void probeLightDiffuse(rgb& colour) const;
    // A surface's flagged probe: with 0x200 direct becomes the sum over the lights, asked with the
    // surface's light-loop bits (0x700200) on the ray for the duration; with 0x200000 the root's
    // caustics map estimate at the hit is added to caustics. Other bits leave both as given.
    void probeLightWithSurfaceFlagsCore(LightRDF const& rdf, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const;
    // The flagged probe with a diffuse receiver of that weight, direct light and caustics gathered
    // into one colour that is added to colour.
    void addLightWithSurfaceFlags(rgb& colour, int surfaceFlags, float weight) const;
    // The same, direct light added to the sample's direct channel and caustics to its caustics
    // channel.
    void addLightWithSurfaceFlags(RgbMulti& sample, int surfaceFlags, float weight) const;

    // The wavelength held by the thread root, -1 for none.
    float rayWaveLength() const { return root->waveLength; }
    void setWaveLength(float w) const { root->waveLength = w; }
};

class Ray : public RaySmall {
public:
    using RaySmall::tracecol;
    // The multi-channel sample the ray sees.
    void tracecol(RgbMulti& sample);
};

// A ray followed by its own root, for threads that trace outside the image sampler.
class RayWithRoot : public Ray {
public:
    RayWithRoot(Scene const& scene, int thread);
    RayWithRoot(RayWithRoot const&) = delete;
    RayWithRoot& operator=(RayWithRoot const&) = delete;

    RayRoot ownRoot;
};
