// The bridge object that the core module makes for a LightWave host application; the host owns it
// and hands it back to the core module to be destroyed. It carries the per-thread stacks of the
// renderer's current rays that the host's callbacks find their ray on; the host calls init with
// its port and initRaytrace before each render.
#pragma once

#include "core/autoobject.h"
#include "lightwave/object/host_shading_bridge.h"

class LwCoreTools : public autoobject, public RayThreadStore {
public:
    LwCoreTools() { glossySampling.defaults(); }
    ~LwCoreTools() override = default;

    // How the blurred reflections and refractions of host surface shaders sample their lobes.
    AdaptiveVarianceInfo glossySampling;
};
