// Shader-graph nodes as the script symbols see them: use-counted nodes that
// may be viewed as a texture node or a surface node. The shader graph builds
// its node kinds on these classes.
#pragma once

#include <cstdint>

#include "core/use_counted.h"

class MTexture;
class MSurface;
struct DirtTraceOp;

// A material's light record: emission amount (positive when the surface
// emits light) and light group.
struct MSurfaceLightInfo {
    float amount = 0.0f;
    int32_t group = 0;
};
class MShaderCompileContext;
class ToneMapper;
class Surface;
class Texture;
class Environment;
class Bitmap;
class extra_buffers;

class MShaderNode : public UseCounted<MShaderNode> {
public:
    MShaderNode() = default;
    virtual ~MShaderNode() {}

    // Releases what the node refers to.
    virtual void clear() {}
    // The node as a texture node, null unless it is one.
    virtual MTexture* isMTexture() { return nullptr; }
    // The node as a surface node, null unless it is one.
    virtual MSurface* isMSurface() { return nullptr; }
    // Back-side flag bits; 0x20000 when the back side shades differently.
    virtual int backSideFlags() const { return 0; }
    virtual void getSurfaceLightInfo(MSurfaceLightInfo& info) const {
        info.amount = 0.0f;
        info.group = 0;
    }
    // The node's part of a change trace.
    virtual void dirtOp(DirtTraceOp& op) { (void)op; }

    // Products compiled into the context's allocator; null when the node makes none of that kind.
    virtual ToneMapper* getToneMapper(MShaderCompileContext& ctx) {
        (void)ctx;
        return nullptr;
    }
    virtual Texture* getTexture(MShaderCompileContext& ctx) {
        (void)ctx;
        return nullptr;
    }
    virtual Surface* getBackground(MShaderCompileContext& ctx) {
        (void)ctx;
        return nullptr;
    }
    virtual Environment* getEnvironment(MShaderCompileContext& ctx) {
        (void)ctx;
        return nullptr;
    }
    // The extra buffers the node's post-processing needs (0: no post-processing).
    virtual int postProcessBuffers() const { return 0; }
    // Changes a finished image, reading the render's extra buffers (may be null); nodes that
    // do not post-process leave it alone. 1.
    virtual int postProcess(Bitmap* image, extra_buffers const* buffers) const {
        (void)image;
        (void)buffers;
        return 1;
    }
};

class MTexture : public MShaderNode {
public:
    MTexture* isMTexture() override { return this; }
};

class MSurface : public MShaderNode {
public:
    MSurface* isMSurface() override { return this; }
};
