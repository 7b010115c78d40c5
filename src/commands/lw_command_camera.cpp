// The `lw` sub-commands for the camera mode and the camera extension: what the LightWave scene's
// active camera becomes when it is copied into the render view. Each change marks the camera
// items for a new add, so that the next scene update copies the camera again.
#include <cstdint>

#include "commands/lw_command_internal.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "script/script_tokens.h"

namespace lw_cmd {

namespace {

enum CameraOp {
    opCamMode = 3,
    opCamCastMaps = 12,
    opCamBokeh = 17,
    opCamMeshAndUv = 19,
    opCamDofTargetObject = 20,
    opCamStereo = 22
};

// The camera kinds of `camera` keywords (ids 2 to 10); perspective, the lens and stereo cameras,
// no keyword and anything else render as the perspective kind 0.
const int32_t modeOfCameraKeyword[] = {1, 0, 0, 3, 4, 7, 0, 0, 10};

SharedLinkAuto<Bitmap> readBitmap(VornScriptParser& p, const char* name) {
    SharedLinkAuto<Bitmap> link = p.getBitmapLink();
    p.storeMeta(ParserInterface::metaName, name);
    return link;
}

int32_t cameraModeOfKeyword(int id) {
    const int index = id - 2;
    return index >= 0 && index < static_cast<int>(sizeof modeOfCameraKeyword / sizeof modeOfCameraKeyword[0])
               ? modeOfCameraKeyword[index]
               : 0;
}

} // namespace

bool parseLwCameraOp(VornScriptParser& p, int op) {
    AnimSceneLW* scene = p.ki().ascene();
    auto run = [&]() { return p.ok() && p.executing() && scene; };
    AnimSceneLW::CameraExt* ext = scene ? &scene->cameraExt : nullptr;
    switch (op) {
    case opCamMode: {
        const int id = p.notLineEnd() ? p.get_enum(p.tokens().s_cams) : 0;
        if (!run()) return true;
        ext->setCameraMode(cameraModeOfKeyword(id));
        break;
    }
    case opCamCastMaps: {
        SharedLinkAuto<Bitmap> positions = readBitmap(p, "positionMap");
        SharedLinkAuto<Bitmap> directions = readBitmap(p, "directionMap");
        if (!run()) return true;
        ext->setCastMaps(positions, directions);
        break;
    }
    case opCamBokeh: {
        SharedLinkAuto<Bitmap> bokeh = readBitmap(p, "bokeh");
        if (!run()) return true;
        ext->setBokeh(bokeh);
        break;
    }
    case opCamMeshAndUv: {
        t_string mesh, uv;
        readText(p, mesh, "meshAnimObName");
        readText(p, uv, "uvName");
        if (!run()) return true;
        ext->setCameraMeshUv(mesh.c_str(), uv.c_str());
        break;
    }
    case opCamDofTargetObject: {
        t_string target;
        readText(p, target, "dofTarget");
        if (!run()) return true;
        ext->setDofTarget(target.c_str());
        break;
    }
    case opCamStereo: {
        const double separation = p.get_double();
        p.storeMeta(ParserInterface::metaName, "eyeSeparation");
        const int stripes = settings_args::readInt(p, "stripes");
        if (!run()) return true;
        ext->eyeSeparation = static_cast<float>(separation);
        ext->stereoStripes = stripes;
        break;
    }
    default:
        return false;
    }
    invalidateType(*scene, 2, true);
    return true;
}

} // namespace lw_cmd
