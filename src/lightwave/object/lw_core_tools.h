// The bridge object that the core module makes for a LightWave host application; the host owns it
// and hands it back to the core module to be destroyed. It carries the per-thread stacks of the
// renderer's current rays that the host's callbacks find their ray on; the host calls init with
// its port and initRaytrace before each render.
#pragma once

#include "core/autoobject.h"
#include "lights/light.h"
#include "lightwave/object/host_shading_bridge.h"

class SurfaceExtHolder;

class LwCoreTools : public autoobject, public RayThreadStore {
public:
    LwCoreTools() { glossySampling.defaults(); }
    ~LwCoreTools() override = default;

    // Whether the render instance's settings send the rendered image to the host (0 without a
    // port or settings).
    int settSendRenderToLw() const;
    // A new, empty holder of plug-in data records bound to the host port.
    SurfaceExtHolder* createSurfaceExtHolder() const;

    // How the blurred reflections and refractions of host surface shaders sample their lobes.
    AdaptiveVarianceInfo glossySampling;
};

// Hands the light samples the renderer computes for the host back to it, one by one.
class l_c_lwcallback : public IrradianceCallbackHandler {
public:
    l_c_lwcallback(LwPlugin* hostPort, void* callbackData) : port(hostPort), data(callbackData) {}
    // The host's sample callback receives its data and (colour, direction) as six doubles.
    void post(rgb const& colour, vec const& direction) const override;

    LwPlugin* port;
    void* data;
};
