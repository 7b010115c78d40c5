// The physical sky base: the sun's direction from place and time, its colour and size, and the
// sky that is only a sun.
#include "lights/phy_sky.h"

#include <cmath>
#include <new>

#include "lights/phy_sun_texture.h"
#include "core/math_constants.h"

// Keeps the sun as a unit direction, a colour and a cone, and derives from them the sun's disc and
// the area light that replaces it. The cone comes from the cap formula, solid angle = 2 pi (1 -
// cos a), so a solid angle of pi gives sunCos 0.5. The colour starts black, and getSun returns
// black until it is set.
PhySky::PhySky(vec const& dir, axis const& axes, float exposureScale, float intensity, float solidAngle)
    : orientation(axes), sunDir(normalized(dir)), sunColour(0.0f, 0.0f, 0.0f), sunSolidAngle(solidAngle),
      sunCos(1.0f - solidAngle / (2.0f * math::pi)), exposure(exposureScale), sunIntensity(intensity) {
    // Unit rows are needed because getPreethamOrientation uses the transpose as the inverse, which
    // also requires them to be perpendicular.
    for (int i = 0; i < 3; i++)
        orientation.r[i].normalize();
}

void PhySky::getBackground(vec const&, rgb* out) const {
    *out = rgb(0.0f, 0.0f, 0.0f);
}

void PhySky::modVolumetric(rgb*, rgb*, line const&, float) const {}

void PhySky::modShadow(rgb*, line const&, float) const {}

void PhySky::initVolumetrics(EasyThreadsGroup&) {}

void PhySky::getSun(vec const& d, rgb* out) const {
    // d must be unit length, as the dot product is compared with a cosine.
    if (dot(d, sunDir) > sunCos)
        *out = sunColour;
    else
        *out = rgb(0.0f, 0.0f, 0.0f);
}

void PhySky::InitSunThetaPhi(float latitude, float longitude, int day, float time, int meridian, float& phi,
                             float& theta) {
    // Longitude into [0, 360).
    float l = longitude;
    if (l >= 0)
        l -= 360.0f * std::floor(l / 360.0f);
    else
        l += 360.0f * (std::trunc(-l / 360.0f) + 1.0f);
    // Negative whole turns land on 360 above: -360 becomes -360 + 720 = 360, and this brings it to
    // 0.
    if (l >= 360.0f) l -= 360.0f;
    const float dayF = static_cast<float>(day);
    // Hours, with 15 degrees of longitude to each; longitude grows westward. A surplus of 24 hours
    // is a full turn of the hour angle and drops out.
    const float solarTime = time + 0.17f * std::sin(4.0f * math::pi * (dayF - 80.0f) / 373.0f) -
                            0.129f * std::sin(2.0f * math::pi * (dayF - 8.0f) / 355.0f) +
                            (15.0f * static_cast<float>(meridian) - l) / 15.0f;
    const float declination = 0.4093f * std::sin(2.0f * math::pi * (dayF - 81.0f) / 368.0f);
    const float lat = latitude * (math::pi / 180.0f);
    const float sl = std::sin(lat), cl = std::cos(lat);
    const float sd = std::sin(declination), cd = std::cos(declination);
    const float hourAngle = math::pi * solarTime / 12.0f;
    // The hour angle runs from midnight, hence the minus before the cosine. On day 81 the
    // declination is 0, so solar noon at latitude 40 gives elevation 50 and theta 40 degrees.
    const float elevation = std::asin(sl * sd - cl * cd * std::cos(hourAngle));
    theta = math::pi / 2.0f - elevation;
    phi = -std::atan2(-cd * std::sin(hourAngle), -(sl * cd * std::cos(hourAngle) + cl * sd));
}

void PhySky::getSunDir(float latitude, float longitude, int day, float time, int meridian, vec* out) {
    float phi = 0, theta = 0;
    InitSunThetaPhi(latitude, longitude, day, time, meridian, phi, theta);
    const vec v(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
    // The models' fixed mapping: rows (1, 0, 0), (0, 0, -1), (0, 1, 0).
    *out = vec(v.x, -v.z, v.y);
}

// Must match the mapping written out in getSunDir: the rows dotted with v give (v.x, -v.z, v.y),
// so the zenith becomes -y.
void PhySky::defPreethamAxis(axis* out) {
    *out = axis(vec(1, 0, 0), vec(0, 0, -1), vec(0, 1, 0));
}

void PhySky::getPreethamOrientation(axis* out) const {
    axis t = orientation;
    t.transpose();
    axis m;
    defPreethamAxis(&m);
    *out = t * m;
}

float PhySky::getSunAreaLightSize(float distance, char exact) const {
    const float r = distance * std::tan(std::acos(sunCos));
    // The inexact size is the half side of a square with the disc's area: the factor is sqrt(pi) /
    // 2, so a radius of 0.5 gives about 0.443.
    return exact ? r : r * 0.88622694f;
}

namespace {

// The colour factor of the square sun light of half side s at that distance: what the disc
// sends, spread over the square, times factor.
float sunAreaLightFactor(PhySky const& sky, float distance, float factor) {
    const float s = distance * std::tan(std::acos(sky.sunCos)) * 0.88622695f;
    // Distance cancels out, but must not be 0. For a small sun the result is close to factor; a
    // solid angle of pi gives a third of it.
    return distance * distance * sky.sunSolidAngle / (4.0f * s * s) * factor;
}

} // namespace

void PhySky::getSunAreaLightTextureColor(float distance, float factor, rgb* out) const {
    const float k = sunAreaLightFactor(*this, distance, factor);
    *out = rgb(sunColour.r * k, sunColour.g * k, sunColour.b * k);
}

Texture* PhySky::getSunAreaLightTexture(float distance, float factor, MultiAllocator<char>& arena) const {
    const float k = sunAreaLightFactor(*this, distance, factor);
    // The texture lives in the arena's memory, so it must not be deleted; null means the arena
    // gave no room.
    void* place = arena.allocAligned(sizeof(TexturePhySun), alignof(TexturePhySun));
    return place ? new (place) TexturePhySun(this, k) : nullptr;
}

PhySkyZero::PhySkyZero(vec const& dir, rgb const& colour, float intensity, float solidAngle)
    : PhySky(dir, axis::identity(), 1.0f, intensity, solidAngle) {
    // Dividing by the solid angle makes colour times solid angle equal pi times the given colour,
    // whatever the sun's size. The solid angle must not be 0.
    const float f = math::pi / solidAngle;
    sunColour = rgb(colour.r * f, colour.g * f, colour.b * f);
}
