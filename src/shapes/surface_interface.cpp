// The surface interface's default answers: a surface that shades black, absorbs photons, keeps no
// energy grid and becomes a path element with certainty. Every surface kind, and the instance
// surface the scene store shares, inherits them; the shading ray and the multi-channel colour are
// read only through their inline code.
#include "shapes/surface_interface.h"

#include "shapes/extra_buf_flags.h"
#include "shapes/p_ver.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"

void Surface::getRay(Ray* r, RgbMulti& c) const {
    prepareHit(r);
    getcol(*r, c);
}

void Surface::getRay(Ray* r, rgb& c) const {
    if (gathersAtBack(*r) && bouncesFrontOnly()) {
        c = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    prepareHit(r);
    getcol(*r, c);
}

void Surface::putRay(Ray* r, rgb const& power) const {
    prepareHit(r);
    storePhoton(*r, power);
    putcol(*r, power);
}

void Surface::getcol(Ray const& r, rgb& c) const {
    (void)r;
    c = rgb(0.0f, 0.0f, 0.0f);
}

void Surface::getcol(Ray const& r, RgbMulti& c) const {
    rgb s;
    getcol(r, s);
    c.fillSingleChannel(r, s, mbc_other, 1.0f);
}

void Surface::countBump(RayCore* r) const {
    (void)r;
}

float Surface::radiositySize() const {
    return 0.0f;
}

void Surface::getRadiosity(Scene const&, ThreadInfoPtr, ShapeObject*, EnergySubFace const*,
                           EnergySubFaceSurface*) const {}

void Surface::putcol(Ray const&, rgb const&) const {}

void Surface::storePhoton(Ray const&, rgb const&) const {}

float Surface::scatteringMfp() const {
    return 0.0f;
}

void const* Surface::sssFace() const {
    return nullptr;
}

Texture const* Surface::surfaceDiffuseTexture() const {
    return nullptr;
}

void Surface::pathSurface(p_ver* v) const {
    v->el = const_cast<Surface*>(this);
    v->elChance = 1.0f;
    v->elWeight = 1.0f;
}

void Surface::storeExtras(ShapeObject const*, extra_buf_flags& out) const {
    out.v = 0;
}

int Surface::setFlags(int, char) {
    return 0;
}

int Surface::usesMap(ShapeObject const*) const {
    return 0;
}

int Surface::nrgHandle(NrgHandleInfo&) {
    return 0;
}

bool Surface::isBlack() const {
    return false;
}

LemSurfaceInfo* Surface::isLight() {
    return nullptr;
}
