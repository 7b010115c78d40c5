// A physical sky's aerial perspective, and the table that applies several environments in turn.
#include "lights/environments.h"

#include <cfloat>
#include <new>

#include "lights/phy_sky.h"
#include "shading/shader_compile_context.h"
#include "shapes/ray.h"

ev_physky::ev_physky(EasyThreadsGroup& group, PhySky* s, int f) : sky(s), flags(f) {
    // The sky is used at once and again for each ray, so it must be non-null and outlive this
    // object.
    sky->initVolumetrics(group);
}

bool ev_physky::applies(Ray const& ray) const {
    if ((flags & flagAllRays) || ray.weight > 0.0f) return true;
    // A distance of FLT_MAX stands for no hit. With only flagMissedRays set, a weight 0 ray that
    // hit at distance 5 is left alone.
    return (flags & flagMissedRays) && ray.dist >= FLT_MAX;
}

void ev_physky::modifycol(rgb& colour, Ray& ray) const {
    if (!applies(ray)) return;
    // Skies without aerial perspective write neither output: the neutral pair leaves the colour.
    rgb attenuation(1.0f, 1.0f, 1.0f), inscatter(0.0f, 0.0f, 0.0f);
    sky->modVolumetric(&attenuation, &inscatter, line(ray.origin, ray.direction), ray.dist);
    colour.r = colour.r * attenuation.r + inscatter.r;
    colour.g = colour.g * attenuation.g + inscatter.g;
    colour.b = colour.b * attenuation.b + inscatter.b;
}

ev_table* ev_table::make(MShaderCompileContext& ctx, int n) {
    if (n < 0) return nullptr;
    // One block holds the record and then n pointers, which is where members() looks, at this + 1.
    void* m = ctx.room(sizeof(ev_table) + sizeof(Environment const*) * static_cast<unsigned long>(n));
    if (!m) return nullptr;
    ev_table* t = new (m) ev_table;
    t->count = n;
    // Null slots are skipped by modifycol, so a partly filled table can be applied.
    for (int i = 0; i < n; ++i)
        t->members()[i] = nullptr;
    return t;
}

void ev_table::modifycol(rgb& colour, Ray& ray) const {
    Environment const* const* m = members();
    // Order matters: from 1, halving then adding 0.2 gives 0.7, the reverse 0.6.
    for (int i = 0; i < count; ++i)
        if (m[i]) m[i]->modifycol(colour, ray);
}
