// A surface seen as a background, looked up in an escaping ray's direction.
#include "surfaces/background_from_surface.h"

#include "shapes/ray.h"
#include "shapes/rgb_multi.h"

void BackgroundFromSurfaceFilter::getRay(Ray* r, RgbMulti& c) const {
    c.distance = r->dist;
    setupBackgroundRay(r);
    inner->getcol(*r, c);
}

void BackgroundFromSurfaceFilter::getRay(Ray* r, rgb& c) const {
    setupBackgroundRay(r);
    inner->getcol(*r, c);
}
