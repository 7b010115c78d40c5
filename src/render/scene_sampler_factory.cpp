// The scene's factories of the per-pixel sample pattern and of the edge antialiaser, chosen by
// the image sampler kind of the render settings; and the STAND-IN image sampler pass (one ray
// through each pixel centre) that renders frames until the real image sampler is merged.
#include <atomic>

#include "core/threads.h"
#include "instance/winstance.h"
#include "render/image_sampler_standin.h"
#include "render/ray.h"
#include "render/render_view.h"
#include "render/rgb_multi.h"
#include "render/scene.h"
#include "sampling/camera.h"
#include "sampling/pixel_farm.h"
#include "sampling/pixel_server_mode.h"

ImageOversampler* Scene::create_imagesampler() const {
    wsettings const& s = sett();
    AdaptiveVarianceInfo const& a = s.imageSampler;
    bool motion = motionBlur() > 0.0f;
    switch (s.imageSamplerKind) {
    case 102:
        return new iovs_quasimcadaptive(a.minSamples, a.maxSamples, a.varianceThreshold);
    case 103:
        return new iovs_quasimc(a.minSamples, motion);
    case 104:
        return new iovs_random(a.minSamples, motion);
    case 105:
        return new iovs_grid(a.minSamples, 1, motion);
    case 106:
        return nullptr;
    default:
        return new iovs_grid(a.minSamples, 0, motion);
    }
}

Antialiaser* Scene::create_antialiaser(ImageSampler* sampler) const {
    wsettings const& s = sett();
    switch (s.imageSamplerKind) {
    case 1:
        return new AntialiaserGrid(sampler, s.imageSampler.minSamples, 0);
    case 2:
        return new AntialiaserAdaptive(sampler, s.imageSampler, 1);
    case 3:
        return new AntialiaserGrid(sampler, s.imageSampler.minSamples, 1);
    case 4:
        return new AntialiaserAdaptive(sampler, s.imageSampler, 0);
    default:
        return new AntialiaserNone(sampler);
    }
}

// ---------------------------------------------------------------- stand-in records

iovs_quasimcadaptive::iovs_quasimcadaptive(int minimum, int maximum, float threshold) {
    pattern = "quasimcadaptive";
    samples = minimum;
    adaptive = AdaptiveVarianceInfo{minimum, maximum, threshold};
}
iovs_quasimc::iovs_quasimc(int n, bool motionBlur) {
    pattern = "quasimc";
    samples = n;
    motion = motionBlur;
}
iovs_random::iovs_random(int n, bool motionBlur) {
    pattern = "random";
    samples = n;
    motion = motionBlur;
}
iovs_grid::iovs_grid(int n, int gridVariant, bool motionBlur) {
    pattern = "grid";
    samples = n;
    variant = gridVariant;
    motion = motionBlur;
}
AntialiaserGrid::AntialiaserGrid(ImageSampler* s, int n, int rotated) : Antialiaser(s) {
    method = "grid";
    samples = n;
    mode = rotated;
}
AntialiaserAdaptive::AntialiaserAdaptive(ImageSampler* s, AdaptiveVarianceInfo const& settings, int quasi)
    : Antialiaser(s) {
    method = "adaptive";
    adaptive = settings;
    samples = settings.minSamples;
    mode = quasi;
}
AntialiaserNone::AntialiaserNone(ImageSampler* s) : Antialiaser(s) {
    method = "none";
}

// ---------------------------------------------------------------- stand-in image sampler

ImageSampler::ImageSampler(RenderView& v) : view(v) {}

ImageSampler::~ImageSampler() {
    delete server;
}

void ImageSampler::init_pixelserver(PixelServerMeta const& description) {
    delete server;
    Scene& s = view.scene();
    server = description.createComplex(view.cd.renderWidth, view.cd.renderHeight, s.threads(), &view);
}

// There is no irradiance cache to fill in this build: the pre-pass cannot run.
int ImageSampler::prerender(float density, int count, float value, IrradianceOctree* tree) {
    (void)density;
    (void)count;
    (void)value;
    (void)tree;
    return 0;
}

namespace {

// One worker per render thread: pixels from the farm, one camera ray through each centre, the
// sample written to the pixel (each pixel is handed to exactly one thread).
class PixelCentreJob : public ez_runable {
public:
    PixelCentreJob(RenderView& v, PixelFarm& f, long total) : view(v), farm(f), total(total) {}

    void run(int thread) override {
        Scene& scene = view.scene();
        BitmapMultiChannel& screen = *view.screen();
        extra_buffers* xtras = view.xtras();
        MetaCamera const& cd = view.cd;
        RayRoot root;
        static_cast<ThreadInfo&>(root) = ThreadInfo(thread, scene);
        root.init(scene);
        RgbMulti sample;
        sample.h = screen.counters;
        int x, y;
        long sinceCheck = 0;
        while (running.load(std::memory_order_relaxed) && farm.getpixel(x, y, thread)) {
            if (x >= cd.xStart && x < cd.xEnd && y >= cd.yStart && y < cd.yEnd) {
                Ray ray{};
                ray.root = &root;
                ray.flags = RAYF_NEW_RAY;
                ray.dist = 0.0f;
                cam_pix_ray c{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 0.0f, 0.0f};
                view.getcol(c, sample, ray, x, y, xtras);
                screen.putcol(x, y, sample);
            }
            long done = ++finished;
            // Thread 0 reports progress and asks whether to go on about once a row.
            if (thread == 0 && ++sinceCheck >= cd.renderWidth) {
                sinceCheck = 0;
                if (!view.preview.donePercentAndKeys(static_cast<float>(done) / static_cast<float>(total), 0))
                    running.store(false);
            }
        }
    }

    RenderView& view;
    PixelFarm& farm;
    long total;
    std::atomic<long> finished{0};
    std::atomic<bool> running{true};
};

} // namespace

int ImageSampler::pixelCentres() {
    Scene& scene = view.scene();
    BitmapMultiChannel* screen = view.screen();
    if (!screen || !server || !view.camera()) return 0;
    int threads = scene.threads() > 0 ? scene.threads() : 1;
    long total = static_cast<long>(view.cd.renderWidth) * view.cd.renderHeight;
    PixelFarm farm;
    if (!farm.init(server, threads, scene.sett().misc.farm_defbufbits(threads, static_cast<double>(total))))
        return 0;
    farm.reset();
    PixelCentreJob job(view, farm, total);
    view.preview.donePercent(-1.0f, 0);
    EasyThreadsGroup* group = scene.instance().threadGroup();
    if (group && threads > 1)
        group->start(job, threads);
    else
        job.run(0);
    return job.running.load() ? 1 : 0;
}
