// The bridge object that the core module makes for a LightWave host application; the host owns it
// and hands it back to the core module to be destroyed. It carries the per-thread stacks of the
// renderer's current rays that the host's callbacks find their ray on; the host calls init with
// its port and initRaytrace before each render.
#pragma once

#include "core/autoobject.h"
#include "lights/light.h"
#include "lightwave/object/host_shading_bridge.h"

class SurfaceExtHolder;

// A host's request for the light samples of one light at a point: its ray (null: the calling
// thread's current one), the light id, the point, where to write the direction toward the light
// (or null), the receiving normal (or null) and the data the host's sample callback gets.
struct LwIlluminateSampleData {
    RayDataWritter* slot;
    int32_t light;
    double position[3];
    double* direction;
    double const* normal;
    void* callbackData;
};

// A host's request for the light at a point: its ray (null: the current one), a light id (up to
// 0x20FFFFFF) or a request code (0x21000000 indirect light, 0x22000000 caustics), the point, the
// direction toward the light written back (for caustics: the receiving normal), an optional
// receiving normal and the colour out.
struct LwIlluminateNormalData {
    RayDataWritter* slot;
    int32_t light;
    double position[3];
    double vector[3];
    double const* normal;
    double colour[3];
};

// A receiver that takes light arriving on its normal's side whole and none from behind.
class l_w_lwnormal : public LightRDF {
public:
    void incomingRdf(RayCore const& ray, vec const& dirToLight, rgb& out) const override {
        float k = dot(ray.Ns, dirToLight) > 0.0f ? 1.0f : 0.0f;
        out = rgb(k, k, k);
    }
};

class LwCoreTools : public autoobject, public RayThreadStore {
public:
    LwCoreTools() { glossySampling.defaults(); }
    ~LwCoreTools() override = default;

    // Whether the render instance's settings send the rendered image to the host (0 without a
    // port or settings).
    int settSendRenderToLw() const;
    // The LightWave object settings' environment flags and ray sample count (the `lw` options
    // environmentFlags and raySamples) of the host's render instance; 0 and 100 without one.
    int getEnvFlags() const;
    int getSamples() const;
    // A new, empty holder of plug-in data records bound to the host port.
    SurfaceExtHolder* createSurfaceExtHolder() const;

    enum : int32_t { requestIndirect = 0x21000000, requestCaustics = 0x22000000, lastLightId = 0x20FFFFFF };
    // Light samples of one light at the host's point, handed to the host's sample callback;
    // 1 when the light was sampled, 0 when skipped or without a light or a current ray.
    int illuminateSample(LwIlluminateSampleData& d);
    // The light of one light, the indirect light or the caustics at the host's point into the
    // colour; 1 when it is above 0.
    int illuminateNormal(LwIlluminateNormalData& d);
    // The light of the LightWave scene's light table at the index; none in this build, whose
    // LightWave scenes carry no lights.
    virtual Light const* lightByIndex(int index) const {
        (void)index;
        return nullptr;
    }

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
