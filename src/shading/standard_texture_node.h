// The standard texture node: an image seen through a mapping. It compiles into an image texture;
// as background it shows the image in the directions its mapping gives (spherical or fish-eye
// direction maps).
#pragma once

#include "script/shader_node.h"
#include "script/shared_link.h"
#include "shading/mapping_node.h"

class Bitmap;

class MStandardTexture : public MTexture {
public:
    MStandardTexture(SharedLinkAuto<Bitmap> const& image, MMapping const& m) : bitmap(image), mapping(m) {}

    // The image texture over the compiled mapping; the default texture without an image or a
    // mapping.
    Texture* getTexture(MShaderCompileContext& ctx) const override;

    SharedLinkAuto<Bitmap> bitmap;
    MMapping mapping;
};
