// The path engine over a render view: the view's screen, camera and preview, the scene's lights,
// threads and settings.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/terminate_request.h"
#include "gi/direct_only_lights.h"
#include "gi/mlt_engine.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "sampling/camera.h"
#include "sampling/image_sampler.h"
#include "sampling/meta_camera.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/script_symbol.h"
#include "shapes/shape_object.h"
#include "shapes/surface_interface.h"

namespace {

class ViewHost final : public mlt_host {
public:
    explicit ViewHost(RenderView& v) : view(v), scene(v.scene()) {}
    void initRoot(RayRoot& root, int thread) override {
        root.init(thread, static_cast<int>(scene.randomSeed()));
        root.init(scene);
        root.init();
        if (passTime >= 0.0f) root.time = passTime;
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
    // The time of the pass over the exposure every ray is traced at (negative: none).
    float passTime = -1.0f;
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

// The name of a symbol of the group that holds the surface, or null.
char const* surfaceName(ObjectHolder& group, Surface const* surface) {
    if (!group.symbols) return nullptr;
    for (auto* n = group.symbols->ordered().head(); n; n = n->next) {
        auto const* symbol = static_cast<ScriptSymbol const*>(n->item);
        Surface* s = nullptr;
        if (symbol->core && symbol->core->get(s, &group) && s == surface) return symbol->getName();
    }
    return nullptr;
}

// Surfaces of the scene whose kinds make no light transport paths show black in the path
// engine's picture, whatever light falls on them; held in a hybrid or a wrapper, at any depth,
// they add nothing to the surface that holds them (a plastic's highlight is lost, its diffuse
// part stays). Surfaces whose own part of the shading makes no paths while the surface they wrap
// does (subsurface scattering, a bump, a blur) show that inner surface: a blurred mirror is
// sharp. One line for each names them (by the script's name where a symbol of their group holds
// them, and their kind; a part with the object's surface that holds it) before the paths are
// traced, so that a dark or plain picture is not taken for too few start-up paths or a fault of
// the scene.
void reportPathlessSurfaces(Scene& scene, PGTextStream& out) {
    constexpr size_t listed = 8;
    struct List {
        std::vector<Surface const*> seen;
        std::string names;
        void add(ObjectHolder& g, Surface const* surface, char const* kind, Surface const* holder) {
            if (!kind || std::find(seen.begin(), seen.end(), surface) != seen.end()) return;
            seen.push_back(surface);
            if (seen.size() > listed) return;
            if (!names.empty()) names += ", ";
            if (char const* name = surfaceName(g, surface)) names += std::string("'") + name + "' ";
            names += std::string("(") + kind + ")";
            if (holder == surface) return;
            if (char const* name = surfaceName(g, holder))
                names += std::string(" in '") + name + "'";
            else
                names += " held in another surface";
        }
        std::string text() const {
            if (seen.size() <= listed) return names;
            return names + " and " + std::to_string(seen.size() - listed) + " more";
        }
    } black, inner;
    // Each surface is walked once: hybrids may share their entries, and a chain of two-sided
    // switches over one surface would be walked once per way through it.
    std::unordered_set<Surface const*> walked;
    std::vector<Surface const*> pending;
    for (ObjectHolder* g = scene.sh().octree()->firstGroup(); g; g = g->octNext) {
        MultiAllocatorSmallBase::Pointer p;
        if (!g->objects.init_firstl(&p)) continue;
        for (ShapeObject* o = g->objects.current(&p); o; o = g->objects.next(&p)) {
            Surface const* top = o->surface;
            if (!top) continue;
            pending.assign(1, top);
            while (!pending.empty()) {
                Surface const* s = pending.back();
                pending.pop_back();
                if (!walked.insert(s).second) continue;
                if (char const* kind = s->pathlessKind())
                    black.add(*g, s, kind, top);
                else
                    inner.add(*g, s, s->pathInnerKind(), top);
                for (int i = 0; Surface const* h = s->heldSurface(i); i++)
                    pending.push_back(h);
            }
        }
    }
    if (!black.seen.empty())
        out << "**! Metropolis does not render these surfaces, which show black in its picture or add "
               "nothing to the surface that holds them (their kinds make no light paths): "
            << black.text().c_str() << pgtsEndLine;
    if (!inner.seen.empty())
        out << "**! Metropolis renders these surfaces as the surface they wrap, without their own part "
               "(no light scatters under them, no bump, no blur): "
            << inner.text().c_str() << pgtsEndLine;
}

} // namespace

int mlt_engine::mlt(RenderView& view) {
    return mlt(view, nullptr);
}

namespace {

// One run of the engine over the view's frame; the pass's time for every ray (negative: the
// light paths start at times of their own over a spread exposure, the rest at mid-exposure), and
// the share of the start-up paths and mutations the run takes.
int mltRun(RenderView& view, float passTime, int passes);

} // namespace

int mlt_engine::mlt(RenderView& view, ImageSamplerScene* scenePasses) {
    Scene& sc = view.scene();
    int const budget = sc.sett().mltMutations;
    if (!scenePasses || !(sc.motionBlur() > 0.0f) || budget == 0) {
        if (scenePasses && sc.motionBlur() > 0.0f)
            view.pout() << "**! Metropolis without a mutation count renders the exposure in one run: moving "
                           "lights follow their way, moving items stand where the shutter opened (sett "
                           "renderMode mlt "
                           "paths mutations renders it in passes)"
                        << pgtsEndLine;
        return mltRun(view, -1.0f, 1);
    }
    // As many passes as path tracing's grid of four a side would take at most, each with at least
    // one mutation a pixel; their times spread over the exposure as the total* samplers' passes do,
    // from its start to its end.
    int const passes = std::min(16, std::abs(budget));
    std::vector<rgb> sum;
    for (int k = 0; k < passes; k++) {
        float const t = passes > 1 ? static_cast<float>(k) / static_cast<float>(passes - 1) : 0.5f;
        if (k > 0) {
            scenePasses->frameExit();
            if (!scenePasses->setTime(t * sc.motionBlur())) return 0;
        }
        if (!scenePasses->frameInit()) return 0;
        if (!mltRun(view, t, passes)) return 0;
        BitmapFloatRGB* image = view.screenRgb();
        if (!image) return 0;
        size_t const w = static_cast<size_t>(image->width()), h = static_cast<size_t>(image->height());
        if (sum.empty()) sum.assign(w * h, rgb(0.0f, 0.0f, 0.0f));
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) {
                rgb const& c = image->at(static_cast<int>(x), static_cast<int>(y));
                rgb& s = sum[y * w + x];
                s.r += c.r;
                s.g += c.g;
                s.b += c.b;
            }
        // A stop by the user ends the passes: the picture is the mean of those rendered.
        if (view.preview.stoppedByUser() || k + 1 == passes) {
            float const f = 1.0f / static_cast<float>(k + 1);
            for (size_t y = 0; y < h; y++)
                for (size_t x = 0; x < w; x++) {
                    rgb const& s = sum[y * w + x];
                    image->at(static_cast<int>(x), static_cast<int>(y)) = rgb(s.r * f, s.g * f, s.b * f);
                }
            view.showScreen(1.0f, nullptr);
            break;
        }
    }
    return 1;
}

namespace {

int mltRun(RenderView& view, float passTime, int passes) {
    Scene& sc = view.scene();
    wsettings const& s = sc.sett();
    PGTextStream& out = view.pout();
    if (!view.screen() && !view.initScreen()) {
        // A screen that a request to end the program stopped while it was cleared: the
        // interruption's own line says what happened.
        if (!terminate_request::pending())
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
    reportPathlessSurfaces(sc, out);
    // The path engine's picture holds only the light of paths: a light that starts none is not in
    // it at all.
    std::string directOnly = directOnlyLights(sc.sh());
    if (!directOnly.empty())
        out << "**! Metropolis does not render these lights, which give direct light only and start no "
               "paths (fade around such a light starts them): "
            << directOnly.c_str() << pgtsEndLine;
    sc.sh().allocLightPickers();
    host.lights = sc.sh().lightPicker;
    host.passTime = passTime;
    host.exposureSpread = passTime < 0.0f && sc.motionBlur() > 0.0f;
    host.group = sc.instance().threadGroup();
    host.filter = view.samplerView().bitmapFilter();
    // Each pass takes its share of the start-up paths (at least one while any are asked for: a
    // count of none stays none, and leaves the engine nothing to mutate) and of the mutations.
    uint64_t const n = s.mltPaths / static_cast<uint64_t>(passes);
    host.initialPaths = n > 0 || s.mltPaths == 0 ? n : 1;
    host.mutationBudget = s.mltMutations / passes;
    int threads = sc.threads();
    return mlt_engine::mlt(host, s.rays.recurseMax, threads < 1 ? 1 : threads);
}

} // namespace
