// The rasterised preview mode: shapes drawn into per-thread depth buffers, then the nearest hit
// of each pixel shaded once.
#include "render/pv_rasterize.h"

#include <new>

#include "render/rasterize.h"
#include "shapes/ray_root.h"
#include "render/render_view.h"

PvRasterize::~PvRasterize() {
    delete data;
}

void PvRasterize::setView(RenderView* v) {
    PvMode::setView(v);
    delete data;
    data = v ? new (std::nothrow) RasterizeData(*v, myThreads()) : nullptr;
}

bool PvRasterize::initStart() {
    if (!PvMode::initStart() || !data || data->threadCount <= 0) return false;
    uint32_t bits = pendingBits;
    // A render of the view in between may have replaced the screen with one of another size.
    MetaCamera const& cd = view->cd;
    ScreenWindow w{cd.xStart, cd.xEnd, cd.yStart, cd.yEnd};
    if (!view->screenRgb() || !data->buffers[0] || w.x0 != data->window.x0 || w.x1 != data->window.x1 ||
        w.y0 != data->window.y0 || w.y1 != data->window.y1)
        bits |= 4;
    if (bits & 4) {
        if (!view->renderSizeFits()) return false;
        data->window = w;
        view->allocScreen(view->hasAlpha() ? 3u : 1u);
        BitmapFloatRGB* screen = view->screenRgb();
        if (!screen || w.x0 < 0 || w.y0 < 0 || w.x1 > screen->width() || w.y1 > screen->height())
            return false;
        if (!data->allocLhBuffers()) return false;
    }
    if (bits & (1 | 4 | 8 | 16)) level = 0;
    if ((bits & 2) && level == 2) view->update();
    // Shading needs the octree and the lights' caches in any case: the frame is always prepared
    // with both.
    if ((bits & 1) && !view->frameInit(768)) return false;
    pendingBits = 0;
    data->running.store(true);
    data->initDrawObjects();
    return true;
}

bool PvRasterize::run(RayRoot& root) {
    if (!data) return false;
    RasterizeThread thread(*data, root);
    if (level == 0)
        thread.drawObjects();
    else if (level == 1)
        thread.quickShade();
    return false;
}

bool PvRasterize::initNextStage() {
    if (level >= 2 || !data) return false;
    if (level == 0) data->initQuickShade();
    level++;
    if (level == 2) view->update();
    return true;
}
