// Moves an inner light, built at the origin in its own frame, by the wrapper's motion channels:
// position (channel 0), rotation (channel 1) and scale (channel 2), or the stored position and
// axes when the wrapper does not move. Made for animated photometric lights.
#pragma once

#include "lights/light_filter.h"
#include "shapes/oset_render_info.h"

class LightAnimFilter : public LightFilterTemplate<LightPosOri> {
public:
    // Wraps light as every wrapper does, but the motion bit stays the wrapper's own: it says
    // where the wrapper's position field points, whatever the inner light does.
    void wrap(Light* light) {
        uint32_t moving = flags & LIGHTF_ANIMATED;
        LightFilterTemplate<LightPosOri>::wrap(light);
        flags = (flags & ~uint32_t(LIGHTF_ANIMATED)) | moving;
    }
    // The wrapper's frame at the time: position, scale ((1, 1, 1) without motion) and axes.
    void transformAt(float time, OsetRenderInfo* out) const;
    // The inner light's irradiance with the ray placed in the wrapper's frame at the ray's time.
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override;
    // The inner light starts the path in its frame; the vertex is moved to world space at the
    // vertex's time and becomes the wrapper's. The inner density, times the area factor when the
    // inner light's starts are spread over an area.
    float pathPick(p_ver* v) const override;
    // The inner density times the same factor for the world-space vertex.
    float pathPickChance(p_ver const* v) const override;
    // What the frame does to the inner light's pick density, given the frame's area factor.
    float placedDensityFactor(float area) const;
};
