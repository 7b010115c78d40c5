// Emitters with an extent: the rectangle (and the rectangle whose emission is held to a cone),
// the luminous segment and the luminous sphere. Their direct light is an adaptive estimate over
// the emitter, their shadows soft; as path elements they pick points on their surface.
#pragma once

#include <cmath>

#include <xmmintrin.h>

#include "lights/light.h"
#include "lights/sst_cache.h"
#include "shapes/ray_root.h"
#include "lights/light_settings.h"
#include "shapes/adaptive_variance.h"

class FarShaftGrid;
class RootOctree;
struct ShadowShaft;

// What every adaptive evaluation of an area light starts from: the shadow ray from the shading
// point (kept so that each test starts afresh; a walk record, which a shadow test may walk in
// place), the shading ray and its receiver, the thread's generator, and the levels and threshold
// of this evaluation.
struct AreaLightEvaluation {
    OctTravers shadow;
    Light::ShadowRayStart start;
    RayCore const* ray;
    LightRDF const* rdf;
    prand_ctx* rnd;
    int depth;
    int coarse;
    int L;
    float threshold;

    void begin(RayCore const& shading, LightRDF const& receiver) {
        Light::shadowRayFrom(shading, &shadow);
        start.save(shadow);
        ray = &shading;
        rdf = &receiver;
        rnd = shading.root;
        depth = coarse = L = 0;
        threshold = 0.0f;
    }
    // How many samples a callback evaluation posts: full at a ray weight of 1, fewer as the
    // weight (raised to the root's importance exponent) drops, rounded at random; at least one.
    int callbackCount(float full) {
        float exponent = ray->root ? ray->root->vnh.rcpGamma : 0.5f;
        float x =
            static_cast<float>(std::pow(static_cast<double>(ray->weight), static_cast<double>(exponent)));
        if (!(x < 1.0f)) x = 1.0f;
        int count = static_cast<int>(full * x + rand(rnd));
        return count < 1 ? 1 : count;
    }
};

class LightRectangle : public LightPosOri {
public:
    // The light's room in the scene's scratch cache: a stamp counter, then N x N cells of a
    // colour and a stamp.
    class RectangleLightCache : public sst_cache_entry {
    public:
        void sst_notify_max(int thread) override;
        unsigned long sst_size() const override;
        int32_t N = 0;
    };

    struct Cell {
        float r, g, b;
        uint32_t stamp;
    };
    static_assert(sizeof(Cell) == 16, "cells are 16 bytes");

    // One thread's region seen through an entry.
    struct AreaLightCacheInfo {
        uint32_t* counter;
        RectangleLightCache const* entry;
        Cell* cells;
        // Counter 1, every cell's stamp 0.
        void clear_cache();
    };

    struct AreaLightThread;

