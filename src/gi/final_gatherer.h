// Final gatherers: the indirect diffuse irradiance at a ray's hit for the final-gathered
// surfaces, and the direct light and caustics added to it. A gatherer is built once with its
// surface in the group's allocator and is shared, read-only, by every render thread; a call works
// on the caller's stack, the caller's thread root and the thread's own hemisphere grids.
//
// FgQstat gathers quasi-randomly over the hemisphere, FgGridSampler over the stratified grid,
// FgIrradianceGradients interpolates from the irradiance cache and gathers a new cache sample
// (with its gradients) where the cache has nothing good enough.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "render/settings_snapshots.h"
#include "shapes/adaptive_variance.h"

class Ray;
class Scene;
struct ShapeObject;
struct FgCellPackLevel;

// Map-use bits of the gatherers.
enum : int {
    FG_USES_IRRADIANCE_CACHE = 0x100,
    FG_USES_FINAL_GATHER = 0x400000,
    FG_USES_FORWARD = 0x4000,
};

// Surface flag bits a gatherer reads.
enum : int {
    FGF_BUMPED_HEMISPHERE = 0x100000, // gather about the bump-mapped normal, no cosine correction
    FGF_RANDOM = 0x10000,             // FgQstat draws plain random numbers
};

// Ray flag bits a gatherer reads.
enum : uint32_t {
    FG_RAY_PRERENDER = 0x2, // irradiance-only query; during the pre-pass it measures contrast
    FG_RAY_SUBPIXEL = 0x20, // antialiasing sample (the cache may be told not to grow on them)
};

class FinalGatherer {
public:
    // The indirect irradiance (as mean radiance over the cosine-weighted hemisphere) at the hit.
    virtual void getFg(Ray const& ray, rgb& out, int surfaceFlags) const = 0;
    // The surface flag bits the gatherer needs of the scene.
    virtual int usesMap(ShapeObject const* object) const {
        (void)object;
        return 0;
    }
    // Adds the direct light (surface flag 0x200) and the caustics estimate (0x200000).
    virtual void probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                                int surfaceFlags) const;

protected:
    ~FinalGatherer() = default;
};

class FinalGathererAcc : public FinalGatherer {
public:
    explicit FinalGathererAcc(AdaptiveVarianceInfo const& s) : samples(s) {}
    void probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const override;
    // trunc(max(1, minimum x min(1, w^g)) + 0.5) for the ray's weight w and the root's exponent g.
    int expectedCount(Ray const& ray) const { return expectedCount(samples, ray); }
    static int expectedCount(AdaptiveVarianceInfo const& samples, Ray const& ray);
    // The direct light and caustics of a gatherer with these samples (the diffuse receiver
    // weighted by the expected count). Paired: the gatherer's own rays meet the background, and
    // the scene's background light weighs its samples against them (the ray's root must hold the
    // surface's sample-weight record).
    static void probeLightWithSamples(AdaptiveVarianceInfo const& samples, Ray const& ray, rgb& direct,
                                      rgb& caustics, int surfaceFlags, bool paired = false);

    AdaptiveVarianceInfo samples;
};

class FgQstat : public FinalGathererAcc {
public:
    explicit FgQstat(AdaptiveVarianceInfo const& s) : FinalGathererAcc(s) {}
    void getFg(Ray const& ray, rgb& out, int surfaceFlags) const override;
    int usesMap(ShapeObject const*) const override { return FG_USES_FINAL_GATHER; }
};

class FgGridSampler : public FinalGathererAcc {
public:
    explicit FgGridSampler(AdaptiveVarianceInfo const& s) : FinalGathererAcc(s) {}
    void getFg(Ray const& ray, rgb& out, int surfaceFlags) const override;
    int usesMap(ShapeObject const*) const override { return FG_USES_FINAL_GATHER; }
};

class FgIrradianceGradients : public FinalGathererAcc {
public:
    FgIrradianceGradients(AdaptiveVarianceInfo const& s, float backgroundHitDistance, float sideThreshold,
                          int raysPerCell)
        : FinalGathererAcc(s), backgroundDistance(backgroundHitDistance), sidethreshold(sideThreshold),
          raysNMultiplier(raysPerCell) {}
    // The gatherer of the final-gather settings (hemisphere rays and the three cache values).
    explicit FgIrradianceGradients(SettingsFinalGather const& f)
        : FgIrradianceGradients(f.rays, f.gradientBackgroundHitDistance, f.gradSidethreshold,
                                f.raysNMultiplier) {}
    void getFg(Ray const& ray, rgb& out, int surfaceFlags) const override;
    int usesMap(ShapeObject const*) const override { return FG_USES_FINAL_GATHER | FG_USES_IRRADIANCE_CACHE; }
    // The direct light with the background light unpaired: the cache carries none of its light.
    void probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const override;

    float backgroundDistance; // counted for a gather ray that hits nothing or farther
    float sidethreshold;      // kept with the gatherer, not read by it
    int raysNMultiplier;      // rays per grid cell in the first pass

private:
    // Gathers a new sample at the hit and (when it is sound) inserts it into the cache.
    void makeSample(Ray const& ray, rgb& out, int surfaceFlags, int thread) const;
};

// Forward gathering: points picked on the scene's emitters (in proportion to their power) and
// connected to the hit.
class FgForward : public FinalGathererAcc {
public:
    explicit FgForward(AdaptiveVarianceInfo const& s) : FinalGathererAcc(s) {}
    void getFg(Ray const& ray, rgb& out, int surfaceFlags) const override;
    void probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const override;
    int usesMap(ShapeObject const*) const override { return FG_USES_FINAL_GATHER | FG_USES_FORWARD; }
};

// Forward gathering and a hemisphere gatherer together, each weighted against the other by the
// balance heuristic.
class FgForwardMix : public FinalGathererAcc {
public:
    FgForwardMix(AdaptiveVarianceInfo const& s, FinalGathererAcc const* hemisphere)
        : FinalGathererAcc(s), inner(hemisphere) {}
    void getFg(Ray const& ray, rgb& out, int surfaceFlags) const override;
    // The lights asked with the hemisphere gatherer's samples.
    void probeLightWithSurfaceFlagsCore(Ray const& ray, rgb& direct, rgb& caustics,
                                        int surfaceFlags) const override;
    int usesMap(ShapeObject const* o) const override {
        return inner->usesMap(o) | FG_USES_FINAL_GATHER | FG_USES_FORWARD;
    }

    FinalGathererAcc const* inner;
};

// One gather ray: traced from the gather origin at azimuth phi and cosine c about the frame;
// its colour (cosine-corrected unless the surface flags gather about the bumped normal) goes to
// out. Returns the hit distance clamped to [2^-128, largest]; a miss counts as largest. A cached
// gather's ray leaves the background's light to the scene's background light; *open, when given,
// says whether this ray did so.
float deterministicVecTrace(float largest, Ray& gather, Ray const& ray, axis const& frame, float phi, float c,
                            rgb& out, int surfaceFlags, int expected, bool cached = false,
                            bool* open = nullptr);

// The hemisphere gather into the cells of a grid level: the mean of the cell means into out;
// with minDistance, the cells' harmonic distances are kept, the smallest hit distance lowered into
// *minDistance, the rays of each cell that left the background's light to the background light
// counted, and the harmonic mean distance returned (FLT_MAX at the recursion limit).
float _getcol_grid(int raysPerCell, float backgroundDistance, FgCellPackLevel& level, Ray& gather,
                   axis& frame, AdaptiveVarianceInfo const& samples, Ray const& ray, rgb& out,
                   float* minDistance, int surfaceFlags, int expected, bool cached = false);
