// The render settings of one instance.
#include "render/wsettings.h"

#include <cfloat>
#include <cmath>

void misc_settings::defaults() {
    fgRays.set(100, 100, 0.0f);
    fgRaysPresampled.set(0, 0, 0.0f);
    fgPresample.defaults();
    raysNMultiplier = 1;
    pixelBufOrder = 8;
    threadMinSplit = 4;
    miscBufOrder = 15;
    vrPrerender = 0;
    ditherMode = 0;
    ditherAmplitude = 1.0f;
}

int misc_settings::defbufbits(int threads, double n, int order) const {
    double divisor = static_cast<double>(threads) * threadMinSplit;
    double bits = divisor > 0.0 ? std::log2(n / divisor) : 0.0;
    // Below 1 (NaN and minus infinity included) the ring keeps one bit; the order bounds it above.
    int result = bits >= 1.0 ? (bits < order ? static_cast<int>(bits) : order) : 1;
    return result < order ? result : order;
}

void SettingsOsMesh::defaults() {
    wireColor = rgb(0.0f, 0.0f, 0.0f);
    overrideColor = rgb(200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f);
    overrideSurface = 0;
    ambientOcclusionColor = rgb(0.3f, 0.3f, 0.3f);
    ambientOcclusion = 1.0f;
    diffuseModel = 0;
    illuminateModel = 1;
    wireWidth = 1.0f;
    wireFade = 1.0f;
    surfaceFlags = 0x8000;
    bitFlags = 0;
    preprocessFlags = 0;
    preprocessDuplicatePointTolerance = 0.0f;
}

wsettings::wsettings() {
    // Fixed starting values of the groups whose records have no defaults of their own; defaults()
    // then brings every field to its documented default.
    imageSampler.set(100, 100, 0.0f);
    outputOptions.defaults();
    lights.defaults();
    mltPaths = 1000;
    mltMutations = 0;
    noise.defaults();
    ilum.defaults();
    defaults();
}

void wsettings::defaults() {
    octree.defaults();
    imageSampler.set(3, 1000, 0.01f);
    imageSamplerKind = 0;
    outputName.free();
    outputOptions.defaults();
    outputOptions.format.setFormat(image_format_png);
    outputToHost = false;

    rays.defaults();

    outsideSize = 1.0f;
    renderInfo.free();
    renderInfoHeight = 0.66f;
    renderInfoBorder = 22;
    // The final-gather prerender sub-command is the only other writer of the last two; they start
    // at 0 rather than at whatever the memory held.
    prerenderValue = 0.0f;
    prerenderInt = 0;
    prerenderFloat = 0.0f;
    buffersMask = 1;
    underSample = 1;
    subframeRecomputeFlags = 0;
    renderMode = 0;
    undersamplePrerender = false;
    imageSamplerMultiPass = false;

    lights.defaults();
    mltPaths = 1000;
    mltMutations = 0;

    photons.defaults();

    pixelFilter = 1;
    pixelFilterSize = 0.5f;
    bitmapCompression = BitmapCompressionSettings{1, 1, 1, 0};
    mipMapShift = 0.0f;
    mipMapMaxSamples = 30;
    instanceOctreeWeight = 4.0f;

    misc.defaults();
    noise.defaults();

    instanceRecurse = 1;
    energetic = 10;
    semaphoreFileTryDelete = true;
    lightRaysShadowCheck = true;
    sssErr3 = 1.0f;
    sssErr4 = 1.0f;
    sssSamplesPerLeaf = 8;
    sssMaxLevel = 20;
    sssErr1 = 0.1f;
    sssErr2 = 1.0f;

    osMesh.defaults();
    ilum.defaults();
}
