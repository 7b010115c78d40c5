// The light loops of a ray: every light of the scene's light cache, reached through the ray's
// thread root, answers for the receiver.
#include "lights/light_probe.h"
#include "render/ray.h"
#include "scene/scene_holder.h"

namespace {
// Until a frame links the root to a scene, a root has no lights.
light_cache const noLights;
} // namespace

void RaySmall::reflectLight(rgb& c, LightRDF const* rdf) const {
    light_cache const* lights = root->lights;
    sumLightIrradiance(lights ? *lights : noLights, *this, *rdf, c);
}

void RaySmall::probeLightDiffuse(rgb& c) const {
    LightRDFDiffuseBase rdf;
    reflectLight(c, &rdf);
}
