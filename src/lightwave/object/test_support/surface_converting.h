// Test helper: LightWave surfaces converted in a group of their own with the default settings.
// Each conversion makes a fresh converter over the object's current values, so that a test may
// change the settings or the object between conversions. Header-only so that it enters no
// library.
#pragma once

#include <memory>

#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/lwo2_surface_convert.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"

struct SurfaceConverting {
    SurfaceConverting() { info.addUse(); } // the info holds the surfaces; the test holds it

    Lwo2SurfaceConverter& converter() {
        conv.reset(new Lwo2SurfaceConverter(ctx, group.content, object, clips));
        return *conv;
    }
    Surface* convert(OsLwo2Surface* s) {
        OsLwo2BlendSurfaceShares shares;
        return converter().getLwSurface(s, &shares);
    }
    Blend* blend(OsLwo2Surface* s) {
        OsLwo2BlendSurfaceShares shares;
        return converter().getLwBlend(s, &shares);
    }

    wsettings settings;
    OsMeshConfig config{settings};
    ObjectHolder group;
    MShaderCompileContext ctx{&group, config, 0, nullptr};
    Lwo2ClipList clips;
    Lwo2SurfaceObject object;
    Lwo2SurfaceInfo info;
    std::unique_ptr<Lwo2SurfaceConverter> conv;
};
