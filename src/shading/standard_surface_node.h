// The standard material: one node with a fixed set of numeric attributes (amounts of diffuse,
// translucency, specular, reflection, transparency and light, index of refraction, blur, flags)
// and nine optional input nodes that modulate them. Compiling turns it into a layered surface:
// each component with a non-zero amount becomes one low-level surface, filtered by its input
// texture and wrapped for its side behaviour; the components are joined into one hybrid whose
// entries carry the component weights and Fresnel weighting, and a tail adds ids, visibility,
// shadow behaviour and bump mapping. The node also gives the matching blend for shadow rays.
//
// The material commands set attributes by the keyword ids of the material attribute table
// (setValue) and inputs by the ids of the material texture table (setInput).
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/t_string.h"
#include "script/shader_node.h"
#include "script/typepointer.h"

class MStandardSurface : public MSurface {
public:
    // The attribute ids; colour, blur rays and ambient-occlusion colour span several values.
    enum Attribute : int {
        attrDiffuse = 1,
        attrLight = 3,
        attrFresnel = 4,
        attrTranslucency = 5,
        attrIor = 7,
        attrBumpDepth = 8,
        attrForceColor = 9,
        attrLightGroup = 10,
        attrColor = 11, // r; 12 g, 13 b, 14 alpha
        attrTransparency = 15,
        attrEdgeDetectSlot = 16,
        attrDiffuseModel = 17,
        attrReflection = 18,
        attrReflectionBlur = 19,
        attrRefractionBlur = 20,
        attrBlurRays = 21, // minimum rays; 22 maximum rays, 23 tolerance
        attrBlurMaxRays = 22,
        attrBlurTolerance = 23,
        attrFlags = 24,
        attrSpecularity = 25,
        attrGlossiness = 26,
        attrReflectionBlurLights = 27,
        attrTransparencyAffects = 28,
        attrBackSideFlags = 29,
        attrAmbientOcclusionColor = 30, // r; 31 g, 32 b
        attrAmbientOcclusionDistance = 33,
        attributeCount = 33,
    };
    // The input slots.
    enum Input : int {
        inputColor = 1,
        inputDiffuse = 2,
        inputTranslucency = 3,
        inputTransparency = 4,
        inputLight = 5,
        inputReflection = 6,
        inputSpecularity = 7,
        inputBump = 8,
        inputNormal = 9,
        inputCount = 9,
    };
    // Material flag bits (the "flags" attribute and the result of flags()).
    enum : int {
        matSmoothBlur = 0x40,
        matUsesSurfaceIds = 0x80,
        matNotCausesCaustics = 0x100,
        matUnseenByCam = 0x200,
        matUnseenByRays = 0x400,
        matUnseenByGi = 0x800,
        matNoFgReflections = 0x1000,
        matNoFgRefractions = 0x2000,
        matNoCastShadow = 0x4000,
        matNoSideCheckShadow = 0x8000,
        matEmits = 0x10000,
        matNeedUv = 0x20000,
        matUnseenByPhotons = 0x40000,
        matDiffuseNoColor = 0x80000,
        matTranslucencyNoColor = 0x100000,
        matLemNoColor = 0x200000,
    };
    // "backSideFlags" bits.
    enum : int {
        sideDiffuse = 0x1,
        sideTranslucency = 0x2,
        sideSpecularity = 0x4,
        sideReflection = 0x8,
        sideLight = 0x10,
        sideFlipNormal = 0x20,
        sideSingleGeometry = 0x10000,
        sideDoubleGeometry = 0x20000,
    };
    // What a HybridHolder keeps: one entry per layer, at most ten.
    struct HybridEntry {
        Surface* surface;
        float weight;
        float fresnel; // 0 none, negative inverse weighting
    };
    struct HybridHolder {
        HybridEntry entries[10];
        int count = 0;
        void add(Surface* s, float weight, float fresnel) {
            if (s && count < 10) entries[count++] = HybridEntry{s, weight, fresnel};
        }
    };

    MStandardSurface() { clear(); }
    MStandardSurface(MStandardSurface const&) = delete;
    MStandardSurface& operator=(MStandardSurface const&) = delete;

    // Every value back to its default and every input released.
    void clear() override;

    // ---- attributes
    // Value id (1 to 33); false, changing nothing, for another id, a value that is not finite as
    // a 32-bit float, an index of refraction of 0 or less, a glossiness above 12.7 (its highlight
    // exponent would overflow) or a ray count outside 0 to the adaptive-sampling limit.
    bool setValue(int id, double v);
    // Value id; 0 for an id outside 1 to 33.
    double value(int id) const { return id >= 1 && id <= attributeCount ? values[id - 1] : 0.0; }
    // Stores node in input slot (1 to 9) with one use, releasing the previous node; a null node
    // empties the slot. False for another slot.
    bool setInput(int slot, MShaderNode* node);
    MShaderNode* input(int slot) const {
        return slot >= 1 && slot <= inputCount ? inputs[slot - 1].get() : nullptr;
    }
    int heldNodeCount() const override { return inputCount; }
    MShaderNode const* heldNode(int i) const override { return input(i + 1); }

    int flags(SettingsOsMesh const& settings) const override;
    int backSideFlags() const override;
    int lightGroup() const override;
    void getSurfaceLightInfo(MSurfaceLightInfo& info) const override;
    void getNodeExtras(MShaderCompileContext& ctx, sh_node_extra_data& data, int mode) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    void dirtOp(DirtTraceOp& op) override;
    MStandardSurface* isMStandardSurface() override { return this; }

    // The colour texture of the context's variant (cached per compile pass); null only without
    // memory.
    Texture* getColorTexture(MShaderCompileContext& ctx) const;

    t_string name; // kept for the 2.x dialect; compiling does not read it

private:
    struct Transparency {
        Texture* texture;
        float amount;
    };
    float f(int id) const { return static_cast<float>(values[id - 1]); }
    int i(int id) const;
    float clampedFresnel() const;
    // flags() under the context's mesh settings (none: no mesh bits).
    int materialFlags(MShaderCompileContext& ctx) const;
    int overrideWord(MShaderCompileContext& ctx) const;
    bool onOneSide(MShaderCompileContext const& ctx) const;

    void getDiffuse(MShaderCompileContext& ctx, HybridHolder& h, Texture* colour, bool translucency) const;
    void getSpecular(MShaderCompileContext& ctx, HybridHolder& h) const;
    void getReflection(MShaderCompileContext& ctx, HybridHolder& h) const;
    void getTransparency(MShaderCompileContext& ctx, HybridHolder& m, HybridHolder& x, Texture* colour) const;
    void getLight(MShaderCompileContext& ctx, HybridHolder& h, Texture* colour) const;
    Transparency getColorTransparencyTexture(MShaderCompileContext& ctx, Texture* colour) const;
    Surface* getHybrid(HybridHolder const& m, MShaderCompileContext& ctx) const;
    Surface* getSurfaceTail(MShaderCompileContext& ctx, Surface* s) const;

    double values[attributeCount];
    typepointer<MShaderNode> inputs[inputCount];
};
