// Photometric profiles read from IESNA LM-63 text files: lamp data, the luminous opening's size
// and shape, and the candela table over vertical and horizontal angles. A profile is a shared
// scene object; it turns into a point, line, rectangle or box light whose emission texture looks
// the table up by direction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "core/t_string.h"
#include "core/vec.h"
#include "lights/ies_resampler.h"
#include "script/misc_shared_object.h"
#include "shading/texture.h"

class cext_object;
class RenderHost;
class ObjectHolder;
class Light;
class LowLevelAnimInfo;
class NamedObjectInfo;
struct LightsSettings;
struct LightInterpolatorSlot;
struct TextureRotationKeys;
class IESLightData;

// The emission texture of a profile: the candela table by the ray's direction.
class TextureIES final : public Texture {
public:
    explicit TextureIES(IESLightData const* profile) : profile_(profile) {}
    void getcol(rgba* out, vec const& p) const override;
    void getcol(rgba* out, RayCore const& r) const override;
    // The table's value for a direction in the profile's frame (y up the vertical angles' axis).
    float candela(vec const& d) const;
    // The mean of the table's values.
    float meanCandela() const;

    SampleDeUniformizer vertical;
    SampleDeUniformizer horizontal;

private:
    IESLightData const* profile_;
};

class IESLightData : public MiscSharedObject {
public:
    enum Keyword {
        kwLumcat = 1,
        kwLuminaire,
        kwManufac,
        kwLamp,
        kwOther,
        kwMore,
        kwRawInfo,
        kwNone,
        kwInclude
    };
    enum { textCount = 7 };
    // Texture flags: resample the vertical (0x4) or horizontal (0x8) angles over their own range
    // instead of unfolding them over the full circle; the low two bits cap the light's dimension.
    enum : int { flagClipDimMask = 0x3, flagLoopH = 0x4, flagLoopV = 0x8 };

    IESLightData();
    ~IESLightData() override;

    const char* getTypeName() const override { return "ies"; }
    void info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    IESLightData* getIESLightData() override { return this; }
    bool get(SharedLinkAuto<Bitmap>& out) override;
    bool get(Texture*& out, ObjectHolder* group) override;

    static void getTypeNameFromFilename(char const* file, t_string& out);
    // A counted link for a light that uses the profile: to its registry entry when registered,
    // else to the profile itself.
    SharedHolderLinkBase getHolderLink();

    // 1 on success, 0 on failure (a null stream, no TILT line, failed tilt data, missing or bad
    // numbers). The file's other lines and keywords fill the texts. A failure leaves its reason
    // in loadError (which number, on which line).
    int load(RenderHost& instance, cext_object* stream);
    int loadTilt(cext_object* stream);
    void clear();
    // Adds the line's text (trimmed, bytes past ASCII as '?') to a keyword's text, after a blank.
    // The texts are gathered in std::string and copied into texts once: a long line comes in
    // 1023-byte records, and copying the whole text at each of them would take quadratic time.
    static void appendKeyWord(std::string& text, std::string const& line);

    // The opening's dimensions (absolute) and their indices by decreasing size; returns the
    // dimension count 0 to 3 (named shapes fix it).
    int geometryDimensions(vec* dims, char* order) const;
    static const char* shapeName(float width, float length, float height);

    Texture* getTexture(ObjectHolder* holder, int flags);
    // The profile's texture seen from the light's frame and filtered by the colour: with turns
    // (heading, pitch and bank keys over the frame's time) the frame turns with them at each
    // ray's time.
    Texture* getFilteredTexture(ObjectHolder& holder, int flags, rgb const& colour, axis const& axes,
                                TextureRotationKeys const* turns);
    // The light of the profile placed by the motion: unanimated at its middle sample, or moving
    // (positions, and the profile turning with the orientation samples) when the samples change.
    Light* addLight(ObjectHolder* holder, LowLevelAnimInfo& motion, rgb const& colour,
                    LightsSettings const& settings, int flags);

    // Candela table: width = vertical angles, height = horizontal angles, values x multiplier / 4 pi.
    BitmapFloatGray const* table() const;

    t_string texts[textCount];
    int32_t lamps = 0;
    int32_t year = 0;
    float lumensPerLamp = 0.0f;
    float ballastFactor = 0.0f;
    float inputWatts = 0.0f;
    int32_t photometricType = 0;
    float width = 0.0f, length = 0.0f, height = 0.0f;
    float* verticalAngles = nullptr;
    unsigned long verticalCount = 0;
    float* horizontalAngles = nullptr;
    unsigned long horizontalCount = 0;
    int32_t lampToLuminaireGeometry = 0;
    float* tilt = nullptr; // pairs of angle and factor
    unsigned long tiltCount = 0;
    t_string loadError; // why the last load failed; empty after a load that went through
    // Set when the registry holds the profile.
    NamedObjectInfo* entry = nullptr;

private:
    // The table lives in an entry of its own so that links handed out keep it after the profile
    // is cleared.
    struct TableEntry;
    TableEntry* table_ = nullptr;
    TextureIES* texture_ = nullptr;
    std::vector<TextureIES*> owned_;
    void buildTexture(TextureIES& t, int flags) const;
};
