// The shader nodes of a LightWave scene's backdrop and environment when a LightWave host computes
// them. The backdrop is presampled once per node into a mip-mapped 1024 x 512 image of the host's
// colours over all directions and then read through a filtered lookup, instead of asking the host
// for every ray; without a bitmap registry to hold it, the host is asked per ray. Without a host
// port both nodes give the harmless default products.
#pragma once

#include "lights/background_nodes.h"
#include "script/shared_link.h"
#include "shading/bitmap_presampled_texture.h"
#include "shading/environment.h"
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

// What the host's volumetric plug-ins do along a ray: the host gives an additive term and a factor
// for the colour the ray brings back (c = c x factor + add). Read by every render thread at once;
// the ray is registered on the calling thread's stack of the host bridge while the host works.
class ev_lightwave : public Environment {
public:
    enum : int32_t {
        // Every ray, whatever its weight; otherwise rays of weight 0 are left alone.
        flagAllRays = 0x02,
    };

    ev_lightwave(LwPlugin* hostPort, int environmentFlags, int sampleCount)
        : port(hostPort), flags(environmentFlags), samples(sampleCount) {}

    // The host's additive term and factor along the ray; add holds the ray's colour on entry.
    void getcol(Ray& ray, rgb& add, rgb& factor) const;
    // The main colour and the "other" channel become colour x factor + add; the alpha grows with
    // what the medium absorbs.
    void modifycol(RgbMulti& sample, Ray& ray) const override;
    void modifycol(rgb& colour, Ray& ray) const override;
    bool applies(Ray const& ray) const;

    LwPlugin* port;
    int32_t flags;
    int32_t samples;
};

// The host's environment modifier.
class MLWEnvironment : public MBackground {
public:
    explicit MLWEnvironment(LwPlugin* hostPort) : port(hostPort) {}
    // The host's environment when the host reports an active one, with the object settings'
    // environment flags and ray sample count; else the neutral environment. Null without an
    // allocator in the context.
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;

    LwPlugin* port;
};
