// Texture blocks of LightWave surfaces: one layer of a surface channel (an image map, a
// procedural, a gradient or a shader) with its opacity, mapping, image, wrapping, UV map and, for
// gradients, its keys; and the sorted lists of the enabled blocks of each channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/t_string.h"
#include "core/vec.h"

class AnimSceneLW;
class Envelope4;
class Lwo2SurfaceInfo;
class OsLwo2Surface;
struct OsetRenderInfo;

class OsLwo2BlokElement {
public:
    enum Kind : uint8_t { kindImageMap = 0, kindGradient = 1, kindProcedural = 2, kindShader = 3 };
    enum Projection : int16_t {
        projPlanar = 0,
        projCylindrical = 1,
        projSpherical = 2,
        projCubic = 3,
        projFront = 4,
        projUv = 5
    };

    OsLwo2BlokElement() { init(nullptr); }
    OsLwo2BlokElement(const OsLwo2BlokElement&) = delete;
    OsLwo2BlokElement& operator=(const OsLwo2BlokElement&) = delete;
    // Frees the strings and releases the gradient keys.
    ~OsLwo2BlokElement();

    // Back to the defaults of a new block of that surface (null for scene texture blocks).
    void init(OsLwo2Surface* owner);
    // Layer order: the ordinals compared byte by byte as signed values.
    static int compare(const OsLwo2BlokElement* a, const OsLwo2BlokElement* b);
    // The block reads the hit triangle's corners in a vertex map (a UV projection or a weight-map
    // gradient), so the triangles it covers must carry their number.
    bool readsTriangleMaps() const {
        return projection == projUv || (kind == kindGradient && gradientInput == gradientWeightMap);
    }
    static constexpr int8_t gradientWeightMap = 14;
    // Holds the gradient keys (counted), releasing the ones held before.
    void setGradient(Envelope4* keys);

    // The animated values at a time, and the reference of distance gradients.
    void countEnvelopes(float time, const Lwo2SurfaceInfo& info, const OsetRenderInfo& renderInfo,
                        const AnimSceneLW* scene);

    axis refTransform;
    vec refPosition;
    vec center;
    vec size;
    vec rotation; // heading, pitch, bank in radians
    Envelope4* gradient = nullptr;
    t_string itemName;
    OsLwo2Surface* owner = nullptr;
    t_string functionName;
    t_string ordinal;
    t_string uvMapName;
    t_string referenceObject;
    int32_t imageIndex;
    int32_t channel;
    float opacity;
    int32_t opacityEnvelope;
    int16_t opacityType;
    float amplitude;
    int32_t amplitudeEnvelope;
    float widthWrapAmount;
    float heightWrapAmount;
    int32_t widthWrapEnvelope;
    int32_t heightWrapEnvelope;
    int16_t widthWrapMode;
    int16_t heightWrapMode;
    int16_t enable;
    int16_t negative;
    int16_t projection;
    int16_t coordinateSystem; // 0 object, 1 world
    int32_t textureFlags;     // the LWOB TFLG word
    int32_t centerEnvelope;
    int32_t sizeEnvelope;
    int32_t rotationEnvelope;
    float aaStrength;
    float stickTime;
    uint8_t axisIndex; // 0 X, 1 Y, 2 Z
    uint8_t kind;
    uint8_t aaFlags;
    uint8_t stickFlag;
    int8_t gradientInput; // -1 none
    uint8_t refIsPosition;
};

// The blocks of one channel: enabled, in layer order. The array points into the surface's blocks.
// A host's direct loading may store a host handle instead, with count -1 (host texture) or -2
// (host node texture).
class OsLwo2Bloks {
public:
    OsLwo2Bloks() = default;
    OsLwo2Bloks(const OsLwo2Bloks&) = delete;
    OsLwo2Bloks& operator=(const OsLwo2Bloks&) = delete;
    ~OsLwo2Bloks() { clear(); }

    // Fills the array with the surface's enabled blocks of the channel, sorted by ordinal.
    bool load(const OsLwo2Surface& surface, int32_t channelId);
    void clear();
    // A list the host fills with one of its nodes holds the handle in place of blocks.
    void* hostNode() const { return count <= 0 ? static_cast<void*>(blocks) : nullptr; }

    OsLwo2BlokElement** blocks = nullptr;
    int32_t count = 0;
};

// The texture of one channel in a scene file: the blocks read for it (owned) and the enabled ones
// in layer order.
class OsLwo2TextureBloks {
public:
    OsLwo2TextureBloks() = default;
    OsLwo2TextureBloks(const OsLwo2TextureBloks&) = delete;
    OsLwo2TextureBloks& operator=(const OsLwo2TextureBloks&) = delete;
    virtual ~OsLwo2TextureBloks() { delete[] enabled; }

    // A new block with the defaults of a block without surface, owned by the list; null without
    // memory.
    OsLwo2BlokElement* add();
    // The enabled blocks in list order; sorted by ordinal when every one of them has an ordinal.
    // False without memory.
    bool init();
    // 0x20000 when any block of the list (enabled or not) reads the triangles' vertex maps.
    int32_t flags() const;

    std::vector<std::unique_ptr<OsLwo2BlokElement>> list;
    OsLwo2BlokElement** enabled = nullptr;
    int32_t count = 0;
};
