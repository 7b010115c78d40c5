// The light loops of a ray: every light of the ray's thread root answers for the receiver.
#include "lights/light.h"
#include "render/ray.h"

void RaySmall::reflectLight(rgb& c, LightRDF const* rdf) const {
    c = rgb(0.0f, 0.0f, 0.0f);
    RayRoot const* rr = root;
    for (int i = 0; i < rr->lightCount; i++) {
        rgb l(0.0f, 0.0f, 0.0f);
        rr->lights[i]->irradiance(*this, *rdf, l);
        c.r += l.r;
        c.g += l.g;
        c.b += l.b;
    }
}

void RaySmall::probeLightDiffuse(rgb& c) const {
    LightRDFDiffuseBase rdf;
    reflectLight(c, &rdf);
}
