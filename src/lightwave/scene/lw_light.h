// LightWave lights: a light item keeps its animated values and, each time the animated scene adds
// it, becomes one renderer light in an object group of its own, with LightWave's intensities,
// fall-offs and light shapes turned into the renderer's units.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "lightwave/scene/lw_items.h"

class LwPlugin;
class Light;
class Lwo2Clip;
class Shape;
class Texture;
class ObjectHolder;

// A light's values at one time; the caller presets them as the constructor does.
struct LightInfoLW {
    double intensity = 1.0;
    double range = 1.0;
    double cone = 0.0;            // spot: cone angle (radians); spherical: radius
    double edge = 0.0;            // spot: soft-edge angle (radians)
    rgb colour{1.0f, 1.0f, 1.0f}; // already multiplied by the intensity
    int32_t type = 1;
    int32_t falloff = 0;
    int32_t shadow = 0;
};

class AnimLwLight : public AnimObjectLw {
public:
    enum Type : int32_t {
        typeDistant = 0,
        typePoint = 1,
        typeSpot = 2,
        typeLinear = 3,
        typeArea = 4,
        typeSpherical = 101,
        typeNGon = 102,
        typePhotometric = 103
    };
    enum Falloff : int32_t {
        falloffNone = 0,
        falloffLinear = 1,
        falloffInverse = 2,
        falloffInverseSquare = 3
    };

    using AnimObjectLw::AnimObjectLw;
    ~AnimLwLight() override;

    AnimLwItem* is_ae_light() override { return this; }
    void setcolor(Envelope3* e) override { hold(color, e); }
    void setintensity(Envelope1* e) override { hold(intensity, e); }
    void setrange(Envelope1* e) override { hold(range, e); }
    void coneangle(Envelope1* e) override { hold(sizeOrCone, e); }
    void setLightSphereSize(Envelope1* e) override { hold(sizeOrCone, e); }
    void setNGonLightAngle(Envelope1* e) override { hold(sizeOrCone, e); }
    void edgeangle(Envelope1* e) override { hold(edgeAngle, e); }
    void projImage(Lwo2Clip* clip) override { projectionImage = clip; }
    void setIesFile(const char* file) override { iesFile.clone(file ? file : ""); }
    void setLightType(int type) override { lightType = type; }
    void setfalloff(int type) override { falloff = type; }
    void setNGonLightSides(int sides) override { ngonSides = sides; }
    void setShadowType(uint8_t type) override { shadowType = type; }

    // The values at the scene's current time.
    void getInfo(LightInfoLW& info) const;
    int addToScene(AnimAddData const& record) override { return add(record); }
    // Builds the renderer light into the light's group; 1.
    int add(AnimAddData const& record);
    bool updateNeedsRemove(AnimAddData const& record) override;
    // The scene's light table forgets the light with its group.
    void removeFromScene() override;
    // "l:" + id + "/" + display name.
    t_string getGroupName() const;

    Envelope3* color = nullptr;
    Envelope1* intensity = nullptr;
    Envelope1* range = nullptr;
    Envelope1* sizeOrCone = nullptr;
    Envelope1* edgeAngle = nullptr;
    Lwo2Clip* projectionImage = nullptr; // not counted
    t_string iesFile;
    int32_t lightType = typeDistant;
    int32_t falloff = falloffNone;
    int32_t ngonSides = 0;
    uint8_t shadowType = 0;

private:
    // The light of the type before fall-off wrappers and photon controls; null for none.
    Light* build(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info, rgb const& c,
                 axis const& unit);
    // Area, spherical and cone-area lights: the light over the item's shape, which the scene's
    // options may show as an emitting object.
    Light* hitableLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info, rgb const& c,
                        axis const& unit);
    struct Rect;
    static Rect rectangle(AnimAddData const& record, LightInfoLW const& info, axis const& unit);
    // The shape of an area, spherical or cone-area light; null for other types.
    Shape* allocShape(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                      axis const& unit);
    // The constant emission per unit of area (held to the cone for spots); null for other types.
    static Texture* allocTexture(ObjectHolder& group, LightInfoLW const& info, rgb const& colour, float area);
    // The light proper of an area-type or linear light; the area-shadow flag stays only when kept.
    // The host's light of a type without a model of its own; null when the host refuses it.
    Light* hostLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                     rgb const& colour, LwPlugin* port);
    Light* allocLight(ObjectHolder& group, AnimAddData const& record, LightInfoLW const& info,
                      rgb const& colour, Texture* texture, Shape* shape, bool keepFalloffFlag,
                      axis const& unit);
    // Says, once for the item, how the light takes values of the file that are seldom meant
    // (a range below 0, a fall-off or cone outside its kinds): each taken as the conversion
    // defines it.
    void sayValues(PGTextStream& out, LightInfoLW const& info);
    bool reported = false;
    bool valuesSaid = false;
    t_string iesProblem; // why the photometric profile could not be loaded
};
