// The wrapper that moves an inner light by its motion channels at each ray's time.
#include "lights/light_anim_filter.h"

#include "shapes/p_ver.h"
#include "lights/light_anim.h"

void LightAnimFilter::transformAt(float time, OsetRenderInfo* out) const {
    LightPos::getPosition(&out->position, time);
    if (flags & LIGHTF_ANIMATED)
        motion->channel(2)->get(time, &out->scale);
    else
        out->scale = vec(1.0f, 1.0f, 1.0f);
    LightPosOri::getOrientation(&out->axes, time);
}

void LightAnimFilter::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    OsetRenderInfo frame;
    transformAt(ray.root->time, &frame);
    // The ray is the calling thread's own; it leaves the frame when the scope ends.
    RayCore& r = const_cast<RayCore&>(ray);
    RayCore::ModLightInstanceNode inFrame(r, frame);
    inner->irradiance(r, rdf, out);
}

float LightAnimFilter::pathPick(p_ver* v) const {
    OsetRenderInfo frame;
    transformAt(v->pathTime(), &frame);
    float density = inner->pathPick(v);
    v->el = const_cast<LightAnimFilter*>(this);
    float area = v->instancePickTransform(frame);
    return placedDensityFactor(area) * density;
}

float LightAnimFilter::pathPickChance(p_ver const* v) const {
    OsetRenderInfo frame;
    transformAt(v->pathTime(), &frame);
    return placedDensityFactor(v->instancePickTransformChance(frame)) * inner->pathPickChance(v);
}

float LightAnimFilter::placedDensityFactor(float area) const {
    // As an instance places its lights: a density per local area becomes one per placed area; a
    // point's or a segment's stays as it is.
    return inner->pickSpread() == PickSpread::area ? area : 1.0f;
}
