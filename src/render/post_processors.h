// Post-processors: shader nodes that change a finished image (filter, grade, blur, tone-map,
// overlay or save it). The render view applies the scene's post-processing node to the float
// RGB image before its tone mapping, dithering and stamp; the post command makes one node per
// effect. A node's settings are fixed when it is made, and one node may process many images.
#pragma once

#include <cstdint>

#include "bitmap/bmp_save_options.h"
#include "core/rgb.h"
#include "core/t_string.h"
#include "script/shader_node.h"
#include "script/shared_link.h"

class PGTextStream;
class RenderHost;

class Bitmap;
class BitmapFloatRGB;
class BitmapFloatRGBA;
class BitmapMultiChannel;
class extra_buffers;

class MPostProcessor : public MShaderNode {
public:
    // What an effect works on (postProcessBuffers), and what it reads besides the colour.
    enum : int {
        worksOnMultiChannel = 0x40000,
        worksOnRgb = 0x20000,
        worksOnRgba = 0x10000,
        readsDepth = 0x1,
        readsNormal = 0x2,
    };

    // Runs the effect on the image in the form it prefers: the image itself when it has that
    // form, the colour channel of a multi-channel image, else a converted temporary that is
    // copied back. 1.
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;

    // A post-processor asked for any product yields the default one.
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return getDummyToneMapper(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getDummyTexture(ctx); }
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getDummySurface(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }

    virtual void process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
        (void)image;
        (void)buffers;
    }
    virtual void process(BitmapFloatRGBA& image) const { (void)image; }
    virtual void process(BitmapFloatRGB& image) const { (void)image; }
};

// A 5 x 5 convolution of the colour (and of alpha on a multi-channel image).
class p_filter : public MPostProcessor {
public:
    // The refusal of a mask that is not 1, 4, 9 or 16 weights.
    static constexpr char const* badMaskSize = "Bad filter mask size";

    // Places a square mask of 1, 4, 9 or 16 weights (side a) into the kernel, its top left
    // corner at row and column 2 - a / 2; every other entry 0. False for any other count.
    bool setMask(float const* weights, int count);

    int postProcessBuffers() const override { return worksOnMultiChannel | worksOnRgb; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    void process(BitmapFloatRGB& image) const override;

    float kernel[25] = {};
};

class p_add : public MPostProcessor {
public:
    explicit p_add(rgb const& c) : colour(c) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    rgb colour;
};

class p_mult : public MPostProcessor {
public:
    explicit p_mult(rgb const& c) : colour(c) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    rgb colour;
};

// Every channel raised to the exponent.
class p_gamma : public MPostProcessor {
public:
    explicit p_gamma(float v) : value(v) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    float value;
};

// Every channel moved towards the pixel's mean by the amount.
class p_desaturate : public MPostProcessor {
public:
    explicit p_desaturate(float v) : value(v) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    float value;
};

// Scales the image so that its mean moves towards 1 by the blend.
class p_autoexposure : public MPostProcessor {
public:
    explicit p_autoexposure(float b) : blend(b) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    float blend;
};

// Stretches the range between two histogram fractions of the pixel means to [0, 1].
class p_histogramfix : public MPostProcessor {
public:
    p_histogramfix(float lowFraction, float highFraction) : low(lowFraction), high(highFraction) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    float low, high;
    int32_t bins = 1000;
};

// A separable gaussian blur mixed with the image: keep x image + (1 - keep) x blurred.
class p_gblur : public MPostProcessor {
public:
    // keep is 1 minus the command's blend.
    p_gblur(float s, float keepFactor, float cutOffValue) : size(s), keep(keepFactor), cutOff(cutOffValue) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    float size, keep, cutOff;
};

// Lays a bitmap over the image with its top left corner at (x, y), blended by its alpha.
class p_bitmapoverlay : public MPostProcessor {
public:
    p_bitmapoverlay(SharedLinkAuto<Bitmap> const& link, int px, int py) : bitmap(link), x(px), y(py) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    SharedLinkAuto<Bitmap> bitmap;
    int32_t x, y;
};

// Saves the image as it stands at this point of the chain; the image is unchanged.
class p_saveimage : public MPostProcessor {
public:
    // A save that fails is reported on the instance's stream and counted as a picture not saved
    // (the program then fails), as a failed output save is; without an instance it is silent.
    p_saveimage(char const* name, bmp_save_options const& o, RenderHost* reportTo = nullptr)
        : fileName(name), options(o), instance(reportTo) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    t_string fileName;
    bmp_save_options options;
    RenderHost* instance; // not owned: the instance owns the scene that holds this node
};

// One line naming the image file that could not be written and the system's reason (when
// systemError is not 0): "**! Cannot write image '<file>': <reason>".
void reportSaveFailure(PGTextStream& out, char const* fileName, int systemError);

// Packs direction vectors into 0..1 (c * 0.5 + 0.5) or unpacks them (2c - 1); with check, only
// when the pixels look like the other form.
class p_compressDirectionMap : public MPostProcessor {
public:
    p_compressDirectionMap(bool compressIt, bool checkFirst) : compress(compressIt), check(checkFirst) {}
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    void process(BitmapFloatRGB& image) const override;
    bool compress, check;
};

// Maps the image through a tone-mapper node, compiled afresh for each image.
class p_tonemap : public MPostProcessor {
public:
    explicit p_tonemap(MShaderNode* toneMapperNode);
    ~p_tonemap() override;
    p_tonemap(p_tonemap const&) = delete;
    p_tonemap& operator=(p_tonemap const&) = delete;
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    int heldNodeCount() const override { return 1; }
    MShaderNode const* heldNode(int i) const override { return i == 0 ? node : nullptr; }
    MShaderNode* node;
};
