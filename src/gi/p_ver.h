// A path vertex of the path engine.
// Stand-in: the fields that shape area sampling reads and writes; the path engine itself comes
// with global illumination.
#pragma once

#include "core/prand.h"
#include "core/rgb.h"
#include "render/ray_core.h"

class mlt_el;

struct p_ver {
    p_ver* prev;
    p_ver* next;
    rgb brdf;
    mlt_el* element;
    float pickChanceFactor;
    float brdfFactor;
    prand_ctx* rnd; // generator of the vertex's random draws
    RayCore ray;    // origin = the vertex position
};
