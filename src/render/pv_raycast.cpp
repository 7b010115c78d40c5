// The ray-cast preview mode: the view's camera rays cast through the compute engines, showing hit
// distances or shaded hit positions.
#include "render/pv_raycast.h"

#include <new>

#include "bitmap/bitmap_types.h"
#include "render/raytrace_task.h"
#include "render/render_view.h"
#include "render/scene.h"

// Turns the view's camera rays into a depth or hit picture in steps shared between run and
// initNextStage. run makes the rays at level 0 and executes the task at level 1, and the move to
// level 2 fetches the result into a bitmap for the view's preview. cast carries success from one
// step to the next, so a failed step shows nothing.
PvRayCast::~PvRayCast() {
    delete task;
    delete depths;
    delete hits;
}

void PvRayCast::setView(RenderView* v) {
    PvMode::setView(v);
    delete task;
    task = v ? new (std::nothrow) RaytraceTask(v->scene().instance(), 0) : nullptr;
}

bool PvRayCast::initStart() {
    if (!PvMode::initStart() || !task) return false;
    uint32_t bits = pendingBits;
    if (bits & (1 | 4 | 8 | 16)) level = 0;
    if ((bits & 1) && !task->setupKernels()) return false;
    // With 1 or 16 alone the stages restart, but run normally skips cameraInit and casts the rays
    // the task already holds.
    if (bits & (4 | 8)) raysWanted = true;
    pendingBits = 0;
    return true;
}

bool PvRayCast::run(RayRoot& root) {
    (void)root;
    if (level == 0 && raysWanted) {
        // The camera rays of the view's window through the pixel centres.
        cast = task->cameraInit(*view, vec2d(0.0f, 0.0f));
        // A failed cameraInit leaves raysWanted set, so the next pass over stage 0 tries again.
        raysWanted = !cast;
    } else if (level == 1 && cast) {
        cast = task->execute(nullptr);
    }
    return false;
}

bool PvRayCast::initNextStage() {
    if (level == 0) {
        level = 1;
        return true;
    }
    if (level != 1) return false;
    level = 2;
    if (!cast) return false;
    if (flags & 1) {
        if (!hits) hits = new (std::nothrow) BitmapFloatRGB;
        if (!hits) return false;
        task->grabHit(hits);
        if (hits->ok()) view->preview.previewHitBitmap(hits, 0, nullptr);
    } else {
        if (!depths) depths = new (std::nothrow) BitmapFloatGray;
        if (!depths) return false;
        task->grabZ(depths);
        if (depths->ok()) view->preview.previewZBitmap(depths);
    }
    return false;
}
