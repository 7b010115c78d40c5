// Physical sky: the sun's position for a place and time.
//
// Only the sun position is here so far; the sky models come with the rest of
// the lighting code. The expression parser reaches getSunDir through its
// services table (script/parser_services.h), which start-up fills in.
#pragma once

#include "core/vec.h"

class PhySky {
public:
    // The sun's azimuth phi and zenith angle theta (radians) for a latitude and
    // longitude in degrees, a day of the year, a local time in hours and a time
    // zone (its standard meridian is 15 * meridian degrees).
    static void InitSunThetaPhi(float latitude, float longitude, int day, float time, int meridian,
                                float& phi, float& theta);
    // The sun's direction from theta and phi, mapped into the sky models' axes.
    static void getSunDir(float latitude, float longitude, int day, float time, int meridian, vec* out);
};
