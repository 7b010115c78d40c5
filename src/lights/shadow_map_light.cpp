// The point light whose shadows come from a shadow map.
#include "lights/shadow_map_light.h"

#include "core/math_constants.h"
#include "lights/point_lights.h"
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
    // Its strength, by which a light group shares out its direct light among its members.
    info.power = colorPower();
}

void LightShadowMap::pathStartPowerInfo(LightPowerInfo& info) const {
    // Its direct light does not fall off with distance, which no finite power sends: negated, as
    // the point light's power, so the pickers start nothing on it and the photon roads name it.
    info.power = -colorPower();
}

char const* LightShadowMap::kindName() const {
    return (flags & LIGHTF_TEXTURED) ? "shadowMapPointTextured" : "shadowMapPoint";
}

float LightShadowMap::pathPick(p_ver* v) const {
    return sphereEmissionPick(this, v);
}

float LightShadowMap::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float LightShadowMap::pathTrace(p_ver* v) const {
    return sphereEmissionTrace(v);
}

float LightShadowMap::pathTraceChance(p_ver const*) const {
    return math::invFourPi; // 1/(4 pi)
}

void LightShadowMap::pathBrdf(p_ver* v) const {
    sphereEmissionResponse(this, v);
}
