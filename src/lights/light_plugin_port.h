// What a host plug-in light (lights/light_plugin.h) asks of the host port. Declared with the
// light, below the host bridge: the LightWave host port (lightwave/lw_plugin.h) offers it, so the
// light calls the host without knowing the port. Every operation answers "nothing" unless a host
// overrides it.
#pragma once

struct st_LWIllumination;
struct LwLightAccess;
struct LwLightCall;
struct LwLightSetup;
struct LwLightPhoton;

class LwLightPort {
public:
    // An instance from the item's host data (null when refused), the light's access record and a
    // time on it; initialising the instance answers flag bits and the number of illumination
    // records a thread's slice must hold; an evaluation writes at most that many records and
    // answers their count; photon emission answers how many it wrote (at most count).
    virtual void* lightCreate(void* /*hostData*/) { return nullptr; }
    virtual void lightAccessCreate(LwLightAccess* /*access*/) {}
    virtual void lightAccessTime(LwLightAccess* /*access*/, double /*time*/) {}
    virtual int lightInit(void* /*instance*/, LwLightSetup const* /*setup*/, LwLightAccess* /*access*/,
                          int /*samples*/, int* /*recordsPerSlice*/) {
        return 0;
    }
    virtual int lightEvaluate(void* /*instance*/, LwLightCall* /*call*/, st_LWIllumination* /*out*/,
                              double /*weight*/) {
        return 0;
    }
    virtual int lightPhotons(void* /*instance*/, int /*count*/, LwLightPhoton* /*out*/) { return 0; }
    virtual void lightFree(void* /*instance*/) {}

protected:
    // The port is owned and deleted as the host's module, never through this interface.
    ~LwLightPort() = default;
};
