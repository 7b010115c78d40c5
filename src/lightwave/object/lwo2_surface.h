// The surfaces and envelopes of one LightWave object as its file gives them: each surface's base
// colour, scalar channels with their envelopes and texture blocks, sidedness, smoothing, alpha,
// vertex colour and normal maps, script replacement and plug-in data; the object file's ENVL
// chunks, found by their index.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/autoobject.h"
#include "core/t_string.h"
#include "core/use_counted.h"
#include "core/vec.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/scene/envelope.h"
#include "mesh/mesh.h"

class AnimSceneLW;
class GIDesaturateData;
class SkyportalData;
class SurfaceExtHolder;
class SurfaceOptionsData;
class XPhotonMultiplier;
class XSurfacePhotonMultiplier;
struct OsetRenderInfo;
struct st_LWShaderAccess;

// One animated value of an object file: a channel with a key holder of its own; the channel's
// identifier holds the ENVL index.
class Envelope : public autoobject {
public:
    Envelope() = default;
    ~Envelope() override {}

    EnvelopeCore core;
};

// The name part of a surface record.
class OsLwo2SurfaceName {
public:
    t_string name;
    int64_t tagIndex = 0; // place of the name among the object's tags, -1 when it is not one
};

// One scalar channel: its texture blocks, envelope index (0 none) and value.
struct OsLwo2Channel {
    OsLwo2Bloks bloks;
    int32_t envelope = 0;
    float value = 0.0f;
};

class OsLwo2Surface : public OsLwo2SurfaceName {
public:
    enum Channel : int {
        chDiffuse = 0,
        chLuminosity,
        chSpecularity,
        chGlossiness,
        chReflection,
        chTransparency,
        chRefractionIndex,
        chTranslucency,
        chReflectionBlur,
        chRefractionBlur,
        chColorFilter,
        chColorHighlights,
        chAdditiveTransparency,
        chBump,
        channelCount
    };
    // The further block lists: the host's two bump lists, the clip maps (the file's and the
    // host's) and the host's node handles of the diffuse, specular, reflection, transparency and
    // whole-surface channels (the handle in the list's first field).
    enum : int {
        furtherCount = 9,
        furtherHostBump = 0,
        furtherClipMap = 1,
        furtherHostBump2 = 3,
        furtherHostDiffuse = 4,
        furtherHostSpecular,
        furtherHostReflection,
        furtherHostTransparency,
        furtherHostSurface
    };

    OsLwo2Surface() { init(); }
    OsLwo2Surface(const OsLwo2Surface&) = delete;
    OsLwo2Surface& operator=(const OsLwo2Surface&) = delete;
    virtual ~OsLwo2Surface();

    virtual int compare(const OsLwo2Surface& other) const;
    virtual bool less_then(const OsLwo2Surface& other) const { return compare(other) < 0; }
    virtual bool equal_to(const OsLwo2Surface& other) const { return compare(other) == 0; }
    // Attaches the plug-in data the holder keeps for the surface (and, under the object key, the
    // object's photon multipliers); pointers stay as they are where the holder has nothing.
    virtual void getSurfaceExtenstions(SurfaceExtHolder* holder, uint64_t objectKey, uint64_t surfaceKey);
    // Back to the defaults; the blocks, the replacement strings and the second host identifier
    // stay.
    virtual void init();

    // A new block with the defaults, owned by the surface; null without memory.
    OsLwo2BlokElement* allocBlok();
    uint64_t blokCount() const { return blokTotal; }
    OsLwo2BlokElement* blok(uint64_t i) const { return i < blokTotal ? blokTable[i] : nullptr; }

