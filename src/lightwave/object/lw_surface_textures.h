// The renderer's channel textures of one LightWave surface as a host surface shader reads them:
// the conversion fills the table, the shading bridge lets each set texture replace its channel's
// value at the hit.
#pragma once

class Texture;

// Slots in channel order; the four host node slots are read by the bridge as the diffuse,
// specular, refraction and reflection tints, the whole-surface node slot is not read there.
struct LwSurfaceTextures {
    enum : int {
        slotColor = 0,
        slotLuminosity,
        slotDiffuse,
        slotSpecularity,
        slotReflectivity,
        slotTransparency,
        slotIor,
        slotBump,
        slotTranslucency,
        slotColorHighlights,
        slotColorFilter,
        slotAdditiveTransparency,
        slotReflectionBlurring,
        slotRefractionBlurring,
        slotHostDiffuse,
        slotHostSpecular,
        slotHostTransparency,
        slotHostReflection,
        slotHostSurface,
        slotCount,
        count = slotCount
    };
    Texture const* slot[slotCount] = {};
};
