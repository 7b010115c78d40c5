// The path engine over a render view: the view's screen, camera and preview, the scene's lights,
// threads and settings.
#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "gi/mlt_engine.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "sampling/camera.h"
#include "sampling/meta_camera.h"
#include "scene/scene_holder.h"

namespace {

class ViewHost final : public mlt_host {
public:
    explicit ViewHost(RenderView& v) : view(v), scene(v.scene()) {}
    void initRoot(RayRoot& root, int thread) override {
        root.init(thread, static_cast<int>(scene.randomSeed()));
        root.init(scene);
        root.init();
    }
    bool checkKeys() override { return view.preview.checkKeys(); }
    void show(BitmapFloatRGB const& shown, float factor) override {
        (void)shown;
        view.showScreen(factor, nullptr);
    }
    WorkerUpkeep* newUpkeep(int thread, WorkerUpkeepRoom& room) override {
        return view.samplerView().newUpkeep(thread, room);
    }
    PGTextStream& out() override { return view.pout(); }

    RenderView& view;
    Scene& scene;
};

// The camera command's word for a kind that starts no light paths from its film, or null for the
// perspective family (perspective, lens and stereo cameras), which does.
char const* cameraWithoutPaths(int32_t kind) {
    switch (kind) {
    case MetaCamera::kindSphere:
        return "sphere";
    case MetaCamera::kindMesh:
        return "mesh";
    case MetaCamera::kindFishEye:
        return "fishEye";
    case MetaCamera::kindHost:
        return "host plug-in";
    case MetaCamera::kindParallel:
        return "parallel";
    case MetaCamera::kindCastMaps:
        return "castMaps";
    default:
        return nullptr;
    }
}

} // namespace

int mlt_engine::mlt(RenderView& view) {
    Scene& sc = view.scene();
    wsettings const& s = sc.sett();
    PGTextStream& out = view.pout();
    if (!view.screen() && !view.initScreen()) {
        out << "!!! Cannot allocate the screen for the path engine" << pgtsEndLine;
        return 0;
    }
    // Paths start at the camera's film: a camera that cannot start them would leave the picture
    // black, which the start-up phase could only call "not enough initial samples".
    if (char const* kind = cameraWithoutPaths(view.cd.kind)) {
        out << "!!! Metropolis rendering needs a perspective-family camera (perspective, lens1, lens2, "
               "stereo): "
               "the view's "
            << kind << " camera starts no paths" << pgtsEndLine;
        return 0;
    }
    ViewHost host(view);
    host.image = view.screenRgb();
    host.camera = view.camera();
    if (!host.image || !host.camera || !const_cast<Camera*>(host.camera)->initPosToPixel()) {
        out << "!!! The path engine needs a colour buffer and a camera that projects points" << pgtsEndLine;
        return 0;
    }
    // The alpha of every pixel is 1: the path engine covers the whole film.
    if (BitmapFloatGray* alpha = view.screen()->floatBuffer(BitmapMultiChannel::alphaSlot))
        for (int y = 0; y < alpha->height(); y++)
            for (int x = 0; x < alpha->width(); x++)
                alpha->at(x, y).v = 1.0f;
    sc.sh().allocLightPickers();
    host.lights = sc.sh().lightPicker;
    host.group = sc.instance().threadGroup();
    host.filter = view.samplerView().bitmapFilter();
    host.initialPaths = s.mltPaths;
    host.mutationBudget = s.mltMutations;
    int threads = sc.threads();
    return mlt(host, s.rays.recurseMax, threads < 1 ? 1 : threads);
}
