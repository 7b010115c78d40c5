// Ray casts of the scene through the compute engines, for the script's depth and hit buffers.
#include <memory>

#include "bitmap/bitmap_types.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/raytrace_task.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

// The map as a float RGB bitmap: itself when it is one, else a copy kept in holder.
BitmapFloatRGB const* asFloatRgb(Bitmap* map, std::unique_ptr<BitmapFloatRGB>& holder) {
    // The result points into either map or holder, so it must not outlive them, and the caller
    // never deletes it.
    if (BitmapFloatRGB* same = map->is_bmp_fp_rgb()) return same;
    holder.reset(new BitmapFloatRGB);
    holder->copy(*map);
    return holder.get();
}

void timing(PGTextStream& out, char const* what, uint32_t milliseconds) {
    out << "DBG " << what << " took : " << static_cast<long>(milliseconds) << pgtsEndLine;
}

} // namespace

// Works in a fixed order: kernels, input data, launch. A failed stage returns 0 at once, so
// rayCastZ and rayCastHit fetch buffers only from a task that has run; on 1 the results are still
// in the task.
int Scene::rayCast(RaytraceTask& task, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                   RenderView* view) {
    RenderHost& in = instance();
    PGTextStream& out = pout();
    uint32_t start = in.clock();
    if (!task.setupKernels()) {
        out << "!!! Kernels failed to init" << pgtsEndLine;
        return 0;
    }
    if (in.debugFlags & 0x200) task.printDebugStats(out);
    if (in.debugFlags & 0x1000) timing(out, "kernels setup", in.clock() - start);
    // The clock restarts before each stage, so each timing covers that stage alone.
    start = in.clock();
    bool ready;
    // Both maps are needed to replace the camera; with only one given, it is ignored and the rays
    // come from the view.
    if (directionMap && positionMap) {
        std::unique_ptr<BitmapFloatRGB> directionCopy, positionCopy;
        ready =
            task.cameraInit(asFloatRgb(directionMap, directionCopy), asFloatRgb(positionMap, positionCopy));
    } else {
        // A view is required only on this path, and a null one ends the cast without a message.
        if (!view) return 0;
        ready = task.cameraInit(*view, lensPoint);
    }
    if (!ready) return 0;
    if (in.debugFlags & 0x1000) timing(out, "input data init", in.clock() - start);
    start = in.clock();
    if (!task.execute(nullptr)) {
        out << "!!! Failed to launch kernel" << pgtsEndLine;
        return 0;
    }
    // The clock counts milliseconds, so 2500 is printed as 2.5 sec.
    if (in.debugFlags & 0x1000)
        out << "DBG execute kernel took : " << static_cast<double>(in.clock() - start) * 0.001 << " sec"
            << pgtsEndLine;
    return 1;
}

int Scene::rayCastZ(Bitmap* result, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                    RenderView* view) {
    if (!result) return 0;
    RaytraceTask task(instance(), 0);
    if (!rayCast(task, lensPoint, directionMap, positionMap, view)) return 0;
    // A float gray result is filled directly; any other kind gets its depths through a temporary
    // bitmap and copy().
    if (BitmapFloatGray* direct = result->is_bmp_fp_mono()) {
        task.grabZ(direct);
        return 1;
    }
    BitmapFloatGray depths;
    task.grabZ(&depths);
    result->copy(depths);
    return 1;
}

int Scene::rayCastHit(Bitmap* result, vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                      RenderView* view) {
    if (!result) return 0;
    RaytraceTask task(instance(), 0);
    if (!rayCast(task, lensPoint, directionMap, positionMap, view)) return 0;
    // Same choice as in rayCastZ, but hits have three components, so the direct path needs a float
    // RGB bitmap.
    if (BitmapFloatRGB* direct = result->is_bmp_fp_rgb()) {
        task.grabHit(direct);
        return 1;
    }
    BitmapFloatRGB hits;
    task.grabHit(&hits);
    result->copy(hits);
    return 1;
}