    // Sorts the enabled blocks into the channel lists; false without memory.
    bool loadBloks();
    // Takes the replacement name and option from a comment's "vorn(name,option)".
    void readComment(const char* text);
    // 0x20000 when the surface needs its triangles' numbers: a list holds a host handle or a block
    // that reads the triangles' vertex maps, or the surface has vertex colours.
    int32_t lwFlags() const;
    // Transparent: the transparency channel has blocks or a value, or the last further list is
    // not empty.
    bool transparent() const;
    bool visibleOnBothSides(bool airPolygons) const;
    // Replaces the animated values by their envelopes' values at the time; then every block.
    void countEnvelopes(float time, const Lwo2SurfaceInfo& info, const OsetRenderInfo& renderInfo,
                        const AnimSceneLW* scene);
    // Fills a mesh surface slot: the smoothing cosine, both sides (0x20), hidden by its surface
    // options (0x10), needs UV coordinates (0x2); the normal map is the object's vector map of the
    // surface's normal map name, which the object set looks up (null: the slot's stays).
    void toMeshTagInfo(Mesh::TagInfo* tag, bool airPolygons, const VmapVecLink* normalMap) const;
    // Whether either record emits light (luminosity blocks or value).
    bool lemChange(const OsLwo2Surface& other) const;
    // The surface's values into a host shader record: transparency always, every other channel
    // (colour, luminosity, diffuse, specularity, mirror, refraction index, bump, translucency,
    // colour highlights and filter, additive transparency, both blurs) unless onlyTransparency.
    void copyTo(st_LWShaderAccess* access, bool onlyTransparency) const;
    // The host's node handle of a further list; null when the list holds none.
    void* hostNode(int list) const { return further[list].hostNode(); }

    t_string replacementName;
    t_string replacementOption;
    OsLwo2Bloks colorBloks;
    OsLwo2Channel channels[channelCount];
    OsLwo2Bloks further[furtherCount];
    t_string vcolName;
    void* vcolHost = nullptr;
    int32_t vcolType = 0;
    t_string normalMapName;
    void* normalMapHost = nullptr;
    int32_t normalMapType = 0;
    float vcolOpacity = 0.0f;
    int32_t vcolEnvelope = 0;
    vec color;
    int32_t colorEnvelope = 0;
    int32_t alphaMode = 2;
    float alphaValue = 1.0f;
    float smoothingAngle = 0.0f;
    int16_t sides = 1;
    XPhotonMultiplier* objectPhotonMultiplier = nullptr;
    XSurfacePhotonMultiplier* photonMultiplier = nullptr;
    SurfaceOptionsData* surfaceOptions = nullptr;
    GIDesaturateData* indirectRays = nullptr;
    SkyportalData* skyPortal = nullptr;
    void* hostId[2] = {nullptr, nullptr};
    // The surface's key in a holder of plug-in data records: its own for as long as the program
    // runs, whatever address a later surface takes.
    const uint64_t extKey = newSurfaceExtOwnerKey();

private:
    // Blocks in file order; each allocated on its own so that list pointers stay valid.
    OsLwo2BlokElement** blokTable = nullptr;
    uint64_t blokTotal = 0, blokRoom = 0;
};

// The counted table of an object's surface records (in SURF chunk order once the table is made)
// and its envelopes.
class Lwo2SurfaceInfo : public UseCounted<Lwo2SurfaceInfo> {
public:
    Lwo2SurfaceInfo() = default;
    virtual ~Lwo2SurfaceInfo() {}

    // A new, constructed surface record owned by the info.
    OsLwo2Surface* allocSurface();
    // A new envelope owned by the info.
    Envelope* allocEnvelope();
    // The table of n entries, all empty; n = 0 means one per record made so far, and no table
    // when there are none. Returns the table (null when none).
    OsLwo2Surface** allocSurfacesTab(uint64_t n);

    uint64_t surfaceCount() const { return surfaces.size(); }
    OsLwo2Surface* surfaceRecord(uint64_t i) const {
        return i < surfaces.size() ? surfaces[i].get() : nullptr;
    }
    uint64_t envelopeCount() const { return envelopes.size(); }
    Envelope* envelopeRecord(uint64_t i) const { return i < envelopes.size() ? envelopes[i].get() : nullptr; }
    // The envelope of an ENVL index (the last one made with it), null for 0 or none.
    Envelope* findEnvelope(int32_t index) const;
    // An envelope's value at a time, or keep when the index is 0 or names no envelope.
    float evalIndex(int32_t index, float time, float keep) const;
    // Evaluates every surface of the table at the time.
    void countEnvelope(float time, const OsetRenderInfo& renderInfo, const AnimSceneLW* scene);

    using UseCounted<Lwo2SurfaceInfo>::useCount;

    std::vector<OsLwo2Surface*> surfaceTable; // surface index -> record

private:
    std::vector<std::unique_ptr<OsLwo2Surface>> surfaces; // in the order they were made
    std::vector<std::unique_ptr<Envelope>> envelopes;
    // (index, envelope) sorted by index, the last envelope of an index winning; made on first
    // evaluation. Sorted pairs rather than a table by index: indices come from the file.
    std::vector<std::pair<int32_t, Envelope*>> byIndex;
    bool byIndexMade = false;
};
