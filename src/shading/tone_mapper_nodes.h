// Tone-mapper nodes: one kind with its parameters, and the inverse of another tone-mapper node.
// As anything but a tone mapper they give the default products; as a post-processor they tone-map
// the image in place.
#pragma once

#include "script/shader_node.h"
#include "shading/tone_mapper.h"

class MToneMapper : public MShaderNode {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    // Maps every pixel of the image through this node's tone mapper; non-zero when one was made.
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;
    int postProcessBuffers() const override { return 0; }
    MToneMapper* isMToneMapper() override { return this; }
};

// One kind chosen by its description.
class MToneMapperSingle : public MToneMapper {
public:
    explicit MToneMapperSingle(MToneMapDescription const& d) : description(d) {}
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override {
        return description.getToneMapper(ctx);
    }
    bool isLinearToneMapper() const override { return description.isLinear(); }

    MToneMapDescription description;
};

// The inverse of another tone-mapper node (held with one use).
class MToneMapperReverse : public MToneMapper {
public:
    explicit MToneMapperReverse(MShaderNode* node);
    ~MToneMapperReverse() override;
    MToneMapperReverse(MToneMapperReverse const&) = delete;
    MToneMapperReverse& operator=(MToneMapperReverse const&) = delete;

    // The linked node's mapper with map and unmap swapped; the default without a link.
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    // Linear exactly when the linked node is (the inverse of identity is identity).
    bool isLinearToneMapper() const override;
    MShaderNode* linkedNode() const { return inner; }
    int heldNodeCount() const override { return 1; }
    MShaderNode const* heldNode(int i) const override { return i == 0 ? inner : nullptr; }

private:
    MShaderNode* inner;
};

// Maps every pixel of the image through the node's tone mapper, compiled into a context of its
// own that goes right after; false when no tone mapper could be made.
bool toneMapBitmap(MShaderNode const& node, Bitmap& image);
