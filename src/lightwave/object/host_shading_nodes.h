// The shader nodes of a LightWave scene's backdrop and environment when a LightWave host computes
// them. The backdrop is presampled once per node into a mip-mapped 1024 x 512 image of the host's
// colours over all directions and then read through a filtered lookup, instead of asking the host
// for every ray; without a bitmap registry to hold it, the host is asked per ray. Without a host
// port both nodes give the harmless default products.
#pragma once

#include "lights/background_nodes.h"
#include "script/shared_link.h"
#include "shading/bitmap_presampled_texture.h"
#include "shading/texture.h"

class LwPlugin;

// The host's backdrop colour in the ray's direction, opaque.
class BackgroundLw : public Texture {
public:
    explicit BackgroundLw(LwPlugin* hostPort) : port(hostPort) {}
    void getcol(rgba* out, RayCore const& r) const override;
    int usesMapping() const override { return 256; }

    LwPlugin* port;
};

// What a backdrop node keeps across compilations: the presampled image. Counted: the node holds
// one use, every compiled scene that reads the image another.
class MLWBackgroundMutableData : public SharedCountedObject {
public:
    BitmapPresampledTexture presampled;
};

class MLWBackground : public MBackground {
public:
    explicit MLWBackground(LwPlugin* hostPort);

    // The presampled backdrop (the dummy texture without a host port).
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getBackground(MShaderCompileContext& ctx) const override {
        return getBackgroundFromTexture(ctx);
    }

    LwPlugin* port;
    SharedHolderLinkAutoBase data; // the MLWBackgroundMutableData
};

// The host's environment modifier.
class MLWEnvironment : public MBackground {
public:
    explicit MLWEnvironment(LwPlugin* hostPort) : port(hostPort) {}
    // The neutral environment without a host port, when the host has no modifier, and, since the
    // environment over the host is not part of this build, also when it has one.
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;

    LwPlugin* port;
};
