// The scene's background as a light. LightBackground estimates the light arriving from the whole
// sphere of directions by adaptive uniform sampling, each direction looked up in the background
// and shadow-tested to infinity. LightPresampled wraps it (or any light whose point picking maps
// the unit square onto its emission) and draws its parameters from a kd distribution measured by
// the light presampler instead. For the path engine both emit from infinity.
#pragma once

#include "lights/light.h"
#include "lights/light_filter.h"
#include "shapes/adaptive_variance.h"
#include "shapes/kd_space_distribution.h"
#include "lights/presample_light_info.h"

class EasyThreadsGroup;
class ObjectHolder;
class PGTextStream;

class LightBackground : public Light {
public:
    // Samples the texture (the background's colour for a ray's direction); flags 0x45.
    LightBackground* init(Texture const* texture, AdaptiveVarianceInfo const& settings);

    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The scene's bounding sphere's squared radius times the intensity.
    void powerInfo(LightPowerInfo& info) const override;
    void linkBackground(char on) override;
    // Its sample count for the quality times 1 / (4 pi).
    float pairedChance(p_ver const* v, float q) const override;
    void free(ObjectHolder const& holder) override;

    void pathBrdf(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override;
    float pathPickChance(p_ver const* v, float* u) const override;
    float pathPick(p_ver* v) const override;
    float pathPick(p_ver* v, float const* u) const override;
    float pathConnect(p_ver* v) const override;
    float pathIsVisible(p_ver* a, p_ver* b) const override;
    int pathFlags() const override;

    // 1 when nothing, not even partly, stands between b and the background in the direction a
    // came from; else 0.
    static float pathIsVisibleStatic(p_ver* a, p_ver* b);
    // The background's colour along the ray's direction (the ray's hit point and normals become
    // that direction, as for any ray that meets the background).
    void colourAlong(RayCore& r, rgb* out) const;
    // The number of samples a background light with these settings weighs against the ray's
    // receiver: 0 unless the light is the scene's background (flag 0x40, and the light the ray's
    // root names) and the receiver pairs its light probe with samples of its own that reach the
    // background (the path-sampling context).
    static float pairedSamples(Light const& light, AdaptiveVarianceInfo const& sampling, RayCore const& ray);

    Texture const* background = nullptr;
    AdaptiveVarianceInfo sampling{};
};

// Picks its inner light's parameters from a kd distribution over the unit square.
class LightPresampledSmall : public LightFilterTemplate<Light> {
public:
    float pathPick(p_ver* v, float const* u) const override;
    float pathPick(p_ver* v) const override;
    float pathPickChance(p_ver const* v, float* u) const override;
    float pathPickChance(p_ver const* v) const override;
    void linkBackground(char on) override;
    void free(ObjectHolder const& holder) override;
    int pathFlags() const override { return inner->pathFlags(); }

    KdSpaceDistribution<2> dist;
};

class LightPresampled : public LightPresampledSmall {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // Its sample count for the quality times its density for v's direction.
    float pairedChance(p_ver const* v, float q) const override;

    AdaptiveVarianceInfo const* sampling = nullptr; // the inner light's
};

// The light of a background whose colours the texture gives, in the holder's allocator: a
// background light, wrapped in a presampled light when presample is set and importance sampling
// pays off (measured on the thread group's threads). The light's intensity is the mean measured
// brightness over the sphere of directions times 4 pi. With debug, one line about the
// distribution. Null without a texture or memory.
Light* presampleLightBackground(Texture const* texture, ObjectHolder* holder,
                                AdaptiveVarianceInfo const& sampling, PresampleLightInfo const& presampleInfo,
                                EasyThreadsGroup* group, int threads, char presample, PGTextStream* debug);
