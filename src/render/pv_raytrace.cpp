// The ray-traced preview mode: the view's screen traced progressively, a coarse grid first and
// finer grids between its points after.
#include "render/pv_raytrace.h"

#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "render/render_view.h"
#include "sampling/image_sampler.h"
#include "sampling/pixel_orders.h"
#include "sampling/sampler_simple.h"

PvRaytrace::PvRaytrace(uint32_t f, int maxPixelSize)
    : PvMode(f), startStep(maxPixelSize > 0 && maxPixelSize < 31 ? 1 << maxPixelSize : 16) {}

PvRaytrace::~PvRaytrace() {
    delete sampler;
}

int PvRaytrace::status() {
    if (level != 0) return 5;
    int step = sampler ? sampler->currentStep() : -1;
    if (step < 0) return 1;
    return step == 1 ? 5 : 2;
}

bool PvRaytrace::allocBuffers() {
    delete sampler;
    sampler = nullptr;
    server = nullptr;
    if (!view->renderSizeFits()) return false;
    view->allocScreen(view->hasAlpha() ? 3u : 1u);
    screen = view->screen();
    if (!screen) return false;
    view->allocSampler(0);
    imageSampler = view->sampler();
    if (!imageSampler) return false;
    server = new (std::nothrow) PixelServerProgressive(view->cd.renderWidth, view->cd.renderHeight);
    if (!server) return false;
    imageSampler->setPixelServer(server);
    sampler = new (std::nothrow) SamplerSimple(myThreads(), imageSampler, 1);
    if (!sampler || !sampler->ok || !sampler->set_preview_fill(true)) return false;
    sampler->interruptable = this;
    sampler->highestFillLevel = startStep;
    return true;
}

bool PvRaytrace::initStart() {
    if (!PvMode::initStart()) return false;
    previewer->flags.fetch_or(Previewer::flagMaintenance);
    uint32_t bits = pendingBits;
    if ((bits & 1) && !view->frameInit(768)) return false;
    // A render of the view in between made its own screen and sampler.
    if (sampler && (view->screen() != screen || view->sampler() != imageSampler)) bits |= 4;
    if (!sampler) bits |= 4;
    if (bits & 4) {
        if (!allocBuffers()) {
            delete sampler;
            sampler = nullptr;
            return false;
        }
        bits |= 16;
    }
    if (bits & (8 | 16)) {
        sampler->fillInterval = previewer->refreshDelay;
        sampler->reset_progress();
        // The first fill is due at once.
        sampler->set_last_fill_now(-sampler->fillInterval - 1);
    } else if (bits & 2) {
        int step = sampler->currentStep();
        if (step > 0) sampler->progress_refresh(step);
    }
    sampler->active.store(true);
    pendingBits = 0;
    return true;
}

bool PvRaytrace::run(RayRoot& root) {
    if (level != 0 || !sampler || !sampler->active.load()) return false;
    float samples = weight * 2500.0f;
    long budget = samples >= 1.0f ? (samples < 1e9f ? static_cast<long>(samples) : 1000000000L) : 1L;
    bool finished = sampler->run(root, budget);
    // An interrupted call did no work: the thread goes to the end of its round.
    return !finished && !interrupted();
}
