// Physical skies: a shared object of the scene that knows the sun's direction, colour and size and
// an orientation, and answers the sky radiance seen in a direction. The models (Preetham,
// Hosek-Wilkie) derive from PhySky; PhySkyZero is a sun without a sky.
//
// The sun's position for a place and time is here too. The expression parser reaches getSunDir
// through its services table (script/parser_services.h), which start-up fills in.
//
// Skies are built on the scene-building thread and only read while rendering: every lookup is
// safe to call from many render threads at once.
#pragma once

#include "core/rgb.h"
#include "core/multi_allocator.h"
#include "core/vec.h"
#include "script/misc_shared_object.h"

class EasyThreadsGroup;
class Texture;

class PhySky : public MiscSharedObject {
public:
    enum : int32_t {
        // Backgrounds add the sun disc to the sky.
        flagBackgroundSun = 0x01,
    };

    // Solid angle of the sun disc seen from the earth (steradians).
    static constexpr float sunDiscSolidAngle = 6.744301e-5f;

    // The rows of the orientation are normalised, the sun direction too; sunCos follows from the
    // solid angle (1 - solidAngle / (2 pi)).
    PhySky(vec const& sunDir, axis const& orientation, float exposure, float sunIntensity,
           float sunSolidAngle);
    ~PhySky() override = default;

    const char* getTypeName() const override { return "physky"; }
    PhySky* getPhySky() override { return this; }
    void setFlags(int f) override { flags = f; }

    // The sky radiance in the unit direction d (black here).
    virtual void getBackground(vec const& d, rgb* out) const;
    // Aerial perspective of a segment: its attenuation and in-scattered light. A sky without it
    // writes neither output.
    virtual void modVolumetric(rgb* attenuation, rgb* inscatter, line const& ray, float length) const;
    // The colour seen through the segment (unchanged here).
    virtual void modShadow(rgb* colour, line const& ray, float length) const;
    // Builds what modVolumetric needs (nothing here).
    virtual void initVolumetrics(EasyThreadsGroup& group);

    // sunColour inside the sun disc (d . sunDir > sunCos), else black.
    void getSun(vec const& d, rgb* out) const;

    // The sun's azimuth phi and zenith angle theta (radians) for a latitude and longitude in
    // degrees, a day of the year, a local time in hours and a time zone (its standard meridian is
    // 15 * meridian degrees).
    static void InitSunThetaPhi(float latitude, float longitude, int day, float time, int meridian,
                                float& phi, float& theta);
    // The sun's direction from theta and phi, mapped into the sky models' axes.
    static void getSunDir(float latitude, float longitude, int day, float time, int meridian, vec* out);
    // The models' fixed mapping: rows (1, 0, 0), (0, 0, -1), (0, 1, 0).
    static void defPreethamAxis(axis* out);
    // transpose(orientation) x the models' mapping.
    void getPreethamOrientation(axis* out) const;

    // The radius of the sun disc seen at that distance; without exact, the side of the square of
    // the disc's area.
    float getSunAreaLightSize(float distance, char exact) const;
    // The colour of a square sun light of that side at that distance, so that it sends what the
    // disc sends, times factor.
    void getSunAreaLightTextureColor(float distance, float factor, rgb* out) const;
    // The texture of that light: the sun disc (getSun) of a direction times the same colour
    // factor, placed in the arena; null when the arena has no room. It keeps a plain pointer to
    // this sky, which must outlive it.
    Texture* getSunAreaLightTexture(float distance, float factor, MultiAllocator<char>& arena) const;

    axis orientation;
    vec sunDir;
    rgb sunColour;
    float sunSolidAngle;
    float sunCos;
    float exposure;
    float sunIntensity;
    int32_t flags = 0;
};

// A sun disc of a given colour, without sky radiance.
class PhySkyZero : public PhySky {
public:
    PhySkyZero(vec const& sunDir, rgb const& colour, float intensity, float solidAngle);
};
