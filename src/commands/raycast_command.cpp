// The `rayCast` command: camera maps, depth and hit buffers, hit positions and the ray cache.
#include "commands/raycast_command.h"

#include "bitmap/bitmap_types.h"
#include "instance/vorn_script_parser.h"
#include "render/previewer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/script_tokens.h"
#include "script/shared_link.h"
#include "script/command_numbers.h"

namespace {

// Computes camera maps, depth buffers, hit positions and normals into bitmaps named by the script.
// parseRayCastCommand accepts the command number and parseRayCast reads a keyword that selects one
// of these values, which must agree with the s_raycast table. Bitmap arguments are held as counted
// links while the scene, the view or the bitmap itself does the computing. The two camera buffers
// share cameraBuffer, which can show its result in the view instead of storing it. Casts through
// the scene pause the previewers and close the current holder first.
enum RayCastCommand {
    castCamera = 1,
    castZ = 2,
    castCameraZ = 3,
    castZToHit = 4,
    castHitToNormalQuick = 5,
    castCameraHit = 6,
    castInit = 7
};

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

// A counted link to the bitmap of the symbol named next, recorded under the name.
SharedLinkAuto<Bitmap> bitmapArgument(VornScriptParser& p, const char* name) {
    // The link keeps its count until the caller's variable goes out of scope, which covers the
    // computation. It can be empty, so callers test get() where a bitmap is required.
    SharedLinkAuto<Bitmap> link = p.getBitmapLink();
    p.storeMeta(ParserInterface::metaName, name);
    return link;
}

vec2d twoNumbers(VornScriptParser& p, const char* name) {
    vec2d v(0.0f, 0.0f);
    v.x = static_cast<float>(p.get_double());
    v.y = static_cast<float>(p.get_double());
    // A null name leaves the pair unnamed, as cameraBuffer does for its optional lens position.
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// The depth (hit off) or hit-position (hit on) buffer of the view's camera; without a result
// bitmap the buffer is shown in the view's preview and not kept.
void cameraBuffer(VornScriptParser& p, RenderView* view, bool hit) {
    SharedLinkAuto<Bitmap> result;
    vec2d lens(0.0f, 0.0f);
    if (p.notLineEnd()) {
        result = bitmapArgument(p, "zBufferResult");
        // The lens position can be given just after a result bitmap; otherwise it stays (0, 0).
        if (p.notLineEnd()) lens = twoNumbers(p, nullptr);
    }
    if (!p.executing()) return;
    // parseRayCastCommand passes a null view, so the active view of the scene is the one used.
    if (!view) view = p.sc().getActiveView();
    // Pausing comes before the holder is closed and rays are cast, so that preview threads are not
    // at work on the scene meanwhile.
    p.previewersNotify(0, Previewer::notifyPause);
    p.closeHolder();
    Bitmap* target = result.get();
    // These locals stand in when no result bitmap was named: RGB for hit positions, gray for
    // depths. They end with this function, so nothing may keep a pointer to them.
    BitmapFloatGray depths;
    BitmapFloatRGB hits;
    if (!target) target = hit ? static_cast<Bitmap*>(&hits) : static_cast<Bitmap*>(&depths);
    Scene& scene = p.sc();
    // Null direction and position maps go with a view here, and the rays come from its camera;
    // castZ does the reverse and passes two maps with a null view.
    int ok = hit ? scene.rayCastHit(target, lens, nullptr, nullptr, view)
                 : scene.rayCastZ(target, lens, nullptr, nullptr, view);
    if (!ok) {
        p.throwError("Raycasting failed");
        return;
    }
    // A named bitmap already holds the result, so the preview is left alone.
    if (result.get() || !view) return;
    // The previewers are notified again before the buffer is put into the view's preview.
    p.previewersNotify(21, Previewer::notifyPause);
    if (hit)
        view->preview.previewHitBitmap(target, 0, nullptr);
    else
        view->preview.previewZBitmap(target);
}

void parseRayCast(VornScriptParser& p, RenderView* view) {
    const int op = p.get_enum(p.tokens().s_raycast, "rayCast");
    switch (op) {
    case castCamera: {
        help(p, "Renders camera directions, positions and pixel weights to given bitmaps");
        vec2d lens = twoNumbers(p, "dofPosition");
        SharedLinkAuto<Bitmap> directions = bitmapArgument(p, "directionMap");
        SharedLinkAuto<Bitmap> positions, weights;
        if (p.notLineEnd()) positions = bitmapArgument(p, "positionMap");
        // Optional maps go by position: a weight map can follow a position map but cannot be given
        // without one. Omitted maps are passed as null.
        if (p.notLineEnd()) weights = bitmapArgument(p, "weightMap");
        if (!p.executing()) return;
        if (!view) view = p.sc().getActiveView();
        view->render_cam(lens, directions.get(), positions.get(), weights.get());
        return;
    }
    case castZ: {
        help(p, "Renders distance to pixels for given directions and positions maps (z buffer)");
        SharedLinkAuto<Bitmap> result = bitmapArgument(p, "zBufferResult");
        SharedLinkAuto<Bitmap> directions = bitmapArgument(p, "directionMap");
        SharedLinkAuto<Bitmap> positions = bitmapArgument(p, "positionMap");
        if (!p.executing()) return;
        Bitmap* d = directions.get();
        Bitmap* o = positions.get();
        // An empty link ends the command quietly, without a script error.
        if (!result.get() || !d || !o) return;
        // Directions and positions are paired pixel by pixel, so a 40 by 30 map does not go with a
        // 30 by 40 one. The test comes before the pause, so a mismatch does not disturb the
        // preview.
        if (d->width() != o->width() || d->height() != o->height()) {
            p.throwError("Direction and position maps size does not match");
            return;
        }
        p.previewersNotify(0, Previewer::notifyPause);
        p.closeHolder();
        // A failure has printed its message; the statement goes on.
        p.sc().rayCastZ(result.get(), vec2d(0.0f, 0.0f), d, o, nullptr);
        return;
    }
    case castCameraZ:
        help(p, "Renders distance to pixels from camera (z buffer)");
        cameraBuffer(p, view, false);
        return;
    case castCameraHit:
        help(p, "Renders camera object hit positions (hit buffer)");
        cameraBuffer(p, view, true);
        return;
    case castZToHit: {
        help(p,
             "Computes ray-object intersection (hit) positions from Z buffer, camera position and direction "
             "maps");
        SharedLinkAuto<Bitmap> result = bitmapArgument(p, "hitMapResult");
        SharedLinkAuto<Bitmap> depths = bitmapArgument(p, "zBuffer");
        SharedLinkAuto<Bitmap> directions = bitmapArgument(p, "directionMap");
        SharedLinkAuto<Bitmap> positions = bitmapArgument(p, "positionMap");
        if (!p.executing() || !result.get() || !depths.get() || !directions.get() || !positions.get()) return;
        // The script names depths, directions and positions in that order, but the call takes
        // positions first and depths last. The work is on bitmaps alone, so no previewer is
        // paused.
        result.get()->computeHitMap(*positions.get(), *directions.get(), *depths.get());
        return;
    }
    case castHitToNormalQuick: {
        help(p, "Computes normal map aproximation (based only on object hit positions)");
        SharedLinkAuto<Bitmap> result = bitmapArgument(p, "normalMapResult");
        SharedLinkAuto<Bitmap> hits = bitmapArgument(p, "hitMap");
        // The normals from the hit positions' neighbours: what the command's name promises.
        if (!p.executing() || !result.get() || !hits.get()) return;
        result.get()->computeNormalMap(*hits.get());
        return;
    }
    case castInit:
        help(p, "Initializes ray cache for scene. This in done automatically when needed, but command can be "
                "useful for performance testing to separate preprocessing time from rendering time.");
        // The null view is passed on as it is, without the active view being filled in as in the
        // camera branches.
        if (p.executing()) p.parseRender(view, 1, 0);
        return;
    default:
        return;
    }
}

} // namespace

int parseRayCastCommand(VornScriptParser& p, int id) {
    // A result of 0 tells the caller that the number belongs to another command; nothing has been
    // read by then.
    if (id != cmdRayCast) return 0;
    help(p, "Low level raytracing\nsee:\nrender");
    parseRayCast(p, nullptr);
    return VornScriptParser::resultDone;
}
