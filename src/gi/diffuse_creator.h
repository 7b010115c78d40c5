// The diffuse surface factory: given a texture and the diffuse model code of the mesh options it
// builds the surface, the gatherer it needs and its flags word in the compile context's allocator.
#pragma once

#include <cstdint>

#include "gi/shaded_model_info.h"

class MShaderCompileContext;
class Surface;
class Texture;
class FinalGatherer;

class DiffuseCreator {
public:
    explicit DiffuseCreator(MShaderCompileContext* context) : ctx(context) {}
    virtual ~DiffuseCreator() = default;

    // Kind 1 emits the texture (on both sides with bit 4 of the flags); any other kind is a
    // self-coloured surface. Null without an allocator.
    virtual Surface* newLight(Texture const* texture, int kind, int unused, int flags);
    // Models 1000 and 1001 are ambient occlusion; every other goes to the per-model factory. A
    // null texture is white.
    virtual Surface* newShaded(Texture const* texture, ShadedModelInfo const& info);
    // A black texture for kind 1, else a white one; null without an allocator.
    virtual Texture* newTexture(int kind);

    // The per-model factory: null without an allocator or when the model needs what this build
    // does not have (unavailable() then holds the model code).
    //   0 plain diffuse, 1 with caustics; 10000 the global map shown directly (10002 with a
    //   footprint radius); 11000 the precomputed map (+10 smooth), 11110 its smooth indirect form
    //   with the lights (+1 caustics); 12000 baked energy (+10 smooth), 12100 baked indirect
    //   with the lights; 2xxxx photon-map final gathering (20000 grid or quasi-random gather,
    //   21000 irradiance cache, +100 baked, 22000/22200/23000 baked indirect, +1 caustics);
    //   3xxxx and 4xxxx path-traced final gathering; any other code shades black.
    Surface* newShaded(Texture const* texture, int model);
    // Ambient occlusion (1000, 1001 with caustics): an occlusion gatherer of the record's colour
    // and distance under a final-gathered diffuse surface.
    Surface* newAmbientOcclusion(Texture const* texture, ShadedModelInfo const& info);

    // Whether the code names a model (ambient occlusion included); scripts refuse any other,
    // which would shade black.
    static bool knownModel(int model);
    // The GatherSettingsCopy::Uses bits of the final-gather settings a surface of the model copies
    // when it is made (0 for models that gather nothing).
    static int settingsCopied(int model);

    // The model code of the last request this build could not serve, -1 for none.
    int unavailable() const { return unavailable_; }

    MShaderCompileContext* ctx;
    uint32_t flags = 0; // bit 0: photon maps or final gathering needed; bit 1 for some models

private:
    // The gatherer of the final-gather settings: the hemisphere gatherer (a grid sampler when the
    // sample count may adapt (grid) and an FgQstat otherwise, or the irradiance-gradient
    // gatherer); with presampled rays forward gathering, alone when the hemisphere takes no rays,
    // else mixed with the hemisphere gatherer.
    enum GatherKind { gatherGridOrQstat, gatherQstat, gatherGradients };
    FinalGatherer* createFg(GatherKind kind);

    // What a model is made of: its surface kind, approximation, gatherer, extra flags, whether
    // it leaves direct lights to the gatherer, and the bits it sets in flags. False (and black)
    // for a code that names no model.
    enum Kind {
        shaded,
        causticsShaded,
        pmDirect,
        pmUnfiltered,
        pmAprox,
        pmSmoothIndirect,
        pmFg,
        pathFg,
        black
    };
    enum Aprox { noAprox, precomputed, baked, bakedIndirect };
    struct Recipe {
        Kind kind = black;
        Aprox aprox = noAprox;
        GatherKind gather = gatherQstat;
        int extra = 0;
        bool dropDirect = false;
        int flags = 0;
    };
    static bool recipe(int model, Recipe* r);

    int unavailable_ = -1;
};