    // Centre, axes (rows: width edge, height edge, emitting normal; rescaled to unit length), edge
    // lengths. Registers the cache entry with cache (none when null: the light then evaluates
    // without cells). Returns the light, null when the entry cannot be had.
    LightRectangle* init(sst_cache* cache, vec const& centre, axis const& axes, float width, float height,
                         rgb const& colour, RectangleLightSettings const& settings, char twoSided);
    // The same from corners p0, p1 = p0 + width edge, p2 = p0 + height edge, p3 opposite p0.
    LightRectangle* init_old(sst_cache* cache, vec const& p0, vec const& p1, vec const& p2, vec const& p3,
                             rgb const& colour, RectangleLightSettings const& settings, char twoSided);

    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The same estimate with every fresh probe of a border taken alone, one after another, as
    // irradiance takes those that cannot go together: the answer irradiance gives, to the bit.
    void irradianceProbingEach(RayCore const& ray, LightRDF const& rdf, rgb& out) const;
    void irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                            IrradianceCallbackHandler const& handler) const override;
    void powerInfo(LightPowerInfo& info) const override;
    void free(ObjectHolder const& group) override;
    // A new frame, or its end: the shaft grid of the last frame's tree goes.
    bool initExitRaytrace(LightInitInfo* info) override;

    void pathBrdf(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPick(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;

    // The shapes of a shaft toward this rectangle from its far-shaft grid over the octree behind
    // root (built by the first evaluation that asks, when the rectangle is far from every shape
    // and both stand still): false when there is no grid or it cannot tell.
    bool gatherFarShaft(RootOctree const* root, RayCore const& ray, ShadowShaft& shaft) const;

    // The sample at uv of the rectangle, as seen from the evaluation's shading point.
    void probeRay(AreaLightThread& s, vec2d uv, rgb& out) const;
    // Cell (column, row) of the evaluation's grid, once per evaluation, in the first three lanes
    // of a vector (the fourth 0); cells are the thread's (null for none).
    __m128 probe(AreaLightThread& s, Cell* cells, int column, int row) const;
    // The sample of a cell that this evaluation has not taken yet, kept in cell (when the thread
    // has cells).
    void probeCell(AreaLightThread& s, int column, int row, Cell* cell, rgb& out) const;
    // The square of size cells at (x0, y0): its border, split while it varies.
    void ada(AreaLightThread& s, int x0, int y0, int size, rgb* out) const;
    // The steps k0 to k1 of a border walk (see ada): the fresh probes' numbers drawn in the walk's
    // order, their aims worked out four at a time, their responses and shadow tests taken in the
    // walk's order, and every sample folded into the sum and range in the walk's order.
    void borderBatch(AreaLightThread& s, int x0, int y0, int size, int k0, int k1, __m128& sum, __m128& lo,
                     __m128& hi) const;
    // The sample point, the shadow ray's aim and the factor of fresh probes first to first + 3 of
    // a batch: probeRay's operations, one probe a lane.
    void aimFour(AreaLightThread& s, int first) const;
    // The rest of probeRay for fresh probe j of a batch, whose aim is worked out.
    void finishProbe(AreaLightThread& s, int j, rgb& out) const;
    // The last steps of a sample whose response has come back: the factor k, the light's colour
    // and the shadow test.
    void shadeProbe(AreaLightThread& s, float k, rgb& out) const;
    // irradiance, its fresh border probes batched or (oneByOne) taken alone.
    void evaluate(RayCore const& ray, LightRDF const& rdf, rgb& out, bool oneByOne) const;

    // The largest grid level a light takes: 256 x 256 cells, 1 MB of cells per thread.
    static constexpr int maxLevelBound = 8;

    float width = 0.0f;
    float height = 0.0f;
    RectangleLightCache* cacheEntry = nullptr;
    int32_t minLevel = 0;
    int32_t maxLevel = 0;
    float tolerance = 0.0f;
    int32_t borderStride = 1;
    int32_t N = 1;
    float jitter = 1.0f;

protected:
    bool setUp(sst_cache* cache, float w, float h, RectangleLightSettings const& settings, char twoSided);
    // Area times colour power times the sides' factor.
    float surfacePower() const;
    void dropFarShaftGrid();

private:
    // The frame's far-shaft grid: published once by the one evaluation that won farGridTried (the
    // others gather through the tree meanwhile), read by every render thread, freed between
    // frames. Accessed with atomic builtins.
    mutable FarShaftGrid* farGrid = nullptr;
    mutable RootOctree const* farGridRoot = nullptr;
    mutable int32_t farGridTried = 0;
};

// A rectangle whose emission is held to a cone about its normal; the angular edge for direct
// light comes from the cone texture the light is given.
class LightConeArea : public LightRectangle {
public:
    LightConeArea* init(sst_cache* cache, vec const& centre, axis const& axes, float width, float height,
                        rgb const& colour, float angle, RectangleLightSettings const& settings,
                        char twoSided);
    LightConeArea* init_old(sst_cache* cache, vec const& p0, vec const& p1, vec const& p2, vec const& p3,
                            rgb const& colour, float angle, RectangleLightSettings const& settings,
                            char twoSided);
    void powerInfo(LightPowerInfo& info) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;

    float cosAngle = 1.0f;
    vec spotDirection{0.0f, 0.0f, 1.0f};
};

// A luminous segment, sampled by adaptive bisection.
class LightLine : public LightPos {
public:
    struct ThreadData;

    LightLine* init(vec const& centre, vec const& halfAxis, rgb const& colour,
                    LineLightSettings const& settings);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The same estimate with every fresh probe of a border taken alone, one after another, as
    // irradiance takes those that cannot go together: the answer irradiance gives, to the bit.
    void irradianceProbingEach(RayCore const& ray, LightRDF const& rdf, rgb& out) const;
    void irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                            IrradianceCallbackHandler const& handler) const override;
    void powerInfo(LightPowerInfo& info) const override;

    void pathBrdf(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPick(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;
    PickSpread pickSpread() const override { return PickSpread::length; }

    // The jittered sample in the cell starting at t along the segment.
    void probe(ThreadData& s, float t, rgb& out) const;
    // The sample at t along the segment exactly.
    void probeAt(ThreadData& s, float t, rgb& out) const;
    // [a, b] whose end cells gave c0 and c1.
    void sample(ThreadData& s, rgb const& c0, rgb const& c1, float a, float b, rgb& out) const;
    // The unit direction at time (channel 1 of the motion when animated).
    vec directionAt(float time) const;
    // The unit direction at the vertex's time, where the vertex's placement (an instance that
    // started the path on the segment) turns it.
    vec directionAt(p_ver const* v) const;

    static constexpr int maxLevelBound = 12;

    vec direction{0.0f, 0.0f, 1.0f};
    float length = 0.0f;
    int32_t minLevel = 0;
    int32_t maxLevel = 0;
    float tolerance = 0.0f;
};

// A luminous sphere, sampled over the cap it shows the shading point.
class LightSphere : public LightPos {
public:
    LightSphere* init(vec const& centre, float radius, rgb const& colour,
                      AdaptiveVarianceInfo const& sampling);
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    void powerInfo(LightPowerInfo& info) const override;

    void pathBrdf(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPick(p_ver* v) const override;
    float pathTraceChance(p_ver const* v) const override;
    float pathTrace(p_ver* v) const override;

    float radius = 0.0f;
    float area = 0.0f;
    AdaptiveVarianceInfo sampling{};
};
