// The surfaces that choose between a front and a back surface by the side a ray meets.
#include "surfaces/surface_side_switch.h"

namespace {

bool backHit(RayCore const& r) {
    return dot(r.direction, r.Ng) >= 0.0f;
}

// The hit turned round for the scope of a lookup, then put back as it was.
struct TurnedRound {
    explicit TurnedRound(Ray const& r)
        : ray(const_cast<Ray&>(r)), Ng(r.Ng), N(r.N), Ns(r.Ns), bump(r.bump), flags(r.flags) {
        SurfaceSideFlipSwitch::flip(ray);
    }
    ~TurnedRound() {
        ray.Ng = Ng;
        ray.N = N;
        ray.Ns = Ns;
        ray.bump = bump;
        ray.flags = (ray.flags & ~RAYF_SIDE_A) | (flags & RAYF_SIDE_A);
    }
    TurnedRound(TurnedRound const&) = delete;
    TurnedRound& operator=(TurnedRound const&) = delete;
    Ray& ray;
    vec Ng, N, Ns;
    float bump;
    uint32_t flags;
};

// A fresh hit on the back: prepared through the back surface's bump, then turned round for
// good (the record belongs to this lookup).
void prepareBack(Surface const* back, Ray* r) {
    resetShading(r);
    back->countBump(r);
    SurfaceSideFlipSwitch::flip(*r);
}

// A fresh hit: the front surface's own entry, or the back's turned round.
template <class C> void flipGetRay(Surface const* front, Surface const* back, Ray* r, C& c) {
    if (!backHit(*r)) {
        front->getRay(r, c);
        return;
    }
    prepareBack(back, r);
    back->getcol(*r, c);
}

// A lookup on a prepared hit: the front surface's, or the back's with the hit turned round for
// the call.
template <class C> void flipGetcol(Surface const* front, Surface const* back, Ray const& r, C& c) {
    if (!backHit(r)) {
        front->getcol(r, c);
        return;
    }
    TurnedRound turned(r);
    back->getcol(r, c);
}

} // namespace

void SurfaceSideFlipSwitch::getRay(Ray* r, RgbMulti& c) const {
    flipGetRay(entries[0].surface, entries[1].surface, r, c);
}

void SurfaceSideFlipSwitch::getRay(Ray* r, rgb& c) const {
    flipGetRay(entries[0].surface, entries[1].surface, r, c);
}

void SurfaceSideFlipSwitch::putRay(Ray* r, rgb const& power) const {
    if (!backHit(*r)) {
        entries[0].surface->putRay(r, power);
        return;
    }
    Surface const* back = entries[1].surface;
    prepareBack(back, r);
    back->storePhoton(*r, power);
    back->putcol(*r, power);
}

void SurfaceSideFlipSwitch::getcol(Ray const& r, rgb& c) const {
    flipGetcol(entries[0].surface, entries[1].surface, r, c);
}

void SurfaceSideFlipSwitch::getcol(Ray const& r, RgbMulti& c) const {
    flipGetcol(entries[0].surface, entries[1].surface, r, c);
}

void SurfaceSideFlipSwitch::putcol(Ray const& r, rgb const& power) const {
    if (!backHit(r)) {
        entries[0].surface->putcol(r, power);
        return;
    }
    TurnedRound turned(r);
    entries[1].surface->putcol(r, power);
}

void SurfaceSideFlipSwitch::pathSurface(p_ver* v) const {
    if (!backHit(v->ray)) {
        entries[0].surface->pathSurface(v);
        return;
    }
    // Only the normals: the vertex's bump value and side bits are not read on a path.
    v->ray.Ng = -v->ray.Ng;
    v->ray.N = -v->ray.N;
    v->ray.Ns = -v->ray.Ns;
    entries[1].surface->pathSurface(v);
}
