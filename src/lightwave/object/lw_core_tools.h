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

    // Traces the host's ray from the current ray's hit with the writer's scratch ray (pushed off
    // the surface, behind it for kind 2; not traced for kind 6, past the recursion limit or from a
    // ray flagged 0x1000): a hit writes the length and the writer, a miss the background colour
    // as miss and shaded colour. Nothing without a current ray.
    void raytraceData(LwRaytraceData& d);
    // Shades what raytraceData hit: the hit object's surface one level deeper, the scene's
    // environment applied; with a start depth set, paths deeper than it survive with
    // survival^(depth - start) and are weighted up. Nothing without a hit or a current ray.
    void raytraceShade(st_LWRayTraceData* t);

    // How the blurred reflections and refractions of host surface shaders sample their lobes.
    AdaptiveVarianceInfo glossySampling;
    // The random cut-off of the host's traced rays: none while the start depth is 0.
    int cutoffStartDepth = 0;
    float cutoffSurvival = 1.0f;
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
