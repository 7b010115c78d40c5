// The render settings of one instance: every value the script's settings commands change and
// render code reads. Render code reads it through the scene or through the small value records
// copied out of it (settings_snapshots.h), so that a change is seen by the next frame or mesh
// update.
//
// Written only by the thread that runs the instance's scripts; read by render threads during a
// frame without a lock.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bmp_save_options.h"
#include "core/rgb.h"
#include "core/t_string.h"
#include "gi/ilum_tree_settings.h"
#include "gi/photon_settings.h"
#include "shapes/ray_render_settings.h"
#include "shapes/adaptive_variance.h"
#include "lights/light_settings.h"
#include "lights/presample_light_info.h"
#include "scene/octree_build_settings.h"

// Final gathering and the ring buffers of the render threads.
struct misc_settings {
    AdaptiveVarianceInfo fgRays;
    AdaptiveVarianceInfo fgRaysPresampled;
    PresampleLightInfo fgPresample;
    int raysNMultiplier; // global ray average count
    int pixelBufOrder;   // maximum ring bits of the pixel buffers, at least 1
    int threadMinSplit;  // thread split divisor, at least 1
    int miscBufOrder;    // maximum ring bits of the miscellaneous buffers, at least 1
    int vrPrerender;
    int ditherMode; // 0 simple
    float ditherAmplitude;

    void defaults();

    // Ring bits for n elements: whole part of log2(n / (threads * divisor)), at least 1 and at
    // most the pixel (farm) or miscellaneous buffer order.
    int farm_defbufbits(int threads, double n) const { return defbufbits(threads, n, pixelBufOrder); }
    int miscb_defbufbits(int threads, double n) const { return defbufbits(threads, n, miscBufOrder); }

    // Presampling of the final gather is on.
    bool fgPresampleActive() const {
        return fgRaysPresampled.minSamples > 0 && fgPresample.powerMax > 0.0f &&
               fgPresample.dynamicMax > 0.0f;
    }

private:
    int defbufbits(int threads, double n, int order) const;
};

// Mesh conversion options; copied into every mesh configuration.
struct SettingsOsMesh {
    rgb wireColor;
    rgb overrideColor;
    int overrideSurface; // override-surface flags
    rgb ambientOcclusionColor;
    float ambientOcclusion;
    int diffuseModel; // 0 raytracing
    int illuminateModel;
    float wireWidth;
    float wireFade;
    int surfaceFlags;
    int bitFlags;
    int preprocessFlags;
    float preprocessDuplicatePointTolerance;

    void defaults();
};

// Bits of the sub-frame recompute flags: the frame state that each sub-frame of a multi-pass
// render (motion blur) releases, so that the next one recomputes it.
enum : int {
    subframeReleaseCaustics = 0x1,
    subframeReleaseGlobal = 0x2,
    subframeReleaseFinalGather = 0x4,
    subframeReleaseVolume = 0x8,
    subframeReleaseScattering = 0x10,
};

class wsettings {
public:
    wsettings();
    wsettings(const wsettings&) = delete;
    wsettings& operator=(const wsettings&) = delete;

    // Every field back to its default; the output name and render information emptied.
    void defaults();

    // Octree and sampling.
    OctreeBuildSettings octree;
    AdaptiveVarianceInfo imageSampler;
    int imageSamplerKind; // 0 none, 1..4 antialiasers, 101..106 image samplers
    t_string outputName;
    bmp_save_options outputOptions;
    bool outputToHost;

    RayRenderSettings rays;

    // Render control.
    float outsideSize; // reintersection threshold
    t_string renderInfo;
    float renderInfoHeight;
    int renderInfoBorder;
    float prerenderValue;
    int prerenderInt;
    // Every prerender pass samples the picture's grid again.
    static constexpr int maxPrerenderPasses = 100;
    float prerenderFloat;
    int buffersMask;
    int underSample; // 2 to the power of the level
    // What a sub-frame of a multi-pass render recomputes (the subframeRelease bits).
    int subframeRecomputeFlags;
    uint8_t renderMode; // 1 raytrace, 2 path engine
    bool undersamplePrerender;
    bool imageSamplerMultiPass;

    LightsSettings lights;
    uint64_t mltPaths; // path-engine count
    int mltMutations;  // path-engine second value

    PhotonSettings photons;

    // Image output and loading.
    int pixelFilter; // 1 box
    float pixelFilterSize;
    BitmapCompressionSettings bitmapCompression;
    float mipMapShift;
    int mipMapMaxSamples;
    float instanceOctreeWeight;

    misc_settings misc;
    VisualNoiseHandler noise;

    // Miscellaneous.
    int instanceRecurse;
    int energetic; // radiosity iterations
    bool semaphoreFileTryDelete;
    bool lightRaysShadowCheck;
    float sssErr3;
    float sssErr4;
    int sssSamplesPerLeaf;
    int sssMaxLevel;
    float sssErr1;
    float sssErr2;

    SettingsOsMesh osMesh;
    ilum_tree_settings ilum;
};
