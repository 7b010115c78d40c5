#include "lights/phy_sky.h"

#include <cmath>

namespace {
const float pi = 3.14159265358979323846f;
}

void PhySky::InitSunThetaPhi(float latitude, float longitude, int day, float time, int meridian, float& phi,
                             float& theta) {
    // Longitude into [0, 360).
    float l = longitude;
    if (l >= 0)
        l -= 360.0f * std::floor(l / 360.0f);
    else
        l += 360.0f * (std::trunc(-l / 360.0f) + 1.0f);
    if (l >= 360.0f) l -= 360.0f;
    const float dayF = static_cast<float>(day);
    const float solarTime = time + 0.17f * std::sin(4.0f * pi * (dayF - 80.0f) / 373.0f) -
                            0.129f * std::sin(2.0f * pi * (dayF - 8.0f) / 355.0f) +
                            (15.0f * static_cast<float>(meridian) - l) / 15.0f;
    const float declination = 0.4093f * std::sin(2.0f * pi * (dayF - 81.0f) / 368.0f);
    const float lat = latitude * (pi / 180.0f);
    const float sl = std::sin(lat), cl = std::cos(lat);
    const float sd = std::sin(declination), cd = std::cos(declination);
    const float hourAngle = pi * solarTime / 12.0f;
    const float elevation = std::asin(sl * sd - cl * cd * std::cos(hourAngle));
    theta = pi / 2.0f - elevation;
    phi = -std::atan2(-cd * std::sin(hourAngle), -(sl * cd * std::cos(hourAngle) + cl * sd));
}

void PhySky::getSunDir(float latitude, float longitude, int day, float time, int meridian, vec* out) {
    float phi = 0, theta = 0;
    InitSunThetaPhi(latitude, longitude, day, time, meridian, phi, theta);
    const vec v(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
    // The models' fixed mapping: rows (1, 0, 0), (0, 0, -1), (0, 1, 0).
    *out = vec(v.x, -v.z, v.y);
}
