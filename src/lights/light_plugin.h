// A light whose illumination a light plug-in of a LightWave host computes, through the host port.
// The renderer hands the host the shading point and takes back illumination records (colour,
// intensity, direction, distance); its own fall-off rule, the receiver's response, the light's
// texture and the shadow rays are applied here. Only made when a host is attached: without a
// port init refuses and the light stays dark.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/vec.h"
#include "lights/light.h"
#include "lights/light_plugin_port.h"

struct RayRoot;

// One illumination record of the host: colour, intensity, direction from the light towards the
// point, distance to the light and three values the renderer does not read.
struct st_LWIllumination {
    double color[3];
    double intensity;
    double direction[3];
    double distance;
    double unused[3];
};
static_assert(sizeof(st_LWIllumination) == 88, "the host's illumination record is 88 bytes");

// The light's access record, made by the host for the light; the first word is the host data.
struct LwLightAccess {
    void* hostData = nullptr;
    double time = 0.0;
};

// What one evaluation hands the host: its own copy of the access record, the ray's root, the
// mode (2, or 3 for a weightless ray), the sample count, the shading normal and the hit point.
struct LwLightCall {
    LwLightAccess access;
    RayRoot* root;
    int32_t mode;
    int32_t samples;
    double normal[3];
    double point[3];
};

// The set-up record: the item, two values from init, and a 1.
struct LwLightSetup {
    int32_t item;
    double a;
    double zero;
    double b;
    int32_t one;
};
static_assert(sizeof(LwLightSetup) == 40, "the host's set-up record is 40 bytes");

// A photon the host emits: colour, power, direction and origin.
struct LwLightPhoton {
    double color[3];
    double power;
    double direction[3];
    double origin[3];
};

// The host's sample count for a ray: budget x min(1, w^e) + r truncated (w the ray's weight, e the
// root's importance exponent, r uniform from the root's generator), at least 1. Weak rays cost
// the host little; the fraction adds one sample with its probability.
int hostSampleCount(int budget, RayCore const& ray);
// The same from w^e already known.
int hostSampleCount(int budget, double weightPower, RayRoot* root);
// w^e of the ray (0 for a weightless ray).
double hostWeightPower(RayCore const& ray);

class l_lw : public LightPos {
public:
    // Fall-off modes applied to the host's intensity at distance d (R the reference distance):
    // none, 1 / (1 - d/R) (no light from R on), R / d, (R / d)^2.
    enum : int8_t { falloffNone = 0, falloffLinear = 1, falloffInverse = 2, falloffInverseSquare = 3 };
    // The most illumination records one thread's evaluation may hand back.
    static constexpr int maxRecordsPerSlice = 4096;
    static constexpr int maxThreadSlices = 512;

    // Keeps the values, then asks the host for its instance (initLowLevel). False without a port,
    // when the host refuses or without memory: the light then gives no light and no photons.
    bool init(LwLightPort* port, vec const& position, axis const& axes, float photonPower, rgb const& colour,
              void* hostData, int samples, char falloffMode, float referenceDistance, int item, float a,
              float b, int threadSlices);
    bool initLowLevel(axis const& axes, void* hostData, int item, float a, float b, int threadSlices);

    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    float cripledPower() const override { return photonPower; }
    unsigned long cripledGetPhotons(unsigned long count, PhotonCripled* out) const override;
    void powerInfo(LightPowerInfo& info) const override { info.power = 0.0f; }
    int pathFlags() const override { return 0; }
    // Frees the host instance and the illumination buffer.
    void free(ObjectHolder const& group) override;

    // One record's contribution: the receiver's response toward the light times the record's
    // colour and intensity, the light's colour or texture, and the shadow along the record.
    void sample(st_LWIllumination const& rec, RayCore const& ray, LightRDF const& rdf, rgb& out) const;

    LwLightPort* port;
    void* instance;            // null while the host has given none
    st_LWIllumination* buffer; // one slice per thread, owned
    LwLightAccess access;
    double at[3]; // position, axes and their inverse as handed to the host
    double axesRows[9];
    double inverseRows[9];
    int32_t recordsPerSlice;
    int32_t slices;
    float photonPower; // 0: no photons
    float referenceDistance;
    int32_t samples;
    int8_t falloff;
    LwLightSetup setup;
};
