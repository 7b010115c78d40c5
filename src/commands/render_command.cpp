// The render command: the frame pipeline run from a script.
#include <cstring>

#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"

int VornScriptParser::parseRender(RenderView* view, int mode, int flags, AnimSceneLW* anim) {
    if (!executing()) return 1;
    if (!view) view = sc().getActiveView();
    previewerNotify(view, 4, 1);
    closeHolder();
    int result;
    switch (mode) {
    case 0:
        // Only anim renderFrame moves the frame number: plain renders in a loop keep the scene's
        // frame and so overwrite one picture.
        if (!anim && std::strstr(sett().outputName.c_str(), "%frame%"))
            view->pout() << "**! The output name '" << sett().outputName.c_str()
                         << "' holds %frame%, which counts the frames of anim renderFrame only: this render "
                            "keeps the scene's frame "
                         << static_cast<int64_t>(view->scene().frame())
                         << " and overwrites any picture saved under that number (put a counter of the "
                            "script into the name to keep each picture)"
                         << pgtsEndLine;
        // The LightWave scene's items reach the render scene only through a frame set-up: a
        // render of the scene as it stands says what it leaves out.
        if (!anim)
            if (AnimSceneLW* lightWave = ki().ascene()) lightWave->sayLeftOutOfRender(view->pout());
        result = view->render(anim);
        break;
    case 1:
        result = view->frameInit(flags);
        break;
    default:
        return 0;
    }
    if (result < 0) {
        // Only the user's stop is an interruption; a failure has printed what failed.
        if (view->preview.stoppedByUser()) {
            view->pout() << "**! Rendering interrupted." << pgtsEndLine;
            throwError(ParseError::InterruptedByUser);
        } else {
            throwError("Rendering failed");
        }
    }
    return result;
}
