// The light presampler: measures a light's emission over the unit square of its own point-picking
// parameters, decides whether importance sampling pays off, and if so builds a kd distribution
// whose leaves are regions of nearly even emission, splitting the square in parallel on the
// render threads. Runs before rendering; the light is only read.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "core/tree_builder.h"
#include "sampling/kd_sampler.h"
#include "shapes/kd_space_distribution.h"
#include "lights/presample_light_info.h"

class Light;
class mlt_el;
struct RayRoot;
struct p_ver;

// One ray root per builder thread, made on first use; several presamplers may share them.
class KdSamplerLightRoot {
public:
    explicit KdSamplerLightRoot(int threadCount);
    ~KdSamplerLightRoot();
    KdSamplerLightRoot(KdSamplerLightRoot const&) = delete;
    KdSamplerLightRoot& operator=(KdSamplerLightRoot const&) = delete;

    // Makes the roots once; false when out of memory.
    bool allocRoots();
    RayRoot* root(int thread) const {
        return roots && thread >= 0 && thread < threads ? roots[thread] : nullptr;
    }

    _c_mutex mutex; // guards the distribution builder shared by the presamplers' threads
    int threads;

private:
    RayRoot** roots = nullptr;
};

class KdSamplerLightThread;

class KdSamplerLight : public EzTreeBuilderRoot {
public:
    // capacity: the number of builders that may run at once (the render thread count).
    KdSamplerLight(KdSamplerLightRoot& root, EasyThreadsGroup* group, int capacity);
    ~KdSamplerLight() override;

    void initLight(Light* light, PresampleLightInfo const& info, float valueScale, float aspect,
                   MultiAllocatorSmallBase* nodeAllocator, int threadIndex);
    // The ray roots, then an empty builder table with the main builder in slot 0.
    KdSamplerLightThread* initBuilders();
    EzTreeBuilder* allocBuilder(int slot, int parentSlot) override;
    // Builds and finalises the distribution into target; true when its total weight is above 0.
    bool buildPresampler(KdSpaceDistribution<2>* target, char forceSplit);
    // The builder in slot 0.
    KdSamplerLightThread* mainBuilder() const;

    // The flatness rule: a box of volume V is worth splitting while V x cv x valueScale exceeds
    // dynamicMax, cv being the relative deviation of the values.
    bool worthSplitting(KdSamplerBase::MinMaxAvgVar const& stats, uint64_t samples, float volume) const;

    KdSamplerLightRoot* root;
    EasyThreadsGroup* group;
    PresampleLightInfo info;
    KdSpaceDistribution<2>::Builder builder;
    _c_mutex cacheMutex; // use counts of the bitmap caches
    mlt_el const* light = nullptr;
    uint64_t counts[2] = {1, 1};         // grid of the last measurement
    KdSamplerBase::MinMaxAvgVar stats{}; // and its statistics
    float valueScale = 1.0f;
    float aspect = 1.0f;
    int threadIndex = 0;
    char triangleMode = 0;
    char differential = 1;
};

// A presampler that owns its ray roots.
class KdSamplerLightWithRoot : private KdSamplerLightRoot, public KdSamplerLight {
public:
    KdSamplerLightWithRoot(EasyThreadsGroup* group, int capacity)
        : KdSamplerLightRoot(capacity < 1 ? 1 : capacity), KdSamplerLight(*this, group, capacity) {}
};

class KdSamplerLightThread : public KdSampler, public EzTreeBuilder, public ez_runable {
public:
    KdSamplerLightThread(KdSamplerLight& owner, int slot, int depth, KdBitmapCache* cache);
    ~KdSamplerLightThread() override;

    // The light's brightness at a point of the unit square, over a cell of the given size.
    float doSample(float const* point, float const* cellSize, int mode) override;
    // Splits the box handed over and reports the builder done (which deletes it).
    void run(int threadIndex) override;

    // True when importance sampling the light pays off; leaves the grid and its statistics in
    // the presampler and the samples here.
    bool presampleTest(uint64_t n);
    KdSpaceDistribution<2>::Node* buildPresampler(char forceSplit);

    KdSpaceDistribution<2>::Node* split(Kd2OrtoSpace const& box);
    KdSpaceDistribution<2>::Node* splitNodeOrLeaf(KdSamplerBase::MinMaxAvgVar const& s,
                                                  Kd2OrtoSpace const& box, uint64_t const* grid);
    KdSpaceDistribution<2>::Node* splitNode(Kd2OrtoSpace const& box);

    KdSamplerLight& owner;
    RayRoot* rayRoot;
    KdBitmapCache* cache;
    Kd2OrtoSpace box{};
    KdSpaceDistribution<2>::Node** destination = nullptr;
    int depth;
    int slot;

private:
    // Position and direction differentials of the vertex along one axis of the unit square.
    void computeDelta(p_ver* v, vec* dDirection, vec* dPosition, float const* point, float const* footprint,
                      int axis) const;
};
