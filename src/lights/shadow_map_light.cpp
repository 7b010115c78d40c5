// The point light whose shadows come from a shadow map.
#include "lights/shadow_map_light.h"

#include "lights/shadow_map.h"
#include "shapes/ray_root.h"

LightShadowMap* LightShadowMap::init(ShadowMap* m, rgb const& colour) {
    map = m;
    initPlacement(m->position, colour);
    return this;
}

void LightShadowMap::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    vec p;
    getPosition(&p, ray.root ? ray.root->time : 0.5f);
    vec D = ray.hitPoint - p;
    float d = D.length();
    // At the light itself no direction can be looked up.
    if (!(d > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    rdf.incomingRdf(ray, D * (-1.0f / d), out);
    if (!(d < map->posval(D))) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    if (!(flags & LIGHTF_TEXTURED)) {
        modColor(&ray, &out);
        return;
    }
    RayCore shadow;
    shadowRayTo(ray, p, &shadow);
    shadow.direction = p - shadow.origin;
    shadow.hitPoint = ray.hitPoint;
    modColor(&shadow, &out);
}

void LightShadowMap::powerInfo(LightPowerInfo& info) const {
    info.power = colorPower();
}
