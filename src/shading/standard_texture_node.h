// The standard texture node: the texture input of materials and the image of background maps. Its
// source is an image seen through a mapping, a solid colour, or a vertex colour map, in that order
// of preference; with none of them it is the black error texture. An optional input tone mapper
// turns the result into the renderer's linear colours.
//
// The attribute setters are what the texture attribute commands call, one per keyword id of the
// texture attribute table (Attribute); every one keeps the node valid.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/t_string.h"
#include "script/shader_node.h"
#include "script/shared_link.h"
#include "script/typepointer.h"
#include "shading/mapping_node.h"

class Bitmap;
class BitmapHolder;

class MStandardTexture : public MTexture {
public:
    // The keyword ids of the texture attributes.
    enum Attribute : int {
        attrMapping = 1,
        attrLod = 2,
        attrInputTone = 3,
        attrWraping = 4,
        attrBitmap = 5,
        attrWorldCoords = 6,
        attrColorVmap = 7,
        attrColor = 8,
        attrBitmapFilename = 9,
    };
    // The mapping kind of a solid colour; 0 is no source.
    enum : int32_t { kindNone = 0, kindColor = 1 };

    MStandardTexture() { clear(); }
    // An image through a mapping (the background image maps).
    MStandardTexture(SharedLinkAuto<Bitmap> const& image, MMapping const& m);
    MStandardTexture(MStandardTexture const&) = delete;
    MStandardTexture& operator=(MStandardTexture const&) = delete;

    // Every attribute back to its default (no source, lod on, repeat wrapping).
    void clear() override;

    // ---- the attributes
    void setMapping(MMapping const& m) { mapping = m; }
    // Level-of-detail filtering on for a non-zero value.
    void setLod(double v) { lod = v != 0.0 ? 1 : 0; }
    // The tone mapper the texture's colours are seen through (one use kept; null for none).
    void setInputTone(MShaderNode* node) { inputTone.set(node); }
    // The wrap modes of u and v (0 border, 1 repeat, 2 mirror, 3 clamp), kept as bytes.
    void setWraping(int u, int v) {
        wrapU = static_cast<uint8_t>(u);
        wrapV = static_cast<uint8_t>(v);
    }
    void setBitmap(SharedLinkAuto<Bitmap> const& image) { bitmap.assign(image); }
    // Whether the mapping's frame is already in world coordinates.
    void setWorldCoords(bool on);
    void setColorVmap(char const* name) { colorVmap = name ? name : ""; }
    // A solid colour: also makes the colour the source, dropping a linked mapping node.
    void setColor(rgba const& c);
    void setBitmapFilename(char const* name) { fileName = StringId(name ? name : ""); }

    // A counted link to the image: the linked bitmap, else the named file found or loaded
    // through the given registry (may be null); an empty link when there is neither.
    SharedLinkAuto<Bitmap> getImage(BitmapHolder* bitmaps) const;

    int flags(SettingsOsMesh const& settings) const override;
    Mapping* getMapping(MShaderCompileContext& ctx) const override;
    bool hasAlphaChannel(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    MStandardTexture* isMStandardTexture() override { return this; }
    // The input tone mapper and the linked mapping node.
    int heldNodeCount() const override { return 2; }
    MShaderNode const* heldNode(int i) const override {
        return i == 0 ? inputTone.get() : i == 1 ? mapping.linkedNode() : nullptr;
    }

    rgba colour;
    SharedLinkAuto<Bitmap> bitmap;
    typepointer<MShaderNode> inputTone;
    StringId fileName;
    MMapping mapping;
    t_string colorVmap;
    int32_t lod = 1;
    uint8_t wrapU = 1, wrapV = 1;

private:
    // The image texture of the context's variant (bump, normal map, level of detail), or null
    // without an image or a mapping.
    Texture* imageTexture(MShaderCompileContext& ctx) const;
};
